// The MPEG-4 visual media object: detection and opening, writers, the track
// with its picture-count properties, and the clip with its parameters and
// black and repeat frames.
#include "codecs/mpeg4/mpeg4mediafile.h"

#include <algorithm>
#include <cstring>

#include "codecs/common/codecmediautil.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "mediaclipparam.h"

// Opens MPEG-4 visual streams as media objects, creates writable ones, and makes filler frames for
// them. openReader tries the first bytes of the file and falls back to scanForSequence; the
// sequence found passes from movie to track to clip, whose constructor takes its parameters and
// creates the lookup. Lengths go the other way: the movie's update raises the count to the
// lookup's estimate, the clip turns it into ticks, and the track stores it in movie time. The
// movie's lock guards this shared state, and update takes it again under getVersion.
MediaCoreOpSubsystem mpeg4OpSubsystem("MPEG4");

namespace mpeg4mediafile_detail {

using Mpeg4Parse::VideoObjectLayer;
using Mpeg4Parse::VisualObjectSequence;

// The line is a parameter because __LINE__ used here would name this helper and not the place that
// failed.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mpeg4OpSubsystem, OpCodeLocation("mpeg4mediafile", function, line), text);
}

// The detection scan gives up after this many VOPs without a sequence.
unsigned const kMaxDetectVops = 5000;
// Detection looks at this much of the file first.
unsigned const kHeaderBytes = 512;
// The detection scan looks at this much of the file's start only: a file
// of another kind is turned away after a bounded look, not read whole.
unsigned const kSequenceSearchBytes = 1u << 20;

// Stands for a coding type not yet known; the reader's clip starts with it before its lookup is
// created.
SequenceCodingType const kCodingUnknown = static_cast<SequenceCodingType>(0xFFFFFFFFu);

MediaClipParam videoTrackParam() {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  return p;
}

// A writer's ticks per sample and picture height by frame rate (352 wide);
// other rates take 1 tick and 240 lines.
struct RatePicture {
  MediaVideoRate rate;
  unsigned ticksPerSample;
  unsigned height;
};
// The rates that are 1000/1001 of a whole number take 1001 ticks, so that initVideo arrives at a
// whole sample rate: 29.97 * 1001 rounds to 30000.
constexpr RatePicture kRatePictures[] = {
    {videoRate25, 1, 288},       {videoRate24, 1, 288},      {videoRate50, 1, 288},
    {videoRate23976, 1001, 288}, {videoRate2997, 1001, 240}, {videoRate5994, 1001, 240},
};

// Expects a layer that has already been decoded, as rate and size come straight from it. The
// aspect ratio is left at its default and not taken from the layer.
MediaClipParam readerTrackParam(VisualObjectSequence const& vos) {
  VideoObjectLayer const& vol = vos.videoObjectLayer();
  return MediaClipParam(encodingMpeg4, dataTypeVideo, vol.videoRate(), vol.video_object_layer_width.get(),
                        vol.video_object_layer_height.get(), AspectRatio());
}

