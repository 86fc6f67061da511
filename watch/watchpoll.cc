#include "watch/watchpoll.h"

#include "fileio/fileiodebug.h"

namespace WatchService {

namespace {
// A listing every fileWatchDelay milliseconds, but never a busy loop.
unsigned const kMinPollMs = 10;
}  // namespace

WatchPoll::WatchPoll(std::string const& folder, Hook const& hook)
    : BaseThread("watchFolderPoll", static_cast<unsigned>(-1), 0), folder_(folder), hook_(hook), wake_(0) {}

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

bool WatchPoll::list(std::set<std::string>& names) const {
  FsDirectoryIO dir("WatchFolder", folder_.c_str());
  if (!dir.openDir()) return false;
  FsDirectoryIO::Info info;
  while (dir.readDir(info)) names.insert(info.name);
  dir.closeDir();
  return true;
}

void WatchPoll::pollOnce() {
  std::set<std::string> now;
  if (!list(now)) return;   // gone for the moment: what was seen stays seen
  std::string const prefix = !folder_.empty() && folder_.back() == '/' ? folder_ : folder_ + "/";
  for (std::string const& name : now) {
    if (stopRequested()) return;
    if (seen_.count(name)) continue;
    std::string const path = prefix + name;
    FsDirectoryIO::WatchEvent event{FsDirectoryIO::WatchEvent::created, path.c_str(), name.c_str()};
    hook_.callCb(event);
  }
  seen_.swap(now);
}

void WatchPoll::threadMain() {
  while (!stopRequested()) {
    unsigned const delay = fileWatchDelay.get();
    wake_.waitFor(delay < kMinPollMs ? kMinPollMs : delay);
    if (stopRequested()) break;
    pollOnce();
  }
}

}  // namespace WatchService
