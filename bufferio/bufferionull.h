// The null back end: "nullfs" paths go to a sink that keeps only each
// file's size. Files can be created, written, sized and truncated; no data
// is stored and every read is at the end at once. Its descriptors are
// entries of a table of 256 kept in memory; all open entries of one name
// share one size. Both descriptors report "null".
#pragma once

#include <cstddef>
#include <cstdint>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/directoryio.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"

class BufferedIONullInit : public BufferedIOInit, public SingletonHelper<BufferedIONullInit> {
public:
  static constexpr int kTableSize = 256;
  // The space the sink reports: 2 TiB.
  static constexpr unsigned long long kSpace = 1ull << 41;

  // One entry of the descriptor table.
  struct FileDesc {
    char* name;        // own copy of the full path; null while free
    OsPathId id;       // 0: the back end assigns no identities
    uint64_t size;     // the highest end of any write, or the last truncation
    int32_t primary;   // -1: holds the size; else the entry that does
  };

  static BufferedIONullInit* singleton();

  bool isValidFilename(char const* path) const override;
  char const* getType() const override { return getTypeNull(); }
  void osShutdown() override { BufferedIOSimple::osShutdown(); }
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override;
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) override;
  bool remove(char const*, OsPathId, int*) override { return true; }
  bool rename(char const*, OsPathId, char const*, int*) override { return false; }
  bool exists(char const* path) override;
  char const* filePart(char const* path) override;
  char const* getAbsolutePath(char const* path) override { return path; }

  bool initCb();
  static char const* getTypeNull() { return "null"; }

  // The primitives. A descriptor that is out of range or free is refused
  // with -1 and EBADF.
  static int open(char const* path, int flags, int mode);
  static int close(int fd);
  static long pread(int fd, void* buf, size_t n, unsigned long long offset);
  static long pwrite(int fd, void const* buf, size_t n, unsigned long long offset);
  static int fsync(int fd);
  static int ftruncate(int fd, unsigned long long size);
  static bool sGetInfo(char const* path, BasicIOTypes::Info& info);

  // Table lookups; the caller holds s_mutex.
  static int findFd(OsPathId id);
  static int findFd(char const* name, bool allocate, bool forceNew);
  // The size of an open entry's file, or -1 for a bad descriptor.
  static long long sizeOf(int fd);

  static BufferedIOSimplePrimitives s_primitives;

private:
  friend class SingletonHelper<BufferedIONullInit>;
  BufferedIONullInit();
  // The entry that holds fd's size, or -1 for a bad descriptor (s_mutex held).
  static int holderOf(int fd);

  static FileDesc s_fdtable[kTableSize];
  static VexmarPosix::JMutex s_mutex;

  Subsystem::Signals<BufferedIONullInit> signals;
};

class DirectoryIONullInit : public DirectoryIOInit, public SingletonHelper<DirectoryIONullInit> {
public:
  static DirectoryIONullInit* singleton();

  bool isValidFilename(char const* path) const override;
  char const* getType() const override { return BufferedIONullInit::getTypeNull(); }
  DirectoryIO* create() override;
  bool mkdir(char const*) override { return true; }
  bool rmdir(char const*, int*) override { return false; }
  unsigned long long getTotalSpace(char const*) override { return BufferedIONullInit::kSpace; }
  unsigned long long getAvailableSpace(char const*) override { return BufferedIONullInit::kSpace; }

  static DirectoryIOSimplePrimitives s_primitives;

private:
  friend class SingletonHelper<DirectoryIONullInit>;
  DirectoryIONullInit();
};
