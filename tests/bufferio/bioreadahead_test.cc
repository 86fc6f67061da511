// Read-ahead of synchronous streams, on the in-memory "simtest" back end
// with small large-stripe blocks (16 KiB): with a look-ahead asked for, the
// blocks after a read are read by the back end's workers while the reader
// goes on; while the system holds the bytes in memory (reads at hand) the
// reader reads them itself and nothing is read ahead; without a look-ahead
// nothing is read ahead either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "bufferio/rwbuffersimple.h"
#include "bufferio_testutil.h"
#include "simtest_backend.h"
#include "vxtest.h"

namespace bioreadahead_detail {

constexpr unsigned kBlock = 16384;
constexpr unsigned kBlocks = 40;
constexpr unsigned kLook = 4;   // blocks

// The threads that read each offset from the back end (preads only: the
// reads at hand are the caller's own).
class ReadLog {
public:
  ReadLog() {
    simtest::onCall([this](simtest::Call const& c) {
      if (c.op == simtest::Call::pread) note(c);
    });
  }
  // For a test with a hook of its own, which passes the preads on.
  void note(simtest::Call const& c) {
    std::lock_guard<std::mutex> g(m);
    readers[c.offset].push_back(std::this_thread::get_id());
  }
  ~ReadLog() { simtest::onCall(nullptr); }
  // Whether every block in [first, last] was read, each by another thread
  // than the caller's.
  bool byWorkers(unsigned first, unsigned last, std::thread::id caller) {
    std::lock_guard<std::mutex> g(m);
    for (unsigned b = first; b <= last; ++b) {
      auto it = readers.find(static_cast<uint64_t>(b) * kBlock);
      if (it == readers.end() || it->second.empty() || it->second[0] == caller) return false;
    }
    return true;
  }
  unsigned count(std::thread::id thread) {
    std::lock_guard<std::mutex> g(m);
    unsigned n = 0;
    for (auto const& r : readers)
      for (std::thread::id t : r.second) n += t == thread;
    return n;
  }
  // The most times one offset was read.
  unsigned mostPerOffset() {
    std::lock_guard<std::mutex> g(m);
    size_t most = 0;
    for (auto const& r : readers) most = std::max(most, r.second.size());
    return static_cast<unsigned>(most);
  }
  size_t offsets() {
    std::lock_guard<std::mutex> g(m);
    return readers.size();
  }

private:
  std::mutex m;
  std::map<uint64_t, std::vector<std::thread::id>> readers;
};

class ReadAheadTest : public ::testing::Test {
protected:
  void SetUp() override {
    biotest::setupPools();
    simtest::ensureRegistered();
    simtest::reset();
    data = biotest::pattern(kBlocks * kBlock, 77);
    simtest::setContents("ra", data);
  }
  void TearDown() override { simtest::reset(); }

  BufferedIO* open() {
    return BufferedIORegistry::instance().open(simtest::url("ra").c_str(), BasicIOTypes::ro, BasicIOTypes::lgStripe,
                                               BasicIOTypes::prNone);
  }
  // The file opened afresh, with the look-ahead asked, on a system that
  // both reads ahead when told and answers reads at hand.
  BufferedIO* openWhereReadsAtHandAnswer() {
    simtest::reset();
    simtest::setContents("ra", data);
    simtest::offerReadAhead(true);
    simtest::offerAtHand(true);
    BufferedIO* f = open();
    if (f) f->setLookAhead(kLook);
    return f;
  }
  // Reads [from, to) in pieces of n bytes and compares them with the file;
  // after each read, until settled() (when given) holds.
  void stream(BufferedIO* f, uint64_t from, uint64_t to, unsigned n,
              std::function<bool()> const& settled = nullptr) {
    std::vector<uint8_t> buf(n);
    for (uint64_t at = from; at < to; at += n) {
      unsigned k = static_cast<unsigned>(std::min<uint64_t>(n, to - at));
      ASSERT_EQ(f->read(at, buf.data(), static_cast<int>(k)), static_cast<int>(k)) << at;
      ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + k, data.begin() + static_cast<long>(at))) << at;
      if (settled) {
        ASSERT_TRUE(vxtest::eventually(settled)) << at;
      }
    }
  }

  // Large-stripe blocks of 16 KiB (two fragments of 8 KiB).
  vxtest::DebugValue frag{bufferIoLsFragSz, 8192};
  vxtest::DebugValue mult{bufferIoLsBlockMult, 2};
  std::vector<uint8_t> data;
};

}  // namespace bioreadahead_detail

