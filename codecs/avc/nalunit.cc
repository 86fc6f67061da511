// Start codes, NAL unit headers and payload extraction of the AVC indexing
// parser.
#include "codecs/avc/nalunit.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "codecs/avc/avcnames.h"

namespace nalunit_detail {

// How a start-code search stands between segments: the zero bytes just
// before the next byte to scan (at most three count: two make a prefix, a
// third its zero_byte), all of them consumed by this search.
struct ScanState {
  unsigned zeros = 0;
};
const unsigned kMaxCountedZeros = 3;

inline bool isValue(unsigned char c, unsigned maxValue) { return c >= 1 && c <= maxValue; }

// The index in seg of the first byte v that ends a prefix, or len. The two
// zeros before it may have been carried over from earlier segments.
size_t scanSegment(unsigned char const* seg, size_t len, unsigned maxValue, ScanState& st) {
  if (len == 0) return len;
  if (st.zeros >= 2 && isValue(seg[0], maxValue)) return 0;
  if (len >= 2 && seg[0] == 0 && st.zeros >= 1 && isValue(seg[1], maxValue)) return 1;
  // Prefixes that lie wholly in the segment: from each zero byte (found by
  // memchr, which passes over the rest many bytes at a time), skipping the
  // positions that the bytes already seen rule out.
  unsigned char const* p = seg;
  unsigned char const* end = seg + len;
  while (end - p >= 3) {
    unsigned char const* z = static_cast<unsigned char const*>(memchr(p, 0, static_cast<size_t>(end - p)));
    if (!z || end - z < 3) break;
    if (z[1] != 0) {
      p = z + 2;
    } else if (isValue(z[2], maxValue)) {
      return static_cast<size_t>(z + 2 - seg);
    } else {
      p = z + 1;
    }
  }
  // The zero bytes that end the segment carry into the next one.
  size_t tail = 0;
  while (tail < kMaxCountedZeros && tail < len && seg[len - 1 - tail] == 0) ++tail;
  st.zeros = tail == len ? std::min(st.zeros + static_cast<unsigned>(tail), kMaxCountedZeros)
                         : static_cast<unsigned>(tail);
  return len;
}

// The zero bytes (at most three) just before seg[at], with those carried
// into the segment.
unsigned zerosBefore(unsigned char const* seg, size_t at, ScanState const& carried) {
  unsigned n = 0;
  while (n < kMaxCountedZeros && at > n && seg[at - 1 - n] == 0) ++n;
  if (n == at) n = std::min(n + carried.zeros, kMaxCountedZeros);
  return n;
}

// Writes n zero bytes at buf and returns n.
inline unsigned zfill(unsigned char* buf, unsigned n) {
  memset(buf, 0, n);
  return n;
}

// Unescapes one segment into dst, carrying the count of zero bytes not yet
// written; returns the bytes written (at most len + 2).
unsigned unescapeSegment(unsigned char const* src, size_t len, unsigned char* dst, unsigned& pending) {
  unsigned char* out = dst;
  unsigned char const* p = src;
  unsigned char const* end = src + len;
  while (p < end) {
    if (*p == 0) {
      ++pending;
      ++p;
      continue;
    }
    if (pending) {
      out += zfill(out, pending);
      bool emulation = *p == 3 && pending >= 2;
      pending = 0;
      if (emulation) {
        ++p;
        continue;
      }
    }
    // A run of non-zero bytes goes over as it is.
    unsigned char const* z = static_cast<unsigned char const*>(memchr(p, 0, static_cast<size_t>(end - p)));
    if (!z) z = end;
    memcpy(out, p, static_cast<size_t>(z - p));
    out += z - p;
    p = z;
  }
  if (pending > 2) {
    out += zfill(out, pending - 2);
    pending = 2;
  }
  return static_cast<unsigned>(out - dst);
}

// Resumes the source's garbage collection on every way out.
class GcPause {
public:
  explicit GcPause(DynamicBcp& bcp) : bcp_(bcp) { bcp_.disableGC(); }
  ~GcPause() { resume(); }
  void resume() {
    if (paused_) bcp_.enableGC();
    paused_ = false;
  }

private:
  DynamicBcp& bcp_;
  bool paused_ = true;
};

}  // namespace nalunit_detail

