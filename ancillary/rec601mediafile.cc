// The Rec. 601 media object: frame sizes, detection by the file's size,
// the parameters of writers, black frames and registration.
#include "ancillary/rec601mediafile.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"

// The results built by note() and the refusals of the shared file-writer helper both carry this
// subsystem.
MediaCoreOpSubsystem rec601OpSubsystem("REC601");

namespace rec601mediafile_detail {

// Also handed to shared helpers as a function pointer, where the default for text does not apply
// and they must pass it themselves.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, rec601OpSubsystem, OpCodeLocation("rec601mediafile", function, line), text);
}

unsigned const kLines2997 = 486;
unsigned const kLines25 = 576;
// The 29.97 Hz picture height of writers, whose frames detection also knows.
unsigned const kLines480 = 480;

// Black in 4:2:2 as whole 32-bit words: 8 bits Cb Y Cr Y = 80 10 80 10;
// 10 bits packed, chroma 512 and luma 64, two words stored little-endian.
unsigned char const kBlack8[4] = {0x80, 0x10, 0x80, 0x10};
unsigned char const kBlack10[8] = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};

}  // namespace rec601mediafile_detail

unsigned rec601SampleSize(MediaVideoRate rate, unsigned lines, unsigned depth) {
  using namespace rec601mediafile_detail;
  if (lines == 0) {
    if (rate == videoRate2997 || rate == videoRate5994)
      lines = kLines2997;
    else if (rate == videoRate25 || rate == videoRate50)
      lines = kLines25;
    else
      lines = 1;
  }
  if (depth == 8) return lines * 1440 + 128;
  if (depth == 10) return lines * 5760 / 3 + 128;
  return 0;
}

// ---------------------------------------------------------------------------
// The clip

Rec601MediaClipDesc::Rec601MediaClipDesc(Rec601MediaTrackDesc& track, unsigned long long fileSize)
    : RawMediaClipDesc(track) {
  m_edit = MediaEditDesc();
  // Claims the clip at once, so a later createClip cannot hand out the clip of a file being read.
  create();
  MediaOffsetSummary summary = createOffsetData(track, fileSize);
  makeLookup(summary);
  update(summary.numSamples);
  // Media id 0 exists only after the object's takeFile, so the object must take its file before it
  // makes the track.
  setMediaId(getNativeObj().getMediaId(0));
}

Rec601MediaClipDesc::Rec601MediaClipDesc(Rec601MediaTrackDesc& track) : RawMediaClipDesc(track) {
  m_edit = MediaEditDesc();
  makeLookup(MediaOffsetSummary());
  setMediaId(getNativeObj().getMediaId(0));
}

Rec601MediaClipDesc::~Rec601MediaClipDesc() = default;

// Runs while the track is still being constructed; only the track's base, which supplies rate and
// height, is complete by then. The count is of whole frames at 8 bits, 8295680 / 829568 = 10, and
// the lookup may be resized later by configNewSize.
MediaOffsetSummary Rec601MediaClipDesc::createOffsetData(Rec601MediaTrackDesc const& track,
                                                         unsigned long long fileSize) {
  unsigned size = rec601SampleSize(track.getVideoRate(), track.getHeight(), 8);
  return MediaOffsetSummary(size, 0, fileSize / size, fileSize, false);
}

bool Rec601MediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate) {
  unsigned size = rec601SampleSize(rate, 0, 8);
  p.offsetSummary = MediaOffsetSummary(size, 0, 0, 0, false);
  p.encoding = encodingRec601;
  p.videoRate = rate;
  p.dataType = dataTypeVideo;
  p.chroma = chroma422;
  p.maxBitsPerSample = RawMediaUtil::maxBitsPerSample(size);
  p.bitsPerUnit = 8;
  p.channels = 1;
  p.width = 720;
  if (rate == videoRate25 || rate == videoRate50) {
    p.height = rec601mediafile_detail::kLines25;
    p.sampleRate = 600;
    p.ticksPerSample = 24;
  } else {
    p.height = rec601mediafile_detail::kLines480;
    p.sampleRate = 2997;
    p.ticksPerSample = 100;
  }
  p.bitrate = RawMediaUtil::bitrate(size, p.sampleRate, p.ticksPerSample);
  return checkParam(p);
}

