// Finding the next MPEG-2 start code (00 00 01 xx) in a bit chunk parser.
//
// nextMpegStartCode returns the next code and leaves the parser after it.
// MpegStartDetail also reports the bytes passed over before the code and
// whether they were all zero, and can search in bounded steps: it carries
// the last four bytes and the running gap from one call to the next, so a
// code that straddles two steps (or two segments) is still found.
#pragma once

#include <cstdint>

#include "codecs/mpeg2/mpegnames.h"
#include "foundation/autoptr.h"
#include "streams/bitparse.h"

// The next start code as 0x100 plus its last byte, the parser just after
// it (cached bits are returned to the byte stream first, so the scan starts
// at a byte boundary); 0 when the input ends first.
unsigned nextMpegStartCode(BitChunkParser& parser);

class MpegStartDetail {
public:
  // code: the four bytes the search starts from (a codec context uses
  // 0xFFFFFF, which is no start code).
  explicit MpegStartDetail(unsigned code = 0xFFFFFF) : m_gap(0), m_allZero(true), m_code(code) {}

  // Scans for a start code while the gap stays within limit; true when one
  // was found. The limit counts the whole gap, the part carried over from
  // earlier unsuccessful calls included, so a continuing caller raises it
  // from call to call. After a success the parser stands just after the
  // code and the next call begins a new gap.
  bool search(BitChunkParser& parser, unsigned limit);
  // Settles the record after a search step over scanned bytes whose sum
  // (start code prefix included, its last byte not) is sum.
  bool complete(unsigned scanned, unsigned sum, unsigned code);

  static bool isStartCode(unsigned value) { return (value >> 8) == 1; }
  bool isStartCode() const { return isStartCode(m_code); }
  unsigned code() const { return m_code; }
  unsigned gapLength() const { return m_gap; }
  bool allZero() const { return m_allZero; }

  // The start code's name with " gap=%d" when the gap is not 0, or
  // "no startcode in %d bytes".
  AutoPtr<char> toString() const;

private:
  uint32_t m_gap;
  bool m_allZero;
  uint32_t m_code;
};
