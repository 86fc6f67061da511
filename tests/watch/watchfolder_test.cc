// Watch folders at work on real folders: files dropped, renamed in or
// planted by the test, found by the folder poll, handled by worker tasks
// through a rule whose action the test holds open (a gate) until it has
// looked at the folder. The waits before a file is handled are lowered
// through watchSvcDelayMs, the poll through fileWatchDelay; the tests wait
// for conditions, each with a bound, and compare orders and log lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileio/fileiodebug.h"
#include "vxtest.h"
#include "watch/watchactions.h"
#include "watch/watchdebug.h"
#include "watch/watchfolder.h"
#include "watch/watchrules.h"

namespace {

using WatchService::WatchFolder;

// What the gate action saw.
struct WfProbe {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int maxRunning = 0;
  std::vector<std::string> started;    // names, in the order the rule ran
  std::vector<std::string> finished;
  std::vector<bool> lockFileSeen;      // per started file

  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  template <class P> bool waitFor(P pred, int ms = 20000) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return pred(*this); });
  }
  size_t startedCount() {
    std::lock_guard<std::mutex> l(m);
    return started.size();
  }
};

std::string wfName(std::string const& path) { return path.substr(path.rfind('/') + 1); }
std::string wfLockOf(std::string const& path) { return WatchFolder::markPathOf(path); }
std::string wfMarkName(std::string const& name) { return wfName(WatchFolder::markPathOf("/x/" + name)); }

