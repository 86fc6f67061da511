// The audio filters of a timeline track: the fader, which fades one input
// out and another in over its range and mixes them, and the resampler, which
// changes the PCM format that the track declares over its range. Both are
// made by name through tlFilterRegistry ("fade", "vfade", "xfade",
// "resample"), from a request whose key/value pairs set their parameters.
#pragma once

#include <string>
#include <utility>

#include "audio/audiostreamdesc.h"
#include "audio/pcmaudiobuf.h"
#include "foundation/autoptr.h"
#include "timeline/tlfilter.h"

namespace Timeline {

// What the audio filters share: the conversions between AES3 subframe words
// and packed 24-bit samples.
class TlBaseAudioFilter : public TlBaseFilter {
public:
  using TlBaseFilter::TlBaseFilter;

  // A 32-bit buffer holds one AES3 word per sample: the audio in bits 4 to
  // 27, the channel's index in its frame in bits 0 to 3, flags above.
  // In place: every word becomes its audio as three little-endian bytes and
  // the buffer is marked 24 bits. false when the storage is smaller than
  // the words it claims.
  static bool aes3ToWave(PcmAudioBuf& pcm);
  // The way back: every packed sample of channel c becomes
  // 0x10000000 | sample << 4 | c and the buffer is marked 32 bits. false
  // when the storage cannot hold the words.
  static bool waveToAes3(PcmAudioBuf& pcm);

  // A new buffer of allocation id holding pcm's sample bytes; null (logged)
  // when pcm holds fewer than 2 bytes or no buffer can be had.
  static vendrix_OBUF* copyPcmToObuf(vendrix_obAllocationId_t id, PcmAudioBuf& pcm);
  // pcm takes obuf's bytes in storage of its own; false (logged) for an
  // empty buffer or one pcm cannot hold.
  static bool copyObufToPcm(PcmAudioBuf& pcm, vendrix_OBUF* obuf);

  // The PCM format of the first input whose provider clip answers within
  // the filter's range (0 frames per buffer: a 25 Hz frame's worth); false
  // when none does.
  bool getInputFormat(AudioStreamDesc& out);
};

// Releases a PCM buffer's reference.
struct PcmBufRef {
  PcmAudioBuf* buf = nullptr;
  PcmBufRef() = default;
  explicit PcmBufRef(PcmAudioBuf* b) : buf(b) {}
  ~PcmBufRef() { reset(nullptr); }
  PcmBufRef(PcmBufRef const&) = delete;
  PcmBufRef& operator=(PcmBufRef const&) = delete;
  void reset(PcmAudioBuf* b) {
    if (buf) buf->release();
    buf = b;
  }
  PcmAudioBuf* get() const { return buf; }
};

class TlAudioFader : public TlBaseAudioFilter {
public:
  enum Preset : int { PresetFade = 1, PresetVFade = 2, PresetXFade = 3 };
  enum FadeType : int { FadeNone = -1, FadeOut = 0, FadeIn = 1 };
  enum ParamToken : int { ParamFadeIn = 1, ParamFadeOut = 2, ParamStart = 3, ParamEnd = 4, ParamMute = 5 };

  // One fade: the input it applies to, the range its gain ramps over, the
  // timeline sample its next buffer starts at, and its PCM buffer.
  struct OpDetail {
    int inputSerial = -1;
    FadeType fadeType = FadeNone;
    Range fadeRange{0, 1};
    long long position = 0;
    double step = 0.0;  // the angle added per sample frame: pi / ramp length
    PcmBufRef pcmBuffer;
    bool mute = false;  // silence the buffer after fading

    void init(FadeType type, Range const& r, AudioStreamDesc const& desc);
    void recalcStep();
  };

  TlAudioFader(Preset preset, TlTrackDesc& track, Range const& range);
  ~TlAudioFader() override;

  // The registry's factory: null, with the cause in result, on a video
  // track, an unknown name or a refused parameter value.
  static TlBaseFilter* create(FilterParam const& p, TlTrackDesc& track, Range const& range, OpResult& result);
  // Registers the three preset names; the registry's new count.
  static int registerMe();
  using TlSegment::getName;
  // "fade", "vfade", "xfade"; "?" for any other value.
  static char const* getName(Preset p);
  static char const* getName(FadeType t);

  // false when a known key's value is refused; unknown keys are logged and
  // accepted.
  bool setParam(std::pair<std::string, std::string> const& kv);

  bool init() override;
  bool finalize() override;
  unsigned getNumFilteredTracks() const override { return 2; }
  // The record's operation's buffer becomes a view of buf.
  bool notifyVsReadDone(IORecord& rec, MediaIoBuf& buf) override;
  // Fades each input's buffer at the place of the samples read and mixes
  // them into the first record's; false when an input has no operation or
  // the mix fails.
  bool runSyncFilterLokd(IorSet& set) override;
  bool runAsyncFilterLokd(IorSet& set) override;
  // The operation of the record's input (the fade-in tried first); null,
  // after a failed check, for none.
  OpDetail* findOp(IORecord& rec);

