// Small fixed MXF values: rationals (edit rates, sample rates, aspect
// ratios, and the library's rational arithmetic), language codes, and the
// component sizing entries of JPEG 2000 descriptors.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"

class MxfTypes::Rational {
public:
  Rational() : num_(1), den_(1) {}
  Rational(long long numerator, long long denominator) : num_(numerator), den_(denominator) {}
  void reset(long long numerator, long long denominator) {
    num_ = numerator;
    den_ = denominator;
  }
  void set(int numerator, int denominator) { reset(numerator, denominator); }
  // The low 32 bits of each field, as stored in a file.
  int numerator() const { return static_cast<int>(num_); }
  int denominator() const { return static_cast<int>(den_); }
  long long getNumerator64() const { return num_; }
  long long getDenominator64() const { return den_; }

  // Euclid with the truncating remainder; gcd(a, 0) is a.
  long long gcd(long long a, long long b) const;
  // Both fields divided by their gcd; a value whose gcd is 0 (0/0) comes
  // back unchanged.
  Rational reduce() const;
  // Products, not reduced (64-bit, wrapping).
  Rational operator*(Rational const& o) const;
  Rational operator/(Rational const& o) const;
  // Cross products compared exactly: 2/4 equals 1/2.
  bool operator==(Rational const& o) const;
  bool operator!=(Rational const& o) const { return !(*this == o); }
  // The quotient with 16 fraction bits, truncated toward zero; 0 for a
  // zero denominator.
  FixedPoint<16u> getFixed16() const;

  static unsigned getStaticSize() { return 8; }
  unsigned getEncodeSize() const { return 8; }
  static bool isArray() { return false; }
  // Two 32-bit numbers read unsigned; below 8 bytes false, nothing read.
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const;
  // "(%lld/%lld)".
  AutoPtr<char> toString() const;

private:
  long long num_;
  long long den_;
};

class MxfTypes::LanguageCode {
public:
  LanguageCode() {}
  unsigned getLength() const { return length_; }
  unsigned char const* getBytes() const { return bytes_; }
  unsigned getEncodeSize() const { return length_; }
  static bool isArray() { return false; }
  // 1 to 4 bytes; any other length fails, nothing read.
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const;
  // The printable bytes; others as "<%x>", a zero in the last place left
  // out, a zero ends the text.
  AutoPtr<char> toString() const;

private:
  unsigned char bytes_[4] = {};
  uint32_t length_ = 0;
};

class MxfTypes::PictureComponent {
public:
  PictureComponent() {}
  PictureComponent(unsigned ssiz, unsigned xrsiz, unsigned yrsiz)
      : ssiz_(static_cast<uint8_t>(ssiz)), xrsiz_(static_cast<uint8_t>(xrsiz)), yrsiz_(static_cast<uint8_t>(yrsiz)) {}
  unsigned getSsiz() const { return ssiz_; }
  unsigned getXRsiz() const { return xrsiz_; }
  unsigned getYRsiz() const { return yrsiz_; }
  int sortOrder() const { return 0; }
  static unsigned getStaticSize() { return 3; }
  unsigned getEncodeSize() const { return 3; }
  static bool isArray() { return false; }
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const;
  // "{Ssiz:%d,XRsiz:%d,YRsiz:%d}".
  AutoPtr<char> toString() const;

private:
  uint8_t ssiz_ = 0;
  uint8_t xrsiz_ = 0;
  uint8_t yrsiz_ = 0;
};
