// GXF clips: the lookup chosen by the map track's media type, the
// ancillary layout from the clip parameters, the length and precharge from
// the stream's durations, the length that follows a growing file, and the
// empty ancillary data of fill.
#include "gxf/media/gxfclip.h"

#include <algorithm>
#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "gxf/media/gxfmediaobj.h"
#include "gxf/media/gxftrack.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"

using namespace GxfTypes;

namespace gxfclip_detail {

typedef VexmarPosix::ScopeLock<GxfMediaObj::Lock> ClipHold;

// Shared answer of the operations this clip refuses: it notes the location and yields a
// not-implemented result.
OpResult clipNotImplemented(OpCodeLocation const& where) {
  return gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, where);
}

// Shifting the value out byte by byte gives the file's order on any host: 4656 (0x1230) is stored
// as 30 12 00 00.
void putLe32(unsigned char* p, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

enum LookupKind { baseLookup, videoLookup, audioLookup, ancLookup };

LookupKind lookupKindOf(TrackMediaType t) {
  switch (t) {
    case tmtMotionJpeg525: case tmtMotionJpeg625: case tmtMpeg2_525: case tmtMpeg2_625: case tmtDv25_525:
    case tmtDv25_625: case tmtDv50_525: case tmtDv50_625: case tmtMpeg2Hd: case tmtMpeg1_525: case tmtMpeg1_625:
    case tmtDv100: case tmtAvci: case tmtAvc27: case tmtAvc28: case tmtAvcHd:
      return videoLookup;
    case tmtAudioPcm24: case tmtAudioPcm16: case tmtAc3_16bit: case tmtCompressedAudio: return audioLookup;
    case tmtAncillaryData: return ancLookup;
    // A type not listed gets the base kind, for which init keeps the lookup made by the
    // constructor.
    default: return baseLookup;
  }
}

// The samples (at sampleRate / ticks per second) of frames at frameRate,
// to the nearest sample; 0 without a rate.
unsigned long long samplesOf(double frames, double frameRate, unsigned sampleRate, unsigned ticks) {
  // Written as a negated comparison so that a NaN rate is refused along with zero and negative
  // ones.
  if (!(frameRate > 0) || ticks == 0) return 0;
  // Adding 0.5 before the cut rounds to the nearest sample. With one tick per sample, 30 frames at
  // 30000/1001 per second and 48000 Hz last 1.001 seconds and give 48048.
  double n = frames / frameRate * sampleRate / ticks + 0.5;
  // Converting a double outside the integer's range is undefined, so such values become 0 before
  // the cast.
  return n > 0 && n < 1e18 ? static_cast<unsigned long long>(n) : 0;
}

}  // namespace gxfclip_detail

using namespace gxfclip_detail;

// ---- Ancillary chunks ----------------------------------------------------------

unsigned GxfAncChunk::listSize(unsigned fieldSize) {
  if (fieldSize == kSmallField) return 4656;
  if (fieldSize == kLargeField) return 6320;
  // Zero marks a field size without a known layout; fill tests for it before calling write.
  return 0;
}

// The caller provides fieldSize bytes at p and must have checked the size: for an unknown one the
// list size is 0 and list - 12 would wrap to a huge count.
void GxfAncChunk::write(unsigned char* p, unsigned fieldSize, unsigned fieldNumber) {
  unsigned list = listSize(fieldSize);
  std::memcpy(p, "finf", 4);
  putLe32(p + 4, 4);
  putLe32(p + 8, fieldNumber);
  std::memcpy(p + 12, "LIST", 4);
  putLe32(p + 16, list);
  std::memcpy(p + 20, "anc ", 4);
  std::memcpy(p + 24, "pad ", 4);
  // The list size counts from "anc ", so 12 bytes of it are that tag, "pad " and this count. For
  // 4656 the remaining 4644 bytes are cleared, which with the 32 written before them makes 4676.
  putLe32(p + 28, list - 12);
  std::memset(p + 32, 0, list - 12);
}

// ---- Construction ----------------------------------------------------------------

GxfClipDesc::GxfClipDesc(unsigned index, GxfTrackDesc& track, DecodeStream)
    : NativeClipDesc<GxfMediaObj, GxfTrackDesc, GxfMediaLookup>(track, containmentEmbedded), index_(index) {
  // A base lookup is installed at once, so lookup_ can be used before init has chosen a more
  // specific one.
  lookup_ = AutoReleasePtr<GxfMediaLookup>(new GxfMediaLookup(*this));
  setMediaId(track.getNativeObj().getMediaId(0));
}

