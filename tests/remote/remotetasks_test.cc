// The server's table of remote tasks and its copy pool, driven through the
// procedures in this process: which idle handles expire and when, what a
// host init leaves, the pool's limit and reuse, and disposal of copiers
// exactly once whoever lets go last.
#include "remote/remotehost.h"
#include "remotecopies_testutil.h"

namespace {

using remotetest::HeldCopies;
using remotetest::inTable;
using remotetest::setIdle;
using remotetest::svcCopierCreate;
using remotetest::svcCopy;
using remotetest::svcCopyDone;
using remotetest::svcHostInit;
using remotetest::svcMovieCreate;
using vxtest::DebugValue;
using vxtest::LogCapture;

// The start of a handle's text in the log when handles are not numbered: 5001 gives "5001/0x". It
// stops before the pointer's digits, which a test can't know ahead.
std::string handleText(uint32_t h) { return std::to_string(static_cast<int>(h)) + "/0x"; }

// A small ffmpeg-made MXF and a free name for its copy.
// (Dated an hour back: the copier follows a source written just now as a
// recording.)
std::string tinyMxf() {
  // 0.2 seconds at 25 Hz make 5 frames, the count that BackgroundCopiesBesideRequests looks for in
  // its copies; change both together.
  std::string const path = vxtest::ffmpegSource("remote_tiny.mxf",
                                                "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -c:v mpeg2video -g 1 "
                                                "-pix_fmt yuv422p -b:v 2M -threads 1 -f mxf");
  if (!path.empty()) vxtest::run("touch -d '-1 hour' '" + path + "'");
  // The path may be empty, so callers assert on it before they start a copy.
  return path;
}

// The counter holds the last handle given, and the next is one more. 0xFFFFFFFF + 1 wraps to 0,
// which is skipped, so 1 follows; 0 has to stay free because backgroundHandle() uses it for "no
// background copy".
TEST(RemoteHandles, CounterWrapsPastZeroToOne) {
  struct Row {
    uint32_t counter;
    uint32_t next;
  } const rows[] = {{0xFFFFFFFEu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 1u}, {0u, 1u}, {41u, 42u}};
  for (Row const& r : rows) {
    g_handle.setCounter(r.counter);
    EXPECT_EQ(g_handle.newHandle(), r.next) << r.counter;
  }
}

TEST(RemoteHandles, EachCreationExpiresOnlyTheLowestIdleMovie) {
  // Tasks left by other tests would compete with this test's movies for being the lowest idle
  // handle.
  prepareForShutdown();
  DebugValue timeout(remoteMediaApiHandleTimeout, 1);
  DebugValue calls(remoteMediaApiDbg, 1);
  LogCapture log;
  // From 5000 the four movies get rising handles well away from the wrap, so a is the lowest and b
  // the next.
  g_handle.setCounter(5000);
  uint32_t const a = svcMovieCreate(), b = svcMovieCreate(), c = svcMovieCreate(), d = svcMovieCreate();
  setIdle(a, 2);
  setIdle(b, 2);
  setIdle(c, 1);   // exactly the time-out: not yet
  setIdle(d, 5);
  // A lookup makes a handle fresh again.
  EXPECT_NE(RemoteTask::getMovieHandle(d), nullptr);

  // After the idle times are set, a and b are overdue, c is just at the limit and d was made fresh
  // by the lookup. The first creation takes a and leaves b, though b is overdue too; the second
  // takes b; the third finds nothing to take.
  struct Step {
    char const* what;
    std::vector<uint32_t> left;
  } const steps[] = {
      {"first creation", {b, c, d}},
      {"second creation", {c, d}},
      {"third creation", {c, d}},
  };
  std::vector<uint32_t> made;
  for (Step const& s : steps) {
    made.push_back(svcMovieCreate());
    for (uint32_t h : {a, b, c, d})
      EXPECT_EQ(inTable(h), std::find(s.left.begin(), s.left.end(), h) != s.left.end()) << s.what << " " << h;
  }
  EXPECT_EQ(log.count("cleanOldHandles(false): deleting " + handleText(a)), 1u) << log.text();
  EXPECT_EQ(log.count("cleanOldHandles(false): deleting " + handleText(b)), 1u) << log.text();
  // The total of two rules out a deletion of c, d or one of the new movies, which the two counts
  // above would not show.
  EXPECT_EQ(log.count("cleanOldHandles(false): deleting "), 2u) << log.text();
  // Shutdown does not look at idle time: the movies just made are still fresh and must go as well.
  prepareForShutdown();
  for (uint32_t h : made) EXPECT_FALSE(inTable(h));
}

// Neither object is made idle, so the movie goes because of the host init itself and not by the
// time-out. The copier stays usable under its handle and is destroyed by its own call.
TEST(RemoteHandles, HostInitLeavesCopiersNeverAskedToCopy) {
  prepareForShutdown();
  DebugValue timeout(remoteMediaApiHandleTimeout, 1);
  uint32_t const copier = svcCopierCreate();
  uint32_t const movie = svcMovieCreate();
  svcHostInit();
  EXPECT_FALSE(inTable(movie));
  ASSERT_TRUE(inTable(copier));
  EXPECT_NE(RemoteTask::getCopyHandle(copier), nullptr);
  remotetest::svcCopierDestroy(copier);
  EXPECT_FALSE(inTable(copier));
}

// Objects a client forgets go when their time is out, whatever they are: a
// creation takes the first, the server's sweep takes them all.
TEST(RemoteHandles, IdleObjectsOfEveryKindExpire) {
  prepareForShutdown();
  DebugValue timeout(remoteMediaApiHandleTimeout, 1);
  {
    // What other tests left goes first.
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> lock(RemoteTask::g_mutex);
    // A last use of 0 makes whatever is left look long overdue. Otherwise a leftover could be
    // taken in place of the lone copier, or add to the counts below. The table is walked under its
    // mutex, and the block lets go of it before the sweep.
    for (auto& entry : RemoteTask::g_remoteTasks) entry.second->lastUsed = 0;
  }
  RemoteTask::expireIdleHandles();
  uint32_t const lone = svcCopierCreate();
  setIdle(lone, 100);
  uint32_t const made = svcMovieCreate();
  EXPECT_FALSE(inTable(lone)) << "an idle copier never asked to copy expires";
  std::vector<uint32_t> const idle = {svcMovieCreate(), svcCopierCreate(), svcMovieCreate()};
  // The idle times are set only after all three exist. Had one been overdue earlier, the next
  // creation would have taken it and the sweep would count fewer than 3.
  for (uint32_t h : idle) setIdle(h, 5);
  EXPECT_EQ(RemoteTask::expireIdleHandles(), 3u);
  for (uint32_t h : idle) EXPECT_FALSE(inTable(h));
  EXPECT_TRUE(inTable(made));
  // The movie in made is still fresh, so a second sweep finds nothing.
  EXPECT_EQ(RemoteTask::expireIdleHandles(), 0u);
  prepareForShutdown();
}

TEST(RemoteHandles, BackgroundCopyExpiresOnlyByHostInitAndIsDisposedOnce) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = tinyMxf();
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  prepareForShutdown();
  DebugValue timeout(remoteMediaApiHandleTimeout, 1);
  DebugValue calls(remoteMediaApiDbg, 1);
  LogCapture log;
  // This has to exist before the copy starts, so that the copy is held running until the test
  // finishes or cancels it.
  HeldCopies held;
  startBackgroundCopy(src.c_str(), (out / "bg.mov").c_str(), true, nullptr, true);
  uint32_t const bg = remotetest::backgroundHandle();
  ASSERT_NE(bg, 0u) << log.text();
  ASSERT_TRUE(held.waitRunning(1)) << log.text();
  // The pointer is fetched while the handle is still in the table. After the host init it serves
  // just to ask held about this copier.
  ZiRozidCopierRec* const copier = RemoteTask::getCopyHandle(bg);
  setIdle(bg, 100);
  svcMovieCreate();
  EXPECT_TRUE(inTable(bg)) << "idle time never expires a background copy";
  svcHostInit();
  EXPECT_FALSE(inTable(bg));
  EXPECT_TRUE(held.cancelled(copier));
  ASSERT_TRUE(held.waitDisposed(copier));
  // The copy thread lets go of the task after the host init took it.
  ASSERT_TRUE(vxtest::eventually([] { return busyCopyThreadCount() == 0; }));
  // Counted only once no copy thread is busy; earlier, a second disposal by the thread could still
  // be to come and go unseen.
  EXPECT_EQ(held.disposals(copier), 1u);
  EXPECT_TRUE(log.has("bgc: ziRozidCopy(" + handleText(bg))) << log.text();
  EXPECT_TRUE(log.has("bgc: setCopyType(" + handleText(bg))) << log.text();
}

