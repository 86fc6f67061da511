// The file-system file object and its implementation.
#include "bufferio/rwbuffer.h"
#include "bufferio/fsfileioimpl.h"
#include "bufferio/openattempt.h"
#include "fileio/fileiodebug.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "fileio/tracefileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "streams/obuf.h"

#include <cstring>

namespace {
// Consistency failures of reads and writes name this source.
char const kSource[] = "fsfileio";
// Implements a file object on top of the buffered I/O registry, with an implementation object
// guarded by one lock. Constructors record only a path pair; the first operation that needs the
// file opens it through reopenLocked, which also applies settings remembered while nothing was
// open. Reads and writes at an offset move a shared current offset, and queries ask the open file
// when there is one and otherwise the registry or stored values. Several paths take the lock again
// while holding it, so it must be recursive. TraceFileIO lets objects on the same file find one
// another.
typedef FsFileIOImplCommon::Guard Guard;

int failedInt(char const* op, unsigned line) {
  logIfError(-1, op, kSource, line);
  return -1;
}
bool failedBool(char const* op, unsigned line) { return logIfFalse(false, op, kSource, line); }

bool sameText(char const* a, char const* b) {
  // Null matches only null, and strcmp is not reached with a null argument.
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// The constructor runs while this source's static objects are initialised, so the buffered layer
// is installed without an explicit call.
struct BufferedLayerInstall {
  BufferedLayerInstall() { installBufferedLayerCalls(); }
} const bufferedLayerInstall;
}  // namespace

// ---- Implementation -------------------------------------------------------------

FsFileIOImplCommon::FsFileIOImplCommon(BasicFileIO& owner, char const* path) : owner(owner) {
  // What the path's identity asks the back end counts for the first open.
  OpenAttempt attempt;
  // reopenLocked resumes this attempt for the first open and then clears the number, so later
  // reopens do not join it.
  firstAttempt = OpenAttempt::current();
  pathPair.store(OsPathSet::getRef().add(path));
}

FsFileIOImplCommon::FsFileIOImplCommon(BasicFileIO& owner, OsPathId id) : owner(owner) {
  OsPathPair* p = OsPathSet::getRef().find(id);
  pathPair.store(p ? p : OsPathSet::getRef().add(nullptr));
}

// For the summary the file is closed under the lock first, which adds its counts to the totals
// before they are printed. The pairs are released last, since the message still needs the current
// path.
FsFileIOImplCommon::~FsFileIOImplCommon() {
  if (fileioDebug.on(fioDbgSummary)) {
    Guard guard(lock);
    closeLocked();
    if (!summary.isEmpty())
      debugMsg("%s,%s: opens=%d, user r/w=(%d,%lldb/%d,%lldb), os r/w=(%d,%lldb/%d,%lldb)\n", owner.getContext(),
               PathParser::masked(getPathLocked()).get(), static_cast<int>(summary.opens),
               static_cast<int>(summary.user.reads), static_cast<long long>(summary.user.readBytes),
               static_cast<int>(summary.user.writes), static_cast<long long>(summary.user.writeBytes),
               static_cast<int>(summary.os.reads), static_cast<long long>(summary.os.readBytes),
               static_cast<int>(summary.os.writes), static_cast<long long>(summary.os.writeBytes));
  }
  bufferedFile = nullptr;
  if (OsPathPair* p = pathPair.exchange(nullptr)) p->release();
  for (OsPathPair* p : oldPairs) p->release();
}

// Only logs and leaves the mode unchanged. reopenLocked calls setModePrivate to turn cr into rw,
// so the class in use has to supply its own.
void FsFileIOImplCommon::setModePrivate(BasicIOTypes::Mode) {
  errorMsg("FsFileIOImplCommon::setModePrivate: not hooked up\n");
}

void FsFileIOImplCommon::setPair(OsPathPair* p) {
  OsPathPair* old = pathPair.exchange(p, std::memory_order_acq_rel);
  // Kept until the destructor, because getPath hands out the pair's text without copying it.
  if (old) oldPairs.push_back(old);
}

void FsFileIOImplCommon::closeLocked() {
  if (!bufferedFile.get()) return;
  // The counts live in the buffered file and would be lost with it. getIoOpSummary adds those of
  // the file now open on top.
  summary += bufferedFile->getIoOpSummary();
  bufferedFile = nullptr;
}

bool FsFileIOImplCommon::reopenLockedIfNeeded() {
  if (bufferedFile.get() && !reopenPending.load()) return true;
  return reopenLocked();
}

// Needs the lock held. A failed open leaves the object closed, and the next call that needs the
// file tries again.
bool FsFileIOImplCommon::reopenLocked() {
  if (bufferedFile.get() && !reopenPending.load()) return true;
  closeLocked();
  // Cleared before the open, so a request that arrives during it is kept for the next operation.
  reopenPending.store(false);
  // The questions this open asks the back end share what they learn.
  OpenAttempt attempt(firstAttempt);
  firstAttempt = 0;
  OsPathPair* p = pair();
  char const* path = p->updatePath();
  OsPathId id = p->getCurrentId();
  BufferedIORegistry& registry = BufferedIORegistry::instance();
  // The identity is used only when it is known and the path exists. Otherwise the open goes by
  // path, which can also make a new file.
  bool byPath = id == 0ull || !registry.exists(path);
  // With false the stored advice comes back without a question to the back end. The call takes the
  // lock this thread already holds.
  BasicIOTypes::SizeAdvice advice = owner.getSizeAdvice(false);
  BufferedIO* bio = byPath ? registry.open(path, owner.getMode(), advice, owner.getPrioAdvice())
                           : registry.open(id, owner.getMode(), advice, owner.getPrioAdvice());
  if (!bio) return false;
  bufferedFile = bio;
  // An open by path may have made the file, so the pair's identity is updated only after the open
  // has succeeded.
  if (byPath) OsPathSet::getRef().updateId(p, OsPathId(0));
  // A file made once must not be emptied by a later reopen.
  if (owner.getMode() == BasicIOTypes::cr) setModePrivate(BasicIOTypes::rw);
  owner.setSizeAdvice(bio->getSizeAdvice());
  // The new buffered file knows nothing of earlier settings, so the remembered ones are applied
  // here. Zero counts and a false writeL2R are skipped, which leaves the file's own defaults. The
  // cache count becomes what the call returns: 8 asked for and 6 returned makes the object
  // remember 6.
  if (lowLevelMessagesOff) bio->enableLatchMessages(false);
  if (cacheBlockCount) cacheBlockCount = bio->setCacheBlockCount(cacheBlockCount);
  if (lookAheadBlocks) bio->setLookAhead(lookAheadBlocks);
  if (writeL2R) bio->setWriteL2R(true);
  bio->advise(owner.getCacheFillAdvice());
  return true;
}

// Needs the lock held and does not open the file. Without an identity the size is 0. A negative
// answer by identity falls back to getInfo with the path as well.
long long FsFileIOImplCommon::sizeLocked() {
  if (bufferedFile.get()) return bufferedFile->size();
  OsPathPair* p = pair();
  OsPathId id = p->getCurrentId();
  if (id == 0ull) return 0;
  BufferedIORegistry& registry = BufferedIORegistry::instance();
  long long s = registry.sizeOfFile(id);
  if (s >= 0) return s;
  BasicIOTypes::Info info;
  registry.getInfo(p->updatePath(), id, info);
  return info.size;
}

void FsFileIOImplCommon::fillDirId(char const* path, BasicIOTypes::Info& info) {
  PathParser dir(path);
  // Cutting off the last part of the path leaves the parent directory, whose own pair supplies the
  // identity. The reference from add is dropped on return.
  dir.trimTail(1);
  AutoReleasePtr<OsPathPair> dirPair(OsPathSet::getRef().add(dir.getPath(true)));
  if (dirPair.get()) info.dirId = dirPair->getCurrentId();
}

bool FsFileIOImplCommon::getInfo(BasicIOTypes::Info& info) {
  Guard guard(lock);
  OsPathPair* p = pair();
  if (bufferedFile.get()) {
    info = bufferedFile->getInfo();
    info.id = p->getCurrentId();
    fillDirId(p->updatePath(), info);
    return true;
  }
  OsPathId id = p->getCurrentId();
  char const* path = p->updatePath();
  if (id != 0ull) {
    // The other object's getInfo takes that object's lock. Letting go of this one first keeps two
    // objects that ask about each other from blocking. The path text stays usable, since its pair
    // is not released before the destructor.
    guard.unlock();
    AutoRefPtr<BasicFileIO> other = TraceFileIO::getRef().findOpen(id, &owner);
    if (other.get()) {
      info = other->getInfo();
      return true;
    }
  }
  return getInfo(path, info);
}

bool FsFileIOImplCommon::getInfo(char const* path, BasicIOTypes::Info& info) {
  AutoReleasePtr<OsPathPair> p(OsPathSet::getRef().add(path));
  OsPathId id = p.get() ? p->getCurrentId() : OsPathId(0);
  if (!BufferedIORegistry::instance().getInfo(path, id, info)) return false;
  // Read again after the registry call, as the pair's identity may have changed since id was
  // taken.
  if (p.get()) info.id = p->getCurrentId();
  fillDirId(path, info);
  return true;
}

// An object already open on this identity answers first. Otherwise the path set must know the
// identity; if it does not, info is left untouched.
bool FsFileIOImplCommon::getInfo(OsPathId const& id, BasicIOTypes::Info& info) {
  AutoRefPtr<BasicFileIO> open = TraceFileIO::getRef().findOpen(id);
  if (open.get()) {
    info = open->getInfo();
    return true;
  }
  AutoReleasePtr<OsPathPair> p(OsPathSet::getRef().find(id));
  if (!p.get()) return false;
  char const* path = p->updatePath();
  if (!BufferedIORegistry::instance().getInfo(path, p->getCurrentId(), info)) return false;
  info.id = p->getCurrentId();
  fillDirId(path, info);
  return true;
}

// Returns the advice in effect, which may differ from a, and the callers store that value.
// FsFileIO calls this with the lock held, so it is taken a second time by the same thread.
BasicIOTypes::SizeAdvice FsFileIOImplCommon::advise(BasicIOTypes::SizeAdvice a) {
  Guard guard(lock);
  if (bufferedFile.get()) return bufferedFile->advise(a);
  OsPathPair* p = pair();
  return BufferedIORegistry::instance().advise(p->updatePath(), p->getCurrentId(), a);
}

// ---- FsFileIO ---------------------------------------------------------------------

FsFileIO::FsFileIO(char const* context, char const* path, Mode mode)
    : BasicFileIO(context, mode), impl(new FsFileIOImpl(*this, path)) {
  // Registered only once impl exists, because from here on other threads may find the object and
  // call into it.
  TraceFileIO::getRef().trace(this);
}

FsFileIO::FsFileIO(char const* context, OsPathId id, Mode mode)
    : BasicFileIO(context, mode), impl(new FsFileIOImpl(*this, id)) {
  TraceFileIO::getRef().trace(this);
}

FsFileIO::~FsFileIO() {
  validateDtor();
  // Taken off the trace before the close, so that no other object finds this one while impl is
  // being torn down.
  TraceFileIO::getRef().untrace(this);
  close();
  delete impl;
}

bool FsFileIO::open() {
  Guard guard(impl->lock);
  bool ok = impl->reopenLocked();
  // A failed open leaves the advice unsettled, so that getSizeAdvice(true) asks the back end
  // again.
  sizeAdviceSettled = ok;
  return ok;
}

// The offset changes only under the object's lock, so the reads under it
// load it plainly; the store after a read publishes it with release order
// for the lock-free getOffset (a full fence would only slow every read).
int FsFileIO::read(void* buf, int n) {
  FsFileIOImplCommon* const im = impl;
  Guard guard(im->lock);
  if (!im->reopenLockedIfNeeded()) return failedInt("read", __LINE__);
  unsigned long long const at = im->curOffset.load(std::memory_order_relaxed);
  int const got = im->bufferedFile->read(at, buf, n);
  // A short read moves the offset by what arrived: at 100, asking for 50 and getting 20 leaves it
  // at 120. Zero or an error leaves it where it was.
  if (got > 0) im->curOffset.store(at + got, std::memory_order_release);
  return got;
}

// Moves the current offset too, to the end of what was read, so a following read without an offset
// goes on from there.
int FsFileIO::read(unsigned long long off, void* buf, int n) {
  FsFileIOImplCommon* const im = impl;
  Guard guard(im->lock);
  if (!im->reopenLockedIfNeeded()) return failedInt("read", __LINE__);
  int const got = im->bufferedFile->read(off, buf, n);
  if (got > 0) im->curOffset.store(off + got, std::memory_order_release);
  return got;
}

int FsFileIO::readItemStart(unsigned long long off, void* buf, int n, unsigned long long itemEnd) {
  FsFileIOImplCommon* const im = impl;
  Guard guard(im->lock);
  if (!im->reopenLockedIfNeeded()) return failedInt("read", __LINE__);
  // The item's end is only passed down; it does not limit n here.
  int const got = im->bufferedFile->read(off, buf, n, itemEnd);
  if (got > 0) im->curOffset.store(off + got, std::memory_order_release);
  return got;
}

// Unlike the other reads this one leaves the current offset alone.
bool FsFileIO::read(ReadReq const& req) {
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) return failedBool("read", __LINE__);
  return impl->bufferedFile->read(req);
}

