// Item values: texts and codecs of the plain values, strings (storage,
// rendering, UTF-8 conversion), JPEG 2000 coding style and quantization,
// 405M user timecodes, rationals, language codes and component sizings.
#include <gtest/gtest.h>

#include <cstring>

#include "mxf/values/mxfj2kvals.h"
#include "mxflocalset_testutil.h"
#include "vxtest.h"

namespace mxfitemvalues_test_detail {
using namespace mxflstest;

// The window is gone on return, so v must hold its own copy of whatever a test reads or encodes
// afterwards.
template <class T> bool decodeFrom(T& v, Bytes const& bytes, unsigned length) {
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(bytes));
  M::InvalidIdRegistry none;
  return v.decode(*w, length, none);
}

// Whether the string's text lives inside the object (the inline buffer).
bool isInline(M::BaseString const& s) {
  // The getter has to match the string's own width, since the other one returns converted text
  // instead of the stored one.
  auto const* p = s.getWidth() == 1 ? reinterpret_cast<char const*>(s.getString8())
                                     : reinterpret_cast<char const*>(s.getString16());
  // Through the base reference the size of the full object is not known, so AsciiString's size
  // bounds the range for both string classes.
  auto const* o = reinterpret_cast<char const*>(&s);
  return p >= o && p < o + sizeof(M::AsciiString);
}

}  // namespace mxfitemvalues_test_detail

TEST(MxfItemValuesTest, TextsAndCodecs) {
  using namespace mxfitemvalues_test_detail;
  KlvDebugKeep keep;
  // Item texts depend on the debug bits, as bit 7 shows further down, so the test starts with all
  // of them cleared.
  klvDebug.setValue(0);
  // The low two bits choose the letter: 0 gives I, 2 gives P, 3 gives B. The higher bits add the
  // words behind it, so 0x22 is P plus fwd from 0x20.
  EXPECT_EQ(str(M::toString(M::IndexEntryFlags(0xC0))), "I,rand,seq");
  EXPECT_EQ(str(M::toString(M::IndexEntryFlags(0x22))), "P,fwd");
  EXPECT_EQ(str(M::toString(M::IndexEntryFlags(0x03))), "B");
  EXPECT_EQ(str(M::toString(M::IndexEntryFlags(0x1C))), "I,bak,oor,ref");

  unsigned char seq[24];
  for (unsigned i = 0; i < 24; ++i) seq[i] = static_cast<unsigned char>(i);
  std::string bin = str(MxfBinaryValue<24>(seq).toString());
  // 24 bytes make 48 digits and 23 separating blanks, 71 characters in all; the last two pairs
  // therefore start at 66.
  EXPECT_EQ(bin.size(), 71u);
  EXPECT_EQ(bin.substr(0, 9), "00 01 02 ");
  EXPECT_EQ(bin.substr(66), "16 17");

  MxfTagMap entry(0x3c0a, M::guid);
  EXPECT_EQ(str(entry.toString()), "0x3c0a->guid");
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return entry.encode(k); }), Bytes({0x3c, 0x0a}) + labelBytes(M::guid));

  // Batches print their count right after the item's own text.
  Decoded d(item(0x3b0a, be32(2) + be32(16) + labelBytes(M::op1a) + labelBytes(M::opAtom)) +
            item(0x4b01, {0, 0, 0x5D, 0xC0, 0, 0, 3, 0xE9}) + item(0x3c08, {0, 0x4C, 0, 0x78, 0, 0}) +
            item(0x3c05, uuidBytes(3)) + item(0x3c0a, uuidBytes(5)));
  // The items keep the order they were stored in, so index 0 is the batch and index 4 the item
  // with tag 0x3c0a.
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(str(d.set[0].toString()).substr(0, 32), "essenceContainers:ULBatch[2]={op");
  EXPECT_EQ(str(d.set[1].toString()), "editRate:rational=(24000/1001)");
  EXPECT_EQ(str(d.set[1].toString(M::detailFull)), "editRate0x4b01:rational:8b:editRate");
  EXPECT_EQ(str(d.set[2].toString()), "platform:UTF16String=\"Lx\"");
  auto empty = std::make_unique<MxfCompoundSetVal<MxfMultiElem<M::ULPair>>>(d.set.getMap(0x3b0au));
  // Tag and item length take 4 bytes, element count and element length another 8. Three labels of
  // 16 bytes then bring the 12 to 60.
  EXPECT_EQ(empty->getEncodeSize(), 12u);
  for (M::KnownLabel l : {M::op1a, M::opAtom, M::op1b}) empty->getValue().addItem(M::ULPair(l));
  EXPECT_EQ(empty->getEncodeSize(), 60u);
  EXPECT_EQ(MxfCompoundSetVal<M::ULPair>::getStaticEncodeize(), 20u);
  // Both texts are taken while bit 7 is clear: with it set, the product UID's text must differ and
  // the other UUID's must not.
  std::string productUid = str(d.set[3].toString());
  std::string instance = str(d.set[4].toString());
  klvDebug.setBit(7);
  EXPECT_EQ(str(d.set[2].toString()), "platform:UTF16String=<suppressed for validation>");
  EXPECT_EQ(str(d.set[3].toString()), "productUid:UUID=<suppressed for validation>");
  EXPECT_EQ(str(d.set[4].toString()), instance);
  EXPECT_NE(productUid, str(d.set[3].toString()));
  klvDebug.setValue(0);

  // A raw item of no bytes, and one of 300 bytes written back unchanged.
  M::LocalSetMap rawMap(nullptr, 0x7777, M::keyUnknown);
  // A null pointer goes with length 0. Just the tag and a zero length are written, and a map
  // without a name is printed by its tag.
  MxfUnknownSetVal none(&rawMap, nullptr, 0);
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return none.encode(k); }), Bytes({0x77, 0x77, 0, 0}));
  EXPECT_EQ(str(none.toString()), "tag=0x7777:0b=\"\"");
  unsigned char five = 5;
  M::LocalSetMap named("note", 0x7778, M::keyUnknown);
  EXPECT_EQ(str(MxfUnknownSetVal(&named, &five, 1).toString()), "note:1b=5(0x5)");
}

