// A pool of worker threads for back ends that make blocking operating-system
// calls on threads of their own.
//
// The pool keeps one queue of jobs (AsyncIOStruct records) shared by a fixed
// set of workers (AsyncIOThread). Jobs of one handle run strictly one after
// another in queue order: a job queued while an earlier job of the same
// handle is still in the queue becomes that job's follower and stays blocked
// until it completes. Jobs of different handles run in parallel, the oldest
// available first. One watcher thread warns when a worker has been inside an
// operating-system call for longer than bufferIoLogIoTimeout seconds.
//
// The three classes are abstract: a back end derives a pool (createThread,
// wakeWatcher), a worker (mainLoop) and a job record. The pool never owns
// job records; the back end makes and deletes them. The slot orders of the
// three classes are kept stable for back ends built elsewhere.
//
// Locking: mutex guards m_jobs and the blocked and follower fields of queued
// jobs; wakeWatcher is called with it held and must not call back into the
// pool's queue operations. threadsMutex guards the worker list against the
// watcher. A worker's blocking-call times are atomics written by the worker
// and read by the watcher.
//
// The watcher sleeps without a time limit while no worker is inside a call
// (there is nothing it could report), and the first call to begin wakes it;
// it then visits the workers at its usual pace until they are all out of
// their calls again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "foundation/threadpause.h"

extern DebuggerOn bufferIoNumIoThreads;        // workers for initThreads(-1); below 1 means 10
extern DebuggerOn bufferIoLogIoTimeout;        // seconds before a blocked call is reported; 0 off
extern DebuggerOn bufferIoLogIoTimeoutRepeat;  // seconds between repeated reports of one call

class AsyncIOThreadPool;

// The base of every job record.
class AsyncIOStruct {
public:
  AsyncIOStruct();
  virtual ~AsyncIOStruct();
  AsyncIOStruct(AsyncIOStruct const&) = delete;
  AsyncIOStruct& operator=(AsyncIOStruct const&) = delete;
  // Whether other works on the same handle; a derived job may narrow it.
  virtual bool isSameHandle(AsyncIOStruct* other);

  void reset();
  int getHandle() const { return handle.load(std::memory_order_relaxed); }
  void setHandle(int h) { handle.store(h, std::memory_order_relaxed); }
  bool isComplete() const { return complete.load(std::memory_order_acquire); }
  void clearComplete() { complete.store(false, std::memory_order_relaxed); }
  // Takes the completion: true for exactly one of the threads that race to
  // deliver a finished job.
  bool claimComplete() { return complete.exchange(false, std::memory_order_acq_rel); }
  bool isBlocked() const { return blocked.load(std::memory_order_relaxed); }
  long long getQueuedAt() const { return queuedAt; }

private:
  friend class AsyncIOThreadPool;
  std::atomic<int32_t> handle;   // the descriptor the job works on ("fd")
  std::atomic<bool> complete;    // set by jobDone, cleared when queued
  std::atomic<bool> blocked;     // waiting behind a job of its handle, or taken
  AsyncIOStruct* follower;       // the next queued job of the same handle
  long long queuedAt;            // Clock::nowRelative() when queued
};

// One worker. Its thread runs mainLoop() until a stop is requested.
class AsyncIOThread {
public:
  // Prepares the thread; start() starts it. priority as the thread layer
  // reads it (-1: the default).
  AsyncIOThread(AsyncIOThreadPool* pool, int index, char const* name, int priority);
  // A derived worker stops its thread in its own destructor, before its
  // mainLoop goes away; this one stops it again for safety.
  virtual ~AsyncIOThread();
  AsyncIOThread(AsyncIOThread const&) = delete;
  AsyncIOThread& operator=(AsyncIOThread const&) = delete;

  virtual void mainLoop() = 0;
  virtual AutoPtr<char> toString() const;

  bool start() { return method.start(); }
  void stop(bool wait) { method.stop(wait); }
  bool running() const { return method.running(); }
  bool stopRequested() const { return method.stopRequested(); }
  int getIndex() const { return index; }
  BaseThread const& getThread() const { return method; }

  // Bracket every operating-system call of a job.
  void beginBlockingIO();
  void endBlockingIO();
  // Whether the worker is inside a call.
  bool inBlockingIO() const { return blockStart.load() > 0; }
  // Warns about the call in progress once it has lasted longer than the
  // timeout; done tells that it has just returned.
  void logIfBlocked(bool done) const;

protected:
  AsyncIOThreadPool* pool;
  int index;

private:
  void thread() { mainLoop(); }

