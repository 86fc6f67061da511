// The chunk map: inserting (with the gap behind a write past the end),
// joins, carves, request splits, ages, occupancy repair and the map check,
// and a long random run against a byte-array model.
#include <algorithm>
#include <cstring>
#include <random>

#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
using vxtest::str;
typedef IntBufferTypes IBT;
typedef BufferTypes BT;

namespace {

// The list is copied in address order. The pointers are good only until the map changes, since a
// join or purge can remove a chunk.
std::vector<IBT::IntChunk*> chunksOf(BufferedIO const& bio) {
  std::vector<IBT::IntChunk*> v;
  for (IBT::IntChunk* c = bio.getFirstChunk(); c; c = c->getNextAddr()) v.push_back(c);
  return v;
}

// A listed clean chunk holding bytes in a descriptor of the file object.
IBT::IntChunk* cached(TestBio& bio, IBT::IntChunk* next, uint64_t offset, std::vector<uint8_t> const& bytes) {
  // A null next appends at the end of the map. The chunk is listed first, then given a descriptor
  // that is already filled, and set(ob, true) makes the chunk its owner.
  IBT::IntChunk* c = bio.insertNewChunk(next, offset, bytes.size(), IBT::clean);
  if (!c) return nullptr;
  vendrix_OBUF* ob = bio.obufAllocate(static_cast<unsigned>(bytes.size()), false);
  if (!ob) return nullptr;
  fill(ob, bytes);
  c->set(ob, true);
  return c;
}

// The bytes of [offset, offset + n) as the map holds them.
std::vector<uint8_t> mapBytes(BufferedIO const& bio, uint64_t offset, uint64_t n) {
  // The filler 0xEE marks bytes that no chunk covers. With zeros here, a missing gap chunk would
  // look like a correctly zeroed one.
  std::vector<uint8_t> out(n, 0xEE);
  for (IBT::IntChunk* c : chunksOf(bio)) {
    std::vector<uint8_t> b = bytesOf(*c);
    for (uint64_t i = 0; i < c->getSize(); ++i) {
      uint64_t at = c->getOffset() + i;
      if (at >= offset && at < offset + n) out[at - offset] = b[i];
    }
  }
  return out;
}

}  // namespace

// ---- Insertion ------------------------------------------------------------------------

TEST(ChunkMapInsert, WritesPastTheEndFillTheGapWithZeros) {
  // The file starts with 1000 clean bytes. A write at 5000 needs the gap [1000, 5000) and all
  // three parts end up as one dirty chunk of 5100 bytes. At 131072 the data starts a new block and
  // stays apart: 131072 bytes of head and gap plus 100 of data. In read-only mode no gap is made,
  // so the total is 1000 + 100.
  struct Case {
    char const* what;
    uint64_t offset;
    unsigned chunks;           // afterwards
    BasicIOTypes::Mode mode;
    uint64_t total, dirtyBytes;
  } cases[] = {
      {"within the block: gap and earlier chunk joined", 5000, 1, BasicIOTypes::rw, 5100, 5100},
      {"on a block boundary: gap and data apart", 131072, 2, BasicIOTypes::rw, 131172, 131172},
      {"read only: no gap, reported", 5000, 2, BasicIOTypes::ro, 1100, 100},
  };
  for (auto const& c : cases) {
    TestBio bio;
    ASSERT_TRUE(bio.openRw(1000));
    std::vector<uint8_t> head = pattern(1000, 1), data = pattern(100, 2);
    ASSERT_NE(cached(bio, nullptr, 0, head), nullptr);
    // The mode changes after the head is cached and before the insert, because the insert is the
    // call that decides about the gap.
    bio.setMode(c.mode);
    BkptCounter reports;
    IBT::IntChunk* w = bio.insertNewChunk(nullptr, c.offset, 100, IBT::dirty);
    ASSERT_NE(w, nullptr) << c.what;
    // The source chunk only borrows data, so the bytes are copied by value into the chunk just
    // inserted.
    BT::Chunk src(c.offset, BT::MemSegment(data.data(), 100), false);
    ASSERT_TRUE(bio.copy(*w, src, IBT::byValue)) << c.what;
    EXPECT_EQ(bio.getChunkCount(), c.chunks) << c.what;
    EXPECT_EQ(bio.getOccupancy().total, c.total) << c.what;
    EXPECT_EQ(bio.getOccupancy().dirty, c.dirtyBytes) << c.what;
    if (c.mode == BasicIOTypes::ro) {
      EXPECT_GE(reports.count(), 1u) << c.what;
      bio.setMode(BasicIOTypes::rw);
      continue;
    }
    EXPECT_EQ(reports.count(), 0u) << c.what;
    // The head was clean, but joining it to dirty bytes makes the whole chunk dirty. That is why
    // the dirty count equals the total in both writable cases.
    for (IBT::IntChunk* k : chunksOf(bio)) EXPECT_TRUE(k->is(IBT::dirty) && k->isnt(IBT::hole)) << c.what;
    // The expected file is built as zeros first, then the head at the front and the data at its
    // offset, which leaves the gap zero.
    std::vector<uint8_t> want(c.offset + 100, 0);
    std::copy(head.begin(), head.end(), want.begin());
    std::copy(data.begin(), data.end(), want.begin() + c.offset);
    EXPECT_EQ(mapBytes(bio, 0, c.offset + 100), want) << c.what;
    EXPECT_TRUE(bio.checkLists()) << c.what;
  }
}

