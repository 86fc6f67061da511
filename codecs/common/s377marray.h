// The SMPTE 377M array header: an element count and an element size, each
// 32-bit big-endian, followed by the elements. Two forms over the same
// bytes: S377m_ex::ArrayOf keeps the two fields and points at the encoded
// header; S377m::ArrayOf is laid over the encoded bytes themselves.
#pragma once

#include <cstdint>

#include "codecs/common/bytebuffer.h"
#include "foundation/messages.h"

namespace S377m_ex {

template <class T> class ArrayOf;

// A byte array: element size 1.
template <> class ArrayOf<unsigned char> {
public:
  // count elements over the encoded array at encoded (header first); the
  // pointer may be null while only the header is written.
  ArrayOf(unsigned count, unsigned char* encoded) : count_(count), size_(1), encoded_(encoded) {}

  static unsigned headerSize() { return 8; }
  unsigned element_count() const { return count_; }
  unsigned element_size() const { return size_; }
  // Header and elements.
  unsigned size() const { return headerSize() + count_; }
  unsigned char* array() const { return encoded_ ? encoded_ + headerSize() : nullptr; }

  // Sets the count and writes it into header bytes 0 to 3.
  void element_count(unsigned n) {
    count_ = n;
    if (encoded_) encode(n, encoded_);
  }
  // Sets the element size to 1 and writes it into header bytes 4 to 7.
  void set_element_size() {
    size_ = 1;
    if (encoded_) encode(size_, encoded_ + 4);
  }
  void encodeHdr() {
    element_count(count_);
    set_element_size();
  }
  static void encode(unsigned v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
  }
  // Appends the header (count, size); the element bytes are the caller's
  // to append. False, reported, when b has no room for the 8 bytes.
  bool encode(ByteBuffer& b) const {
    if (b.nUnoccupied() < 8) return logIfFalse(false, "encode", "ancillarytypes", __LINE__);
    return b.encode<unsigned int>(count_) && b.encode<unsigned int>(size_);
  }

private:
  uint32_t count_;
  uint32_t size_;
  unsigned char* encoded_;
};

}  // namespace S377m_ex

namespace S377m {

template <class T> struct ArrayOf;

// Laid over an encoded byte array: reinterpret the header's address.
template <> struct ArrayOf<unsigned char> {
  unsigned char hdr[8];

  unsigned element_count() const {
    return static_cast<unsigned>(hdr[0]) << 24 | static_cast<unsigned>(hdr[1]) << 16 |
           static_cast<unsigned>(hdr[2]) << 8 | hdr[3];
  }
  void element_count(unsigned n) { S377m_ex::ArrayOf<unsigned char>::encode(n, hdr); }
  void set_element_size() { S377m_ex::ArrayOf<unsigned char>::encode(1, hdr + 4); }
  unsigned char* array() { return hdr + 8; }
  unsigned char const* array() const { return hdr + 8; }
  unsigned size() const { return 8 + element_count(); }
  unsigned char* end() { return array() + element_count(); }
};

}  // namespace S377m
