// GXF tracks: the clip parameters of each kind of map track (audio, MPEG
// and AVC, DV, ancillary data, AVC-Intra), the track's length from its
// clip, picture-structure user data, the AFD change and the operations a
// read-only track refuses.
#include "gxf/media/gxftrack.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "gxf/media/gxfclip.h"
#include "gxf/media/gxfmediaobj.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "userdata/userdatavalue.h"

using namespace GxfTypes;

namespace gxftrack_detail {

// Scoped hold on the movie's one lock, which all its tracks share. The lock is recursive, so a
// method that holds it may call another that takes it again, as replaceValue does through
// getUserData when its caller already holds it.
typedef VexmarPosix::ScopeLock<GxfMediaObj::Lock> TrackHold;

// Builds the refusal shared by the operations a GXF track does not offer. The location is passed
// in so that the note points at the refusing method and not at this helper.
OpResult trackNotImplemented(OpCodeLocation const& where) {
  return gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, where);
}

// GXF frame rates 1..8 as the framework's video rates, with the clip clock
// of video at each rate.
struct RateRow {
  // One picture lasts ticks / sampleRate seconds. Whole numbers keep the fractional rates exact:
  // 60000 and 1001 stand for 59.94 pictures per second, which a single integer could not hold.
  FrameRate gxf;
  MediaVideoRate rate;
  unsigned sampleRate;
  unsigned ticks;
};
RateRow const kRates[] = {
    {frameRate60, videoRate60, 60, 1},         {frameRate5994, videoRate5994, 60000, 1001},
    {frameRate50, videoRate50, 50, 1},         {frameRate30, videoRate30, 30, 1},
    {frameRate2997, videoRate2997, 30000, 1001}, {frameRate25, videoRate25, 25, 1},
    {frameRate24, videoRate24, 24, 1},         {frameRate2398, videoRate23976, 24000, 1001},
};
// Returns null for a rate outside the table, so each caller needs its own fallback value.
RateRow const* rateRow(FrameRate r) {
  for (RateRow const& row : kRates)
    if (row.gxf == r) return &row;
  return nullptr;
}

MediaVideoRate videoRateOf(FrameRate r) {
  RateRow const* row = rateRow(r);
  return row ? row->rate : videoRateUnknown;
}

// The clock depends on the media type first: audio runs at 48000 whatever the frame rate, and
// types other than audio and video get 1. A video rate missing from the table also gives 1, which
// keeps the value usable as a divisor.
unsigned sampleRateOf(MediaDataType type, FrameRate r) {
  if (type == dataTypeAudio) return 48000;
  if (type != dataTypeVideo) return 1;
  RateRow const* row = rateRow(r);
  return row ? row->sampleRate : 1;
}

// Must be paired with sampleRateOf for the same type and rate. At 29.97 the pair is 30000 and
// 1001, so 300 pictures last 300 * 1001 / 30000 = 10.01 seconds.
unsigned ticksOf(MediaDataType type, FrameRate r) {
  if (type != dataTypeVideo) return 1;
  RateRow const* row = rateRow(r);
  return row ? row->ticks : 1;
}

// Any count other than 1 or 2 is reported as unknown and not as an error.
MediaVideoScanType scanOf(int fieldsPerFrame) {
  return fieldsPerFrame == 1 ? scanProgressive : fieldsPerFrame == 2 ? scanInterlaced : scanUnknown;
}

::AspectRatio aspectOf(MediaAspectRatio r) {
  ::AspectRatio a;
  a.set(r);
  return a;
}

MediaOffsetSummary fixedSize(unsigned size) { return MediaOffsetSummary(size, 0, 0, 0, false); }

