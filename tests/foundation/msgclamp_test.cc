/*
 * Tests the limiter that lets a burst of similar messages through and then holds most of them
 * back. The schedule is checked against a fake clock, so hours pass without waiting. Other tests
 * cover the background thread, which starts when a message is withheld, reports the withheld count
 * and can be stopped and started again. What happens at process exit is run in the helper program,
 * whose output is read afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/msgclamp.h"
#include "msgtest_util.h"
#include "vxtest.h"

using vxtest::countOf;
using vxtest::LogCapture;

namespace {

// Time in microseconds; it moves only when a test sets it.
long long g_now = 0;
long long fakeClock() { return g_now; }
constexpr long long kSec = 1000000;

// Counts the messages that were printed, which is what a true result means.
unsigned burst(MsgClamp& c, unsigned n) {
  unsigned passed = 0;
  for (unsigned i = 0; i < n; ++i)
    if (c.debug("clamped message %u\n", i)) ++passed;
  return passed;
}

}  // namespace

TEST(MsgClampRule, ScheduleTable) {
  LogCapture log;
  g_now = 1000 * kSec;
  long long const t0 = g_now;
  MsgClamp clamp(fakeClock);
  EXPECT_FALSE(clamp.clamped());

  struct Step {
    long long at;       // seconds after the first burst
    unsigned attempts;
    unsigned passed;
  };
  Step const steps[] = {
      {0, 100, 16},     // a burst: 16 pass
      {0, 1, 0},
      {1, 100, 8},      // 1 s later: 8 more
      {30, 10, 0},
      {60, 100, 4},     // after 60 s: 4 more
      {100, 1, 0},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(testing::Message() << "t=" << s.at << "s");
    g_now = t0 + s.at * kSec;
    EXPECT_EQ(burst(clamp, s.attempts), s.passed);
  }
  EXPECT_TRUE(clamp.clamped());
  // Everything refused so far: 284 messages, added up over all the steps.
  EXPECT_EQ(clamp.getWithheld(), 84u + 1 + 92 + 10 + 96 + 1);
  // Then 2 an hour, as long as the messages keep coming (less than two
  // minutes apart).
  long long t = 100;
  for (int hour = 1; hour <= 2; ++hour) {
    // The hours count from the 60 s step, so the grants fall at 3660 s and 7260 s. Tries every 60
    // s in between are refused, yet keep the gap under the two minutes that would reset the clamp.
    long long const grant = 60 + 3600 * hour;
    for (t += 60; t < grant; t += 60) {
      g_now = t0 + t * kSec;
      EXPECT_EQ(burst(clamp, 1), 0u) << "t=" << t;
    }
    t = grant;
    g_now = t0 + t * kSec;
    EXPECT_EQ(burst(clamp, 10), 2u) << "hour " << hour;
  }
  // Two minutes of quiet restore the 16.
  g_now += 120 * kSec;
  EXPECT_FALSE(clamp.clamped());
  EXPECT_EQ(burst(clamp, 20), 16u);
  EXPECT_EQ(countOf(log.text(), "clamped message"), 16u + 8 + 4 + 2 + 2 + 16);
}

TEST(MsgClampRule, StackClampAlwaysPrints) {
  LogCapture log;
  for (int i = 0; i < 50; ++i) {
    // A new clamp in each round has its full allowance, so nothing is held back.
    MsgClamp once;
    EXPECT_TRUE(once.error("one-off %d\n", i));
  }
  EXPECT_EQ(countOf(log.text(), "one-off"), 50u);
  std::string text = log.text();
  EXPECT_EQ(text[text.find("one-off") - 2], 'E');
}

TEST(MsgClampThread, ReportsWithheldCountAndStops) {
  LogCapture log;
  {
    MsgClamp clamp;
    // Numbers 0 to 15 pass and 16 to 20 are withheld; the report then quotes the first withheld
    // text, number 16, and the count of 5.
    for (int i = 0; i < 21; ++i) clamp.warning("noisy %s %d\n", "site", i);
    EXPECT_EQ(clamp.getWithheld(), 5u);
    EXPECT_TRUE(vx_detail::msgClampThreadRunning());
    vx_detail::msgClampReportNow();
    std::string const expect = "W noisy site 16: 5 similar message(s) withheld\n";
    // Another thread writes the report, so the test looks for it repeatedly, for up to 20 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (countOf(log.text(), expect) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countOf(log.text(), expect), 1u) << log.text();
    EXPECT_EQ(clamp.getWithheld(), 0u);
    // Stopping reports what is still pending.
    for (int i = 0; i < 3; ++i) clamp.info("late %d\n", i);
  }
  {
    MsgClamp other;
    for (int i = 0; i < 19; ++i) other.info("pending %d\n", i);
    // Stopping reports the three withheld messages before it returns, so the log can be checked at
    // once.
    msgClampStopThread();
    EXPECT_FALSE(vx_detail::msgClampThreadRunning());
    EXPECT_EQ(countOf(log.text(), "I pending 16: 3 similar message(s) withheld\n"), 1u) << log.text();
    // The thread starts again at the next withheld message.
    other.info("pending again\n");
    EXPECT_TRUE(vx_detail::msgClampThreadRunning());
  }
  msgClampStopThread();
  // Its clamp was gone before any report: it reported them as it went.
  EXPECT_EQ(countOf(log.text(), "I late 0: 3 similar message(s) withheld\n"), 1u) << log.text();
}

TEST(MsgClampThread, FunctionLocalClampAtExit) {
  vxtest::TempDir dir;
  std::string rc = dir.file("rc", "debugfile -\n");   // messages on standard output
  msgtest::ChildResult r = msgtest::runChild({"clampexit"}, {"ZIROZIDRC=" + rc});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("CLAMP running=1"), std::string::npos) << r.out;
  // 16 pass; the exit-time shutdown stops the reporting thread, which
  // reports the rest once.
  EXPECT_EQ(countOf(r.out, "child clamp message"), 17u) << r.out;
  EXPECT_NE(r.out.find("24 similar message(s) withheld"), std::string::npos) << r.out;
}

TEST(MsgClampThread, WithheldAfterAnExplicitShutdownAreReportedAtExit) {
  vxtest::TempDir dir;
  std::string rc = dir.file("rc", "debugfile -\n");   // messages on standard output
  msgtest::ChildResult r = msgtest::runChild({"clampaftershutdown"}, {"ZIROZIDRC=" + rc});
  EXPECT_EQ(r.status, 0) << r.out;
  // 16 messages and one report that quotes the text make 17 matches.
  EXPECT_EQ(countOf(r.out, "after shutdown"), 17u) << r.out;
  EXPECT_NE(r.out.find("after shutdown 16: 14 similar message(s) withheld"), std::string::npos) << r.out;
}

TEST(MsgClampThread, StoppingWhileMessagesAreWithheld) {
  vxtest::TempDir dir;
  std::string rc = dir.file("rc", "");
  // If the helper hangs, it is killed after 30 seconds and its status becomes -1, which fails the
  // test.
  msgtest::ChildResult r = msgtest::runChild({"clamprace"}, {"ZIROZIDRC=" + rc}, 30);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("RACE done"), std::string::npos) << r.out;
}
