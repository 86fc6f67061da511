// The VBI frame header: its bytes, line mask and frame arithmetic.
#include "codecs/common/vbiframeheader.h"

#include <cstring>

namespace vbiframeheader_detail {
// Bytes of the header and of its word.
constexpr unsigned kSizeAt = 0;
constexpr unsigned kVersionAt = 1;
constexpr unsigned kMaskBytesAt = 4;
constexpr unsigned kTypeDepthAt = 7;
constexpr unsigned kStartCodeAt = 8;
// The start-code flag of mask byte i (lines 8i to 8i + 7).
constexpr unsigned char kStartCodeFlags[3] = {0x10, 0x20, 0x40};
// The header as init() writes it, before lines, type and depth.
constexpr unsigned char kFresh[VbiFrameHeader::kMaxHeaderBytes] = {9, 1, 2, 0xFF, 0, 0, 0, 0, 0xFF};
constexpr unsigned kMaxLines = 24;
constexpr unsigned kMaxField = 1;
constexpr unsigned kMaxFourBits = 15;
// A size of 8 or less has no start-code mask.
inline bool hasStartCodeMask(unsigned headerSize) { return headerSize > kStartCodeAt; }
}  // namespace vbiframeheader_detail

// The fresh bytes go in first because setLines() reads the size byte to decide whether zero mask
// bytes are flagged. Each setter runs even if an earlier one refused, and a refused type or depth
// stays 0, which isValid() rejects.
bool VbiFrameHeader::init(unsigned lines, Type type, Depth depth) {
  memcpy(m_bytes, vbiframeheader_detail::kFresh, sizeof m_bytes);
  bool const linesOk = setLines(lines);
  bool const typeOk = setType(type);
  bool const depthOk = setDepth(depth);
  return linesOk && typeOk && depthOk;
}

bool VbiFrameHeader::readFrom(unsigned char const* bytes, std::size_t size) {
  using namespace vbiframeheader_detail;
  if (!bytes || size < kStartCodeAt) return false;
  std::size_t const n = hasStartCodeMask(bytes[kSizeAt]) ? kMaxHeaderBytes : kStartCodeAt;
  if (size < n) return false;
  memcpy(m_bytes, bytes, n);
  // The short form brings no byte 8, so the one left by an earlier header is cleared.
  if (n < kMaxHeaderBytes) m_bytes[kStartCodeAt] = 0;
  // Unlike the refusals above, a false from here comes after the stored header has been replaced.
  return isValid();
}

bool VbiFrameHeader::setLines(unsigned lines) {
  using namespace vbiframeheader_detail;
  if (lines >= (1u << kMaxLines)) return false;
  bool const flagged = hasStartCodeMask(getHeaderSize());
  for (unsigned i = 0; i < 3; ++i) {
    unsigned char b = static_cast<unsigned char>(lines >> (8 * i));
    if (flagged) {
      if (b == 0) {
        b = 0x01;
        m_bytes[kStartCodeAt] |= kStartCodeFlags[i];
      } else {
        m_bytes[kStartCodeAt] &= static_cast<unsigned char>(~kStartCodeFlags[i]);
      }
    }
    m_bytes[kMaskBytesAt + i] = b;
  }
  return true;
}

bool VbiFrameHeader::setType(Type type) {
  using namespace vbiframeheader_detail;
  if (type == 0 || type > kMaxFourBits) return false;
  m_bytes[kTypeDepthAt] = static_cast<unsigned char>((m_bytes[kTypeDepthAt] & 0xF0u) | type);
  return true;
}

bool VbiFrameHeader::setDepth(Depth depth) {
  using namespace vbiframeheader_detail;
  if (depth == 0 || depth > kMaxFourBits) return false;
  // Type 2 with depth 10 makes this byte 0xA2.
  m_bytes[kTypeDepthAt] = static_cast<unsigned char>((m_bytes[kTypeDepthAt] & 0x0Fu) | (depth << 4));
  return true;
}

unsigned VbiFrameHeader::getLineMask() const {
  using namespace vbiframeheader_detail;
  bool const flagged = hasStartCodeMask(getHeaderSize());
  unsigned mask = 0;
  for (unsigned i = 0; i < 3; ++i) {
    unsigned char b = m_bytes[kMaskBytesAt + i];
    if (flagged && (m_bytes[kStartCodeAt] & kStartCodeFlags[i])) b = 0;
    mask |= static_cast<unsigned>(b) << (8 * i);
  }
  return mask;
}

unsigned VbiFrameHeader::getNumLines(unsigned mask) { return static_cast<unsigned>(__builtin_popcount(mask)); }

bool VbiFrameHeader::hasLine(unsigned n) const { return (getLineMask() >> (n % 32)) & 1u; }

unsigned VbiFrameHeader::getLineSize() const {
  // At depth 10, type 2 gives 1920 bytes: 1440 samples in 480 words of 4 bytes.
  return getDepth() == kDepth8 ? getType() * 720 : getType() * 2880 / 3;
}

unsigned VbiFrameHeader::getSize() const { return getNumLines() * getLineSize() * 2 + getHeaderSize(); }

unsigned VbiFrameHeader::getLineOffset(Field field, unsigned n) const {
  using namespace vbiframeheader_detail;
  if (field > kMaxField || n >= kMaxLines) return 0;
  unsigned const mask = getLineMask();
  unsigned const size = getLineSize();
  unsigned offset = getHeaderSize() + field * size;
  for (unsigned i = 0; i < kMaxLines; ++i) {
    if (!((mask >> i) & 1u)) continue;
    if (i == n) return offset;
    offset += 2 * size;
  }
  return 0;
}

bool VbiFrameHeader::isValid() const {
  using namespace vbiframeheader_detail;
  Type const type = getType();
  Depth const depth = getDepth();
  // The line mask is not tested, so a header with no lines can be valid.
  return m_bytes[kVersionAt] == 1 && (type == kLumaOnly || type == kLumaChroma) &&
         (depth == kDepth8 || depth == kDepth10) && getHeaderSize() >= kStartCodeAt;
}
