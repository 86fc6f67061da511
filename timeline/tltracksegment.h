// The segment that shows a range of one track of another movie, the
// provider, on a timeline track. It joins three numberings: timeline
// samples (its range lies in them), provider samples (numbered from the
// provider clip at clipIdx0 and continued across the following clips), and
// the timeline clip's own samples. Timeline sample t is provider sample
// t - range start + clipS0. The first clipIn samples are lead-in: they let
// decoding start there, and the timeline clip's in point hides them.
#pragma once

#include "foundation/fixedpoint.h"
#include "media/mediapersist.h"
#include "mediaobj.h"
#include "timeline/tlsegment.h"

class MediaClipDesc;
class MediaTrackDesc;

namespace Timeline {

// What a track segment learns of its provider track where answering may
// read the provider's file: gathered before the timeline's lock is taken,
// because the provider's I/O completions take that lock while they hold
// the provider's own.
struct ProviderLead {
  // The offset summary of the provider track's first clip, which a copy's
  // writer sizes its elements by (the bytes of a sound sample, say).
  MediaOffsetSummary summary;
  // On a sound track, the provider sample the start snaps to (the first
  // sample of its frame's cadence when one sample away), for the clip at
  // clipIndex; cadenceKnown is false when nothing was asked.
  bool cadenceKnown = false;
  unsigned clipIndex = 0;
  long long cadenceStart = 0;

  static ProviderLead gather(MediaTrackDesc& providerTrack, FixedPoint<16u> const* provTime);
};

class TlTrackSegment : public TlSegment {
public:
  // The four times are seconds and may be null: provTime picks the provider
  // clip (0), provDuration how much of it to show (to its end), tlTime where
  // the visible part starts on the timeline (the track's end), tlDuration
  // the timeline length (the provider extent). lead is what was gathered
  // before the timeline's lock; what it does not hold is asked here.
  TlTrackSegment(TlTrackDesc& track, MediaTrackDesc& providerTrack, FixedPoint<16u> const* provTime,
                 FixedPoint<16u> const* provDuration, FixedPoint<16u> const* tlTime,
                 FixedPoint<16u> const* tlDuration, ProviderLead const& lead = ProviderLead());
  ~TlTrackSegment() override;

  using TlSegment::contains;
  using TlSegment::getClipIn;
  using TlSegment::list;
  using TlSegment::vsRead;

  unsigned getTrackIdx() const { return trackIdx; }
  unsigned getClipIdx0() const { return clipIdx0; }
  long long getClipS0() const { return clipS0; }
  unsigned long long getProvExtent() const { return provExtent; }
  unsigned getTicksPerSample() const override { return ticksPerSample; }
  unsigned getSampleRate() const override { return sampleRate; }
  unsigned getEssenceWrapType() const override { return essenceWrapType; }
  MediaOffsetSummary getProviderSummary() const override { return providerSummary; }
  bool getClipIn(unsigned long long& out) const override {
    out = clipIn;
    return true;
  }
  // Seconds at the visible start.
  double getZeroPoint() const;
  bool calcZeroPoint(double& seconds) override {
    seconds = getZeroPoint();
    return true;
  }
  long long timelineToProviderSample(long long t) const { return t - range.start + clipS0; }
  long long providerSampleToTimeline(long long p) const { return range.start + p - clipS0; }

  // Provider clips; obj keeps the provider alive while the clip is used.
  MediaClipDesc* getProviderClipAtIndex(AutoRefPtr<MediaObj>& obj, unsigned i);
  MediaClipDesc* getProviderClip(AutoRefPtr<MediaObj>& obj) { return getProviderClipAtIndex(obj, 0); }
  MediaClipDesc* getProviderClipAtProviderSample(AutoRefPtr<MediaObj>& obj, long long p, RolloutUsage usage);
  MediaClipDesc* getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long t, RolloutUsage usage) override;

  IdMap getIdMapAtTimeline(long long t, RolloutUsage usage) const override;
  void getAllObj(MediaObjVec& out) override;
  AutoRefPtr<MediaObj> getProviderObj() override;
  void getAllTargetTracksLokd(TargetTrackVec& out) override;
  // A copy of the provider track's properties; false, out unchanged, when
  // the provider or its track is gone.
  bool getTrackPropertiesLokd(SimplePropertyList& out) override;
  unsigned getSegContainment() const override;
  long long findAudioAlignment(double seconds) override;
  // The whole range, or with rollout a request just past the end (one
  // video frame plus one sample) of a provider that may still grow, when
  // the segment shows it to its end.
  bool contains(Range const& r, RolloutUsage usage) override;
  bool intersects(Range const& r, RolloutUsage usage) override;
  // Cuts to r; a left cut of long-GOP video starts at a sample decoding can
  // start from and keeps the samples before the cut as lead-in.
  OpResult subClip(Range const& r, double& precharge) override;
  // The provider clip under the request places it; the answer comes back
  // in the timeline clip's numbers.
  bool getMediaOffset(unsigned depth, TlClipDesc const& clip, MediaPlayReq const& req, MediaSampleDesc& desc,
                      bool& handled, OpResult& result) override;
  // The provider's audio cadence of the video frame at t, its first sample
  // on the timeline.
  bool getSampleAndCount(SampleAndCount& out, TlClipDesc const& clip, long long t) override;
  // Hands the read to the provider in a record of the timeline's pool; the
  // provider's completion reaches the requester through the timeline. A
  // provider that refuses is a read taken and not served.
  OpResult vaRead(MediaReadReq const& req, bool& handled) const override;
  // Issues the provider read a record carries (a filter's input): the
  // record's timeline clip and sample place it, this segment's provider
  // file, track and clip receive it.
  OpResult vaRead(MappedReadReq& mrr, bool& handled) const override;
  // The provider reads the locator as it stands.
  OpResult vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf, bool& handled) const override;
  void list(unsigned depth, Range const& r) const override;
  AutoPtr<char> toString() const override { return toString(range); }
  AutoPtr<char> toString(Range const& r) const override;

private:
  TlTrackSegment* nonConst() const { return const_cast<TlTrackSegment*>(this); }
  MediaClipDesc* failedLookup(char const* function);
  // Hands the record's read to the provider; handled when it took it.
  void issue(MediaObj& obj, MappedReadReq& mrr, MediaIdRec* mediaId, bool& handled) const;

  mutable MediaObj::Persist provider;
  unsigned trackIdx = 0;
  unsigned clipIdx0 = 0;
  long long clipS0 = 0;
  unsigned long long clipIn = 0;
  unsigned ticksPerSample = 1;
  unsigned sampleRate = 1;
  unsigned long long provExtent = 0;
  unsigned essenceWrapType = 0;
  MediaOffsetSummary providerSummary;
  // Shown to the provider clip's end (no duration given, no end cut): a
  // growing provider's rollout counts.
  bool showsToEnd = true;
};

}  // namespace Timeline
