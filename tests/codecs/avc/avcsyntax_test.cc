// The access-unit editor's syntax elements, its SPS/VUI/HRD records, NAL
// unit framing with emulation prevention, the RBSP encoders and the SEI
// caches.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "avcsei_test_util.h"
#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcspsmessage.h"
#include "codecs/avc/nalunitframing.h"
#include "codecs/avc/rbspencoder.h"
#include "codecs/avc/seidatacache.h"
#include "vxtest.h"

namespace avcsyntax_test {

using avcseitest::Bits;
using avcseitest::Bytes;
using avcseitest::hex;
using avcseitest::Reader;
using avcseitest::Writer;

// The bits a writer produced, as '0'/'1' text (nBits of them).
std::string bitText(Bytes const& b, unsigned nBits) {
  // Bit i sits in byte i / 8 at shift 7 - i % 8, so bit 0 is the top bit of the first byte. The
  // loop does not check nBits against the buffer: b must hold at least nBits bits.
  std::string s;
  for (unsigned i = 0; i < nBits; ++i) s += (b[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

// The tables group bits with spaces for reading. The tests need the text without them, because
// they compare it with bitText, take its length as a bit count and index into it.
std::string stripSpaces(char const* s) {
  std::string out;
  for (; *s; ++s)
    if (*s != ' ') out += *s;
  return out;
}

// ---- Elements -------------------------------------------------------------------

TEST(AvcSyntaxTest, ExpGolombReadsAndRefusals) {
  // Picks the element template in the switch below. The width of its value type sets how many
  // leading zeros a code may have: 6 for 8 bits, 14 for 16 and 30 for 32. The second argument of
  // ue8cpb is the value a refused code yields, 255 instead of 0.
  enum Kind { ue8, ue8cpb, ue32, ue16, se8, se32 };
  struct Case {
    char const* name;
    char const* bits;
    Kind kind;
    // Wide enough for both the largest 32-bit unsigned value and the negative signed ones, so one
    // column serves every kind.
    long long value;
    // For an accepted code this is its whole length, zeros plus the 1 plus as many bits again: 63
    // is coded as 64, six zeros and seven bits, 13 in all. For a refused code it is the number of
    // zeros read.
    unsigned codedBits;
    unsigned warnedZeros;   // 0: no warning
  } const cases[] = {
      {"1 is 0", "1", ue8, 0, 1, 0},
      {"010 is 1", "010", ue8, 1, 3, 0},
      {"011 is 2", "011", ue8, 2, 3, 0},
      {"00100 is 3", "00100", ue8, 3, 5, 0},
      {"six zeros, smallest", "0000001 000000", ue8, 63, 13, 0},
      {"six zeros, largest", "0000001 111111", ue8, 126, 13, 0},
      {"seven zeros take the default", "0000000 1 000000", ue8, 0, 7, 7},
      {"seven zeros, cpb_cnt default", "0000000 1 000000", ue8cpb, 255, 7, 7},
      {"32-bit largest", "000000000000000000000000000000 1 111111111111111111111111111111", ue32, 2147483646,
       61, 0},
      {"31 zeros refused", "0000000000000000000000000000000 1", ue32, 0, 31, 31},
      {"16-bit: 14 zeros accepted", "00000000000000 1 00000000000000", ue16, 16383, 29, 0},
      {"16-bit: 15 zeros refused", "000000000000000 1", ue16, 0, 15, 15},
      {"se 0", "1", se8, 0, 1, 0},
      {"se +1", "010", se8, 1, 3, 0},
      {"se -1", "011", se8, -1, 3, 0},
      {"se +2", "00100", se8, 2, 5, 0},
      {"se -2", "00101", se8, -2, 5, 0},
      {"se 8-bit largest", "0000001 111111", se8, -63, 13, 0},
      {"se 8-bit refused is 0", "0000000 1", se8, 0, 7, 7},
      {"se 32-bit", "0001000", se32, 4, 7, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bits b;
    // The extra 1 bit marks where the code ends. A reader that stopped a bit early or late would
    // show up in the position checks below, and the 15 further bits keep it from running out of
    // data.
    b.str(c.bits).u(1, 1).u(15, 0x5555);   // a 1 bit right after the code, then more data
    Reader r(b);
    vxtest::LogCapture log;
    long long got = 0;
    unsigned coded = 0;
    switch (c.kind) {
      case ue8: { DataElem_ue<uint8_t, 0> e; e.decode(r); got = e; coded = e.getCodedBits(); break; }
      case ue8cpb: { DataElem_ue<uint8_t, 255> e; e.decode(r); got = e; coded = e.getCodedBits(); break; }
      case ue32: { DataElem_ue<uint32_t, 0> e; e.decode(r); got = e; coded = e.getCodedBits(); break; }
      case ue16: { DataElem_ue<uint16_t, 0> e; e.decode(r); got = e; coded = e.getCodedBits(); break; }
      case se8: { DataElem_se<int8_t, 0> e; e.decode(r); got = e; coded = e.getCodedBits(); break; }
      case se32: { DataElem_se<int32_t, 0> e; e.decode(r); got = e; coded = e.getCodedBits(); break; }
    }
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(coded, c.codedBits);
    if (c.warnedZeros) {
      // The log names the zeros read and the limit for the value type: seven zeros into an 8-bit
      // element give "parsed 7 bits, truncated to 6". Signed 8-bit elements share the limit of 6.
      unsigned limit = c.kind == ue32 ? 30 : c.kind == ue16 ? 14 : 6;
      EXPECT_TRUE(log.has("AVC parsing error @")) << log.bare();
      EXPECT_TRUE(log.has("parsed " + std::to_string(c.warnedZeros) + " bits, truncated to " +
                          std::to_string(limit) + "\n"))
          << log.bare();
      // The reader stays right after the zeros it read: inside the code.
      unsigned inCode = static_cast<unsigned>(stripSpaces(c.bits).size()) - c.warnedZeros;
      std::string rest = stripSpaces(c.bits).substr(c.warnedZeros) + "1";
      for (unsigned i = 0; i < inCode + 1; ++i) EXPECT_EQ(r.d().decode(1), rest[i] == '1' ? 1u : 0u) << i;
    } else {
      // An accepted code must log nothing, even at the edge of its range, such as the 30 zeros of
      // the largest 32-bit value.
      EXPECT_EQ(log.text(), "");
      EXPECT_EQ(r.d().decode(1), 1u);   // the bit after the code
    }
  }
}

TEST(AvcSyntaxTest, ElementsWriteTheirCodesAndCountThem) {
  struct Case {
    char const* name;
    // The count is taken before encode() runs, so nBits() is shown to work from the value alone
    // and not from a length that writing left behind.
    std::function<unsigned(BitEncoder&)> write;   // returns nBits before writing
    // The expected code is the value plus one in binary, after one zero fewer than it has digits.
    // For 255 that is 256, nine digits after eight zeros, 17 bits; for 0xFFFFFFFF it is 2^32, 33
    // digits after 32 zeros, 65 bits, so the coded number itself no longer fits in 32 bits.
    char const* bits;
  } const cases[] = {
      {"ue 0", [](BitEncoder& w) { DataElem_ue<uint8_t, 0> e(0); unsigned n = e.nBits(); e.encode(w); return n; }, "1"},
      {"ue 3", [](BitEncoder& w) { DataElem_ue<uint8_t, 0> e(3); unsigned n = e.nBits(); e.encode(w); return n; }, "00100"},
      {"ue 8-bit 255 takes 17 bits",
       [](BitEncoder& w) { DataElem_ue<uint8_t, 0> e(255); unsigned n = e.nBits(); e.encode(w); return n; },
       "00000000 1 00000000"},
      {"ue 32-bit 65535",
       [](BitEncoder& w) { DataElem_ue<uint32_t, 0> e(65535); unsigned n = e.nBits(); e.encode(w); return n; },
       "0000000000000000 1 0000000000000000"},
      {"ue 32-bit largest value takes 65 bits",
       [](BitEncoder& w) { DataElem_ue<uint32_t, 0> e(0xFFFFFFFFu); unsigned n = e.nBits(); e.encode(w); return n; },
       "00000000000000000000000000000000 1 00000000000000000000000000000000"},
      {"chroma_format_idc 3",
       [](BitEncoder& w) { DataElem_ue<Chroma_format_idc, chroma420Idc> e(chroma444Idc); unsigned n = e.nBits(); e.encode(w); return n; },
       "00100"},
      {"se -2", [](BitEncoder& w) { DataElem_se<int8_t, 0> e(-2); unsigned n = e.nBits(); e.encode(w); return n; }, "00101"},
      {"se +63", [](BitEncoder& w) { DataElem_se<int8_t, 0> e(63); unsigned n = e.nBits(); e.encode(w); return n; },
       "000000 1111110"},
      {"u(4) of 0x1F keeps the low bits",
       [](BitEncoder& w) { DataElem<4, uint8_t, 0> e(0x1F); unsigned n = e.nBits(); e.encode(w); return n; }, "1111"},
      {"u(8) profile", [](BitEncoder& w) { DataElem<8, Profile_idc, profileNone> e(profileHigh422); unsigned n = e.nBits(); e.encode(w); return n; },
       "01111010"},
      {"u(1) of a 255 flag", [](BitEncoder& w) { DataElem<1, uint8_t, 255> e; unsigned n = e.nBits(); e.encode(w); return n; }, "1"},
      {"u(32)", [](BitEncoder& w) { DataElem<32, uint32_t, 0> e(0x80000001u); unsigned n = e.nBits(); e.encode(w); return n; },
       "10000000000000000000000000000001"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    unsigned n = c.write(w);
    std::string want = stripSpaces(c.bits);
    // The size check covers nBits() and the next one the bits themselves; n also says how many
    // bits bitText takes from the writer, so that padding in the last byte stays out of the
    // comparison.
    EXPECT_EQ(n, want.size());
    EXPECT_EQ(bitText(w.bytes(), n), want);
  }
  // Copying takes the value and the length of the last code.
  DataElem_ue<uint8_t, 0> a(9), b;
  Writer w;
  // Encoding before the copy gives a a code length to hand over. 9 is coded as 10, binary 1010,
  // after three zeros, which makes the 7 bits expected of b.
  a.encode(w);
  b = a;
  EXPECT_EQ(static_cast<uint8_t>(b), 9);
  EXPECT_EQ(b.getCodedBits(), 7u);
  // An exponent past 31 wraps here: 33 gives the same 2 as 33 % 32 = 1 would.
  EXPECT_EQ(SyntaxElem_ue::pow2(33), 2u);
  bool flag = false;
  ::assign(flag, 256u);
  // 256 has a zero low byte, so this holds only if the flag is set from the whole number being
  // nonzero and not from a value first cut to 8 bits. The integer assignment below does keep just
  // the low bits, 0x34 of 0x1234.
  EXPECT_TRUE(flag);
  uint8_t narrow = 0;
  ::assign(narrow, 0x1234u);
  EXPECT_EQ(narrow, 0x34);
}

// ---- SPS, VUI, HRD --------------------------------------------------------------

Bits baselineHeader(unsigned profile = 66) {
  // In order: profile_idc, eight zero bits for constraint flags and reserved bits, level_idc 30
  // and parameter set id 0, 25 bits in all. What the caller appends starts right after the id,
  // which is where the High profiles place their chroma block.
  Bits b;
  return b.u(8, profile).u(4, 0).u(4, 0).u(8, 30).ue(0);
}

// 720x576 Baseline: 59 bits of syntax.
Bits baseline720x576() {
  // Sizes are in macroblocks less one: 720 / 16 - 1 = 44 and 576 / 16 - 1 = 35, each an 11-bit
  // code. With the 25 header bits, 1 + 3 + 3 + 1 bits before the sizes and four flags after them,
  // the sum is 59.
  Bits b = baselineHeader();
  return b.ue(0).ue(2).ue(1).u(1, 0).ue(44).ue(35).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
}

// The RBSP that SpsRbspEncoder makes of the message.
Bytes encodeSps(SpsMessage& sps) {
  std::vector<unsigned char> buf(4096);
  SpsRbspEncoder enc(buf.data(), static_cast<unsigned>(buf.size()));
  // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and so cannot stand in a
  // function that returns Bytes.
  EXPECT_TRUE(enc.addMessage(sps));
  // Ends the RBSP with its stop bit and zero padding. It has to come before nOccupied() is read,
  // as the result is compared with streams that end in trailing().
  EXPECT_TRUE(enc.cauterize());
  return Bytes(buf.begin(), buf.begin() + enc.nOccupied());
}

TEST(AvcSyntaxTest, SpsDecodesEncodesAndCounts) {
  // Baseline 720x576.
  {
    Bits b = baseline720x576();
    ASSERT_EQ(b.size(), 59u);
    b.trailing();
    Reader r(b);
    SpsMessage sps;
    ASSERT_TRUE(sps.decode(r));
    EXPECT_TRUE(sps.isValid());
    EXPECT_EQ(static_cast<Profile_idc>(sps.profile_idc), profileBaseline);
    EXPECT_EQ(sps.pic_order_cnt_type, 2);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 44);
    EXPECT_EQ(sps.pic_height_in_map_units_minus1, 35);
    // 59 bits plus the stop bit make 60, padded to 64, so size() counts the trailing bits too.
    EXPECT_EQ(sps.size(), 8u);
    EXPECT_EQ(encodeSps(sps), b.bytes());
    // reset() makes it invalid and keeps every value.
    sps.reset();
    EXPECT_FALSE(sps.isValid());
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 44);
    EXPECT_EQ(sps.level_idc, 30);
  }
  // 3840x2160: the picture size needs more than 8 bits.
  {
    Bits b = baselineHeader(100);
    // 239 would fit in a byte, but its code is that of 240, with seven leading zeros, one more
    // than an 8-bit element accepts; 134, coded as 135, has seven as well. The empty log below
    // shows that neither was cut short.
    b.ue(1).ue(0).ue(0).u(1, 0).u(1, 0).ue(0).ue(0).ue(2).ue(4).u(1, 0).ue(239).ue(134).u(1, 1).u(1, 1).u(1, 1)
        .ue(0).ue(0).ue(0).ue(4).u(1, 0).trailing();
    Reader r(b);
    vxtest::LogCapture log;
    SpsMessage sps;
    ASSERT_TRUE(sps.decode(r));
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 239);
    EXPECT_EQ(sps.pic_height_in_map_units_minus1, 134);
    EXPECT_EQ(sps.frame_crop_bottom_offset, 4u);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(encodeSps(sps), b.bytes());
  }
  // profile_idc 244 (and every profile built on High) opens the chroma
  // block: the fields after it are read from their own bits.
  for (int profile : {244, 44, 83, 86, 118, 128, 134, 135, 138, 139}) {
    Bits b = baselineHeader(profile);
    // The first 3 is chroma_format_idc, followed by the one colour plane flag that 4:4:4 adds. If
    // the block were not opened, that same 3 would land in log2_max_frame_num_minus4 and satisfy
    // its check, so the chroma format and bit depth checks are the ones that tell the cases apart.
    b.ue(3).u(1, 0).ue(2).ue(2).u(1, 0).u(1, 0).ue(3).trailing();
    Reader r(b);
    SpsMessage sps;
    vxtest::LogCapture log;   // the rest of this SPS is not given
    sps.decode(r);
    EXPECT_EQ(static_cast<Chroma_format_idc>(sps.chroma_format_idc), chroma444Idc) << profile;
    EXPECT_EQ(sps.bit_depth_luma_minus8, 2u) << profile;
    EXPECT_EQ(sps.log2_max_frame_num_minus4, 3) << profile;
  }
  // pic_order_cnt_type 1 with offsets, written back the same.
  {
    Bits b = baselineHeader();
    // The ue(3) after the two single offsets is the cycle length, and it must match the three se()
    // values that follow. -100000 maps to 200000, whose code has 17 leading zeros, so these
    // offsets need 32-bit elements.
    b.ue(0).ue(1).u(1, 1).se(-2).se(5).ue(3).se(-100000).se(0).se(7).ue(1).u(1, 0).ue(10).ue(8).u(1, 1).u(1, 0)
        .u(1, 0).u(1, 0).trailing();
    Reader r(b);
    SpsMessage sps;
    ASSERT_TRUE(sps.decode(r));
    EXPECT_EQ(sps.offset_for_non_ref_pic, -2);
    // Signed values map to code numbers as 2v - 1 when positive and -2v otherwise, so -2 becomes
    // 4.
    EXPECT_EQ(sps.offset_for_non_ref_pic.getUsFromSigned(), 4u);
    EXPECT_EQ(sps.offset_for_ref_frame[0], -100000);
    EXPECT_EQ(sps.offset_for_ref_frame[2], 7);
    EXPECT_EQ(encodeSps(sps), b.bytes());
    EXPECT_EQ(sps.size(), b.bytes().size());
  }
}

TEST(AvcSyntaxTest, ScalingListsOf444ReadEightFlags) {
  // High 4:4:4: list 0 ends early (its third delta makes nextScale 0), list 2
  // asks for the default matrix, list 6 is an 8x8 list; the others are absent.
  Bits b = baselineHeader(144);
  b.ue(3).u(1, 0).ue(2).ue(2).u(1, 0).u(1, 1);
  // Each delta is added to the last scale, which starts at 8: 8 + 2 = 10, 10 + 3 = 13, 13 - 13 =
  // 0. The zero ends the list, and the entries from index 2 on repeat 13.
  b.u(1, 1).se(2).se(3).se(-13);   // list 0: 10, 13, then 13 repeated
  // For list 2 the very first delta gives 8 - 8 = 0. A zero at the first entry means the default
  // matrix, whereas a later zero means repeating the last scale.
  b.u(1, 0).u(1, 1).se(-8);        // list 1 absent, list 2 default
  b.u(1, 0).u(1, 0).u(1, 0);       // lists 3 to 5
  b.u(1, 1);                       // list 6: 64 entries of 8 + j % 4
  // The stream carries differences and not scales, so last follows the previous entry. The entries
  // cycle 8, 9, 10, 11, which makes the deltas 0, 1, 1, 1, then -3 at each restart; entry 63 is 8
  // + 63 % 4 = 11.
  int last = 8;
  for (int j = 0; j < 64; ++j) {
    b.se(8 + j % 4 - last);
    last = 8 + j % 4;
  }
  b.u(1, 0);                       // list 7; no flags 8 to 11 follow
  // A decoder that read four more list flags would take them from the start of ue(5), and
  // log2_max_frame_num_minus4 would not come out as 5. The width 10 checks that the position still
  // holds further on.
  b.ue(5).ue(2).ue(1).u(1, 0).ue(10).ue(8).u(1, 1).u(1, 1).u(1, 0).u(1, 0).trailing();
  Reader r(b);
  SpsMessage sps;
  // Set before decoding so that the later check for 0 proves the entry was cleared, and did not
  // merely keep its initial value.
  sps.scalingList4x4[1].entries[0] = 99;   // an absent list is cleared
  ASSERT_TRUE(sps.decode(r));
  EXPECT_EQ(static_cast<Chroma_format_idc>(sps.chroma_format_idc), chroma444Idc);
  EXPECT_EQ(sps.log2_max_frame_num_minus4, 5);
  EXPECT_EQ(sps.pic_width_in_mbs_minus1, 10);
  int32_t const* l0 = sps.scalingList4x4[0].entries;
  EXPECT_EQ(l0[0], 10);
  EXPECT_EQ(l0[1], 13);
  EXPECT_EQ(l0[15], 13);
  EXPECT_FALSE(sps.scalingList4x4[0].useDefaultScalingMatrixFlag);
  EXPECT_EQ(sps.scalingList4x4[1].entries[0], 0);
  EXPECT_TRUE(sps.scalingList4x4[2].useDefaultScalingMatrixFlag);
  EXPECT_EQ(sps.scalingList8x8[0].entries[63], 11);
  // Written back in full; read again, every entry and flag is the same.
  Bytes out = encodeSps(sps);
  // The bytes differ because list 0 was given by three deltas and comes back with all its entries.
  // The comparison therefore goes through a second decode, and encoding that result must give the
  // same bytes again.
  EXPECT_NE(out, b.bytes());
  EXPECT_EQ(sps.size(), out.size());
  Reader again(out);
  SpsMessage sps2;
  ASSERT_TRUE(sps2.decode(again));
  for (unsigned i = 0; i < 6; ++i) {
    // memcmp counts bytes: 16 entries of int32_t are 64 here, and 64 entries are 256 for the 8x8
    // list.
    EXPECT_EQ(memcmp(sps2.scalingList4x4[i].entries, sps.scalingList4x4[i].entries, 64), 0) << i;
    EXPECT_EQ(sps2.scalingList4x4[i].useDefaultScalingMatrixFlag, sps.scalingList4x4[i].useDefaultScalingMatrixFlag);
  }
  EXPECT_EQ(memcmp(sps2.scalingList8x8[0].entries, sps.scalingList8x8[0].entries, 256), 0);
  EXPECT_EQ(encodeSps(sps2), out);
}

// A VUI with NAL HRD parameters of cpbCnt schedules.
Bits spsWithHrd(unsigned cpbCntMinus1, bool alignAfterRefusal) {
  Bits b = baselineHeader();
  b.ue(0).ue(2).ue(1).u(1, 0).ue(44).ue(35).u(1, 1).u(1, 1).u(1, 0).u(1, 1);
  b.u(1, 1).u(8, 255).u(16, 16).u(16, 11);   // extended SAR
  b.u(1, 0).u(1, 0).u(1, 0);                 // overscan, signal type, chroma location
  b.u(1, 1).u(32, 1001).u(32, 60000).u(1, 1);
  b.u(1, 1).ue(cpbCntMinus1).u(4, 2).u(4, 3);
  // Up to 32 schedules are written, for minus1 values 0 to 31. With 32 the stream leaves out both
  // the schedules and the four length fields, as the reader refuses the count and gives up on the
  // rest of the record.
  if (cpbCntMinus1 < 32) {
    // Each schedule gets its own values so that a shifted index shows: schedule 31 has bit rate
    // 1000 + 31 = 1031, and its cbr flag is set because 31 is odd.
    for (unsigned i = 0; i <= cpbCntMinus1; ++i) b.ue(1000 + i).ue(2000 + i).u(1, i & 1);
    b.u(5, 23).u(5, 23).u(5, 5).u(5, 24);
  } else if (alignAfterRefusal) {
    while (b.size() % 8) b.u(1, 1);   // whatever the rest of the byte holds
  }
  b.u(1, 0).u(1, 0).u(1, 1).u(1, 0).trailing();   // vcl, low delay, pic_struct, restriction
  return b;
}

TEST(AvcSyntaxTest, HrdScheduleCountsAndTimingSetter) {
  {
    Bits b = spsWithHrd(31, false);
    Reader r(b);
    SpsMessage sps;
    ASSERT_TRUE(sps.decode(r));
    Hrd_parameters const& hrd = sps.vui.nal_hrd_parameters;
    EXPECT_EQ(hrd.cpb_cnt_minus1, 31);
    EXPECT_EQ(hrd.schedules[31].bit_rate_value_minus1, 1031u);
    EXPECT_TRUE(hrd.schedules[31].cbr_flag);
    EXPECT_EQ(hrd.time_offset_length, 24);
    EXPECT_TRUE(sps.vui.pic_struct_present_flag);
    EXPECT_EQ(sps.vui.sar_width, 16);
    EXPECT_EQ(encodeSps(sps), b.bytes());
  }
  {
    Bits b = spsWithHrd(32, true);
    Reader r(b);
    SpsMessage sps;
    Hrd_parameters lone;
    EXPECT_TRUE(sps.decode(r));   // the SPS stays valid
    EXPECT_EQ(sps.vui.nal_hrd_parameters.cpb_cnt_minus1, 32);
    // The padding before the boundary is all ones and the flags after it are 0, 0, 1, 0. A decoder
    // that went on reading without aligning would take padding bits for these flags.
    EXPECT_TRUE(sps.vui.pic_struct_present_flag);   // read from the next byte boundary
    Writer w;
    EXPECT_FALSE(sps.vui.nal_hrd_parameters.encode(w));
    // The 11 is the code of 32, coded as 33 with five leading zeros; 8 is the two 4-bit scales and
    // 20 the four 5-bit lengths. No schedule is counted for a refused number of them.
    EXPECT_EQ(sps.vui.nal_hrd_parameters.nBits(), 11u + 8 + 20);
  }
  // Set_TimingInfo re-encodes with the timing of 59.94 ticks.
  {
    Bits b = baselineHeader();
    b.ue(0).ue(2).ue(1).u(1, 0).ue(44).ue(35).u(1, 1).u(1, 1).u(1, 0).u(1, 1);
    // Nine zero flags make an empty VUI. There is no low delay flag among them, because it is
    // present only when one of the two HRD records is.
    b.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).trailing();
    Reader r(b);
    SpsMessage sps;
    ASSERT_TRUE(sps.decode(r));
    EXPECT_TRUE(sps.vui.Set_TimingInfo(1001, 60000, true));
    EXPECT_TRUE(sps.vui.Set_AspectRatioInfo(aspectRatioExtendedSar, 1, 1));
    Bytes out = encodeSps(sps);
    // The setters switch on fields that were absent from the decoded stream, 65 bits of timing and
    // 40 of aspect ratio, and size() has to include them to match what the encoder writes.
    EXPECT_EQ(out.size(), sps.size());
    Reader again(out);
    SpsMessage sps2;
    ASSERT_TRUE(sps2.decode(again));
    EXPECT_TRUE(sps2.vui.timing_info_present_flag);
    EXPECT_EQ(sps2.vui.num_units_in_tick, 1001u);
    EXPECT_EQ(sps2.vui.time_scale, 60000u);
    EXPECT_TRUE(sps2.vui.fixed_frame_rate_flag);
    EXPECT_EQ(static_cast<Aspect_ratio_idc>(sps2.vui.aspect_ratio_idc), aspectRatioExtendedSar);
    EXPECT_EQ(sps2.vui.sar_height, 1);
    EXPECT_FALSE(sps2.vui.pic_struct_present_flag);
  }
}

// ---- NAL framing ----------------------------------------------------------------

TEST(AvcSyntaxTest, EmulationPreventionVectorsAndRoundTrips) {
  struct Case {
    char const* raw;
    char const* escaped;
  } const inserts[] = {
      {"00 00 00", "00 00 03 00"},
      {"00 00 01", "00 00 03 01"},
      {"00 00 02", "00 00 03 02"},
      {"00 00 03", "00 00 03 03"},
      {"00 00 04", "00 00 04"},
      {"00 00 00 00 01", "00 00 03 00 00 03 01"},
      {"11 00 00", "11 00 00"},
      {"00 00 00 00 00 00", "00 00 03 00 00 03 00 00"},
  };
  for (auto const& c : inserts) {
    SCOPED_TRACE(c.raw);
    Bytes raw = hex(c.raw), want = hex(c.escaped);
    // Ample room, so that these cases test the placing of the 03 bytes and not the limit. The
    // count of zeros starts anew after each inserted byte: five bytes 00 00 00 00 01 get two of
    // them. A pair of zeros at the very end gets none.
    Bytes out(raw.size() * 2 + 4);
    unsigned n = 0;
    ASSERT_TRUE(NalUnitEncoder::InsertEmulationPreventionBytes(raw.data(), static_cast<unsigned>(raw.size()),
                                                               out.data(), static_cast<unsigned>(out.size()), &n));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), want);
    EXPECT_EQ(avcseitest::unescape(want), raw);
  }
  struct Removal {
    char const* in;
    char const* out;
  } const removals[] = {
      {"00 00 03 01", "00 00 01"},
      {"00 00 03 03", "00 00 03"},
      {"00 00 00 03", "00 00 00 03"},
      {"00 00 03 00 00 03", "00 00 00 00"},
      {"03 00 00 03", "03 00 00"},
  };
  // An 03 is dropped after exactly two zeros, also when it is the last byte, but stays after
  // three, as 00 00 00 03 shows.
  for (auto const& c : removals) EXPECT_EQ(avcseitest::unescape(hex(c.in)), hex(c.out)) << c.in;

