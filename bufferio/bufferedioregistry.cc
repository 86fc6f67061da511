// The buffered I/O registry: construction and shutdown, descriptors, opening
// and sharing file objects, idle objects, file sets and request records.
#include "bufferio/bufferedioregistry.h"

#include <cstring>
#include <new>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"

// Serves each open by turning a path into a file identity, looking that identity up in ids, and
// then joining the identity's IoSet or making one. A writable open shares the set's writer if it
// has one; other opens take an idle object from freeList or have a descriptor create one. Release
// runs the other way: the object leaves its set, is closed, and free() parks it for reuse. The
// registry's lock covers these steps, with setMutex and then a set's own mutex taken inside it.
// Shutdown needs a settled check, then the logger stopped, then the memory released.
BufferedIORegistry* BufferedIORegistry::s_instance = nullptr;
std::atomic<bool> BufferedIORegistry::s_firstCtor{true};
// constinit requires the flag to be set up at compile time, so a knobsReady() call made during
// static initialisation cannot be undone by a later initialiser.
constinit std::atomic<bool> BufferedIORegistry::s_knobsReady{false};
std::atomic<bool> BufferedIORegistry::s_firstLogEnable{true};
std::atomic<unsigned> BufferedIORegistry::s_obufTag{0};

namespace {

bool traced() { return bufferIoDebug.on(bioDbgRegistry); }

// A password in a URL is never printed.
AutoPtr<char> shown(char const* path) { return PathParser::masked(path ? path : "(null)"); }

}  // namespace

// ---- Construction and shutdown -----------------------------------------------------------

BufferedIORegistry& BufferedIORegistry::instance() { return *newSingleton(s_instance); }

BufferedIORegistry::BufferedIORegistry()
    : running(false),
      setList("BioReg::ioSetList", 0),
      freeList("BioReg::free", 0),
      nBiosRegistered(0),
      nBios(0),
      nextInstance(0),
      activeReq("BioReg::activeReq", 0),
      pool(nullptr),
      debugAnchor(*this, &BufferedIORegistry::debugCb),
      logger(*this, &BufferedIORegistry::logThread, "bio logger", 93, 16384),
      logQueue("bio logger", nullptr),
      logPtrLock(false),
      logOn(false),
      signals("BufferedIORegistry", *this, &BufferedIORegistry::initCb, nullptr,
              &BufferedIORegistry::checkFinishedCb, &BufferedIORegistry::stopThreadsCb,
              &BufferedIORegistry::releaseMemCb, 50) {
  signals.markCheckExact();
  for (std::atomic<BufferedIOInit*>& slot : bios) slot.store(nullptr, std::memory_order_relaxed);
  // The local back ends' link anchors keep them in a static link; the FTP
  // and transport-stream back ends above are kept by the media framework's
  // anchor and the transport-stream format's.
  _nullInit();
  _posixInit();
  // The pool object is built inside the registry's own arena, so it is never deleted: the
  // destructor of the registry calls the pool's destructor explicitly.
  pool = new (poolArena) MemPoolAlloc(poolArena, kArenaSize, kArenaSize);
  // The exchange lets one construction per process through. A registry built later gets its tag
  // from initCb(), which creates one whenever s_obufTag is 0.
  if (s_firstCtor.exchange(false)) {
    if (s_knobsReady.load()) installKnobHooks();
    s_obufTag.store(obufCreateTag("BufferedIO"));
  }
  Subsystem::Registry::registerSignalHandlers(signals);
  // Called directly so that the registry is running when the constructor ends. Any repeated call
  // returns at once because running is already set.
  initCb();
}

void BufferedIORegistry::installKnobHooks() {
  for (DebuggerOn* knob : {&bufferIoDebug, &bufferIoPerf, &bufferIoLookAhead, &bufferIoResvAbsorb,
                           &bufferIoCacheMult, &bufferIoFragAccnt, &bufferIoMinThrashSz})
    knob->set(&debugAnchor);
}