TEST(ChunkMapInsert, OverlapIsLoggedAndInsertedAnyway) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(4000));
  IBT::IntChunk* next = bio.insertNewChunk(nullptr, 1000, 1000, IBT::hole);
  std::string id = std::to_string(bio.getInstanceId());
  vxtest::LogCapture log;
  // The new chunk covers [500, 1500) and the one behind it starts at 1000, so 500 bytes are
  // claimed twice. The insert reports this in the log but neither refuses nor shortens the chunk.
  IBT::IntChunk* c = bio.insertNewChunk(next, 500, 1000, IBT::hole);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(bio.getChunkCount(), 2u);
  EXPECT_TRUE(log.has("BIO(#" + id + "):insNewChk({E,1000b@500")) << log.text();
  EXPECT_TRUE(log.has("},1000@500)...\n")) << log.text();
  EXPECT_TRUE(log.has("BIO(#" + id + "):...overlaps next={E,1000b@1000")) << log.text();
}

TEST(ChunkMapInsert, RecordsAreRecycledWithoutTheirWriteRecords) {
  TestBio bio;
  IBT::IntChunk* c = bio.allocChunk(0, 100, IBT::dirty);
  ASSERT_NE(c, nullptr);
  // A recycled record must not carry this write record into its next use, where it would refer to
  // a write of other data.
  c->addWriteOp(BT::LogReference(1, 5));
  bio.freeChunk(*c);
  EXPECT_EQ(bio.getFreeChunkCount(), 1u);
  // The single free record is handed out again, so the same pointer returns, now with an empty
  // list of write records.
  IBT::IntChunk* again = bio.allocChunk(0, 100, IBT::clean);
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->getOps().size(), 0u);
  BkptCounter reports;
  bio.freeChunk(*again);
  IBT::IntChunk* odd = bio.allocChunk(0, 10, IBT::purgable);   // not a state allocChunk applies
  EXPECT_EQ(reports.count(), 1u);
  EXPECT_TRUE(odd->isnt(IBT::purgable));
  bio.freeChunk(*odd);
}

// ---- Joins --------------------------------------------------------------------------------

TEST(ChunkMapJoin, JoinableAndContainRules) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(0));
  // The chunks are chosen for their edges: even starts and ends on multiples of 131072, while odd
  // starts on one and ends one byte short of the next. A join may not cross such a boundary, so
  // the answer depends on the edge asked about, and a pending chunk is refused at either edge.
  IBT::IntChunk* even = bio.insertNewChunk(nullptr, 131072, 131072, IBT::hole);   // ends at 262144
  IBT::IntChunk* odd = bio.insertNewChunk(nullptr, 262144, 131071, IBT::hole);    // ends at 393215
  IBT::IntChunk* pending = bio.insertNewChunk(nullptr, 400000, 100, IBT::pend);
  IBT::IntChunk* dirtyChunk = bio.insertNewChunk(nullptr, 500000, 100, IBT::dirty);
  IBT::IntChunk* cleanChunk = bio.insertNewChunk(nullptr, 600000, 100, IBT::clean);
  struct Case {
    char const* what;
    bool got, want;
  } cases[] = {
      {"end on a block boundary", bio.joinable(*even, IBT::rightEdge, IBT::clean), false},
      {"end inside a block", bio.joinable(*odd, IBT::rightEdge, IBT::clean), true},
      {"offset on a block boundary", bio.joinable(*odd, IBT::leftEdge, IBT::clean), false},
      {"pending", bio.joinable(*pending, IBT::rightEdge, IBT::clean), false},
      {"pending, any edge", bio.joinable(*pending, IBT::clean), false},
      {"dirty chunk, clean data", bio.canContain(*dirtyChunk, IBT::clean), false},
      {"dirty chunk, dirty data", bio.canContain(*dirtyChunk, IBT::dirty), true},
      {"clean chunk, clean data", bio.canContain(*cleanChunk, IBT::clean), true},
      {"hole", bio.canContain(*even, IBT::dirty), false},
  };
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Inserting the chunk as pending also counted a pending read. Clearing the flag does not lower
  // that count, so the two calls go together.
  pending->clearPending();
  bio.delPendingRead();
}

