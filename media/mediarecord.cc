// Recording onto tracks and clips: samples and empty edits are appended to
// a track's last clip and that clip's last edit, rollout is collected
// against a target, the precharge moves samples before the first edit's in
// point, master clips pass their samples on to slave tracks, and every
// growth reaches the decoded length and the movie's length.
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace {

// The caller passes its own __LINE__, so the location names the place that failed and not this
// helper.
OpResult recordNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mediaCoreOpSubsystem, OpCodeLocation("mediautil", function, line), text);
}

OpResult noClips(char const* function, unsigned line) {
  return recordNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, function, line,
              "no clips for adding a sample!");
}

// A movie that takes no samples: opened for reading, or a writer that
// stopped taking them after a write failed.
OpResult notWritable(MediaObj const* obj, char const* function, unsigned line) {
  // The path is masked before it goes into the message, and a missing path is replaced by a
  // general phrase.
  char const* path = obj ? obj->getPath(nullptr) : nullptr;
  AutoPtr<char> shown = path ? PathParser::masked(path) : AutoPtr<char>();
  FormatStr text("%s is not writable (opened for reading, or its updates were cancelled after a failed write)",
                 shown.get() ? shown.get() : "the movie");
  return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, function, line, text.get());
}

OpResult noLookup(MediaClipDesc const& clip, char const* function, unsigned line) {
  MediaTrackDesc const* track = clip.getTrack();
  FormatStr text("%s track %d, no offset lookup class!", MediaNames::get(clip.getType()),
                 track ? static_cast<int>(track->indexOf()) : -1);
  return recordNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, function, line, text.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// The track.

unsigned MediaTrackDesc::getPrecharge() const {
  // The precharge is the in point of the first clip's first edit, counted in frames. The cache is
  // used only once the clip has a length; until then each call works the value out again.
  // 0xFFFFFFFF marks a cache that has not been filled.
  MediaClipDesc const* first = getNumClips() ? getClip(0) : nullptr;
  if (!first) return 0;
  if (first->getLength() != 0 && prechargeCache_ != 0xFFFFFFFFu) return prechargeCache_;
  MediaEditDesc const* edit = first->getNumEdits() ? first->getEdit(0) : nullptr;
  if (!edit) return 0;
  // Sound whose first frame starts at its edit has no frame before it.
  if (soundFramesStartAtEdit(*first)) return prechargeCache_ = 0;
  prechargeCache_ = samplesToFrames(*first, edit->getIn()).uintValue();
  return prechargeCache_;
}

OpResult MediaTrackDesc::setPrecharge(unsigned frames) {
  MediaClipDesc* first = getNumClips() ? getClip(0) : nullptr;
  MediaEditDesc* edit = first && first->getNumEdits() ? first->getEdit(0) : nullptr;
  // With no edit there is nothing to move, so asking for 0 frames succeeds and any other number
  // gives a warning.
  if (!edit)
    return frames == 0 ? OpResult()
                       : recordNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setPrecharge", __LINE__);
  unsigned long long p = framesToSamples(*first, frames).uintValue();
  unsigned long long length = first->getLength();
  unsigned long long rollout = first->getRollout();
  // Everything recorded so far can serve as precharge: what lies before the in point, the edit's
  // samples and the rollout after them.
  unsigned long long available = edit->getIn() + length + rollout;
  // Audio rounding may ask for a sample or two more than there are.
  if (p > available && p - available <= 2 && dataType_ == dataTypeAudio && first->getEncoding() != encodingAac)
    p = available;
  edit->setPrecharge(p);
  // The precharge is taken from the length first and from the rollout only when that runs out.
  // With length 100 and rollout 20, p = 30 leaves length 70. With p = 110 the missing 10 move from
  // the rollout into the edit, which leaves rollout 10 and length 0.
  if (length >= p) {
    first->setLength(length - p);
  } else {
    unsigned long long d = p - length;
    unsigned long long moved = d <= rollout ? d : rollout;
    edit->increaseOut(moved);
    first->setRollout(rollout - moved);
    first->setLength(0);
  }
  unsigned long long units = ticksToMovieTime(*first, p * first->getTicksPerSample()).uint64Value();
  unsigned long long decoded = getLength();
  // The lengths are unsigned, so a precharge longer than the decoded length must stop at 0 and not
  // wrap around.
  setDecodedLength(units > decoded ? 0 : decoded - units);
  return OpResult();
}

namespace {

// Recording and rollout need a movie that records or may be written.
bool recordable(MediaObj const* obj) { return obj && (obj->isRecording() || obj->getDesc().writable); }

}  // namespace

OpResult MediaTrackDesc::setTargetRollout(unsigned frames) {
  MediaClipDesc* last = getNumClips() ? getClip(getNumClips() - 1) : nullptr;
  if (!last) return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setTargetRollout", __LINE__);
  if (!recordable(getObj()))
    return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "setTargetRollout", __LINE__);
  // The target is kept in the last clip's samples, the unit in which addSamples counts its
  // rollout.
  last->setTargetRollout(framesToSamples(*last, frames).uint64Value());
  return OpResult();
}

