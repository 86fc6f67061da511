// The 436M sample check: the frame element of one sample as text, one
// entry per line with its number, wrapping, coding and counts, and a note
// where a line's payload is too short for its sample count.
#include <vector>

#include "codecs/common/mxf436m.h"
#include "foundation/formatstr.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mxf/lookups/mxf436mlookup.h"

namespace mxf436mvalidate_detail {

// The text starts with room for this many characters.
constexpr unsigned kFirstRoom = 128;

// The fewest payload bytes a line of the coding needs for its samples; a
// coding without a rule needs what it has.
unsigned minPayloadBytes(unsigned coding, unsigned samples, unsigned elements) {
  switch (coding) {
    case 1: case 2: case 3: return (samples + 7) / 8;
    case 4: case 5: case 6: case 10: case 11: case 12: return samples;
    case 7: case 8: case 9: return samples;
    default: return elements;
  }
}

}  // namespace mxf436mvalidate_detail

Mxf436mValidate::Mxf436mValidate() {}

AutoPtr<char> Mxf436mValidate::validate(MediaIoBuf const& buffer) {
  if (!mediaValidate.on(mediaValidateBits::s436) || !setBuf(buffer)) return AutoPtr<char>();
  return validateInternal();
}

AutoPtr<char> Mxf436mValidate::validate(vendrix_OBUF* buffer) {
  if (!mediaValidate.on(mediaValidateBits::s436) || !setObuf(buffer)) return AutoPtr<char>();
  return validateInternal();
}

AutoPtr<char> Mxf436mValidate::validateInternal() {
  using namespace mxf436mvalidate_detail;
  using namespace S436m_ex;
  FormatStr text(kFirstRoom);
  // Bytes the parser holds in its cache go back to the stream, so that the
  // segment below starts at the first unread byte.
  pushBackCache();
  unsigned const n = getUnparsedBytes();
  if (n == 0) return text.releaseString();
  // The bytes in one piece: the segment that holds them all, else a copy.
  unsigned char* bytes = nullptr;
  std::vector<unsigned char> copy;
  simpleSgl_s const first = getSegment(0, true);
  if (first.start && first.length >= n) {
    bytes = first.start;
  } else {
    copy.resize(n);
    for (unsigned i = 0; i < n; ++i) copy[i] = static_cast<unsigned char>(decodeByte());
    bytes = copy.data();
  }

  FrameElementHeader header(bytes, n);
  if (!header.decode()) return text.releaseString();
  unsigned const lines = header.number_of_lines();
  text.format("buf[%d]: %d lines\n", static_cast<int>(n), static_cast<int>(lines));
  FrameElementValue& value = header.getFrameElementValue();
  bool printedAny = false;
  unsigned lastWrap = 0, lastCoding = 0;
  for (unsigned j = 0; j < lines; ++j) {
    if (!value.decode()) {
      text.format("[%d] decide fail", static_cast<int>(j));
      break;
    }
    text.format("[%d]={line=%d", static_cast<int>(j), static_cast<int>(value.line_number()));
    unsigned const wrap = value.wrapping_type();
    unsigned const coding = value.payload_sample_coding();
    // A type is named when it changes (an unnamed type 0 every time).
    if (!printedAny || wrap != lastWrap || wrap == 0) text.format(",wrap=%s", getName(value.wrapping_type()));
    if (!printedAny || coding != lastCoding || coding == 0)
      text.format(",coding=%s", getName(value.payload_sample_coding()));
    printedAny = true;
    lastWrap = wrap;
    lastCoding = coding;
    unsigned const samples = value.payload_sample_count();
    unsigned const elements = value.payload_byte_array().element_count();
    text.format(",ns=%d,nb=%d", static_cast<int>(samples), static_cast<int>(elements));
    unsigned const least = minPayloadBytes(coding, samples, elements);
    if (elements < least) text.format(",error! sample bytes should be >=%d", static_cast<int>(least));
    text.cat("}");
    if (j + 1 == lines) break;
    if (!value.parseNext()) {
      text.format("\n[%d]=next fail", static_cast<int>(j));
      break;
    }
    text.cat("\n");
  }
  return text.releaseString();
}
