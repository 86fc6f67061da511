// The directory registry, the directory object bases and the identity list
// of the I/O log.
#include "bufferio/directoryio.h"

#include <cstring>

#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/diagnostics.h"
#include "foundation/messages.h"

namespace {

// Finds the back end responsible for a path or identity and opens directories through it. Opening
// runs under the registry's mutex: the path is looked up in the path set, a descriptor is chosen,
// its new directory object is opened, and the object is deleted again if that fails. The other
// requests choose a descriptor the same way but take no lock here. An open directory object guards
// its own calls with its own mutex and treats a handle of -1 as closed. Entry identities come from
// composed paths, and the identity list turns identities back into paths for its report.
bool dirTraced() { return bufferIoDebug.on(bioDbgRegistry); }

// Paths may carry passwords; traces print them masked.
AutoPtr<char> dirShown(char const* path) { return PathParser::masked(path ? path : "(null)"); }

void dirBkpt(unsigned line) { BufferTypes::bioBkpt("directoryio", line); }

}  // namespace

// ---- DirectoryIOInit ------------------------------------------------------------------------

DirectoryIOInit::~DirectoryIOInit() {}

// An identity the pair already holds is returned without touching out; out reaches the allocator
// only when a new identity is needed. A null pair gives 0, the value for no identity.
OsPathId DirectoryIOInit::getIdOfPath(OsPathPair* pair, unsigned long long* out) {
  if (!pair) return OsPathId(0);
  OsPathId id = pair->getCurrentId();
  return id != 0ull ? id : OsPathIdAlloc::getRef().alloc(pair, out);
}

OsPathId DirectoryIOInit::getIdOfPath(char const* path, unsigned long long* out) {
  return OsPathIdAlloc::getRef().alloc(path, out);
}

bool DirectoryIOInit::addWatch(char const*, DirWatchHook const&) { return false; }

bool DirectoryIOInit::removeWatch(char const*, DirWatchHook const&) { return false; }

// ---- DirectoryIORegistry ----------------------------------------------------------------------

DirectoryIORegistry& DirectoryIORegistry::instance() {
  // The pointer is null before any dynamic initialiser runs, so descriptors in other source files
  // can register from their own static initialisers, whatever order those run in.
  static DirectoryIORegistry* s_instance = nullptr;
  return *newSingleton(s_instance);
}

// The registry keeps the bare pointer and never deletes it, so a descriptor must outlive all use
// of the registry. Registration order is also precedence, because findDio stops at the first
// match.
void DirectoryIORegistry::registerDio(DirectoryIOInit* init) {
  if (init) inits.push_back(init);
}

// A descriptor with a broad path test hides those registered after it. A null path matches
// nothing, and isValidFilename is not called with it.
DirectoryIOInit* DirectoryIORegistry::findDio(char const* path) const {
  for (DirectoryIOInit* init : inits) {
    if (path && init->isValidFilename(path)) {
      if (dirTraced())
        debugMsg("DioReg(%p)::findDio: using %s for %s\n", static_cast<void const*>(this), init->getType(),
                 dirShown(path).get());
      return init;
    }
  }
  if (dirTraced())
    debugMsg("DioReg(%p)::findDio: no match for %s (%d registered)\n", static_cast<void const*>(this),
             dirShown(path).get(), static_cast<int>(inits.size()));
  return nullptr;
}

// Local identities would go to a back end named "mqx-native"; none is
// registered in this system, so this decides by path.
DirectoryIOInit* DirectoryIORegistry::findDio(OsPathPair const& pair) const {
  if (pair.getCurrentId().isLocal())
    for (DirectoryIOInit* init : inits)
      if (strcmp(init->getType(), "mqx-native") == 0) return init;
  return findDio(pair.getCurrentPath());
}

// Takes no lock itself; openDirLokd calls it with the mutex held. The object returned is not open
// yet, and the caller must open it or delete it.
DirectoryIO* DirectoryIORegistry::allocDirIoLokd(char const* path) {
  DirectoryIOInit* init = findDio(path);
  if (!init) return nullptr;
  DirectoryIO* dio = init->create();
  if (dirTraced())
    debugMsg("DioReg(%p)::allocDirIoLockd: allocated new dio %p of type %s\n", static_cast<void*>(this),
             static_cast<void*>(dio), init->getType());
  return dio;
}

DirectoryIO* DirectoryIORegistry::openDir(char const* path) {
  // The lock is held through the back end's open call, so a slow open delays other openDir
  // callers. The order is this mutex first, then the directory object's own.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return openDirLokd(path);
}

DirectoryIO* DirectoryIORegistry::openDir(OsPathPair const& pair) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  OsPathId id = pair.getCurrentId();
  // A known identity takes precedence over the path; only a pair whose identity is still 0 is
  // opened by path.
  return id != 0ull ? openDirLokd(id) : openDirLokd(pair.getCurrentPath());
}