// The flag is stored before the instance is looked up: a registry that exists gets its hooks here,
// and one constructed afterwards finds the flag set and installs them itself.
void BufferedIORegistry::knobsReady() {
  s_knobsReady.store(true);
  if (BufferedIORegistry* registry = __atomic_load_n(&s_instance, __ATOMIC_ACQUIRE)) registry->installKnobHooks();
}

// Clearing running first makes registerBio() and findBio() turn callers away. The check is made
// only for its messages, as its result is ignored here. The logger stops before releaseMemCb()
// empties its queue, and the pool goes last because sets and request records live in its memory.
BufferedIORegistry::~BufferedIORegistry() {
  running.store(false);
  checkFinishedCb(true);
  stopThreadsCb();
  releaseMemCb();
  pool->~MemPoolAlloc();
}

// Can be called again after a shutdown: it recreates the tag that releaseMemCb() gave up, and
// restarts the logger only if s_firstLogEnable has been cleared.
bool BufferedIORegistry::initCb() {
  if (running.load()) return true;
  if (s_obufTag.load() == 0) s_obufTag.store(obufCreateTag("BufferedIO"));
  if (!s_firstLogEnable.load() && !logger.running()) logger.start();
  // getNewInstanceId() increments before it returns, so the first object after a start gets
  // instance 1.
  nextInstance.store(0);
  running.store(true);
  return true;
}

// Settled means no identity is open, every living object is idle and no request is live. With 5
// objects alive and 3 on the free list, 2 are reported as non-free. running is cleared only when
// all three hold, so a failed check leaves the registry usable; report affects the messages, not
// the result.
bool BufferedIORegistry::checkFinishedCb(bool report) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> sets(setMutex);
  bool settled = true;
  if (!ids.empty()) {
    settled = false;
    if (report)
      Subsystem::Registry::errMsg("BufferedIORegistry::releaseObjCb(): Found %i open file descriptors\n",
                                  static_cast<int>(ids.size()));
  }
  if (freeList.size() != nBios.load()) {
    settled = false;
    if (report)
      Subsystem::Registry::errMsg("BufferedIORegistry::releaseObjCb(): Found %i non-free BIO instance(s)\n",
                                  static_cast<int>(nBios.load() - freeList.size()));
  }
  // Live read requests hold file objects and pool records: the pool must
  // not be released under them, whether or not this pass reports.
  if (!activeReq.empty()) {
    settled = false;
    if (report)
      Subsystem::Registry::errMsg("BufferedIORegistry::releaseObjCb(): Found %i incomplete pending requests\n",
                                  static_cast<int>(activeReq.size()));
  }
  if (settled) running.store(false);
  return settled;
}

bool BufferedIORegistry::stopThreadsCb() {
  if (logger.running()) {
    logger.stop(false);
    // Sent after the stop request so that a thread waiting on logQueue has a message to receive
    // before wait() is called.
    logQueue.send(new LogRequest(nullptr, 0, 0));
    logger.wait();
  }
  return true;
}

// Expects the logger to be stopped, since it drains the logger's queue itself. The exchange hands
// the tag to one caller, so it is destroyed once, and leaves 0, which tells initCb() to create a
// new one.
bool BufferedIORegistry::releaseMemCb() {
  unsigned tag = s_obufTag.exchange(0);
  if (tag) obufDestroyTag(tag);
  while (IntraProcMsg* m = logQueue.poll()) delete m;
  pendingDumps.store(0);
  // Back ends go in reverse order of registration: with 3 registered, slots 2, 1 and 0 are
  // emptied. A findBio() on another thread may still use the older count and meet an emptied slot,
  // which is why it tests each descriptor for null.
  for (unsigned n = nBiosRegistered.load(); n > 0; --n) {
    BufferedIOInit* desc = bios[n - 1].exchange(nullptr);
    nBiosRegistered.store(n - 1, std::memory_order_release);
    if (desc) desc->osShutdown();
  }
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  // Objects still in use are still counted: they reach the free list later,
  // and the shutdown check compares the two.
  while (BufferedIO* bio = freeList.popClient()) delete bio;
  return true;
}

// ---- Descriptors -------------------------------------------------------------------------

