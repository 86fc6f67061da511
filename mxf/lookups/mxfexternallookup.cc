// The lookup of a clip whose essence lives in another MXF file, and the
// clip's choice between its own lookup and the external target's.
#include "mxf/lookups/mxfexternallookup.h"

#include "mxf/lookups/mxfclipdesc.h"

#include "mediatrackdesc.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"

namespace mxfexternallookup_detail {

// The line is the caller's __LINE__, so the note points at the method that found no target and not
// at this helper. The code is internalError in every case; only the type and the text vary.
OpResult note(OpResult::Type type, char const* function, unsigned line, char const* text = nullptr) {
  return mxfLookupNote(type, MediaCoreOpSubsystem::internalError, function, line, text);
}

// The property of the track when it is there with a value other than 0.
MediaProperty const* nonZero(MediaTrackDesc const& track, MediaPropertyEnum::Name name) {
  // The pointer belongs to the track passed in, so it may be used only while that track's media
  // object is held.
  MediaProperty const* p = track.getProperty(name);
  return p && p->uint64Value() != 0 ? p : nullptr;
}

}  // namespace mxfexternallookup_detail

// The base constructor without a file descriptor is used: it leaves the container label at 0 and
// passes true to the essence tracker, where the one with a descriptor passes false.
MxfExternalLookup::MxfExternalLookup(MxfClipDesc& clip, MediaClipDesc& target, MediaObj* claimedObj, bool asWriter)
    : MxfMediaLookup(clip), proxy(clip, target), claimed(claimedObj), claimedAsWriter(asWriter) {}

MxfExternalLookup::~MxfExternalLookup() {
  // What the factory took on the external file's media object; without
  // this the file would stay open for the life of the process.
  if (claimed) claimed->release(MediaAgent(), claimedAsWriter);
}

// ---- the target ----

MxfMediaLookup* MxfExternalLookup::getTargetLookup() const {
  return dynamic_cast<MxfMediaLookup*>(proxy.getTargetLookup());
}

MxfLookupTrack* MxfExternalLookup::getTargetTrack() const { return dynamic_cast<MxfLookupTrack*>(proxy.getTargetTrack()); }

MxfClipDesc* MxfExternalLookup::getTargetClip() const { return dynamic_cast<MxfClipDesc*>(proxy.getTargetClip()); }

MediaObj::ScopeHold MxfExternalLookup::getTargetObj() const {
  // The first hold stays in scope until the returned one has been built from the raw pointer, so
  // the object stays held in between.
  MediaObj::ScopeHold any = proxy.getTargetObj();
  return dynamic_cast<MxfLookupMovie*>(any.get()) ? MediaObj::ScopeHold(any.get()) : MediaObj::ScopeHold();
}

// ---- forwarded ----

MxfTypes::Rational MxfExternalLookup::getPreferredRate() const {
  // The hold is taken before the lookup pointer is fetched and lasts until the return, so the
  // target cannot go away while it is being asked. The forwarding methods below depend on the same
  // order.
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  // Without a target the rate is 1/1; the base's table of video rates is not consulted for this
  // clip.
  return t ? t->getPreferredRate() : MxfTypes::Rational(1, 1);
}

MediaOffsetSummary MxfExternalLookup::getSummary() const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  return t ? t->getSummary() : MediaOffsetSummary();
}

unsigned long long MxfExternalLookup::getBaseOffset() const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  return t ? t->getBaseOffset() : 0;
}

unsigned MxfExternalLookup::getFixedSize() const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  return t ? t->getFixedSize() : 0;
}

unsigned long long MxfExternalLookup::getIndexDuration() const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  // The base gives the same value when it has no indexer, so callers see one answer for both
  // cases.
  return t ? t->getIndexDuration() : ~0ull;
}

GenericUmid MxfExternalLookup::getSrcPkgUmid() const {
  MediaObj::ScopeHold hold = getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  return t ? t->getSrcPkgUmid() : GenericUmid();
}

