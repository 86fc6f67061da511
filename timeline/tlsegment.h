// A node of a timeline track's row. The track tiles its timeline with plain
// segments named "access", one after the other; each access segment holds as
// children the content segments present over its whole range, the most
// recently placed first (index 0 is on top and is asked first). Content
// segments (a range of one provider track, a filter) derive from this class
// and override the questions that only they can answer; the base hands each
// question to its children in order.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/opresult.h"
#include "foundation/refcount.h"
#include "mediaclipparam.h"
#include "timeline/tlvalues.h"

class MediaClipDesc;
class MediaObj;
class SimplePropertyList;
class MediaIoBuf;
class MediaReadReq;
class MediaSampleInMovie;

class MediaPlayReq;
class MediaSampleDesc;
struct SampleAndCount;

namespace Timeline {

class MappedReadReq;
class TlClipDesc;
class TlTrackDesc;
class UserDataVec;

// Whether samples just past a track segment's end (the rollout of a provider
// that is still growing) count as inside it.
enum RolloutUsage : unsigned {
  UseRollout = 0,
  NoRollout = 1,
};

class TlSegment : public RefCount {
public:
  // A null name makes an access segment ("access"). The serial comes from
  // the track, which must outlive the segment.
  TlSegment(TlTrackDesc& track, Range const& range, char const* name = nullptr);
  // Drops the timeline's references to this segment, then the children.
  ~TlSegment() override;
  TlSegment(TlSegment const&) = delete;
  TlSegment& operator=(TlSegment const&) = delete;

  Range getTimelineRange() const { return range; }
  TlTrackDesc& getTimelineTrack() const { return track; }
  char const* getName() const { return name; }
  unsigned getSerial() const { return serial; }
  unsigned getNumChildren() const { return children.size(); }
  // The child at i; the caller keeps i below getNumChildren().
  TlSegment* getChild(unsigned i) const { return children[i].get(); }
  // The whole range of other lies inside this one's.
  bool contains(TlSegment const& other) const { return range.contains(other.range); }

  // Questions the content segments answer; the base asks its children.
  virtual unsigned getTicksPerSample() const;   // all ones: no rate known
  virtual unsigned getSampleRate() const;       // 1
  virtual IdMap getIdMapAtTimeline(long long t, RolloutUsage usage) const;
  // The provider clip showing t, with obj holding its movie; null when none.
  virtual MediaClipDesc* getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long t, RolloutUsage usage);
  virtual long long findAudioAlignment(double seconds);
  virtual bool getClipIn(unsigned long long& clipIn) const;
  virtual void getAllObj(MediaObjVec& out);
  virtual AutoRefPtr<MediaObj> getProviderObj();
  // Adds the provider tracks shown; their user data is read without the
  // timeline's lock.
  virtual void getAllTargetTracksLokd(TargetTrackVec& out);
  // Fills out with the provider tracks' properties, later children over
  // earlier ones; true when any child filled it.
  virtual bool getTrackPropertiesLokd(SimplePropertyList& out);
  virtual bool calcZeroPoint(double& seconds);
  virtual unsigned getSegContainment() const;
  // The audio samples of the video frame at t, their first on the track's
  // timeline; true from the first child that answers.
  virtual bool getSampleAndCount(SampleAndCount& out, TlClipDesc const& clip, long long t);
  virtual unsigned getEssenceWrapType() const;
  // Lays the format this segment delivers over a timeline clip's parameters
  // taken from the provider clip: the base lets its top child do it, a
  // filter that changes the declared format overrides it.
  virtual void applyClipParam(MediaClipDesc& clip) const;
  // The offset summary of the provider track's first clip, as the track
  // segment below took it; the base asks its top child, and without one it
  // is empty.
  virtual MediaOffsetSummary getProviderSummary() const;
  // Places the clip's request in the provider; true when this segment took
  // it, handled when the provider found the samples. The base takes none.
  virtual bool getMediaOffset(unsigned depth, TlClipDesc const& clip, MediaPlayReq const& req, MediaSampleDesc& desc,
                              bool& handled, OpResult& result);
  // A read that this segment serves whole; handled tells whether it took it.
  virtual OpResult vaRead(MediaReadReq const& req, bool& handled) const;
  virtual OpResult vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf, bool& handled) const;
  // Issues a filter's input read carried by mrr; handled tells whether it
  // was issued. The caller keeps the record either way. The base issues
  // none (a failed check).
  virtual OpResult vaRead(MappedReadReq& mrr, bool& handled) const;
  // Overlap counts; past the end only by rollout through a child.
  virtual bool contains(Range const& r, RolloutUsage usage);
  virtual bool intersects(Range const& r, RolloutUsage usage);
  // Cuts this segment and its children to r.
  virtual OpResult subClip(Range const& r, double& precharge);
  virtual void list(unsigned depth, Range const& r) const;
  // "<name><serial>={<range text>}".
  virtual AutoPtr<char> toString() const;
  virtual AutoPtr<char> toString(Range const& r) const;

  // The reads of an access segment: the first child that succeeds serves the
  // whole read; warning 2 when it took the read without serving it,
  // warning 1 when no child took it.
  OpResult vaRead(MediaReadReq const& req) const;
  OpResult vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf) const;

  // The offset lookup of an access segment: the first child that takes the
  // request answers; false when none does.
  bool getMediaOffset(TlClipDesc const& clip, MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& result);

  void list() const { list(1, range); }
  // "<timeline>.<name><serial>".
  AutoPtr<char> getTlName() const;

  void appendSeg(AutoRefPtr<TlSegment>& seg) { children.appendUniq(seg); }
  void insertSeg(AutoRefPtr<TlSegment>& seg) { children.insertUniq(seg); }
  // Appends other's children that cover this segment, in their order.
  void copySegs(TlSegment& other);
  // Shortens the range by n at its end and drops the children that no
  // longer cover it.
  void trimRight(unsigned long long n);
  // The children that meet r, without rollout; true when there are any.
  bool getChildren(Range const& r, TlSegmentVec& out) const;
  // Adds the track's access segments within this range that have this
  // segment on top; true when out holds any.
  bool getParents(TlSegmentVec& out);
  // In every parent, moves the n segments just below this one into this
  // segment's children.
  bool absorbSegmentsBelowThis(unsigned n);
  // The way back: in every parent, this segment's place goes to the
  // children that meet the parent's range, in their order, and this segment
  // leaves the row without children.
  void releaseToParents();
  IdMap getIdMap() const { return getIdMapAtTimeline(range.start, NoRollout); }
  unsigned long long getClipIn() const;

protected:
  TlSegmentVec children;

private:
  char const* name;
  unsigned serial;
  TlTrackDesc& track;

protected:
  // Content segments move their own ranges (sub-clipping).
  Range range;
};

}  // namespace Timeline
