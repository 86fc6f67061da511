#include "timeline/tlclip.h"

#include "foundation/messages.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "timeline/tlerrors.h"
#include "timeline/tlsegment.h"
#include "timeline/tltrack.h"

namespace Timeline {

// ---------------------------------------------------------------------------
// The lookup.

TlLookup::TlLookup(TlClipDesc& clip) : MediaOffsetLookup(MediaOffsetSummary()), clip(clip) {}

TlLookup::~TlLookup() {}

MediaClipDesc* TlLookup::getClip() { return &clip; }

MediaClipDesc const* TlLookup::getClip() const { return &clip; }

bool TlLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  result = OpResult();
  TlTrackDesc const& track = clip.getTimelineTrack();
  Range const asked(track.mediaTimelineToAccessTimeline(clip, request.sample), request.count);
  TlSegment* access = track.getAccessCovering(asked, UseRollout);
  if (!access) return false;
  if (!access->getMediaOffset(clip, request, sample, result)) return false;
  // Back to the clip's numbers, keeping the distance to the anchor.
  sample.dataSample = static_cast<unsigned long long>(request.sample) - (sample.sample - sample.dataSample);
  sample.sample = static_cast<unsigned long long>(request.sample);
  return true;
}

OpResult TlLookup::update(MediaOffsetSummary const&) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "update");
}

// ---------------------------------------------------------------------------
// The clip.

TlClipDesc::TlClipDesc(TlTrackDesc& track, unsigned index, MediaContainment containment)
    : MediaClipDesc(containment), track(track), clipIndex(index), lookup(new TlLookup(*this)) {}

TlClipDesc::~TlClipDesc() {}

MediaTrackDesc* TlClipDesc::getTrack() { return &track; }

MediaTrackDesc const* TlClipDesc::getTrack() const { return &track; }

OpResult TlClipDesc::setParam(MediaClipParam const&) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "setParam");
}

void TlClipDesc::setNumEdits(unsigned count) { TL_CHECK(count == 1, "setNumEdits"); }

OpResult TlClipDesc::configureWith(TlSegment& access) {
  if (!lookup.get()) {
    TL_CHECK(false, "configureWith");
    return internalErrorResult("configureWith");
  }
  Range const r = access.getTimelineRange();
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* provClip = access.getProviderClipAtTimeline(obj, r.start, NoRollout);
  if (!provClip) {
    TL_CHECK(false, "configureWith");
    return internalErrorResult("configureWith");
  }
  IdMap const map = access.getIdMapAtTimeline(r.start, NoRollout);
  TlTrackOwner& owner = track.getOwner();
  if (!getMediaId()) {
    setBitrate(provClip->getBitrate());
    setBitsPerUnit(provClip->getBitsPerUnit());
    setChannels(provClip->getChannels());
    setChroma(provClip->getChroma());
    setVscan(provClip->getVscan());
    setContainer(provClip->getContainer());
    setEncoding(provClip->getEncoding());
    setEndian(provClip->getEndian());
    setMaxBitsPerSample(provClip->getMaxBitsPerSample());
    setMinSamples(provClip->getMinSamples());
    setSampleRate(provClip->getSampleRate());
    setTicksPerSample(provClip->getTicksPerSample());
    setMediaId(reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(owner.allocIdMapLokd(map))));
    if (sequenceCoding == 0) sequenceCoding = provClip->getSequenceCoding();
    timelineRange = r;
    unsigned long long const in = access.getClipIn();
    edit.set(in, r.length, false);
    setLengthField(edit.getLength());
    return OpResult();
  }
  setMediaId(reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(owner.allocIdMapLokd(map))));
  return OpResult();
}

void TlClipDesc::extendRange(unsigned long long n) {
  timelineRange.length += n;
  setLengthField(getLengthField() + n);
}

void TlClipDesc::reset() {
  setMediaId(nullptr);
  setContainer(static_cast<MediaContainment>(0));
  setEncoding(encodingUnknown);
  setChroma(static_cast<MediaChromaSample>(0));
  setVscan(static_cast<MediaVideoScanType>(0));
  setBitsPerUnit(0);
  setChannels(0);
  setEndian(static_cast<MediaEndian>(0));
  setBitrate(0);
  setMaxBitsPerSample(0);
  setMinSamples(0);
  setSampleRate(0);
  setTicksPerSample(0);
  setLengthField(0);
  sequenceCoding = static_cast<SequenceCodingType>(0);
  timelineRange = Range(0, 0);
}

}  // namespace Timeline