// The left chunk covers [0, 1000) and the hole [1000, 300000). The join takes the hole only up to
// the block boundary, 131072 - 1000 = 130072 bytes. Holes are not part of the totals, so these
// bytes are added when they become real, once, and to the dirty count only if the chunk is dirty.
TEST(ChunkMapJoin, HoleFragmentsCountOnceInTheTotals) {
  struct Case {
    char const* what;
    bool leftDirty;
    uint64_t totalGrowth, dirtyGrowth;
  } cases[] = {
      {"dirty chunk and clean hole", true, 130072, 130072},
      {"clean chunk and clean hole", false, 130072, 0},
  };
  for (auto const& c : cases) {
    TestBio bio;
    ASSERT_TRUE(bio.openRw(300000));
    IBT::IntChunk* left = cached(bio, nullptr, 0, pattern(1000, 3));
    if (c.leftDirty) {
      // An adjustment marked dirty changes both total and dirty. Adding 1000 dirty and taking away
      // 1000 clean leaves the total at 1000 and moves dirty from 0 to 1000. setDirty alone changes
      // the state and not these counters.
      bio.adjustOcc(1000, true);
      bio.adjustOcc(-1000, false);
      left->setDirty();
    }
    IBT::IntChunk* hole = bio.insertNewChunk(nullptr, 1000, 299000, IBT::hole);
    ASSERT_NE(hole, nullptr);
    BT::Occupancy before = bio.getOccupancy();
    ASSERT_TRUE(bio.join(IBT::dstLeft, *left, *hole)) << c.what;
    EXPECT_EQ(bio.getOccupancy().total - before.total, c.totalGrowth) << c.what;
    EXPECT_EQ(bio.getOccupancy().dirty - before.dirty, c.dirtyGrowth) << c.what;
    std::vector<IBT::IntChunk*> v = chunksOf(bio);
    ASSERT_EQ(v.size(), 2u) << c.what;
    EXPECT_EQ(v[0]->getSeg(), BT::DiskSegment(0, 131072)) << c.what;
    EXPECT_TRUE(v[1]->is(IBT::hole)) << c.what;   // the rest of the hole stays
    EXPECT_EQ(v[1]->getSeg(), BT::DiskSegment(131072, 168928)) << c.what;
    EXPECT_TRUE(bio.checkLists()) << c.what;
  }
}

TEST(ChunkMapJoin, FailedMemoryJoinKeepsBothChunksAndTheirBytes) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(200));
  std::vector<uint8_t> a = pattern(100, 4), b = pattern(100, 5);
  IBT::IntChunk* left = bio.insertNewChunk(nullptr, 0, 100, IBT::clean);
  IBT::IntChunk* right = bio.insertNewChunk(nullptr, 100, 100, IBT::dirty);
  // Both chunks only borrow memory owned by the vectors, so the bytes can be compared with a and b
  // after the failure.
  left->set(BT::MemSegment(a.data(), 100), false);
  right->set(BT::MemSegment(b.data(), 100), false);
  bio.latchSourceId(3);   // a pool that is not configured: no descriptor can be had
  BT::Occupancy before = bio.getOccupancy();
  vxtest::LogCapture log;
  // A failed join must leave everything as it was: two chunks, their bytes, their separate clean
  // and dirty states, and the counters. A caller can then go on using both.
  EXPECT_FALSE(bio.join(IBT::dstRight, *left, *right));
  EXPECT_TRUE(log.has("failed;src=3")) << log.text();
  ASSERT_EQ(bio.getChunkCount(), 2u);
  EXPECT_EQ(bytesOf(*left), a);
  EXPECT_EQ(bytesOf(*right), b);
  EXPECT_TRUE(right->is(IBT::dirty));
  EXPECT_TRUE(left->isnt(IBT::dirty));
  EXPECT_EQ(bio.getOccupancy().total, before.total);
  EXPECT_EQ(bio.getOccupancy().dirty, before.dirty);
  EXPECT_TRUE(bio.checkLists());
  // The vectors were declared after bio and are destroyed before it, so the drain has to happen
  // while the borrowed bytes still exist.
  bio.drain();
}

// ---- Carving and splitting --------------------------------------------------------------------

TEST(ChunkMapCarve, RefusalsAndHoleFragments) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(300000));
  IBT::IntChunk* c = cached(bio, nullptr, 0, pattern(1000, 6));
  struct Refusal {
    char const* what;
    bool left;
    uint64_t n;
    char const* message;
  } refusals[] = {
      {"nothing", true, 0, "BufferedIO::split({"},
      {"everything", true, 1000, "BufferedIO::split({"},
      {"nothing from the right", false, 0, "BufferedIO::splitRight({"},
  };
  for (auto const& r : refusals) {
    vxtest::LogCapture log;
    BkptCounter reports;
    IBT::IntChunk* got = r.left ? bio.carveLeft(*c, r.n) : bio.carveRight(*c, r.n);
    // A refused carve returns the chunk itself, not null. Callers tell success by comparing the
    // result with the chunk they passed in.
    EXPECT_EQ(got, c) << r.what;
    EXPECT_EQ(reports.count(), 1u) << r.what;
    EXPECT_TRUE(log.has(r.message)) << r.what;
    EXPECT_TRUE(log.has("}," + std::to_string(r.n) + ")\n")) << r.what << log.text();
  }
  EXPECT_EQ(bio.getChunkCount(), 1u);

  BT::Occupancy before = bio.getOccupancy();
  // The new record gets the carved part [0, 300), and c keeps the rest [300, 1000), so the pointer
  // c stays valid but its offset changes. The bytes and the total are the same as before; they are
  // just split over two chunks.
  IBT::IntChunk* piece = bio.carveLeft(*c, 300);
  ASSERT_NE(piece, c);
  EXPECT_EQ(piece->getSeg(), BT::DiskSegment(0, 300));
  EXPECT_EQ(c->getSeg(), BT::DiskSegment(300, 700));
  EXPECT_EQ(mapBytes(bio, 0, 1000), pattern(1000, 6));
  EXPECT_EQ(bio.getOccupancy().total, before.total);
  EXPECT_EQ(chunksOf(bio)[0], piece);

  IBT::IntChunk* hole = bio.insertNewChunk(nullptr, 10000, 290000, IBT::hole);
  // The hole [10000, 300000) is cut at the block boundary 131072. The hole keeps the 121072 bytes
  // before it, and the returned chunk holds the 168928 bytes behind. With no boundary left inside
  // the hole, the next call has nothing to cut and returns null.
  IBT::IntChunk* cut = bio.carveRightFragFromHole(*hole);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->getSeg(), BT::DiskSegment(131072, 168928));
  EXPECT_EQ(hole->getSeg(), BT::DiskSegment(10000, 121072));
  EXPECT_EQ(bio.carveRightFragFromHole(*hole), nullptr);   // inside one block now
  EXPECT_TRUE(bio.checkLists());
}

