// The header of a raw VBI frame and the arithmetic over it.
//
// A VBI frame is one video frame's worth of vertical-blanking lines: this
// header, then for each present line in ascending line number that line of
// field 0 followed by the same line of field 1, each getLineSize() bytes.
// The VBI data file stores one frame per video frame; MPEG-2 picture user
// data, the clip frame data service and the 436M translation carry the
// same frames.
//
// The header is 9 bytes, read and written as they lie in memory:
//   0     its own size (8 or more); the line data starts there
//   1     version, 1
//   2     2, and 3: 0xFF (written, never tested)
//   4-7   little-endian word: line mask (bits 0-23), type (24-27), depth
//         (28-31)
//   8     start-code mask, only when the size is 9 or more
// A byte of the line mask that is 0 would put a run of zero bytes (a start
// code) into the stream, so a zero mask byte is stored as 0x01 and flagged
// in the start-code mask (0x10 for lines 0-7, 0x20 for 8-15, 0x40 for
// 16-23); every other bit of that byte is 1. A reader clears the flagged
// bytes again.
//
// The line mask counts lines of a field from 1 (bit n is line n; bit 0 is
// never set by the writers). The "vbiMask" of tracks is this mask shifted
// right by one: a VBI mask m is the line mask 2 * m.
#pragma once

#include <cstddef>

#if defined(__GNUC__) && !defined(__clang__)
#define VBI_KEEP_BYTES __attribute__((optimize("no-lifetime-dse")))
#else
#define VBI_KEEP_BYTES
#endif

class VbiFrameHeader {
public:
  static constexpr unsigned kMaxHeaderBytes = 9;

  // Type and depth are the four-bit fields of the header; field is 0 or 1.
  using Type = unsigned;
  using Depth = unsigned;
  using Field = unsigned;
  static constexpr Type kLumaOnly = 1;    // 720 samples a line
  static constexpr Type kLumaChroma = 2;  // 1440 samples a line, 4:2:2
  static constexpr Depth kDepth8 = 8;
  static constexpr Depth kDepth10 = 10;   // three samples packed in 32 bits

  // Tag of the constructor that lays the class over bytes already in
  // memory: `new (frame) VbiFrameHeader(VbiFrameHeader::Placement{})`.
  struct Placement {};

  // All bytes 0: not a valid header until bytes are read into it.
  VbiFrameHeader() : m_bytes{} {}
  // A header made by init().
  VbiFrameHeader(unsigned lines, Type type, Depth depth) : m_bytes{} { init(lines, type, depth); }
  // Leaves the bytes it is constructed over as they are. g++ takes the
  // start of a constructor as the start of fresh, undefined contents and
  // drops the stores that filled the bytes just before (lifetime dead-store
  // elimination), so this one constructor is compiled without it.
  VBI_KEEP_BYTES explicit VbiFrameHeader(Placement) {}

  // Size 9, version 1, bytes 2 and 3, start-code mask 0xFF; then the lines,
  // type and depth (all three are set). True when all three are accepted.
  bool init(unsigned lines, Type type, Depth depth);

  // Copies a header out of size bytes of a frame and answers isValid().
  // Fewer than 8 bytes, or fewer than 9 when the size byte announces the
  // start-code mask, are refused (false, the header unchanged); nothing
  // past size bytes is read.
  bool readFrom(unsigned char const* bytes, std::size_t size);

  // The 9 bytes, for reading a header into and writing one out.
  unsigned char* bytes() { return m_bytes; }
  unsigned char const* bytes() const { return m_bytes; }

  // A mask of 2^24 or more is refused (false, nothing changes). With a
  // start-code mask, zero mask bytes are stored as 0x01 and flagged and
  // the other bytes' flags are cleared; type and depth stay.
  bool setLines(unsigned lines);
  // 0 or more than 15 is refused.
  bool setType(Type type);
  bool setDepth(Depth depth);

  unsigned getHeaderSize() const { return m_bytes[0]; }
  Type getType() const { return m_bytes[7] & 0x0Fu; }
  Depth getDepth() const { return m_bytes[7] >> 4; }
  // Bits 0-23 of the word, the flagged bytes cleared when the header has
  // its start-code mask (size 9 or more).
  unsigned getLineMask() const;
  static unsigned getNumLines(unsigned mask);
  unsigned getNumLines() const { return getNumLines(getLineMask()); }
  // Bit (n modulo 32) of the line mask.
  bool hasLine(unsigned n) const;
  // Bytes of one line of one field: type x 720 at 8 bits, else
  // type x 2880 / 3 (10-bit samples packed three to a 32-bit word).
  unsigned getLineSize() const;
  // The whole frame: present lines x line size x 2 fields + header size.
  unsigned getSize() const;
  // Where line n of the field starts in the frame; 0 when the line is not
  // present, n is above 23 or the field is neither 0 nor 1.
  unsigned getLineOffset(Field field, unsigned n) const;
  // Version 1, type 1 or 2, depth 8 or 10, size at least 8.
  bool isValid() const;

private:
  unsigned char m_bytes[kMaxHeaderBytes];
};

static_assert(sizeof(VbiFrameHeader) == VbiFrameHeader::kMaxHeaderBytes, "laid over frame bytes");
