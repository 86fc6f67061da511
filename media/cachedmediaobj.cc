// The cache of open objects: reservations, sharing, installing, expiry of
// idle objects and deletion of zombies, diagnostics, knobs and lifecycle.
// Replacement and re-reading are in rereader.cc.
#include "media/cachedmediaobj.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/fixedpoint.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"

namespace cachedmediaobj_detail {

// Device and inode together name a file whatever its path, so a new file put under an old path can
// be told from the one before.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// Keyed by the object's address without holding a reference. An entry therefore has to go before
// its object is deleted, or a later object at the same address would inherit it.
struct ReadFrom {
  std::mutex lock;
  std::unordered_map<MediaObj const*, FileIdentity> files;
};

ReadFrom& readFrom() {
  static ReadFrom* table = new ReadFrom;   // outlives static destruction
  return *table;
}

// Looks at what stands at the path now, which need not be the file that is open. On failure id is
// left unset.
bool identityAtPath(BasicFileIO const& file, FileIdentity& id) {
  char const* path = file.getAbsolutePath() ? file.getAbsolutePath() : file.getPath();
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  id = FileIdentity{st.st_dev, st.st_ino};
  return true;
}

void forgetFileOf(MediaObj const* obj) {
  ReadFrom& t = readFrom();
  std::lock_guard<std::mutex> hold(t.lock);
  t.files.erase(obj);
}

}  // namespace cachedmediaobj_detail

namespace {

bool cacheActivity() { return mediaObjDbg.on(mediaObjBits::cacheActivity); }

// 0.5 s, 1.0 s and 5.0 s in 16.16 fixed point.
unsigned const kMinCacheDuration = 32768;
unsigned const kDefaultCacheDuration = 65536;
unsigned const kMaxCacheDuration = 327680;

long long const kPassBudgetUs = 200000;   // one expiry pass's deletions
// At most 28 of these passes are followed by a wait of 100 ms, so a flush waits about 2.8 s in
// total.
unsigned const kFlushPasses = 29;
unsigned const kTraceLockTries = 1000;     // 1 ms apart

}  // namespace

CachedMediaObj* CachedMediaObj::cachedMediaObj = nullptr;

CachedMediaObj* CachedMediaObj::getRef() { return newSingleton(cachedMediaObj); }

// Only looks at the pointer, so asking does not bring the cache into being.
bool CachedMediaObj::exists() { return __atomic_load_n(&cachedMediaObj, __ATOMIC_ACQUIRE) != nullptr; }

CachedMediaObj::CachedMediaObj()
    : reReader_(*this, &CachedMediaObj::reReader, "media re-reader", 93, 16384),
      changeHook_(*this, &CachedMediaObj::changeCb),
      knobHook_(*this, static_cast<bool (CachedMediaObj::*)(DebugRecord const&)>(&CachedMediaObj::debugCb)) {
  mediaObjDbg.set(&knobHook_);
  mediaZombieTime.set(&knobHook_);
  mediaCacheDuration.set(&knobHook_);
  signals_ = new Subsystem::Signals<CachedMediaObj>("CachedMediaObj", *this, &CachedMediaObj::initCb,
                                                   &CachedMediaObj::shutdownSignalCb,
                                                   &CachedMediaObj::checkFinishedCb,
                                                   &CachedMediaObj::stopThreadsCb, nullptr, 100);
  signals_->markCheckExact();
  // Called directly here, so the re-reader runs as soon as the cache exists.
  initCb();
  // Bits set before the cache existed had no hook to answer them. They are served now, and the
  // one-shot ones are cleared so that they do not act again.
  unsigned bits = mediaObjDbg.get();
  if (bits) {
    debugCb(bits);
    for (unsigned b = mediaObjBits::listObjects; b <= mediaObjBits::flushAllObjects; ++b) mediaObjDbg.clearBit(b);
  }
}

