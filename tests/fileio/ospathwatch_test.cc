// The "path watch" thread: the pace of its visits, change notices from real
// file changes, forced notices, callbacks that re-enter the set, requests
// parked while a pair is examined, and the shutdown phases.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/rwbuffer.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/tracefileio.h"
#include "fileio/fileiodebug.h"
#include "pathwatch_testutil.h"
#include "vxtest.h"

namespace {
typedef AutoReleasePtr<OsPathPair> PairRef;
typedef BridgeAnchor<struct Watcher, BasicIOTypes::Change const&, bool> ChangeAnchor;

unsigned long long diskVersion(std::string const& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned long long>(st.st_mtim.tv_sec * 1000000LL + st.st_mtim.tv_nsec / 1000 + st.st_size);
}

struct Notice {
  std::string path;
  unsigned long long id;
  unsigned long long version;
  bool forced;
  std::string thread;
};

// Records every change notice; optionally runs extra work inside the callback.
struct Watcher {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Notice> notices;
  std::function<void(BasicIOTypes::Change const&)> inside;

  bool onChange(BasicIOTypes::Change const& c) {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (inside) inside(c);
    std::lock_guard<std::mutex> guard(mutex);
    notices.push_back(Notice{c.path, c.id.getId(), c.version, c.forced, name});
    cv.notify_all();
    return true;
  }
  bool waitFor(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> guard(mutex);
    return cv.wait_for(guard, std::chrono::milliseconds(ms), [&] { return notices.size() >= n; });
  }
  size_t size() {
    std::lock_guard<std::mutex> guard(mutex);
    return notices.size();
  }
};

// A watched file in a temporary folder with a short change period.
class OsPathWatchTest : public testing::Test {
protected:
  // The thread starts afresh with each test's period, and the period of
  // the tests before comes back afterwards.
  void SetUp() override {
    TraceFileIO::getRef();
    delay.emplace(fileWatchDelay, 200u, vxtest::DebugValue::throughHook);
    pwtest::restartPathWatch();
  }
  void TearDown() override {
    OsPathSet::getRef().removeCb(&anchor, OsPathId(0));
    OsPathSet::getRef().removeCb(&anchor2, OsPathId(0));
    delay.reset();
    pwtest::restartPathWatch();
  }
  PairRef watch(std::string const& path, ChangeAnchor& cb, unsigned long long notifyId = 0) {
    PairRef p(OsPathSet::getRef().add(path.c_str()));
    OsPathId id = p->getCurrentId();
    FsFileIO::addCb(&cb, BasicIOTypes::PathWatch(notifyId ? OsPathId(notifyId) : id, id), diskVersion(path));
    return p;
  }

  std::optional<vxtest::DebugValue> delay;
  vxtest::TempDir dir;
  Watcher watcher, watcher2;
  ChangeAnchor anchor{watcher, &Watcher::onChange};
  ChangeAnchor anchor2{watcher2, &Watcher::onChange};
};
}  // namespace

TEST_F(OsPathWatchTest, SpreadsVisitsOverThePeriod) {
  fileWatchDelay.set(400u);
  std::vector<PairRef> pairs;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    vxtest::writeFile(paths.back(), "x");
    pairs.push_back(watch(paths.back(), anchor));
  }
  // Each visit asks the buffered I/O registry for the file's information,
  // which its registry trace shows.
  vxtest::DebugValue traces(bufferIoDebug, 1u << bioDbgRegistry);
  vxtest::LogCapture log;
  std::this_thread::sleep_for(std::chrono::milliseconds(2400));
  // About one visit per file every 400 ms (one file every 100 ms).
  for (size_t i = 0; i < paths.size(); ++i) {
    unsigned visits = static_cast<unsigned>(log.count("::getInfo(" + paths[i] + ")\n"));
    EXPECT_GE(visits, 2u) << paths[i];
    EXPECT_LE(visits, 9u) << paths[i];
  }
  EXPECT_EQ(watcher.size(), 0u);   // nothing changed
}

