// The MPEG-2 elementary-stream media object: opening and creating, the
// track, clip and properties, lengths, and the format's registration.
#include "codecs/mpeg2/mpegmediafile.h"

#include <algorithm>

#include "codecs/mpeg2/mpeges.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaparser.h"
#include "media/mediawriterfile.h"
#include "media/mediaregistrar.h"
#include "streams/bitparse.h"

// Built in this order when the library loads.
DebuggerOn defaultMpegWidth("defaultMpegWidth", 720, DebuggerTypes::Init());
MediaCoreOpSubsystem mpegOpSubsystem("MPEG");

namespace mpegmediafile_detail {

// The limit of openReader's first look, which only decides what kind of stream this is; openByScan
// then reads further if needed.
constexpr unsigned kHeaderProbeBytes = 512;
constexpr unsigned kPicturesWithoutSequence = 50;
// A stream that does not begin with a sequence header is looked for one in
// this much of its start only: a file of another kind is turned away after
// a bounded look, not after reading it whole.
constexpr unsigned kSequenceSearchBytes = 1u << 20;

// Builds this module's results with its subsystem and file name filled in. createTrack also passes
// it to setUpTrack as a function, so a change of signature affects that call too.
OpResult mpegNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mpegOpSubsystem, OpCodeLocation("mpegmediafile", function, line), text);
}

// Indexed by the header's frame rate code, so the order is fixed. Each row holds the rate, the
// sample rate and the ticks per sample, whose quotient is frames per second: 600 / 24 = 25, 2997 /
// 100 = 29.97. Row 0 stands for an unknown rate, and its zero ticks must not be used as a divisor.
MpegMediaObj::RateRow const kRates[9] = {
    {videoRateUnknown, 0, 0}, {videoRate23976, 23976, 1000}, {videoRate24, 2400, 100},
    {videoRate25, 600, 24},   {videoRate2997, 2997, 100},    {videoRate30, 3000, 100},
    {videoRate50, 5000, 100}, {videoRate5994, 5994, 100},    {videoRate60, 6000, 100},
};

// The two user-data records of black and repeat frames (kind 1 and 2):
// time code invalid, every time-code byte marked, captions 0xFF.
struct InitMpegUserData {
  // The fields must all be set before toBytes, because bytes is a separate serialised form that
  // later changes to record would not reach. userData is then set from those bytes.
  explicit InitMpegUserData(VxUdTag kind) {
    MpegEs::SetClosedCaption(&record, 0xFF, 0xFF, 0xFF, 0xFF);
    record.header[7] = static_cast<uint8_t>(kind);
    record.tc.SetInvalid();
    record.mask = 0xFF;
    record.toBytes(bytes);
    userData.setBuf(bytes, MpegVbiUserData::kSize);
  }
  MpegVbiUserData record;
  unsigned char bytes[MpegVbiUserData::kSize];
  MpegUserData userData;
};
InitMpegUserData blackUserData(vxUdTagVbi);
InitMpegUserData repeatUserData(vxUdTagRepeat);

}  // namespace mpegmediafile_detail

// A code above 8 falls back to row 0, so callers can pass the header's value unchecked and test
// for videoRateUnknown.
MpegMediaObj::RateRow MpegMediaObj::rateOf(unsigned code) {
  return code <= 8 ? mpegmediafile_detail::kRates[code] : mpegmediafile_detail::kRates[0];
}

// ---------------------------------------------------------------------------
// Properties

MpegMediaProperties::MpegMediaProperties(MpegMediaTrackDesc& track) : m_track(track) {
  append(MediaProperty(propPPictCount, 0u));
  append(MediaProperty(propBPictCount, 0u));
  append(MediaProperty(propLevelAndProfile, 0u));
  append(MediaProperty(propDecodeDelay, 0u));
}

MpegMediaProperties::~MpegMediaProperties() = default;

