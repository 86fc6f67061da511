// The simple back end's operation records, their states and delivery, the
// watch thread's record table and the message pools.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bufferio/bufferioknobs.h"
#include "bufferio/rwbuffersimple.h"
#include "bufferio_testutil.h"
#include "vxtest.h"

namespace {

using State = IOParamSimple::State;

// Receives the completions of a chunk I/O.
struct DoneSink {
  bool done(IntBufferTypes::IoDoneInfo& info) {
    ++calls;
    lockHeld = info.lockHeld;
    return true;
  }
  int calls = 0;
  bool lockHeld = false;
};

// A chunk I/O set up on a test file object, with its record.
class SimpleIORecords : public ::testing::Test {
protected:
  void SetUp() override { biotest::setupPools(); }
  void TearDown() override {
    if (record.getPio()) {
      record.getAio().result = 0;
      record.recyclable();
    }
  }

  // A chunk of size bytes in heap memory, or in a descriptor of three
  // separate runs of memory.
  void makeChunk(unsigned size, bool threeRuns) {
    if (!threeRuns) {
      heap.assign(size, 0);
      chunk.set(uint64_t(0), uint64_t(size));
      chunk.set(BufferTypes::MemSegment(heap.data(), size), false);
      return;
    }
    vendrix_obAllocationId_t pool1 = 1u << 28;
    unsigned part = size / 3;
    vendrix_OBUF* a = obufAllocate(pool1, static_cast<int>(part));
    spacers.push_back(obufAllocate(pool1, 1));
    vendrix_OBUF* b = obufAllocate(pool1, static_cast<int>(part));
    spacers.push_back(obufAllocate(pool1, 1));
    vendrix_OBUF* c = obufAllocate(pool1, static_cast<int>(size - 2 * part));
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(obufInsert(a, b, -1));
    ASSERT_TRUE(obufInsert(a, c, -1));
    ASSERT_EQ(obufSegmentCount(a), 3);
    chunk.set(uint64_t(0), uint64_t(size));
    chunk.set(a, true);
  }
  ~SimpleIORecords() override {
    for (vendrix_OBUF* s : spacers) obufFree(s);
  }

  void setUp(IntBufferTypes::PendingIoOp op, BioOpSimple bop, unsigned size) {
    pio.set(bio, 5, chunk, hook, op, false);
    record.setInUse();
    record.set(&pio, bop, 0, size, 0);
  }

  biotest::TestBio bio;
  IntBufferTypes::IntChunk chunk;
  std::vector<uint8_t> heap;
  std::vector<vendrix_OBUF*> spacers;
  DoneSink sink;
  BridgeAnchor<DoneSink, IntBufferTypes::IoDoneInfo&, bool> hook{sink, &DoneSink::done};
  PendingIOSimple pio;
  IOParamSimple record;
};

}  // namespace

TEST(SimpleIO, StateAndOperationNames) {
  struct Case {
    uint32_t state;
    char const* text;
    bool done;
  } const cases[] = {
      {0, "recycled", false},          {1, "inUse", false},
      {19, "inUse|issued|wait", false}, {27, "inUse|issued|cmplt|wait", false},
      {15, "inUse|issued|cmplt|handled", true}, {63, "done", true},
      {59, "inUse|issued|cmplt|wait|asyncDone", false},
  };
  for (auto const& c : cases) {
    EXPECT_STREQ(State(c.state).toString().get(), c.text) << c.state;
    EXPECT_EQ(State(c.state).done(), c.done) << c.state;
  }
  EXPECT_STREQ(BioHistSimple::getName(bioOpReadStart), "readStart");
  EXPECT_STREQ(BioHistSimple::getName(bioOpComplete), "complete");
  EXPECT_STREQ(BioHistSimple::getName(static_cast<BioOpSimple>(11)), "?op");
  EXPECT_STREQ(BioHistSimple::getName(doneNotify), "doneNotify");
  EXPECT_STREQ(BioHistSimple::getName(static_cast<BioStateSimple>(3)), "?op");
}

// The submitting side and the watch thread may finish in either order;
// both end at 63 and the record can be used again.
TEST_F(SimpleIORecords, EitherOrderEndsDone) {
  makeChunk(100, false);
  for (bool completeFirst : {true, false}) {
    setUp(IntBufferTypes::ioRead, bioOpRead, 100);
    EXPECT_EQ(record.getState(), 19u);
    EXPECT_TRUE(record.isPending());
    EXPECT_FALSE(record.recyclable());   // still waiting: untouched
    EXPECT_EQ(record.getState(), 19u);
    record.getAio().result = 100;
    if (completeFirst) {
      record.setComplete();
      EXPECT_EQ(record.getState(), 27u);
      record.checkIo();
    } else {
      record.checkIo();
      record.setComplete();
    }
    EXPECT_EQ(record.getState(), 63u) << completeFirst;
    EXPECT_EQ(sink.calls, 1);
    EXPECT_FALSE(sink.lockHeld);
    EXPECT_EQ(pio.nBytes(), 100u);
    EXPECT_TRUE(record.recyclable());
    EXPECT_EQ(record.getState(), 0u);
    sink.calls = 0;
    pio.reset();
  }
}