  ThreadMethod<AsyncIOThread> method;
  std::atomic<long long> blockStart;          // 0 outside a call
  mutable std::atomic<long long> lastLogged;  // 0 before the first warning
};

class AsyncIOThreadPool {
public:
  // Builds the pool without threads and registers it with the subsystem
  // registry (priority 10).
  AsyncIOThreadPool();
  // A derived pool calls stopAll() in its own destructor, while its
  // wakeWatcher still exists.
  virtual ~AsyncIOThreadPool();
  AsyncIOThreadPool(AsyncIOThreadPool const&) = delete;
  AsyncIOThreadPool& operator=(AsyncIOThreadPool const&) = delete;

  // Called with mutex held for every finished job.
  virtual void wakeWatcher(AsyncIOStruct* job) = 0;
  // A new worker, not yet started.
  virtual AsyncIOThread* createThread(int index) = 0;

  // n, or with -1 the count decided before (first time: bufferIoNumIoThreads,
  // 10 when below 1); creates the missing workers and starts every worker
  // and the watcher.
  void initThreads(int n);
  // Queues a job; always true.
  bool addAsyncOp(AsyncIOStruct* job);
  // The oldest job that is not blocked, now taken; null when none.
  AsyncIOStruct* getNextJob();
  // A worker finished job: out of the queue, its follower released, complete
  // set, the back end's watcher woken.
  void jobDone(AsyncIOStruct* job, int threadIndex);
  // A worker with no job waits here; it is not running while it waits.
  void sleep() {
    Subsystem::WaitingForWork waiting;
    wakeSem.wait();
  }
  void wake() { wakeSem.post(); }

  // Registry callbacks.
  bool initCb();
  bool checkFinishedCb(bool report);
  bool stopThreadsCb();
  bool releaseMemCb();

  int getNumThreads() const { return numThreads; }
  unsigned getThreadCount() const;
  unsigned getQueueLength() const;
  bool watcherRunning() const { return watcher.running(); }
  // Whether the watcher sleeps until a call begins.
  bool watcherIdle() const { return watcherPause.idle(); }
  // Called by a worker that has just begun a call: wakes an idle watcher.
  void callBegun() {
    if (watcherParked.load()) watcherPause.wake();
  }
  // How many threads wait in waitForJobs.
  unsigned getJobWaiters() const;

  // Returns once no queued or running job satisfies match (a job leaves
  // the queue in jobDone, which wakes the waiters), or false once
  // limitSeconds have passed (0: no limit). match runs under mutex.
  template <class F> bool waitForJobs(F match, unsigned limitSeconds) {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
    auto none = [&] {
      for (AsyncIOStruct* job : m_jobs)
        if (match(*job)) return false;
      return true;
    };
    ++jobWaiters;
    bool done = true;
    if (limitSeconds == 0)
      jobsLeft.wait(mutex, none);
    else
      done = jobsLeft.wait_for(mutex, std::chrono::seconds(limitSeconds), none);
    --jobWaiters;
    return done;
  }

protected:
  // Stops and deletes every worker and stops the watcher.
  void stopAll();
  // Calls fn for every queued job under mutex.
  template <class F> void forEachJob(F fn) const {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
    for (AsyncIOStruct* job : m_jobs) fn(*job);
  }

private:
  void blockIfNeeded(AsyncIOStruct* job);
  void watchForBlockedThreads();
  bool anyWorkerInCall() const;
  void stopThreads(bool andDelete);

  int numThreads;
  std::vector<AsyncIOThread*> threads;
  std::vector<AsyncIOStruct*> m_jobs;
  mutable VexmarPosix::JMutex mutex;
  // Signalled by jobDone while a thread waits in waitForJobs (under mutex).
  std::condition_variable_any jobsLeft;
  unsigned jobWaiters = 0;   // under mutex
  mutable VexmarPosix::JMutex threadsMutex;
  VexmarPosix::JLWSemaphore wakeSem;
  // Before the watcher, which sleeps in it.
  ThreadPause watcherPause;
  ThreadMethod<AsyncIOThreadPool> watcher;
  // Set while the watcher is about to sleep, or sleeps, until a call begins.
  std::atomic<bool> watcherParked{false};
  // Last, so that it registers once everything else exists and leaves the
  // registry first.
  Subsystem::Signals<AsyncIOThreadPool> signals;
};
