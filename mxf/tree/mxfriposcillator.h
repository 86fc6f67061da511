// Visits the entries of a random index pack around a centre entry, nearest
// side first and then alternating: +1, -1, +2, -2, ... times the side
// whose neighbour lies closer. A visit beyond either end repeats the end
// entry. Used to find a partition near a predicted file offset that is not
// yet loaded.
#pragma once

#include <cstdint>

#include "foundation/formatstr.h"
#include "mxf/tree/smpte377rip.h"

class RipOscillator {
public:
  typedef MxfRandomIdxNode::Entry Entry;

  // Around entry (one of rip's), done after maxDistance steps each way.
  RipOscillator(MxfRandomIdxNode const& rip, Entry const& entry, unsigned maxDistance);
  RipOscillator(RipOscillator const&) = delete;
  RipOscillator& operator=(RipOscillator const&) = delete;

  bool done() const { return distance_ > maxDistance_; }
  // The next entry of the walk.
  Entry const& getNext();
  // The entry delta places from the centre, clamped to the pack.
  Entry const& getEntry(int delta) const;
  // The debug note ("down-up=%lld" under "prediction").
  char const* toString() const { return note_.get(); }

private:
  MxfRandomIdxNode const& rip_;
  uint32_t center_;
  uint32_t maxDistance_;
  uint32_t distance_ = 0;
  int32_t direction_;
  int32_t firstDirection_;
  FormatStr note_{128};
};
