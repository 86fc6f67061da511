// The HDCAM media object: parameters and rates, writers that need an empty
// file, the stored black frame and registration.
#include "ancillary/hdcammediafile.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "audio/zlibmanager.h"

// Presents a headerless run of equal-sized frames as a movie with one video track, whose length is
// the file size divided by the frame size. The constructors all end in construct, which takes the
// file, builds the track, tries a rate and then works out the lengths. Rates and lengths pass from
// the movie to its track and on to the one clip the track holds, and the movie description then
// takes its length from the track. Black is made by inflating one stored frame and copying it as
// often as needed.
MediaCoreOpSubsystem hdcamOpSubsystem("HDCAM");

namespace hdcammediafile_detail {

// Also handed as a callback to the shared track, movie and reader helpers, so failures found there
// are reported under this subsystem. The line is a parameter because __LINE__ written here would
// name this function instead of the caller.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, hdcamOpSubsystem, OpCodeLocation("hdcammediafile", function, line), text);
}

// The rates a clip of an unnamed video rate may run at.
double const kFrameRates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};

}  // namespace hdcammediafile_detail

// ---------------------------------------------------------------------------
// The clip

HdcamMediaClipDesc::HdcamMediaClipDesc(HdcamMediaTrackDesc& track) : RawMediaClipDesc(track) {
  m_edit = MediaEditDesc();
  makeLookup(getOffsetSummary());
  setMediaId(getNativeObj().getMediaId(0));
}

HdcamMediaClipDesc::~HdcamMediaClipDesc() = default;

// Only 25 and 29.97 Hz set sampleRate and ticksPerSample. For other rates both keep what the
// caller left in p, and checkParam at the end decides on those values.
bool HdcamMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate) {
  p.offsetSummary = getOffsetSummary();
  p.encoding = encodingHdcam;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.width = 1920;
  p.height = 1080;
  p.chroma = chroma422;
  // Only videoRate24 is marked progressive; an unknown rate counts as interlaced too.
  p.vscan = rate == videoRate24 ? scanProgressive : scanInterlaced;
  p.maxBitsPerSample = p.bitsPerUnit = RawMediaUtil::maxBitsPerSample(kFrameSize);
  p.channels = 1;
  if (rate == videoRate25) {
    // 600 ticks a second at 24 ticks a frame give 25 frames a second; below, 2997 / 100 gives
    // 29.97.
    p.sampleRate = 600;
    p.ticksPerSample = 24;
  } else if (rate == videoRate2997) {
    p.sampleRate = 2997;
    p.ticksPerSample = 100;
  }
  // Has to follow the choice of rate, since it is computed from sampleRate and ticksPerSample.
  p.bitrate = RawMediaUtil::bitrate(kFrameSize, p.sampleRate, p.ticksPerSample);
  return checkParam(p);
}

// A named 25 or 29.97 Hz must match its own ticks: videoRate25 with 2997 / 100 is refused. Other
// names, videoRate24 among them, are not tied to their value and pass with a rate from the list,
// so 600 / 24 is accepted there.
bool HdcamMediaClipDesc::checkParam(MediaClipParam const& p) {
  if (p.dataType != dataTypeVideo) return false;
  FixedPoint<16u> q = RawMediaUtil::frameRateOf(p);
  if (p.videoRate == videoRate25) return RawMediaUtil::isRate(q, 25);
  if (p.videoRate == videoRate2997) return RawMediaUtil::isRate(q, 29.97);
  for (double fps : hdcammediafile_detail::kFrameRates)
    if (RawMediaUtil::isRate(q, fps)) return true;
  return false;
}

OpResult HdcamMediaClipDesc::setParam(MediaClipParam const& param) {
  if (!checkParam(param))
    return hdcammediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                       __LINE__);
  OpResult r = takeParamKeepingExtent(param);
  if (!r) return r;
  if (getNativeTrack().getType() == dataTypeAudio)
    return hdcammediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                       __LINE__);
  setMinSamples(1);
  return OpResult();
}

// The start and the flag are ignored because black frames are all alike. The count is clamped
// before it is narrowed to unsigned, as 2^32 + 1 frames would otherwise turn into a request for 1.
bool HdcamMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration, bool) const {
  unsigned long long frames = RawMediaUtil::samplesIn(duration, getTicksPerSample());
  // More frames than a buffer holds are refused by getBlack.
  unsigned n = frames > MediaIoBuf::kMaxSize ? MediaIoBuf::kMaxSize : static_cast<unsigned>(frames);
  return getNativeObj().getBlack(n, buffer);
}

// ---------------------------------------------------------------------------
// The track

HdcamMediaTrackDesc::HdcamMediaTrackDesc(HdcamMediaObj& obj) : RawEssenceTrackDesc(obj), m_clip(*this) {}

HdcamMediaTrackDesc::~HdcamMediaTrackDesc() = default;

MediaClipDesc* HdcamMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  return createOnlyClip(param, result, hdcammediafile_detail::note);
}

// The type is applied first and stays changed even when the rate is then refused. Width and height
// reach the track only after the clip has accepted the parameters.
bool HdcamMediaTrackDesc::setRate(MediaVideoRate rate, MediaDataType type) {
  if (type != dataTypeUnknown && type != getType())
    takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  MediaClipParam param;
  // The result can be ignored: setParam runs the same checkParam on the filled parameters.
  HdcamMediaClipDesc::initVideo(param, encodingHdcam, rate);
  OpResult r = m_clip.setParam(param);
  bool ok = r.success();
  r.discard();
  if (!ok) return false;
  takeParams(getType(), param.width, param.height, getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  return true;
}

// Turns frames into clip ticks and those into the movie's time. At 25 Hz, 50 frames are 50 x 24 =
// 1200 ticks at 600 a second, so 2 seconds.
void HdcamMediaTrackDesc::update(unsigned long long frames) {
  m_clip.update(frames);
  unsigned long long ticks = frames * m_clip.getTicksPerSample();
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(ticks), m_clip.getSampleRate());
  updateDecodedLength(length.round().uint64Value());
}