// The sequence of a black frame for a clip without a usable one: advanced
// simple profile level 4, a simple, rectangular, fixed-rate layer.
VisualObjectSequence defaultSequence(Mpeg4MediaClipDesc const& clip, bool intra, unsigned width, unsigned height) {
  using namespace Mpeg4Parse;
  VisualObjectSequence vos;
  vos.profile_and_level_indication = Mp4ProfileId(0xF4);
  VisualObject& vo = vos.visual_object;
  vo.visual_object_start_code = Mpeg4Parse::visual_object_start_code;
  vo.is_visual_object_identifier = false;
  vo.visual_object_verid = 1;
  vo.visual_object_type = visualObjectVideo;
  vo.video_signal_type.video_signal_type = false;
  VideoObjectLayer& vol = vo.video_object_layer;
  vol.video_object_layer_start_code = Mpeg4Parse::video_object_layer_start_code;
  vol.video_object_layer_id(0);
  // Says that any VOP of the layer can be decoded alone, which holds when the clip is intra coded
  // throughout.
  vol.random_accessible_vol = intra;
  vol.video_object_type_indication = videoObjectSimple;
  vol.is_object_layer_identifier = true;
  vol.video_object_layer_verid = 1;
  vol.video_object_layer_priority = 1;
  vol.aspect_ratio_info = Mpeg4Parse::aspectRatioSquare;
  // Makes the chroma format and the low delay flag part of the header; low delay in turn states
  // that the layer has no B-VOPs.
  vol.vol_control_parameters = true;
  vol.chroma_format = chromaFormat420;
  vol.low_delay = true;
  vol.vbv_parameters = false;
  vol.video_object_layer_shape = shapeRectangular;
  // The clock of the layer in ticks per second. Together with the fixed increment below it gives
  // the frame rate: 30000 and 1001 make 29.97. Both fields are 16 bits wide, so larger clip values
  // would be cut.
  vol.vop_time_increment_resolution = static_cast<unsigned short>(clip.getSampleRate());
  vol.fixed_vop_rate = true;
  vol.fixed_vop_time_increment = static_cast<unsigned short>(clip.getTicksPerSample());
  vol.video_object_layer_width = static_cast<unsigned short>(width);
  vol.video_object_layer_height = static_cast<unsigned short>(height);
  vol.interlaced = clip.getVscan() == scanInterlaced;
  vol.obmc_disable = true;
  vol.sprite_enable = spriteNotUsed;
  vol.not_8_bit = false;
  // The precision that applies when not_8_bit is false, so it agrees with the flag above.
  vol.quant_precision = 5;
  vol.quant_type = false;
  vol.quarter_sample = false;
  vol.complexity_estimation_disable = true;
  vol.resync_marker_disable = false;
  vol.data_partitioned = false;
  vol.reversible_vlc = false;
  vol.newpred_enable = false;
  vol.requested_upstream_message_type = 0;
  vol.newpred_segment_type = false;
  vol.reduced_resolution_vop_enable = false;
  vol.scalability = false;
  return vos;
}

// The detection scan over the start of the file (kSequenceSearchBytes),
// for streams whose first 512 bytes hold no complete sequence header: the
// object, or null with result set.
MediaObj* scanForSequence(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using namespace Mpeg4Parse;
  long long const size = file->size();
  // A size of 0 or less gives n = 0: nothing is read, the loop does not run, and the function ends
  // with the error at the bottom.
  unsigned const n = size > 0 ? static_cast<unsigned>(std::min<long long>(size, kSequenceSearchBytes)) : 0;
  AutoArrayPtr<char> head = n ? MediaObj::readRawHeader(file, n, result) : AutoArrayPtr<char>();
  if (n && !head.get()) return nullptr;
  initSgl_t sgl(reinterpret_cast<unsigned char*>(head.get()), n);
  BitChunkParser p(1, &sgl);
  VisualObjectSequence vos;
  for (unsigned vops = 0; n && vops < kMaxDetectVops;) {
    Mp4StartCodeVal v = nextStartCode(p);
    if (v == scvNone) break;
    if (v == scvVisualObjectSequence) {
      vos.decode(p);
      VideoObjectLayer const& vol = vos.videoObjectLayer();
      // A sequence whose header or layer is incomplete ends the scan with an error; no later
      // sequence is tried. This includes one that is cut off where the bytes read from the file
      // end.
      if (!vos.isPresent() || !vol.isPresent()) {
        FormatStr text("Mpeg4MediaObj: invalid sequence header in %s", file->getPath());
        result = note(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__, text.get());
        return nullptr;
      }
      // A layer the decoder refuses would give a movie without frames.
      if (!vol.isAccepted()) {
        FormatStr text("Mpeg4MediaObj: unsupported video object layer in %s%s%s", file->getPath(),
                       vol.refusedFor() ? ": not read: " : "", vol.refusedFor() ? vol.refusedFor() : "");
        result = note(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__, text.get());
        return nullptr;
      }
      return new Mpeg4MediaObj(file, vos);
    }
    if (v == scvVisualObjectSequenceEnd) {
      // Objects and layers gathered so far belong to the sequence that just ended. Without the
      // reset its version id would go into the decoding of a later layer.
      vos.reset();
    } else if (v == scvVisualObject) {
      p.pushBackBytes(4);   // the record reads its own start code
      vos.visual_object.decode(p);
    } else if (v <= scvVideoObjectLast) {
      // A video object start code carries no fields, so the layer's start code is expected right
      // behind it. It is read whole to test its range, then pushed back because the layer's decode
      // reads it again.
      unsigned code = p.decode(32);
      if (code >= Mpeg4Parse::video_object_layer_start_code && code <= video_object_layer_start_code_last) {
        p.pushBackCacheBits(32);
        vos.videoObjectLayer().decode(p, vos.visual_object.visual_object_verid.get());
      } else {
        // Not MPEG-4 visual (an MPEG-2 picture start code, for one): the
        // scan ends here.
        break;
      }
    } else if (v == scvVop) {
      // VOPs are not decoded, just counted, so that a stream without a sequence header is given up
      // after kMaxDetectVops.
      ++vops;
    }
  }
  // Reached when the start codes run out, a foreign code ends the scan, or the VOP limit is met.
  // The number in the text is the limit, not a count of the frames seen.
  FormatStr text("Mpeg4MediaObj: cannot find sequence header after %d frames in %s", kMaxDetectVops,
                 file->getPath());
  result = note(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__, text.get());
  return nullptr;
}

}  // namespace mpeg4mediafile_detail

