// Reordered essence: the window of per-frame display and temporal offsets,
// the GOP state that predicts the entries written, and on read the anchor
// frame and the display and temporal offsets of an edit unit, from the
// index entries around it.
#include "mxf/values/mxfreorder.h"

#include <cstring>

#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377index.h"

namespace mxfreorder_detail {

// Flags of an index entry.
constexpr unsigned kRefFlag = 0x04;
constexpr unsigned kFwdFlag = 0x20;
constexpr unsigned kRandFlag = 0x80;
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

}  // namespace mxfreorder_detail

// ---- the window of display and temporal offsets ----

MxfTypes::DisplayAndTemporalOffsets::DisplayAndTemporalOffsets(unsigned size)
    : size_(size ? size : 1), dispRing_(new int8_t[size ? size : 1]), tempRing_(new int8_t[size ? size : 1]) {}

void MxfTypes::DisplayAndTemporalOffsets::forget(unsigned slot, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    unsigned s = (slot + i) % size_;
    dispRing_[s] = kUnknown;
    tempRing_[s] = kUnknown;
  }
}

void MxfTypes::DisplayAndTemporalOffsets::restartAt(unsigned f) {
  forget(0, size_);
  firstFrame_ = f;
  firstSlot_ = 0;
  endFrame_ = f + 1;
  endSlot_ = 1 % size_;
}

unsigned MxfTypes::DisplayAndTemporalOffsets::indexForFrame(unsigned f) {
  if (holds(f)) return slotOf(f);
  if (f < firstFrame_) {
    unsigned added = firstFrame_ - f;
    if (added >= size_) {
      restartAt(f);
      return 0;
    }
    unsigned slot = (firstSlot_ + size_ - added) % size_;
    forget(slot, added);
    firstFrame_ = f;
    firstSlot_ = slot;
    // The newest frames drop out when the window would outgrow the ring.
    if (endFrame_ - f > size_) {
      endFrame_ = f + size_;
      endSlot_ = firstSlot_;
    }
    return slot;
  }
  unsigned added = f + 1 - endFrame_;
  if (f - firstFrame_ >= size_) {
    if (added >= size_) {
      restartAt(f);
      return 0;
    }
    // The oldest frames drop out.
    forget(endSlot_, added);
    endFrame_ = f + 1;
    endSlot_ = (endSlot_ + added) % size_;
    firstFrame_ = endFrame_ - size_;
    firstSlot_ = endSlot_;
    return slotOf(f);
  }
  forget(endSlot_, added);
  endFrame_ = f + 1;
  endSlot_ = (endSlot_ + added) % size_;
  return slotOf(f);
}

int MxfTypes::DisplayAndTemporalOffsets::getTemporalOffset(unsigned f, int bias) const {
  if (bias > 0 && f < static_cast<unsigned>(bias)) return kUnknown;
  return stored(tempRing_.get(), f - bias) - bias;
}

bool MxfTypes::DisplayAndTemporalOffsets::hasKnownTemporalOffset(unsigned f, int bias) const {
  if (bias > 0 && f < static_cast<unsigned>(bias)) return false;
  return stored(tempRing_.get(), f - bias) != kUnknown;
}

void MxfTypes::DisplayAndTemporalOffsets::setDisplayOffset(unsigned f, int d) {
  dispRing_[indexForFrame(f)] = clamp(d);
  long long other = static_cast<long long>(f) + d;
  if (other >= 0) tempRing_[indexForFrame(static_cast<unsigned>(other))] = clamp(-d);
}

void MxfTypes::DisplayAndTemporalOffsets::setTemporalOffset(unsigned f, int t) {
  tempRing_[indexForFrame(f)] = clamp(t);
  long long other = static_cast<long long>(f) + t;
  if (other >= 0) dispRing_[indexForFrame(static_cast<unsigned>(other))] = clamp(-t);
}

unsigned MxfTypes::DisplayAndTemporalOffsets::getFirstIncompleteFrame() const {
  for (unsigned f = firstFrame_; f != endFrame_; ++f)
    if (stored(dispRing_.get(), f) == kUnknown || stored(tempRing_.get(), f) == kUnknown) return f;
  return ~0u;
}

void MxfTypes::DisplayAndTemporalOffsets::reset() {
  forget(0, size_);
  firstFrame_ = firstSlot_ = endFrame_ = endSlot_ = 0;
}

// ---- predicting the entries written ----

MxfTypes::Temporal::Offset MxfTypes::Temporal::predict(unsigned long long e, unsigned flags, bool reordered, int d) {
  using namespace mxfreorder_detail;
  Offset o;
  o.flags = flags;
  unsigned type = getFrameType(flags);
  if (type == kTypeI) {
    openGop_ = (flags & kRandFlag) == 0;
  } else if (type == 3) {
    if (!openGop_ && isPrevAnchorI()) o.flags &= ~kFwdFlag;
    else o.flags |= kFwdFlag;
  }
  if (reordered && useDisplayOffsets_) {
    unsigned frame = static_cast<unsigned>(e);
    offsets_.setDisplayOffset(frame, d);
    o.temporalOffset = offsets_.hasKnownTemporalOffset(frame, 0) ? offsets_.getTemporalOffset(frame, 0) : 256;
    if (type == kTypeI) shiftIFrames(e);
    else if (type == kTypeP) shiftAnchors(e);
  } else if (reordered) {
    if (lastAnchor_ == kNone) lastI_ = prevI_ = lastAnchor_ = prevAnchor_ = e - 1;
    if (e + 1 > endEu_) endEu_ = e + 1;
    if (type == kTypeI) {
      shiftIFrames(e);
    } else if (type == kTypeP) {
      shiftAnchors(e);
    } else if (lastAnchor_ - prevAnchor_ <= e - lastAnchor_ + 1) {
      // A B-frame shown before the last anchor points back at it.
      o.temporalOffset = static_cast<long long>(lastAnchor_ - e);
      if (o.temporalOffset == -1 && lastAnchor_ > lastI_) o.temporalOffset = 1;
    } else {
      o.temporalOffset = 1;
    }
  } else if (type == kTypeI) {
    lastI_ = e;
  }
  o.keyFrameOffset = static_cast<long long>(e - lastI_);
  return o;
}

