// The AIFF media object.
#include "audio/aifmediafile.h"

#include "audio/aifcaudiofileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaregistrarutil.h"
#include "mediaagent.h"

// Presents an AIFF file as a media object with one audio track and one clip, and registers the
// format with the media core. The open functions obtain an AudioFileIO and hand it to an
// AifMediaObj, whose constructor builds the track; the track holds the clip, and the clip creates
// the lookup for its samples. They all work on that one audio file. Samples added through the
// lookup are counted in the audio file only when the lookup is closed or destroyed.
MediaCoreOpSubsystem aifOpSubsystem("AIF");

namespace {

// Built from the subsystem object above, which must stay defined first: globals of one source file
// are initialised in order of definition.
AudioMediaUtil::Notes const aifNotes{aifOpSubsystem, "aifmediafile"};

// Callers pass __LINE__ themselves, so that the note carries the line of the failure and not the
// line of this helper.
OpResult aifWarning(int code, char const* function, unsigned line, char const* text = nullptr) {
  return aifNotes.warning(code, function, line, text);
}

}  // namespace

// ---- Lookup ----

AifFixedMediaLookup::AifFixedMediaLookup(AifMediaClipDesc& c, AudioFileIO* audio, MediaOffsetSummary const& summary)
    : FixedMediaLookup(summary), clip(c), audioFile(audio) {
  // Either audioFile or ownFile may be missing, so the methods below test them for null before
  // use.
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
  // The count must be stored before the release, which may give up the last reference to the audio
  // file.
  storeCount();
  if (audioFile) audioFile->release();
}

void AifFixedMediaLookup::storeCount() const {
  if (!audioFile || !ownFile.get() || !samplesAdded) return;
  // A file still in read-only mode is switched to read-write before the audio file takes it over.
  if (ownFile->getMode() == BasicIOTypes::ro) ownFile->setMode(BasicIOTypes::rw);
  audioFile->setFp(ownFile);
  AudioOffsetInfo info;
  // The request names the whole range from sample 0, not just the new samples; close and the
  // destructor may both send it.
  audioFile->addSamples(AudioOffsetReq(0, static_cast<unsigned>(getNumSamples())), info);
}

void AifFixedMediaLookup::close() const {
  storeCount();
  // The flush follows storeCount so that it works with the new count, and comes before the base
  // class closes.
  if (audioFile && ownFile.get() && samplesAdded) audioFile->flush();
  FixedMediaLookup::close();
}

bool AifFixedMediaLookup::needToBeChained() const {
  return ownFile.get() && ownFile->getMode() != BasicIOTypes::ro;
}

MediaClipDesc* AifFixedMediaLookup::getClip() { return &clip; }
MediaClipDesc const* AifFixedMediaLookup::getClip() const { return &clip; }

bool AifFixedMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  if (!FixedMediaLookup::addSamples(request, sample, result)) return false;
  // Set only once the base class has accepted the samples; without it storeCount leaves the audio
  // file alone, as for a file that is only read.
  samplesAdded = true;
  return true;
}

// ---- Clip ----

