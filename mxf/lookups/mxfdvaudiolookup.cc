// The DV audio lookup: an audio sample becomes the DV frame that carries
// it, whose place the master video clip's DV lookup answers; on write the
// audio track's sound descriptor points at the DV element.
#include "foundation/fixedpoint.h"
#include "mxf/lookups/mxfdvlookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfdvaudiolookup_detail {

using M = MxfTypes;

constexpr char kCreateKlv[] = "MxfDvAudioLookup::createKlv";

OpResult warning(int code, char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, function, line);
}

// The play request of one whole DV frame.
MediaPlayReq frameRequest(long long frame) { return MediaPlayReq(frame, 1, MediaAgent(), false, false); }

}  // namespace mxfdvaudiolookup_detail

MxfDvAudioLookup::MxfDvAudioLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}

MxfDvAudioLookup::MxfDvAudioLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::dvMap);
}

MxfDvAudioLookup::~MxfDvAudioLookup() {}

MxfDvVideoLookup* MxfDvAudioLookup::getMasterLookup() const {
  MxfClipDesc* master = clip_->getMasterClip();
  return master ? dynamic_cast<MxfDvVideoLookup*>(master->getMxfLookup()) : nullptr;
}

long long MxfDvAudioLookup::frameOf(long long sample) const {
  FixedPoint<16u> const frame = FixedPoint<16u>(sample) * clip_->getTicksPerSample() / clip_->getSampleRate() *
                                clip_->getOwnerMovie().getRealVideoRate();
  return frame.round().int64Value();
}

OpResult MxfDvAudioLookup::init() {
  using namespace mxfdvaudiolookup_detail;
  if (clip_->getOwnerTrack().getType() != dataTypeAudio) ok_ = false;
  if (!ok_) return warning(1, "init", __LINE__);
  // The summary counts the DV frames of the shared stream.
  if (MxfIndexer* ix = getIndex()) MediaOffsetSummary::set(mxfconstsize::summaryOf(*this, *ix, false));
  return OpResult();
}

bool MxfDvAudioLookup::assemblyDone() { return true; }

bool MxfDvAudioLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                      OpResult& result) const {
  using namespace mxfdvaudiolookup_detail;
  result = OpResult();
  MediaPlayReq const frame = frameRequest(frameOf(request.sample));
  MxfDvVideoLookup const* master = getMasterLookup();
  if (!master) {
    result = mxfLookupNote(OpResult::ErrorType, 1, "getMediaOffset", __LINE__);
    return false;
  }
  if (!master->getMediaOffset(frame, sample, readKl, result)) return false;
  // The whole frame, under the audio request's numbers.
  sample.sample = sample.dataSample = static_cast<unsigned long long>(request.sample);
  sample.sampleCount = request.count;
  return true;
}

bool MxfDvAudioLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  using namespace mxfdvaudiolookup_detail;
  result = OpResult();
  MediaPlayReq const frame = frameRequest(frameOf(static_cast<long long>(request.sample)));
  MxfDvVideoLookup const* master = getMasterLookup();
  if (!master) {
    result = mxfRecordRefusal(clip_, MediaCoreOpSubsystem::internalError, "MxfDvAudioLookup::addSamples", __LINE__,
                              "DV sound is recorded with the DV pictures it rides in, and this track has none");
    return false;
  }
  // The video lookup records the frame; only its place is read here, from
  // the index, without waiting for the essence to be written.
  return master->getMediaOffsetInt(frame, sample, true, result, true);
}

OpResult MxfDvAudioLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfdvaudiolookup_detail;
  MxfDvVideoLookup* master = getMasterLookup();
  if (!master) return warning(1, kCreateKlv, __LINE__);
  if (&clip == clip_) {
    // The audio track refers to the DV element; it has none of its own.
    elemIdInfo_ = master->getElemIdInfo();
    if (!elemIdInfo_) return warning(1, kCreateKlv, __LINE__);
    elemId_ = elemIdInfo_->getId();
  }
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  MxfTimeTrackNode* track = set.track;
  if (!track) return warning(1, kCreateKlv, __LINE__);
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));
  if (set.clips.size()) set.clips[0]->setDataDef(M::audioEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::audioEssenceTrack);

  MxfSoundDescNode* desc = new MxfSoundDescNode(set.getDescParent(), M::GenericSoundEssenceDescriptor, nullptr);
  set.setDescriptor(desc);
  desc->setLinkedTrackId(track->getTrackId());
  desc->setSampleRate(track->getEditRate());
  desc->setAudioRate(M::Rational(clip.getSampleRate(), 1));
  desc->setEsContainer(master->getDvMap());
  desc->setLocked(true);
  desc->setChannelCount(clip.getChannels());
  desc->setQuantBits(clip.getBitsPerUnit());
  desc->setAudioCoding(M::DvAudio);
  clip.setMxfDesc(desc);
  return OpResult();
}

OpResult MxfDvAudioLookup::createComplete() { return OpResult(); }

void MxfDvAudioLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }
