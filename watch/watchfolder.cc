/*
 * Carries a file from its arrival in a watched folder to the end of its rule. create() registers a
 * folder, clears left-over marks and starts it, and change events then reach watchEventCb() from
 * FsDirectoryIO or from a WatchPoll. The callback queues the path and posts jobs; a worker takes
 * it, waits, sets a mark beside the file and runs the first matching rule. The queue, worker lists
 * and load are shared under the folder's lock, which is not held while a rule runs. Workers use
 * the folder's members until they leave the lists, so stopWatching() has to finish before a folder
 * is deleted.
 */
#include "watch/watchfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "watch/watchpoll.h"
#include "watch/watchactions.h"
#include "watch/watchrules.h"

// Read anew for each file in process(), so a changed value applies from the next file on.
DebuggerOn watchSvcDelayMs("watchSvcDelayMs", 20000, DebuggerTypes::Init());

namespace WatchService {

namespace {

// The registry's lock comes before any folder's lock.
char const kWatchLockDomain = 0;
// The lower rank is taken first: create() holds s_mutex (1) while startWatching() takes the
// folder's lock (2).
int const kRegistryRank = 1;
int const kFolderRank = 2;

// Names of the change-event types in messages, indexed by the type.
char const* const kEventTypeNames[] = {"fileCreated", "fileModified", "fileDeleted", "fileRenamedFrom",
                                       "fileRenamedTo"};

char const* eventTypeName(int type) {
  return type >= 0 && type < static_cast<int>(sizeof kEventTypeNames / sizeof kEventTypeNames[0])
             ? kEventTypeNames[type]
             : "unknown";
}

// Worker tasks run at this priority, with the default stack.
unsigned const kWorkerPriority = 110;
// The waits for a new worker to register and for workers to end.
unsigned const kWorkerPollMs = 10;

char const kMarkPrefix[] = ".vxwatch.";
char const kMarkSuffix[] = ".lock";
size_t const kMaxName = 255;

// The size test demands at least one character between prefix and suffix, and keeps name.size() -
// q from wrapping. With 9 and 5 characters, ".vxwatch.a.lock" (15) passes and ".vxwatch..lock"
// (14) does not.
bool isMarkName(std::string const& name) {
  size_t const p = sizeof kMarkPrefix - 1, q = sizeof kMarkSuffix - 1;
  return name.size() > p + q && name.compare(0, p, kMarkPrefix) == 0 &&
         name.compare(name.size() - q, q, kMarkSuffix) == 0;
}

// Whether the entry is a mark this service made: a regular file (never a
// link) holding exactly the mark's text.
bool isOurMark(std::string const& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from hanging on a
  // FIFO that has no writer.
  int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  size_t const n = strlen(WatchFolder::kMarkText);
  char buf[64];
  // The size is checked before the content. As buf is larger than the text, a file that grew after
  // fstat yields more than n bytes and is refused too.
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == n && n < sizeof buf &&
              ::read(fd, buf, sizeof buf) == static_cast<ssize_t>(n) && memcmp(buf, WatchFolder::kMarkText, n) == 0;
  ::close(fd);
  return ours;
}

}  // namespace

WatchLock::WatchLock(int rank, char const* name) { rank_ = VexmarPosix::LockRank{&kWatchLockDomain, rank, name}; }

void WatchLock::lock() { VexmarPosix::lockRanked(mutex_, rank_); }

void WatchLock::unlock() { VexmarPosix::unlockRanked(mutex_); }

std::map<std::string, WatchFolder*> WatchFolder::s_watchFolders;
WatchLock WatchFolder::s_mutex(kRegistryRank, "WatchFolder::s_mutex");
WatchFolder::TaskStarter WatchFolder::s_taskStarter = &taskCreate;

WatchFolder::WatchFolder(std::string const& folder, unsigned maxWorkers)
    : folder(folder),
      maxWorkers(maxWorkers),
      watchAnchor(*this, &WatchFolder::watchEventCb),
      jobs(0),
      lock(kFolderRank, "WatchFolder::lock") {}

// Workers read the rules without the lock, so they must all have ended before the rules are
// deleted. For a folder that never started, the stop returns at once.
WatchFolder::~WatchFolder() {
  stopWatching(true);
  for (Rule* r : rules) delete r;
}

// Keeps the address, and the destructor deletes it, so the rule must come from new. Add rules
// before startWatching(), because process() walks the list unlocked.
void WatchFolder::addRule(Rule& rule) { rules.push_back(&rule); }

// Rules are compared by content and in order, since the first match wins: the same rules in
// another order make a different folder. The equal sizes checked first let one loop walk both
// lists.
bool WatchFolder::operator==(WatchFolder const& other) const {
  if (folder != other.folder || maxWorkers != other.maxWorkers || rules.size() != other.rules.size()) return false;
  for (auto a = rules.begin(), b = other.rules.begin(); a != rules.end(); ++a, ++b)
    if (!(**a == **b)) return false;
  return true;
}

bool WatchFolder::create(WatchFolder* newFolder) {
  // Ownership is taken before any return, so each early exit deletes the new folder. As registry
  // is declared later, s_mutex is released before that deletion.
  std::unique_ptr<WatchFolder> fresh(newFolder);
  if (!fresh) return false;
  std::string const path = fresh->folder;
  if (watchSvcDbg.on(dbgCreate)) debugMsg("WatchFolder::create: folder %s\n", path.c_str());
  VexmarPosix::ScopeLock<WatchLock> registry(s_mutex);
  auto it = s_watchFolders.find(path);
  if (it != s_watchFolders.end()) {
    if (*it->second == *fresh) {
      if (watchSvcDbg.on(dbgCreate))
        debugMsg("WatchFolder::create(folder=%s) --> folder is already under watch and no chnages detected\n",
                 path.c_str());
      return true;
    }
    // Not forced: a folder with a queued or running file refuses and goes on unchanged, and the
    // new configuration is dropped.
    if (!it->second->stopWatching(false)) {
      errorMsg("WatchFolder::create(folder=%s) --> folder is already under watch but cannot be stopped to "
               "reconfigure",
               path.c_str());
      return false;
    }
    if (watchSvcDbg.on(dbgCreate))
      debugMsg("WatchFolder::create(folder=%s) --> folder is already under watch, updating configuration\n",
               path.c_str());
    // The entry points to a deleted folder until the erase; s_mutex, held throughout, keeps dump()
    // and destroyLocked() from seeing it.
    delete it->second;
    s_watchFolders.erase(it);
  } else if (watchSvcDbg.on(dbgCreate)) {
    debugMsg("WatchFolder::create(folder=%s) --> added\n", path.c_str());
  }
  WatchFolder* running = fresh.release();
  s_watchFolders[path] = running;
  // Must come before startWatching(): once workers run, the folder may hold marks of files in
  // progress, and cleanup() would remove those as well.
  running->cleanup();
  running->startWatching();
  return true;
}

bool WatchFolder::destroyLocked(std::string const& path) {
  auto it = s_watchFolders.find(path);
  if (it == s_watchFolders.end()) {
    if (watchSvcDbg.on(dbgDestroy))
      debugMsg("WatchFolder::destroy(folder=%s) --> watch folder not found\n", path.c_str());
    return false;
  }
  WatchFolder* gone = it->second;
  // Forced, so this blocks until each busy worker has finished its file, with the caller's s_mutex
  // held all that time.
  gone->stopWatching(true);
  if (watchSvcDbg.on(dbgDestroy)) debugMsg("WatchFolder::destroy(folder=%s) --> success\n", path.c_str());
  s_watchFolders.erase(it);
  delete gone;
  return true;
}

void WatchFolder::destroyAll() {
  VexmarPosix::ScopeLock<WatchLock> registry(s_mutex);
  while (!s_watchFolders.empty()) {
    // A copy, because the key it is read from goes away when destroyLocked() erases the entry.
    std::string const path = s_watchFolders.begin()->first;
    destroyLocked(path);
  }
}

bool WatchFolder::startWatching() {
  VexmarPosix::ScopeLock<WatchLock> guard(lock);
  if (!stopped.load()) return true;
  load = 0.0f;
  stopped.store(false, std::memory_order_release);
  // A back end that delivers no change events gets a poll of the folder.
  if (!FsDirectoryIO::watch(folder.c_str(), watchAnchor)) {
    poll = std::make_unique<WatchPoll>(folder, watchAnchor);
    if (!poll->startPolling()) {
      errorMsg("WatchFolder::startWatching(folder=%s) --> the folder poll cannot be started\n", folder.c_str());
      poll.reset();
    }
  }
  return true;
}

// Sets stopped, wakes the registered workers and waits until none is left. A forced stop does not
// interrupt a file in progress: its worker completes the delay and the rule first.
bool WatchFolder::stopWatching(bool force) {
  if (stopped.load()) return true;
  VexmarPosix::ScopeLock<WatchLock> guard(lock);
  // Checked again because another thread may have stopped the folder between the first test and
  // the lock.
  if (stopped.load()) return true;
  // The refusal comes before anything is changed, so the folder keeps watching as before.
  if (!force && (!busyWorkers.empty() || !queue.empty())) return false;
  if (poll)
    poll->requestStop();
  else
    FsDirectoryIO::unwatch(folder.c_str(), watchAnchor);
  stopped.store(true, std::memory_order_release);
  // One post for each registered worker, idle or busy: 2 idle and 1 busy get 3. A busy one uses
  // its post when it returns to jobs.wait().
  for (size_t n = idleWorkers.size() + busyWorkers.size(); n > 0; --n) jobs.post();
  // A worker still starting takes the post its starter makes after it.
  while (workerCountLocked() != 0) {
    // Workers need this lock to take themselves off the lists, so it has to be released between
    // checks.
    guard.unlock();
    waitMsec(kWorkerPollMs);
    guard.lock();
  }
  // Files no worker took are dropped. Clearing pending as well lets the same paths be queued again
  // after a restart.
  queue.clear();
  pending.clear();
  std::unique_ptr<WatchPoll> ending(std::move(poll));
  guard.unlock();
  // The poll may be waiting for this lock inside the event callback, which
  // now ignores it; it ends without the lock held.
  ending.reset();
  return true;
}

char const WatchFolder::kMarkText[] = "vxmedia watch-folder mark\n";

// "/in/a.mov" gives "/in/.vxwatch.a.mov.lock". The leading dot matters: watchEventCb() ignores
// such names, so a mark never becomes a job itself.
std::string WatchFolder::markPathOf(std::string const& path) {
  size_t const slash = path.rfind('/');
  std::string const dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Both sizeof values count a terminator, hence the 2. Prefix and suffix add 14 bytes, so a name
  // of 241 bytes just fits in 255 and one of 242 is hashed.
  if (name.size() + sizeof kMarkPrefix + sizeof kMarkSuffix - 2 > kMaxName) {
    // FNV-1a of the name: long names get a mark name that fits.
    uint64_t h = 1469598103934665603ull;
    // The bytes are taken as unsigned char, so those above 127 are not sign-extended where char is
    // signed. The 64-bit product simply wraps.
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    name = std::string("~") + hex;
  }
  return dir + kMarkPrefix + name + kMarkSuffix;
}

// Names are collected first and removed after closeDir(), so the directory does not change while
// it is being read. A folder that cannot be opened is left as it is.
void WatchFolder::cleanup() {
  FsDirectoryIO dir("WatchFolder", folder.c_str());
  if (!dir.openDir()) return;
  std::list<std::string> marks;
  FsDirectoryIO::Info info;
  while (dir.readDir(info))
    if (isMarkName(info.name)) marks.push_back(info.name);
  dir.closeDir();
  for (std::string const& name : marks) {
    std::string const path = folder + "/" + name;
    if (isOurMark(path)) ::unlink(path.c_str());
  }
}

// Queues a created or moved-in file and sees to it that a worker can take it. Other event types
// and names with a leading dot are ignored; a null path or name counts as empty. Returns true only
// when the file was queued.
bool WatchFolder::watchEventCb(FsDirectoryIO::WatchEvent const& event) {
  char const* path = event.path ? event.path : "";
  char const* name = event.name ? event.name : "";
  char const* typeName = eventTypeName(event.type);
  bool const wanted = (event.type == FsDirectoryIO::WatchEvent::created ||
                       event.type == FsDirectoryIO::WatchEvent::movedTo) &&
                      name[0] != '.' && strncmp(path, folder.c_str(), folder.size()) == 0;
  VexmarPosix::ScopeLock<WatchLock> guard(lock);
  // A folder being stopped takes no more files.
  if (!wanted || stopped.load()) {
    if (watchSvcDbg.on(dbgWatch))
      debugMsg("WatchFolder::watchEventCb(type=%s, filename=%s) --> ignored\n", typeName, path);
    return false;
  }
  // A file that changed while it waits or is handled is taken once.
  if (!pending.insert(path).second) {
    if (watchSvcDbg.on(dbgWatch))
      debugMsg("WatchFolder::watchEventCb(type=%s, filename=%s) --> already queued\n", typeName, path);
    return false;
  }
  queue.push_back(path);
  if (watchSvcDbg.on(dbgWatch))
    debugMsg("WatchFolder::watchEventCb(type=%s, filename=%s) --> added to queue\n", typeName, path);
  // A worker is added only when none is idle or starting and the limit allows it. With maxWorkers
  // 2 and one busy, a second starts; with both busy, the file waits in the queue.
  if (idleWorkers.empty() && startingWorkers == 0 && busyWorkers.size() < maxWorkers) {
    if (watchSvcDbg.on(dbgWorkers))
      debugMsg("WatchFolder::watchEventCb(type=%s, filename=%s) --> only %d of %d worker threads running, adding "
               "one more\n",
               typeName, name, static_cast<int>(busyWorkers.size()), static_cast<int>(maxWorkers));
    // Counted before the task exists, so that other events do not start a second one meanwhile and
    // stopWatching() knows it has to wait. The worker lowers the count when it registers.
    ++startingWorkers;
    TaskHandle const handle = s_taskStarter(&WatchFolder::_worker, "watchFolderWorker", kWorkerPriority, 0, this);
    if (handle == 0) {
      // Nothing will register: the file stays queued for a worker that
      // runs, or for the next event.
      --startingWorkers;
      errorMsg("WatchFolder::watchEventCb(type=%s, filename=%s) --> could not start a worker, the file waits in "
               "the queue\n",
               typeName, path);
    } else {
      auto registered = [&] {
        for (TaskHandle h : idleWorkers)
          if (h == handle) return true;
        for (TaskHandle h : busyWorkers)
          if (h == handle) return true;
        return false;
      };
      while (!registered()) {
        guard.unlock();
        waitMsec(kWorkerPollMs);
        guard.lock();
      }
      if (watchSvcDbg.on(dbgWorkers))
        debugMsg("WatchFolder::watchEventCb(type=%s, filename=%s) --> worker 0x%x started\n", typeName, name,
                 static_cast<unsigned>(handle));
    }
  }
  // One post goes with each queued file, even when no worker could be started, so a later worker
  // finds a post for the waiting file too.
  jobs.post();
  return true;
}

void WatchFolder::_worker(void* folder) { static_cast<WatchFolder*>(folder)->worker(); }

// The caller holds the folder's lock. A handle that is not in the list changes nothing.
void WatchFolder::removeWorkerLocked(std::list<TaskHandle>& from, TaskHandle handle) {
  for (auto it = from.begin(); it != from.end(); ++it)
    if (*it == handle) {
      from.erase(it);
      return;
    }
}

// Registers as idle, then handles one file per post until it wakes to find stopped set. Each
// change of list is made under the lock, so the worker stays counted from registration to exit.
void WatchFolder::worker() {
  TaskHandle const self = taskGetHandle();
  unsigned const shown = static_cast<unsigned>(self);
  if (watchSvcDbg.on(dbgWorkers)) debugMsg("WatchFolder::worker[0x%x] --> starting up\n", shown);
  {
    VexmarPosix::ScopeLock<WatchLock> guard(lock);
    --startingWorkers;
    idleWorkers.push_back(self);
  }
  for (;;) {
    if (watchSvcDbg.on(dbgWorkers)) debugMsg("WatchFolder::worker[0x%x] --> waiting for a job...\n", shown);
    jobs.wait();
    // Tested before the queue is looked at, so files still queued at a forced stop are not begun.
    if (stopped.load()) break;
    std::string path;
    {
      VexmarPosix::ScopeLock<WatchLock> guard(lock);
      // Posts can outnumber files: a forced stop clears the queue but takes back no posts, so
      // after a restart some wake a worker for nothing.
      if (queue.empty()) continue;
      // Going busy and taking the file happen under one lock, so stopWatching(false) cannot find
      // the folder idle while a file is between queue and worker.
      removeWorkerLocked(idleWorkers, self);
      busyWorkers.push_back(self);
      path = queue.front();
      queue.pop_front();
    }
    process(self, path);
    VexmarPosix::ScopeLock<WatchLock> guard(lock);
    // Only now can an event queue this path again; those that came during the handling were turned
    // away.
    pending.erase(path);
    removeWorkerLocked(busyWorkers, self);
    idleWorkers.push_back(self);
  }
  if (watchSvcDbg.on(dbgWorkers))
    debugMsg("WatchFolder::worker[0x%x] --> abort requested, exiting...\n", shown);
  VexmarPosix::ScopeLock<WatchLock> guard(lock);
  removeWorkerLocked(idleWorkers, self);
  // The folder may be deleted as soon as the lock is released.
}

void WatchFolder::process(TaskHandle self, std::string const& path) {
  unsigned const shown = static_cast<unsigned>(self);
  float now;
  {
    VexmarPosix::ScopeLock<WatchLock> guard(lock);
    now = load;
  }
  if (watchSvcDbg.on(dbgWorkers))
    debugMsg("WatchFolder::worker[0x%x] --> preparing to process %s with load=%0.2f...\n", shown, path.c_str(),
             static_cast<double>(now));
  // One second more for every file of the folder in progress.
  float const delay = now * 1000.0f + static_cast<float>(watchSvcDelayMs.get());
  // With 2 files in progress and the default of 20000, the wait is 2 * 1000 + 20000 = 22000 ms.
  // Files still waiting here are not yet part of load.
  waitMsec(static_cast<unsigned>(delay));

  // The mark says the file is taken. It is made new, never through a link:
  // one that exists belongs to whoever made it, and so does the file.
  std::string const lockPath = markPathOf(path);
  // O_EXCL makes test and creation one step: of two takers, only one gets the mark. If just the
  // text cannot be written, the file is handled all the same.
  int const fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0 && ::write(fd, kMarkText, strlen(kMarkText)) != static_cast<ssize_t>(strlen(kMarkText)))
    errorMsg("WatchFolder: the mark %s cannot be written\n", lockPath.c_str());
  if (fd < 0) {
    if (watchSvcDbg.on(dbgWorkers))
      debugMsg("WatchFolder::worker[0x%x] --> %s is locked by %s, skipped\n", shown, path.c_str(), lockPath.c_str());
    return;
  }
  // A file already handled and gone (a listing of the folder made while it
  // was there can name it once more after its rule moved or deleted it) is
  // not taken again.
  struct stat st;
  // lstat looks at the entry itself, so a link whose target is missing still counts as present.
  if (::lstat(path.c_str(), &st) != 0) {
    if (watchSvcDbg.on(dbgWorkers))
      debugMsg("WatchFolder::worker[0x%x] --> %s is gone, skipped\n", shown, path.c_str());
    ::close(fd);
    ::unlink(lockPath.c_str());
    // Leaves before load is raised, so nothing has to be taken back.
    return;
  }
  {
    VexmarPosix::ScopeLock<WatchLock> guard(lock);
    load += 1.0f;
  }
  if (watchSvcDbg.on(dbgWorkers))
    debugMsg("WatchFolder::worker[0x%x] --> started processing %s...\n", shown, path.c_str());
  // Only the first matching rule runs, so the order of addRule() calls decides. A file that
  // matches none is left where it is.
  for (Rule const* rule : rules)
    if (rule->matches(path)) {
      rule->execute(path, *this);
      break;
    }
  if (watchSvcDbg.on(dbgWorkers))
    debugMsg("WatchFolder::worker[0x%x] --> finished processing %s...\n", shown, path.c_str());
  {
    VexmarPosix::ScopeLock<WatchLock> guard(lock);
    load -= 1.0f;
  }
  ::close(fd);
  ::unlink(lockPath.c_str());
}

// s_mutex keeps the folders alive during the listing. Their own locks are not needed, as
// toString() reads only the path, the limit and the rules.
void WatchFolder::dump() {
  VexmarPosix::ScopeLock<WatchLock> registry(s_mutex);
  if (s_watchFolders.empty()) {
    infoMsg("  No watch folders defined\n");
    return;
  }
  for (auto const& entry : s_watchFolders) infoMsg("  %s\n", entry.second->toString().c_str());
}

std::string WatchFolder::toString() const {
  std::string s = "folder=" + folder + "[" + std::to_string(maxWorkers) + "]";
  for (Rule const* rule : rules) s += ",<" + rule->toString() + ">";
  return s;
}

}  // namespace WatchService