// ---------------------------------------------------------------------------
// The movie

Mpeg4MediaObj::Mpeg4MediaObj() : RawEssenceMediaObj(0, 600, true, encodingMpeg4, videoRateUnknown, 0) {
  // The track has to be in place before update, which returns at once without one.
  m_track = new Mpeg4MediaTrackDesc(*this);
  update(0, false);
}

Mpeg4MediaObj::Mpeg4MediaObj(AutoRefPtr<BasicFileIO> file)
    : RawEssenceMediaObj(file->getVersion(), 600, true, encodingMpeg4, videoRateUnknown, 0) {
  m_mediaId = allocMediaId(file);
  m_track = new Mpeg4MediaTrackDesc(*this);
  update(0, false);
  // The movie keeps the media id and not the open file; openSelf opens it again through that id
  // when it is needed.
  file->close();
}

Mpeg4MediaObj::Mpeg4MediaObj(AutoRefPtr<BasicFileIO> file, Mpeg4Parse::VisualObjectSequence const& vos)
    : RawEssenceMediaObj(file->getVersion(), vos.videoObjectLayer().vop_time_increment_resolution.get(), false,
                         encodingMpeg4, vos.videoObjectLayer().videoRate(), 1) {
  // Counts the track made below, so createTrack, which asks for a count of 0, takes no further
  // one.
  m_numTracks = 1;
  // Must come before the track: the clip inside it asks this object for getMediaId(0) while it is
  // being constructed.
  m_mediaId = allocMediaId(file);
  m_track = new Mpeg4MediaTrackDesc(*this, vos);
  // Passing 0 without final lets the lookup's estimate become the first length.
  update(0, false);
  file->close();
}

Mpeg4MediaObj::~Mpeg4MediaObj() = default;

// Refreshes the length before answering, hence the const_cast. update holds m_lock as well, so the
// lock must allow a second hold by the same thread.
unsigned long long Mpeg4MediaObj::getVersion() const {
  Hold hold(m_lock);
  const_cast<Mpeg4MediaObj*>(this)->update(getFrameLength(), false);
  return MediaObj::getVersion();
}

// Allows one track: the condition handed to setUpTrack fails once m_numTracks is no longer 0. The
// note function goes along so that errors carry this file's subsystem and location.
MediaTrackDesc* Mpeg4MediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  return setUpTrack(param, trackTakes(param) && m_numTracks == 0, result, mpeg4mediafile_detail::note);
}

OpResult Mpeg4MediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  if (m_track.get()) {
    // The lock covers the lookup's close and is released again before the base class closes the
    // id.
    Hold hold(m_lock);
    if (Mpeg4MediaLookup const* lookup = m_track->getNativeLookup()) lookup->close();
  }
  return MediaObj::close(id, agent);
}

// Brings track and movie length up to date. Unless final, the count is raised to the lookup's
// estimate but not lowered: a count of 10 with an estimate of 250 becomes 250. With final the
// count is taken as it is.
void Mpeg4MediaObj::update(unsigned long long count, bool final) {
  Hold hold(m_lock);
  if (!m_track.get()) return;
  if (!final) {
    if (Mpeg4MediaLookup* lookup = m_track->getNativeLookup()) {
      unsigned long long estimate = lookup->estimateLength();
      if (estimate > count) count = estimate;
    }
  }
  m_track->update(m_desc, count, final);
  // Follows the track's update because it reads the length that update has just set.
  m_desc.setLength(*m_track);
}

// Gives a null pointer when the file can't be opened, and the reason is dropped, so callers must
// test the pointer before use.
AutoRefPtr<BasicFileIO> Mpeg4MediaObj::openSelf() const {
  OpResult r;
  AutoRefPtr<BasicFileIO> file = open(getMediaId(0), MediaAgent(), readOnlyMode, r);
  r.discard();
  return file;
}

