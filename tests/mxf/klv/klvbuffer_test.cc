// BER lengths, the KLV byte window, its big-endian codecs and the SMPTE 377M
// array header, with the refusals of truncated and malformed input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/common/bytebuffer.h"
#include "bufferio/fsfileio.h"
#include "foundation/autorefptr.h"
#include "mxf/klv/klvbuffer.h"
#include "codecs/common/s377marray.h"
#include "vxtest.h"

namespace klvbuffer_test_detail {

using Bytes = std::vector<unsigned char>;
using BER = SmpteTypes::BER;

// The 16 bytes leave room for the longest form, nine bytes. A length that refuses to encode gets
// out itself back as the end, so the result is then empty.
Bytes encoded(BER const& b) {
  unsigned char out[16];
  unsigned char* end = b.encode(out);
  return Bytes(out, end);
}

// A window holding a copy of bytes.
struct Held {
  // The const pointer picks the constructor that copies, as StorageKinds shows with src, so the
  // window owns its storage and the vector stays as it was.
  explicit Held(Bytes const& bytes)
      : buf(bytes.data(), static_cast<unsigned>(bytes.size()), KlvBuffer::filledData, MediaAgent()) {}
  KlvBuffer buf;
};

}  // namespace klvbuffer_test_detail

TEST(KlvBerTest, EncodeSizes) {
  using namespace klvbuffer_test_detail;
  // Values below 128 take one byte. From 128 on, a prefix byte is followed by the fewest value
  // bytes: 256 needs two, so 3 in all, and 2^56 needs eight, so 9.
  struct Case {
    unsigned long long v;
    unsigned size;
  } const cases[] = {{0, 1}, {127, 1}, {128, 2}, {255, 2}, {256, 3}, {65535, 3}, {65536, 4}, {(1ull << 56) - 1, 8},
                     {1ull << 56, 9}};
  for (auto const& c : cases) EXPECT_EQ(c.size, BER::calcEncodeSize(c.v)) << c.v;

  // Requested sizes and masks: bit i of a mask allows size i+1.
  EXPECT_EQ(4u, BER::getEncodeSize(300, 0, 0x88));
  // Mask 0x88 has bits 3 and 7 set, so it allows 4 and 8 bytes. 2^32 needs five value bytes and a
  // prefix, six in all, and is rounded up to 8.
  EXPECT_EQ(8u, BER::getEncodeSize(1ull << 32, 0, 0x88));
  EXPECT_EQ(1u, BER::getEncodeSize(5, 0, 0x01));
  // The one allowed size cannot hold 300, so the mask gives way and the smallest size that fits,
  // 3, is answered.
  EXPECT_EQ(3u, BER::getEncodeSize(300, 0, 0x01));
  EXPECT_EQ(4u, BER::getEncodeSize(300, 4, 0));
  // A requested size is a minimum: 4 is kept for 300 above, but 2 is too small and becomes 3.
  EXPECT_EQ(3u, BER::getEncodeSize(300, 2, 0));

  BER b(300);
  // The new value alone would need one byte; the mask raises that to 4. After setNoEncode the
  // value can still be read, but it has no encoded form.
  b.set(5, 0x88);
  EXPECT_EQ(4u, b.getEncodeSize());
  b.setNoEncode(7);
  EXPECT_FALSE(b.isEncoded());
  EXPECT_EQ(7u, b.get());
}