CachedMediaObj::~CachedMediaObj() {
  signals_ = nullptr;
  // The re-reader works on this object, so it is stopped before the members go.
  rereaderPause_.stop(reReader_, true);
}

// ---------------------------------------------------------------------------
// Reservations and sharing.

bool CachedMediaObj::reserve(OsPathId id) {
  Hold hold(*this);
  if (map_.find(id) != map_.end()) return false;
  // A null object marks a reservation: find treats it as absent, while a second reserve of the
  // same id is refused.
  map_.emplace(id, nullptr);
  if (cacheActivity()) debugMsg("CMO:reserve(0x%llx)\n", id.getId());
  return true;
}

// Removes only an entry that is still empty. Once an object was installed under the id, the call
// changes nothing.
void CachedMediaObj::cancel(OsPathId id) {
  Hold hold(*this);
  char const* word = "not found";
  Map::iterator it = map_.find(id);
  if (it != map_.end()) {
    if (it->second) {
      word = "used";
    } else {
      map_.erase(it);
      word = "unused";
    }
  }
  if (cacheActivity()) debugMsg("CMO:reservation(0x%llx) %s\n", id.getId(), word);
}

// Returns the object with a reference added for the caller, or null when the id is absent, only
// reserved, or the wait for read-only timed out.
MediaObj* CachedMediaObj::find(OsPathId id, bool forWrite, bool* writable) {
  if (writable) *writable = false;
  Hold hold(*this);
  Map::iterator it = map_.find(id);
  if (it == map_.end() || !it->second) return nullptr;
  MediaObj* obj = it->second;
  // Taken under the cache lock. Expiry tests for a count of 1 under the same lock, so it sees
  // either the new reference or an object that was not yet found.
  obj->preserve();
  // Found again: its zombie clock restarts only with its next release to 1,
  // so expiry cannot take it while that release is still under way.
  obj->getImpl().setLastReleaseTime(0);
  if (forWrite) {
    bool permission = mediaObjDbg.on(mediaObjBits::permissionChange);
    if (obj->getImpl().isWritable()) {
      obj->addWriter();
      if (permission) debugMsg("CMO:find inc W: %s\n", describe(obj).get());
    } else if (obj->getDesc().writable) {
      // The last writer is leaving: wait until the movie is read-only. The
      // flag changes under the cache lock, so it is read under it too, and
      // so is the description that the messages show.
      AutoPtr<char> text = describe(obj);
      // The flag changes under the cache lock, so waiting with the lock held would never end.
      hold.unlock();
      if (permission) debugMsg("CMO:find: wait for ro change: %s\n", text.get());
      long long start = Clock::nowRelative();
      for (;;) {
        hold.lock();
        bool stillWritable = obj->getDesc().writable;
        int elapsed = static_cast<int>((Clock::nowRelative() - start) / 1000);
        // The flag is tested along with the time, so a change that comes late but before this look
        // still succeeds. The wait ends after just over three seconds.
        if (stillWritable && elapsed >= 3001) {
          text = describe(obj);
          hold.unlock();
          errorMsg("CMO:find: ro timeout @%dms: %s\n", elapsed, text.get());
          // Gives back the reference taken above, as the caller gets no object.
          obj->release();
          return nullptr;
        }
        hold.unlock();
        if (!stillWritable) break;
        waitMsec(1);
      }
      hold.lock();
      if (permission)
        debugMsg("CMO:find: wait done @%dms: %s\n", static_cast<int>((Clock::nowRelative() - start) / 1000),
                 describe(obj).get());
    }
  }
  // A caller that asked to write may still get a read-only object, and learns it only from this
  // flag.
  if (writable) *writable = obj->getImpl().isWritable();
  return obj;
}

// ---------------------------------------------------------------------------
// Installing.

void CachedMediaObj::retire(MediaObj* obj) {
  obj->getImpl().setCached(false);
  zombies_.push_back(obj);
}

