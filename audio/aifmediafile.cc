// The AIFF media object.
#include "audio/aifmediafile.h"

#include "audio/audiomediautil.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaregistrar.h"

MediaCoreOpSubsystem aifOpSubsystem("AIF");

namespace {

OpResult aifNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, aifOpSubsystem, OpCodeLocation("aifmediafile", function, line), text);
}

OpResult warning(int code, char const* function, unsigned line, char const* text = nullptr) {
  return aifNote(OpResult::WarningType, code, function, line, text);
}

MediaClipParam audioTrackParam() {
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  return p;
}

}  // namespace

// ---- Lookup ----

AifFixedMediaLookup::AifFixedMediaLookup(AifMediaClipDesc& c, AudioFileIO* audio, MediaOffsetSummary const& summary)
    : FixedMediaLookup(summary), clip(c), audioFile(audio) {
  if (!audioFile) return;
  audioFile->preserve();
  AutoRefPtr<BasicFileIO> file = audioFile->getFp();
  if (file.get()) ownFile = file->clone(file->getPath());
}

AifFixedMediaLookup* AifFixedMediaLookup::create(AifMediaClipDesc& clip, AudioFileIO* audio,
                                                 MediaOffsetSummary const& summary) {
  return new AifFixedMediaLookup(clip, audio, summary);
}

AifFixedMediaLookup::~AifFixedMediaLookup() {
  if (audioFile && ownFile.get() && samplesAdded) {
    if (ownFile->getMode() == BasicIOTypes::ro) ownFile->setMode(BasicIOTypes::rw);
    audioFile->setFp(ownFile);
    AudioOffsetInfo info;
    audioFile->addSamples(AudioOffsetReq(0, static_cast<unsigned>(getNumSamples())), info);
  }
  if (audioFile) audioFile->release();
}

bool AifFixedMediaLookup::needToBeChained() const {
  return ownFile.get() && ownFile->getMode() != BasicIOTypes::ro;
}

MediaClipDesc* AifFixedMediaLookup::getClip() { return &clip; }
MediaClipDesc const* AifFixedMediaLookup::getClip() const { return &clip; }

bool AifFixedMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  if (!FixedMediaLookup::addSamples(request, sample, result)) return false;
  samplesAdded = true;
  return true;
}

// ---- Clip ----

AifMediaClipDesc::AifMediaClipDesc(AifMediaTrackDesc& track)
    : NativeClipDesc<AifMediaObj, AifMediaTrackDesc, AifFixedMediaLookup>(track, containmentEmbedded) {
  AifMediaObj& obj = track.getNativeObj();
  MediaOffsetSummary summary = obj.getOffsetData();
  lookup_ = AifFixedMediaLookup::create(*this, obj.getFp(), summary);
  created = summary.numSamples != 0;
  setMediaId(obj.getMediaId(0));
  setEncoding(encodingPcm);
  setEndian(endianBig);
}

AifMediaClipDesc::~AifMediaClipDesc() = default;

bool AifMediaClipDesc::create() {
  if (created) return false;
  created = true;
  return true;
}

void AifMediaClipDesc::setLength(unsigned long long length) {
  edit.set(0, length, false);
  MediaClipDesc::setLength(edit.getLength());
}

void AifMediaClipDesc::restoreAudioFormat() {
  getNativeObj().getFp()->setDesc(getSampleRate(), getMaxBitsPerSample(), getChannels(), 0);
}

OpResult AifMediaClipDesc::setParam(MediaClipParam const& p) {
  AudioFileIO* audio = getNativeObj().getFp();
  if (!audio || !audio->setDesc(p.sampleRate, p.maxBitsPerSample, p.channels, 0))
    return warning(MediaCoreOpSubsystem::unknownError, "setParam", __LINE__);
  if (!checkParam(p)) {
    restoreAudioFormat();
    return warning(MediaCoreOpSubsystem::unknownError, "setParam", __LINE__);
  }
  OpResult r = MediaClipDesc::setParam(p);
  if (!r) {
    restoreAudioFormat();
    return r;
  }
  if (AifFixedMediaLookup* lookup = getNativeLookup()) lookup->update(getNativeObj().getOffsetData()).discard();
  setMinSamples(p.sampleRate);
  return OpResult();
}

