// The atom buffer's window onto the file and its size limits, the big-endian
// codecs, counted strings, fractions, Macintosh times and the byte-order
// hooks of paged tables.
#include <gtest/gtest.h>

#include <cstring>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtatoms/qtplacement.h"
#include "vxtest.h"

using namespace qttest;

namespace qtatombuffer_test_detail {

// The length is passed explicitly, so zero bytes in the buffer are kept and do not end the string.
std::string bytesOf(QtAtomBuffer const& b) {
  return std::string(reinterpret_cast<char const*>(b.ptrData()), b.nOccupied());
}

}  // namespace qtatombuffer_test_detail

using qtatombuffer_test_detail::bytesOf;

// The buffer stands for a window that starts at file offset 1000 and holds 40 bytes. Removing 10
// moves the window to 1010 and leaves 30. Removing 90 then uses up those 30 and counts the other
// 60 as skipped in the file: 1010 + 90 = 1100.
TEST(QtAtomBuffer, RemovingInputBeyondTheBytesHeldSkipsInTheFile) {
  QtAtomBuffer b;
  b.setFileOffset(1000);
  b.allowFor(40, true, nullptr);
  b.append(40, true);
  EXPECT_EQ(1000u, b.fileOffset());
  b.removeInput(10);
  EXPECT_EQ(1010u, b.fileOffset());
  EXPECT_EQ(30u, b.nOccupied());
  b.removeInput(90);
  EXPECT_EQ(0u, b.nOccupied());
  EXPECT_EQ(1100u, b.fileOffset());
}

TEST(QtAtomBuffer, OutputAndPrependKeepTheFileOffset) {
  QtAtomBuffer b;
  b.allowFor(8, false, nullptr);
  b.append(8, true);
  b.removeOutput(20);  // 8 written, 12 left untouched in the file
  EXPECT_EQ(20u, b.fileOffset());
  EXPECT_EQ(0u, b.nOccupied());
  unsigned char data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Full makes the 12 bytes count as occupied from the start, so they can be decoded without an
  // append. Decoding takes 4 from the front and prepend(4) gives them back, which is why 12 are
  // occupied again.
  QtAtomBuffer w(data, sizeof data, QtAtomBuffer::Full);
  EXPECT_EQ(0x01020304u, BaseQtAtom::decodeUint32(w));
  w.prepend(4);
  EXPECT_EQ(12u, w.nOccupied());
  // Growing moves the occupied bytes to new storage; the file offset stays.
  w.removeInput(6);
  // Six bytes, 7 to 12, are left at file offset 6. The request for 100 more cannot fit the 12-byte
  // array, so both the content and the offset have to survive the move.
  ASSERT_TRUE(w.allowFor(100, true, nullptr));
  EXPECT_EQ(6u, w.fileOffset());
  EXPECT_EQ(std::string("\x07\x08\x09\x0a\x0b\x0c", 6), bytesOf(w));
}