// An object can stand under both its cache id and its file id. Entries that name another object by
// now are left alone, and so is the key in skip, which the caller handles itself.
void CachedMediaObj::eraseEntriesOf(MediaObj* obj, OsPathId skip, bool expiring) {
  MediaObjImpl& impl = obj->getImpl();
  OsPathId ids[2] = {impl.getCacheId(), impl.getFileId()};
  for (OsPathId other : ids) {
    if (other == skip) continue;
    Map::iterator o = map_.find(other);
    if (o == map_.end() || o->second != obj) continue;
    if (expiring && cacheActivity())
      debugMsg("CMO:expireZombies: found duplicate cache entry 0x%llx for %s\n", other.getId(), describe(obj).get());
    map_.erase(o);
  }
}

// Installs obj under id and also under its file identity when the two differ. The iterator must be
// the entry found for id, or the map's end when there is none. False means that obj could not
// displace the holder of the file identity.
bool CachedMediaObj::addToCache(Map::iterator it, MediaObj* obj, OsPathId id) {
  Hold hold(*this);
  MediaObjImpl& impl = obj->getImpl();
  impl.setCacheId(id);
  impl.setCached(true);
  // Zero stands for an identity not set yet; the first file of the list supplies it.
  if (impl.getFileId() == 0) impl.setFileId(impl.getFileList().getPathId(0));
  OsPathId fileId = impl.getFileId();
  MediaObj* retiredOld = nullptr;
  MediaObj* retiredPrevious = nullptr;
  if (fileId != id) {
    Map::iterator f = map_.find(fileId);
    if (f == map_.end()) {
      map_.emplace(fileId, obj);
      if (cacheActivity())
        debugMsg("CMO::replace: adding an additional cache entry of 0x%llx for %s\n", fileId.getId(),
                 describe(obj).get());
    } else if (!f->second) {
      // Somebody's reservation is filled with this object, so a later cancel of it finds the entry
      // used and leaves it.
      f->second = obj;
    } else if (f->second != obj) {
      MediaObj* old = f->second;
      if (cacheActivity())
        debugMsg("CMO::replace additional cache entry 0x%llx for %s w/ %s\n", fileId.getId(),
                 describe(old, false).get(), describe(obj).get());
      if (!replaceable(old, obj, true)) {
        errorMsg("CMO::addToCache: failed to replace %s w/ %s\n", describe(old).get(), describe(obj).get());
        // The refused newcomer becomes a zombie and is deleted by expiry. The entry under id stays
        // as it was.
        retire(obj);
        return false;
      }
      // Say old stands under 5 and 7, and obj comes with id 9 and file id 7. Then 7 and 9 name
      // obj, and 5, which still names old, is erased at the end.
      f->second = obj;
      old->replaceWith(obj);
      retire(old);
      retiredOld = old;
    }
  }
  if (it != map_.end()) {
    // The entry's own object goes too, unless it is the one just retired
    // under the file identity: whatever stood there would otherwise keep
    // the cache's reference for ever.
    MediaObj* previous = it->second;
    if (previous && previous != obj && previous != retiredOld) {
      retire(previous);
      retiredPrevious = previous;
      if (cacheActivity())
        debugMsg("CMO:replace %s w/ %s\n", describe(previous, false).get(), describe(obj).get());
    }
    it->second = obj;
  } else {
    map_.emplace(id, obj);
  }
  // A retired object may still stand under its other identity; such an
  // entry would outlive the object once the zombie is deleted.
  for (MediaObj* retired : {retiredOld, retiredPrevious})
    if (retired) eraseEntriesOf(retired, OsPathId(0), false);
  return true;
}

// ---------------------------------------------------------------------------
// Expiry.

unsigned CachedMediaObj::expireZombies(long long now, MediaObj const* only) {
  VexmarPosix::ScopeLock<VexmarPosix::JMultiTrackLock<VexmarPosix::JLWSemaphore>> expire(expireLock_);
  return expireZombiesLocked(now, only);
}

