// The shown order of a long-GOP clip's last pictures, made dense: a cut
// that ends inside a GOP (ffmpeg's -t) drops the B pictures stored after
// the last P picture it keeps, whose place in the shown order then stays
// empty (the P picture is shown two frames after the picture before it).
// A wrapper whose index orders the pictures of a track as a permutation of
// its edit units (MXF) cannot hold that gap: the pictures after it are
// shown one place earlier each, in the same order.
#pragma once

#include <map>

#include "mediaagent.h"

class MediaClipDesc;

struct TailOrder {
  // Stored sample to its new display offset, and stored sample (an index
  // entry, the place shown there) to its new temporal offset; both empty
  // when the clip's last pictures leave no place empty.
  std::map<unsigned long long, int> displayOffsets;
  std::map<unsigned long long, int> temporalOffsets;
};

// The last pictures of the clip whose sample numbers start at 0 and end
// at its length, as requests of agent's find them.
TailOrder denseTailOrder(MediaClipDesc const& clip, MediaAgent const& agent);

// Whether sample lies in the part of the clip denseTailOrder looks at.
bool inTail(MediaClipDesc const& clip, unsigned long long sample);
