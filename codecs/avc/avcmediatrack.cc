// The AVC track and its properties: the measured P and B counts, level and
// profile, NAL unit prefix size and decode delay; a writer's clip with the
// AVC-Intra frame sizes; the prefix size the target wrapper expects.
#include "codecs/avc/avcibufhandler.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcmediafile.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"

namespace avcmediatrack_detail {

// Sets up the AVC track for reading and writing and reports what its lookup has measured. When a
// clip is copied, createClip from a source first notes the sizes of that source's first two frames
// in sourceFrames; createClip from parameters reads them to choose between a fixed AVC-Intra
// layout and variable-size AVC. Parameters are normalised on a copy before they go to the clip or
// the base class. The property list starts with placeholder values, and getProperties brings it up
// to date from the lookup on request.
char const kSource[] = "avcmediafile";

OpResult warning(int code, char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, code, avcOpSubsystem, OpCodeLocation(kSource, function, line));
}

// The ids the list holds, in their order.
MediaPropertyEnum::Name const kIds[] = {MediaPropertyEnum::propPPictCount, MediaPropertyEnum::propBPictCount,
                                        MediaPropertyEnum::propAvcNalUnitPrefix, MediaPropertyEnum::propDecodeDelay,
                                        MediaPropertyEnum::propLevelAndProfile};

// The prefix size a wrapper expects when the caller names none: 4 for
// long-GOP QuickTime, 0 for MXF, unknown otherwise.
unsigned defaultPrefix(MediaClipParam const& param) {
  // Both tests must hold: an intra QuickTime file falls through to the unknown prefix.
  if (param.fileType == fileTypeMov && param.sequenceCoding == sequenceLongGop) return 4;
  if (param.fileType == fileTypeMxf) return 0;
  return AvcMediaLookup::kUnknownPrefix;
}

}  // namespace avcmediatrack_detail

// ---------------------------------------------------------------------------
// Properties

AvcMediaProperties::AvcMediaProperties(AvcMediaTrackDesc&) {
  // Every id gets its entry here because set() replaces entries and never adds one. The zeros are
  // placeholders that the track's constructors overwrite.
  for (MediaPropertyEnum::Name id : avcmediatrack_detail::kIds) append(MediaProperty(id, 0u));
}

AvcMediaProperties::~AvcMediaProperties() = default;

// Replaces the entry of the same name. A name outside kIds changes nothing and returns a warning.
OpResult AvcMediaProperties::set(MediaProperty const& property) {
  MediaProperty* p = find(property.getName());
  if (!p) return avcmediatrack_detail::warning(MediaCoreOpSubsystem::unknownError, "AvcMediaProperties::set", __LINE__);
  *p = property;
  return OpResult();
}

// ---------------------------------------------------------------------------
// The track

AvcMediaTrackDesc::AvcMediaTrackDesc(AvcMediaObj& obj) : NativeTrackDesc<AvcMediaObj>(obj), clip(*this), properties(*this) {
  properties.set(MediaProperty(MediaPropertyEnum::propPPictCount, 0u)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propBPictCount, 0u)).discard();
  // Unknown rather than 0, since 0 is a real prefix size, the one defaultPrefix gives for MXF.
  properties.set(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, AvcMediaLookup::kUnknownPrefix)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propDecodeDelay, 0u)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propLevelAndProfile, 0u)).discard();
}

AvcMediaTrackDesc::AvcMediaTrackDesc(AvcMediaObj& obj, AvcParse::Seq_parameter_set_rbsp const& sps)
    : NativeTrackDesc<AvcMediaObj>(obj), clip(*this, sps), properties(*this) {
  // Set without consulting the SPS passed in.
  setAspectRatio(aspect16x9);
  properties.set(MediaProperty(MediaPropertyEnum::propPPictCount, 0u)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propBPictCount, 0u)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, AvcMediaLookup::kUnknownPrefix)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propDecodeDelay, 0u)).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propLevelAndProfile, 0u)).discard();
}

AvcMediaTrackDesc::~AvcMediaTrackDesc() = default;

// Succeeds once per track; a second call returns false and changes nothing.
bool AvcMediaTrackDesc::create() {
  if (created) return false;
  created = true;
  return true;
}

// Keeps the current aspect and rate. The result is discarded, so a caller does not learn of a
// refusal.
void AvcMediaTrackDesc::setPicture(MediaDataType type, unsigned width, unsigned height) {
  takeParams(type, width, height, getAspect(), getOwnVideoRate(), nullptr, "setPicture").discard();
}

