// The write path: refusals, block pieces, dirty occupancy, write-behind at
// the dirty limit, waits for overlapping I/O, failed back-end writes,
// descriptor writes and copies from another file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "biofile_testutil.h"
#include "vxtest.h"

using namespace biotest;

TEST(BufferedIOWrite, RefusedAndEmptyWrites) {
  TestFile file(1000);
  BioRef rw = file.open(BasicIOTypes::rw);
  BioRef ro = file.open(BasicIOTypes::ro);
  ASSERT_NE(rw.get(), nullptr);
  ASSERT_NE(ro.get(), nullptr);
  char const data[] = "0123456789";
  struct Case {
    char const* what;
    BufferedIO* bio;
    unsigned long long offset;
    void const* buffer;
    int size;
    bool result;
    char const* reported;
  } const cases[] = {
      {"no bytes", rw.get(), 0, data, 0, true, nullptr},
      {"a read-only file", ro.get(), 0, data, 10, false, "read-only returned false"},
      {"a negative size", rw.get(), 0, data, -1, false, "size oob returned false"},
      {"no buffer", rw.get(), 0, nullptr, 10, false, "buf nil returned false"},
      {"a negative offset", rw.get(), ~0ull - 4, data, 10, false, "offset oob returned false"},
  };
  for (Case const& c : cases) {
    vxtest::LogCapture log;
    EXPECT_EQ(c.bio->write(c.offset, c.buffer, c.size), c.result) << c.what;
    if (c.reported) {
      EXPECT_TRUE(log.has(c.reported)) << c.what << ": " << log.text();
    }
  }
  EXPECT_EQ(chunksOf(*rw).size(), 0u);
  EXPECT_EQ(occupancyOf(*rw).dirty, 0u);
  EXPECT_FALSE(ro->write(0, obufWith(std::vector<uint8_t>(10, 1))));   // the descriptor is freed
}

TEST(BufferedIOWrite, PiecesOfABlockBoundaryNeverJoin) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  std::vector<uint8_t> data = pattern(100, 7);
  ASSERT_TRUE(bio->write(131000, data.data(), 100));
  std::vector<ChunkView> chunks = chunksOf(*bio);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].offset + chunks[0].size, 131072u);   // the gap behind the write joined the first piece
  EXPECT_EQ(chunks[1].offset, 131072u);
  EXPECT_EQ(chunks[1].size, 28u);
  EXPECT_EQ(bio->flush(true), 0);
  chunks = chunksOf(*bio);
  ASSERT_EQ(chunks.size(), 2u);   // still apart after write-behind
  EXPECT_EQ(chunks[1].offset, 131072u);
  std::vector<uint8_t> disk = file.onDisk();
  ASSERT_EQ(disk.size(), 131100u);
  EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.begin() + 1000), file.slice(0, 1000));
  EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 1000, disk.begin() + 131000), std::vector<uint8_t>(130000, 0));
  EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 131000, disk.end()), data);
}

