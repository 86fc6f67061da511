// Redirected reads: the record pool with its handles, allocation limit and
// expiry, completing and failing on the caller's behalf; the read-completion
// service with its ten threads, its two queues, its failures and its
// lifecycle through the subsystem registry.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "media/readcompletionthread.h"
#include "mediaobj.h"
#include "sampleio_testutil.h"
#include "vxtest.h"

namespace {

using sampleio::CachedMovie;
using sampleio::ReadSink;

// A clock the test moves.
std::atomic<long long> g_now{1000000};
// Passed to a pool as its clock, so time for that pool moves only when a test adds to g_now. The
// value carries over between tests, which therefore rely on differences and not on absolute times.
long long fakeNow() { return g_now.load(); }

// Sample n is 100 bytes at offset 64 + n * 100, so the default sample 3 lies at 364. A test below
// looks for exactly these numbers in a request's text.
MediaSampleInMovie someSample(unsigned long long n = 3) {
  MediaSampleInMovie s;
  s.set(1, n, 64 + n * 100, 100u, 0, false);
  s.track = 0;
  s.clip = 0;
  return s;
}

// A handle naming the record index just past a pool's records.
void* pastThePool(void* handle, unsigned count) {
  // Keeps the upper bits and puts the count in the low 16, where a handle carries its record
  // index. Indexes run from 0 to count - 1, so count is the first one out of range: 0x50003 with
  // 2048 records becomes 0x50800.
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(handle) & ~uintptr_t(0xFFFF)) | count);
}

// The service hands out and checks handles just as a plain pool does, so a handle that is good in
// one must be refused by the other. Each bad handle goes through all four calls that take one.
TEST(RedirectedRead, BadHandlesAreRefusedAndDeliverNothing) {
  sampleio::ensurePools();
  RedirectedReadHandler pool(0, fakeNow);
  ReadCompletionThread& service = ReadCompletionThread::getRef();
  ReadSink sink;
  RedirectedReadHandler::Request* r = pool.allocRequest(sink.request(someSample()));
  ASSERT_NE(r, nullptr);
  void* good = pool.getHandle(r);
  RedirectedReadHandler::Request* other = service.allocRequest(sink.request(someSample()));
  ASSERT_NE(other, nullptr);
  void* freed = service.getHandle(other);
  // Failing the request frees its record, which turns the handle into the freed one of the table.
  // The notice it delivers is the single one the sink may hold after the loop.
  ASSERT_TRUE(service.failRequest(freed, 5));
  ASSERT_TRUE(sink.waitFor(1));
  struct Case {
    char const* what;
    void* handle;
  } const cases[] = {
      {"a handle of another pool", good},
      {"a null handle", nullptr},
      {"one past the pool", pastThePool(freed, service.getCount())},
      {"an address inside a record", reinterpret_cast<char*>(other) + 8},
      {"the record's own address", other},
      {"an already freed handle", freed},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::LogCapture log;
    char expect[64];
    EXPECT_FALSE(service.queueRequest(c.handle));
    // Printed with the same %p as the expected log line, so the comparison holds however the
    // platform writes pointers, null included.
    snprintf(expect, sizeof expect, "RCT.q: bad handle=%p\n", c.handle);
    EXPECT_TRUE(log.has(expect)) << log.text();
    EXPECT_FALSE(service.failRequest(c.handle, 3));
    snprintf(expect, sizeof expect, "RCT.fail: bad handle=%p\n", c.handle);
    EXPECT_TRUE(log.has(expect)) << log.text();
    EXPECT_EQ(service.getSampleDesc(c.handle), nullptr);
    EXPECT_TRUE(log.has("RCT.getsdesc: bad handle=")) << log.text();
    // Read before obufOf takes a buffer from the pool. An equal number afterwards shows that
    // completeRequest takes over the buffer even when it refuses the handle.
    unsigned before = sampleio::poolFree();
    EXPECT_FALSE(service.completeRequest(c.handle, sampleio::obufOf("refused")));
    EXPECT_TRUE(log.has("RCT.complete: bad handle=")) << log.text();
    EXPECT_EQ(sampleio::poolFree(), before) << "a refused buffer is freed";
  }
  EXPECT_EQ(sink.count(), 1u);
  // The plain pool's own handle is good there.
  MediaSampleDesc* desc = pool.getSampleDesc(good);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->sample, 3u);
  // The refusals by the service left this pool's record alone, so it can still be failed and
  // delivers the sink's second notice.
  EXPECT_TRUE(pool.failRequest(good, 4));
  ASSERT_TRUE(sink.waitFor(2));
  EXPECT_EQ(sink.notices()[1].error, 4);
}