  AutoPtr<char> toString() const override;
  AutoPtr<char> toString(Range const& r) const override;

  // One buffer of each input is in its operation's PCM buffer (second null
  // with one input): fades each from its position on (AES3 words as 24-bit
  // samples), advances the positions, and mixes the second into the first,
  // which then holds the output and keeps its length. Inputs of different
  // lengths are mixed over the shorter, with a warning naming where when
  // the shorter one ends before its fade does (an input that ends inside
  // the span ends its fade with it, as it should). false when a conversion
  // or the mix fails.
  bool fadeAndMixLokd(OpDetail& first, OpDetail* second, char const* where);

  Preset getPreset() const { return preset; }
  OpDetail& getOp(unsigned i) { return ops[i & 1]; }
  int getFadeInEndOffset() const { return fadeInEndOffset; }
  int getFadeOutStartOffset() const { return fadeOutStartOffset; }

private:
  bool setParamMute(std::string const& v);
  bool setParamFadeInEndOffset(std::string const& v);
  bool setParamFadeOutStartOffset(std::string const& v);

  Preset preset;
  OpDetail ops[2];  // [0] fades out, [1] fades in
  int fadeInEndOffset = 0;
  int fadeOutStartOffset = 0;
  // The serials of the inputs the last plan that held faded in and out
  // (-1: none yet). A new plan over the same inputs keeps their roles even
  // when a cut left them starting or ending together.
  int plannedIn = -1;
  int plannedOut = -1;
};

// The gain of each sample frame of one buffer of a fade: a raised cosine
// over the fade's range, the starting gain before it and the final gain
// after it, from the fade's position on.
class Fader {
public:
  explicit Fader(TlAudioFader::OpDetail const& op);
  double getNextFactor();

private:
  TlAudioFader::FadeType fadeType;
  double step;
  double angle;
  double sign;
  long long leadIn;
  long long rampLeft;
};

// Fades the operation's buffer in place (16- and 24-bit samples in either
// byte order, truncated toward zero) and silences it when the operation
// mutes. Other widths are left unchanged with an internal error.
void fade(TlAudioFader::OpDetail& op);

class TlAudioResampler : public TlBaseAudioFilter {
public:
  enum ParamToken : int { ParamNBits = 1, ParamEndian = 2, ParamRate = 3 };

  TlAudioResampler(TlTrackDesc& track, Range const& range);
  ~TlAudioResampler() override;

  // The registry's factory: null, with the cause in result, on a video
  // track, an unknown key or a refused value.
  static TlBaseFilter* create(FilterParam const& p, TlTrackDesc& track, Range const& range, OpResult& result);
  static int registerMe();

  // false, with the cause kept (getRefusal), when the value is refused or
  // the key is not one of "nbits", "endian" and "rate".
  bool setParam(std::pair<std::string, std::string> const& kv);

  // Plans the output over the input's format; refused (with the cause)
  // when it would need the samples' rate or their size in bytes changed,
  // which the filter does not convert.
  bool init() override;
  bool finalize() override;
  unsigned getNumFilteredTracks() const override { return 1; }
  bool notifyVsReadDone(IORecord& rec, MediaIoBuf& buf) override;
  bool runSyncFilterLokd(IorSet& set) override;
  bool runAsyncFilterLokd(IorSet& set) override;
  // The timeline clip over the resampler reports its bits and, when a
  // value set it, its byte order.
  void applyClipParam(MediaClipDesc& clip) const override;

  // One buffer of the input, in place: AES3 words keep their audio bits and
  // are rewritten with the channel's index and flag bit 28 alone; every
  // sample's bytes are reversed when the declared byte order is not the
  // input's. false when the words cannot be converted.
  bool filterLokd(PcmAudioBuf& pcm);

  // The declared output: bits 0 keep the input's; the byte order applies
  // only when a value set it.
  AudioStreamDesc const& getOutDesc() const { return outDesc; }
  bool isEndianSet() const { return endianSet; }

private:
  bool setParamBitsPerSample(std::string const& v);
  bool setParamEndian(std::string const& v);
  bool setParamRate(std::string const& v);

  bool endianSet = false;
  bool swapBytes = false;  // the input's byte order is not the declared one
  unsigned rate = 0;       // the rate asked for; 0: the input's
  AudioStreamDesc outDesc;
  PcmBufRef pcmBuffer;
};

// Empty; a static link that calls it keeps the filter classes and their
// registration.
void forceFilterLink();

}  // namespace Timeline