// Replaces the value in place. A name that is not in the list gives a warning result and is not
// added.
OpResult MpegMediaProperties::set(MediaProperty const& p) {
  MediaProperty* held = find(p.getName());
  if (!held)
    return mpegmediafile_detail::mpegNote(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "set", __LINE__);
  *held = p;
  return OpResult();
}

// Sets the P count first and stops if that is refused. If only the B count is refused, the new P
// count stays on the track although the function returns false. Each result is discarded once its
// outcome has been read.
bool setGopStructure(MediaTrackDesc& track, unsigned char nP, unsigned char nB) {
  OpResult r = track.setProperty(MediaPropertyList::PPictCountProp(nP));
  if (!r) {
    r.discard();
    return false;
  }
  r = track.setProperty(MediaPropertyList::BPictCountProp(nB));
  bool const ok = r.success();
  r.discard();
  return ok;
}

// Narrows both property values to 8 bits, so a count has to stay within 0 to 255 to come back
// unchanged. The return value is true whatever the track holds.
bool getGopStructure(MediaTrackDesc& track, unsigned char& nP, unsigned char& nB) {
  nP = static_cast<unsigned char>(track.get(MediaPropertyEnum::pPictCount).value());
  nB = static_cast<unsigned char>(track.get(MediaPropertyEnum::bPictCount).value());
  return true;
}

// ---------------------------------------------------------------------------
// The clip

MpegMediaClipDesc::MpegMediaClipDesc(MpegMediaTrackDesc& track, MpegSeqHeader const& header)
    : RawEssenceClipDesc<MpegMediaObj, MpegMediaTrackDesc, MpegMediaLookup>(track) {
  makeLookup();
  MpegMediaObj& obj = getNativeObj();
  setMediaId(obj.getMediaId(0));
  setBitrate(static_cast<unsigned>(header.data.bitRate));
  setEncoding(encodingMpeg);
  // An unknown rate skips the sample rate and ticks below, so row 0's zeros are not written into
  // the clip.
  MpegMediaObj::RateRow const rate = MpegMediaObj::rateOf(header.data.frameRate);
  inheritVideoRate(rate.videoRate);
  setChannels(1);
  if (rate.videoRate != videoRateUnknown) {
    setSampleRate(rate.sampleRate);
    setTicksPerSample(rate.ticksPerSample);
  }
  // Indexed by the chroma format code: 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4. Any other value
  // leaves the clip's chroma as it was.
  static MediaChromaSample const kChroma[4] = {chromaNone, chroma420, chroma422, chroma444};
  if (header.ext.chromaFormat >= 1 && header.ext.chromaFormat <= 3) setChroma(kChroma[header.ext.chromaFormat]);
  setVscan(header.ext.progressiveSequence ? scanProgressive : scanInterlaced);
  acceptBitrate();
  // Puts the values gathered from the header through the same check as setParam. A constructor has
  // no result to return, so a mismatch is only logged and the clip exists all the same.
  MediaClipParam param(*this);
  if (!checkParam(param))
    errorMsg("MpegMediaClipDesc::ctor: parameters from %s invalid\n", obj.getPath(nullptr) ? obj.getPath(nullptr) : "");
}

// For a track made without a sequence header: only the encoding is known yet, and the remaining
// parameters come through setParam.
MpegMediaClipDesc::MpegMediaClipDesc(MpegMediaTrackDesc& track)
    : RawEssenceClipDesc<MpegMediaObj, MpegMediaTrackDesc, MpegMediaLookup>(track) {
  makeLookup();
  setEncoding(encodingMpeg);
}

// The clip owns the validation parser; deleting it is harmless if none was ever made, since delete
// accepts null.
MpegMediaClipDesc::~MpegMediaClipDesc() { delete m_validationParser; }

// The creation result is dropped, so a failure shows only as a missing lookup. That is why users
// of the lookup test the pointer first.
void MpegMediaClipDesc::makeLookup() {
  OpResult r;
  lookup_ = MpegMediaLookup::create(*this, r);
  r.discard();
}