TEST(KlvBerTest, EncodeAndDecodeForms) {
  using namespace klvbuffer_test_detail;
  using klvbuffer_test_detail::encoded;
  EXPECT_EQ((Bytes{0x82, 0x01, 0x2C}), encoded(BER(300)));
  // 300 is 0x012C. The four-byte form pads it with a leading zero, so the prefix announces three
  // value bytes where two would do.
  EXPECT_EQ((Bytes{0x83, 0x00, 0x01, 0x2C}), encoded(BER::fourByte(300)));
  EXPECT_EQ((Bytes{0x88, 0, 0, 0, 0, 0, 0, 0, 0x05}), encoded(BER(5, 9)));
  EXPECT_EQ((Bytes{0x7F}), encoded(BER(127)));

  struct Case {
    Bytes in;
    unsigned long long v;
    // The size is that of the form read, not the smallest possible: 300 read from four bytes stays
    // at 4. This is what lets the length be written back to the same bytes below.
    unsigned size;
  } const cases[] = {
      {{0x81, 0x80}, 128, 2},
      {{0x7F}, 127, 1},
      {{0x80}, 0, 1},
      {{0x83, 0x00, 0x01, 0x2C}, 300, 4},
      {{0x88, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, (1ull << 60) - 1, 9},
  };
  for (auto const& c : cases) {
    BER at;
    // The pointer form is given no end, so it goes by the first byte alone; it answers the address
    // just past the last byte it used.
    EXPECT_EQ(c.in.data() + c.in.size(), at.decode(c.in.data()));
    EXPECT_EQ(c.v, at.get());
    EXPECT_EQ(c.size, at.getEncodeSize());
    // Through a window: the same value, the bytes consumed.
    klvbuffer_test_detail::Held h(c.in);
    BER through;
    EXPECT_TRUE(through.decode(h.buf));
    EXPECT_EQ(c.v, through.get());
    EXPECT_EQ(0u, h.buf.nOccupied());
    EXPECT_FALSE(h.buf.failed());
    // And back to the same bytes (0x80 reads as a short 0).
    if (c.in[0] == 0x80) continue;
    KlvBuffer out;
    // A fresh window has no storage, and encoding appends to the room there is without making
    // more, so the room must be made first.
    ASSERT_TRUE(out.allowFor(16));
    EXPECT_TRUE(through.encode(out));
    EXPECT_EQ(c.in, Bytes(out.ptrBegin(), out.ptrEnd()));
  }
}

// Lengths the 60-bit field cannot hold, and truncated forms, are refused
// whole: nothing consumed, the length unchanged, the window marked failed.
TEST(KlvBerTest, RefusesMalformedAndTruncatedLengths) {
  using namespace klvbuffer_test_detail;
  std::vector<Bytes> refused;
  for (unsigned first = 0x89; first <= 0xFF; ++first) {
    // The low seven bits of the first byte count the value bytes, so 0x89 to 0xFF announce 9 to
    // 127. With 0x89 the value would be just 1, which fits in 60 bits, so it is the count that
    // must be refused. For 0xFF the vector is far shorter than announced, and the pointer form
    // must refuse before reading on.
    Bytes in(17, 0);
    in[0] = static_cast<unsigned char>(first);
    in[9] = 1;
    refused.push_back(in);
  }
  // One more than the largest length accepted above, 0x0F followed by seven 0xFF.
  refused.push_back({0x88, 0x10, 0, 0, 0, 0, 0, 0, 0});              // 2^60
  refused.push_back({0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  for (Bytes const& in : refused) {
    // The 42 is there to be recognised: a refused decode must leave it in place.
    BER at(42);
    EXPECT_EQ(nullptr, at.decode(in.data())) << std::hex << unsigned(in[0]);
    EXPECT_EQ(42u, at.get());
    klvbuffer_test_detail::Held h(in);
    EXPECT_FALSE(at.decode(h.buf));
    EXPECT_EQ(42u, at.get());
    EXPECT_EQ(in.size(), h.buf.nOccupied());
    EXPECT_TRUE(h.buf.failed());
  }
  // No byte at all, then forms that lack just their last value byte. Only the window form is
  // tried, as the pointer form could not know where the input ends.
  std::vector<Bytes> const truncated = {{}, {0x81}, {0x83, 0x00, 0x01}, {0x88, 0, 0, 0, 0, 0, 0, 0}};
  for (Bytes const& in : truncated) {
    BER at(42);
    klvbuffer_test_detail::Held h(in);
    EXPECT_FALSE(at.decode(h.buf));
    EXPECT_EQ(42u, at.get());
    EXPECT_EQ(in.size(), h.buf.nOccupied());
    EXPECT_TRUE(h.buf.failed());
  }
  // No length of more than 60 bits is ever made, so none is encoded.
  BER big(1ull << 60);
  EXPECT_FALSE(big.isEncoded());
  unsigned char out[16] = {};
  EXPECT_EQ(out, big.encode(out));
  KlvBuffer b;
  // There is ample room, so the refusals below come from the lengths themselves and not from a
  // full window.
  ASSERT_TRUE(b.allowFor(16));
  EXPECT_FALSE(big.encode(b));
  BER unsized;
  unsized.setNoEncode(5);
  EXPECT_FALSE(unsized.encode(b));
  EXPECT_EQ(0u, b.nOccupied());
}

TEST(KlvWindowTest, AllowForLimitsAndGrowth) {
  using namespace klvbuffer_test_detail;
  KlvBuffer a;
  // 0x800000 is the largest request granted; one byte more is refused before any storage is made.
  EXPECT_FALSE(a.allowFor(0x800001));
  EXPECT_EQ(0u, a.getCapacity());
  EXPECT_TRUE(a.allowFor(0x800000));
  EXPECT_EQ(0x800000u, a.getCapacity());

  KlvBuffer b;
  EXPECT_TRUE(b.allowFor(10));
  // A small request is rounded up to 0x8000 bytes.
  EXPECT_EQ(0x8000u, b.getCapacity());
  // Room already there: nothing moves.
  unsigned char* storage = b.ptrBegin();
  EXPECT_TRUE(b.allowFor(0x8000));
  EXPECT_EQ(storage, b.ptrBegin());

  // Held bytes move to the front; consumed ones are dropped and the base
  // moves on with them.
  unsigned char mem[64];
  for (unsigned i = 0; i < 64; ++i) mem[i] = static_cast<unsigned char>(i);
  KlvBuffer c(mem, 64, KlvBuffer::filledData, MediaAgent());
  // The 64 bytes now stand for offsets 500 to 563. With 60 consumed, four are left from offset
  // 560, and these are what allowFor has to carry over.
  c.resetFilled(64, 500);
  c.removeInput(60);
  EXPECT_TRUE(c.allowFor(100));
  EXPECT_TRUE(c.isOwned());   // borrowed memory left to its owner
  EXPECT_EQ(560u, c.beginOffset());
  EXPECT_EQ((Bytes{60, 61, 62, 63}), Bytes(c.ptrBegin(), c.ptrEnd()));
  // The four bytes kept now lie at the front, so the rest of the new storage is free.
  EXPECT_EQ(0x8000u - 4, c.nUnoccupied());
  EXPECT_EQ(3u, mem[3]);
}

TEST(KlvWindowTest, Repositioning) {
  using namespace klvbuffer_test_detail;
  Bytes bytes(100);
  for (unsigned i = 0; i < 100; ++i) bytes[i] = static_cast<unsigned char>(i);
  // Each move starts at offset 1040 with 60 bytes unread, but the storage still holds 1000 to
  // 1099. Going back to 1010 therefore regains consumed bytes and leaves 90. A target before 1000,
  // such as 999 or 1040 - 50 = 990, empties the window and only sets the offset. Going back by
  // more than the offset stops at 0, while removing 200 runs on to 1240.
  struct Case {
    char const* what;
    void (*move)(KlvBuffer&);
    unsigned long long begin;
    unsigned held;
  } const cases[] = {
      {"seekInput(1010)", [](KlvBuffer& b) { b.seekInput(1010); }, 1010, 90},
      {"seekInput(1060)", [](KlvBuffer& b) { b.seekInput(1060); }, 1060, 40},
      {"seekInput(1100)", [](KlvBuffer& b) { b.seekInput(1100); }, 1100, 0},
      {"seekInput(999)", [](KlvBuffer& b) { b.seekInput(999); }, 999, 0},
      {"removeInput(200)", [](KlvBuffer& b) { b.removeInput(200); }, 1240, 0},
      {"removeInput(10)", [](KlvBuffer& b) { b.removeInput(10); }, 1050, 50},
      {"seekBackward(50)", [](KlvBuffer& b) { b.seekBackward(50); }, 990, 0},
      {"seekBackward(30)", [](KlvBuffer& b) { b.seekBackward(30); }, 1010, 90},
      {"seekBackward(5000)", [](KlvBuffer& b) { b.seekBackward(5000); }, 0, 0},
  };
  for (auto const& c : cases) {
    // 100 bytes from file offset 1000, 40 of them consumed.
    klvbuffer_test_detail::Held h(bytes);
    h.buf.resetFilled(100, 1000);
    h.buf.removeInput(40);
    c.move(h.buf);
    EXPECT_EQ(c.begin, h.buf.beginOffset()) << c.what;
    EXPECT_EQ(c.held, h.buf.nOccupied()) << c.what;
    if (c.held) {
      // Each byte holds its own index, so the first one held tells whether the read position moved
      // along with the offset.
      EXPECT_EQ(c.begin - 1000, *h.buf.ptrBegin()) << c.what;
    }
  }
  // removeInput(200) on 100 held bytes from the start.
  klvbuffer_test_detail::Held h(bytes);
  h.buf.resetFilled(100, 1000);
  h.buf.removeInput(200);
  EXPECT_EQ(1200u, h.buf.beginOffset());
  EXPECT_EQ(0u, h.buf.nOccupied());
}

TEST(KlvWindowTest, StorageKinds) {
  using namespace klvbuffer_test_detail;
  unsigned char mem[8] = {0, 0, 1, 0, 9, 9, 9, 9};
  // Writable memory is borrowed, while the const src below is copied into storage of the window's
  // own. The first four bytes, 00 00 01 00, read as 256.
  KlvBuffer filled(mem, 8, KlvBuffer::filledData, MediaAgent());
  EXPECT_EQ(8u, filled.nOccupied());
  EXPECT_FALSE(filled.isOwned());
  EXPECT_EQ(256u, filled.decodeUint32());
  EXPECT_EQ(4u, filled.nOccupied());
  KlvBuffer empty(mem, 8, KlvBuffer::emptyData, MediaAgent());
  EXPECT_EQ(0u, empty.nOccupied());
  EXPECT_EQ(8u, empty.nUnoccupied());

  unsigned char const src[4] = {1, 2, 3, 4};
  KlvBuffer copy(src, 4, KlvBuffer::filledData, MediaAgent());
  EXPECT_TRUE(copy.isOwned());
  EXPECT_NE(src, copy.ptrBegin());
  EXPECT_EQ(0x01020304u, copy.decodeUint32());

  KlvBuffer out;
  ASSERT_TRUE(out.allowFor(32));
  // The type of the argument decides how many bytes are written, hence the casts: 1 + 2 + 4 + 8
  // and two zeros make the 17 bytes compared below.
  EXPECT_TRUE(SmpteTypes::encode(static_cast<unsigned char>(0xAB), out));
  EXPECT_TRUE(SmpteTypes::encode(static_cast<unsigned short>(0x1234), out));
  EXPECT_TRUE(SmpteTypes::encode(0x56789ABCu, out));
  EXPECT_TRUE(SmpteTypes::encode(0x0102030405060708ull, out));
  EXPECT_TRUE(out.addOutputZeros(2));
  EXPECT_EQ((Bytes{0xAB, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}),
            Bytes(out.ptrBegin(), out.ptrEnd()));
  EXPECT_EQ(0xABu, out.decodeUint8());
  EXPECT_EQ(0x1234u, out.decodeUint16());
  EXPECT_EQ(0x56789ABCu, out.decodeUint32());
  EXPECT_EQ(0x0102030405060708ull, out.decodeUint64());
  EXPECT_FALSE(out.failed());

  out.reset(KlvBuffer::emptyData, 0);
  // Skipping moves the end forward without writing, so ten bytes from offset 0 end at 10. A reset
  // with noData gives the storage up but still takes the new offset.
  out.skipOutput(10);
  EXPECT_EQ(10u, out.endOffset());
  out.reset(KlvBuffer::noData, 77);
  EXPECT_EQ(0u, out.getCapacity());
  EXPECT_EQ(77u, out.beginOffset());
}

// A decoder short of bytes answers 0, consumes nothing and marks the window
// failed until the next reset.
TEST(KlvWindowTest, ShortDecodesConsumeNothing) {
  using namespace klvbuffer_test_detail;
  unsigned char mem[7] = {1, 2, 3, 4, 5, 6, 7};
  KlvBuffer b(mem, 7, KlvBuffer::filledData, MediaAgent());
  // Seven bytes cannot give eight. The four-byte read then takes 1 to 4, the two-byte read 5 and
  // 6, and the last byte is 7, with a failing read after each. Successful reads do not clear the
  // mark, and since 0 may also be a real value, only failed() tells the two apart.
  EXPECT_EQ(0u, b.decodeUint64());
  EXPECT_TRUE(b.failed());
  EXPECT_EQ(7u, b.nOccupied());
  EXPECT_EQ(0x01020304u, b.decodeUint32());
  EXPECT_EQ(0u, b.decodeUint32());
  EXPECT_EQ(0x0506u, b.decodeUint16());
  EXPECT_EQ(0u, b.decodeUint16());
  EXPECT_EQ(7u, b.decodeUint8());
  EXPECT_EQ(0u, b.decodeUint8());
  EXPECT_EQ(0u, b.nOccupied());
  EXPECT_TRUE(b.failed());
  b.reset(KlvBuffer::emptyData, 0);
  EXPECT_FALSE(b.failed());

  // A key needs all 16 bytes.
  unsigned char key[15] = {0x06, 0x0E, 0x2B, 0x34};
  KlvBuffer k(key, 15, KlvBuffer::filledData, MediaAgent());
  SmpteTypes::UL ul;
  // The octet set here must survive, which shows that a short key is not copied in part.
  ul.setOctet(0, 0x55);
  EXPECT_FALSE(ul.decode(k));
  EXPECT_EQ(0x55, ul.octet(0));
  EXPECT_EQ(15u, k.nOccupied());
  EXPECT_TRUE(k.failed());
  EXPECT_EQ(nullptr, SmpteTypes::decodeUL(k, ul));
  EXPECT_EQ(15u, k.nOccupied());
}

TEST(KlvWindowTest, AppendAndReadBeyondTheRoom) {
  using namespace klvbuffer_test_detail;
  // The 0xEE filling would show a partial write. Four bytes go in, two stay free, and the
  // eight-byte value must be refused whole.
  unsigned char mem[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  KlvBuffer b(mem, 6, KlvBuffer::emptyData, MediaAgent());
  EXPECT_TRUE(SmpteTypes::encode(0x01020304u, b));
  bool ok = true;
  std::string out = vxtest::captured([&] { ok = SmpteTypes::encode(0x0102030405060708ull, b); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(vxtest::contains(out, "KlvBuffer::append(8) w/ 2 available\n")) << out;
  EXPECT_EQ(0xEE, mem[4]);
  EXPECT_EQ(0xEE, mem[5]);
  EXPECT_EQ(4u, b.nOccupied());
  out = vxtest::captured([&] { ok = b.addOutputZeros(3); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(0xEE, mem[4]);
  out = vxtest::captured([&] { ok = b.addOccupied(3); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(vxtest::contains(out, "KlvBuffer::append(3) w/ 2 available\n")) << out;

  // Reading a file written with plain write(2), at the window's end offset.
  vxtest::TempFile file("klvread");
  // Each byte of the file equals its offset, so the first byte read shows where the read began.
  std::string data;
  for (int i = 0; i < 40; ++i) data += static_cast<char>(i);
  int fd = open(file.path().c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(40, write(fd, data.data(), data.size()));
  close(fd);
  AutoRefPtr<BasicFileIO> f(new FsFileIO("test", file.path().c_str(), BasicIOTypes::ro));
  ASSERT_TRUE(f->open());
  unsigned char room[16];
  KlvBuffer r(room, 16, KlvBuffer::emptyData, MediaAgent());
  r.reset(KlvBuffer::emptyData, 30);
  // Starts at 1 so that the 0 below must come from the refused read.
  unsigned n = 1;
  out = vxtest::captured([&] { n = r.read(*f, 17); });
  EXPECT_EQ(0u, n);
  EXPECT_TRUE(vxtest::contains(out, "KlvBuffer::read(17) w/ 16 available\n")) << out;
  // The read starts at offset 30 and gets 10 of the 16 bytes asked for. The end offset is then 40,
  // and the next request, 6, just fits the room left, so its 0 means end of file and not a
  // refusal.
  EXPECT_EQ(10u, r.read(*f, 16));   // the file ends at 40
  EXPECT_EQ(30u, *r.ptrBegin());
  EXPECT_EQ(0u, r.read(*f, 6));     // end of file: nothing, silently
  EXPECT_EQ(10u, r.nOccupied());
}

TEST(KlvArrayHeaderTest, HeaderAndOverlay) {
  using namespace klvbuffer_test_detail;
  unsigned char enc[8 + 3] = {};
  S377m_ex::ArrayOf<unsigned char> a(3, enc);
  EXPECT_EQ(8u, a.headerSize());
  EXPECT_EQ(11u, a.size());
  EXPECT_EQ(enc + 8, a.array());
  a.encodeHdr();
  // Two big-endian 32-bit numbers: three elements of one byte each.
  EXPECT_EQ((Bytes{0, 0, 0, 3, 0, 0, 0, 1}), Bytes(enc, enc + 8));

  auto* overlay = reinterpret_cast<S377m::ArrayOf<unsigned char>*>(enc);
  EXPECT_EQ(3u, overlay->element_count());
  // The overlay works on enc itself, so the lower count changes its size to 8 + 2. The object a
  // keeps its own count and still writes 3 into room below.
  overlay->element_count(2);
  EXPECT_EQ(10u, overlay->size());
  EXPECT_EQ(enc + 10, overlay->end());

  unsigned char room[12];
  // Twelve bytes hold one header of 8 but not a second, which must then leave the fill at 8.
  ByteBuffer bb(room, 12, ByteBuffer::BufferEmpty);
  EXPECT_TRUE(a.encode(bb));
  EXPECT_EQ((Bytes{0, 0, 0, 3, 0, 0, 0, 1}), Bytes(room, room + 8));
  bool ok = true;
  std::string out = vxtest::captured([&] { ok = a.encode(bb); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(vxtest::contains(out, "encode returned false at ancillarytypes")) << out;
  EXPECT_EQ(8u, bb.getAlloc());
}