int FsFileIO::write(void const* buf, int n) {
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) return failedInt("write", __LINE__);
  unsigned long long at = impl->curOffset.load();
  // The buffered write reports success and not a count, so the caller gets either n or -1. A
  // negative n is refused before it can turn the offset back.
  if (n < 0 || !impl->bufferedFile->write(at, buf, n)) return failedInt("write", __LINE__);
  impl->curOffset.store(at + n);
  return n;
}

int FsFileIO::write(unsigned long long off, void const* buf, int n) {
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) return failedInt("write", __LINE__);
  if (n < 0 || !impl->bufferedFile->write(off, buf, n)) return failedInt("write", __LINE__);
  impl->curOffset.store(off + n);
  return n;
}

bool FsFileIO::write(unsigned long long off, vendrix_OBUF* ob) {
  if (!ob) return failedBool("write", __LINE__);
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) {
    // The descriptor is always consumed.
    obufFree(ob);
    return failedBool("write", __LINE__);
  }
  // Taken before the write, which uses up the descriptor. A size of zero or less leaves the offset
  // at off.
  int n = obufSize(ob);
  if (!impl->bufferedFile->write(off, ob)) return failedBool("write", __LINE__);
  impl->curOffset.store(off + (n > 0 ? n : 0));
  return true;
}

