// Typed items, strings, and MXF batches and arrays, with hostile headers.
#include <gtest/gtest.h>

#include <climits>

#include "mxf/values/mxfsetvals.h"
#include "mxfvalues_testutil.h"
#include "vxtest.h"

namespace mxfsetvals_test_detail {
using M = MxfTypes;
using mxfvaltest::Bytes;
using mxfvaltest::encoded;
using mxfvaltest::text;
// Saves the global debug setting and restores it in the destructor, so it is also put back when an
// ASSERT leaves the test early. Tests that run later see the old value.
struct KlvDebugKeep {
  unsigned saved = klvDebug.get();
  ~KlvDebugKeep() { klvDebug.setValue(saved); }
};
// Builds the eight bytes in front of a batch or array: count, then element size, both big-endian.
// header(3, 16) gives 00 00 00 03 00 00 00 10.
Bytes header(unsigned count, unsigned size) {
  return {static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
          static_cast<unsigned char>(count >> 8),  static_cast<unsigned char>(count),
          static_cast<unsigned char>(size >> 24),  static_cast<unsigned char>(size >> 16),
          static_cast<unsigned char>(size >> 8),   static_cast<unsigned char>(size)};
}
Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Three standard labels: the dvMap label and two op labels.
Bytes labels() {
  // Three labels of 16 bytes make 48 bytes. With the 8-byte header that is the item length of 56
  // used in the batch cases.
  Bytes b;
  for (M::KnownLabel id : {M::dvMap, M::op1a, M::opAtom}) {
    M::ULPair p(id);
    b = b + encoded([&](KlvBuffer& k) { return p.encode(k); });
  }
  return b;
}
}  // namespace mxfsetvals_test_detail

