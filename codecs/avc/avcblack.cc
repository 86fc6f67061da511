// AVC black frames: AVC-Intra frames as stored, and proxy frames given the
// clip's timing, a 1:1 sample aspect ratio and (unless switched off) the
// IPV metadata of a black frame.
#include "codecs/avc/avces.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcmediafile.h"
#include "codecs/common/codecmediautil.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "audio/zlibmanager.h"

namespace avcblack_detail {

// The IPV originator of proxy black frames.
char const originator[24] = "Quelby";

// The frame's edited NAL units come back in at most this many pieces.
constexpr unsigned kMaxEntries = 7;
// Bytes of stack space that getBlack lends to the NAL unit editor, next to the inflated frame
// itself.
constexpr unsigned kNalBufferSize = 200;

// One frame rate in the two forms getBlack needs: the enum for the editor, and a fraction for the
// SPS timing. timeScale / tick is frames per second, so 30000 / 1001 gives 29.97.
struct RateRow {
  VxFrameRate frameRate;
  unsigned timeScale;
  unsigned tick;
};

// By MediaVideoRate 0 to 8.
RateRow const kRates[9] = {
    {vxFrmRateInvalid, 0, 1000},   {vxFrmRate25, 25000, 1000},   {vxFrmRate2997, 30000, 1001},
    {vxFrmRate23976, 24000, 1001}, {vxFrmRate24, 24000, 1000},   {vxFrmRate30, 30000, 1000},
    {vxFrmRate50, 50000, 1000},    {vxFrmRate5994, 60000, 1001}, {vxFrmRate60, 60000, 1000},
};

// Values from 9 up get an invalid rate with time scale 0 instead of an index past the end of
// kRates.
RateRow rateOf(MediaVideoRate rate) {
  return rate < 9 ? kRates[rate] : RateRow{vxFrmRateInvalid, 0, 1};
}

// The caller passes its own __LINE__, so the result points at the check that failed; the function
// name stays getBlack even when sizeFor reports.
OpResult note(OpResult::Type type, int code, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, avcOpSubsystem, OpCodeLocation("avcmediafile", "AvcMediaObj::getBlack", line), text);
}

// Resizes the buffer to count frames of size bytes; error 1 when that is
// more than a MediaIoBuf holds, before anything is written.
OpResult sizeFor(MediaSampleBuf& buffer, unsigned count, unsigned long long size, unsigned line) {
  // The product is formed in 64 bits, so the limit check sees the true size: 2 frames of
  // 3,000,000,000 bytes give 6,000,000,000, which 32 bits would wrap to 1,705,032,704. The
  // narrowing cast below relies on that check coming first.
  unsigned long long bytes = count * size;
  if (size == 0 || bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem()) {
    FormatStr text("%u black frames of %llu bytes do not fit a sample buffer", count, size);
    return note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, line, text.get());
  }
  return OpResult();
}

}  // namespace avcblack_detail

