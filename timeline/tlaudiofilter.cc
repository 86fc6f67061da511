/*
 * Fades and mixes two overlapping audio inputs of a track, or relabels the format of a single
 * input, as filters created by name from a registry. Parameters are stored first, init then works
 * out fade ranges or formats from the absorbed segments, and finalize ties them to inputs or
 * buffers, so samples may only follow after that. A synchronous read is worked on in place in the
 * reader's memory; an asynchronous one is copied out of its OBUF, put through the same synchronous
 * step and copied into an OBUF for the original callback. Samples of 32 bits are treated as AES3
 * words and unpacked to 24 bits for processing.
 */
#include "timeline/tlaudiofilter.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "timeline/tlerrors.h"
#include "timeline/tltrack.h"

namespace Timeline {

namespace {

constexpr double kAfPi = 3.141592653589793;

// Tokens in these tables that are looked up through afTokenOf must not be 0, since 0 is its answer
// for an unknown name.
struct AfNamedToken {
  char const* name;
  int token;
};

// Exact, case-sensitive lookup in a table of names; 0 when absent.
template <size_t N>
int afTokenOf(AfNamedToken const (&table)[N], std::string const& key) {
  for (AfNamedToken const& t : table)
    if (key == t.name) return t.token;
  return 0;
}

// Both spellings of the fade names map to one token. The table serves the parameter names and also
// the value of "mute", which names one of the two fades.
constexpr AfNamedToken kFaderKeys[] = {
    {"fadeIn", TlAudioFader::ParamFadeIn},   {"fadein", TlAudioFader::ParamFadeIn},
    {"fadeOut", TlAudioFader::ParamFadeOut}, {"fadeout", TlAudioFader::ParamFadeOut},
    {"start", TlAudioFader::ParamStart},     {"end", TlAudioFader::ParamEnd},
    {"mute", TlAudioFader::ParamMute},
};

constexpr AfNamedToken kPresets[] = {
    {"fade", TlAudioFader::PresetFade},
    {"vfade", TlAudioFader::PresetVFade},
    {"xfade", TlAudioFader::PresetXFade},
};

constexpr AfNamedToken kResamplerKeys[] = {
    {"nbits", TlAudioResampler::ParamNBits},
    {"endian", TlAudioResampler::ParamEndian},
    {"rate", TlAudioResampler::ParamRate},
};

// setParamEndian walks this table itself instead of calling afTokenOf, so it works even if one of
// the byte order constants is 0.
constexpr AfNamedToken kEndianNames[] = {
    {"big", AudioMsbFirst},
    {"little", AudioLsbFirst},
};

// An empty string is refused here, and so are leading blanks, which strtol would skip silently.
bool afAllDigits(char const* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// A whole decimal number of the int range, optionally signed; false for
// anything else (empty, trailing text, out of range).
bool afParseInt(std::string const& v, bool allowSign, int& out) {
  char const* s = v.c_str();
  // The sign is stepped over only for the digit check; strtol below starts at s and so still sees
  // it. With allowSign "-12" gives -12, without it the '-' fails the digit check.
  char const* digits = (allowSign && (*s == '-' || *s == '+')) ? s + 1 : s;
  if (!afAllDigits(digits)) return false;
  errno = 0;
  char* end = nullptr;
  long const n = std::strtol(s, &end, 10);
  // Where long is 64 bits wide, a number such as 3000000000 converts without ERANGE, so the int
  // limits are tested as well. On failure out keeps its old value.
  if (errno == ERANGE || *end != '\0' || n < INT_MIN || n > INT_MAX) return false;
  out = static_cast<int>(n);
  return true;
}

// Both create functions call this before they construct anything, so a refusal on a track that is
// not audio leaves no filter to delete. The cause is logged and also put into result as a warning.
bool afAudioTrackOrRefuse(TlTrackDesc& track, FilterParam const& p, OpResult& result) {
  if (track.getDataType() == dataTypeAudio) return true;
  AutoPtr<char> name = track.getTlName();
  FormatStr const text("%s.createFilter(%s): cannot apply an audio filter to a video track", name.get(),
                       p.getName() ? p.getName() : "");
  errorMsg("%s\n", text.get());
  result = tlResult(OpResult::WarningType, TlUnsupported, "addFilter", text.get());
  return false;
}

// The filter made from a request, or null with the cause of its refusal
// in result.
TlBaseFilter* afMade(TlBaseFilter* f, bool ok, OpResult& result) {
  if (ok) return f;
  // The refusal is copied before the filter that holds it is deleted. A parameter that failed
  // without recording a cause still yields a failure, as TlUnknownError.
  result = f->getRefusal().failure() ? f->getRefusal() : tlWarning(TlUnknownError, "addFilter");
  delete f;
  return nullptr;
}

inline int16_t afScale16(int16_t s, double f) { return static_cast<int16_t>(static_cast<int32_t>(std::trunc(s * f))); }

inline int32_t afScale32(int32_t v, double f) { return static_cast<int32_t>(std::trunc(static_cast<double>(v) * f)); }

}  // namespace

// --- AES3 words ---------------------------------------------------------

bool TlBaseAudioFilter::aes3ToWave(PcmAudioBuf& pcm) {
  // The product is formed in 64 bits so that a large channel and sample count cannot wrap and slip
  // past the size check.
  unsigned long long const words = 1ull * pcm.getChannels() * pcm.getNumSamples();
  if (pcm.getBitsPerSample() != 32 || !pcm.getBuffer() || words * 4 > pcm.getNumAllocBytes()) return false;
  unsigned char* p = pcm.getBuffer();
  // Front to back: each 3-byte result lies at or before the word it came
  // from, so no unread word is overwritten.
  for (unsigned long long i = 0; i < words; ++i) {
    unsigned char const* w = p + i * 4;
    uint32_t const word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    // The sample occupies bits 4 to 27 of the word. 0x11234562 gives 0x123456, stored as the bytes
    // 56 34 12; the four bits above and the four below are dropped.
    uint32_t const v = (word >> 4) & 0xffffffu;
    unsigned char* o = p + i * 3;
    o[0] = static_cast<unsigned char>(v);
    o[1] = static_cast<unsigned char>(v >> 8);
    o[2] = static_cast<unsigned char>(v >> 16);
  }
  // KeepAlloc leaves the room of the four-byte words in place, which waveToAes3 needs in order to
  // widen the samples again in the same buffer.
  return pcm.setBitsPerSample(24, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
}

// The inverse of aes3ToWave for the 24 sample bits only. It needs allocated room for four bytes
// per sample although three are in use, and at least one channel because the channel number is
// taken modulo the count.
bool TlBaseAudioFilter::waveToAes3(PcmAudioBuf& pcm) {
  unsigned const channels = pcm.getChannels();
  unsigned long long const words = 1ull * channels * pcm.getNumSamples();
  if (pcm.getBitsPerSample() != 24 || !channels || !pcm.getBuffer() || words * 4 > pcm.getNumAllocBytes())
    return false;
  unsigned char* p = pcm.getBuffer();
  // Back to front: the words are wider than the packed samples.
  for (unsigned long long i = words; i-- > 0;) {
    unsigned char const* s = p + i * 3;
    uint32_t const v = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
    // The bits around the sample are made anew, not restored: the top four become 1 and the low
    // ones the channel number. Sample 0x123456 on channel 2 becomes 0x11234562.
    uint32_t const word = 0x10000000u | v << 4 | static_cast<uint32_t>(i % channels);
    unsigned char* o = p + i * 4;
    o[0] = static_cast<unsigned char>(word);
    o[1] = static_cast<unsigned char>(word >> 8);
    o[2] = static_cast<unsigned char>(word >> 16);
    o[3] = static_cast<unsigned char>(word >> 24);
  }
  return pcm.setBitsPerSample(32, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
}

// A buffer with at most one byte of samples counts as an internal error and gives null, which the
// asynchronous callers turn into a failed filter run.
vendrix_OBUF* TlBaseAudioFilter::copyPcmToObuf(vendrix_obAllocationId_t id, PcmAudioBuf& pcm) {
  if (pcm.getNumSampleBytes() <= 1 || !pcm.getBuffer()) {
    TL_CHECK(false, "copyPcmToObuf");
    return internalErrorReturn<vendrix_OBUF*>(nullptr);
  }
  return copyMemToObuf(pcm.getBuffer(), pcm.getNumSampleBytes(), id);
}

bool TlBaseAudioFilter::copyObufToPcm(PcmAudioBuf& pcm, vendrix_OBUF* obuf) {
  // A null OBUF counts as size 0 and so takes the same error path as an empty one.
  int const size = obuf ? obufSize(obuf) : 0;
  // ForceAlloc: after a synchronous read the buffer may still be a view of
  // the reader's memory, which this copy must not write into.
  if (size <= 0 || !pcm.setNumSampleBytes(static_cast<unsigned>(size), PcmAudioBuf::DiscardData,
                                          PcmAudioBuf::ForceAlloc)) {
    TL_CHECK(false, "copyObufToPcm");
    return internalErrorReturn(false);
  }
  return copyObufToMem(pcm.getBuffer(), pcm.getNumAllocBytes(), obuf);
}

// The format is that of the first child with a provider clip at the start of its overlap with the
// filter's range. Later children are not compared with it. False means that no child had such a
// clip.
bool TlBaseAudioFilter::getInputFormat(AudioStreamDesc& out) {
  for (unsigned i = 0; i < children.size(); ++i) {
    Range const r = children[i]->getTimelineRange().intersect(range);
    AutoRefPtr<MediaObj> obj;
    MediaClipDesc* clip = children[i]->getProviderClipAtTimeline(obj, r.start, NoRollout);
    if (!clip) continue;
    out = AudioStreamDesc(clip->getSampleRate(), clip->getBitsPerUnit(), clip->getChannels(), 0,
                          clip->getEndian() == endianLittle ? AudioLsbFirst : AudioMsbFirst);
    return true;
  }
  return false;
}

// --- Fader ----------------------------------------------------------------

void TlAudioFader::OpDetail::init(FadeType type, Range const& r, AudioStreamDesc const& desc) {
  // No input is bound yet; finalize puts in the segment's serial, and until then findOp cannot
  // match this entry to a segment with a non-negative serial.
  inputSerial = -1;
  fadeType = type;
  fadeRange = r;
  recalcStep();
  pcmBuffer.reset(PcmAudioBuf::create(desc));
}

// One step is the angle per sample that spreads half a cosine period over the fade: 1000 samples
// give pi/1000. It must be called again after each change of the fade's length; a length of 0
// gives 0 instead of a division by zero.
void TlAudioFader::OpDetail::recalcStep() {
  step = fadeRange.length ? kAfPi / static_cast<double>(fadeRange.length) : 0.0;
}

// Sets up the curve for a buffer that begins at op.position, which may lie before, inside or
// behind the fade range. With a fade at 100 of length 4 and a position of 98, leadIn is 2 and the
// whole ramp follows; from position 101, rampLeft is 3 and the angle starts one step in. Position
// must therefore be right before each construction.
Fader::Fader(TlAudioFader::OpDetail const& op)
    : fadeType(op.fadeType), step(op.step), angle(0.0), sign(op.fadeType == TlAudioFader::FadeIn ? -1.0 : 1.0) {
  long long const len = static_cast<long long>(op.fadeRange.length);
  leadIn = op.fadeRange.start - op.position;
  if (leadIn > 0) {
    rampLeft = len;
  } else {
    rampLeft = leadIn + len;
    // With no ramp left the angle is a mere placeholder of pi/2, because getNextFactor then
    // returns the constant end value without reading it.
    angle = rampLeft > 0 ? step * static_cast<double>(op.position - op.fadeRange.start) : 1.5707963267948966;
  }
}

// Called once per sample frame, in order, since each call uses up a step of the lead-in or the
// ramp. A fade-out of length 4 gives about 1, 0.85, 0.5, 0.15 and then 0; a fade-in gives 0, 0.15,
// 0.5, 0.85 and then 1. The factors of two fades over the same range add up to 1 at each sample.
double Fader::getNextFactor() {
  bool const in = fadeType == TlAudioFader::FadeIn;
  if (--leadIn >= 0) return in ? 0.0 : 1.0;
  if (--rampLeft >= 0) {
    double const a = angle;
    angle += step;
    return (sign * std::cos(a) + 1.0) / 2.0;
  }
  return in ? 1.0 : 0.0;
}

// Scales the op's buffer in place, starting the curve at op.position, which it does not advance;
// fadeAndMixLokd does that afterwards.
void fade(TlAudioFader::OpDetail& op) {
  PcmAudioBuf* buf = op.pcmBuffer.get();
  if (!buf) {
    TL_CHECK(false, "fade");
    internalErrorMethod("?");
    return;
  }
  if (PcmAudioBuf::getProcEndian() != AudioLsbFirst) {
    internalErrorMethod("unimplemented");
    return;
  }
  // Words of 32 bits are not scaled here: fadeAndMixLokd has to unpack them with aes3ToWave first.
  unsigned const bits = buf->getBitsPerSample();
  if (bits != 16 && bits != 24) {
    internalErrorMethod("unimplemented");
    return;
  }
  bool const little = buf->getEndian() == AudioLsbFirst;
  unsigned const channels = buf->getChannels();
  unsigned const frames = buf->getNumHeldSamples();
  unsigned const width = bits / 8;
  unsigned char* p = buf->getBuffer();
  Fader fader(op);
  for (unsigned i = 0; i < frames; ++i) {
    // One factor serves all channels of a frame, so the channels keep their balance during the
    // fade.
    double const f = fader.getNextFactor();
    for (unsigned c = 0; c < channels; ++c, p += width) {
      if (bits == 16) {
        unsigned const lo = little ? 0 : 1, hi = 1 - lo;
        int16_t const s = static_cast<int16_t>(p[lo] | p[hi] << 8);
        uint16_t const o = static_cast<uint16_t>(afScale16(s, f));
        p[lo] = static_cast<unsigned char>(o);
        p[hi] = static_cast<unsigned char>(o >> 8);
      } else {
        // The sample sits in the top three bytes of a 32-bit value, so the
        // sign comes along.
        unsigned const b0 = little ? 0 : 2, b2 = 2 - b0;
        // A 24-bit sample of 0x800000 becomes 0x80000000 here, a negative number. Scaled by 0.5 it
        // is 0xC0000000, and the upper three bytes written back are 0xC00000, the right 24-bit
        // value.
        int32_t const v = static_cast<int32_t>(uint32_t(p[b0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[b2]) << 24);
        int32_t const o = afScale32(v, f);
        p[b0] = static_cast<unsigned char>(o >> 8);
        p[1] = static_cast<unsigned char>(o >> 16);
        p[b2] = static_cast<unsigned char>(o >> 24);
      }
    }
  }
  // The mask has every bit set, so all channels fall silent and this input adds nothing to the
  // mix, while its position still advances as usual.
  if (op.mute) buf->mute(~AudioTypes::AudioChannelMask(0));
}

TlAudioFader::TlAudioFader(Preset preset, TlTrackDesc& track, Range const& range)
    : TlBaseAudioFilter(track, range, getName(preset)), preset(preset) {}

TlAudioFader::~TlAudioFader() {
  // 1 is the Adler-32 of no data, so a filter whose checksum still has that value prints nothing.
  if (tlObjDebug.on(TlDbgValidate) && outputChecksum != 1) {
    AutoPtr<char> self = toString();
    infoMsg("%s: adler32=0x%x\n", self.get(), outputChecksum);
  }
}

// Fades each input in its own buffer and adds the second to the first, which ends up holding the
// output. Without a second input the faded first one is the result. Each op's position must name
// the first sample of its buffer on entry.
bool TlAudioFader::fadeAndMixLokd(OpDetail& first, OpDetail* second, char const* where) {
  OpDetail* const ops2[2] = {&first, second};
  bool converted = false;
  for (OpDetail* op : ops2) {
    if (!op) continue;
    PcmAudioBuf* buf = op->pcmBuffer.get();
    if (!buf) {
      TL_CHECK(false, "fadeAndMixLokd");
      return internalErrorReturn(false);
    }
    // The gain and the mix need plain sample values, as the extra bits of an AES3 word would be
    // scaled and added along with them. The flag makes the output go back to 32-bit words below.
    if (buf->getBitsPerSample() == 32) {
      if (!aes3ToWave(*buf)) return false;
      converted = true;
    }
    fade(*op);
    // From here on position names the sample after the buffer. The check for unequal lengths
    // relies on it: a shorter buffer that stops at 900 in a fade that ends at 1000 is reported,
    // one that stops at 1000 is not.
    op->position += buf->getNumSamples();
  }
  PcmAudioBuf& out = *first.pcmBuffer.get();
  if (second) {
    PcmAudioBuf& in = *second->pcmBuffer.get();
    // Shorter is a glitch only where the shorter input still has samples
    // to fade: one that ends inside the span ends its fade with it.
    OpDetail const& shorter = out.getNumSamples() < in.getNumSamples() ? first : *second;
    if (out.getNumSamples() != in.getNumSamples() && shorter.position < shorter.fadeRange.end())
      warningMsg("%s: %s=%d samples, %s=%d samples; fade may have a glitch here\n", where ? where : "",
                 getName(first.fadeType), static_cast<int>(out.getNumSamples()), getName(second->fadeType),
                 static_cast<int>(in.getNumSamples()));
    // The mix covers the shorter buffer; the first keeps its length.
    if (!out.add(in)) return false;
  }
  if (converted) {
    if (!waveToAes3(out)) {
      TL_CHECK(false, "fadeAndMixLokd");
      return internalErrorReturn(false);
    }
    // The second buffer's content has gone into the mix and is not rebuilt as words. Only its
    // declared width returns to 32 bits, so that the next data put into it is again recognised as
    // AES3.
    if (second) second->pcmBuffer.get()->setBitsPerSample(32, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
  }
  if (tlObjDebug.on(TlDbgValidate))
    outputChecksum = static_cast<uint32_t>(adler32(outputChecksum, out.getBuffer(), out.getNumSampleBytes()));
  return true;
}

char const* TlAudioFader::getName(Preset p) {
  for (AfNamedToken const& t : kPresets)
    if (t.token == p) return t.name;
  return "?";
}

char const* TlAudioFader::getName(FadeType t) {
  return t == FadeIn ? "fadeIn" : t == FadeOut ? "fadeOut" : "?";
}

int TlAudioFader::registerMe() {
  int n = 0;
  // All presets share one create function, which tells them apart by the name in the request. The
  // value returned is that of the last registration.
  for (AfNamedToken const& t : kPresets) n = tlFilterRegistry.registerElem(t.name, &TlAudioFader::create, 0);
  return n;
}

// Returns null with the cause in result when the track is not audio or a parameter is refused.
TlBaseFilter* TlAudioFader::create(FilterParam const& p, TlTrackDesc& track, Range const& range,
                                   OpResult& result) {
  if (!afAudioTrackOrRefuse(track, p, result)) return nullptr;
  int const preset = p.getName() ? afTokenOf(kPresets, p.getName()) : 0;
  if (!preset) {
    TL_CHECK(false, "TlAudioFader::create");
    return internalErrorReturn<TlBaseFilter*>(nullptr);
  }
  // Segments start without references: the caller's pointer takes the
  // first.
  TlAudioFader* f = new TlAudioFader(static_cast<Preset>(preset), track, range);
  bool ok = true;
  // setParam stands before "&& ok" so that the remaining parameters are still processed after one
  // was refused.
  for (auto const& kv : p.getParam()) ok = f->setParam(kv) && ok;
  return afMade(f, ok, result);
}

bool TlAudioFader::setParam(std::pair<std::string, std::string> const& kv) {
  switch (afTokenOf(kFaderKeys, kv.first)) {
    case ParamFadeIn:
    case ParamFadeOut:
      return true;
    case ParamStart:
      return setParamFadeInEndOffset(kv.second);
    case ParamEnd:
      return setParamFadeOutStartOffset(kv.second);
    case ParamMute:
      return setParamMute(kv.second);
    default:
      // An unknown parameter is only logged and the filter is still made, unlike in the resampler,
      // where it is a refusal.
      infoMsg("TlAudioFader: param \"%s=%s\" is not recognized\n", kv.first.c_str(), kv.second.c_str());
      return true;
  }
}

// The value names the side to silence: "fadeIn" mutes ops[1] and "fadeOut" mutes ops[0], the same
// places that init gives to the two fades.
bool TlAudioFader::setParamMute(std::string const& v) {
  switch (afTokenOf(kFaderKeys, v)) {
    case ParamFadeIn:
      ops[1].mute = true;
      return true;
    case ParamFadeOut:
      ops[0].mute = true;
      return true;
    default:
      return refuse(TlOutOfRange, "TlAudioFader.%s \"%s\" arg is not known\n", "mute", v.c_str());
  }
}

// Takes zero or a negative number of samples, counted back from the right edge: "-200" ends the
// fade-in 200 samples before the region does.
bool TlAudioFader::setParamFadeInEndOffset(std::string const& v) {
  int n = 0;
  if (!afParseInt(v, true, n) || n > 0)
    return refuse(TlOutOfRange,
                  "TlAudioFader.%s arg=\"%s\" should be a negative offset from the right edge of the fade region\n",
                  "start", v.c_str());
  fadeInEndOffset = n;
  return true;
}

// Takes a positive number without a sign, so "+100" is refused as well as "0".
bool TlAudioFader::setParamFadeOutStartOffset(std::string const& v) {
  int n = 0;
  if (!afParseInt(v, false, n) || n <= 0)
    return refuse(TlOutOfRange,
                  "TlAudioFader.%s arg=\"%s\" should be a positive offset from the left edge of the fade region\n",
                  "end", v.c_str());
  fadeOutStartOffset = n;
  return true;
}

// Plans the two fade ranges from the preset and the offsets. finalize may still shorten them to
// what the inputs really cover.
bool TlAudioFader::init() {
  if (!getTimelineTrack().getAccessCovering(range, NoRollout)) {
    TL_CHECK(false, "TlAudioFader::init");
    return internalErrorReturn(false);
  }
  if (preset != PresetXFade && preset != PresetVFade) {
    internalErrorMethod("unimplemented");
    return false;
  }
  // Children that are already there are kept; segments are absorbed from below only when the
  // filter has none.
  if (!children.size() && !absorbSegmentsBelowThis(2)) return tlReturnUserError(false);
  AudioStreamDesc desc;
  if (!getInputFormat(desc)) {
    TL_CHECK(false, "TlAudioFader::init");
    return internalErrorReturn(false);
  }
  Range const r = range;
  if (preset == PresetXFade) {
    // Both fades start out as the whole region and are cut at one side each. For a region 0 to
    // 1000 with start=-200 and end=100, the fade-in covers 0 to 800 and the fade-out 100 to 1000.
    // The offset is widened before it is negated, as the negative of INT_MIN does not fit an int.
    Range in = r, out = r;
    in.trimRight(static_cast<unsigned long long>(-static_cast<long long>(fadeInEndOffset)));
    out.trimLeft(fadeOutStartOffset);
    ops[1].init(FadeIn, in, desc);
    ops[0].init(FadeOut, out, desc);
  } else {
    Range out = r, in = r;
    // The fades follow one another here. The offset is zero or negative, so subtracting it in
    // unsigned arithmetic wraps round to an addition: for 0 to 1000 with start=-200, 700 samples
    // are cut and the fade-out covers 0 to 300. With end=100 the fade-in then starts 100 samples
    // later and covers 400 to 1000.
    out.trimRight(r.length / 2 - static_cast<unsigned long long>(static_cast<long long>(fadeInEndOffset)));
    in.trimLeft(static_cast<long long>(out.length) + fadeOutStartOffset);
    ops[0].init(FadeOut, out, desc);
    ops[1].init(FadeIn, in, desc);
  }
  return true;
}

namespace {

// What an input shows of its range: a track segment keeps the samples
// before its in point (a lead-in, as a cut leaves it) in its range, and
// those are never played.
Range shownRange(TlSegment const& input) {
  // A range of 100 to 1000 with an in point of 50 shows 150 to 1000.
  Range r = input.getTimelineRange();
  unsigned long long in = 0;
  if (input.getClipIn(in)) r.trimLeft(in);
  return r;
}

}  // namespace

// Decides which of the two children fades in and which fades out, fits the fade ranges to what
// they show, and binds them by serial for findOp. It needs the ranges set by init. On failure it
// logs one message with the cause and returns false.
bool TlAudioFader::finalize() {
  unsigned const n = children.size();
  unsigned long long dStart[2] = {ULLONG_MAX, ULLONG_MAX}, dEnd[2] = {ULLONG_MAX, ULLONG_MAX};
  // The distance is formed in unsigned arithmetic, since a signed difference of far-apart
  // positions could overflow.
  auto dist = [](long long a, long long b) {
    return a > b ? static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b)
                 : static_cast<unsigned long long>(b) - static_cast<unsigned long long>(a);
  };
  for (unsigned i = 0; i < n && i < 2; ++i) {
    Range const c = shownRange(*children[i]);
    dStart[i] = dist(ops[1].fadeRange.start, c.start);
    dEnd[i] = dist(ops[0].fadeRange.end(), c.end());
  }
  TlSegment* in = nullptr;
  TlSegment* out = nullptr;
  // A choice made by an earlier successful run is kept as long as both serials are still among the
  // children, so the roles do not swap. Otherwise the choice is made anew from the positions.
  if (n == 2 && plannedIn >= 0) {
    for (unsigned i = 0; i < 2; ++i) {
      int const serial = static_cast<int>(children[i]->getSerial());
      if (serial == plannedIn) in = children[i].get();
      if (serial == plannedOut) out = children[i].get();
    }
    if (!in || !out || in == out) in = out = nullptr;
  }
  if (n == 2 && !in) {
    // The fade-in is the child that starts nearer to the start of the fade-in range, the fade-out
    // the one that ends nearer to the end of the fade-out range. The two tests must point to
    // different children; a tie in either leaves both unset and is reported as misaligned.
    if (dStart[0] < dStart[1] && dEnd[1] < dEnd[0]) {
      in = children[0].get();
      out = children[1].get();
    } else if (dStart[1] < dStart[0] && dEnd[0] < dEnd[1]) {
      in = children[1].get();
      out = children[0].get();
    }
  }
  std::string message;
  if (in && out) {
    Range const r = range;
    Range const ir = shownRange(*in);
    Range const orng = shownRange(*out);
    if (ir.start < r.start) {
      AutoPtr<char> t = ir.toString();
      message = FormatStr("start of fade-in starts before fade region (%s).", t.get()).get();
    } else if (ir.start > ops[1].fadeRange.start) {
      // An input that starts late gets a shorter, steeper fade-in up to the end of the region,
      // instead of entering in the middle of the curve with a jump in level.
      ops[1].fadeRange = Range(ir.start, static_cast<unsigned long long>(r.end() - ir.start));
      ops[1].recalcStep();
      if (preset == PresetVFade) {
        // Keeps the V symmetric. In a region 0 to 1000, an input that starts at 600 instead of 500
        // gives a fade-in of 600 to 1000 and a fade-out of 0 to 400.
        ops[0].fadeRange = Range(r.start, ops[1].fadeRange.length);
        ops[0].recalcStep();
      }
    }
    if (orng.end() > r.end()) {
      AutoPtr<char> t = orng.toString();
      message = FormatStr("end of fade-out region (%s, end=%lld) is after the end of the fade region (%lld).", t.get(),
                          orng.end(), r.end())
                    .get();
    } else if (orng.end() < ops[0].fadeRange.end()) {
      // The mirror case: an input that ends early must reach silence at its last sample, so the
      // fade-out is shortened to end there, and for the V preset the fade-in gets the same length,
      // set against the right edge.
      ops[0].fadeRange.length = static_cast<unsigned long long>(orng.end() - ops[0].fadeRange.start);
      ops[0].recalcStep();
      if (preset == PresetVFade) {
        ops[1].fadeRange = Range(r.end() - static_cast<long long>(ops[0].fadeRange.length), ops[0].fadeRange.length);
        ops[1].recalcStep();
      }
    }
    // Tested after the adjustments above, because shortening the fades may be what removed the
    // overlap.
    if (preset == PresetXFade && ops[0].fadeRange.intersect(ops[1].fadeRange).length == 0)
      message = "x-fade region has no overlap region for the two segments.";
    if (message.empty()) {
      ops[0].inputSerial = static_cast<int>(out->getSerial());
      ops[0].position = orng.start;
      ops[1].inputSerial = static_cast<int>(in->getSerial());
      ops[1].position = ir.start;
      // Remembered for the next finalize, which then prefers this pairing to the distances.
      plannedIn = ops[1].inputSerial;
      plannedOut = ops[0].inputSerial;
      return true;
    }
  }
  AutoPtr<char> self = toString();
  if (!message.empty())
    errorMsg("%s: Error: %s\n", self.get(), message.c_str());
  else if (n == 2)
    errorMsg("%s: Error: found %d segments, but are misaligned.\n", self.get(), 2);
  else
    errorMsg("%s: Error: found %d segments to fade, expected %d\n", self.get(), static_cast<int>(n), 2);
  if (tlObjDebug.on(TlDbgList)) getTimelineTrack().listAccess(nullptr);
  return false;
}

// Finds the fade for a read by the serial of the segment it came from, so the order of the records
// in a set does not matter. It relies on the serials that finalize stored.
TlAudioFader::OpDetail* TlAudioFader::findOp(IORecord& rec) {
  TlSegment const* seg = rec.getSegment();
  for (unsigned i = 2; seg && i-- > 0;)
    if (ops[i].inputSerial == static_cast<int>(seg->getSerial())) return &ops[i];
  TL_CHECK(false, "findOp");
  return internalErrorReturn<OpDetail*>(nullptr);
}

// Points the fade's buffer at the memory just read, without a copy. The fade that follows
// therefore changes the reader's own bytes.
bool TlAudioFader::notifyVsReadDone(IORecord& rec, MediaIoBuf& buf) {
  OpDetail* op = findOp(rec);
  if (!op || !op->pcmBuffer.get()) return false;
  op->pcmBuffer.get()->setBuf(buf.getMem(), buf.size());
  return true;
}

// Fades and mixes what the buffers of the set's records hold. The output lands in the buffer of
// set[0]'s input; for a synchronous read that is the memory that record was read into.
bool TlAudioFader::runSyncFilterLokd(IorSet& set) {
  unsigned const n = set.size() < 2 ? set.size() : 2;
  OpDetail* op[2] = {nullptr, nullptr};
  for (unsigned i = 0; i < n; ++i)
    if (!(op[i] = findOp(set[i])) || !op[i]->pcmBuffer.get()) return false;
  if (!op[0]) {
    TL_CHECK(false, "runSyncFilterLokd");
    return internalErrorReturn(false);
  }
  // The gains follow the place of the samples read, so reads in any order,
  // from any number of readers, see the same curve.
  for (unsigned i = 0; i < n; ++i) op[i]->position = set.getRange().start;
  AutoPtr<char> where = set.toString();
  return fadeAndMixLokd(*op[0], op[1], where.get());
}

// The failing steps all leave through failedFilterLokd. On success the mix travels in an OBUF made
// with the allocation id of set[0]'s read request, so that record must have one.
bool TlAudioFader::runAsyncFilterLokd(IorSet& set) {
  unsigned const n = set.size() < 2 ? set.size() : 2;
  OpDetail* first = nullptr;
  for (unsigned i = 0; i < n; ++i) {
    IORecord& rec = set[i];
    OpDetail* op = findOp(rec);
    // The copy gives the buffer storage of its own: after a synchronous
    // read it was a view of that reader's memory.
    if (!op || !op->pcmBuffer.get() || !rec.getObuf() || !copyObufToPcm(*op->pcmBuffer.get(), rec.getObuf()))
      return !failedFilterLokd(set);
    // The samples have their own copy by now, so the input block is given back before the fade
    // runs.
    rec.freeObuf();
    // runSyncFilterLokd mixes into the buffer of set[0]'s input, so that is the one to remember
    // for the output.
    if (!first) first = op;
  }
  if (!first || !runSyncFilterLokd(set)) return !failedFilterLokd(set);
  MappedReadReq const* req = set[0].getReadReq();
  vendrix_OBUF* out = req ? copyPcmToObuf(req->getAllocationId(), *first->pcmBuffer.get()) : nullptr;
  if (!out) return !failedFilterLokd(set);
  return set.callOrigCb(getTimelineTrack(), out);
}

AutoPtr<char> TlAudioFader::toString() const { return toString(range); }

AutoPtr<char> TlAudioFader::toString(Range const& r) const {
  AutoPtr<char> t = getTimelineTrack().toString(r, &range);
  FormatStr s("%s%u={%s", getName(preset), getSerial(), t.get());
  for (OpDetail const& op : ops) {
    AutoPtr<char> o = op.fadeRange.toString();
    s.format(",%s={%s}", getName(op.fadeType), o.get());
  }
  s.cat("}");
  return s.releaseString();
}

// --- Resampler --------------------------------------------------------------

TlAudioResampler::TlAudioResampler(TlTrackDesc& track, Range const& range)
    : TlBaseAudioFilter(track, range, "resampler") {}

TlAudioResampler::~TlAudioResampler() {}

int TlAudioResampler::registerMe() { return tlFilterRegistry.registerElem("resample", &TlAudioResampler::create, 0); }

TlBaseFilter* TlAudioResampler::create(FilterParam const& p, TlTrackDesc& track, Range const& range,
                                       OpResult& result) {
  if (!afAudioTrackOrRefuse(track, p, result)) return nullptr;
  TlAudioResampler* f = new TlAudioResampler(track, range);
  bool ok = true;
  for (auto const& kv : p.getParam()) ok = f->setParam(kv) && ok;
  return afMade(f, ok, result);
}

bool TlAudioResampler::setParam(std::pair<std::string, std::string> const& kv) {
  switch (afTokenOf(kResamplerKeys, kv.first)) {
    case ParamNBits:
      return setParamBitsPerSample(kv.second);
    case ParamEndian:
      return setParamEndian(kv.second);
    case ParamRate:
      return setParamRate(kv.second);
    default:
      // A format change the filter does not know would go undone.
      return refuse(TlUnsupported, "TlAudioResampler: param \"%s=%s\" is not recognized\n", kv.first.c_str(),
                    kv.second.c_str());
  }
}

bool TlAudioResampler::setParamBitsPerSample(std::string const& v) {
  int n = 0;
  // A sample is at most one 32-bit word.
  if (!afParseInt(v, false, n) || n > static_cast<int>(AudioStreamDesc::kMaxBitsPerSample))
    return refuse(TlOutOfRange, "TlAudioResampler.%s arg=\"%s\" should be a positive number\n", "nbits", v.c_str());
  outDesc.bitsPerSample = static_cast<unsigned>(n);
  return true;
}

bool TlAudioResampler::setParamEndian(std::string const& v) {
  for (AfNamedToken const& t : kEndianNames) {
    if (v == t.name) {
      outDesc.endian = static_cast<AudioEndianness>(t.token);
      endianSet = true;
      return true;
    }
  }
  return refuse(TlOutOfRange, "TlAudioResampler: \"%s=%s\" is not valid\n", "endian", v.c_str());
}

// The rate is only stored; init compares it with the input's, which is not known yet.
bool TlAudioResampler::setParamRate(std::string const& v) {
  int n = 0;
  if (!afParseInt(v, false, n) || n <= 0)
    return refuse(TlOutOfRange, "TlAudioResampler.%s arg=\"%s\" should be a positive number\n", "rate", v.c_str());
  rate = static_cast<unsigned>(n);
  return true;
}

// Works on bytes already in the buffer, whose declared format is the output's, since finalize
// creates it from outDesc. Sample values stay as they are; only the bits around an AES3 sample and
// the byte order can change.
bool TlAudioResampler::filterLokd(PcmAudioBuf& pcm) {
  if (pcm.getBitsPerSample() == 32) {
    // The round trip keeps the 24 sample bits and replaces the rest of each word with the fixed
    // top bits and the channel number that waveToAes3 writes.
    if (!aes3ToWave(pcm)) return false;
    if (!waveToAes3(pcm)) {
      TL_CHECK(false, "TlAudioResampler::filterLokd");
      return internalErrorReturn(false);
    }
  }
  // The byte order declared is the one the bytes have.
  if (swapBytes && pcm.bytesPerSample() > 1) pcm.swapSampleBytes(AudioTypes::KeepEndian);
  if (tlObjDebug.on(TlDbgValidate))
    outputChecksum = static_cast<uint32_t>(adler32(outputChecksum, pcm.getBuffer(), pcm.getNumSampleBytes()));
  return true;
}

bool TlAudioResampler::notifyVsReadDone(IORecord&, MediaIoBuf& buf) {
  if (!pcmBuffer.get()) return false;
  pcmBuffer.get()->setBuf(buf.getMem(), buf.size());
  return true;
}

// The set is not looked at: the data is already in the one buffer, put there by notifyVsReadDone
// or by the copy in runAsyncFilterLokd.
bool TlAudioResampler::runSyncFilterLokd(IorSet&) {
  if (!pcmBuffer.get()) {
    TL_CHECK(false, "runSyncFilterLokd");
    return internalErrorReturn(false);
  }
  return filterLokd(*pcmBuffer.get());
}

bool TlAudioResampler::runAsyncFilterLokd(IorSet& set) {
  // There is one buffer for one input, so a set with any other number of records fails.
  if (set.size() != 1 || !pcmBuffer.get() || !set[0].getObuf() ||
      !copyObufToPcm(*pcmBuffer.get(), set[0].getObuf()))
    return !failedFilterLokd(set);
  set[0].freeObuf();
  if (!runSyncFilterLokd(set)) return !failedFilterLokd(set);
  MappedReadReq const* req = set[0].getReadReq();
  vendrix_OBUF* out = req ? copyPcmToObuf(req->getAllocationId(), *pcmBuffer.get()) : nullptr;
  if (!out) return !failedFilterLokd(set);
  return set.callOrigCb(getTimelineTrack(), out);
}

// Carries the new format into a clip description. The byte order is written only if a parameter
// asked for it; otherwise the clip keeps its own.
void TlAudioResampler::applyClipParam(MediaClipDesc& clip) const {
  if (outDesc.bitsPerSample) clip.setBitsPerUnit(outDesc.bitsPerSample);
  if (endianSet) clip.setEndian(outDesc.endian == AudioLsbFirst ? endianLittle : endianBig);
}

// Completes outDesc, which until now holds only what the parameters set, with the values of the
// input.
bool TlAudioResampler::init() {
  if (!children.size() && !absorbSegmentsBelowThis(1)) return tlReturnUserError(false);
  AudioStreamDesc in;
  if (!getInputFormat(in)) {
    TL_CHECK(false, "TlAudioResampler::init");
    return internalErrorReturn(false);
  }
  // The declared format: the input's, with the values the parameters set.
  // The samples keep their rate and their size in bytes: a format that
  // would need either changed is refused, not declared over bytes that do
  // not hold it.
  if (rate && rate != in.sampleRate)
    return refuse(TlUnsupported, "TlAudioResampler: rate=%u: the sample rate is not converted (the input has %u Hz)\n",
                  rate, in.sampleRate);
  // Sizes are compared in whole bytes. Over 24-bit input, nbits=20 passes because both take 3
  // bytes, while nbits=16 takes 2 and is refused.
  unsigned const bits = outDesc.bitsPerSample ? outDesc.bitsPerSample : in.bitsPerSample;
  if ((bits + 7) / 8 != (in.bitsPerSample + 7) / 8)
    return refuse(TlUnsupported,
                  "TlAudioResampler: nbits=%u: the sample size is not converted (the input has %u-bit samples)\n",
                  bits, in.bitsPerSample);
  if (!endianSet) outDesc.endian = in.endian;
  // Must come after the line above: without an endian parameter the output takes the input's order
  // and no swap is done.
  swapBytes = outDesc.endian != in.endian;
  outDesc.bitsPerSample = bits;
  outDesc.channels = in.channels;
  outDesc.sampleRate = in.sampleRate;
  return true;
}

bool TlAudioResampler::finalize() {
  // Must run after init, because the buffer takes its format from the completed outDesc.
  pcmBuffer.reset(PcmAudioBuf::create(outDesc));
  return true;
}

// --- Registration -------------------------------------------------------------

void forceFilterLink() {}

namespace {

// The constructor of the one static object below registers the filters during static
// initialization, before main runs, so tlFilterRegistry has to be usable by then.
struct FilterClasses {
  FilterClasses() {
    TlAudioFader::registerMe();
    TlAudioResampler::registerMe();
  }
};

FilterClasses afFilterClasses;

}  // namespace

}  // namespace Timeline
