// The JPEG 2000 media object: the clip parameters, the memory writer, the
// refusal of bare files and the registration of file type 31.
#include "ancillary/jpeg2000mediafile.h"

#include <algorithm>

#include "foundation/messages.h"
#include "media/mediaregistrarutil.h"
#include "mediaclipparam.h"
#include "media/mediaregistrar.h"

// Describes JPEG 2000 video as an embedded track and gives out a movie only through the memory
// writer; opening a bare file, to read or to write, is refused with an error. The movie builds its
// track, which holds the one clip, and passes rates and sample counts down through both. The clip
// answers a count with its length in ticks, which the track converts to movie time before the
// movie description takes it over. A writer claims the track through createTrack and the clip
// through createClip, and a claim is not given back when a later step fails.
MediaCoreOpSubsystem j2kOpSubsystem("jpeg2000");

namespace j2kdetail {

// The caller passes its own __LINE__, since one written here would point at this function.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, j2kOpSubsystem, OpCodeLocation("jpeg2000mediafile", function, line), text);
}

char const* const kRawRefused = "Raw J2K essence not supported.";

// Lets the track hand its base class a video type in the initializer list, so the type is set
// before the clip member is constructed.
MediaClipParam videoTrackParam() {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  return p;
}

}  // namespace j2kdetail

// ---------------------------------------------------------------------------
// The lookup

Jpeg2000MediaLookup* Jpeg2000MediaLookup::create(Jpeg2000MediaClipDesc& clip) { return new Jpeg2000MediaLookup(clip); }

// Keeps only the clip's address, which matters because the clip creates its lookup while it is
// still being constructed.
Jpeg2000MediaLookup::Jpeg2000MediaLookup(Jpeg2000MediaClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), m_clip(&clip) {}

Jpeg2000MediaLookup::~Jpeg2000MediaLookup() = default;

MediaClipDesc* Jpeg2000MediaLookup::getClip() { return m_clip; }

MediaClipDesc const* Jpeg2000MediaLookup::getClip() const { return m_clip; }

// Fails for whatever request it gets and leaves the sample description untouched.
bool Jpeg2000MediaLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult& result) const {
  result = j2kdetail::note(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, "getMediaOffset", __LINE__,
                           "Bare J2K essence unsupported");
  return false;
}

// Reports success without storing anything: no offset is kept and the clip's length does not
// change here. The length grows through the clip's update.
bool Jpeg2000MediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = OpResult();
  return true;
}

// ---------------------------------------------------------------------------
// The clip

Jpeg2000MediaClipDesc::Jpeg2000MediaClipDesc(Jpeg2000MediaTrackDesc& track)
    : NativeClipDesc<Jpeg2000MediaObj, Jpeg2000MediaTrackDesc, Jpeg2000MediaLookup>(track, containmentEmbedded) {
  // The track was made a video track by its own constructor.
  lookup_ = Jpeg2000MediaLookup::create(*this);
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingJpeg2000);
}

Jpeg2000MediaClipDesc::~Jpeg2000MediaClipDesc() = default;

// Width, height and bit rate are not set, so they stay as the caller had them in p.
bool Jpeg2000MediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate) {
  if (!logIfFalse(encoding == encodingUnknown || encoding == encodingJpeg2000, "initVideo", "jpeg2000mediafile",
                  __LINE__))
    return false;
  p.encoding = encodingJpeg2000;
  p.dataType = dataTypeVideo;
  // One sample a second, the value that remains if getSampleRateAndTicks sets nothing for the
  // rate.
  p.sampleRate = 100;
  p.ticksPerSample = 100;
  MediaObj::getSampleRateAndTicks(rate, p.sampleRate, p.ticksPerSample);
  p.channels = 1;
  p.vscan = scanProgressive;
  return checkParam(p);
}

// Tests the data type alone. A sample rate of 0 gets through and is dealt with in setParam.
bool Jpeg2000MediaClipDesc::checkParam(MediaClipParam const& p) {
  return logIfFalse(p.dataType == dataTypeVideo, "checkParam", "jpeg2000mediafile", __LINE__);
}