TEST(ChunkMapCarve, RequestSplits) {
  TestBio bio;
  struct Case {
    char const* what;
    // The split point is a file offset, not a distance from the start of the piece.
    uint64_t at;
    bool ok;
    BT::DiskSegment firstReq, secondReq;
    BT::ReqState secondState;
    unsigned found;
  } cases[] = {
      {"inside the request", 32768 + 100, true, {32768 + 50, 50}, {32768 + 100, 50}, BT::notLocated, 0},
      {"after the request", 32768 + 1000, true, {32768 + 50, 100}, {32768 + 150, 0}, BT::zeroLengthReq, 1},
      {"on the start", 32768, false, {}, {}, BT::notLocated, 0},
  };
  for (auto const& c : cases) {
    BT::ReqChunkList list;
    list.addElem(1);
    BT::ReqChunk* p = list.getHead();
    // The aligned range is [32768, 65536) and the request inside it is [32818, 32918). A split at
    // 32868 cuts the request into 50 and 50. A split at 33768 lies behind the request, so the
    // second piece gets an empty request at 32918; its state zeroLengthReq already counts as
    // found.
    p->align = BT::DiskSegment(32768, 32768);
    p->req = BT::DiskSegment(32768 + 50, 100);
    BkptCounter reports;
    BT::ReqChunk* got = bio.split(list, p, c.at);
    if (!c.ok) {
      EXPECT_EQ(got, nullptr) << c.what;
      EXPECT_EQ(reports.count(), 1u) << c.what;
      continue;
    }
    // The piece passed in stays the first part and the new one is linked behind it. The aligned
    // ranges must meet exactly, even where the second request is empty.
    ASSERT_EQ(got, p) << c.what;
    ASSERT_EQ(list.size(), 2u) << c.what;
    BT::ReqChunk* second = p->getNext();
    EXPECT_EQ(p->req, c.firstReq) << c.what;
    EXPECT_EQ(second->req, c.secondReq) << c.what;
    EXPECT_EQ(p->align.end(), second->align.offset) << c.what;
    EXPECT_EQ(second->state, c.secondState) << c.what;
    EXPECT_EQ(list.nFound(), c.found) << c.what;
  }
}

// ---- Ages, occupancy and the map check ------------------------------------------------------------

TEST(ChunkMapAge, NewerAgesMoveOlderAgesAreRefused) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(0));
  std::vector<IBT::IntChunk*> v;
  for (int i = 0; i < 4; ++i) {
    // The operation time becomes the age of the chunk inserted next, so the four chunks get ages
    // 100, 200, 300 and 400.
    bio.setOpTime(100 * (i + 1));
    v.push_back(bio.insertNewChunk(nullptr, 1000 * i, 10, IBT::hole));
  }
  bio.setNewAge(*v[0], 250);   // between the second and the third
  std::vector<IBT::IntChunk*> order;
  for (IBT::IntChunk* c = bio.getOldestChunk(); c; c = c->getNextAge()) order.push_back(c);
  // The age list runs from oldest to newest. With the first chunk moved to 250 the ages read 200,
  // 250, 300, 400.
  EXPECT_EQ(order, (std::vector<IBT::IntChunk*>{v[1], v[0], v[2], v[3]}));
  bio.setNewAge(*v[1], 1000);
  EXPECT_EQ(bio.getOldestChunk(), v[0]);

  vxtest::LogCapture log;
  // This chunk has age 400, and moving it back to 50 is refused and logged. Its age and place in
  // the list stay, which the map check at the end confirms.
  bio.setNewAge(*v[3], 50);
  EXPECT_EQ(v[3]->getAge(), 400);
  EXPECT_TRUE(log.has("BIO: /media/clip.mxf,cE,10b@3000")) << log.text();
  EXPECT_TRUE(log.has(": attempt to age 0.400ms --> 0.050ms. stk:0x")) << log.text();
  EXPECT_TRUE(bio.checkLists());
}

