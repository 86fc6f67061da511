// The clip files' support object: the registry of live clip
// implementation objects and the operator commands given through the
// command bits of clipFileDebug.
//
// Lock order: the pool lock of the implementation objects, then the
// registry mutex. Walkers of the list hold the registry mutex.
#pragma once

#include <span>

#include "clipfile/clipcost.h"
#include "clipfile/clipfiledebug.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"

class ClipFileImpl;

// The ranks of the clip files' locks in one domain, so that test builds
// catch a thread that takes them out of order: a clip's table of
// prerecord tracks (1), the pool of implementation objects (2), the
// registry mutex (3).
inline constexpr char kClipLockDomain = 0;
inline constexpr VexmarPosix::LockRank kClipPoolLockRank{&kClipLockDomain, 2, "clip pool"};
inline constexpr VexmarPosix::LockRank kClipRegistryLockRank{&kClipLockDomain, 3, "clip registry"};

// Holds a mutex taken at its rank for a scope.
class ClipRankedHold {
public:
  ClipRankedHold(VexmarPosix::JMutex& lock, VexmarPosix::LockRank const& rank) : lock_(lock) {
    VexmarPosix::lockRanked(lock_, rank);
  }
  ~ClipRankedHold() { VexmarPosix::unlockRanked(lock_); }
  ClipRankedHold(ClipRankedHold const&) = delete;
  ClipRankedHold& operator=(ClipRankedHold const&) = delete;

private:
  VexmarPosix::JMutex& lock_;
};

class MediaObjClipFileSupport {
public:
  // The one support object, made on first use; it sets the default clip
  // extension and hooks clipFileDebug.
  static MediaObjClipFileSupport& getRef();

  MediaObjClipFileSupport();
  ~MediaObjClipFileSupport();
  MediaObjClipFileSupport(MediaObjClipFileSupport const&) = delete;
  MediaObjClipFileSupport& operator=(MediaObjClipFileSupport const&) = delete;

  void add(ClipFileImpl& clip);
  void remove(ClipFileImpl& clip);
  unsigned size() const;

  // Calls fn for every listed clip, holding the registry mutex.
  template <class F> void forEach(F fn) {
    ClipRankedHold hold(mutex_, kClipRegistryLockRank);
    for (ClipFileImpl* c = list_.getHeadClient(); c; c = nextOf(*c)) fn(*c);
  }

  // A hooked debug variable changed; false when it was not handled.
  bool debugCb(DebugRecord const& record);

  // Logs "CCF%d: @%p %s\n" for every listed clip.
  void listInstances();

  // The command bits of clipFileDebug: carried out once and cleared.
  // The cost-log and cost-margin commands belong to cost control, which
  // takes them through runCostCommand.
  static bool isCommandBit(unsigned bit);

private:
  static ClipFileImpl* nextOf(ClipFileImpl& clip);
  static std::span<DebuggerOn* const> hookedVariables();
  // Cost control's command bits (12, 13, 14, 16, 17 and 18), in the
  // order they run; false when the command failed.
  bool runCostCommand(unsigned bit);
  // Visits every listed clip's cost tally under the list's lock.
  ClipCost::TallyWalker tallyWalker();

  BridgeAnchor<MediaObjClipFileSupport, DebugRecord const&, bool> hook_;
  mutable VexmarPosix::JMutex mutex_;
  DLinkedList<ClipFileImpl> list_;
};
