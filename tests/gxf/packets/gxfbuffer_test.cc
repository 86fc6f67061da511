// The GXF byte window: readers in both byte orders that never leave the
// window, writers that never pass the capacity, the window moves, growth
// and compaction, moves between buffers, and reads and writes of a file.
#include <gtest/gtest.h>

#include <cstring>

#include "bufferio/fsfileio.h"
#include "gxf_testutil.h"

namespace gxfbuffer_test {

using namespace gxftest;

TEST(GxfBuffer, ReadersInBothByteOrders) {
  // Each byte has its top bit set and differs from the others, so a wrong byte order, a wrong
  // width or a lost sign changes the result.
  Bytes b = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88};
  struct Row {
    char const* name;
    unsigned width;
    unsigned long long (*read)(GxfBuffer&);
    unsigned long long want;
  };
  // The lambdas capture nothing, so they convert to plain function pointers. Signed results are
  // widened through long long, which spreads the sign: 0x81 read as signed is -127, not 129.
  Row const rows[] = {
      {"u8", 1, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint8(); }, 0x81},
      {"i8", 1, [](GxfBuffer& g) -> unsigned long long { return static_cast<long long>(g.decodeInt8()); },
       static_cast<unsigned long long>(-127LL)},
      {"u16", 2, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint16(); }, 0x8182},
      {"u16le", 2, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint16Lsbf(); }, 0x8281},
      {"i16le", 2, [](GxfBuffer& g) -> unsigned long long { return static_cast<long long>(g.decodeInt16Lsbf()); },
       static_cast<unsigned long long>(static_cast<long long>(static_cast<short>(0x8281)))},
      {"u32", 4, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint32(); }, 0x81828384},
      {"u32le", 4, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint32Lsbf(); }, 0x84838281},
      {"i32le", 4, [](GxfBuffer& g) -> unsigned long long { return static_cast<long long>(g.decodeInt32Lsbf()); },
       static_cast<unsigned long long>(static_cast<long long>(static_cast<int>(0x84838281u)))},
      {"u64", 8, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint64(); }, 0x8182838485868788ULL},
      {"u64le", 8, [](GxfBuffer& g) -> unsigned long long { return g.decodeUint64Lsbf(); }, 0x8887868584838281ULL},
      {"i64le", 8, [](GxfBuffer& g) -> unsigned long long { return static_cast<unsigned long long>(g.decodeInt64Lsbf()); },
       0x8887868584838281ULL},
  };
  for (Row const& r : rows) {
    // Read at an odd start, so no value is aligned.
    Bytes odd = {0};
    odd.insert(odd.end(), b.begin(), b.end());
    GxfBuffer g(odd.data(), static_cast<unsigned>(odd.size()), GxfBuffer::Full);
    // Dropping the leading zero puts the window at index 1 with 8 bytes held, which is what the
    // counts below start from. After a 2-byte read 6 are left and the offset is 3.
    g.removeInput(1);
    EXPECT_EQ(r.read(g), r.want) << r.name;
    EXPECT_EQ(g.nOccupied(), 8 - r.width) << r.name;
    EXPECT_EQ(g.beginOffset(), 1u + r.width) << r.name;
    EXPECT_FALSE(g.isShort()) << r.name;
  }

  // 1.0f is 0x3F800000 and -2.5 is 0xC004000000000000, stored lowest byte first. Both are exact in
  // binary, so they can be compared for equality.
  Bytes f = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0};
  GxfBuffer g(f.data(), static_cast<unsigned>(f.size()), GxfBuffer::Full);
  EXPECT_EQ(g.decodeFloatLsbf(), 1.0f);
  EXPECT_EQ(g.decodeFloat64Lsbf(), -2.5);
  EXPECT_EQ(g.nOccupied(), 0u);
}