TEST(RedirectedRead, PoolOfRecordsExpiresAfterAMinute) {
  RedirectedReadHandler pool(0, fakeNow);
  ReadSink sink;
  EXPECT_EQ(pool.getCount(), 2048u);
  std::vector<void*> handles;
  for (unsigned i = 0; i < 2048; ++i) {
    RedirectedReadHandler::Request* r = pool.allocRequest(sink.request(someSample(i)));
    ASSERT_NE(r, nullptr) << i;
    handles.push_back(pool.getHandle(r));
  }
  {
    vxtest::LogCapture log;
    // Nothing has expired yet, so a full pool answers with null and does not take a record from a
    // waiting request.
    EXPECT_EQ(pool.allocRequest(sink.request(someSample())), nullptr);
    EXPECT_TRUE(log.has("RCT.alloc: no more requests\n")) << log.text();
  }
  // The clock counts microseconds: 61 seconds, just past the minute after which a record expires.
  g_now += 61000000;
  RedirectedReadHandler::Request* again;
  {
    vxtest::LogCapture log;
    again = pool.allocRequest(sink.request(someSample(7)));
    ASSERT_NE(again, nullptr);
    // One allocation clears out all the expired records, not just the one it needs, which is why a
    // single record is allocated afterwards.
    EXPECT_EQ(vxtest::countOf(log.text(), "RCT.alloc, reuse expired: "), 2048u);
  }
  // The record went to another request: its old handle names nothing.
  EXPECT_EQ(pool.getAllocated(), 1u);
  EXPECT_EQ(pool.getRequestOf(handles[0]), nullptr);
  EXPECT_NE(pool.getHandle(again), handles[0]);
  EXPECT_FALSE(pool.completeRequest(handles[0], nullptr));
  // Expired requests are dropped silently: the sink hears nothing of the 2048 abandoned ones, nor
  // of the late completion.
  EXPECT_EQ(sink.count(), 0u);
  AutoPtr<char> text = pool.toString();
  EXPECT_STREQ(text.get(), "alloc=1");

  // Only external requests are redirected.
  MediaReadReq inner = sink.request(someSample());
  // A request that was already redirected must not enter the pool again, or it could be redirected
  // in circles.
  inner.setOrigin(MediaReadReq::originRedirected);
  vxtest::LogCapture log;
  EXPECT_EQ(pool.allocRequest(inner), nullptr);
  EXPECT_TRUE(log.has("RCT.alloc: recursive request tag=")) << log.text();
}