bool FsFileIO::ping(unsigned long long off, unsigned int n) {
  Guard guard(impl->lock);
  // A closed file is not opened for this; the answer is false.
  return impl->bufferedFile.get() ? impl->bufferedFile->ping(off, n, true) : false;
}

void FsFileIO::close() {
  Guard guard(impl->lock);
  impl->closeLocked();
}

int FsFileIO::flush(bool wait) {
  Guard guard(impl->lock);
  if (!impl->bufferedFile.get()) return -1;
  // A long flush must not block the object's other operations, and a
  // concurrent close must not free the buffered file under it.
  impl->bufferedFile->preserve();
  // Gives back the reference from preserve when the method ends. The pointer has to be taken
  // before the unlock, since bufferedFile may be replaced after it.
  AutoReleasePtr<BufferedIO> bio(impl->bufferedFile.get());
  guard.unlock();
  return bio->flush(wait ? BufferedIO::flushSync : BufferedIO::flushAsync);
}

void FsFileIO::flush(FlushReq const& req) {
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) impl->bufferedFile->flush(req);
}

// Keeps its own reference and drops the lock for the same reasons as flush.
int FsFileIO::purge(bool b) {
  Guard guard(impl->lock);
  if (!impl->bufferedFile.get()) return -1;
  impl->bufferedFile->preserve();
  AutoReleasePtr<BufferedIO> bio(impl->bufferedFile.get());
  guard.unlock();
  return bio->purge(b);
}

