// The locks of the server, ranked so that a build with the lock-order check
// catches a thread taking them the wrong way round: the service lock (held
// while a procedure runs), then the copy pool, then the table of tasks, then
// the handle numbering of the logs.
#pragma once

#include "foundation/locks.h"

enum RemoteLockRank : int { kRankService = 1, kRankCopyPool = 2, kRankTaskTable = 3, kRankHandleNumbers = 4 };

VexmarPosix::LockRank const& remoteLockRank(RemoteLockRank rank);

// Holds one of the server's mutexes for a scope.
class RemoteLock {
public:
  RemoteLock(VexmarPosix::JMutex& m, RemoteLockRank rank) : m_(m) {
    VexmarPosix::lockRanked(m_, remoteLockRank(rank));
  }
  ~RemoteLock() { VexmarPosix::unlockRanked(m_); }
  RemoteLock(RemoteLock const&) = delete;
  RemoteLock& operator=(RemoteLock const&) = delete;

private:
  VexmarPosix::JMutex& m_;
};