namespace AvcParse {

unsigned nextStartCodePrefix(DynamicBcp& bcp, unsigned maxValue) {
  return nextStartCodePrefix(bcp, maxValue, kStartCodeSearchLimit);
}

unsigned nextStartCodePrefix(DynamicBcp& bcp, unsigned maxValue, unsigned long long limit, unsigned* zeros) {
  bcp.pushBackCache();
  nalunit_detail::ScanState st;
  unsigned long long consumed = 0;
  for (;;) {
    simpleSgl_s seg = bcp.getSegment(0, false);
    if (seg.length == 0) {
      // The input may end with fewer than four bytes: scan those too.
      bcp.reserveInputBytes(4);
      seg = bcp.getSegment(0, false);
      if (seg.length == 0) return 0;
    }
    size_t len = static_cast<size_t>(seg.length);
    nalunit_detail::ScanState carried = st;
    size_t at = nalunit_detail::scanSegment(seg.start, len, maxValue, st);
    if (at < len) {
      unsigned v = seg.start[at];
      if (zeros) *zeros = nalunit_detail::zerosBefore(seg.start, at, carried);
      bcp.discard(static_cast<unsigned>(at + 1));
      return v;
    }
    // Segments longer than an unsigned counts are consumed in pieces.
    for (size_t left = len; left;) {
      unsigned step = left > UINT_MAX ? UINT_MAX : static_cast<unsigned>(left);
      bcp.discard(step);
      left -= step;
    }
    consumed += len;
    if (consumed > limit) return 0;
  }
}

Nal_unit::Payload::Payload() : DynamicBcp("AvcParse::Nal_unit::Payload", false) {}

Nal_unit::Payload::~Payload() {}

Nal_unit::Nal_unit() {}

void Nal_unit::decode(DynamicBcp& bcp) {
  unsigned long long offset = static_cast<unsigned long long>(bcp.getStreamOffset(0));
  forbidden_zero_bit.decode(bcp);
  nal_ref_idc.decode(bcp);
  nal_unit_type.decode(bcp);
  if (avcHdrFields.on()) traceHeader(offset, toString());
}

AutoPtr<char> Nal_unit::toString() const {
  char* text = new char[64];
  snprintf(text, 64, "nalu %u,%s", static_cast<unsigned>(nal_ref_idc.get()), Names::get(nal_unit_type.get()));
  return AutoPtr<char>(text);
}

bool Nal_unit::getPayload(DynamicBcp& src, Payload& out, unsigned long long nBytes,
                          unsigned long long maxBytes) const {
  out.reset(false);
  long long startFile = src.getFileOffset(0);
  {
    nalunit_detail::GcPause pause(src);
    if (nBytes == 0) {
      long long startStream = src.getStreamOffset(0);
      if (nextStartCodePrefix(src, 1) == 0) return false;
      // Counted along the parser's own stream; a zero byte before the
      // prefix (four-byte start code, trailing zeros) counts as payload.
      long long n = src.getStreamOffset(0) - 3 - startStream;
      if (n < 0 || static_cast<unsigned long long>(n) > 0xFFFFFFFEull) return false;
      nBytes = static_cast<unsigned long long>(n);
      if (!src.pushBackBytes(static_cast<unsigned>(nBytes + 3))) return false;
    }
  }
  if (nBytes > 0xFFFFFFFEull) return false;
  if (maxBytes == 0 || maxBytes > nBytes) maxBytes = nBytes;

  DynamicBcp local("Nal_unit::getPayload", false);
  if (local.extract(src, static_cast<unsigned>(nBytes)) < nBytes) return false;
  out.setStreamOffset(startFile < 0 ? 0 : static_cast<unsigned long long>(startFile));

  simpleSglList_t const& segs = local.getUnparsedList();
  unsigned pending = 0;
  unsigned long long walked = 0;
  for (unsigned i = 0; i < segs.count && walked < maxBytes; ++i) {
    simpleSgl_s const& s = segs.array[i];
    if (s.length == 0) continue;
    if (s.length > UINT_MAX - 2) {
      out.reset(false);
      return false;
    }
    unsigned len = static_cast<unsigned>(s.length);
    DynamicBcp::Buf* b = out.allocBuf(len + 2, nullptr, 0);
    if (!b) {
      out.reset(false);
      return false;
    }
    out.setSize(*b, nalunit_detail::unescapeSegment(s.start, len, b->getBuf(), pending));
    walked += len;
  }
  // Up to two zeros still pending end the walked data: they are no part of
  // the RBSP (the zero byte of a following four-byte start code among them).
  local.reset(false);
  return true;
}

bool Nal_unit::getPayloadHead(DynamicBcp& src, Payload& out, unsigned long long nBytes, unsigned headBytes) const {
  out.reset(false);
  if (nBytes > 0xFFFFFFFEull) return false;
  long long startFile = src.getFileOffset(0);
  unsigned take = nBytes < headBytes ? static_cast<unsigned>(nBytes) : headBytes;
  // The copied head, then room for its RBSP (never longer than the head).
  std::vector<unsigned char>& buf = out.m_head;
  if (buf.size() < 2ull * take) buf.resize(2ull * take);
  unsigned char* head = buf.data();
  unsigned char* rbsp = head + take;
  if (src.extractTo(head, take) < take) return false;
  unsigned rest = static_cast<unsigned>(nBytes) - take;
  if (src.discard(rest) < rest) return false;
  out.setStreamOffset(startFile < 0 ? 0 : static_cast<unsigned long long>(startFile));
  unsigned pending = 0;
  unsigned n = take ? nalunit_detail::unescapeSegment(head, take, rbsp, pending) : 0;
  // Up to two zeros still pending end the head: they are no part of the
  // RBSP read from it.
  if (n && !out.allocBuf(n, rbsp, 0)) {
    out.reset(false);
    return false;
  }
  return true;
}

}  // namespace AvcParse