// The limits apply to the bytes already occupied plus the request: 0x70001 + 0x90000 = 0x100001,
// which is 1048577 and is refused for stsd but allowed for stsc. Without an atom, 0x8000 is the
// largest silent size, and 0x100000 itself is already refused while 0xFFFFF passes.
TEST(QtAtomBuffer, SizeLimitsWarnOnceAndRefuseAboveOneMebibyte) {
  struct Row {
    char const* atom;       // FourCC of the atom asking, "" for none
    unsigned occupied;      // bytes already in the buffer
    unsigned request;
    bool allowed;
    char const* logged;     // a part of the one message, "" for none
  } const rows[] = {
      {"", 0, 0x8000, true, ""},
      {"", 0, 0x8001, true, "<unknown movie>: buffer needs 32769 bytes while reading\n"},
      {"mvhd", 0, 0x8001, true, "Root.mvhd: buffer needs 32769 bytes while reading\n"},
      {"stsc", 0, 0x80000, true, ""},
      {"stsc", 0, 0x90000, true, "buffer needs 589824 bytes while reading\n"},
      // A long movie's chunk runs take more than a mebibyte: up to 16 MiB.
      {"stsc", 0x70001, 0x90000, true, "buffer needs 458753 bytes while reading\n"},
      {"stsc", 0, 0xFFFFFF, true, "buffer needs 16777215 bytes while reading\n"},
      {"stsc", 0x70001, 0xF90000, false, "buffer needs 16777217 bytes while reading; failure"},
      {"stsd", 0x70001, 0x90000, false, "buffer needs 1048577 bytes while reading; failure"},
      {"Vxud", 0, 0x20000, true, ""},
      {"", 0, 0x100000, false, "buffer needs 1048576 bytes while reading; failure"},
      {"", 0, 0xFFFFF, true, "buffer needs 1048575 bytes"},
  };
  QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
  for (Row const& r : rows) {
    SCOPED_TRACE(std::string(r.atom) + " " + std::to_string(r.request));
    // The atom is made as a child of the root because the message prints its path, as in
    // "Root.mvhd". With no atom the message says "<unknown movie>" instead.
    BaseQtAtom const* atom = *r.atom ? new QtAtomHeader(QtIdName(r.atom).getId(), &root) : nullptr;
    // The capture starts before the buffer is filled, so a warning from the filling call below is
    // recorded too.
    vxtest::LogCapture log;
    QtAtomBuffer b;
    // Filling asks without an atom, so 0x70001 bytes pass the 0x8000 limit and give the warning
    // for 458753 bytes here. That is the message the stsc row with 0x90000 expects: its second
    // call stays silent because the buffer has already warned.
    if (r.occupied) {
      b.allowFor(r.occupied, true, nullptr);
      b.append(r.occupied, true);
    }
    EXPECT_EQ(r.allowed, b.allowFor(r.request, true, atom));
    // Only the named message is counted. A refused row that fills the buffer first also logs the
    // filling call's warning, so the whole log is not compared.
    if (*r.logged)
      EXPECT_EQ(1u, log.count(r.logged)) << log.text();
    else
      EXPECT_EQ("", log.text());
    // The root outlives the row, so the atom is taken out of the tree before it is deleted and the
    // root keeps no pointer to it.
    if (atom) {
      atom->removeSelf(false);
      delete atom;
    }
  }
  // One warning per buffer: a later large request on it is silent.
  QtAtomBuffer b;
  vxtest::LogCapture log;
  EXPECT_TRUE(b.allowFor(0x8001, true, nullptr));
  b.append(0x8001, false);
  // 0x8001 + 0x9000 is 69633 bytes, again above the silent size, yet the count stays at the one
  // warning of the first call.
  EXPECT_TRUE(b.allowFor(0x9000, true, nullptr));
  EXPECT_EQ(1u, log.count("buffer needs"));
}

// The expected string is 25 bytes: 1 + 2 + 2 + 4 + 8 + 8. Its length is given because the double
// 48000.0, 0x40E7700000000000, ends in zero bytes that would otherwise cut the literal short.
TEST(QtAtomCodecs, ValuesAreBigEndianAndRoundTrip) {
  QtAtomBuffer b;
  b.allowFor(64, false, nullptr);
  // The casts choose the overload and with it the number of bytes written; a plain 0xAB is an int.
  BaseQtAtom::encode(b, static_cast<unsigned char>(0xAB));
  BaseQtAtom::encode(b, static_cast<unsigned short>(0x1234));
  BaseQtAtom::encode(b, static_cast<short>(-2));
  BaseQtAtom::encode(b, 0xDEADBEEFu);
  BaseQtAtom::encode(b, 0x0102030405060708ull);
  BaseQtAtom::encode(b, 48000.0);
  EXPECT_EQ(std::string("\xAB\x12\x34\xFF\xFE\xDE\xAD\xBE\xEF\x01\x02\x03\x04\x05\x06\x07\x08"
                        "\x40\xE7\x70\x00\x00\x00\x00\x00",
                        25),
            bytesOf(b));
  // Each decode takes its bytes from the front, so the calls must follow the order of the encodes,
  // and nothing may be left at the end.
  EXPECT_EQ(0xAB, BaseQtAtom::decodeUint8(b));
  EXPECT_EQ(0x1234, BaseQtAtom::decodeUint16(b));
  EXPECT_EQ(-2, BaseQtAtom::decodeInt16(b));
  EXPECT_EQ(0xDEADBEEFu, BaseQtAtom::decodeUint32(b));
  EXPECT_EQ(0x0102030405060708ull, BaseQtAtom::decodeUint64(b));
  EXPECT_EQ(48000.0, BaseQtAtom::decodeFloat64(b));
  EXPECT_EQ(0u, b.nOccupied());
}