DirectoryIO* DirectoryIORegistry::openDirLokd(char const* path) {
  if (!path || !*path) {
    if (bufferIoDebug.on(bioDbgOpen))
      debugMsg("DIOReg(%p)::open was given an empty path, %s\n", static_cast<void*>(this), getStackTrace().get());
    return nullptr;
  }
  // Adding the path enters it in the path set if needed. When the set already knows its identity,
  // the open goes by identity, so the back end receives the id; otherwise it receives the path
  // text.
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(path));
  if (pair.get() && pair->getCurrentId() != 0ull) return openDirLokd(pair->getCurrentId());
  DirectoryIO* dio = allocDirIoLokd(path);
  if (!dio) return nullptr;
  // Ownership passes to the caller only on success. On failure the object is deleted here, and
  // null is the only sign the caller gets.
  if (!dio->openDir(path)) {
    delete dio;
    return nullptr;
  }
  return dio;
}

DirectoryIO* DirectoryIORegistry::openDirLokd(OsPathId const& id) {
  // An identity the set does not know cannot be opened, since a descriptor can be chosen only from
  // a path.
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  if (!pair.get()) return nullptr;
  DirectoryIO* dio = allocDirIoLokd(pair->getCurrentPath());
  if (!dio) return nullptr;
  if (!dio->openDir(id)) {
    delete dio;
    return nullptr;
  }
  return dio;
}

// False means either that no descriptor accepts the path or that the chosen one declined the hook.
bool DirectoryIORegistry::watch(char const* path, DirWatchHook const& hook) {
  DirectoryIOInit* init = findDio(path);
  return init && init->addWatch(path, hook);
}

bool DirectoryIORegistry::unwatch(char const* path, DirWatchHook const& hook) {
  DirectoryIOInit* init = findDio(path);
  return init && init->removeWatch(path, hook);
}

bool DirectoryIORegistry::watch(OsPathId const& id, DirWatchHook const& hook) {
  // The pair stays referenced until the nested watch call returns, because the path passed on
  // belongs to it.
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  return pair.get() && watch(pair->getCurrentPath(), hook);
}

bool DirectoryIORegistry::unwatch(OsPathId const& id, DirWatchHook const& hook) {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  return pair.get() && unwatch(pair->getCurrentPath(), hook);
}

OsPathId DirectoryIORegistry::getIdOfPath(char const* path, unsigned long long* out) {
  DirectoryIORegistry& self = instance();
  if (dirTraced()) debugMsg("DioReg(%p)::getIdOfPath(%s)\n", static_cast<void*>(&self), dirShown(path).get());
  DirectoryIOInit* init = self.findDio(path);
  return init ? init->getIdOfPath(path, out) : OsPathId(0);
}

OsPathId DirectoryIORegistry::getIdOfPath(OsPathPair* pair, unsigned long long* out) {
  DirectoryIORegistry& self = instance();
  char const* path = pair ? pair->getCurrentPath() : nullptr;
  if (dirTraced()) debugMsg("DioReg(%p)::getIdOfPath(%s)\n", static_cast<void*>(&self), dirShown(path).get());
  DirectoryIOInit* init = self.findDio(path);
  if (!init) return OsPathId(0);
  OsPathId id = init->getIdOfPath(pair, out);
  // A non-zero identity is made known to the allocator even if the pair already held it. The
  // overload taking a path does no such insert here.
  if (id != 0ull) OsPathIdAlloc::getRef().insert(id);
  return id;
}

bool DirectoryIORegistry::mkdir(char const* path) {
  DirectoryIORegistry& self = instance();
  if (dirTraced()) debugMsg("BioReg(%p)::mkdir(%s)\n", static_cast<void*>(&self), dirShown(path).get());
  DirectoryIOInit* init = self.findDio(path);
  return init && init->mkdir(path);
}

// When no descriptor accepts the path, the result is false and err is not written, so callers
// should initialise it beforehand.
bool DirectoryIORegistry::rmdir(char const* path, int* err) {
  DirectoryIORegistry& self = instance();
  if (dirTraced()) debugMsg("BioReg(%p)::rmdir(%s)\n", static_cast<void*>(&self), dirShown(path).get());
  DirectoryIOInit* init = self.findDio(path);
  return init && init->rmdir(path, err);
}

// A result of 0 also stands for a path that no descriptor accepts.
unsigned long long DirectoryIORegistry::getTotalSpace(char const* path) {
  DirectoryIORegistry& self = instance();
  if (dirTraced()) debugMsg("DioReg(%p)::getTotalSpace(%s)\n", static_cast<void*>(&self), dirShown(path).get());
  DirectoryIOInit* init = self.findDio(path);
  return init ? init->getTotalSpace(path) : 0;
}

