// STAND-IN: the header of a raw VBI frame, with only what the MPEG-2
// elementary-stream reader needs of it (reading a frame carried in picture
// user data). The VBI data file's step replaces this with the whole class:
// construction from lines, type and depth, line offsets, frame sizes,
// validity.
//
// The header is 9 bytes as they lie in memory: byte 0 its own size (8 or
// more; 9 and more carry the start-code mask in byte 8), byte 1 the version,
// bytes 4-7 a little-endian word with the line mask (bits 0-23), the sample
// type (bits 24-27) and the bit depth (bits 28-31). A mask byte that is 0
// is stored as 0x01 and flagged in the start-code mask (0x10, 0x20, 0x40
// for lines 0-7, 8-15, 16-23), so that the header never holds a start code.
#pragma once

#include <cstdint>

class VbiFrameHeader {
public:
  static constexpr unsigned kMaxHeaderBytes = 9;

  VbiFrameHeader() {}

  // The 9 bytes, for reading a header into and writing one out.
  unsigned char* bytes() { return m_bytes; }
  unsigned char const* bytes() const { return m_bytes; }

  unsigned getHeaderSize() const { return m_bytes[0]; }
  unsigned getType() const { return (m_bytes[7] & 0x0F); }
  unsigned getDepth() const { return m_bytes[7] >> 4; }
  // Bits 0-23 of the word, the flagged bytes cleared when the header has
  // its start-code mask.
  unsigned getLineMask() const;
  static unsigned getNumLines(unsigned mask);
  unsigned getNumLines() const { return getNumLines(getLineMask()); }
  // Bytes of one line of one field: type x 720 at 8 bits, else type x 2880 / 3.
  unsigned getLineSize() const;
  // A mask of 2^24 or more is refused. Zero mask bytes are substituted and
  // flagged when the header has its start-code mask; type and depth stay.
  bool setLines(unsigned mask);

private:
  unsigned char m_bytes[kMaxHeaderBytes] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};