bool wfIsLink(std::string const& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An action that records the file, whether its lock file is there, and
// then waits until the test opens the gate or the folder stops (as a save
// in progress watches its folder). It logs its start so that the test can
// place it among the workers' lines.
class WfGateAction : public WatchService::Action {
public:
  WfGateAction(std::shared_ptr<WfProbe> probe, std::string const& tag)
      : Action({{"tag", tag}}), probe_(std::move(probe)) {}
  bool validate() const override { return true; }
  char const* getName() const override { return "gate"; }
  bool execute(std::string const& file, WatchFolder const& folder) const override {
    debugMsg("gate action starts %s\n", file.c_str());
    std::unique_lock<std::mutex> l(probe_->m);
    probe_->started.push_back(wfName(file));
    probe_->lockFileSeen.push_back(vxtest::fileExists(wfLockOf(file)));
    probe_->maxRunning = std::max(probe_->maxRunning, ++probe_->running);
    probe_->cv.notify_all();
    while (!probe_->open && folder.isWatching()) probe_->cv.wait_for(l, std::chrono::milliseconds(5));
    --probe_->running;
    probe_->finished.push_back(wfName(file));
    probe_->cv.notify_all();
    return true;
  }

private:
  std::shared_ptr<WfProbe> probe_;
};

// A folder of the given path whose one rule runs the gate action.
WatchFolder* wfFolder(std::string const& path, unsigned maxWorkers, std::shared_ptr<WfProbe> const& probe,
                      std::string const& tag = "a") {
  WatchFolder* folder = new WatchFolder(path, maxWorkers);
  WatchService::Rule* rule = WatchService::Rule::create();
  rule->addAction(*new WfGateAction(probe, tag));
  folder->addRule(*rule);
  return folder;
}

WatchFolder* wfRunning(std::string const& path) {
  VexmarPosix::ScopeLock<WatchService::WatchLock> registry(WatchFolder::s_mutex);
  auto it = WatchFolder::s_watchFolders.find(path);
  return it == WatchFolder::s_watchFolders.end() ? nullptr : it->second;
}

// Worker tasks started, counted on their way to taskCreate.
std::atomic<int> wfStarts{0};
std::atomic<int> wfRefusals{0};   // starts still to refuse
TaskHandle wfCountingStarter(TaskEntry entry, char const* name, unsigned priority, unsigned stack, void* arg) {
  if (wfRefusals.load() > 0) {
    --wfRefusals;
    return 0;
  }
  ++wfStarts;
  return taskCreate(entry, name, priority, stack, arg);
}

// Microseconds of the day of a log line's "MM/DD hh:mm:ss.uuuuuu" prefix,
// for the first line holding what; -1 when none does.
long long wfLoggedAt(std::string const& log, std::string const& what) {
  for (std::string const& line : vxtest::linesOf(log)) {
    if (line.find(what) == std::string::npos || line.size() < 21) continue;
    int h = 0, m = 0, s = 0, us = 0;
    if (sscanf(line.c_str() + 6, "%d:%d:%d.%d", &h, &m, &s, &us) != 4) continue;
    return ((h * 60LL + m) * 60 + s) * 1000000LL + us;
  }
  return -1;
}

class WatchFolderWork : public testing::Test {
protected:
  void SetUp() override {
    WatchFolder::destroyAll();
    wfStarts = 0;
    wfRefusals = 0;
    WatchFolder::s_taskStarter = &wfCountingStarter;
  }
  void TearDown() override {
    probe->release();
    WatchFolder::destroyAll();
    WatchFolder::s_taskStarter = &taskCreate;
  }
  // Drops a file into the folder.
  std::string drop(std::string const& name) { return dir.file(name, "data of " + name); }

  vxtest::TempDir dir;
  vxtest::LogCapture log;   // the service's log, off the test's output
  std::shared_ptr<WfProbe> probe = std::make_shared<WfProbe>();
  vxtest::DebugValue delay{watchSvcDelayMs, 20};
  vxtest::DebugValue poll{fileWatchDelay, 20};
};

// A configuration equal to the running one leaves the folder, its queued
// file and its worker alone; a changed one is refused while a file is in
// progress, and the old configuration goes on with both files.
TEST_F(WatchFolderWork, NewConfigurationWhileAFileIsInProgress) {
  struct {
    char const* name;
    unsigned maxWorkers;
    char const* tag;
    bool accepted;
  } const rows[] = {{"equal", 1, "a", true}, {"other worker count", 3, "a", false}, {"other rule", 1, "b", false}};
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    probe = std::make_shared<WfProbe>();
    vxtest::DebugValue bits(watchSvcDbg, 1u << WatchService::dbgWatch);
    size_t const refusals = log.count("cannot be stopped to reconfigure");
    ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 1, probe)));
    WatchFolder* const running = wfRunning(dir.path());
    drop(std::string(row.name) + "-1.mxf");
    ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 1; }));
    std::string const second = drop(std::string(row.name) + "-2.mxf");
    ASSERT_TRUE(vxtest::eventually([&] { return log.has("filename=" + second + ") --> added to queue"); }, 20000))
        << log.text();
    EXPECT_EQ(WatchFolder::create(wfFolder(dir.path(), row.maxWorkers, probe, row.tag)), row.accepted);
    EXPECT_EQ(wfRunning(dir.path()), running);
    EXPECT_EQ(running->getMaxWorkers(), 1u);
    EXPECT_EQ(log.count("folder is already under watch but cannot be stopped to reconfigure") - refusals,
              row.accepted ? 0u : 1u)
        << log.text();
    probe->release();
    ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 2; }));
    EXPECT_EQ(probe->started,
              (std::vector<std::string>{std::string(row.name) + "-1.mxf", std::string(row.name) + "-2.mxf"}));
    EXPECT_EQ(wfStarts.load(), 1) << "one worker handled both files";
    WatchFolder::destroyAll();
    wfStarts = 0;
  }
}

// With two workers allowed, five files start exactly two, and the other
// files wait until one of them is free.
TEST_F(WatchFolderWork, NeverMoreWorkersThanAllowed) {
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  drop("f1.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 1; }));
  for (char const* name : {"f2.mxf", "f3.mxf", "f4.mxf", "f5.mxf"}) drop(name);
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 2; }));
  EXPECT_EQ(wfStarts.load(), 2);
  probe->release();
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 5; }));
  EXPECT_EQ(wfStarts.load(), 2);
  EXPECT_EQ(probe->maxRunning, 2);
}

