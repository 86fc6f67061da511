// Keeping the cache of open objects current: which object serves an
// identity when an opener or writer brings a new one, whether a new reading
// may succeed the cached one, the change notices of watched files and the
// "media re-reader" thread that re-reads them, the last writer's leave, and
// re-keying after a morph.
#include <cstring>

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/fixedpoint.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/cachedmediaobj.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "mediatrackdesc.h"

namespace {

bool on(unsigned bit) { return mediaObjDbg.on(bit); }

long long const kCycleUs = 200000;
long long const kTooShortWindowUs = 20000000;

// The verdicts of replaceable: bit 5 refuses, bit 4 marks a change of
// structure or length worth reporting.
struct Verdict {
  int code;
  char const* prefix;
};
Verdict const kVerdicts[] = {
    {1, ""},
    {20, "structure change: "},
    {34, "redundant: don't "},
    {35, "vetoed: don't "},
    {53, "invalid change: don't "},
    {54, "too short: don't "},
};

// Compares two movie lengths, each in its own movie's time units, in one
// time base (length / time scale, cross-multiplied in 128 bits): -1, 0 or
// 1. A movie without a time scale compares its units as they stand.
int compareLengths(MediaMovieDesc const& a, MediaMovieDesc const& b) {
  unsigned __int128 left = a.getLength(), right = b.getLength();
  if (a.timeScale != 0 && b.timeScale != 0) {
    left *= b.timeScale;
    right *= a.timeScale;
  }
  return left < right ? -1 : left > right ? 1 : 0;
}

// Whether a reading's files say they are finished: not recorded into, and
// of a format that states its end and says it has reached it (a QuickTime
// movie whose header lists what the file holds, an MXF file with a closed
// footer, a WAV or AIFF file whose sizes match it).
bool statesItsEnd(MediaObj* reading) {
  unsigned long long length = 0;
  return !reading->isRecording() && reading->getFinalFrameLength(length);
}

bool sameMediaFiles(MediaObj* a, MediaObj* b) {
  unsigned const n = a->getMediaCount();
  if (n != b->getMediaCount()) return false;
  for (unsigned i = 0; i < n; ++i) {
    char const* pa = a->getPath(a->getMediaId(i));
    char const* pb = b->getPath(b->getMediaId(i));
    if (!pa || !pb || std::strcmp(pa, pb) != 0) return false;
  }
  return true;
}

char const* verdictPrefix(int code) {
  for (Verdict const& v : kVerdicts)
    if (v.code == code) return v.prefix;
  return "??: ";
}

// The re-read line of the re-reader and MediaObj::reread.
void logReread(MediaObj const* obj, BasicFileIO& file, long long since) {
  if (!on(mediaObjBits::rereadActivity)) return;
  AutoPtr<char> what = obj ? CachedMediaObj::describe(obj) : FormatStr("%s", file.getPath() ? file.getPath() : "(nil)");
  debugMsg("CMO:Reread %s %s in %dus\n", what.get(), obj ? "done" : "failed",
           static_cast<int>(Clock::nowRelative() - since));
}

// A read-only file object found by identity, its buffered cache flushed and
// told not to fill the cache; null when the identity names no file.
AutoRefPtr<BasicFileIO> freshFile(char const* owner, OsPathId id) {
  FsFileIO* fs = new FsFileIO(owner, static_cast<char const*>(nullptr), BasicIOTypes::ro);
  AutoRefPtr<BasicFileIO> file(fs);
  if (!fs->setPath(id)) return AutoRefPtr<BasicFileIO>();
  fs->flushFsCache();
  fs->advise(BasicIOTypes::noCacheFill);
  return file;
}

}  // namespace

// ---------------------------------------------------------------------------
// Replacement.

void CachedMediaObj::watch(MediaObj* obj) {
  FsFileIO::addCb(&changeHook_, BasicIOTypes::PathWatch(obj->getPathId(), obj->getFileId()), obj->getVersion());
}

