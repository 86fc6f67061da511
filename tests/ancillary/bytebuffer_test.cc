// The bounded big-endian cursor buffer. Buffers live on the heap with their
// exact size, so AddressSanitizer reports any access past them.
#include <gtest/gtest.h>

#include <memory>

#include "anc_test_util.h"
#include "codecs/common/bytebuffer.h"

namespace {

// Checks a buffer that keeps two positions over memory it is given: a cursor, moved by seeks,
// reads and copies, and an occupancy, raised by encode and alloc and lowered by unAlloc. What
// would run past an end is refused or clamped, and the tests then look at the positions and bytes
// left behind. Heap supplies zeroed memory; it is declared before the buffer pointing into it, so
// it is destroyed later.
struct Heap {
  explicit Heap(unsigned n) : size(n), bytes(new unsigned char[n]()) {}
  unsigned size;
  std::unique_ptr<unsigned char[]> bytes;
};

TEST(ByteBufferTest, StateChoosesOccupancy) {
  Heap h(10);
  // BufferFull counts every byte as data already present, leaving no room to encode; BufferEmpty
  // counts them all as free.
  ByteBuffer full(h.bytes.get(), 10, ByteBuffer::BufferFull);
  EXPECT_EQ(full.getAlloc(), 10u);
  EXPECT_EQ(full.nUnoccupied(), 0);
  EXPECT_FALSE(full.encode<unsigned char>(1));

  ByteBuffer empty(h.bytes.get(), 10, ByteBuffer::BufferEmpty);
  for (unsigned i = 0; i < 10; ++i) EXPECT_TRUE(empty.encode<unsigned char>(static_cast<unsigned char>(i)));
  EXPECT_FALSE(empty.encode<unsigned char>(10));
  EXPECT_EQ(empty.getAlloc(), 10u);
  EXPECT_EQ(h.bytes[9], 9);
}

TEST(ByteBufferTest, EncodesBigEndianAndRefusesWhatDoesNotFit) {
  Heap h(7);
  ByteBuffer b(h.bytes.get(), 7, ByteBuffer::BufferEmpty);
  EXPECT_TRUE(b.encode<unsigned int>(0x01020304u));
  EXPECT_TRUE(b.encode<unsigned short>(0x0506));
  EXPECT_EQ(anctest::hex(h.bytes.get(), 6), "01 02 03 04 05 06");
  // One byte left: neither a short nor an int fits, and nothing changes.
  EXPECT_FALSE(b.encode<unsigned short>(0xFFFF));
  EXPECT_FALSE(b.encode<unsigned int>(0xFFFFFFFFu));
  const unsigned char two[2] = {0xAA, 0xBB};
  EXPECT_FALSE(b.encodeBlob(two, 2));
  // A null blob is refused even when its length is 0.
  EXPECT_FALSE(b.encodeBlob(nullptr, 0));
  EXPECT_TRUE(b.encodeBlob(two, 1));
  EXPECT_EQ(b.getAlloc(), 7u);
  // AA directly follows 06, so the refused calls did not advance the write position.
  EXPECT_EQ(anctest::hex(h.bytes.get(), 7), "01 02 03 04 05 06 AA");

  unsigned char p[2];
  // The static forms take a bare pointer and no size, so the caller must provide the two or four
  // bytes.
  ByteBuffer::encode(static_cast<unsigned short>(0xBEEF), p);
  EXPECT_EQ(ByteBuffer::decodeUint16(p), 0xBEEF);
  EXPECT_EQ(ByteBuffer::decodeUint32(h.bytes.get()), 0x01020304u);
}

TEST(ByteBufferTest, CursorMovesWithinBounds) {
  Heap h(8);
  ByteBuffer b(h.bytes.get(), 8, ByteBuffer::BufferEmpty);
  // The steps share one buffer, so each offset builds on the one before. Going back too far stops
  // at 0, while going too far ahead is refused. The last step starts at 8, where adding 0xFFFFFFFF
  // in 32 bits would wrap to 7 and look in range.
  struct Step {
    char const* op;
    unsigned arg;
    bool ok;
    unsigned offset;
  } const steps[] = {
      {"fwd", 5, true, 5},  {"fwd", 4, false, 5}, {"back", 2, true, 3},  {"back", 9, true, 0},
      {"pos", 8, true, 8},  {"pos", 9, false, 8}, {"fwd", 0xFFFFFFFFu, false, 8},
  };
  for (Step const& s : steps) {
    bool ok = true;
    if (s.op[0] == 'f') ok = b.seekForward(s.arg);
    else if (s.op[0] == 'b') b.seekBackward(s.arg);
    else ok = b.seekToPos(s.arg);
    EXPECT_EQ(ok, s.ok) << s.op << " " << s.arg;
    EXPECT_EQ(b.getOffset(), s.offset) << s.op << " " << s.arg;
  }
  // The cursor stands at 8, yet all 8 bytes can still be allocated, because occupancy is counted
  // separately.
  EXPECT_TRUE(b.alloc(8));
  EXPECT_FALSE(b.alloc(1));
  EXPECT_FALSE(b.unAlloc(9));
  EXPECT_TRUE(b.unAlloc(8));
  EXPECT_FALSE(b.alloc(0xFFFFFFFFu));
}

TEST(ByteBufferTest, CopyInAndBlocksStayInside) {
  Heap h(4);
  ByteBuffer b(h.bytes.get(), 4, ByteBuffer::BufferEmpty);
  const unsigned char three[3] = {1, 2, 3};
  EXPECT_TRUE(b.copyBlock(three, 3));
  EXPECT_EQ(b.getOffset(), 3u);
  EXPECT_FALSE(b.copyBlock(three, 2));
  // The refused copyBlock left the cursor at 3, so this byte takes the last place.
  EXPECT_TRUE(b.copyIn(4));
  // The cursor is at the end: nothing more goes in, whatever the count says.
  EXPECT_FALSE(b.copyIn(5));
  b.reset();
  EXPECT_TRUE(b.alloc(0));
  EXPECT_EQ(anctest::hex(h.bytes.get(), 4), "01 02 03 04");
}

// Reading past the bytes returns 0, keeps the cursor and counts the failure.
TEST(ByteBufferTest, ReadsPastTheDataReturnZero) {
  Heap h(3);
  h.bytes[0] = 0x11; h.bytes[1] = 0x22; h.bytes[2] = 0x33;
  ByteBuffer r(h.bytes.get(), 3, ByteBuffer::BufferFull);
  EXPECT_EQ(r.readUint8(), 0x11);
  EXPECT_EQ(r.readUint8(), 0x22);
  EXPECT_EQ(r.readUint8(), 0x33);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.readUint8(), 0);
  EXPECT_EQ(r.getOffset(), 3u);
  // A returned 0 looks like a real zero byte; this counter tells the two apart.
  EXPECT_EQ(r.nReadFailures(), 5u);

  ByteBuffer c(h.bytes.get(), 3, ByteBuffer::BufferFull);
  // Taking a byte out moves the cursor up and the occupancy down. The fourth call fails and leaves
  // them at 3 and 0.
  EXPECT_EQ(c.copyOutUint8(), 0x11);
  EXPECT_EQ(c.getAlloc(), 2u);
  c.copyOutUint8();
  c.copyOutUint8();
  EXPECT_EQ(c.copyOutUint8(), 0);
  EXPECT_EQ(c.getOffset(), 3u);
  EXPECT_EQ(c.getAlloc(), 0u);
  EXPECT_EQ(c.nReadFailures(), 1u);

  // A null pointer makes the size 0 whatever length is passed, so reads and writes are refused as
  // at the end of a buffer.
  ByteBuffer none(nullptr, 100, ByteBuffer::BufferFull);
  EXPECT_EQ(none.getBufferSize(), 0u);
  EXPECT_EQ(none.readUint8(), 0);
  EXPECT_FALSE(none.copyIn(1));
}

}  // namespace
