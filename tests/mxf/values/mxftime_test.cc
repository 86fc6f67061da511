// SMPTE 12M time codes with drop-frame counting and day counts, the
// SDTI-CP time stamp and the MXF date and time.
#include <gtest/gtest.h>

#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxftime.h"
#include "mxfvalues_testutil.h"
#include "vxtest.h"

namespace mxftime_test_detail {
using Tc = MxfTypes::S12MTimecode;
using mxfvaltest::Bytes;
// Restores klvDebug when a test ends.
struct KlvDebugKeep {
  unsigned saved = klvDebug.get();
  ~KlvDebugKeep() { klvDebug.setValue(saved); }
};
}  // namespace mxftime_test_detail

TEST(MxfTimeTest, FrameCountsToTimeCodes) {
  using namespace mxftime_test_detail;
  // Drop-frame counting at 30 skips two numbers each minute except every tenth. Ten minutes are
  // therefore 18000 - 18 = 17982 frames, and an hour is six times that, 107892. Frame 1800 gets
  // the label 00:01:00.02.
  struct Case {
    unsigned long long count;
    unsigned fps;
    bool drop;
    unsigned h, m, s, f;
    // Set for the second frame of a pair at 50 or 60 frames per second, where the frame number
    // counts pairs. Count 7 at 50 is frame 3, second field.
    bool field;
  } const cases[] = {
      {107892, 30, true, 1, 0, 0, 0, false},  {1800, 30, true, 0, 1, 0, 2, false},
      {17982, 30, true, 0, 10, 0, 0, false},  {90000, 25, false, 1, 0, 0, 0, false},
      {7, 50, false, 0, 0, 0, 3, true},       {3601, 0, false, 1, 0, 1, 0, false},
      {215784, 60, true, 1, 0, 0, 0, false},  {3600, 60, true, 0, 1, 0, 2, false},
  };
  for (Case const& c : cases) {
    Tc tc(c.count, c.fps, c.drop);
    SCOPED_TRACE(c.count);
    EXPECT_TRUE(tc.isValid());
    EXPECT_EQ(tc.hour(), c.h);
    EXPECT_EQ(tc.minute(), c.m);
    EXPECT_EQ(tc.second(), c.s);
    EXPECT_EQ(tc.frame(), c.f);
    EXPECT_EQ(tc.field(c.fps), c.field ? 1u : 0u);
    EXPECT_EQ(tc.isDropFrame(), c.drop);
    // With rate 0 the count was taken as seconds, 3601 being 01:00:01, so there is no frame count
    // to get back.
    if (c.fps) {
      EXPECT_EQ(tc.getCounter(c.fps), c.count);
    }
  }
  Tc seven(7, 50, false);
  // Puts frame and field together again: 3 times 2 plus 1.
  EXPECT_EQ(seven.getFrameIndex(50), 7u);
  bool field = false;
  unsigned char bytes[8];
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(8));
  ASSERT_TRUE(seven.encode(b));
  memcpy(bytes, b.ptrBegin(), 8);
  field = bytes[3] & 0x80;   // 625-line placement: the hours byte
  EXPECT_TRUE(field);

  // One drop-frame day and one frame: BGF2 and the day in the user bits.
  Tc day(2589408ull + 1, 30, true);
  // A drop-frame day has 24 times 107892, or 2589408, frames. The count is one past that, so the
  // clock starts again at 0 with frame 1.
  EXPECT_EQ(day.hour(), 0u);
  EXPECT_EQ(day.frame(), 1u);
  EXPECT_EQ(day.getBGFlags(30), 4u);
  EXPECT_EQ(day.getUserbits(), 0x00000001u);
  EXPECT_EQ(day.getCounter(30), 1u);   // the day is not counted

  // Drop frame is kept only where it means something.
  Tc read(0, 0, 1, 5, 25, false, 0, false);
  read.setDropFrame(true);
  // Without the flag, 1 second and 5 frames at 25 would be 30. Drop frame has no meaning at this
  // rate, and the counter answers 0.
  EXPECT_EQ(read.getCounter(25), 0u);
  // The constructor from parts clears a drop flag that does not fit the rate, while the one from a
  // count, below, keeps it.
  EXPECT_FALSE(Tc(0, 0, 1, 5, 25, true, 0, false).isDropFrame());
  EXPECT_TRUE(Tc(100, 25, true).isDropFrame());
  EXPECT_EQ(Tc(100, 25, true).getCounter(25), 0u);

  // The flags are packed with BGF2 as the highest bit, so true, false, true is binary 101, or 5.
  // The decode below takes the same 5 apart.
  EXPECT_EQ(Tc::encodeBGFlags210(true, false, true), 5u);
  bool b2, b1, b0;
  Tc(0, 0, 0, 0, 30, false, 5, false).decodeBGFlags210(b2, b1, b0, 30);
  EXPECT_TRUE(b2);
  EXPECT_FALSE(b1);
  EXPECT_TRUE(b0);
}

TEST(MxfTimeTest, EveryFrameOfADayRoundTrips) {
  using namespace mxftime_test_detail;
  struct Rate {
    unsigned fps;
    bool drop;
  } const rates[] = {{30, true}, {60, true}, {25, false}, {50, false}};
  for (Rate const& r : rates) {
    // Frames in one day: 24 hours of drop-frame counting, doubled for 60, or 86400 seconds times
    // the rate. One frame more would wrap to 0 and fail the comparison.
    unsigned long long day = r.drop ? 2589408ull * (r.fps / 30) : 86400ull * r.fps;
    unsigned bad = 0;
    // The short-circuit counts every mismatch in bad but prints only the first three, so a broken
    // rate does not flood the output.
    for (unsigned long long n = 0; n < day; ++n)
      if (Tc(n, r.fps, r.drop).getCounter(r.fps) != n && bad++ < 3) ADD_FAILURE() << r.fps << " " << n;
    EXPECT_EQ(bad, 0u) << r.fps;
  }
}