// The wait before a file is handled: the delay knob alone when nothing
// else of the folder is in progress, one second more beside a file in
// progress. The load each worker saw is in its log line; the waits are at
// least as long as it says.
TEST_F(WatchFolderWork, DelayGrowsWithTheFilesInProgress) {
  vxtest::DebugValue longer(watchSvcDelayMs, 200);
  vxtest::DebugValue bits(watchSvcDbg, 1u << WatchService::dbgWorkers);
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  std::string const alone = drop("alone.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 1; }));
  std::string const beside = drop("beside.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 2; }));
  probe->release();
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 2; }));
  std::string const text = log.text();
  struct {
    std::string path;
    char const* load;
    long long atLeastUs;
  } const rows[] = {{alone, "0.00", 200000}, {beside, "1.00", 1200000}};
  for (auto const& row : rows) {
    SCOPED_TRACE(row.path);
    std::string const preparing = "preparing to process " + row.path + " with load=";
    long long const took = wfLoggedAt(text, preparing);
    long long const ran = wfLoggedAt(text, "gate action starts " + row.path);
    ASSERT_GE(took, 0) << text;
    ASSERT_GE(ran, 0) << text;
    EXPECT_TRUE(vxtest::contains(text, preparing + row.load + "...")) << text;
    EXPECT_GE(ran - took, row.atLeastUs);
  }
}

// While its rule runs a file has its lock file beside it; afterwards the
// lock file is gone.
TEST_F(WatchFolderWork, LockFileLivesWhileTheRuleRuns) {
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  drop("clip.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 1; }));
  EXPECT_TRUE(vxtest::fileExists(dir / wfMarkName("clip.mxf")));
  EXPECT_EQ(vxtest::readFile(dir / wfMarkName("clip.mxf")), WatchFolder::kMarkText);
  probe->release();
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 1; }));
  EXPECT_TRUE(vxtest::eventually([&] { return !vxtest::fileExists(dir / wfMarkName("clip.mxf")); }));
  EXPECT_EQ(probe->lockFileSeen, std::vector<bool>{true});
}

// A lock file planted as a link is never followed: its target keeps its
// bytes, the file is left to whoever holds the lock, and the next file is
// handled as usual.
TEST_F(WatchFolderWork, PlantedLockLinkIsNeverFollowed) {
  vxtest::TempDir elsewhere;
  std::string const target = elsewhere.file("precious", "keep these bytes");
  vxtest::DebugValue bits(watchSvcDbg, 1u << WatchService::dbgWorkers);
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 1, probe)));
  ASSERT_FALSE(dir.link(wfMarkName("victim.mxf"), target).empty());
  std::string const victim = drop("victim.mxf");
  ASSERT_TRUE(vxtest::eventually([&] { return log.has(victim + " is locked by "); }, 20000)) << log.text();
  EXPECT_EQ(vxtest::readFile(target), "keep these bytes");
  EXPECT_TRUE(wfIsLink(dir / wfMarkName("victim.mxf")));
  probe->release();
  drop("next.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 1; }));
  EXPECT_EQ(probe->started, std::vector<std::string>{"next.mxf"});
  EXPECT_EQ(vxtest::readFile(target), "keep these bytes");
}

// What the folder takes: a file created or renamed into it, a file moved
// in over a name it had seen, and one rewritten in place (another size or
// time is another file). What it leaves: dot names and files that were
// there before and stay as they were. A file dropped last shows that the
// poll has looked at all of them.
TEST_F(WatchFolderWork, TakesNewRenamedAndReplacedFiles) {
  vxtest::TempDir outside;
  std::string const old = drop("old.mxf");
  std::string const replaced = drop("replaced.mxf");
  drop("kept.mxf");
  std::string const incoming = outside.file("moved.mxf", "moved in");
  std::string const over = outside.file("replaced.mxf", "the same name, another file");
  probe->release();
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  drop(".hidden.mxf");
  vxtest::writeFile(old, "changed bytes of a file the folder held before");
  ASSERT_EQ(rename(incoming.c_str(), (dir / "moved.mxf").c_str()), 0);
  ASSERT_EQ(rename(over.c_str(), replaced.c_str()), 0);
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 3; }));
  drop("sentinel.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 4; }));
  std::vector<std::string> started = probe->started;
  std::sort(started.begin(), started.begin() + 3);
  EXPECT_EQ(started, (std::vector<std::string>{"moved.mxf", "old.mxf", "replaced.mxf", "sentinel.mxf"}));
}