// Allows a picture 40 percent above the average: 1,000,000 bits give 1,400,000. The product is
// formed in 64 bits and capped, so 4,000,000,000 gives 4,294,967,295 instead of a wrapped, much
// smaller limit.
unsigned Jpeg2000MediaClipDesc::maxBitsPerSample(unsigned bitsPerUnit) {
  unsigned long long bits = static_cast<unsigned long long>(bitsPerUnit) * 140u / 100u;
  return static_cast<unsigned>(std::min<unsigned long long>(bits, 0xFFFFFFFFull));
}

OpResult Jpeg2000MediaClipDesc::setParam(MediaClipParam const& param) {
  if (!checkParam(param))
    return j2kdetail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  // The base class takes the parameters before the type is tested, so a clip that turns out to be
  // audio returns the warning with its parameters already changed.
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  if (getType() == dataTypeAudio)
    return j2kdetail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  setMinSamples(1);
  // Keeps the division below from dividing by zero.
  if (getSampleRate() == 0) setSampleRate(1);
  // The average picture at the bit rate; the product may pass 32 bits, the
  // quotient is kept in 32.
  unsigned bitsPerUnit = static_cast<unsigned>(static_cast<unsigned long long>(getBitrate()) * getTicksPerSample() /
                                               getSampleRate());
  // For 100,000,000 bits a second at 2997 / 100 the average is 3,336,670 bits, and the maximum
  // below becomes 4,671,338. A bit rate of 0 makes both 0.
  setBitsPerUnit(bitsPerUnit);
  setMaxBitsPerSample(maxBitsPerSample(bitsPerUnit));
  return OpResult();
}

// The length only grows: after a count of 10, a call with 5 leaves it at 10. The ticks returned
// come from the length kept, not from the count passed in.
unsigned long long Jpeg2000MediaClipDesc::update(unsigned long long count) {
  if (m_edit.getLength() < count) {
    m_edit.setLength(count);
    setLength(count);
  }
  return getLength() * getTicksPerSample();
}

// ---------------------------------------------------------------------------
// The track

Jpeg2000MediaTrackDesc::Jpeg2000MediaTrackDesc(Jpeg2000MediaObj& obj)
    : NativeTrackDesc<Jpeg2000MediaObj>(obj, j2kdetail::videoTrackParam()), m_clip(*this) {}

Jpeg2000MediaTrackDesc::~Jpeg2000MediaTrackDesc() = default;

MediaClipDesc* Jpeg2000MediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  // The clip counts as created from the first attempt on, also when this
  // one is refused below.
  bool first = m_clip.create();
  Jpeg2000MediaObj& obj = getNativeObj();
  bool writable = obj.getDesc().writable;
  // Besides the first claim, this needs a writable movie that is still empty. A movie that cannot
  // be written gets its own error code, while a repeated claim or existing data gives
  // unknownError.
  if (!first || !writable || obj.size() != 0) {
    int code = writable ? MediaCoreOpSubsystem::unknownError : MediaCoreOpSubsystem::fileNotWritable;
    result = j2kdetail::note(OpResult::WarningType, code, "createClip", __LINE__);
    return nullptr;
  }
  OpResult r = m_clip.setParam(param);
  if (!r) {
    // The clip's own result is dropped and replaced by a general warning located here.
    r.discard();
    result = j2kdetail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "createClip", __LINE__);
    return nullptr;
  }
  result = OpResult();
  // Points at a member of the track, so the caller must not delete it and may use it only while
  // the track lives.
  return &m_clip;
}