bool Rec601MediaClipDesc::checkParam(MediaClipParam const& p) {
  // Other depths have no frame size.
  if (p.dataType != dataTypeVideo || (p.bitsPerUnit != 8 && p.bitsPerUnit != 10)) return false;
  // The named rate and the quotient must agree exactly. 600 / 24 passes as 25 and 2997 / 100 as
  // 29.97, but 30000 / 1001 truncates to 1964115 / 65536 instead of 1964113 and is refused.
  FixedPoint<16u> q = RawMediaUtil::frameRateOf(p);
  if (p.videoRate == videoRate25) return RawMediaUtil::isRate(q, 25);
  if (p.videoRate == videoRate2997) return RawMediaUtil::isRate(q, 29.97);
  return false;
}

// Refused parameters leave the clip as it was, because the check precedes every change. The base
// must take them before configNewSize, which reads the new depth, sample rate and ticks back from
// the clip.
OpResult Rec601MediaClipDesc::setParam(MediaClipParam const& param) {
  if (getNativeTrack().getType() == dataTypeAudio || !checkParam(param))
    return rec601mediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                        __LINE__);
  OpResult r = takeParamKeepingExtent(param);
  if (!r) return r;
  setMinSamples(1);
  configNewSize();
  return OpResult();
}

// Brings bit rate, maximum sample size and lookup into line with the current height and depth.
// Call it after any change to either; setParam does so itself, setLines does not.
void Rec601MediaClipDesc::configNewSize() {
  Rec601MediaTrackDesc const& track = getNativeTrack();
  // A reader keeps the lines its file's size showed.
  unsigned lines = getNativeObj().fileLines();
  if (lines == 0) lines = track.getHeight();
  unsigned size = rec601SampleSize(track.getVideoRate(), lines, getBitsPerUnit());
  // A depth without a frame size leaves the previous sizes standing, so the lookup does not get a
  // size of zero.
  if (size == 0) return;
  setBitrate(RawMediaUtil::bitrate(size, getSampleRate(), getTicksPerSample()));
  setMaxBitsPerSample(RawMediaUtil::maxBitsPerSample(size));
  MediaOffsetSummary s = summary();
  s.updateSampleSize(size);
  updateLookup(s);
}

// Fills buffer with as many whole frames of black as fit in duration, and returns false if there
// are none, if the lookup has no size or if the buffer cannot hold them. The start time and the
// last argument play no part.
bool Rec601MediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration,
                                    bool) const {
  unsigned long long frames = RawMediaUtil::samplesIn(duration, getTicksPerSample());
  unsigned size = fixedSize();
  if (frames == 0 || size == 0) return false;
  unsigned long long bytes = frames * size;
  // The limit is checked on the 64-bit product, before the cast that resize needs could cut it.
  if (bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem()) return false;
  unsigned char const* pattern = getBitsPerUnit() == 8 ? rec601mediafile_detail::kBlack8
                                                       : rec601mediafile_detail::kBlack10;
  unsigned period = getBitsPerUnit() == 8 ? 4 : 8;
  unsigned char* mem = buffer.getMem();
  // Every whole word; the pattern's period divides 8, so word i takes the
  // pattern at (4 i) mod period.
  unsigned words = static_cast<unsigned>(bytes / 4);
  // Frame sizes are multiples of 8, so no bytes are left over at the end and each frame starts in
  // phase with the pattern. At 10 bits word 3, at byte 12, takes the pattern from byte 4; at 8
  // bits it takes it from byte 0.
  for (unsigned i = 0; i < words; ++i) memcpy(mem + 4ull * i, pattern + (4u * i) % period, 4);
  return true;
}

// ---------------------------------------------------------------------------
// The track

Rec601MediaTrackDesc::Rec601MediaTrackDesc(Rec601MediaObj& obj, unsigned long long fileSize)
    : RawEssenceTrackDesc(obj), m_clip(*this, fileSize), m_numClips(1) {
  setUp();
}

Rec601MediaTrackDesc::Rec601MediaTrackDesc(Rec601MediaObj& obj)
    : RawEssenceTrackDesc(obj), m_clip(*this), m_numClips(0) {
  setUp();
}

Rec601MediaTrackDesc::~Rec601MediaTrackDesc() = default;

// The track takes the parameters before the clip, because the clip's setParam asks the track for
// its type and height. The results are dropped: at a rate that checkParam refuses, the clip simply
// stays as constructed.
void Rec601MediaTrackDesc::setUp() {
  MediaClipParam param;
  Rec601MediaClipDesc::initVideo(param, encodingRec601, getVideoRate());
  NativeTrackDesc::setParam(param).discard();
  m_clip.setParam(param).discard();
}