// Passes on the address of a member, so the clip must stay at the same place in memory while the
// hook is registered.
void GxfClipDesc::followDuration() { registerDurationUpdateCb(&durationAnchor_); }

GxfClipDesc::GxfClipDesc(unsigned index, GxfTrackDesc& track, EncodeStream)
    : NativeClipDesc<GxfMediaObj, GxfTrackDesc, GxfMediaLookup>(track, containmentEmbedded), index_(index) {
  lookup_ = AutoReleasePtr<GxfMediaLookup>(new GxfMediaLookup(*this));
}

GxfClipDesc::~GxfClipDesc() = default;

OpResult GxfClipDesc::init(GxfTrackDesc& track, MapPacket::MaterialData const& material,
                           MapPacket::Track const& mapTrack) {
  setMediaId(track.getNativeObj().getMediaId(0));
  firstField_ = material.getFirstField();
  // The replacement comes before lookup_->init, so the lookup that is initialised is the one that
  // stays.
  switch (lookupKindOf(mapTrack.getMediaType())) {
    case videoLookup: lookup_ = AutoReleasePtr<GxfMediaLookup>(new GxfVideoLookup(*this)); break;
    case audioLookup: lookup_ = AutoReleasePtr<GxfMediaLookup>(new GxfAudioLookup(*this)); break;
    case ancLookup: lookup_ = AutoReleasePtr<GxfMediaLookup>(new GxfAncLookup(*this)); break;
    case baseLookup: break;
  }
  return lookup_->init(DecodeStream());
}

OpResult GxfClipDesc::init(EncodeStream e) { return lookup_->init(e); }

// Sets length and precharge once the stream's durations are known: in frames for video, in samples
// for other tracks. It reports success in all cases.
bool GxfClipDesc::assemblyDone(FixedPoint<16u> frameRate, OpResult& result) {
  GxfTrackDesc& track = getNativeTrack();
  GxfMediaObj& obj = getNativeObj();
  unsigned t = track.getGxfTrackNum();
  prechargeFields_ = obj.getGxfPrechargeInFields(t, index_);
  fieldsPerPacket_ = obj.getGxfFieldsPerVideoPkt();
  // A packet size of 0 fields counts as 1, which keeps the divisions below defined.
  unsigned p = fieldsPerPacket_ ? fieldsPerPacket_ : 1;
  unsigned long long frames = 0;
  double rate = 0;
  bool hasPackets = false, finished = false;
  {
    // The stream's values are copied into locals inside this scope, so the lock is released again
    // before soundHeld starts its lookups.
    ClipHold hold(obj.getLok());
    GxfStream& stream = *obj.getStreamLokd();
    firstField_ = stream.getFirstField();
    frames = obj.getGxfDurationInFrames(t, index_);
    rate = getRealFrameRate(stream.getFrameRateEnum());
    hasPackets = stream.getFirstPacket(t).isValid();
    finished = !stream.isIncomplete();
  }
  unsigned long long length = 0, precharge = 0;
  if (track.getType() == dataTypeVideo) {
    length = frames;
    // Whole frames only: 5 precharge fields at 2 per packet give 2. The other branch cuts the same
    // way before it converts to the track's rate.
    precharge = prechargeFields_ / p;
  } else {
    precharge = convertFrom(FixedPoint<16u>(prechargeFields_ / p), frameRate).uint64Value();
    // The samples of the frames, counted exactly (a rate held in 16 bits of
    // fraction loses the last sample); none for a track whose packets the
    // file does not hold at all.
    length = hasPackets ? samplesOf(static_cast<double>(frames), rate, getSampleRate(), getTicksPerSample()) : 0;
    // Only a finished file is trimmed to what its packets hold; an incomplete one keeps the length
    // computed from its duration.
    if (finished && length > 0) length = soundHeld(length);
  }
  setLength(length);
  edit_.setPrecharge(precharge, length);
  result = OpResult();
  return true;
}

