// Reordered essence on the index floor: the corrections that later frames
// bring to entries written, applied to the stream's segments, and on read
// the anchor frame and the display and temporal offsets of an edit unit,
// from the index entries around it.
#include "mxf/index/mxfindexer.h"

#include "mxf/tree/smpte377index.h"

namespace mxfreorder_detail {

// Flags of an index entry.
constexpr unsigned kRefFlag = 0x04;
constexpr unsigned kTypeI = 0;
constexpr unsigned kTypeP = 2;
// Anchors are sought this many edit units back at most.
constexpr unsigned kAnchorWalk = 63;
// A display offset is a signed byte: no frame further away can be meant.
constexpr unsigned kDisplayReach = 127;

bool isAnchorEntry(unsigned flags) {
  unsigned type = MxfTypes::getFrameType(flags);
  return type == kTypeI || type == kTypeP || (flags & kRefFlag);
}

bool inSegment(MxfIndexTableNode const* seg, unsigned long long eu) {
  if (!seg) return false;
  long long start = seg->getStartPos();
  return start >= 0 && eu >= static_cast<unsigned long long>(start) &&
         eu - static_cast<unsigned long long>(start) < static_cast<unsigned long long>(seg->getDuration());
}

// Whether the entry already stores what setting temporal offset t would
// store (a clamped offset with its out-of-range flag).
bool storesTemporal(MxfTypes::BaseIndexEntry const& entry, long long t) {
  MxfTypes::BaseIndexEntry want;
  want.setTemporalOff(t);
  bool const clamped = want.getFlags() & MxfTypes::BaseIndexEntry::kOffsetOutOfRange;
  return entry.getTemporalOff() == want.getTemporalOff() &&
         (!clamped || (entry.getFlags() & MxfTypes::BaseIndexEntry::kOffsetOutOfRange));
}

}  // namespace mxfreorder_detail

// ---- correcting the entries written ----

// The entry is read first and taken writable (which marks its segment for
// rewriting) only when the correction changes it.
void MxfIndexer::correctTemporalLokd(MediaAgent agent, Temporal::Correction const& c) {
  using namespace mxfreorder_detail;
  if (!c.wanted) return;
  IndexEntry* entry = getEncodeIndexEntryLokd(agent, c.eu, true);
  if (!entry || storesTemporal(*entry, c.t)) return;
  entry = getEncodeIndexEntryLokd(agent, c.eu, false);
  if (!entry) return;
  if (c.clearOor && entry->isTemporalOffOutOfRange()) entry->removeFlags(BaseIndexEntry::kOffsetOutOfRange);
  entry->setTemporalOff(c.t);
}

// ---- anchors and display offsets on read ----

unsigned long long MxfIndexer::findAnchorLokd(unsigned long long eu, MediaAgent agent, MxfIndexTableNode const* hint) {
  using namespace mxfreorder_detail;
  MxfIndexTableNode* seg = const_cast<MxfIndexTableNode*>(hint);
  unsigned long long k = eu;
  for (unsigned walked = 0; k > 0 && walked < kAnchorWalk; ++walked) {
    --k;
    if (!inSegment(seg, k)) seg = getIndex(k, agent, seg);
    if (!seg || !seg->hasIndexAry()) break;
    IndexEntryCodec const* entry = seg->getIndexEntry(agent, static_cast<long long>(k), permRead);
    if (!entry) break;
    if (isAnchorEntry(entry->getFlags())) return k;
  }
  SzOffCache* cache = getCache(false);
  return cache ? cache->findAnchor(agent, eu) : eu;
}

void MxfIndexer::setDisplayAndTemporalOffsetsLokd(SizeAndOffReq& req, MediaAgent agent, unsigned elemPos,
                                                  BaseIndexEntry const& entry, MxfIndexTableNode const* segment) {
  using namespace mxfreorder_detail;
  SizeAndOff& r = req.result;
  unsigned long long const e = r.eu;
  unsigned const delay = req.decodeDelay;
  MxfIndexTableNode* seg = const_cast<MxfIndexTableNode*>(segment);
  long long t = 0;
  bool known = false;
  if (delay == 0) {
    t = entry.getTemporalOff();
    known = !entry.isTemporalOffOutOfRange();
  } else if (e >= delay) {
    unsigned long long decoded = e - delay;
    MxfIndexTableNode* at = inSegment(seg, decoded) ? seg : getIndex(decoded, agent, seg);
    IndexEntryCodec const* other = at ? at->getIndexEntry(agent, static_cast<long long>(decoded), permRead) : nullptr;
    if (other) {
      t = static_cast<long long>(other->getTemporalOff()) - delay;
      known = !other->isTemporalOffOutOfRange();
      seg = at;
    }
  }
  // A B-frame that later frames are predicted from is its own anchor's
  // successor: it may be the anchor itself.
  if (known && t < 0 && static_cast<long long>(e) + t > static_cast<long long>(r.anchorEu) && bFrameMayBeAnchor(elemPos))
    r.anchorEu = static_cast<unsigned long long>(static_cast<long long>(e) + t);
  r.displayKnown = findDisplayOffsetLokd(e, agent, seg, r.displayOffset);
  r.temporalOffset = static_cast<int8_t>(entry.getTemporalOff());
  r.temporalKnown = true;
}

bool MxfIndexer::findDisplayOffsetLokd(unsigned long long eu, MediaAgent agent, MxfIndexTableNode const* hint,
                                       signed char& displayOffset) {
  using namespace mxfreorder_detail;
  // One search direction: its segment, the I-frames it passed, whether it
  // has ended.
  struct Side {
    MxfIndexTableNode* seg;
    unsigned iFrames = 0;
    bool done = false;
  };
  Side back{const_cast<MxfIndexTableNode*>(hint)}, fwd{const_cast<MxfIndexTableNode*>(hint)};
  // Whether the entry of edit unit at points back at eu; a missing entry
  // or a second I-frame ends the side.
  auto pointsAt = [&](Side& side, unsigned long long at) {
    if (!inSegment(side.seg, at)) side.seg = getIndex(at, agent, side.seg);
    IndexEntryCodec const* entry =
        side.seg ? side.seg->getIndexEntry(agent, static_cast<long long>(at), permRead) : nullptr;
    if (!entry) {
      side.done = true;
      return false;
    }
    if (static_cast<long long>(at) + entry->getTemporalOff() == static_cast<long long>(eu)) return true;
    if (getFrameType(entry->getFlags()) == kTypeI && ++side.iFrames >= 2) side.done = true;
    return false;
  };
  for (unsigned k = 0; k <= kDisplayReach && !(back.done && fwd.done); ++k) {
    if (!back.done) {
      if (k > eu) back.done = true;
      else if (pointsAt(back, eu - k)) {
        displayOffset = static_cast<signed char>(-static_cast<int>(k));
        return true;
      }
    }
    if (!fwd.done && pointsAt(fwd, eu + k)) {
      displayOffset = static_cast<signed char>(k);
      return true;
    }
  }
  return false;
}