// Claims the track for createTrack, once. A reader's track starts with one clip, so the claim
// fails there.
bool Rec601MediaTrackDesc::create() {
  if (m_numClips != 0) return false;
  m_numClips = 1;
  return true;
}

MediaClipDesc* Rec601MediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  bool writable = getNativeObj().getDesc().writable;
  // Writability is tested first, so a read-only object does not use up the claim. The claim comes
  // before the parameters are tried: after one refusal by setParam, later calls fail too.
  if (writable && m_clip.create()) {
    OpResult r = m_clip.setParam(param);
    if (r) {
      result = OpResult();
      return &m_clip;
    }
    // The clip's own error is dropped; the caller sees unknownError from the note below.
    r.discard();
  }
  result = rec601mediafile_detail::note(
      OpResult::WarningType, writable ? MediaCoreOpSubsystem::unknownError : MediaCoreOpSubsystem::fileNotWritable,
      "createClip", __LINE__);
  return nullptr;
}

// Resets track and clip to the 8-bit defaults of rate, so a depth or line count set earlier must
// be applied again afterwards. False can come after the track has already changed, when only the
// clip refuses, as it does for 50 Hz.
bool Rec601MediaTrackDesc::setVideoRate(MediaVideoRate rate, MediaDataType type) {
  if (getType() != dataTypeVideo) return false;
  if (type != dataTypeUnknown && type != getType())
    takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr, "setVideoRate").discard();
  inheritVideoRate(rate);
  MediaClipParam param;
  Rec601MediaClipDesc::initVideo(param, encodingRec601, rate);
  OpResult r = NativeTrackDesc::setParam(param);
  bool ok = r.success();
  r.discard();
  if (!ok) return false;
  r = m_clip.setParam(param);
  ok = r.success();
  r.discard();
  return ok;
}

// Changes only the track's height. The clip's sizes follow when configNewSize is called next.
void Rec601MediaTrackDesc::setLines(unsigned lines) {
  takeParams(getType(), getWidth(), lines, getAspect(), getOwnVideoRate(), nullptr, "setLines").discard();
}

void Rec601MediaTrackDesc::update(unsigned long long n) {
  m_clip.update(n);
  // The length is first counted in the clip's ticks, 10 frames at 25 Hz being 240 ticks of 1/600
  // second, then converted for the movie and rounded to a whole number.
  unsigned long long ticks = n * m_clip.getTicksPerSample();
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(ticks), m_clip.getSampleRate());
  updateDecodedLength(length.round().uint64Value());
}

// ---------------------------------------------------------------------------
// The movie

Rec601MediaObj::Rec601MediaObj(OpenAsWriter)
    : RawMediaObj(0, 2997, true, encodingRec601, videoRate2997, 0) {
  // The track is made up front but not yet counted in m_numTracks; createTrack hands it out later.
  m_track = new Rec601MediaTrackDesc(*this);
  setVideoRate(m_desc.standard);
  notifyLength(*m_track);
}

Rec601MediaObj::Rec601MediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter)
    : RawMediaObj(file->getVersion(), 2997, true, encodingRec601, videoRate2997, 0) {
  // Must precede the track, whose clip asks for media id 0 while it is constructed. The file must
  // not be null, since the initialiser above already reads its version.
  takeFile(file);
  m_track = new Rec601MediaTrackDesc(*this);
  setVideoRate(m_desc.standard);
  finish(file);
}

Rec601MediaObj::Rec601MediaObj(AutoRefPtr<BasicFileIO> file, OpenAsReader)
    : RawMediaObj(file->getVersion(), 2997, false, encodingRec601, getRateFromSize(*file), 0) {
  // A file being read has its track from the start, which also makes createTrack refuse.
  m_numTracks = 1;
  takeFile(file);
  // The base needed only the rate; this second pass keeps the line count. It must be set before
  // the track is made, because the clip's first setParam already sizes frames through
  // configNewSize.
  getRateFromSize(m_size, m_fileLines);
  m_track = new Rec601MediaTrackDesc(*this, m_size);
  setVideoRate(m_desc.standard);
  if (m_fileLines != 0) {
    // The parameters of the rate name 480 lines at 29.97 Hz; the file's
    // frames show what it holds.
    m_track->setLines(m_fileLines);
    m_track->configNewSize();
  }
  // The count is read back from the lookup only now, after the last change of frame size, so that
  // clip and track lengths match the final summary.
  m_track->update(m_track->getRec601Clip().summary().numSamples);
  finish(file);
}