MediaObj* Mpeg4MediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using namespace Mpeg4Parse;
  AutoArrayPtr<char> head = readRawHeader(file, mpeg4mediafile_detail::kHeaderBytes, result);
  if (!head.get()) return nullptr;
  result = OpResult();
  initSgl_t sgl(reinterpret_cast<unsigned char*>(head.get()), mpeg4mediafile_detail::kHeaderBytes);
  BitChunkParser p(1, &sgl);
  Mp4StartCodeVal first = nextStartCode(p);
  // No start code at all in the first bytes is a mere warning and ends the attempt; the longer
  // scan is not tried. Its own failures are reported as errors.
  if (first == scvNone) {
    result = mpeg4mediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError,
                                         "openReader", __LINE__, "Unknown start code");
    return nullptr;
  }
  if (first == scvVisualObjectSequence) {
    VisualObjectSequence vos;
    vos.decode(p);
    // A layer cut at byte 512, or one the decoder refuses, goes to the
    // whole-file scan, which reports it.
    if (vos.videoObjectLayer().isAccepted()) return new Mpeg4MediaObj(file, vos);
  }
  // Also taken when the first start code is something other than a sequence, such as a visual
  // object. The scan begins again at the start of the file.
  return mpeg4mediafile_detail::scanForSequence(file, result);
}

// With create false this can open a file that already has content; the movie is still made, but
// createClip then refuses to record into it.
MediaObj* Mpeg4MediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                        bool create, BasicIOTypes::SizeAdvice, char const*) {
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("Mpeg4MediaObj", path, create, BasicIOTypes::smStripe, mpeg4OpSubsystem,
                            OpCodeLocation("mpeg4mediafile", "openFileWriter", __LINE__), result);
  if (!file.get()) return nullptr;
  return new Mpeg4MediaObj(file);
}

MediaObj* Mpeg4MediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new Mpeg4MediaObj();
}

// ---------------------------------------------------------------------------
// The track

Mpeg4MediaTrackDesc::Mpeg4MediaTrackDesc(Mpeg4MediaObj& obj)
    : RawEssenceTrackDesc(obj, mpeg4mediafile_detail::videoTrackParam()), m_clip(*this), m_props(*this) {}

Mpeg4MediaTrackDesc::Mpeg4MediaTrackDesc(Mpeg4MediaObj& obj, MediaClipParam const& param)
    : RawEssenceTrackDesc(obj, param), m_clip(*this), m_props(*this) {}

// The clip is constructed while the movie is still waiting for this track, so its m_track is not
// yet set. Code run from the clip's constructor must not reach the track through the movie.
Mpeg4MediaTrackDesc::Mpeg4MediaTrackDesc(Mpeg4MediaObj& obj, Mpeg4Parse::VisualObjectSequence const& vos)
    : RawEssenceTrackDesc(obj, mpeg4mediafile_detail::readerTrackParam(vos)),
      m_clip(*this, vos),
      m_props(*this) {}

Mpeg4MediaTrackDesc::~Mpeg4MediaTrackDesc() = default;

// Hands out the track's own m_clip, set up with param; the track keeps ownership. Until something
// is recorded, a second call sets the same clip up again.
MediaClipDesc* Mpeg4MediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  Mpeg4MediaObj& obj = getNativeObj();
  if (!obj.getDesc().writable) {
    result = mpeg4mediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, "createClip",
                                         __LINE__);
    return nullptr;
  }
  // A writer over an existing file (opened without create) records from
  // the end of what it scanned: onto a file it did not make. Only an empty
  // file takes a clip.
  AutoRefPtr<BasicFileIO> file = obj.openSelf();
  bool holdsBytes = file.get() && file->size() > 0;
  if (file.get()) file->close();
  // A length other than 0 means that samples were recorded already; bytes in the file count as
  // well, even if no length came from them.
  if (getLength() != 0 || holdsBytes) {
    result = mpeg4mediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "createClip",
                                         __LINE__);
    return nullptr;
  }
  OpResult r = m_clip.setParam(param);
  if (!r) {
    // The clip's own reason is dropped and the caller sees unknownError in its place.
    r.discard();
    result = mpeg4mediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "createClip",
                                         __LINE__);
    return nullptr;
  }
  m_clip.setMediaId(obj.getMediaId(0));
  return &m_clip;
}

