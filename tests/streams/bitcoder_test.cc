/*
 * Checks bit-level writers and readers against bytes and sizes worked out by hand, and against
 * each other. Fields go in with the most significant bit first, into a linked list of chunks or a
 * flat buffer, and come back through a parser over segments or a decoder over one buffer. The list
 * that getList gives belongs to the test, which deletes it after the comparison. Misuse shows in
 * the captured text of the complaint, or in a false or zero return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "streams/bitcoder.h"
#include "vxtest.h"

using vxtest::captured;
using vxtest::contains;

namespace {
std::vector<unsigned char> flatten(const DataChunk* c) {
  std::vector<unsigned char> out;
  for (; c; c = c->getNext()) out.insert(out.end(), c->getData(), c->getData() + c->getSize());
  return out;
}
std::vector<unsigned> sizes(const DataChunk* c) {
  std::vector<unsigned> out;
  for (; c; c = c->getNext()) out.push_back(c->getSize());
  return out;
}
}  // namespace

TEST(BitChunkEncoder, OutputTable) {
  unsigned char first[5];
  struct Case {
    const char* name;
    std::function<DataChunk*(BitChunkEncoder&)> run;
    std::vector<unsigned> chunkSizes;
    std::vector<unsigned char> head;   // first bytes of the output
  } cases[] = {
      {"101 then flush", [](BitChunkEncoder& e) { e.encode(3, 5); e.flush(); return e.getList(); },
       {1}, {0xA0}},
      {"never written", [](BitChunkEncoder& e) { return e.getList(); }, {0}, {}},
      {"fillZero over four chunks", [](BitChunkEncoder& e) { e.fillZero(100000); return e.getList(); },
       {32768, 32768, 32768, 100000 - 3 * 32768}, {0, 0}},
      {"33 x encode(2, 3)", [](BitChunkEncoder& e) {
         // 33 fields of 2 bits make 66: 64 fill eight bytes of 0xFF, and the 2 left over become
         // 0xC0 in a ninth. getList brings out those pending bits without a flush, and
         // getFileOffset already counts the started byte.
         for (int i = 0; i < 33; ++i) e.encode(2, 3);
         EXPECT_EQ(e.getRightBitOffset(), 2u);
         EXPECT_EQ(e.getFileOffset(0), 9u);       // 8 bytes out, 2 bits pending
         return e.getList();
       }, {9}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitChunkEncoder e;
    DataChunk* list = c.run(e);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(sizes(list), c.chunkSizes);
    std::vector<unsigned char> bytes = flatten(list);
    ASSERT_GE(bytes.size(), c.head.size());
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), bytes.begin()));
    delete list;
  }
  // A first buffer of the caller's: 7 bytes of output give chunks of 5 and 2.
  BitChunkEncoder e(first, 5);
  for (unsigned i = 0; i < 7; ++i) e.encode(8, 0x10 + i);
  DataChunk* list = e.getList();
  // The caller's array is used in place as the first chunk, so it has to outlive the list, and
  // deleting the list must not free it.
  EXPECT_EQ(list->getData(), first);
  EXPECT_EQ(sizes(list), (std::vector<unsigned>{5, 2}));
  EXPECT_EQ(flatten(list)[6], 0x16);
  delete list;
}

TEST(BitChunkEncoder, OffsetsSpillsAndReuse) {
  BitChunkEncoder e;
  EXPECT_EQ(e.getFileOffset(0), 0u);
  for (unsigned i = 0; i < 40000; ++i) e.encode(8, i & 0xFF);
  EXPECT_EQ(e.getFileOffset(0), 40000u);
  // The argument is in bits: 9 bits beyond 40000 bytes start two more bytes, hence 40002.
  EXPECT_EQ(e.getFileOffset(9), 40002u);
  DataChunk* list = e.getList();
  EXPECT_EQ(sizes(list), (std::vector<unsigned>{32768, 40000 - 32768}));
  delete list;
  // Recycled chunks serve the next output; 63 pending bits then one more.
  e.setChunkSize(16);
  // 63 ones and a zero make 64 bits, seven bytes of 0xFF and then 0xFE at index 7; the 32-bit
  // value follows at 8 to 11, 12 bytes in all.
  for (int i = 0; i < 63; ++i) e.encodeBit(true);
  e.encodeBit(false);
  e.encode(32, 0x12345678);
  list = e.getList();
  std::vector<unsigned char> bytes = flatten(list);
  ASSERT_EQ(bytes.size(), 12u);
  EXPECT_EQ(bytes[7], 0xFE);
  EXPECT_EQ(bytes[8], 0x12);
  EXPECT_EQ(bytes[11], 0x78);
  delete list;
  std::string out = captured([&] { e.setChunkSize(0); e.encode(33, 1); });
  EXPECT_TRUE(contains(out, "chunk size 0")) << out;
  EXPECT_TRUE(contains(out, "33 bits")) << out;
}

TEST(BitChunkEncoder, CopyByReferenceLinksTheParsersBytes) {
  unsigned char a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {7, 8, 9, 10, 11, 12};
  simpleSgl_s segs[] = {{a, 6}, {b, 6}};
  BitChunkParser p(2, segs);
  p.decode(8);
  // Puts the parser back right behind the one byte it has decoded, at a + 1. The 8 bytes copied
  // from there are 5 of a and 3 of b, which with the two encoded bytes makes 10.
  p.pushBackCache();
  BitChunkEncoder e;
  e.encode(8, 0xAB);
  e.copyByReference(p, 8);
  e.encode(8, 0xCD);
  DataChunk* list = e.getList();
  EXPECT_EQ(flatten(list), (std::vector<unsigned char>{0xAB, 2, 3, 4, 5, 6, 7, 8, 9, 0xCD}));
  EXPECT_EQ(list->getNext()->getData(), a + 1);
  EXPECT_EQ(p.decode(8), 2u);               // the parser was not advanced
  delete list;
}

TEST(BitChunkEncoder, RoundTripThroughTheParser) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<unsigned> w(0, 32);
  std::vector<std::pair<unsigned, unsigned>> fields;
  BitChunkEncoder ce;
  // 37 is no multiple of 4, so 32-bit words cannot fill a chunk exactly. The flat buffer below
  // cannot overflow: 800 fields of at most 32 bits take no more than 3200 of its 4096 bytes.
  ce.setChunkSize(37);
  std::vector<unsigned char> flat(4096);
  BitEncoder fe(flat.data(), static_cast<unsigned>(flat.size()));
  for (int i = 0; i < 800; ++i) {
    unsigned n = w(rng), v = static_cast<unsigned>(rng()) & bitmask(n);
    fields.push_back({n, v});
    if (n == 1 && (i & 1)) ce.encodeBit(v);
    else ce.encode(n, v);
    fe.encode(n, v);
  }
  ce.flush();
  fe.flush();
  DataChunk* list = ce.getList();
  std::vector<simpleSgl_s> segs;
  // The segments point into the list's own memory, so the list may be deleted only after the
  // parser has read them.
  for (DataChunk* c = list; c; c = c->getNext()) segs.push_back({c->getData(), c->getSize()});
  BitChunkParser p(static_cast<unsigned>(segs.size()), segs.data());
  BitDecoder d(flat.data(), fe.nOccupied());
  d.addOccupied(fe.nOccupied());
  for (auto [n, v] : fields) {
    ASSERT_EQ(p.decode(n), v);
    ASSERT_EQ(d.decode(n), v);
  }
  EXPECT_EQ(flatten(list), std::vector<unsigned char>(flat.begin(), flat.begin() + fe.nOccupied()));
  delete list;
}

TEST(BitEncoder, PositionsAndBlocks) {
  unsigned char buf[32] = {};
  BitEncoder e(buf, sizeof buf);
  e.encode(3, 5);
  e.flush();
  EXPECT_EQ(buf[0], 0xA0);
  EXPECT_EQ(e.nOccupied(), 1u);
  EXPECT_EQ(e.getOffset(), 1u);
  e.reset();
  for (int i = 0; i < 33; ++i) e.encode(2, 3);
  EXPECT_EQ(e.nOccupied(), 8u);             // 8 bytes spilled, 2 bits pending
  EXPECT_FALSE(e.isByteAligned());
  e.reset();
  for (unsigned i = 0; i < 10; ++i) e.encode(static_cast<unsigned char>(i));
  EXPECT_TRUE(e.seekToPos(0));
  e.encode(static_cast<unsigned char>(0x55));
  e.encode(static_cast<unsigned char>(0x66));
  e.flush();
  // Ten bytes and then two more written over the start: nOccupied adds up what was written and
  // gives 12, while getOffset tells the position, 2. seekForward(8) then leads to 10.
  EXPECT_EQ(e.nOccupied(), 12u);
  EXPECT_EQ(e.getOffset(), 2u);
  EXPECT_EQ(buf[1], 0x66);
  EXPECT_FALSE(e.seekToPos(3));
  EXPECT_TRUE(e.seekForward(8));
  EXPECT_EQ(e.ptrBegin(), buf + 10);

  unsigned char blk[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  unsigned char out[16] = {};
  BitEncoder s(out, sizeof out);
  s.encode(4, 0xF);
  EXPECT_TRUE(s.copyBlock(blk, 5));         // shifted by the 4 pending bits
  s.encode(4, 0);
  s.flush();
  // F, then 11 22 33 44 55 moved by four bits, then 0 give F1 12 23 34 45 50, six bytes. Two
  // copied and three set to 0x77 make 11, which leaves 5 of 16: a block of 6 is refused and
  // addOccupied(5) just fits.
  EXPECT_EQ(out[0], 0xF1);
  EXPECT_EQ(out[4], 0x45);
  EXPECT_EQ(out[5], 0x50);
  EXPECT_TRUE(s.copyBlock(blk, 2));
  EXPECT_TRUE(s.setBlock(0x77, 3));
  EXPECT_EQ(out[8], 0x77);
  EXPECT_EQ(s.nOccupied(), 11u);
  EXPECT_FALSE(s.copyBlock(blk, 6));        // more than the space left
  EXPECT_TRUE(s.addOccupied(5));
  EXPECT_FALSE(s.addOccupied(1));
}

// A caller that mis-measures its space loses the excess instead of writing
// past the buffer; correct callers see nothing of this.
TEST(BitEncoder, RefusesStoresPastTheEnd) {
  struct Case {
    unsigned capacity, bytes;
  } cases[] = {{5, 7}, {8, 20}, {0, 3}, {16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // 16 guard bytes of 0xCC behind the capacity show a store past the end. With a capacity of 5
    // and 7 bytes written, 5 are kept and nOverflow is 2; 16 into 16 fits and reports nothing.
    std::vector<unsigned char> mem(c.capacity + 16, 0xCC);
    BitEncoder e(mem.data(), c.capacity);
    std::string out = captured([&] {
      for (unsigned i = 0; i < c.bytes; ++i) e.encode(8, 0x40 + i);
      e.flush();
    });
    unsigned fits = std::min(c.capacity, c.bytes);
    EXPECT_EQ(e.nOccupied(), fits);
    EXPECT_EQ(e.nOverflow(), c.bytes - fits);
    for (unsigned i = 0; i < fits; ++i) EXPECT_EQ(mem[i], 0x40 + i);
    for (size_t i = c.capacity; i < mem.size(); ++i) EXPECT_EQ(mem[i], 0xCC);
    bool reported = contains(out, "buffer of");
    EXPECT_EQ(reported, c.bytes > c.capacity) << out;
    if (reported) {
      EXPECT_EQ(out.find("buffer of"), out.rfind("buffer of"));   // once
    }
  }
}

TEST(BitDecoder, ZeroFillPushBackAndSkips) {
  unsigned char d[4] = {0x12, 0x34, 0x56, 0x78};
  BitDecoder b(d, 4);
  EXPECT_TRUE(b.addOccupied(2));
  EXPECT_FALSE(b.addOccupied(3));
  EXPECT_EQ(b.decode(32), 0x12340000u);
  EXPECT_EQ(b.getZeroPad(), 16u);
  EXPECT_FALSE(b.hasAvailableBytes(1));
  b.reset();
  b.addOccupied(4);
  EXPECT_EQ(b.decode(8), 0x12u);
  EXPECT_EQ(b.getStreamOffset(8), 0u);
  EXPECT_TRUE(b.hasAvailableBytes(3));
  EXPECT_FALSE(b.hasAvailableBytes(4));
  b.reset();
  b.addOccupied(4);
  b.decode(4);
  // The rest of the started byte is given up along with the whole byte skipped, so the offset
  // becomes 2. Decoding 0x56 makes it 3; 3 more would be 6, past the limit of 5, while 2 more just
  // reach it.
  EXPECT_TRUE(b.skipBytes(1));
  EXPECT_EQ(b.getOffset(), 2u);
  EXPECT_EQ(b.decode(8), 0x56u);
  EXPECT_FALSE(b.skipBytes(3));             // past the offset limit
  EXPECT_TRUE(b.skipBytes(2));               // capacity + 1 is the limit
  b.reset();
  b.addOccupied(4);
  b.decode(12);
  b.pushBackCacheBits(61);
  EXPECT_EQ(b.getCacheSize(), 0u);           // 4 + 61 > 64
  b.reset();
  b.addOccupied(4);
  b.decode(12);
  b.pushBackCache();                         // 4 bits of a byte: nothing goes back
  EXPECT_EQ(b.getOffset(), 2u);
  // The 4 leftover bits of 0x34 are dropped, so reading goes on with 0x56. That brings the offset
  // to 3, which is why pushBackBytes(3) works and one more does not.
  EXPECT_EQ(b.decode(8), 0x56u);
  EXPECT_TRUE(b.skipCacheBits(0));
  EXPECT_FALSE(b.skipCacheBits(1));
  EXPECT_TRUE(b.pushBackBytes(3));
  EXPECT_FALSE(b.pushBackBytes(1));
  EXPECT_EQ(b.getUnparsedBits(), 32u);
  std::string out = captured([&] { EXPECT_EQ(b.decode(40), 0u); });
  EXPECT_TRUE(contains(out, "40 bits")) << out;
}
