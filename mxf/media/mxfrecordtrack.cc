// Recording on the tracks of an MXF writer: precharge and rollout, samples
// added, and the package metadata kept current as they come.
//
// The framework's track does the bookkeeping on the clips; the MXF track
// then writes the precharge into the packages (through its first clip),
// sets it on every track when the essence is embedded (one file, one
// precharge), latches the file package's start timecode from the first
// video request, and sets the Duration of the material- and file-package
// sequences after every change. A track whose clips record into other MXF
// files passes the recording, flush and close events on to them.
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "mxf/media/mxfcliplength.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfrecordtrack_detail {

// A track without clips has nothing to record on.
OpResult noClips(char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mxfOpSubsystem,
                  OpCodeLocation("mxfrecordtrack", function, line));
}

// The track of the external file a clip's lookup records into, when that
// is a track other than the clip's own.
MxfTrackDesc* externalTrackOf(MxfMediaClip const& clip) {
  MxfMediaLookup* target = clip.getMxfLookup(MxfMediaClip::targetOnly);
  MxfMediaClip* targetClip = target ? MxfMediaClip::of(target->getMxfClip()) : nullptr;
  if (!targetClip || &targetClip->getNativeTrack() == &clip.getNativeTrack()) return nullptr;
  return &targetClip->getNativeTrack();
}

}  // namespace mxfrecordtrack_detail

// ---- precharge ----

OpResult MxfTrackDesc::setPrecharge(unsigned frames) {
  if (clips_.empty()) return mxfrecordtrack_detail::noClips("MxfTrackDesc::setPrecharge", __LINE__);
  // Embedded essence shares one file: every track starts at the same place.
  if (clips_[0]->getContainer() == containmentEmbedded) return getNativeObj().forceOp1aPrecharge(frames);
  return forcePrecharge(frames);
}

OpResult MxfTrackDesc::forcePrecharge(unsigned frames) {
  if (clips_.empty()) return mxfrecordtrack_detail::noClips("MxfTrackDesc::forcePrecharge", __LINE__);
  OpResult result = MediaTrackDesc::setPrecharge(frames);
  if (!result) return result;
  result = clips_[0]->acceptPrecharge();
  if (!result) return result;
  if (MxfTrackDesc* external = mxfrecordtrack_detail::externalTrackOf(*clips_[0]))
    return external->forcePrecharge(frames);
  return OpResult();
}

OpResult MxfMediaObj::forceOp1aPrecharge(unsigned frames) {
  OpResult result;
  // Every track is tried; the last failure is the answer (the ones before
  // are delivered as they are replaced).
  for (MxfTrackDesc* track : tracks_)
    if (OpResult r = track->forcePrecharge(frames); !r) result = r;
  return result;
}

// ---- rollout ----

OpResult MxfTrackDesc::setTargetRollout(unsigned frames) {
  if (clips_.empty()) return mxfrecordtrack_detail::noClips("MxfTrackDesc::setTargetRollout", __LINE__);
  OpResult result = MediaTrackDesc::setTargetRollout(frames);
  if (!result) return result;
  if (MxfTrackDesc* external = mxfrecordtrack_detail::externalTrackOf(*clips_.back()))
    return external->setTargetRollout(frames);
  return OpResult();
}

OpResult MxfTrackDesc::beginRollout() {
  OpResult result = MediaTrackDesc::beginRollout();
  if (!result) return result;
  updatePackageDurations();
  return OpResult();
}

// ---- samples ----