// DV frame sizes and chroma by media type; DV100 by frame rate.
struct DvRow {
  TrackMediaType type;
  // Bytes per frame; dvParams multiplies it by 8 for the bit sizes, so 120000 becomes 960000 bits.
  unsigned size;
  MediaChromaSample chroma;
};
DvRow const kDvRows[] = {
    {tmtDv25_525, 120000, chroma411},
    {tmtDv25_625, 144000, chroma420},   // 4:1:1 when the aux says DVCPRO
    {tmtDv50_525, 240000, chroma422},
    {tmtDv50_625, 288000, chroma422},
};
// DV100 has one media type for several frame sizes, so the frame rate must pick the size. Doubling
// the rate halves the frame: 480000 bytes at 29.97 and 240000 at 59.94 are the same amount per
// second.
struct Dv100Row {
  FrameRate rate;
  unsigned size;
};
// A rate not listed here leaves the size at 0 in dvParams, which then refuses the track.
Dv100Row const kDv100Rows[] = {
    {frameRate5994, 240000}, {frameRate50, 288000}, {frameRate2997, 480000}, {frameRate25, 576000}};

// AVC-Intra pictures by class and lines: width, chroma, frame size at 25
// and 50 Hz, and at the other rates.
struct AvciRow {
  unsigned cls;
  unsigned lines;
  unsigned width;
  MediaChromaSample chroma;
  unsigned size50;
  unsigned sizeOther;
};
// The key is class and line count together. The narrower widths, 960 and 1440, belong to class 1,
// so the width cannot be derived from the line count alone.
AvciRow const kAvciRows[] = {
    {2, 720, 1280, chroma422, 284672, 236544},
    {2, 1080, 1920, chroma422, 568832, 472576},
    {1, 720, 960, chroma420, 140800, 116736},
    {1, 1080, 1440, chroma420, 281088, 232960},
};

}  // namespace gxftrack_detail

using namespace gxftrack_detail;

// Packs the format code into bits 3 to 6 and the aspect into bit 2. Code 10 gives 80 for 4:3 and
// 84 for 16:9. With codes 0 to 15 the largest result is 124, so 255 is free to mean that the
// aspect is neither of the two.
unsigned char gxfAfdOf(GxfTypes::AspectRatio aspect, unsigned nibble) {
  if (aspect == gxfAspect4x3) return static_cast<unsigned char>(nibble * 8);
  if (aspect == gxfAspect16x9) return static_cast<unsigned char>(nibble * 8 + 4);
  return 255;
}

// Looks at bit 2 only, the one gxfAfdOf sets for 16:9: 84 gives 16:9 and 80 gives 4:3.
GxfTypes::AspectRatio gxfAspectOfAfd(unsigned afd) { return afd & 4 ? gxfAspect16x9 : gxfAspect4x3; }

// ---- Properties ----------------------------------------------------------------

GxfTrackProperties::~GxfTrackProperties() = default;
UserDataSet* GxfTrackProperties::getUserData(bool create) { return track_.getUserData(create); }
UserDataSet const* GxfTrackProperties::getUserData() const {
  // The cast selects the const overload, which returns what is there and does not create a set.
  return static_cast<GxfTrackDesc const&>(track_).getUserData();
}
// Properties are guarded by the movie's lock and have none of their own, so there is no second
// lock to order against it.
VexmarPosix::JMultiLock<VexmarPosix::JMutex>& GxfTrackProperties::getLok() const {
  return track_.getNativeObj().getLok();
}

// ---- Construction ----------------------------------------------------------------

GxfTrackDesc::GxfTrackDesc(unsigned index, GxfMediaObj& obj, MapPacket::Track const& track)
    : NativeTrackDesc<GxfMediaObj>(obj), index_(index), trackNum_(static_cast<uint8_t>(track.getTrackNum())) {}

// Without a map track to ask, the track number is taken from the index. setAfd later uses that
// number to find the track in the map and the UMF.
GxfTrackDesc::GxfTrackDesc(unsigned index, GxfMediaObj& obj)
    : NativeTrackDesc<GxfMediaObj>(obj), index_(index), trackNum_(static_cast<uint8_t>(index)) {}