TEST(ChunkMapOccupancy, NegativeCountersAreRepairedAndReported) {
  struct Case {
    char const* what;
    int which;   // 0 total via adjustOcc, 1 dirty via adjustOcc, 2 pending reads
    char const* text;
  } cases[] = {
      {"total below zero", 0, "tot=-100"},
      {"dirty below zero", 1, "tot=-100dirty=-100"},
      {"pending reads below zero", 2, "pendRd=-1"},
  };
  for (auto const& c : cases) {
    TestBio bio;
    std::string id = std::to_string(bio.getInstanceId());
    vxtest::LogCapture log;
    BkptCounter reports;
    if (c.which == 0) bio.adjustOcc(-100, false);
    // A dirty adjustment lowers the total as well, so this one call drives both counters below
    // zero, and both appear in a single report.
    if (c.which == 1) bio.adjustOcc(-100, true);
    if (c.which == 2) bio.delPendingRead();
    EXPECT_EQ(bio.getOccupancy().total, 0u) << c.what;
    EXPECT_EQ(bio.getOccupancy().dirty, 0u) << c.what;
    EXPECT_EQ(bio.getOccupancy().pendRead, 0u) << c.what;
    EXPECT_EQ(reports.count(), 1u) << c.what;
    // The log shows the negative value that was reached, while the getters above already return
    // the repaired zero.
    EXPECT_TRUE(log.has("BIO(#" + id + ")::occ: " + c.text + ",0x")) << c.what << "\n" << log.text();
  }
}

TEST(ChunkMapCheck, SilentWhenConsistentAndLoudWhenNot) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(5000));
  cached(bio, nullptr, 0, pattern(1000, 7));
  // The hole leaves a gap from 1000 to 2000, which the detailed listing has to show. As a hole it
  // adds nothing to the occupancy, so the counted total is 1000.
  bio.insertNewChunk(nullptr, 2000, 500, IBT::hole);
  {
    vxtest::LogCapture log;
    BkptCounter reports;
    EXPECT_TRUE(bio.checkLists());
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(reports.count(), 0u);
  }
  {
    // The same consistent map stays silent without this bit and is listed in full with it. The age
    // list needs a higher level, so its absence is checked too.
    auto state = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgState);
    vxtest::LogCapture log;
    EXPECT_TRUE(bio.checkLists());
    EXPECT_TRUE(log.has("      gap 1: 1000b@1000\n")) << log.text();
    EXPECT_TRUE(log.has("      adr 2: E,500b@2000")) << log.text();
    EXPECT_FALSE(log.has("      age 1:"));   // level 3
  }
  {
    // The counter is changed behind the map's back: the check adds up the chunks, gets 1000, and
    // finds 1007 stored.
    bio.occ().total += 7;
    vxtest::LogCapture log;
    BkptCounter reports;
    EXPECT_FALSE(bio.checkLists());
    EXPECT_TRUE(log.has("BufferedIO::checkLists: calc occ=1000 vs intern occ=1007\n")) << log.text();
    EXPECT_EQ(reports.count(), 1u);
    // The counter is put back so that the map is consistent again when bio is destroyed.
    bio.occ().total -= 7;
  }
}

// ---- The model run --------------------------------------------------------------------------------

namespace {

// The file as the map should hold it: each byte's value and whether it is
// cached (1), cached with bytes not known yet (2, a pending read), or not (0).
class MapModel {
public:
  // A fixed seed makes the run repeatable, so a failure at a given step can be reached again. The
  // distributions are left to the standard library, so another library may give another sequence.
  explicit MapModel(TestBio& b) : bio(b), rng(20240613u) {}

  void run(unsigned steps);

private:
  struct Range {
    uint64_t offset, size;
    // The chunk directly behind the free range, or null when the range is behind the last chunk.
    // It is the insert position passed on to the map.
    IBT::IntChunk* next;
  };

  // The result is 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the largest
  // unsigned value.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
  uint64_t between(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng); }
  // The model only grows. New bytes start as zero and not cached, and the two arrays keep the same
  // length.
  void grow(uint64_t end) {
    if (bytes.size() < end) {
      bytes.resize(end, 0);
      state.resize(end, 0);
    }
  }
  void mark(uint64_t offset, std::vector<uint8_t> const& b) {
    grow(offset + b.size());
    std::copy(b.begin(), b.end(), bytes.begin() + offset);
    std::fill(state.begin() + offset, state.begin() + offset + b.size(), 1);
  }
  void markZero(uint64_t offset, uint64_t n, uint8_t how = 1) {
    grow(offset + n);
    std::fill(bytes.begin() + offset, bytes.begin() + offset + n, 0);
    std::fill(state.begin() + offset, state.begin() + offset + n, how);
  }
  // The byte values stay behind; they no longer matter once the state is 0, and the next fill
  // overwrites them. The range must already lie inside the model.
  void uncache(uint64_t offset, uint64_t n) {
    std::fill(state.begin() + offset, state.begin() + offset + n, 0);
  }
  // Picks one of the chunks that pass the test, each with the same chance, or returns null if
  // there is none. The parameter is a plain function pointer, so the lambdas passed in cannot
  // capture anything.
  IBT::IntChunk* anyChunk(bool (*ok)(IBT::IntChunk const&)) {
    std::vector<IBT::IntChunk*> v;
    for (IBT::IntChunk* c = bio.getFirstChunk(); c; c = c->getNextAddr())
      if (ok(*c)) v.push_back(c);
    return v.empty() ? nullptr : v[pick(static_cast<unsigned>(v.size()))];
  }
  bool freeRange(Range& r, uint64_t limit, uint64_t maxSize);
  void step(std::string& what);
  void verify(std::string const& what, unsigned n);

