// The directory object.
#include "bufferio/fsdirectoryio.h"

#include <cstring>

#include "bufferio/fsfileio.h"
#include "bufferio/rwbuffer.h"
#include "fileio/ospathset.h"
#include "foundation/formatstr.h"

// Lists a directory through a DirectoryIO that the registry opens on demand, and forwards the
// static directory requests to the same registry. readDir opens the directory when no listing is
// open, and closeDir ends the listing, so the next readDir starts a new one. The lock guards the
// open listing and the replaced pairs, while the current pair is atomic so that getPath and
// getPathId need no lock.
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> DirGuard;

AutoPtr<char> FsDirectoryIO::Info::toString() const {
  return FormatStr("name=%s,id=0x%llx", name, id.getId());
}

FsDirectoryIO::FsDirectoryIO(char const* ctx, char const* path) {
  memset(context, 0, sizeof(context));
  // The array was zeroed and at most 47 characters are copied, so the text stays terminated and
  // longer ones are cut.
  if (ctx) strncpy(context, ctx, sizeof(context) - 1);
  pathPair.store(OsPathSet::getRef().add(path));
}

FsDirectoryIO::FsDirectoryIO(char const* ctx, OsPathId id) {
  memset(context, 0, sizeof(context));
  if (ctx) strncpy(context, ctx, sizeof(context) - 1);
  // Without a pair of that identity the object has no path.
  OsPathPair* p = OsPathSet::getRef().find(id);
  pathPair.store(p ? p : OsPathSet::getRef().add(nullptr));
}

// The listing is closed before the pairs are released, because it was opened from one of them.
// Each pair obtained from add or find is released once here.
FsDirectoryIO::~FsDirectoryIO() {
  closeDir();
  if (OsPathPair* p = pathPair.exchange(nullptr)) p->release();
  for (OsPathPair* p : oldPairs) p->release();
}

void FsDirectoryIO::setPair(OsPathPair* p) {
  OsPathPair* old = pathPair.exchange(p);
  // Releasing the old pair here could invalidate text that a caller still holds from getPath.
  if (old) oldPairs.push_back(old);
}

bool FsDirectoryIO::openDirLocked() {
  if (dio.get()) return true;
  OsPathPair* p = pathPair.load();
  if (!p) return false;
  OsPathId id = p->getCurrentId();
  bool relearn = id != 0ull || !FsFileIO::exists(p->updatePath());
  dio = DirectoryIORegistry::instance().openDir(*p);
  if (!dio.get()) return false;
  if (relearn) OsPathSet::getRef().updateId(p, OsPathId(0));
  return true;
}

bool FsDirectoryIO::openDir() {
  DirGuard guard(lock);
  return openDirLocked();
}

bool FsDirectoryIO::readDir(Info& info) {
  DirGuard guard(lock);
  if (!openDirLocked()) return false;
  return dio->readDir(info);
}

void FsDirectoryIO::closeDir() {
  DirGuard guard(lock);
  if (!dio.get()) return;
  dio->closeDir();
  dio = nullptr;
}

// An open listing is left as it is; the new path counts from the next open after closeDir.
void FsDirectoryIO::setPath(char const* path) {
  DirGuard guard(lock);
  setPair(OsPathSet::getRef().add(path));
}

bool FsDirectoryIO::setPath(OsPathId id) {
  DirGuard guard(lock);
  OsPathPair* p = OsPathSet::getRef().find(id);
  // An unknown identity leaves the old path in place.
  if (!p) return false;
  setPair(p);
  return true;
}

OsPathId FsDirectoryIO::getPathId() const {
  OsPathPair* p = pathPair.load();
  return p ? p->getCurrentId() : OsPathId(0);
}

char const* FsDirectoryIO::getPath() const {
  OsPathPair* p = pathPair.load();
  return p ? p->updatePath() : "";
}

AutoPtr<char> FsDirectoryIO::toString() const {
  OsPathPair* p = pathPair.load();
  FormatStr s;
  if (p) s += p->toString();
  DirGuard guard(lock);
  if (dio.get()) s.format(",DIO(%p)", static_cast<void*>(dio.get()));
  return s;
}

bool FsDirectoryIO::mkdir(char const* path) {
  if (!path) return false;
  return DirectoryIORegistry::instance().mkdir(path);
}

bool FsDirectoryIO::rmdir(char const* path, int* err) {
  if (!path) return false;
  if (!DirectoryIORegistry::instance().rmdir(path, err)) return false;
  // The path set is told only after the directory is gone, so a failed removal leaves it
  // unchanged.
  OsPathSet::getRef().updateRemove(path);
  return true;
}

unsigned long long FsDirectoryIO::getAvailableSpace(char const* path) {
  return DirectoryIORegistry::instance().getAvailableSpace(path);
}

unsigned long long FsDirectoryIO::getTotalSpace(char const* path) {
  return DirectoryIORegistry::instance().getTotalSpace(path);
}

bool FsDirectoryIO::watch(char const* path, BridgeHook<WatchEvent const&, bool> const& hook) {
  return DirectoryIORegistry::instance().watch(path, hook);
}

bool FsDirectoryIO::unwatch(char const* path, BridgeHook<WatchEvent const&, bool> const& hook) {
  return DirectoryIORegistry::instance().unwatch(path, hook);
}
