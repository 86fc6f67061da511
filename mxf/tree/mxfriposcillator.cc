// The walk over a random index pack's entries around a centre entry.
#include "mxf/tree/mxfriposcillator.h"

namespace mxfriposcillator_detail {

// The klvDebug bit that notes how the centre lies between its neighbours.
constexpr unsigned kPrediction = 18;

}  // namespace mxfriposcillator_detail

RipOscillator::RipOscillator(MxfRandomIdxNode const& rip, Entry const& entry, unsigned maxDistance)
    : rip_(rip), center_(rip.indexOf(entry)), maxDistance_(maxDistance) {
  long long down = static_cast<long long>(entry.offset - getEntry(-1).offset);
  long long up = static_cast<long long>(getEntry(1).offset - entry.offset);
  firstDirection_ = up < down ? 1 : -1;
  direction_ = -firstDirection_;
  if (klvDebug.on(mxfriposcillator_detail::kPrediction)) note_.format("down-up=%lld", down - up);
}

RipOscillator::Entry const& RipOscillator::getEntry(int delta) const {
  long long pos = static_cast<long long>(center_) + delta;
  if (pos < 0) return rip_.getEntry(0);
  if (pos >= static_cast<long long>(rip_.size())) return rip_.getBack();
  return rip_.getEntry(static_cast<unsigned>(pos));
}

RipOscillator::Entry const& RipOscillator::getNext() {
  direction_ = -direction_;
  if (direction_ == firstDirection_) ++distance_;
  return getEntry(static_cast<int>(distance_) * direction_);
}