// Fills buffer with count identical black frames, back to back. The parameters come from the
// buffer, not from this object: if they match an AVC-Intra mode, its stored frame is used
// unchanged, otherwise a proxy frame is chosen by width and height and edited. Either way one
// frame is built at the start of the buffer and then replicated.
OpResult AvcMediaObj::getBlack(unsigned count, MediaSampleBuf& buffer) const {
  using avcblack_detail::note;
  int const error1 = MediaCoreOpSubsystem::internalError;
  int const error2 = MediaCoreOpSubsystem::unknownError;
  if (count == 0) return note(OpResult::ErrorType, error1, __LINE__);
  MediaClipParam const& param = buffer.getParam();
  char const* rateName = MediaNames::get(param.videoRate);

  if (P2AvciMode const* mode = getAvciMode(param.bitrate, param.height, param.videoRate, param.vscan)) {
    if (!mode->black) return note(OpResult::ErrorType, error1, __LINE__);
    unsigned size = mode->naluSize();
    OpResult sized = avcblack_detail::sizeFor(buffer, count, size, __LINE__);
    if (!sized) return sized;
    // The buffer already has room for all count frames, but only the first is inflated; replicate
    // fills the rest from it.
    ZlibManager inflater(static_cast<unsigned>(mode->blackSize), mode->black, size, buffer.getMem());
    if (!inflater.inflate()) {
      FormatStr text("can't decompress AVC black frame (%u bps, %u lines, %s)", param.bitrate, param.height, rateName);
      return note(OpResult::ErrorType, error1, __LINE__, text.get());
    }
    CodecMediaUtil::replicate(buffer.getMem(), size, count);
    return OpResult();
  }

  // Proxy: the framing the track stores its units in.
  bool startCodes = false;
  // Without a track or without the property, startCodes stays false and the units keep their
  // 4-byte lengths. A value of 4 means the same, 0 selects start codes, and anything else is
  // refused.
  MediaTrackDesc const* track = getTrack(0);
  MediaProperty const* prefix = track ? track->getProperty(MediaPropertyEnum::propAvcNalUnitPrefix) : nullptr;
  if (prefix) {
    unsigned value = prefix->uintValue();
    if (value != 0 && value != 4) {
      FormatStr text("no black frames for avcNalUnitPrefix=%d", static_cast<int>(value));
      return note(OpResult::ErrorType, error1, __LINE__, text.get());
    }
    startCodes = value == 0;
  }
  AvcProxyMode const* proxy = getAvcProxyMode(param.width, param.height);
  // A picture size with no proxy mode is reported as a warning, unlike the other failures here.
  if (!proxy) return note(OpResult::WarningType, error1, __LINE__);
  // The proxy frame is inflated into a buffer of its own because the editing below can change its
  // length; the caller's buffer is sized only once the final length is known.
  MediaIoBuf frame;
  unsigned frameSize = static_cast<unsigned>(proxy->frameSize);
  if (!frame.resize(frameSize) || !frame.getMem()) return note(OpResult::ErrorType, error1, __LINE__);
  ZlibManager inflater(static_cast<unsigned>(proxy->blackSize), proxy->black, frameSize, frame.getMem());
  if (!inflater.inflate()) {
    FormatStr text("can't decompress AVC proxy black frame(%u lines, %s)", param.height, rateName);
    return note(OpResult::ErrorType, error1, __LINE__, text.get());
  }
  avcblack_detail::RateRow rate = avcblack_detail::rateOf(param.videoRate);

  // The editor works through pointers to frame and nalBuffer, so both have to outlive it and the
  // gathering of its pieces.
  simpleSgl_s in;
  in.start = frame.getMem();
  in.length = frameSize;
  unsigned char nalBuffer[avcblack_detail::kNalBufferSize];
  initSgl_t nal(nalBuffer, sizeof(nalBuffer));
  AvcEs es(NalUnitEncoder::EncodePart15, &in, 1, &nal, rate.frameRate, false, AvcEs::kNoScanLimit,
           NalUnitPart15::Length4);
  // The stored frame has 4-byte lengths before its units, so only a track with start codes needs
  // the conversion.
  if (startCodes && !es.Pt15toPt10(NalUnitPart15::Length4)) {
    FormatStr text("can't convert pt15 to pt10 in black frame SPS, w=%d, h=%d, vrate=%s", static_cast<int>(param.width),
                   static_cast<int>(param.height), rateName);
    return note(OpResult::ErrorType, error2, __LINE__, text.get());
  }
  // Writes the clip's timing and a 1:1 sample aspect ratio into the SPS, as the stored proxy frame
  // is picked by picture size alone.
  if (!es.SetProxyFrameSpsData(rate.timeScale, rate.tick, 1, 1)) {
    FormatStr text("can't set black frame SPS data, w=%d, h=%d, vrate=%s", static_cast<int>(param.width),
                   static_cast<int>(param.height), rateName);
    return note(OpResult::ErrorType, error2, __LINE__, text.get());
  }
  // Metadata is optional: a failure in either step is only logged and the frame is still
  // delivered. The SEI buffer is cauterized only after the insertion succeeded.
  if (!avcProxyDisableIpv.on()) {
    if (!es.AddIpvBlackFrameData(frameRateToFieldRate(rate.frameRate), avcblack_detail::originator))
      errorMsg("unable to set black frame dark metadata\n");
    else if (!es.CauterizeSeiBuffer())
      errorMsg("unable to cauterize after data insertion\n");
  }
  simpleSgl_s pieces[avcblack_detail::kMaxEntries];
  unsigned n = 0;
  if (!es.WriteNalUnits(pieces, &n, avcblack_detail::kMaxEntries)) {
    FormatStr text("can't write black frame SPS nal units, w=%d, h=%d, vrate=%s", static_cast<int>(param.width),
                   static_cast<int>(param.height), rateName);
    return note(OpResult::ErrorType, error2, __LINE__, text.get());
  }
  // The pieces are summed after editing, so this is the real length of one frame and may differ
  // from frameSize.
  unsigned long long size = simpleSglNumBytes2(pieces, n);
  OpResult sized = avcblack_detail::sizeFor(buffer, count, size, __LINE__);
  if (!sized) return sized;
  unsigned gathered = 0;
  // Joins the pieces into one contiguous frame at the start of the buffer, which replicate needs
  // as its source.
  if (!simpleSglGather(pieces, static_cast<int>(n), buffer.getMem(), static_cast<unsigned>(size), &gathered))
    return note(OpResult::ErrorType, error2, __LINE__);
  CodecMediaUtil::replicate(buffer.getMem(), static_cast<unsigned>(size), count);
  return OpResult();
}