using namespace bioreadahead_detail;

// The system never has the bytes at hand here: the first read reads its
// own block and the next look-ahead's worth of blocks go to the workers
// at once; reading on keeps them ahead. Every block is read once, and the
// reader itself reads only the first.
TEST_F(ReadAheadTest, TheNextBlocksAreReadOnTheWorkersWhileTheReaderGoesOn) {
  ReadLog log;
  std::thread::id me = std::this_thread::get_id();
  BufferedIO* f = open();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->getBlockSize(), kBlock);
  f->setLookAhead(kLook);
  ASSERT_EQ(f->getLookAheadBytes(), kLook * kBlock);
  std::vector<uint8_t> buf(1000);
  ASSERT_EQ(f->read(0, buf.data(), 1000), 1000);
  EXPECT_TRUE(vxtest::eventually([&] { return log.byWorkers(1, kLook, me); }));
  stream(f, 1000, data.size(), 1000);
  EXPECT_TRUE(log.byWorkers(1, kBlocks - 1, me));
  EXPECT_EQ(log.count(me), 1u);
  EXPECT_EQ(log.mostPerOffset(), 1u);
  EXPECT_LE(f->getTotalOccupancy(), f->getMaxCacheSize() + f->getLookAheadBytes());
  f->release();
}

// Asked for before the file object opens its file (at the first read), the
// look-ahead is in force from the first read.
TEST_F(ReadAheadTest, AFileObjectRemembersTheLookAheadUntilItOpens) {
  ReadLog log;
  std::thread::id me = std::this_thread::get_id();
  FsFileIO f("readahead", simtest::url("ra").c_str(), BasicIOTypes::ro);
  f.setLookAhead(kLook);
  std::vector<uint8_t> buf(1000);
  ASSERT_EQ(f.read(buf.data(), 1000), 1000);
  EXPECT_TRUE(vxtest::eventually([&] { return log.byWorkers(1, kLook, me); }));
  EXPECT_GE(f.getCacheBlockCount(), 2 * kLook + BufferedIO::getStaticCacheMult());
}

// Without a look-ahead a stream's blocks are read one by one as the reader
// comes to them, on its own thread.
TEST_F(ReadAheadTest, WithoutALookAheadNothingIsReadAhead) {
  ReadLog log;
  std::thread::id me = std::this_thread::get_id();
  BufferedIO* f = open();
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buf(1000);
  ASSERT_EQ(f->read(0, buf.data(), 1000), 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.offsets(), 1u);
  stream(f, 1000, 10 * kBlock, 1000);
  EXPECT_EQ(log.count(me), 10u);
  EXPECT_EQ(log.offsets(), 10u);
  f->release();
}

// While the system holds the bytes in memory the reader takes them itself
// (reads at hand) and nothing is read ahead; the first block it does not
// hold turns the stream cold: that block and the look-ahead after it go to
// the workers.
TEST_F(ReadAheadTest, AWarmStreamIsReadAtHandUntilABlockIsNotInMemory) {
  simtest::offerAtHand(true);
  ReadLog log;
  std::thread::id me = std::this_thread::get_id();
  BufferedIO* f = open();
  ASSERT_NE(f, nullptr);
  f->setLookAhead(kLook);
  stream(f, 0, 10 * kBlock, 1000);
  EXPECT_EQ(simtest::count(simtest::Call::pread), 0u);
  EXPECT_GE(simtest::count(simtest::Call::preadAtHand), 10u);
  simtest::scriptAtHand({{-1, EAGAIN}});
  stream(f, 10 * kBlock, 11 * kBlock, 1000);
  EXPECT_TRUE(vxtest::eventually([&] { return log.byWorkers(10, 10 + kLook, me); }));
  stream(f, 11 * kBlock, data.size(), 1000);
  EXPECT_TRUE(log.byWorkers(10, kBlocks - 1, me));
  EXPECT_EQ(log.count(me), 0u);
  EXPECT_EQ(log.mostPerOffset(), 1u);
  f->release();
}