MediaPropertyList const* Mpeg4MediaTrackDesc::getProperties() const {
  Mpeg4MediaObj::Hold hold(getNativeObj().getLock());
  if (!m_propsFilled) {
    // The counts are taken from the lookup at the first call and kept, so later calls return the
    // same figures. The flag is set even when there is no lookup.
    m_propsFilled = true;
    if (Mpeg4MediaLookup const* lookup = getNativeLookup()) {
      m_props.set(MediaPropertyList::PPictCountProp(lookup->getNP())).discard();
      m_props.set(MediaPropertyList::BPictCountProp(lookup->getNB())).discard();
    }
  }
  return &m_props;
}

bool Mpeg4MediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  return CodecMediaUtil::recordThroughLookup(*this, m_clip, request, where, result);
}

// The clip returns its length in its own ticks, which are converted to the movie's time scale and
// rounded. Ten samples of 1001 ticks at 30000 per second are 10010 ticks, or 200.2 units on a
// scale of 600, stored as 200.
void Mpeg4MediaTrackDesc::update(MediaMovieDesc& desc, unsigned long long count, bool final) {
  unsigned long long ticks = m_clip.update(count, final);
  FixedPoint<16u> length = desc.convertFrom(FixedPoint<16u>(ticks), m_clip.getSampleRate());
  updateDecodedLength(length.round().uint32Value());
}

// Resets track and clip to the defaults for rate. The return value tells whether this is a video
// track; the outcomes of takeParams and setParam are discarded.
bool Mpeg4MediaTrackDesc::setStd(MediaVideoRate rate, MediaDataType type) {
  if (getType() != dataTypeVideo) return false;
  MediaClipParam param;
  Mpeg4MediaClipDesc::initVideo(param, encodingMpeg4, rate);
  param.dataType = type;
  takeParams(type, param.width, param.height, getAspect(), getOwnVideoRate(), nullptr, "setStd").discard();
  m_clip.setParam(param).discard();
  return true;
}

AutoRefPtr<BasicFileIO> Mpeg4MediaTrackDesc::openMediaId() { return getNativeObj().openSelf(); }

Mpeg4MediaProperties::Mpeg4MediaProperties(Mpeg4MediaTrackDesc&) {
  // Both entries must exist from the start, since set replaces entries and does not add them.
  append(MediaPropertyList::PPictCountProp(0u));
  append(MediaPropertyList::BPictCountProp(0u));
}

Mpeg4MediaProperties::~Mpeg4MediaProperties() = default;

// Replaces the entry of the same name; a name that is not in the list gives a warning and changes
// nothing.
OpResult Mpeg4MediaProperties::set(MediaProperty const& property) {
  MediaProperty* entry = find(property.getName());
  if (!entry)
    return mpeg4mediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError,
                                       "Mpeg4MediaProperties::set", __LINE__);
  *entry = property;
  return OpResult();
}

// ---------------------------------------------------------------------------
// The clip

Mpeg4MediaClipDesc::Mpeg4MediaClipDesc(Mpeg4MediaTrackDesc& track)
    : RawEssenceClipDesc<Mpeg4MediaObj, Mpeg4MediaTrackDesc, Mpeg4MediaLookup>(track) {
  lookup_ = Mpeg4MediaLookup::create(*this);
}

Mpeg4MediaClipDesc::Mpeg4MediaClipDesc(Mpeg4MediaTrackDesc& track, Mpeg4Parse::VisualObjectSequence const& vos)
    : RawEssenceClipDesc<Mpeg4MediaObj, Mpeg4MediaTrackDesc, Mpeg4MediaLookup>(track) {
  // Not known until the scan meets the layer and the VOPs: the opening scan
  // below sets it, later scans may change it.
  setSequenceCoding(mpeg4mediafile_detail::kCodingUnknown);
  // Has to follow setSequenceCoding, which would otherwise overwrite the coding type found by the
  // opening scan.
  lookup_ = Mpeg4MediaLookup::create(*this);
  Mpeg4MediaObj& obj = getNativeObj();
  Mpeg4Parse::VideoObjectLayer const& vol = vos.videoObjectLayer();
  setMediaId(obj.getMediaId(0));
  // Rate and ticks are a pair: a resolution of 30000 with an increment of 1001 makes a sample last
  // 1001/30000 s. checkParam below compares their quotient with the video rate.
  setSampleRate(vol.vop_time_increment_resolution.get());
  setTicksPerSample(vol.assumedFixedVopTimeIncrement());
  setBitrate(vol.bit_rate.value);
  acceptBitrate();
  setEncoding(encodingMpeg4);
  inheritVideoRate(vol.videoRate());
  setChannels(1);
  if (vol.chroma_format.get() == Mpeg4Parse::chromaFormat420) setChroma(chroma420);
  setVscan(vol.interlaced.get() ? scanInterlaced : scanProgressive);
  // Parameters that don't fit are logged but don't stop the construction, so the clip exists
  // either way.
  if (!checkParam(MediaClipParam(*this)))
    errorMsg("Mpeg4MediaClipDesc::ctor: parameters from %s invalid\n", obj.getPath(nullptr));
}

