// The aspect-ratio calculator, exact fractions, the migration jitter source,
// resize reasons and the capacity records of a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "media/media_doubles.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtdesc/qttimecode.h"
#include "quicktime/qtmedia/qtmediatypes.h"

namespace qtmediatypes_test_detail {

// Expected terms are compared as written, so a row must hold them in lowest terms unless the
// fraction under test was built with DontReduce.
struct Frac {
  uint32_t num, den;
};

::testing::AssertionResult same(QtFraction const& got, Frac want) {
  // equals compares the stored terms and not the ratio: 6/4 kept unreduced does not equal 3/2.
  if (got.equals(want.num, want.den)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.num << "/" << got.den << " where " << want.num << "/" << want.den
                                       << " was expected";
}

struct ApertureRow {
  uint32_t width, height, aspectNum, aspectDen;
  // Clear does not promise the full raster: 1920x1080 keeps its 1920 and 1080, but 720x486 still
  // expects a height of 480.
  bool clean;
  // A fraction because the clean width need not be whole: 1280x1080 at 16:9 gives 3776/3.
  Frac cleanWidth;
  uint32_t cleanHeight;
  // The clean display width is the clean width times the pixel aspect: for 720x486 at 4:3 clean,
  // 704 * 10/11 = 640. The production width scales the full width instead, 720 * 10/11 = 7200/11,
  // but the 720x576 4:3 row expects 2360/3, not 8640/11.
  Frac pixelAspect, cleanDisplay, productionDisplay;
};

// Every row reproduced with python3's fractions.Fraction.
ApertureRow const kApertures[] = {
    {1920, 1080, 16, 9, true, {1888, 1}, 1062, {1, 1}, {1888, 1}, {1920, 1}},
    {1920, 1080, 16, 9, false, {1920, 1}, 1080, {1, 1}, {1920, 1}, {1920, 1}},
    {1920, 1080, 4, 3, true, {1888, 1}, 1062, {3, 4}, {1416, 1}, {1440, 1}},
    {1440, 1080, 16, 9, true, {1416, 1}, 1062, {4, 3}, {1888, 1}, {1920, 1}},
    {1280, 1080, 16, 9, true, {3776, 3}, 1062, {3, 2}, {1888, 1}, {1920, 1}},
    {1280, 720, 16, 9, true, {1248, 1}, 702, {1, 1}, {1248, 1}, {1280, 1}},
    {960, 720, 32, 18, true, {936, 1}, 702, {4, 3}, {1248, 1}, {1280, 1}},
    {720, 486, 4, 3, true, {704, 1}, 480, {10, 11}, {640, 1}, {7200, 11}},
    {720, 486, 4, 3, false, {720, 1}, 480, {8, 9}, {640, 1}, {640, 1}},
    {720, 480, 16, 9, true, {704, 1}, 480, {40, 33}, {2560, 3}, {9600, 11}},
    {720, 576, 16, 9, true, {41472, 59}, 576, {118, 81}, {1024, 1}, {9440, 9}},
    {720, 576, 16, 9, false, {41472, 59}, 576, {118, 81}, {1024, 1}, {9440, 9}},
    {720, 576, 4, 3, false, {704, 1}, 576, {12, 11}, {768, 1}, {2360, 3}},
    {720, 576, 5, 4, true, {704, 1}, 576, {45, 44}, {720, 1}, {8100, 11}},
    {352, 240, 4, 3, true, {352, 1}, 240, {10, 11}, {320, 1}, {320, 1}},
};

}  // namespace qtmediatypes_test_detail

TEST(QtAspectRatio, CleanAperturePixelAspectAndDisplayWidths) {
  using namespace qtmediatypes_test_detail;
  for (ApertureRow const& r : kApertures) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " " + std::to_string(r.aspectNum) + ":" +
                 std::to_string(r.aspectDen) + (r.clean ? " clean" : ""));
    QtAspectRatioCalculator calc;
    EXPECT_TRUE(calc.calculate(r.width, r.height, r.aspectNum, r.aspectDen, r.clean));
    EXPECT_TRUE(same(calc.cleanWidth, r.cleanWidth));
    EXPECT_EQ(r.cleanHeight, calc.cleanHeight);
    EXPECT_TRUE(same(calc.pixelAspect, r.pixelAspect));
    EXPECT_TRUE(same(calc.cleanDisplayWidth, r.cleanDisplay));
    EXPECT_TRUE(same(calc.productionDisplayWidth, r.productionDisplay));
  }
}

