// The FTP back end's descriptors: each open client file or directory handle
// gets the index of an entry of one process-wide table, which the buffered
// I/O keeps as the file's or directory's descriptor. Freed entries are
// reused, so descriptors stay small.
#pragma once

#include <cstdint>

class RwFtpPathTable {
public:
  // The longest path an entry keeps.
  static constexpr unsigned kPathMax = 4096;

  // The descriptor of a new entry for path and handle (handle not 0).
  static int addHandle(char const* path, uint32_t handle);
  static void removeFd(int fd);
  // The entry's handle; 0 for a freed or unknown descriptor.
  static uint32_t fdToHandle(int fd);
  // Whether an entry in use holds path.
  static bool isOpen(char const* path);
  // Frees every entry (the buffered I/O's shutdown).
  static void clear();
  static unsigned size();
};