TEST(BufferedIOWrite, AWriteIntoACleanChunkDirtiesTheWholeChunk) {
  TestFile file(200000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  char buf[10];
  ASSERT_EQ(bio->read(0, buf, 10), 10);
  BufferTypes::Occupancy before = occupancyOf(*bio);
  EXPECT_EQ(before.dirty, 0u);
  ASSERT_TRUE(bio->write(5000, "abcdefghij", 10));
  BufferTypes::Occupancy after = occupancyOf(*bio);
  EXPECT_EQ(after.dirty, 131072u);
  EXPECT_EQ(after.total, before.total);
  char back[10];
  ASSERT_EQ(bio->read(5000, back, 10), 10);
  EXPECT_EQ(std::string(back, 10), "abcdefghij");
}

TEST(BufferedIOWrite, WriteBehindStartsWhenDirtyBytesPassTheLimit) {
  TestFile file(0);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  unsigned limit = bio->getMaxDirtySize();
  std::vector<uint8_t> data = pattern(limit + 1, 3);
  unsigned writes = testbackend::writes();
  {
    HoldWorker hold;
    for (unsigned at = 0; at < limit; at += 65536) ASSERT_TRUE(bio->write(at, data.data() + at, 65536));
    BufferTypes::Occupancy full = occupancyOf(*bio);
    EXPECT_EQ(full.dirty, limit);
    EXPECT_EQ(full.pendWrite, 0u);   // up to the limit everything stays cached
    ASSERT_TRUE(bio->write(limit, data.data() + limit, 1));
    EXPECT_GT(occupancyOf(*bio).pendWrite, 0u);   // the crossing write started write-behind
  }
  EXPECT_GT(testbackend::writes(), writes);
  EXPECT_EQ(bio->flush(true), 0);
  EXPECT_EQ(file.onDisk(), data);
}

TEST(BufferedIOWrite, AnOverlappingWriteWaitsForTheWriteInFlight) {
  TestFile file(200000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  auto cache1 = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgCache1);
  vxtest::LogCapture log;
  ASSERT_TRUE(bio->write(0, "first write", 11));
  std::atomic<bool> done{false};
  std::thread writer;
  {
    HoldWorker hold;
    EXPECT_EQ(bio->flush(false), 0);   // the write is now in flight, held
    EXPECT_EQ(occupancyOf(*bio).pendWrite, 1u);
    writer = std::thread([&] {
      EXPECT_TRUE(bio->write(6, "WRITE", 5));
      done.store(true);
    });
    // The writer is waiting for the write in flight (not merely late).
    EXPECT_TRUE(vxtest::eventually([&] { return occupancyOf(*bio).overlap == 1; }, 30000));
    EXPECT_FALSE(done.load());
  }
  writer.join();
  EXPECT_TRUE(done.load());
  std::string wanted = "BIO(#" + std::to_string(bio->getInstanceId()) + "): block write(5b@6) 1 times over ";
  EXPECT_TRUE(log.has(wanted)) << log.text();
  EXPECT_EQ(bio->flush(true), 0);
  std::vector<uint8_t> disk = file.onDisk();
  EXPECT_EQ(std::string(disk.begin(), disk.begin() + 11), "first WRITE");
}

// A write past the end joins the zeros before it to its own bytes, and may
// tidy the chunks in front of them. A chunk whose write is in flight takes
// no part in that: joined to its neighbour it would grow under the write,
// which would then come back short and be taken for lost data.
TEST(BufferedIOWrite, AWritePastTheEndLeavesAChunkWithAWriteInFlightAlone) {
  TestFile file(0);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  std::vector<uint8_t> const a = pattern(100, 3), c = pattern(50, 4), d = pattern(10, 5);
  ASSERT_TRUE(bio->write(0, a.data(), 100));
  {
    HoldWorker hold;
    EXPECT_EQ(bio->flush(false), 0);   // [0,100) in flight
    ASSERT_TRUE(bio->write(100, c.data(), 50));   // a chunk of its own behind it
  }
  ASSERT_TRUE(vxtest::eventually([&] { return occupancyOf(*bio).pendWrite == 0; }, 30000));
  vxtest::LogCapture log;
  {
    HoldWorker hold;
    EXPECT_EQ(bio->flush(false), 0);   // now [100,150) is in flight, [0,100) clean
    EXPECT_EQ(occupancyOf(*bio).pendWrite, 1u);
    ASSERT_TRUE(bio->write(300, d.data(), 10));   // past the end: zeros from 150
    std::vector<ChunkView> const chunks = chunksOf(*bio);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].offset, 0u);
    EXPECT_EQ(chunks[0].size, 100u) << "the clean chunk stays apart from the one in flight";
  }
  EXPECT_EQ(bio->flush(true), 0);
  EXPECT_EQ(log.text(), "");
  std::vector<uint8_t> want = a;
  want.insert(want.end(), c.begin(), c.end());
  want.resize(300, 0);
  want.insert(want.end(), d.begin(), d.end());
  EXPECT_EQ(file.onDisk(), want);
}

// A failed back-end write keeps its bytes dirty; the next synchronous flush
// reports the error and writes them again.
TEST(BufferedIOWrite, AFailedWriteKeepsItsBytesForTheNextFlush) {
  vxtest::DebugValue stall(bufferIoMaxStall, 50000);
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  std::vector<uint8_t> data = pattern(500, 9);
  ASSERT_TRUE(bio->write(100, data.data(), 500));
  testbackend::failAllWrites(ENOSPC);
  EXPECT_EQ(bio->flush(true), ENOSPC);
  EXPECT_GT(occupancyOf(*bio).dirty, 0u);
  EXPECT_EQ(file.onDisk(), file.bytes);
  testbackend::failAllWrites(0);
  EXPECT_EQ(bio->flush(true), 0);
  EXPECT_EQ(occupancyOf(*bio).dirty, 0u);
  std::vector<uint8_t> disk = file.onDisk();
  EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 100, disk.begin() + 600), data);

  // A file closed while its writes fail says so, in one line of the log:
  // the close gives up after the stall limit, and neither its buffers nor
  // the bytes lost in them are listed.
  ASSERT_TRUE(bio->write(0, data.data(), 10));
  testbackend::failAllWrites(EIO);
  vxtest::LogCapture log;
  bio = nullptr;
  testbackend::failAllWrites(0);
  EXPECT_TRUE(log.has("): written data lost: ")) << log.text();
  EXPECT_TRUE(log.has("; close abandoned @")) << log.text();
  EXPECT_EQ(1u, log.count("\n")) << log.text();
}

