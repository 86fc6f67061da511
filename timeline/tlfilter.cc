#include "timeline/tlfilter.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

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

vendrix_OBUF* TlBaseFilter::copyMemToObuf(unsigned char const* data, unsigned len, vendrix_obAllocationId_t id) {
  if (!data || !len || len > static_cast<unsigned>(INT_MAX)) {
    TL_CHECK(false, "copyMemToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  vendrix_OBUF* ob = obufAllocate(id, static_cast<int>(len));
  if (!ob) {
    TL_CHECK(false, "copyMemToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  int const runs = obufSegmentCount(ob);
  std::vector<vendrix_obufPair_t> pairs(runs > 0 ? static_cast<size_t>(runs) : 0);
  if (runs <= 0 || obufNTranslateHost(ob, pairs.data(), runs) != runs) {
    obufFree(ob);
    TL_CHECK(false, "copyMemToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  unsigned long long done = 0;
  for (vendrix_obufPair_t const& p : pairs) {
    unsigned long long const n = p.length < len - done ? p.length : len - done;
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(p.addr)), data + done, n);
    done += n;
  }
  return ob;
}

bool TlBaseFilter::copyObufToMem(unsigned char* mem, unsigned len, vendrix_OBUF* obuf) {
  int const size = obuf ? obufSize(obuf) : -1;
  int const runs = size > 0 ? obufSegmentCount(obuf) : 0;
  if (!mem || size <= 0 || static_cast<unsigned>(size) > len || runs <= 0) {
    TL_CHECK(false, "copyObufToMem");
    return internalErrorReturn(false);
  }
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs));
  if (obufNTranslateHost(obuf, pairs.data(), runs) != runs) {
    TL_CHECK(false, "copyObufToMem");
    return internalErrorReturn(false);
  }
  unsigned long long done = 0;
  for (vendrix_obufPair_t const& p : pairs) {
    if (p.length > len - done) {
      TL_CHECK(false, "copyObufToMem");
      return internalErrorReturn(false);
    }
    std::memcpy(mem + done, reinterpret_cast<void const*>(static_cast<uintptr_t>(p.addr)), p.length);
    done += p.length;
  }
  return true;
}

bool TlBaseFilter::subClip(Range const& r) {
  Range const n = range.intersect(r);
  if (n == range) return true;
  range = n;
  return init() && finalize();
}

}  // namespace Timeline