void BufferedIORegistry::registerBio(BufferedIOInit* desc, BufferedIO::CachePolicy) {
  // Registration order matters, because findBio() takes the first descriptor that accepts a file.
  // A descriptor already in the table is ignored, and so is any registration while the registry is
  // not running. The policy argument is not used; allocIoLokd() asks the descriptor for its
  // policy.
  if (!running.load() || !desc) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  unsigned n = nBiosRegistered.load();
  for (unsigned i = 0; i < n; ++i)
    if (descriptorAt(i) == desc) return;
  if (n >= kMaxDescriptors) {
    errorMsg("BioReg(%p)::registerBio(%s): no room for another back end\n", static_cast<void*>(this),
             desc->getType());
    return;
  }
  // The slot is filled before the count is raised. A reader that sees the new count through its
  // acquire load therefore also sees the descriptor, without taking the lock.
  bios[n].store(desc, std::memory_order_release);
  nBiosRegistered.store(n + 1, std::memory_order_release);
}

BufferedIOInit* BufferedIORegistry::findBio(char const* path, OsPathId id) const {
  if (!running.load()) {
    if (traced()) debugMsg("BioReg(%p)::findBio(\"%s\"): late call\n", static_cast<void const*>(this), shown(path).get());
    return nullptr;
  }
  unsigned n = getDescriptorCount();
  // All descriptors are asked about the identity before any is asked about the path, so a back end
  // that claims the identity wins over an earlier one that would accept the name. An identity of 0
  // means none is known and skips this pass.
  if (id != 0ull) {
    for (unsigned i = 0; i < n; ++i) {
      BufferedIOInit* desc = descriptorAt(i);
      if (desc && desc->isHandledId(id)) {
        if (traced())
          debugMsg("BioReg(%p)::findBio: using %s for id:0x%llx\n", static_cast<void const*>(this), desc->getType(),
                   static_cast<unsigned long long>(id.getId()));
        return desc;
      }
    }
  }
  if (path) {
    for (unsigned i = 0; i < n; ++i) {
      BufferedIOInit* desc = descriptorAt(i);
      if (desc && desc->isValidFilename(path)) {
        if (traced())
          debugMsg("BioReg(%p)::findBio: using %s for %s\n", static_cast<void const*>(this), desc->getType(),
                   shown(path).get());
        return desc;
      }
    }
  }
  if (traced())
    debugMsg("BioReg(%p)::findBio: no match for %s (%d registered)\n", static_cast<void const*>(this),
             shown(path).get(), static_cast<int>(n));
  return nullptr;
}

// ---- Opening -----------------------------------------------------------------------------

BufferedIO* BufferedIORegistry::allocIoLokd(char const* path) {
  // The caller holds lock, since the free list is searched and changed here. The back end is
  // chosen by path alone. The result belongs to no set yet; the open functions add it once the
  // back end has opened the file.
  BufferedIOInit* desc = findBio(path, OsPathId(0));
  if (!desc) return nullptr;
  BufferedIO* bio = nullptr;
  // Matched by the descriptor that made it, not by type name: several back
  // ends share one object class (and its name) with operations of their own.
  // One that a thread is still leaving release() on waits, as for eviction.
  for (BufferedIO* b = freeList.getHeadClient(); b; b = b->getNextIo()) {
    if (b->getMaker() == desc && b->releasing.load() == 0) {
      bio = b;
      break;
    }
  }
  if (bio) {
    freeList.isolate(bio->getNode());
    if (traced())
      debugMsg("BioRef(%p)::allocIoLockd: reusing bio %p of type %s\n", static_cast<void*>(this),
               static_cast<void*>(bio), desc->getType());
    // The new instance number keeps a late release of the object's previous use from matching,
    // because IoSet::releaseBio() finds members by instance.
    bio->renew(getNewInstanceId());
  } else {
    bio = desc->create(*this, getNewInstanceId(), desc->getCachePolicy());
    if (!bio) return nullptr;
    // Records the maker so that a later search of the free list can match this object to its
    // descriptor.
    bio->setMaker(desc);
    if (traced())
      debugMsg("BioRef(%p)::allocIoLockd: allocated new bio %p of type %s\n", static_cast<void*>(this),
               static_cast<void*>(bio), desc->getType());
  }
  bio->reset(false);
  return bio;
}

