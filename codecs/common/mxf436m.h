// The SMPTE 436M frame element: one frame of VBI lines or ANC packets, a
// 2-byte line count followed by one line element per line. A line element
// is a 6-byte line header (line number, wrapping type, payload sample
// coding, sample count) and a byte array (4-byte element count, 4-byte
// element size, then the payload). All integers are big-endian.
//
// Two families work on caller-owned bytes and never own or allocate them:
// - S436m_ex: read views with a cursor that decode each field into a
//   member and can write a field back in place;
// - S436m: plain overlays laid straight over a frame buffer, so that a
//   writer fills a frame line by line.
//
// The views never report: decode() and parseNext() answer false and the
// caller turns that into its own message.
#pragma once

#include <cstdint>

#include "codecs/common/ancillarytypes.h"
#include "codecs/common/bytebuffer.h"
#include "codecs/common/s377marray.h"

namespace S436m_ex {

// "frm", "fld1", "fld2", "prog"; an unnamed value gives "?(<value>)".
char const* getName(WrappingType type);
// "Y1" to "YC8+p"; an unnamed value gives "?(<value>)".
char const* getName(PayloadSampleCoding coding);

// A view of one line element at a time; parseNext() moves to the next.
class FrameElementValue : private ByteBuffer {
public:
  FrameElementValue(unsigned char* buf, unsigned len);
  ~FrameElementValue() override {}
  FrameElementValue(FrameElementValue const&) = default;
  FrameElementValue& operator=(FrameElementValue const&) = default;

  // The line header without the array header.
  static unsigned headerSize() { return 6; }

  // Reads the line element at the cursor. False, with nothing read, when
  // fewer than 14 bytes remain or when the payload would run past the end
  // of the view, so a decoded payload can always be read in full.
  bool decode();

  unsigned short line_number() const { return lineNumber_; }
  WrappingType wrapping_type() const { return wrappingType_; }
  PayloadSampleCoding payload_sample_coding() const { return payloadSampleCoding_; }
  unsigned short payload_sample_count() const { return payloadSampleCount_; }
  S377m_ex::ArrayOf<unsigned char> const& payload_byte_array() const { return payload_; }
  S377m_ex::ArrayOf<unsigned char>& payload_byte_array() { return payload_; }

  // The bytes the current line element occupies: headers and payload.
  unsigned size() const {
    return headerSize() + S377m_ex::ArrayOf<unsigned char>::headerSize() + payload_.element_count();
  }

  // Moves the cursor by size() to the next line element without decoding
  // it. False, with the cursor unchanged, when that passes the end.
  bool parseNext();

  // Writers: each stores the field and writes it at the cursor. A field
  // whose bytes would lie outside the view is stored but not written.
  void line_number(unsigned short n);
  void wrapping_type(WrappingType type);
  void payload_sample_coding(PayloadSampleCoding coding);
  void payload_sample_count(unsigned short n);
  // Points the payload at byte 6 with n elements and writes its header
  // (count n, element size 1).
  void payload_byte_array(unsigned n);

private:
  // True when n bytes from offset past the cursor lie inside the view.
  bool fits(unsigned offset, unsigned n) const;

  uint16_t lineNumber_ = 0;
  WrappingType wrappingType_ = VancFrame;
  PayloadSampleCoding payloadSampleCoding_ = Coding8BitLuma;
  uint16_t payloadSampleCount_ = 0;
  S377m_ex::ArrayOf<unsigned char> payload_{0, nullptr};
};

// A view of a whole frame element: the line count and a view of its lines.
class FrameElementHeader : private ByteBuffer {
public:
  FrameElementHeader(unsigned char* buf, unsigned len);
  ~FrameElementHeader() override {}
  FrameElementHeader(FrameElementHeader const&) = default;
  FrameElementHeader& operator=(FrameElementHeader const&) = default;

  static unsigned size() { return 2; }

  // Reads the line count. False, with nothing read, when fewer than 2
  // bytes remain.
  bool decode();
  unsigned short number_of_lines() const { return numberOfLines_; }
  // Stores n and writes it at the cursor (when the 2 bytes fit).
  void number_of_lines(unsigned short n);

  // The line view, rebuilt over the bytes after the line count and placed
  // on the first line element, not yet decoded.
  FrameElementValue& getFrameElementValue();

private:
  uint16_t numberOfLines_ = 0;
  FrameElementValue value_;
};

}  // namespace S436m_ex

namespace S436m {

// The 2-byte line count, laid over the first bytes of a frame element.
struct FrameElementHeader {
  unsigned char bytes[2];

  // Leaves the bytes as they are.
  FrameElementHeader() {}
  unsigned short number_of_lines() const { return ByteBuffer::decodeUint16(bytes); }
  void number_of_lines(unsigned short n) { ByteBuffer::encode(n, bytes); }
};

// One line element, laid over its first byte. Checks nothing: the writer
// owns a buffer large enough for what it writes.
struct FrameElementValue {
  unsigned char header[6];
  S377m::ArrayOf<unsigned char> array;

  // The line header together with the array header.
  static constexpr unsigned headerSize() { return 14; }

  void line_number(unsigned short n) { ByteBuffer::encode(n, header); }
  void wrapping_type(unsigned char type) { header[2] = type; }
  void payload_sample_coding(unsigned char coding) { header[3] = coding; }
  void payload_sample_count(unsigned short n) { ByteBuffer::encode(n, header + 4); }
  S377m::ArrayOf<unsigned char>& payload_byte_array() { return array; }
  S377m::ArrayOf<unsigned char> const& payload_byte_array() const { return array; }
  // The first byte after the payload: the next line element.
  unsigned char* end() { return array.end(); }
};

static_assert(sizeof(FrameElementHeader) == 2 && alignof(FrameElementHeader) == 1);
static_assert(sizeof(FrameElementValue) == FrameElementValue::headerSize() && alignof(FrameElementValue) == 1);

}  // namespace S436m