unsigned long long DirectoryIORegistry::getAvailableSpace(char const* path) {
  DirectoryIORegistry& self = instance();
  if (dirTraced()) debugMsg("DioReg(%p)::getAvailableSpace(%s)\n", static_cast<void*>(&self), dirShown(path).get());
  DirectoryIOInit* init = self.findDio(path);
  return init ? init->getAvailableSpace(path) : 0;
}

// ---- DirectoryIO ----------------------------------------------------------------------------

DirectoryIO::DirectoryIO() : handle(-1), id(0) {}

DirectoryIO::~DirectoryIO() {
  // The derived object has closed itself; this only checks.
  if (handle != -1) dirBkpt(__LINE__);
}

bool DirectoryIO::openDir(char const* path) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  // On an open object the argument is ignored: asking for a different directory still returns true
  // and keeps the current one. Call closeDir first to switch.
  return handle != -1 ? true : osOpenDir(path);
}

bool DirectoryIO::openDir(OsPathId const& pathId) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return handle != -1 ? true : osOpenDir(pathId);
}

bool DirectoryIO::readDir(FsDirectoryIO::Info& entry) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return handle != -1 && osReadDir(entry);
}

void DirectoryIO::closeDir() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  // Closing twice is harmless, because osCloseDir sets handle back to -1. It runs with the mutex
  // held, and the getPath it calls for its trace takes no lock.
  if (handle != -1) osCloseDir();
}

// ---- DirectoryIONoPathId ------------------------------------------------------------------------

DirectoryIONoPathId::DirectoryIONoPathId() : pathBuf(nullptr), prefixLen(0) {}

DirectoryIONoPathId::~DirectoryIONoPathId() { delete[] pathBuf; }

OsPathId DirectoryIONoPathId::getPathIdFromDirEntry(char const* name) {
  if (!name || !dirPair.get()) return OsPathId(0);
  // The directory part is composed once and reused for later entries. The slash makes prefixLen at
  // least 1, so 0 can mean not built yet.
  if (prefixLen == 0) {
    char const* dir = dirPair->getCurrentPath();
    // The longest directory path accepted is 4093 bytes: with the slash that makes 4094, leaving
    // two bytes of the 4096 for a one-character name and its terminator.
    size_t dirLen = dir ? strlen(dir) : 0;
    // The prefix, a name of at least one character and the terminator.
    if (dirLen + 2 >= kPathBufSize) {
      dirBkpt(__LINE__);
      return OsPathId(0);
    }
    if (!pathBuf) pathBuf = new char[kPathBufSize];
    if (dirLen) memcpy(pathBuf, dir, dirLen);
    // For the directory "/a/b", dirLen is 4, the slash goes to index 4 and prefixLen becomes 5.
    // The name "c" then lands at index 5 and the terminator at 6, giving "/a/b/c".
    pathBuf[dirLen] = '/';
    prefixLen = static_cast<uint32_t>(dirLen + 1);
  }
  size_t nameLen = strlen(name);
  if (prefixLen + nameLen + 1 > kPathBufSize) {
    dirBkpt(__LINE__);
    return OsPathId(0);
  }
  memcpy(pathBuf + prefixLen, name, nameLen);
  pathBuf[prefixLen + nameLen] = '\0';
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(pathBuf));
  if (!pair.get()) {
    dirBkpt(__LINE__);
    return OsPathId(0);
  }
  // A pair without an identity is given to updateId first, and the identity is then read from the
  // pair again. The result may still be 0.
  if (pair->getCurrentId() == 0ull) OsPathSet::getRef().updateId(pair.get(), OsPathId(0));
  return pair->getCurrentId();
}

// ---- PathIdList ---------------------------------------------------------------------------------

void PathIdList::write(char const* fileName, FormatStr& scratch) const {
  FsFileIO out("bio log", fileName, BasicIOTypes::cr);
  if (!out.open()) {
    errorMsg("BIO logger: can't create %s\n", dirShown(out.getPath()).get());
    return;
  }
  // The caller's scratch buffer is overwritten for the header and again for each row, so its
  // earlier text is lost.
  scratch.reformat("id#,pathId,path\n");
  out.write(scratch.get(), static_cast<int>(scratch.size()));
  // This object is never opened; it only turns each identity into a path through setPath and
  // getPath.
  FsFileIO lookup("PathIdList::show", static_cast<char const*>(nullptr), BasicIOTypes::rw);
  for (size_t i = 0; i < size(); ++i) {
    OsPathId id = (*this)[i];
    lookup.setPath(id);
    char const* path = lookup.getPath();
    // Numbering starts at 1: a first identity of 0x1f with the path "/a/b" gives "1,0x1f,/a/b".
    scratch.reformat("%d,0x%llx,%s\n", static_cast<int>(i + 1), id.getId(), dirShown(path).get());
    out.write(scratch.get(), static_cast<int>(scratch.size()));
  }
  lookup.close();
  out.close();
}
