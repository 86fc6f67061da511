// The clips a timeline track shows the framework: each is one run of
// consecutive access segments that stand for the same timeline media id.
// A clip's lookup finds the access segment covering a request and lets its
// top content segment place the samples in the provider, then gives the
// answer back in the clip's own sample numbers. Clips are read-only.
#pragma once

#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "media/mediaoffsetlookup.h"
#include "timeline/tlvalues.h"

namespace Timeline {

class TlClipDesc;
class TlSegment;
class TlTrackDesc;

class TlLookup : public MediaOffsetLookup {
public:
  explicit TlLookup(TlClipDesc& clip);
  ~TlLookup() override;

  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override { return 0; }
  unsigned getFixedSize() const override { return 0; }
  bool needToBeChained() const override { return false; }
  // The request in the clip's numbers; false, with a success result, when no
  // access segment covers it.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  OpResult update(MediaOffsetSummary const& summary) override;

private:
  TlClipDesc& clip;
};

class TlClipDesc : public MediaClipDesc {
public:
  TlClipDesc(TlTrackDesc& track, unsigned index, MediaContainment containment);
  ~TlClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // One edit only: another count is a failed check.
  void setNumEdits(unsigned count) override;
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit; }
  unsigned indexOf() const override { return clipIndex; }
  MediaTrackDesc* getTrack() override;
  MediaOffsetLookup* getLookup() override { return lookup.get(); }
  MediaTrackDesc const* getTrack() const override;
  MediaOffsetLookup const* getLookup() const override { return lookup.get(); }
  SequenceCodingType getSequenceCoding() const override { return sequenceCoding; }

  // Sets an emptied clip up from an access segment: the parameters of the
  // provider clip under the segment's start, the media id of its id map,
  // its range, and an edit that hides the segment's lead-in.
  OpResult configureWith(TlSegment& access);
  // n more samples of range and length; the edit stays.
  void extendRange(unsigned long long n);
  // Empties the clip for reuse.
  void reset();
  Range const& getTimelineRange() const { return timelineRange; }
  TlTrackDesc& getTimelineTrack() const { return track; }

private:
  TlTrackDesc& track;
  unsigned clipIndex;
  MediaEditDesc edit;
  SequenceCodingType sequenceCoding = static_cast<SequenceCodingType>(0);
  Range timelineRange{0, 1};
  AutoReleasePtr<TlLookup> lookup;
};

}  // namespace Timeline