// Does not open the file. At offset 10 a relative move by -20 wraps to a number far above the size
// and fails. fromEnd counts backwards, so 30 in a file of 100 bytes gives 70. Seeking exactly to
// the end is allowed, and a failure leaves the offset unchanged.
long long FsFileIO::seek(long long delta, SeekType t) {
  Guard guard(impl->lock);
  long long size = impl->sizeLocked();
  unsigned long long target;
  switch (t) {
    case relative: target = impl->curOffset.load() + static_cast<unsigned long long>(delta); break;
    case atPoint: target = static_cast<unsigned long long>(delta); break;
    case fromEnd: target = static_cast<unsigned long long>(size) - static_cast<unsigned long long>(delta); break;
    default: return -1;
  }
  // Compared as unsigned numbers: a negative target fails too.
  if (size < 0 || target > static_cast<unsigned long long>(size)) return -1;
  impl->curOffset.store(target);
  return static_cast<long long>(target);
}

unsigned long long FsFileIO::getOffset() const { return impl->curOffset.load(); }
unsigned long long FsFileIO::offset() const { return impl->curOffset.load(); }

bool FsFileIO::truncate(unsigned long long size) {
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) return false;
  // The current offset is not adjusted, so it may lie beyond the new end.
  return impl->bufferedFile->truncate(size);
}