TEST_F(OsPathWatchTest, RealChangesDeliverOneNoticeEach) {
  std::string path = dir / "clip.mxf";
  vxtest::writeFile(path, "abc");
  PairRef p = watch(path, anchor, 0x77);
  // Changed by other processes, as an operator's tools would.
  ASSERT_EQ(system(("truncate -s +1 '" + path + "'").c_str()), 0);   // size changes
  ASSERT_TRUE(watcher.waitFor(1));
  unsigned long long v1 = diskVersion(path);
  ASSERT_EQ(system(("touch -d 2001-01-01 '" + path + "'").c_str()), 0);   // modification time changes
  ASSERT_TRUE(watcher.waitFor(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::lock_guard<std::mutex> guard(watcher.mutex);
  ASSERT_EQ(watcher.notices.size(), 2u);
  EXPECT_EQ(watcher.notices[0].version, v1);
  EXPECT_EQ(watcher.notices[1].version, diskVersion(path));
  for (Notice const& n : watcher.notices) {
    EXPECT_EQ(n.path, path);
    EXPECT_EQ(n.id, 0x77u);
    EXPECT_FALSE(n.forced);
    EXPECT_EQ(n.thread, "path watch");
  }
}

TEST_F(OsPathWatchTest, ForcedNoticeComesOnce) {
  std::string path = dir / "f";
  vxtest::writeFile(path, "x");
  PairRef p = watch(path, anchor);
  BasicFileIO::forceFileChangeCb(p->getCurrentId());
  ASSERT_TRUE(watcher.waitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::lock_guard<std::mutex> guard(watcher.mutex);
  ASSERT_EQ(watcher.notices.size(), 1u);
  EXPECT_TRUE(watcher.notices[0].forced);
}

TEST_F(OsPathWatchTest, CallbackMayUseTheSet) {
  std::string path = dir / "f";
  vxtest::writeFile(path, "x");
  PairRef p = watch(path, anchor);
  OsPathId id = p->getCurrentId();
  watcher.inside = [&](BasicIOTypes::Change const& c) {
    PairRef a(OsPathSet::getRef().add(c.path));
    PairRef f(OsPathSet::getRef().find(id));
    EXPECT_EQ(a.get(), f.get());
    FsFileIO::removeCb(&anchor, id);
  };
  BasicFileIO::forceFileChangeCb(id);
  ASSERT_TRUE(watcher.waitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(OsPathSet::getRef().watchSize(), 0u);
  EXPECT_EQ(watcher.size(), 1u);
}

TEST_F(OsPathWatchTest, RequestDuringExaminationAppliesAfterwards) {
  std::string path = dir / "f";
  vxtest::writeFile(path, "x");
  PairRef p = watch(path, anchor);
  OsPathId id = p->getCurrentId();
  std::mutex gate;
  std::condition_variable gateCv;
  bool entered = false, release = false;
  watcher.inside = [&](BasicIOTypes::Change const&) {
    std::unique_lock<std::mutex> g(gate);
    entered = true;
    gateCv.notify_all();
    gateCv.wait(g, [&] { return release; });
  };
  BasicFileIO::forceFileChangeCb(id);
  {
    std::unique_lock<std::mutex> g(gate);
    ASSERT_TRUE(gateCv.wait_for(g, std::chrono::seconds(5), [&] { return entered; }));
  }
  // The pair is under examination: the new callback is parked.
  FsFileIO::addCb(&anchor2, BasicIOTypes::PathWatch(id, id), diskVersion(path));
  EXPECT_EQ(p->getCb().cb, &anchor);
  {
    std::lock_guard<std::mutex> g(gate);
    release = true;
  }
  gateCv.notify_all();
  ASSERT_TRUE(watcher.waitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(OsPathSet::getRef().watchSize(), 1u);   // still watched, now for the new callback
  BasicFileIO::forceFileChangeCb(id);
  EXPECT_TRUE(watcher2.waitFor(1));
}

TEST_F(OsPathWatchTest, ShutdownDrainsAndStops) {
  std::vector<PairRef> pairs;
  for (int i = 0; i < 3; ++i) {
    std::string path = dir / ("f" + std::to_string(i));
    vxtest::writeFile(path, "x");
    pairs.push_back(watch(path, anchor));
  }
  OsPathSet& set = OsPathSet::getRef();
  EXPECT_TRUE(set.watchThreadRunning());
  EXPECT_EQ(set.watchSize(), 3u);
  EXPECT_TRUE(set.signalShutdownCb());
  for (int i = 0; i < 100 && set.watchSize() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(set.watchSize(), 0u);
  for (PairRef const& p : pairs) EXPECT_EQ(p->getCb().cb, nullptr);
  EXPECT_TRUE(set.stopThreadsCb());
  EXPECT_FALSE(set.watchThreadRunning());
  EXPECT_TRUE(set.initCb());
}

// With nothing to watch the thread sleeps without a time limit, and the
// next watch request wakes it: a change of the new file is still noticed.
TEST_F(OsPathWatchTest, IdleWithNothingWatchedUntilAWatchComes) {
  OsPathSet& set = OsPathSet::getRef();
  std::string first = dir / "first";
  vxtest::writeFile(first, "x");
  PairRef p = watch(first, anchor);
  ASSERT_TRUE(set.watchThreadRunning());
  EXPECT_FALSE(set.watchThreadIdle());
  FsFileIO::removeCb(&anchor, p->getCurrentId());
  ASSERT_TRUE(vxtest::eventually([&] { return set.watchThreadIdle(); }));
  std::string second = dir / "second";
  vxtest::writeFile(second, "x");
  PairRef q = watch(second, anchor2);
  BasicFileIO::forceFileChangeCb(q->getCurrentId());
  ASSERT_TRUE(watcher2.waitFor(1));
  EXPECT_EQ(watcher.size(), 0u);
}