// The track owns its clips through plain pointers, so a clip placed in clips_ must not be deleted
// elsewhere.
GxfTrackDesc::~GxfTrackDesc() {
  for (GxfClipDesc* c : clips_) delete c;
}

// ---- Assembly ----------------------------------------------------------------------

bool GxfTrackDesc::audioParams(MapPacket::Track const& track, MediaClipParam& p) const {
  TrackMediaType t = track.getMediaType();
  // Bytes per sample: 3 for 24-bit PCM and compressed audio, 2 for 16-bit PCM and AC-3. The bit
  // sizes follow as 8 * s, 24 or 16.
  unsigned s = t == tmtAudioPcm24 || t == tmtCompressedAudio ? 3 : 2;
  // All four audio types are described as little-endian PCM at 48000, compressed audio and AC-3
  // included, so the encoding alone does not tell them apart.
  p = MediaClipParam(encodingPcm, dataTypeAudio, videoRateUnknown, fixedSize(s), 48000, 1, 8 * s, 8 * s, 1,
                     endianLittle, 0, 0, aspectOf(aspectUnknown));
  return true;
}

// Derives the frame size from the bit rate, since the size is not read from the track directly. An
// invalid aux block fails the track, because rate, chroma and coding all come from it.
bool GxfTrackDesc::mpegParams(MapPacket::Track const& track, MediaClipParam& p, OpResult& result) const {
  MapPacket::MpegAuxInfo const& aux = track.getMpegAuxInfo();
  if (!aux.isValid()) {
    result = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, "invalid MPEG AUX info");
    return false;
  }
  // A zero or negative bit rate becomes 0 before the conversion to unsigned, and the frame size
  // then comes out as 0.
  unsigned bitrate = aux.getBitRate() > 0 ? truncToUnsigned(aux.getBitRate()) : 0;
  unsigned bytesPerSecond = bitrate >> 3;
  double fieldRate = track.getRealFieldRate();
  // Bytes per frame are fields per frame times bytes per second over fields per second. At
  // 50000000 bits, 2 fields and 60000/1001 fields per second this is 2 * 6250000 / 59.94, about
  // 208541.67. A field rate of 0 gives 0 and avoids the division.
  double z = fieldRate > 0 ? track.getNumFields() * static_cast<double>(bytesPerSecond) / fieldRate : 0;
  unsigned size = truncToUnsigned(z);
  MediaAspectRatio aspect = aux.getAspectRatio() == 1 ? aspect16x9 : aspect4x3;
  MediaChromaSample chroma = aux.getCf() == 2 ? chroma422 : aux.getCf() == 1 ? chroma420 : chromaNone;
  MediaEncodingType encoding = track.getMediaType() == tmtAvcHd ? encodingAvc : encodingMpeg;
  // The picture dimensions come from the stream and not from the map track; without a stream they
  // are 0.
  GxfStream const* stream = getNativeObj().getStreamLokd();
  FrameRate fr = track.getFrameRate();
  // The bit sizes are taken from z before it is cut to whole bytes. For z of 208541.67 that gives
  // 1668333 bits, where 8 * size would give 1668328.
  p = MediaClipParam(encoding, dataTypeVideo, fileTypeGxf, aux.getSequenceCoding(), videoRateOf(fr),
                     stream ? stream->getMpegPicWidth() : 0, stream ? stream->getMpegPicHeight() : 0, chroma,
                     scanOf(track.getNumFields()), sampleRateOf(dataTypeVideo, fr),
                     ticksOf(dataTypeVideo, fr), truncToUnsigned(8 * z), truncToUnsigned(8 * z), 1,
                     endianLittle, fixedSize(size), aspectOf(aspect));
  return true;
}