TEST(QtAtomCodecs, CountedTexts) {
  QtAtomBuffer b;
  b.allowFor(600, false, nullptr);
  BaseQtAtom::encode(b, "abc");
  // A null text is written as a single zero length byte and reads back as an empty string, not as
  // null.
  BaseQtAtom::encode(b, static_cast<char const*>(nullptr));
  std::string longText(300, 'x');
  BaseQtAtom::encode(b, longText.c_str());  // cut to the 255 a length byte can say
  EXPECT_EQ(4u + 1u + 256u, b.nOccupied());
  // The size function has to apply the same cut as the encoder: 255 characters and the length byte
  // make 256, not 301.
  EXPECT_EQ(256u, BaseQtAtom::getEncodeSize(longText.c_str()));
  AutoPtr<char> a(BaseQtAtom::decodeString(b, 0));
  AutoPtr<char> none(BaseQtAtom::decodeString(b, 0));
  AutoPtr<char> cut(BaseQtAtom::decodeString(b, 0));
  EXPECT_STREQ("abc", a.get());
  EXPECT_STREQ("", none.get());
  EXPECT_EQ(std::string(255, 'x'), cut.get());
}

TEST(QtAtomFields, PascalStrings) {
  // The literals are split after the length byte because a hex escape takes all hex digits that
  // follow, and the letters a, b and c are such digits.
  struct Row {
    char const* name;
    std::string in;       // bytes decoded
    // A fixed string uses up its whole field whatever its length byte says: of 40 bytes, 32 go and
    // 8 stay. A dynamic one uses the length byte and the text, and stops at the end of the buffer:
    // length 9 with two bytes left gives "ab" and 3 consumed.
    unsigned fixed;       // 0 dynamic, else N
    char const* text;
    unsigned consumed;
  } const rows[] = {
      {"dynamic empty", std::string("\0zzzz", 5), 0, "", 1},
      {"dynamic", std::string("\x03" "abczz", 6), 0, "abc", 4},
      {"fixed empty", std::string(40, '\0'), 32, "", 32},
      {"fixed", std::string("\x03" "abc") + std::string(36, 'z'), 32, "abc", 32},
      {"length past the bytes", std::string("\x09" "ab", 3), 0, "ab", 3},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string copy = r.in;
    QtAtomBuffer b(reinterpret_cast<unsigned char*>(copy.data()), static_cast<unsigned>(copy.size()),
                   QtAtomBuffer::Full);
    unsigned before = b.nOccupied();
    if (r.fixed) {
      QtFixedPascalString<32> s;
      s.decode(b);
      EXPECT_STREQ(r.text, s.getString());
    } else {
      QtPascalString s;
      s.decode(b);
      EXPECT_STREQ(r.text, s.getString());
    }
    EXPECT_EQ(r.consumed, before - b.nOccupied());
  }
  // The 32 bytes include the length byte, so at most 31 of the 40 characters fit, and the encoded
  // size is 32 for shorter texts as well.
  QtFixedPascalString<32> fixed(std::string(40, 'q').c_str());
  EXPECT_EQ(std::string(31, 'q'), fixed.getString());
  EXPECT_EQ(32u, fixed.encodeSize());
  QtAtomBuffer out;
  out.allowFor(64, false, nullptr);
  fixed.encode(out);
  EXPECT_EQ(32u, out.nOccupied());
  EXPECT_EQ(31, out.ptrData()[0]);
  QtPascalString dyn;
  EXPECT_STREQ("<>", dyn.toString().get());
  // A dynamic string is limited by its length byte alone: 300 characters are cut to 255, which
  // encode to 256 bytes.
  dyn.set(std::string(300, 'w').c_str(), 0);
  EXPECT_EQ(255u, dyn.length());
  EXPECT_EQ(256u, dyn.encodeSize());
}

