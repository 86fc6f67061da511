// The POSIX back end: local files and directories, reached by plain paths
// and by "file" URLs without host, port, user name or password. Files are
// BufferedIOSimple objects over the table of primitives filled here; folders
// are DirectoryIOSimple objects. Both descriptors report "posix-native".
//
// Files are made safely: a file that open creates is created exclusively
// and without following a symbolic link at its name (O_CREAT|O_EXCL|
// O_NOFOLLOW); an existing file opened in mode "cr" is opened as it is,
// except a user-data side file ("...fsud"), whose old name is removed so
// that it, too, is always created anew, and which is never opened through a
// symbolic link, and a name in a world-writable sticky folder ("/tmp/",
// where log files go), which is not opened through a link either.
#pragma once

#include <cstddef>
#include <string>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/directoryio.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"

// The file system path a path names: a plain path as given, a "file" URL's
// path made absolute. False for a path this back end does not serve.
bool posixPathPart(char const* path, std::string& out);
// The path handled by this back end: no scheme, or "file" without host,
// port, user and password.
bool isValidFilenamePosix(char const* path);
// Whether path is a URL of the given protocol, "protocol://..." (a URL's
// protocol is the text before its first ':' when "//" follows it). Every
// back end is asked about every path opened; this test rejects another
// back end's path without parsing it.
bool isUrlOf(char const* path, char const* protocol);
char const* getTypePosix();
// The text after the last '/' or '\\' found after the first character, or
// the whole path.
char const* filePartPosix(char const* path);

class BufferedIOPosixInit : public BufferedIOInit, public SingletonHelper<BufferedIOPosixInit> {
public:
  static BufferedIOPosixInit* singleton();

  bool isValidFilename(char const* path) const override { return isValidFilenamePosix(path); }
  char const* getType() const override { return getTypePosix(); }
  void osShutdown() override { BufferedIOSimple::osShutdown(); }
  BufferedIO* create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                     BufferedIO::CachePolicy policy) override;
  bool getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) override;
  bool remove(char const* path, OsPathId id, int* err) override;
  bool rename(char const* path, OsPathId id, char const* newPath, int* err) override;
  bool exists(char const* path) override;
  char const* filePart(char const* path) override { return filePartPosix(path); }
  // Per thread: the answer stays valid until the same thread asks again.
  char const* getAbsolutePath(char const* path) override;
  bool setProtection(bool readOnly, char const* path, OsPathId id) override;
  bool getProtection(bool& readOnly, char const* path, OsPathId id) override;

  bool initCb();

  // The primitives.
  static int open(char const* path, int flags, int mode);
  static long pread(int fd, void* buf, size_t n, unsigned long long offset);
  static long pwrite(int fd, void const* buf, size_t n, unsigned long long offset);
  static long preadv(int fd, struct iovec const* iov, int n, unsigned long long offset);
  static long pwritev(int fd, struct iovec const* iov, int n, unsigned long long offset);
  static long preadvAtHand(int fd, struct iovec const* iov, int n, unsigned long long offset);
  static int readAhead(int fd, unsigned long long offset, unsigned long long n);
  static int writeBehind(int fd, unsigned long long offset, unsigned long long n);
  static int ftruncate(int fd, unsigned long long size);
  static bool sGetInfo(char const* path, BasicIOTypes::Info& info);

  static BufferedIOSimplePrimitives s_primitives;

private:
  friend class SingletonHelper<BufferedIOPosixInit>;
  BufferedIOPosixInit();

  Subsystem::Signals<BufferedIOPosixInit> signals;
};

class DirectoryIOPosixInit : public DirectoryIOInit, public SingletonHelper<DirectoryIOPosixInit> {
public:
  static DirectoryIOPosixInit* singleton();

  bool isValidFilename(char const* path) const override { return isValidFilenamePosix(path); }
  char const* getType() const override { return getTypePosix(); }
  DirectoryIO* create() override;
  bool mkdir(char const* path) override;
  bool rmdir(char const* path, int* err) override;
  unsigned long long getTotalSpace(char const* path) override;
  unsigned long long getAvailableSpace(char const* path) override;

  // No directory watching is offered; the registry callbacks answer as if
  // a watch task had never run.
  bool initCb();
  bool signalShutdownCb();
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();

  // The primitives.
  static long opendir(char const* path);
  static bool readdir(long handle, char* name, size_t size);
  static int closedir(long handle);

  static DirectoryIOSimplePrimitives s_primitives;

private:
  friend class SingletonHelper<DirectoryIOPosixInit>;
  DirectoryIOPosixInit();

  std::atomic<bool> shuttingDown;
  std::atomic<bool> watchActive;
  Subsystem::Signals<DirectoryIOPosixInit>* signals;
};
