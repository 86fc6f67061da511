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
  // The audio samples of video frame `frame` of the lookup's own clip (the
  // argument is not used), numbered from the clip's start; on video, the
  // frame itself.
  SampleAndCount getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const override;
  // The provider's summary, which writers size their elements by.
  void takeSummary(MediaOffsetSummary const& summary) { MediaOffsetSummary::set(summary); }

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

  // Answered by the provider clip under the clip's first sample; without
  // one, a logged check and the value of nothing (false, null, 0).
  void close() const override;
  bool fill(FillType type, MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
            bool flag) const override;
  bool fillFwdRepeat(MediaSampleBuf& buffer) const override;
  bool fillBakRepeat(MediaSampleBuf& buffer) const override;
  bool getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const override;
  bool isSlave() const override;
  MediaClipDesc const* getSlaveClip() const override;
  MediaClipDesc* getSlaveClip() override;
  bool getInOut(unsigned& in, unsigned& out) const override;
  unsigned long long getRollout() const;
  unsigned long long getTargetRollout() const;

  // A timeline clip is read-only: what would change it is refused.
  bool setRealClip(MediaClipDesc& clip) override;
  AutoPtr<char> validate(vendrix_OBUF* buffer) const override;
  AutoPtr<char> validate(MediaIoBuf const& buffer) const override;
  OpResult adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation) override;
  bool canReceive(MediaClipDesc const& other) const override;
  void adviseCapacity(unsigned long long ticks) override;
  void inheritVideoRate(MediaVideoRate rate) override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult addEmptyEdit(unsigned long long endSample) override;
  bool updateDecodedLength(unsigned long long length) override;
  bool appendLookupChain(MediaOffsetLookup* next) override;
  bool trim(unsigned first, unsigned count) override;
  OpResult beginRollout() override;
  void setRollout(unsigned long long rollout) override;
  void setTargetRollout(unsigned long long target) override;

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
  // The provider clip under the first sample, obj holding its movie; null
  // after a logged check naming function.
  MediaClipDesc* providerClip(AutoRefPtr<MediaObj>& obj, char const* function) const;

  TlTrackDesc& track;
  unsigned clipIndex;
  MediaEditDesc edit;
  SequenceCodingType sequenceCoding = static_cast<SequenceCodingType>(0);
  Range timelineRange{0, 1};
  AutoReleasePtr<TlLookup> lookup;
};

}  // namespace Timeline
