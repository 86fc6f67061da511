#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/locks.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "foundation/threadpause.h"
#include "vxtest.h"

namespace {

// Every callback of the test components, in call order.
class RegistryCallLog {
public:
  void add(std::string const& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // The names that ran the given callback, in order.
  std::vector<std::string> names(std::string const& callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (auto const& l : lines_) {
      size_t colon = l.find(':');
      if (l.substr(colon + 1) == callback) out.push_back(l.substr(0, colon));
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

RegistryCallLog g_log;

struct Component {
  // settleAfter: the settle check answers false this many times first; -1
  // never settles.
  Component(char const* name, unsigned priority, int settleAfter = 0, bool echo = false)
      : name(name), settleAfter(settleAfter), echo(echo),
        signals(name, *this, &Component::init, &Component::signal, &Component::check, &Component::stop,
                &Component::release, priority) {}

  bool note(char const* what) {
    g_log.add(name + ":" + what);
    // Echoed: the phases that run once per shutdown or init.
    if (echo && std::string(what) != "check" && std::string(what) != "signal")
      fprintf(stderr, "@%s:%s@\n", name.c_str(), what);
    return true;
  }
  bool init() { return note("init"); }
  bool signal() { return note("signal"); }
  bool check(bool report) {
    note("check");
    reports.push_back(report);
    if (settleAfter < 0 || static_cast<int>(reports.size()) <= settleAfter) {
      if (report) Subsystem::Registry::errMsg("%s: %d requests still open\n", name.c_str(), 3);
      return false;
    }
    return true;
  }
  bool stop() { return note("stop"); }
  bool release() { return note("release") && !failRelease; }

  std::string name;
  int settleAfter;
  bool echo;
  bool failRelease = false;
  std::vector<bool> reports;
  Subsystem::Signals<Component> signals;
};

// Only the components of this file, in the order they appear.
std::vector<std::string> only(std::vector<std::string> names, std::vector<std::string> const& mine) {
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](std::string const& n) {
                               return std::find(mine.begin(), mine.end(), n) == mine.end();
                             }),
              names.end());
  return names;
}

class Registry : public testing::Test {
protected:
  void SetUp() override {
    Subsystem::Registry::initSubsystems();  // undo an earlier test's shutdown
    g_log.clear();
  }
};

}  // namespace

TEST_F(Registry, PhasesRunHighestPriorityFirst) {
  Component ts("BufferedIOTsInit", 15);
  Component cmo("CachedMediaObj", 100);
  Component bio("BufferedIORegistry", 50);
  Component chunk("ChunkAlloc", 50);
  Subsystem::Registry::registerSignalHandlers(ts.signals);  // again: no effect
  std::vector<std::string> const mine = {"CachedMediaObj", "BufferedIORegistry", "ChunkAlloc",
                                         "BufferedIOTsInit"};

  EXPECT_TRUE(Subsystem::Registry::initSubsystems());  // nothing to undo yet
  EXPECT_TRUE(g_log.names("init").empty());

  EXPECT_TRUE(Subsystem::Registry::shutdownSubsystems());
  for (char const* phase : {"signal", "stop", "release"}) EXPECT_EQ(only(g_log.names(phase), mine), mine) << phase;
  std::vector<std::string> threePasses;
  for (int pass = 0; pass < 3; ++pass) threePasses.insert(threePasses.end(), mine.begin(), mine.end());
  EXPECT_EQ(only(g_log.names("check"), mine), threePasses);

  EXPECT_TRUE(Subsystem::Registry::initSubsystems());
  EXPECT_EQ(only(g_log.names("init"), mine), mine);
  g_log.clear();
  EXPECT_TRUE(Subsystem::Registry::initSubsystems());  // not shut down again: nothing
  EXPECT_TRUE(g_log.names("init").empty());

  cmo.failRelease = true;
  EXPECT_FALSE(Subsystem::Registry::shutdownSubsystems());
}

TEST_F(Registry, SettleRepeatsUntilThreeGoodPassesInARow) {
  Component late("BufferedIORegistry", 50, 2);
  long long start = Clock::nowRelative();
  EXPECT_TRUE(Subsystem::Registry::shutdownSubsystems());
  long long took = Clock::nowRelative() - start;
  EXPECT_EQ(late.reports, std::vector<bool>(5, false));  // F, F, T, T, T
  EXPECT_GE(took, 400000 - 5000);
  EXPECT_LT(took, 3000000);
}

TEST_F(Registry, UnsettledComponentIsReportedOnTheLastOfThirtyOnePasses) {
  Component stuck("CachedMediaObj", 100, -1);
  Component fine("BufferedIOTsInit", 15);
  vxtest::LogCapture log;
  bool ok = Subsystem::Registry::shutdownSubsystems();
  std::string err = log.bare();
  EXPECT_FALSE(ok);
  std::vector<bool> expected(31, false);
  expected.back() = true;
  EXPECT_EQ(stuck.reports, expected);
  EXPECT_EQ(fine.reports, expected);
  EXPECT_NE(err.find("CachedMediaObj: 3 requests still open\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("CachedMediaObj: 3 requests still open\n"), err.rfind("CachedMediaObj: 3 requests"));
  // The later phases still run.
  EXPECT_EQ(only(g_log.names("stop"), {"CachedMediaObj", "BufferedIOTsInit"}),
            (std::vector<std::string>{"CachedMediaObj", "BufferedIOTsInit"}));
  EXPECT_EQ(only(g_log.names("release"), {"CachedMediaObj", "BufferedIOTsInit"}),
            (std::vector<std::string>{"CachedMediaObj", "BufferedIOTsInit"}));
}

TEST_F(Registry, DestroyedRecordsLeaveTheRegistry) {
  { Component gone("Migrator", 50); }
  Component stays("OsPathSet", 25);
  EXPECT_TRUE(Subsystem::Registry::shutdownSubsystems());
  EXPECT_EQ(only(g_log.names("stop"), {"Migrator", "OsPathSet"}), std::vector<std::string>{"OsPathSet"});
}

namespace {
// Changes the registry from inside its callbacks.
struct Rearranger {
  std::unique_ptr<Component> lower = std::make_unique<Component>("AsyncIOThreadPool", 10);
  std::unique_ptr<Component> added;
  std::unique_ptr<Subsystem::Signals<Rearranger>> own;
  Rearranger() {
    own = std::make_unique<Subsystem::Signals<Rearranger>>("Rearranger", *this, nullptr, nullptr, nullptr,
                                                          &Rearranger::stop, &Rearranger::release, 60);
  }
  bool stop() {
    added = std::make_unique<Component>("BufferedIOPosixInit", 15);
    return true;
  }
  bool release() {
    lower.reset();  // later in this phase's snapshot: must be skipped
    own.reset();    // its own record, from inside its callback
    return true;
  }
};
}  // namespace

TEST_F(Registry, CallbacksMayRegisterAndUnregister) {
  Rearranger r;
  EXPECT_TRUE(Subsystem::Registry::shutdownSubsystems());
  std::vector<std::string> const mine = {"AsyncIOThreadPool", "BufferedIOPosixInit"};
  EXPECT_EQ(only(g_log.names("stop"), mine), std::vector<std::string>{"AsyncIOThreadPool"});
  EXPECT_EQ(only(g_log.names("release"), mine), std::vector<std::string>{"BufferedIOPosixInit"});
  EXPECT_EQ(r.own, nullptr);
}

namespace {
struct SlowStop {
  VexmarPosix::JLWSemaphore entered{0};
  std::atomic<bool> finished{false};
  std::unique_ptr<Subsystem::Signals<SlowStop>> signals;
  bool stop() {
    entered.post();
    waitMsec(100);
    finished = true;
    return true;
  }
};
}  // namespace

TEST_F(Registry, RecordDestroyedElsewhereWaitsForItsRunningCallback) {
  SlowStop s;
  s.signals = std::make_unique<Subsystem::Signals<SlowStop>>("ReadCompletionThread", s, nullptr, nullptr, nullptr,
                                                            &SlowStop::stop, nullptr, 50);
  std::thread shutdown([] { Subsystem::Registry::shutdownSubsystems(); });
  s.entered.wait();
  s.signals.reset();
  EXPECT_TRUE(s.finished.load());
  shutdown.join();
}

namespace {
Component* g_exitComponent = nullptr;  // reachable, and alive at exit

void runSteps(char const* steps) {
  g_exitComponent = new Component("AtExit", 20, 0, true);
  for (char const* s = steps; *s; ++s) {
    if (*s == 's') Subsystem::Registry::shutdownSubsystems();
    if (*s == 'i') Subsystem::Registry::initSubsystems();
  }
  std::exit(0);
}
}  // namespace

// The shutdown installed at the first registration runs at exit unless an
// explicit shutdown has run since the last init.
TEST(RegistryExit, ShutdownAtExitRunsOnceUnlessDoneExplicitly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    char const* steps;  // s: explicit shutdown, i: init
    char const* stderrPattern;
  } const cases[] = {
      {"", "^[^@]*@AtExit:stop@[^@]*@AtExit:release@[^@]*$"},
      {"s", "^[^@]*@AtExit:stop@[^@]*@AtExit:release@[^@]*$"},
      {"si", "^[^@]*@AtExit:stop@[^@]*@AtExit:release@[^@]*@AtExit:init@[^@]*"
             "@AtExit:stop@[^@]*@AtExit:release@[^@]*$"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.steps);
    EXPECT_EXIT(runSteps(c.steps), testing::ExitedWithCode(0), c.stderrPattern);
  }
}

TEST(RegistryExit, TraceOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("VXSSRLOG", "1", 1);
  EXPECT_EXIT(
      {
        Component traced("Traced", 7);
        Subsystem::Registry::shutdownSubsystems();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "VXSSRLOG: register \"Traced\" priority 7\n.*"
      "VXSSRLOG: signalShutdown \"Traced\" priority 7 -> true\n.*"
      "VXSSRLOG: checkFinished\\(quiet\\) \"Traced\" priority 7 -> true\n.*"
      "VXSSRLOG: stopThreads \"Traced\" priority 7 -> true\n.*"
      "VXSSRLOG: releaseMemory \"Traced\" priority 7 -> true\n");
  unsetenv("VXSSRLOG");
}

namespace {
// A thread of the library that idles until it is asked to stop: busy (in
// slices of 1 ms), or waiting for work in a pause after busyMs of work.
struct Idler {
  explicit Idler(int busyMs = -1) : busyMs(busyMs) {}
  int busyMs;  // -1: never waits for work
  ThreadPause pause;
  ThreadMethod<Idler> thread{*this, &Idler::run, "idler", 50, 0};
  void run() {
    for (int ms = 0; !thread.stopRequested() && (busyMs < 0 || ms < busyMs); ++ms) waitMsec(1);
    while (!thread.stopRequested()) pause.pause(thread, ThreadPause::kForever);
  }
  void stop() { pause.stop(thread, true); }
};

// In a fresh process (no thread of the library left over from other
// tests): registers two components, marks the given ones exact, leaves a
// thread of the library running (r), waiting for work (w), working for
// 20 ms and then waiting (l), started and ended (e) or none, shuts down and
// prints how many passes the settle made (its looks at the components).
void settleAlone(char const* exact, char thread, int firstLateAfter) {
  Component first("First", 30, firstLateAfter);
  Component second("Second", 20);
  if (std::strchr(exact, '1')) first.signals.markCheckExact();
  if (std::strchr(exact, '2')) second.signals.markCheckExact();
  Idler idler(thread == 'w' ? 0 : thread == 'l' ? 20 : -1);
  if (thread != '-') idler.thread.start();
  if (thread == 'e') idler.stop();
  // The waiting one has reached its wait.
  while (thread == 'w' && !idler.pause.idle()) waitMsec(1);
  Subsystem::Registry::shutdownSubsystems();
  fprintf(stderr, "@passes=%zu@\n", second.reports.size());
  std::exit(0);
}
}  // namespace

// The passes after the first good one wait for work still under way; when
// no thread of the library runs and every check is exact, none can be.
TEST(RegistrySettle, FirstGoodPassEndsItWhenNothingCanBeInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    char const* exact;   // the components marked exact: "1", "2", "12"
    char thread;         // a thread of the library: '-' none, 'r' running, 'e' ended
    int firstLateAfter;  // unfinished answers of the first component
    char const* passes;
  } const cases[] = {
      {"12", '-', 0, "@passes=1@"},  // nothing pending: one pass
      {"12", 'e', 0, "@passes=1@"},  // a thread that has ended is not in flight
      {"12", '-', 2, "@passes=3@"},  // F, F, then the first good pass ends it
      {"12", 'r', 0, "@passes=3@"},  // a running thread may still hand out work
      {"12", 'w', 0, "@passes=1@"},  // a thread waiting for work is not running
      {"12", 'l', 0, "@passes=2@"},  // one more look once it waits, before the next pass
      {"1", 'w', 0, "@passes=3@"},   // ... which needs exact answers too
      {"1", '-', 0, "@passes=3@"},   // an answer not marked exact
      {"", '-', 0, "@passes=3@"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.exact) + " " + c.thread + " " + std::to_string(c.firstLateAfter));
    EXPECT_EXIT(settleAlone(c.exact, c.thread, c.firstLateAfter), testing::ExitedWithCode(0), c.passes);
  }
}