BufferedIO* BufferedIORegistry::open(char const* path, Mode mode, SizeAdvice size, PrioAdvice prio) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  if (!path || !*path) {
    if (bufferIoDebug.on(bioDbgOpen)) {
      AutoPtr<char> stack = getStackTrace();
      debugMsg("BIOReg(%p)::open was given an empty path, %s\n", static_cast<void*>(this), stack.get());
    }
    return nullptr;
  }
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().add(path));
  // A known identity leads to the set lookup, so a file already open for writing is shared.
  // Without one there is nothing to look up until the back end has opened the file. lock stays
  // held throughout, so two opens of one path cannot interleave.
  if (pair.get() && pair->getCurrentId() != 0ull) return openLokd(pair->getCurrentId(), mode, size, prio);
  return openNewLokd(path, mode, size, prio);
}

// A file that has no identity yet (a new file): opened by path, then put in
// the set of the identity it got.
BufferedIO* BufferedIORegistry::openNewLokd(char const* path, Mode mode, SizeAdvice size, PrioAdvice prio) {
  BufferedIO* bio = allocIoLokd(path);
  if (!bio) return nullptr;
  if (!bio->open(path, mode, size, prio)) {
    bio->release();
    return nullptr;
  }
  // The identity exists only now, after the open. A set may already be filed under it, for
  // instance because readers have the file open, and is then joined instead of replaced.
  OsPathId id = bio->getPathId();
  IoSet* set = nullptr;
  std::map<OsPathId, IoSet*>::iterator it = ids.find(id);
  if (it != ids.end() && it->second && !it->second->isDeleted()) {
    set = it->second;
  } else {
    set = allocIoSet(id);
    if (!set) {
      // Outside any set a second writer would escape sharing: no open.
      BIO_BKPT();
      bio->release();
      return nullptr;
    }
    ids[id] = set;
  }
  bio->setIoSet(*set);
  // The set takes a reference of its own beside the caller's, so the object stays a member until
  // only the set's reference is left.
  set->addIo(*bio);
  return bio;
}

BufferedIO* BufferedIORegistry::open(OsPathId const& id, Mode mode, SizeAdvice size, PrioAdvice prio) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  return openLokd(id, mode, size, prio);
}

// Needs lock held by the caller. A new set is entered in ids only after the back end's open
// succeeds, so a failed open leaves no empty set behind in the map.
BufferedIO* BufferedIORegistry::openLokd(OsPathId const& id, Mode mode, SizeAdvice size, PrioAdvice prio) {
  IoSet* set = nullptr;
  bool isNew = false;
  for (;;) {
    std::map<OsPathId, IoSet*>::iterator it = ids.find(id);
    if (it == ids.end()) break;
    if (it->second && !it->second->isDeleted()) {
      set = it->second;
      break;
    }
    BIO_BKPT();
    ids.erase(it);
  }
  if (!set) {
    set = allocIoSet(id);
    if (!set) return nullptr;
    isNew = true;
  }
  // A brand-new set cannot have a writer, and read-only opens each get their own object, so only
  // the remaining case looks for one to share. The size and priority asked for are not applied to
  // a shared writer.
  if (!isNew && mode != BasicIOTypes::ro) {
    AutoReleasePtr<BufferedIO> writer = set->getWrite();
    if (writer.get()) {
      if (bufferIoDebug.on(bioDbgOpen)) {
        AutoPtr<char> path = writer->getPath();
        debugMsg("BIO(#%d)::open(%s,%s,%s,%s)==>ref=%d\n", static_cast<int>(writer->getInstanceId()),
                 shown(path.get()).get(), BasicFileIO::getName(mode), BasicFileIO::getName(size),
                 BasicFileIO::getName(prio), writer->getRefCount());
      }
      // forget() passes the reference taken by getWrite() on to the caller; without it the
      // reference would be dropped on return.
      return writer.forget();
    }
  }
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  // The identity must still be known to OsPathSet, because its current path is what selects the
  // back end. If it is not, the open fails.
  BufferedIO* bio = pair.get() ? allocIoLokd(pair->getCurrentPath()) : nullptr;
  bool ok = bio && bio->open(id, mode, size, prio);
  // The object must carry the identity its set is filed under, since release looks the set up by
  // identity. A file that changed identity while being opened is therefore refused.
  if (ok && bio->getPathId() != id) {
    if (bufferIoDebug.on(bioDbgError))
      debugMsg("BIO(#%d)::open with id=%llx changed to %llx\n", static_cast<int>(bio->getInstanceId()),
               static_cast<unsigned long long>(id.getId()), static_cast<unsigned long long>(bio->getPathId().getId()));
    ok = false;
  }
  if (!ok) {
    // Only a set made by this call is freed; it is not in ids yet. An existing set still serves
    // its other members.
    if (isNew) freeIoSet(*set);
    if (bio) bio->release();
    return nullptr;
  }
  if (isNew) ids[id] = set;
  set->addIo(*bio);
  bio->setIoSet(*set);
  return bio;
}