bool GxfTrackDesc::dvParams(MapPacket::Track const& track, MediaClipParam& p, OpResult& result) const {
  TrackMediaType t = track.getMediaType();
  MapPacket::DvAuxInfo aux(t, track.getAuxInfo());
  // Unlike the MPEG and AVC-Intra cases, an invalid aux block does not fail a DV track. It is only
  // reported, and only when error debugging is on; the frame size does not depend on it.
  if (!aux.isValid() && gxfDebug.on(debugErrors))
    gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE, "invalid DV AUX info");
  MediaAspectRatio aspect = aux.getAspectRatio() == 1 ? aspect16x9 : aspect4x3;
  FrameRate fr = track.getFrameRate();
  unsigned size = 0;
  MediaChromaSample chroma = chromaNone;
  if (t == tmtDv100) {
    for (Dv100Row const& row : kDv100Rows)
      if (row.rate == fr) size = row.size;
    // Size 0 means no row matched the frame rate. The track is refused here because a DV100 frame
    // size cannot be known without the rate.
    if (size == 0) {
      result = gxfError(GxfOpSubsystem::internalError, GXF_WHERE,
                        FormatStr("DV100 at frame rate %s", getName(fr)).get());
      return false;
    }
    chroma = chroma422;
    // Overrides the aspect read from the aux block: DV100 is described as 16:9 in every case.
    aspect = aspect16x9;
  } else {
    for (DvRow const& row : kDvRows)
      if (row.type == t) {
        size = row.size;
        chroma = row.chroma;
      }
    // Must come after the table lookup, which has set 4:2:0 for this type; the other DV types keep
    // the table's chroma.
    if (t == tmtDv25_625 && aux.isDvcPro()) chroma = chroma411;
  }
  p = MediaClipParam(encodingDv, dataTypeVideo, fileTypeGxf, sequenceIntra, videoRateOf(fr), track.getWidth(),
                     track.getNumLines(), chroma, scanOf(track.getNumFields()),
                     sampleRateOf(dataTypeVideo, fr), ticksOf(dataTypeVideo, fr), 8 * size, 8 * size, 1,
                     endianLittle, fixedSize(size), aspectOf(aspect));
  return true;
}

bool GxfTrackDesc::ancParams(FixedPoint<16u> frameRate, MapPacket::Track const& track, MediaClipParam& p) const {
  MapPacket::AncillaryDataAuxInfo aux(track.getAuxInfo());
  // Bytes per frame from the bit rate: 800000 bits per second at 25 frames gives 800000 / (25 * 8)
  // = 4000. This uses the frame rate passed in, while the clock below uses the track's own. A rate
  // of 0 gives size 0 and avoids the division.
  unsigned b = frameRate > FixedPoint<16u>()
                   ? (FixedPoint<16u>(track.getBitrate()) / (frameRate * 8u)).uintValue()
                   : 0;
  FrameRate fr = track.getFrameRate();
  p = MediaClipParam(encodingGxfAnc, dataTypeVideo, videoRateOf(fr), fixedSize(b), sampleRateOf(dataTypeVideo, fr),
                     ticksOf(dataTypeVideo, fr), 8 * b, 8 * b, 1, endianLittle, 0, 0,
                     aspectOf(aspectUnknown));
  // The general parameters have no place for the packet layout, so it travels in the extra slots:
  // fields per packet in 0, field size in bytes in 1.
  p.extraParams[0] = aux.getFieldsPerPacket();
  p.extraParams[1] = aux.getFieldByteSize();
  return true;
}