Mpeg4MediaClipDesc::~Mpeg4MediaClipDesc() = default;

OpResult Mpeg4MediaClipDesc::setParam(MediaClipParam const& param) {
  // Checked before the base class stores anything, so refused parameters leave the clip as it was.
  if (!checkParam(param))
    return mpeg4mediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) {
    r.deliverNote(true);
    return r;
  }
  if (getType() == dataTypeAudio)
    return mpeg4mediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  acceptBitrate();
  return OpResult();
}

// Fills p with the defaults for rate. An unknown encoding is accepted and becomes MPEG-4; a
// different one returns false with p untouched. After that p has been changed even if the final
// check fails.
bool Mpeg4MediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate) {
  if (encoding != encodingMpeg4 && encoding != encodingUnknown) return false;
  p.encoding = encodingMpeg4;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.chroma = chroma420;
  p.vscan = scanProgressive;
  p.maxBitsPerSample = 0;
  p.bitsPerUnit = 0;
  p.bitrate = 0;
  p.channels = 1;
  p.ticksPerSample = 1;
  p.width = 352;
  p.height = 240;
  for (mpeg4mediafile_detail::RatePicture const& r : mpeg4mediafile_detail::kRatePictures) {
    if (r.rate != rate) continue;
    p.ticksPerSample = r.ticksPerSample;
    p.height = r.height;
  }
  // Needs the ticks chosen by the loop above: 25 * 1 gives 25, while 23.976 * 1001 rounds to
  // 24000.
  p.sampleRate = (MediaObj::getRealVideoRate(rate) * p.ticksPerSample).round().uint32Value();
  return checkParam(p);
}

bool Mpeg4MediaClipDesc::checkParam(MediaClipParam const& p) {
  // The test for 0 ticks also protects the division below.
  if (p.dataType != dataTypeVideo || p.chroma == chromaNone || p.ticksPerSample == 0) return false;
  FixedPoint<16u> rate = FixedPoint<16u>(p.sampleRate) / FixedPoint<16u>(p.ticksPerSample);
  // Compares with a tolerance, because a quotient such as 30000/1001 need not equal the nominal
  // rate exactly in fixed point.
  return CodecMediaUtil::nearRate(rate, MediaObj::getRealVideoRate(p.videoRate));
}

// Lets the length grow but not shrink, unless final sets it to count exactly. The result is in
// ticks: 300 samples of 1001 ticks give 300300.
unsigned long long Mpeg4MediaClipDesc::update(unsigned long long count, bool final) {
  if (final || m_edit.getLength() < count) {
    m_edit.setLength(count);
    setLength(count);
  }
  return getLength() * getTicksPerSample();
}

bool Mpeg4MediaClipDesc::fillFwdRepeat(MediaSampleBuf& buffer) const {
  if (!buffer.resize(1152) || !buffer.getMem()) return false;
  // Zero bytes contain no start code, so the buffer brings no VOP of its own.
  memset(buffer.getMem(), 0, 1152);
  return true;
}