TEST(RedirectedRead, CompleteAndFailOnTheCallersBehalf) {
  sampleio::ensurePools();
  RedirectedReadHandler& pool = RedirectedReadHandler::getRef();
  EXPECT_EQ(&pool, &RedirectedReadHandler::getRef());
  ReadSink sink;
  int tag = 0;
  MediaReadReq request = sink.request(someSample(), &tag, true);
  request.cacheL2R = true;
  RedirectedReadHandler::Request* r = pool.allocRequest(request);
  ASSERT_NE(r, nullptr);
  // Taken while the request is still pending, because completing it gives the record back and r
  // must not be used after that.
  AutoPtr<char> text = r->toString();
  EXPECT_TRUE(vxtest::contains(text.get(), ",frag,l2r,desc=")) << text.get();
  EXPECT_TRUE(vxtest::contains(text.get(), "1s@3,100b@364")) << text.get();
  EXPECT_TRUE(pool.completeRequest(pool.getHandle(r), sampleio::obufOf("delivered")));
  // Checked without waiting, since completeRequest delivers the notice before it returns.
  ASSERT_EQ(sink.count(), 1u);   // on the caller's thread
  EXPECT_EQ(sink.notices()[0].bytes, "delivered");
  EXPECT_EQ(sink.notices()[0].tag, &tag);

  r = pool.allocRequest(request);
  vxtest::LogCapture log;
  // A zero code still ends the request: the sink gets a notice without a buffer, and the log
  // records the odd code.
  EXPECT_TRUE(pool.failRequest(pool.getHandle(r), 0));
  EXPECT_TRUE(log.has("RCT.fail: zero error code, ")) << log.text();
  ASSERT_EQ(sink.count(), 2u);
  EXPECT_FALSE(sink.notices()[1].hasBuffer);
  EXPECT_EQ(pool.getAllocated(), 0u);
}

// ---- The service ----

struct ReadCompletionTest : ::testing::Test {
  void SetUp() override {
    sampleio::ensurePools();
    // Fetched anew for every test, because one of them releases the service and a pointer kept
    // from before would then be stale.
    service = &ReadCompletionThread::getRef();
  }
  // Queues a request of the sample; false when it could not be.
  bool redirect(MediaReadReq const& request) {
    RedirectedReadHandler::Request* r = service->allocRequest(request);
    return r && service->queueRequest(service->getHandle(r));
  }

  vxtest::TempDir dir;
  sampleio::SampleFormat format;
  ReadCompletionThread* service = nullptr;
};

TEST_F(ReadCompletionTest, TenThreadsServeFragmentsAndWholeSamplesApart) {
  EXPECT_TRUE(sampleio::waitThreadsNamed("ReadCompletion", 10));
  std::string data(4000, 'q');
  // The pattern repeats every 23 bytes, which does not divide the sample size of 100, so
  // neighbouring samples start with different letters. Sample 12 starts at byte 1200, and 1200 %
  // 23 = 4 gives 'e', while a read from offset 0 would start with 'a'.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  CachedMovie m(dir / "rct.wav", 100, data);
  ASSERT_NE(m.obj, nullptr);
  auto trace = vxtest::DebugValue::withBit(rctDebug, rctBits::thread);
  vxtest::LogCapture log;
  struct Case {
    char const* what;
    bool fragment;
    char const* served;
  } const cases[] = {{"a fragment read", true, "/0 alloc="}, {"a whole sample", false, "/1 alloc="}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ReadSink sink;
    MediaSampleInMovie s = m.place(0);
    // Gives sample 12 a wrong place on purpose, 1 byte at offset 0. Getting the 100 bytes from
    // 1200 proves that the thread worked out the place itself.
    s.set(1, 12, 0, 1u, 0, false);   // placed anew by the thread
    ASSERT_TRUE(redirect(sink.request(s, nullptr, c.fragment)));
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.notices()[0].bytes, data.substr(1200, 100));
    EXPECT_EQ(sink.notices()[0].error, 0);
    // The thread's trace follows the read it issued.
    for (int i = 0; i < 2000 && !log.has(c.served); ++i) waitMsec(5);
  }
  std::string text = log.text();
  EXPECT_EQ(vxtest::countOf(text, "/0 alloc="), 1u) << text;
  EXPECT_EQ(vxtest::countOf(text, "/1 alloc="), 1u) << text;
  // An empty result field marks a read that was issued; a sample that cannot be placed shows up as
  // "result=!gmo" in the next test.
  EXPECT_EQ(vxtest::countOf(text, "result=,"), 2u) << text;
}