// Works in two phases: idle objects move from the map to the zombie list, then zombies are
// deleted. The cache lock is let go around flushing, closing and deleting, so whatever was read
// before has to be checked again after. Returns the number of zombies taken for deletion.
unsigned CachedMediaObj::expireZombiesLocked(long long now, MediaObj const* only) {
  Hold hold(*this);
  long long zt = zombieTime();
  bool onlyDone = false;

  // Phase 1: retire objects that only the cache has held for the zombie time.
  Map::iterator it = map_.begin();
  while (it != map_.end()) {
    MediaObj* obj = it->second;
    bool candidate = false;
    // The object asked for is tried whatever its age or count, but once only. The scan starts over
    // after each candidate, so one that is still in use would otherwise be tried without end.
    if (obj && obj == only && !onlyDone) {
      candidate = true;
      onlyDone = true;
    } else if (obj && obj != only) {
      MediaObjImpl& impl = obj->getImpl();
      long long released = static_cast<long long>(impl.getLastReleaseTime());
      if (released == 0 && !impl.getExpiryMark() && obj->getReferenceCount() == 1) {
        // Idle without a stamp: two releases raced, and the one that reached
        // 1 had read a higher count. Its clock starts now.
        released = Clock::nowRelative();
        impl.setLastReleaseTime(static_cast<unsigned long long>(released));
      }
      // A count of 1 is the cache's own reference. With a zombie time of 2 s, an object released
      // at 5,000,000 us is taken from 7,000,000 us on.
      candidate = !impl.getExpiryMark() && released != 0 && released + zt <= now &&
                  obj->getReferenceCount() == 1;
    }
    if (!candidate) {
      ++it;
      continue;
    }
    // Copied because the iterator may not outlive the unlocked stretch below.
    OsPathId key = it->first;
    MediaObjImpl& impl = obj->getImpl();
    impl.setExpiryMark(true);
    hold.unlock();
    // Flushing and closing run unlocked so that other threads can use the cache. Meanwhile the
    // object may be found again, replaced or given another key.
    obj->flush(nullptr, false);
    obj->close(nullptr, MediaAgent()).discard();
    hold.lock();
    impl.setExpiryMark(false);
    // A successor may have taken its place meanwhile and retired it to the
    // zombie list: a second retirement would delete it twice.
    bool retiredMeanwhile = !impl.isCached();
    if (retiredMeanwhile || obj->getReferenceCount() == 1) {
      // Only entries that still name this object go: one re-keyed meanwhile
      // stands under its identities alone, and a key may name another now.
      Map::iterator k = map_.find(key);
      bool keyHeld = k != map_.end() && k->second == obj;
      eraseEntriesOf(obj, key, true);
      if (keyHeld) {
        if (!retiredMeanwhile && key != impl.getCacheId() && key != impl.getFileId())
          warningMsg("CMO::expireZombies: cacheId(0x%llx), fileId(0x%llx) is not valid for %s\n", key.getId(),
                     impl.getFileId().getId(), describe(obj).get());
        map_.erase(k);
      }
      if (!retiredMeanwhile) retire(obj);
    } else {
      impl.setLastReleaseTime(0);   // taken again meanwhile
    }
    // The map may have changed while unlocked, so the scan begins again. It comes to an end
    // because each candidate has left the map, had its stamp cleared or was the one tried once.
    it = map_.begin();
  }

  // Phase 2: delete zombies nobody holds, a bounded share per pass.
  int start = static_cast<int>(zombies_.size());
  int looked = 0;
  int deleted = 0;
  while (looked < start) {
    int nz = static_cast<int>(zombies_.size());
    if (nz == 0) break;
    // Stops once a quarter of the zombies are deleted: of 12, the third deletion leaves 9, and 4 *
    // 3 reaches 9 + 3. The first zombie is looked at in any case. flushAll passes a time that lies
    // ahead, which lengthens the budget by as much.
    if (looked > 0 && (4 * deleted >= nz + deleted || Clock::nowRelative() >= now + kPassBudgetUs)) break;
    MediaObj* obj = zombies_.front();
    zombies_.pop_front();
    ++looked;
    AutoPtr<char> invalid = validate(obj);
    if (invalid.get()) {
      errorMsg("CMO::expireZombies: %s,nLook=%d,nDel=%d,nz=%d\n", invalid.get(), looked - 1, deleted, nz);
      // The object has left the list already; it is reported and not touched further.
      continue;
    }
    MediaObjImpl& impl = obj->getImpl();
    if (obj->getReferenceCount() > 1) {
      // Still held by somebody: the clock starts again, so it waits a full zombie time after the
      // last pass that saw it in use.
      impl.setLastReleaseTime(static_cast<unsigned long long>(now));
      zombies_.push_back(obj);
      continue;
    }
    if (static_cast<long long>(impl.getLastReleaseTime()) + zt > now) {
      zombies_.push_back(obj);
      continue;
    }
    OsPathId cacheId = impl.getCacheId();
    // The change callback goes only when no entry stands under the cache id; a successor there
    // still needs to hear of changes to the file.
    if (cacheId != 0 && map_.find(cacheId) == map_.end()) FsFileIO::removeCb(&changeHook_, impl.getFileId());
    ++deleted;
    hold.unlock();
    if (cacheActivity()) debugMsg("CMO:expire(%s)\n", describe(obj).get());
    // Gives up the cache's own reference. If any other is left, the object is reported and not
    // deleted.
    int left = obj->getRefCount().release();
    if (left != 0) errorMsg("CMO::expireZombies: %s,ref=%d\n", describe(obj).get(), left);
    else {
      // Done before the delete, since the address may be given to a new object right after it.
      cachedmediaobj_detail::forgetFileOf(obj);
      delete obj;
    }
    hold.lock();
  }
  return static_cast<unsigned>(deleted);
}