bool FsFileIO::rename(char const* newPath) {
  Guard guard(impl->lock);
  OsPathPair* p = impl->pair();
  // Copied, because the pointer is to the pair's own text, which the path set updates after the
  // rename.
  AutoPtr<char> oldPath = FormatStr("%s", p->updatePath());
  if (!BufferedIORegistry::instance().rename(oldPath.get(), p->getCurrentId(), newPath)) return false;
  if (FsFileIO::getType(newPath) == directoryType) {
    OsPathSet::getRef().updatePath(oldPath.get(), newPath);
    return false;
  }
  OsPathSet::getRef().updatePath(p, newPath);
  return true;
}

// An open file stays open on the old path; the new pair is used for I/O from the next open on.
void FsFileIO::setPath(char const* path) {
  Guard guard(impl->lock);
  impl->setPair(OsPathSet::getRef().add(path));
}

bool FsFileIO::setPath(OsPathId id) {
  Guard guard(impl->lock);
  OsPathPair* p = OsPathSet::getRef().find(id);
  if (!p) return false;
  impl->setPair(p);
  return true;
}

// Works on a closed file without opening it, by asking the registry with both path and identity.
bool FsFileIO::setProtection(bool prot) {
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) return impl->bufferedFile->setProtection(prot);
  OsPathPair* p = impl->pair();
  return BufferedIORegistry::instance().setProtection(prot, p->updatePath(), p->getCurrentId());
}

bool FsFileIO::getProtection(bool& prot) const {
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) return impl->bufferedFile->getProtection(prot);
  OsPathPair* p = impl->pair();
  return BufferedIORegistry::instance().getProtection(prot, p->updatePath(), p->getCurrentId());
}

