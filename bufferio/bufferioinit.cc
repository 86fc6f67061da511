// Back-end descriptors: the behaviour they share (identities, user-data side
// files), and the registry's path operations and file watches, which go to
// the descriptor of the path.
#include <cstring>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"

namespace {

// Routes path operations to the back-end descriptor that findBio picks for a path and identity,
// and supplies behaviour that descriptors share. The registry methods trace the call, look the
// descriptor up and pass the arguments on; without a descriptor they report failure or hand the
// input back. The shared part takes identities from OsPathIdAlloc and keeps user data in side
// files named after the path, accessed through FsFileIO. File watches arrive with an identity
// alone, so OsPathSet serves to get back to a path.
bool initTraced() { return bufferIoDebug.on(bioDbgRegistry); }

// The result owns the masked text. Callers use get() inside the debugMsg call, where the temporary
// lives until the statement ends; a pointer kept longer would dangle.
AutoPtr<char> initShown(char const* path) { return PathParser::masked(path ? path : "(null)"); }

}  // namespace

// ---- BufferedIOInit ---------------------------------------------------------------------

BufferedIOInit::~BufferedIOInit() {}

// An identity the pair already carries wins, and then mask is left untouched. Only a pair whose
// identity is 0 reaches the allocator.
OsPathId BufferedIOInit::getIdOfPath(OsPathPair* pair, unsigned long long* mask) {
  if (!pair) return OsPathId(0);
  OsPathId id = pair->getCurrentId();
  return id != 0ull ? id : OsPathIdAlloc::getRef().alloc(pair, mask);
}

OsPathId BufferedIOInit::getIdOfPath(char const* path, unsigned long long* mask) {
  return OsPathIdAlloc::getRef().alloc(path, mask);
}

char const* BufferedIOInit::getUdKeyName(BasicIOTypes::UdKey key) {
  switch (key) {
    case BasicIOTypes::udInf: return "inf";
    case BasicIOTypes::udRec: return "rec";
    case BasicIOTypes::udAti: return "ati";
  }
  return "unk";
}

// For path "a.ts" and udRec this gives "a.ts.rec.fsud". The key name is part of the file name, so
// changing it would orphan side files already written.
AutoPtr<char> BufferedIOInit::sideFileName(char const* path, BasicIOTypes::UdKey key) {
  return FormatStr("%s.%s.fsud", path ? path : "", getUdKeyName(key));
}

// ud.size is the buffer's capacity on entry and the byte count on success. A missing, unreadable
// or empty side file gives false and leaves ud.size as it was. No more than the capacity is
// requested, so a full buffer does not tell whether the item was longer.
bool BufferedIOInit::getUserData(char const* path, OsPathId, BasicIOTypes::UserData& ud) {
  if (!ud.data) return false;
  AutoPtr<char> side = sideFileName(path, ud.key);
  FsFileIO file("getUserData", side.get(), BasicIOTypes::ro);
  if (!file.open()) return false;
  int n = file.read(ud.data, static_cast<int>(ud.size));
  if (n <= 0) return false;
  ud.size = static_cast<uint32_t>(n);
  return true;
}

// The new contents go to a file beside the side file, which then replaces
// it, so that a failed write leaves the old side file as it was. Size 0
// removes the item.
bool BufferedIOInit::setUserData(char const* path, OsPathId, BasicIOTypes::UserData const& ud) {
  // This test comes before the size test, so even a removal with size 0 needs a non-null data
  // pointer.
  if (!ud.data) return false;
  AutoPtr<char> side = sideFileName(path, ud.key);
  // Removing an item that is not there counts as success, since the second test accepts a failed
  // remove when no side file exists.
  if (ud.size == 0) return FsFileIO::remove(side.get()) || !FsFileIO::exists(side.get());
  AutoPtr<char> temp = FormatStr("%s.tmp", side.get());
  bool ok;
  {
    FsFileIO file("getUserData", temp.get(), BasicIOTypes::cr);
    // A short write counts as failure, and the flush must succeed before the rename below may
    // replace the old contents.
    ok = file.open() && file.write(ud.data, static_cast<int>(ud.size)) == static_cast<int>(ud.size) &&
         file.flush(true) == 0;
    // The file is closed and its object destroyed before the rename, so no open writer remains on
    // the temporary name.
    file.close();
  }
  if (ok) ok = FsFileIO::rename(temp.get(), side.get());
  // Covers a failed rename as well as a failed write, so the temporary file is not left behind.
  if (!ok) FsFileIO::remove(temp.get());
  return ok;
}

// ---- Registry path operations -------------------------------------------------------------

OsPathId BufferedIORegistry::getIdOfPath(char const* path, unsigned long long* mask) {
  BufferedIORegistry& self = instance();
  if (initTraced()) debugMsg("BioReg(%p)::getIdOfPath(%s)\n", static_cast<void*>(&self), initShown(path).get());
  BufferedIOInit* desc = self.findBio(path, OsPathId(0));
  return desc ? desc->getIdOfPath(path, mask) : OsPathId(0);
}

OsPathId BufferedIORegistry::getIdOfPath(OsPathPair* pair, unsigned long long* mask) {
  BufferedIORegistry& self = instance();
  char const* path = pair ? pair->getCurrentPath() : nullptr;
  if (initTraced()) debugMsg("BioReg(%p)::getIdOfPath(%s)\n", static_cast<void*>(&self), initShown(path).get());
  // Tested after the trace, so a null pair still shows up in the log as "(null)".
  if (!pair) return OsPathId(0);
  BufferedIOInit* desc = self.findBio(path, pair->getCurrentId());
  if (!desc) return OsPathId(0);
  OsPathId id = desc->getIdOfPath(pair, mask);
  // Unlike the overload taking a path, this one also enters the identity in the allocator,
  // whichever way the descriptor obtained it. 0 means no identity and is not entered.
  if (id != 0ull) OsPathIdAlloc::getRef().insert(id);
  return id;
}