bool GxfTrackDesc::avciParams(MapPacket::Track const& track, MediaClipParam& p, OpResult& result) const {
  MapPacket::AvciAuxInfo aux(track.getAuxInfo());
  if (!aux.isValid()) {
    result = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, "invalid AVCI AUX info");
    return false;
  }
  unsigned lines = track.getNumLines();
  FrameRate fr = track.getFrameRate();
  MediaVideoRate rate = videoRateOf(fr);
  // Both 25 and 50 use the larger size; every other rate, 24 included, uses sizeOther. Class 2
  // with 1080 lines is 568832 bytes at 25 and 472576 at 29.97.
  bool rate50 = rate == videoRate25 || rate == videoRate50;
  unsigned cls = aux.getClassEncoding();
  unsigned width = 0, size = 0;
  MediaChromaSample chroma = cls == 2 ? chroma422 : cls == 1 ? chroma420 : chromaNone;
  for (AvciRow const& row : kAvciRows)
    if (row.cls == cls && row.lines == lines) {
      width = row.width;
      size = rate50 ? row.size50 : row.sizeOther;
    }
  p = MediaClipParam(encodingAvc, dataTypeVideo, fileTypeGxf, sequenceIntra, rate, width, lines, chroma,
                     scanOf(track.getNumFields()), sampleRateOf(dataTypeVideo, fr),
                     ticksOf(dataTypeVideo, fr), 8 * size, 8 * size, 1, endianLittle, fixedSize(size),
                     aspectOf(aspect16x9));
  return true;
}

// Turns one map track into track parameters, user data and a single new clip. Each step can fail,
// and the first failure ends the work with false and the reason in result. The clip joins the
// track only after all of them succeed.
bool GxfTrackDesc::assembleTrack(FixedPoint<16u> frameRate, MapPacket::MaterialData const& material,
                                 MapPacket::Track const& track, OpResult& result) {
  TrackMediaType t = track.getMediaType();
  MediaClipParam p;
  bool made = false;
  // Remembers which aux block to copy, because the copying has to wait until the parameters have
  // been accepted.
  enum { none, mpeg, dv } userData = none;
  switch (t) {
    case tmtAudioPcm24: case tmtAudioPcm16: case tmtAc3_16bit: case tmtCompressedAudio:
      made = audioParams(track, p);
      break;
    case tmtMpeg2_525: case tmtMpeg2_625: case tmtMpeg2Hd: case tmtAvcHd:
      made = mpegParams(track, p, result);
      userData = mpeg;
      break;
    case tmtDv25_525: case tmtDv25_625: case tmtDv50_525: case tmtDv50_625: case tmtDv100:
      made = dvParams(track, p, result);
      userData = dv;
      break;
    case tmtAncillaryData: made = ancParams(frameRate, track, p); break;
    case tmtAvci: made = avciParams(track, p, result); break;
    default:
      result = gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, GXF_WHERE,
                            FormatStr("media is %s", getName(t)).get());
      return false;
  }
  if (!made) return false;
  result = setParam(p);
  if (result.failure()) return false;
  if (userData == mpeg && !copyMpegUserData(track.getMpegAuxInfo(), result)) return false;
  if (userData == dv && !copyDvUserData(MapPacket::DvAuxInfo(t, track.getAuxInfo()), result)) return false;
  // The smart pointer owns the clip until it is complete, so the failure returns below free it.
  // Its index is the current clip count, which holds because the clip is appended at the end.
  AutoPtr<GxfClipDesc> clip(new GxfClipDesc(getNumClips(), *this, DecodeStream()));
  result = clip->init(*this, material, track);
  if (result.failure()) return false;
  result = clip->setParam(p);
  if (result.failure()) return false;
  // Ownership passes to the track here, and the destructor deletes the clip from now on.
  clips_.push_back(clip.forget());
  // Done last, so that a clip whose setup failed never starts to follow the duration.
  clips_.back()->followDuration();
  return true;
}

// Finishes each clip, then sets the track length from their sum. With 300 samples at 30000/1001
// the total is 300300 ticks, divided by 30000 is 10.01 seconds, and times a scale of 1000 is
// 10010.
bool GxfTrackDesc::assemblyDone(FixedPoint<16u> frameRate, OpResult& result) {
  FixedPoint<16u> total;
  unsigned rate = 1;
  for (GxfClipDesc* c : clips_) {
    if (!c->assemblyDone(frameRate, result)) return false;
    // The last clip's rate divides the whole sum, so the clips of a track must share one sample
    // rate. A rate of 0 is replaced by 1 to keep the division valid.
    rate = c->getSampleRate() ? c->getSampleRate() : 1;
    total += FixedPoint<16u>(c->getTicksPerSample()) * FixedPoint<16u>(c->getLength());
  }
  MediaObj* obj = getObj();
  // The fallback of 1000 equals the time scale of GXF movies.
  unsigned scale = obj ? obj->getDesc().timeScale : 1000;
  MediaTrackDesc::updateDecodedLength((total / FixedPoint<16u>(rate) * scale).round().uint64Value());
  result = OpResult();
  return true;
}

