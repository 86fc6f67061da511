// The folder poll: a stand-in for change events on directory back ends that
// deliver none. A thread lists the folder every fileWatchDelay milliseconds
// and reports each name it has not seen before, or whose file is no longer
// the one it saw (another inode, size or modification time: a file moved
// in over an existing name, or rewritten), as a "file created" event to the
// hook. The first listing, taken before start() returns, is the baseline:
// what the folder holds then is never reported unless it changes. A name
// that disappears is forgotten, so a file that comes back is reported
// again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "bufferio/fsdirectoryio.h"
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
  // What tells one file from another under the same name.
  struct Identity {
    uint64_t device = 0, inode = 0;
    int64_t size = -1, modified = 0;
    bool operator==(Identity const& o) const {
      return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
    }
  };
  typedef std::map<std::string, Identity> Listing;
  // One listing: the names of the folder with their files' identities,
  // without "." and "..". False when the folder cannot be listed.
  bool list(Listing& names) const;
  Identity identityOf(std::string const& path) const;
  void pollOnce();

  std::string folder_;
  Hook hook_;
  Listing seen_;   // only the poll thread touches it once started
  VexmarPosix::JLWSemaphore wake_;
};

}  // namespace WatchService
