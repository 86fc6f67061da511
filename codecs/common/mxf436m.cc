// The SMPTE 436M frame element views and the names of their field values.
// Positions are compared in 64 bits so that a huge element count from a
// file can never wrap past a bound.
#include "codecs/common/mxf436m.h"

#include <cstdio>

namespace S436m_ex {

namespace {

struct WrappingName {
  WrappingType type;
  char const* name;
};

constexpr WrappingName kWrappingNames[] = {
    {VancFrame, "frm"},
    {VancField1, "fld1"},
    {VancField2, "fld2"},
    {VancProgressive, "prog"},
};

struct CodingName {
  PayloadSampleCoding coding;
  char const* name;
};

constexpr CodingName kCodingNames[] = {
    {Coding1BitLuma, "Y1"},
    {Coding1BitColorDiff, "C1"},
    {Coding1BitLumaAndColorDiff, "YC1"},
    {Coding8BitLuma, "Y8"},
    {Coding8BitColorDiff, "C8"},
    {Coding8BitLumaAndColorDiff, "YC8"},
    {Coding10BitLuma, "Y10"},
    {Coding10BitColorDiff, "C10"},
    {Coding10BitLumaAndColorDiff, "YC10"},
    {Coding8BitLumaParityError, "Y8+p"},
    {Coding8BitColorDiffParityError, "C8+p"},
    {Coding8BitLumaAndColorDiffParityError, "YC8+p"},
};

// The text of an unnamed value. Each thread has its own buffer, so one
// thread's text is never overwritten by another's; a thread's next unnamed
// value overwrites its own.
char const* unnamed(unsigned value) {
  thread_local char text[32];
  snprintf(text, sizeof text, "?(%d)", static_cast<int>(value));
  return text;
}

constexpr unsigned kArrayHeaderSize = 8;

}  // namespace

char const* getName(WrappingType type) {
  for (auto const& n : kWrappingNames)
    if (n.type == type) return n.name;
  return unnamed(type);
}

char const* getName(PayloadSampleCoding coding) {
  for (auto const& n : kCodingNames)
    if (n.coding == coding) return n.name;
  return unnamed(coding);
}

FrameElementValue::FrameElementValue(unsigned char* buf, unsigned len) : ByteBuffer(buf, len, BufferFull) {}

bool FrameElementValue::fits(unsigned offset, unsigned n) const {
  return getBufferStart() && static_cast<unsigned long long>(offset) + n <= spaceAvailable();
}

bool FrameElementValue::decode() {
  unsigned const lineBytes = headerSize() + kArrayHeaderSize;
  if (!fits(0, lineBytes)) return false;
  unsigned char* p = ptrBegin();
  unsigned const count = decodeUint32(p + headerSize());
  // The payload must lie inside the view too, so that a reader may take
  // every payload byte the element count promises.
  if (!fits(lineBytes, count)) return false;
  lineNumber_ = decodeUint16(p);
  wrappingType_ = static_cast<WrappingType>(decodeUint8(p + 2));
  payloadSampleCoding_ = static_cast<PayloadSampleCoding>(decodeUint8(p + 3));
  payloadSampleCount_ = decodeUint16(p + 4);
  payload_ = S377m_ex::ArrayOf<unsigned char>(count, p + headerSize());
  return true;
}

bool FrameElementValue::parseNext() {
  unsigned long long const next =
      static_cast<unsigned long long>(headerSize()) + kArrayHeaderSize + payload_.element_count();
  if (!getBufferStart() || next > spaceAvailable()) return false;
  return seekForward(static_cast<unsigned>(next));
}

void FrameElementValue::line_number(unsigned short n) {
  lineNumber_ = n;
  if (fits(0, 2)) encode(n, ptrBegin());
}

void FrameElementValue::wrapping_type(WrappingType type) {
  wrappingType_ = type;
  if (fits(2, 1)) encode(static_cast<unsigned char>(type), ptrBegin() + 2);
}

void FrameElementValue::payload_sample_coding(PayloadSampleCoding coding) {
  payloadSampleCoding_ = coding;
  if (fits(3, 1)) encode(static_cast<unsigned char>(coding), ptrBegin() + 3);
}

void FrameElementValue::payload_sample_count(unsigned short n) {
  payloadSampleCount_ = n;
  if (fits(4, 2)) encode(n, ptrBegin() + 4);
}

void FrameElementValue::payload_byte_array(unsigned n) {
  // Without room for the array header the payload keeps its count but
  // points nowhere, so nothing is written.
  unsigned char* hdr = fits(headerSize(), kArrayHeaderSize) ? ptrBegin() + headerSize() : nullptr;
  payload_ = S377m_ex::ArrayOf<unsigned char>(n, hdr);
  payload_.encodeHdr();
}

FrameElementHeader::FrameElementHeader(unsigned char* buf, unsigned len)
    : ByteBuffer(buf, len, BufferFull),
      value_(buf && len >= size() ? buf + size() : nullptr, buf && len >= size() ? len - size() : 0) {}

bool FrameElementHeader::decode() {
  if (!getBufferStart() || spaceAvailable() < size()) return false;
  numberOfLines_ = decodeUint16(ptrBegin());
  return true;
}

void FrameElementHeader::number_of_lines(unsigned short n) {
  numberOfLines_ = n;
  if (getBufferStart() && spaceAvailable() >= size()) encode(n, ptrBegin());
}

FrameElementValue& FrameElementHeader::getFrameElementValue() {
  bool const room = getBufferStart() && spaceAvailable() >= size();
  value_ = FrameElementValue(room ? ptrBegin() + size() : nullptr, room ? spaceAvailable() - size() : 0);
  return value_;
}

}  // namespace S436m_ex
