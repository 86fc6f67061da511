// The AVC indexing parser's syntax elements, start-code search, NAL unit
// header and payload extraction, and name tables.
#include <gtest/gtest.h>

#include "avc_test_util.h"
#include "codecs/avc/avcnames.h"
#include "codecs/avc/nalunit.h"
#include "vxtest.h"

namespace avcelems_test {

using namespace AvcParse;
// The access-unit editor has global classes of these names.
using AvcParse::DataElem;
using AvcParse::DataElem_se;
using AvcParse::DataElem_ue;
using AvcParse::SyntaxElem_ue;
using avctest::Bits;
using avctest::Bytes;
using avctest::Stream;

// ExpGolombFields counts this prefix to show that a rejected code is reported exactly once. It
// ends at the @, so the match does not depend on what the log prints after it.
char const kGolombMsg[] = "AVC parsing error @";

// Exp-Golomb fields: value, coded length, the message, and what is left of
// the parser afterwards.
TEST(AvcElemsTest, ExpGolombFields) {
  struct Case {
    char const* name;
    char const* bits;
    int kind;   // 0 ue u8 (D 0), 1 ue u32, 2 se u8 (D 0), 3 se s8 (D -1), 4 ue u8 (D 255), 5 ue u16
    long long value;
    // For an accepted code this is twice the leading zeros plus one: six zeros give 13 bits,
    // thirty give 61. For a rejected code it is the count of zeros at which the parser gave up, 7
    // or 31, not the length the whole code would have had.
    unsigned codedLength;
    bool logs;
  } const cases[] = {
      {"single 1 bit", "1", 0, 0, 1, false},
      {"010", "010", 0, 1, 3, false},
      {"011", "011", 0, 2, 3, false},
      {"00100", "00100", 0, 3, 5, false},
      {"six zeros, smallest", "0000001 000000", 0, 63, 13, false},
      {"six zeros, largest", "0000001 111111", 0, 126, 13, false},
      {"seven zeros keep D", "0000000 1 0000000", 4, 255, 7, true},
      {"32-bit maximum", "000000000000000000000000000000 1 111111111111111111111111111111", 1, 2147483646, 61,
       false},
      {"31 zeros rejected", "0000000000000000000000000000000 1", 1, 0, 31, true},
      {"16-bit: 14 zeros accepted", "00000000000000 1 00000000000000", 5, 16383, 29, false},
      {"se code 2 into unsigned 8-bit", "011", 2, 255, 3, false},
      {"se code 1", "010", 3, 1, 3, false},
      {"se code 4", "00101", 3, -2, 5, false},
      {"rejected se stores 0, not D", "0000000 1", 3, 0, 7, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bits b;
    b.str(c.bits).u(16, 0xABCD);   // more data after the code
    Stream s(b.bytes());
    vxtest::LogCapture log;
    long long got = 0;
    unsigned len = 0;
    // Value type and default are template arguments, so each kind needs its own instantiation. In
    // the signed kinds odd codes are positive and even ones negative: code 4 is -2, and code 2 is
    // -1, which an unsigned 8-bit field holds as 255.
    switch (c.kind) {
      case 0: { DataElem_ue<uint8_t, 0> e; e.decode(s.bcp()); got = e; len = e.getCodedLength(); break; }
      case 1: { DataElem_ue<uint32_t, 0> e; e.decode(s.bcp()); got = e; len = e.getCodedLength(); break; }
      case 2: { DataElem_se<uint8_t, 0> e; e.decode(s.bcp()); got = e; len = e.getCodedLength(); break; }
      case 3: {
        DataElem_se<int8_t, -1> e;
        e.decode(s.bcp());
        got = e;
        len = e.getCodedLength();
        // The value and length are copied out first because reset() wipes them. Whatever the row
        // left in the field (1, -2 or the 0 of a rejected code), it must return to the template
        // default of -1 with a coded length of 0.
        e.reset();
        EXPECT_EQ(e.get(), -1);
        EXPECT_EQ(e.getCodedLength(), 0u);
        break;
      }
      case 4: { DataElem_ue<uint8_t, 255> e; e.decode(s.bcp()); got = e; len = e.getCodedLength(); EXPECT_EQ(e.isDefault(), c.logs); break; }
      case 5: { DataElem_ue<uint16_t, 65535> e; e.decode(s.bcp()); got = e; len = e.getCodedLength(); break; }
    }
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(len, c.codedLength);
    EXPECT_EQ(log.count(kGolombMsg), c.logs ? 1u : 0u) << log.bare();
    if (c.logs) {
      // The cap is the longest run of zeros the value type accepts. Rejected rows exist for the
      // 8-bit and 32-bit kinds alone, so the 16-bit limit of kind 5 needs no branch here. For 8
      // bits the message reads "parsed 7 bits, truncated to 6".
      unsigned cap = c.kind == 1 ? 30 : 6;
      EXPECT_TRUE(log.has("parsed " + std::to_string(cap + 1) + " bits, truncated to " + std::to_string(cap)))
          << log.bare();
      EXPECT_EQ(s.bcp().getUnparsedBytes(), 0u);   // drained
      // After a rejected code the parser cannot know where the next field starts, so it gives up
      // the rest of its data. A later read then yields 0 instead of the 0xABCD that still followed
      // in the stream.
      EXPECT_EQ(s.bcp().decode(16), 0u);
    } else {
      EXPECT_EQ(s.bcp().decode(16), 0xABCDu);   // the code took exactly its bits
    }
  }
}

// The width comes from the caller at run time and is clamped to the template's 4 to 16 bits: 0 and
// 3 read 4 bits, 20 reads 16.
TEST(AvcElemsTest, FixedAndBoundedWidthFields) {
  struct Case {
    unsigned width;
    unsigned bitsRead;
  } const cases[] = {{0, 4}, {3, 4}, {4, 4}, {9, 9}, {16, 16}, {20, 16}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.width);
    Stream s(Bits().u(32, 0xF0F0A55A).bytes());
    DataElem_uv<4, 16, uint16_t, 0> e;
    e.decode(s.bcp(), c.width);
    // The expected value is the top bitsRead bits of the word: width 9 gives 0xF0F0A55A >> 23,
    // which is 0x1E1. The next check reads all that remains, so a field that took too many or too
    // few bits shows up there. At least 4 bits are always taken, which keeps the shift in its mask
    // below 32.
    EXPECT_EQ(e.get(), 0xF0F0A55Au >> (32 - c.bitsRead));
    EXPECT_EQ(s.bcp().decode(32 - c.bitsRead), 0xF0F0A55Au & ((1u << (32 - c.bitsRead)) - 1));
  }
  Stream s(Bits().u(1, 1).u(1, 0).u(8, 0x42).bytes());
  DataElem<1, bool, true> forbidden;
  // Built with true although its default is false, so the 0 bit read below must really overwrite
  // the starting value.
  DataElem<1, bool, false> flag(true);
  DataElem<8, Profile_idc, profileNone> profile;
  EXPECT_TRUE(profile.isDefault());
  forbidden.decode(s.bcp());
  flag.decode(s.bcp());
  profile.decode(s.bcp());
  EXPECT_TRUE(forbidden.get());
  EXPECT_FALSE(flag.get());
  EXPECT_EQ(profile.get(), profileBaseline);
  profile.reset();
  EXPECT_EQ(profile.get(), profileNone);
  // The exponent wraps at 32: 33 mod 32 is 1, and two to the power of 1 is 2.
  EXPECT_EQ(SyntaxElem_ue::pow2(33), 2u);
}

TEST(AvcElemsTest, TrailingBits) {
  struct Case {
    char const* name;
    char const* bits;
    unsigned skipFirst;   // bits read before
    bool logs;
    // This shows how far the parser went. With a stop bit of 0 just that bit is consumed, so the
    // next eight bits are seven zeros and the first 1 of 1010 1010, or 0x01. A wrong alignment bit
    // is reported too, but the parser still moves on to the byte boundary and reads 0xAA.
    unsigned nextByte;    // the byte read afterwards
  } const cases[] = {
      {"stop bit then zeros", "1000 0000 1010 1010", 0, false, 0xAA},
      {"stop bit at the end of a byte", "0000 0001 1010 1010", 7, false, 0xAA},
      {"stop bit 0: nothing more is read", "0000 0000 1010 1010", 0, true, 0x01},
      {"alignment bit 1", "1001 0000 1010 1010", 0, true, 0xAA},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(Bits().str(c.bits).bytes());
    s.bcp().decode(c.skipFirst);
    vxtest::LogCapture log;
    Rbsp_trailing_bits().decode(s.bcp());
    EXPECT_EQ(log.count("Syntax error parsing AVC rbsp_trailing_bits @ "), c.logs ? 1u : 0u) << log.bare();
    EXPECT_EQ(s.bcp().decode(8), c.nextByte);
  }
}

// The start-code search: its result, where the parser stands, the stream
// offset it stands at, and the zero bytes it counts before the value (a
// fourth byte of the start code, when there is one, among them).
TEST(AvcElemsTest, StartCodePrefixes) {
  struct Case {
    char const* name;
    Bytes data;
    // Offsets at which the data is split into separate segments. Two equal cuts make an empty
    // segment between them, which the search has to step over without forgetting the zeros it has
    // seen.
    std::vector<size_t> cuts;
    // The largest byte accepted after two zeros. With 1 the bytes 00 00 02 are passed over and the
    // search runs to the end; with 2 they are a hit and 2 is the result.
    unsigned maxValue;
    unsigned skipBits;   // read before the search
    unsigned result;
    long long offsetAfter;
    // At least 2 for a hit, at most 3 however many zeros came before, and 0 when nothing is found.
    // Only zeros met by this search count: with the first 8 bits of 00 00 00 01 already read, the
    // answer is 2.
    unsigned zeros;
  } const cases[] = {
      {"three-byte", {0x00, 0x00, 0x01, 0x65, 0x88}, {}, 1, 0, 1, 3, 2},
      {"four-byte", {0x00, 0x00, 0x00, 0x01, 0x67, 0x42}, {}, 1, 0, 1, 4, 3},
      {"after other bytes", {0x12, 0x00, 0x34, 0x00, 0x00, 0x01, 0x09}, {}, 1, 0, 1, 6, 2},
      {"00 00 02, maximum 1", {0x00, 0x00, 0x02, 0x65}, {}, 1, 0, 0, 4, 0},
      {"00 00 02, maximum 2", {0x00, 0x00, 0x02, 0x65}, {}, 2, 0, 2, 3, 2},
      {"00 01 at the end", {0x00, 0x01}, {}, 1, 0, 0, 2, 0},
      {"zeros at the end", {0x00, 0x00, 0x00, 0x00}, {}, 1, 0, 0, 4, 0},
      {"prefix at the very end", {0x55, 0x00, 0x00, 0x01}, {}, 1, 0, 1, 4, 2},
      {"split 00 | 00 | 01", {0xAA, 0x00, 0x00, 0x01, 0x65}, {2, 3}, 1, 0, 1, 4, 2},
      {"split 00 00 | 01", {0xAA, 0x00, 0x00, 0x01, 0x65}, {3}, 1, 0, 1, 4, 2},
      {"split 00 | 00 01", {0xAA, 0x00, 0x00, 0x01, 0x65}, {2}, 1, 0, 1, 4, 2},
      {"split across an empty segment", {0x00, 0x00, 0x01, 0x65}, {1, 1, 2}, 1, 0, 1, 3, 2},
      {"four-byte split 00 | 00 00 01", {0xAA, 0x00, 0x00, 0x00, 0x01, 0x65}, {2}, 1, 0, 1, 5, 3},
      {"four-byte split 00 00 00 | 01", {0xAA, 0x00, 0x00, 0x00, 0x01, 0x65}, {4}, 1, 0, 1, 5, 3},
      {"four-byte split 00 | 00 | 00 | 01", {0xAA, 0x00, 0x00, 0x00, 0x01, 0x65}, {2, 3, 4}, 1, 0, 1, 5, 3},
      {"more zeros count as three", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09}, {3}, 1, 0, 1, 6, 3},
      {"zeros before the start are not counted", {0x00, 0x00, 0x01, 0x65}, {}, 1, 16, 0, 4, 0},
      {"a zero read before the search is not counted", {0x00, 0x00, 0x00, 0x01, 0x65}, {}, 1, 8, 1, 4, 2},
      {"a partly read byte is passed", {0xFF, 0x00, 0x00, 0x01, 0x65}, {}, 1, 3, 1, 4, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Asking for the zero count must not change the result or the final position, so both forms of
    // the call run on a fresh stream; a search moves the parser.
    for (bool counted : {false, true}) {
      Stream s(c.data, c.cuts);
      s.bcp().decode(c.skipBits);
      unsigned zeros = 0;
      EXPECT_EQ(counted ? nextStartCodePrefix(s.bcp(), c.maxValue, kStartCodeSearchLimit, &zeros)
                        : nextStartCodePrefix(s.bcp(), c.maxValue),
                c.result);
      EXPECT_EQ(s.bcp().getStreamOffset(0), c.offsetAfter);
      if (counted) {
        EXPECT_EQ(zeros, c.zeros);
      }
    }
  }

  // No prefix in the first MiB: the search stops after the 32 KiB segment
  // that crosses it.
  Bytes big(2 << 20, 0xFF);
  // The only prefix ends on the last byte of the 2 MiB, and the 0xFF filler holds no zeros that
  // could match earlier.
  big[big.size() - 3] = 0;
  big[big.size() - 2] = 0;
  big[big.size() - 1] = 1;
  std::vector<size_t> cuts;
  for (size_t at = 32768; at < big.size(); at += 32768) cuts.push_back(at);
  Stream s(big, cuts);
  // A result of 0 here means that the limit was reached, not that the data ran out. The parser
  // stays where it stopped, at 33 * 32768 = 1081344, so a second call goes on from there and finds
  // the prefix.
  EXPECT_EQ(nextStartCodePrefix(s.bcp(), 1), 0u);
  EXPECT_EQ(s.bcp().getStreamOffset(0), 33 * 32768);
  EXPECT_EQ(nextStartCodePrefix(s.bcp(), 1), 1u);   // the next MiB holds one
  // Without a limit the search goes as far as the data.
  Stream unlimited(big, cuts);
  EXPECT_EQ(nextStartCodePrefix(unlimited.bcp(), 1, ~0ull), 1u);
  EXPECT_EQ(unlimited.bcp().getStreamOffset(0), static_cast<long long>(big.size()));
}

TEST(AvcElemsTest, PayloadExtraction) {
  struct Case {
    char const* name;
    Bytes stream;   // the payload starts at byte 0
    std::vector<size_t> cuts;
    // Zero in nBytes means the payload runs up to the next prefix; otherwise it is the exact size
    // in the stream. A nonzero maxBytes ends the copy after the segment that reaches it: with
    // segments of 2 and 4 bytes, a limit of 3 gives 6 bytes, while the source still moves to the
    // end of the unit.
    unsigned long long nBytes, maxBytes;
    bool ok;
    Bytes rbsp;
    // Counted in stream bytes, so a removed 03 is included: 11 00 00 03 01 22 is 6 here but 5 in
    // rbsp. Before a four-byte start code the source also passes the first zero, so 65 80 gives 3.
    long long srcOffsetAfter;
  } const cases[] = {
      {"00 00 03 01", {0x11, 0x00, 0x00, 0x03, 0x01, 0x22, 0x00, 0x00, 0x01, 0x09}, {}, 0, 0, true,
       {0x11, 0x00, 0x00, 0x01, 0x22}, 6},
      {"00 00 03 03", {0x00, 0x00, 0x03, 0x03, 0x80, 0x00, 0x00, 0x01}, {}, 0, 0, true, {0x00, 0x00, 0x03, 0x80}, 5},
      {"00 03 stays", {0x00, 0x03, 0x80, 0x00, 0x00, 0x01}, {}, 0, 0, true, {0x00, 0x03, 0x80}, 3},
      {"escape split over segments", {0x11, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x01}, {2, 3}, 0, 0, true,
       {0x11, 0x00, 0x00, 0x01}, 5},
      {"80 00 00 keeps 80", {0x80, 0x00, 0x00}, {}, 3, 0, true, {0x80}, 3},
      {"80 00 00 00 keeps 80 00", {0x80, 0x00, 0x00, 0x00}, {}, 4, 0, true, {0x80, 0x00}, 4},
      {"four-byte start code after", {0x65, 0x80, 0x00, 0x00, 0x00, 0x01, 0x09}, {}, 0, 0, true, {0x65, 0x80}, 3},
      {"nBytes 3", {0x88, 0x84, 0x00, 0x03, 0x01, 0x77}, {}, 3, 0, true, {0x88, 0x84}, 3},
      {"maxBytes walks whole segments", {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 1}, {2, 6}, 0, 3, true, {1, 2, 3, 4, 5, 6}, 8},
      {"last NAL unit: no prefix follows", {0x11, 0x22, 0x33}, {}, 0, 0, false, {}, 3},
      {"fewer bytes than nBytes", {0x11, 0x22, 0x33}, {}, 4, 0, false, {}, 0},
      {"size beyond 32 bits", {0x11}, {}, 1ull << 32, 0, false, {}, 0},
  };
  Nal_unit nal;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = {0x00, 0x00, 0x00, 0x01, 0x65};   // the payload starts at stream offset 5
    data.insert(data.end(), c.stream.begin(), c.stream.end());
    std::vector<size_t> cuts;
    for (size_t cut : c.cuts) cuts.push_back(cut + 5);
    Stream s(data, cuts);
    // The order matters: the search leaves the parser on the header byte, decode() reads it, and
    // getPayload() starts from wherever the parser then stands.
    ASSERT_EQ(nextStartCodePrefix(s.bcp(), 1), 1u);
    nal.decode(s.bcp());
    Nal_unit::Payload p;
    EXPECT_EQ(nal.getPayload(s.bcp(), p, c.nBytes, c.maxBytes), c.ok);
    if (c.ok) {
      EXPECT_EQ(p.getStreamOffset(0), 5);
      EXPECT_EQ(s.bcp().getStreamOffset(0), 5 + c.srcOffsetAfter);
    }
    // Checked for refused rows as well: a failed extraction must leave the payload empty, with no
    // partial bytes.
    EXPECT_EQ(avctest::rest(p), c.rbsp);
  }
}

