// Start-code searches over the contiguous runs a bit chunk parser hands out.
#include "codecs/mpeg2/mpegstartcode.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace mpegstartcode_detail {

// Scans the n bytes at p, shifting them into code (which carries the bytes
// before them). Returns the bytes taken: up to and including the last byte
// of the first start code, code then holding it, or all n, code then
// holding the last four bytes seen.
size_t scanForCode(unsigned char const* p, size_t n, uint32_t& code) {
  size_t i = 0;
  // The first three bytes may complete a prefix begun before them.
  for (; i < n && i < 3; ++i) {
    code = code << 8 | p[i];
    if (MpegStartDetail::isStartCode(code)) return i + 1;
  }
  if (i == n) return n;
  // From here a whole prefix lies in p: find its 01 with a byte after it.
  for (size_t j = 2; j + 1 < n;) {
    void const* hit = std::memchr(p + j, 1, n - 1 - j);
    if (!hit) break;
    j = static_cast<size_t>(static_cast<unsigned char const*>(hit) - p);
    if (p[j - 1] == 0 && p[j - 2] == 0) {
      code = 0x100u | p[j + 1];
      return j + 2;
    }
    ++j;
  }
  code = static_cast<uint32_t>(p[n - 4]) << 24 | static_cast<uint32_t>(p[n - 3]) << 16 |
         static_cast<uint32_t>(p[n - 2]) << 8 | p[n - 1];
  return n;
}

// The unread run the parser holds at a byte boundary; when it holds none,
// what its source can still deliver (even fewer than 4 bytes at the end).
simpleSgl_s nextRun(BitChunkParser& parser, bool reserve) {
  if (parser.getCacheSize()) parser.pushBackCache();
  simpleSgl_s seg = parser.getSegment(0, false);
  if (seg.length == 0 && reserve) {
    parser.reserveInputBytes(4);
    seg = parser.getSegment(0, false);
  }
  // A run longer than discard can count is taken in parts.
  if (seg.length > UINT_MAX) seg.length = UINT_MAX;
  return seg;
}

}  // namespace mpegstartcode_detail

unsigned nextMpegStartCode(BitChunkParser& parser) {
  uint32_t code = 0xFFFFFF;
  for (;;) {
    simpleSgl_s seg = mpegstartcode_detail::nextRun(parser, true);
    if (seg.length == 0) return 0;
    size_t taken = mpegstartcode_detail::scanForCode(seg.start, static_cast<size_t>(seg.length), code);
    parser.discard(static_cast<unsigned>(taken));
    if (MpegStartDetail::isStartCode(code)) return code;
  }
}

bool MpegStartDetail::search(BitChunkParser& parser, unsigned limit) {
  uint64_t sum = 0;
  uint32_t code = m_code;
  uint64_t gap = isStartCode(code) ? 0 : m_gap;
  // Only whether the sum is 0, 1 or more matters to complete().
  auto settle = [&] { return complete(static_cast<unsigned>(gap), sum > 2 ? 2u : static_cast<unsigned>(sum), code); };
  for (;;) {
    simpleSgl_s seg = mpegstartcode_detail::nextRun(parser, false);
    if (seg.length == 0 || gap >= limit) return settle();
    uint64_t n = seg.length < limit - gap ? seg.length : limit - gap;
    uint64_t i = 0;
    bool found = false;
    while (i < n) {
      unsigned char b = seg.start[i++];
      code = code << 8 | b;
      if (isStartCode(code)) {
        found = true;
        break;
      }
      sum += b;
    }
    parser.discard(static_cast<unsigned>(i));
    gap += i;
    if (found) return settle();
  }
}

bool MpegStartDetail::complete(unsigned scanned, unsigned sum, unsigned code) {
  m_code = code;
  if (isStartCode(code) && scanned > 3) {
    m_gap = scanned - 4;
    m_allZero = sum == 1;
    return true;
  }
  m_gap = scanned;
  m_allZero = scanned == 0 || sum == 0;
  return false;
}

AutoPtr<char> MpegStartDetail::toString() const {
  char* buf = new char[64];
  if (isStartCode()) {
    int n = std::snprintf(buf, 64, "%s", MpegNames::get(static_cast<MpegStartCode>(m_code & 0x1FF)));
    if (m_gap != 0 && n >= 0 && n < 64) std::snprintf(buf + n, 64 - n, " gap=%u", m_gap);
  } else {
    std::snprintf(buf, 64, "no startcode in %u bytes", m_gap);
  }
  return AutoPtr<char>(buf);
}
