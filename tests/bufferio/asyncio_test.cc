// The worker pool: per-handle ordering, the queue, worker counts, restarts
// and the blocked-call watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/asyncio.h"
#include "bufferio_testutil.h"
#include "foundation/formatstr.h"
#include "vxtest.h"

namespace {

// A job that sleeps for a while inside one "operating-system call".
class SleepJob : public AsyncIOStruct {
public:
  SleepJob(int handle, unsigned ms, std::string name) : ms(ms), name(std::move(name)) { setHandle(handle); }
  unsigned ms;
  std::string name;
  // While set, the call goes on after its sleep.
  std::atomic<bool> held{false};
};

class TestPool;

class SleepWorker : public AsyncIOThread {
public:
  SleepWorker(TestPool* p, int i);
  ~SleepWorker() override { stop(true); }
  void mainLoop() override;
  AutoPtr<char> toString() const override {
    std::lock_guard<std::mutex> g(nameMutex);
    return FormatStr("[%d]:%s", index, current.c_str());
  }

private:
  TestPool* owner;
  mutable std::mutex nameMutex;
  std::string current = "idle";
};

// Records, per handle, how many of its jobs run at once and in which order
// they ran.
class TestPool : public AsyncIOThreadPool {
public:
  ~TestPool() override { stopAll(); }
  void wakeWatcher(AsyncIOStruct*) override { ++finished; }
  AsyncIOThread* createThread(int index) override { return new SleepWorker(this, index); }

  void enter(SleepJob& job) {
    std::lock_guard<std::mutex> g(m);
    int now = ++active[job.getHandle()];
    if (now > maxActive[job.getHandle()]) maxActive[job.getHandle()] = now;
    ++running;
    if (running > maxRunning) maxRunning = running;
    order[job.getHandle()].push_back(job.name);
  }
  void leave(SleepJob& job) {
    std::lock_guard<std::mutex> g(m);
    --active[job.getHandle()];
    --running;
  }

  std::mutex m;
  std::map<int, int> active, maxActive;
  std::map<int, std::vector<std::string>> order;
  int running = 0, maxRunning = 0;
  std::atomic<int> finished{0};
};

SleepWorker::SleepWorker(TestPool* p, int i) : AsyncIOThread(p, i, "SleepWorker", -1), owner(p) {}

void SleepWorker::mainLoop() {
  while (!stopRequested()) {
    AsyncIOStruct* next = pool->getNextJob();
    if (!next) {
      pool->sleep();
      continue;
    }
    SleepJob* job = static_cast<SleepJob*>(next);
    {
      std::lock_guard<std::mutex> g(nameMutex);
      current = job->name;
    }
    owner->enter(*job);
    beginBlockingIO();
    waitMsec(job->ms);
    while (job->held.load()) waitMsec(1);
    endBlockingIO();
    owner->leave(*job);
    {
      std::lock_guard<std::mutex> g(nameMutex);
      current = "idle";
    }
    pool->jobDone(job, index);
  }
}

void waitAllDone(TestPool& pool, int n) {
  for (int i = 0; i < 10000 && pool.finished.load() < n; ++i) waitMsec(1);
}

}  // namespace

// Jobs of one handle never overlap and run in queue order, while jobs of
// different handles run side by side.
TEST(AsyncIOThreadPool, JobsOfOneHandleRunInQueueOrderAndNeverOverlap) {
  TestPool pool;
  pool.initThreads(4);
  std::vector<std::unique_ptr<SleepJob>> jobs;
  for (int round = 0; round < 4; ++round)
    for (int h = 1; h <= 3; ++h) jobs.emplace_back(new SleepJob(h, 15, FormatStr("h%d.%d", h, round).get()));
  for (auto& j : jobs) pool.addAsyncOp(j.get());
  waitAllDone(pool, static_cast<int>(jobs.size()));
  ASSERT_EQ(pool.finished.load(), 12);
  for (int h = 1; h <= 3; ++h) {
    EXPECT_EQ(pool.maxActive[h], 1) << "handle " << h;
    std::vector<std::string> want;
    for (int round = 0; round < 4; ++round) want.push_back(FormatStr("h%d.%d", h, round).get());
    EXPECT_EQ(pool.order[h], want);
  }
  EXPECT_GE(pool.maxRunning, 2);
  for (auto& j : jobs) EXPECT_TRUE(j->isComplete());
  EXPECT_EQ(pool.getQueueLength(), 0u);
}