void CachedMediaObj::rememberFileOf(MediaObj const* obj, BasicFileIO const& file) {
  using namespace cachedmediaobj_detail;
  FileIdentity id;
  // The disk is asked before the table's lock is taken, so a slow file system does not hold up
  // other threads.
  bool const known = identityAtPath(file, id);
  ReadFrom& t = readFrom();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!known) {
    // An older identity would be misleading now; without an entry, isFileOf answers true.
    t.files.erase(obj);
    return;
  }
  // Bounded: past the limit the table starts again, and the readers it
  // forgot are judged by their versions alone.
  constexpr size_t kMaxRemembered = 4096;
  if (t.files.size() >= kMaxRemembered && t.files.find(obj) == t.files.end()) t.files.clear();
  t.files[obj] = id;
}

// Tells whether the path still leads to the file the object was read from. A new file renamed over
// the path has another inode and gives false, as does a path that cannot be examined. An object
// without an entry gives true, as nothing speaks against it.
bool CachedMediaObj::isFileOf(MediaObj const* obj, BasicFileIO const& file) {
  using namespace cachedmediaobj_detail;
  FileIdentity was;
  {
    ReadFrom& t = readFrom();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.files.find(obj);
    if (it == t.files.end()) return true;
    was = it->second;
  }
  FileIdentity now;
  if (!identityAtPath(file, now)) return false;
  return now.device == was.device && now.inode == was.inode;
}

// True only when both identities are known and differ; if either is unknown the answer is false.
// It compares what was remembered and does not look at the disk.
bool CachedMediaObj::readFromOtherFiles(MediaObj const* a, MediaObj const* b) {
  using namespace cachedmediaobj_detail;
  ReadFrom& t = readFrom();
  std::lock_guard<std::mutex> hold(t.lock);
  auto ia = t.files.find(a);
  auto ib = t.files.find(b);
  if (ia == t.files.end() || ib == t.files.end()) return false;
  return ia->second.device != ib->second.device || ia->second.inode != ib->second.inode;
}