OpResult MediaTrackDesc::beginRollout() {
  if (!recordable(getObj()))
    return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "beginRollout", __LINE__);
  MediaClipDesc* last = getNumClips() ? getClip(getNumClips() - 1) : nullptr;
  if (!last) return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "beginRollout", __LINE__);
  // The clip's beginRollout turns collected rollout into edit length. Taking the movie time on
  // both sides of it gives the growth, and rounding only the difference avoids rounding twice.
  // notifyLength runs even when there was no rollout to move.
  FixedPoint<16u> before = ticksToMovieTime(*last, last->getTicks());
  OpResult result = last->beginRollout();
  if (!result) return result;
  FixedPoint<16u> after = ticksToMovieTime(*last, last->getTicks());
  setDecodedLength(getLength() + static_cast<unsigned long long>((after - before).round().int64Value()));
  getObj()->notifyLength(*this);
  return OpResult();
}

// Records at the end of the track: the last clip stores the samples, then the decoded length
// grows, then the samples go to the slave track. The order matters, because the slaves need the
// chunk offset that the master's recording leaves in where.
bool MediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  result = OpResult();
  MediaObj* obj = getObj();
  if (!obj || !obj->getDesc().writable) {
    result = notWritable(obj, "addSamples", __LINE__);
    return false;
  }
  MediaClipDesc* last = getNumClips() ? getClip(getNumClips() - 1) : nullptr;
  if (!last) {
    result = noClips("addSamples", __LINE__);
    return false;
  }
  where.set(MediaAgent(), last->getMediaId(), indexOf(), last->indexOf(), obj->getPathId(), false);
  // A value of 0 means that these are the clip's first samples, which decides below whether the
  // select in is set.
  unsigned long long before = last->getTicks();
  if (!last->addSamples(request, where, result)) return false;
  unsigned long long now = last->getTicks();
  // Samples that went into the rollout do not lengthen the edit, so the decoded length grows only
  // when the clip's ticks did.
  if (now > before) growDecodedLength(*last, before, now);
  if (before == 0 && where.gap != 0) {
    // The select in is placed behind the gap that precedes the first samples. A gap of 2 samples
    // at 1001 ticks each is 2002 clip ticks, which are then converted to the track's time scale. A
    // failure to set it does not fail the recording.
    FixedPoint<16u> ticks(where.gap * static_cast<long long>(last->getTicksPerSample()));
    obj->getDesc().setSelectIn(last->convertTo(ticks, timeScale()).round().uint64Value()).discard();
  }
  return last->addSlaveSamples(request, where, result);
}

