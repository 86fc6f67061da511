// Placement of recorded samples: fixed-size chunks cut from the movie's
// media data, early and on-time chunk closes with their fill factor, media
// laid out in another file, and the chunks a master hands its slave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "vxtest.h"

using qttest::atom;
using qttest::be;

namespace qtsampleallocators_test_detail {

// A root read from a file of one 20-byte "ftyp": the first chunk appends a
// media data atom whose media starts at 36.
std::unique_ptr<QtAtomRoot> emptyMovie() { return qttest::readBytes(atom("ftyp", "qt  " + be(0, 4) + "qt  ")); }

FixedPoint<16u> sixteenths(int n) { return FixedPoint<16u>(n) / 16; }

unsigned mediaAtoms(QtAtomRoot const& root) { return root.countAtom("mdat"); }

}  // namespace qtsampleallocators_test_detail

TEST(QtFixedSampleAllocator, ChunksOfCapacityTimesSampleSize) {
  using namespace qtsampleallocators_test_detail;
  auto root = emptyMovie();
  ASSERT_TRUE(root);
  QtChunkAllocator chunks;
  QtFixedSampleAllocator alloc(chunks, QtChunkSize(10, 10, 100));
  EXPECT_EQ(0u, alloc.getChunkCount());
  EXPECT_EQ(FixedPoint<16u>(0), alloc.getRate());
  // 20 chunks of 10 samples: each chunk closes on time.
  for (unsigned i = 0; i < 200; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    unsigned const chunk = i / 10, within = i % 10;
    QtSampleOffset o = alloc.getSampleOffset(QtSampleLocation(0, 100, i, 1), root.get());
    // The media data atom grows by a whole chunk as each chunk opens.
    EXPECT_EQ(36u + 1000u * chunk + 100u * within, o.offset);
    EXPECT_EQ(100u, o.size);
    EXPECT_EQ(within == 0, o.newChunk);
    EXPECT_EQ(chunk + 1, alloc.getChunkCount());
    EXPECT_EQ(alloc.getChunkCount() >= 16 ? FixedPoint<16u>(1) : sixteenths(static_cast<int>(chunk + 1)),
              alloc.getRate());
    EXPECT_EQ(36u + 1000u * chunk + 100u * (within + 1), alloc.peekSampleOffset());
  }
  EXPECT_EQ(1u, mediaAtoms(*root));
  EXPECT_EQ(20u * 1000u + 16u, root->getLastChild()->getSize());
  QtChunkSize s = alloc.getSize();
  EXPECT_EQ(10u, s.samplesPerChunk);
  EXPECT_EQ(10u, s.framesPerChunk);
  EXPECT_EQ(100u, s.bytesPerSample);
}

TEST(QtFixedSampleAllocator, EarlyClosesLowerTheFillFactor) {
  using namespace qtsampleallocators_test_detail;
  auto root = emptyMovie();
  ASSERT_TRUE(root);
  QtChunkAllocator chunks;
  QtFixedSampleAllocator alloc(chunks, QtChunkSize(10, 10, 100));
  // Two chunks filled on time: 2/16.
  for (unsigned i = 0; i < 18; ++i) alloc.getSampleOffset(QtSampleLocation(0, 100, i, 1), root.get());
  EXPECT_EQ(sixteenths(2), alloc.getRate());
  // 8 of 10 placed: 3 samples do not fit the 2 left, so the chunk closes
  // early and they start the next one.
  struct Row {
    unsigned count;
    unsigned long long offset;
    bool newChunk;
    int rate;   // sixteenths after the placement
  } const rows[] = {
      {3, 36 + 2000, true, 1},        // closed early at 8 of 10
      {3, 36 + 2300, false, 1},
      {3, 36 + 2600, false, 1},
      {3, 36 + 3000, true, 0},        // early again at 9 of 10
      {3, 36 + 3300, false, 0},
      {3, 36 + 3600, false, 0},
      {3, 36 + 4000, true, 0},        // early at 9: never below 0
      {1, 36 + 4300, false, 0},
      {3, 36 + 4400, false, 0},
      {3, 36 + 4700, false, 0},       // exactly 10 of 10
      {1, 36 + 5000, true, 1},        // closed on time
  };
  for (Row const& r : rows) {
    SCOPED_TRACE("offset " + std::to_string(r.offset));
    QtSampleOffset o = alloc.getSampleOffset(QtSampleLocation(0, 100 * r.count, 0, r.count), root.get());
    EXPECT_EQ(r.offset, o.offset);
    EXPECT_EQ(100u * r.count, o.size);
    EXPECT_EQ(r.newChunk, o.newChunk);
    EXPECT_EQ(sixteenths(r.rate), alloc.getRate());
  }
}

