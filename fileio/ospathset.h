// The process-wide set of path entries and the change watcher.
//
// Every path the file layer meets is bound to its identity by one
// OsPathPair. Pairs whose identity is 0 (files that do not exist yet) are in
// the "new" map, keyed by their path; the others in the "old" map, keyed by
// identity. The set follows renames of files and whole trees and removals,
// and takes a pair out when its last user lets go.
//
// The "path watch" thread visits the watched pairs one at a time, spreading
// its visits evenly over the change period, and calls each pair's change
// callback when the file's version changes; with nothing to watch it sleeps
// until a watch request wakes it. Callbacks run without the set's
// lock; requests that arrive for the pair under examination are parked and
// applied afterwards. Lock order: this set's recursive lock before
// OsPathPairLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>

#include "fileio/ospathid.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "foundation/singleton.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "foundation/threadpause.h"

class OsPathSet : public SingletonHelper<OsPathSet> {
public:
  typedef OsPathPair::ChangeHook ChangeHook;

  enum Op { opReplace = 0, opRemove = 1 };
  enum MapType { newMapType = 0, oldMapType = 1 };
  enum Recursion { firstAttempt = 1, secondAttempt = 2 };

  // A path text ordered byte by byte.
  struct CharPath {
    char const* text;
    bool operator<(CharPath const& o) const { return strcmp(text, o.text) < 0; }
  };
  struct OppHolder {
    OsPathPair* pair = nullptr;
    // Compares identities when both pairs have one, else the pointers.
    bool operator==(OsPathPair* other) const;
  };
  // The pair under examination by the watch thread and what was asked for it
  // meanwhile: 0 nothing, 1 a new callback, 2 a release.
  struct WatchingInfo {
    DLinkNode<OsPathPair>* node = nullptr;
    uint32_t state = 0;
    KeptHook<ChangeHook> cb;
    uint64_t version = 0;
    BasicIOTypes::PathWatch watch;
  };

  static OsPathSet& getRef();

  // Each returns the pair with one reference added for the caller, or null.
  OsPathPair* find(OsPathId id);
  OsPathPair* find(char const* path);
  OsPathPair* add(char const* path);

  OsPathId updateId(OsPathPair* pair, OsPathId id);
  bool updatePath(char const* oldPath, char const* newPath);
  void updatePath(OsPathPair* pair, char const* newPath);
  void updateRemove(char const* path);
  void updateRemove(OsPathPair* pair);
  unsigned releaseEntry(OsPathPair& pair);

  void addCb(ChangeHook const* cb, BasicIOTypes::PathWatch watch, unsigned long long version);
  void removeCb(ChangeHook const* cb, OsPathId id);
  void forceCb(OsPathId const& id);
  void setMinChangeCbDelay(unsigned int ms) { period.store(ms ? ms : 1); }
  unsigned getMinChangeCbDelay() const { return period.load(); }

  unsigned watchSize();
  unsigned newSize();
  unsigned oldSize();
  void list();
  static char const* nameOf(Op op);
  static char const* nameOf(MapType type);

  bool initCb();
  bool signalShutdownCb();
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();

  bool watchThreadRunning() const { return thread.running(); }
  // Whether the watch thread sleeps until a watch request wakes it (it found
  // nothing to watch).
  bool watchThreadIdle() const { return pause.idle(); }

private:
  friend class SingletonHelper<OsPathSet>;
  OsPathSet();
  ~OsPathSet();

  // Both return the pair with a reference for the caller, or null.
  OsPathPair* findLocked(OsPathId id);
  OsPathPair* findLocked(char const* path, bool create);
  void zombify(OsPathPair* p);
  void updateMap(OsPathPair* pair, Op op, MapType type, Recursion recursion);
  void removeFromMaps(OsPathPair* pair);
  void unwatchLocked(OsPathPair* pair);
  bool killTheZombie(OsPathPair* pair);
  bool examining(OsPathPair* pair) const;
  void releaseSetRef(OsPathPair* pair);
  void task();
  void drainWatchList();

  VexmarPosix::JMultiLock<VexmarPosix::JMutex> lock;
  OsPathPair* emptyPair = nullptr;
  DLinkedList<OsPathPair> watchList{"OsPathSet", 1};
  WatchingInfo watching;
  std::map<CharPath, OppHolder> newMap;
  std::map<OsPathId, OppHolder> oldMap;
  std::atomic<uint32_t> period{2000};
  FixedMinVector<OsPathPair*, 4u> zombies;
  // Before the thread, which sleeps in it.
  ThreadPause pause;
  ThreadMethod<OsPathSet> thread{*this, &OsPathSet::task, "path watch", 93, 16384};
  bool shutdown = false;
  bool wasEmpty = true;
  Subsystem::Signals<OsPathSet> signals{"OsPathSet",
                                        *this,
                                        &OsPathSet::initCb,
                                        &OsPathSet::signalShutdownCb,
                                        &OsPathSet::checkFinishedCb,
                                        &OsPathSet::stopThreadsCb,
                                        nullptr,
                                        25};

  static OsPathSet* s_instance;
};