  // Random buffers rich in small bytes: removal undoes insertion, and the
  // escaped form holds no 00 00 0x with x up to 2.
  std::mt19937 rng(20231);
  for (int iter = 0; iter < 400; ++iter) {
    Bytes raw(1 + rng() % 300);
    // About two bytes in three are drawn from 0 to 3, which makes runs of zeros followed by a
    // small byte common; uniform bytes would seldom need an escape.
    for (auto& v : raw) v = static_cast<unsigned char>(rng() % 3 ? rng() % 4 : rng());
    // At worst one byte is inserted for every two of input, in a run of zeros, so half as much
    // again is enough.
    Bytes esc(raw.size() * 3 / 2 + 2);
    unsigned n = 0;
    ASSERT_TRUE(NalUnitEncoder::InsertEmulationPreventionBytes(raw.data(), static_cast<unsigned>(raw.size()),
                                                               esc.data(), static_cast<unsigned>(esc.size()), &n));
    esc.resize(n);
    // Written as i + 2 < size because size - 2 is unsigned and would wrap for an escaped buffer of
    // one byte.
    for (size_t i = 0; i + 2 < esc.size(); ++i)
      ASSERT_FALSE(esc[i] == 0 && esc[i + 1] == 0 && esc[i + 2] <= 2) << iter << " at " << i;
    ASSERT_EQ(avcseitest::unescape(esc), raw) << iter;
  }