bool GxfTrackDesc::createComplete(OpResult& result) {
  result = gxfError(GxfOpSubsystem::unimplemented, GXF_WHERE);
  return false;
}

// Takes over the value. The set is created on demand, so a caller need not have made it first.
bool GxfTrackDesc::replaceValue(AutoPtr<UserDataValue> value, OpResult& result) {
  UserDataSet* set = getUserData(true);
  if (!set) {
    result = gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no track user data");
    return false;
  }
  return set->replace(std::move(value), result);
}

// Counts of zero are not stored, so a missing key stands for zero. With 2 B and 4 P pictures three
// values are written, the third being a decode delay of 1; a stream with neither writes nothing.
bool GxfTrackDesc::copyMpegUserData(MapPacket::MpegAuxInfo const& aux, OpResult& result) {
  if (!getUserData(true)) {
    result = gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no track user data");
    return false;
  }
  int b = aux.getBPictures(), p = aux.getPPictures();
  if (b != 0 && !replaceValue(AutoPtr<UserDataValue>(new ElemUdv<int>(new KnownKey(UserDataEnum::bPictCountKeyKind), b)),
                              result))
    return false;
  if (p != 0 && !replaceValue(AutoPtr<UserDataValue>(new ElemUdv<int>(new KnownKey(UserDataEnum::pPictCountKeyKind), p)),
                              result))
    return false;
  if ((b != 0 || p != 0) &&
      !replaceValue(AutoPtr<UserDataValue>(new ElemUdv<int>(new KnownKey(UserDataEnum::decodeDelayKeyKind), 1)), result))
    return false;
  return true;
}

bool GxfTrackDesc::copyDvUserData(MapPacket::DvAuxInfo const& aux, OpResult& result) {
  if (!getUserData(true)) {
    result = gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no track user data");
    return false;
  }
  // Stored for every DV track, as 1 or 0, unlike the MPEG counts, which are left out when zero.
  unsigned v = aux.isDvcPro() ? 1 : 0;
  return replaceValue(
      AutoPtr<UserDataValue>(new ElemUdv<unsigned>(new KnownKey(UserDataEnum::dvcproKeyKind), v)), result);
}

// ---- Framework operations ------------------------------------------------------------

MediaClipDesc* GxfTrackDesc::createClip(MediaClipParam const&, OpResult&) {
  trackNotImplemented(GXF_WHERE);
  return nullptr;
}

// Copies a clip's parameters into a new clip that the track owns. The clip is appended and
// returned whatever setParam says, so the caller must look at result and not at the pointer.
MediaClipDesc* GxfTrackDesc::createClip(MediaClipDesc const& source, MediaContainment, OpResult& result) {
  TrackHold hold(getNativeObj().getLok());
  GxfClipDesc* clip = new GxfClipDesc(getNumClips(), *this, EncodeStream());
  result = clip->setParam(MediaClipParam(source));
  // Only a GXF source knows its fields per video packet; for other sources the new clip keeps its
  // initial value.
  if (GxfClipDesc const* gxf = dynamic_cast<GxfClipDesc const*>(&source))
    clip->setFieldsPerVideoPacket(gxf->getFieldsPerVideoPacket());
  clips_.push_back(clip);
  return clip;
}

