// Reordered essence: the window of per-frame display and temporal offsets,
// and the GOP state that predicts the entries written and the corrections
// that later frames bring to them (which the indexer applies).
#include "mxf/values/mxfreorder.h"

#include "mxf/values/mxfvalues.h"

namespace mxfreorder_detail {

// Flags of an index entry.
constexpr unsigned kFwdFlag = 0x20;
constexpr unsigned kRandFlag = 0x80;
constexpr unsigned kTypeI = 0;
constexpr unsigned kTypeP = 2;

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

MxfTypes::Temporal::Correction MxfTypes::Temporal::updateLokd(unsigned long long eu, BaseIndexEntry& entry) {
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
    if (!offsets_.hasKnownDisplayOffset(frame, 0)) return {};
    int const d = offsets_.getDisplayOffset(frame, 0);
    if (d >= 0) return {};
    unsigned const other = frame + static_cast<unsigned>(d);
    if (!offsets_.hasKnownTemporalOffset(other, 0)) return {};
    return {true, other, offsets_.getTemporalOffset(other, 0), true};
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
    else if (prevAnchor_ >= eu) return {};
    else t = static_cast<long long>(prevAnchor_ + 1 - eu);
  }
  if (eu == 0) return {};
  return {true, static_cast<long long>(eu - 1), t, false};
}

MxfTypes::Temporal::Correction MxfTypes::Temporal::finishLokd() const {
  // With display offsets every frame's offset came with the frames; the
  // last entry's guess (a B picture's +1, say) is otherwise put right only
  // by the frame after it. With none to follow, the frame shown last is the
  // last anchor, as an anchor right after the last frame would tell.
  if (useDisplayOffsets_ || endEu_ == 0 || lastAnchor_ == kNone || lastAnchor_ >= endEu_) return {};
  long long const t = static_cast<long long>(lastAnchor_ + 1 - endEu_);
  return {true, static_cast<long long>(endEu_ - 1), t, false};
}