// Without workers the queue can be driven by hand: a job behind another of
// its handle stays blocked until the first is done.
TEST(AsyncIOThreadPool, NextJobIsNullWhileEveryJobIsBlocked) {
  TestPool pool;
  SleepJob a1(7, 0, "a1"), a2(7, 0, "a2"), b1(8, 0, "b1");
  EXPECT_EQ(pool.getNextJob(), nullptr);
  pool.addAsyncOp(&a1);
  pool.addAsyncOp(&a2);
  EXPECT_TRUE(a2.isBlocked());
  EXPECT_EQ(pool.getNextJob(), &a1);
  EXPECT_EQ(pool.getNextJob(), nullptr);
  EXPECT_EQ(pool.getQueueLength(), 2u);
  pool.addAsyncOp(&b1);
  EXPECT_EQ(pool.getNextJob(), &b1);
  pool.jobDone(&a1, 0);
  EXPECT_TRUE(a1.isComplete());
  EXPECT_FALSE(a2.isBlocked());
  EXPECT_EQ(pool.getNextJob(), &a2);
  pool.jobDone(&a2, 0);
  pool.jobDone(&b1, 0);
  EXPECT_EQ(pool.getQueueLength(), 0u);
  EXPECT_EQ(pool.finished.load(), 3);
}

TEST(AsyncIOThreadPool, WorkerCountFromTheKnob) {
  struct Case {
    unsigned knob;
    int request;
    unsigned want;
  } const cases[] = {
      {0, -1, 10}, {static_cast<unsigned>(-3), -1, 10}, {3, -1, 3}, {2, 64, 64},
  };
  for (auto const& c : cases) {
    vxtest::DebugValue knob(bufferIoNumIoThreads, c.knob);
    TestPool pool;
    pool.initThreads(c.request);
    EXPECT_EQ(pool.getThreadCount(), c.want) << c.knob << "/" << c.request;
    EXPECT_EQ(pool.getNumThreads(), static_cast<int>(c.want));
    EXPECT_TRUE(pool.watcherRunning());
  }
}

// The registry's phases: stop, release, then init again gives the same
// number of running workers.
TEST(AsyncIOThreadPool, RestartKeepsTheWorkerCount) {
  TestPool pool;
  pool.initThreads(3);
  EXPECT_TRUE(pool.stopThreadsCb());
  EXPECT_FALSE(pool.watcherRunning());
  EXPECT_TRUE(pool.releaseMemCb());
  EXPECT_EQ(pool.getThreadCount(), 0u);
  EXPECT_TRUE(pool.initCb());
  EXPECT_EQ(pool.getThreadCount(), 3u);
  SleepJob j(1, 1, "after restart");
  pool.addAsyncOp(&j);
  waitAllDone(pool, 1);
  EXPECT_TRUE(j.isComplete());
}

TEST(AsyncIOThreadPool, CheckFinishedReportsQueuedJobs) {
  TestPool pool;
  SleepJob a(5, 0, "a"), b(5, 0, "b");
  pool.addAsyncOp(&a);
  pool.addAsyncOp(&b);
  bool settled = true;
  std::string quiet = vxtest::captured([&] { settled = pool.checkFinishedCb(false); });
  EXPECT_FALSE(settled);
  EXPECT_EQ(quiet, "");
  std::string out = vxtest::captured([&] { settled = pool.checkFinishedCb(true); });
  EXPECT_FALSE(settled);
  EXPECT_TRUE(vxtest::contains(out, "AsyncIOThreadPool::checkFinishedCb, m_jobs[0]=fd(5),incomplete,unblocked\n"));
  EXPECT_TRUE(vxtest::contains(out, "AsyncIOThreadPool::checkFinishedCb, m_jobs[1]=fd(5),incomplete,blocked\n"));
  pool.jobDone(pool.getNextJob(), 0);
  pool.jobDone(pool.getNextJob(), 0);
  EXPECT_TRUE(pool.checkFinishedCb(true));
}

