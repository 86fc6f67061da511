// The table of remote tasks and the generator of wire handles.
#include "remote/remotetask.h"

#include <unistd.h>

#include <cstdlib>

#include "remote/copythreads.h"
#include "remote/remotelocks.h"

VexmarPosix::JMutex RemoteTask::g_mutex;
// Never taken down: tasks still registered when the process ends (copiers
// no copy was asked of) stay reachable, like the copy threads.
std::map<uint32_t, RemoteTask*>& RemoteTask::g_remoteTasks = *new std::map<uint32_t, RemoteTask*>;

RemoteTask::RemoteTask() : RefCount(true, 1) { reset(); }

RemoteTask::~RemoteTask() {
  CopierEnd const end = static_cast<CopierEnd>(copierEnd_.load());
  if (!copier || end == CopierEnd::Keep) return;
  remoteCopyOps().dispose(copier, end == CopierEnd::ReleaseAndDestroy);
}

void RemoteTask::reset() {
  copier = nullptr;
  movie = nullptr;
  copyThread = nullptr;
  copyResult = false;
  copyDone = false;
  lastUsed = std::time(nullptr);
  background = false;
  host.clear();
}

void RemoteTask::setCopierEnd(CopierEnd end) {
  int const want = static_cast<int>(end);
  int had = copierEnd_.load();
  while (had < want && !copierEnd_.compare_exchange_weak(had, want)) {
  }
}

uint32_t RemoteTask::createTask(ZiRozidCopierRec* copier, VxMovieHandle movie, bool background, char const* call,
                                std::string const& host) {
  uint32_t const handle = g_handle.newHandle();
  AutoPtr<char> text = handleToString(handle, copier ? static_cast<void const*>(copier) : movie, true);
  debugLog("%s --> %s\n", call, text.get());
  RemoteTask* task = new RemoteTask;
  task->copier = copier;
  task->movie = movie;
  task->background = background;
  task->host = host;
  cleanOldHandles(false);
  registerNewTask(handle, task);
  return handle;
}

void RemoteTask::registerNewTask(uint32_t handle, RemoteTask* task) {
  RemoteTask* old = nullptr;
  {
    RemoteLock lock(g_mutex, kRankTaskTable);
    auto [it, added] = g_remoteTasks.emplace(handle, task);
    if (!added) {
      old = it->second;
      it->second = task;
    }
  }
  // Only after the counter wrapped round: the older task loses its entry.
  if (old && old != task) old->release();
}

VxMovieHandle RemoteTask::getMovieHandle(uint32_t handle) {
  RemoteLock lock(g_mutex, kRankTaskTable);
  auto it = g_remoteTasks.find(handle);
  if (it == g_remoteTasks.end()) return nullptr;
  it->second->lastUsed = std::time(nullptr);
  return it->second->movie;
}

ZiRozidCopierRec* RemoteTask::getCopyHandle(uint32_t handle) {
  RemoteLock lock(g_mutex, kRankTaskTable);
  auto it = g_remoteTasks.find(handle);
  if (it == g_remoteTasks.end()) return nullptr;
  it->second->lastUsed = std::time(nullptr);
  return it->second->copier;
}

RemoteTask* RemoteTask::getTask(uint32_t handle) {
  RemoteLock lock(g_mutex, kRankTaskTable);
  auto it = g_remoteTasks.find(handle);
  return it == g_remoteTasks.end() ? nullptr : it->second;
}

bool RemoteTask::deleteTask(uint32_t handle) {
  RemoteTask* task = nullptr;
  {
    RemoteLock lock(g_mutex, kRankTaskTable);
    auto it = g_remoteTasks.find(handle);
    if (it == g_remoteTasks.end()) return false;
    task = it->second;
    g_remoteTasks.erase(it);
  }
  // Outside the lock: the last reference may dispose of the copier.
  task->release();
  return true;
}

bool RemoteTask::deleteTask(RemoteTask* task) {
  {
    RemoteLock lock(g_mutex, kRankTaskTable);
    auto it = g_remoteTasks.begin();
    while (it != g_remoteTasks.end() && it->second != task) ++it;
    if (it == g_remoteTasks.end()) return false;
    g_remoteTasks.erase(it);
  }
  task->release();
  return true;
}

