// The cache of open objects: one process-wide table from a file identity to
// the media object serving it, so that every opener of a file shares one
// object. Concurrent openers of one identity are serialised by
// reservations; the "media re-reader" thread expires objects that only the
// cache still holds, deletes them from the zombie list in bounded passes,
// and re-reads files whose change notices arrived.
//
// References: a format object meant for the cache starts with two
// references, its opener's and the cache's; the cache keeps its own until it
// deletes the object. Every object that find hands out carries one more.
//
// Lock order: the expire lock, the cache lock (recursive), the re-reader
// lock, then an object's persistent-reference lock or a Persist's own lock.
// The re-read queue lock is never held together with the cache lock. The
// cache lock is released around everything that may block on an object
// (flush and close on expiry, deletion, the wait for a read-only change).
#pragma once

#include <atomic>
#include <list>
#include <map>

#include "fileio/basicio.h"
#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "foundation/threadpause.h"
#include "mediaobj.h"

class CachedMediaObj : public SingletonHelper<CachedMediaObj> {
public:
  typedef BridgeHook<BasicIOTypes::Change const&, bool> ChangeHook;
  typedef std::map<OsPathId, MediaObj*> Map;

  // Cancels an opener's reservation when it goes out of scope, when armed.
  class AutoCancel {
  public:
    AutoCancel(CachedMediaObj& cache, OsPathId id, bool armed) : cache_(cache), id_(id), armed_(armed) {}
    ~AutoCancel() {
      if (armed_) cache_.cancel(id_);
    }
    AutoCancel(AutoCancel const&) = delete;
    AutoCancel& operator=(AutoCancel const&) = delete;

  private:
    CachedMediaObj& cache_;
    OsPathId id_;
    bool armed_;
  };

  // One queued re-read: the cache identity a change named, and whether the
  // change was forced.
  struct ReadingElement {
    ReadingElement() = default;
    explicit ReadingElement(BasicIOTypes::Change const& change) : id(change.id), forced(change.forced) {}
    OsPathId id;
    bool forced = false;
  };

  // The instance, built on first use; whether it has been built.
  static CachedMediaObj* getRef();
  static bool exists();

  // ---- Opening ----

  // Claims the identity for the calling opener: false when it has an entry.
  bool reserve(OsPathId id);
  // Drops a reservation that was not filled.
  void cancel(OsPathId id);
  // The object serving the identity, with a reference for the caller, or
  // null. forWrite makes the caller one more writer of a movie that has
  // writers; writable, when given, tells whether the object has writers.
  MediaObj* find(OsPathId id, bool forWrite, bool* writable);
  // Offers a newly opened (or, with identity 0, created) object for an
  // identity; the object that serves it now, with one reference for the
  // caller, or null. The new object comes with its caller's reference and
  // the cache's.
  MediaObj* replace(MediaObj* obj, OsPathId id, bool writer, bool forced);
  // Whether newer may take old's place.
  bool replaceable(MediaObj* old, MediaObj* newer, bool forced);
  // The identity (device and inode) of the file a reader was read from, kept
  // while the reader lives (the first 4096 readers at most): a file
  // unlinked and replaced by another under the same name is another file,
  // whatever the versions compare, and its reader is not shared for it.
  static void rememberFileOf(MediaObj const* obj, BasicFileIO const& file);
  // False when the file now at file's path is not the one obj was read
  // from; true when it is, or when nothing is known of obj.
  static bool isFileOf(MediaObj const* obj, BasicFileIO const& file);
  // True when both readers are known and were read from different files.
  static bool readFromOtherFiles(MediaObj const* a, MediaObj const* b);
  // One writer leaves the object; the last one turns it read-only.
  // What closing the media files answered when obj lost its last writer;
  // empty otherwise.
  OpResult releaseWriter(MediaObj* obj);
  // Re-keys the object under the identity of its first media file.
  void updateId(MediaObj* obj);

  // ---- Expiry ----

