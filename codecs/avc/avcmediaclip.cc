// The AVC clip: its parameters from the stream's SPS (picture size with
// cropping, chroma, scan, rate, coding and bit rate), the writer's parameter
// check and initialiser, its one edit and length, and black and repeat
// frames.
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcmediafile.h"
#include "codecs/common/codecmediautil.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipparam.h"

namespace avcmediaclip_detail {

char const kSource[] = "avcmediafile";

// The clip clock a reader gives each video rate.
struct RateClock {
  MediaVideoRate rate;
  unsigned sampleRate;
  unsigned ticks;
};
constexpr RateClock kRateClocks[] = {
    {videoRate25, 600, 24},     {videoRate2997, 2997, 100}, {videoRate23976, 23976, 1000}, {videoRate24, 2400, 100},
    {videoRate30, 3000, 100},   {videoRate50, 5000, 100},   {videoRate5994, 5994, 100},   {videoRate60, 6000, 100},
};

// A picture dimension less the crop, or unchanged when the crop would take
// all of it (a damaged SPS).
unsigned cropped(unsigned size, unsigned long long crop) { return crop < size ? size - static_cast<unsigned>(crop) : size; }

// Bits of one sample: bit rate x ticks per sample / sample rate.
unsigned bitsPerUnitOf(unsigned bitrate, unsigned ticks, unsigned sampleRate) {
  return sampleRate ? static_cast<unsigned>(static_cast<unsigned long long>(bitrate) * ticks / sampleRate) : 0;
}

}  // namespace avcmediaclip_detail

bool AvcMediaClipDesc::clockOf(MediaVideoRate rate, unsigned& sampleRate, unsigned& ticks) {
  for (avcmediaclip_detail::RateClock const& c : avcmediaclip_detail::kRateClocks)
    if (c.rate == rate) {
      sampleRate = c.sampleRate;
      ticks = c.ticks;
      return true;
    }
  return false;
}

FixedPoint<16u> AvcMediaClipDesc::detectFrameRate(AvcParse::Seq_parameter_set_rbsp const& sps) {
  AvcParse::Vui_parameters const& vui = sps.vui;
  // The timing gives the nominal rate whether or not fixed_frame_rate_flag
  // is set: encoders (x264 by default) leave the flag clear on constant-rate
  // streams, and decoders take the rate from the timing all the same.
  if (!sps.vui_parameters_present_flag.get() || !vui.timing_info_present_flag.get())
    return FixedPoint<16u>(30000) / 1001;
  unsigned long long n = vui.num_units_in_tick.get() ? vui.num_units_in_tick.get() : 1;
  unsigned long long t = vui.time_scale.get();
  // A frame is two ticks of the field clock (ISO/IEC 14496-10 Annex E).
  if (t != 0 && t % 2 == 0)
    t /= 2;
  else
    n *= 2;
  return FixedPoint<16u>(t) / FixedPoint<16u>(n);
}

MediaVideoRate AvcMediaClipDesc::detectVideoRate(AvcParse::Seq_parameter_set_rbsp const& sps) {
  return MediaObj::getVideoRate(detectFrameRate(sps));
}

MediaVideoScanType AvcMediaClipDesc::detectVideoScanType(AvcParse::Seq_parameter_set_rbsp const& sps) {
  return sps.frame_mbs_only_flag.get() ? scanProgressive : scanInterlaced;
}

// ---------------------------------------------------------------------------
// Construction

AvcMediaClipDesc::AvcMediaClipDesc(AvcMediaTrackDesc& track, AvcParse::Seq_parameter_set_rbsp const& sps)
    : NativeClipDesc<AvcMediaObj, AvcMediaTrackDesc, AvcMediaLookup>(track, containmentEmbedded) {
  setSequenceCoding(sequenceLongGop);
  lookup_ = AvcMediaLookup::create(*this);
  setPictureFromSps(sps);
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingAvc);
  AvcParse::ChromaDef const* chroma = AvcParse::getChromaDef(sps.chroma_format_idc.get());
  setChroma(chroma ? chroma->chroma : chromaNone);
  MediaVideoScanType scan = detectVideoScanType(sps);
  setVscan(scan);
  setSequenceCoding(sps.num_ref_frames.get() == 0 ? sequenceIntra : sequenceLongGop);
  MediaVideoRate rate = detectVideoRate(sps);
  unsigned sampleRate = 1, ticks = 1;
  if (clockOf(rate, sampleRate, ticks)) {
    setSampleRate(sampleRate);
    setTicksPerSample(ticks);
  }
  setChannels(1);
  setBitsPerUnit(0);
  // The AVC-Intra mode's bit rate only for a file in the mode's fixed
  // layout (the lookup has looked at its frames); any other stream's comes
  // from what the lookup indexed.
  P2AvciMode const* mode = getNativeLookup() ? getNativeLookup()->fixedMode() : nullptr;
  if (mode) setBitrate(mode->actualBitrate());
  inheritVideoRate(rate);
  if (AvcMediaLookup* lookup = getNativeLookup()) {
    // A lookup that left its index for the first request has sample 0
    // already: asking for it would build that index now.
    if (!lookup->openIndexPending()) {
      MediaSampleDesc first;
      OpResult r;
      lookup->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false, false), first, r);
      r.discard();
    }
    if (getBitrate() == 0) setBitrate(lookup->getAvgBitrate(rate));
  }
  unsigned bitsPerUnit = avcmediaclip_detail::bitsPerUnitOf(getBitrate(), getTicksPerSample(), getSampleRate());
  setBitsPerUnit(bitsPerUnit);
  setMaxBitsPerSample(mode ? bitsPerUnit : bitsPerUnit * 140u / 100u);
}