bool MxfTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& sample, OpResult& result) {
  // A writer whose style cannot hold its tracks stopped at its first
  // attempt to lay out the file: every later sample is refused with that
  // reason, not as a movie opened for reading.
  MxfMediaObj& obj = getNativeObj();
  if (!obj.getDesc().writable) {
    OpResult refused = obj.checkStyleTracks();
    if (!refused) {
      result = refused;
      return false;
    }
  }
  // The file package's timecode starts where the first video request at
  // sample 0 says; the track latches it, so later requests leave it.
  if (getType() == dataTypeVideo && request.sample == 0 && request.timecode.isValid())
    if (MxfTimeTrackNode* tc = getSourcePkgTcTrack(); tc && !tc->startTcLatched()) {
      MediaTimecode const& t = request.timecode;
      tc->setTimecode(MxfTypes::SystemTimecode(t.hour(), t.minute(), t.second(), t.frame(), t.isDropFrame(),
                                               t.roundedHz(), t.userbits()));
    }
  if (!MediaTrackDesc::addSamples(request, sample, result)) return false;
  updatePackageDurations();
  return true;
}

void MxfTrackDesc::updatePackageDurations() {
  if (clips_.empty()) return;
  // A flush on another thread lays out and writes these sets under the
  // object's lock.
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(getLok());
  long long const total = static_cast<long long>(durationInactiveClips_ + clips_.back()->calcMxfDuration());
  long long const precharge = static_cast<long long>(clips_[0]->getMxfPrecharge());
  // Never below 0: a precharge beyond what was recorded plays nothing.
  long long const playable = total > precharge ? total - precharge : 0;
  // The sequences' timecode slaves follow their durations.
  if (MxfTimeTrackNode* mat = getMatPkgTrk())
    if (MxfSequenceNode* seq = mat->getSeq()) seq->setDuration(playable);
  if (MxfTimeTrackNode* src = getSrcPkgTrk())
    if (MxfSequenceNode* seq = src->getSeq())
      seq->setDuration(getNativeObj().getMxfStyle() == mxfStyleRdd9Legacy ? playable : total);
}

// ---- the final length ----

bool MxfTrackDesc::getFinalFrameLength(unsigned long long& length) const {
  length = ~0ull;
  // A track without clips has no length to report.
  if (clips_.empty()) return false;
  unsigned long long samples = 0;
  for (MxfMediaClip const* clip : clips_) {
    unsigned long long n = 0;
    if (!clip->getFinalMxfClipLength(n)) return false;  // its file is still open
    samples += n;
  }
  MxfMediaClip const& first = *clips_[0];
  MxfTypes::Rational const editRate = getEditRate();
  // Without usable rates the samples cannot become edit units.
  if (first.getSampleRate() == 0 || first.getTicksPerSample() == 0 || editRate.getNumerator64() <= 0 ||
      editRate.getDenominator64() <= 0)
    return false;
  FixedPoint<16u> const seconds =
      FixedPoint<16u>(samples) * FixedPoint<16u>(first.getTicksPerSample()) / FixedPoint<16u>(first.getSampleRate());
  FixedPoint<16u> const rate =
      FixedPoint<16u>(editRate.getNumerator64()) / FixedPoint<16u>(editRate.getDenominator64());
  FixedPoint<16u> const units = seconds * rate;
  // AAC frames do not fall on edit units: only whole edit units count.
  bool const truncate = first.getEncoding() == encodingAac && first.getMediaRate() != rate;
  length = truncate ? units.uint64Value() : units.round().uint64Value();
  return true;
}

// ---- clips in other MXF files ----

void MxfTrackDesc::setRecordingExternalMxf(bool recording) const {
  if (!hasExternalMxf_) return;
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(getLok());
  for (MxfMediaClip const* clip : clips_) clip->setRecordingExternalMxf(recording);
}

void MxfTrackDesc::flushExternalMxf(bool flag) {
  if (!hasExternalMxf_) return;
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(getLok());
  for (MxfMediaClip* clip : clips_) clip->flushExternalMxf(flag);
}

void MxfTrackDesc::closeExternalMxf(MediaIdRec*, MediaAgent agent) const {
  if (!hasExternalMxf_) return;
  for (MxfMediaClip const* clip : clips_) clip->closeExternalMxf(agent);
}