// The movie has 1000 / 100 = 10 samples, so sample 5000 lies outside it. The first case fails on
// finding the movie, the other two on placing the sample, yet the caller gets the same error 1 and
// no buffer.
TEST_F(ReadCompletionTest, RecordsThatCannotBeReadAgainEndInError1) {
  CachedMovie m(dir / "err.wav", 100, std::string(1000, 'x'));
  ASSERT_NE(m.obj, nullptr);
  struct Case {
    char const* what;
    void (*spoil)(MediaSampleInMovie&);
    char const* logged;
  } const cases[] = {
      {"a movie nobody has open", [](MediaSampleInMovie& s) { s.pathId = OsPathId(0x7777777ull); },
       "thread returned false at readcompletionthread"},
      {"a sample the clip cannot place", [](MediaSampleInMovie& s) { s.sample = 5000; }, "result=!gmo"},
      {"a track the movie does not have", [](MediaSampleInMovie& s) { s.track = 9; }, "result=!gmo"},
  };
  auto trace = vxtest::DebugValue::withBit(rctDebug, rctBits::thread);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSampleInMovie s = m.place(1);
    c.spoil(s);
    ReadSink sink;
    vxtest::LogCapture log;
    ASSERT_TRUE(redirect(sink.request(s)));
    ASSERT_TRUE(sink.waitFor(1));
    ReadSink::Notice got = sink.notices()[0];
    EXPECT_EQ(got.error, 1);
    EXPECT_FALSE(got.hasBuffer);
    // The failure is reported from a service thread, not from within the call that queued the
    // request.
    EXPECT_EQ(got.threadName, "ReadCompletion");
    // The log line may come after the notice, so it is polled for up to 400 x 5 ms = 2 seconds.
    for (int i = 0; i < 400 && !log.has(c.logged); ++i) waitMsec(5);
    EXPECT_TRUE(log.has(c.logged)) << log.text();
  }
}

// Many callers redirect, complete and fail at once; every request gets
// exactly one answer.
TEST_F(ReadCompletionTest, ConcurrentCallersEachGetOneAnswer) {
  std::string data(2000, 'c');
  CachedMovie m(dir / "many.wav", 100, data);
  ASSERT_NE(m.obj, nullptr);
  constexpr int kThreads = 6, kEach = 150;
  ReadSink sink;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // 2000 bytes make 20 samples, so i % 20 always names an existing one. The odd and even
        // turns below alternate between fragments and whole samples and so use both queues.
        MediaSampleInMovie s = m.place(i % 20);
        RedirectedReadHandler::Request* r = service->allocRequest(sink.request(s, nullptr, (i & 1) != 0));
        // Inside the lambda a failed ASSERT ends only this caller's loop; the missing answers then
        // make the wait after the joins fail as well.
        ASSERT_NE(r, nullptr);
        void* h = service->getHandle(r);
        // Shifting by the thread number makes callers do different things at the same step. In 150
        // turns each of the 6 callers takes every branch 50 times, 300 of each kind in total.
        switch ((t + i) % 3) {
          case 0: ASSERT_TRUE(service->queueRequest(h)); break;
          case 1: ASSERT_TRUE(service->completeRequest(h, sampleio::obufOf("x"))); break;
          default: ASSERT_TRUE(service->failRequest(h, 9)); break;
        }
      }
    });
  for (std::thread& t : callers) t.join();
  ASSERT_TRUE(sink.waitFor(kThreads * kEach));
  // The wait shows that no answer is missing; the exact count of 900 shows that none had come
  // twice by then.
  EXPECT_EQ(sink.count(), static_cast<size_t>(kThreads * kEach));
  for (int i = 0; i < 400 && service->getAllocated() != 0; ++i) waitMsec(5);
  EXPECT_EQ(service->getAllocated(), 0u);
}