TEST(MxfSetValsTest, PrimitiveItems) {
  using namespace mxfsetvals_test_detail;
  M::LocalSetMap const u16map("roundedTcBase", 0x1502, M::roundedTcBase);
  MxfUint16SetVal u16(&u16map, 0);
  // The value is 0x0102, or 258. The last byte stands for the start of the next item and shows how
  // far each decode moves the window.
  Bytes const bytes = {0x01, 0x02, 0xEE};
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(bytes));
  // One byte is too short for a 16-bit value. The refusal must leave all three bytes in the
  // window, since the next decode reads from the same place.
  EXPECT_FALSE(u16.decode(*w, 1));
  EXPECT_EQ(w->nOccupied(), 3u);
  ASSERT_TRUE(u16.decode(*w, 2));
  EXPECT_EQ(u16.getValue(), 258);
  EXPECT_EQ(w->nOccupied(), 1u);
  EXPECT_EQ(text(u16.toString()), "roundedTcBase:uint16=258");
  // The encoded item has a two-byte tag, 0x1502, and a two-byte length, 2, ahead of the value.
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return u16.encode(k); }), Bytes({0x15, 0x02, 0, 2, 1, 2}));
  // A longer item is consumed whole, so the next item starts in place.
  w.reset(mxfvaltest::window(bytes));
  ASSERT_TRUE(u16.decode(*w, 3));
  EXPECT_EQ(w->nOccupied(), 0u);
  // An item that passes the bytes held is refused, nothing read.
  w.reset(mxfvaltest::window(bytes));
  EXPECT_FALSE(u16.decode(*w, 4));
  EXPECT_EQ(w->nOccupied(), 3u);

  // The cast picks the constructor that takes a map pointer, since a bare nullptr could be
  // ambiguous. The size of 12 is 2 for the tag, 2 for the length and 8 for the value.
  MxfInt64SetVal i64(static_cast<M::LocalSetMap const*>(nullptr), 0);
  EXPECT_EQ(i64.getEncodeSize(), 12u);

  MxfBoolSetVal flag(static_cast<M::LocalSetMap const*>(nullptr), false);
  // A nonzero byte counts as true, but it is written back as 1, so 0x02 does not survive a round
  // trip. Without a map the tag is written as 0.
  w.reset(mxfvaltest::window({0x02}));
  ASSERT_TRUE(flag.decode(*w, 1));
  EXPECT_TRUE(flag.getValue());
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return flag.encode(k); }), Bytes({0, 0, 0, 1, 1}));

  MxfUint32SetVal u32(static_cast<M::LocalSetMap const*>(nullptr), 0);
  // The short is sign-extended to 32 bits, so -1 becomes 0xFFFFFFFF. An unsigned item then widens
  // with zeros to 4294967295, while the signed item below widens to -1 and to ULLONG_MAX.
  u32.setValue(short(-1));
  EXPECT_EQ(u32.getValue(), 4294967295u);
  EXPECT_EQ(u32.getInt64(), 4294967295ll);
  MxfInt32SetVal i32(static_cast<M::LocalSetMap const*>(nullptr), 0);
  i32.setValue(short(-1));
  EXPECT_EQ(i32.getInt64(), -1);
  EXPECT_EQ(i32.getUint16(), 65535);
  EXPECT_EQ(i32.getUint64(), ULLONG_MAX);

  // The same number is shown in two ways: the map entry decides whether the text is hexadecimal,
  // 0xff, or decimal, 255.
  M::LocalSetMap const hexMap("trackNumber", 0x4804, M::kl778);
  M::LocalSetMap const decMap("trackId", 0x4801, M::trackId);
  EXPECT_EQ(text(MxfUint32SetVal(&hexMap, 255).toString()), "trackNumber:uint32-hex=0xff");
  EXPECT_EQ(text(MxfUint32SetVal(&decMap, 255).toString()), "trackId:uint32=255");

  MxfSignalStdSetVal sig(static_cast<M::LocalSetMap const*>(nullptr), M::SignalStd(0));
  w.reset(mxfvaltest::window({0x03}));
  ASSERT_TRUE(sig.decode(*w, 1));
  std::string s = text(sig.toString());
  // Only the last nine characters are compared, so the name and type shown without a map are not
  // fixed by this test.
  EXPECT_EQ(s.substr(s.size() - 9), "=smpte347") << s;
  MxfJ2KCapabilitySetVal j2k(static_cast<M::LocalSetMap const*>(nullptr), M::J2KCapability(0));
  w.reset(mxfvaltest::window({0x00, 0x11}));
  ASSERT_TRUE(j2k.decode(*w, 2));
  EXPECT_EQ(j2k.getUint32(), 17u);

  // The conversion constructor takes the other value's number.
  MxfUint8SetVal copy(decMap, u16);
  // The refused decode of length 4 left the earlier value 258, or 0x0102, in u16. Its low byte is
  // 2.
  EXPECT_EQ(copy.getValue(), 2);   // 258 cut to a byte
  // The tag follows the value that was converted, 0x1502, and not the map passed along, whose tag
  // is 0x4801.
  EXPECT_EQ(copy.getTag(), 0x1502u);
}

TEST(MxfSetValsTest, StringItems) {
  using namespace mxfsetvals_test_detail;
  KlvDebugKeep keep;
  MxfUtf16StringVal u(static_cast<M::LocalSetMap const*>(nullptr), "AB");
  // Two characters of two bytes each plus a two-byte terminator. The ASCII item below writes no
  // terminator and needs 2 bytes for the same text.
  EXPECT_EQ(u.getValueSize(), 6u);
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return u.getValue().encode(k); }), Bytes({0, 0x41, 0, 0x42, 0, 0}));
  MxfAsciiStringVal a(static_cast<M::LocalSetMap const*>(nullptr), "AB");
  EXPECT_EQ(a.getValueSize(), 2u);
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return a.getValue().encode(k); }), Bytes({0x41, 0x42}));
  // A null pointer is taken as an empty string.
  EXPECT_EQ(MxfAsciiStringVal(static_cast<M::LocalSetMap const*>(nullptr), nullptr).getValueSize(), 0u);

  MxfUtf16StringVal d(static_cast<M::LocalSetMap const*>(nullptr), "");
  M::InvalidIdRegistry none;
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window({0, 0x43, 0, 0x44, 0x45}));
  klvDebug.setValue(0);
  klvDebug.setBit(4);
  // The odd fifth byte is reported and left out of the text, yet it counts as consumed, so the
  // next item starts in the right place.
  std::string out = vxtest::captured([&] { EXPECT_TRUE(d.decode(*w, 5, none)); });
  EXPECT_NE(out.find("odd-length utf-16 string: \"CD\""), std::string::npos) << out;
  EXPECT_EQ(w->nOccupied(), 0u);
  EXPECT_EQ(text(d.getValue().toString()), "\"CD\"");
  MxfUtf16StringVal e(M::LocalSetMap("x", 1, M::keyUnknown), d);
  EXPECT_EQ(text(e.getValue().toString()), "\"CD\"");
  // A string item that passes the bytes held is refused.
  w.reset(mxfvaltest::window({0, 0x43}));
  EXPECT_FALSE(d.decode(*w, 4, none));
  EXPECT_EQ(w->nOccupied(), 2u);
}

