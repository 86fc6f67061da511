// The transport-stream back end: a "tsfs" path names one elementary stream
// of a transport stream that a demultiplexer of this process has open, as
// "tsfs:///<demultiplexer address as %p prints it>/<program>/<stream>".
// Reading such a file reads the stream's payload through the demultiplexer.
// Names ending in ".time" open for writing, take what is written without
// keeping it, and read as empty. Both descriptors report "ts".
//
// The address in a name is never trusted: it is used only while the set of
// live demultiplexers (TsDemuxSet) holds it, and every read holds a
// reference on the demultiplexer, so it cannot vanish under the read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/directoryio.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"

class TsDemux;

// The empty function whose reference keeps this back end, and so its
// registrations, in a static link.
void _tsInit();

class BufferedIOTsInit : public BufferedIOInit, public SingletonHelper<BufferedIOTsInit> {
public:
  static constexpr int kTableSize = 256;
  // The size reported for a stream: this many times the transport stream's.
  static constexpr unsigned kSizeFactor = 20;
  // The least a read of a carried stream asks at first, however close the
  // transport stream's known end.
  static constexpr unsigned kFirstAsk = 16384;

  // One open stream file. A descriptor is its index plus 1.
  struct StreamFileDesc {
    TsDemux* demux;   // used only through the set of live demultiplexers
    int32_t program;
    int32_t stream;
    bool inUse;
    bool timeName;    // a ".time" name: writes are taken, reads give 0 bytes
    bool made;        // a sound stream, made as it is read (longer than its carriage)
  };

  static BufferedIOTsInit* singleton();

  bool isValidFilename(char const* path) const override { return isValidFilenameTs(path); }
  char const* getType() const override { return getTypeTs(); }
  void osShutdown() override { BufferedIOSimple::osShutdown(); }
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override;
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) override;
  bool remove(char const*, OsPathId, int*) override { return false; }
  bool rename(char const*, OsPathId, char const*, int*) override { return false; }
  bool exists(char const*) override { return true; }
  char const* filePart(char const* path) override;
  char const* getAbsolutePath(char const* path) override { return path; }
  bool setProtection(bool, char const*, OsPathId) override { return false; }
  bool getProtection(bool& readOnly, char const*, OsPathId) override {
    readOnly = false;
    return true;
  }

  bool initCb();
  static bool isValidFilenameTs(char const* path);
  static char const* getTypeTs() { return "ts"; }
  static bool isTimeName(char const* path);
  // The demultiplexer address at the start of the path part, or null.
  static void* parseAddress(char const* path);

  // The primitives. A descriptor that is out of range or free is refused
  // with -1 and EBADF.
  static int open(char const* path, int flags, int mode);
  static int close(int fd);
  static long pread(int fd, void* buf, size_t n, unsigned long long offset);
  static long pwrite(int fd, void const* buf, size_t n, unsigned long long offset);
  static int fsync(int fd);
  static int ftruncate(int fd, unsigned long long size);
  static bool sGetInfo(char const* path, BasicIOTypes::Info& info);

  static BufferedIOSimplePrimitives s_primitives;

private:
  friend class SingletonHelper<BufferedIOTsInit>;
  BufferedIOTsInit();
  // A copy of the entry of fd; false for a bad descriptor.
  static bool entryOf(int fd, StreamFileDesc& out);

  static StreamFileDesc s_fdtable[kTableSize];
  static VexmarPosix::JMutex s_mutex;

  Subsystem::Signals<BufferedIOTsInit> signals;
};

class DirectoryIOTsInit : public DirectoryIOInit, public SingletonHelper<DirectoryIOTsInit> {
public:
  static constexpr unsigned long long kSpace = 1ull << 41;

  static DirectoryIOTsInit* singleton();

  bool isValidFilename(char const* path) const override { return BufferedIOTsInit::isValidFilenameTs(path); }
  char const* getType() const override { return BufferedIOTsInit::getTypeTs(); }
  DirectoryIO* create() override;
  bool mkdir(char const*) override { return false; }
  bool rmdir(char const*, int*) override { return false; }
  unsigned long long getTotalSpace(char const*) override { return kSpace; }
  unsigned long long getAvailableSpace(char const*) override { return kSpace; }

  static DirectoryIOSimplePrimitives s_primitives;

private:
  friend class SingletonHelper<DirectoryIOTsInit>;
  DirectoryIOTsInit();
};