// Checks the parameters before the base class takes them, so a bad set is turned away with the
// clip unchanged. The lookup gets the sequence coding last, once everything else has been
// accepted.
OpResult MpegMediaClipDesc::setParam(MediaClipParam const& param) {
  using mpegmediafile_detail::mpegNote;
  if (!checkParam(param))
    return mpegNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) {
    r.deliverNote(true);
    return r;
  }
  // checkParam has already held the parameters to video; this looks at the track's own type, which
  // that check does not see.
  if (getNativeTrack().getType() == dataTypeAudio)
    return mpegNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  acceptBitrate();
  if (MpegMediaLookup* lookup = getNativeLookup()) lookup->setSequenceCoding(param.sequenceCoding);
  return OpResult();
}

// Accepts video with a known chroma whose sample rate divided by ticks agrees with the named rate
// to within 0.001 frames per second. For example, 3000 / 100 = 30 declared as a 25 frame rate is
// off by 5 and fails.
bool MpegMediaClipDesc::checkParam(MediaClipParam const& param) {
  static FixedPoint<16u> const tolerance = FixedPoint<16u>(1) / 1000u;
  // The zero test on the ticks has to come before the division below.
  if (param.dataType != dataTypeVideo || param.chroma == chromaNone || param.ticksPerSample == 0) return false;
  FixedPoint<16u> const rate = FixedPoint<16u>(param.sampleRate) / param.ticksPerSample;
  FixedPoint<16u> const real = MediaObj::getRealVideoRate(param.videoRate);
  // Subtracts the smaller from the larger, so the difference never has to be negative.
  FixedPoint<16u> const diff = rate > real ? rate - real : real - rate;
  return !(diff > tolerance);
}

// Fills param with the defaults for a rate; the encoding argument is ignored and MPEG is used.
// Every field is written before the check, so param is filled even when the return value is false.
bool MpegMediaClipDesc::initVideo(MediaClipParam& param, MediaEncodingType, MediaVideoRate rate) {
  param.encoding = encodingMpeg;
  param.dataType = dataTypeVideo;
  param.videoRate = rate;
  param.chroma = chroma420;
  param.maxBitsPerSample = 0;
  param.bitsPerUnit = 0;
  param.bitrate = 0;
  param.channels = 1;
  // These four rates get 576 lines and the others 480.
  bool const tall = rate == videoRate25 || rate == videoRate23976 || rate == videoRate24 || rate == videoRate50;
  param.height = tall ? 576 : 480;
  // With 100 ticks per sample, the sample rate is a hundred times the frame rate: 25 gives 2500.
  param.sampleRate = (MediaObj::getRealVideoRate(rate) * 100).uintValue();
  param.ticksPerSample = 100;
  param.width = defaultMpegWidth.get();
  param.vscan = scanInterlaced;
  return checkParam(param);
}

// Without force the length only grows, so a low count cannot shorten the clip; with force it takes
// the count as given. The return value is in ticks, not frames: 250 frames of 24 ticks give 6000.
// If the clip already held 300 frames, an unforced 250 would return 7200.
unsigned long long MpegMediaClipDesc::update(unsigned long long count, bool force) {
  if (force || m_edit.getLength() < count) {
    m_edit.setLength(count);
    setLength(m_edit.getLength());
  }
  return getLength() * getTicksPerSample();
}

// ---------------------------------------------------------------------------
// The track

namespace mpegmediafile_detail {

// A function rather than statements in the constructors, because the base class needs the finished
// parameters in the initialiser list.
MediaClipParam videoTrackParam(MediaVideoRate rate, unsigned width, unsigned height) {
  return MediaClipParam(encodingMpeg, dataTypeVideo, rate, width, height, AspectRatio());
}

}  // namespace mpegmediafile_detail

