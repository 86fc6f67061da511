// The worker pool of back ends that run blocking calls on threads of their
// own: the job queue with per-handle ordering, the workers' start and stop,
// and the watcher that reports calls blocked for too long.
#include "bufferio/asyncio.h"

#include <algorithm>

#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

DebuggerOn bufferIoNumIoThreads("bufferIoNumIoThreads", 10, DebuggerTypes::Init());
DebuggerOn bufferIoLogIoTimeout("bufferIoLogIoTimeout", 0, DebuggerTypes::Init());
DebuggerOn bufferIoLogIoTimeoutRepeat("bufferIoLogIoTimeoutRepeat", 0, DebuggerTypes::Init());

namespace {
constexpr unsigned kDefaultWorkers = 10;
// Threads are asked for the small stacks of the original system; the thread
// layer raises them to what the platform needs.
constexpr unsigned kStackSize = 16384;
constexpr unsigned kDefaultPriority = static_cast<unsigned>(-1);
}  // namespace

// ---- AsyncIOStruct -----------------------------------------------------------------------

AsyncIOStruct::AsyncIOStruct() : handle(0), complete(false), blocked(false), follower(nullptr), queuedAt(0) {}

AsyncIOStruct::~AsyncIOStruct() {}

bool AsyncIOStruct::isSameHandle(AsyncIOStruct* other) { return other && other->getHandle() == getHandle(); }

void AsyncIOStruct::reset() {
  handle.store(0, std::memory_order_relaxed);
  complete.store(false, std::memory_order_relaxed);
  blocked.store(false, std::memory_order_relaxed);
  follower = nullptr;
  queuedAt = 0;
}

// ---- AsyncIOThread -----------------------------------------------------------------------

AsyncIOThread::AsyncIOThread(AsyncIOThreadPool* p, int i, char const* name, int priority)
    : pool(p), index(i), method(*this, &AsyncIOThread::thread, name, static_cast<unsigned>(priority), kStackSize),
      blockStart(0), lastLogged(0) {}

AsyncIOThread::~AsyncIOThread() { method.stop(true); }

AutoPtr<char> AsyncIOThread::toString() const { return FormatStr("<AsyncIOThread>"); }

void AsyncIOThread::beginBlockingIO() {
  lastLogged.store(0, std::memory_order_relaxed);
  // Sequentially consistent with the watcher's parked flag: either the
  // watcher sees this call before it sleeps, or this sees it asleep.
  blockStart.store(Clock::nowRelative());
  pool->callBegun();
}

void AsyncIOThread::endBlockingIO() {
  logIfBlocked(true);
  blockStart.store(0, std::memory_order_release);
}

void AsyncIOThread::logIfBlocked(bool done) const {
  unsigned timeout = bufferIoLogIoTimeout.get();
  if (timeout == 0) return;
  unsigned repeat = bufferIoLogIoTimeoutRepeat.get();
  long long start = blockStart.load(std::memory_order_acquire);
  if (start <= 0) return;
  long long now = Clock::nowRelative();
  long long d = now - start;
  // The limits are 32-bit microsecond products, as the knobs always were.
  if (d <= static_cast<long long>(static_cast<uint32_t>(timeout * 1000000u))) return;
  long long last = lastLogged.load(std::memory_order_relaxed);
  if (!done && last != 0 && now - last <= static_cast<long long>(static_cast<uint32_t>(repeat * 1000000u))) return;
  warningMsg("AsyncIOThread::logIfBlocked %s %s %lldms\n", toString().get(), done ? "completed after" : "blocked for",
             d * 1000 / 1000000);
  lastLogged.store(now, std::memory_order_relaxed);
}

// ---- AsyncIOThreadPool ---------------------------------------------------------------------

AsyncIOThreadPool::AsyncIOThreadPool()
    : numThreads(0), wakeSem(1),
      watcher(*this, &AsyncIOThreadPool::watchForBlockedThreads, "AsyncIOThreadPool", kDefaultPriority, kStackSize),
      signals("AsyncIOThreadPool", *this, &AsyncIOThreadPool::initCb, nullptr, &AsyncIOThreadPool::checkFinishedCb,
              &AsyncIOThreadPool::stopThreadsCb, &AsyncIOThreadPool::releaseMemCb, 10) {
  signals.markCheckExact();
}

AsyncIOThreadPool::~AsyncIOThreadPool() { stopAll(); }

void AsyncIOThreadPool::stopAll() { stopThreads(true); }

void AsyncIOThreadPool::initThreads(int n) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(threadsMutex);
  if (n != -1) {
    numThreads = n;
  } else if (numThreads == 0) {
    int configured = static_cast<int>(bufferIoNumIoThreads.get());
    numThreads = configured < 1 ? static_cast<int>(kDefaultWorkers) : configured;
  }
  for (int i = static_cast<int>(threads.size()); i < numThreads; ++i) threads.push_back(createThread(i));
  for (AsyncIOThread* t : threads)
    if (t) t->start();
  watcher.start();
}