MediaObj* CachedMediaObj::replace(MediaObj* obj, OsPathId id, bool writer, bool forced) {
  if (!obj) return nullptr;
  bool creation = id == 0;
  if (creation) {
    id = obj->getPathId();
    if (id == 0) id = obj->getImpl().getFileList().getPathId(0);
  }
  Hold hold(*this);
  Map::iterator it = map_.find(id);
  MediaObj* old = it != map_.end() ? it->second : nullptr;
  if (old) old->preserve();
  MediaObj* result = nullptr;
  bool handedOld = false;
  bool installed = false;
  bool refused = false;   // by addToCache: the object is a zombie already

  if (it != map_.end() && !old) {
    // The opener's own reservation.
    if (addToCache(it, obj, id)) {
      if (writer) obj->addWriter();
      if (on(mediaObjBits::cacheActivity)) debugMsg("CMO:install %s\n", describe(obj).get());
      installed = true;
    } else {
      refused = true;
    }
  } else if (old && (creation || old->getDesc().writable)) {
    // The cached object stays: a creation loses, a writer keeps serving.
    zombies_.push_back(obj);
    hold.unlock();
    if (creation) {
      warningMsg("CMO:create %s loses to %s\n", describe(obj).get(), describe(old).get());
    } else {
      if (on(mediaObjBits::cacheActivity)) debugMsg("CMO:dismiss new %s\n", describe(obj).get());
      obj->replaceWith(old);
    }
    obj->release();
    if (!creation) {
      if (writer) {
        hold.lock();
        old->addWriter();
        if (on(mediaObjBits::permissionChange))
          debugMsg("CMO:keep old: set W=%d: %s\n", old->getImpl().getWriterCount(), describe(old).get());
        hold.unlock();
      }
      result = old;
      handedOld = true;
    }
  } else if (old && !writer && !replaceable(old, obj, forced)) {
    zombies_.push_back(obj);
    hold.unlock();
    obj->replaceWith(old);
    obj->release();
    result = old;
    handedOld = true;
  } else {
    if (addToCache(it, obj, id)) {
      if (!old && on(mediaObjBits::cacheActivity)) debugMsg("CMO:insert %s\n", describe(obj).get());
      if (writer) {
        obj->addWriter();
        if (on(mediaObjBits::permissionChange))
          debugMsg("CMO:replace new: set W=%d: %s\n", obj->getImpl().getWriterCount(), describe(obj).get());
      }
      MediaFileList& files = obj->getImpl().getFileList();
      if (!writer && old && old->getImpl().getFileList().size() == files.size())
        for (unsigned i = 1; i < files.size(); ++i) files.inheritFileHandles(i, old->getImpl().getFileList());
      hold.unlock();
      if (old) old->replaceWith(obj);
      installed = true;
    } else {
      refused = true;
    }
  }
  hold.unlock();
  if (installed) {
    if (!writer) watch(obj);
    result = obj;
  } else if (refused) {
    // The object waits in the zombie list with the cache's reference; the
    // caller's goes back now, as nobody receives the object.
    obj->release();
  }
  if (old && !handedOld) old->release();
  return result;
}

