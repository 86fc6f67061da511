// The migrator: its thread, its registry callbacks, closing an array while
// its copies run, and giving up when the thread does not run.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/subsystem.h"
#include "memfile_testutil.h"
#include "virtualarray_testutil.h"
#include "vxtest.h"

namespace {

using memfile::MemFileIO;
using vatest::U32Array;
using vatest::back;
using vatest::maps;
using vatest::rampFile;
using vatest::client;
using vxtest::str;

// Whether a thread of this process carries the name.
bool threadNamed(std::string const& name) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string comm = vxtest::readFile(std::string("/proc/self/task/") + e->d_name + "/comm");
    if (comm == name + "\n") found = true;
  }
  closedir(d);
  return found;
}


}  // namespace

TEST(Migrator, ItsThreadReallyRuns) {
  Migrator* m = Migrator::getMigrator();
  EXPECT_EQ(Migrator::getMigrator(), m);
  EXPECT_TRUE(vxtest::eventually([&] { return m->running() && threadNamed("virt migrator"); }, 20000));
}

TEST(Migrator, ShutdownPhasesEndTheThreadAndFreeTheSingleton) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Migrator::getMigrator();
        bool started = vxtest::eventually([] { return threadNamed("virt migrator"); }, 20000);
        Subsystem::Registry::shutdownSubsystems();
        bool stopped = !threadNamed("virt migrator");
        // Released: the next use builds a new migrator with a new thread.
        Migrator* again = Migrator::getMigrator();
        bool restarted = again->running() && vxtest::eventually([] { return threadNamed("virt migrator"); }, 20000);
        std::exit(started && stopped && restarted ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Migrator, CheckFinishedReportsAQueuedCopy) {
  AutoRefPtr<MemFileIO> f1 = rampFile(100, 16384), f2 = rampFile(100, 16384);
  U32Array a1, a2;
  back(a1, f1, 100);
  back(a2, f2, 100);
  f1->hold();
  a1.mapIndex(100, 8192);
  ASSERT_TRUE(f1->waitHeld());   // the first copy runs ...
  a2.mapIndex(100, 8192);        // ... and the second waits in the queue
  Migrator* m = Migrator::getMigrator();
  bool finished = true;
  std::string out = vxtest::captured([&] { finished = m->checkFinishedCb(true); });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(vxtest::contains(out, "Migrator::releaseObjCb: m_list not empty\n")) << out;
  EXPECT_FALSE(m->checkFinishedCb(false));
  f1->unhold();
  EXPECT_TRUE(vxtest::eventually([&] { return m->idle(); }, 20000));
  EXPECT_TRUE(m->checkFinishedCb(true));
  EXPECT_EQ(maps(a2.map()), "{[0:100]@8192}");
}

TEST(Migrator, ClosingForAllClientsWaitsForTheCopies) {
  AutoRefPtr<MemFileIO> f = rampFile(100, 16384);
  U32Array a;
  back(a, f, 100);
  f->hold();
  a.mapIndex(100, 8192);
  ASSERT_TRUE(f->waitHeld());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    a.close(nullptr);
    closed = true;
  });
  // While the copy is held the close cannot end; its idle countdown would
  // have given up long before this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(closed.load());
  f->unhold();
  closer.join();
  EXPECT_EQ(maps(a.map()), "{[0:100]@8192}");
  a.close(client(1));   // one client only: nothing to wait for
}

TEST(Migrator, WaitingGivesUpWhenTheThreadDoesNotRun) {
  vxtest::LogCapture log;
  Migrator* m = Migrator::getMigrator();
  ASSERT_TRUE(m->stopThreadsCb());
  EXPECT_FALSE(m->running());
  {
    AutoRefPtr<MemFileIO> f = rampFile(100, 16384);
    U32Array a;
    back(a, f, 100);
    a.mapIndex(100, 8192);   // queued, never copied
    a.close(nullptr);        // returns at once with a report
    EXPECT_TRUE(log.has(": the migrator is not running\n")) << log.text();
    EXPECT_EQ(maps(a.map()), "{[0:100]@0,1s,[100:0]@8192,1d}");
    EXPECT_EQ(a.get(50), 151u);   // still read from the old place
    ASSERT_TRUE(m->releaseMemCb());
    EXPECT_TRUE(log.has("Migrator: map list not empty\n"));
  }
  EXPECT_TRUE(Migrator::getMigrator()->running());   // a new one
}