// Builds one black frame that decodes by itself: sequence headers, a group header with the time
// code, and an intra VOP. Returns false for a duration other than one sample, for missing timing,
// and when encoding or copying fails.
bool Mpeg4MediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> start, FixedPoint<16u> duration,
                                   bool) const {
  using namespace Mpeg4Parse;
  unsigned ticks = getTicksPerSample();
  // Start and duration are divided by ticks below, so 0 must be turned away first.
  if (getSampleRate() == 0 || ticks == 0) return false;
  Mpeg4MediaLookup const* lookup = getNativeLookup();
  MediaTrackDesc const* track = getTrack();
  // The lookup's sequence changes while it scans for other readers.
  Mpeg4MediaObj::Hold hold(getNativeObj().getLock());
  // Works on a copy, so the header fields stay consistent through the encoding. The lookup's
  // sequence is preferred because the frame then matches the stream around it.
  VisualObjectSequence vos =
      lookup && lookup->visualObjectSequence().isPresent()
          ? lookup->visualObjectSequence()
          : mpeg4mediafile_detail::defaultSequence(*this, lookup && lookup->getSequenceCoding() == sequenceIntra,
                                                   track ? track->getWidth() : 0, track ? track->getHeight() : 0);
  VideoObjectLayer const& vol = vos.videoObjectLayer();
  FixedPoint<16u> rate = getMediaRate();
  // The frame number is the start divided by the ticks of a sample: 30030 / 1001 is frame 30.
  MediaTimecode tc(static_cast<unsigned>((start / ticks).intValue()), rate, false, 0);
  GroupOfVop gov;
  gov.closed_gov = false;
  gov.broken_link = false;
  VideoObjectPlane vop;
  vop.vop_coding_type = vopI;
  // No whole seconds are added here, since the group header's time code already carries them.
  vop.modulo_time_base.set(0);
  vop.vop_coded = true;
  vop.vop_reduced_resolution = false;
  vop.intra_dc_vlc_thr = intraDcVlcThrAlways;
  vop.top_field_first = true;
  vop.alternate_vertical_scan_flag = false;
  vop.vop_quant = 1;
  // The quotient is cut to a whole number: 2002 ticks at 1001 per sample give 2 and are refused.
  if ((duration / ticks).intValue() != 1) return false;
  unsigned step = vol.fixed_vop_rate.get() ? vol.fixed_vop_time_increment.get() : ticks;
  // The encoder writes into memory of its own: the buffer is resized for
  // the frame afterwards.
  BitChunkEncoder e;
  gov.time_code.time_code_hours = static_cast<unsigned char>(tc.hour());
  gov.time_code.time_code_minutes = static_cast<unsigned char>(tc.minute());
  gov.time_code.time_code_seconds = static_cast<unsigned char>(tc.second());
  // The position within the second, in ticks of the layer's clock: frame 12 with a step of 1001
  // gives 12012. The remainder keeps the value within the 16-bit field.
  vop.vop_time_increment = static_cast<unsigned short>(tc.frame() * step % 65536u);
  // The order of the calls is the order in the stream, and the first refusal skips the rest. The
  // VOP header also needs the layer, whose fields decide how it is written.
  bool encoded = vos.encode(e) && gov.encode(e) && vop.encode(e, vol) &&
                 motion_shape_texture::encodeBlack(e, vos.visual_object, vop);
  AutoPtr<DataChunk> chunks(e.getList());
  // A header the encoder refuses gives no frame.
  return encoded && copy(buffer, chunks.get());
}

// Joins the encoder's chunks in the buffer and pads the frame with zeros to a multiple of four
// bytes. A null list counts as a failed encoding.
bool Mpeg4MediaClipDesc::copy(MediaSampleBuf& buffer, DataChunk const* chunks) const {
  if (!chunks) {
    errorMsg("Mpeg4MediaClipDesc: encode\n");
    return false;
  }
  unsigned total = chunks->getListSize();
  // Rounds up to the next multiple of four: 1001 becomes 1004, which leaves three bytes for the
  // memset at the end.
  unsigned length = (total + 3u) & ~3u;
  if (!buffer.resize(length) || (length && !buffer.getMem())) {
    errorMsg("Mpeg4MediaClipDesc: can't allocate %d bytes for frame\n", static_cast<int>(length));
    return false;
  }
  unsigned char* out = buffer.getMem();
  for (DataChunk const* c = chunks; c; c = c->getNext()) {
    memcpy(out, c->getData(), c->getSize());
    out += c->getSize();
  }
  // out now stands just behind the last chunk, so this clears the padding and nothing else.
  memset(out, 0, length - total);
  return true;
}

// ---------------------------------------------------------------------------
// Registration

MediaFormatRegistration<Mpeg4MediaObj, Mpeg4MediaClipDesc> mpeg4MediaFileInit(fileTypeM4v, CodecMediaUtil::kPriority,
                                                                              CodecMediaUtil::kPriority);

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkMpeg4MediaObj() {}