  // Insertion stops at the room it has; nothing past dstLen is written.
  Bytes raw = hex("00 00 00 00 00 00");
  // Six zeros escape to 00 00 03 00 00 03 00 00, 8 bytes, so rooms of 6 and 7 both fall short. The
  // 0xEE filling shows any write past the room.
  for (unsigned room = 6; room < 8; ++room) {
    Bytes out(16, 0xEE);
    unsigned n = 0;
    EXPECT_FALSE(NalUnitEncoder::InsertEmulationPreventionBytes(raw.data(), 6, out.data(), room, &n));
    for (unsigned i = room; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << room;
  }
  // Starts at 99 so that the 0 expected below must have been stored by the call. An empty input
  // succeeds even with no room at all.
  unsigned n = 99;
  Bytes out(4);
  EXPECT_TRUE(NalUnitEncoder::InsertEmulationPreventionBytes(raw.data(), 0, out.data(), 0, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(NalUnitEncoder::InsertEmulationPreventionBytes(raw.data(), 6, out.data(), 4, &n));
  EXPECT_FALSE(NalUnitEncoder::InsertEmulationPreventionBytes(nullptr, 6, out.data(), 8, &n));
  // For removal, n brings in the room and is not just a result. The six zeros hold no 03 to drop
  // and would need 6 bytes, so 3 is refused, and a null pointer leaves no room to go by.
  n = 3;
  EXPECT_FALSE(NalUnitEncoder::RemoveEmulationPreventionBytes(raw.data(), 6, out.data(), &n));
  EXPECT_FALSE(NalUnitEncoder::RemoveEmulationPreventionBytes(raw.data(), 6, out.data(), nullptr));
}

TEST(AvcSyntaxTest, NalPrefixesHeadersAndNames) {
  struct StartCode {
    char const* bytes;
    bool ok;
    unsigned length;
    unsigned type;
  } const starts[] = {
      {"00 00 01 67", true, 3, 7},
      {"00 00 00 01 06", true, 4, 6},
      {"00 00 02 67", false, 3, 0},
      {"00 00 00 00 67", false, 4, 0},
      {"00 00", false, 3, 0},   // too short for prefix and header
  };
  for (auto const& c : starts) {
    SCOPED_TRACE(c.bytes);
    Reader r(hex(c.bytes));
    // Built for three bytes on purpose: decoding 00 00 00 01 must change the prefix size to 4 by
    // itself. After a refused prefix the type stays 0.
    NalUnitPart10 nal(NalUnitPart10::Length3);
    EXPECT_EQ(nal.decode(r), c.ok);
    EXPECT_EQ(nal.getPrefixSize(), c.length);
    EXPECT_EQ(nal.getType(), c.type);
  }
  Reader lengths(hex("00 00 01 2C 65 00 FF"));
  NalUnitPart15 p15(NalUnitPart15::Length4);
  EXPECT_TRUE(p15.decode(lengths));
  // The length field is returned as it stands, 0x012C = 300, although just three bytes follow it:
  // decoding reads the prefix and header and does not need the payload to be there. The type is
  // the low five bits of 0x65, which is 5.
  EXPECT_EQ(p15.getPayloadSize(), 300u);
  EXPECT_EQ(p15.getType(), NalSliceIdr);

  struct Prefix {
    NalUnitPart15::NalUnitLength size;
    unsigned payload;
    char const* bytes;   // null: refused
  } const prefixes[] = {
      {NalUnitPart15::Length1, 254, "FF 06"},
      {NalUnitPart15::Length1, 255, nullptr},
      {NalUnitPart15::Length2, 65534, "FF FF 06"},
      {NalUnitPart15::Length2, 65535, nullptr},
      {NalUnitPart15::Length4, 0xFFFFFFFEu, "FF FF FF FF 06"},
      {NalUnitPart15::Length4, 0xFFFFFFFFu, nullptr},
      {static_cast<NalUnitPart15::NalUnitLength>(3), 1, nullptr},
  };
  // The length field covers the header byte too, so it holds payload + 1: 254 gives FF, while 255
  // would need 256 and does not fit in one byte. With four bytes, 0xFFFFFFFF + 1 would wrap to 0.
  // A refusal must leave the writer empty, with no partial prefix.
  for (auto const& c : prefixes) {
    SCOPED_TRACE(c.payload);
    Writer w;
    NalUnitPart15 nal(NalSei, c.payload, c.size);
    EXPECT_EQ(nal.encode(w), c.bytes != nullptr);
    EXPECT_EQ(w.bytes(), c.bytes ? hex(c.bytes) : Bytes{});
  }
  // The header byte is the type with nal_ref_idc above it, shifted by five: the parameter set, IDR
  // slice and prefix unit get 1, as in 0x20 | 7 = 0x27, and SEI, delimiter and filler get 0.
  struct Header {
    NalUnitType type;
    unsigned char byte;
  } const headers[] = {{NalSei, 0x06}, {NalSeqParamSet, 0x27}, {NalSliceIdr, 0x25}, {NalAud, 0x09},
                       {NalFiller, 0x0C}, {NalPrefix, 0x2E}};
  for (auto const& h : headers) {
    Writer w;
    NalUnitPart10 nal(h.type, NalUnitPart10::Length4);
    EXPECT_TRUE(nal.encode(w));
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 0, 1, h.byte})) << h.type;
  }
  // Runs past 31, the largest type a five-bit field can hold, to check values that could come only
  // from a cast.
  for (unsigned t = 0; t < 34; ++t) {
    bool valid = (t >= 1 && t <= 15) || t == 19 || t == 20;
    EXPECT_EQ(NalUnit::isValidType(static_cast<NalUnitType>(t)), valid) << t;
  }
  EXPECT_STREQ(NalUnit::toString(NalUnspecified1), "Unspecified1");
  EXPECT_STREQ(NalUnit::toString(NalSliceNonIdr), "SliceNonIdr");
  EXPECT_STREQ(NalUnit::toString(NalSeqParamSubset), "SeqParamSubset");
  EXPECT_STREQ(NalUnit::toString(static_cast<NalUnitType>(16)), "Reserved1");
  // The names number each group in one sequence across the gap: type 0 is Unspecified1 and the
  // group goes on at 24 with Unspecified2, so 31 is Unspecified9.
  EXPECT_STREQ(NalUnit::toString(static_cast<NalUnitType>(31)), "Unspecified9");
  EXPECT_STREQ(NalUnit::toString(static_cast<NalUnitType>(32)), "?");
}