bool FsFileIO::remove() {
  Guard guard(impl->lock);
  // The file is closed and its advice unsettled even if the removal then fails, so a later use of
  // the object opens it and asks for the advice again.
  sizeAdviceSettled = false;
  impl->closeLocked();
  OsPathPair* p = impl->pair();
  OsPathId id = p->getCurrentId();
  char const* path = p->updatePath();
  // Without a live identity and a path the registry is not asked to remove anything.
  if (id == 0ull || !OsPathIdAlloc::getRef().exists(id) || !*path) return false;
  int err = 0;
  bool ok = BufferedIORegistry::instance().remove(path, id, &err);
  if (fileioDebug.on(fioDbgRemove))
    debugMsg("FIO:remove(%s)==>%s\n", PathParser::masked(path).get(), getErrorName(err));
  if (ok) {
    // Both records are updated only after the back end has removed the file; on failure they still
    // describe it.
    OsPathIdAlloc::getRef().remove(id);
    OsPathSet::getRef().updateRemove(p);
    return true;
  }
  if (err) cantRemove(err);
  return false;
}

void FsFileIO::advise(SystemState s) {
  // Sets a flag without the lock, so it does not wait for a running operation. The next call that
  // needs the file closes it and opens it again. Other states are ignored.
  if (s == reopenState) impl->reopenPending.store(true);
}

// Remembered for reopenLocked, so it can be set before the first open; a closed file answers true.
bool FsFileIO::setWriteL2R(bool b) {
  Guard guard(impl->lock);
  impl->writeL2R = b;
  return impl->bufferedFile.get() ? impl->bufferedFile->setWriteL2R(b) : true;
}

unsigned FsFileIO::addCacheBlock() {
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) {
    if (impl->cacheBlockCount == 0) impl->cacheBlockCount = impl->bufferedFile->getCacheMult();
    impl->cacheBlockCount = impl->bufferedFile->addCacheBlock();
  } else {
    // While closed, the count only grows in the object, and reopenLocked asks for it at the next
    // open.
    ++impl->cacheBlockCount;
  }
  return impl->cacheBlockCount;
}

// Returns what the open file answered, or n itself while closed, which the next open may still
// change.
unsigned FsFileIO::setCacheBlockCount(unsigned int n) {
  Guard guard(impl->lock);
  impl->cacheBlockCount = impl->bufferedFile.get() ? impl->bufferedFile->setCacheBlockCount(n) : n;
  return impl->cacheBlockCount;
}

unsigned FsFileIO::getCacheBlockCount() const {
  Guard guard(impl->lock);
  return impl->bufferedFile.get() ? impl->bufferedFile->getCacheMult() : impl->cacheBlockCount;
}

// Expands to a guard and a return, so it must be the whole body of a method. It asks the open file
// under the lock, and gives the second argument for a closed one without opening it.
#define VX_IF_OPEN(expr, otherwise)                                          \
  Guard guard(impl->lock);                                                   \
  return impl->bufferedFile.get() ? impl->bufferedFile->expr : otherwise

unsigned FsFileIO::getMinCacheBlocks() const { VX_IF_OPEN(getMinCacheBlocks(), 0u); }
unsigned FsFileIO::getMaxCacheSize() const { VX_IF_OPEN(getMaxCacheSize(), 0u); }
unsigned FsFileIO::getCacheBlockSize() const { VX_IF_OPEN(getBlockSize(), 0u); }
unsigned FsFileIO::getTotalOccupancy() const { VX_IF_OPEN(getTotalOccupancy(), 0u); }
unsigned FsFileIO::getDirtyOccupancy() const { VX_IF_OPEN(getDirtyOccupancy(), 0u); }
int FsFileIO::peekWriteError() const { VX_IF_OPEN(peekWriteError(), 0); }
bool FsFileIO::setLookAhead(unsigned int a, unsigned int b) { VX_IF_OPEN(setLookAhead(a, b), false); }
#undef VX_IF_OPEN

