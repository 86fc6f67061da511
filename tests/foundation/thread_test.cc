/*
 * Runs real threads and tasks and checks them from outside: a probe object records what the body
 * sees of itself, and the test reads it once a wait, a semaphore or an atomic tells that the body
 * got that far. The tests follow a thread from start through the stop request to the wait, make
 * creation fail with an injected fault, and let many threads race for one singleton. A probe is
 * declared before its thread object, so it outlives it.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/locks.h"
#include "foundation/osfault.h"
#include "foundation/singleton.h"
#include "foundation/thread.h"
#include "vxtest.h"

namespace {

using vxtest::captured;

// What a thread body saw of itself.
struct ThreadProbe {
  // The counters are atomic because the test polls them while the body runs. The plain fields need
  // no lock: the test sets loop and thread before start() and reads the name and stack size after
  // wait().
  std::atomic<int> runs{0};
  std::atomic<bool> done{false};
  std::string systemName;
  size_t stackSize = 0;
  bool loop = false;
  BaseThread* thread = nullptr;

  void body() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    systemName = name;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stackSize);
      pthread_attr_destroy(&attr);
    }
    runs++;
    // A looping body needs the thread pointer to see the stop request, so it has to be set before
    // start().
    if (loop) {
      while (!thread->stopRequested()) waitMsec(1);
      waitMsec(30);  // work after the request, which stop(true) must wait for
    }
    // Set last, so that a true value proves the body finished its work after the request as well.
    done = true;
  }
};

}  // namespace

TEST(Thread, ThreadMethodRunsItsMemberOnce) {
  ThreadProbe probe;
  ThreadMethod<ThreadProbe> thread(probe, &ThreadProbe::body, "probe", 93, 16384);
  EXPECT_FALSE(thread.running());
  waitMsec(10);
  EXPECT_EQ(probe.runs.load(), 0);  // construction starts nothing
  ASSERT_TRUE(thread.start());
  thread.wait();
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_FALSE(thread.running());
}

TEST(Thread, StopWaitsForTheBodyAndStartRunsAgain) {
  ThreadProbe probe;
  probe.loop = true;
  ThreadMethod<ThreadProbe> thread(probe, &ThreadProbe::body, "looper", static_cast<unsigned>(-1), 16384);
  probe.thread = &thread;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // done is cleared for each round, but runs keeps counting: round 2 waits below until runs
    // reaches 2, which proves that the second start entered the body again.
    probe.done = false;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.start());  // already running: nothing more
    while (probe.runs.load() < round) waitMsec(1);
    EXPECT_TRUE(thread.running());
    // The request from the round before must be gone after a new start, or the body would leave
    // its loop at once.
    EXPECT_FALSE(thread.stopRequested());
    thread.stop(true);
    EXPECT_TRUE(probe.done.load());
    EXPECT_TRUE(thread.stopRequested());
    EXPECT_FALSE(thread.running());
  }
  EXPECT_EQ(probe.runs.load(), 2);
}

TEST(Thread, StopWithoutWaitingReturnsAtOnce) {
  ThreadProbe probe;
  probe.loop = true;
  ThreadMethod<ThreadProbe> thread(probe, &ThreadProbe::body, "looper", 93, 16384);
  probe.thread = &thread;
  ASSERT_TRUE(thread.start());
  while (probe.runs.load() < 1) waitMsec(1);
  thread.stop(false);
  // This relies on the 30 ms being much longer than the step from stop(false) to here.
  EXPECT_FALSE(probe.done.load());  // still in its 30 ms of work
  // The body still uses the probe, so the test has to wait before both objects go out of scope.
  thread.wait();
  EXPECT_TRUE(probe.done.load());
}

namespace {
// A thread object that its own body deletes, as a worker does that ends
// itself; the thread layer must not touch the object afterwards.
class SelfDeleting : public BaseThread {
public:
  explicit SelfDeleting(std::atomic<bool>& gone) : BaseThread("self-deleting", 93, 16384), gone_(gone) {}

protected:
  void threadMain() override {
    // The member reference dies with the object, so the body takes its own reference to the flag
    // before the delete. The flag itself belongs to the test.
    std::atomic<bool>& gone = gone_;
    delete this;
    gone = true;
  }

private:
  std::atomic<bool>& gone_;
};
}  // namespace

TEST(Thread, ABodyMayDeleteItsOwnThreadObject) {
  std::atomic<bool> gone{false};
  // No pointer is kept, because the object may already be deleted when start() returns.
  ASSERT_TRUE((new SelfDeleting(gone))->start());
  ASSERT_TRUE(vxtest::eventually([&] { return gone.load(); }));
  waitMsec(50);   // the thread's last steps, which the address sanitizer watches
}

TEST(Thread, CreationFailureIsLogged) {
  ThreadProbe probe;
  ThreadMethod<ThreadProbe> thread(probe, &ThreadProbe::body, "doomed", 93, 16384);
  bool started = true;
  std::string out = captured([&] {
    // The fault has to be used up by this one failed start, since the same object must start
    // normally further down.
    VexmarPosix::injectOsFault(VexmarPosix::OsFault::ThreadCreate, EAGAIN);
    started = thread.start();
  });
  EXPECT_FALSE(started);
  EXPECT_NE(out.find("can't start doomed task\n"), std::string::npos) << out;
  EXPECT_FALSE(thread.running());
  thread.wait();  // returns at once
  ASSERT_TRUE(thread.start());
  thread.wait();
  EXPECT_EQ(probe.runs.load(), 1);
}

// The library's threads as the components create them: names, priorities
// and stack sizes. Each must start, keep its full name and the requested
// values, and get a stack no smaller than the floor.
TEST(Thread, LibraryThreadsStartWithRecordedSettings) {
  struct Case {
    char const* name;
    unsigned priority;
    unsigned stack;
    // The value getPriority() gives back: -1 is recorded as 110, while -2 and the ordinary
    // priorities stay as they are.
    int recordedPriority;
  } const cases[] = {
      {"path watch", 93, 16384, 93},
      {"virt migrator", 93, 4096, 93},
      {"SimpleIOThread", static_cast<unsigned>(-1), 16384, 110},
      {"AsyncIOThreadPool", static_cast<unsigned>(-1), 16384, 110},
      {"SimpleWatchThread", static_cast<unsigned>(-1), 16384, 110},
      {"bio logger", 93, 16384, 93},
      {"ReadCompletion", 90, 16384, 90},
      {"media re-reader", 93, 16384, 93},
      {"validate loop", 93, 16384, 93},
      {"RwFtpIOThread", static_cast<unsigned>(-1), 16 * 1024, 110},
      {"RwFtpWatchThread", static_cast<unsigned>(-2), 16384, -2},
      {"FtpTaskThread", static_cast<unsigned>(-1), 16384, 110},
      {"VxMovie Save Thread", 245, 16384, 245},
      {"remote media api", 245, 16384, 245},
      {"big stack", 50, 8u << 20, 50},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadProbe probe;
    ThreadMethod<ThreadProbe> thread(probe, &ThreadProbe::body, c.name, c.priority, c.stack);
    EXPECT_STREQ(thread.getName(), c.name);
    EXPECT_EQ(thread.getPriority(), c.recordedPriority);
    EXPECT_EQ(thread.getStackSize(), c.stack);
    ASSERT_TRUE(thread.start());
    thread.wait();
    EXPECT_EQ(probe.runs.load(), 1);
    // Linux keeps 15 characters of a thread name, so "AsyncIOThreadPool" shows up as
    // "AsyncIOThreadPo", while getName() still gives the full name.
    EXPECT_EQ(probe.systemName, std::string(c.name).substr(0, 15));
    // The floor is 256 KiB: a request for 4096 or 16384 must give at least 262144 bytes, and the 8
    // MiB request at least its own size.
    EXPECT_GE(probe.stackSize, std::max<size_t>(c.stack, 256 * 1024));
    EXPECT_GE(thread.getEffectiveStackSize(), std::max<unsigned>(c.stack, 256 * 1024));
  }
}

namespace {
// The task fills the plain fields and then posts done; the test reads them after its wait, so the
// semaphore orders the accesses. The probe has to live until the post.
struct TaskProbe {
  VexmarPosix::JLWSemaphore done{0};
  TaskHandle seen = 0;
  uint32_t id = 0;
  pid_t tid = 0;
};
void taskBody(void* p) {
  TaskProbe* probe = static_cast<TaskProbe*>(p);
  probe->seen = taskGetHandle();
  probe->id = taskGetId();
  probe->tid = static_cast<pid_t>(syscall(SYS_gettid));
  probe->done.post();
}
}  // namespace

TEST(Thread, TasksKnowTheirHandleAndId) {
  TaskProbe a, b;
  TaskHandle ha = taskCreate(&taskBody, "watchFolderWorker", 110, 0, &a);
  TaskHandle hb = taskCreate(&taskBody, "watchFolderWorker", 110, 4096, &b);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(hb, 0u);
  a.done.wait();
  b.done.wait();
  EXPECT_EQ(a.seen, ha);
  EXPECT_EQ(b.seen, hb);
  EXPECT_NE(ha, hb);
  // A thread that taskCreate did not start, here the test's own, also has a handle; it is not zero
  // and does not change between calls.
  EXPECT_NE(taskGetHandle(), 0u);
  EXPECT_NE(taskGetHandle(), ha);
  EXPECT_EQ(taskGetHandle(), taskGetHandle());
  EXPECT_EQ(a.id, static_cast<uint32_t>(a.tid));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(taskGetId(), static_cast<uint32_t>(syscall(SYS_gettid)));
}

TEST(Thread, TaskCreationFailureGivesZero) {
  TaskProbe a;
  // Starts at a value other than 0, so the zero below must come from taskCreate.
  TaskHandle h = 1;
  std::string out = captured([&] {
    VexmarPosix::injectOsFault(VexmarPosix::OsFault::ThreadCreate, EAGAIN);
    h = taskCreate(&taskBody, "watchFolderWorker", 110, 0, &a);
  });
  EXPECT_EQ(h, 0u);
  EXPECT_NE(out.find("can't start watchFolderWorker task\n"), std::string::npos) << out;
  // A null body is refused without an injected fault, and the log line names the task.
  out = captured([&] { h = taskCreate(nullptr, "empty", 110, 0, nullptr); });
  EXPECT_EQ(h, 0u);
  EXPECT_NE(out.find("taskCreate(empty)"), std::string::npos) << out;
}

TEST(Thread, SleepsLastAboutTheirTime) {
  long long start = Clock::nowRelative();
  EXPECT_EQ(waitMsec(15), 1);
  // Clock counts in microseconds here, so 15 ms are 15000. Only the lower bound is checked,
  // because a busy machine may sleep longer.
  EXPECT_GE(Clock::nowRelative() - start, 15000);
  start = Clock::nowRelative();
  System::msSleep(10);
  EXPECT_GE(Clock::nowRelative() - start, 10000);
  EXPECT_EQ(waitMsec(0), 1);
}

TEST(Thread, FatalEndsTheProcessWithStatusOne) {
  // In this style the child process starts the test program anew instead of going on from a fork,
  // which matters once other threads have run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(System::fatal("test data w/ depth %d?\n", 7), testing::ExitedWithCode(1),
              "test data w/ depth 7\\?");
}

// ---- Singletons --------------------------------------------------------------

namespace {
std::atomic<int> s_built{0};
// The slow constructor widens the race: without the pause the first caller could finish before the
// others look at the slot.
struct Slow : SingletonHelper<Slow> {
  Slow() {
    s_built++;
    waitMsec(40);  // long enough for every racer to arrive and back off
  }
};
Slow* s_slow = nullptr;
}  // namespace

TEST(Singleton, RacingCallersShareOneInstance) {
  // Reset here, and the slot is cleared at the end, so the test can be repeated in one process.
  s_built = 0;
  std::vector<Slow*> got(32, nullptr);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Every racer writes its own element of got, which is sized beforehand, so the vector needs
      // no lock.
      got[i] = SingletonHelper<Slow>::newSingleton(s_slow);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(s_built.load(), 1);
  ASSERT_NE(s_slow, nullptr);
  for (Slow* p : got) EXPECT_EQ(p, s_slow);
  EXPECT_EQ(SingletonHelper<Slow>::newSingleton(s_slow), s_slow);
  // A slot cleared by its owner is filled again on the next call.
  delete s_slow;
  s_slow = nullptr;
  Slow* again = SingletonHelper<Slow>::newSingleton(s_slow);
  EXPECT_EQ(again, s_slow);
  EXPECT_EQ(s_built.load(), 2);
  delete s_slow;
  s_slow = nullptr;
}
