// A directory object: lists the entries of a directory through the
// directory side of the buffered I/O layer; its static members make and
// remove directories, report space and pass watch requests on. It keeps its
// path as a path pair, so a directory that moves is followed by identity.
#pragma once

#include <atomic>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"

class DirectoryIO;
class OsPathPair;

class FsDirectoryIO {
public:
  // One directory entry.
  struct Info {
    char name[256];
    OsPathId id;
    Info() : id(0) { name[0] = '\0'; }
    AutoPtr<char> toString() const;
  };

  // The notice that a watched directory changed.
  struct WatchEvent {
    enum Type { created = 0, modified = 1, deleted = 2, movedFrom = 3, movedTo = 4 };
    int32_t type;
    char const* path;   // full path of the entry
    char const* name;   // its own name; a leading "." marks a hidden entry
  };

  FsDirectoryIO(char const* context, char const* path);
  FsDirectoryIO(char const* context, OsPathId id);
  virtual ~FsDirectoryIO();
  FsDirectoryIO(FsDirectoryIO const&) = delete;
  FsDirectoryIO& operator=(FsDirectoryIO const&) = delete;

  virtual bool openDir();
  // Opens first when needed; false after the last entry.
  virtual bool readDir(Info& info);
  virtual void closeDir();
  virtual void setPath(char const* path);
  virtual bool setPath(OsPathId id);
  virtual OsPathId getPathId() const;
  virtual char const* getPath() const;
  virtual AutoPtr<char> toString() const;

  static bool mkdir(char const* path);
  static bool rmdir(char const* path, int* err);
  static unsigned long long getAvailableSpace(char const* path);
  static unsigned long long getTotalSpace(char const* path);
  static bool watch(char const* path, BridgeHook<WatchEvent const&, bool> const& hook);
  static bool unwatch(char const* path, BridgeHook<WatchEvent const&, bool> const& hook);

private:
  bool openDirLocked();
  void setPair(OsPathPair* p);

  char context[48];
  mutable VexmarPosix::JMutex lock;
  std::atomic<OsPathPair*> pathPair{nullptr};
  std::vector<OsPathPair*> oldPairs;   // replaced pairs, kept for texts handed out
  AutoPtr<DirectoryIO> dio;
};