void CachedMediaObj::flushAll(MediaObj const* only) {
  bool waited = false;
  for (unsigned pass = 1; pass <= kFlushPasses; ++pass) {
    // The time is set ahead by the zombie time, so everything released up to now counts as
    // expired. This holds for the other idle objects too when only is given.
    unsigned deleted = expireZombies(Clock::nowRelative() + zombieTime(), only);
    if (pass == kFlushPasses) break;
    // Deleting a movie releases the movies it held, in the map or among
    // the zombies: they may be idle now, and the next pass follows at once.
    if (deleted != 0) continue;
    bool more;
    {
      Hold hold(*this);
      more = map_.empty() && !zombies_.empty();
    }
    // Waiting is worthwhile only while the map is empty and zombies remain, which their holders
    // may still release. Objects left in the map end the flush.
    if (!more) break;
    waited = true;
    waitMsec(100);
  }
  if (!waited) return;
  Hold hold(*this);
  if (cacheActivity() || !map_.empty() || !zombies_.empty())
    debugMsg("CMO::flushAll: cache[%d],zombies[%d]\n", static_cast<int>(map_.size()),
             static_cast<int>(zombies_.size()));
}

// Gives a printable text in every case, so callers can pass it to %s without a test.
AutoPtr<char> CachedMediaObj::describe(MediaObj const* obj, bool verbose) {
  AutoPtr<char> text = obj ? obj->toString(verbose) : AutoPtr<char>();
  if (!text.get()) text = FormatStr("(nil)");
  return text;
}

// An empty pointer means that the object is valid; otherwise the text says what is wrong.
AutoPtr<char> CachedMediaObj::validate(MediaObj* obj) {
  if (obj && obj->isValid()) return AutoPtr<char>();
  return FormatStr("obj(%p) is not valid", static_cast<void*>(obj));
}

// ---------------------------------------------------------------------------
// Diagnostics and knobs.

void CachedMediaObj::trace(MediaObj::Trace mode) {
  // Created without taking the lock, which is then tried for about a second, so that the trace
  // still answers when the cache is stuck.
  Hold hold(*this, false);
  bool locked = false;
  for (unsigned i = 0; i < kTraceLockTries && !locked; ++i) {
    locked = lock_.trylock();
    if (!locked) waitMsec(1);
  }
  // Hands the lock won by trylock to the guard, which releases it on each way out.
  if (locked) hold.adopt();
  // Without the lock only the sizes copied at the last release are shown.
  int cached = locked ? static_cast<int>(map_.size()) : mapSize_.load(std::memory_order_relaxed);
  int zombies = locked ? static_cast<int>(zombies_.size()) : zombieSize_.load(std::memory_order_relaxed);
  infoMsg("%s%d cached media objects, %d zombies, %d active.\n", locked ? "" : "cache locked! ", cached, zombies,
          MediaObjImpl::active.getCount());
  if (!locked) return;
  if (mode == MediaObj::traceFlush) {
    // flushAll takes the lock itself and may wait, so it must not be held here.
    hold.unlock();
    flushAll(nullptr);
    return;
  }
  if (mode != MediaObj::traceList) return;
  int n = 0;
  for (Map::value_type const& e : map_) {
    ++n;
    if (e.second) infoMsg("o#%d[0x%llx]: %s\n", n, e.first.getId(), describe(e.second).get());
    else infoMsg("o#%d[0x%llx]: 0x%llx reserved\n", n, e.first.getId(), e.first.getId());
  }
  long long now = Clock::nowRelative();
  n = 0;
  for (MediaObj* z : zombies_) {
    ++n;
    // Age in tenths of a second: 2,345,678 us gives 23 and is shown as 2.3s.
    long long tenths = z ? (now - static_cast<long long>(z->getImpl().getLastReleaseTime())) / 100000 : 0;
    infoMsg("z#%d: %d.%ds old, %s\n", n, static_cast<int>(tenths / 10), static_cast<int>(tenths % 10),
            z ? describe(z).get() : "reserved");
  }
}