MpegMediaTrackDesc::MpegMediaTrackDesc(MpegMediaObj& obj, MpegSeqHeader const& header)
    : RawEssenceTrackDesc(obj, mpegmediafile_detail::videoTrackParam(MpegMediaObj::rateOf(header.data.frameRate).videoRate,
                                                                     header.data.horizontalSize,
                                                                     header.data.verticalSize)),
      m_clip(*this, header),
      m_properties(*this) {
  // Indexed by the header's aspect code; codes above 3 leave the aspect the track already has.
  static MediaAspectRatio const kAspect[4] = {aspectUnknown, aspectOther, aspect4x3, aspect16x9};
  if (header.data.aspectRatio <= 3) setAspectRatio(kAspect[header.data.aspectRatio]);
}

MpegMediaTrackDesc::MpegMediaTrackDesc(MpegMediaObj& obj)
    : RawEssenceTrackDesc(obj, mpegmediafile_detail::videoTrackParam(videoRateUnknown, 0, 0)),
      m_clip(*this),
      m_properties(*this) {}

// The parameters describe the track only. The clip starts without them and gets its own in
// createClip.
MpegMediaTrackDesc::MpegMediaTrackDesc(MpegMediaObj& obj, MediaClipParam const& param)
    : RawEssenceTrackDesc(obj, param), m_clip(*this), m_properties(*this) {}

MpegMediaTrackDesc::~MpegMediaTrackDesc() = default;

AutoRefPtr<BasicFileIO> MpegMediaTrackDesc::openMediaId(OpResult& result) {
  MpegMediaObj& obj = getNativeObj();
  return obj.open(obj.getMediaId(0), MediaAgent(), MediaObj::readOnlyMode, result);
}

// Hands out the track's one clip after checking that the object is writable and nothing is
// recorded yet. The pointer is to a member, so the track keeps ownership and the caller must not
// delete it.
MediaClipDesc* MpegMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  using mpegmediafile_detail::mpegNote;
  if (!getNativeObj().getDesc().writable) {
    result = mpegNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  // A writer over an existing file (opened without create) would record
  // after what it found there, onto a file it did not make: only an empty
  // file takes a clip.
  OpResult opened;
  AutoRefPtr<BasicFileIO> file = openMediaId(opened);
  opened.discard();
  // A file that cannot be opened counts as holding nothing, so this alone does not refuse the
  // clip.
  bool const holdsBytes = file.get() && file->size() > 0;
  // Closed before any return below, since the file was opened only to learn its size.
  if (file.get()) file->close();
  if (getLength() != 0 || holdsBytes) {
    result = mpegNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "createClip", __LINE__);
    return nullptr;
  }
  // The reason for a refusal is dropped and replaced by a general error that names createClip.
  OpResult r = m_clip.setParam(param);
  if (!r) {
    r.discard();
    result = mpegNote(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "createClip", __LINE__);
    return nullptr;
  }
  m_clip.setMediaId(getNativeObj().getMediaId(0));
  result = OpResult();
  return &m_clip;
}

// Fills the list on the first call and returns the same list afterwards, so the values are those
// the lookup gave at that moment. The lock keeps two threads from filling it together.
MediaPropertyList const* MpegMediaTrackDesc::getProperties() const {
  MpegMediaObj::Hold hold(getNativeObj().getLock());
  if (!m_propertiesFilled) {
    // Set before the lookup is tested: with no lookup, the zeros from the constructor stay and
    // later calls do not try again.
    m_propertiesFilled = true;
    if (MpegMediaLookup const* lookup = m_clip.getNativeLookup()) {
      m_properties.set(MediaPropertyList::PPictCountProp(lookup->getNP())).discard();
      m_properties.set(MediaPropertyList::BPictCountProp(lookup->getNB())).discard();
      m_properties.set(MediaPropertyList::LevelAndProfileProp(lookup->getLevelAndProfile())).discard();
      m_properties.set(MediaPropertyList::DecodeDelayProp(lookup->getDecodeDelay())).discard();
    }
  }
  return &m_properties;
}