  // One expiry pass at the monotonic time now (µs); only, when given, is
  // expired at once. The number of objects the pass deleted.
  unsigned expireZombies(long long now, MediaObj const* only);
  // Expires everything that is idle now, and what becomes idle as the
  // objects that held it go: a pass that deleted objects is followed at
  // once by the next; only a pass that deleted nothing waits before the
  // next (while zombies are left and the map is empty).
  void flushAll(MediaObj const* only);
  void trace(MediaObj::Trace mode);
  bool debugCb(unsigned bits);
  bool debugCb(DebugRecord const& record);
  // Null when the object is valid, else "obj(%p) is not valid".
  AutoPtr<char> validate(MediaObj* obj);
  // An object's own text for log lines, or "(nil)".
  static AutoPtr<char> describe(MediaObj const* obj, bool verbose = true);

  // ---- Re-reading ----

  ChangeHook const* getCbInfo() const { return &changeHook_; }
  bool changeCb(BasicIOTypes::Change const& change);

  // ---- Lifecycle (record "CachedMediaObj") ----

  bool initCb();
  bool shutdownSignalCb();
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();

  // Diagnostics: map entries (reservations included), zombies, queued
  // re-reads, and whether the re-reader runs.
  unsigned getCacheCount();
  unsigned getZombieCount();
  unsigned getQueuedRereads();
  bool rereaderRunning() const { return reReader_.running(); }

  // Built by getRef only; never destroyed by the library.
  CachedMediaObj();
  ~CachedMediaObj();
  CachedMediaObj(CachedMediaObj const&) = delete;
  CachedMediaObj& operator=(CachedMediaObj const&) = delete;

private:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> CacheLock;

  // Holds the cache lock for a scope; each release first copies the sizes
  // of the map and the zombie list for readers that cannot get the lock.
  class Hold {
  public:
    explicit Hold(CachedMediaObj& cache, bool take = true) : cache_(cache) {
      if (take) lock();
    }
    ~Hold() { unlock(); }
    Hold(Hold const&) = delete;
    Hold& operator=(Hold const&) = delete;
    void lock() {
      if (held_) return;
      cache_.lock_.lock();
      held_ = true;
    }
    // Takes a lock that the caller has just obtained with trylock.
    void adopt() { held_ = true; }
    void unlock() {
      if (!held_) return;
      cache_.noteSizes();
      held_ = false;
      cache_.lock_.unlock();
    }

  private:
    CachedMediaObj& cache_;
    bool held_ = false;
  };
  friend class Hold;

  bool addToCache(Map::iterator it, MediaObj* obj, OsPathId id);
  unsigned expireZombiesLocked(long long now, MediaObj const* only);
  void retire(MediaObj* obj);
  // Erases the entries under the object's cache and file identities, but
  // skip, that still name it; expiring logs them as duplicates (bit 8).
  void eraseEntriesOf(MediaObj* obj, OsPathId skip, bool expiring);
  void watch(MediaObj* obj);
  void reReader();
  void rereadOne(ReadingElement const& element);
  long long zombieTime() const { return zombieTime_.load(std::memory_order_relaxed); }
  void noteSizes() {
    mapSize_.store(static_cast<int>(map_.size()), std::memory_order_relaxed);
    zombieSize_.store(static_cast<int>(zombies_.size()), std::memory_order_relaxed);
  }

  VexmarPosix::JMultiTrackLock<VexmarPosix::JLWSemaphore> expireLock_;
  CacheLock lock_;
  Map map_;
  std::list<MediaObj*> zombies_;
  std::atomic<long long> zombieTime_{1000000};
  VexmarPosix::JMutex rereadLock_;
  std::list<ReadingElement> rereadQueue_;
  // Before the thread, which sleeps in it between rounds: a stop wakes it.
  ThreadPause rereaderPause_;
  ThreadMethod<CachedMediaObj> reReader_;
  BridgeAnchor<CachedMediaObj, BasicIOTypes::Change const&, bool> changeHook_;
  BridgeAnchor<CachedMediaObj, DebugRecord const&, bool> knobHook_;
  AutoPtr<Subsystem::Signals<CachedMediaObj>> signals_;
  std::atomic<bool> shuttingDown_{false};
  std::atomic<int> mapSize_{0};
  std::atomic<int> zombieSize_{0};

  static CachedMediaObj* cachedMediaObj;
};

// The process-wide lock that serialises every change of which object a
// persistent reference points at. Built on first use, never destroyed.
class RereaderLock {
public:
  static RereaderLock& getRef();
  operator VexmarPosix::JMutex&() { return mutex_; }

private:
  RereaderLock() = default;
  VexmarPosix::JMutex mutex_;
};