// Serves one request per call: listing comes before the summary, and the summary before the flush.
bool CachedMediaObj::debugCb(unsigned bits) {
  if (bits & (1u << mediaObjBits::listObjects)) trace(MediaObj::traceList);
  else if (bits & (1u << mediaObjBits::status)) trace(MediaObj::traceSummary);
  else if (bits & (1u << mediaObjBits::flushAllObjects)) trace(MediaObj::traceFlush);
  return true;
}

bool CachedMediaObj::debugCb(DebugRecord const& record) {
  DebuggerOn& knob = record.debugger();
  if (&knob == &mediaObjDbg) {
    debugCb(knob.get());
    // The bits are one-shot requests; clearing them lets the same request be made again.
    for (unsigned b = mediaObjBits::listObjects; b <= mediaObjBits::flushAllObjects; ++b) knob.clearBit(b);
  } else if (&knob == &mediaZombieTime) {
    // The knob counts seconds, the clock microseconds.
    zombieTime_.store(static_cast<long long>(knob.get()) * 1000000, std::memory_order_relaxed);
  } else if (&knob == &mediaCacheDuration) {
    unsigned v = knob.get();
    // The value is in 16.16 fixed point: 98304 is 1.5 s and is kept, while 327681 lies just past
    // the limit and falls back to 1.0 s.
    if (v < kMinCacheDuration || v > kMaxCacheDuration) {
      AutoPtr<char> asked = FixedPoint<16u>(static_cast<long long>(v), FixedPoint<16u>::AlreadyFixed).toString(2);
      infoMsg(v < kMinCacheDuration ? "requested media cache duration %ss is too small\n"
                                    : "requested media cache duration %ss is too large\n",
              asked.get());
      knob.setValue(kDefaultCacheDuration);
    }
    // The knob is read again so that the message shows the value after a fallback.
    AutoPtr<char> now = FixedPoint<16u>(static_cast<long long>(knob.get()), FixedPoint<16u>::AlreadyFixed).toString(2);
    infoMsg("media cache duration is now %ss\n", now.get());
  }
  return true;
}

// Counts entries, not objects: reservations are included, and an object under two identities
// counts twice.
unsigned CachedMediaObj::getCacheCount() {
  Hold hold(*this);
  return static_cast<unsigned>(map_.size());
}

unsigned CachedMediaObj::getZombieCount() {
  Hold hold(*this);
  return static_cast<unsigned>(zombies_.size());
}

unsigned CachedMediaObj::getQueuedRereads() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(rereadLock_);
  return static_cast<unsigned>(rereadQueue_.size());
}

// ---------------------------------------------------------------------------
// Lifecycle.

bool CachedMediaObj::initCb() {
  if (reReader_.running()) {
    Subsystem::Registry::errMsg("CMO::initCb, thread already running\n");
    // A thread left from an earlier start is stopped first, so that two never serve the same
    // queue.
    rereaderPause_.stop(reReader_, true);
  }
  zombieTime_.store(static_cast<long long>(mediaZombieTime.get()) * 1000000, std::memory_order_relaxed);
  // Cleared before the thread starts, so that it does not see the flag of an earlier shutdown.
  shuttingDown_.store(false);
  reReader_.start();
  return true;
}

bool CachedMediaObj::shutdownSignalCb() {
  // With a zombie time of 0 an idle object is due at the next pass. The thread itself is stopped
  // later, by stopThreadsCb.
  zombieTime_.store(0, std::memory_order_relaxed);
  shuttingDown_.store(true);
  return true;
}