// Not remembered: false tells the caller that no file was open, and a later open does not apply
// the setting.
bool FsFileIO::setDurableFlushes(bool on) {
  Guard guard(impl->lock);
  if (!impl->bufferedFile.get()) return false;
  impl->bufferedFile->setDurableFlushes(on);
  return true;
}

// Remembered like the cache size, so that read-ahead asked for before the
// first operation (which opens the file) is in force from the first read.
void FsFileIO::setLookAhead(unsigned int n) {
  Guard guard(impl->lock);
  impl->lookAheadBlocks = n;
  if (impl->bufferedFile.get()) impl->bufferedFile->setLookAhead(n);
}

// What is needed from the source is fetched before this object's lock is taken, because the
// source's methods take its own lock. Two objects checked against each other at the same time
// could otherwise block. The result is false for a read-only target, a different protocol or host,
// or a source that does not open.
bool FsFileIO::validateWriteFromSrc(BasicFileIO& source) {
  AutoPtr<char> srcPath = FormatStr("%s", source.getPath());
  bool srcOpen = source.isOpen() || source.open();
  OsFileRec handle = source.getOsFd();
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded() || impl->bufferedFile->getMode() == ro) return false;
  PathParser mine(impl->getPathLocked());
  PathParser theirs(srcPath.get());
  if (!sameText(mine.getProtocol(), theirs.getProtocol()) || !sameText(mine.getHost(), theirs.getHost()))
    return false;
  if (!srcOpen) return false;
  return impl->bufferedFile->validateWriteFromSrc(handle);
}

bool FsFileIO::writeFrom(BasicFileIO& source, unsigned long long srcOff, unsigned long long dstOff, int n) {
  // Fetched before the lock for the same reason as in validateWriteFromSrc, and it opens the
  // source when needed.
  OsFileRec handle = source.getOsFd();
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) return false;
  if (!impl->bufferedFile->writeFrom(handle, srcOff, dstOff, n)) return false;
  // Only this object's offset moves: 4096 bytes written at 8192 leave it at 12288.
  impl->curOffset.store(dstOff + n);
  return true;
}

void FsFileIO::disableLowLevelMessages() {
  Guard guard(impl->lock);
  // Kept for later opens as well; reopenLocked silences each new buffered file while this is set.
  impl->lowLevelMessagesOff = true;
  if (impl->bufferedFile.get()) impl->bufferedFile->enableLatchMessages(false);
}

bool FsFileIO::lowLevelMessagesDisabled() const { return impl->lowLevelMessagesOff; }

void FsFileIO::advise(SizeAdvice a) {
  Guard guard(impl->lock);
  // Stores the advice that came back as being in effect, not the one asked for.
  BasicFileIO::advise(impl->advise(a));
}

void FsFileIO::advise(CacheAdvice a) {
  if (a != cacheAdvice) cacheAdvice = a;
}

void FsFileIO::advise(PrioAdvice a) { prioAdvice = a; }

// Applied to the open file at once and stored for reopenLocked, which passes it to each new one.
void FsFileIO::advise(CacheFillAdvice a) {
  {
    Guard guard(impl->lock);
    if (impl->bufferedFile.get()) impl->bufferedFile->advise(a);
  }
  cacheFillAdvice = a;
}

BasicIOTypes::Info FsFileIO::getInfo() const {
  FsFileIO* self = const_cast<FsFileIO*>(this);
  Info info(self->getSizeAdvice(false));
  // Called without the lock, since it may call into another object. The lock is taken afterwards
  // to adopt the reported size advice, and only while none is settled, so advice settled meanwhile
  // by another thread stays.
  bool ok = impl->getInfo(info);
  if (ok && info.exists) {
    Guard guard(impl->lock);
    if (!sizeAdviceSettled && info.sizeAdvice != sizeAdvice) {
      self->sizeAdvice = info.sizeAdvice;
      self->sizeAdviceSettled = true;
    }
  }
  return info;
}