// Finds how many samples the packets really cover by asking the lookup for positions near the end.
// The length must be above 0, as the caller ensures, because length - 1 would wrap.
unsigned long long GxfClipDesc::soundHeld(unsigned long long length) const {
  // A sound packet holds at most kPacket samples; the search steps back a
  // few packets at most, then forward over what each packet found holds.
  constexpr unsigned long long kPacket = 32768;
  constexpr unsigned kSteps = 8;
  // Returns how many samples the lookup found from a position, or 0 when it found none. Misses are
  // expected during the search, so their results are discarded.
  auto placed = [this](unsigned long long sample, unsigned long long count) -> unsigned {
    MediaSampleDesc desc;
    OpResult r;
    bool const ok = lookup_->getMediaOffset(
        MediaPlayReq(static_cast<long long>(sample), static_cast<uint32_t>(count), MediaAgent(), false), desc, r);
    r.discard();
    return ok ? desc.sampleCount : 0;
  };
  // When the last sample is found, the length stands and no search is needed.
  if (placed(length - 1, 1) != 0) return length;
  unsigned long long from = length - 1;
  unsigned step = 0;
  for (; step < kSteps; ++step) {
    // Goes back one largest packet at a time and stops at 0 instead of wrapping. For 100000
    // samples the positions are 99999, 67231, 34463, 1695 and 0; a miss at 0 means that nothing is
    // held.
    from = from > kPacket ? from - kPacket : 0;
    if (placed(from, 1) != 0) break;
    if (from == 0) return 0;
  }
  // Nothing found near the end: the reads there say why.
  if (step == kSteps) return length;
  unsigned long long end = from;
  // Moves ahead by what each lookup reports until one finds nothing. If 67231 yields 12769 samples
  // and 80000 yields none, the result is 80000.
  for (step = 0; step < kSteps && end < length; ++step) {
    unsigned const n = placed(end, std::min(length - end, 2 * kPacket));
    if (n == 0) break;
    end += n;
  }
  return end;
}

// ---- Parameters ------------------------------------------------------------------

bool GxfClipDesc::getExtraParam(unsigned* values, unsigned count) const {
  if (!values || count < 2) {
    errorMsg("Not enough space for extra parameters.\n");
    return false;
  }
  // Same order as setParam reads from extraParams: fields per packet, then bytes per field.
  values[0] = ancFields_;
  values[1] = ancFieldSize_;
  return true;
}

OpResult GxfClipDesc::setParam(MediaClipParam const& param) {
  MediaClipParam current(*this);
  // A parameter set that carries any properties counts as different, even when all else is equal.
  // Without a difference the ancillary layout stays untouched.
  bool differs = param != current || param.bitrate != current.bitrate || param.getParams().getPropertyCount() != 0;
  if (!differs) return OpResult();
  ancFields_ = static_cast<uint8_t>(param.extraParams[0]);
  ancFieldSize_ = static_cast<uint16_t>(param.extraParams[1]);
  // Ten fields per packet go only with the large field size; another size is reported and replaced
  // here, and the call goes on.
  if (ancFields_ == 10 && ancFieldSize_ != GxfAncChunk::kLargeField) {
    errorMsg("%s: anc track aux info error: %d fields/packet, but %d bytes/field; assuming %d bytes/field\n",
             getNativeObj().pathText(), 10, ancFieldSize_, GxfAncChunk::kLargeField);
    ancFieldSize_ = GxfAncChunk::kLargeField;
  }
  return MediaClipDesc::setParam(param);
}

OpResult GxfClipDesc::updateParam() const { return clipNotImplemented(GXF_WHERE); }

void GxfClipDesc::setNumEdits(unsigned) { clipNotImplemented(GXF_WHERE); }

// ---- Lengths -----------------------------------------------------------------------

bool GxfClipDesc::durationUpdateCb(DurationUpdateEvent const& event) {
  GxfMediaObj& obj = getNativeObj();
  // Taken before the marks are updated and held to the return, so the stream is read and the new
  // length set under one lock.
  ClipHold hold(obj.getLok());
  obj.updateMarkInOut();
  GxfStream& stream = *obj.getStreamLokd();
  unsigned perFrame = stream.getFieldsPerVideoPkt() ? stream.getFieldsPerVideoPkt() : 1;
  // Kept as a fraction for sound: 5 fields at 2 per frame are 2.5 frames of samples, while video
  // counts 2 whole frames.
  double frames = static_cast<double>(event.duration.fields) / perFrame;
  unsigned long long samples = 0;
  if (getNativeTrack().getType() == dataTypeVideo)
    samples = event.duration.fields / perFrame;
  else if (stream.getFirstPacket(getNativeTrack().getGxfTrackNum()).isValid())
    samples = samplesOf(frames, getRealFrameRate(stream.getFrameRateEnum()), getSampleRate(), getTicksPerSample());
  return updateDecodedLength(samples);
}