TEST(AvcElemsTest, NalHeaderAndNames) {
  Stream s(Bytes{0x00, 0x00, 0x01, 0x67, 0x42});
  ASSERT_EQ(nextStartCodePrefix(s.bcp(), 1), 1u);
  Nal_unit nal;
  EXPECT_EQ(nal.nal_unit_type.get(), nalNone);
  // An undecoded header holds a forbidden bit of true, which no valid stream has, so it cannot
  // pass for a good one. decode() has to clear it, as checked below.
  EXPECT_TRUE(nal.forbidden_zero_bit.get());
  {
    vxtest::DebugValue trace(avcHdrFields, 1);
    vxtest::LogCapture log;
    // The header byte 0x67 is 0 11 00111 in bits: forbidden bit 0, reference value 3, type 7. It
    // stands at stream offset 3, right after the three-byte start code.
    nal.decode(s.bcp());
    EXPECT_TRUE(log.has("      3: nalu 3,seq_parameter_set_rbsp\n")) << log.bare();
  }
  EXPECT_EQ(vxtest::str(nal.toString()), "nalu 3,seq_parameter_set_rbsp");
  EXPECT_FALSE(nal.forbidden_zero_bit.get());

  // The argument's type picks the table, hence the casts on plain numbers. A value without a name
  // gives a printable string such as "?", not null, so callers can log the result directly.
  struct Name {
    char const* got;
    char const* want;
  } const names[] = {
      {Names::get(level1b), "L1b"},
      {Names::get(level11), "L1.1"},
      {Names::get(Level_idc(520)), "?"},
      {Names::get(Aspect_ratio_idc(17)), "?"},
      {Names::get(Aspect_ratio_idc(13)), "160:99"},
      {Names::get(aspectRatioExtendedSar), "Extended"},
      {Names::get(Nal_unit_type(19)), "slice_layer_without_partitioning_rbsp_aux"},
      {Names::get(Nal_unit_type(14)), "?"},
      {Names::get(profileHigh422), "High_4_2_2"},
      {Names::get(chroma422Idc), "4:2:2"},
      {Names::get(videoFormatUnspecified), "?vidfmt"},
      {Names::get(true), "t"},
  };
  for (auto const& n : names) EXPECT_STREQ(n.got, n.want);
}

}  // namespace avcelems_test
