// Helpers for the tests of the path watch thread.
#pragma once

#include "fileio/ospathset.h"

namespace pwtest {

// Stops the path watch thread, if it runs, so that the next watch request
// starts it afresh under the current change period: a running thread sits
// out the wait it began under the period before.
inline void restartPathWatch() {
  OsPathSet& set = OsPathSet::getRef();
  if (set.watchThreadRunning()) set.stopThreadsCb();
}

// Keeps the path watch thread away from the watched files for a scope with
// a long change period, then puts the old period back.
class WatcherAway {
public:
  WatcherAway() : old_(OsPathSet::getRef().getMinChangeCbDelay()) {
    OsPathSet::getRef().setMinChangeCbDelay(60000);
    restartPathWatch();
  }
  ~WatcherAway() {
    OsPathSet::getRef().setMinChangeCbDelay(old_);
    restartPathWatch();
  }
  WatcherAway(WatcherAway const&) = delete;
  WatcherAway& operator=(WatcherAway const&) = delete;

private:
  unsigned old_;
};

}  // namespace pwtest
