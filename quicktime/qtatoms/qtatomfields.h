// The value types that atoms embed for the recurring fields of QuickTime
// atoms: version and flags, reserved and preserved bytes, counted strings,
// matrix, rectangle, colour, fraction and the tag of an MPEG-4 descriptor.
// Each decodes from and encodes to a QtAtomBuffer, big-endian; like the
// codecs they do not check the room (the atom filled or allowed for it).
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "quicktime/qtatoms/qtatom.h"

struct QtVersionAndFlags {
  QtVersionAndFlags(uint32_t flags = 0) : version(0), flags(flags & 0xFFFFFF) {}
  void decode(QtAtomBuffer& buf) {
    uint32_t w = BaseQtAtom::decodeUint32(buf);
    version = static_cast<uint8_t>(w >> 24);
    flags = w & 0xFFFFFF;
  }
  void encode(QtAtomBuffer& buf) const { BaseQtAtom::encode(buf, (uint32_t(version) << 24) | (flags & 0xFFFFFF)); }
  // "v%d,f=%x"
  AutoPtr<char> toString() const;

  uint8_t version;
  uint32_t flags;
};

// N bytes copied in and out unchanged; zero when new.
template <unsigned N> struct QtReserved {
  void decode(QtAtomBuffer& buf) {
    memcpy(data, buf.ptrData(), N);
    buf.removeInput(N);
  }
  void encode(QtAtomBuffer& buf) const {
    memcpy(buf.ptrEnd(), data, N);
    buf.append(N, false);
  }
  unsigned char data[N] = {};
};

// Bytes an atom does not interpret, kept as read.
class QtPreserved {
public:
  QtPreserved() = default;
  QtPreserved(QtPreserved const& other) { assign(other.m_data, other.m_size); }
  QtPreserved& operator=(QtPreserved const& other) {
    if (this != &other) assign(other.m_data, other.m_size);
    return *this;
  }
  ~QtPreserved() { delete[] m_data; }

  // A copy of the next n bytes, consumed; n = 0 leaves it empty.
  void decode(QtAtomBuffer& buf, unsigned n);
  void encode(QtAtomBuffer& buf) const;
  // n zero bytes; empty for 0.
  void zero(unsigned n);
  void assign(unsigned char const* data, unsigned n);
  unsigned char const* getData() const { return m_data; }
  unsigned getSize() const { return m_size; }
  // Logs the bytes in rows of 16 as hex, 8-, 16- and 32-bit numbers.
  void show() const;

private:
  unsigned char* m_data = nullptr;
  unsigned m_size = 0;
};

// A counted string: a length byte and that many characters. The dynamic
// form is sized to its text; the fixed form (QtFixedPascalString) always
// takes N bytes in the file.
class QtPascalString {
public:
  QtPascalString() = default;
  ~QtPascalString();
  QtPascalString(QtPascalString const&) = delete;
  QtPascalString& operator=(QtPascalString const&) = delete;

  // length 0 with a text takes the text's own length; cut to 255 and to the
  // capacity of a fixed string. Returns the text.
  char const* set(char const* text, unsigned length);
  void decode(QtAtomBuffer& buf);
  // Reads only while the atom has bytes left: a length byte beyond limit is
  // cut to what remains.
  void decode(QtAtomBuffer& buf, unsigned long long limit);
  void encode(QtAtomBuffer& buf) const;
  unsigned encodeSize() const { return m_buffer ? m_capacity + 1 : 1; }
  char const* getString() const { return m_buffer ? reinterpret_cast<char const*>(m_buffer + 1) : ""; }
  unsigned length() const { return m_buffer ? m_buffer[0] : 0; }
  // A copy of the text; "<>" when empty.
  AutoPtr<char> toString() const;

protected:
  QtPascalString(unsigned char* storage, unsigned capacity)
      : m_buffer(storage), m_capacity(capacity), m_owned(false) {}

private:
  unsigned char* m_buffer = nullptr;  // length byte, text, terminating zero
  unsigned m_capacity = 0;            // the longest text
  bool m_owned = true;
};