bool AifMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> count, bool) const {
  AudioFileIO const* audio = getNativeObj().getFp();
  if (!audio) return false;
  AudioStreamDesc const& d = audio->getDesc();
  return AudioMediaUtil::fillSilence(buffer, count, getTicksPerSample(), d.bytesPerSample() * d.channels, 0);
}

bool AifMediaClipDesc::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  AudioOffsetInfo info;
  AudioFileIO* audio = getNativeObj().getFp();
  if (!audio || !audio->addSamples(AudioOffsetReq(request.sample, request.count), info)) return false;
  return MediaClipDesc::addSamples(request, sample, result);
}

void AifMediaClipDesc::setDefaultVideoRate(MediaVideoRate rate) { getNativeObj().getDesc().setStandard(rate); }

bool AifMediaClipDesc::initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate,
                                 unsigned sampleRate, unsigned bits, unsigned channels) {
  AudioMediaUtil::initAudio(p, encoding, rate, sampleRate, bits, channels, endianBig);
  return checkParam(p);
}

bool AifMediaClipDesc::checkParam(MediaClipParam const& p) {
  return p.encoding == encodingPcm && AudioMediaUtil::checkPcmParam(p, endianBig);
}

// ---- Track ----

AifMediaTrackDesc::AifMediaTrackDesc(AifMediaObj& obj, bool clipCreated)
    : NativeTrackDesc<AifMediaObj>(obj, audioTrackParam()), clip(*this) {
  if (clipCreated) clip.create();
}

AifMediaTrackDesc::~AifMediaTrackDesc() = default;

MediaClipDesc* AifMediaTrackDesc::createClip(MediaClipParam const& p, OpResult& result) {
  if (clip.isCreated()) {
    result = warning(MediaCoreOpSubsystem::unknownError, "createClip", __LINE__);
    return nullptr;
  }
  if (!getNativeObj().getDesc().writable) {
    result = warning(MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  result = clip.setParam(p);
  if (!result) return nullptr;
  clip.create();
  return &clip;
}

FixedPoint<16u> AifMediaTrackDesc::getMaxLength() const {
  unsigned rate = clip.getSampleRate() ? clip.getSampleRate() : 1;
  return FixedPoint<16u>(0xFFFFFFFFu) / rate;
}

bool AifMediaTrackDesc::setLength(unsigned long long samples) {
  clip.setLength(samples);
  FixedPoint<16u> units = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(samples), clip.getSampleRate());
  updateDecodedLength(units.uint64Value());
  return true;
}

// ---- Movie ----

AifMediaObj::AifMediaObj(AudioFileIO* audio, AudioStreamDesc const& d, Reader, OpResult& result)
    : MediaObj(audio ? audio->getVersion() : 0, cacheRef),
      desc(*this, fileTypeAiff, d.sampleRate, false, encodingPcm, videoRateUnknown, 0),
      audioFile(audio) {
  AutoRefPtr<BasicFileIO> file = audio ? audio->getFp() : AutoRefPtr<BasicFileIO>();
  if (!file.get()) {
    result = warning(MediaCoreOpSubsystem::noFileObject, "AifMediaObj", __LINE__);
    return;
  }
  allocMediaId(file);
  track = new AifMediaTrackDesc(*this, true);
  result = setAudio(d);
  if (result) track->setLength(audio->getNumSamples());
  if (!result) errorMsg("can't set up aiff media object for %s\n", file->getPath());
  else trackCount = 1;
  desc.setLength(*track);
  file->close();
}

AifMediaObj::AifMediaObj(AudioFileIO* audio, Writer, OpResult& result)
    : MediaObj(audio ? audio->getVersion() : 0, cacheRef),
      desc(*this, fileTypeAiff, 48000, true, encodingPcm, videoRateUnknown, 0),
      audioFile(audio) {
  result = OpResult();
  AutoRefPtr<BasicFileIO> file = audio ? audio->getFp() : AutoRefPtr<BasicFileIO>();
  if (file.get()) allocMediaId(file);
  track = new AifMediaTrackDesc(*this, false);
}

AifMediaObj::~AifMediaObj() {
  if (audioFile) audioFile->release();
  audioFile = nullptr;
  delete track;
}

MediaObj* AifMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  AudioStreamDesc d;
  AudioFileIO* audio = file.get() ? AudioFileIO::openReader(file->getPath(), d, AudioFileAifc) : nullptr;
  if (!audio) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openReader", __LINE__);
    return nullptr;
  }
  audio->setFp(file);
  AifMediaObj* obj = new AifMediaObj(audio, d, Reader(), result);
  if (obj->trackCount == 0) {
    AudioMediaUtil::discardUncached(obj);
    return nullptr;
  }
  return obj;
}

