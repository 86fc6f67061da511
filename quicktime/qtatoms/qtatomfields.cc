// The big-endian codecs of the atoms, the field value types, Macintosh
// times and the byte-order hooks of paged tables.
#include "quicktime/qtatoms/qtatomfields.h"

#include <cstring>

#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace qtatomfields_detail {

// Builds the value from the most significant byte down, so the host's byte order does not matter:
// 00 00 01 02 gives 258. The decode functions for numbers go through here, and the bytes are
// consumed only after they are read. Nothing checks that sizeof(U) bytes are occupied; the caller
// must have filled them.
template <class U> U take(QtAtomBuffer& buf) {
  unsigned char const* p = buf.ptrData();
  uint64_t v = 0;
  for (unsigned i = 0; i < sizeof(U); ++i) v = (v << 8) | p[i];
  buf.removeInput(sizeof(U));
  return static_cast<U>(v);
}

// The counterpart of take: the bytes go into the free room at ptrEnd and append then counts them
// as occupied. Room must have been made with allowFor beforehand, since the bytes are stored
// before append checks anything.
template <class U> void put(QtAtomBuffer& buf, U v) {
  unsigned char* p = buf.ptrEnd();
  for (unsigned i = 0; i < sizeof(U); ++i)
    p[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * (sizeof(U) - 1 - i)));
  buf.append(sizeof(U), false);
}

template <class U> U swapped(unsigned char const* p) {
  U v = 0;
  for (unsigned i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | p[i]);
  return v;
}

template <class U> void store(unsigned char* p, U v) {
  for (unsigned i = 0; i < sizeof(U); ++i) p[i] = static_cast<unsigned char>(v >> (8 * (sizeof(U) - 1 - i)));
}

// Between file order and memory order; base1 tables keep 0-based values in
// memory and 1-based ones in the file (a stored 0 stays 0).
template <class U>
unsigned prep(unsigned char const* src, unsigned char* dst, unsigned n, VirtualBase::IoPrepType t, bool base1) {
  // Each entry is read whole into v before its place in dst is written, so src and dst may be the
  // same memory. Copying through memcpy also spares the table any alignment demand.
  for (unsigned i = 0; i < n; ++i) {
    unsigned char const* s = src + i * sizeof(U);
    unsigned char* d = dst + i * sizeof(U);
    U v;
    if (t == VirtualBase::ioPrepBeforeWrite) {
      memcpy(&v, s, sizeof v);
      if (base1) ++v;
      store<U>(d, v);
    } else {
      v = swapped<U>(s);
      // A file value of 5 becomes 4 in memory and is written as 5 again. Without the test for 0
      // the decrement would wrap to the largest value of U.
      if (base1 && v != 0) --v;
      memcpy(d, &v, sizeof v);
    }
  }
  // The count is in entries, not bytes.
  return n;
}

}  // namespace qtatomfields_detail

using namespace qtatomfields_detail;

