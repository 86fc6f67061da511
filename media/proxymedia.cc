// The target chain of a proxy lookup and the lookup that forwards to it.
#include "media/proxymedia.h"

#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace proxymedia_detail {

// Notes of the proxy lookup: "MediaCore" code 1, source "proxymedia".
OpResult missingTarget(OpResult::Type type, char const* function, unsigned line) {
  // The caller passes its own function name and line, so the note points at the operation that
  // failed and not at this helper; it also picks the severity. Look-ahead advice and summary
  // changes pass a warning, while placing or recording samples passes an error.
  return OpResult(type, MediaCoreOpSubsystem::internalError, mediaCoreOpSubsystem,
                  OpCodeLocation("proxymedia", function, line), "no target lookup");
}

}  // namespace proxymedia_detail

// ---- the target chain ----

ProxyTargetObj::ProxyTargetObj(MediaObj& target) {
  target.preserve();
  obj = &target;   // adopts the reference just taken
}

ProxyTargetObj::~ProxyTargetObj() {}

void ProxyTargetObj::set(BridgeHook<MediaObj::Persist const&, bool> const* hook) { obj.set(hook); }

MediaObj::ScopeHold ProxyTargetObj::getObj() const { return MediaObj::ScopeHold(obj); }

// Pointer and position come from the same track here, so they agree at the start. After a
// replacement only the position still means something, and relink derives the pointer from it
// again.
ProxyTargetTrack::ProxyTargetTrack(MediaTrackDesc& target)
    : ProxyTargetObj(*target.getObj()), trackIndex(target.indexOf()), track(&target) {}

void ProxyTargetTrack::relink(MediaObj* current) { track = current ? current->getTrack(trackIndex) : nullptr; }

// preserve() hands over an object with a reference already counted, hence preReferenced. That
// reference keeps the object alive while relink walks it and until the returned hold has been
// built.
MediaObj::ScopeHold ProxyTargetTrack::reset() {
  AutoRefPtr<MediaObj> held(obj.preserve(), preReferenced);
  relink(held.get());
  return MediaObj::ScopeHold(held.get());
}

ProxyTargetClip::ProxyTargetClip(MediaClipDesc& target)
    : ProxyTargetTrack(*target.getTrack()), clipIndex(target.indexOf()), clip(&target) {}

// Works from the outside in: the track must be found before the clip can be asked for. A missing
// object or track therefore leaves the clip null instead of pointing into the old object.
void ProxyTargetClip::relink(MediaObj* current) {
  ProxyTargetTrack::relink(current);
  clip = track ? track->getClip(clipIndex) : nullptr;
}

// Repeats the base's steps because relink is called by the static type: a reset through the track
// holder would renew the track and leave this clip pointer behind.
MediaObj::ScopeHold ProxyTargetClip::reset() {
  AutoRefPtr<MediaObj> held(obj.preserve(), preReferenced);
  relink(held.get());
  return MediaObj::ScopeHold(held.get());
}

ProxyTargetLookup::ProxyTargetLookup(MediaClipDesc& target) : ProxyTargetClip(target), lookup(target.getLookup()) {}

// Assigning to the counted pointer lets go of the old lookup. If the replacement object has no
// such clip, the lookup becomes null and the forwarding operations take their no-target branch.
void ProxyTargetLookup::relink(MediaObj* current) {
  ProxyTargetClip::relink(current);
  lookup = clip ? clip->getLookup() : nullptr;
}

MediaObj::ScopeHold ProxyTargetLookup::reset() {
  AutoRefPtr<MediaObj> held(obj.preserve(), preReferenced);
  relink(held.get());
  return MediaObj::ScopeHold(held.get());
}

// ---- the proxy lookup ----

namespace proxymedia_detail {

// Reads the clip directly because the base class is initialised before the target member exists. A
// clip without a lookup yields a default summary.
MediaOffsetSummary summaryOf(MediaClipDesc& target) {
  MediaOffsetLookup const* lookup = target.getLookup();
  return lookup ? lookup->getSummary() : MediaOffsetSummary();
}

}  // namespace proxymedia_detail

ProxyMediaLookup::ProxyMediaLookup(MediaClipDesc& clip, MediaClipDesc& targetClip)
    : MediaOffsetLookup(proxymedia_detail::summaryOf(targetClip)), target(targetClip), ownClip(clip),
      changeAnchor(*this, &ProxyMediaLookup::changeCb) {
  // Registered last, once the anchor is built, since a replacement may call changeCb through it.
  target.set(&changeAnchor);
}

ProxyMediaLookup::~ProxyMediaLookup() {
  // The reference keeps only the hook's address: take it back before the
  // anchor goes.
  target.set(nullptr);
}

// The hold comes before the lookup is fetched, here and in the other forwarding methods, so the
// target object stays alive until the call returns. Without a lookup the answer is 0.
unsigned long long ProxyMediaLookup::getBaseOffset() const {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup const* lookup = target.getLookup();
  return lookup ? lookup->getBaseOffset() : 0;
}