TEST(GxfBuffer, ShortReadsStayInsideTheWindow) {
  // Three bytes held out of a larger array: the bytes behind the window
  // must never be read.
  Bytes b = {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  GxfBuffer g(b.data(), 8, GxfBuffer::Empty);
  // The capacity is 8 but the window ends after 3 bytes. Readers must go by the window, or the
  // 0xEE bytes would turn up in a result.
  ASSERT_TRUE(g.addOccupied(3));
  EXPECT_EQ(g.decodeUint32(), 0u);
  // A failed read returns 0, which could also be a real value, so isShort() is the only way to
  // tell them apart.
  EXPECT_TRUE(g.isShort());
  EXPECT_EQ(g.nOccupied(), 3u);   // nothing consumed
  EXPECT_EQ(g.decodeUint64Lsbf(), 0u);
  // Strings and blobs report a lack of bytes with a null pointer, here 4 asked of 3 held.
  EXPECT_EQ(g.decodeString(4).get(), nullptr);
  EXPECT_EQ(g.decodeBlob(4).get(), nullptr);
  EXPECT_EQ(g.decodeUint16(), 0x0102u);   // a whole value still reads
  // A later good read does not clear the mark, so a caller can make a run of reads and ask once at
  // the end. It goes away with clearShort() or reset().
  EXPECT_TRUE(g.isShort());              // and the mark stays
  g.clearShort();
  EXPECT_EQ(g.decodeUint8(), 3u);
  EXPECT_FALSE(g.isShort());
  EXPECT_EQ(g.decodeUint8(), 0u);
  EXPECT_TRUE(g.isShort());
  g.reset(GxfBuffer::Full, 0);
  EXPECT_FALSE(g.isShort());

  Bytes s = {'a', 'b', 'c'};
  GxfBuffer t(s.data(), 3, GxfBuffer::Full);
  AutoArrayPtr<char> empty = t.decodeString(0);
  // A string of length 0 is a real, empty string. Null is kept for reads that fail.
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty[0], '\0');
  AutoArrayPtr<char> text = t.decodeString(3);
  // The three source bytes have no zero after them, so the terminator is added in the returned
  // copy.
  EXPECT_STREQ(text.get(), "abc");
}

