// The sleep of an idle thread body: woken by work, ended by a stop request,
// and without wake-ups of its own while it has no time limit.
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/thread.h"
#include "foundation/threadpause.h"
#include "vxtest.h"

namespace {

// A body that sleeps without a time limit and counts the pauses that end
// with its thread still wanted; go holds it back before its first pause.
struct PauseSleeper {
  ThreadPause pause;
  BaseThread* thread = nullptr;
  std::atomic<bool> go{true};
  std::atomic<int> woken{0};
  void body() {
    while (!go.load()) waitMsec(1);
    while (pause.pause(*thread, ThreadPause::kForever)) ++woken;
  }
};

}  // namespace

// An idle body sleeps without a time limit; wake() ends that sleep once,
// and a stop request ends it for good.
TEST(ThreadPause, SleepsUntilWokenOrStopped) {
  PauseSleeper sleeper;
  ThreadMethod<PauseSleeper> thread(sleeper, &PauseSleeper::body, "sleeper", 93, 16384);
  sleeper.thread = &thread;
  ASSERT_TRUE(thread.start());
  ASSERT_TRUE(vxtest::eventually([&] { return sleeper.pause.idle(); }));
  EXPECT_EQ(sleeper.woken.load(), 0);
  sleeper.pause.wake();
  ASSERT_TRUE(vxtest::eventually([&] { return sleeper.woken.load() == 1 && sleeper.pause.idle(); }));
  sleeper.pause.stop(thread, true);
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(sleeper.pause.idle());
  EXPECT_EQ(sleeper.woken.load(), 1);
}

// A wake that comes before the body sleeps is kept for its next pause, so
// work announced just before the sleep is not slept through.
TEST(ThreadPause, WakeBeforeThePauseEndsIt) {
  PauseSleeper sleeper;
  sleeper.go = false;
  ThreadMethod<PauseSleeper> thread(sleeper, &PauseSleeper::body, "sleeper", 93, 16384);
  sleeper.thread = &thread;
  ASSERT_TRUE(thread.start());
  sleeper.pause.wake();
  sleeper.go = true;
  ASSERT_TRUE(vxtest::eventually([&] { return sleeper.woken.load() == 1 && sleeper.pause.idle(); }));
  sleeper.pause.stop(thread, true);
  EXPECT_EQ(sleeper.woken.load(), 1);
}

// A pause with a time limit returns true when the time has passed, false
// once the stop is requested.
TEST(ThreadPause, TimedPauseTellsAStopRequest) {
  struct Stoppable : BaseThread {
    Stoppable() : BaseThread("stoppable", 93, 16384) {}
    void threadMain() override {}
  } thread;
  ThreadPause pause;
  EXPECT_TRUE(pause.pause(thread, 1));
  thread.stop(false);
  EXPECT_FALSE(pause.pause(thread, 60000));
  EXPECT_FALSE(pause.pause(thread, ThreadPause::kForever));
}
