// Timecodes: drop-frame counting against an independent reference for every
// frame of a day, frame arithmetic, and the public 64-bit codeword.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "mediatimecode.h"

namespace {

// The quotient is not a whole number, so timecodes at this rate count in nominal seconds of 30
// frames; roundedHz() below is expected to give 30 here and 60 for the next constant.
FixedPoint<16u> const kNtsc = FixedPoint<16u>(30000) / 1001u;
FixedPoint<16u> const kNtsc60 = FixedPoint<16u>(60000) / 1001u;

struct Hmsf {
  unsigned h, m, s, f;
};

// The widely used reference conversion from a frame number to a drop-frame
// timecode: add back the frame numbers skipped so far (two per minute, four
// at 60 frames, except every tenth minute), then count non-drop.
Hmsf referenceTimecode(unsigned n, unsigned fps, bool drop) {
  // Frame 1800 at 30: dropFrames is 2, d is 0, m is 1800, and (1800 - 2) / 1798 is 1, so n becomes
  // 1802, which splits into 00:01:00.02.
  if (drop) {
    unsigned dropFrames = fps / 30 * 2;
    // Ten minutes hold 18000 frame numbers less nine skips of two, 17982; at 60 both the numbers
    // and the skips double.
    int perTen = static_cast<int>(fps / 30 * 17982);
    int d = static_cast<int>(n) / perTen;
    int m = static_cast<int>(n) % perTen;
    // The arithmetic inside the parentheses must stay signed: for m of 0 or 1 the difference is
    // negative and truncates to 0, where unsigned math would wrap to a huge count.
    n += 9 * dropFrames * d + dropFrames * ((m - static_cast<int>(dropFrames)) / (perTen / 10));
  }
  // Hours are not wrapped at 24, so the result is a plain time of day only for n below one day's
  // frames.
  return Hmsf{n / (fps * 3600), n / (fps * 60) % 60, n / fps % 60, n % fps};
}

TEST(MediaTimecode, EveryFrameOfADayMatchesTheReference) {
  struct Rate {
    FixedPoint<16u> hz;
    unsigned fps;
    bool drop;
    // An hour of drop-frame time is six ten-minute blocks, 6 * 17982 = 107892 frames, and twice
    // that at 60.
    unsigned framesPerDay;
  } const rates[] = {
      {kNtsc, 30, true, 24 * 107892},
      {kNtsc60, 60, true, 24 * 2 * 107892},
      {FixedPoint<16u>(25), 25, false, 25 * 86400},
      {FixedPoint<16u>(50), 50, false, 50 * 86400},
  };
  for (Rate const& r : rates) {
    // One object is moved through the whole day with setCounter, so a field left over from the
    // previous frame would show up as a mismatch.
    MediaTimecode tc(0, r.hz, r.drop, 0);
    ASSERT_TRUE(tc.isValid());
    unsigned failures = 0;
    // Five failures end a rate early; a systematic error would otherwise print millions of lines.
    for (unsigned n = 0; n < r.framesPerDay && failures < 5; ++n) {
      tc.setCounter(static_cast<int>(n));
      Hmsf want = referenceTimecode(n, r.fps, r.drop);
      // Both directions are checked: counter to fields against the reference, and fields back to
      // the same counter.
      if (tc.hour() != want.h || tc.minute() != want.m || tc.second() != want.s || tc.frame() != want.f ||
          tc.getCounter() != static_cast<int>(n)) {
        ++failures;
        ADD_FAILURE() << "fps " << r.fps << " frame " << n << ": " << tc.toString().get() << " want " << want.h
                      << ":" << want.m << ":" << want.s << "." << want.f;
      }
    }
  }
}

TEST(MediaTimecode, SpotValues) {
  // The rows sit on the edges of the rule: 1800 skips two numbers, 17982 skips none because it
  // starts a tenth minute. Asking for drop at 25 or 24 Hz changes nothing, and hours run on past
  // 24, as 24 * 3600 * 30 frames at 24 Hz give 30 hours.
  struct Case {
    FixedPoint<16u> hz;
    bool drop;
    int counter;
    char const* text;
  } const cases[] = {
      {kNtsc, true, 1799, "00:00:59.29"},   {kNtsc, true, 1800, "00:01:00.02"},
      {kNtsc, true, 17982, "00:10:00.00"},  {kNtsc, true, 107892, "01:00:00.00"},
      {kNtsc60, true, 3600, "00:01:00.04"}, {FixedPoint<16u>(25), true, 90000, "01:00:00.00"},
      {kNtsc, false, 1800, "00:01:00.00"},  {FixedPoint<16u>(24), true, 24 * 3600 * 30, "30:00:00.00"},
  };
  for (Case const& c : cases) {
    MediaTimecode tc(static_cast<unsigned>(c.counter), c.hz, c.drop, 0);
    EXPECT_STREQ(tc.toString().get(), c.text) << c.counter;
    EXPECT_EQ(tc.getCounter(), c.counter) << c.text;
  }
  EXPECT_EQ(MediaTimecode(0, 0, 0, 0, true, kNtsc, 0).roundedHz(), 30u);
  EXPECT_EQ(MediaTimecode(0, 0, 0, 0, true, kNtsc60, 0).roundedHz(), 60u);
}

TEST(MediaTimecode, AddingFramesKeepsTheFlags) {
  // This is frame 1799, the last one before a skip, so adding one frame has to cross the gap in
  // the numbering.
  MediaTimecode tc(0, 0, 59, 29, true, true, kNtsc, 0x1234);
  EXPECT_TRUE(tc.setFlagFields(true, false, true, true));
  MediaTimecode next = tc + 1;
  EXPECT_STREQ(next.toString().get(), "00:01:00.02");
  EXPECT_TRUE(next.isColorFrame());
  EXPECT_TRUE(next.bg0());
  EXPECT_FALSE(next.bg1());
  EXPECT_TRUE(next.fieldMark());
  EXPECT_EQ(next.userbits(), 0x1234u);
  // Stepping back crosses the same gap in reverse: from 00:01:00.02 straight to 00:00:59.29.
  EXPECT_STREQ((next + -1).toString().get(), "00:00:59.29");

  MediaTimecode invalid;
  // Arithmetic on a timecode without a rate yields another invalid one instead of inventing a
  // count.
  MediaTimecode moved = invalid + 1;
  EXPECT_FALSE(moved.isValid());
  EXPECT_EQ(moved.getCounter(), 0);
  (tc + -100000).getCounter();  // before zero: meaningless but harmless
}

TEST(MediaTimecode, InvalidTimecodes) {
  MediaTimecode def;
  EXPECT_FALSE(def.isValid());
  EXPECT_STREQ(def.toString().get(), "00:00:00.00");
  EXPECT_EQ(def.getCounter(), 0);
  // Without a rate there is nothing to convert the count with, so the call is ignored.
  def.setCounter(500);
  EXPECT_EQ(def.getCounter(), 0);
  VxTcData rec;
  rec.Zero();
  // A refused encode reports false and leaves the zeroed low word as it was.
  EXPECT_FALSE(def.encodeVxTcData(rec));
  EXPECT_EQ(rec.LowWord(), 0u);

  // A rate of half a frame a second is rejected, and the constructor then drops the given time and
  // user bits too.
  MediaTimecode half(1, 2, 3, 4, false, FixedPoint<16u>(0.5), 7);
  EXPECT_FALSE(half.isValid());
  EXPECT_EQ(half.hour(), 0u);
  EXPECT_EQ(half.userbits(), 0u);
  EXPECT_FALSE(half.set(1, 2, 3, 4, FixedPoint<16u>(0), false));
  // An invalid object is not stuck: set() with a usable rate revives it, here to 3723 seconds * 25
  // + 4 = 93079 frames.
  EXPECT_TRUE(half.set(1, 2, 3, 4, FixedPoint<16u>(25), false));
  EXPECT_EQ(half.getCounter(), ((1 * 60 + 2) * 60 + 3) * 25 + 4);
  // The reverse also holds: a negative rate turns a valid object invalid.
  half.setCounter(100, FixedPoint<16u>(-1), false);
  EXPECT_FALSE(half.isValid());

  // A rate too large to count in: no division by zero, no count.
  MediaTimecode huge(5, FixedPoint<16u>(1LL << 32), false, 0);
  EXPECT_TRUE(huge.isValid());
  EXPECT_EQ(huge.getCounter(), 0);
}

TEST(MediaTimecode, RecordAtFiftyHertz) {
  MediaTimecode tc(10, 20, 30, 45, false, FixedPoint<16u>(50), 0xABCDEF01);
  tc.setFlagFields(true, true, false, false);
  VxTcData rec;
  rec.Zero();
  ASSERT_TRUE(tc.encodeVxTcData(rec));
  // The codeword counts frame pairs at 50 Hz: 45 is 22 * 2 + 1, so the frame digits hold 22 and
  // the odd one goes into the field bit, bit 27 of the high word.
  EXPECT_EQ(rec.Frames(), 22u);
  EXPECT_TRUE((rec.HighWord() >> 27) & 1u);  // bit 59
  EXPECT_EQ(rec.Hours(), 10u);
  EXPECT_EQ(rec.Userbits(), 0xABCDEF01u);
  MediaTimecode back(rec, vxFrmRate50, FixedPoint<16u>(50));
  EXPECT_EQ(back.frame(), 45u);
  EXPECT_EQ(back.second(), 30u);
  EXPECT_TRUE(back.bg0());
  EXPECT_TRUE(back.bg1());
  EXPECT_FALSE(back.bg2());
  // The mark was passed as false above, yet reads true here, because at this rate the field bit
  // carries the odd frame of the pair.
  EXPECT_TRUE(back.fieldMark());
  EXPECT_EQ(back.userbits(), 0xABCDEF01u);

  // 59.94 Hz: the field bit is bit 27.
  MediaTimecode ntsc60(0, 0, 1, 9, true, kNtsc60, 0);
  rec.Zero();
  ASSERT_TRUE(ntsc60.encodeVxTcData(rec));
  // Frame 9 is stored as pair 4 plus a set field bit, and decoding gives 4 * 2 + 1 = 9 again.
  EXPECT_EQ(rec.Frames(), 4u);
  EXPECT_TRUE((rec.LowWord() >> 27) & 1u);
  EXPECT_TRUE(rec.IsDropFrame());
  EXPECT_EQ(MediaTimecode(rec, vxFrmRate5994, kNtsc60).frame(), 9u);

  // An invalid rate still takes user bits and flags from the record.
  MediaTimecode noRate(rec, vxFrmRate5994, FixedPoint<16u>(0));
  EXPECT_FALSE(noRate.isValid());
  EXPECT_EQ(noRate.userbits(), 0u);
}

TEST(MediaTimecode, CodewordDigitsAndNibbles) {
  VxTcData rec;
  rec.Zero();
  rec.SetTime(23, 59, 59, 29, true, true);
  EXPECT_EQ(rec.Hours(), 23u);
  EXPECT_EQ(rec.Minutes(), 59u);
  EXPECT_EQ(rec.Seconds(), 59u);
  EXPECT_EQ(rec.Frames(), 29u);
  // The digits are binary coded decimal; frame 29 is 0x29, and the two flags add 0x40 and 0x80 to
  // make 0xE9.
  EXPECT_EQ(rec.Timecode(), 0x235959E9u);
  VxTcData other;
  other.Zero();
  other.InsertUserbits(0xFFFFFFFF);
  // Time and user bits share the same words, so inserting one must mask out the other; all user
  // bits are set first to expose any that get cleared.
  other.InsertTimecode(rec.Timecode());
  EXPECT_EQ(other.Timecode(), rec.Timecode());
  EXPECT_EQ(other.Userbits(), 0xFFFFFFFFu);

  rec.Init();
  EXPECT_TRUE(rec.IsInvalid());
  EXPECT_EQ(rec.GetFrameIndex(vxFrmRate25), 0u);
  // The outputs start as true and 99 so that a failed read which wrote to them would be noticed.
  bool a = true, b = true, c = true;
  EXPECT_FALSE(rec.GetFlagFields(30u, a, b, c));
  EXPECT_TRUE(a);
  unsigned h = 99;
  EXPECT_FALSE(rec.GetTime(vxFldRate50, &h, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(h, 99u);
}

TEST(MediaTimecode, FlagFieldsDependOnTheRate) {
  VxTcData rec;
  rec.Zero();
  rec.SetTime(1, 2, 3, 4, false, false);
  rec.SetFlagFields(25, true, false, false);
  bool bg0, bg1, bg2;
  ASSERT_TRUE(rec.GetFlagFields(25u, bg0, bg1, bg2));
  EXPECT_TRUE(bg0);
  ASSERT_TRUE(rec.GetFlagFields(30u, bg0, bg1, bg2));
  EXPECT_FALSE(bg0);  // bit 43 at 30, bit 27 at 25
  // All eight flag combinations are written over each other in one record, so a bit that is set
  // but never cleared again fails at the next combination.
  for (unsigned rate : {25u, 30u, 50u, 60u}) {
    for (unsigned bits = 0; bits < 8; ++bits) {
      rec.SetFlagFields(rate, bits & 1, bits & 2, bits & 4);
      ASSERT_TRUE(rec.GetFlagFields(rate, bg0, bg1, bg2));
      EXPECT_EQ(bg0, (bits & 1) != 0);
      EXPECT_EQ(bg1, (bits & 2) != 0);
      EXPECT_EQ(bg2, (bits & 4) != 0);
    }
  }
  EXPECT_FALSE(rec.GetFlagFields(vxFldRateInvalid, bg0, bg1, bg2));
  // The flags lie in the same words as the digits; after all those writes the frame number is
  // still intact.
  EXPECT_EQ(rec.Frames(), 4u);
}

TEST(MediaTimecode, UserbitsRoundTripLeavesTheTime) {
  VxTcData rec;
  rec.Zero();
  rec.SetTime(12, 34, 56, 23, 60, true, true);
  rec.SetFlagFields(60, true, true, true);
  // The mask keeps the low four bits of each byte, where digits and flags live; user bits occupy
  // the high four.
  unsigned low = rec.LowWord() & 0x0F0F0F0Fu, high = rec.HighWord() & 0x0F0F0F0Fu;
  // The fixed seed makes the 200 values the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    unsigned ub = static_cast<unsigned>(rng());
    rec.InsertUserbits(ub);
    ASSERT_EQ(rec.Userbits(), ub);
    ASSERT_EQ(rec.LowWord() & 0x0F0F0F0Fu, low);
    ASSERT_EQ(rec.HighWord() & 0x0F0F0F0Fu, high);
  }
}

TEST(MediaTimecode, GetTimeAndFieldIds) {
  VxTcData rec;
  rec.Zero();
  rec.SetTime(1, 2, 3, 4, true, false);
  rec.SetFieldId(vxFldRate50, vxField2);
  unsigned h, m, s, f, field;
  bool drop = true;
  ASSERT_TRUE(rec.GetTime(vxFldRate50, &h, &m, &s, &f, &field, &drop));
  // The drop flag is stored in the record but reported as false at 50 Hz, a rate without
  // drop-frame counting.
  EXPECT_FALSE(drop);
  EXPECT_EQ(field, unsigned(vxField2));
  EXPECT_EQ(f, 4u);
  // Outputs passed as null are skipped, so a caller may ask for just the field and the drop flag.
  ASSERT_TRUE(rec.GetTime(vxFldRate5994, nullptr, nullptr, nullptr, nullptr, &field, &drop));
  EXPECT_TRUE(drop);
  // The field was stored for 50 Hz; 59.94 Hz looks at a different bit, which is still clear.
  EXPECT_EQ(field, unsigned(vxField1));
  rec.SetFieldId(vxFldRate5994, vxField2);
  EXPECT_TRUE(rec.Field(vxFldRate5994));
  EXPECT_EQ(rec.Fields(false), 9u);
  // The same record gives 4 * 2 + 1 = 9 at 59.94 Hz but 4 at 29.97 Hz, where the field bit is not
  // part of the frame index.
  EXPECT_EQ(rec.GetFrameIndex(vxFrmRate5994), 9u);
  EXPECT_EQ(rec.GetFrameIndex(vxFrmRate2997), 4u);
  rec.SetFieldId(vxFldRate24, vxField1);  // no field bit at 24
  EXPECT_TRUE(rec.Field(60u));
}

TEST(MediaTimecode, TimeToString) {
  // 3723.5 is 3600 + 2 * 60 + 3.5 seconds; the fractions used here are exact in binary, so
  // rounding cannot blur the milliseconds.
  EXPECT_STREQ(timeToString(FixedPoint<16u>(3723.5)).get(), "01:02:03.500");
  EXPECT_STREQ(timeToString(FixedPoint<16u>(0)).get(), "00:00:00.000");
  EXPECT_STREQ(timeToString(FixedPoint<16u>(86399.25)).get(), "23:59:59.250");
}

}  // namespace
