// The owning bit parser and its buffer ring: refills, collection of spent
// buffers, extraction by reference, resizing while parsing, offsets and the
// consistency report.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytestream_testutil.h"
#include "foundation/bridge.h"
#include "streams/circularvector.h"
#include "streams/dynamicbcp.h"
#include "vxtest.h"

namespace {

using vxtest::captured;
using vxtest::contains;

std::vector<unsigned char> patternBytes(size_t n, unsigned seed = 1) {
  std::vector<unsigned char> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

// Appends an owned buffer holding bytes at file offset off.
DynamicBcp::Buf* addBuf(DynamicBcp& p, std::vector<unsigned char> const& bytes, unsigned long long off) {
  DynamicBcp::Buf* b = p.allocBuf(static_cast<unsigned>(bytes.size()), nullptr, off);
  if (b && !bytes.empty()) memcpy(b->getBuf(), bytes.data(), bytes.size());
  return b;
}

// Feeds a parser from a flat buffer, piece by piece, through its low-water
// callback; counts the buffers freed by collection.
class Feeder {
public:
  Feeder(DynamicBcp& p, std::vector<unsigned char> const& data, unsigned piece, unsigned long long fileBase = 0)
      : parser_(p), data_(data), piece_(piece), base_(fileBase) {
    p.setLowCb(low_);
    p.setFreeCb(free_);
  }
  bool low(BitChunkParser&) {
    if (at_ >= data_.size()) return false;
    size_t n = std::min<size_t>(piece_, data_.size() - at_);
    addBuf(parser_, std::vector<unsigned char>(data_.begin() + at_, data_.begin() + at_ + n), base_ + at_);
    at_ += n;
    return true;
  }
  bool freed(DynamicBcp::Buf&) {
    ++freed_;
    return true;
  }
  unsigned freedCount() const { return freed_; }

private:
  DynamicBcp& parser_;
  std::vector<unsigned char> const& data_;
  unsigned piece_;
  unsigned long long base_;
  size_t at_ = 0;
  unsigned freed_ = 0;
  BridgeAnchor<Feeder, BitChunkParser&, bool> low_{*this, &Feeder::low};
  BridgeAnchor<Feeder, DynamicBcp::Buf&, bool> free_{*this, &Feeder::freed};
};

}  // namespace

// ---- The chunked ring ----------------------------------------------------------

TEST(DynamicBcpRing, GrowsAtTheWrapWithoutMovingElements) {
  CircularVector<int> ring(4);
  EXPECT_EQ(ring.getChunkSize(), 4u);
  std::vector<int*> addrs;
  int next = 0;
  for (int i = 0; i < 5; ++i) {
    ring.append() = next++;
    addrs.push_back(&ring.back());
  }
  for (int i = 0; i < 3; ++i) ring.trimFront();
  for (int i = 0; i < 4; ++i) ring.append() = next++;

  ASSERT_EQ(ring.size(), 6u);
  EXPECT_EQ(ring.capacity(), 12u);
  for (unsigned v = 0; v < ring.size(); ++v) EXPECT_EQ(ring[v], static_cast<int>(v) + 3) << v;
  // Elements 3 and 4 did not move; the third chunk went in where the ring
  // wrapped, so the last element starts it and the front moved a chunk on.
  EXPECT_EQ(&ring[0], addrs[3]);
  EXPECT_EQ(&ring[1], addrs[4]);
  unsigned const phys[] = {11, 0, 1, 2, 3, 4};
  for (unsigned v = 0; v < 6; ++v) {
    EXPECT_EQ(ring.vi2pi(v), phys[v]) << v;
    EXPECT_EQ(ring.pi2vi(phys[v]), v) << v;
  }
  EXPECT_EQ(ring.getZero(), 11u);
  EXPECT_EQ(ring.vi2ce(5).chunk, 1u);
  EXPECT_EQ(ring.vi2ce(5).index, 0u);
}

TEST(DynamicBcpRing, IndexOfAnAddress) {
  CircularVector<long> ring(2);
  for (long i = 0; i < 5; ++i) ring.append() = i;
  ring.trimFront();
  long foreign = 0;
  EXPECT_EQ(ring.getIndex(ring[2]), 2u);
  EXPECT_EQ(ring.getIndex(foreign), UINT_MAX);
  struct Case { unsigned n, pow; };
  Case const cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {128, 7}, {129, 8}, {1u << 30, 30}, {(1u << 30) + 1, 0}};
  for (Case const& c : cases) EXPECT_EQ(CircularVector<int>::getChunkSizePow2(c.n), c.pow) << c.n;
}