TEST(QtFixedSampleAllocator, NoFreeSpaceGivesTheEmptyOffset) {
  QtChunkAllocator chunks;
  QtFixedSampleAllocator alloc(chunks, QtChunkSize(10, 10, 100));
  vxtest::LogCapture log;
  // Without a tree there is nowhere to put a media data atom.
  for (int i = 0; i < 2; ++i) {
    QtSampleOffset o = alloc.getSampleOffset(QtSampleLocation(0, 100, 0, 1), nullptr);
    EXPECT_EQ(0u, o.offset);
    EXPECT_EQ(0u, o.size);
    EXPECT_FALSE(o.newChunk);
  }
  EXPECT_TRUE(log.has("QtChunkAllocator::find: failed")) << log.text();
}

// A run longer than a chunk's share (a host's write of a second of 96 kHz
// sound, where a chunk holds half a second) gets a chunk of its own size,
// and the runs after it chunks of their share again.
TEST(QtFixedSampleAllocator, ARunLongerThanAChunksShareGetsAChunkOfItsSize) {
  QtChunkAllocator chunks;
  auto root = qtsampleallocators_test_detail::emptyMovie();
  ASSERT_TRUE(root);
  QtFixedSampleAllocator small(chunks, QtChunkSize(2, 2, 100));
  QtSampleOffset o = small.getSampleOffset(QtSampleLocation(0, 500, 0, 5), root.get());
  EXPECT_EQ(36u, o.offset);
  EXPECT_EQ(500u, o.size);
  EXPECT_TRUE(o.newChunk);
  o = small.getSampleOffset(QtSampleLocation(0, 100, 5, 1), root.get());
  EXPECT_EQ(536u, o.offset);
  EXPECT_EQ(100u, o.size);
  EXPECT_TRUE(o.newChunk);
  o = small.getSampleOffset(QtSampleLocation(0, 100, 6, 1), root.get());
  EXPECT_EQ(636u, o.offset);
  EXPECT_FALSE(o.newChunk);
}