// ---- Releasing and idle objects ------------------------------------------------------------

bool BufferedIORegistry::releaseBio(BufferedIO& bio, BioInstance instance, OsPathId const& id) {
  // A temporary reference taken and dropped by another thread can bring two
  // threads here for one object; only the one that finds it in its set with
  // just the set's reference closes it, and the object (counted as being
  // released, BufferedIO::release) outlives both.
  bio.flushIfWriter(flushSyncIfUnlocked);
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  std::map<OsPathId, IoSet*>::iterator it = ids.find(id);
  if (it == ids.end()) return false;
  IoSet* set = it->second;
  if (!set) {
    BIO_BKPT();
    return false;
  }
  bool nowEmpty = false;
  // False means that others still hold references, or that this instance has already left the set;
  // the object must then not be closed here.
  if (!set->releaseBio(bio, instance, nowEmpty)) return false;
  // Closed while lock is held, so no other thread can open the same identity through the registry
  // until the close is done.
  bio.close();
  if (nowEmpty) {
    // The map entry goes before the set's memory, so no lookup can find a freed set.
    ids.erase(id);
    freeIoSet(*set);
  }
  return true;
}

void BufferedIORegistry::free(BufferedIO& bio) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  if (bufferIoDebug.on(bioDbgError)) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> sets(setMutex);
    int n = 0;
    for (PendingReq* req = activeReq.getHeadClient(); req; req = req->getNext()) {
      if (req->getIo() != &bio) continue;
      AutoPtr<char> text = req->toString();
      if (n == 0) {
        AutoPtr<char> path = bio.getPath();
        AutoPtr<char> full = bio.toString(BufferedIO::fullString);
        errorMsg("BioReg::free(%p,%s): pending: %s\n", static_cast<void*>(&bio), shown(path.get()).get(), full.get());
      }
      errorMsg("free preq[%d]: %s\n", n++, text.get());
    }
  }
  if (bio.getRefCount() != 0) BIO_BKPT();
  // An object already on the list must not be appended again, as that would corrupt the links.
  if (freeList.isLinked(bio.getNode())) {
    BIO_BKPT();
    return;
  }
  freeList.append(bio.getNode());
  if (traced())
    debugMsg("BioRef(%p)::free: added bio %p of type %s to free list\n", static_cast<void*>(this),
             static_cast<void*>(&bio), bio.getType());
  // Objects are appended at the tail and reused or evicted from the head, so the one idle longest
  // goes first. The 64th idle object exceeds kMaxIdle of 63 and causes one deletion. If every
  // object is still being released, none is deleted and the list stays over the limit for now.
  if (freeList.size() > kMaxIdle) {
    BufferedIO* oldest = freeList.getHeadClient();
    while (oldest && oldest->releasing.load() != 0) oldest = oldest->getNextIo();
    if (oldest) {
      freeList.isolate(oldest->getNode());
      delete oldest;
    }
  }
}