// True once neither entries nor zombies are left. Reservations count as entries, so an open one
// keeps the answer false.
bool CachedMediaObj::checkFinishedCb(bool report) {
  // Once the shutdown is signalled, each pass lets go of what the cache
  // holds itself, rather than wait for the re-reader's next round.
  if (!reReader_.running() || shuttingDown_.load()) flushAll(nullptr);
  // Waits for a running expiry pass to end, so that no object is between the map and the zombie
  // list. The flush above takes this lock itself and therefore comes first.
  VexmarPosix::ScopeLock<VexmarPosix::JMultiTrackLock<VexmarPosix::JLWSemaphore>> expire(expireLock_);
  // A lock held elsewhere is reported as not finished rather than waited for, so the shutdown
  // check cannot hang on it.
  if (!lock_.trylock()) {
    if (report) Subsystem::Registry::errMsg("CMO::checkFinishedCb, lock appears stuck\n");
    return false;
  }
  if (report) {
    int i = 0;
    for (Map::value_type const& e : map_)
      Subsystem::Registry::errMsg("CMO::checkFinishedCb, map[%d]: obj=%s\n", i++,
                                  e.second ? describe(e.second).get() : "nil");
    i = 0;
    for (MediaObj* z : zombies_)
      Subsystem::Registry::errMsg("CMO::checkFinishedCb, zombies[%d]: obj=%s\n", i++, z ? describe(z).get() : "nil");
  }
  bool settled = map_.empty() && zombies_.empty();
  lock_.unlock();
  return settled;
}

bool CachedMediaObj::stopThreadsCb() {
  rereaderPause_.stop(reReader_, true);
  return true;
}

// ---------------------------------------------------------------------------
// The media object's side of the cache.

bool MediaObjImpl::cacheExists() { return CachedMediaObj::exists(); }

// Waits, without the cache lock, until the object's morph count is back to zero. The reference
// from find keeps the object alive during the wait.
MediaObj* MediaObj::getOpenObj(OsPathId id) {
  MediaObj* obj = CachedMediaObj::getRef()->find(id, false, nullptr);
  if (obj)
    while (obj->getImpl().getMorphCount().getCount() >= 1) waitMsec(1);
  return obj;
}

void MediaObj::flushAll(MediaObj const* object) { CachedMediaObj::getRef()->flushAll(object); }

void MediaObj::trace(Trace mode) { CachedMediaObj::getRef()->trace(mode); }

std::list<MediaObj*> MediaObj::filterDupObjects(std::list<MediaObj*> objects) const {
  if (objects.empty()) return objects;
  // unique drops only neighbours, so the list is sorted first. std::less gives a defined order
  // even for unrelated pointers.
  objects.sort(std::less<MediaObj*>());
  objects.unique();
  return objects;
}

int MediaObj::release(MediaAgent agent, bool writer) {
  OpResult closed;
  int left = release(agent, writer, closed);
  // The loss of written bytes is logged where it happens; a caller of this
  // form does not ask for it.
  closed.discard();
  return left;
}

// Closes for the agent, gives up the writer's share and drops the reference, in that order.
// Returns the count that is left; the first failure goes into closed.
int MediaObj::release(MediaAgent agent, bool writer, OpResult& closed) {
  closed = OpResult();
  // The first failure is the one handed back; later ones are dropped, as
  // they usually follow from it.
  auto keep = [&closed](OpResult r) {
    if (closed.success() && r.failure())
      closed = r;
    else
      r.discard();
  };
  // A null agent has nothing to close, and only the steps after it are taken.
  if (agent != nullptr) keep(close(nullptr, agent));
  if (writer) {
    CachedMediaObj* cache = CachedMediaObj::getRef();
    keep(cache->releaseWriter(this));
    // When the last writer has gone, the movies this one refers to lose a writer too. Duplicates
    // are filtered out, so a movie referred to twice is released once.
    if (!impl_->isWritable())
      for (MediaObj* o : filterDupObjects(getExternalRefMediaObj())) keep(cache->releaseWriter(o));
  }
  // Comes last, because the object may be deleted as soon as its reference is given up.
  return release();
}