TEST(QtExternalSampleAllocator, ContiguousFromTheBaseWithGrowingChunks) {
  using namespace qtsampleallocators_test_detail;
  struct Row {
    char const* what;
    unsigned fullChunks;                  // of 10 samples first, each closing on time
    std::vector<unsigned> steps;          // the chunks at which the multiplier grows
  } const rows[] = {
      // Closing early from the start with the factor at 0: every chunk from
      // the 16th steps up, to 8 times.
      {"poorly filled", 0, {16, 17, 18, 19, 20, 21, 22}},
      // Full chunks raise the factor to 1; early closes then lower it by
      // 1/16 each and the multiplier m steps only below (8 - m) / 8.
      {"well filled first", 20, {24, 26, 28, 30, 32, 34, 36}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    auto root = emptyMovie();
    QtExternalSampleAllocator alloc(QtChunkSize(5, 10, 0), 4096);
    unsigned long long next = 4096;
    unsigned multiplier = 1;
    std::vector<unsigned> steps;
    unsigned long long first = 0;
    auto place = [&](unsigned count, unsigned size) {
      QtSampleOffset o = alloc.getSampleOffset(QtSampleLocation(0, size, first, count), root.get());
      first += count;
      EXPECT_EQ(next, o.offset);
      EXPECT_EQ(size, o.size);
      next += size;
      if (alloc.getMultiplier() != multiplier) {
        EXPECT_TRUE(o.newChunk);
        EXPECT_EQ(multiplier + 1, alloc.getMultiplier());
        multiplier = alloc.getMultiplier();
        steps.push_back(alloc.getChunkCount());
      }
      QtChunkSize s = alloc.getSize();
      EXPECT_EQ(10u * multiplier, s.samplesPerChunk);
      EXPECT_EQ(5u * multiplier, s.framesPerChunk);
    };
    for (unsigned i = 0; i < r.fullChunks; ++i) place(10, 1000 + i);
    // 9 samples a location never fill a chunk of 10 to 80 exactly.
    for (unsigned i = 0; i < 300; ++i) place(9, 700 + i % 13);
    EXPECT_EQ(r.steps, steps);
    EXPECT_EQ(8u, alloc.getMultiplier());
    EXPECT_EQ(0u, mediaAtoms(*root));   // no space is ever reserved in the movie
  }
}

// Media by reference whose samples already lie in their file: a request at
// another offset closes the chunk where it stands and the next chunk
// starts at that offset with the same room and capacity; a chunk closed
// that way counts as filled.
TEST(QtExternalSampleAllocator, ANewChunkStartsWhereTheSamplesAre) {
  using namespace qtsampleallocators_test_detail;
  auto root = emptyMovie();
  QtExternalSampleAllocator alloc(QtChunkSize(5, 10, 0), 0);
  struct Step {
    unsigned long long at;   // the samples' offset in their file; ~0: where the last ended
    unsigned size;
    bool newChunk;
  } const steps[] = {
      {~0ull, 100, true}, {~0ull, 100, false}, {4096, 200, true}, {~0ull, 200, false},
      {~0ull, 200, false}, {10000, 50, true},  {10000 + 50, 50, false},
  };
  unsigned long long next = 0, first = 0;
  for (Step const& s : steps) {
    SCOPED_TRACE(first);
    unsigned long long const at = s.at == ~0ull ? next : s.at;
    if (alloc.peekSampleOffset() != at) alloc.newChunk(at);
    QtSampleOffset const o = alloc.getSampleOffset(QtSampleLocation(0, s.size, first++, 1), root.get());
    EXPECT_EQ(at, o.offset);
    EXPECT_EQ(s.size, o.size);
    EXPECT_EQ(s.newChunk, o.newChunk);
    next = at + s.size;
    EXPECT_EQ(10u, alloc.getSize().samplesPerChunk);
  }
  EXPECT_EQ(3u, alloc.getChunkCount());
  // The first chunk opened on time, the two closed on purpose count full.
  EXPECT_EQ(FixedPoint<16u>(3) / 16, alloc.getRate());
  EXPECT_EQ(0u, mediaAtoms(*root));
}

TEST(QtSlaveSampleAllocator, NotifiedChunksQueueOldestFirst) {
  QtSlaveSampleAllocator slave(QtChunkSize(10, 10, 0));
  EXPECT_TRUE(slave.pending().empty());
  slave.notify(QtChunkAllocator::Chunk(1000, 400));
  slave.notify(QtChunkAllocator::Chunk(5000, 400));
  ASSERT_EQ(2u, slave.pending().size());
  EXPECT_EQ(1000u, slave.pending().front().offset);
  EXPECT_EQ(5000u, slave.pending().back().offset);
  EXPECT_EQ(400u, slave.pending().back().size);
}

// The sound of a DV frame may be a few samples more than the chunk size
// assumes (1472 against 1471 at 44.1 kHz and 29.97 Hz): the slave's chunk
// still ends only where the master's frames end.
TEST(QtSlaveSampleAllocator, ChunksEndWithTheMastersBytes) {
  QtSlaveSampleAllocator slave(QtChunkSize(2, 2 * 1471, 0));
  slave.notify(QtChunkAllocator::Chunk(1000, 200));
  slave.notify(QtChunkAllocator::Chunk(5000, 200));
  struct Step {
    unsigned long long at;   // the master's frame
    unsigned long long offset;
    bool newChunk;
  } const steps[] = {{1000, 1000, true}, {1100, 1100, false}, {5000, 5000, true}, {5100, 5100, false}};
  for (Step const& s : steps) {
    SCOPED_TRACE(s.at);
    QtSampleOffset const got = slave.getSampleOffset(QtSampleLocation(s.at, 100, 0, 1472), nullptr);
    EXPECT_EQ(s.offset, got.offset);
    EXPECT_EQ(100u, got.size);
    EXPECT_EQ(s.newChunk, got.newChunk);
  }
}

// A chunk whose frames never came to the slave (the master gave it up, or
// the slave's requests for it failed) is passed over: the slave starts at
// the frame it is given, and a frame in no chunk of the master's is not
// placed.
TEST(QtSlaveSampleAllocator, ChunksTheSlaveNeverTookArePassedOver) {
  QtSlaveSampleAllocator slave(QtChunkSize(2, 2 * 1920, 0));
  slave.notify(QtChunkAllocator::Chunk(1000, 200));
  slave.notify(QtChunkAllocator::Chunk(5000, 200));
  slave.notify(QtChunkAllocator::Chunk(9000, 200));
  QtSampleOffset got = slave.getSampleOffset(QtSampleLocation(5100, 100, 0, 1920), nullptr);
  EXPECT_EQ(5100u, got.offset);
  EXPECT_TRUE(got.newChunk);
  ASSERT_EQ(1u, slave.pending().size());
  EXPECT_EQ(9000u, slave.pending().front().offset);
  slave.newChunk(7000);
  got = slave.getSampleOffset(QtSampleLocation(7000, 100, 0, 1920), nullptr);
  EXPECT_EQ(0u, got.size);
  EXPECT_EQ(1u, slave.pending().size());   // the next chunk waits for its frames
  slave.newChunk(9000);
  got = slave.getSampleOffset(QtSampleLocation(9000, 100, 0, 1920), nullptr);
  EXPECT_EQ(9000u, got.offset);
  EXPECT_EQ(100u, got.size);
}