TEST(MxfItemValuesTest, Strings) {
  using namespace mxfitemvalues_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  M::Utf16String abc("abc");
  // The length of a UTF-16 string made from text counts the terminator: 4 units, hence 8 bytes
  // encoded.
  EXPECT_EQ(abc.getLength(), 4u);
  EXPECT_EQ(abc.getEncodeSize(), 8u);
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return abc.encode(k); }), Bytes({0, 0x61, 0, 0x62, 0, 0x63, 0, 0}));
  EXPECT_STREQ(abc.getString8(), "abc");
  EXPECT_EQ(str(abc.toString()), "\"abc\"");

  M::Utf16String e("\xC3\xA9");
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return e.encode(k); }), Bytes({0, 0xE9, 0, 0}));
  // In the 8-bit rendering, a character outside ASCII appears as its hex code in angle brackets.
  EXPECT_STREQ(e.getString8(), "<e9>");

  // Malformed and four-byte UTF-8: U+FFFD and surrogate pairs, the static
  // size agreeing with the string made from the same text.
  struct Utf8Case {
    char const* text;
    std::vector<unsigned short> units;
  } const utf8[] = {
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 0}},
      {"a\xC3", {0x61, 0xFFFD, 0}},
      {"\xE2\x82", {0xFFFD, 0}},
      {"\xFF" "b", {0xFFFD, 0x62, 0}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD, 0}},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0}},
      {"", {0}},
  };
  // The expected units include the terminator, so the empty text has length 1. U+1F600 less
  // 0x10000 is 0xF600, whose upper and lower ten bits give 0xD83D and 0xDE00. A sequence cut
  // short, such as E2 82, becomes one U+FFFD, but the overlong C0 AF and the encoded surrogate ED
  // A0 80 yield one for each byte.
  for (Utf8Case const& c : utf8) {
    M::Utf16String s(c.text);
    ASSERT_EQ(s.getLength(), c.units.size()) << c.text;
    EXPECT_EQ(M::Utf16String::getEncodeSize(c.text), s.getEncodeSize()) << c.text;
    for (unsigned i = 0; i < c.units.size(); ++i) EXPECT_EQ(s.getString16()[i], c.units[i]) << c.text << " " << i;
  }
  // A malformed lead byte right before the terminator reads no further.
  std::unique_ptr<char[]> tail(new char[2]{'\xE2', '\0'});
  // The heap block is exactly two bytes long, so reading a continuation byte after the terminator
  // would leave it.
  EXPECT_EQ(M::Utf16String(tail.get()).getLength(), 2u);

  M::Utf16String odd;
  klvDebug.setBit(4);
  // The fifth byte makes no full unit and is dropped. No terminator was stored here, so the length
  // is the two units A and B.
  std::string out = vxtest::captured([&] { EXPECT_TRUE(decodeFrom(odd, {0, 0x41, 0, 0x42, 0x43}, 5)); });
  EXPECT_TRUE(vxtest::contains(out, "odd-length utf-16 string: \"AB\"")) << out;
  EXPECT_EQ(odd.getLength(), 2u);
  klvDebug.setValue(0);

  M::Utf16String a0;
  ASSERT_TRUE(decodeFrom(a0, {0, 0x61, 0, 0}, 4));
  // A terminator stored in the item is counted and written back, but does not show in the text.
  EXPECT_EQ(a0.getLength(), 2u);
  EXPECT_EQ(str(a0.toString()), "\"a\"");
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return a0.encode(k); }), Bytes({0, 0x61, 0, 0}));

  // With the terminator, 15 characters take 16 bytes and stay inside the object; one more moves
  // the text to the heap.
  M::AsciiString fifteen(std::string(15, 'x').c_str());
  EXPECT_TRUE(isInline(fifteen));
  M::AsciiString sixteen(std::string(16, 'y').c_str());
  EXPECT_FALSE(isInline(sixteen));
  char const* heap = sixteen.getString8();
  sixteen.set("abc");
  // A shorter text reuses the heap block instead of moving back inline. Unlike the UTF-16 length,
  // the 8-bit length leaves the terminator out.
  EXPECT_EQ(sixteen.getString8(), heap);
  EXPECT_EQ(sixteen.getLength(), 3u);
  EXPECT_EQ(sixteen.getString16()[0], 'a');
  // The 16-bit form was already asked for with "abc", so it must be made anew after set() and not
  // be served from the earlier conversion.
  sixteen.set("xyz");
  EXPECT_EQ(sixteen.getString16()[0], 'x');
  M::Utf16String seven(std::string(6, 'q').c_str());
  EXPECT_TRUE(isInline(seven));
  // Seven UTF-16 characters need 16 bytes with their terminator and are already kept outside the
  // object.
  EXPECT_FALSE(isInline(M::Utf16String(std::string(7, 'q').c_str())));

  M::AsciiString ab;
  ASSERT_TRUE(decodeFrom(ab, {0x41, 0, 0x42}, 3));
  // The text ends at the embedded zero, but length and encoding keep all three stored bytes.
  EXPECT_EQ(ab.getLength(), 3u);
  EXPECT_EQ(str(ab.toString()), "\"A\"");
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return ab.encode(k); }), Bytes({0x41, 0, 0x42}));

  unsigned short const smile[] = {0x263A, 0};
  EXPECT_STREQ(M::AsciiString(smile).getString8(), "<263a>");
  std::unique_ptr<M::AsciiString> src(new M::AsciiString(std::string(20, 'z').c_str()));
  M::AsciiString copy;
  // Twenty characters live on the heap, so an assignment that shared the block would leave copy
  // dangling once src is deleted.
  copy = *src;
  src.reset();
  EXPECT_EQ(std::string(copy.getString8()), std::string(20, 'z'));
}