AifMediaClipDesc::AifMediaClipDesc(AifMediaTrackDesc& track)
    : PcmAudioClipDesc<AifMediaObj, AifMediaTrackDesc, AifFixedMediaLookup>(track) {
  // This runs inside the constructor of AifMediaObj, before that object's track pointer is
  // assigned. Code added here must not go through aifTrack().
  AifMediaObj& obj = track.getNativeObj();
  MediaOffsetSummary summary = obj.getOffsetData();
  lookup_ = AifFixedMediaLookup::create(*this, obj.getFp(), summary);
  // A file that already holds samples starts with a created clip; an empty one needs a call of
  // create().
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

bool AifMediaClipDesc::initAudio(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate,
                                 unsigned sampleRate, unsigned bits, unsigned channels) {
  // The fields of p are filled in even when the check then fails, so only the return value tells
  // whether they are usable.
  AudioMediaUtil::initAudio(p, encoding, rate, sampleRate, bits, channels, endianBig);
  return checkParam(p);
}

bool AifMediaClipDesc::checkParam(MediaClipParam const& p) {
  return p.encoding == encodingPcm && AudioMediaUtil::checkPcmParam(p, endianBig);
}

// ---- Track ----

AifMediaTrackDesc::AifMediaTrackDesc(AifMediaObj& obj, bool clipCreated)
    : NativeTrackDesc<AifMediaObj>(obj, AudioMediaUtil::audioTrackParam()), clip(*this) {
  // Matters for a file read with no samples, whose clip constructor left it uncreated; otherwise
  // the call changes nothing.
  if (clipCreated) clip.create();
}

AifMediaTrackDesc::~AifMediaTrackDesc() = default;

// A writer's one clip takes the calls a WAV writer takes: createClip after
// createTrack (which made the clip already) sets the parameters again and
// answers the same clip. A reader's clip is refused as not writable.
MediaClipDesc* AifMediaTrackDesc::createClip(MediaClipParam const& p, OpResult& result) {
  if (!getNativeObj().getDesc().writable) {
    result = aifWarning(MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  // The parameters go first: when they are refused, a new clip stays uncreated and getNumClips
  // still answers 0.
  result = clip.setParam(p);
  if (!result) return nullptr;
  clip.create();
  return &clip;
}

bool AifMediaTrackDesc::setLength(unsigned long long samples) {
  clip.setLength(samples);
  // The clip takes its length in samples, the track in the object's units. The conversion reads
  // the clip's sample rate, which must be set by then; the reader's constructor therefore calls
  // setAudio first.
  FixedPoint<16u> units = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(samples), clip.getSampleRate());
  updateDecodedLength(units.uint64Value());
  return true;
}

// ---- Movie ----

AifMediaObj::AifMediaObj(AudioFileIO* audio, AudioStreamDesc const& d, Reader, OpResult& result)
    : PcmAudioMediaObj(audio, aifNotes, fileTypeAiff, d.sampleRate, false, encodingPcm) {
  AutoRefPtr<BasicFileIO> file = audioFp();
  if (!file.get()) {
    result = aifWarning(MediaCoreOpSubsystem::noFileObject, "AifMediaObj", __LINE__);
    return;
  }
  track = new AifMediaTrackDesc(*this, true);
  result = setAudio(d);
  if (result) aifTrack()->setLength(audio->getNumSamples());
  // A constructor cannot return failure, so trackCount is the mark of success: openReader discards
  // an object where it is still 0.
  if (!result) errorMsg("can't set up aiff media object for %s\n", file->getPath());
  else trackCount = 1;
  desc.setLength(*track);
  file->close();
}

AifMediaObj::AifMediaObj(AudioFileIO* audio, Writer, OpResult& result)
    : PcmAudioMediaObj(audio, aifNotes, fileTypeAiff, 48000, true, encodingPcm) {
  result = OpResult();
  // The clip exists from here on but does not count as created, so the track reports no clips yet.
  track = new AifMediaTrackDesc(*this, false);
}

AifMediaObj::~AifMediaObj() = default;

MediaObj* AifMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  AudioStreamDesc d;
  AudioFileIO* audio = openAudioReader(file, d, AudioFileAifc, aifNotes, result);
  if (!audio) return nullptr;
  AifMediaObj* obj = new AifMediaObj(audio, d, Reader(), result);
  if (obj->trackCount == 0) {
    AudioMediaUtil::discardUncached(obj);
    return nullptr;
  }
  return obj;
}

// The unnamed arguments have no effect: whatever they say, the writer is opened as AudioFileAifc.
MediaObj* AifMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType, bool,
                                      BasicIOTypes::SizeAdvice, char const*) {
  AudioFileIO* audio = openAudioWriter(path, AudioFileAifc, false, aifNotes, "openFileWriter", result);
  return audio ? new AifMediaObj(audio, Writer(), result) : nullptr;
}

MediaObj* AifMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  AudioFileIO* audio = openAudioWriter(nullptr, AudioFileAifc, true, aifNotes, "openMemWriter", result);
  return audio ? new AifMediaObj(audio, Writer(), result) : nullptr;
}

bool AifMediaObj::clipReady() const { return aifTrack()->getAifClip().isCreated(); }

bool AifMediaObj::getFinalFrameLength(unsigned long long& length) const {
  // Preset for each way of returning false. A null audioFile is among them, since dynamic_cast of
  // a null pointer gives null.
  length = ~0ull;
  AifcAudioFileIO const* aif = dynamic_cast<AifcAudioFileIO const*>(audioFile);
  if (desc.writable || !aif || !aif->sizesMatchFile()) return false;
  length = getFrameLength();
  return true;
}

OpResult AifMediaObj::setAudio(AudioStreamDesc const& d) {
  MediaClipParam p(encodingPcm, dataTypeAudio, videoRateUnknown, getOffsetData(), d.sampleRate, 1, d.bitsPerSample,
                   d.bitsPerSample, d.channels, endianBig, 0, 0, AspectRatio());
  // The clip is set before the audio file, so a refusal by setDesc leaves the clip with the new
  // parameters.
  OpResult r = aifTrack()->getAifClip().setParam(p);
  if (!r) return r;
  if (!audioFile->setDesc(d.sampleRate, d.bitsPerSample, d.channels, 0)) {
    FormatStr text("AifMediaObj: invalid sample rate, bps, or # channels (%d,%d,%d)", static_cast<int>(d.sampleRate),
                   static_cast<int>(d.bitsPerSample), static_cast<int>(d.channels));
    return aifNotes.note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "setAudio", __LINE__,
                         text.get());
  }
  return OpResult();
}

namespace {
// The reader at opener priority 1 (a firm signature), the writers at
// creator priority 0.
MediaFormatRegistration<AifMediaObj, AifMediaClipDesc> aifMediaFileInit(fileTypeAiff, 1, 0);
}  // namespace

// Empty because only the reference counts: a call from elsewhere makes the linker take in this
// object file, and with it the static registration above.
void forceLinkAifMediaObj() {}