  TestBio& bio;
  std::mt19937 rng;
  bool holds(IBT::IntChunk const& c, uint8_t const* want);

  std::vector<uint8_t> bytes, state, seen;
  BT::SegVec segs;
  unsigned joins = 0, newJoins = 0;
  // Raised before each step, so every operation has a later time than the one before.
  long long now = 1;
  // Raised for each new block of bytes so that successive fills use different patterns. Data from
  // an older fill left in place would then show as a difference.
  unsigned seed = 100;
};

bool MapModel::freeRange(Range& r, uint64_t limit, uint64_t maxSize) {
  std::vector<Range> gaps;
  uint64_t end = 0;
  for (IBT::IntChunk* c = bio.getFirstChunk(); c; c = c->getNextAddr()) {
    // The walk keeps the end of the previous chunk. For chunks [0, 100) and [300, 400) and a limit
    // of 1000, the gaps are [100, 300), with the second chunk as next, and [400, 1000), with null.
    // The limit applies to the last gap only.
    if (c->getOffset() > end) gaps.push_back({end, c->getOffset() - end, c});
    end = c->getEnd();
  }
  if (limit > end) gaps.push_back({end, limit - end, nullptr});
  if (gaps.empty()) return false;
  Range g = gaps[pick(static_cast<unsigned>(gaps.size()))];
  uint64_t size = between(1, std::min(g.size, maxSize));
  // The offset is chosen after the size so that the range stays inside the gap: 50 bytes in a gap
  // of 200 may start 0 to 150 bytes into it.
  uint64_t offset = g.offset + between(0, g.size - size);
  r = {offset, size, g.next};
  return true;
}

