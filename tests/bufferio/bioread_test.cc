// The read path: synchronous and asynchronous reads through the scripted
// back end, the cutting of requests into pieces, and failed back-end reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "biofile_testutil.h"
#include "vxtest.h"

using namespace biotest;

namespace {

std::vector<uint8_t> readSync(BufferedIO& bio, uint64_t offset, int size, int& result) {
  std::vector<uint8_t> buf(size > 0 ? size : 1, 0);
  result = bio.read(offset, buf.data(), size);
  buf.resize(result > 0 ? result : 0);
  return buf;
}

}  // namespace

TEST(BufferedIORead, SynchronousReadsGiveTheFileBytes) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  struct Case {
    char const* what;
    uint64_t offset;
    int size;
    int result;
  } const cases[] = {
      {"inside one block", 1000, 5000, 5000},
      {"across a block boundary", 131000, 200, 200},
      {"the whole file", 0, 300000, 300000},
      {"again, from the cache", 100, 70000, 70000},
      {"crossing the end", 299990, 100, 10},
      {"at the end", 300000, 10, 0},
      {"beyond the end", 400000, 10, 0},
      // An offset from hostile data whose end wraps past 2^64.
      {"at the end of the 64-bit space", ~0ull - 10, 100, 0},
      {"past the last signed offset", (1ull << 63) + 5, 10, 0},
  };
  for (Case const& c : cases) {
    int r = 0;
    vxtest::LogCapture log;
    std::vector<uint8_t> got = readSync(*bio, c.offset, c.size, r);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(log.text(), "") << c.what;
    if (r > 0) {
      EXPECT_EQ(got, file.slice(c.offset, r)) << c.what;
    }
  }
}

TEST(BufferedIORead, SizesBelowOneAreRefused) {
  TestFile file(1000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  vxtest::LogCapture log;
  char buf[4];
  for (int size : {0, -5}) EXPECT_EQ(bio->read(10, buf, size), -1) << size;
  std::string id = "BIO(#" + std::to_string(bio->getInstanceId()) + ")::read(";
  EXPECT_TRUE(log.has(id + "0b@10,sync)==>#1 invalid sz\n")) << log.text();
  EXPECT_TRUE(log.has(id + "-5b@10,sync)==>#1 invalid sz\n")) << log.text();
}

TEST(BufferedIORead, ReadsThatWouldThrashTheCacheAreCanceled) {
  TestFile file(0);
  ASSERT_EQ(::truncate(file.local.c_str(), 10000000), 0);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  ASSERT_EQ(bio->setCacheBlockCount(32), 32u);
  ASSERT_EQ(bio->getMaxCacheSize(), 4194304u);
  auto error = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgError);
  vxtest::LogCapture log;
  std::vector<uint8_t> buf(10000000, 1);
  EXPECT_EQ(bio->read(0, buf.data(), 10000000), -1);
  EXPECT_TRUE(log.has("Canceled: read(10000000b@0,sync): size(10000000)>cache sz(4194304),")) << log.text();
  EXPECT_EQ(bio->read(0, buf.data(), 5000000), 5000000);   // below the thrash size: a warning only
  EXPECT_TRUE(log.has("read(5000000b@0,sync): size(5000000)>cache sz(4194304),")) << log.text();
  EXPECT_EQ(log.count("Canceled: "), 1u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 5000000), std::vector<uint8_t>(5000000, 0));
}

// An asynchronous request's size is unsigned: 2 GiB and more must be
// canceled like any other thrashing read, not pass as a negative size.
TEST(BufferedIORead, AsynchronousReadsOfTwoGibibytesAreCanceled) {
  TestFile file(0);
  ASSERT_EQ(::truncate(file.local.c_str(), 3ll << 30), 0);   // sparse
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  ASSERT_EQ(bio->setCacheBlockCount(32), 32u);
  ReadCatcher catcher;
  for (uint32_t size : {0x80000000u, 0x90000000u, 0xFFFFFFFFu}) {
    vxtest::LogCapture log;
    EXPECT_FALSE(bio->read(catcher.request(0, size))) << size;
    EXPECT_TRUE(log.has("Canceled: read(")) << size << log.text();
  }
  EXPECT_EQ(catcher.count(), 0u);
}