TEST(QtFractionValue, ReductionZeroDenominatorsAndWideProducts) {
  using namespace qtmediatypes_test_detail;
  // A zero denominator is taken as 1, whether or not the fraction is reduced.
  EXPECT_TRUE(same(QtFraction(6, 0, QtFraction::DontReduce), {6, 1}));
  EXPECT_TRUE(same(QtFraction(6, 0), {6, 1}));
  EXPECT_TRUE(QtFraction(6, 4).equals(3, 2));
  EXPECT_FALSE(QtFraction(6, 4, QtFraction::DontReduce).equals(3, 2));
  EXPECT_TRUE(same(QtFraction(0, 7), {0, 1}));
  EXPECT_TRUE(same(QtFraction(), {1, 1}));
  EXPECT_TRUE(same(QtFraction(9), {9, 1}));
  EXPECT_EQ(2, static_cast<int>(QtFraction(7, 3)));
  // Products whose 32-bit form would overflow come out exact.
  struct Row {
    char const* what;
    // In the wide numerator row, 2^24 * 7 * 2^10 needs more than 32 bits before the common factors
    // cancel to 1024/1. Dividing by zero gives 3/0, which ends as 3/1 like any zero denominator.
    QtFraction got;
    Frac want;
  } const rows[] = {
      {"small product", QtFraction(2, 3) * QtFraction(9, 4), {3, 2}},
      {"small quotient", QtFraction(2, 3) / QtFraction(4, 9), {3, 2}},
      {"small scale", QtFraction(5, 6) * 4u, {10, 3}},
      {"wide numerator", QtFraction(1u << 24, 7) * QtFraction(7u << 10, 1u << 24), {1024, 1}},
      {"wide quotient", QtFraction(1u << 30, 7) / QtFraction(1u << 30, 11), {11, 7}},
      {"wide scale", QtFraction(1u << 30, 3) * 6u, {1u << 31, 1}},
      {"by zero", QtFraction(3, 4) / QtFraction(0), {3, 1}},
  };
  for (Row const& r : rows) EXPECT_TRUE(same(r.got, r.want)) << r.what;
}

TEST(QtRand, SequenceAndSharedUse) {
  Rand r(1);
  // The increment returns the value of the state before the step: 1 >> 16 is 0.
  EXPECT_EQ(0u, r++);
  EXPECT_EQ(1u * 214013u + 2531011u, r.state());
  // The state is now 2745024, and 2745024 >> 16 is 41.
  EXPECT_EQ(41u, r.value());
  // Values stay in 0..32767 and follow the plain recurrence.
  uint32_t s = 0xdeadbeef;
  Rand seq(s);
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = seq++;
    EXPECT_EQ((s >> 16) & 0x7fffu, v);
    EXPECT_LE(v, 32767u);
    // The mirror steps after the comparison, since seq++ reports the old state; unsigned
    // arithmetic wraps modulo 2^32.
    s = s * 214013u + 2531011u;
  }
  // Writers on several threads share one: together they get exactly the
  // values of the single-threaded sequence, none lost or repeated.
  constexpr int kThreads = 4, kEach = 20000;
  Rand shared(12345);
  // Sized before the threads start, so each one appends to its own vector without a lock and the
  // outer vector never moves.
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(shared++);
    });
  // The vectors may be read only once every writer has finished.
  for (auto& th : threads) th.join();
  std::vector<uint32_t> all, want;
  for (auto& g : got) all.insert(all.end(), g.begin(), g.end());
  Rand plain(12345);
  for (int i = 0; i < kThreads * kEach; ++i) want.push_back(plain++);
  // Threads interleave in no fixed order, so both lists are sorted; a lost or repeated value would
  // still show.
  std::sort(all.begin(), all.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, all);
  // Equal end states show that all 80000 steps took effect on the shared generator.
  EXPECT_EQ(plain.state(), shared.state());
}