MediaObj* AifMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType, bool,
                                      BasicIOTypes::SizeAdvice, char const*) {
  AudioStreamDesc d(48000, 16, 2, 0, PcmAudioBuf::getProcEndian());
  AudioFileIO* audio = path ? AudioFileIO::openFileWriter(path, d, AudioFileAifc) : nullptr;
  if (!audio) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openFileWriter", __LINE__);
    return nullptr;
  }
  return new AifMediaObj(audio, Writer(), result);
}

MediaObj* AifMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  AudioStreamDesc d(48000, 16, 2, 0, PcmAudioBuf::getProcEndian());
  AudioFileIO* audio = AudioFileIO::openMemWriter(d, AudioFileAifc);
  if (!audio) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openMemWriter", __LINE__);
    return nullptr;
  }
  return new AifMediaObj(audio, Writer(), result);
}

MediaTrackDesc* AifMediaObj::createTrack(MediaClipParam const& p, OpResult& result) {
  if (p.dataType == dataTypeAudio && trackCount == 0 && track && !track->getAifClip().isCreated()) {
    OpResult r = track->setParam(p);
    // The track's parameters do not reach the clip by themselves.
    if (r && !track->getAifClip().isCreated()) track->createClip(p, r);
    if (r) {
      trackCount = 1;
      result = OpResult();
      return track;
    }
    r.discard();
  }
  result = warning(MediaCoreOpSubsystem::internalError, "createTrack", __LINE__, "unable to create track");
  return nullptr;
}

void AifMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type != dataTypeVideo) types.push_back(fileTypeAiff);
}

MediaOffsetSummary AifMediaObj::getOffsetData() const {
  MediaOffsetSummary s;
  if (!audioFile) return s;
  AudioOffsetInfo info;
  audioFile->getMediaOffset(AudioOffsetReq(0, 1), info);
  s.set(audioFile->getDesc().getNumSampleBytes(1u), info.offset, audioFile->getNumSamples(), 0);
  return s;
}

OpResult AifMediaObj::setAudio(AudioStreamDesc const& d) {
  MediaClipParam p(encodingPcm, dataTypeAudio, videoRateUnknown, getOffsetData(), d.sampleRate, 1, d.bitsPerSample,
                   d.bitsPerSample, d.channels, endianBig, 0, 0, AspectRatio());
  OpResult r = track->getAifClip().setParam(p);
  if (!r) return r;
  if (!audioFile->setDesc(d.sampleRate, d.bitsPerSample, d.channels, 0)) {
    FormatStr text("AifMediaObj: invalid sample rate, bps, or # channels (%d,%d,%d)", static_cast<int>(d.sampleRate),
                   static_cast<int>(d.bitsPerSample), static_cast<int>(d.channels));
    return aifNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "setAudio", __LINE__, text.get());
  }
  return OpResult();
}

// The reader at opener priority 1 (a firm signature), the writer at creator
// priority 0.
namespace {
struct AifMediaFileInit {
  AifMediaFileInit() {
    MediaReaderDesc r;
    r.type = fileTypeAiff;
    r.open = AifMediaObj::openReader;
    MediaObj::registerOpener(r, 1);
    MediaWriterDesc w;
    w.type = fileTypeAiff;
    w.createFile = AifMediaObj::openFileWriter;
    w.createMemory = AifMediaObj::openMemWriter;
    w.initVideo = AifMediaClipDesc::initVideo;
    w.initAudio = AifMediaClipDesc::initAudio;
    MediaObj::registerCreator(w, 0);
  }
};
AifMediaFileInit aifMediaFileInit;
}  // namespace

void forceLinkAifMediaObj() {}