TEST(AvcSyntaxTest, RbspsBecomeNalUnits) {
  // Trailing bits: after 5 pending bits, and on a whole byte.
  {
    unsigned char buf[4];
    RbspEncoder e(NalSei, buf, 4);
    // 0x15 is 10101; the stop bit and two zeros complete it to 10101100, 0xAC. On a byte boundary
    // the trailing bits take a whole byte, 0x80.
    e.encode(5, 0x15);
    ASSERT_TRUE(e.cauterize());
    EXPECT_EQ(e.nOccupied(), 1u);
    EXPECT_EQ(buf[0], 0xAC);
    ASSERT_TRUE(e.applyTrailingBits());
    EXPECT_EQ(buf[1], 0x80);
    // These 16 bits are still pending and will fill the last two bytes, so the trailing byte would
    // be a third. The refusal comes before anything is written, which is why no overflow is
    // counted.
    e.encode(16, 0);
    EXPECT_FALSE(e.applyTrailingBits());   // 2 bytes left, 3 needed
    EXPECT_EQ(e.nOverflow(), 0u);
    e.flush();
    EXPECT_FALSE(e.applyTrailingBits());   // no byte left
  }
  // Mode 2 with 4-byte lengths: the Baseline SPS of 8 bytes.
  Bits b = baseline720x576();
  b.trailing();
  Reader r(b);
  SpsMessage sps;
  ASSERT_TRUE(sps.decode(r));
  std::vector<unsigned char> work(64), out(64);
  {
    SpsRbspEncoder rbsp(work.data(), 64);
    ASSERT_TRUE(rbsp.addMessage(sps));
    NalUnitEncoder nal(out.data(), 64, NalUnitEncoder::EncodePart15, NalUnitPart15::Length4,
                       NalUnitPart10::Length3);
    ASSERT_TRUE(nal.addRbsp(rbsp));
    // The length 9 is one header byte plus the 8 bytes of the SPS. The RBSP was not cauterized by
    // the caller, yet the body must end in its trailing bits, so addRbsp() completes it.
    Bytes want = hex("00 00 00 09 27");
    Bytes body = b.bytes();
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + nal.nOccupied()), want);
    EXPECT_EQ(nal.getPrefixSize(), 4u);
  }
  // Mode 1 with 3-byte start codes: an SEI RBSP whose bytes need escapes,
  // added twice back to back.
  {
    NalUnitEncoder nal(out.data(), 64);
    EXPECT_EQ(nal.getPrefixSize(), 0u);
    SeiRbspEncoder rbsp(work.data(), 64);
    rbsp.encode(24, 0x000001);
    EXPECT_FALSE(nal.addRbsp(rbsp));   // mode 0
    nal.setMode(NalUnitEncoder::EncodePart10);
    nal.setPrefixSize(NalUnitPart10::Length3);
    // Each unit gets a new RBSP encoder over the same work buffer. This relies on addRbsp() having
    // written its bytes to out before it returns, as the third RBSP overwrites those of the
    // second.
    SeiRbspEncoder again(work.data(), 64);
    again.encode(24, 0x000001);
    ASSERT_TRUE(nal.addRbsp(again));
    SeiRbspEncoder third(work.data(), 64);
    third.encode(24, 0);
    ASSERT_TRUE(nal.addRbsp(third));
    // Escaping covers the RBSP and leaves the start codes alone. The trailing 0x80 is added first:
    // 00 00 01 80 becomes 00 00 03 01 80.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + nal.nOccupied()),
              hex("00 00 01 06 00 00 03 01 80  00 00 01 06 00 00 03 00 80"));
  }
  // An output buffer too small for the unit: refused, nothing counted.
  {
    unsigned char small[10];
    NalUnitEncoder nal(small, 10, NalUnitEncoder::EncodePart15, NalUnitPart15::Length4, NalUnitPart10::Length3);
    SpsRbspEncoder rbsp(work.data(), 64);
    ASSERT_TRUE(rbsp.addMessage(sps));
    // The unit needs 4 length bytes, 1 header byte and 8 SPS bytes, 13 against the 10 there are.
    EXPECT_FALSE(nal.addRbsp(rbsp));
    EXPECT_EQ(nal.nOccupied(), 0u);
    // A 1-byte length field cannot carry 255 bytes.
    std::vector<unsigned char> big(600), wide(300);
    NalUnitEncoder oneByte(big.data(), 600, NalUnitEncoder::EncodePart15, NalUnitPart15::Length1,
                           NalUnitPart10::Length3);
    RbspEncoder full(NalFiller, wide.data(), 300);
    for (int i = 0; i < 254; ++i) full.encode(8, 0xFF);
    EXPECT_FALSE(oneByte.addRbsp(full));   // 254 bytes and the trailing byte
    NalUnitEncoder fresh(big.data(), 600, NalUnitEncoder::EncodePart15, NalUnitPart15::Length1,
                         NalUnitPart10::Length3);
    RbspEncoder fits(NalFiller, wide.data(), 300);
    // One byte fewer than above: 253 + trailing byte + header = 255, the most the field can hold.
    // With the length byte itself the unit occupies 256.
    for (int i = 0; i < 253; ++i) fits.encode(8, 0xFF);
    ASSERT_TRUE(fresh.addRbsp(fits));
    EXPECT_EQ(fresh.nOccupied(), 256u);
    EXPECT_EQ(big[0], 0xFF);
    EXPECT_EQ(big[1], 0x0C);
  }
  // An SPS encoder refuses an SPS larger than its room.
  unsigned char tiny[7];
  SpsRbspEncoder rbsp(tiny, 7);
  // The SPS takes 60 bits with its stop bit, and 7 bytes hold 56.
  EXPECT_FALSE(rbsp.addMessage(sps));
}