// Write-behind that fails before a flush: the flush reports that first
// error, not the one of the writes it starts itself, and a refused write
// carries a system error, never an internal code.
TEST(BufferedIOWrite, AWriteBehindFailureBeforeAFlushIsTheOneReported) {
  TestFile file(0);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  unsigned limit = bio->getMaxDirtySize();
  std::vector<uint8_t> data = pattern(limit + 1, 4);
  testbackend::failAllWrites(ENOSPC);
  ASSERT_TRUE(bio->write(0, data.data(), static_cast<int>(data.size())));   // starts write-behind
  testbackend::waitIdle();
  EXPECT_EQ(bio->peekWriteError(), ENOSPC);
  testbackend::failAllWrites(EIO);
  EXPECT_EQ(bio->flush(true), ENOSPC);
  EXPECT_EQ(bio->flush(true), EIO);   // reported once; this flush's own failure
  testbackend::failAllWrites(0);
  EXPECT_EQ(bio->flush(true), 0);
  EXPECT_EQ(file.onDisk(), data);

  TestBio refusing;   // its back end refuses every write
  ASSERT_TRUE(refusing.openRw(0));
  ASSERT_TRUE(refusing.write(0, "refused", 7));
  EXPECT_EQ(refusing.flush(true), EIO);
}

TEST(BufferedIOWrite, DescriptorWritesAreCachedAsDirtyData) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  std::vector<uint8_t> data = pattern(40000, 5);
  ASSERT_TRUE(bio->write(500, obufWith(data)));
  EXPECT_EQ(bio->size(), 40500);
  EXPECT_TRUE(bio->write(0, obufWith({})));   // an empty descriptor changes nothing
  EXPECT_EQ(bio->flush(true), 0);
  std::vector<uint8_t> disk = file.onDisk();
  ASSERT_EQ(disk.size(), 40500u);
  EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 500, disk.end()), data);
}

TEST(BufferedIOWrite, WriteFromDropsTheCachedBytesOfItsRange) {
  TestFile source(50000, 11, "src.bin");
  TestFile file(50000, 12);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  ASSERT_TRUE(bio->write(1000, "dirty bytes", 11));   // cached, not yet written
  int fd = ::open(source.local.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(bio->validateWriteFromSrc(OsFileRec(fd)));
  EXPECT_TRUE(bio->writeFrom(OsFileRec(fd), 0, 0, 20000));
  ::close(fd);
  EXPECT_EQ(bio->flush(true), 0);
  std::vector<uint8_t> disk = file.onDisk();
  EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.begin() + 20000), source.slice(0, 20000));
  char back[11];
  ASSERT_EQ(bio->read(1000, back, 11), 11);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 11), source.slice(1000, 11));
  EXPECT_FALSE(bio->writeFrom(OsFileRec(-1), 0, 0, -1));
}

// Bytes deferred onto a chunk whose read then fails enter the cache again as
// dirty data instead of being dropped.
TEST(BufferedIOWrite, DirtyBytesWaitingOnAFailedReadStayCached) {
  TestFile file(200000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  char data[] = "deferred";
  ReadCatcher catcher;
  {
    HoldWorker hold;
    ASSERT_TRUE(bio->read(catcher.request(0, 100)));
    {
      BufferedIO::Guard guard(bio->getLock());
      IntBufferTypes::IntChunk* c = bio->getFirstChunk();
      ASSERT_NE(c, nullptr);
      ASSERT_TRUE(c->is(IntBufferTypes::pend));
      BufferTypes::Chunk src(10, BufferTypes::MemSegment(data, 8), false);
      ASSERT_TRUE(bio->addReplayWrite(c, src, 10, 8, true, BufferTypes::LogReference()));
    }
    testbackend::failReads(EIO, 1);
  }
  ASSERT_TRUE(catcher.waitCount(1));
  EXPECT_EQ(catcher.at(0).error, EIO);
  std::vector<ChunkView> chunks = chunksOf(*bio);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].offset, 10u);
  EXPECT_EQ(chunks[0].size, 8u);
  EXPECT_TRUE(chunks[0].state & IntBufferTypes::dirty);
  EXPECT_EQ(occupancyOf(*bio).dirty, 8u);
  EXPECT_EQ(bio->flush(true), 0);
  std::vector<uint8_t> disk = file.onDisk();
  EXPECT_EQ(std::string(disk.begin() + 10, disk.begin() + 18), "deferred");
}