OpResult GxfTrackDesc::setParam(MediaTrackDesc const& other) {
  TrackHold hold(getNativeObj().getLok());
  OpResult r = MediaTrackDesc::setParam(other.getParam());
  // Every clip is updated even after a failure, and the results are merged. The overload below
  // stops at the first clip that fails.
  for (GxfClipDesc* c : clips_) r &= c->updateParam();
  if (r.failure()) r.prefixNote(FormatStr("%s: ", getNativeObj().pathText()).get());
  return r;
}

// assembleTrack uses this before its clip exists, so at that point only the track itself is set.
// Later calls also bring the existing clips into line with the track.
OpResult GxfTrackDesc::setParam(MediaClipParam const& param) {
  TrackHold hold(getNativeObj().getLok());
  OpResult r = MediaTrackDesc::setParam(param);
  if (r.failure()) {
    r.prefixNote(FormatStr("%s: ", getNativeObj().pathText()).get());
    return r;
  }
  for (GxfClipDesc* c : clips_) {
    r = c->updateParam();
    if (r.failure()) {
      r.prefixNote(FormatStr("%s: ", getNativeObj().pathText()).get());
      return r;
    }
  }
  return OpResult();
}

// The index is not checked; callers must keep it below getNumClips().
MediaClipDesc* GxfTrackDesc::getClip(unsigned index) { return clips_[index]; }
MediaClipDesc const* GxfTrackDesc::getClip(unsigned index) const { return clips_[index]; }

// Returns null until something has asked for the set with create true.
UserDataSet const* GxfTrackDesc::getUserData() const { return userData_.get(); }

UserDataSet* GxfTrackDesc::getUserData(bool create) {
  if (!userData_.get() && create) {
    TrackHold hold(getNativeObj().getLok());
    // Tested again under the lock, because another thread may have made the set meanwhile.
    // Replacing it would destroy a set whose pointer has already been handed out.
    if (!userData_.get()) userData_ = AutoPtr<GxfTrackUserData>(new GxfTrackUserData(*this));
  }
  return userData_.get();
}

OpResult GxfTrackDesc::setProperty(MediaProperty const& property) {
  // Only the AFD value has an effect. Other properties are accepted without change and report
  // success. The mask keeps the single byte that holds the code and the aspect bit.
  if (property.getName() == MediaPropertyEnum::propAfdValue)
    return setAfd(static_cast<S2016ActiveFmtDesc>(property.uintValue() & 0xFF), MediaAgent());
  return OpResult();
}

// This and the refusals that follow do no work. Where the return type cannot carry an OpResult,
// the caller sees only false or a zero length.
OpResult GxfTrackDesc::setPrecharge(unsigned) { return trackNotImplemented(GXF_WHERE); }
OpResult GxfTrackDesc::setTargetRollout(unsigned) { return trackNotImplemented(GXF_WHERE); }
OpResult GxfTrackDesc::beginRollout() { return trackNotImplemented(GXF_WHERE); }

bool GxfTrackDesc::addSamples(MediaRecordReq const&, MediaSampleInMovie&, OpResult& result) {
  result = trackNotImplemented(GXF_WHERE);
  return false;
}

FixedPoint<16u> GxfTrackDesc::getMaxLength() const {
  trackNotImplemented(GXF_WHERE);
  return FixedPoint<16u>();
}

unsigned long long GxfTrackDesc::getFrameLength() const { return getNativeObj().getFrameLength(); }

bool GxfTrackDesc::setAspectRatio(MediaAspectRatio) {
  trackNotImplemented(GXF_WHERE);
  return false;
}

bool GxfTrackDesc::setAspectRatio(MediaAspectRatio, ::AspectRatio::ViaAFD) {
  trackNotImplemented(GXF_WHERE);
  return false;
}

// ---- AFD ----------------------------------------------------------------------------------