// ---- Refills and collection -----------------------------------------------------

TEST(DynamicBcp, ReadsARefilledStreamInBoundedMemory) {
  std::vector<unsigned char> data = patternBytes(3000);
  struct Case { unsigned piece; bool gc; };
  Case const cases[] = {{1, true}, {7, true}, {64, true}, {64, false}};
  for (Case const& c : cases) {
    DynamicBcp p("refill");
    Feeder feed(p, data, c.piece, 5000);
    if (!c.gc) p.disableGC();
    bstest::FlatBits ref(data);
    std::mt19937 rng(c.piece);
    unsigned mostBufs = 0;
    for (uint64_t bits = 0; bits < data.size() * 8;) {
      unsigned n = rng() % 33;
      ASSERT_EQ(p.decode(n), ref.get(n)) << "piece " << c.piece << " at bit " << bits;
      bits += n;
      mostBufs = std::max(mostBufs, p.getBufCount());
    }
    unsigned pieces = (3000 + c.piece - 1) / c.piece;
    if (c.gc) {
      // The segment before the current one, the current one and the one
      // just arriving.
      EXPECT_LE(mostBufs, 3u) << c.piece;
      EXPECT_GT(feed.freedCount(), 0u);
    } else {
      EXPECT_EQ(p.getBufCount(), pieces);   // with collection off every buffer stays
      EXPECT_EQ(feed.freedCount(), 0u);
    }
    // Past the end: zeros, counted as zero fill.
    EXPECT_EQ(p.decode(32), ref.get(32));
    EXPECT_GE(p.getZeroPad(), 32u);
  }
}

TEST(DynamicBcp, AnEmptyParserStartsOnItsFirstRefill) {
  // Copying out or skipping bytes before any decode: the buffer the first
  // refill brings is the start of the stream, not a segment to step over.
  std::vector<unsigned char> data = patternBytes(40);
  struct Case { char const* what; unsigned skip; };
  Case const cases[] = {{"extractTo", 0}, {"discard", 3}};
  for (Case const& c : cases) {
    DynamicBcp p("first");
    Feeder feed(p, data, 8);
    unsigned char out[12] = {};
    if (c.skip) {
      ASSERT_EQ(p.discard(c.skip), c.skip) << c.what;
    }
    ASSERT_EQ(p.extractTo(out, sizeof out), sizeof out) << c.what;
    EXPECT_EQ(memcmp(out, data.data() + c.skip, sizeof out), 0) << c.what;
    EXPECT_EQ(p.getStreamOffset(0), static_cast<long long>(c.skip + sizeof out)) << c.what;
  }
}

TEST(DynamicBcp, FileAndStreamOffsets) {
  std::vector<unsigned char> data = patternBytes(40);
  DynamicBcp p("offsets");
  Feeder feed(p, data, 8, 1000);
  EXPECT_EQ(p.getFileOffset(0), 0);   // nothing yet
  p.decode(24);
  EXPECT_EQ(p.getFileOffset(24), 1000);
  EXPECT_EQ(p.getStreamOffset(24), 0);
  p.discard(13);   // drops the cached byte, then 13 more: byte 16
  EXPECT_EQ(p.getFileOffset(0), 1016);
  EXPECT_EQ(p.getStreamOffset(0), 16);
  EXPECT_TRUE(p.pushBackBytes(3));   // back into the previous buffer
  EXPECT_EQ(p.getFileOffset(0), 1013);
  EXPECT_EQ(p.decode(8), data[13]);
  p.reset(false);                     // offsets start again
  EXPECT_EQ(p.getStreamOffset(0), 0);
  EXPECT_EQ(p.getBufCount(), 0u);
}