// Without a lookup the constructor's values are returned and propertiesFilled stays false, so the
// first call that finds a lookup still fills the list. The picture counts and the level and
// profile are taken that one time; the prefix and the decode delay are refreshed on each call. The
// pointer is to the track's own list, so a later call can change what an earlier caller sees.
MediaPropertyList const* AvcMediaTrackDesc::getProperties() const {
  AvcMediaLookup const* lookup = getAvcLookup();
  if (!lookup) return &properties;
  if (!propertiesFilled) {
    propertiesFilled = true;
    properties.set(MediaProperty(MediaPropertyEnum::propPPictCount, lookup->getNP())).discard();
    properties.set(MediaProperty(MediaPropertyEnum::propBPictCount, lookup->getNB())).discard();
    properties.set(MediaProperty(MediaPropertyEnum::propLevelAndProfile, lookup->getLevelAndProfile())).discard();
  }
  properties.set(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, lookup->getNalUnitPrefix())).discard();
  properties.set(MediaProperty(MediaPropertyEnum::propDecodeDelay, lookup->getDecodeDelay())).discard();
  return &properties;
}

// Needs a writable object that is still empty and a clip not created before; otherwise it returns
// null with a warning. The clip returned is the track's own member, not a new object for the
// caller to free.
MediaClipDesc* AvcMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  AvcMediaObj& obj = getNativeObj();
  bool writable = obj.getDesc().writable;
  if (!clip.create() || !writable || obj.size() != 0) {
    result = avcmediatrack_detail::warning(writable ? MediaCoreOpSubsystem::unknownError
                                                    : MediaCoreOpSubsystem::fileNotWritable,
                                           "AvcMediaTrackDesc::createClip", __LINE__);
    return nullptr;
  }
  MediaClipParam copy(param);
  copy.offsetSummary.baseOffset = 0;
  copy.offsetSummary.endOffset = 0;
  // The bitrate picks the profile. High 10 and High 4:2:2 are looked up by profile, anything else
  // by the bitrate itself. A null mode means variable-size AVC.
  AvcParse::Profile_idc profile = getAvciProfile(copy.bitrate);
  P2AvciMode const* mode = profile == profileHigh10 || profile == profileHigh422
                               ? getAvciMode(profile, copy.height, copy.videoRate, copy.vscan)
                               : getAvciMode(copy.bitrate, copy.height, copy.videoRate, copy.vscan);
  // A copy takes the fixed layout only when the source's frames have the
  // mode's sizes: an intra stream of another encoder (High 4:2:2 Intra with
  // or without slices, or a class the modes do not hold) is written as
  // variable-size AVC, as it came.
  bool everyFrameBlock = false;
  if (mode && sourceFrames.known()) {
    // Size 0 means the frame was not measured and does not rule the mode out, so a one-frame
    // source is judged by frame 0 alone. Whether every frame has the parameter set block is read
    // from frame 1, because frame 0 may carry it when the others do not.
    auto fits = [mode](unsigned z) { return z == 0 || z == mode->naluSize() || z == mode->naluSize_withSPS_PPS(); };
    if (!fits(sourceFrames.sizes[0]) || !fits(sourceFrames.sizes[1])) mode = nullptr;
    else everyFrameBlock = sourceFrames.sizes[1] == mode->naluSize_withSPS_PPS();
  }
  if (mode) {
    copy.offsetSummary.baseOffset = 512;
    // Must come before updateSampleSize below, which replaces the sampleSize used here. The cast
    // keeps the product in 64 bits: 500,000 bytes times 10,000 samples is 5,000,000,000, more than
    // 32 bits hold.
    copy.offsetSummary.endOffset = static_cast<unsigned long long>(copy.offsetSummary.sampleSize) *
                                   copy.offsetSummary.numSamples;
    // The maximum allows for a frame with the SPS/PPS block, while bitsPerUnit counts the frame
    // without it.
    copy.maxBitsPerSample = 8 * mode->naluSize_withSPS_PPS();
    copy.bitsPerUnit = 8 * mode->naluSize();
    copy.bitrate = mode->actualBitrate();
    copy.offsetSummary.updateSampleSize(mode->naluSize());
  }
  // AVC codes whole 16-line macroblock rows, so 1080 lines are stored as 68 rows, or 1088. The
  // mode lookup above has already used the height as it was passed in.
  if (copy.height == 1088) copy.height = 1080;
  OpResult r = clip.setParam(copy);
  if (!r) {
    r.discard();
    result = avcmediatrack_detail::warning(MediaCoreOpSubsystem::unknownError, "AvcMediaTrackDesc::createClip",
                                           __LINE__);
    return nullptr;
  }
  // A source whose frames all carry the SPS/PPS block keeps it in every
  // frame of the copy, so the copy decodes from any frame as its source.
  AvcMediaLookup* lookup = getAvcLookup();
  if (AvciBufHandler* handler = everyFrameBlock && lookup ? lookup->getAvciBufHandler() : nullptr)
    handler->setWritingStyle(AvciBufHandler::AddSpsPps);
  result = OpResult();
  return &clip;
}