TEST(GxfBuffer, WindowMoves) {
  Bytes b(20);
  // Each byte holds its own index, so the value read tells where the window stands: after the
  // reset to 1000, offset 1005 reads 5.
  for (unsigned i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
  GxfBuffer g(b.data(), 20, GxfBuffer::Full);
  g.reset(GxfBuffer::Full, 1000);   // the storage stays, the window empties
  EXPECT_EQ(g.nOccupied(), 0u);
  EXPECT_EQ(g.getCapacity(), 20u);
  ASSERT_TRUE(g.addOccupied(20));

  g.removeInput(5);
  EXPECT_EQ(g.beginOffset(), 1005u);
  EXPECT_EQ(g.decodeUint8(), 5u);
  // Back into consumed bytes: they read again.
  g.seekInput(1002);
  // The window's end stays at offset 1020 while its start moves, so going back to 1002 leaves 1020
  // - 1002 = 18 bytes.
  EXPECT_EQ(g.nOccupied(), 18u);
  EXPECT_EQ(g.decodeUint8(), 2u);
  // Forward within the window.
  g.seekInput(1010);
  EXPECT_EQ(g.nOccupied(), 10u);
  EXPECT_EQ(g.decodeUint8(), 10u);
  // The end offset itself: the window empties there.
  g.seekInput(1020);
  EXPECT_EQ(g.nOccupied(), 0u);
  EXPECT_EQ(g.beginOffset(), 1020u);
  EXPECT_EQ(g.getCapacity(), 20u);

  // Past the held bytes: the window empties n bytes after the old start.
  GxfBuffer h(b.data(), 20, GxfBuffer::Full);
  h.removeInput(4);
  // Sixteen bytes are left when 100 are removed. The start still moves the full 100, from 4 to
  // 104, so the offset stays right when a caller skips data that was never loaded.
  h.removeInput(100);
  EXPECT_EQ(h.nOccupied(), 0u);
  EXPECT_EQ(h.beginOffset(), 104u);
  // Before the storage's first byte.
  GxfBuffer k(b.data(), 20, GxfBuffer::Full);
  k.reset(GxfBuffer::Full, 500);
  k.addOccupied(20);
  // The storage begins at offset 500, so no byte for 499 is there. The window empties but takes
  // the offset asked for, and the next read from a file can begin there.
  k.seekInput(499);
  EXPECT_EQ(k.nOccupied(), 0u);
  EXPECT_EQ(k.beginOffset(), 499u);
}

TEST(GxfBuffer, GrowthAndCompaction) {
  {
    GxfBuffer g;
    // With true as the second argument a request above kMaxRequest is refused, and no storage is
    // made. With false, as further below, the same request is granted.
    EXPECT_FALSE(g.allowFor(GxfBuffer::kMaxRequest + 1, true));
    EXPECT_EQ(g.getCapacity(), 0u);
    EXPECT_TRUE(g.allowFor(GxfBuffer::kMaxRequest, true));
    EXPECT_EQ(g.getCapacity(), GxfBuffer::kMaxRequest);
    EXPECT_TRUE(g.ownsStorage());
    EXPECT_TRUE(g.allowFor(GxfBuffer::kMaxRequest + 1, false));
    EXPECT_EQ(g.getCapacity(), GxfBuffer::kMaxRequest + 1);
  }
  // 10 bytes at begin 100 of 120.
  Bytes b(120);
  for (unsigned i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
  auto tenAt100 = [&](GxfBuffer& g) {
    g.reset(GxfBuffer::Full, 5000);
    // Of 110 bytes added the first 100 are dropped. That leaves ten at index 100, with the start
    // at offset 5100 and ten free bytes behind them.
    g.addOccupied(110);
    g.removeInput(100);
  };
  GxfBuffer g(b.data(), 120, GxfBuffer::Empty);
  tenAt100(g);
  ASSERT_EQ(g.nUnoccupied(), 10u);
  // Only 10 bytes are free at the end, but 120 - 10 = 110 are free in all. Moving the held bytes
  // to the front therefore makes room for 15 without new storage.
  EXPECT_TRUE(g.allowFor(15, true));
  EXPECT_EQ(g.ptrBegin(), b.data());   // moved to the start, same storage
  EXPECT_EQ(g.getCapacity(), 120u);
  EXPECT_FALSE(g.ownsStorage());
  // The bytes moved in memory, not in the stream, so their offset must still be 5000 + 100.
  EXPECT_EQ(g.beginOffset(), 5100u);
  EXPECT_EQ(g.nOccupied(), 10u);
  EXPECT_EQ(g.decodeUint8(), 100u);

  tenAt100(g);
  // The move before copied the values 100 to 109 over the first ten bytes, so the pattern is laid
  // down again. tenAt100() sets only the window and does not depend on what the bytes hold.
  for (unsigned i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i);
  // 10 held and 200 wanted do not fit into 120, so the buffer changes to storage of its own, of at
  // least kMinAlloc bytes, and copies the held bytes there.
  EXPECT_TRUE(g.allowFor(200, true));
  EXPECT_EQ(g.getCapacity(), GxfBuffer::kMinAlloc);
  EXPECT_TRUE(g.ownsStorage());
  EXPECT_NE(g.ptrBegin(), b.data());
  EXPECT_EQ(g.beginOffset(), 5100u);
  // The ten held bytes now sit at the start of the new storage, so all the rest of it is free.
  EXPECT_EQ(g.nUnoccupied(), GxfBuffer::kMinAlloc - 10);
  EXPECT_EQ(g.decodeUint8(), 100u);

  // Growth beyond 32 KiB takes exactly what is needed.
  GxfBuffer big;
  EXPECT_TRUE(big.allowFor(40000, true));
  EXPECT_EQ(big.getCapacity(), 40000u);
  // A room that suffices moves nothing.
  EXPECT_TRUE(big.allowFor(100, true));
  EXPECT_EQ(big.getCapacity(), 40000u);
  // Letting owned storage go.
  big.reset(GxfBuffer::NoStorage, 7);
  EXPECT_EQ(big.getCapacity(), 0u);
  EXPECT_EQ(big.beginOffset(), 7u);
}

TEST(GxfBuffer, WritersStopAtTheCapacity) {
  Bytes b(8, 0xAA);
  GxfBuffer full(b.data(), 8, GxfBuffer::Full);
  EXPECT_EQ(full.nUnoccupied(), 0u);
  EXPECT_FALSE(full.encode<unsigned char>(1));
  EXPECT_FALSE(full.encodeLsbf<float>(1.0f));
  // Even an empty string needs one byte for its zero, and a full buffer does not have it.
  EXPECT_FALSE(full.encodeString(""));
  EXPECT_EQ(full.nOccupied(), 8u);

  GxfBuffer empty(b.data(), 8, GxfBuffer::Empty);
  EXPECT_EQ(empty.nUnoccupied(), 8u);
  EXPECT_EQ(empty.nOccupied(), 0u);
  // The storage is full of 0xAA, but none of it is occupied, so the read gives 0 and sets the
  // mark.
  EXPECT_EQ(empty.decodeUint8(), 0u);
  EXPECT_TRUE(empty.isShort());

  struct Row {
    char const* name;
    bool (*write)(GxfBuffer&);
    Bytes want;
  };
  // A padded string is the text, one zero, then the fill up to the given width: "a" in 4 is 'a',
  // 0, '*', '*'. When "ab" fills 3 with its zero, no fill byte appears.
  Row const rows[] = {
      {"u8", [](GxfBuffer& g) { return g.encode<unsigned char>(0x12); }, {0x12}},
      {"s8le", [](GxfBuffer& g) { return g.encodeLsbf<signed char>(-1); }, {0xFF}},
      {"u16", [](GxfBuffer& g) { return g.encode<unsigned short>(0x0102); }, {1, 2}},
      {"u16le", [](GxfBuffer& g) { return g.encodeLsbf<unsigned short>(0x0102); }, {2, 1}},
      {"i16le", [](GxfBuffer& g) { return g.encodeLsbf<short>(-2); }, {0xFE, 0xFF}},
      {"i32", [](GxfBuffer& g) { return g.encode<int>(-2); }, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"u32le", [](GxfBuffer& g) { return g.encodeLsbf<unsigned int>(0x01020304); }, {4, 3, 2, 1}},
      {"u64", [](GxfBuffer& g) { return g.encode<unsigned long long>(0x0102030405060708ULL); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"i64le", [](GxfBuffer& g) { return g.encodeLsbf<long long>(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float", [](GxfBuffer& g) { return g.encodeLsbf<float>(1.0f); }, {0, 0, 0x80, 0x3F}},
      {"double", [](GxfBuffer& g) { return g.encodeLsbf<double>(-2.5); }, {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {"blob", [](GxfBuffer& g) { return g.encodeBlob("xy", 2); }, {'x', 'y'}},
      {"string", [](GxfBuffer& g) { return g.encodeString("hi"); }, {'h', 'i', 0}},
      {"padded", [](GxfBuffer& g) { return g.encodePaddedString("ab", 3, '*'); }, {'a', 'b', 0}},
      {"padded4", [](GxfBuffer& g) { return g.encodePaddedString("a", 4, '*'); }, {'a', 0, '*', '*'}},
      {"zeros", [](GxfBuffer& g) { return g.addOutputZeros(3); }, {0, 0, 0}},
  };
  for (Row const& r : rows) {
    Bytes out(16, 0xAA);
    GxfBuffer g(out.data(), 16, GxfBuffer::Empty);
    EXPECT_TRUE(r.write(g)) << r.name;
    // Only the occupied part is compared, so a writer must also advance the window by exactly the
    // bytes it wrote.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + g.nOccupied()), r.want) << r.name;
    // With one byte less room than the value needs nothing is written.
    Bytes tight(16, 0xAA);
    // One byte too few must stop the whole write. For the one-byte rows this makes a capacity of
    // 0.
    GxfBuffer t(tight.data(), static_cast<unsigned>(r.want.size() - 1), GxfBuffer::Empty);
    vxtest::LogCapture quiet;
    EXPECT_FALSE(r.write(t)) << r.name;
    EXPECT_EQ(t.nOccupied(), 0u) << r.name;
    // The untouched 0xAA bytes show that the room is checked before the first byte is stored. A
    // check made byte by byte would leave part of the value behind.
    EXPECT_EQ(tight, Bytes(16, 0xAA)) << r.name;
  }

  Bytes out(8, 0xAA);
  GxfBuffer g(out.data(), 8, GxfBuffer::Empty);
  EXPECT_FALSE(g.encodePaddedString("abc", 3, ' '));   // no room for the zero byte
  EXPECT_FALSE(g.encodePaddedString(nullptr, 3, ' '));
  EXPECT_FALSE(g.encodeString(nullptr));
  // A null pointer is refused even for a length of 0, unlike a request for zero zeros, which
  // succeeds and adds nothing.
  EXPECT_FALSE(g.encodeBlob(nullptr, 0));
  EXPECT_TRUE(g.addOutputZeros(0));
  EXPECT_EQ(g.nOccupied(), 0u);
  EXPECT_EQ(out, Bytes(8, 0xAA));
}

TEST(GxfBuffer, AppendingWithoutRoomIsLogged) {
  Bytes b(8);
  GxfBuffer g(b.data(), 8, GxfBuffer::Empty);
  g.addOccupied(6);
  vxtest::LogCapture log;
  ASSERT_TRUE(log.ok());
  // Six of 8 bytes are taken, so 2 are available. Asking for 5, or for 3 zeros next, adds nothing
  // at all and does not fill up the last two.
  EXPECT_FALSE(g.addOccupied(5));
  EXPECT_FALSE(g.addOutputZeros(3));
  EXPECT_EQ(g.nOccupied(), 6u);
  EXPECT_TRUE(log.has(" E KlvBuffer::append(5) w/ 2 available\n"));
  EXPECT_TRUE(log.has(" E KlvBuffer::append(3) w/ 2 available\n"));
}

// An encoder that adds other than the bytes it announced is logged; the
// check changes nothing.
TEST(GxfBuffer, EncodeCheck) {
  Bytes b(16);
  GxfBuffer g(b.data(), 16, GxfBuffer::Empty);
  // Two bytes are already there when the checker is made, so it has to count from its own start
  // and not from the buffer's.
  g.addOutputZeros(2);
  vxtest::LogCapture log;
  ASSERT_TRUE(log.ok());
  // The checker must be made before the encoding it measures, since it compares the bytes added
  // from then on with the announced 4.
  EncodeChecker exact(g, 4);
  g.encode<unsigned int>(7);
  exact.check();
  EXPECT_EQ(log.text(), "");
  EncodeChecker shortOne(g, 5);
  g.encode<unsigned short>(7);
  g.encode<unsigned char>(7);
  shortOne.check();
  EXPECT_TRUE(log.has(" I <<<<<<<\n"));
  // A short of 2 bytes and a char of 1 make 3 of the announced 5, so 2 are missing.
  EXPECT_TRUE(vxtest::contains(log.bare(), "<<<<<<<\nEncoded 3b != dataLen of 5b (missing 2b)\n>>>>>>>\n"))
      << log.bare();
  // The bytes written stay in the buffer after a failed check: 2 + 4 + 3 = 9.
  EXPECT_EQ(g.nOccupied(), 9u);
}

TEST(GxfBuffer, MoveBetweenBuffers) {
  Bytes b = {1, 2, 3, 4, 5, 6};
  GxfBuffer src(b.data(), 6, GxfBuffer::Full);
  src.reset(GxfBuffer::Full, 300);
  src.addOccupied(6);
  // The source now holds 3, 4, 5, 6 and starts at offset 302.
  src.removeInput(2);

  GxfBuffer dst;
  // A move takes all the bytes asked for or none, so after this refusal the source still holds its
  // 4.
  OpResult r = dst.moveFrom(src, 10);
  EXPECT_TRUE(r.failure());
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::internalError);
  EXPECT_EQ(vxtest::textOf(r), "GxfBuffer: request to move 10, found 4");
  EXPECT_EQ(src.nOccupied(), 4u);
  r.discard();

  EXPECT_TRUE(dst.moveFrom(src, 3));
  EXPECT_EQ(dst.beginOffset(), 302u);   // where the moved bytes came from
  EXPECT_EQ(dst.nOccupied(), 3u);
  EXPECT_EQ(src.nOccupied(), 1u);
  // Three bytes left the source, so its start goes from 302 to 305 and the byte 6 remains.
  EXPECT_EQ(src.beginOffset(), 305u);
  EXPECT_EQ(dst.decodeUint16(), 0x0304u);
  EXPECT_EQ(dst.decodeUint8(), 5u);
  // The target had no storage and made its own for the move, so the bytes it holds do not depend
  // on the source's array.
  EXPECT_TRUE(dst.ownsStorage());
}

TEST(GxfBuffer, ReplaceWithTakesTheWholeBuffer) {
  GxfBuffer a;
  a.allowFor(10, true);
  a.encode<unsigned int>(0xDEADBEEF);
  a.removeInput(1);
  // One byte has been consumed, so the storage begins one before the window. The address is kept
  // to show later that the block itself changes hands and is not copied.
  unsigned char* storage = a.ptrBegin() - 1;

  Bytes mine(4);
  GxfBuffer b(mine.data(), 4, GxfBuffer::Full);
  // The borrowed array is given up and the other buffer's storage, window and offsets are taken
  // over. The other must then own nothing, or two buffers would release the same block.
  b.replaceWith(a);
  EXPECT_EQ(b.nOccupied(), 3u);
  EXPECT_EQ(b.beginOffset(), 1u);
  EXPECT_EQ(b.ptrBegin(), storage + 1);
  EXPECT_TRUE(b.ownsStorage());
  EXPECT_EQ(b.decodeUint8(), 0xADu);
  EXPECT_EQ(a.getCapacity(), 0u);
  EXPECT_EQ(a.nOccupied(), 0u);
  EXPECT_FALSE(a.ownsStorage());
  EXPECT_EQ(a.beginOffset(), 1u);   // begin and base stay
}

TEST(GxfBuffer, FileReadAndWrite) {
  vxtest::TempDir dir;
  std::string path = dir.file("data", "0123456789abcdef");
  AutoRefPtr<BasicFileIO> file(new FsFileIO("test", path.c_str(), BasicIOTypes::rw));
  ASSERT_TRUE(file->open());

  Bytes b(8);
  GxfBuffer g(b.data(), 8, GxfBuffer::Empty);
  // A read fetches from the file at the buffer's end offset. Starting at 4, five bytes give
  // "45678", and the next read goes on at offset 9.
  g.reset(GxfBuffer::Empty, 4);
  EXPECT_EQ(g.read(*file, 5), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g.ptrBegin()), 5), "45678");
  {
    vxtest::LogCapture log;
    // A read that does not fit is refused as a whole and returns 0; it is not cut down to the 3
    // bytes that would fit.
    EXPECT_EQ(g.read(*file, 4), 0u);   // only 3 bytes of room
    EXPECT_TRUE(log.has("KlvBuffer::read(4) w/ 3 available\n"));
  }
  EXPECT_EQ(g.read(*file, 3), 3u);
  // The start at 4 and the reads of 5 and 3 bytes bring the end to 12. The refused read in between
  // has not moved it.
  EXPECT_EQ(g.endOffset(), 12u);

  // Reading at the end of the file adds nothing.
  Bytes c(8);
  GxfBuffer tail(c.data(), 8, GxfBuffer::Empty);
  // The file has 16 bytes, so a read at offset 16 finds none.
  tail.reset(GxfBuffer::Empty, 16);
  EXPECT_EQ(tail.read(*file, 4), 0u);
  EXPECT_EQ(tail.nOccupied(), 0u);

  Bytes w = {'X', 'Y', 'Z'};
  GxfBuffer out(w.data(), 3, GxfBuffer::Full);
  out.reset(GxfBuffer::Full, 2);
  out.addOccupied(3);
  // The write goes to the buffer's start offset, 2, and replaces "234" with "XYZ". The rest of the
  // file stays as it was.
  EXPECT_TRUE(out.write(file));
  EXPECT_FALSE(out.write(AutoRefPtr<BasicFileIO>()));
  // The test lets go of its file object before the path is read back on its own.
  file = AutoRefPtr<BasicFileIO>();
  EXPECT_EQ(vxtest::readFile(path), "01XYZ56789abcdef");
}

}  // namespace gxfbuffer_test