AvcMediaClipDesc::AvcMediaClipDesc(AvcMediaTrackDesc& track)
    : NativeClipDesc<AvcMediaObj, AvcMediaTrackDesc, AvcMediaLookup>(track, containmentEmbedded) {
  setSequenceCoding(sequenceLongGop);
  lookup_ = AvcMediaLookup::create(*this);
  track.setPicture(dataTypeVideo, track.getWidth(), track.getHeight());
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingAvc);
  setChannels(1);
  setSequenceCoding(sequenceLongGop);
}

AvcMediaClipDesc::~AvcMediaClipDesc() = default;

void AvcMediaClipDesc::setPictureFromSps(AvcParse::Seq_parameter_set_rbsp const& sps) {
  unsigned frameMbsOnly = sps.frame_mbs_only_flag.get() ? 1 : 0;
  unsigned width = (sps.pic_width_in_mbs_minus1.get() + 1u) * 16u;
  unsigned height = (2u - frameMbsOnly) * (sps.pic_height_in_map_units_minus1.get() + 1u) * 16u;
  unsigned chromaIdc = sps.chroma_format_idc.get();
  if (sps.frame_cropping_flag.get() && chromaIdc <= 3) {
    unsigned unitX = 1, unitY = 2 - frameMbsOnly;
    if (chromaIdc != 0) {
      AvcParse::ChromaDef const* c = AvcParse::getChromaDef(sps.chroma_format_idc.get());
      unitX = c->subWidthC;
      unitY = c->subHeightC * (2 - frameMbsOnly);
    }
    width = avcmediaclip_detail::cropped(
        width, (static_cast<unsigned long long>(sps.frame_crop_left_offset.get()) + sps.frame_crop_right_offset.get()) *
                   unitX);
    height = avcmediaclip_detail::cropped(
        height,
        (static_cast<unsigned long long>(sps.frame_crop_top_offset.get()) + sps.frame_crop_bottom_offset.get()) *
            unitY);
  }
  if (height == 1088) height = 1080;
  getNativeTrack().setPicture(dataTypeVideo, width, height);
}

// ---------------------------------------------------------------------------
// Parameters

bool AvcMediaClipDesc::checkParam(MediaClipParam const& param) {
  if (!logIfFalse(param.dataType == dataTypeVideo, "AvcMediaClipDesc::checkParam", avcmediaclip_detail::kSource,
                  __LINE__))
    return false;
  bool rateMatches = param.ticksPerSample != 0 &&
                     CodecMediaUtil::nearRate(FixedPoint<16u>(param.sampleRate) / FixedPoint<16u>(param.ticksPerSample),
                                              MediaObj::getRealVideoRate(param.videoRate));
  return logIfFalse(rateMatches, "AvcMediaClipDesc::checkParam", avcmediaclip_detail::kSource, __LINE__);
}

bool AvcMediaClipDesc::initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate) {
  if (!logIfFalse(encoding == encodingUnknown || encoding == encodingAvc, "AvcMediaClipDesc::initVideo",
                  avcmediaclip_detail::kSource, __LINE__))
    return false;
  param.encoding = encodingAvc;
  param.dataType = dataTypeVideo;
  param.videoRate = rate;
  if (rate == videoRate23976) {
    // 24000/1001 on a scale of 100 is more than a thousandth off.
    param.sampleRate = 23976;
    param.ticksPerSample = 1000;
  } else {
    param.sampleRate = (MediaObj::getRealVideoRate(rate) * 100).uint32Value();
    param.ticksPerSample = 100;
  }
  param.channels = 1;
  return checkParam(param);
}

bool AvcMediaClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}

OpResult AvcMediaClipDesc::setParam(MediaClipParam const& param) {
  if (getType() != dataTypeVideo || !checkParam(param))
    return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, avcOpSubsystem,
                    OpCodeLocation(avcmediaclip_detail::kSource, "AvcMediaClipDesc::setParam", __LINE__));
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) {
    r.deliverNote(false);
    return r;
  }
  setMinSamples(1);
  setBitsPerUnit(avcmediaclip_detail::bitsPerUnitOf(getBitrate(), getTicksPerSample(), getSampleRate()));
  if (AvcMediaLookup* lookup = getNativeLookup())
    if (AvciBufHandler* handler = lookup->getAvciBufHandler()) handler->setVscan(getVscan());
  return OpResult();
}

// ---------------------------------------------------------------------------
// Edits and length

void AvcMediaClipDesc::setNumEdits(unsigned) {}

bool AvcMediaClipDesc::create() {
  if (created) return false;
  created = true;
  return true;
}

unsigned long long AvcMediaClipDesc::update(unsigned long long length, bool force) {
  if (force || edit.getLength() < length) {
    edit.setLength(length);
    MediaClipDesc::setLength(length);
  }
  return getLength() * getTicksPerSample();
}

// ---------------------------------------------------------------------------
// Black and repeat frames

bool AvcMediaClipDesc::fill(FillType, MediaSampleBuf&, FixedPoint<16u>, FixedPoint<16u>, bool) const { return false; }

bool AvcMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration, bool) const {
  unsigned ticks = getTicksPerSample();
  unsigned count = ticks ? (duration / ticks).uint32Value() : 0;
  OpResult r = getNativeObj().getBlack(count, buffer);
  bool ok = r.success();
  r.discard();
  return ok;
}

bool AvcMediaClipDesc::fillFwdRepeat(MediaSampleBuf& buffer) const {
  return fillBlack(buffer, FixedPoint<16u>(), FixedPoint<16u>(getTicksPerSample()), false);
}

bool AvcMediaClipDesc::fillBakRepeat(MediaSampleBuf& buffer) const {
  return fillBlack(buffer, FixedPoint<16u>(), FixedPoint<16u>(getTicksPerSample()), false);
}