uint8_t BaseQtAtom::decodeUint8(QtAtomBuffer& buf) { return take<uint8_t>(buf); }
uint16_t BaseQtAtom::decodeUint16(QtAtomBuffer& buf) { return take<uint16_t>(buf); }
int16_t BaseQtAtom::decodeInt16(QtAtomBuffer& buf) { return static_cast<int16_t>(take<uint16_t>(buf)); }
uint32_t BaseQtAtom::decodeUint32(QtAtomBuffer& buf) { return take<uint32_t>(buf); }
uint64_t BaseQtAtom::decodeUint64(QtAtomBuffer& buf) { return take<uint64_t>(buf); }
// The bit pattern is moved by memcpy, not converted as a number: 0x3FF0000000000000 becomes 1.0.
double BaseQtAtom::decodeFloat64(QtAtomBuffer& buf) {
  uint64_t bits = take<uint64_t>(buf);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

void BaseQtAtom::encode(QtAtomBuffer& buf, unsigned char v) { put<uint8_t>(buf, v); }
void BaseQtAtom::encode(QtAtomBuffer& buf, unsigned short v) { put<uint16_t>(buf, v); }
void BaseQtAtom::encode(QtAtomBuffer& buf, short v) { put<uint16_t>(buf, static_cast<uint16_t>(v)); }
void BaseQtAtom::encode(QtAtomBuffer& buf, unsigned int v) { put<uint32_t>(buf, v); }
void BaseQtAtom::encode(QtAtomBuffer& buf, unsigned long long v) { put<uint64_t>(buf, v); }
void BaseQtAtom::encode(QtAtomBuffer& buf, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  put<uint64_t>(buf, bits);
}

// Counts the length byte too: null or empty text needs 1, a text of 300 characters needs 256.
// encode writes exactly this many bytes, so it is the room to allow for.
unsigned BaseQtAtom::getEncodeSize(char const* text) {
  size_t n = text ? strlen(text) : 0;
  return static_cast<unsigned>(n > 255 ? 255 : n) + 1;
}

void BaseQtAtom::encode(QtAtomBuffer& buf, char const* text) {
  // A length byte cannot say more than 255: longer texts are cut.
  unsigned n = getEncodeSize(text) - 1;
  put<uint8_t>(buf, static_cast<uint8_t>(n));
  // put has already moved ptrEnd past the length byte. The test keeps a null text away from
  // memcpy.
  if (n) memcpy(buf.ptrEnd(), text, n);
  buf.append(n, false);
}

// With n = 0 a length byte comes first and gives the count; otherwise n characters follow without
// one. The result is a terminated new[] array that the caller owns, even when it is empty.
char* BaseQtAtom::decodeString(QtAtomBuffer& buf, unsigned n) {
  if (n == 0) {
    if (buf.nOccupied() == 0) return copyString("");
    n = take<uint8_t>(buf);
  }
  // A length byte of 10 with only 4 bytes left yields 4 characters, so the copy stays inside the
  // occupied bytes.
  if (n > buf.nOccupied()) n = buf.nOccupied();
  char* text = new char[n + 1];
  memcpy(text, buf.ptrData(), n);
  text[n] = 0;
  buf.removeInput(n);
  return text;
}

char* BaseQtAtom::copyString(char const* text) {
  if (!text) text = "";
  size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

// The copy is made before the old text is freed, so text may point into target. A null text leaves
// target as an empty string, not null.
void BaseQtAtom::copyString(char*& target, char const* text) {
  char* copy = copyString(text);
  delete[] target;
  target = copy;
}

unsigned BaseQtAtom::ioPrepUint32(unsigned char const* src, unsigned char* dst, unsigned n,
                                  VirtualBase::IoPrepType t) {
  return prep<uint32_t>(src, dst, n, t, false);
}
unsigned BaseQtAtom::ioPrepUint64(unsigned char const* src, unsigned char* dst, unsigned n,
                                  VirtualBase::IoPrepType t) {
  return prep<uint64_t>(src, dst, n, t, false);
}
unsigned BaseQtAtom::ioPrepUint32Base1(unsigned char const* src, unsigned char* dst, unsigned n,
                                       VirtualBase::IoPrepType t) {
  return prep<uint32_t>(src, dst, n, t, true);
}
unsigned BaseQtAtom::ioPrepUint64Base1(unsigned char const* src, unsigned char* dst, unsigned n,
                                       VirtualBase::IoPrepType t) {
  return prep<uint64_t>(src, dst, n, t, true);
}

// Turns seconds of the Macintosh epoch into microseconds counted from macEpochOffset; earlier
// times become 0.
long long BaseQtAtom::fromMacTime(unsigned long long t) {
  if (t < macEpochOffset) return 0;
  unsigned long long s = t - macEpochOffset;
  // Beyond what microseconds in 63 bits can say: the latest time there is.
  if (s > static_cast<unsigned long long>(INT64_MAX / 1000000)) return INT64_MAX / 1000000 * 1000000;
  return static_cast<long long>(s) * 1000000;
}

// The division drops the fraction: 1999999 microseconds count as 1 second. The sum is formed in 64
// bits and its low 32 bits are kept.
unsigned BaseQtAtom::toMacTime(long long us) {
  return static_cast<unsigned>(static_cast<unsigned long long>(us / 1000000) + macEpochOffset);
}

unsigned BaseQtAtom::getMacTimeNow() {
  return static_cast<unsigned>(static_cast<unsigned long long>(Clock::now() / 1000000) + macEpochOffset);
}

AutoPtr<char> QtVersionAndFlags::toString() const {
  return FormatStr("v%d,f=%x", version, flags).releaseString();
}

// Copying before freeing lets data point into the bytes already held. With n = 0 the pointer
// becomes null and data is not read.
void QtPreserved::assign(unsigned char const* data, unsigned n) {
  unsigned char* copy = n ? new unsigned char[n] : nullptr;
  if (n) memcpy(copy, data, n);
  delete[] m_data;
  m_data = copy;
  m_size = n;
}

// When fewer than n bytes are occupied only those are kept, so getSize may be less than n.
void QtPreserved::decode(QtAtomBuffer& buf, unsigned n) {
  if (n > buf.nOccupied()) n = buf.nOccupied();
  assign(buf.ptrData(), n);
  buf.removeInput(n);
}

// The caller must have allowed for getSize bytes; an empty object writes nothing.
void QtPreserved::encode(QtAtomBuffer& buf) const {
  if (!m_size) return;
  memcpy(buf.ptrEnd(), m_data, m_size);
  buf.append(m_size, false);
}

void QtPreserved::zero(unsigned n) {
  delete[] m_data;
  m_data = n ? new unsigned char[n]() : nullptr;
  m_size = n;
}

// Each row gives four lines whose columns align, four characters per byte. Groups cut short by the
// end are left out: a last row of 6 bytes shows 6 hex values, three 16-bit numbers and one 32-bit
// number.
void QtPreserved::show() const {
  static char const* const ends[4] = {" (hex)", " (int_8)", " (int_16)", " (int_32)"};
  for (unsigned row = 0; row < m_size; row += 16) {
    unsigned n = m_size - row < 16 ? m_size - row : 16;
    unsigned char const* p = m_data + row;
    FormatStr lines[4];
    lines[0].format("%4d:", row);
    for (unsigned k = 1; k < 4; ++k) lines[k].cat("     ");
    for (unsigned i = 0; i < n; ++i) {
      lines[0].format("  %02x", p[i]);
      lines[1].format("%4d", static_cast<signed char>(p[i]));
      if (i % 2 == 0 && i + 1 < n) lines[2].format("%8d", static_cast<int16_t>((p[i] << 8) | p[i + 1]));
      if (i % 4 == 0 && i + 3 < n)
        lines[3].format("%16d", static_cast<int32_t>((uint32_t(p[i]) << 24) | (uint32_t(p[i + 1]) << 16) |
                                                     (uint32_t(p[i + 2]) << 8) | p[i + 3]));
    }
    for (unsigned k = 0; k < 4; ++k) infoMsg("%s%s\n", lines[k].get(), row == 0 ? ends[k] : "");
  }
}

// The fixed form's storage is a member of the derived class and must not be freed here.
QtPascalString::~QtPascalString() {
  if (m_owned) delete[] m_buffer;
}

// The dynamic form frees its old buffer before copying, so text must not point into this string.
// The return value is the caller's pointer, not the stored copy, except where "" is returned.
char const* QtPascalString::set(char const* text, unsigned length) {
  // Looking at 256 characters is enough to know that a text exceeds the 255 a length byte can
  // state.
  if (length == 0 && text) length = static_cast<unsigned>(strnlen(text, 256));
  if (length > 255) length = 255;
  if (m_owned) {
    delete[] m_buffer;
    m_buffer = nullptr;
    if (!text) {
      m_capacity = 0;
      return "";
    }
    m_capacity = length;
    // Two bytes more than the text: the length byte in front and the terminating zero.
    m_buffer = new unsigned char[length + 2];
  }
  if (!m_buffer) return "";
  if (text) {
    if (length > m_capacity) length = m_capacity;
    memcpy(m_buffer + 1, text, length);
    // Clears the rest of the storage and the terminator: with capacity 31 and the text "abc",
    // bytes 4 to 32 become zero, so no older text reaches the file.
    memset(m_buffer + 1 + length, 0, m_capacity + 1 - length);
    m_buffer[0] = static_cast<unsigned char>(length);
  } else {
    memset(m_buffer, 0, m_capacity + 2);
  }
  return text;
}

void QtPascalString::decode(QtAtomBuffer& buf) { decode(buf, buf.nOccupied()); }

void QtPascalString::decode(QtAtomBuffer& buf, unsigned long long limit) {
  if (limit > buf.nOccupied()) limit = buf.nOccupied();
  if (limit == 0) {
    set(m_owned ? nullptr : "", 0);
    return;
  }
  unsigned length = buf.ptrData()[0];
  // One byte of limit goes to the length byte: with limit 4 and a length byte of 9, 3 characters
  // are taken.
  if (length > limit - 1) length = static_cast<unsigned>(limit - 1);
  char text[256];
  memcpy(text, buf.ptrData() + 1, length);
  if (m_owned) {
    delete[] m_buffer;
    m_capacity = length;
    m_buffer = new unsigned char[length + 2];
  }
  // A fixed string cuts the text to its capacity; for a dynamic one the two are equal here.
  unsigned kept = length < m_capacity ? length : m_capacity;
  memcpy(m_buffer + 1, text, kept);
  memset(m_buffer + 1 + kept, 0, m_capacity + 1 - kept);
  m_buffer[0] = static_cast<unsigned char>(kept);
  // A fixed string of 32 bytes holding 5 characters still consumes 32, a dynamic one 6. The limit
  // bounds both, so a fixed field that is cut short does not eat into what follows.
  unsigned long long consumed = encodeSize();
  buf.removeInput(consumed < limit ? consumed : limit);
}

// Writes exactly encodeSize bytes: a string without a buffer still gets its zero length byte, and
// the terminating zero stays in memory.
void QtPascalString::encode(QtAtomBuffer& buf) const {
  if (!m_buffer) {
    BaseQtAtom::encode(buf, static_cast<unsigned char>(0));
    return;
  }
  memcpy(buf.ptrEnd(), m_buffer, m_capacity + 1);
  buf.append(m_capacity + 1, false);
}

AutoPtr<char> QtPascalString::toString() const {
  return AutoPtr<char>(BaseQtAtom::copyString(length() ? getString() : "<>"));
}

AutoPtr<char> QtColor::toString(char const* label) const {
  return FormatStr("%s=0x%x/%x/%x", label, red, green, blue).releaseString();
}

// Euclid's algorithm: 12 and 18 give 6. With one argument 0 the result is the other, so only two
// zeros give 0.
uint32_t QtFraction::gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

void QtFraction::reduce() {
  uint32_t g = gcd(num, den);
  // Guards the divisions when both fields are 0; a numerator of 0 alone turns 0/5 into 0/1.
  if (g) {
    num /= g;
    den /= g;
  }
}

// Reducing comes before narrowing: 6000000000/3000000 does not fit 32 bits as it stands but
// becomes 2000/1. A reduced term that is still too large keeps only its low 32 bits. Since d is at
// least 1, the divisor found is never 0.
QtFraction QtFraction::reduced(uint64_t n, uint64_t d) {
  if (d == 0) d = 1;
  uint64_t a = n, b = d;
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  n /= a;
  d /= a;
  // The terms are already reduced, so DontReduce saves a second pass.
  return QtFraction(static_cast<uint32_t>(n), static_cast<uint32_t>(d), DontReduce);
}

AutoPtr<char> QtFraction::toString() const { return fixedPointValue().toString(4); }
