// Rationals, language codes and JPEG 2000 component sizings.
#include "mxf/values/mxfrational.h"

#include <cstring>

#include "foundation/formatstr.h"

namespace mxfrational_detail {
// Multiplying as unsigned keeps overflow defined: the low 64 bits match those of the signed
// product, and the callers cast them back.
unsigned long long wrapMul(long long a, long long b) {
  return static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b);
}
}  // namespace mxfrational_detail

// ---- Rational ----

long long MxfTypes::Rational::gcd(long long a, long long b) const {
  // The result takes its sign from the remainders, so it can be negative: gcd(-6, 4) goes through
  // (4, -2) and (-2, 0) and gives -2.
  while (b != 0) {
    // The one remainder that overflows: any value modulo -1 is 0.
    long long r = b == -1 ? 0 : a % b;
    a = b;
    b = r;
  }
  return a;
}

MxfTypes::Rational MxfTypes::Rational::reduce() const {
  long long g = gcd(num_, den_);
  // A gcd of 0 arises only from 0/0 and can't divide. Dividing INT64_MIN by -1 would overflow, so
  // such a value also stays as it is. With a negative gcd the signs of both fields flip: -6/4
  // becomes 3/-2.
  if (g == 0 || (g == -1 && (num_ == INT64_MIN || den_ == INT64_MIN))) return *this;
  return Rational(num_ / g, den_ / g);
}

MxfTypes::Rational MxfTypes::Rational::operator*(Rational const& o) const {
  return Rational(static_cast<long long>(mxfrational_detail::wrapMul(num_, o.num_)),
                  static_cast<long long>(mxfrational_detail::wrapMul(den_, o.den_)));
}

MxfTypes::Rational MxfTypes::Rational::operator/(Rational const& o) const {
  return Rational(static_cast<long long>(mxfrational_detail::wrapMul(num_, o.den_)),
                  static_cast<long long>(mxfrational_detail::wrapMul(den_, o.num_)));
}

bool MxfTypes::Rational::operator==(Rational const& o) const {
  // 128 bits hold the product of any two 64-bit fields, so neither side wraps as operator* may.
  return static_cast<__int128>(num_) * o.den_ == static_cast<__int128>(den_) * o.num_;
}

FixedPoint<16u> MxfTypes::Rational::getFixed16() const {
  if (den_ == 0) return FixedPoint<16u>();
  return FixedPoint<16u>(num_) / FixedPoint<16u>(den_);
}

bool MxfTypes::Rational::decode(KlvBuffer& b, unsigned length) {
  if (length < 8 || !b.holds(8)) return false;
  // Widened without sign: stored bytes FF FF FF FF give 4294967295 here, while numerator() returns
  // -1.
  num_ = b.decodeUint32();
  den_ = b.decodeUint32();
  return true;
}

bool MxfTypes::Rational::encode(KlvBuffer& b) const {
  // Room for both fields is checked first, so that a full buffer never receives a numerator alone.
  if (b.nUnoccupied() < 8) return b.append(nullptr, 8);   // refused, reported
  SmpteTypes::encode(static_cast<unsigned>(num_), b);
  return SmpteTypes::encode(static_cast<unsigned>(den_), b);
}

AutoPtr<char> MxfTypes::Rational::toString() const { return FormatStr("(%lld/%lld)", num_, den_).releaseString(); }

// ---- LanguageCode ----

bool MxfTypes::LanguageCode::decode(KlvBuffer& b, unsigned length) {
  // The upper limit is the size of bytes_, which the memcpy below relies on.
  if (length == 0 || length > 4 || !b.holds(length)) return false;
  memcpy(bytes_, b.ptrBegin(), length);
  b.removeInput(length);
  length_ = length;
  return true;
}

bool MxfTypes::LanguageCode::encode(KlvBuffer& b) const { return b.append(bytes_, length_); }

AutoPtr<char> MxfTypes::LanguageCode::toString() const {
  // A byte takes at most four characters, as in "<ff>", plus one for the end.
  FormatStr s(4 * length_ + 1);
  for (unsigned i = 0; i < length_; ++i) {
    unsigned c = bytes_[i];
    if (c == 0) break;   // a zero ends the text (a trailing one too)
    if (c >= 32 && c <= 126) s += static_cast<unsigned char>(c);
    else s.format("<%x>", c);
  }
  return s.releaseString();
}

// ---- PictureComponent ----

bool MxfTypes::PictureComponent::decode(KlvBuffer& b, unsigned length) {
  // A longer length is accepted, but only three bytes are consumed.
  if (length < 3 || !b.holds(length)) return false;
  ssiz_ = b.decodeUint8();
  xrsiz_ = b.decodeUint8();
  yrsiz_ = b.decodeUint8();
  return true;
}

bool MxfTypes::PictureComponent::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < 3) return false;
  unsigned char p[3] = {ssiz_, xrsiz_, yrsiz_};
  return b.append(p, 3);
}

AutoPtr<char> MxfTypes::PictureComponent::toString() const {
  return FormatStr("{Ssiz:%d,XRsiz:%d,YRsiz:%d}", ssiz_, xrsiz_, yrsiz_).releaseString();
}