unsigned ProxyMediaLookup::getFixedSize() const {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup const* lookup = target.getLookup();
  return lookup ? lookup->getFixedSize() : 0;
}

SampleAndCount ProxyMediaLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup const* lookup = target.getLookup();
  return lookup ? lookup->getSampleAndCount(clip, frame) : SampleAndCount();
}

SampleAndCount ProxyMediaLookup::getMaxSampleAndCount(MediaClipDesc const& clip) const {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup const* lookup = target.getLookup();
  return lookup ? lookup->getMaxSampleAndCount(clip) : SampleAndCount();
}

bool ProxyMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  // Cleared first so that a caller can tell the two kinds of false apart: an OK result means the
  // out point was reached, an error means there was no lookup or the target failed.
  result = OpResult();
  MediaObj::ScopeHold hold = target.getObj();
  MediaPlayReq shifted = request;
  if (is(inPointSet)) shifted.sample += inPoint;
  // The out point counts in the target's samples, so it is compared after the shift. With
  // trim(100, 150), request 49 becomes 149 and is forwarded, while request 50 becomes 150 and ends
  // here.
  if (is(outPointSet) && shifted.sample >= static_cast<long long>(outPoint)) return false;
  MediaOffsetLookup const* lookup = target.getLookup();
  if (!lookup) {
    result = proxymedia_detail::missingTarget(OpResult::ErrorType, "ProxyMediaLookup::getMediaOffset", __LINE__);
    return false;
  }
  return lookup->getMediaOffset(shifted, sample, result);
}

OpResult ProxyMediaLookup::adviseLookAhead(MediaPlayReq const& request, bool flag,
                                           vendrix_obAllocationId_t allocation) {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup* lookup = target.getLookup();
  if (!lookup)
    return proxymedia_detail::missingTarget(OpResult::WarningType, "ProxyMediaLookup::adviseLookAhead", __LINE__);
  return lookup->adviseLookAhead(request, flag, allocation);
}

bool ProxyMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  MediaObj::ScopeHold hold = target.getObj();
  // trim sets both flags, so even trim(0, 500) is refused here, through the out point.
  if ((is(inPointSet) && inPoint != 0) || is(outPointSet)) {
    // Its samples would land inside the target's, not after them.
    result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, mediaCoreOpSubsystem,
                      OpCodeLocation("proxymedia", "ProxyMediaLookup::addSamples", __LINE__),
                      "a clip that shows part of another movie's track (its in or out point is set) records no "
                      "samples; record into the whole track");
    return false;
  }
  MediaTrackDesc* track = target.getTrack();
  if (!track) {
    result = proxymedia_detail::missingTarget(OpResult::ErrorType, "ProxyMediaLookup::addSamples", __LINE__);
    return false;
  }
  // The track reports a location within the movie; the caller's sample receives only its sample
  // description part, and stays untouched if recording fails.
  MediaSampleInMovie location;
  if (!track->addSamples(request, location, result)) return false;
  sample = location;
  return true;
}

OpResult ProxyMediaLookup::addEmptyEdit(unsigned long long endSample) {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup* lookup = target.getLookup();
  if (!lookup)
    return proxymedia_detail::missingTarget(OpResult::WarningType, "ProxyMediaLookup::addEmptyEdit", __LINE__);
  return lookup->addEmptyEdit(endSample);
}

OpResult ProxyMediaLookup::update(MediaOffsetSummary const& summary) {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup* lookup = target.getLookup();
  if (!lookup) return proxymedia_detail::missingTarget(OpResult::WarningType, "ProxyMediaLookup::update", __LINE__);
  // The target goes first: if it refuses, this proxy keeps its old summary and the two do not
  // drift apart.
  OpResult res = lookup->update(summary);
  if (!res) return res;
  MediaOffsetSummary::set(summary);
  return OpResult();
}

OpResult ProxyMediaLookup::updateNumSamples(unsigned long long count) {
  MediaObj::ScopeHold hold = target.getObj();
  MediaOffsetLookup* lookup = target.getLookup();
  if (!lookup)
    return proxymedia_detail::missingTarget(OpResult::WarningType, "ProxyMediaLookup::updateNumSamples", __LINE__);
  return lookup->updateNumSamples(count);
}

// Stores the points as given, without checking their order or the target's length. Both are
// positions in the target, so out is not a length.
bool ProxyMediaLookup::trim(unsigned in, unsigned out) {
  flags |= inPointSet | outPointSet;
  inPoint = in;
  outPoint = out;
  return true;
}

// Answers true even before any trim, with both points 0; use is() to tell that state from a real
// trim.
bool ProxyMediaLookup::getInOut(unsigned& in, unsigned& out) const {
  in = inPoint;
  out = outPoint;
  return true;
}

// Runs after the reference has moved to the newer object, so reset finds the track, clip and
// lookup there by position. The hold it returns is dropped at once, as only the relinking matters.
bool ProxyMediaLookup::changeCb(MediaObj::Persist const&) {
  target.reset();
  return true;
}
