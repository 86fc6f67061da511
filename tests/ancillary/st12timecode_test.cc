// ST 12 timecode: digits and flags, counters with drop-frame and half-frame
// counting, dates in the binary groups, the 8-byte GXF form. Counters are
// checked against the formulas of libavutil's timecode code, written out
// here (av_timecode_adjust_ntsc_framenum2, av_timecode_make_string,
// av_timecode_get_smpte).
#include <gtest/gtest.h>

#include "anc_test_util.h"
#include "gxf/packets/st12timecode.h"

namespace {

struct Hmsf {
  unsigned hh, mm, ss, ff;
};

// av_timecode_make_string for an integer fps, with the drop-frame flag.
Hmsf avMakeString(long long fn, int fps, bool drop) {
  if (drop && fps % 30 == 0) {
    int dropFrames = fps / 30 * 2;
    int per10Min = fps / 30 * 17982;
    long long d = fn / per10Min, m = fn % per10Min;
    // d counts whole ten-minute blocks, which skip nine times dropFrames labels each, and m is the
    // rest. With fn 1800 at 30 fps, (1800 - 2) / 1798 is 1, so 2 is added and the result reads
    // 00:01:00.02; fn 1799 adds nothing. For m below dropFrames the numerator is negative and
    // truncates to 0, so these variables must stay signed.
    fn += 9LL * dropFrames * d + dropFrames * ((m - dropFrames) / (per10Min / 10));
  }
  return {static_cast<unsigned>(fn / (fps * 3600LL)), static_cast<unsigned>(fn / (fps * 60LL) % 60),
          static_cast<unsigned>(fn / fps % 60), static_cast<unsigned>(fn % fps)};
}

// av_timecode_get_smpte: frames, seconds, minutes, hours bytes, most
// significant first; the field bit above 30 fps goes to bit 7 (50 fps) or
// bit 23 (other rates).
unsigned avGetSmpte(int fps, bool drop, unsigned hh, unsigned mm, unsigned ss, unsigned ff) {
  unsigned tc = 0;
  if (fps > 30) {
    // The digits hold half the frame index and an odd index sets the field bit: 45 becomes frame
    // 22 with the bit set.
    if (ff % 2 == 1) tc |= fps == 50 ? 1u << 7 : 1u << 23;
    ff /= 2;
  }
  hh %= 24;
  tc |= (drop ? 1u : 0u) << 30;
  tc |= (ff / 10) << 28 | (ff % 10) << 24 | (ss / 10) << 20 | (ss % 10) << 16;
  tc |= (mm / 10) << 12 | (mm % 10) << 8 | (hh / 10) << 4 | (hh % 10);
  return tc;
}

unsigned packed(ST12Timecode const& tc) {
  // Same byte order as avGetSmpte, so the two words compare directly. The cast makes the shift
  // into the top byte an unsigned one.
  return static_cast<unsigned>(tc.getFramesByte()) << 24 | tc.getSecondsByte() << 16 |
         tc.getMinutesByte() << 8 | tc.getHoursByte();
}

std::string text(ST12Timecode const& tc, unsigned rate) {
  FormatStr s;
  return tc.toString(rate, s).get();
}

// Every frame of a day, both directions.
TEST(St12TimecodeTest, CountersAgreeWithLibavutil) {
  struct Rate {
    int fps;
    bool drop;
    // Frames in 24 hours. A drop-frame hour at 30 fps has 6 x 17982 = 107892 frames, and 60 fps
    // has twice that.
    unsigned long long day;
  } const rates[] = {{30, true, 24 * 107892ull}, {60, true, 2 * 24 * 107892ull},
                     {25, false, 25 * 86400ull}, {50, false, 50 * 86400ull}};
  for (Rate const& r : rates) {
    unsigned mismatches = 0;
    // Stops after five mismatches per rate, so that a broken formula does not log millions of
    // failures.
    for (unsigned long long n = 0; n < r.day && mismatches < 5; ++n) {
      ST12Timecode tc(n, r.fps, r.drop);
      Hmsf want = avMakeString(static_cast<long long>(n), r.fps, r.drop);
      unsigned fps = static_cast<unsigned>(r.fps);
      if (tc.hour() != want.hh || tc.minute() != want.mm || tc.second() != want.ss ||
          tc.getFrameIndex(fps) != want.ff || tc.getCounter(fps) != n) {
        ++mismatches;
        ADD_FAILURE() << "fps " << r.fps << " n " << n << ": " << text(tc, fps);
      }
    }
  }
}

TEST(St12TimecodeTest, SpotValues) {
  struct Case {
    unsigned long long n;
    unsigned rate;
    bool drop;
    char const* text;
  } const cases[] = {
      {90000, 25, false, "01:00:00.00"},  {1799, 30, true, "00:00:59.29"},
      {1800, 30, true, "00:01:00.02"},    {17982, 30, true, "00:10:00.00"},
      {107892, 30, true, "01:00:00.00"},  {60 * 86400 - 1, 60, false, "23:59:59.59"},
      {29, 60, false, "00:00:00.29"},
  };
  for (Case const& c : cases) {
    ST12Timecode tc(c.n, c.rate, c.drop);
    EXPECT_EQ(text(tc, c.rate), c.text) << c.n;
    EXPECT_EQ(tc.isDropFrame(), c.drop);
    EXPECT_EQ(tc.getCounter(c.rate), c.n) << c.n;
  }
  // Index 59 is stored as frame 29 plus the field flag, since 59 = 2 x 29 + 1.
  ST12Timecode last(60 * 86400 - 1, 60, false);
  EXPECT_EQ(last.frame(), 29u);
  EXPECT_TRUE(last.field(60));
}

TEST(St12TimecodeTest, MaxValues) {
  // The maximum is the last counter of a day, so one less than the day's frame count. It depends
  // on the stored drop flag as well as on the rate passed in.
  ST12Timecode drop(0, 30, true), plain(0, 30, false), sixty(0, 60, false);
  EXPECT_EQ(drop.getMaxValue(30), 24u * 107892 - 1);
  EXPECT_EQ(plain.getMaxValue(30), 30u * 86400 - 1);
  EXPECT_EQ(sixty.getMaxValue(60), 60u * 86400 - 1);
  ST12Timecode dropSixty(0, 60, true);
  EXPECT_EQ(dropSixty.getMaxValue(60), 2u * 24 * 107892 - 1);
}

TEST(St12TimecodeTest, DaysGoToTheBinaryGroups) {
  // Exactly one day leaves the time at zero and puts 1 in the low byte of the user bits. Flag
  // value 4 at 25 fps is the top bit of the minutes byte.
  ST12Timecode day(25 * 86400ull, 25, false);
  EXPECT_EQ(text(day, 25), "00:00:00.00,bgFlags0x14,bg=0x1.0.0.0");
  EXPECT_EQ(day.getBGFlags(25), 4u);
  EXPECT_EQ(day.getMinutesByte(), 0x80);
  EXPECT_EQ(day.getUserbits(), 0x01u);

  // 400 days and one hour: year 1, month 1, day 5.
  ST12Timecode later(25ull * 86400 * 400 + 90000, 25, false);
  EXPECT_EQ(later.hour(), 1u);
  EXPECT_EQ(later.getUserbits(), 0x00010105u);
  bool f2, f1, f0;
  // The top minutes bit that means 4 at 25 fps means 1 at 30 fps, so the rate used for reading
  // must match the one used for writing.
  EXPECT_EQ(later.decodeBGFlags210(f2, f1, f0, 30), 1u);   // read with the other assignment
  EXPECT_TRUE(f0);
}

TEST(St12TimecodeTest, DropFlagAtOtherRatesAndFieldCount) {
  // The drop flag is kept at a rate without drop-frame counting, but the counter then comes back
  // as 0, not 1234.
  ST12Timecode pal(1234, 25, true);
  EXPECT_TRUE(pal.isDropFrame());
  EXPECT_EQ(pal.getCounter(25), 0u);
  ST12Timecode base(0, 30, false);
  base.set(0, 0, 10, 5, 30, false, 0, false);
  unsigned without = base.getCounter(30);
  base.setField(30, true);
  // At 30 fps too, the field flag counts as one more in the counter.
  EXPECT_EQ(base.getCounter(30), without + 1);
  EXPECT_EQ(base.getSecondsByte() & 0x80, 0x80);
}

// The flag goes where the rate puts it, and setField(rate, false) clears it.
TEST(St12TimecodeTest, FieldFlagFollowsItsArgument) {
  struct Case {
    unsigned rate;
    bool inHours;
  } const cases[] = {{25, true}, {50, true}, {30, false}, {60, false}};
  for (Case const& c : cases) {
    ST12Timecode tc(0, c.rate, false);
    tc.setField(c.rate, true);
    EXPECT_TRUE(tc.field(c.rate)) << c.rate;
    EXPECT_EQ((c.inHours ? tc.getHoursByte() : tc.getSecondsByte()) & 0x80, 0x80) << c.rate;
    tc.setField(c.rate, false);
    EXPECT_FALSE(tc.field(c.rate)) << c.rate;
    // All digits are zero, so a nonzero byte here could only be a flag left behind.
    EXPECT_EQ(tc.getHoursByte() | tc.getSecondsByte(), 0) << c.rate;
  }
}

TEST(St12TimecodeTest, SmpteWordsAgreeWithLibavutil) {
  struct Case {
    int fps;
    bool drop;
    unsigned hh, mm, ss, ff;
  } const cases[] = {{50, false, 10, 20, 30, 45}, {60, false, 10, 20, 30, 45},
                     {30, true, 1, 2, 3, 4},      {25, false, 23, 59, 59, 24},
                     {60, true, 0, 1, 0, 5}};
  for (Case const& c : cases) {
    ST12Timecode tc;
    tc.set(c.hh, c.mm, c.ss, c.ff, static_cast<unsigned>(c.fps), c.drop, 0, false);
    EXPECT_EQ(packed(tc), avGetSmpte(c.fps, c.drop, c.hh, c.mm, c.ss, c.ff)) << c.fps;
  }
  ST12Timecode fifty;
  fifty.set(10, 20, 30, 45, 50, false, 0, false);
  // A literal from outside the helper: frame 22, seconds 30, minutes 20, then hours 10 with the 50
  // fps field bit, 0x10 | 0x80 = 0x90.
  EXPECT_EQ(packed(fifty), 0x22302090u);
  EXPECT_EQ(fifty.getHoursByte() & 0x80, 0x80);
}

TEST(St12TimecodeTest, GxfEightBytes) {
  const unsigned char bytes[8] = {0x21, 0x43, 0x65, 0x07, 0x89, 0x01, 0x23, 0x45};
  ST12Timecode tc;
  ASSERT_TRUE(tc.decode(bytes, 8));
  // Each byte carries a time digit in its low half and a user-bits digit in its high half, units
  // first: 0x21, 0x43 give frames 0x31 and the low user byte 0x42.
  EXPECT_EQ(packed(tc), 0x31751953u);
  EXPECT_EQ(tc.getUserbits(), 0x42080642u);
  ST12Timecode copy(tc), other;
  EXPECT_FALSE(copy.decode(bytes + 1, 7));
  EXPECT_FALSE(copy.decode(nullptr, 8));
  // A refused decode, for a short length or a null pointer, leaves the earlier value in place.
  EXPECT_EQ(packed(copy), 0x31751953u);
  EXPECT_TRUE(other.set(copy));
  EXPECT_EQ(other.getUserbits(), 0x42080642u);
}

TEST(St12TimecodeTest, SetPlacesFlagsByAssignment) {
  ST12Timecode tc;
  tc.set(12, 34, 56, 12, true, false, true, 7, true);
  EXPECT_EQ(tc.hour(), 12u);
  EXPECT_EQ(tc.minute(), 34u);
  EXPECT_EQ(tc.second(), 56u);
  EXPECT_EQ(tc.frame(), 12u);
  EXPECT_TRUE(tc.isColorFrame());
  EXPECT_TRUE(tc.isDropFrame());
  EXPECT_EQ(tc.getBGFlags(30), 7u);
  EXPECT_TRUE(tc.field(30));
  EXPECT_EQ(text(tc, 30), "12:34:56.12,bgFlags0x77,cf");
  tc.set(12, 34, 56, 12, false, true, false, 2, false);
  EXPECT_EQ(tc.getBGFlags(25), 2u);
  // BCD 12 is 0x12, and flag value 2 at 25 fps adds 0x40. No bit from the previous set with flags
  // 7 remains.
  EXPECT_EQ(tc.getHoursByte(), 0x52);
}

}  // namespace