unsigned AsyncIOThreadPool::getThreadCount() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(threadsMutex);
  return static_cast<unsigned>(threads.size());
}

unsigned AsyncIOThreadPool::getQueueLength() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return static_cast<unsigned>(m_jobs.size());
}

bool AsyncIOThreadPool::addAsyncOp(AsyncIOStruct* job) {
  bool blocked;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
    job->blocked.store(false, std::memory_order_relaxed);
    job->follower = nullptr;
    job->complete.store(false, std::memory_order_relaxed);
    job->queuedAt = Clock::nowRelative();
    blockIfNeeded(job);
    m_jobs.push_back(job);
    blocked = job->isBlocked();
  }
  if (!blocked) wake();
  return true;
}

void AsyncIOThreadPool::blockIfNeeded(AsyncIOStruct* job) {
  for (auto it = m_jobs.rbegin(); it != m_jobs.rend(); ++it) {
    if ((*it)->isSameHandle(job)) {
      (*it)->follower = job;
      job->blocked.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

AsyncIOStruct* AsyncIOThreadPool::getNextJob() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  for (AsyncIOStruct* job : m_jobs) {
    if (!job->isBlocked()) {
      job->blocked.store(true, std::memory_order_relaxed);
      return job;
    }
  }
  return nullptr;
}

void AsyncIOThreadPool::jobDone(AsyncIOStruct* job, int) {
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
    auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (it != m_jobs.end()) m_jobs.erase(it);
    if (job->follower) {
      job->follower->blocked.store(false, std::memory_order_relaxed);
      job->follower = nullptr;
    }
    job->complete.store(true, std::memory_order_release);
    wakeWatcher(job);
    if (jobWaiters) jobsLeft.notify_all();
  }
  wake();
}

unsigned AsyncIOThreadPool::getJobWaiters() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  return jobWaiters;
}

bool AsyncIOThreadPool::anyWorkerInCall() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(threadsMutex);
  for (AsyncIOThread const* t : threads)
    if (t && t->inBlockingIO()) return true;
  return false;
}

// Each worker is examined about once a second: the step period is a
// second divided by the worker count, and every cycle through the workers
// ends with one step that examines none. While no worker is inside a call
// the watcher sleeps until one begins (callBegun), so an idle pool does not
// wake it; a call is still examined within a cycle of its start.
void AsyncIOThreadPool::watchForBlockedThreads() {
  unsigned n = getThreadCount();
  unsigned period = n ? 1000 / n : 1000;
  unsigned i = 0;
  while (!watcher.stopRequested()) {
    if (i > n) {
      i = 0;
      n = getThreadCount();
      if (n) period = 1000 / n;
    }
    if (i < n) {
      VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(threadsMutex);
      if (i < threads.size() && threads[i]) threads[i]->logIfBlocked(false);
    }
    if (!anyWorkerInCall()) {
      watcherParked.store(true);
      if (!anyWorkerInCall()) watcherPause.pause(watcher, ThreadPause::kForever);
      watcherParked.store(false);
    } else {
      watcherPause.pause(watcher, period);
    }
    ++i;
  }
}

bool AsyncIOThreadPool::initCb() {
  initThreads(-1);
  return true;
}

bool AsyncIOThreadPool::checkFinishedCb(bool report) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  if (m_jobs.empty()) return true;
  if (report) {
    for (size_t i = 0; i < m_jobs.size(); ++i) {
      AsyncIOStruct const* job = m_jobs[i];
      Subsystem::Registry::errMsg("AsyncIOThreadPool::checkFinishedCb, m_jobs[%i]=fd(%i),%scomplete,%sblocked\n",
                                  static_cast<int>(i), job->getHandle(), job->isComplete() ? "" : "in",
                                  job->isBlocked() ? "" : "un");
    }
  }
  return false;
}

bool AsyncIOThreadPool::stopThreadsCb() {
  stopThreads(false);
  return true;
}

bool AsyncIOThreadPool::releaseMemCb() {
  stopThreads(true);
  return true;
}

// Every worker is asked to stop first and the semaphore posted once per
// worker, so that each sleeping worker wakes and sees the request; then the
// watcher and the workers are waited for.
void AsyncIOThreadPool::stopThreads(bool andDelete) {
  std::vector<AsyncIOThread*> workers;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(threadsMutex);
    workers = threads;
    if (andDelete) threads.clear();
  }
  for (AsyncIOThread* t : workers)
    if (t) t->stop(false);
  for (size_t i = 0; i < workers.size(); ++i) wake();
  watcherPause.stop(watcher, true);
  for (AsyncIOThread* t : workers)
    if (t) t->stop(true);
  if (andDelete)
    for (AsyncIOThread* t : workers) delete t;
}