TEST(MxfItemValuesTest, Jpeg2000TimecodeAndRationalValues) {
  using namespace mxfitemvalues_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  Bytes const fixed = {0, 1, 0, 1, 0, 5, 4, 4, 0, 1};
  M::J2KCodingStyle cod;
  ASSERT_TRUE(decodeFrom(cod, fixed, 10));
  std::string codText = str(cod.toString());
  EXPECT_TRUE(vxtest::contains(codText, "{Scod(PPx=PPy=15 precincts,no SOP markers,no EHP marker)")) << codText;
  EXPECT_EQ(codText.substr(codText.size() - 2), ")}");
  Bytes custom = fixed;
  custom[0] = 1;
  M::J2KCodingStyle bad;
  // Bit 0 of the first byte announces explicit precinct sizes. Five decomposition levels need 5 +
  // 1 = 6 of them, one byte each, so 10 bytes are too few and 16 are right.
  EXPECT_FALSE(decodeFrom(bad, custom, 10));
  Bytes precincts = custom + Bytes{0x77, 0x88, 0x88, 0x88, 0x88, 0x88};
  ASSERT_TRUE(decodeFrom(cod, precincts, 16));
  codText = str(cod.toString());
  // Each precinct byte holds two exponents of four bits: 0x77 is 7 and 7, 0x88 is 8 and 8.
  EXPECT_TRUE(vxtest::contains(codText, "precincts[6]={0:{PPx=7,PPy=7}, 1:{PPx=8,PPy=8}")) << codText;
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return cod.encode(k); }), precincts);
  // Extra bytes behind a coding style without precincts are kept whole.
  Bytes extra = fixed + Bytes{0xAA, 0xBB};
  // cod still holds the six precincts from the decode before; this one must replace them, giving
  // 10 + 2 = 12 bytes.
  ASSERT_TRUE(decodeFrom(cod, extra, 12));
  EXPECT_EQ(cod.getEncodeSize(), 12u);
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return cod.encode(k); }), extra);
  M::J2KCodingStyle codCopy(cod);
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return codCopy.encode(k); }), extra);

  M::J2KQuantization qcd;
  ASSERT_TRUE(decodeFrom(qcd, {0x40}, 1));
  // The upper three bits of 0x40 are the guard bit count, 2; the lower five are 0, meaning no
  // quantization.
  EXPECT_EQ(str(qcd.toString()), "Sqcd(no quantization,2 guard bits)");
  Bytes steps = Bytes{0x20} + Bytes(16, 0x48);
  ASSERT_TRUE(decodeFrom(qcd, steps, 17));
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return qcd.encode(k); }), steps);
  unsigned char room[8];
  KlvBuffer tight(room, 8, KlvBuffer::emptyData, MediaAgent());
  // The values need 17 and 12 bytes. Encoding into 8 has to fail without leaving a partial value
  // in the window.
  EXPECT_FALSE(qcd.encode(tight));
  EXPECT_FALSE(cod.encode(tight));
  EXPECT_EQ(tight.nOccupied(), 0u);

  M::LocalSetMap tcMap("userTc", 0x1234, M::TimecodeArray);
  Mxf405MTimecodeValue tc(&tcMap);
  // An empty timecode still reserves its room: tag, length 16, count 0, element length 8 and eight
  // zero bytes. The item thus stays 20 bytes long whether or not a timecode is set.
  Bytes const emptyTc = Bytes{0x12, 0x34, 0, 0x10} + be32(0) + be32(8) + Bytes(8, 0);
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return tc.encode(k); }), emptyTc);
  EXPECT_EQ(tc.getEncodeSize(), 20u);
  EXPECT_EQ(str(tc.toString()), "tc=<empty>");
  M::S12MTimecode ten(10, 0, 0, 0, 25, false, 0, false);
  tc.setTc(ten);
  EXPECT_EQ(tc.getTc().hour(), 10u);
  EXPECT_EQ(tc.getEncodeSize(), 20u);
  EXPECT_EQ(str(tc.toString()), "tc=" + str(ten.toString()));
  std::unique_ptr<MxfSetValue> tcClone(tc.clone());
  ASSERT_NE(tcClone, nullptr);
  EXPECT_EQ(dynamic_cast<Mxf405MTimecodeValue&>(*tcClone).getTc().hour(), 10u);
  tc.setTc(M::S12MTimecode());
  // Setting a default-constructed timecode brings back the empty form, byte for byte.
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return tc.encode(k); }), emptyTc);
  Mxf405MTimecodeValue read(&tcMap);
  // decode() starts behind tag and length, so those 4 bytes are skipped. It must consume the eight
  // reserved bytes although the count is 0, or the next item would be read from the wrong place.
  std::unique_ptr<KlvBuffer> w(mxfvaltest::window(Bytes(emptyTc.begin() + 4, emptyTc.end())));
  ASSERT_TRUE(read.decode(*w, 16));
  EXPECT_EQ(w->nOccupied(), 0u);

  M::Rational r;
  ASSERT_TRUE(decodeFrom(r, {0, 0, 0x5D, 0xC0, 0, 0, 3, 0xE9}, 8));
  EXPECT_EQ(str(r.toString()), "(24000/1001)");
  // The fixed-point form has 16 fraction bits, and the division drops the remainder: 1572864000 /
  // 1001 gives 1571292.
  EXPECT_EQ(r.getFixed16().rawValue(), (24000ll << 16) / 1001);
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return r.encode(k); }), Bytes({0, 0, 0x5D, 0xC0, 0, 0, 3, 0xE9}));
  ASSERT_TRUE(decodeFrom(r, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}, 8));
  // The numerator is signed when read as a number, but the text prints the same 32 bits unsigned.
  EXPECT_EQ(r.numerator(), -1);
  EXPECT_EQ(str(r.toString()), "(4294967295/1)");
  EXPECT_EQ(str(M::Rational(4, 6).reduce().toString()), "(2/3)");
  EXPECT_TRUE(M::Rational(2, 4) == M::Rational(1, 2));
  EXPECT_EQ(str((M::Rational(30000, 1001) * M::Rational(2, 1)).toString()), "(60000/1001)");
  // A hostile rate of 25/0 and the rational 0/0 do not divide by zero.
  EXPECT_EQ(M::Rational(25, 0).getFixed16().rawValue(), 0);
  EXPECT_EQ(str(M::Rational(0, 0).reduce().toString()), "(0/0)");

  M::LanguageCode lang;
  ASSERT_TRUE(decodeFrom(lang, {0x65, 0x6E, 0x67}, 3));
  EXPECT_EQ(str(lang.toString()), "eng");
  // A language code takes three bytes, or four with a trailing zero that is not printed; five are
  // refused.
  EXPECT_FALSE(decodeFrom(lang, {1, 2, 3, 4, 5}, 5));
  ASSERT_TRUE(decodeFrom(lang, {0x65, 0x6E, 0x67, 0}, 4));
  EXPECT_EQ(str(lang.toString()), "eng");
  M::PictureComponent comp;
  ASSERT_TRUE(decodeFrom(comp, {7, 1, 1}, 3));
  EXPECT_EQ(str(comp.toString()), "{Ssiz:7,XRsiz:1,YRsiz:1}");
  EXPECT_EQ(comp.getXRsiz(), 1u);
}