// Readers on other threads ask for the size of a file being written: the
// writer's size changes under the writer's own lock, so it is read under
// that lock, taken after the registry's is let go (a file's lock may reach
// the registry's, never the other way round).
long long BufferedIORegistry::sizeOfFile(OsPathId const& id) {
  BufferedIO* writer = nullptr;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
    std::map<OsPathId, IoSet*>::iterator it = ids.find(id);
    if (it == ids.end() || !it->second) return -1;
    // forget() keeps the reference beyond this block, so the writer stays alive once lock is let
    // go. The result is -1 when the file has no writer here, even if it has readers.
    writer = it->second->getWrite().forget();
  }
  if (!writer) return -1;
  long long size = 0;
  {
    VexmarPosix::ScopeLock<BufferedIO::Lock> hold(writer->getLock());
    size = writer->size();
  }
  // Dropped after the file's lock is gone: this may be the last outside reference, and releasing
  // it can lead back into the registry.
  writer->release();
  return size;
}

bool BufferedIORegistry::hasWriter(OsPathId const& id) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  std::map<OsPathId, IoSet*>::iterator it = ids.find(id);
  return it != ids.end() && it->second && it->second->getWriterRef().get() != nullptr;
}

bool BufferedIORegistry::streamWaiting(OsPathId const& id) {
  // Declared outside the block so that the reference outlives the guard and is dropped without
  // lock held.
  AutoRefPtr<BufferedIO> writer;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
    std::map<OsPathId, IoSet*>::iterator it = ids.find(id);
    if (it != ids.end() && it->second) writer = it->second->getWriterRef();
  }
  // The file's lock is taken without the registry's.
  return writer.get() && writer->streamWaiting();
}

// ---- Sets and request records -----------------------------------------------------------------

IntBufferTypes::IoSet* BufferedIORegistry::allocIoSet(OsPathId const& id) {
  // setMutex also guards the pool the set is carved from. The new set is on setList but not in
  // ids; entering it there is the caller's task. Null means the pool had no room.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(setMutex);
  IoSet* set = IoSet::create(id, *pool);
  if (set) setList.append(set->getNode());
  return set;
}

// The set must be empty and out of ids. It is unlinked before its memory returns to the pool,
// because its list node lies within that memory.
void BufferedIORegistry::freeIoSet(IoSet& set) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(setMutex);
  setList.isolate(set.getNode());
  set.free(*pool);
}

IntBufferTypes::PendingReq* BufferedIORegistry::allocPending(BufferedIO& bio) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(setMutex);
  PendingReq* req = PendingReq::create(bio, *pool);
  if (!req) return nullptr;
  // The reference taken here is the caller's. The request counts as live, and holds up the
  // shutdown check, until freePending() unlinks it.
  req->preserve();
  activeReq.append(req->getNode());
  return req;
}

void BufferedIORegistry::freePending(PendingReq& req) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(setMutex);
  activeReq.isolate(req.getNode());
  req.free(*pool);
}

// ---- State ------------------------------------------------------------------------------------

unsigned BufferedIORegistry::getBioCount() {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  return nBios.load();
}

unsigned BufferedIORegistry::getIdleCount() {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  return freeList.size();
}

unsigned BufferedIORegistry::getSetCount() {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> guard(lock);
  return static_cast<unsigned>(ids.size());
}

unsigned BufferedIORegistry::getActiveReqCount() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(setMutex);
  return activeReq.size();
}

// ---- IoSet -------------------------------------------------------------------------------------

IntBufferTypes::IoSet::IoSet(OsPathId const& file)
    : id(file), readers("IoSet::read", 0), writer(nullptr), magic(kMagic), node(*this) {}

// Clears the mark that isDeleted() compares with kMagic.
IntBufferTypes::IoSet::~IoSet() { magic = 0; }

IntBufferTypes::IoSet* IntBufferTypes::IoSet::create(OsPathId const& file, MemPoolAlloc& pool) {
  unsigned char* mem = pool.alloc(sizeof(IoSet));
  return mem ? new (mem) IoSet(file) : nullptr;
}