bool CachedMediaObj::replaceable(MediaObj* old, MediaObj* newer, bool forced) {
  MediaMovieDesc const& od = old->getDesc();
  MediaMovieDesc const& nd = newer->getDesc();
  unsigned oldTracks = old->getNumTracks();
  unsigned newTracks = newer->getNumTracks();
  long long oldBorn = static_cast<long long>(old->getImpl().getCreationTime());
  long long newBorn = static_cast<long long>(newer->getImpl().getCreationTime());
  int verdict = 1;
  bool lastRule = false;
  int longer = compareLengths(nd, od);
  // The view a closed writer of this process left gives way to a reading
  // of its file only where the two name the same media files: a reading
  // that cannot reach the essence the writer referred to (a reference
  // movie's own files) would lose it.
  if (old->getImpl().isWritersView() && !sameMediaFiles(old, newer)) verdict = 35;
  // A reader of the file that replaced the old one's under its name takes
  // its place whatever the two hold: the old file is gone from the path.
  else if (readFromOtherFiles(old, newer)) verdict = 1;
  else if (old->getVersion() == newer->getVersion() && longer == 0) verdict = forced ? 1 : 34;
  else if (oldTracks != newTracks && newTracks > 0 && oldTracks == 0) verdict = 20;
  else if (oldTracks != newTracks) verdict = 53;
  // A shorter reading soon after is not taken, unless the old object's
  // version is all ones, which no file has (a writer whose writes failed
  // gives itself that one): it holds what its file lacks. A reading of a
  // file whose own structure says it is finished is no partial one of a
  // file still being written, however young: it is what the file holds.
  else if (longer < 0 && oldBorn + kTooShortWindowUs > newBorn && old->getVersion() != ~0ull &&
           !statesItsEnd(newer))
    verdict = 54;
  else if (!old->acceptReplacement(newer)) verdict = 35;
  else lastRule = true;

  bool errors = on(mediaObjBits::rereadErrors);
  if (((verdict & 16) && errors) || on(mediaObjBits::cacheActivity) || on(mediaObjBits::rereadActivity)) {
    debugMsg("CMO: %sreplace %s\n", verdictPrefix(verdict), describe(old).get());
    debugMsg("...with %s\n", describe(newer).get());
  }
  if (lastRule && errors) {
    // Tracks that fall short of the movie by more than a frame. A movie
    // whose time scale is below half its frame rate has no frame unit.
    FixedPoint<16u> rate = newer->getRealVideoRate();
    unsigned unit = rate > FixedPoint<16u>() ? (FixedPoint<16u>(nd.timeScale) / rate).round().uintValue() : 0;
    if (unit != 0) {
      bool shortTrack = false;
      for (unsigned i = 0; i < newTracks; ++i) {
        MediaTrackDesc const* t = newer->getTrack(i);
        if (t && t->getLength() + unit < nd.getLength()) shortTrack = true;
      }
      if (shortTrack) {
        debugMsg("CMO: track length discrepancy in %s\n", describe(newer).get());
        for (unsigned i = 0; i < newTracks; ++i) {
          MediaTrackDesc const* t = newer->getTrack(i);
          debugMsg("track %d length: %lld\n", static_cast<int>(i),
                   static_cast<long long>(t ? t->getLength() / unit : 0));
        }
      }
    }
  }
  return (verdict & 32) == 0;
}

OpResult CachedMediaObj::releaseWriter(MediaObj* obj) {
  Hold hold(*this);
  obj->dropWriter();
  bool last = obj->getImpl().getWriterCount() < 1;
  OpResult closed;
  if (last) {
    hold.unlock();
    closed = obj->close(nullptr, MediaAgent());
    hold.lock();
    obj->setReadOnly();
    obj->setVersion(obj->getImpl().getFileList().getVersion(), true);
    obj->getImpl().setWritersView(true);
  }
  if (on(mediaObjBits::permissionChange))
    debugMsg("CMO:release: set W=%d: %s\n", obj->getImpl().getWriterCount(), describe(obj).get());
  hold.unlock();
  if (last) watch(obj);
  return closed;
}

void CachedMediaObj::updateId(MediaObj* obj) {
  Hold hold(*this);
  MediaObjImpl& impl = obj->getImpl();
  OsPathId oldId = impl.getCacheId();
  OsPathId newId = impl.getFileList().getPathId(0);
  char const* word = "ignored";
  if (newId != oldId) {
    Map::iterator it = map_.find(oldId);
    if (it == map_.end() || (it->second && it->second != obj)) {
      // An entry that names a successor is not this object's: a retired
      // object must neither take it nor come back into the map, where it
      // would outlive its deletion from the zombie list.
      word = "not in cache";
    } else if (!it->second) {
      word = "error: cache entry=0";
    } else {
      map_.erase(it);
      impl.setCacheId(newId);
      // Another object cached under the new identity would keep the cache's
      // reference for ever once its entry is taken: it is retired.
      MediaObj*& entry = map_[newId];
      MediaObj* displaced = entry;
      entry = obj;
      if (displaced && displaced != obj) {
        retire(displaced);
        eraseEntriesOf(displaced, OsPathId(0), false);
      }
      word = "udpated";
    }
  }
  if (on(mediaObjBits::cacheActivity))
    debugMsg("CMO:updateId(%s,0x%llx==>%llx) %s\n", describe(obj, false).get(), oldId.getId(), newId.getId(), word);
}

