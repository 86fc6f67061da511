// The copy pool, background copies and the host's clean-up.
#include "remote/copythreads.h"

#include <atomic>
#include <list>

#include "foundation/thread.h"
#include "remote/remotehost.h"
#include "remote/remotelocks.h"
#include "remote/remotetask.h"

namespace {

bool libraryCopy(ZiRozidCopierRec* c) { return ziRozidCopy(c); }
void libraryCancel(ZiRozidCopierRec* c) { ziRozidCopyCancel(c); }
void libraryDispose(ZiRozidCopierRec* c, bool release) {
  if (release) ziRozidCopyRelease(c);
  ziRozidCopierDestroy(c);
}
RemoteCopyOps const kLibraryOps = {&libraryCopy, &libraryCancel, &libraryDispose};
std::atomic<RemoteCopyOps const*> copyOps{&kLibraryOps};

// The low 32 bits of an address, as the log shows objects.
unsigned addressText(void const* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

RemoteCopyOps const& remoteCopyOps() { return *copyOps.load(); }
void setRemoteCopyOps(RemoteCopyOps const* ops) { copyOps.store(ops ? ops : &kLibraryOps); }

// One worker of the pool. Its task is set under the pool's mutex by the
// hand-over and cleared by the thread itself; the semaphore orders the
// hand-over before the thread's next look.
class CopyThread {
public:
  CopyThread() : wake_(1), thread_(*this, &CopyThread::copy, "remote media api", 245, 16384) {}
  virtual ~CopyThread() {
    thread_.stop(false);
    wakeUp();
    thread_.wait();
  }
  CopyThread(CopyThread const&) = delete;
  CopyThread& operator=(CopyThread const&) = delete;

  bool start() { return thread_.start(); }
  RemoteTask* getTask() const { return task_.load(); }
  void setTask(RemoteTask* task) { task_.store(task); }
  void wakeUp() { wake_.post(); }
  void goToSleep() { wake_.wait(); }

private:
  void copy();

  VexmarPosix::JLWSemaphore wake_;
  std::atomic<RemoteTask*> task_{nullptr};
  ThreadMethod<CopyThread> thread_;
};

void CopyThread::copy() {
  for (;;) {
    if (!task_.load()) goToSleep();
    if (thread_.stopRequested()) break;
    RemoteTask* task = task_.load();
    if (!task) continue;
    bool const ok = remoteCopyOps().copy(task->copier);
    task->copyResult = ok;
    task->copyDone = true;
    if (task->background) {
      debugLog("bgc: 0x%x ended, result=%s.\n", addressText(task->copier), boolText(ok));
      // Whoever lets go of the task last (this thread, or the clean-up
      // that took it meanwhile) releases and destroys the copier.
      task->setCopierEnd(RemoteTask::CopierEnd::ReleaseAndDestroy);
      if (!RemoteTask::deleteTask(task)) debugLog("bgc: deleteTask() --> task not found\n");
    }
    // The reference goes before the thread shows itself idle, so an idle
    // pool has let go of every task.
    task->release();
    task_.store(nullptr);
  }
}

namespace {

VexmarPosix::JMutex g_copyThreadMutex;
// Threads live until the process ends, even a copy's, so the pool is never
// taken down.
std::list<CopyThread*>& g_copyThreads = *new std::list<CopyThread*>;

}  // namespace

bool handToCopyThread(uint32_t handle) {
  RemoteLock pool(g_copyThreadMutex, kRankCopyPool);
  CopyThread* taken = nullptr;
  for (CopyThread* t : g_copyThreads)
    if (!t->getTask()) {
      taken = t;
      break;
    }
  RemoteTask* task = nullptr;
  {
    RemoteLock lock(RemoteTask::g_mutex, kRankTaskTable);
    auto it = RemoteTask::g_remoteTasks.find(handle);
    if (it == RemoteTask::g_remoteTasks.end() || !it->second->copier) return false;
    task = it->second;
    task->lastUsed = std::time(nullptr);
    // One copier runs one copy at a time.
    if (task->copyThread && !task->copyDone.load()) return false;
  }
  if (!taken && g_copyThreads.size() < remoteMediaApiNumThreads.get()) {
    CopyThread* fresh = new CopyThread;
    if (!fresh->start()) {
      delete fresh;
      return false;
    }
    g_copyThreads.push_back(fresh);
    debugLog("added new copy thread\n");
    taken = fresh;
  }
  if (!taken) return false;
  {
    RemoteLock lock(RemoteTask::g_mutex, kRankTaskTable);
    // The table may have lost the task while the thread was started.
    auto it = RemoteTask::g_remoteTasks.find(handle);
    if (it == RemoteTask::g_remoteTasks.end() || it->second != task) return false;
    task->copyThread = taken;
    task->copyDone = false;
    task->copyResult = false;
    task->preserve();
  }
  taken->setTask(task);
  taken->wakeUp();
  return true;
}

size_t copyThreadCount() {
  RemoteLock pool(g_copyThreadMutex, kRankCopyPool);
  return g_copyThreads.size();
}

size_t busyCopyThreadCount() {
  RemoteLock pool(g_copyThreadMutex, kRankCopyPool);
  size_t n = 0;
  for (CopyThread* t : g_copyThreads) n += t->getTask() != nullptr;
  return n;
}

void startBackgroundCopy(char const* source, char const* destination, bool replace, char const* clipProperties,
                         bool embedded) {
  ZiRozidCopierRec* copier = ziRozidCopierCreate();
  uint32_t const handle = RemoteTask::createTask(copier, nullptr, true, "bgc: copierCreate()");
  AutoPtr<char> text = handleToString(handle, copier, false);
  char const* const src = source ? source : "";
  char const* const dst = destination ? destination : "";
  bool const added = ziRozidAddSourceTracks(copier, src);
  debugLog("bgc: addSourceTracks(%s,\"%s\") --> %s\n", text.get(), src, boolText(added));
  if (!added) return;
  bool const set = ziRozidSetDestination(copier, dst, replace);
  debugLog("bgc: setDestination(%s,\"%s\",%s) --> %s\n", text.get(), dst, boolText(replace), boolText(set));
  if (!set) return;
  if (clipProperties && *clipProperties) {
    ZiRozidSetClipProperties(copier, clipProperties);
    debugLog("bgc: setClipProperties(%s,\"%s\") --> void\n", text.get(), clipProperties);
  }
  ziRozidSetCopyType(copier, embedded ? 1 : 0);
  debugLog("bgc: setCopyType(%s,%s) --> void\n", text.get(), embedded ? "embedded" : "discrete");
  if (handToCopyThread(handle))
    debugLog("bgc: ziRozidCopy(%s) --> started\n", text.get());
  else
    debugLog("bgc: ziRozidCopy(%s) --> error, too many copy threads\n", text.get());
}

void prepareForShutdown() { RemoteTask::cleanOldHandles(true); }
