// The MPEG-2 clip's black and repeat frames, coded to match the clip, and
// the validation report of one coded frame.
#include <cstring>

#include "codecs/mpeg2/mpegencode.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "media/mediaparser.h"
#include "mediaclipparam.h"

namespace mpegmediafill_detail {

constexpr unsigned kVbvBufferBytes = 1180032;
constexpr unsigned kGopLength = 4;
constexpr unsigned kSubGopLength = 2;
// The frame rates in thousandths of a frame per second, by frame_rate_code
// 1 to 8.
constexpr unsigned kMilliRates[8] = {23976, 24000, 25000, 29970, 30000, 50000, 59940, 60000};
// The bytes of a frame that validation looks at.
constexpr unsigned kValidateBytes = 512;
// Zero runs of at most this length at the end are not reported.
constexpr unsigned kZeroPadMin = 4;

// The sizes and rates of 720-wide 4:2:2 clips that get a fixed VBV delay.
bool fixedVbvRate(unsigned bitrate) { return bitrate == 30000000 || bitrate == 40000000 || bitrate == 50000000; }

}  // namespace mpegmediafill_detail

// Sets up an encoder so that its frames match the clip, and is the first step of every fill. It
// fails only when the clip's rate is not in the table; the encoder is then half configured, so the
// fills drop it without encoding.
bool MpegMediaClipDesc::initEncoder(MpegEncode& enc) const {
  unsigned const* const rates = mpegmediafill_detail::kMilliRates;
  MpegMediaTrackDesc const& track = getNativeTrack();
  enc.setBitrate(getBitrate());
  enc.setGopLength(mpegmediafill_detail::kGopLength);
  enc.setSubGopLength(mpegmediafill_detail::kSubGopLength);
  enc.setSize(track.getWidth(), track.getHeight());
  enc.setBufSize(mpegmediafill_detail::kVbvBufferBytes);
  unsigned const ticks = getTicksPerSample();
  // A sample rate of 30000 with 1001 ticks per sample gives 29.97003, which rounds to 29970 and so
  // selects code 4. Zero ticks gives 0, which matches no table entry and ends in the error below.
  unsigned const milli = ticks ? ((FixedPoint<16u>(getSampleRate()) / ticks) * 1000).round().uintValue() : 0;
  unsigned code = 0;
  for (unsigned i = 0; i < 8 && !code; ++i)
    if (rates[i] == milli) code = i + 1;
  if (!code) {
    errorMsg("%s: unsupported frame rate %u\n", "initEncoder", milli);
    return false;
  }
  enc.setRate(static_cast<MpegFrameRate>(code));
  switch (track.getAspectRatio()) {
    case aspectUnknown: enc.setAspect(mpegAspectInvalid); break;
    case aspect4x3: enc.setAspect(mpegAspect4_3); break;
    case aspect16x9: enc.setAspect(mpegAspect16_9); break;
    case aspectOther: enc.setAspect(mpegAspect1_1); break;
    default: break;
  }
  // An unknown scan counts as progressive only at a height of 720.
  enc.setProgressive(getVscan() == scanProgressive || (getVscan() == scanUnknown && track.getHeight() == 720));
  switch (getChroma()) {
    case chroma444: enc.setChroma(mpegChroma444); break;
    case chroma422: enc.setChroma(mpegChroma422); break;
    case chroma420: enc.setChroma(mpegChroma420); break;
    default: break;
  }
  // The level sits in the upper 16 bits and the profile in the low 8: 0x00020005 splits into level
  // 2 and profile 5.
  unsigned const lp = calcMpegLevelAndProfile(track.getWidth(), track.getHeight(), getChroma(), getBitrate(),
                                              MpegMediaObj::rateOf(code).videoRate, true);
  enc.setLevelProfile(static_cast<MpegLevelId>(lp >> 16), static_cast<MpegProfileId>(lp & 0xFF));
  // Combinations not matched here leave the encoder's VBV delay as it was.
  if (track.getWidth() == 720 && getChroma() == chroma422 && mpegmediafill_detail::fixedVbvRate(getBitrate())) {
    if (code == mpegFrameRate2997 && track.getHeight() == 512) enc.setVbvDelay(3600);
    else if (code == mpegFrameRate25 && track.getHeight() == 608) enc.setVbvDelay(3003);
  }
  return true;
}

