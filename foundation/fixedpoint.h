// Fixed-point numbers for rates, durations and times.
//
// FixedPoint<16u> holds a signed 64-bit raw value, the number times 65536
// (48 integer bits, 16 fraction bits). Sums, differences and products wrap
// in 64 bits like machine integers; they never trap. Division by zero has no
// meaningful result: it gives 0 and logs a failed consistency check.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "foundation/autoptr.h"

template <unsigned FractionBits> class FixedPoint;

template <> class FixedPoint<16u> {
public:
  enum MaxValueType { MaxValue };
  enum AlreadyFixedType { AlreadyFixed };

  constexpr FixedPoint() : raw_(0) {}
  // Any integer: the value shifted left by 16.
  template <std::integral I> constexpr FixedPoint(I v) : raw_(fromInt(v)) {}
  // value x 65536, truncated toward zero (NaN gives 0, out of range the limit).
  FixedPoint(double value) : raw_(fromDouble(value)) {}
  // The largest value, raw 0x7FFFFFFFFFFFFFFF.
  constexpr FixedPoint(MaxValueType) : raw_(INT64_MAX) {}
  // Takes a raw value as it is.
  constexpr FixedPoint(long long raw, AlreadyFixedType) : raw_(raw) {}

  // Product: exact (a x b) >> 16 while both raw values are below 2^31,
  // otherwise by parts, b.(a >> 16) + (a & 0xFFFF).(b >> 16) +
  // ((a & 0xFFFF).(b & 0xFFFF)) >> 16. Both give the floor of a.b / 2^16.
  FixedPoint operator*(FixedPoint const& b) const { return fixed(mul(raw_, b.raw_)); }
  template <std::integral I> FixedPoint operator*(I v) const { return *this * FixedPoint(v); }
  FixedPoint& operator*=(FixedPoint const& b) { raw_ = mul(raw_, b.raw_); return *this; }

  // Quotient, truncated toward zero: (a << 16) / b while |a| < 2^47,
  // otherwise the integer quotient q = a / b first and then the remainder,
  // (q << 16) + ((a - b.q) << 16) / b, so no intermediate overflows.
  FixedPoint operator/(FixedPoint const& b) const { return fixed(div(raw_, b.raw_)); }
  // By an integer: the raw value divided, truncated toward zero. Unsigned
  // divisors of 2^31 and more go through the fixed-point quotient.
  template <std::integral I> FixedPoint operator/(I d) const {
    if constexpr (std::is_signed_v<I>) return fixed(divRaw(raw_, static_cast<long long>(d)));
    else return divUnsigned(static_cast<unsigned long long>(d));
  }

  FixedPoint operator+(FixedPoint const& b) const { return fixed(wrapAdd(raw_, b.raw_)); }
  FixedPoint operator-(FixedPoint const& b) const { return fixed(wrapAdd(raw_, 0 - uraw(b.raw_))); }
  FixedPoint operator-() const { return fixed(static_cast<long long>(0 - uraw(raw_))); }
  FixedPoint& operator+=(FixedPoint const& b) { raw_ = wrapAdd(raw_, b.raw_); return *this; }
  FixedPoint& operator-=(FixedPoint const& b) { raw_ = wrapAdd(raw_, 0 - uraw(b.raw_)); return *this; }
  FixedPoint abs() const { return raw_ < 0 ? -*this : *this; }

  // Signed comparison of the raw values.
  bool operator==(FixedPoint const&) const = default;
  std::strong_ordering operator<=>(FixedPoint const&) const = default;

  // Nearest whole value, halves up: raw + 0x8000 with the fraction cleared.
  // Within a half of the top the next whole value is out of range: the
  // largest whole value instead (the sum would wrap to the most negative).
  FixedPoint round() const {
    if (raw_ > INT64_MAX - 0x8000) return fixed(INT64_MAX & ~0xFFFFLL);
    return fixed(static_cast<long long>((uraw(raw_) + 0x8000u) & ~uint64_t(0xFFFF)));
  }

  // The integer part is the floor: raw shifted right by 16.
  int intValue() const { return static_cast<int>(raw_ >> 16); }
  int int32Value() const { return intValue(); }
  long long int64Value() const { return raw_ >> 16; }
  unsigned uintValue() const { return static_cast<unsigned>(raw_ >> 16); }
  unsigned uint32Value() const { return uintValue(); }
  unsigned long long uint64Value() const { return static_cast<unsigned long long>(raw_ >> 16); }
  float floatValue() const { return static_cast<float>(doubleValue()); }
  double doubleValue() const { return static_cast<double>(raw_) / 65536.0; }
  long long rawValue() const { return raw_; }

  // Decimal text with that many decimals (at most 16, which is exact), the
  // last one rounded half away from zero.
  AutoPtr<char> toString(unsigned decimals) const;

  // True when multiplying the integer part by m may not fit 47 bits: the
  // highest set bit index of each (-1 for 0) plus 2 exceeds 47. A negative
  // value counts by its magnitude.
  bool checkProductOverflow(unsigned long long m) const;

private:
  static constexpr long long kSplit = 1LL << 47;

  static constexpr uint64_t uraw(long long v) { return static_cast<uint64_t>(v); }
  static constexpr long long wrapAdd(long long a, uint64_t b) { return static_cast<long long>(uraw(a) + b); }
  static constexpr FixedPoint fixed(long long raw) { return FixedPoint(raw, AlreadyFixed); }

  template <std::integral I> static constexpr long long fromInt(I v) {
    if constexpr (std::is_signed_v<I>) return static_cast<long long>(uraw(static_cast<long long>(v)) << 16);
    else return static_cast<long long>(static_cast<uint64_t>(v) << 16);
  }
  static long long fromDouble(double value);

  static long long mul(long long a, long long b) {
    if ((uraw(a) >> 31) == 0 && (uraw(b) >> 31) == 0) return (a * b) >> 16;
    uint64_t fa = uraw(a) & 0xFFFF;
    uint64_t sum = uraw(b) * uraw(a >> 16) + fa * uraw(b >> 16) + ((fa * (uraw(b) & 0xFFFF)) >> 16);
    return static_cast<long long>(sum);
  }
  static long long div(long long a, long long b) {
    if (b == 0) return zeroDivisor();
    if (a > -kSplit && a < kSplit) return (a * 65536) / b;
    return divSplit(a, b);
  }
  static long long divRaw(long long raw, long long d) {
    if (d == 0) return zeroDivisor();
    if (d == -1) return static_cast<long long>(0 - uraw(raw));   // INT64_MIN / -1 wraps
    return raw / d;
  }
  FixedPoint divUnsigned(unsigned long long d) const;
  static long long divSplit(long long a, long long b);
  // Logs the failed check (rate-limited) and gives 0.
  static long long zeroDivisor();

  long long raw_;
};

// An integer on the left is turned into a FixedPoint<16u> first.
template <std::integral I> inline FixedPoint<16u> operator*(I a, FixedPoint<16u> const& b) {
  return FixedPoint<16u>(a) * b;
}
template <std::integral I> inline FixedPoint<16u> operator/(I a, FixedPoint<16u> const& b) {
  return FixedPoint<16u>(a) / b;
}
template <std::integral I> inline FixedPoint<16u> operator+(I a, FixedPoint<16u> const& b) {
  return FixedPoint<16u>(a) + b;
}
template <std::integral I> inline FixedPoint<16u> operator-(I a, FixedPoint<16u> const& b) {
  return FixedPoint<16u>(a) - b;
}
