// The two text forms of MXF items: 8-bit strings and 16-bit (UTF-16,
// big-endian on the wire) strings. A string keeps its characters in its own
// width with a zero behind them, in a 16-byte buffer inside the object while
// they fit, and renders itself in the other width on demand.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"

class MxfTypes::BaseString {
public:
  static constexpr unsigned kInlineBytes = 16;

  explicit BaseString(unsigned width);
  BaseString(BaseString const& other);
  // Takes the other's length and its own copy of the text; the rendering
  // is dropped.
  BaseString& operator=(BaseString const& other);
  virtual ~BaseString();

  virtual void set(unsigned short const* text) = 0;
  virtual void set(char const* text) = 0;
  virtual bool decode(KlvBuffer& b, unsigned length) = 0;
  virtual bool encode(KlvBuffer& b) const = 0;
  virtual AutoPtr<char> toString() const = 0;
  // The compound-value form; the registry is not used.
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }

  // Characters (code units for a 16-bit string), zero characters included.
  unsigned getLength() const { return length_; }
  unsigned getWidth() const { return width_; }
  unsigned getEncodeSize() const { return length_ * width_; }
  static bool isArray() { return false; }
  // The text as 8-bit characters (the text itself, or its rendering).
  char const* getString8() const;
  // The text as 16-bit code units, zero-terminated.
  unsigned short const* getString16() const;
  static bool isAscii(unsigned short c) { return c >= 32 && c <= 126; }
  // The empty text handed out for values that are not strings.
  static char const* nullString8() { return ""; }

protected:
  // Makes room for n characters plus the zero behind them: a longer text
  // moves to new storage (inline when it fits), a shorter one keeps its
  // own. Drops the rendering. The caller writes the characters and the zero.
  void resize(unsigned n);
  unsigned char* bytes() { return heap_ ? heap_ : inline_; }
  unsigned char const* bytes() const { return heap_ ? heap_ : inline_; }
  unsigned short* units() { return reinterpret_cast<unsigned short*>(bytes()); }
  unsigned short const* units() const { return reinterpret_cast<unsigned short const*>(bytes()); }
  // 16-bit text in 8 bits: ASCII as it is, a zero unit in the last place
  // left out, every other unit as "<%x>".
  static AutoArrayPtr<char> render8(unsigned short const* units, unsigned n);

private:
  uint32_t length_ = 0;
  uint8_t width_;
  alignas(unsigned short) unsigned char inline_[kInlineBytes] = {};
  unsigned char* heap_ = nullptr;                     // owned; null while inline
  mutable AutoArrayPtr<unsigned char> rendering_;     // the other width
};

class MxfTypes::AsciiString : public BaseString {
public:
  AsciiString() : BaseString(1) {}
  explicit AsciiString(char const* text) : BaseString(1) { set(text); }
  AsciiString(char const* bytes, unsigned count) : BaseString(1) { set(bytes, count); }
  explicit AsciiString(unsigned short const* text) : BaseString(1) { set(text); }

  using BaseString::decode;
  // The C string's characters; null empties the string.
  void set(char const* text) override;
  // Exactly count bytes, zero bytes included.
  virtual void set(char const* bytes, unsigned count);
  // The 8-bit rendering of the 16-bit text.
  void set(unsigned short const* text) override;
  // length bytes; always true when they are held.
  bool decode(KlvBuffer& b, unsigned length) override;
  bool encode(KlvBuffer& b) const override;
  // The characters up to the first zero, in double quotes.
  AutoPtr<char> toString() const override;
  char const* get() const { return getString8(); }
  static unsigned getEncodeSize(char const* text);
  using BaseString::getEncodeSize;
};

class MxfTypes::Utf16String : public BaseString {
public:
  Utf16String() : BaseString(2) {}
  explicit Utf16String(char const* text) : BaseString(2) { set(text); }
  explicit Utf16String(unsigned short const* text) : BaseString(2) { set(text); }

  using BaseString::decode;
  // The code units before the first zero, and a zero; null empties it.
  void set(unsigned short const* text) override;
  // UTF-8 to UTF-16: the code units and a zero unit, which the length
  // counts. Malformed bytes become U+FFFD, characters above U+FFFF a
  // surrogate pair; nothing past the text's terminator is read. Null
  // empties the string.
  void set(char const* text) override;
  // length / 2 code units; an odd last byte is consumed unread (reported
  // under "klv errors"). True when the bytes are held.
  bool decode(KlvBuffer& b, unsigned length) override;
  bool encode(KlvBuffer& b) const override;
  // The 8-bit rendering in double quotes.
  AutoPtr<char> toString() const override;
  // The encoded size of a string set from the UTF-8 text.
  static unsigned getEncodeSize(char const* text);
  using BaseString::getEncodeSize;
  static unsigned wstrlen(unsigned short const* text);
};
