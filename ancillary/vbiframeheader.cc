// STAND-IN: the VBI frame header's line mask and line size (see the header).
#include "ancillary/vbiframeheader.h"

namespace vbiframeheader_detail {
constexpr unsigned char kStartCodeFlags[3] = {0x10, 0x20, 0x40};
constexpr unsigned kMaskBytesAt = 4;
}  // namespace vbiframeheader_detail

unsigned VbiFrameHeader::getLineMask() const {
  using vbiframeheader_detail::kMaskBytesAt;
  using vbiframeheader_detail::kStartCodeFlags;
  unsigned mask = 0;
  // Byte 8 counts only from header size 9 on; in an 8-byte header a stored 0x01 is a real line and
  // must stay.
  bool flagged = getHeaderSize() >= 9;
  for (unsigned i = 0; i < 3; ++i) {
    unsigned char b = m_bytes[kMaskBytesAt + i];
    if (flagged && (m_bytes[8] & kStartCodeFlags[i])) b = 0;
    mask |= static_cast<unsigned>(b) << (8 * i);
  }
  return mask;
}

unsigned VbiFrameHeader::getNumLines(unsigned mask) { return static_cast<unsigned>(__builtin_popcount(mask)); }

unsigned VbiFrameHeader::getLineSize() const {
  return getDepth() == 8 ? getType() * 720 : getType() * 2880 / 3;
}

// Example with a 9-byte header: mask 0x000100 splits into 00 01 00, is stored as 01 01 01 with
// 0x50 set in byte 8, and getLineMask gives 0x000100 back. The flag of a nonzero byte is cleared
// because an earlier mask may have set it.
bool VbiFrameHeader::setLines(unsigned mask) {
  using vbiframeheader_detail::kMaskBytesAt;
  using vbiframeheader_detail::kStartCodeFlags;
  if (mask >= (1u << 24)) return false;
  bool flagged = getHeaderSize() > 8;
  for (unsigned i = 0; i < 3; ++i) {
    unsigned char b = static_cast<unsigned char>(mask >> (8 * i));
    if (flagged) {
      if (b == 0) {
        b = 0x01;
        m_bytes[8] |= kStartCodeFlags[i];
      } else {
        m_bytes[8] &= static_cast<unsigned char>(~kStartCodeFlags[i]);
      }
    }
    m_bytes[kMaskBytesAt + i] = b;
  }
  return true;
}