// Nobody destroys this copier: the copy ends by itself, and the task must leave the table and
// dispose of its copier without a client's call.
TEST(RemoteHandles, BackgroundCopyThatEndsDisposesOfItsCopier) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = tinyMxf();
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  prepareForShutdown();
  DebugValue calls(remoteMediaApiDbg, 1);
  LogCapture log;
  HeldCopies held;
  startBackgroundCopy(src.c_str(), (out / "bg.mov").c_str(), true, "", false);
  uint32_t const bg = remotetest::backgroundHandle();
  ASSERT_NE(bg, 0u);
  ASSERT_TRUE(held.waitRunning(1));
  ZiRozidCopierRec* const copier = RemoteTask::getCopyHandle(bg);
  held.finish(copier, true);
  ASSERT_TRUE(held.waitDisposed(copier));
  ASSERT_TRUE(vxtest::eventually([] { return busyCopyThreadCount() == 0; }));
  EXPECT_FALSE(inTable(bg));
  EXPECT_EQ(held.disposals(copier), 1u);
  EXPECT_TRUE(log.has("ended, result=true.")) << log.text();
  EXPECT_TRUE(log.has("bgc: setCopyType(" + handleText(bg))) << log.text();
  // The false passed last to startBackgroundCopy shows in the log as "discrete".
  EXPECT_TRUE(log.has(",discrete) --> void")) << log.text();
}