bool MpegMediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  return CodecMediaUtil::recordThroughLookup(*this, m_clip, request, where, result);
}

// Works only on a track that is video when called. The outcomes of takeParams and setParam are
// discarded, so true means that the settings were attempted, not that the clip accepted them.
bool MpegMediaTrackDesc::setStd(MediaVideoRate rate, MediaDataType type) {
  if (getType() != dataTypeVideo) return false;
  MediaClipParam param;
  MpegMediaClipDesc::initVideo(param, encodingMpeg, rate);
  param.dataType = type;
  takeParams(type, param.width, param.height, getAspect(), getOwnVideoRate(), nullptr, "setStd").discard();
  m_clip.setParam(param).discard();
  return true;
}

// The clip counts in its own ticks and the movie in its own time scale, so the length is converted
// and rounded. 6000 ticks at 600 per second are 10 seconds, which the movie then expresses in its
// units.
unsigned MpegMediaTrackDesc::update(MediaMovieDesc& movie, unsigned long long count, bool force) {
  unsigned long long const ticks = m_clip.update(count, force);
  unsigned const length = movie.convertFrom(FixedPoint<16u>(ticks), m_clip.getSampleRate()).round().uint32Value();
  updateDecodedLength(length);
  return length;
}

// ---------------------------------------------------------------------------
// The movie

MpegMediaObj::MpegMediaObj(AutoRefPtr<BasicFileIO> file, MpegSeqHeader const& header)
    : RawEssenceMediaObj(file.get() ? file->getVersion() : 0, (header.realFrameRate() * 100).uintValue(), false,
                         encodingMpeg, rateOf(header.data.frameRate).videoRate, 0) {
  // Counts the track built below, which makes createTrack refuse another one on an object opened
  // for reading.
  m_numTracks = 1;
  // Must come before the track is built, because the clip's constructor asks this object for media
  // id 0.
  if (file.get()) m_mediaId = allocMediaId(file);
  m_track = new MpegMediaTrackDesc(*this, header);
  update(0, false);
}

// The form for writing: m_numTracks is not raised, so createTrack can still set up the track made
// here. The file may be null, as for a memory writer, and then no media id is allocated.
MpegMediaObj::MpegMediaObj(AutoRefPtr<BasicFileIO> file)
    : RawEssenceMediaObj(file.get() ? file->getVersion() : 0, 600, true, encodingMpeg, videoRateUnknown, 0) {
  if (file.get()) m_mediaId = allocMediaId(file);
  m_track = new MpegMediaTrackDesc(*this);
  update(0, false);
}

MpegMediaObj::~MpegMediaObj() = default;

// Tries the lookup first, but only when reading and only for samples of this object's own file.
// Whatever the lookup does not serve goes to the base class.
OpResult MpegMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  MpegMediaLookup const* lookup = m_track.get() ? m_track->getMpegLookup() : nullptr;
  if (lookup && !m_desc.writable && sample.mediaId == getMediaId(0) && lookup->readWalked(sample, buffer))
    return OpResult();
  return MediaObj::vsRead(sample, buffer);
}

// Brings the length up to date before reporting the version, hence the const_cast. update takes
// the same lock again, so it must be one that its holder can enter twice.
unsigned long long MpegMediaObj::getVersion() const {
  Hold hold(m_lock);
  const_cast<MpegMediaObj*>(this)->update(static_cast<unsigned>(getFrameLength()), false);
  return MediaObj::getVersion();
}