// ---- correcting the entries written ----

namespace mxfreorder_detail {

// Whether the entry already stores what setting temporal offset t would
// store (a clamped offset with its out-of-range flag).
bool storesTemporal(MxfTypes::BaseIndexEntry const& entry, long long t) {
  MxfTypes::BaseIndexEntry want;
  want.setTemporalOff(t);
  bool const clamped = want.getFlags() & MxfTypes::BaseIndexEntry::kOffsetOutOfRange;
  return entry.getTemporalOff() == want.getTemporalOff() &&
         (!clamped || (entry.getFlags() & MxfTypes::BaseIndexEntry::kOffsetOutOfRange));
}

// The entry of edit unit eu gets temporal offset t. It is read first and
// taken writable (which marks its segment for rewriting) only when that
// changes it; an out-of-range mark left from a guess goes when asked.
void correctTemporal(MxfIndexer& indexer, MediaAgent agent, long long eu, long long t, bool clearOor) {
  MxfTypes::IndexEntry* entry = indexer.getEncodeIndexEntryLokd(agent, eu, true);
  if (!entry || storesTemporal(*entry, t)) return;
  entry = indexer.getEncodeIndexEntryLokd(agent, eu, false);
  if (!entry) return;
  if (clearOor && entry->isTemporalOffOutOfRange())
    entry->removeFlags(MxfTypes::BaseIndexEntry::kOffsetOutOfRange);
  entry->setTemporalOff(t);
}

}  // namespace mxfreorder_detail

void MxfTypes::Temporal::updateLokdUsing(MediaAgent agent, unsigned long long eu, IndexEntry& entry,
                                         MxfIndexer& indexer) {
  using namespace mxfreorder_detail;
  unsigned const type = entry.getFrameType();
  auto setKeyFrame = [&entry](long long k) {
    if (k >= 0 && entry.getKeyFrameOff() != -k) entry.setKeyFrameOff(static_cast<unsigned long long>(k));
  };

  if (useDisplayOffsets_) {
    if (type == kTypeI && !openGop_) prevI_ = lastI_;
    setKeyFrame(type == kTypeI ? 0 : static_cast<long long>(eu - prevI_));
    // The frame shown before this one in display order gets its temporal
    // offset. A display offset or temporal offset that the window no
    // longer (or never) knew reads as -128: no frame is meant by it.
    unsigned const frame = static_cast<unsigned>(eu);
    if (!offsets_.hasKnownDisplayOffset(frame, 0)) return;
    int const d = offsets_.getDisplayOffset(frame, 0);
    if (d >= 0) return;
    unsigned const other = frame + static_cast<unsigned>(d);
    if (!offsets_.hasKnownTemporalOffset(other, 0)) return;
    correctTemporal(indexer, agent, other, offsets_.getTemporalOffset(other, 0), true);
    return;
  }

  long long k = static_cast<long long>(eu - lastI_);
  if (type == 3 && openGop_ && lastAnchor_ == lastI_ && prevI_ != kNone) k = static_cast<long long>(eu - prevI_);
  setKeyFrame(k);
  // The previous entry's temporal offset, now that this frame's type is
  // known (unsigned comparisons: an unknown anchor is beyond every edit
  // unit).
  long long t = 1;
  if (type == kTypeP || type == kTypeI) {
    bool const next = prevAnchor_ + 1 == eu || (type == kTypeI && prevI_ + 1 == eu);
    if (next) t = 0;
    else if (prevAnchor_ >= eu) return;
    else t = static_cast<long long>(prevAnchor_ + 1 - eu);
  }
  if (eu == 0) return;
  correctTemporal(indexer, agent, static_cast<long long>(eu - 1), t, false);
}

void MxfTypes::Temporal::finishLokd(MediaAgent agent, MxfIndexer& indexer) {
  using namespace mxfreorder_detail;
  // With display offsets every frame's offset came with the frames; the
  // last entry's guess (a B picture's +1, say) is otherwise put right only
  // by the frame after it. With none to follow, the frame shown last is the
  // last anchor, as an anchor right after the last frame would tell.
  if (useDisplayOffsets_ || endEu_ == 0 || lastAnchor_ == kNone || lastAnchor_ >= endEu_) return;
  long long const t = static_cast<long long>(lastAnchor_ + 1 - endEu_);
  correctTemporal(indexer, agent, static_cast<long long>(endEu_ - 1), t, false);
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
                                                  IndexEntry const& entry, MxfIndexTableNode const* segment) {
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
