// Sample validation through private copies of the samples' clips.
#include "media/mediavalidator.h"

#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace {

// Checks the bytes of a sample being read or written by handing them to a private copy of its clip
// and logging the text that copy returns. A check resolves the sample to a clip among the open
// objects, takes lock_, then finds or builds the validator with the same parameter id. Validators
// stay in list_ until the MediaValidator is destroyed, so clips that share an id share one copy.
// lock_ covers the list and the checks themselves, and getValidatorLokd relies on its caller
// holding it.
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

}  // namespace

// ---------------------------------------------------------------------------
// One validator per clip parameter identity

MediaValidator::Validator::Validator(MediaClipDesc& clip) : paramId_(clip.getParamId()) {
  OpResult result;
  MediaObj* obj = MediaObj::openObj(clip.getFileType(), result);
  if (!obj) return;
  object_ = obj;
  obj->beginMorph();
  MediaTrackDesc const* source = clip.getTrack();
  // A failed step passes null on instead of returning, so endMorph is reached for every
  // beginMorph.
  MediaTrackDesc* track = source ? obj->createTrack(*source, result) : nullptr;
  MediaClipDesc* copy = track ? track->createClip(clip, containmentEmbedded, result) : nullptr;
  obj->endMorph();
  if (!copy) {
    object_ = nullptr;
    return;
  }
  clip_ = copy;
  AutoPtr<char> text = clip_->toString();
  debugMsg("Media validator created: %s\n", text.get());
}

MediaValidator::Validator::~Validator() = default;

AutoPtr<char> MediaValidator::Validator::validate(MediaIoBuf const& buffer) {
  return clip_ ? clip_->validate(buffer) : AutoPtr<char>();
}

AutoPtr<char> MediaValidator::Validator::validate(vendrix_OBUF* buffer) {
  return clip_ ? clip_->validate(buffer) : AutoPtr<char>();
}

// ---------------------------------------------------------------------------
// The validator list

MediaValidator::MediaValidator() = default;

MediaValidator::~MediaValidator() {
  // The list owns its validators; references handed out by getValidatorLokd end here.
  Hold hold(lock_);
  while (Validator* v = list_.popClient()) delete v;
}

// The local reference is dropped on return, so the result lasts only while something else keeps
// the object open; check calls findClip directly to keep its own.
MediaClipDesc* MediaValidator::getClip(MediaSampleInMovie const& sample) {
  AutoReleasePtr<MediaObj> obj;
  return findClip(sample, obj);
}

MediaClipDesc* MediaValidator::findClip(MediaSampleInMovie const& sample, AutoReleasePtr<MediaObj>& obj) {
  obj = MediaObj::getOpenObj(sample.pathId);
  if (!obj.get()) {
    AutoPtr<char> text = sample.toString(MediaSampleInMovie::full);
    s_badValidate.error("MediaValidator: no object for %s\n", text.get());
    return nullptr;
  }
  // Indexes count from zero: with two tracks, 0 and 1 pass and 2 is refused.
  if (sample.track >= obj->getNumTracks()) {
    s_badValidate.error("MediaValidator: no track %d in %s\n", static_cast<int>(sample.track), obj->getPath(nullptr));
    return nullptr;
  }
  MediaTrackDesc* track = obj->getTrack(static_cast<unsigned>(sample.track));
  if (!track || sample.clip >= track->getNumClips()) {
    s_badValidate.error("MediaValidator: no clip %d in track %d in %s\n", static_cast<int>(sample.clip),
                        static_cast<int>(sample.track), obj->getPath(nullptr));
    return nullptr;
  }
  return track->getClip(static_cast<unsigned>(sample.clip));
}

MediaValidator::Validator& MediaValidator::getValidatorLokd(MediaClipDesc& clip) {
  unsigned id = clip.getParamId();
  for (Validator* v = list_.getHeadClient(); v; v = v->getNext())
    if (v->getParamId() == id) return *v;
  // A validator that could not be built stays, so the identity is not
  // tried again.
  Validator* made = new Validator(clip);
  list_.append(made->getNode());
  return *made;
}

unsigned MediaValidator::getValidatorCount() const {
  Hold hold(lock_);
  return list_.size();
}

template <class Buffer>
void MediaValidator::check(MediaSampleInMovie const& sample, bool write, Buffer buffer) {
  // The object stays referenced until its clip has been checked.
  AutoReleasePtr<MediaObj> obj;
  MediaClipDesc* clip = findClip(sample, obj);
  if (!clip) return;
  // Held until the text is logged, because the validator found may be serving other samples with
  // the same id.
  Hold hold(lock_);
  AutoPtr<char> text = getValidatorLokd(*clip).validate(buffer);
  if (!text.get()) return;
  debugMsg("Val:%s(o=%llx,trk%d,clp%d,smpl%lld,%db@%lld):%s\n", write ? "wr" : "rd", sample.pathId.getId(),
           static_cast<int>(sample.track), static_cast<int>(sample.clip), static_cast<long long>(sample.sample),
           static_cast<int>(sample.info.getSize()), static_cast<long long>(sample.chunks[0].offset), text.get());
}

void MediaValidator::validate(MediaSampleInMovie const& sample, bool write, MediaIoBuf const& buffer) {
  // The type is spelled out because deduction would choose plain MediaIoBuf and copy the buffer.
  check<MediaIoBuf const&>(sample, write, buffer);
}

void MediaValidator::validate(MediaSampleInMovie const& sample, bool write, vendrix_OBUF* buffer) {
  check<vendrix_OBUF*>(sample, write, buffer);
}