// A call longer than the timeout is reported while it blocks and once more
// when it returns; a short call is never reported. (One-second timeout;
// the watcher visits each of two workers every 1.5 s.)
TEST(AsyncIOThreadPool, BlockedCallsAreReported) {
  vxtest::DebugValue timeout(bufferIoLogIoTimeout, 1);
  vxtest::DebugValue repeat(bufferIoLogIoTimeoutRepeat, 0);
  TestPool pool;
  pool.initThreads(2);
  SleepJob longCall(1, 3300, "long"), shortCall(2, 500, "short");
  std::string out = vxtest::captured([&] {
    pool.addAsyncOp(&longCall);
    pool.addAsyncOp(&shortCall);
    waitAllDone(pool, 2);
  });
  EXPECT_GE(vxtest::countOf(out, "blocked for"), 1u) << out;
  EXPECT_EQ(vxtest::countOf(out, "completed after"), 1u) << out;
  EXPECT_TRUE(vxtest::contains(out, ":long completed after ")) << out;
  EXPECT_FALSE(vxtest::contains(out, ":short")) << out;
  EXPECT_TRUE(vxtest::contains(out, "AsyncIOThread::logIfBlocked [")) << out;
}

TEST(AsyncIOThreadPool, NoReportsWithTheTimeoutOff) {
  vxtest::DebugValue timeout(bufferIoLogIoTimeout, 0);
  TestPool pool;
  pool.initThreads(1);
  SleepJob call(1, 50, "call");
  std::string out = vxtest::captured([&] {
    pool.addAsyncOp(&call);
    waitAllDone(pool, 1);
  });
  EXPECT_FALSE(vxtest::contains(out, "logIfBlocked")) << out;
}

// With no worker inside a call the watcher sleeps without a time limit; a
// call that begins wakes it, and it sleeps so again once the call is over.
TEST(AsyncIOThreadPool, WatcherSleepsUntilACallBegins) {
  TestPool pool;
  pool.initThreads(2);
  ASSERT_TRUE(vxtest::eventually([&] { return pool.watcherIdle(); }));
  SleepJob call(1, 0, "call");
  call.held = true;
  pool.addAsyncOp(&call);
  EXPECT_TRUE(vxtest::eventually([&] { return !pool.watcherIdle(); }));
  call.held = false;
  waitAllDone(pool, 1);
  ASSERT_EQ(pool.finished.load(), 1);
  EXPECT_TRUE(vxtest::eventually([&] { return pool.watcherIdle(); }));
}

// A wait for a handle's jobs sleeps until the job's end wakes it; jobs of
// other handles do not hold it, and a limit ends it with false.
TEST(AsyncIOThreadPool, WaitForJobsReturnsOnceTheMatchingJobsAreDone) {
  TestPool pool;
  pool.initThreads(2);
  SleepJob mine(1, 0, "mine"), other(2, 0, "other");
  mine.held = true;
  other.held = true;
  pool.addAsyncOp(&mine);
  pool.addAsyncOp(&other);
  auto isMine = [](AsyncIOStruct& job) { return job.getHandle() == 1; };
  EXPECT_FALSE(pool.waitForJobs(isMine, 1));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(pool.waitForJobs(isMine, 0));
    EXPECT_TRUE(mine.isComplete());
    returned = true;
  });
  ASSERT_TRUE(vxtest::eventually([&] { return pool.getJobWaiters() == 1; }));
  EXPECT_FALSE(returned.load());
  mine.held = false;
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(pool.getJobWaiters(), 0u);
  EXPECT_FALSE(other.isComplete());
  other.held = false;
  waitAllDone(pool, 2);
  EXPECT_TRUE(pool.waitForJobs([](AsyncIOStruct&) { return true; }, 0));
}
