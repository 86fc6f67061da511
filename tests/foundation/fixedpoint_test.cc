/*
 * Checks a signed 64-bit fixed-point number with 16 fraction bits, so 1.0 is stored as 65536. Most
 * expectations compare the stored integer exactly, because a printed or floating value could hide
 * an error in the last bit. Products are expected to round down, while quotients and conversions
 * from double drop the fraction toward zero. The tables sit close to the points where a plain
 * 64-bit intermediate would overflow, and the last test watches the log output of a zero divisor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/fixedpoint.h"
#include "vxtest.h"

using FP = FixedPoint<16u>;

namespace {
// Takes r as the stored integer, with no scaling: raw(65536) is 1.0, whereas FP(65536) is 65536.0.
FP raw(long long r) { return FP(r, FP::AlreadyFixed); }
}  // namespace

// Reference values from python3: products floor(a.b / 2^16) as (a*b) >> 16,
// quotients int(Fraction(a * 65536, b)) (truncation toward zero).
TEST(FixedPoint, ProductMatchesReferenceToTheLastBit) {
  struct Case { long long a, b, expect; };
  // Row one by hand: 196608 * 327680 = 64424509440, shifted right by 16 gives 983040, which is
  // 15.0. The sixth row separates floor from truncation: the exact result is about
  // -17605222138914.36, so rounding down gives ...915 where truncation would give ...914.
  Case const cases[] = {
      {196608LL, 327680LL, 983040LL},                          // 3 x 5, fast path
      {2147483647LL, 2147483647LL, 70368744112128LL},          // largest fast-path operands
      {2147483648LL, 196608LL, 6442450944LL},                  // a = 2^31: by parts
      {78187493530LL, 703710LL, 839558732177LL},
      {-196609LL, 458752LL, -1376263LL},                       // negative: floor
      {-1099511640121LL, 1049353LL, -17605222138915LL},
      {140737488355327LL, 98304LL, 211106232532990LL},
      {-1LL, -1LL, 0LL},
      {2147488308LL, 2147505784LL, 70369622230566LL},          // both above 2^31
  };
  for (auto const& c : cases) {
    EXPECT_EQ((raw(c.a) * raw(c.b)).rawValue(), c.expect) << c.a << " * " << c.b;
    // Swapping the operands matters because only one of them may be too large for the short
    // multiplication, and the result must not depend on which side it is.
    EXPECT_EQ((raw(c.b) * raw(c.a)).rawValue(), c.expect) << c.b << " * " << c.a;
    FP m = raw(c.a);
    m *= raw(c.b);
    EXPECT_EQ(m.rawValue(), c.expect);
  }
}

TEST(FixedPoint, QuotientMatchesReferenceToTheLastBit) {
  struct Case { long long a, b, expect; };
  // The dividend has to be scaled by 2^16 before dividing. For a = 2^47 that gives 2^63, one more
  // than INT64_MAX, so these rows cannot be computed with a single 64-bit shift and divide.
  Case const cases[] = {
      {140737488355328LL, 196608LL, 46912496118442LL},         // a = 2^47: split path
      {-140737488355328LL, 196608LL, -46912496118442LL},
      {4611686018427400249LL, 458755LL, 658807980084485406LL},
      {-1152921504606847075LL, -327681LL, 230583597236075115LL},
      {INT64_MAX, 281474976710663LL, 2147483647LL},            // divisor above 2^47
      {INT64_MIN, 1125899906854969LL, -536870911LL},
      {140737488355327LL, 196608LL, 46912496118442LL},         // just below 2^47
      {6553600LL, 196608LL, 2184533LL},                        // 100 / 3
      {-6553600LL, 196608LL, -2184533LL},                      // toward zero
      {INT64_MAX, INT64_MAX, 65536LL},
      {5LL, -1099511627776LL, 0LL},
  };
  for (auto const& c : cases)
    EXPECT_EQ((raw(c.a) / raw(c.b)).rawValue(), c.expect) << c.a << " / " << c.b;
}

TEST(FixedPoint, ConstructionAndIntegerParts) {
  EXPECT_EQ(FP().rawValue(), 0);
  EXPECT_EQ(FP(3).rawValue(), 3 << 16);
  EXPECT_EQ(FP(-3).rawValue(), -(3 << 16));
  EXPECT_EQ(FP(7u).rawValue(), 7 << 16);
  EXPECT_EQ(FP(1LL << 40).rawValue(), 1LL << 56);
  EXPECT_EQ(FP(uint64_t(1) << 40).rawValue(), 1LL << 56);
  // -1.7 * 65536 is -111411.2; rounding down would give -111412 instead.
  EXPECT_EQ(FP(-1.7).rawValue(), -111411);                  // truncated toward zero
  EXPECT_EQ(FP(1.7).rawValue(), 111411);
  EXPECT_EQ(FP(FP::MaxValue).rawValue(), 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(FP(1e300).rawValue(), INT64_MAX);               // out of range: the limit
  EXPECT_EQ(FP(std::numeric_limits<double>::quiet_NaN()).rawValue(), 0);

  struct Case { double value; long long round, whole; };
  // Halves round upward, not away from zero: 2.5 becomes 3 but -2.5 becomes -2. The integer
  // getters round down, so -0.25 gives -1, and the unsigned getters return that same value modulo
  // 2^32 or 2^64.
  Case const cases[] = {
      {2.5, 3, 2}, {-2.5, -2, -3}, {-1.5, -1, -2}, {1.49, 1, 1}, {-0.25, 0, -1}, {0.0, 0, 0},
  };
  for (auto const& c : cases) {
    FP v(c.value);
    EXPECT_EQ(v.round().rawValue(), c.round << 16) << c.value;
    EXPECT_EQ(v.intValue(), c.whole) << c.value;             // the floor
    EXPECT_EQ(v.int32Value(), c.whole) << c.value;
    EXPECT_EQ(v.int64Value(), c.whole) << c.value;
    EXPECT_EQ(v.uintValue(), static_cast<unsigned>(c.whole)) << c.value;
    EXPECT_EQ(v.uint64Value(), static_cast<unsigned long long>(c.whole)) << c.value;
  }
  // At the top of the range round() saturates at the largest whole value;
  // at the bottom every value rounds within range.
  struct RawCase { long long raw, round; };
  // The largest stored value with no fraction bits. Adding half a unit (0x8000) to anything from
  // topWhole + 0x8000 up would carry past INT64_MAX, hence the saturation. One step below a tie,
  // topWhole - 0x8001, goes down to the next whole value.
  long long const topWhole = INT64_MAX & ~0xFFFFLL;
  RawCase const edges[] = {
      {INT64_MAX, topWhole},
      {topWhole + 0x8000, topWhole},
      {topWhole + 0x7FFF, topWhole},
      {topWhole - 0x8000, topWhole},
      {topWhole - 0x8001, topWhole - 0x10000},
      {INT64_MIN, INT64_MIN},
      {INT64_MIN + 0x8000, INT64_MIN + 0x10000},
  };
  for (auto const& e : edges)
    EXPECT_EQ(FP(e.raw, FP::AlreadyFixed).round().rawValue(), e.round) << std::hex << e.raw;
  EXPECT_EQ(FP(0x12345678ABCDLL).uint32Value(), 0x5678ABCDu);  // the low 32 bits
  // -1.5 and 0.25 are exact in 16 fraction bits, so the way back to floating point loses nothing.
  EXPECT_DOUBLE_EQ(FP(-1.5).doubleValue(), -1.5);
  EXPECT_FLOAT_EQ(FP(0.25).floatValue(), 0.25f);
}

TEST(FixedPoint, IntegerOperandsAndArithmetic) {
  EXPECT_EQ((raw(-7) / 2).rawValue(), -3);                    // raw / int toward zero
  EXPECT_EQ((raw(7) / -2).rawValue(), -3);
  EXPECT_EQ((raw(-7) / 2u).rawValue(), -3);
  // The true quotient, 2^63, does not fit in 64 bits, and a plain signed division of these
  // operands is undefined in C++ and traps on some processors.
  EXPECT_EQ((raw(INT64_MIN) / -1).rawValue(), INT64_MIN);     // wraps, no trap
  EXPECT_EQ((FP(10) / 0x80000000u).rawValue(), (FP(10) / FP(0x80000000u)).rawValue());
  EXPECT_EQ((FP(10) / 4).rawValue(), (10 << 16) / 4);
  // An integer divisor acts on the stored value directly: 2^62 / 2^50 = 2^12. The divisor 2^50
  // could not be converted to FP first, since whole parts end below 2^47.
  EXPECT_EQ((raw(1LL << 62) / (1ULL << 50)).rawValue(), 1LL << 12);
  EXPECT_EQ((FP(3) * 4).rawValue(), 12 << 16);
  EXPECT_EQ((FP(1.5) * 3u).rawValue(), FP(4.5).rawValue());
  EXPECT_EQ((2 * FP(1.25)).rawValue(), FP(2.5).rawValue());
  // An integer on the left is scaled before the division, so 3 / 2 keeps its half.
  EXPECT_EQ((3u / FP(2)).rawValue(), FP(1.5).rawValue());
  EXPECT_EQ((uint64_t(90000) / FP(1.5)).rawValue(), FP(60000).rawValue());
  EXPECT_EQ((-3 / FP(2)).rawValue(), FP(-1.5).rawValue());
  EXPECT_EQ((1 + FP(0.5)).rawValue(), FP(1.5).rawValue());
  EXPECT_EQ((1 - FP(0.5)).rawValue(), FP(0.5).rawValue());
  EXPECT_EQ((FP(2) - 3).rawValue(), FP(-1).rawValue());
  EXPECT_EQ((-FP(2)).abs().rawValue(), FP(2).rawValue());
  FP acc(1);
  acc += FP(0.5);
  acc -= 2;
  EXPECT_EQ(acc.rawValue(), FP(-0.5).rawValue());

  EXPECT_TRUE(FP(-1) < FP(0));
  EXPECT_TRUE(FP(1) > 0);
  EXPECT_TRUE(0 < FP(1));
  EXPECT_TRUE(FP(2) == 2);
  EXPECT_TRUE(FP(2) != FP(2.5));
  EXPECT_TRUE(FP(2) <= FP(2) && FP(2) >= FP(2));
}

TEST(FixedPoint, CheckProductOverflowFlipsAt47Bits) {
  struct Case { long long whole; unsigned long long m; bool overflow; };
  // The verdict comes from the highest set bit of each factor plus 2, compared with 47, and not
  // from the product itself. So 2^20 times 2^26 is reported although 2^46 would fit, and 2^47 is
  // reported even against a zero whole part.
  Case const cases[] = {
      {1LL << 20, 1ULL << 25, false},   // 20 + 25 + 2 = 47
      {1LL << 20, 1ULL << 26, true},    // 48
      {(1LL << 21) - 1, (1ULL << 26) - 1, false},
      {0, 1ULL << 46, false},           // a zero whole part counts -1
      {0, 1ULL << 47, true},
      {1, 0, false},
      {-(1LL << 20), 1ULL << 26, true}, // by magnitude
  };
  for (auto const& c : cases)
    EXPECT_EQ(FP(c.whole).checkProductOverflow(c.m), c.overflow) << c.whole << " x " << c.m;
}

TEST(FixedPoint, ToStringFormatsExactly) {
  struct Case { FP value; unsigned decimals; char const* expect; };
  // Halves round away from zero here, unlike round(): -1.5 gives "-2". A result that rounds to
  // zero loses its minus sign, and digits stop at 16, which is enough to write 2^-16 exactly. The
  // largest value rounds up to a whole number that FP itself cannot hold.
  Case const cases[] = {
      {FP(1.5), 2, "1.50"},
      {FP(-1.5), 0, "-2"},
      {FP(-0.25), 1, "-0.3"},
      {FP(-0.0001), 2, "0.00"},
      {raw(1), 16, "0.0000152587890625"},
      {raw(1), 40, "0.0000152587890625"},
      {FP(29.97), 3, "29.970"},
      {FP(1LL << 46), 0, "70368744177664"},
      {FP(FP::MaxValue), 0, "140737488355328"},
      {raw(INT64_MIN), 1, "-140737488355328.0"},
  };
  for (auto const& c : cases) {
    AutoPtr<char> s = c.value.toString(c.decimals);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_STREQ(s.get(), c.expect) << c.value.rawValue();
  }
}

// The check goes through the limiter the whole process shares; the test
// runs in a fresh process so that earlier tests have not used it up.
TEST(FixedPoint, DivisionByZeroGivesZeroAndLogsACheck) {
  if (vxtest::ranInFreshProcess()) return;
  vxtest::captureStdout();
  FP byValue = FP(5) / FP();
  FP byInt = FP(5) / 0;
  FP byUnsigned = FP(5) / 0u;
  FP intByValue = 7u / FP(0);
  std::string out = vxtest::capturedStdout();
  // The results are compared after the capture has ended, so that a failure report does not end up
  // in the captured text.
  EXPECT_EQ(byValue.rawValue(), 0);
  EXPECT_EQ(byInt.rawValue(), 0);
  EXPECT_EQ(byUnsigned.rawValue(), 0);
  EXPECT_EQ(intByValue.rawValue(), 0);
  EXPECT_NE(out.find("FixedPoint::operator/"), std::string::npos) << out;
  EXPECT_NE(out.find("fixedpoint"), std::string::npos) << out;
}