// Hands the samples to the given clip's lookup, which need not be the last clip's, and on to the
// slaves. Unlike addSamples, it does not itself change the edit, the rollout or the decoded
// length.
bool MediaTrackDesc::addSamplesThroughLookup(MediaClipDesc& clip, MediaRecordReq const& request,
                                             MediaSampleInMovie& where, OpResult& result) {
  result = OpResult();
  MediaObj* obj = getObj();
  if (!obj || !obj->getDesc().writable) {
    result = notWritable(obj, "addSamples", __LINE__);
    return false;
  }
  MediaOffsetLookup* lookup = clip.getLookup();
  if (!lookup) {
    result = noLookup(clip, "addSamples", __LINE__);
    return false;
  }
  where.set(MediaAgent(), clip.getMediaId(), indexOf(), clip.indexOf(), obj->getPathId(), false);
  if (!lookup->addSamples(request, where, result)) return false;
  if (mediaObjDbg.on(mediaObjBits::record1, mediaObjBits::record2)) obj->log(clip, request);
  return clip.addSlaveSamples(request, where, result);
}

// endSample is the position the last edit should reach, not a number of samples to add.
OpResult MediaTrackDesc::addEmptyEdit(unsigned long long endSample) {
  MediaObj* obj = getObj();
  if (!obj || !obj->getDesc().writable)
    return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "addEmptyEdit", __LINE__);
  MediaClipDesc* last = getNumClips() ? getClip(getNumClips() - 1) : nullptr;
  if (!last) return noClips("addEmptyEdit", __LINE__);
  unsigned long long before = last->getTicks();
  OpResult result = last->addEmptyEdit(endSample);
  unsigned long long now = last->getTicks();
  if (result && now > before) {
    growDecodedLength(*last, before, now);
    // When the clip was empty until now, the select in goes one sample after the start, converted
    // to the track's time scale.
    if (before == 0) {
      FixedPoint<16u> oneSample = last->convertTo(FixedPoint<16u>(last->getTicksPerSample()), timeScale());
      obj->getDesc().setSelectIn(oneSample.round().uint64Value()).discard();
    }
  }
  return result;
}

bool MediaTrackDesc::addSlaveSamples(MediaClipDesc const&, MediaRecordReq const& request,
                                     MediaSampleDesc const& masterSample, OpResult& result) {
  MediaClipDesc* last = getNumClips() ? getClip(getNumClips() - 1) : nullptr;
  if (!last) {
    result = noClips("addSlaveSamples", __LINE__);
    return false;
  }
  // The master's sample number is translated into the slave clip's own numbering and count, since
  // the two may differ in sample rate.
  SampleAndCount span = last->getSampleAndCount(request.sample);
  // The slave samples are recorded at the offset of the master's first chunk, so both tracks refer
  // to the same place in the file. The master's chunks[0] must therefore be filled in before this
  // call.
  MediaRecordReq slaveRequest(span.sample, span.count, request.info, masterSample.chunks[0].offset);
  MediaSampleInMovie where;
  // A separate where keeps the master's description intact. addSamples also serves this track's
  // own slave, so the slave links must not form a loop.
  return addSamples(slaveRequest, where, result);
}

// ---------------------------------------------------------------------------
// The clip.

bool MediaClipDesc::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  unsigned edits = getNumEdits();
  MediaEditDesc* edit = edits ? getEdit(edits - 1) : nullptr;
  if (!edit) {
    result = recordNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "addSamples", __LINE__,
                        "the clip has no edit to record into");
    return false;
  }
  MediaOffsetLookup* lookup = getLookup();
  if (!lookup) {
    result = noLookup(*this, "addSamples", __LINE__);
    return false;
  }
  unsigned long long before = edit->getLength();
  // The lookup goes first: if it refuses the samples, edit, rollout and length are still as they
  // were.
  if (!lookup->addSamples(request, sample, result)) return false;
  if (mediaObjDbg.on(mediaObjBits::record1, mediaObjBits::record2))
    if (MediaObj* obj = getObj()) obj->log(*this, request);
  // A request goes whole to one side. With target 48, rollout 40 and count 10 the rollout becomes
  // 50, and only the next request lengthens the edit. For audio, a target of 1602 with 1601
  // collected is lowered to 1601, so that the next samples are not taken as rollout.
  if (rollout_ < targetRollout_) {
    setRollout(rollout_ + request.count);
    // Audio rounding may leave the target a sample or two out of reach.
    if (rollout_ < targetRollout_ && getType() == dataTypeAudio && targetRollout_ - rollout_ <= 2)
      setTargetRollout(rollout_);
  } else {
    edit->increaseOut(request.count);
  }
  // Adds what the edit gained, which is 0 when the samples became rollout.
  setLength(getLength() + (edit->getLength() - before));
  return true;
}