SampleAndCount MxfExternalLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  return t ? t->getSampleAndCount(clip, frame) : SampleAndCount();
}

bool MxfExternalLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                       OpResult& result) const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  // The target fills in the result itself. When this returns false to the base's three-argument
  // getMediaOffset, refused() puts this clip's path, track and sample in front of the text, as in
  // "track 1 sample 5: no external target".
  if (t) return t->getMediaOffset(request, sample, readKl, result);
  result = mxfexternallookup_detail::note(OpResult::ErrorType, "MxfExternalLookup::getMediaOffset", __LINE__,
                                          "no external target");
  return false;
}

void MxfExternalLookup::notifyWrite(MediaSampleInMovie const& sample) {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  if (MxfMediaLookup* t = getTargetLookup()) {
    t->notifyWrite(sample);
    return;
  }
  OpResult failed = mxfexternallookup_detail::note(OpResult::ErrorType, "MxfExternalLookup::notifyWrite", __LINE__,
                                                   "no external target");
  // The method returns nothing and has no result parameter, so the failure is delivered here or it
  // would be lost.
  failed.deliverNote(true);
}

AvciBufHandler* MxfExternalLookup::getAvciBufHandler() {
  MxfMediaLookup* t = getTargetLookup();
  return t ? t->getAvciBufHandler() : nullptr;
}

// ---- its own ----

OpResult MxfExternalLookup::init() {
  // The target must be found before the clip is marked as having an external MXF. On failure ok_
  // is cleared, which also stops the base from answering out of its kept placements.
  if (ok_ && getTargetLookup()) {
    clip_->setHasExternalMxf();
    return OpResult();
  }
  ok_ = false;
  return mxfexternallookup_detail::note(OpResult::WarningType, "MxfExternalLookup::init", __LINE__,
                                        "no external target");
}

bool MxfExternalLookup::assemblyDone() {
  using mxfexternallookup_detail::nonZero;
  // Held to the end of the method, because the clip, track and property pointers below all belong
  // to the target.
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  // The three values are copied as a group and only when the bit rate is 0. A clip that already
  // has a bit rate keeps its own bits per unit and maximum sample size too, and a missing target
  // clip is then not noticed here.
  if (clip_->getBitrate() == 0) {
    MediaClipDesc const* targetClip = proxy.getTargetClip();
    if (!targetClip) return false;
    clip_->setBitsPerUnit(targetClip->getBitsPerUnit());
    clip_->setMaxBitsPerSample(targetClip->getMaxBitsPerSample());
    clip_->setBitrate(targetClip->getBitrate());
  }
  // The track is taken from the proxy without the cast to the MXF kind, since its properties are
  // read through the general track type.
  MediaTrackDesc const* targetTrack = proxy.getTargetTrack();
  if (!targetTrack) return false;
  MxfLookupTrack& track = clip_->getOwnerTrack();
  if (MediaProperty const* b = nonZero(*targetTrack, MediaPropertyEnum::propBPictCount)) {
    // The key of the count in the track's user data is marked soft
    // (attribute 1).
    if (UserDataSet* ud = track.getUserData(true))
      ud->setAttributes(KnownKey(UserDataEnum::bPictCountKeyKind), UserDataEnum::softAttribute);
    track.setLocalProperty(*b).discard();
  }
  if (MediaProperty const* p = nonZero(*targetTrack, MediaPropertyEnum::propPPictCount))
    track.setProperty(*p).discard();
  if (MediaProperty const* d = nonZero(*targetTrack, MediaPropertyEnum::propDnxhdCompressionId))
    track.setLocalProperty(*d).discard();
  return true;
}

OpResult MxfExternalLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup* t = getTargetLookup();
  if (!t || !t->getElemIdInfo())
    return mxfexternallookup_detail::note(OpResult::WarningType, "MxfExternalLookup::createKlv", __LINE__,
                                          "no external target element");
  // The target's kind builds this clip's track and descriptor in this
  // file's header metadata, naming the target's element.
  elemId_ = t->getElemIdInfo()->getId();
  // The clip and the set are the caller's, so the target's lookup works here on a clip that is not
  // its own.
  return t->createKlv(clip, set);
}