TEST(QtResizeValues, ReasonsStrengthsAndTreeSize) {
  QtResizeReq req(5);
  // only asks whether no bit lies outside the mask: 5 fits within 7, but its bit 0 lies outside 4.
  EXPECT_TRUE(req.only(7));
  EXPECT_FALSE(req.only(4));
  EXPECT_TRUE(req.isSet(4));
  EXPECT_FALSE(req.isSet(2));
  EXPECT_STREQ("req=0x5{ smpl edts}", req.toString().get());
  EXPECT_STREQ("req=0x3f{ smpl stsc edts trk ud reszNoFlush}", QtResizeReq(63).toString().get());
  req.clear(1);
  EXPECT_EQ(4u, req.value());
  // reset hands back the pending reasons and leaves the request empty.
  QtResizeReq taken = req.reset();
  EXPECT_EQ(4u, taken.value());
  EXPECT_TRUE(req.none());
  EXPECT_FALSE(req.any());

  QtResizeAction action;
  EXPECT_FALSE(action.any());
  action = QtResizeAction::relocate;
  EXPECT_EQ(2u, action.value());
  EXPECT_TRUE(action.any());

  QtTreeSize t(true);
  EXPECT_TRUE(t.apply);
  EXPECT_EQ(0u, t.size);
  EXPECT_EQ(0u, t.offset);

  QtTimeCode tc(10, 20, 30, 12, true, true);
  EXPECT_EQ(10u, tc.hour());
  EXPECT_EQ(20u, tc.min());
  EXPECT_EQ(30u, tc.sec());
  EXPECT_EQ(12u, tc.frames());
}

TEST(QtCapacity, SecondsPerTrackAndTheirSum) {
  using mediatest::FakeClip;
  FakeClip audio;   // 48 kHz
  FakeClip video;
  video.setSampleRate(25);
  FakeClip broken;
  // Without a rate the seconds come out as 0 instead of a division by zero, while the longest
  // length is kept.
  broken.setTicksPerSample(0);   // no media rate
  SampleCapacity a{false, 96000, FixedPoint<16u>(3600)};
  SampleCapacity v{true, 250, FixedPoint<16u>(7200)};
  // Seconds are samples over the clip's rate: 96000 / 48000 = 2 and 250 / 25 = 10.
  TimeCapacity ta(a, audio), tv(v, video), tb(a, broken);
  EXPECT_EQ(FixedPoint<16u>(2), ta.seconds);
  EXPECT_EQ(FixedPoint<16u>(10), tv.seconds);
  EXPECT_EQ(FixedPoint<16u>(0), tb.seconds);
  EXPECT_EQ(FixedPoint<16u>(3600), tb.longestLength);

  TimeCapacity sum;
  EXPECT_FALSE(sum.needs64Bit);
  // The largest raw value is the neutral start for a minimum, so the first track added sets the
  // limit.
  EXPECT_EQ(INT64_MAX, sum.longestLength.rawValue());
  sum += ta;
  EXPECT_FALSE(sum.needs64Bit);
  sum += tv;
  EXPECT_TRUE(sum.needs64Bit);
  // Adding keeps the larger duration, 10 and not 2 + 10, with the smaller longest length; one
  // track needing 64 bits is enough to set the flag.
  EXPECT_EQ(FixedPoint<16u>(10), sum.seconds);
  EXPECT_EQ(FixedPoint<16u>(3600), sum.longestLength);
}
