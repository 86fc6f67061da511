#include "timeline/tlfilter.h"

#include "timeline/tlaudiofilter.h"
#include "timeline/tlerrors.h"
#include "timeline/tltrack.h"

namespace Timeline {

constinit FilterRegistry tlFilterRegistry;

FilterFactory FilterRegistry::find(char const* name) const {
  // Keeps the filter classes, and with them their registration, in a
  // static link.
  forceFilterLink();
  FilterFactory f = nullptr;
  if (!name || !lookup(name, f)) return nullptr;
  return f;
}

TlBaseFilter::TlBaseFilter(TlTrackDesc& track, Range const& range, char const* name)
    : TlSegment(track, range, name), outputChecksum(tlObjDebug.on(TlDbgValidate) ? 1u : 0u) {}

TlBaseFilter::~TlBaseFilter() {}

unsigned TlBaseFilter::getTicksPerSample() const { return getTimelineTrack().getTicksPerSample(); }

unsigned TlBaseFilter::getSampleRate() const { return getTimelineTrack().getSampleRate(); }

bool TlBaseFilter::subClip(Range const& r) {
  Range const n = range.intersect(r);
  if (n == range) return true;
  range = n;
  return init() && finalize();
}

}  // namespace Timeline
