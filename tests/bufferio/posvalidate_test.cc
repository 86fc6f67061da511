// The position pattern: generating and checking it at every alignment, the
// tolerance for zero body bytes, and chunks found at the wrong position.
#include <cstring>

#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
typedef BufferTypes BT;

namespace {

// The pattern byte of file position p, computed directly.
uint8_t patternByte(uint64_t p) {
  uint64_t base = p - p % 8;
  return static_cast<uint8_t>(base >> (8 * (p % 8)));
}

// Memory at a chosen distance from an 8-byte boundary.
struct Memory {
  explicit Memory(size_t n, unsigned misalign) : raw(n + 16, 0xCC) {
    uintptr_t a = reinterpret_cast<uintptr_t>(raw.data());
    at = raw.data() + ((8 - a % 8) % 8) + misalign;
  }
  BT::MemSegment seg(unsigned n) { return BT::MemSegment(at, n); }
  std::vector<uint8_t> raw;
  uint8_t* at;
};

}  // namespace

TEST(PosValidatePattern, FirstBytesAndEveryAlignment) {
  Memory m(16, 0);
  BT::PosValidate::generate(0, m.seg(16));
  uint8_t const first[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(m.at, first, 16));
  Memory n(3, 0);
  BT::PosValidate::generate(8, n.seg(3));
  EXPECT_EQ(n.at[0], 8);
  EXPECT_EQ(n.at[1], 0);
  EXPECT_EQ(n.at[2], 0);

  // Every memory misalignment against every position misalignment, with
  // lengths that end inside the head, on a word and in a tail.
  for (unsigned misalign = 0; misalign < 8; ++misalign) {
    for (uint64_t pos = 0x123456789A0ull; pos < 0x123456789A0ull + 8; ++pos) {
      for (unsigned len : {1u, 2u, 3u, 8u, 13u, 64u, 67u}) {
        Memory mem(len, misalign);
        BT::PosValidate::generate(pos, mem.seg(len));
        for (unsigned i = 0; i < len; ++i)
          ASSERT_EQ(mem.at[i], patternByte(pos + i)) << "misalign " << misalign << " pos " << pos << " byte " << i;
        EXPECT_EQ(mem.at[len], 0xCC) << "wrote past the end";
        EXPECT_TRUE(BT::PosValidate::check(pos, mem.seg(len)));
      }
    }
  }
}

TEST(PosValidatePattern, ZeroBodyBytesPassZeroHeadAndTailBytesDoNot) {
  // Position 3 into memory 5 bytes into a word: three head bytes (3, 4, 5),
  // then whole words from position 6.
  Memory three(40, 5);
  BT::PosValidate::generate(3, three.seg(40));
  EXPECT_TRUE(BT::PosValidate::check(3, three.seg(40)));
  EXPECT_FALSE(BT::PosValidate::check(4, three.seg(40)));

  struct Case {
    char const* what;
    unsigned misalign;
    uint64_t pos;
    unsigned len, zeroAt;
    bool ok;
  } cases[] = {
      // Memory 7 into a word: its head is the one byte of position 8, which is 8.
      {"zero head byte", 7, 8, 40, 0, false},
      // Aligned: position 16's word starts with 16; a 0 there is tolerated.
      {"zero body byte", 0, 16, 40, 0, true},
      // 36 bytes from 16: the tail holds positions 48..51, position 48 is 48.
      {"zero tail byte", 0, 16, 36, 32, false},
  };
  for (auto const& c : cases) {
    Memory mem(c.len, c.misalign);
    BT::PosValidate::generate(c.pos, mem.seg(c.len));
    ASSERT_NE(mem.at[c.zeroAt], 0) << c.what;
    mem.at[c.zeroAt] = 0;
    EXPECT_EQ(BT::PosValidate::check(c.pos, mem.seg(c.len)), c.ok) << c.what;
  }
}

TEST(PosValidateChunk, MovedChunksAreReported) {
  TestBio bio;
  std::vector<uint8_t> heap(1000);
  BT::Chunk h(4096, BT::MemSegment(heap.data(), 1000), false);
  h.fillValid();   // fills and validates: silent
  vendrix_OBUF* ob = obufWith(std::vector<uint8_t>(2000, 0));
  ASSERT_TRUE(obufInsert(ob, obufWith(std::vector<uint8_t>(1000, 0)), -1));
  BT::Chunk d(8192, ob, true);
  {
    BkptCounter reports;
    vxtest::LogCapture log;
    d.fillValid();
    EXPECT_EQ(reports.count(), 0u);
    EXPECT_EQ(log.text(), "");
  }
  struct Case {
    char const* what;
    BT::Chunk* chunk;
    uint64_t movedTo;
    char const* message;
    unsigned reports;
  } cases[] = {
      {"heap", &h, 4096 + 8, "validation failed in heap=1000b@", 1},
      {"descriptor", &d, 8192 + 16, "validation failed @seg 0 in obuf[2]={sid=0},3000b@8208", 2},
  };
  for (auto const& c : cases) {
    c.chunk->seg.offset = c.movedTo;
    vxtest::LogCapture log;
    BkptCounter reports;
    c.chunk->validateData();
    EXPECT_TRUE(log.has(c.message)) << c.what << "\n" << log.text();
    EXPECT_EQ(reports.count(), c.reports) << c.what;   // one per failing segment
  }

  // With "validate pos", zero regions carry the pattern instead of zeros.
  auto validate = vxtest::DebugValue::withBit(bufferIoPerf, bioPerfValidatePos);
  vendrix_OBUF* z = bio.obufAllocZero(500, 12345);
  ASSERT_NE(z, nullptr);
  BT::Chunk zc(12345, z, true);
  BkptCounter reports;
  zc.validateData();
  EXPECT_EQ(reports.count(), 0u);
  EXPECT_NE(bytesOf(z), std::vector<uint8_t>(500, 0));
}