Rec601MediaObj::~Rec601MediaObj() = default;

// Comes last in the file constructors: the track's length must be settled before the movie takes
// it, and the file's size and media id must be taken before the file is closed.
void Rec601MediaObj::finish(AutoRefPtr<BasicFileIO> const& file) {
  m_desc.setLength(*m_track);
  notifyLength(*m_track);
  // The framework reopens the file for sample I/O.
  if (file.get()) file->close();
}

MediaTrackDesc* Rec601MediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  // The claim stands last in the condition, so parameters the track does not take leave it free
  // for another call.
  return setUpTrack(param, m_numTracks == 0 && trackTakes(param) && m_track->create(), result,
                    rec601mediafile_detail::note);
}

bool Rec601MediaObj::setVideoRate(MediaVideoRate rate) {
  return m_track.get() && m_track->setVideoRate(rate, dataTypeVideo);
}

// Finds the rate and line count whose 8-bit frame size divides size. 8295680 is no multiple of
// 699968 (486 lines) but is 10 times 829568, so it means 576 lines at 25 Hz. An empty file or one
// without a match gives an unknown rate and 0 lines.
MediaVideoRate Rec601MediaObj::getRateFromSize(unsigned long long size, unsigned& lines) {
  using namespace rec601mediafile_detail;
  struct Detect {
    unsigned lines;
    MediaVideoRate rate;
  };
  // In this order: a size that is a multiple of two frame sizes takes the first.
  static Detect const kDetect[] = {
      {kLines2997, videoRate2997}, {kLines25, videoRate25}, {kLines480, videoRate2997}};
  for (Detect const& d : kDetect) {
    unsigned frame = rec601SampleSize(d.rate, d.lines, 8);
    if (size != 0 && size % frame == 0) {
      lines = d.lines;
      return d.rate;
    }
  }
  lines = 0;
  return videoRateUnknown;
}

MediaVideoRate Rec601MediaObj::getRateFromSize(BasicFileIO& file) {
  long long size = file.size();
  unsigned lines = 0;
  // A negative size counts as empty and so yields the unknown rate.
  return getRateFromSize(size > 0 ? static_cast<unsigned long long>(size) : 0, lines);
}

MediaObj* Rec601MediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  if (!file.get()) {
    result = rec601mediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader",
                                          __LINE__);
    return nullptr;
  }
  // Turns away empty files and directories first, so the size check below sees only a file with
  // content.
  if (!RawMediaUtil::readable(*file, result, rec601mediafile_detail::note)) return nullptr;
  // Without a header only the size tells a Rec. 601 file: one that is no
  // whole number of frames of a known size holds no frame to read.
  if (getRateFromSize(*file) == videoRateUnknown) {
    FormatStr text("%s: %lld bytes are no whole number of Rec. 601 frames", file->getPath() ? file->getPath() : "(nil)",
                   file->size());
    result = rec601mediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader",
                                          __LINE__, text.get());
    return nullptr;
  }
  // The size matched a known frame here, so the constructor will find a line count other than 0.
  return new Rec601MediaObj(file, OpenAsReader());
}

MediaObj* Rec601MediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                         bool create, BasicIOTypes::SizeAdvice, char const*) {
  // Containment, file type, size advice and style have no effect; the file is always opened with
  // the lgStripe advice.
  return RawMediaUtil::openFileWriter<Rec601MediaObj>(
      "Rec601MediaObj", path, create, BasicIOTypes::lgStripe, rec601OpSubsystem,
      OpCodeLocation("rec601mediafile", "openFileWriter", __LINE__), result);
}

MediaObj* Rec601MediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new Rec601MediaObj(OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Registration

// Headerless: tried only for a file that the caller or its suffix names as Rec. 601.
MediaFormatRegistration<Rec601MediaObj, Rec601MediaClipDesc> rec601MediaFileInit(fileType601, CodecMediaUtil::kPriority,
                                                                                 CodecMediaUtil::kPriority,
                                                                                 ReaderSearch::byTypeOnly);

// Called by whoever must keep this format in a static link.
void forceLinkRec601MediaObj() {}