// ---------------------------------------------------------------------------
// Change notices and the re-reader.

bool CachedMediaObj::changeCb(BasicIOTypes::Change const& change) {
  AutoPtr<char> text;
  {
    Hold hold(*this);
    Map::iterator it = map_.find(change.id);
    if (it == map_.end()) {
      if (on(mediaObjBits::rereadActivity))
        debugMsg("CMO:changeCb: %s,#%llx not in cache\n", change.path ? change.path : "(nil)", change.id.getId());
      return true;
    }
    if (!it->second) return true;
    MediaObj* obj = it->second;
    if (obj->getDesc().writable || obj->getDesc().recording) {
      if (on(mediaObjBits::rereadActivity)) debugMsg("CMO:changeCb: cancel reread of %s\n", describe(obj).get());
      return true;
    }
    if (on(mediaObjBits::rereadActivity)) text = describe(obj);
  }
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> queue(rereadLock_);
  for (ReadingElement const& e : rereadQueue_) {
    if (e.id != change.id) continue;
    if (text.get()) debugMsg("CMO:changeCb: ignore dup reread of %s\n", text.get());
    return true;
  }
  rereadQueue_.push_back(ReadingElement(change));
  if (text.get()) debugMsg("CMO:changeCb: sched reread of %s\n", text.get());
  return true;
}

void CachedMediaObj::reReader() {
  long long t = Clock::nowRelative();
  while (!reReader_.stopRequested()) {
    long long next = t + kCycleUs;
    long long now = Clock::nowRelative();
    if (now < next) {
      rereaderPause_.pause(reReader_, (next - now) / 1000);
      t = next;
    } else {
      t = now;
    }
    expireZombies(t, nullptr);
    if (shuttingDown_.load()) break;
    ReadingElement element;
    bool have = false;
    {
      VexmarPosix::ScopeLock<VexmarPosix::JMutex> queue(rereadLock_);
      if (!rereadQueue_.empty()) {
        element = rereadQueue_.front();
        rereadQueue_.pop_front();
        have = true;
      }
    }
    if (have) rereadOne(element);
  }
  // After the shutdown signal only flushing is left.
  while (!reReader_.stopRequested()) {
    flushAll(nullptr);
    rereaderPause_.pause(reReader_, 100);
  }
}

void CachedMediaObj::rereadOne(ReadingElement const& element) {
  long long since = Clock::nowRelative();
  AutoRefPtr<BasicFileIO> file = freshFile("CMO::reReader", element.id);
  if (!file.get()) return;
  OpResult result;
  MediaObj* obj = MediaObj::openReader(file, result, fileTypeUnknown, element.forced);
  logReread(obj, *file, since);
  if (obj) obj->release();
  result.discard();
}

OpResult MediaObj::reread() const {
  if (isRecording() || getDesc().writable) return OpResult();
  long long since = Clock::nowRelative();
  FsFileIO* fs = new FsFileIO("MO::reread", getPathId(), BasicIOTypes::ro);
  AutoRefPtr<BasicFileIO> file(fs);
  if (!fs->exists())
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNonExistant, mediaCoreOpSubsystem,
                    OpCodeLocation("mediautil", "MediaObj::reread", __LINE__));
  fs->flushFsCache();
  fs->advise(BasicIOTypes::noCacheFill);
  OpResult result;
  MediaObj* obj = openReaderInt(file, fileTypeUnknown, result, true);
  logReread(obj, *file, since);
  if (obj) obj->release();
  return result;
}

bool MediaObj::acceptReplacement(MediaObj const*) { return true; }
