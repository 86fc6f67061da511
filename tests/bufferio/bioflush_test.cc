// Flush, purge and truncate, and the records a back end keeps for flushes
// and chunk I/O.
#include <cerrno>
#include <memory>

#include "biofile_testutil.h"
#include "vxtest.h"

using namespace biotest;

TEST(BufferedIOFlush, AFlushThatMayNotWaitGivesUpWhileTheLockIsBusy) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  ASSERT_TRUE(bio->write(0, "abc", 3));
  unsigned writes = testbackend::writes();
  bio->getLock().lock();
  int r = vxtest::onOtherThread([&] { return bio->flush(IntBufferTypes::flushUnspec); });
  bio->getLock().unlock();
  EXPECT_EQ(r, 0);
  testbackend::waitIdle();
  EXPECT_EQ(testbackend::writes(), writes);
  EXPECT_EQ(occupancyOf(*bio).dirty, 3u);
  EXPECT_EQ(bio->flush(IntBufferTypes::flushUnspec), 0);   // free: it flushes, without waiting
  testbackend::waitIdle();
  EXPECT_GT(testbackend::writes(), writes);
}

TEST(BufferedIOFlush, ASynchronousFlushReturnsWhenTheBackEndHasTheData) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  ASSERT_TRUE(bio->write(10, "synchronous", 11));
  testbackend::waitIdle();   // flushes of earlier files are done
  unsigned flushes = testbackend::flushes();
  EXPECT_EQ(bio->flush(IntBufferTypes::flushSync), 0);
  EXPECT_EQ(testbackend::flushes(), flushes + 1);
  std::vector<uint8_t> disk = file.onDisk();
  EXPECT_EQ(std::string(disk.begin() + 10, disk.begin() + 21), "synchronous");
  EXPECT_EQ(occupancyOf(*bio).dirty, 0u);
}

TEST(BufferedIOFlush, AFlushRequestIsAnsweredThroughItsHook) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  struct Sink {
    std::atomic<int> calls{0};
    std::atomic<int> error{-1};
    bool on(BasicIOTypes::FlushNotify const& n) {
      error.store(n.error);
      ++calls;
      return true;
    }
  } sink;
  BridgeAnchor<Sink, BasicIOTypes::FlushNotify const&, bool> hook(sink, &Sink::on);
  ASSERT_TRUE(bio->write(0, "x", 1));
  testbackend::failAllWrites(EIO);
  bio->flush(BasicIOTypes::FlushReq(hook, &sink));
  ASSERT_TRUE(vxtest::eventually([&] { return sink.calls.load() == 1; }));
  EXPECT_EQ(sink.error.load(), EIO);   // the failed write is reported with the flush
  testbackend::failAllWrites(0);
  bio->flush(BasicIOTypes::FlushReq(hook, &sink));
  ASSERT_TRUE(vxtest::eventually([&] { return sink.calls.load() == 2; }));
  EXPECT_EQ(sink.error.load(), 0);
}

// The flush keeps the hook it was handed by address as a copy: an anchor
// destroyed while the flush waits for its write is not called (nor its
// memory touched) when the flush ends.
TEST(BufferedIOFlush, AFlushWhoseAnchorDiedMeanwhileCallsNothing) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  struct Sink {
    std::atomic<int> calls{0};
    bool on(BasicIOTypes::FlushNotify const&) {
      ++calls;
      return true;
    }
  } gone, live;
  typedef BridgeAnchor<Sink, BasicIOTypes::FlushNotify const&, bool> Anchor;
  ASSERT_TRUE(bio->write(0, "x", 1));
  vxtest::captured([&] {
    HoldWorker hold;
    auto dying = std::make_unique<Anchor>(gone, &Sink::on);
    bio->flush(BasicIOTypes::FlushReq(*dying, &gone));
    dying.reset();
    hold.release();
    Anchor liveHook(live, &Sink::on);
    bio->flush(BasicIOTypes::FlushReq(liveHook, &live));
    EXPECT_TRUE(vxtest::eventually([&] { return live.calls.load() == 1; }));
    bio->flush(true);
  });
  EXPECT_EQ(gone.calls.load(), 0);
}

TEST(BufferedIOFlush, PurgingAllKeepsDirtyAndPendingChunks) {
  TestFile file(400000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  char buf[10];
  ASSERT_EQ(bio->read(0, buf, 10), 10);                 // clean [0, 131072)
  ASSERT_TRUE(bio->write(262144 + 10, "dirty", 5));      // dirty in block 2
  ReadCatcher catcher;
  HoldWorker hold;
  ASSERT_TRUE(bio->read(catcher.request(131072 + 5, 10)));   // block 1 in flight
  EXPECT_EQ(bio->purge(true), 0);
  std::vector<ChunkView> chunks = chunksOf(*bio);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].offset, 131072u);
  EXPECT_TRUE(chunks[0].state & IntBufferTypes::pend);
  EXPECT_EQ(chunks[1].offset, 262154u);
  EXPECT_TRUE(chunks[1].state & IntBufferTypes::dirty);
  hold.release();
  ASSERT_TRUE(catcher.waitCount(1));
  EXPECT_EQ(catcher.at(0).bytes, file.slice(131077, 10));
}