// Mirrors create(): the destructor is run by hand because the memory came from the pool, and the
// size given back must equal the size allocated.
void IntBufferTypes::IoSet::free(MemPoolAlloc& pool) {
  this->~IoSet();
  pool.free(reinterpret_cast<unsigned char*>(this), sizeof(IoSet));
}

bool IntBufferTypes::IoSet::validate() const {
  if (!isDeleted()) return true;
  AutoPtr<char> stack = getStackTrace();
  errorMsg("ioset(%p) used after delete @ %s\n", static_cast<void const*>(this), stack.get());
  debugBkpt();
  return false;
}

// Membership depends on the mode alone. While there is a writer, another object that is not
// read-only is left out and gets no reference. The atomic copies are updated under the mutex so
// that hasWriter() and readersNow() can answer without it.
void IntBufferTypes::IoSet::addIo(BufferedIO& bio) {
  if (!validate()) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  if (bio.getMode() == BasicIOTypes::ro) {
    readers.append(bio.getNode());
    readerCount.store(readers.size(), std::memory_order_release);
  } else if (!writer) {
    writer = &bio;
    writerPresent.store(true, std::memory_order_release);
  } else {
    return;
  }
  bio.preserve();
}

AutoReleasePtr<BufferedIO> IntBufferTypes::IoSet::getWrite() {
  if (!validate()) return AutoReleasePtr<BufferedIO>();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  // The reference is added under the same mutex that releaseBio() holds while taking the last one.
  // Either this call comes first and that release is refused, or the writer has already left and
  // null is returned.
  if (writer) writer->preserve();
  return AutoReleasePtr<BufferedIO>(writer);
}

AutoRefPtr<BufferedIO> IntBufferTypes::IoSet::getWriterRef() {
  if (!validate()) return AutoRefPtr<BufferedIO>();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return AutoRefPtr<BufferedIO>(writer);
}

AutoReleasePtr<BufferedIO> IntBufferTypes::IoSet::getRead(BufferedIO* after) {
  if (!validate()) return AutoReleasePtr<BufferedIO>();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  BufferedIO* next = nullptr;
  // Walks the readers when each result is passed back in: with readers A and B, null gives A, A
  // gives B and B gives null. A reader that has left the set in the meantime starts the walk again
  // from the first, so a caller may meet some twice.
  if (after && after->getMode() == BasicIOTypes::ro && readers.isLinked(after->getNode()))
    next = after->getNextIo();
  else
    next = readers.getHeadClient();
  if (next) next->preserve();
  return AutoReleasePtr<BufferedIO>(next);
}

unsigned IntBufferTypes::IoSet::getNReaders() {
  if (!validate()) return 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return readers.size();
}

// Members are matched by instance and then by address, so a stale release of a reused object finds
// nothing. The member leaves only if the set holds its last reference; otherwise nothing changes
// and the result is false.
bool IntBufferTypes::IoSet::releaseBio(BufferedIO& bio, BioInstance instance, bool& nowEmpty) {
  nowEmpty = false;
  if (!validate()) return false;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  BufferedIO* member = nullptr;
  if (writer && writer->getInstanceId() == instance) {
    member = writer;
  } else {
    for (BufferedIO* r = readers.getHeadClient(); r; r = r->getNextIo())
      if (r->getInstanceId() == instance) {
        member = r;
        break;
      }
  }
  if (!member) return false;
  if (member != &bio) {
    errorMsg("ioset(%p)::release(%p) matches %p!\n", static_cast<void*>(this), static_cast<void*>(&bio),
             static_cast<void*>(member));
    return false;
  }
  if (!bio.takeLastReference()) return false;
  if (writer == &bio) {
    writer = nullptr;
    writerPresent.store(false, std::memory_order_release);
  } else {
    readers.isolate(bio.getNode());
    readerCount.store(readers.size(), std::memory_order_release);
  }
  nowEmpty = isEmpty();
  // The caller may free the set as soon as nowEmpty is true, so the object must stop pointing to
  // it first.
  bio.clearIoSet();
  return true;
}
