#include "copier/tailorder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "mediaclipdesc.h"
#include "mediarecords.h"

namespace tailorder_detail {
// The pictures looked at, from the clip's end: places left empty lie among
// them. Their order is taken from the pictures before them as well (a
// picture is shown at most a decode delay away from where it is stored),
// so that a place shown by one stored earlier is not taken for a gap.
constexpr unsigned long long kTail = 64;
constexpr unsigned long long kMargin = 16;
}  // namespace tailorder_detail

bool inTail(MediaClipDesc const& clip, unsigned long long sample) {
  unsigned long long const n = clip.getLength();
  return sample < n && sample + tailorder_detail::kTail >= n;
}

TailOrder denseTailOrder(MediaClipDesc const& clip, MediaAgent const& agent) {
  using namespace tailorder_detail;
  TailOrder out;
  unsigned long long const n = clip.getLength();
  if (n < 2) return out;
  unsigned long long const first = n > kTail + kMargin ? n - kTail - kMargin : 0;
  // (shown place, stored sample), each picture's from its display offset.
  std::vector<std::pair<long long, unsigned long long>> shown;
  shown.reserve(static_cast<size_t>(n - first));
  for (unsigned long long j = first; j < n; ++j) {
    MediaSampleInMovie d;
    OpResult r;
    bool const found = clip.getMediaOffset(MediaPlayReq(static_cast<long long>(j), 1, agent, false), d, r);
    r.discard();
    if (!found || d.sampleCount != 1 || !d.info.hasDisplayOffset()) return TailOrder();
    shown.emplace_back(static_cast<long long>(j) + d.info.getDisplayOffset(), j);
  }
  std::sort(shown.begin(), shown.end());
  long long const gapsFrom = static_cast<long long>(n > kTail ? n - kTail : 0);
  long long place = shown.front().first;
  for (auto const& [at, j] : shown) {
    // Two pictures in one place, or a gap before the last pictures: the
    // order is not one this mends.
    if (at < place || (at != place && at < gapsFrom)) return TailOrder();
    if (at != place) {
      out.displayOffsets[j] = static_cast<int>(place - static_cast<long long>(j));
      if (place >= 0 && static_cast<unsigned long long>(place) < n)
        out.temporalOffsets[static_cast<unsigned long long>(place)] = static_cast<int>(static_cast<long long>(j) - place);
    }
    ++place;
  }
  return out;
}