// Settles the length from the caller's count and the lookup's estimate. A final count is taken as
// it is. When reading, the estimate replaces the count. When writing, the larger counts: 100
// against an estimate of 120 gives a forced 120, while 100 against 90 passes 100 unforced, which
// can only lengthen the clip.
void MpegMediaObj::update(unsigned count, bool final) {
  Hold hold(m_lock);
  if (!m_track.get()) return;
  unsigned long long n = count;
  if (!final) {
    MpegMediaLookup* lookup = m_track->getMpegLookup();
    unsigned long long const estimate = lookup ? lookup->estimateLength() : 0;
    if (!m_desc.writable || estimate > n) {
      n = estimate;
      final = true;
    }
  }
  m_track->update(m_desc, n, final);
  // Comes after the track's update, because the movie's length is taken from the track.
  m_desc.setLength(*m_track);
}

// The length is known for good only when reading and once the lookup has reached the end of the
// data. Until then the caller gets false and an all-ones length.
bool MpegMediaObj::getFinalFrameLength(unsigned long long& length) const {
  length = ~0ull;
  Hold hold(m_lock);
  MpegMediaLookup const* lookup = m_track.get() ? m_track->getMpegLookup() : nullptr;
  if (m_desc.writable || !lookup || !lookup->endOfData()) return false;
  length = getFrameLength();
  return true;
}

// One track is the limit: the request is allowed only while m_numTracks is 0 and the parameters
// suit this format.
MediaTrackDesc* MpegMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  return setUpTrack(param, trackTakes(param) && m_numTracks == 0, result, mpegmediafile_detail::mpegNote);
}

OpResult MpegMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  if (m_track.get()) {
    // The inner scope releases the lock before the base class closes the file.
    Hold hold(m_lock);
    if (MpegMediaLookup* lookup = m_track->getMpegLookup()) lookup->close();
  }
  return MediaObj::close(id, agent);
}

// ---------------------------------------------------------------------------
// Opening and creating

namespace mpegmediafile_detail {

// Scans the start of the stream (the first size bytes, at most
// kSequenceSearchBytes) for its first sequence header; null (with the
// result) when there is none, or none before the 50th picture.
MediaObj* openByScan(AutoRefPtr<BasicFileIO> file, unsigned long long size, OpResult& result) {
  // Compared in 64 bits before narrowing, so a file over 4 GB is cut to the search limit instead
  // of wrapping to a small number.
  unsigned const n = static_cast<unsigned>(std::min<unsigned long long>(size, kSequenceSearchBytes));
  AutoArrayPtr<char> head = MediaObj::readRawHeader(file, n, result);
  if (!head.get()) return nullptr;
  // The parser reads straight from head's buffer, so head has to outlive scan; it does, being
  // declared first.
  simpleSgl_s piece{reinterpret_cast<unsigned char*>(head.get()), n};
  BitChunkParser scan(1, &piece);
  unsigned pictures = 0;
  for (;;) {
    // 0 means that the bytes ran out without another start code, which ends the loop.
    unsigned const code = nextMpegStartCode(scan);
    if (code == 0) {
      result = mpegNote(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__,
                        "can't find a sequence header");
      return nullptr;
    }
    if (code == mpegScSequence) {
      MpegSeqHeader header;
      if (!header.decode(scan, nullptr)) {
        result = mpegNote(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__,
                          "can't parse sequence header");
        return nullptr;
      }
      result = OpResult();
      return new MpegMediaObj(file, header);
    }
    // Only picture start codes raise the count; other codes are passed over. Up to 49 pictures may
    // precede the sequence header, and the 50th ends the search.
    if (code == mpegScPicture && ++pictures >= kPicturesWithoutSequence) {
      FormatStr text("MpegMediaObj: cannot find sequence header after %d frames in %s", kPicturesWithoutSequence,
                     file->getPath() ? file->getPath() : "");
      result = mpegNote(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__,
                        text.get());
      return nullptr;
    }
  }
}

}  // namespace mpegmediafile_detail

