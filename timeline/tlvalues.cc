/*
 * Computes sample ranges, compares and merges the maps that tie a media id to clips, and collects
 * segments and provider movies without duplicates. Ranges are half-open, and end() is where an
 * overflowing sum is caught, which contains and intersect build on. Maps are compared loosely, by
 * provider movie, but merged strictly, by index and segment. The vectors tell duplicates by
 * pointer.
 */
#include "timeline/tlvalues.h"

#include "foundation/formatstr.h"
#include "mediaobj.h"
#include "timeline/tlsegment.h"

namespace Timeline {

long long Range::end() const {
  // Unsigned arithmetic: the wrap is defined, and a sum that comes out
  // below the start is an overflow.
  long long const e = static_cast<long long>(static_cast<unsigned long long>(start) + length);
  return e < start ? start : e;
}

bool Range::contains(Range const& r) const { return r.start >= start && r.end() <= end(); }

bool Range::contains(long long t) const { return start <= t && t < end(); }

Range Range::intersect(Range r) const {
  long long const s = start > r.start ? start : r.start;
  long long const e1 = end();
  long long const e2 = r.end();
  long long const e = e1 < e2 ? e1 : e2;
  // 0:10 and 5:20 give s = 5 and e = 10, so 5:5; 0:5 and 8:4 give s = 8 and e = 5, so the empty
  // 8:0.
  return Range(s, e > s ? static_cast<unsigned long long>(e) - static_cast<unsigned long long>(s) : 0);
}

Range& Range::trimLeft(long long n) {
  // Compared as signed values, so a length past the signed range trims by n.
  long long const len = static_cast<long long>(length);
  long long const k = len < n ? len : n;
  // Start and length move by the same k, which keeps the end in place: 10:5 trimmed by 8 has k = 5
  // and becomes 15:0.
  start = static_cast<long long>(static_cast<unsigned long long>(start) + static_cast<unsigned long long>(k));
  length -= static_cast<unsigned long long>(k);
  return *this;
}

Range& Range::trimRight(unsigned long long n) {
  length = n < length ? length - n : 0;
  return *this;
}

AutoPtr<char> Range::toString() const {
  FormatStr s("%lld:%llu", start, length);
  return s.releaseString();
}

bool IdMap::Clip::operator==(Clip const& other) const {
  if (clipIndex == other.clipIndex && segment == other.segment) return true;
  if (!segment || !other.segment) return false;
  AutoRefPtr<MediaObj> a = segment->getProviderObj();
  AutoRefPtr<MediaObj> b = other.segment->getProviderObj();
  return a.get() == b.get();
}

IdMap::IdMap(MediaIdRec* mediaId, unsigned clipIndex, TlSegment& segment) : mediaId(mediaId) {
  entries.push_back(Clip(clipIndex, &segment));
}

bool IdMap::operator==(IdMap const& other) const {
  if (mediaId != other.mediaId) return false;
  for (unsigned i = 0; i < entries.size(); ++i)
    for (unsigned j = 0; j < other.entries.size(); ++j)
      if (entries[i] == other.entries[j]) return true;
  // A map without entries ends here, so it equals nothing, not even itself.
  return false;
}

bool IdMap::subsumeClips(IdMap const& other) {
  if (mediaId != other.mediaId) return false;
  // Copied first: other may be this map.
  FixedMinVector<Clip, 2u> const add = other.entries;
  for (unsigned i = 0; i < add.size(); ++i) {
    Clip const& c = add[i];
    if (!c.segment) continue;
    bool held = false;
    // The fields are compared directly because Clip's == also matches different clips of one
    // provider movie: with (0, A) held, it would drop (1, A), which has to be added.
    for (unsigned j = 0; j < entries.size() && !held; ++j)
      held = entries[j].clipIndex == c.clipIndex && entries[j].segment == c.segment;
    if (!held) entries.push_back(c);
  }
  return true;
}

bool TlSegmentVec::holds(TlSegment const* seg) const {
  for (unsigned i = 0; i < size(); ++i)
    if ((*this)[i].get() == seg) return true;
  return false;
}

void TlSegmentVec::appendUniq(AutoRefPtr<TlSegment>& seg) {
  if (!holds(seg.get())) push_back(seg);
}

// A segment already present keeps its place; it is not moved to the front.
void TlSegmentVec::insertUniq(AutoRefPtr<TlSegment>& seg) {
  if (!holds(seg.get())) insertAt(0, seg);
}

void MediaObjVec::addObj(AutoRefPtr<MediaObj> obj) {
  for (auto const& o : *this)
    if (o.get() == obj.get()) return;
  push_back(obj);
}

}  // namespace Timeline