// A read larger than the cache that goes on makes no message text (its
// stack trace is costly) unless the text is printed: under "error", or when
// the read is canceled. The text starts with the file's path, so whether
// the back end was asked for the path shows whether the text was made.
TEST(BufferedIORead, TheThrashTextIsMadeOnlyToBePrinted) {
  struct PathCounting : TestBio {
    AutoPtr<char> osGetPath() const override {
      ++asked;
      return TestBio::osGetPath();
    }
    mutable int asked = 0;
  };
  struct Case {
    char const* what;
    int size;
    bool errorBit;
    char const* printed;   // null: nothing about the size
  } const cases[] = {
      {"above the cache, quiet", 5000000, false, nullptr},
      {"above the cache, under \"error\"", 5000000, true, "read(5000000b@0,sync): size(5000000)>cache sz(4194304),"},
      {"canceled", 10000000, false, "Canceled: read(10000000b@0,sync): size(10000000)>cache sz(4194304),"},
  };
  std::vector<uint8_t> buf(10000000);
  for (Case const& c : cases) {
    PathCounting bio;
    ASSERT_TRUE(bio.openRw(10000000)) << c.what;
    bio.setCacheBlocks(32);
    ASSERT_EQ(bio.getMaxCacheSize(), 4194304u) << c.what;
    vxtest::DebugValue error(bufferIoDebug, c.errorBit ? bufferIoDebug.get() | 1u << bioDbgError
                                                       : bufferIoDebug.get() & ~(1u << bioDbgError));
    vxtest::LogCapture log;
    bio.asked = 0;
    bio.read(0, buf.data(), c.size);   // its back end reads nothing: only the text matters here
    EXPECT_EQ(bio.asked != 0, c.printed != nullptr) << c.what << ": " << log.text();
    EXPECT_EQ(log.has(">cache sz("), c.printed != nullptr) << c.what << ": " << log.text();
    if (c.printed) {
      EXPECT_TRUE(log.has(c.printed)) << c.what << ": " << log.text();
    }
  }
}

TEST(BufferedIORead, AsynchronousDeliveries) {
  TestFile file(200000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  ReadCatcher catcher;
  char warm[1000];
  ASSERT_EQ(bio->read(0, warm, 1000), 1000);   // block 0 is cached now

  // Everything cached: delivered inside read(req), on the caller's thread.
  ASSERT_TRUE(bio->read(catcher.request(10, 500, false, false, &catcher)));
  ASSERT_EQ(catcher.count(), 1u);
  EXPECT_EQ(catcher.at(0).thread, std::this_thread::get_id());
  EXPECT_EQ(catcher.at(0).bytes, file.slice(10, 500));
  EXPECT_EQ(catcher.at(0).tag, &catcher);

  // At the end of the file: refused, and the hook never runs.
  EXPECT_FALSE(bio->read(catcher.request(200000, 10)));

  // No bytes inside the file: delivered at once without data, error 3.
  ASSERT_TRUE(bio->read(catcher.request(5000, 0)));
  ASSERT_EQ(catcher.count(), 2u);
  EXPECT_FALSE(catcher.at(1).data);
  EXPECT_EQ(catcher.at(1).error, 3);

  // Not cached: delivered later by the completing thread; crossing the end
  // gives the bytes up to it.
  ASSERT_TRUE(bio->read(catcher.request(199000, 5000)));
  ASSERT_TRUE(catcher.waitCount(3));
  EXPECT_NE(catcher.at(2).thread, std::this_thread::get_id());
  EXPECT_EQ(catcher.at(2).bytes, file.slice(199000, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(catcher.count(), 3u);   // each hook exactly once
}

TEST(BufferedIORead, TwoRequestsForOneBlockShareOneBackEndRead) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  ReadCatcher catcher;
  unsigned before = testbackend::reads();
  {
    HoldWorker hold;
    ASSERT_TRUE(bio->read(catcher.request(140000, 100)));
    ASSERT_TRUE(bio->read(catcher.request(150000, 200)));
    EXPECT_EQ(catcher.count(), 0u);
  }
  ASSERT_TRUE(catcher.waitCount(2));
  EXPECT_EQ(testbackend::reads() - before, 1u);
  EXPECT_EQ(catcher.at(0).bytes, file.slice(140000, 100));
  EXPECT_EQ(catcher.at(1).bytes, file.slice(150000, 200));
}

// How a request is cut: the working block size, look-ahead and fragmentary
// reads.
TEST(BufferedIORead, RequestsAreCutIntoBlockPieces) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  bio->setBlockSize(32768, 32768);
  ReadCatcher catcher;
  struct Piece {
    uint64_t alignOffset, alignSize, reqOffset, reqSize;
  };
  struct Case {
    char const* what;
    bool fragmentary, l2r;
    unsigned lookNum, lookDen;
    uint64_t offset, size;
    std::vector<Piece> pieces;
  } const cases[] = {
      {"two pieces across a boundary", false, false, 0, 1, 32700, 100,
       {{0, 32768, 32700, 68}, {32768, 32768, 32768, 32}}},
      {"look-ahead of 64 KiB", false, true, 1, 3, 0, 32768,
       {{0, 32768, 0, 32768}, {32768, 32768, 32768, 0}, {65536, 32768, 65536, 0}, {98304, 32768, 98304, 0}}},
      {"a fragmentary read of two blocks is one piece", true, false, 0, 1, 32768, 65536, {{32768, 65536, 32768, 65536}}},
      {"clamped to the end of the file", false, false, 0, 1, 294000, 10000,
       {{262144, 32768, 294000, 912}, {294912, 5088, 294912, 5088}}},
  };
  for (Case const& c : cases) {
    // An asynchronous read leaves its fragmentary and left-to-right flags.
    ASSERT_TRUE(bio->read(catcher.request(0, 1, c.fragmentary, c.l2r)));
    if (c.lookNum) {
      ASSERT_TRUE(bio->setLookAhead(c.lookNum, c.lookDen)) << c.what;
    }
    BufferTypes::ReqChunkList list;
    bio->getSegVec(list, BufferTypes::DiskSegment(c.offset, c.size), true);
    ASSERT_EQ(list.size(), c.pieces.size()) << c.what;
    BufferTypes::ReqChunk* p = list.getHead();
    for (Piece const& want : c.pieces) {
      EXPECT_EQ(p->align, BufferTypes::DiskSegment(want.alignOffset, want.alignSize)) << c.what;
      EXPECT_EQ(p->req, BufferTypes::DiskSegment(want.reqOffset, want.reqSize)) << c.what;
      p = p->getNext();
    }
    if (c.lookNum) {
      ASSERT_TRUE(bio->setLookAhead(0, 1));
    }
  }
  ASSERT_TRUE(catcher.waitCount(4));
}

TEST(BufferedIORead, PingFindsCachedAndInFlightRanges) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  char buf[10];
  ASSERT_EQ(bio->read(140000, buf, 10), 10);   // caches [131072, 262144)
  EXPECT_TRUE(bio->ping(131072, 100000, true));
  EXPECT_FALSE(bio->ping(0, 200000, false));   // starts with uncached bytes
  ReadCatcher catcher;
  HoldWorker hold;
  ASSERT_TRUE(bio->read(catcher.request(10, 10)));
  EXPECT_TRUE(bio->ping(0, 10, false));   // in flight
}

