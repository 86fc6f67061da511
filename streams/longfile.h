// A POSIX file with 64-bit offsets and C-style mode strings.
//
// Reads and writes are whole-or-nothing: a short read is reported and the
// offset put back where the read began. Files are created with permission
// bits 0744 (under the umask). Messages name the class and the operation.
#pragma once

#include <cstdint>

#include "foundation/textutil.h"

class LongFile {
public:
  LongFile();
  ~LongFile();
  LongFile(const LongFile&) = delete;
  LongFile& operator=(const LongFile&) = delete;

  // mode is one of "r", "w", "a", "r+", "w+", "a+"; "a" and "a+" do not
  // create the file. An open file is closed first.
  bool Open(const char* path, const char* mode);
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The path of the last successful Open.
  const char* GetName() const { return name_; }

  static bool Exists(const char* path);
  // True when the path does not exist or was removed.
  static bool Remove(const char* path);

  uint64_t GetSize() const;
  uint64_t GetOffset() const;
  uint64_t Tell() const { return GetOffset(); }
  bool Seek(unsigned long long offset);

  bool Write(const unsigned char* data, unsigned length);
  bool Write(const char* text);
  // The length (at most 8) low-order bytes of value, least significant first.
  bool WriteLe(unsigned long long value, unsigned length);

  // One read; got receives the count, which may be short.
  bool Read(unsigned char* buffer, unsigned length, unsigned* got);
  // Exactly length bytes, or false with the offset unchanged.
  bool Read(unsigned char* buffer, unsigned length);
  bool ReadLe(unsigned int* value);
  bool ReadLe(unsigned short* value);

private:
  static bool GetFileFlags(const char* mode, int* flags);

  CString name_;
  mutable uint64_t size_ = 0;   // 0: not known yet
  int fd_ = -1;                 // -1: closed
};