// A read far from the stream starts a new one there: its look-ahead
// follows the new place, and large reads of it come from the cache the
// workers fill.
TEST_F(ReadAheadTest, AJumpStartsANewLookAheadWhereTheReaderWent) {
  ReadLog log;
  std::thread::id me = std::this_thread::get_id();
  BufferedIO* f = open();
  ASSERT_NE(f, nullptr);
  f->setLookAhead(kLook);
  stream(f, 0, 2 * kBlock, 1000);
  uint64_t far = 25 * kBlock + 100;
  stream(f, far, far + 3000, 1000);
  EXPECT_TRUE(vxtest::eventually([&] { return log.byWorkers(26, 25 + kLook, me); }));
  stream(f, far + 3000, data.size(), 3 * kBlock + 17);
  EXPECT_TRUE(log.byWorkers(26, kBlocks - 1, me));
  EXPECT_EQ(log.mostPerOffset(), 1u);
  f->release();
}

// Where the system reads ahead when told where a stream goes, the
// look-ahead is told to it and the workers read nothing: the reader reads
// every byte itself, once (small reads through its blocks, large ones
// straight into its memory, the cache left empty), and every byte after
// the first read was told once, by a worker, not the reader. The reader
// here waits after each read until the hints it asked for were given, so
// each byte's hint was asked for before it was read is seen as given
// before it was read.
TEST_F(ReadAheadTest, WhereTheSystemReadsAheadItIsToldAndTheReaderReadsOnItsOwn) {
  struct Case {
    unsigned request;
    bool throughCache;
  } const cases[] = {{1000, true}, {40960, false}};   // 40,960: 2.5 blocks, 16 to the file
  for (Case const& c : cases) {
    SCOPED_TRACE(c.request);
    simtest::reset();
    simtest::setContents("ra", data);
    simtest::offerReadAhead(true);
    ReadLog log;
    std::thread::id me = std::this_thread::get_id();
    std::mutex m;
    unsigned toldByReader = 0;
    simtest::onCall([&](simtest::Call const& call) {
      if (call.op == simtest::Call::pread) return log.note(call);
      if (call.op != simtest::Call::readAhead) return;
      std::lock_guard<std::mutex> g(m);
      toldByReader += std::this_thread::get_id() == me;
    });
    BufferedIO* f = open();
    ASSERT_NE(f, nullptr);
    f->setLookAhead(kLook);
    BufferedIOSimple* simple = dynamic_cast<BufferedIOSimple*>(f);
    ASSERT_NE(simple, nullptr);
    stream(f, 0, data.size(), c.request, [simple] { return simple->getHintsInFlight() == 0; });
    if (c.throughCache)
      EXPECT_GT(f->getTotalOccupancy(), 0u);
    else
      EXPECT_EQ(f->getTotalOccupancy(), 0u);
    // The release waits for the hints still queued.
    f->release();
    simtest::onCall(nullptr);
    EXPECT_EQ(log.count(me), simtest::count(simtest::Call::pread));
    EXPECT_EQ(toldByReader, 0u);
    // The first read from the file (the first request, or its whole block)
    // comes before any hint.
    std::vector<unsigned> told(data.size()), read(data.size());
    bool toldBeforeRead = true, first = true;
    for (simtest::Call const& call : simtest::calls()) {
      if (call.op != simtest::Call::readAhead && call.op != simtest::Call::pread) continue;
      ASSERT_LE(call.offset + call.size, data.size());
      for (uint64_t b = call.offset; b < call.offset + call.size; ++b) {
        if (call.op == simtest::Call::readAhead) {
          ++told[b];
        } else {
          ++read[b];
          toldBeforeRead &= first || told[b] == 1;
        }
      }
      if (call.op == simtest::Call::pread) first = false;
    }
    EXPECT_TRUE(toldBeforeRead);
    EXPECT_EQ(std::count(read.begin(), read.end(), 1u), static_cast<long>(data.size()));
    EXPECT_EQ(std::count(told.begin() + c.request, told.end(), 1u), static_cast<long>(data.size() - c.request));
  }
}