TEST(BufferedIOFlush, TruncateNeverLengthensAndCutsTheCache) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  std::vector<uint8_t> buf(300000);
  ASSERT_EQ(bio->read(0, buf.data(), 300000), 300000);   // three chunks
  struct Case {
    char const* what;
    uint64_t size;
    bool result;
    long long sizeAfter;
    size_t chunksAfter;
    uint64_t lastEnd;
  } const cases[] = {
      {"a larger size", 300001, false, 300000, 3, 300000},
      {"the current size", 300000, true, 300000, 3, 300000},
      {"inside the second block", 200000, true, 200000, 2, 200000},
      {"on a block boundary", 131072, true, 131072, 1, 131072},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(bio->truncate(c.size), c.result) << c.what;
    EXPECT_EQ(bio->size(), c.sizeAfter) << c.what;
    std::vector<ChunkView> chunks = chunksOf(*bio);
    ASSERT_EQ(chunks.size(), c.chunksAfter) << c.what;
    EXPECT_EQ(chunks.back().offset + chunks.back().size, c.lastEnd) << c.what;
    EXPECT_EQ(static_cast<long long>(file.onDisk().size()), c.sizeAfter) << c.what;
  }
  EXPECT_EQ(occupancyOf(*bio).total, 131072u);
  BioRef ro = file.open(BasicIOTypes::ro);
  EXPECT_FALSE(ro->truncate(10));   // read only
}

TEST(BufferedIOFlush, TruncateGivesUpOnAStalledChunk) {
  vxtest::DebugValue stall(bufferIoMaxStall, 30000);
  TestFile file(100000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  ASSERT_TRUE(bio->write(50, "stalled", 7));
  vxtest::LogCapture log;
  {
    HoldWorker hold;
    EXPECT_EQ(bio->flush(false), 0);   // the write is in flight, held
    EXPECT_FALSE(bio->truncate(10));
  }
  EXPECT_TRUE(log.has("truncate abandoned @")) << log.text();
  EXPECT_TRUE(bio->truncate(10));   // nothing in flight any more
  EXPECT_EQ(bio->size(), 10);
}

TEST(BufferedIOFlush, RecordsOfFlushesAndChunkIO) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  struct NameCase {
    IntBufferTypes::FlushType type;
    char const* name;
    bool sync;
    bool blocks;
  } const names[] = {{IntBufferTypes::flushUnspec, "unspec", false, false},
                     {IntBufferTypes::flushSyncIfUnlocked, "syncIfUnlocked", false, false},
                     {IntBufferTypes::flushIgnored, "ignored", false, true},
                     {IntBufferTypes::flushAsync, "async", false, true},
                     {IntBufferTypes::flushSync, "sync", true, true},
                     {IntBufferTypes::FlushType(3), "?flush", true, false}};
  for (NameCase const& c : names) {
    EXPECT_STREQ(getName(c.type), c.name);
    EXPECT_EQ(isSynchronous(c.type), c.sync) << c.name;
    EXPECT_EQ(isBlockOnMutex(c.type), c.blocks) << c.name;
  }

  IntBufferTypes::PendingFlush pf(*bio);
  pf.init(OsPathId(0x1234), false);
  EXPECT_TRUE(pf.post(0));
  long long elapsed = pf.elapsed();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(pf.elapsed(), elapsed);   // constant once posted
  AutoPtr<char> text = pf.toString();
  EXPECT_NE(std::string(text.get()).find(",id=1234,ignored,posted,"), std::string::npos) << text.get();

  IntBufferTypes::PendingIO pio;
  IntBufferTypes::IntChunk chunk;
  pio.set(*bio, chunk, 3, nullptr, IntBufferTypes::ioWrite);
  pio.arrivalOk(100);
  pio.arrivalOk(100);
  EXPECT_FALSE(pio.complete());
  pio.arrivalErr(EIO);
  EXPECT_TRUE(pio.complete());
  EXPECT_TRUE(pio.hasError());
  EXPECT_STREQ(pio.toString().get(), "3write,2ok,1err,fin,nb=200");
  BkptCounter reports;
  pio.arrivalOk(1);
  EXPECT_EQ(reports.count(), 1u);   // a fourth arrival of three
  EXPECT_EQ(IntBufferTypes::PendingIO::getLogOp(IntBufferTypes::ioRead), BufferTypes::osRd);
  EXPECT_EQ(IntBufferTypes::PendingIO::getLogOp(IntBufferTypes::PendingIoOp(0)), BufferTypes::opUnknown);
}