bool RemoteTask::getCopyState(uint32_t handle, bool* done, bool* result) {
  RemoteLock lock(g_mutex, kRankTaskTable);
  auto it = g_remoteTasks.find(handle);
  if (it == g_remoteTasks.end() || !it->second->copier) return false;
  RemoteTask* task = it->second;
  task->lastUsed = std::time(nullptr);
  *done = task->copyDone.load();
  *result = task->copyResult.load();
  return true;
}

bool RemoteTask::destroyCopierTask(uint32_t handle) {
  RemoteTask* task = nullptr;
  {
    RemoteLock lock(g_mutex, kRankTaskTable);
    auto it = g_remoteTasks.find(handle);
    if (it == g_remoteTasks.end() || !it->second->copier) return false;
    task = it->second;
    g_remoteTasks.erase(it);
    if (task->copyThread && !task->copyDone.load()) remoteCopyOps().cancel(task->copier);
    task->setCopierEnd(CopierEnd::Destroy);
  }
  forgetHandleNumber(handle);
  task->release();
  return true;
}

namespace {

// How long the clean-up waits for a cancelled copy: 100 waits of 100 ms.
constexpr unsigned kCancelWaits = 100;
constexpr useconds_t kCancelWaitUs = 100 * 1000;

// Cancels the task's copy and waits for its copy thread to see it end.
bool cancelAndWait(RemoteTask* task) {
  remoteCopyOps().cancel(task->copier);
  for (unsigned i = 0; i < kCancelWaits && !task->copyDone.load(); ++i) usleep(kCancelWaitUs);
  return task->copyDone.load();
}

}  // namespace

void RemoteTask::cleanOldHandles(bool all, std::string const* host) { cleanHandles(all, all, host); }

size_t RemoteTask::expireIdleHandles() { return cleanHandles(false, true, nullptr); }

size_t RemoteTask::cleanHandles(bool all, bool every, std::string const* host) {
  RemoteLock lock(g_mutex, kRankTaskTable);
  std::time_t const now = std::time(nullptr);
  long const timeout = static_cast<long>(remoteMediaApiHandleTimeout.get());
  char const* const allText = boolText(all);
  size_t expired = 0;
  for (auto it = g_remoteTasks.begin(); it != g_remoteTasks.end();) {
    RemoteTask* task = it->second;
    long const idle = static_cast<long>(now - task->lastUsed);
    bool const holds = task->movie != nullptr || task->copyThread != nullptr;
    // A client host's init cleans that host's objects only.
    bool const others = all && host && task->host != *host;
    // Idle time expires every client's object, a copier never asked to
    // copy too, so that objects a client forgets do not stay for ever.
    bool const idleOut = idle > timeout && !task->background && (holds || task->copier != nullptr);
    if (others || !(all ? holds : idleOut)) {
      ++it;
      continue;
    }
    uint32_t const handle = it->first;
    AutoPtr<char> text = handleToString(handle, task->copier ? static_cast<void const*>(task->copier) : task->movie, false);
    debugLog("cleanOldHandles(%s): deleting %s, last used %ld secs ago\n", allText, text.get(), idle);
    it = g_remoteTasks.erase(it);
    ++expired;
    if (task->copier && !task->copyThread) {
      // No copy was ever handed over: nothing to cancel or release.
      task->setCopierEnd(CopierEnd::Destroy);
    } else if (task->copier) {
      if (!cancelAndWait(task))
        debugLog("cleanOldHandles(%s): timed out waiting for %s to abort\n", allText, text.get());
      // Released and destroyed by the last reference: here, or by the copy
      // thread once its copy has ended.
      task->setCopierEnd(CopierEnd::ReleaseAndDestroy);
    }
    if (task->movie) {
      if (vxMovieIsOpen(task->movie)) vxMovieClose(task->movie);
      vxMovieDestroy(task->movie);
      task->movie = nullptr;
    }
    forgetHandleNumber(handle);
    task->release();
    if (!every) break;
  }
  return expired;
}

HandleGenerator::HandleGenerator() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  counter_ = static_cast<uint32_t>(std::rand());
}

uint32_t HandleGenerator::newHandle() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> lock(mutex_);
  if (++counter_ == 0) ++counter_;
  return counter_;
}

void HandleGenerator::setCounter(uint32_t counter) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> lock(mutex_);
  counter_ = counter;
}

HandleGenerator g_handle;