TEST(DynamicBcp, BorrowedBuffersWarnOnceWithoutAFreeCallback) {
  struct Case { bool noFreeWarning; size_t warnings; };
  Case const cases[] = {{false, 1}, {true, 0}};
  for (Case const& c : cases) {
    std::vector<unsigned char> data = patternBytes(64);
    std::string out = captured([&] {
      DynamicBcp p("borrowed", c.noFreeWarning);
      for (unsigned i = 0; i < 8; ++i) p.allocBuf(8, data.data() + 8 * i, 8 * i);
      for (unsigned i = 0; i < 16; ++i) p.decode(32);
      // collection runs when the next buffer arrives
      p.allocBuf(8, data.data(), 64);
      p.allocBuf(8, data.data(), 72);
    });
    EXPECT_EQ(vxtest::countOf(out, "borrowed:DynamicBcp: private buffer w/ no callback for free"), c.warnings);
  }
}

TEST(DynamicBcp, SetListAndResetKeepStreamOffsets) {
  std::vector<unsigned char> a = patternBytes(10, 1), b = patternBytes(6, 2);
  simpleSgl_s segs[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  DynamicBcp p("list", true);
  p.setList(2, segs);
  EXPECT_EQ(p.getBufCount(), 2u);
  EXPECT_EQ(p.getUnparsedBytes(), 16u);
  EXPECT_EQ(p.decode(8), a[0]);
  p.discard(11);
  EXPECT_EQ(p.getSegFileOffset(0, true), 12);   // file offsets count from 0 in list order
  EXPECT_EQ(p.decode(8), b[2]);
  p.setList(1, segs + 1);                         // goes on from the oldest segment's offset
  EXPECT_EQ(p.getStreamOffset(0), 0);
  EXPECT_EQ(p.decode(8), b[0]);
  p.reset(true);                                  // no callback: nothing but zero fill
  EXPECT_EQ(p.getBufCount(), 0u);
  EXPECT_EQ(p.getCacheSize(), 32u);
  EXPECT_EQ(p.decode(32), 0u);
}

// ---- Extraction by reference ------------------------------------------------------

TEST(DynamicBcp, ExtractHoldsTheSourceBuffersUntilReleased) {
  DynamicBcp src("src", true);
  std::vector<DynamicBcp::Buf*> bufs;
  std::vector<unsigned char> data = patternBytes(64);
  for (unsigned i = 0; i < 8; ++i)
    bufs.push_back(addBuf(src, std::vector<unsigned char>(data.begin() + 8 * i, data.begin() + 8 * i + 8), 100 + 8 * i));
  src.decode(32);   // at byte 4 of the first buffer

  {
    DynamicBcp dst("dst", true);
    ASSERT_EQ(dst.extract(src, 10), 10u);   // bytes 4 to 13: two source buffers
    EXPECT_EQ(dst.getBufCount(), 2u);
    EXPECT_EQ(bufs[0]->getRefCount(), 2);
    EXPECT_EQ(bufs[1]->getRefCount(), 2);
    EXPECT_EQ(dst.getSegFileOffset(0, true), 104);
    for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(dst.decodeByte(), data[4 + i]) << i;
    dst.validate();

    // The source parses on; its collection keeps the referenced buffers.
    src.discard(30);
    src.allocBuf(8, nullptr, 164);
    EXPECT_EQ(src.getBufCount(), 9u);
    EXPECT_EQ(bufs[0]->getRefCount(), 2);

    dst.reset(false);
    EXPECT_EQ(bufs[0]->getRefCount(), 1);
    EXPECT_EQ(bufs[1]->getRefCount(), 1);
    src.allocBuf(8, nullptr, 172);
    EXPECT_LT(src.getBufCount(), 9u);   // now they go
  }

  // Destroying an extractor gives its references back too.
  DynamicBcp::Buf* cur = nullptr;
  {
    DynamicBcp dst("dst2", true);
    src.reset(false);
    cur = addBuf(src, patternBytes(16, 9), 0);
    ASSERT_EQ(dst.extract(src, 4), 4u);
    EXPECT_EQ(cur->getRefCount(), 2);
  }
  EXPECT_EQ(cur->getRefCount(), 1);
}

// ---- Resizing while parsing ---------------------------------------------------------

TEST(DynamicBcp, SetSizeWhileParsing) {
  struct Case {
    char const* what;
    unsigned buffer;     // which of three 8-byte buffers
    unsigned newSize;
    unsigned unparsed;   // bytes left afterwards
    unsigned cacheBits;
  };
  // The parser has just loaded the first 4 bytes of buffer 1 (4 bytes into
  // the stream after consuming buffer 0).
  Case const cases[] = {
      {"current, to 0: the 4 cached bytes go back", 1, 0, 8, 0},
      {"current, to 6: nothing cached lies past the end", 1, 6, 14, 32},
      {"current, to 3: 1 cached byte goes back", 1, 3, 11, 24},
      {"current, grown", 1, 12, 20, 32},
      {"later buffer", 2, 3, 11, 32},
      {"earlier buffer", 0, 2, 16, 32},
  };
  for (Case const& c : cases) {
    DynamicBcp p("resize", true);
    std::vector<DynamicBcp::Buf*> b;
    for (unsigned i = 0; i < 3; ++i) b.push_back(addBuf(p, patternBytes(8, i + 1), 8 * i));
    p.discard(8);
    p.nextBits(1);   // loads bytes 0 to 3 of buffer 1
    ASSERT_EQ(p.getCacheSize(), 32u) << c.what;
    long long before = p.getStreamOffset(0);
    p.setSize(*b[c.buffer], c.newSize);
    EXPECT_EQ(p.getUnparsedBytes(), c.unparsed) << c.what;
    EXPECT_EQ(p.getCacheSize(), c.cacheBits) << c.what;
    if (c.buffer == 0) {
      EXPECT_EQ(p.getStreamOffset(0), before + 2 - 8) << c.what;
    }
    std::string out = captured([&] { p.validate(); });
    EXPECT_EQ(out, "") << c.what;
  }
  // Bytes another parser reads by reference cannot move: growing their
  // buffer past its room is refused, shrinking it still works.
  {
    DynamicBcp src("held", true);
    std::vector<unsigned char> bytes = patternBytes(8, 4);
    DynamicBcp::Buf* held = addBuf(src, bytes, 0);
    DynamicBcp dst("holder", true);
    ASSERT_EQ(dst.extract(src, 6), 6u);
    std::string refused = captured([&] { src.setSize(*held, 64); });
    EXPECT_TRUE(contains(refused, "referenced")) << refused;
    EXPECT_EQ(held->size(), 8u);
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(dst.decodeByte(), bytes[i]) << i;
    src.setSize(*held, 7);
    EXPECT_EQ(held->size(), 7u);
    dst.reset(false);
  }
  DynamicBcp other("other", true);
  DynamicBcp::Buf* foreign = addBuf(other, patternBytes(4), 0);
  DynamicBcp p("resize", true);
  addBuf(p, patternBytes(4), 0);
  std::string out = captured([&] { p.setSize(*foreign, 1); });
  EXPECT_TRUE(contains(out, "is not one of its own")) << out;
  EXPECT_EQ(foreign->size(), 4u);
}

// ---- Settings and the consistency report ----------------------------------------------

TEST(DynamicBcp, ChunkSizeOnlyBeforeTheFirstBuffer) {
  DynamicBcp p("chunks", true);
  EXPECT_TRUE(p.setChunkSize(16));
  for (unsigned i = 0; i < 40; ++i) addBuf(p, patternBytes(4, i), 4 * i);
  EXPECT_FALSE(p.setChunkSize(16));
  p.reset(false);
  EXPECT_FALSE(p.setChunkSize(32));
  DynamicBcp q("huge", true);
  std::string out = captured([&] { EXPECT_FALSE(q.setChunkSize(1u << 20)); });
  EXPECT_TRUE(contains(out, "records per chunk")) << out;
}

namespace {
// Reaches the segment list to damage it.
class DamagedBcp : public DynamicBcp {
public:
  DamagedBcp() : DynamicBcp("damaged", true) {}
  void dropLast() { --m_list.count; }
  void stretchFirst() { ++m_list.array[0].length; }
};
}  // namespace

TEST(DynamicBcp, ValidateReportsADamagedList) {
  struct Case { void (DamagedBcp::*damage)(); char const* report; };
  Case const cases[] = {
      {nullptr, nullptr},
      {&DamagedBcp::dropLast, "DynamicBcp: nSgl(2) != nAlloc(3)\n"},
      {&DamagedBcp::stretchFirst, "DynamicBcp: sgl[0] {"},
  };
  for (Case const& c : cases) {
    DamagedBcp p;
    for (unsigned i = 0; i < 3; ++i) addBuf(p, patternBytes(8, i), 8 * i);
    if (c.damage) (p.*c.damage)();
    std::string out = captured([&] { p.validate(); });
    if (c.report) {
      EXPECT_TRUE(contains(out, c.report)) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    p.reset(false);   // repairs everything
  }
}

TEST(DynamicBcp, BufferRecordsCountTheirReferences) {
  DynamicBcp::Buf src, ext;
  ASSERT_TRUE(src.setBuf(16, nullptr, 7));
  EXPECT_TRUE(src.isOwned());
  src.preserve();
  src.preserve();
  ext.setBuf(4, src.getBuf() + 2, 9);
  ext.setOriginal(&src);
  ext.preserve();
  EXPECT_EQ(ext.release(), 0);   // gives back its reference on the source
  EXPECT_EQ(src.getRefCount(), 1);
  EXPECT_EQ(ext.getBuf(), nullptr);
  std::string out = captured([&] { EXPECT_EQ(ext.release(), -1); });
  EXPECT_TRUE(contains(out, "DynamicBcp::Buf: ref=-1")) << out;
  EXPECT_EQ(ext.getRefCount(), 0);
  memset(src.getBuf(), 0xA5, 16);
  EXPECT_TRUE(src.resize(32));   // the first 16 bytes come along
  EXPECT_EQ(src.getBuf()[15], 0xA5);
  EXPECT_EQ(src.getOffset(), 7u);
  EXPECT_EQ(src.release(), 0);
}

TEST(DynamicBcp, CollectionKeepsTheBytesTheCacheIsPushedBackInto) {
  // One-byte buffers: the bytes loaded into the bit cache lie in up to eight
  // buffers behind the load point, and copying out or skipping bytes pushes
  // the cache back into them, so collection must keep them.
  std::vector<unsigned char> data = patternBytes(200);
  for (unsigned piece : {1u, 2u, 3u}) {
    DynamicBcp p("tiny");
    Feeder feed(p, data, piece);
    bstest::FlatBits ref(data);
    size_t at = 0;
    for (unsigned round = 0; round < 12; ++round) {
      ASSERT_EQ(p.decode(8), ref.get(8)) << piece << " round " << round;
      ++at;
      unsigned char out[5] = {};
      ASSERT_EQ(p.extractTo(out, sizeof out), sizeof out) << piece << " round " << round;
      EXPECT_EQ(memcmp(out, data.data() + at, sizeof out), 0) << piece << " round " << round;
      ref.get(8 * sizeof out);
      at += sizeof out;
      ASSERT_EQ(p.discard(2), 2u) << piece << " round " << round;
      ref.get(16);
      at += 2;
    }
    EXPECT_GT(feed.freedCount(), 0u) << piece;   // collection did run meanwhile
  }
}