TEST(MxfSetValsTest, BatchHeaders) {
  using namespace mxfsetvals_test_detail;
  M::InvalidIdRegistry none;
  Bytes const three = labels();
  // The overflow rows catch a product computed in 32 bits. 0x10000001 times 16 would wrap to 16,
  // which fits the item, and 0x80000000 squared would wrap to 0. The exchanged header (16, 3) is
  // taken because a label is 16 bytes long, so 3 must be the count.
  struct Case {
    Bytes bytes;
    // Item length as the enclosing set would state it, header included. It can differ from the
    // bytes held: with length 50 only 42 bytes are left for three labels that need 48.
    unsigned length;
    bool ok;
    unsigned count;
  } const cases[] = {
      {header(3, 16) + three, 56, true, 3},
      {header(16, 3) + three, 56, true, 3},   // fields exchanged by the writer
      {header(3, 16) + three, 50, false, 0},
      {header(4, 16) + three, 56, false, 0},                     // count beyond the item
      {header(0x10000001, 16) + three, 56, false, 0},            // product overflows 32 bits
      {header(0x80000000u, 0x80000000u) + three, 56, false, 0},  // product overflows
      {header(3, 0) + three, 56, false, 0},                      // element size 0
      {header(0, 99), 8, true, 0},                               // count 0 always taken
      {header(0, 0) + three, 56, true, 0},
      {header(3, 16) + Bytes(three.begin(), three.end() - 8), 56, false, 0},   // value shorter than its size
      {header(3, 16), 7, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(&c - cases);
    std::unique_ptr<KlvBuffer> w(mxfvaltest::window(c.bytes));
    MxfMultiElem<M::ULPair> batch;
    EXPECT_EQ(batch.decode(*w, c.length, none), c.ok);
    EXPECT_EQ(batch.size(), c.count);
    // Taken: the window is at the item's end; refused: the next read
    // starts at the header again.
    EXPECT_EQ(w->nOccupied(), c.ok ? c.bytes.size() - c.length : c.bytes.size());
  }
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(header(3, 16) + three));
  MxfMultiElem<M::ULPair> batch;
  ASSERT_TRUE(batch.decode(*w, 56, none));
  EXPECT_STREQ(batch[0].getName(M::plainName), "dvMap");
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return batch.encode(k); }), header(3, 16) + three);

  // A byte array takes elements of any size as bytes.
  Bytes eight = header(2, 4) + Bytes{1, 2, 3, 4, 5, 6, 7, 8};
  w.reset(mxfvaltest::window(eight));
  // The header says two elements of 4 bytes. The byte array ignores that grouping and takes the 8
  // bytes as 8 elements.
  MxfMultiElem<MxfPrimitiveValue<unsigned char>> bytes;
  ASSERT_TRUE(bytes.decode(*w, 16, none));
  EXPECT_EQ(bytes.size(), 8u);
  EXPECT_EQ(bytes[7].getValue(), 8);
  // A word array takes the same item as two words, but not eight bytes.
  w.reset(mxfvaltest::window(eight));
  MxfMultiElem<MxfPrimitiveValue<unsigned int>> words;
  ASSERT_TRUE(words.decode(*w, 16, none));
  EXPECT_EQ(words[1].getValue(), 0x05060708u);
  w.reset(mxfvaltest::window(header(8, 1) + Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // Eight elements of 1 byte would also fill two words, but the element size does not match. The
  // refusal also clears the two words left from the decode before.
  EXPECT_FALSE(words.decode(*w, 16, none));
  EXPECT_EQ(words.size(), 0u);
  EXPECT_EQ(w->nOccupied(), 16u);
  // An element that fails refuses the array, window back at the header.
  Bytes badLabel = header(2, 16) + Bytes(16, 0x11) + Bytes(16, 0x22);
  w.reset(mxfvaltest::window(badLabel));
  // The header itself is good, as 8 plus 2 times 16 is 40. The refusal comes from the elements,
  // whose bytes do not decode as labels.
  EXPECT_FALSE(batch.decode(*w, 40, none));
  EXPECT_EQ(w->nOccupied(), 40u);
}

TEST(MxfSetValsTest, ArrayEditsAndTexts) {
  using namespace mxfsetvals_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  using Words = MxfMultiElem<MxfPrimitiveValue<unsigned int>>;
  Words w(3);
  for (unsigned i = 0; i < 3; ++i) w[i] = MxfPrimitiveValue<unsigned int>(i + 1);
  w.resize(5);
  // The text lists values in ascending order, not in index order: the array holds 1,2,3,0,0 here,
  // with the new elements at the end.
  EXPECT_EQ(text(w.toString()), "[5]={0,0,1,2,3}");
  w.resize(1);
  w.resize(3);
  // Shrinking to one element keeps the first and forgets the rest. Growing again gives zeros, not
  // the old 2 and 3.
  EXPECT_EQ(w[0].getValue(), 1u);
  EXPECT_EQ(w[2].getValue(), 0u);
  Words ten;
  // Filled from 10 down to 1, so index 9 holds 1. A text of ten elements is cut to the first three
  // and the last, unless debug bit 0 is set.
  for (unsigned i = 10; i >= 1; --i) ten.addItem(MxfPrimitiveValue<unsigned int>(i));
  EXPECT_EQ(text(ten.toString()), "[10]={1,2,3,...10}");
  klvDebug.setBit(0);
  EXPECT_EQ(text(ten.toString()), "[10]={1,2,3,4,5,6,7,8,9,10}");
  EXPECT_EQ(text(Words().toString()), "[0]={}");
  // An empty array still writes its header, with count 0 and the element size of 4.
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return Words().encode(k); }), header(0, 4));
  {
    Words copy;
    {
      Words source(ten);
      // The source goes out of scope before the copy is read, so the copy must have elements of
      // its own.
      copy = source;
    }
    EXPECT_EQ(copy.size(), 10u);
    EXPECT_EQ(copy[9].getValue(), 1u);
  }

  MxfMultiElem<M::ULPair> ul;
  ul.addUniqueItem(M::ULPair(M::dvMap));
  ul.addUniqueItem(M::ULPair(M::dvMap));
  EXPECT_EQ(ul.size(), 1u);

  M::IdRegistry tree;
  MxfMultiElem<M::UuidPair> refs;
  for (unsigned i = 0; i < 11; ++i) refs.addItem(M::UuidPair(tree));
  klvDebug.setValue(0);
  EXPECT_EQ(text(refs.toString()), "[11]={uuid#1,uuid#2,uuid#3,...uuid#11}");
  // An index equal to the size is one past the end and is ignored. Removing index 0 then moves the
  // others down, so uuid#2 comes first.
  refs.removeItem(refs.size());
  EXPECT_EQ(refs.size(), 11u);
  refs.removeItem(0);
  EXPECT_EQ(refs.size(), 10u);
  EXPECT_EQ(text(refs[0].toString()), "uuid#2");
}
