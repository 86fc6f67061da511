/*
 * Lets a stretch of a timeline track be used as if it were an ordinary media clip. configureWith
 * fills the clip from an access segment: the first call copies the format, range and edit of the
 * provider clip behind it, and later calls bring in a new id map and lookup summary. Questions
 * about the media are then passed to the provider clip found at the start of the clip's range,
 * while offset questions go through the lookup to the access segment concerned. The lookup turns
 * clip sample numbers into track numbers on the way in and back again on the way out. Operations
 * that would edit or record into the clip are answered as not implemented.
 */
#include "timeline/tlclip.h"

#include "foundation/formatstr.h"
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

// When no access segment covers the sample, this returns false with result still in its default
// state, so a caller has to test the return value and not result alone.
bool TlLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  result = OpResult();
  TlTrackDesc const& track = clip.getTimelineTrack();
  // The access segment of the first sample, as the read that follows will
  // find it: a span reaching into a later access segment is served whole by
  // this one, so its offset must come from here too.
  Range const asked(track.mediaTimelineToAccessTimeline(clip, request.sample), 1);
  // Searches for one sample only, since asked has length 1, however many samples the request
  // spans.
  TlSegment* access = track.getAccessCovering(asked, UseRollout);
  if (!access) return false;
  if (!access->getMediaOffset(clip, request, sample, result)) return false;
  // Back to the clip's numbers, keeping the distance to the anchor.
  sample.dataSample = static_cast<unsigned long long>(request.sample) - (sample.sample - sample.dataSample);
  // Has to come after dataSample is computed, because that line still needs the access segment's
  // own sample number. If the access answers sample 500 with dataSample 480 for a request of
  // sample 100, the distance is 20, so dataSample becomes 80 and sample becomes 100.
  sample.sample = static_cast<unsigned long long>(request.sample);
  return true;
}

// The summary passed in is ignored; the lookup gets its summary through takeSummary, called from
// configureWith.
OpResult TlLookup::update(MediaOffsetSummary const&) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "update");
}

// Gives the audio samples that belong to a video frame of the clip. On a track that is not audio,
// a frame is its own sample, with a count of 1.
SampleAndCount TlLookup::getSampleAndCount(MediaClipDesc const&, unsigned long long frame) const {
  TlTrackDesc& track = clip.getTimelineTrack();
  if (track.getDataType() != dataTypeAudio) return SampleAndCount(frame, 1, 1);
  Range const& r = clip.getTimelineRange();
  // The segment at the clip's first sample is asked for whichever frame is wanted, even one that
  // falls later in the clip.
  TlSegment* access = track.getAccessCovering(Range(r.start, 1), NoRollout);
  if (!access) {
    TL_CHECK(false, "getSampleAndCount");
    return internalErrorReturn(SampleAndCount());
  }
  double const fps = track.getOwner().getRealVideoRate();
  // At 48000 Hz and 25 frames per second, frame 10 gives 48000 * (10 / 25) = 19200. A rate of zero
  // or less avoids the division and places every frame at the clip's start.
  double const p = fps > 0 ? static_cast<double>(clip.getSampleRate()) * (static_cast<double>(frame) / fps) : 0.0;
  // The fraction of a sample is dropped, then the clip's start turns the position into a track
  // position: 19200 in a clip starting at 96000 becomes 115200.
  long long const at = static_cast<long long>(p) + r.start;
  SampleAndCount out;
  if (!access->getSampleAndCount(out, clip, at)) {
    TL_CHECK(false, "getSampleAndCount");
    return internalErrorReturn(out);
  }
  // Undoes the shift by the clip's start, so an answer of 115200 goes back as 19200. The count
  // needs no change.
  out.sample -= static_cast<uint64_t>(r.start);
  return out;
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

// Stores nothing: the clip holds a single edit, set in configureWith, so any count but 1 fails the
// check.
void TlClipDesc::setNumEdits(unsigned count) { TL_CHECK(count == 1, "setNumEdits"); }

// Called once for each access segment the clip is to take in. Without a lookup or a provider clip
// at the segment's start it returns an error before anything in the clip has changed.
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
  // Done on every call, before the test of the media id, so the lookup follows the latest segment
  // even when the format is kept.
  lookup->takeSummary(access.getProviderSummary());
  IdMap const map = access.getIdMapAtTimeline(r.start, NoRollout);
  TlTrackOwner& owner = track.getOwner();
  // A null media id marks a clip that is not configured yet. Once an id is set, later segments
  // leave the format, range and edit alone.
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
    // A filter on top may declare another format.
    access.applyClipParam(*this);
    // The id is a number from the owner's id map carried in a pointer type, so it must not be
    // dereferenced. A 0 would leave the clip looking unconfigured, and the next call would copy
    // everything again.
    setMediaId(reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(owner.allocIdMapLokd(map))));
    // A coding that is already set wins over the provider's.
    if (sequenceCoding == 0) sequenceCoding = provClip->getSequenceCoding();
    timelineRange = r;
    unsigned long long const in = access.getClipIn();
    // The edit starts at the segment's clip in and runs for the range's length: a range of 250
    // samples with a clip in of 40 gives an edit of 250 from 40. The length field is then read
    // back from the edit so that the two agree.
    edit.set(in, r.length, false);
    setLengthField(edit.getLength());
    return OpResult();
  }
  setMediaId(reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(owner.allocIdMapLokd(map))));
  return OpResult();
}