// Flattens the encoder's chunk list into one buffer. A null list counts as a failed encode. The
// chunks stay the caller's to delete.
bool MpegMediaClipDesc::copy(MediaSampleBuf& buf, DataChunk const* chunks) const {
  if (!chunks) {
    errorMsg("MpegMediaClipDesc: encode\n");
    return false;
  }
  unsigned long long const bytes = chunks->getListSize();
  // Rounds up to a multiple of 4: 1001 bytes become 1004, and the last 3 are cleared after the
  // copy.
  unsigned long long const size = (bytes + 3) & ~3ull;
  // The range check must come before the cast, or a truncated size would allocate too little for
  // the copy.
  if (size > 0xFFFFFFFFull || !buf.resize(static_cast<unsigned>(size), MediaIoBuf::discardContents)) {
    errorMsg("MpegMediaClipDesc: can't allocate %d bytes for frame\n", static_cast<int>(size));
    return false;
  }
  unsigned char* out = buf.getMem();
  for (DataChunk const* c = chunks; c; c = c->getNext()) {
    // memcpy must not get a null pointer even for zero bytes, so empty chunks are skipped.
    if (c->getSize()) memcpy(out, c->getData(), c->getSize());
    out += c->getSize();
  }
  memset(out, 0, static_cast<size_t>(size - bytes));
  return true;
}

bool MpegMediaClipDesc::fillBlack(MediaSampleBuf& buf, FixedPoint<16u>, FixedPoint<16u> length, bool) const {
  unsigned const ticks = getTicksPerSample();
  // Zero ticks must be ruled out before the division, and a negative length before the unsigned
  // conversion. With 1001 ticks per sample, a length of 1001 passes while 1000 and 2002 fail.
  if (ticks == 0 || length < FixedPoint<16u>() || length.uintValue() / ticks != 1) return false;
  MpegEncode enc;
  if (!initEncoder(enc)) return false;
  DataChunk* frame = enc.encodeBlack(nullptr);
  bool const ok = copy(buf, frame);
  // Freed whether or not the copy worked; deleting null does nothing.
  delete frame;
  return ok;
}

// Shared by both repeat directions; the motion flag alone tells them apart.
bool MpegMediaClipDesc::fillRepeat(MediaSampleBuf& buf, MpegParseTypes::MbTypeFlags flags) const {
  MpegEncode enc;
  if (!initEncoder(enc)) return false;
  DataChunk* frame = enc.encodeRepeat(flags, nullptr);
  bool const ok = copy(buf, frame);
  delete frame;
  return ok;
}

bool MpegMediaClipDesc::fillFwdRepeat(MediaSampleBuf& buf) const { return fillRepeat(buf, MpegParseTypes::mbMotionFwd); }

bool MpegMediaClipDesc::fillBakRepeat(MediaSampleBuf& buf) const { return fillRepeat(buf, MpegParseTypes::mbMotionBak); }

// ---------------------------------------------------------------------------
// Validation

AutoPtr<char> MpegMediaClipDesc::validate(vendrix_OBUF* frame) const {
  // Tested before the lock is taken, so disabled validation never waits for it.
  if (!mediaValidate.on(mediaValidateBits::mpeg)) return AutoPtr<char>();
  // One parser serves every validation of the clip.
  MpegMediaObj::Hold hold(getNativeObj().getLock());
  if (!m_validationParser) m_validationParser = new MediaParser;
  // A null result also covers a frame the parser does not accept, not just one with nothing to
  // report.
  if (!m_validationParser->setObuf(frame)) return AutoPtr<char>();
  return validateInternal();
}

