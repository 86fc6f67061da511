// The AES3 media object: the clip parameters, the memory writer with its
// one track and clip, silence, the refusal of files and the registration
// of file type 25.
#include "ancillary/aesmediafile.h"

#include <cstring>
#include <limits>

#include "audio/audiostreamdesc.h"
#include "audio/pcmaudiobuf.h"
#include "media/mediaregistrarutil.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "media/mediaregistrar.h"

MediaCoreOpSubsystem aesOpSubsystem("AES");

namespace aesmediafile_detail {

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, aesOpSubsystem, OpCodeLocation("aesmediafile", function, line), text);
}

unsigned const kSampleRate = 48000;
unsigned const kBits = 32;
unsigned const kDefaultBits = 16;
unsigned const kDefaultChannels = 2;

// The track is audio from the start.
MediaClipParam audioTrackParam() {
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  return p;
}

unsigned saturate32(unsigned long long v) {
  return v > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                  : static_cast<unsigned>(v);
}

}  // namespace aesmediafile_detail

// ---------------------------------------------------------------------------
// The lookup

AesFixedMediaLookup* AesFixedMediaLookup::create(AesMediaClipDesc& clip) { return new AesFixedMediaLookup(clip); }

AesFixedMediaLookup::AesFixedMediaLookup(AesMediaClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), m_clip(&clip) {}

AesFixedMediaLookup::~AesFixedMediaLookup() = default;

MediaClipDesc* AesFixedMediaLookup::getClip() { return m_clip; }

MediaClipDesc const* AesFixedMediaLookup::getClip() const { return m_clip; }

bool AesFixedMediaLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult& result) const {
  result = OpResult();
  return false;
}

OpResult AesFixedMediaLookup::update(MediaOffsetSummary const& summary) {
  static_cast<MediaOffsetSummary&>(*this) = summary;
  return OpResult();
}

bool AesFixedMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, unsigned long long&,
                                     OpResult& result) const {
  result = OpResult();
  return false;
}

// ---------------------------------------------------------------------------
// The clip

AesMediaClipDesc::AesMediaClipDesc(AesMediaTrackDesc& track) : RawEssenceClipDesc(track) {
  m_edit = MediaEditDesc();
  lookup_ = AesFixedMediaLookup::create(*this);
  m_created = lookup_->getSummary().numSamples != 0;
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingAes3);
  setEndian(endianLittle);
}

AesMediaClipDesc::~AesMediaClipDesc() = default;

bool AesMediaClipDesc::create() {
  if (m_created) return false;
  m_created = true;
  return true;
}

bool AesMediaClipDesc::initAudio(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate, unsigned sampleRate,
                                 unsigned bits, unsigned channels) {
  // The sample of all channels as the arguments give it (0 for 0 channels,
  // whatever the defaults below name).
  AudioStreamDesc stream(sampleRate, bits, channels, sampleRate / 10, PcmAudioBuf::getProcEndian());
  unsigned sampleBytes = aesmediafile_detail::saturate32(stream.getNumSampleBytes(1ull));
  p.offsetSummary.set(sampleBytes, 0, 0);
  p.encoding = encodingAes3;
  p.dataType = dataTypeAudio;
  p.videoRate = rate;
  p.height = 0;
  p.width = 0;
  p.maxBitsPerSample = bits ? bits : aesmediafile_detail::kDefaultBits;
  p.bitsPerUnit = p.maxBitsPerSample;
  p.channels = channels ? channels : aesmediafile_detail::kDefaultChannels;
  p.endian = endianLittle;
  p.sampleRate = sampleRate ? sampleRate : aesmediafile_detail::kSampleRate;
  p.ticksPerSample = 1;
  // Formed in 64 bits and held at 2^32 - 1 rather than wrapped.
  p.bitrate = RawMediaUtil::bitrate(sampleBytes, sampleRate, 1);
  return checkParam(p);
}

bool AesMediaClipDesc::checkParam(MediaClipParam const& p) {
  namespace d = aesmediafile_detail;
  return p.dataType == dataTypeAudio && p.encoding == encodingAes3 && p.maxBitsPerSample == d::kBits &&
         p.channels != 0 && p.endian == endianLittle && p.sampleRate == d::kSampleRate && p.ticksPerSample == 1;
}

