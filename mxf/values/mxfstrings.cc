// 8-bit and UTF-16 item strings: storage, rendering in the other width,
// the UTF-8 conversion, and the item codecs.
#include "mxf/values/mxfstrings.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace mxfstrings_detail {

constexpr unsigned kKlvErrorsBit = 4;
constexpr unsigned kMaxLength = 0xFFFFFF;   // the length field's 24 bits
constexpr unsigned short kReplacement = 0xFFFD;

// One UTF-8 character at p: its code point and the bytes it takes. A byte
// that starts no well-formed character of one to four bytes (overlong
// forms, surrogates and values above U+10FFFF included) gives U+FFFD and
// takes the lead byte and the continuation bytes that belong to it. A
// continuation byte is looked at only after the one before it passed, so
// the terminating zero stops every character.
unsigned decodeUtf8(unsigned char const* p, unsigned& codePoint) {
  unsigned c = p[0];
  unsigned need = 0, lo = 0x80, hi = 0xBF;
  if (c < 0x80) {
    codePoint = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    codePoint = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    codePoint = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    codePoint = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    codePoint = kReplacement;
    return 1;
  }
  for (unsigned i = 1; i <= need; ++i) {
    unsigned b = p[i];
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
      codePoint = kReplacement;
      return i;
    }
    codePoint = codePoint << 6 | (b & 0x3F);
  }
  return need + 1;
}

// The code units of the UTF-8 text, without a terminator; conversion
// stops before the unit that would pass max.
unsigned utf16_len(char const* text, unsigned max) {
  auto const* p = reinterpret_cast<unsigned char const*>(text);
  unsigned n = 0;
  while (*p) {
    unsigned cp;
    p += decodeUtf8(p, cp);
    unsigned units = cp > 0xFFFF ? 2 : 1;
    if (n + units > max) break;
    n += units;
  }
  return n;
}

// Writes the first n code units of the text (as counted by utf16_len).
void utf16_convert(char const* text, unsigned short* dst, unsigned n) {
  auto const* p = reinterpret_cast<unsigned char const*>(text);
  unsigned i = 0;
  while (*p && i < n) {
    unsigned cp;
    p += decodeUtf8(p, cp);
    if (cp > 0xFFFF) {
      if (i + 2 > n) break;
      cp -= 0x10000;
      dst[i++] = static_cast<unsigned short>(0xD800 | cp >> 10);
      dst[i++] = static_cast<unsigned short>(0xDC00 | (cp & 0x3FF));
    } else {
      dst[i++] = static_cast<unsigned short>(cp);
    }
  }
}

}  // namespace mxfstrings_detail

// ---- BaseString ----

MxfTypes::BaseString::BaseString(unsigned width) : width_(static_cast<uint8_t>(width)) {}

MxfTypes::BaseString::BaseString(BaseString const& other) : width_(other.width_) { *this = other; }

MxfTypes::BaseString& MxfTypes::BaseString::operator=(BaseString const& other) {
  if (this == &other) return *this;
  width_ = other.width_;
  unsigned n = other.length_;
  resize(n);
  memcpy(bytes(), other.bytes(), (n + 1) * width_);
  return *this;
}

MxfTypes::BaseString::~BaseString() { delete[] heap_; }

void MxfTypes::BaseString::resize(unsigned n) {
  rendering_ = nullptr;
  if (n > length_) {
    unsigned need = (n + 1) * width_;
    unsigned char* fresh = need <= kInlineBytes ? nullptr : new unsigned char[need];
    delete[] heap_;
    heap_ = fresh;
  }
  length_ = n;
}

AutoArrayPtr<char> MxfTypes::BaseString::render8(unsigned short const* u, unsigned n) {
  unsigned size = 1;
  for (unsigned i = 0; i < n; ++i) size += isAscii(u[i]) ? 1 : 6;
  AutoArrayPtr<char> out(new char[size]);
  char* p = out.get();
  for (unsigned i = 0; i < n; ++i) {
    if (isAscii(u[i])) *p++ = static_cast<char>(u[i]);
    else if (u[i] == 0 && i + 1 == n) continue;
    else p += snprintf(p, 7, "<%x>", u[i]);
  }
  *p = '\0';
  return out;
}

char const* MxfTypes::BaseString::getString8() const {
  if (width_ == 1) return reinterpret_cast<char const*>(bytes());
  if (!rendering_.get()) {
    AutoArrayPtr<char> r = render8(units(), length_);
    rendering_ = reinterpret_cast<unsigned char*>(r.forget());
  }
  return reinterpret_cast<char const*>(rendering_.get());
}