OpResult GxfTrackDesc::setAfd(S2016ActiveFmtDesc afd, MediaAgent agent) {
  debugMsg("setAfd needs review\n");
  GxfMediaObj& obj = getNativeObj();
  // Held until both packets have been encoded, so no other holder of the lock can change the
  // stream between the copies and the write.
  TrackHold hold(obj.getLok());
  GxfStream* stream = obj.getStreamLokd();
  if (!stream) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no stream");
  // The edits are made on clones of the UMF and the map, and go to the stream only through the two
  // encodePacket calls at the end. Every check that can fail comes before those calls.
  AutoRefPtr<UmfPacket> umf = stream->getUmfClone();
  AutoRefPtr<MapPacket> map = stream->getMapClone();
  if (!umf.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing umf");
  if (!map.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing map packet");
  // The UMF numbers its tracks differently from the map, so the map track number has to be
  // translated first.
  UmfPacket::MediaDesc* md = umf->getMediaDesc(stream->getUmfTrackNum(trackNum_));
  if (!md) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing media description");
  TrackTypeEncoding enc = md->getTrackType();
  if (getTrackType(enc) != trackVideo) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "not video");
  GxfTypes::AspectRatio a = gxfAspectOfAfd(afd);
  UmfPacket::MediaDesc::Specification& spec = md->getMediaSpec();
  // Takes the four-bit code back out of the byte, the reverse of gxfAfdOf: 84 >> 3 is 10. The
  // aspect bit is dropped here and stored separately below.
  spec.setAfdByte(static_cast<unsigned char>((afd >> 3) & 15));
  switch (enc) {
    case encodingDv25: case encodingDv50: case encodingDv100:
      spec.video.aspect = a == gxfAspect16x9 ? umfAspect16x9 : umfAspect4x3;
      break;
    case encodingMpeg2Hd: case encodingMpeg1: case encodingMpeg2Sd: spec.mpeg.setAspect(a); break;
    case encodingAvci:
      // Only 16:9 is written for AVC-Intra; a 4:3 value leaves the stored aspect alone. This
      // agrees with avciParams, which describes every such track as 16:9.
      if (a == gxfAspect16x9) spec.video.aspect = umfAspect16x9;
      break;
    default: return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no AFD for this video type");
  }
  MapPacket::Tracks& tracks = map->getTracks();
  // A track number beyond the map's list is skipped, and the outcome of setAspectRatio is dropped
  // on purpose, so neither stops the change.
  if (trackNum_ < tracks.size()) tracks[trackNum_].setAspectRatio(a).discard();
  // The map goes first, and if it is refused the UMF is not sent.
  OpResult r = stream->encodePacket(map, agent);
  if (r.failure()) return r;
  return stream->encodePacket(umf, agent);
}

// ---- Forwarders -------------------------------------------------------------------------------

unsigned GxfTrackDesc::getGxfPrechargeInFields(unsigned track, unsigned clip) const {
  // The track argument is passed on as given and not replaced by index_, so the answer may concern
  // a track other than this one.
  return getNativeObj().getGxfPrechargeInFields(track, clip);
}
unsigned GxfTrackDesc::getGxfFieldsPerVideoPkt() const { return getNativeObj().getGxfFieldsPerVideoPkt(); }
unsigned GxfTrackDesc::getGxfDurationInFrames(unsigned track, unsigned clip) const {
  return getNativeObj().getGxfDurationInFrames(track, clip);
}
void GxfTrackDesc::registerDurationUpdateCb(BridgeHook<DurationUpdateEvent const&, bool>* hook) {
  getNativeObj().registerDurationUpdateCb(hook);
}

OpResult GxfTrackDesc::copyUserDataFromStream(GxfStream const& stream) {
  // Called for its effect: it makes sure userData_ is set before the next line dereferences it.
  getUserData(true);
  return userData_->copyFromStream(stream);
}

OpResult GxfTrackDesc::copyUserDataToStream(GxfStream& stream) {
  // Nothing is created in this direction; having no user data set is an error and not an empty
  // copy.
  if (!userData_.get())
    return gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no track user data");
  return userData_->copyToStream(stream);
}