// Finished without the pool: at once with ioDone, or refused with ioError.
TEST_F(SimpleIORecords, FinishedWithoutThePool) {
  makeChunk(100, false);
  setUp(IntBufferTypes::ioWrite, bioOpWrite, 0);
  record.ioDone(0);
  EXPECT_EQ(record.getState(), 15u);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.lockHeld);
  EXPECT_TRUE(record.recyclable());
  pio.reset();
  setUp(IntBufferTypes::ioWrite, bioOpWrite, 100);
  record.ioError(EIO);
  EXPECT_EQ(record.getState(), 15u);
  EXPECT_EQ(pio.getError(), static_cast<unsigned>(EIO));
  EXPECT_TRUE(record.recyclable());
}

// One read into a bounce buffer fills the three runs of the chunk in order,
// and the chunk I/O is told although only one of its three operations came.
TEST_F(SimpleIORecords, ThreeRunChunkIsScatteredInOrder) {
  makeChunk(3000, true);
  setUp(IntBufferTypes::ioRead, bioOpRead, 3000);
  EXPECT_EQ(pio.nOps(), 3u);
  std::vector<uint8_t> data = biotest::pattern(3000, 21);
  unsigned char* bounce = new unsigned char[3000];
  memcpy(bounce, data.data(), 3000);
  record.setTempBuffer(bounce);
  record.getAio().result = 3000;
  record.setComplete();
  record.checkIo();
  EXPECT_EQ(sink.calls, 1);
  EXPECT_FALSE(pio.complete());
  EXPECT_EQ(biotest::bytesOf(chunk), data);
  EXPECT_EQ(record.getTempBuffer(), nullptr);
}

// Bounce buffers (for back ends without vectored calls) are kept for the
// next job rather than made and freed per job.
TEST(SimpleIO, BounceBuffersAreReused) {
  IOParamSimple record;
  unsigned char* first = record.usePooledTempBuffer(3000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(record.getAio().buffer, first);
  record.setTempBuffer(nullptr);   // lets it go
  EXPECT_EQ(record.usePooledTempBuffer(2000), first);
  record.setTempBuffer(nullptr);
}

// "fail read async" turns the next successful job into a failure carrying
// its error number (0) and clears itself.
TEST_F(SimpleIORecords, FailAsyncSwitchFailsOneJob) {
  auto fail = vxtest::DebugValue::withBit(bufferIoPerf, bioPerfFailReadAsync);
  makeChunk(100, false);
  setUp(IntBufferTypes::ioRead, bioOpRead, 100);
  record.getAio().result = 100;
  record.getAio().error = 0;
  record.setComplete();
  record.checkIo();
  EXPECT_FALSE(bufferIoPerf.on(bioPerfFailReadAsync));
  EXPECT_EQ(pio.nBytes(), 0u);
  EXPECT_EQ(pio.nComplete(), 1u);
  EXPECT_FALSE(pio.hasError());
}

// Setting up a record that is not exactly "inUse" is reported and done.
TEST_F(SimpleIORecords, SetOnAWrongStateIsReported) {
  makeChunk(100, false);
  pio.set(bio, 5, chunk, hook, IntBufferTypes::ioRead, false);
  biotest::BkptCounter bk;
  vxtest::captured([&] { record.set(&pio, bioOpRead, 0, 100, 0); });
  EXPECT_EQ(bk.count(), 1u);
  EXPECT_EQ(record.getPio(), &pio);
  EXPECT_EQ(record.getState(), State::issued | State::wait);
  vxtest::captured([&] { record.setInUse(); });   // not free: reported, nothing changes
  EXPECT_EQ(record.getState(), State::issued | State::wait);
}

// With every record lent, a request gets none and wakes the watch thread.
TEST(SimpleIO, AllRecordsLent) {
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  ASSERT_TRUE(biotest::simpleRecordsAllFree());   // none still with an earlier test's files
  std::vector<IOParamSimple*> taken;
  while (IOParamSimple* r = watch->allocIoParam(nullptr)) taken.push_back(r);
  EXPECT_EQ(taken.size(), SimpleWatchThread::kRecords);
  EXPECT_EQ(watch->freeCount(), 0u);
  unsigned passes = watch->getPassCount();
  EXPECT_EQ(watch->allocIoParam(nullptr), nullptr);
  bool woke = false;
  for (int i = 0; i < 2000 && !woke; ++i) {
    woke = watch->getPassCount() > passes;
    if (!woke) waitMsec(1);
  }
  EXPECT_TRUE(woke);
  for (IOParamSimple* r : taken) watch->freeIoParam(r);
  EXPECT_EQ(watch->freeCount(), taken.size());
}

// With every record lent, a file that waits for one is woken by the record
// that comes back (not by the end of its wait), and takes it.
TEST(SimpleIO, AReturnedRecordWakesItsWaiter) {
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  ASSERT_TRUE(biotest::simpleRecordsAllFree());
  std::vector<IOParamSimple*> taken;
  while (IOParamSimple* r = watch->allocIoParam(nullptr)) taken.push_back(r);
  std::atomic<IOParamSimple*> got{nullptr};
  std::atomic<bool> waiting{false};
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    for (;;) {
      unsigned seen = watch->slotEventCount();
      if (IOParamSimple* r = watch->allocIoParam(nullptr)) {
        got = r;
        return;
      }
      waiting = true;
      if (watch->waitSlotEvent(seen, 60000)) signalled = true;
    }
  });
  while (!waiting) std::this_thread::yield();
  IOParamSimple* back = taken.back();
  taken.pop_back();
  watch->freeIoParam(back);
  waiter.join();
  EXPECT_TRUE(signalled.load());
  EXPECT_EQ(got.load(), back);
  if (got.load()) taken.push_back(got.load());
  for (IOParamSimple* r : taken) watch->freeIoParam(r);
  EXPECT_EQ(watch->freeCount(), taken.size());
}