// Telling the system never holds the reader up: with every hint stuck in
// the system, the reader still reads the whole stream, each byte once and
// right, while at most two hints of the file wait and none is told twice.
TEST_F(ReadAheadTest, AHintStuckInTheSystemNeverHoldsTheReaderUp) {
  simtest::offerReadAhead(true);
  std::thread::id me = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  bool held = true;
  unsigned waiting = 0, mostWaiting = 0, byReader = 0;
  simtest::onCall([&](simtest::Call const& call) {
    if (call.op != simtest::Call::readAhead) return;
    std::unique_lock<std::mutex> g(m);
    byReader += std::this_thread::get_id() == me;
    mostWaiting = std::max(mostWaiting, ++waiting);
    cv.notify_all();
    cv.wait(g, [&] { return !held; });
    --waiting;
  });
  BufferedIO* f = open();
  ASSERT_NE(f, nullptr);
  f->setLookAhead(kLook);
  stream(f, 0, data.size() / 2, 40960);
  bool twoWait = false;
  {
    // Both hints reached the system and stay there.
    std::unique_lock<std::mutex> g(m);
    twoWait = cv.wait_for(g, std::chrono::seconds(20), [&] { return waiting == 2; });
  }
  EXPECT_TRUE(twoWait);
  stream(f, data.size() / 2, data.size(), 40960);
  {
    std::lock_guard<std::mutex> g(m);
    held = false;
  }
  cv.notify_all();
  f->release();
  simtest::onCall(nullptr);
  EXPECT_EQ(byReader, 0u);
  EXPECT_EQ(mostWaiting, 2u);
  std::vector<unsigned> told(data.size()), read(data.size());
  for (simtest::Call const& call : simtest::calls()) {
    if (call.op != simtest::Call::readAhead && call.op != simtest::Call::pread) continue;
    ASSERT_LE(call.offset + call.size, data.size());
    for (uint64_t b = call.offset; b < call.offset + call.size; ++b)
      ++(call.op == simtest::Call::readAhead ? told : read)[b];
  }
  EXPECT_EQ(std::count(read.begin(), read.end(), 1u), static_cast<long>(data.size()));
  EXPECT_EQ(*std::max_element(told.begin(), told.end()), 1u);
}

// Where the system both reads ahead when told and answers reads at hand, a
// stream whose bytes it holds is told nothing, whether its reads go
// through the blocks (1,000 bytes) or straight into the reader's memory
// (12,000 bytes, each a read of its own bytes; 40,960), and its workers
// read nothing; the first time the stream's bytes are not all in memory it
// turns cold, and from then on its look-ahead is told. Every byte read is
// the file's.
TEST_F(ReadAheadTest, AWarmStreamIsToldNothingUntilItsBytesAreNotInMemory) {
  for (unsigned request : {1000u, 12000u, 40960u}) {
    SCOPED_TRACE(request);
    BufferedIO* f = openWhereReadsAtHandAnswer();
    ASSERT_NE(f, nullptr);
    ReadLog log;
    std::thread::id me = std::this_thread::get_id();
    uint64_t const half = data.size() / 2 / request * request;
    stream(f, 0, half, request);
    EXPECT_EQ(simtest::count(simtest::Call::readAhead), 0u);
    EXPECT_EQ(log.count(me), simtest::count(simtest::Call::pread));
    simtest::scriptAtHand({{-1, EAGAIN}});
    stream(f, half, data.size(), request);
    f->release();
    EXPECT_GT(simtest::count(simtest::Call::readAhead), 0u);
    EXPECT_EQ(log.count(me), simtest::count(simtest::Call::pread));
  }
}

// A stream whose bytes are not in memory from its first read on, and whose
// first read from the file fails: the reader is told of the failure, for
// reads through the blocks and straight into its memory alike.
TEST_F(ReadAheadTest, AFailedReadOfAColdStreamIsReportedToItsReader) {
  for (unsigned request : {1000u, 40960u}) {
    SCOPED_TRACE(request);
    BufferedIO* f = openWhereReadsAtHandAnswer();
    ASSERT_NE(f, nullptr);
    simtest::scriptAtHand({{-1, EAGAIN}});
    simtest::scriptReads({{-1, EIO}});
    std::vector<uint8_t> buf(request);
    EXPECT_EQ(f->read(0, buf.data(), static_cast<int>(request)), -1);
    f->release();
  }
}