// The sizes stay in sourceFrames only while the base class call runs, for the overload above to
// read. They are cleared afterwards, so that a later createClip from parameters alone is not
// judged by this source.
MediaClipDesc* AvcMediaTrackDesc::createClip(MediaClipDesc const& source, MediaContainment containment,
                                             OpResult& result) {
  SourceFrames frames;
  for (unsigned i = 0; i < 2; ++i) {
    MediaSampleInMovie where;
    OpResult r;
    if (source.getMediaOffset(MediaPlayReq(i, 1, MediaAgent(), false, false), where, r) && where.hasSize())
      frames.sizes[i] = where.info.getSize();
    r.discard();
    // Sample 1 is not asked for when sample 0 gave no size. A one-frame source ends with its size
    // and a 0.
    if (frames.sizes[i] == 0) break;
  }
  sourceFrames = frames;
  MediaClipDesc* made = MediaTrackDesc::createClip(source, containment, result);
  sourceFrames = SourceFrames();
  return made;
}

OpResult AvcMediaTrackDesc::setParam(MediaTrackDesc const& other) { return setParam(other.getParam()); }

OpResult AvcMediaTrackDesc::setParam(MediaClipParam const& param) {
  MediaClipParam copy(param);
  // Only high definition gets this default; an unknown aspect at a smaller height stays unknown.
  if (copy.aspect.get() == aspectUnknown && isHighDef(copy.height)) copy.aspect.set(aspect16x9);
  copy.offsetSummary.baseOffset = 0;
  copy.offsetSummary.endOffset = copy.offsetSummary.numSamples * copy.offsetSummary.sampleSize;
  if (copy.height == 1088) copy.height = 1080;
  clip.setSequenceCoding(param.sequenceCoding);
  MediaProperty named = param.getParam(MediaPropertyEnum::propAvcNalUnitPrefix);
  // A prefix named by the caller wins, even 0. For long-GOP QuickTime, a named 0 gives 0 and no
  // named value gives 4.
  unsigned prefix = named.getName() == MediaPropertyEnum::propAvcNalUnitPrefix ? named.uintValue()
                                                                              : avcmediatrack_detail::defaultPrefix(param);
  if (AvcMediaLookup* lookup = getAvcLookup()) lookup->setNalUnitPrefix(prefix);
  return MediaTrackDesc::setParam(copy);
}

// dataTypeUnknown keeps the current type. The width and height are replaced by those initVideo
// puts in param for the rate. If the clip refuses the parameters, the failure is logged and that
// size is not applied, but a new type has already gone to setPicture.
bool AvcMediaTrackDesc::setRate(MediaVideoRate rate, MediaDataType type) {
  if (type != dataTypeUnknown) setPicture(type, getWidth(), getHeight());
  MediaClipParam param;
  bool ok = AvcMediaClipDesc::initVideo(param, encodingAvc, rate);
  OpResult r = clip.setParam(param);
  ok = r.success();
  r.discard();
  if (!logIfFalse(ok, "AvcMediaTrackDesc::setRate", avcmediatrack_detail::kSource, __LINE__)) return false;
  setPicture(getType(), param.width, param.height);
  return true;
}

// The clip's ticks count at its own sample rate, so they are converted to the movie's before being
// stored. Rounding keeps a result just under a whole number, such as 99.99, from becoming 99.
void AvcMediaTrackDesc::update(MediaMovieDesc& movie, unsigned long long length, bool force) {
  unsigned long long ticks = clip.update(length, force);
  FixedPoint<16u> movieLength = movie.convertFrom(FixedPoint<16u>(ticks), clip.getSampleRate());
  updateDecodedLength(movieLength.round().uint32Value());
}

// Opens media id 0 read-only. The reason for a failure is discarded, so the caller has only the
// returned reference to go by.
AutoRefPtr<BasicFileIO> AvcMediaTrackDesc::openMediaId() {
  OpResult r;
  AvcMediaObj& obj = getNativeObj();
  AutoRefPtr<BasicFileIO> file = obj.open(obj.getMediaId(0), MediaAgent(), MediaObj::readOnlyMode, r);
  r.discard();
  return file;
}