TEST_F(ReadCompletionTest, SettlesOnlyWithEmptyQueuesAndStopEndsEveryThread) {
  EXPECT_TRUE(service->checkFinishedCb(true));
  // Both whole-sample threads wait in callbacks; a third record stays queued.
  sampleio::ReadGate gate;
  MediaSampleInMovie nobody = someSample();
  nobody.pathId = OsPathId(0x7777777ull);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(redirect(MediaReadReq(gate.anchor, 0, nullptr, false, false, nobody)));
  // Two calls mean that both whole-sample threads are held in the gate, so the third record has no
  // thread to take it and the queue is certain not to be empty.
  ASSERT_TRUE(gate.waitCalls(2));
  std::string out = vxtest::captured([&] { EXPECT_FALSE(service->checkFinishedCb(true)); });
  EXPECT_TRUE(vxtest::contains(out, "RCT::checkFinished, non-empty queue\n")) << out;
  AutoPtr<char> text = service->toString();
  // Only the queued record counts as allocated: the two whose callbacks are being held were given
  // back before their callbacks ran. The list lengths are fragments first, then whole samples.
  EXPECT_STREQ(text.get(), "alloc=1,listLen=0/1");
  gate.release();
  // Once released, the threads can take the third record, and its callback shows that the queue
  // has been drained.
  ASSERT_TRUE(gate.waitCalls(3));
  bool settled = false;
  // The third callback having been entered does not mean its thread is done, so settling is polled
  // and not expected at once.
  for (int i = 0; i < 400 && !settled; ++i) {
    settled = service->checkFinishedCb(false);
    if (!settled) waitMsec(5);
  }
  EXPECT_TRUE(settled);

  // Stopping comes before releasing the memory, since a running thread would still use the
  // service's queues.
  EXPECT_TRUE(service->stopThreadsCb());
  EXPECT_EQ(service->getRunningThreads(), 0u);
  EXPECT_TRUE(sampleio::waitThreadsNamed("ReadCompletion", 0));
  // Release-memory forgets the service; the next use makes a new one.
  EXPECT_TRUE(service->releaseMemCb());
  // The old service pointer must not be used from here on. This call also leaves a running service
  // behind for later tests.
  ReadCompletionThread& fresh = ReadCompletionThread::getRef();
  EXPECT_EQ(fresh.getRunningThreads(), 10u);
  EXPECT_TRUE(sampleio::waitThreadsNamed("ReadCompletion", 10));
}

// The registry's stop phase ends the completion threads and the validation
// thread (in a child process, which owns its registry).
TEST(ReadCompletion, ShutdownStopsTheCompletionAndValidationThreads) {
  // The parent runs this same test again in a child and judges it by the exit code; the child
  // skips this branch and does the work. The name passed must match the test's full name, so
  // renaming the test means changing both.
  if (!vxtest::childRole()) {
    EXPECT_EQ(vxtest::runSelf("ReadCompletion.ShutdownStopsTheCompletionAndValidationThreads", "stop"), 0);
    return;
  }
  sampleio::ensurePools();
  ReadCompletionThread::getRef();
  {
    AutoRefPtr<sampleio::ScriptedFile> file(new sampleio::ScriptedFile(std::string(64, 'v')));
    file->completeAtOnce = true;
    sampleio::Movie movie{AutoRefPtr<BasicFileIO>(file.get())};
    // With this bit set the read is answered by the validation thread, which starts that thread;
    // the thread name in the notice confirms it.
    mediaValidate.setValue(1u << mediaValidateBits::pcm);
    ReadSink sink;
    vxtest::LogCapture log;
    ASSERT_TRUE(movie.obj.vaRead(sink.request(movie.sample(0, 8))));
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.notices()[0].threadName, "validate loop");
    mediaValidate.setValue(0);
  }
  // Both kinds of thread must be seen running first, or finding none after the shutdown would
  // prove nothing.
  ASSERT_TRUE(sampleio::waitThreadsNamed("ReadCompletion", 10));
  ASSERT_TRUE(sampleio::waitThreadsNamed("validate loop", 1));
  bool settled = false;
  // The output is captured so that a failed expectation can show what the shutdown reported.
  std::string out = vxtest::captured([&] { settled = MediaObj::shutdown(); });
  EXPECT_TRUE(settled) << out;
  EXPECT_TRUE(sampleio::waitThreadsNamed("ReadCompletion", 0)) << out;
  EXPECT_TRUE(sampleio::waitThreadsNamed("validate loop", 0)) << out;
}

}  // namespace
