// The directory side of the buffered I/O layer.
//
// Each back end registers one directory descriptor (DirectoryIOInit) with
// the DirectoryIORegistry; the registry picks the first descriptor whose
// path test accepts a path, lets it make the back end's open-directory
// object (a DirectoryIO), and forwards mkdir, rmdir, free-space, watch and
// identity requests to it. The directory object of the file layer
// (FsDirectoryIO) is the registry's only client; it owns and deletes the
// directory objects it is given.
//
// DirectoryIONoPathId is the base of directory objects whose entries carry
// no file identity: it composes each entry's path and asks the path set.
// DirectoryIOSimple is the directory object of the back ends that reach
// their file systems through a DirectoryIOSimplePrimitives table.
// PathIdList is the list of identities that the I/O log writes as its
// identity file.
//
// Locking: the registry's mutex serialises opening directories; the other
// registry operations read the descriptor list without a lock, since
// descriptors register during static initialisation and never leave. Each
// directory object serialises its own open, read and close with its mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bufferio/fsdirectoryio.h"
#include "bufferio/intbuffertypes.h"
#include "fileio/basicio.h"
#include "fileio/ospathid.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"

class DirectoryIO;
class OsPathPair;

typedef BridgeHook<FsDirectoryIO::WatchEvent const&, bool> DirWatchHook;

// A back end's directory descriptor. The slot order is kept stable for back
// ends built elsewhere.
class DirectoryIOInit {
public:
  DirectoryIOInit() {}
  virtual ~DirectoryIOInit();
  DirectoryIOInit(DirectoryIOInit const&) = delete;
  DirectoryIOInit& operator=(DirectoryIOInit const&) = delete;

  virtual bool isValidFilename(char const* path) const = 0;
  virtual char const* getType() const = 0;
  // The pair's identity, or a new one from the identity allocator.
  virtual OsPathId getIdOfPath(OsPathPair* pair, unsigned long long* out);
  virtual OsPathId getIdOfPath(char const* path, unsigned long long* out);
  virtual DirectoryIO* create() = 0;
  virtual bool mkdir(char const* path) = 0;
  virtual bool rmdir(char const* path, int* err) = 0;
  // No back end here watches directories: false.
  virtual bool addWatch(char const* path, DirWatchHook const& hook);
  virtual bool removeWatch(char const* path, DirWatchHook const& hook);
  virtual unsigned long long getTotalSpace(char const* path) = 0;
  virtual unsigned long long getAvailableSpace(char const* path) = 0;
};

class DirectoryIORegistry : public IntBufferTypes, public SingletonHelper<DirectoryIORegistry> {
public:
  static DirectoryIORegistry& instance();

  // From static initialisers only; there is no unregistering.
  void registerDio(DirectoryIOInit* init);
  DirectoryIOInit* findDio(char const* path) const;
  DirectoryIOInit* findDio(OsPathPair const& pair) const;
  DirectoryIO* allocDirIoLokd(char const* path);

  // An open directory object that the caller deletes, or null.
  DirectoryIO* openDir(char const* path);
  DirectoryIO* openDir(OsPathPair const& pair);
  DirectoryIO* openDirLokd(char const* path);
  DirectoryIO* openDirLokd(OsPathId const& id);

  bool watch(char const* path, DirWatchHook const& hook);
  bool unwatch(char const* path, DirWatchHook const& hook);
  bool watch(OsPathId const& id, DirWatchHook const& hook);
  bool unwatch(OsPathId const& id, DirWatchHook const& hook);

  static OsPathId getIdOfPath(char const* path, unsigned long long* out);
  static OsPathId getIdOfPath(OsPathPair* pair, unsigned long long* out);
  static bool mkdir(char const* path);
  static bool rmdir(char const* path, int* err);
  static unsigned long long getTotalSpace(char const* path);
  static unsigned long long getAvailableSpace(char const* path);

  unsigned getDioCount() const { return static_cast<unsigned>(inits.size()); }

private:
  friend class SingletonHelper<DirectoryIORegistry>;
  DirectoryIORegistry() {}

  std::vector<DirectoryIOInit*> inits;
  VexmarPosix::JMutex mutex;
};

// An open directory of one back end.
class DirectoryIO : public IntBufferTypes {
public:
  DirectoryIO();
  virtual bool osOpenDir(char const* path) = 0;
  virtual bool osOpenDir(OsPathId id) = 0;
  virtual void osCloseDir() = 0;
  virtual bool osReadDir(FsDirectoryIO::Info& entry) = 0;
  virtual AutoPtr<char> osGetPath() const = 0;
  // A derived object closes itself in its own destructor (the os operations
  // are gone by the time this one runs).
  virtual ~DirectoryIO();
  DirectoryIO(DirectoryIO const&) = delete;
  DirectoryIO& operator=(DirectoryIO const&) = delete;

  // True at once when already open.
  bool openDir(char const* path);
  bool openDir(OsPathId const& id);
  // False when closed or at the end.
  bool readDir(FsDirectoryIO::Info& entry);
  void closeDir();
  AutoPtr<char> getPath() const { return osGetPath(); }
  bool isOpen() const { return handle != -1; }
  long long getHandle() const { return handle; }
  OsPathId getId() const { return id; }

protected:
  VexmarPosix::JMutex mutex;
  long long handle;
  OsPathId id;
};

// A directory object whose entries carry no identity of their own.
class DirectoryIONoPathId : public DirectoryIO {
public:
  static constexpr unsigned kPathBufSize = 4096;

  DirectoryIONoPathId();
  ~DirectoryIONoPathId() override;

  // The identity of an entry of this directory; 0 when its composed path
  // does not fit kPathBufSize bytes or the path set cannot hold it.
  OsPathId getPathIdFromDirEntry(char const* name);

protected:
  AutoReleasePtr<OsPathPair> dirPair;
  char* pathBuf;
  uint32_t prefixLen;
};

// The calls through which DirectoryIOSimple reaches a back end's folders.
struct DirectoryIOSimplePrimitives {
  // A non-zero handle, or 0.
  long (*opendir)(char const* path);
  // The next entry's name (never "." or ".."), terminated within size bytes;
  // false at the end or on error.
  bool (*readdir)(long handle, char* name, size_t size);
  int (*closedir)(long handle);
};

class DirectoryIOSimple : public DirectoryIONoPathId {
public:
  explicit DirectoryIOSimple(DirectoryIOSimplePrimitives* primitives);
  ~DirectoryIOSimple() override;

  bool osOpenDir(char const* path) override;
  bool osOpenDir(OsPathId id) override;
  void osCloseDir() override;
  bool osReadDir(FsDirectoryIO::Info& entry) override;
  AutoPtr<char> osGetPath() const override;

private:
  DirectoryIOSimplePrimitives* primitives;
};

// File identities, written as the I/O log's identity file.
class PathIdList : public std::vector<OsPathId> {
public:
  // "id#,pathId,path\n", then one numbered line per identity.
  void write(char const* fileName, FormatStr& scratch) const;
};
