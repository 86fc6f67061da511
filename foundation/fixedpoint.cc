#include "foundation/fixedpoint.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/messages.h"

using Fixed16 = FixedPoint<16u>;

long long Fixed16::fromDouble(double value) {
  double scaled = value * 65536.0;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9223372036854775807.0) return INT64_MAX;
  if (scaled <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<long long>(scaled);   // truncates toward zero
}

long long Fixed16::zeroDivisor() {
  // logIfFalse is rate-limited, so a loop dividing by a zero rate cannot
  // flood the log.
  logIfFalse(false, "FixedPoint::operator/", __FILE__, __LINE__);
  return 0;
}

long long Fixed16::divSplit(long long a, long long b) {
  if (b == -1) return static_cast<long long>(0 - (uraw(a) << 16));
  long long q = a / b;
  long long r = a - b * q;   // |r| < |b|; a - b.q cannot overflow
  // The remainder's part; only a divisor of 2^47 or more needs 128 bits.
  long long f = (r > -kSplit && r < kSplit)
                    ? (r * 65536) / b
                    : static_cast<long long>((static_cast<__int128>(r) * 65536) / b);
  return static_cast<long long>((uraw(q) << 16) + uraw(f));
}

Fixed16 Fixed16::divUnsigned(unsigned long long d) const {
  if (d == 0) return fixed(zeroDivisor());
  if (d < (1ull << 31)) return fixed(raw_ / static_cast<long long>(d));
  if (d < (1ull << 47)) return *this / Fixed16(d);
  // Too large to become a FixedPoint: divide the raw value directly, which
  // is the same quotient.
  return fixed(static_cast<long long>(static_cast<__int128>(raw_) / static_cast<__int128>(d)));
}

bool Fixed16::checkProductOverflow(unsigned long long m) const {
  long long whole = raw_ >> 16;
  uint64_t magnitude = whole < 0 ? 0 - uraw(whole) : uraw(whole);
  int bitsWhole = magnitude ? 63 - __builtin_clzll(magnitude) : -1;
  int bitsM = m ? 63 - __builtin_clzll(m) : -1;
  return bitsWhole + bitsM + 2 > 47;
}

AutoPtr<char> Fixed16::toString(unsigned decimals) const {
  if (decimals > 16) decimals = 16;
  bool negative = raw_ < 0;
  uint64_t magnitude = negative ? 0 - uraw(raw_) : uraw(raw_);
  uint64_t whole = magnitude >> 16;
  unsigned __int128 scale = 1;
  for (unsigned i = 0; i < decimals; ++i) scale *= 10;
  // fraction x 10^decimals / 65536, rounded half up on the magnitude.
  unsigned __int128 frac = ((magnitude & 0xFFFF) * scale + 0x8000) >> 16;
  if (frac >= scale) {   // rounding carried into the whole part
    frac -= scale;
    ++whole;
  }
  if (whole == 0 && frac == 0) negative = false;
  char text[48];
  int n = snprintf(text, sizeof text, "%s%llu", negative ? "-" : "", static_cast<unsigned long long>(whole));
  if (decimals) {
    text[n++] = '.';
    for (unsigned i = decimals; i-- > 0;) {
      text[n + i] = static_cast<char>('0' + static_cast<unsigned>(frac % 10));
      frac /= 10;
    }
    n += decimals;
    text[n] = 0;
  }
  char* out = new char[n + 1];
  memcpy(out, text, n + 1);
  return AutoPtr<char>(out);
}