void MapModel::step(std::string& what) {
  // This must equal the block size the test sets on bio, since the ranges below and the boundary
  // rule for joins are built on it.
  constexpr uint64_t kBlock = 4096, kLimit = 16 * kBlock;
  bio.setOpTime(++now);
  // Read before the operation, because a write past the end moves the file's end, and the model
  // still needs the old one to mark the gap.
  uint64_t fileEnd = bio.getFileSizeNow();
  Range r;
  // Weights keep the map from fragmenting: joins and purges balance carves.
  static unsigned const kWeights[14] = {3, 1, 1, 1, 1, 2, 4, 2, 1, 1, 3, 1, 1, 1};
  // The weights add up to 23, and a change to one must be made here too, or the loop could run
  // past the table. Each weight is taken off until the rest fits: a roll of 5 becomes 2, 1 and 0
  // and stops at op 3, the read completion.
  unsigned roll = pick(23), op = 0;
  while (roll >= kWeights[op]) roll -= kWeights[op++];
  switch (op) {
    case 0: {   // a read fill
      what = "read fill";
      // The range may reach up to one block past the end of the file. When there is no free range
      // the step does nothing, but the map is still checked after it.
      if (!freeRange(r, std::min(fileEnd + kBlock, kLimit), 2 * kBlock)) return;
      std::vector<uint8_t> b = pattern(r.size, ++seed);
      ASSERT_NE(cached(bio, r.next, r.offset, b), nullptr);
      mark(r.offset, b);
      return;
    }
    case 1: {   // a hole
      what = "hole";
      if (!freeRange(r, std::min(fileEnd + kBlock, kLimit), 2 * kBlock)) return;
      ASSERT_NE(bio.insertNewChunk(r.next, r.offset, r.size, IBT::hole), nullptr);
      // A hole counts as cached with known bytes, all of them zero, so it gets state 1 like real
      // data.
      markZero(r.offset, r.size);
      return;
    }
    case 2: {   // a pending read, and later its completion
      what = "pending read";
      if (!freeRange(r, std::min(fileEnd + kBlock, kLimit), kBlock)) return;
      ASSERT_NE(bio.insertNewChunk(r.next, r.offset, r.size, IBT::pend), nullptr);
      markZero(r.offset, r.size, 2);
      return;
    }
    case 3: {
      what = "read completion";
      // Without a pending read to complete the step is skipped.
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) { return k.is(IBT::pend) && k.isnt(IBT::dirty); });
      if (!c) return;
      std::vector<uint8_t> b = pattern(c->getSize(), ++seed);
      vendrix_OBUF* ob = bio.obufAllocate(static_cast<unsigned>(b.size()), false);
      ASSERT_NE(ob, nullptr);
      fill(ob, b);
      // The chunk gets its filled memory first and stops being pending after that. The
      // pending-read count goes down by one to match the insert, and only now does the model know
      // the bytes.
      c->set(ob, true);
      c->clearPending();
      bio.delPendingRead();
      mark(c->getOffset(), b);
      return;
    }
    case 4: {   // a write past the end
      what = "write past the end";
      if (fileEnd >= kLimit) return;
      uint64_t offset = fileEnd + between(0, 2 * kBlock);
      std::vector<uint8_t> b = pattern(between(1, kBlock + kBlock / 2), ++seed);
      IBT::IntChunk* c = bio.insertNewChunk(nullptr, offset, b.size(), IBT::dirty);
      ASSERT_NE(c, nullptr);
      BT::Chunk src(offset, BT::MemSegment(b.data(), static_cast<unsigned>(b.size())), false);
      ASSERT_TRUE(bio.copy(*c, src, IBT::byValue));
      // The map fills the space between the old end and the write with zeros, and these count as
      // cached. For an end at 1000 and a write at 3000 that is [1000, 3000).
      if (offset > fileEnd) markZero(fileEnd, offset - fileEnd);
      mark(offset, b);
      return;
    }
    case 5: {   // a write inside a chunk
      what = "write inside";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) {
        return k.isnt(IBT::pend) && k.isnt(IBT::hole) && k.getType() != BT::memUnspec;
      });
      if (!c) return;
      uint64_t n = between(1, c->getSize());
      uint64_t offset = c->getOffset() + between(0, c->getSize() - n);
      std::vector<uint8_t> b = pattern(n, ++seed);
      BT::Chunk src(offset, BT::MemSegment(b.data(), static_cast<unsigned>(n)), false);
      ASSERT_TRUE(bio.copy(*c, src, IBT::byValue));
      // The dirty state belongs to the whole chunk, so its full size moves from clean to dirty
      // even if the write covered a single byte. The counters must move before setDirty, since the
      // test looks at the old state.
      if (c->isnt(IBT::dirty)) {
        bio.adjustOcc(static_cast<long long>(c->getSize()), true);
        bio.adjustOcc(-static_cast<long long>(c->getSize()), false);
      }
      c->setDirty();
      mark(offset, b);
      return;
    }
    case 6: {   // a join of two listed neighbours
      what = "join";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) {
        IBT::IntChunk* n = k.getNextAddr();
        // The pair must touch, must not meet on a block boundary, and neither may be pending;
        // under these conditions a join has to succeed. The model is not changed, because a join
        // alters neither bytes nor coverage: hole bytes taken in still read as zero.
        return n && k.getEnd() == n->getOffset() && k.getEnd() % 4096 != 0 && k.isnt(IBT::pend) &&
               n->isnt(IBT::pend);
      });
      if (!c) return;
      ASSERT_TRUE(bio.join(pick(2) ? IBT::dstLeft : IBT::dstRight, *c, *c->getNextAddr()));
      ++joins;
      return;
    }
    case 7: {   // bytes joined onto the front or the end of a listed chunk
      what = "join of new bytes";
      bool front = pick(2);
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) { return k.isnt(IBT::pend); });
      if (!c) return;
      // In front, the room runs back to the end of the previous chunk or to offset 0. Behind, it
      // runs up to the next chunk, or is one block if there is none. No room means the neighbours
      // touch, and the step is skipped.
      uint64_t room = front ? c->getOffset() - (c->getPrevAddr() ? c->getPrevAddr()->getEnd() : 0)
                            : (c->getNextAddr() ? c->getNextAddr()->getOffset() - c->getEnd() : kBlock);
      if (room == 0 || (!front && c->getEnd() >= kLimit)) return;
      uint64_t n = between(1, std::min<uint64_t>(room, kBlock));
      uint64_t offset = front ? c->getOffset() - n : c->getEnd();
      std::vector<uint8_t> b = pattern(n, ++seed);
      BT::Chunk src(offset, BT::MemSegment(b.data(), static_cast<unsigned>(n)), false);
      // The listed chunk is the one that stays, so the side and the argument order depend on where
      // the new bytes lie: before it for dstRight, behind it for dstLeft.
      bool joined = front ? bio.join(IBT::dstRight, src, IBT::dirty, *c) : bio.join(IBT::dstLeft, *c, src, IBT::dirty);
      ASSERT_TRUE(joined);
      ++newJoins;
      mark(offset, b);
      return;
    }
    case 8: {   // carve
      what = "carve";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) { return k.isnt(IBT::pend) && k.getSize() > 1; });
      if (!c) return;
      // The size is at least 2 here, so n leaves at least one byte on both sides. A carve of 0 or
      // of the whole chunk would be refused and return c.
      uint64_t n = between(1, c->getSize() - 1);
      IBT::IntChunk* piece = pick(2) ? bio.carveLeft(*c, n) : bio.carveRight(*c, n);
      ASSERT_NE(piece, c);
      return;
    }
    case 9: {   // hole fragments
      what = "hole fragment";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) { return k.is(IBT::hole) && k.isnt(IBT::pend); });
      if (!c) return;
      // The result is not checked, because null is a correct answer for a hole that lies inside
      // one block.
      if (pick(2))
        bio.carveRightFragFromHole(*c);
      else
        bio.carveLeftFragFromHole(*c);
      return;
    }
    case 10: {   // purge
      what = "purge";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const&) { return true; });
      if (!c) return;
      bool busy = c->is(IBT::pend);
      // Offset and size are saved before the purge, after which c may no longer be used. A pending
      // chunk is not removed, so the model keeps its bytes marked.
      uint64_t offset = c->getOffset(), size = c->getSize();
      bio.purge(*c);
      if (!busy) uncache(offset, size);
      return;
    }
    case 11: {   // trim the front of a chunk
      what = "trim";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) { return k.isnt(IBT::pend) && k.getSize() > 1; });
      if (!c) return;
      uint64_t n = between(1, c->getSize() - 1);
      // The model is updated first, because the trim moves the chunk's offset forward.
      uncache(c->getOffset(), n);
      bio.trimLeft(*c, n);
      return;
    }
    case 12: {   // age
      what = "age";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const&) { return true; });
      // The current time is later than any earlier operation's, so this change is one that must be
      // accepted.
      if (c) bio.setNewAge(*c, now);
      return;
    }
    default: {   // change memory form
      what = "convert";
      IBT::IntChunk* c = anyChunk([](IBT::IntChunk const& k) {
        return k.isnt(IBT::pend) && k.isnt(IBT::hole) && k.getType() != BT::memUnspec;
      });
      if (c) {
        // Switches between heap and descriptor memory. The bytes must survive, so the model stays
        // as it is.
        ASSERT_TRUE(bio.convertTo(*c, c->getType() == BT::memHeap ? BT::memObuf : BT::memHeap));
      }
      return;
    }
  }
}