// Finds the clip that answers for this one, at the start of its range; the track is not searched
// when it has no access segments. The caller passes in obj and keeps it until its call on the clip
// is done, so that a media reference placed there lasts as long. On null the failure is reported
// under the caller's function name, and the caller picks its own error value.
MediaClipDesc* TlClipDesc::providerClip(AutoRefPtr<MediaObj>& obj, char const* function) const {
  MediaClipDesc* c = track.getNumAccess() > 0 ? track.getProviderClipAtTimeline(obj, timelineRange.start, NoRollout)
                                              : nullptr;
  if (!c) TL_CHECK(false, function);
  return c;
}

void TlClipDesc::close() const {
  AutoRefPtr<MediaObj> obj;
  if (MediaClipDesc const* c = providerClip(obj, "close"))
    c->close();
  else
    internalErrorMethod("?");
}

bool TlClipDesc::fill(FillType type, MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
                      bool flag) const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "fill");
  return c ? c->fill(type, buffer, first, second, flag) : internalErrorReturn(false);
}

bool TlClipDesc::fillFwdRepeat(MediaSampleBuf& buffer) const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "fillFwdRepeat");
  return c ? c->fillFwdRepeat(buffer) : internalErrorReturn(false);
}

bool TlClipDesc::fillBakRepeat(MediaSampleBuf& buffer) const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "fillBakRepeat");
  return c ? c->fillBakRepeat(buffer) : internalErrorReturn(false);
}

// result is cleared first, so with no provider clip the caller gets false and a default result.
bool TlClipDesc::getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const {
  result = OpResult();
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "getFrameInfo");
  return c ? c->getFrameInfo(request, where, result) : internalErrorReturn(false);
}

bool TlClipDesc::isSlave() const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "isSlave");
  return c ? c->isSlave() : internalErrorReturn(false);
}

MediaClipDesc const* TlClipDesc::getSlaveClip() const { return const_cast<TlClipDesc*>(this)->getSlaveClip(); }

MediaClipDesc* TlClipDesc::getSlaveClip() {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc* c = providerClip(obj, "getSlaveClip");
  return c ? c->getSlaveClip() : internalErrorReturn<MediaClipDesc*>(nullptr);
}

bool TlClipDesc::getInOut(unsigned& in, unsigned& out) const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "getInOut");
  return c ? c->getInOut(in, out) : internalErrorReturn(false);
}

// 0 is also what comes back when there is no provider clip, so the value alone does not tell the
// two cases apart.
unsigned long long TlClipDesc::getRollout() const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "getRollout");
  return c ? c->getRollout() : internalErrorReturn(0ULL);
}

unsigned long long TlClipDesc::getTargetRollout() const {
  AutoRefPtr<MediaObj> obj;
  MediaClipDesc const* c = providerClip(obj, "getTargetRollout");
  return c ? c->getTargetRollout() : internalErrorReturn(0ULL);
}

bool TlClipDesc::setRealClip(MediaClipDesc&) {
  tlUnimplemented();
  return false;
}

AutoPtr<char> TlClipDesc::validate(vendrix_OBUF*) const {
  tlUnimplemented();
  FormatStr s("%s", "");
  return s.releaseString();
}

AutoPtr<char> TlClipDesc::validate(MediaIoBuf const&) const {
  tlUnimplemented();
  FormatStr s("%s", "");
  return s.releaseString();
}

OpResult TlClipDesc::adviseLookAhead(MediaPlayReq const&, bool, vendrix_obAllocationId_t) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "adviseLookAhead");
}

bool TlClipDesc::canReceive(MediaClipDesc const&) const {
  tlUnimplemented();
  return false;
}

void TlClipDesc::adviseCapacity(unsigned long long) { tlUnimplemented(); }

void TlClipDesc::inheritVideoRate(MediaVideoRate) { tlUnimplemented(); }

// The warning is put in result as well as returning false, because the return type has no room for
// the cause.
bool TlClipDesc::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = OpResult();
  tlUnimplemented();
  result = tlWarning(TlNotImplemented, "addSamples");
  return false;
}

OpResult TlClipDesc::addEmptyEdit(unsigned long long) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "addEmptyEdit");
}

bool TlClipDesc::updateDecodedLength(unsigned long long) {
  tlUnimplemented();
  return false;
}

bool TlClipDesc::appendLookupChain(MediaOffsetLookup*) {
  tlUnimplemented();
  return false;
}

bool TlClipDesc::trim(unsigned, unsigned) {
  tlUnimplemented();
  return false;
}

OpResult TlClipDesc::beginRollout() {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "beginRollout");
}

void TlClipDesc::setRollout(unsigned long long) { tlUnimplemented(); }

void TlClipDesc::setTargetRollout(unsigned long long) { tlUnimplemented(); }

// Moves the end of the clip by n and leaves its start in place. The range and the length field
// grow together, so both report the same length.
void TlClipDesc::extendRange(unsigned long long n) {
  timelineRange.length += n;
  setLengthField(getLengthField() + n);
}

// Takes the clip back to its unconfigured state; the null media id is what makes the next
// configureWith copy a format again. The edit and the lookup's summary are not cleared here, as
// that call replaces both.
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
  // Needed because configureWith keeps a nonzero coding, so the old one would otherwise carry over
  // to the next provider.
  sequenceCoding = static_cast<SequenceCodingType>(0);
  timelineRange = Range(0, 0);
}

}  // namespace Timeline