TEST(BufferedIORead, FailedBackEndReadsFailTheirRequests) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  char buf[100];
  testbackend::failReads(EIO, 1);
  EXPECT_EQ(bio->read(0, buf, 100), -1);
  EXPECT_EQ(bio->read(0, buf, 100), 100);   // the failed chunk was dropped; read again
  ReadCatcher catcher;
  testbackend::failReads(ENXIO, 1);
  ASSERT_TRUE(bio->read(catcher.request(140000, 100)));
  ASSERT_TRUE(catcher.waitCount(1));
  EXPECT_FALSE(catcher.at(0).data);
  EXPECT_EQ(catcher.at(0).error, ENXIO);
  testbackend::refuseReads(true);
  EXPECT_EQ(bio->read(270000, buf, 100), -1);   // a read the back end does not start fails with 3
  testbackend::refuseReads(false);
  EXPECT_EQ(BufferedIORegistry::instance().getActiveReqCount(), 0u);
}

// A failed chunk that carried two pieces of one request fails both, so the
// request is still delivered.
TEST(BufferedIORead, AFailedChunkFailsEveryPieceItCarried) {
  TestFile file(300000);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  ReadCatcher first, second;
  {
    HoldWorker hold;
    // Two fragments read as one piece: one chunk [0, 65536).
    ASSERT_TRUE(bio->read(first.request(0, 65536, true)));
    // Three fragments: the first two wait on that chunk, the third reads.
    ASSERT_TRUE(bio->read(second.request(0, 98304, true)));
    testbackend::failReads(EIO, 1);
  }
  ASSERT_TRUE(first.waitCount(1));
  ASSERT_TRUE(second.waitCount(1));
  EXPECT_EQ(first.at(0).error, EIO);
  EXPECT_EQ(second.at(0).error, EIO);
  EXPECT_FALSE(second.at(0).data);
  EXPECT_EQ(BufferedIORegistry::instance().getActiveReqCount(), 0u);
}