// Whether the chunk's memory holds the bytes at want (zeros for a hole).
bool MapModel::holds(IBT::IntChunk const& c, uint8_t const* want) {
  if (c.getType() == BT::memUnspec) {
    for (uint64_t i = 0; i < c.getSize(); ++i)
      if (want[i]) return false;
    return true;
  }
  unsigned n = c.getMemSeg(segs);
  uint64_t at = 0;
  for (unsigned i = 0; i < n; ++i) {
    // Empty segments are skipped, since a descriptor range that ends on a boundary yields one. The
    // sum checked at the end makes sure the segments cover the chunk exactly.
    if (segs[i].size && memcmp(segs[i].base, want + at, segs[i].size) != 0) return false;
    at += segs[i].size;
  }
  return at == c.getSize();
}

void MapModel::verify(std::string const& what, unsigned n) {
  // Coverage: 1 for bytes of chunks that hold known bytes, 2 for a pending
  // read's chunk; it must equal the model's state byte for byte.
  seen.assign(state.size(), 0);
  for (IBT::IntChunk* c = bio.getFirstChunk(); c; c = c->getNextAddr()) {
    // Must come before the memset below, which would otherwise write past the end of seen.
    ASSERT_LE(c->getEnd(), state.size()) << what << " at step " << n;
    if (c->getType() != BT::memUnspec) {
      ASSERT_EQ(c->getBuffer().size(), c->getSize()) << what << " at step " << n;
    }
    // A pending chunk without memory has no bytes to compare, so just its coverage is recorded, as
    // 2.
    bool known = !(c->is(IBT::pend) && c->getType() == BT::memUnspec);
    memset(seen.data() + c->getOffset(), known ? 1 : 2, c->getSize());
    if (!known) continue;
    ASSERT_TRUE(holds(*c, bytes.data() + c->getOffset())) << what << " at step " << n << ": bytes differ in " << str(bio.toString(*c));
  }
  // Comparing both ways finds a chunk the map lost as well as one it kept too long. The plain
  // true/false check keeps two arrays of many thousand bytes out of the failure text.
  ASSERT_TRUE(seen == state) << what << " at step " << n << ": coverage differs";
}

void MapModel::run(unsigned steps) {
  BkptCounter reports;
  for (unsigned n = 0; n < steps; ++n) {
    std::string what;
    step(what);
    // A failed ASSERT inside step only leaves step, so the run has to ask for it here, and again
    // after verify.
    if (::testing::Test::HasFatalFailure()) return;
    // The map's own check comes first, so a broken list is reported before verify walks the
    // chunks.
    ASSERT_TRUE(bio.checkLists()) << what << " at step " << n;
    ASSERT_EQ(reports.count(), 0u) << what << " at step " << n;
    verify(what, n);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Steps that find no suitable chunk are skipped quietly, so without these two checks the run
  // could pass without a single join.
  EXPECT_GT(joins, 0u);      // the run did exercise the joins
  EXPECT_GT(newJoins, 0u);
}

}  // namespace

TEST(ChunkMapModel, TenThousandRandomStepsMatchTheByteModel) {
  unsigned before = 0;
  {
    TestBio warm;   // the shared zero block exists before the count
    BufferTypes::obufFree(warm.obufAllocZero(4096, 0));
  }
  // The count is taken after the warm-up object is gone, so it holds nothing but the blocks that
  // stay allocated for good.
  before = poolFree(0);
  {
    TestBio bio;
    ASSERT_TRUE(bio.openRw(0));
    // Set before the first insert, so that all chunks are made and joined under the 4096-byte
    // blocks the model assumes.
    bio.setBlockSize(4096, 4096);
    MapModel model(bio);
    model.run(10000);
    // Empties the map before the block ends. bio and the model are destroyed there, so the final
    // count is taken when nothing of this run should still hold a descriptor.
    bio.drain();
  }
  EXPECT_EQ(poolFree(0), before) << "descriptor blocks leaked";
}