// ---- Caches ---------------------------------------------------------------------

// An entry whose clone can be refused.
struct Entry : SeiDataCacheable {
  explicit Entry(int v = 0, bool c = true) : value(v), clonable(c) {}
  // The clone is allocated with new and becomes the cache's to delete; null stands for a refused
  // clone, which AddEntry() must report.
  Entry* CloneForCaching() const override { return clonable ? new Entry(*this) : nullptr; }
  int value;
  bool clonable;
};

TEST(AvcSyntaxTest, SeiCachesPoolTheirEntries) {
  SeiDataCache<Entry> cache;
  {
    Entry a(1), b(2);   // stack objects: the cache keeps copies
    ASSERT_TRUE(cache.AddEntry(a));
    ASSERT_TRUE(cache.AddEntry(b));
  }
  // Kept to compare addresses later: if entries are reused and not reallocated, the same objects
  // must turn up again after Reset(). Both pointers dangle once DeletePool() has run.
  Entry* first = cache.PeekAtEntry(0);
  Entry* second = cache.PeekAtEntry(1);
  cache.setDirty(true);
  // Sets the number of entries to 0 but keeps the pool. Iteration stops at that number, while both
  // indexed getters still reach the pooled objects, so a caller must check GetNumEntries() before
  // relying on what they return.
  cache.Reset();
  EXPECT_FALSE(cache.isDirty());
  EXPECT_EQ(cache.GetNumEntries(), 0u);
  EXPECT_EQ(cache.GetNextEntry(), nullptr);
  EXPECT_EQ(cache.PeekAtEntry(0), first);   // left over from the earlier frame
  EXPECT_EQ(cache.GetEntry(0), first);

  // Three entries into a pool of two: two assignments and one clone.
  for (int v : {10, 20, 30}) {
    Entry e(v);
    ASSERT_TRUE(cache.AddEntry(e));
  }
  EXPECT_EQ(cache.GetPoolSize(), 3u);
  EXPECT_EQ(cache.PeekAtEntry(0), first);
  EXPECT_EQ(cache.PeekAtEntry(1), second);
  EXPECT_EQ(first->value, 10);
  cache.ResetIter();
  EXPECT_EQ(cache.GetNextEntry()->value, 10);
  // GetEntry() also moves the iterator: after 10 and this fetch of entry 1, the next entry is 30
  // and not 20.
  EXPECT_EQ(cache.GetEntry(1)->value, 20);
  EXPECT_EQ(cache.GetNextEntry()->value, 30);
  EXPECT_EQ(cache.GetNextEntry(), nullptr);
  EXPECT_EQ(cache.GetEntry(3), nullptr);
  EXPECT_EQ(cache.PeekAtEntry(3), nullptr);

  // A refused clone changes nothing.
  Entry refusing(40, false);
  // All three pooled objects are in use, so a fourth entry has to be cloned. With a spare object
  // in the pool it would be assigned instead, and the refusal would not be reached.
  EXPECT_FALSE(cache.AddEntry(refusing));
  EXPECT_EQ(cache.GetNumEntries(), 3u);
  EXPECT_EQ(cache.GetPoolSize(), 3u);

  cache.DeletePool();
  EXPECT_EQ(cache.GetPoolSize(), 0u);
  EXPECT_EQ(cache.GetNumEntries(), 0u);
  EXPECT_TRUE(cache.isDirty());
  EXPECT_EQ(cache.PeekAtEntry(0), nullptr);

  // Picture timing messages are cached as themselves.
  SeiDataCache<PicTiming> timing;
  PicTiming pt(vxFrmRate25);
  pt.cpb_removal_delay = {8, 42};
  ASSERT_TRUE(timing.AddEntry(pt));
  // Changing the original after it was added must not reach the cached copy, so entry 0 still has
  // 42 while the second copy gets 43.
  pt.cpb_removal_delay.value = 43;
  ASSERT_TRUE(timing.AddEntry(pt));
  EXPECT_EQ(timing.PeekAtEntry(0)->cpb_removal_delay.value, 42u);
  EXPECT_EQ(timing.PeekAtEntry(1)->cpb_removal_delay.value, 43u);
}

}  // namespace avcsyntax_test