TEST(MxfTimeTest, DecodeEncodeAndText) {
  using namespace mxftime_test_detail;
  using mxfvaltest::encoded;
  MxfTypes::InvalidIdRegistry none;
  // Binary-coded decimal with the frames first: 13 frames, 12 seconds, 11 minutes, 10 hours. Four
  // bytes of user bits follow, and the last byte belongs to the next item.
  Bytes const tcBytes = {0x13, 0x12, 0x11, 0x10, 1, 2, 3, 4, 0xEE};
  std::unique_ptr<KlvBuffer> b(mxfvaltest::window(tcBytes));
  Tc tc;
  EXPECT_FALSE(tc.decode(*b, 7));
  EXPECT_EQ(b->nOccupied(), 9u);
  EXPECT_TRUE(tc.decode(*b, 8, none));
  EXPECT_EQ(b->nOccupied(), 1u);
  EXPECT_EQ(mxfvaltest::text(tc.toString()), "10:11:12.13,bg!=0(0x1.2.3.4)");
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return tc.encode(k); }), Bytes(tcBytes.begin(), tcBytes.end() - 1));
  // An item longer than its value is consumed whole.
  b.reset(mxfvaltest::window(tcBytes));
  EXPECT_TRUE(tc.decode(*b, 9));
  EXPECT_EQ(b->nOccupied(), 0u);
  // An item that passes the bytes held is refused, nothing read.
  b.reset(mxfvaltest::window(tcBytes));
  EXPECT_FALSE(tc.decode(*b, 20));
  EXPECT_EQ(b->nOccupied(), 9u);

  Bytes sdti(17, 0);
  // Byte 0 is the type that getType returns. Byte 1 starts the time code with its frame number,
  // and the date follows it.
  sdti[0] = 0x82;
  sdti[1] = 0x01;
  sdti[5] = 0x07;   // day 7
  sdti[6] = 0x05;   // month 5
  sdti[7] = 0x13;   // year 13
  MxfTypes::SdtiCpTimecode cp;
  b.reset(mxfvaltest::window(sdti));
  EXPECT_FALSE(cp.decode(*b, 16));
  EXPECT_EQ(b->nOccupied(), 17u);
  EXPECT_TRUE(cp.decode(*b, 17));
  EXPECT_EQ(b->nOccupied(), 0u);
  EXPECT_EQ(cp.getType(), 0x82u);
  // The date is shown as month, day, year, while the bytes hold day, month, year.
  EXPECT_EQ(mxfvaltest::text(cp.toString()), "00:00:00.01,05/07/13");
  EXPECT_EQ(encoded([&](KlvBuffer& k) { return cp.encode(k); }), sdti);

  MxfTypes::SystemTimecode st(1, 0, 0, 0, true, 30, 0);
  EXPECT_EQ(st.getCounter(), 107892u);
  // One hour of drop-frame time is 107892 frames, and 107900 minus that is 8. With a rate of 0 the
  // counter below answers 0.
  EXPECT_EQ(st.subtractFrom(Tc(107900, 30, true)), 8);
  st.setRoundedTcBase(0);
  EXPECT_EQ(st.getCounter(), 0u);
}

TEST(MxfTimeTest, Timestamp) {
  using namespace mxftime_test_detail;
  KlvDebugKeep keep;
  klvDebug.setValue(0);
  MxfTypes::InvalidIdRegistry none;
  MxfTypes::Timestamp t(2013, 5, 7, 14, 3, 9, 125);
  // The year takes two bytes, 0x07DD being 2013. The last byte counts steps of 4 milliseconds, so
  // 125 is shown as .500.
  Bytes const want = {0x07, 0xDD, 0x05, 0x07, 0x0E, 0x03, 0x09, 0x7D};
  EXPECT_EQ(mxfvaltest::encoded([&](KlvBuffer& k) { return t.encode(k); }), want);
  EXPECT_EQ(mxfvaltest::text(t.toString()), "2013/05/07 14:03:09.500");
  std::unique_ptr<KlvBuffer> b(mxfvaltest::window(want));
  MxfTypes::Timestamp back;
  EXPECT_FALSE(back.decode(*b, 7, none));
  ASSERT_TRUE(back.decode(*b, 8, none));
  EXPECT_EQ(mxfvaltest::text(back.toString()), "2013/05/07 14:03:09.500");
  Clock::Calendar c = back.getCalendar();
  // Calendar months start at 0, so May is 4, while the stored month is 5.
  EXPECT_EQ(c.month, 4);
  EXPECT_EQ(c.milliseconds, 500);
  // Microseconds since the start of 1970, with the time stamp read as UTC.
  EXPECT_EQ(back.getTicks(), 1367935389500000ll);
  // Bit 7 replaces the text of a time stamp with a fixed one, which is why the setting is cleared
  // before the texts above are compared.
  klvDebug.setBit(7);
  EXPECT_EQ(mxfvaltest::text(back.toString()), "<suppressed for validation>");

  MxfTypes::Timestamp now(MxfTypes::Timestamp::Now);
  EXPECT_GE(now.year(), 2020u);
}