// Decides from the first start code in the probe. A sequence header opens the stream at once, a
// program stream is refused, and anything else plausible goes to openByScan. A null file returns
// null without touching the result.
MediaObj* MpegMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using mpegmediafile_detail::mpegNote;
  if (!file.get()) return nullptr;
  // The probe reads what the file holds of its first 512 bytes: zeros past
  // a short file's end could complete a start code prefix.
  long long const size = file->open() ? file->size() : 0;
  // A 300-byte file is probed for 300 bytes. An empty or unopenable one still asks for 1 byte, so
  // that readRawHeader deals with the failure and sets the result.
  unsigned const n =
      size > 0 ? static_cast<unsigned>(std::min<long long>(size, mpegmediafile_detail::kHeaderProbeBytes)) : 1;
  AutoArrayPtr<char> head = MediaObj::readRawHeader(file, n, result);
  if (!head.get()) return nullptr;
  simpleSgl_s piece{reinterpret_cast<unsigned char*>(head.get()), n};
  BitChunkParser probe(1, &piece);
  unsigned const code = nextMpegStartCode(probe);
  // A program stream (a pack or system header, or a PES packet first) holds
  // the video among other streams' packets. Read as one elementary stream it
  // would give pictures with packet headers inside and lose the sound, so it
  // is refused as a kind of file this reader does not read.
  if (code == 0x1BA || code == 0x1BB || (code >= 0x1BD && code <= 0x1EF)) {
    FormatStr text("MpegMediaObj: %s is an MPEG program stream, which is not read",
                   file->getPath() ? file->getPath() : "");
    result = mpegNote(OpResult::WarningType, MediaCoreOpSubsystem::unsupportedMediaType, "openReader", __LINE__,
                      text.get());
    return nullptr;
  }
  // Start codes with no branch of their own below count as acceptable here and lead to the scan;
  // finding none at all is a refusal.
  bool decoded = code != 0;
  if (code == mpegScSequence) {
    MpegSeqHeader header;
    if (header.decode(probe, nullptr)) {
      result = OpResult();
      return new MpegMediaObj(file, header);
    }
    // A sequence header that does not parse is refused here, without a search for a later one.
    decoded = false;
  } else if (code == mpegScGop) {
    // The GOP or picture header is decoded only to see that it is well formed; its values are
    // dropped, as the object needs a sequence header to be built.
    MpegGopHeader gop;
    decoded = gop.decode(probe, nullptr);
  } else if (code == mpegScPicture) {
    MpegPictHeader picture;
    decoded = picture.decode(probe, nullptr);
  }
  if (!decoded) {
    result = mpegNote(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__);
    return nullptr;
  }
  // The scan starts again from the beginning of the file, not from where the probe stopped.
  return mpegmediafile_detail::openByScan(file, size > 0 ? static_cast<unsigned long long>(size) : 0, result);
}

MediaObj* MpegMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                       bool create, BasicIOTypes::SizeAdvice, char const*) {
  // With create false an existing file may be opened, and createClip later refuses it if it holds
  // data. On failure the result has been passed to open, so only null is returned here.
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("MpegMediaObj", path, create, BasicIOTypes::lgStripe, mpegOpSubsystem,
                            OpCodeLocation("mpegmediafile", "openFileWriter", __LINE__), result);
  if (!file.get()) return nullptr;
  return new MpegMediaObj(file);
}

// A writer with no file behind it: the constructor then uses version 0 and allocates no media id.
MediaObj* MpegMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new MpegMediaObj(AutoRefPtr<BasicFileIO>());
}

// ---------------------------------------------------------------------------
// Registration

namespace mpegmediafile_detail {

// A namespace-scope object, so its constructor registers the format during static initialisation,
// before anyone asks for this file type.
MediaFormatRegistration<MpegMediaObj, MpegMediaClipDesc> mpegMediaFileInit(fileTypeM2v, CodecMediaUtil::kPriority,
                                                                           CodecMediaUtil::kPriority);

}  // namespace mpegmediafile_detail

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkMpegMediaObj() {}
