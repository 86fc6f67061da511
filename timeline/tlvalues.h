// The small values a timeline's tracks, segments and clips share: spans of
// track samples, the maps that say which provider media file and clips one
// timeline media id stands for, and the short vectors of segments and of
// provider movies that the tracks collect.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/fixedminvector.h"

class MediaObj;
class MediaIdRec;

namespace Timeline {

class TlSegment;

// How a timeline stands to its providers: a movie of its own, or standing
// for them (it then passes changes on and serves no merged views). Values
// other than these two take the side of PassThroughMode where an operation
// tells VirtualMode from the others.
enum Mode : uint32_t {
  VirtualMode = 0,
  PassThroughMode = 1,
};

// A span of samples on one track's timeline: start and count. An empty
// range (length 0) still has a position.
class Range {
public:
  Range() = default;
  Range(long long start, unsigned long long length) : start(start), length(length) {}

  // start + length; a sum that wraps past the largest signed value gives the
  // start, so a hostile length never yields an end before the start.
  long long end() const;
  bool operator!=(Range const& r) const { return start != r.start || length != r.length; }
  bool operator==(Range const& r) const { return !(*this != r); }
  // r lies wholly inside; an empty r inside or at the end counts.
  bool contains(Range const& r) const;
  // start <= t < end.
  bool contains(long long t) const;
  // The overlap, or an empty range at the larger start when there is none.
  Range intersect(Range r) const;
  // Drops up to n samples from the front; at most the whole length.
  Range& trimLeft(long long n);
  // Drops up to n samples from the end.
  Range& trimRight(unsigned long long n);
  // "start:length".
  AutoPtr<char> toString() const;

  long long start = 0;
  unsigned long long length = 0;
};

// Which provider media file and which of its clips, shown by which segments,
// one timeline media id stands for. The segments are not held: a dying
// segment has its entries removed by the timeline.
class IdMap {
public:
  class Clip {
  public:
    Clip() = default;
    Clip(unsigned clipIndex, TlSegment* segment) : clipIndex(clipIndex), segment(segment) {}
    // Same index and segment; or, between two segments, the same provider
    // movie whatever the clips.
    bool operator==(Clip const& other) const;

    unsigned clipIndex = 0;
    TlSegment* segment = nullptr;
  };

  IdMap() = default;
  IdMap(MediaIdRec* mediaId, unsigned clipIndex, TlSegment& segment);

  bool isValid() const { return mediaId != nullptr && entries.size() > 0; }
  // The segment of the first entry; only for a valid map.
  TlSegment* getBaseTlSeg() const { return entries[0].segment; }
  // Same media file and at least one pair of equal entries.
  bool operator==(IdMap const& other) const;
  // Takes over other's entries that this map lacks, when both stand for the
  // same media file; false, and nothing changes, otherwise.
  bool subsumeClips(IdMap const& other);

  MediaIdRec* mediaId = nullptr;
  FixedMinVector<Clip, 2u> entries;
};

// Segment references: a track's access segments or a segment's children.
class TlSegmentVec : public FixedMinVector<AutoRefPtr<TlSegment>, 8u> {
public:
  ~TlSegmentVec() override = default;
  // At the end, unless the segment is already there.
  void appendUniq(AutoRefPtr<TlSegment>& seg);
  // At the front, unless the segment is already there.
  void insertUniq(AutoRefPtr<TlSegment>& seg);
  // Whether the segment is an entry.
  bool holds(TlSegment const* seg) const;
};

// Provider movies collected from segments, each once.
class MediaObjVec : public std::vector<AutoRefPtr<MediaObj>> {
public:
  MediaObjVec() = default;
  void addObj(AutoRefPtr<MediaObj> obj);
};

// A provider track a segment shows: its movie and its index there.
struct TargetTrack {
  AutoRefPtr<MediaObj> obj;
  unsigned track;
};
typedef std::vector<TargetTrack> TargetTrackVec;

}  // namespace Timeline