BasicIOTypes::IoOpSummary FsFileIO::getIoOpSummary() const {
  Guard guard(impl->lock);
  IoOpSummary s = impl->summary;
  if (impl->bufferedFile.get()) s += impl->bufferedFile->getIoOpSummary();
  return s;
}

BasicIOTypes::FileType FsFileIO::getType() const {
  Info info;
  impl->getInfo(info);
  return info.type;
}

bool FsFileIO::isOpen() const {
  Guard guard(impl->lock);
  return impl->bufferedFile.get() != nullptr;
}

long long FsFileIO::size() const {
  Guard guard(impl->lock);
  return impl->sizeLocked();
}

bool FsFileIO::exists() const { return BufferedIORegistry::instance().exists(impl->pair()->updatePath()); }

long long FsFileIO::getModTime() const { return getInfo().modTime; }
long long FsFileIO::getCreateTime() const { return getInfo().createTime; }

// The static getInfo asks only the path set and the registry. The member one could call another
// object while this lock is still held.
unsigned long long FsFileIO::getVersion() const {
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) return impl->bufferedFile->getInfo().version;
  Info info;
  FsFileIOImplCommon::getInfo(impl->getPathLocked(), info);
  return info.version;
}

// Opens the file when needed, so asking for the descriptor can have that effect; a failed open
// gives -1.
OsFileRec FsFileIO::getOsFd() const {
  Guard guard(impl->lock);
  if (!impl->reopenLockedIfNeeded()) return -1;
  return impl->bufferedFile->getOsFd();
}

// Needs no lock, since the pair pointer is atomic and replaced pairs live until the destructor.
OsPathId FsFileIO::getPathId() const { return impl->pair()->getCurrentId(); }

char const* FsFileIO::getPath() const {
  // Never blocks: the pair's texts stay valid while this object lives.
  if (impl->lock.trylock()) {
    char const* p = impl->pair()->updatePath();
    impl->lock.unlock();
    return p;
  }
  return impl->pair()->updatePath();
}

char const* FsFileIO::getAbsolutePath() const { return BufferedIORegistry::instance().getAbsolutePath(getPath()); }

AutoPtr<char> FsFileIO::toString() const {
  FormatStr s;
  s += baseToString();
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) s.format(",BIO(%p)", static_cast<void*>(impl->bufferedFile.get()));
  return s;
}

// The advice and whether it is settled change under the object's lock:
// threads may ask for it, and settle it, at the same time.
BasicIOTypes::SizeAdvice FsFileIO::getSizeAdvice(bool settle) {
  Guard guard(impl->lock);
  if (!settle || sizeAdviceSettled) return sizeAdvice;
  // The answer is stored, so the back end is not asked again until a remove or a failed open
  // unsettles it.
  SizeAdvice inEffect = impl->advise(sizeAdvice);
  if (inEffect != sizeAdvice) sizeAdvice = inEffect;
  sizeAdviceSettled = true;
  return inEffect;
}

// Takes over context and mode only; advice, cache and look-ahead settings start afresh in the new
// object.
BasicFileIO* FsFileIO::clone(char const* path) const { return new FsFileIO(context, path, mode); }

void FsFileIO::flushFsCache() {
  Guard guard(impl->lock);
  if (impl->bufferedFile.get()) impl->bufferedFile->flushFsCache();
}

// Path and identity are read first, and the registry is then called without this object's lock.
bool FsFileIO::getUserData(UserData& ud) const {
  return BufferedIORegistry::instance().getUserData(getPath(), getPathId(), ud);
}

bool FsFileIO::setUserData(UserData const& ud) const {
  return BufferedIORegistry::instance().setUserData(getPath(), getPathId(), ud);
}