unsigned short const* MxfTypes::BaseString::getString16() const {
  if (width_ == 2) return units();
  if (!rendering_.get()) {
    auto* r = new unsigned char[(length_ + 1) * 2];
    auto* u = reinterpret_cast<unsigned short*>(r);
    for (unsigned i = 0; i < length_; ++i) u[i] = bytes()[i];
    u[length_] = 0;
    rendering_ = r;
  }
  return reinterpret_cast<unsigned short const*>(rendering_.get());
}

// ---- AsciiString ----

void MxfTypes::AsciiString::set(char const* text) {
  if (!text) text = "";
  size_t n = strlen(text);
  set(text, n > mxfstrings_detail::kMaxLength ? mxfstrings_detail::kMaxLength : static_cast<unsigned>(n));
}

void MxfTypes::AsciiString::set(char const* src, unsigned count) {
  if (!src) count = 0;
  if (count > mxfstrings_detail::kMaxLength) count = mxfstrings_detail::kMaxLength;
  // The source may be this string's own text: keep a copy while storage moves.
  AutoArrayPtr<char> copy(new char[count + 1]);
  if (count) memcpy(copy.get(), src, count);
  resize(count);
  if (count) memcpy(bytes(), copy.get(), count);
  bytes()[count] = 0;
}

void MxfTypes::AsciiString::set(unsigned short const* text) {
  AutoArrayPtr<char> r = render8(text, text ? Utf16String::wstrlen(text) : 0);
  set(r.get());
}

bool MxfTypes::AsciiString::decode(KlvBuffer& b, unsigned length) {
  if (!b.holds(length)) return false;
  set(reinterpret_cast<char const*>(b.ptrBegin()), length);
  b.removeInput(length);
  return true;
}

bool MxfTypes::AsciiString::encode(KlvBuffer& b) const {
  if (getLength() == 0) return true;
  return b.append(bytes(), getLength());
}

AutoPtr<char> MxfTypes::AsciiString::toString() const {
  return FormatStr("\"%s\"", reinterpret_cast<char const*>(bytes())).releaseString();
}

unsigned MxfTypes::AsciiString::getEncodeSize(char const* text) {
  size_t n = text ? strlen(text) : 0;
  return n > mxfstrings_detail::kMaxLength ? mxfstrings_detail::kMaxLength : static_cast<unsigned>(n);
}

// ---- Utf16String ----

unsigned MxfTypes::Utf16String::wstrlen(unsigned short const* text) {
  unsigned n = 0;
  if (text)
    while (text[n] && n < mxfstrings_detail::kMaxLength) ++n;
  return n;
}

void MxfTypes::Utf16String::set(unsigned short const* text) {
  unsigned n = wstrlen(text);
  AutoArrayPtr<unsigned short> copy(new unsigned short[n + 1]);
  if (n) memcpy(copy.get(), text, 2 * n);
  resize(n);
  if (n) memcpy(units(), copy.get(), 2 * n);
  units()[n] = 0;
}

void MxfTypes::Utf16String::set(char const* text) {
  if (!text) {
    resize(0);
    units()[0] = 0;
    return;
  }
  unsigned n = mxfstrings_detail::utf16_len(text, mxfstrings_detail::kMaxLength - 1);
  AutoArrayPtr<unsigned short> converted(new unsigned short[n + 1]);
  mxfstrings_detail::utf16_convert(text, converted.get(), n);
  converted[n] = 0;
  // The terminating zero unit is part of the value.
  resize(n + 1);
  memcpy(units(), converted.get(), 2 * (n + 1));
  units()[n + 1] = 0;
}

bool MxfTypes::Utf16String::decode(KlvBuffer& b, unsigned length) {
  if (!b.holds(length)) return false;
  unsigned n = length / 2;
  resize(n);
  unsigned char const* p = b.ptrBegin();
  for (unsigned i = 0; i < n; ++i) units()[i] = static_cast<unsigned short>(p[2 * i] << 8 | p[2 * i + 1]);
  units()[n] = 0;
  b.removeInput(length);
  if ((length & 1) && klvDebug.on(mxfstrings_detail::kKlvErrorsBit))
    warningMsg("odd-length utf-16 string: %s\n", toString().get());
  return true;
}

bool MxfTypes::Utf16String::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < getEncodeSize()) return b.append(nullptr, getEncodeSize());   // refused, reported
  unsigned char* p = b.ptrEnd();
  for (unsigned i = 0; i < getLength(); ++i) {
    p[2 * i] = static_cast<unsigned char>(units()[i] >> 8);
    p[2 * i + 1] = static_cast<unsigned char>(units()[i]);
  }
  return b.addOccupied(getEncodeSize());
}

AutoPtr<char> MxfTypes::Utf16String::toString() const {
  return FormatStr("\"%s\"", getString8()).releaseString();
}

unsigned MxfTypes::Utf16String::getEncodeSize(char const* text) {
  if (!text) return 0;
  return 2 * (mxfstrings_detail::utf16_len(text, mxfstrings_detail::kMaxLength - 1) + 1);
}