OpResult AesMediaClipDesc::setParam(MediaClipParam const& param) {
  // A sample of more channels than 2^30 - 1 would wrap the 32-bit fixed size.
  if (!getNativeLookup() || !checkParam(param) ||
      param.channels > std::numeric_limits<unsigned>::max() / kWordBytes)
    return aesmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                     __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  getNativeLookup()->update(MediaOffsetSummary(param.channels * kWordBytes, 0, 0, 0, false)).discard();
  setMinSamples(param.sampleRate);
  return OpResult();
}

bool AesMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration, bool) const {
  unsigned long long samples = RawMediaUtil::samplesIn(duration, getTicksPerSample());
  if (samples == 0 || samples > MediaIoBuf::kMaxSize) return false;
  // In 64 bits: a product that wrapped 32 would size the buffer far too
  // small and still answer true.
  unsigned long long bytes = static_cast<unsigned long long>(getChannels()) * samples * kWordBytes;
  if (bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes))) return false;
  if (bytes != 0) {
    if (!buffer.getMem()) return false;
    memset(buffer.getMem(), 0, static_cast<size_t>(bytes));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The track

AesMediaTrackDesc::AesMediaTrackDesc(AesMediaObj& obj)
    : RawEssenceTrackDesc(obj, aesmediafile_detail::audioTrackParam()), m_clip(*this) {}

AesMediaTrackDesc::~AesMediaTrackDesc() = default;

bool AesMediaTrackDesc::create() {
  if (m_numClips != 0) return false;
  m_numClips = 1;
  return true;
}

MediaClipDesc* AesMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  int code = MediaCoreOpSubsystem::unknownError;
  if (m_clip.create()) {
    if (!getNativeObj().getDesc().writable) {
      code = MediaCoreOpSubsystem::fileNotWritable;
    } else {
      OpResult r = m_clip.setParam(param);
      if (r) {
        result = OpResult();
        return &m_clip;
      }
      r.discard();
    }
  }
  result = aesmediafile_detail::note(OpResult::WarningType, code, "createClip", __LINE__);
  return nullptr;
}

FixedPoint<16u> AesMediaTrackDesc::getMaxLength() const {
  // The clip's rate is never 0 after its parameters; before them it is the
  // framework's default of 1.
  unsigned rate = m_clip.getSampleRate() ? m_clip.getSampleRate() : 1;
  return FixedPoint<16u>(std::numeric_limits<unsigned>::max()) / rate;
}

// ---------------------------------------------------------------------------
// The movie

AesMediaObj::AesMediaObj(OpenAsWriter) : RawMediaObj(0, 2997, true, encodingData, videoRate2997, 0) {
  // The movie is described as data; getType() names the object's own type.
  m_desc.fileType = fileTypeData;
  m_track = new AesMediaTrackDesc(*this);
  notifyLength(*m_track);
}

AesMediaObj::~AesMediaObj() = default;

MediaTrackDesc* AesMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  result = OpResult();
  return setUpTrack(param, param.dataType == dataTypeAudio && m_numTracks == 0 && m_track->create(), result,
                    aesmediafile_detail::note);
}

void AesMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type != dataTypeVideo) types.push_back(fileTypeAes);
}

MediaObj* AesMediaObj::openReader(AutoRefPtr<BasicFileIO>, OpResult& result) {
  result = aesmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "openReader",
                                     __LINE__);
  return nullptr;
}

MediaObj* AesMediaObj::openFileWriter(char const*, OpResult& result, MediaContainment, MediaFileType, bool,
                                      BasicIOTypes::SizeAdvice, char const*) {
  result = aesmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError,
                                     "openFileWriter", __LINE__);
  return nullptr;
}

MediaObj* AesMediaObj::openMemWriter(MediaFileType, OpResult&) { return new AesMediaObj(OpenAsWriter()); }

// ---------------------------------------------------------------------------
// Registration: the reader, which refuses every file without reading a
// byte, after the formats with a signature; the writer description that
// carries the clip parameters and the memory writer.

namespace {

MediaFormatRegistration<AesMediaObj, AesMediaClipDesc> aesMediaFileInit(fileTypeAes, 1, 0);

}  // namespace

// Called by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkAesMediaObj() {}