TEST(QtAtomFields, FractionsTimesAndWords) {
  EXPECT_EQ(3u, QtFraction(6, 4).num);
  EXPECT_EQ(2u, QtFraction(6, 4).den);
  // The numerator goes into the upper 16 bits and the denominator into the lower 16. A zero
  // denominator is stored as 1, even with DontReduce, as the check of 6/0 against 6/1 below shows.
  EXPECT_EQ(0x00050001u, QtFraction(5, 0).encoded4ByteValue());
  EXPECT_EQ(0x07800001u, QtFraction(0x780, 0).encoded4ByteValue());
  EXPECT_STREQ("1.5000", QtFraction(3, 2).toString().get());
  EXPECT_TRUE(QtFraction(6, 0, QtFraction::DontReduce).equals(6, 1));
  EXPECT_TRUE(QtFraction(6, 4).equals(3, 2));
  // equals compares the terms as stored and does not cross-multiply, so an unreduced 6/4 differs
  // from 3/2.
  EXPECT_FALSE(QtFraction(6, 4, QtFraction::DontReduce).equals(3, 2));
  EXPECT_TRUE((QtFraction(16, 9) / QtFraction(4, 3)).equals(4, 3));
  // 59 * 1280 / 60 is 75520/60, which reduces by 20 to 3776/3.
  EXPECT_TRUE((QtFraction(59, 60) * 1280u).equals(3776, 3));
  EXPECT_TRUE((QtFraction(2, 3) * QtFraction(3, 4)).equals(1, 2));
  EXPECT_EQ(29, static_cast<int>(QtFraction(30000, 1001)));
  // Macintosh times count seconds from 1904, the converted ones microseconds from 1970, and
  // 2082844800 seconds lie between the two. One second later gives 1000000. A stored 0 gives 0,
  // not a time before 1970.
  EXPECT_EQ(0, BaseQtAtom::fromMacTime(0));
  EXPECT_EQ(0, BaseQtAtom::fromMacTime(2082844800u));
  EXPECT_EQ(1000000, BaseQtAtom::fromMacTime(2082844801u));
  EXPECT_EQ(2082844801u, BaseQtAtom::toMacTime(1000000));
  unsigned now = BaseQtAtom::getMacTimeNow();
  EXPECT_GT(now, 2082844800u + 1700000000u);
  QtVersionAndFlags vf(0x123456);
  EXPECT_STREQ("v0,f=123456", vf.toString().get());
  QtColor c(1, 2, 0xffff);
  EXPECT_STREQ("rgb=0x1/2/ffff", c.toString().get());
  QtMatrix m;
  // The last matrix element is in 2.30 fixed point, where 0x40000000 is 1.0.
  EXPECT_EQ(0x40000000u, m.m[8]);
}

// The Base1 hooks add 1 on the way to the file and subtract 1 on the way back, so memory counts
// from 0 and the file from 1. A 0 read from the file stays 0 and does not wrap to 0xFFFFFFFF.
TEST(QtAtomFields, ByteOrderHooksOfPagedTables) {
  struct Row {
    bool base1;
    VirtualBase::IoPrepType t;
    uint32_t in;        // memory value, or file value after reading
    uint32_t out;
  } const rows[] = {
      {false, VirtualBase::ioPrepBeforeWrite, 0x01020304, 0x01020304},
      {true, VirtualBase::ioPrepBeforeWrite, 0, 1},
      {true, VirtualBase::ioPrepAfterRead, 1, 0},
      {true, VirtualBase::ioPrepAfterRead, 0, 0},
      {true, VirtualBase::ioPrepAfterRead, 7, 6},
  };
  for (Row const& r : rows) {
    unsigned char src[4], dst[4];
    if (r.t == VirtualBase::ioPrepBeforeWrite) {
      memcpy(src, &r.in, 4);
      auto fn = r.base1 ? BaseQtAtom::ioPrepUint32Base1 : BaseQtAtom::ioPrepUint32;
      EXPECT_EQ(1u, fn(src, dst, 1, r.t));
      EXPECT_EQ(be(r.out, 4), std::string(reinterpret_cast<char*>(dst), 4));
    } else {
      std::string file = be(r.in, 4);
      memcpy(src, file.data(), 4);
      // The reading rows all have base1 set, so the hook is named directly here and not chosen as
      // in the writing branch.
      BaseQtAtom::ioPrepUint32Base1(src, dst, 1, r.t);
      uint32_t v;
      memcpy(&v, dst, 4);
      EXPECT_EQ(r.out, v);
    }
  }
  uint64_t v64 = 5;
  unsigned char d64[8];
  BaseQtAtom::ioPrepUint64Base1(reinterpret_cast<unsigned char*>(&v64), d64, 1, VirtualBase::ioPrepBeforeWrite);
  EXPECT_EQ(be(6, 8), std::string(reinterpret_cast<char*>(d64), 8));
}