bool GxfClipDesc::updateDecodedLength(unsigned long long length) {
  if (gxfDebug.on(debugDuration))
    debugMsg("%s: update track[%d].clip[%d].length=%lld-->%lld\n", getNativeObj().pathText(),
             getNativeTrack().indexOf(), index_, static_cast<long long>(getLength()), static_cast<long long>(length));
  unsigned long long in = edit_.getIn();
  // The incoming length counts from the start of the media, so the part before the in point is
  // taken off: 1000 with an in point of 100 gives 900. A length not beyond the in point becomes 0
  // instead of wrapping.
  return MediaClipDesc::updateDecodedLength(length > in ? length - in : 0);
}

// ---- Fill ----------------------------------------------------------------------------

bool GxfClipDesc::fill(FillType type, MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> count, bool) const {
  // Only black fill of ancillary clips is produced. The checks that follow also rule out a zero
  // divisor and an empty layout before any size is computed.
  if (type != fillBlackType) return false;
  if (!logIfFalse(getEncoding() == encodingGxfAnc, "fill", "gxfclip", __LINE__)) return false;
  if (!logIfFalse(getTicksPerSample() != 0, "fill", "gxfclip", __LINE__)) return false;
  if (!logIfFalse(fieldsPerPacket_ != 0, "fill", "gxfclip", __LINE__)) return false;
  // The count is in ticks; a part of a frame left by the division is dropped.
  unsigned long long frames = (count / getTicksPerSample()).uint64Value();
  unsigned perFrame = fieldsPerPacket_ * ancFieldSize_;
  if (!logIfFalse(perFrame != 0, "fill", "gxfclip", __LINE__)) return false;
  if (GxfAncChunk::listSize(ancFieldSize_) == 0) {
    errorMsg("Unexpected Ancillary data field size: %d\n", ancFieldSize_);
    logIfFalse(false, "fill", "gxfclip", __LINE__);
    return false;
  }
  unsigned long long bytes = frames * perFrame;
  // The 64-bit size is compared with the limit before it is narrowed for resize. Three frames of
  // two 4676-byte fields need 28056 bytes.
  if (bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes), MediaIoBuf::discardContents)) {
    errorMsg("%s: no room for %lld bytes of anc fill\n", getNativeObj().pathText(), static_cast<long long>(bytes));
    return false;
  }
  unsigned char* p = buffer.getMem();
  // Field numbers start again at 1 in each frame. Every write covers a whole field, so no old
  // buffer contents remain.
  for (unsigned long long f = 0; f < frames; ++f)
    for (unsigned k = 1; k <= fieldsPerPacket_; ++k, p += ancFieldSize_) GxfAncChunk::write(p, ancFieldSize_, k);
  return true;
}

bool GxfClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> count, bool flag) const {
  return fill(fillBlackType, buffer, first, count, flag);
}

// ---- Refused ---------------------------------------------------------------------------

void GxfClipDesc::adviseCapacity(unsigned long long) { clipNotImplemented(GXF_WHERE); }

// The refusal is given twice, in result and as false; the request and the description are not
// touched.
bool GxfClipDesc::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = clipNotImplemented(GXF_WHERE);
  return false;
}

OpResult GxfClipDesc::beginRollout() { return clipNotImplemented(GXF_WHERE); }

// Both initialisers refuse by returning false and leave the parameters unchanged.
bool GxfClipDesc::initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
bool GxfClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}

// ---- What the lookups ask ------------------------------------------------------------

GxfStream& GxfClipDesc::getLookupStream() const { return *getNativeObj().getStreamLokd(); }
unsigned GxfClipDesc::getGxfTrackNum() const { return getNativeTrack().getGxfTrackNum(); }
unsigned GxfClipDesc::getTrackIndex() const { return getNativeTrack().indexOf(); }
FixedPoint<16u> GxfClipDesc::getRealVideoRate() const { return getNativeObj().getRealVideoRate(); }

// This and the getters below pass the question on to the track, so a lookup needs to know only its
// clip.
unsigned GxfClipDesc::getGxfPrechargeInFields(unsigned track, unsigned clip) const {
  return getNativeTrack().getGxfPrechargeInFields(track, clip);
}
unsigned GxfClipDesc::getGxfFieldsPerVideoPkt() const { return getNativeTrack().getGxfFieldsPerVideoPkt(); }
unsigned GxfClipDesc::getGxfDurationInFrames(unsigned track, unsigned clip) const {
  return getNativeTrack().getGxfDurationInFrames(track, clip);
}
void GxfClipDesc::registerDurationUpdateCb(BridgeHook<DurationUpdateEvent const&, bool>* hook) {
  getNativeTrack().registerDurationUpdateCb(hook);
}