// Starting a folder removes the marks an earlier run left, and nothing
// else: a user's dot files stay, and so does a file that only has a mark's
// name.
TEST_F(WatchFolderWork, StartRemovesOnlyLeftoverMarks) {
  std::string const mark = dir.file(wfMarkName("clip.mxf"), WatchFolder::kMarkText);
  drop(".clip.mxf");
  drop(".userdotfile");
  drop(wfMarkName("other.mxf"));   // a mark's name, a user's bytes
  drop("clip.mxf");
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  EXPECT_FALSE(vxtest::fileExists(mark));
  EXPECT_TRUE(vxtest::fileExists(dir / ".clip.mxf"));
  EXPECT_EQ(vxtest::readFile(dir / ".userdotfile"), "data of .userdotfile");
  EXPECT_TRUE(vxtest::fileExists(dir / wfMarkName("other.mxf")));
  EXPECT_TRUE(vxtest::fileExists(dir / "clip.mxf"));
}

// A worker task that cannot be started is logged and does not hold up the
// event: the file stays queued, and the worker the next event starts
// handles both, the older first.
TEST_F(WatchFolderWork, WorkerThatCannotStartLeavesTheFileQueued) {
  probe->release();
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 1, probe)));
  wfRefusals = 1;
  std::string const first = drop("first.mxf");
  ASSERT_TRUE(vxtest::eventually([&] { return log.has("could not start a worker"); }, 20000)) << log.text();
  EXPECT_EQ(probe->startedCount(), 0u);
  drop("second.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.finished.size() == 2; }));
  EXPECT_EQ(probe->started, (std::vector<std::string>{"first.mxf", "second.mxf"}));
  EXPECT_EQ(wfStarts.load(), 1);
}

// Concurrency: a new configuration arrives from another thread while a
// file is in progress, then the folder is destroyed with its worker busy;
// the busy rule sees the folder stop and the destroy waits for it. The
// registry's lock is taken before the folder's (checked in test builds).
TEST_F(WatchFolderWork, ReconfigureAndDestroyWhileBusy) {
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  drop("busy1.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 1; }));
  drop("busy2.mxf");
  ASSERT_TRUE(probe->waitFor([](WfProbe& p) { return p.running == 2; }));
  std::string const path = dir.path();
  bool const replaced = vxtest::onOtherThread([&] { return WatchFolder::create(wfFolder(path, 2, probe, "b")); });
  EXPECT_FALSE(replaced);
  bool const destroyed = vxtest::onOtherThread([&] {
    VexmarPosix::ScopeLock<WatchService::WatchLock> registry(WatchFolder::s_mutex);
    return WatchFolder::destroyLocked(path);
  });
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(wfRunning(path), nullptr);
  std::lock_guard<std::mutex> l(probe->m);
  EXPECT_EQ(probe->finished.size(), 2u);
  EXPECT_EQ(probe->running, 0);
}

// The listing of the registry names each folder with its worker count and
// rules.
TEST_F(WatchFolderWork, DumpListsTheFolders) {
  WatchFolder::dump();
  EXPECT_TRUE(log.has("  No watch folders defined\n"));
  ASSERT_TRUE(WatchFolder::create(wfFolder(dir.path(), 2, probe)));
  WatchFolder::dump();
  EXPECT_TRUE(log.has("  folder=" + dir.path() + "[2],<if()then(gate{tag=a})fail()>\n")) << log.text();
}

}  // namespace
