// The folder poll: a stand-in for change events on directory back ends that
// deliver none. A thread lists the folder every fileWatchDelay milliseconds
// and reports each name it has not seen before as a "file created" event
// to the hook. The first listing, taken before start() returns, is the
// baseline: what the folder holds then is never reported. A name that
// disappears is forgotten, so a file that comes back is reported again;
// a file that only changes is not.
#pragma once

#include <set>
#include <string>

#include "fileio/fsdirectoryio.h"
#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "foundation/thread.h"

namespace WatchService {

class WatchPoll : public BaseThread {
public:
  typedef BridgeHook<FsDirectoryIO::WatchEvent const&, bool> Hook;

  // Nothing runs until start(); the hook is copied, so it falls silent when
  // its anchor dies.
  WatchPoll(std::string const& folder, Hook const& hook);
  ~WatchPoll() override;
  WatchPoll(WatchPoll const&) = delete;
  WatchPoll& operator=(WatchPoll const&) = delete;

  // Takes the baseline listing, then starts the thread; false when the
  // thread cannot be started.
  bool startPolling();
  // Asks the thread to end and wakes it; does not wait.
  void requestStop();

protected:
  void threadMain() override;

private:
  // One listing: the names of the folder, without the baseline's "." and
  // "..". False when the folder cannot be listed.
  bool list(std::set<std::string>& names) const;
  void pollOnce();

  std::string folder_;
  Hook hook_;
  std::set<std::string> seen_;   // only the poll thread touches it once started
  VexmarPosix::JLWSemaphore wake_;
};

}  // namespace WatchService