OpResult MediaClipDesc::addEmptyEdit(unsigned long long endSample) {
  unsigned edits = getNumEdits();
  MediaEditDesc* edit = edits ? getEdit(edits - 1) : nullptr;
  if (!edit) return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "addEmptyEdit", __LINE__);
  MediaOffsetLookup* lookup = getLookup();
  if (!lookup) return noLookup(*this, "addEmptyEdit", __LINE__);
  // This also protects the unsigned subtraction below: with out at 100, an end sample of 130 gives
  // d = 30, while one of 90 would wrap around.
  if (edit->getOut() >= endSample)
    return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "addEmptyEdit", __LINE__,
                "edit already reaches the end sample");
  OpResult result = lookup->addEmptyEdit(endSample);
  if (!result) return result;
  unsigned long long d = endSample - edit->getOut();
  edit->increaseOut(d);
  setLength(getLengthField() + d);
  return OpResult();
}

// Takes the whole length in samples, not a growth. Clip and edit are changed before the movie and
// track are looked up, so false does not mean that nothing was changed.
bool MediaClipDesc::updateDecodedLength(unsigned long long length) {
  unsigned edits = getNumEdits();
  MediaEditDesc* edit = edits ? getEdit(edits - 1) : nullptr;
  if (!edit) return false;
  setLengthField(length);
  edit->setLength(length);
  MediaObj const* obj = getObj();
  MediaTrackDesc* track = getTrack();
  if (!obj || !track) return false;
  FixedPoint<16u> units = convertTo(FixedPoint<16u>(length * ticksPerSample_), obj->getDesc().timeScale);
  return track->updateDecodedLength(units.uint64Value());
}

OpResult MediaClipDesc::beginRollout() {
  unsigned edits = getNumEdits();
  MediaEditDesc* edit = edits ? getEdit(edits - 1) : nullptr;
  if (!edit) return recordNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "beginRollout", __LINE__);
  // With nothing collected the call succeeds and leaves the target as it is.
  if (rollout_ == 0) return OpResult();
  unsigned long long before = edit->getLength();
  // The collected rollout becomes part of the edit before the counter is cleared. With an edit of
  // 100 samples and a rollout of 24, edit and clip each grow by 24.
  edit->increaseOut(rollout_);
  setLength(getLength() + (edit->getLength() - before));
  setRollout(0);
  // Everything recorded from now on is rollout until a target is set.
  setTargetRollout(0xFFFFFFFFFFFFFFFFull);
  return OpResult();
}

// Changes the counter only; a caller that moves rollout into the edit must adjust the edit and the
// length itself.
void MediaClipDesc::setRollout(unsigned long long rollout) { rollout_ = rollout; }
void MediaClipDesc::setTargetRollout(unsigned long long target) { targetRollout_ = target; }

bool MediaClipDesc::addSlaveSamples(MediaRecordReq const& request, MediaSampleDesc const& sample, OpResult& result) {
  MediaClipDesc* slave = getSlaveClip();
  MediaTrackDesc* track = slave ? slave->getTrack() : nullptr;
  // A clip without a slave has nothing to pass on, which counts as success.
  if (!track) return true;
  return track->addSlaveSamples(*this, request, sample, result);
}