// A given type is applied before the rate is tried and stays even if the clip refuses the
// parameters. Whether initVideo succeeded is not looked at; setParam checks the type again.
bool Jpeg2000MediaTrackDesc::setRate(MediaVideoRate rate, MediaDataType type) {
  if (type != dataTypeUnknown)
    takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  MediaClipParam p;
  Jpeg2000MediaClipDesc::initVideo(p, encodingJpeg2000, rate);
  OpResult r = m_clip.setParam(p);
  bool ok = r.success();
  r.discard();
  if (!ok) return false;
  takeParams(getType(), p.width, p.height, getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  return true;
}

// The ticks count at the clip's sample rate, so both go into the conversion: 30 pictures at 2997 /
// 100 are 3000 ticks, about 1.001 seconds.
void Jpeg2000MediaTrackDesc::update(unsigned long long count) {
  unsigned rate = m_clip.getSampleRate();
  unsigned long long ticks = m_clip.update(count);
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(ticks), rate);
  updateDecodedLength(length.round().uint32Value());
}

// ---------------------------------------------------------------------------
// The movie

Jpeg2000MediaObj::Jpeg2000MediaObj(OpenAsWriter)
    : MediaObj(0, cacheRef), m_desc(*this, fileTypeJp2c, 2997, true, encodingJpeg2000, videoRateUnknown, 0) {
  // The track must exist before the next two calls, which do nothing without it, and the rate must
  // be set before update converts with it.
  m_track = new Jpeg2000MediaTrackDesc(*this);
  setRate(m_desc.standard);
  update(0);
  notifyLength(*m_track);
}

Jpeg2000MediaObj::~Jpeg2000MediaObj() {
  // The track goes before the description it reports to.
  m_track = nullptr;
}

MediaTrackDesc* Jpeg2000MediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  // create() is evaluated last, so a wrong data type does not use up the claim. If setParam fails
  // after it, the claim stays used.
  bool accepted = !m_numTracks && m_track.get() && m_track->getType() == param.dataType && m_track->create();
  if (accepted) {
    // The qualified name calls the base version directly, bypassing any override in the track
    // class.
    OpResult r = m_track->NativeTrackDesc<Jpeg2000MediaObj>::setParam(param);
    accepted = r.success();
    r.discard();
  }
  if (!accepted) {
    result = j2kdetail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createTrack", __LINE__,
                             "unable to create track");
    return nullptr;
  }
  m_numTracks = true;
  result = OpResult();
  return m_track.get();
}

// For other data types the vector is left as it was, not emptied, so earlier contents remain.
void Jpeg2000MediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  if (type == dataTypeUnknown || type == dataTypeVideo) types.assign(1, fileTypeJp2c);
}

bool Jpeg2000MediaObj::setRate(MediaVideoRate rate) { return m_track.get() && m_track->setRate(rate, dataTypeVideo); }

void Jpeg2000MediaObj::update(unsigned long long count) {
  if (!m_track.get()) return;
  m_track->update(count);
  m_desc.setLength(*m_track);
}

// The file is not looked at, so even a null one gets the same refusal.
MediaObj* Jpeg2000MediaObj::openReader(AutoRefPtr<BasicFileIO>, OpResult& result) {
  result = j2kdetail::note(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, "openReader", __LINE__,
                           j2kdetail::kRawRefused);
  return nullptr;
}

MediaObj* Jpeg2000MediaObj::openFileWriter(char const*, OpResult& result, MediaContainment, MediaFileType, bool,
                                           BasicIOTypes::SizeAdvice, char const*) {
  result = j2kdetail::note(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, "openFileWriter", __LINE__,
                           j2kdetail::kRawRefused);
  return nullptr;
}

// Clears result, so an error left from an earlier attempt is not taken for this one.
MediaObj* Jpeg2000MediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new Jpeg2000MediaObj(OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Registration: the reader, which refuses every file (a reader probing
// among the others costs nothing, it reads no byte), and the writer
// description that carries the clip parameters and the memory writer.

namespace {

MediaFormatRegistration<Jpeg2000MediaObj, Jpeg2000MediaClipDesc> j2kMediaFileInit(fileTypeJp2c, 1, 0);

}  // namespace

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkJpeg2000MediaObj() {}
