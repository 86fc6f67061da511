// The KLV codec of 436M frames: BER lengths both ways, the element key
// test, reading items and refusing those that run past the bytes, and
// fill items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/klvreader.h"
#include "clipdatatest.h"

using namespace clipdatatest;

namespace {

using KlvBytes = std::vector<unsigned char>;

// Each length makes a round trip: it is encoded, compared byte for byte, then decoded from the
// expected bytes. A second table feeds the decoder fields the encoder would not produce or that
// must be refused, and the last lines cover taking only a field's size from its first byte.
TEST(KlvCodec, BerLengthsEncodeAndDecode) {
  struct Enc {
    unsigned long long value;
    // Selects the form with at least four bytes. 10 then takes 0x83 and three length bytes, while
    // 0x1000000 needs a fourth length byte and so grows to five bytes in all.
    bool four;
    KlvBytes bytes;
  } const encodes[] = {
      {0, false, {0x00}},
      {127, false, {0x7F}},
      {128, false, {0x81, 0x80}},
      {256, false, {0x82, 0x01, 0x00}},
      {10, true, {0x83, 0x00, 0x00, 0x0A}},
      {0x1000000, true, {0x84, 0x01, 0x00, 0x00, 0x00}},
  };
  for (Enc const& e : encodes) {
    SCOPED_TRACE(e.value);
    BER const ber = e.four ? BER::fourByte(e.value) : BER(e.value);
    EXPECT_EQ(ber.getEncodeSize(), e.bytes.size());
    KlvBytes out(16, 0xAB);
    // The encoder returns the position just behind the last byte it wrote, so a caller can go on
    // writing there.
    EXPECT_EQ(ber.encode(out.data()), out.data() + e.bytes.size());
    EXPECT_EQ(KlvBytes(out.begin(), out.begin() + static_cast<long>(e.bytes.size())), e.bytes);
    BER back;
    EXPECT_EQ(back.decode(e.bytes.data(), static_cast<unsigned>(e.bytes.size())), e.bytes.data() + e.bytes.size());
    EXPECT_EQ(back.get(), e.value);
    // The decoded object remembers the size of the field it read, not the shortest one possible:
    // 10 read from 0x83 0x00 0x00 0x0A still reports 4.
    EXPECT_EQ(back.getEncodeSize(), e.bytes.size());
  }
  struct Dec {
    char const* what;
    KlvBytes bytes;
    // The count given to the decoder, which may be smaller than the vector: the last case holds a
    // valid byte but offers none of it.
    unsigned avail;
    bool ok;
    unsigned long long value;
    unsigned size;
  } const decodes[] = {
      {"long form of 256", {0x83, 0x00, 0x01, 0x00}, 4, true, 256, 4},
      {"short form", {0x05}, 1, true, 5, 1},
      {"8 bytes", {0x87, 0, 0, 0, 0, 0, 1, 2}, 8, true, 0x102, 8},
      {"9 bytes", {0x88, 0, 0, 0, 0, 0, 0, 1, 2}, 9, false, 0, 0},
      {"past the bytes", {0x83, 0x00, 0x01}, 3, false, 0, 0},
      {"nothing", {0x05}, 0, false, 0, 0},
  };
  for (Dec const& d : decodes) {
    SCOPED_TRACE(d.what);
    BER ber;
    unsigned char const* end = ber.decode(d.bytes.data(), d.avail);
    EXPECT_EQ(end != nullptr, d.ok);
    // A refused field leaves value and size at 0 in a fresh object, so both are compared in the
    // failing cases too.
    EXPECT_EQ(ber.get(), d.value);
    EXPECT_EQ(ber.getEncodeSize(), d.size);
  }
  BER sized(300);
  unsigned char const four = 0x83;
  // Only the first byte is read: 0x83 announces three length bytes, which with itself make 4. The
  // value 300 stays, although its shortest form would take 3 bytes.
  sized.decodeNbytes(&four);
  EXPECT_EQ(sized.get(), 300u);
  EXPECT_EQ(sized.getEncodeSize(), 4u);
}

// Builds a 16-byte key in which only the last three bytes vary; they sit at indexes 13, 14 and 15,
// behind the 0x17 at index 12 that one case below replaces.
KlvBytes key436(unsigned char count, unsigned char type, unsigned char number) {
  return {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x17, count, type, number};
}

TEST(KlvCodec, ElementKeysAndItems) {
  struct KeyCase {
    char const* what;
    KlvBytes key;
    bool valid;
  } const keys[] = {
      {"VBI element", key436(1, 1, 1), true},
      {"ANC element", key436(1, 2, 1), true},
      {"other bytes 4 to 11", [] { KlvBytes k = key436(1, 2, 1); k[7] = 0x7F; return k; }(), true},
      {"two elements", key436(2, 1, 1), false},
      {"element number 2", key436(1, 1, 2), false},
      {"another element type", key436(1, 3, 1), false},
      {"not a data item", [] { KlvBytes k = key436(1, 1, 1); k[12] = 0x15; return k; }(), false},
      {"no SMPTE label", [] { KlvBytes k = key436(1, 1, 1); k[0] = 0x07; return k; }(), false},
      {"15 bytes", [] { KlvBytes k = key436(1, 1, 1); k.pop_back(); return k; }(), false},
  };
  for (KeyCase const& k : keys) {
    SCOPED_TRACE(k.what);
    KlvBytes bytes = k.key;
    // The key is tested without a readKL() before it, so the test itself has to cope with the
    // 15-byte case.
    S436m_KlReader r(bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_EQ(r.isValid436(), k.valid);
  }

  // Two items: a 17-byte one (empty value) and one of 3 value bytes.
  KlvBytes items = key436(1, 1, 1);
  items.push_back(0x00);
  KlvBytes second = key436(1, 2, 1);
  items.insert(items.end(), second.begin(), second.end());
  // 0x81 0x03 is a two-byte field for a length that would fit in one, so this item is 16 + 2 + 3 =
  // 21 bytes and the buffer holds 38.
  items.insert(items.end(), {0x81, 0x03, 7, 8, 9});
  KlReader r(items.data(), static_cast<unsigned>(items.size()));
  ASSERT_TRUE(r.readKL());
  EXPECT_EQ(r.getKlvLength(), 17u);
  unsigned n = 0;
  ASSERT_TRUE(r.parseNext());
  EXPECT_EQ(r.getOffset(), 17u);
  ASSERT_TRUE(r.readKL());
  // This is the size of the length field, not the length it states.
  EXPECT_EQ(r.getBerLength(), 2u);
  EXPECT_TRUE(r.readV(n));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(r.readKLV(n));
  EXPECT_EQ(n, 21u);
  EXPECT_TRUE(r.berLengthOk());
  EXPECT_EQ(r.getOffset(), 17u);   // reading moves nothing
  // The second step goes from 17 by 21 to 38, exactly the end, which is valid and leaves no space.
  ASSERT_TRUE(r.parseNext());
  EXPECT_EQ(r.spaceAvailable(), 0u);

  // Refused: 16 bytes left, a length field or a value past the bytes.
  struct Bad {
    char const* what;
    KlvBytes tail;   // after a key
    unsigned drop;   // bytes cut from the end
  } const bads[] = {
      {"key only", {}, 0},
      {"length field past the bytes", {0x83, 0x00}, 0},
      {"value past the bytes", {0x04, 1, 2, 3}, 0},
      {"9-byte length field", {0x88, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0},
      {"huge value", {0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
  };
  for (Bad const& b : bads) {
    SCOPED_TRACE(b.what);
    KlvBytes bytes = key436(1, 1, 1);
    bytes.insert(bytes.end(), b.tail.begin(), b.tail.end());
    // The huge value is 2^56 - 1. Cut to 32 bits and added to the 24 bytes of key and length
    // field, it would wrap to 23 and seem to fit, so the size check needs wider arithmetic. The
    // 9-byte field is complete, value included, and is refused for its size alone.
    KlReader bad(bytes.data(), static_cast<unsigned>(bytes.size()));
    OpResult res = bad.readKL();
    EXPECT_EQ(res.getCode(), 9);
    res.discard();
    EXPECT_EQ(bad.getOffset(), 0u);
  }
}

TEST(KlvCodec, FillItems) {
  KlvBytes out(24, 0xAB);
  KlReader w(out.data(), 24);
  // 20 is the smallest fill: a 16-byte key and a four-byte length field with an empty value.
  ASSERT_TRUE(w.writeFill(20));
  EXPECT_EQ(w.getOffset(), 20u);
  KlvBytes want(KlReader::fillerUL, KlReader::fillerUL + 16);
  want.insert(want.end(), {0x83, 0x00, 0x00, 0x00});
  EXPECT_EQ(KlvBytes(out.begin(), out.begin() + 20), want);
  EXPECT_EQ(out[20], 0xAB);

  KlvBytes big(64, 0xAB);
  KlReader w2(big.data(), 64);
  ASSERT_TRUE(w2.writeFill(30));
  // 30 - 16 - 4 leaves 10 value bytes, and index 19 is the last byte of the length field.
  EXPECT_EQ(big[19], 10);
  EXPECT_EQ(KlvBytes(big.begin() + 20, big.begin() + 30), KlvBytes(10, 0));
  // The view ends with the fill, so reading it back also shows that its length does not run past
  // 30.
  KlReader back(big.data(), 30);
  ASSERT_TRUE(back.readKL());
  EXPECT_EQ(back.getKlvLength(), 30u);

  // Too small a fill, or too little room, writes nothing.
  for (unsigned n : {18u, 19u, 65u}) {
    SCOPED_TRACE(n);
    KlvBytes room(64, 0xAB);
    KlReader f(room.data(), 64);
    OpResult r = f.writeFill(n);
    std::string const text = textOf(r);
    // Only the 65-byte request, one more than the room, has to come with a message; for 18 and 19
    // the condition holds with or without one.
    EXPECT_FALSE(text.empty() && n == 65u);
    EXPECT_EQ(room, KlvBytes(64, 0xAB));
    EXPECT_EQ(f.getOffset(), 0u);
  }
  KlvBytes three(3, 0xAB);
  KlReader l(three.data(), 3);
  // The long form needs four bytes and only three exist, so 0 is returned. The next call still
  // starts at the first byte, which shows that the refusal did not move the position.
  EXPECT_EQ(l.writeBerLength(10, true), 0u);
  EXPECT_EQ(l.writeBerLength(200, false), 2u);
  EXPECT_EQ(three[0], 0x81);
  EXPECT_EQ(three[1], 200);
}

}  // namespace