TEST(RemotePool, SixthCopyIsRefusedAndAFinishedThreadIsReused) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = tinyMxf();
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  prepareForShutdown();
  DebugValue limit(remoteMediaApiNumThreads, 5);
  DebugValue calls(remoteMediaApiDbg, 1);
  LogCapture log;
  HeldCopies held;
  std::vector<uint32_t> copiers;
  for (int i = 0; i < 6; ++i) copiers.push_back(svcCopierCreate());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(svcCopy(copiers[i])) << i;
  // Waiting until all five copies run makes the refusals below certain and not a matter of timing.
  ASSERT_TRUE(held.waitRunning(5));
  EXPECT_EQ(copyThreadCount(), 5u);
  EXPECT_FALSE(svcCopy(copiers[5])) << "every allowed thread is busy";
  EXPECT_FALSE(svcCopy(copiers[0])) << "a copier runs one copy at a time";
  // Background copies draw on the same five threads, so this one is refused too. The call gives no
  // result here, so the log has to tell.
  startBackgroundCopy(src.c_str(), (out / "sixth.mov").c_str(), true, nullptr, true);
  EXPECT_TRUE(log.has("--> error, too many copy threads")) << log.text();

  ZiRozidCopierRec* const first = RemoteTask::getCopyHandle(copiers[0]);
  held.finish(first, true);
  ASSERT_TRUE(vxtest::eventually([&] { return svcCopyDone(copiers[0]).first; }));
  EXPECT_EQ(svcCopyDone(copiers[0]), std::make_pair(true, true));
  // The copy can be reported done before its thread is free again. Asking for the next copy
  // without this wait could still meet a full pool.
  ASSERT_TRUE(vxtest::eventually([] { return busyCopyThreadCount() == 4; }));
  EXPECT_TRUE(svcCopy(copiers[5]));
  EXPECT_EQ(copyThreadCount(), 5u) << "the finished thread is reused";
  ASSERT_TRUE(held.waitRunning(5));

  // A second copy on a copier: its state is the new copy's, not the last's.
  ZiRozidCopierRec* const second = RemoteTask::getCopyHandle(copiers[1]);
  held.finish(second, false);
  ASSERT_TRUE(vxtest::eventually([&] { return svcCopyDone(copiers[1]).first; }));
  ASSERT_TRUE(vxtest::eventually([] { return busyCopyThreadCount() == 4; }));
  EXPECT_TRUE(svcCopy(copiers[1]));
  // The pair is done and result. The last copy ended as (true, false), so a first value of false
  // shows that the state was set anew.
  EXPECT_EQ(svcCopyDone(copiers[1]), std::make_pair(false, false));

  for (uint32_t h : copiers) remotetest::svcCopierDestroy(h);
  // The background copy was refused, so normally there is no handle; this clears up if it did
  // start after all.
  if (uint32_t bg = remotetest::backgroundHandle()) RemoteTask::destroyCopierTask(bg);
}