BufferedIOInit* BufferedIORegistry::findBioTraced(char const* op, char const* path, OsPathId id) const {
  if (initTraced()) debugMsg("BioReg(%p)::%s(%s)\n", static_cast<void const*>(this), op, initShown(path).get());
  return findBio(path, id);
}

// Without a descriptor the caller gets its own pointer back, so the result may alias path and must
// not outlive it.
char const* BufferedIORegistry::filePart(char const* path) {
  BufferedIOInit* desc = instance().findBioTraced("filePart", path, OsPathId(0));
  return desc ? desc->filePart(path) : path;
}

char const* BufferedIORegistry::getAbsolutePath(char const* path) {
  BufferedIOInit* desc = instance().findBioTraced("getAbsolutePath", path, OsPathId(0));
  return desc ? desc->getAbsolutePath(path) : path;
}

bool BufferedIORegistry::exists(char const* path) {
  BufferedIOInit* desc = instance().findBioTraced("exists", path, OsPathId(0));
  return desc && desc->exists(path);
}

// The writer check uses the id passed in, not info.id, so a query by path alone with id 0 reports
// the back end's openForWrite unchanged.
bool BufferedIORegistry::getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) {
  BufferedIOInit* desc = instance().findBioTraced("getInfo", path, id);
  if (!desc || !desc->getInfo(path, id, info)) return false;
  // A file that an object of this process writes is open for writing,
  // whatever the back end says.
  if (info.exists && !info.openForWrite && id != 0ull) info.openForWrite = instance().hasWriter(id);
  return true;
}

// When no descriptor matches, the result is false and *error is not written, so callers should set
// it beforehand.
bool BufferedIORegistry::remove(char const* path, OsPathId id, int* error) {
  BufferedIORegistry& self = instance();
  if (initTraced())
    debugMsg("BioReg(%p)::remove(%s,%p)\n", static_cast<void*>(&self), initShown(path).get(), static_cast<void*>(error));
  BufferedIOInit* desc = self.findBio(path, id);
  return desc && desc->remove(path, id, error);
}

// The descriptor is chosen by the old path and identity only; newPath is handed to it without a
// lookup of its own.
bool BufferedIORegistry::rename(char const* path, OsPathId id, char const* newPath) {
  BufferedIORegistry& self = instance();
  if (initTraced())
    debugMsg("BioReg(%p)::rename(%s,%s)\n", static_cast<void*>(&self), initShown(path).get(), initShown(newPath).get());
  BufferedIOInit* desc = self.findBio(path, id);
  return desc && desc->rename(path, id, newPath, nullptr);
}

bool BufferedIORegistry::getProtection(bool& isProtected, char const* path, OsPathId id) {
  BufferedIOInit* desc = instance().findBioTraced("getProtection", path, id);
  return desc && desc->getProtection(isProtected, path, id);
}

bool BufferedIORegistry::setProtection(bool on, char const* path, OsPathId id) {
  BufferedIOInit* desc = instance().findBioTraced("setProtection", path, id);
  return desc && desc->setProtection(on, path, id);
}

bool BufferedIORegistry::getUserData(char const* path, OsPathId id, BasicIOTypes::UserData& ud) {
  BufferedIOInit* desc = instance().findBioTraced("getUserData", path, id);
  return desc && desc->getUserData(path, id, ud);
}

bool BufferedIORegistry::setUserData(char const* path, OsPathId id, BasicIOTypes::UserData const& ud) {
  BufferedIOInit* desc = instance().findBioTraced("setUserData", path, id);
  return desc && desc->setUserData(path, id, ud);
}

// Without a descriptor the caller's advice comes back unchanged.
BasicIOTypes::SizeAdvice BufferedIORegistry::advise(char const* path, OsPathId id, SizeAdvice advice) {
  BufferedIOInit* desc = instance().findBioTraced("advise", path, id);
  return desc ? desc->osAdvise(path, id, advice) : advice;
}

// ---- File watches ----------------------------------------------------------------------------

unsigned BufferedIORegistry::createFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  // The set turns the identity into a path pair, because the descriptor is looked up by path as
  // well. AutoReleasePtr gives the pair back on every return.
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  // An unknown identity and a missing descriptor both yield 3, so the caller cannot tell them
  // apart.
  if (!pair.get()) return 3;
  BufferedIOInit* desc = instance().findBio(pair->getCurrentPath(), pair->getCurrentId());
  return desc ? desc->createFileWatch(id, hook) : 3;
}

bool BufferedIORegistry::removeFileWatch(OsPathId const& id, BridgeHookVoid<bool> const* hook) {
  BufferedIORegistry& self = instance();
  // Tries the identity alone first, so a watch can still be removed when the set no longer holds
  // the pair. The path is consulted only if that finds nothing.
  BufferedIOInit* desc = self.findBio(nullptr, id);
  if (!desc) {
    AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
    if (pair.get()) desc = self.findBio(pair->getCurrentPath(), pair->getCurrentId());
  }
  if (!desc) return logIfFalse(false, "removeFileWatch", __FILE__, __LINE__);
  return desc->removeFileWatch(id, hook);
}
