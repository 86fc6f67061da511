// The marks of a stream's index table segments: what each one gave its
// indexer when it joined, by its place in the file.
#include "mxf/index/mxfsegmentmarks.h"

#include <cstring>

#include "foundation/locks.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377index.h"

namespace mxfsegmentmarks_detail {

// Two lanes of a word-at-a-time mix: a change of the bytes that leaves
// both lanes as they were is not to be met by chance.
struct Digest {
  uint64_t a = 0x9E3779B97F4A7C15ull;
  uint64_t b = 0xC2B2AE3D27D4EB4Full;
  // A multiplication carries changes only towards higher bits, so the shift in one lane and the
  // rotation in the other bring them back down for the next word.
  void word(uint64_t w) {
    a = (a ^ w) * 0xFF51AFD7ED558CCDull;
    a ^= a >> 29;
    b = (b + w) * 0xC4CEB9FE1A85EC53ull;
    b = (b << 31) | (b >> 33);
  }
  // The length goes in first because the tail is padded with zeros: bytes 1 2 3 and 1 2 3 0 give
  // the same last word but differ in length.
  void bytes(unsigned char const* p, size_t n) {
    word(n);
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      word(w);
    }
    uint64_t last = 0;
    std::memcpy(&last, p, n);
    word(last);
  }
};

}  // namespace mxfsegmentmarks_detail

bool MxfSegmentMarks::markOf(MxfIndexTableNode& segment, Mark& mark) {
  using namespace mxfsegmentmarks_detail;
  MxfPagingInfo const* page = segment.getPageInfo();
  if (!page) return false;
  mark.facts[0] = page->getStreamOffset();
  mark.facts[1] = page->getNumEditUnits();
  // One word holds five facts: the size from bit 0, slices from 32, position entries from 40, and
  // the two presence flags at 48 and 49.
  mark.facts[2] = segment.getEditUnitSize() | static_cast<uint64_t>(segment.getNSlices()) << 32 |
                  static_cast<uint64_t>(segment.getNPosEntries()) << 40 |
                  static_cast<uint64_t>(segment.hasExternalStartOffset()) << 48 |
                  static_cast<uint64_t>(segment.hasVbeEndOffset()) << 49;
  mark.facts[3] = segment.getIndexSid();
  // An absent offset is stored as 0; the presence flag in facts[2] tells it from a real 0.
  mark.facts[4] = segment.hasExternalStartOffset() ? segment.getExternalStartOffset() : 0;
  mark.facts[5] = segment.hasVbeEndOffset() ? segment.getVbeEndOffset() : 0;
  mark.facts[6] = segment.getVbeByteCount();
  Digest d;
  if (MxfDeltaAryValue* delta = segment.getDeltaAry(false)) {
    d.word(delta->size());
    for (unsigned i = 0; i < delta->size(); ++i) {
      MxfTypes::DeltaEntry const& e = (*delta)[i];
      d.word(static_cast<uint64_t>(static_cast<int64_t>(e.getPosTableIndex())));
      d.word(static_cast<uint64_t>(e.getSlice()) << 32 | e.getSliceOff());
    }
  } else {
    // A missing delta array differs from an empty one, which puts in the word 0.
    d.word(~0ull);
  }
  if (MxfIndexAryValue* ary = segment.getIndexAry(false)) {
    // Held until the digest is done, so the entry pointer and count stay valid together.
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(ary->getLock());
    unsigned const n = ary->size();
    unsigned char const* first = n ? ary->getEntryPtrLokd(0) : nullptr;
    if (n && !first) return false;
    mark.facts[7] = static_cast<uint64_t>(n) << 32 | ary->getItemSize();
    if (n) d.bytes(first, static_cast<size_t>(n) * ary->getItemSize());
  } else {
    mark.facts[7] = ~0ull;
  }
  mark.digest[0] = d.a;
  mark.digest[1] = d.b;
  return true;
}

bool MxfSegmentMarks::sameAsBefore(MxfIndexTableNode& segment) {
  MxfPagingInfo const* page = segment.getPageInfo();
  if (!page) return false;
  std::pair<uint64_t, uint64_t> const place(page->getFileOffset(), page->getEuOffset());
  Mark now;
  if (!markOf(segment, now)) {
    // Without a readable mark the old one must go, or a later join would be compared with outdated
    // contents.
    marks_.erase(place);
    return false;
  }
  // An existing mark is left untouched here, so it can still be compared before being replaced.
  auto [at, added] = marks_.try_emplace(place, now);
  if (added) return false;
  bool const same = at->second == now;
  at->second = now;
  return same;
}
