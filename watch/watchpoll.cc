/*
 * Turns repeated directory listings into "created" events. startPolling() fills seen_ before the
 * thread exists; threadMain() then waits on wake_, and pollOnce() compares a new listing with
 * seen_ and calls the hook on the poll thread. requestStop() cuts the wait short.
 */
#include "watch/watchpoll.h"

#include <sys/stat.h>

#include "bufferio/fsfileio.h"
#include "fileio/fileiodebug.h"

namespace WatchService {

namespace {
// A listing every fileWatchDelay milliseconds, but never a busy loop.
unsigned const kMinPollMs = 10;
}  // namespace

WatchPoll::WatchPoll(std::string const& folder, Hook const& hook)
    : BaseThread("watchFolderPoll", static_cast<unsigned>(-1), 0), folder_(folder), hook_(hook), wake_(0) {}

// The thread uses the members, so it must have ended before they are destroyed.
WatchPoll::~WatchPoll() {
  requestStop();
  wait();
}

bool WatchPoll::startPolling() {
  seen_.clear();
  list(seen_);
  return start();
}

void WatchPoll::requestStop() {
  stop(false);
  wake_.post();
}

WatchPoll::Identity WatchPoll::identityOf(std::string const& path) const {
  Identity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    // One number in nanoseconds: 12 s and 5 ns give 12000000005.
    id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
  }
  // A folder of another back end: what its file information says.
  BasicIOTypes::Info info = FsFileIO::getInfo(path.c_str());
  id.inode = info.id.getId();
  id.size = info.size;
  id.modified = info.modTime;
  return id;
}

bool WatchPoll::list(Listing& names) const {
  FsDirectoryIO dir("WatchFolder", folder_.c_str());
  if (!dir.openDir()) return false;
  std::string const prefix = !folder_.empty() && folder_.back() == '/' ? folder_ : folder_ + "/";
  FsDirectoryIO::Info info;
  while (dir.readDir(info)) {
    std::string const name = info.name;
    if (name == "." || name == "..") continue;
    // Dot names get an empty identity without a stat, so a change to such a file is not noticed.
    names[name] = name[0] == '.' ? Identity() : identityOf(prefix + name);
  }
  dir.closeDir();
  return true;
}

void WatchPoll::pollOnce() {
  Listing now;
  if (!list(now)) return;   // gone for the moment: what was seen stays seen
  std::string const prefix = !folder_.empty() && folder_.back() == '/' ? folder_ : folder_ + "/";
  for (auto const& [name, identity] : now) {
    // seen_ keeps its old content when a stop cuts the round short.
    if (stopRequested()) return;
    auto const seen = seen_.find(name);
    if (seen != seen_.end() && seen->second == identity) continue;
    std::string const path = prefix + name;
    FsDirectoryIO::WatchEvent event{FsDirectoryIO::WatchEvent::created, path.c_str(), name.c_str()};
    hook_.callCb(event);
  }
  // Swapping instead of merging is what forgets vanished names.
  seen_.swap(now);
}

void WatchPoll::threadMain() {
  while (!stopRequested()) {
    unsigned const delay = fileWatchDelay.get();
    // The delay is read each round; 0 becomes 10 ms.
    wake_.waitFor(delay < kMinPollMs ? kMinPollMs : delay);
    if (stopRequested()) break;
    pollOnce();
  }
}

}  // namespace WatchService
