// Test support: a minimal stand-in for the buffered I/O layer.
//
// It offers the names and signatures through which the file layer reaches
// buffered files and directories, over one POSIX back end without a cache:
// reads and writes go straight to pread/pwrite, flushes to fsync. The real
// buffered I/O layer replaces this header and its source; the file layer is
// written against these declarations only.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "fileio/basicio.h"
#include "fileio/fsdirectoryio.h"
#include "fileio/ospathid.h"
#include "streams/obuf.h"

class BufferedIORegistry;

// One open file. Counted; the registry owns it and frees it at the last release.
class BufferedIO {
public:
  // 7 synchronous, 5 asynchronous, 4 ignored.
  enum FlushType { flushIgnored = 4, flushAsync = 5, flushSync = 7 };

  int preserve();
  int release();

  int read(unsigned long long offset, void* buf, int n);
  bool read(BasicIOTypes::ReadReq const& req);
  bool write(unsigned long long offset, void const* buf, int n);
  bool write(unsigned long long offset, vendrix_OBUF* ob);
  bool writeFrom(OsFileRec src, unsigned long long srcOffset, unsigned long long dstOffset, int n);
  bool validateWriteFromSrc(OsFileRec src);

  int flush(FlushType type);
  void flush(BasicIOTypes::FlushReq const& req);
  int purge(bool b);
  void flushFsCache();

  bool truncate(unsigned long long size);
  bool ping(unsigned long long offset, unsigned n, bool touch);

  long long size();
  BasicIOTypes::Info getInfo();
  BasicIOTypes::Mode getMode() const { return mode; }
  OsFileRec getOsFd() const { return fd; }
  BasicIOTypes::IoOpSummary getIoOpSummary();
  BasicIOTypes::SizeAdvice getSizeAdvice() const { return sizeAdvice; }

  BasicIOTypes::SizeAdvice advise(BasicIOTypes::SizeAdvice a);
  void advise(BasicIOTypes::CacheFillAdvice a) { cacheFill = a; }

  bool setProtection(bool p);
  bool getProtection(bool& p) const;

  void setLookAhead(unsigned n) { lookAhead = n; }
  bool setLookAhead(unsigned a, unsigned b) { lookAhead = a + b; return true; }
  unsigned setCacheBlockCount(unsigned n) { cacheBlocks = n; return cacheBlocks; }
  unsigned addCacheBlock() { return ++cacheBlocks; }
  unsigned getCacheMult() const { return cacheBlocks; }
  unsigned getBlockSize() const { return 65536; }
  unsigned getMaxCacheSize() const { return cacheBlocks * getBlockSize(); }
  unsigned getMinCacheBlocks() const { return 2; }
  unsigned getTotalOccupancy() const { return 0; }
  unsigned getDirtyOccupancy() const { return 0; }

  bool setWriteL2R(bool b) { writeL2R = b; return true; }
  void enableLatchMessages(bool on) { latchMessages = on; }

  // Stand-in introspection for tests.
  std::string const& standinPath() const { return path; }
  bool standinWriteL2R() const { return writeL2R; }
  bool standinLatchMessages() const { return latchMessages; }
  BasicIOTypes::CacheFillAdvice standinCacheFill() const { return cacheFill; }

private:
  friend class BufferedIORegistry;
  BufferedIO(std::string path, OsPathId id, int fd, BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice a);
  ~BufferedIO();
  void count(bool isRead, long long bytes);

  std::string path;
  OsPathId id;
  int fd;
  BasicIOTypes::Mode mode;
  BasicIOTypes::SizeAdvice sizeAdvice;
  BasicIOTypes::CacheFillAdvice cacheFill = BasicIOTypes::allowCacheFill;
  std::atomic<int> refs{1};
  unsigned cacheBlocks = 4;
  unsigned lookAhead = 0;
  bool writeL2R = false;
  bool latchMessages = true;
  std::mutex statsMutex;
  BasicIOTypes::IoOpSummary summary;
};

class BufferedIORegistry {
public:
  static BufferedIORegistry& instance();

  BufferedIO* open(char const* path, BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice size,
                   BasicIOTypes::PrioAdvice prio);
  BufferedIO* open(OsPathId const& id, BasicIOTypes::Mode mode, BasicIOTypes::SizeAdvice size,
                   BasicIOTypes::PrioAdvice prio);

  bool exists(char const* path);
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info);
  long long sizeOfFile(OsPathId const& id);
  bool remove(char const* path, OsPathId id, int* err);
  bool rename(char const* from, OsPathId id, char const* to);
  bool getProtection(bool& p, char const* path, OsPathId id);
  bool setProtection(bool p, char const* path, OsPathId id);
  bool getUserData(char const* path, OsPathId id, BasicIOTypes::UserData& ud);
  bool setUserData(char const* path, OsPathId id, BasicIOTypes::UserData const& ud);
  BasicIOTypes::SizeAdvice advise(char const* path, OsPathId id, BasicIOTypes::SizeAdvice a);
  char const* filePart(char const* path);
  char const* getAbsolutePath(char const* path);
  OsPathId getIdOfPath(OsPathPair* pair, unsigned long long* mask);
  OsPathId getIdOfPath(char const* path, unsigned long long* mask);
  unsigned createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook);
  bool removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook);

  // Stand-in introspection for tests: buffered files opened so far, and
  // information queries by path per path.
  unsigned standinOpenCount() const { return opens.load(); }
  unsigned standinInfoCount(char const* path);

private:
  friend class BufferedIO;
  BufferedIORegistry() = default;
  BufferedIO* openPath(std::string const& path, OsPathId id, BasicIOTypes::Mode mode,
                       BasicIOTypes::SizeAdvice size);
  void released(BufferedIO& bio);

  std::mutex mutex;
  std::map<OsPathId, BufferedIO*> writers;   // one writer per identity, shared
  std::atomic<unsigned> opens{0};
  std::map<std::string, unsigned> infoCalls;
};

// One open directory listing; the caller deletes it.
class DirectoryIO {
public:
  bool readDir(FsDirectoryIO::Info& info);
  void closeDir();
  ~DirectoryIO();

private:
  friend class DirectoryIORegistry;
  DirectoryIO(void* dir, std::string path) : dir(dir), path(std::move(path)) {}
  void* dir;
  std::string path;
};

class DirectoryIORegistry {
public:
  static DirectoryIORegistry& instance();

  DirectoryIO* openDir(OsPathPair const& pair);
  bool mkdir(char const* path);
  bool rmdir(char const* path, int* err);
  unsigned long long getAvailableSpace(char const* path);
  unsigned long long getTotalSpace(char const* path);
  bool watch(char const* path, BridgeHook<FsDirectoryIO::WatchEvent const&, bool> const& hook);
  bool unwatch(char const* path, BridgeHook<FsDirectoryIO::WatchEvent const&, bool> const& hook);
};