// ---------------------------------------------------------------------------
// The movie

HdcamMediaObj::HdcamMediaObj(OpenAsWriter) : RawMediaObj(0, 2997, true, encodingHdcam, videoRateUnknown, 0) {
  construct(AutoRefPtr<BasicFileIO>());
}

// The file is dereferenced in the initializer list, so it must not be null; the memory writer uses
// the constructor above instead.
HdcamMediaObj::HdcamMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter)
    : RawMediaObj(file->getVersion(), 2997, true, encodingHdcam, videoRateUnknown, 0) {
  construct(file);
}

HdcamMediaObj::HdcamMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsReader)
    : RawMediaObj(file->getVersion(), 2997, false, encodingHdcam, videoRateUnknown, 0) {
  // The track of a file being read already counts as present, which makes createTrack refuse on a
  // reader.
  m_numTracks = 1;
  construct(file);
}

HdcamMediaObj::~HdcamMediaObj() = default;

// The order matters: setRate and update do nothing without a track, and update converts with the
// ticks and sample rate that setRate gives the clip. A refused rate is not an error here, since
// the movie may start with its rate unset.
void HdcamMediaObj::construct(AutoRefPtr<BasicFileIO> const& file) {
  takeFile(file);
  m_track = new HdcamMediaTrackDesc(*this);
  setRate(m_desc.standard);
  update();
  notifyLength(*m_track);
}

// create() stands last in the condition because it can succeed only once: parameters the track
// does not take leave the claim free for a later call.
MediaTrackDesc* HdcamMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  return setUpTrack(param, m_numTracks == 0 && trackTakes(param) && m_track->create(), result,
                    hdcammediafile_detail::note);
}

bool HdcamMediaObj::setRate(MediaVideoRate rate) { return m_track.get() && m_track->setRate(rate, dataTypeVideo); }

void HdcamMediaObj::update() {
  if (!m_track.get()) return;
  // The division drops an incomplete last frame: 1,500,000 bytes count as 2 frames, with 284,768
  // bytes left over.
  m_track->update(m_size / HdcamMediaClipDesc::kFrameSize);
  m_desc.setLength(*m_track);
}

bool HdcamMediaObj::getBlack(unsigned frames, MediaSampleBuf& buffer) const {
  return inflateBlack(m_blackSrc, m_blackSrcLen, frames, buffer);
}

bool HdcamMediaObj::inflateBlack(unsigned char const* src, unsigned len, unsigned frames, MediaSampleBuf& buffer) {
  unsigned const size = HdcamMediaClipDesc::kFrameSize;
  // Computed in 64 bits so the size check sees the true product. In 32 bits, 7069 frames would
  // wrap to 270,208 bytes, less than the single frame inflated below.
  unsigned long long bytes = static_cast<unsigned long long>(frames) * size;
  if (frames == 0 || bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem())
    return false;
  // Inflates into the first frame's place only; replicate then fills the rest from it. After a
  // failure the buffer keeps its new size, so callers must go by the return value.
  ZlibManager inflater(len, src, size, buffer.getMem());
  if (!inflater.inflate()) {
    errorMsg("can't decompress hdcam black frame\n");
    return false;
  }
  CodecMediaUtil::replicate(buffer.getMem(), size, frames);
  return true;
}

// The null check has to come first, as readable is given the dereferenced file.
MediaObj* HdcamMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  if (!file.get()) {
    result = hdcammediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader",
                                         __LINE__);
    return nullptr;
  }
  if (!RawMediaUtil::readable(*file, result, hdcammediafile_detail::note)) return nullptr;
  // Without a header only the size tells an HDCAM file: one shorter than a
  // frame holds nothing to read.
  if (file->size() < static_cast<long long>(HdcamMediaClipDesc::kFrameSize)) {
    FormatStr text("%s: %lld bytes hold no HDCAM frame of %u bytes", file->getPath() ? file->getPath() : "(nil)",
                   file->size(), HdcamMediaClipDesc::kFrameSize);
    result = hdcammediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader",
                                         __LINE__, text.get());
    return nullptr;
  }
  return new HdcamMediaObj(file, OpenAsReader());
}

// The caller's containment, type, size advice and style are ignored; lgStripe is passed whatever
// the advice was.
MediaObj* HdcamMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                        bool create, BasicIOTypes::SizeAdvice, char const*) {
  return RawMediaUtil::openFileWriter<HdcamMediaObj>(
      "HdcamMediaObj", path, create, BasicIOTypes::lgStripe, hdcamOpSubsystem,
      OpCodeLocation("hdcammediafile", "openFileWriter", __LINE__), result);
}

MediaObj* HdcamMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new HdcamMediaObj(OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Registration

// Headerless: tried only for a file that the caller or its suffix names as HDCAM.
MediaFormatRegistration<HdcamMediaObj, HdcamMediaClipDesc> hdcamMediaFileInit(fileTypeHdcam, CodecMediaUtil::kPriority,
                                                                              CodecMediaUtil::kPriority,
                                                                              ReaderSearch::byTypeOnly);

// Called by whoever must keep this format in a static link.
void forceLinkHdcamMediaObj() {}