// Twenty messages at once: eight inline, twelve from the heap, all kept
// for reuse; the pool deletes the heap ones when it goes.
TEST(SimpleIO, MessagePoolGrowsAndKeeps) {
  IntraProcMsgPool<BufferedIOSimple::FinPioMsg, 8u> pool("async pio");
  std::vector<BufferedIOSimple::FinPioMsg*> msgs;
  for (int i = 0; i < 20; ++i) msgs.push_back(pool.alloc());
  unsigned inlined = 0;
  for (auto* m : msgs) inlined += pool.isInline(m) ? 1 : 0;
  EXPECT_EQ(inlined, 8u);
  EXPECT_EQ(pool.freeCount(), 0u);
  for (auto* m : msgs) pool.free(m);
  EXPECT_EQ(pool.freeCount(), 20u);
  BufferedIOSimple::FinPioMsg* again = pool.alloc();
  EXPECT_NE(again, nullptr);
  pool.free(again);
}

// Completions still queued when the queue goes are given back to its pool,
// not deleted by the queue.
TEST(SimpleIO, QueueGivesWaitingMessagesBack) {
  PendingIOSimple a, b;
  {
    BufferedIOSimple::MsgQ q;
    for (int i = 0; i < 10; ++i) q.send(i % 2 ? &a : &b);
    EXPECT_EQ(q.size(), 10u);
    BufferedIOSimple::FinPioMsg* m = q.poll();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->getPio(), &b);
    q.free(m);
  }
  SUCCEED();
}

// A record whose file went away while its job was in flight comes back to
// the free records once the job is delivered; its chunk I/O is deleted then
// and nobody is called.
TEST_F(SimpleIORecords, OrphanIsReclaimedAfterDelivery) {
  makeChunk(100, false);
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  // Records an earlier test's files give back meanwhile would be counted too.
  ASSERT_TRUE(biotest::simpleRecordsAllFree());
  unsigned freeBefore = watch->freeCount();
  IOParamSimple* r = watch->allocIoParam(nullptr);
  ASSERT_NE(r, nullptr);
  PendingIOSimple* orphanPio = new PendingIOSimple;
  orphanPio->set(bio, 5, chunk, hook, IntBufferTypes::ioRead, false);
  r->setInUse();
  r->set(orphanPio, bioOpRead, 0, 100, 0);
  r->getAio().result = 100;
  r->setComplete();
  watch->adoptOrphan(r);
  SimpleIOThreadPool idle;   // a pool without workers, driven by hand
  idle.addAsyncOp(&r->getAio());
  AsyncIOStruct* job = idle.getNextJob();
  ASSERT_EQ(job, &r->getAio());
  idle.jobDone(job, 0);
  // No worker hands the read on: the watch thread does, as it does for a
  // worker that puts the hand-over off.
  watch->wakeUp();
  bool back = false;
  for (int i = 0; i < 5000 && !back; ++i) {
    back = watch->freeCount() == freeBefore;
    if (!back) waitMsec(1);
  }
  EXPECT_TRUE(back);
  EXPECT_FALSE(r->isOrphan());
  EXPECT_EQ(r->getState(), 0u);
  EXPECT_EQ(sink.calls, 0);
}