template <unsigned N> class QtFixedPascalString : public QtPascalString {
public:
  explicit QtFixedPascalString(char const* text = nullptr) : QtPascalString(m_storage, N - 1) {
    set(text, 0);
  }
  QtFixedPascalString& operator=(char const* text) {
    set(text, 0);
    return *this;
  }

private:
  unsigned char m_storage[N + 1] = {};
};

struct QtMatrix {
  void decode(QtAtomBuffer& buf) {
    for (uint32_t& v : m) v = BaseQtAtom::decodeUint32(buf);
  }
  void encode(QtAtomBuffer& buf) const {
    for (uint32_t v : m) BaseQtAtom::encode(buf, v);
  }
  uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
};

struct QtRect {
  void decode(QtAtomBuffer& buf) {
    for (uint16_t& v : r) v = BaseQtAtom::decodeUint16(buf);
  }
  void encode(QtAtomBuffer& buf) const {
    for (uint16_t v : r) BaseQtAtom::encode(buf, static_cast<unsigned short>(v));
  }
  uint16_t r[4] = {};
};

struct QtColor {
  QtColor(uint16_t red = 0, uint16_t green = 0, uint16_t blue = 0) : red(red), green(green), blue(blue) {}
  void decode(QtAtomBuffer& buf) {
    red = BaseQtAtom::decodeUint16(buf);
    green = BaseQtAtom::decodeUint16(buf);
    blue = BaseQtAtom::decodeUint16(buf);
  }
  void encode(QtAtomBuffer& buf) const {
    BaseQtAtom::encode(buf, static_cast<unsigned short>(red));
    BaseQtAtom::encode(buf, static_cast<unsigned short>(green));
    BaseQtAtom::encode(buf, static_cast<unsigned short>(blue));
  }
  // "%s=0x%x/%x/%x" with the label.
  AutoPtr<char> toString(char const* label = "rgb") const;
  bool operator==(QtColor const& o) const { return red == o.red && green == o.green && blue == o.blue; }

  uint16_t red, green, blue;
};

// A fraction kept reduced unless told otherwise; a zero denominator counts
// as 1. Packed by its users into 32 bits: numerator in the top 16 bits,
// denominator below. Products are formed in 64 bits and reduced before
// they are stored in 32.
struct QtFraction {
  enum DontReduceTag { DontReduce };

  QtFraction() = default;
  explicit QtFraction(uint32_t num) : num(num), den(1) {}
  QtFraction(uint32_t num, uint32_t den) : num(num), den(den ? den : 1) { reduce(); }
  QtFraction(uint32_t num, uint32_t den, DontReduceTag) : num(num), den(den ? den : 1) {}
  uint32_t encoded4ByteValue() const { return (num << 16) | (den & 0xFFFF); }
  FixedPoint<16u> fixedPointValue() const { return FixedPoint<16u>(static_cast<long long>(num)) / den; }
  // The text of the fixed-point value.
  AutoPtr<char> toString() const;
  static uint32_t gcd(uint32_t a, uint32_t b);
  void reduce();
  // The stored fields exactly.
  bool equals(uint32_t n, uint32_t d) const { return num == n && den == d; }
  bool operator==(QtFraction const& o) const { return num == o.num && den == o.den; }
  QtFraction operator/(QtFraction const& b) const { return reduced(uint64_t(num) * b.den, uint64_t(den) * b.num); }
  QtFraction operator*(QtFraction const& b) const { return reduced(uint64_t(num) * b.num, uint64_t(den) * b.den); }
  QtFraction operator*(uint32_t k) const { return reduced(uint64_t(num) * k, den); }
  // n/d reduced in 64 bits, then kept in 32 (a zero denominator counts as 1).
  static QtFraction reduced(uint64_t n, uint64_t d);
  operator int() const { return static_cast<int>(num / den); }

  uint32_t num = 1;
  uint32_t den = 1;
};

// The tag of an MPEG-4 descriptor (read and written by its owner).
struct BaseDescriptor {
  uint8_t tag = 0;
};