AutoPtr<char> MpegMediaClipDesc::validate(MediaIoBuf const& frame) const {
  if (!mediaValidate.on(mediaValidateBits::mpeg)) return AutoPtr<char>();
  // One parser serves every validation of the clip.
  MpegMediaObj::Hold hold(getNativeObj().getLock());
  if (!m_validationParser) m_validationParser = new MediaParser;
  if (!m_validationParser->setBuf(frame)) return AutoPtr<char>();
  return validateInternal();
}

// Works on the parser that validate has just loaded, and relies on the lock its caller holds,
// since the parser is shared.
AutoPtr<char> MpegMediaClipDesc::validateInternal() const {
  using mpegmediafill_detail::kValidateBytes;
  if (!m_validationParser) return AutoPtr<char>();
  BitChunkParser& p = *m_validationParser;
  FormatStr report(64);
  long long const start = p.getStreamOffset(0);
  // What is left of the first 512 bytes.
  auto budget = [&]() -> unsigned {
    long long const used = p.getStreamOffset(0) - start;
    // After 100 bytes 412 are left. Clamping to 0 keeps the unsigned subtraction from wrapping
    // when a header decode runs past the limit.
    return used >= kValidateBytes ? 0 : kValidateBytes - static_cast<unsigned>(used);
  };
  if (mediaValidate.on(mediaValidateBits::mpegStats)) {
    MpegStartDetail detail(0xFFFFFF);
    // Sequence and GOP headers let the scan go on; a picture header, a bad sequence header or a
    // spent budget ends it.
    for (;;) {
      if (!report.empty()) report += ",";
      if (!detail.search(p, budget())) {
        report.format("%d bytes %szero", static_cast<int>(detail.gapLength()), detail.allZero() ? "" : "non-");
        break;
      }
      unsigned const code = detail.code() & 0x1FF;
      if (code == mpegScSequence) {
        MpegSeqHeader seq;
        if (!seq.decode(p, nullptr)) {
          report += "bad seq hdr";
          break;
        }
        report += seq.toString().get();
      } else if (code == mpegScGop) {
        report += "gop";
      } else if (code == mpegScPicture) {
        MpegPictHeader picture;
        if (picture.decode(p, nullptr)) report += picture.toString().get();
        else report += "bad pict hdr";
        break;
      }
    }
  } else {
    // Without statistics, only a missing start code is reported.
    MpegStartDetail detail(0xFFFFFF);
    if (!detail.search(p, kValidateBytes)) report += detail.toString().get();
  }
  unsigned remaining = budget();
  // Only the frame's own bytes: the parser's fill past the end is no frame data.
  unsigned const left = p.getUnparsedBytes() + p.getCacheSize() / 8;
  // Bytes already in the bit cache still count as unread: 96 unparsed bytes plus 32 cached bits
  // make 100.
  if (remaining > left) remaining = left;
  if (remaining > mpegmediafill_detail::kZeroPadMin && mediaValidate.on(mediaValidateBits::mpegNoZeroPad)) {
    unsigned runStart = 0, runLength = 0;
    // Any nonzero byte restarts the count, so only a run reaching the last byte examined survives.
    // With 10 bytes left and the last nonzero at 3, the report is 6 zero bytes at 4, counted from
    // where the header scan stopped.
    for (unsigned i = 0; i < remaining; ++i) {
      if (p.decodeByte() != 0) {
        runLength = 0;
        continue;
      }
      if (runLength++ == 0) runStart = i;
    }
    if (runLength > mpegmediafill_detail::kZeroPadMin)
      report.format("%s%d zero bytes at %d", report.empty() ? "" : ",", static_cast<int>(runLength),
                    static_cast<int>(runStart));
  }
  if (report.empty()) return AutoPtr<char>();
  return report.releaseString();
}