// Clean-up while a copy runs: whoever lets go of the task last disposes of
// the copier, once; the copy thread never touches a freed task.
TEST(RemoteConcurrency, CopierTakenAwayDuringItsCopyIsDisposedOnce) {
  struct Row {
    char const* what;
    // The lambdas capture nothing, so they convert to plain function pointers. The shutdown row
    // joins its thread, so the shutdown is over when the checks begin.
    void (*takeAway)(uint32_t handle);
  } const rows[] = {
      {"host init", [](uint32_t) { svcHostInit(); }},
      {"shutdown from a host thread", [](uint32_t) { std::thread([] { prepareForShutdown(); }).join(); }},
      {"client destroy", [](uint32_t h) { remotetest::svcCopierDestroy(h); }},
  };
  prepareForShutdown();
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    HeldCopies held;
    uint32_t const h = svcCopierCreate();
    ZiRozidCopierRec* const copier = RemoteTask::getCopyHandle(h);
    ASSERT_TRUE(svcCopy(h));
    ASSERT_TRUE(held.waitRunning(1));
    row.takeAway(h);
    // The handle leaves the table at once, while the disposal may come later from the copy thread;
    // hence a plain check here and a wait for the disposal.
    EXPECT_FALSE(inTable(h));
    EXPECT_TRUE(held.cancelled(copier));
    ASSERT_TRUE(held.waitDisposed(copier));
    ASSERT_TRUE(vxtest::eventually([] { return busyCopyThreadCount() == 0; }));
    EXPECT_EQ(held.disposals(copier), 1u);
  }
}

// Background copies started by a host thread while the service thread
// creates, copies and destroys; with numbered handles, so the numbering's
// lock is taken inside the table's, and the pool's before the table's.
TEST(RemoteConcurrency, BackgroundCopiesBesideRequests) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const src = tinyMxf();
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  prepareForShutdown();
  DebugValue validate(remoteMediaApiDbg, 1u << kRemoteDbgValidate);
  // No copy is held here: these are real copies whose files are read at the end. A start refused
  // by a full pool would leave its file missing, so the limit must allow this many at a time.
  constexpr int kCopies = 3;
  // The thread uses src and out by reference, so it must be joined before they go. Up to the join
  // the checks have to be EXPECTs: an ASSERT that returned early would destroy a running
  // std::thread, which ends the process.
  std::thread host([&] {
    for (int i = 0; i < kCopies; ++i)
      startBackgroundCopy(src.c_str(), (out / ("bg" + std::to_string(i) + ".mov")).c_str(), true, nullptr, true);
  });
  // The loop asks for a copier's state but starts no copy, so it takes no pool thread away from
  // the background copies.
  for (int i = 0; i < 20; ++i) {
    uint32_t const m = svcMovieCreate();
    uint32_t const c = svcCopierCreate();
    EXPECT_NE(RemoteTask::getMovieHandle(m), nullptr);
    svcCopyDone(c);
    remotetest::svcCopierDestroy(c);
    vxMovieDestroy_data d{0, m};
    vxmoviedestroy_1_svc(&d, nullptr);
  }
  host.join();
  // This wait is of use only after the join; before it, a 0 could also mean that the next
  // background copy has not been started yet.
  ASSERT_TRUE(vxtest::eventually([] { return remotetest::backgroundHandle() == 0; }, 60000));
  ASSERT_TRUE(vxtest::eventually([] { return busyCopyThreadCount() == 0; }, 60000));
  for (int i = 0; i < kCopies; ++i) {
    std::string const made = out / ("bg" + std::to_string(i) + ".mov");
    EXPECT_TRUE(vxtest::contains(vxtest::run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of "
                                             "compact '" + made + "' 2>&1"),
                                 "nb_read_frames=5"))
        << made;
  }
}

}  // namespace