TEST(QtIdName, ValidityAndPrintableNames) {
  // The question marks are escaped because two of them followed by a parenthesis form a trigraph.
  // A leading 0xA9 byte is shown as '@' and is valid there, while four of them are not; id 0 is
  // valid and renders as an empty text.
  struct Row {
    QtAtomIdType id;
    bool valid;
    char const* shown;
  } const rows[] = {
      {qtFourCC("moov"), true, "moov"},
      {0xA96E616D, true, "@nam"},
      {0x01020304, false, "\?\?\?\?(01.02.03.04)"},
      {0, true, ""},
      {0xA9A9A9A9, false, "\?\?\?\?(a9.a9.a9.a9)"},
  };
  for (Row const& r : rows) {
    QtIdName n(r.id);
    EXPECT_EQ(r.valid, n.valid()) << r.shown;
    EXPECT_STREQ(r.shown, n.render());
  }
  // A name of five characters is no FourCC and gives id 0; it is not cut to "moov".
  EXPECT_EQ(0u, QtIdName("moovx").getId());
  EXPECT_TRUE(QtIdName(0xA9737772).isCopyright());
  EXPECT_TRUE(QtIdName(qtFourCC("name")) == "name");
  EXPECT_STREQ("abs", aliasMarkTypeMap.mapValue(2));
  EXPECT_STREQ("drive", aliasMarkTypeMap.mapValue(11));
  EXPECT_STREQ("end", aliasMarkTypeMap.mapValue(-1));
  EXPECT_EQ(32u, quicktimeDbg.getBitCount());
  EXPECT_STREQ("atom errors", quicktimeDbg.getBitName(qtDbgAtomErrors));
  EXPECT_STREQ("code page suppress", quicktimeDbg.getBitName(31));
  EXPECT_EQ(5u, quicktimeLegacyDbg.getBitCount());
  EXPECT_STREQ("ignore display offsets", quicktimeLegacyDbg.getBitName(4));
  QtResizeReq req;
  req.add(QtResizeReq::smpl);
  req.add(QtResizeReq::ud);
  EXPECT_STREQ("req=0x11{ smpl ud}", req.toString().get());
  // only(mask) holds when no bit lies outside the mask: 5 has none outside 7, but bit 1 lies
  // outside 4.
  EXPECT_TRUE(QtResizeReq(5).only(7));
  EXPECT_FALSE(QtResizeReq(5).only(4));
  // isSet is true when one bit of the mask is set, so ud is enough although trk is missing.
  EXPECT_TRUE(req.isSet(QtResizeReq::ud | QtResizeReq::trk));
  EXPECT_FALSE(req.isSet(QtResizeReq::trk));
  // reset hands over the collected requests and leaves req empty, so a request is taken once.
  QtResizeReq taken = req.reset();
  EXPECT_EQ(0x11u, taken.value());
  EXPECT_TRUE(req.none());
  taken.clear(QtResizeReq::smpl);
  EXPECT_EQ(uint32_t(QtResizeReq::ud), taken.value());
  QtResizeAction action;
  EXPECT_FALSE(action.any());
  // An action holds one value, not a set of bits: adding resize after relocate leaves relocate.
  action += QtResizeAction::relocate;
  action += QtResizeAction::resize;
  EXPECT_TRUE(action == QtResizeAction::relocate);
  EXPECT_EQ(2u, action.value());
  // The placement records.
  QtChunkAllocator::Chunk chunk(1000, 300);
  // Subtracting takes bytes from the front of the chunk, so the offset grows as the size shrinks
  // and the end stays at 1300.
  chunk -= 100;
  EXPECT_EQ(1100u, chunk.offset);
  EXPECT_EQ(200u, chunk.size);
  QtChunkSize cs(2, 4, 6);
  EXPECT_EQ(4u, cs.samplesPerChunk);
  EXPECT_EQ(2u, cs.framesPerChunk);
  QtSampleLocation at(5000, 64, 10, 2);
  EXPECT_EQ(5000u, at.where.offset);
  EXPECT_EQ(0u, at.descIndex);
  EXPECT_FALSE(at.where.newChunk);
}

// The second request gets the released object back although it asks for more, so its storage grows
// from at least 10 to at least 100 bytes. The counters tell the two cases apart: one object
// created, one reused.
TEST(QtIdName, TextBufferPoolReusesBuffers) {
  SharedCharPtrSet pool;
  SharedCharPtr* a = pool.alloc(10);
  EXPECT_GE(a->capacity(), 10u);
  a->release();
  SharedCharPtr* b = pool.alloc(100);
  EXPECT_EQ(a, b);
  EXPECT_GE(b->capacity(), 100u);
  EXPECT_EQ(1u, pool.created());
  EXPECT_EQ(1u, pool.recycled());
  b->release();
}