// setDecodeBitrate looks the element up by elemId_, which createKlv takes from the target, so
// createKlv has to run first. With no indexer or no such element the clip's bit rate stays as it
// was, and the result is still success.
OpResult MxfExternalLookup::createComplete() { return setDecodeBitrate(); }

// Clears only this lookup's kept placements and its indexer and container pointers; the target's
// are untouched.
void MxfExternalLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }

OpResult MxfExternalLookup::updateParam() const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MxfMediaLookup const* t = getTargetLookup();
  if (!t)
    return mxfexternallookup_detail::note(OpResult::WarningType, "MxfExternalLookup::updateParam", __LINE__,
                                          "no external target");
  // The target's kind updates this clip, not its own. A kind that does not override updateKlv
  // changes nothing and reports success.
  return t->updateKlv(*clip_);
}

bool MxfExternalLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  MediaTrackDesc* track = proxy.getTargetTrack();
  if (!track) {
    result = mxfRecordRefusal(clip_, MediaCoreOpSubsystem::fileNotWritable, "MxfExternalLookup::addSamples", __LINE__,
                              "the media file the track refers to is not open");
    return false;
  }
  MediaSampleInMovie location;
  // The samples are recorded through the target's track, so the essence goes into the other file
  // and the location is the one that track reports.
  bool added = track->addSamples(request, location, result);
  // This tracker answers essenceAvailable for the wrapper's clip, so it is told only of samples
  // the target accepted.
  if (added) essenceTracker_.notifyAdd(request);
  // Only the MediaSampleDesc part is copied and the movie part is dropped. This happens after a
  // failed add as well, so callers must go by the return value.
  sample = location;
  return added;
}

void MxfExternalLookup::setRecordingExternalMxf(bool on) const {
  MediaObj::ScopeHold hold = getTargetObj();
  // The hold is empty for a target that is not an MXF movie, whose recording state is therefore
  // left alone. Flush and close below take the proxy's own hold, whatever the kind.
  if (hold.valid()) hold->setRecording(on).discard();
}

void MxfExternalLookup::flushExternalMxf(bool block) {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  if (hold.valid()) hold->flush(nullptr, block);
}

void MxfExternalLookup::closeExternalMxf(MediaAgent agent) const {
  MediaObj::ScopeHold hold = proxy.getTargetObj();
  if (!hold.valid()) return;
  OpResult closed = hold->close(nullptr, agent);
  if (closed) return;
  // A file of the essence that could not be finished leaves the movie
  // unfinished too: its own close says so.
  AutoPtr<char> why = closed.getNote() ? closed.getNote()->toString() : AutoPtr<char>();
  // The method returns nothing, so the failure goes on record with the wrapper's movie. The fixed
  // text stands in when the close left no note.
  clip_->getOwnerMovie().noteUnfinished(why.get() ? why.get() : "a file of its essence could not be closed");
  // Discarded last, because the text above is read from its note.
  closed.discard();
}

// ---- the clip's choice of lookup ----

MxfMediaLookup* MxfClipDesc::getMxfLookup(ProxyHandling handling) const {
  // The method is const but hands out a lookup the caller may change, hence the cast.
  MxfMediaLookup* own = const_cast<MxfMediaLookup*>(getNativeLookup());
  if (handling == ownLookup) return own;
  // An external lookup gives its target or null, never itself, even for targetOrOwnLookup. No hold
  // is taken, so the caller must keep the target object held while using the pointer.
  if (MxfExternalLookup* external = dynamic_cast<MxfExternalLookup*>(own)) return external->getTargetLookup();
  // Reached when the clip's lookup is not external: targetOrOwnLookup gets that lookup, and a
  // caller that wants only a target gets null.
  return handling == targetOrOwnLookup ? own : nullptr;
}
