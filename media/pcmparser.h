// The PCM check of sample validation: a reader of interleaved PCM samples
// that also finds compressed-audio bursts (an SMPTE 337 preamble F872 4E1F
// in a stereo pair, then the burst's length word), and the statistics of
// one buffer: per channel the jumps between neighbouring samples against a
// threshold, silence, constant channels and the burst's sample count.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "media/mediaparser.h"
#include "mediatypes.h"

class MediaClipDesc;
class PcmParser;

class PcmPattern {
public:
  // The channels counted: as many as any stream may have (a channel mask
  // has one bit for each; the audio layer holds its streams to the same
  // count).
  static constexpr unsigned kMaxChannels = 32;

  // One decoded sample of every channel.
  struct Sample {
    int32_t const* values;
    bool inBurst;
  };

  struct Channel {
    int32_t lastValue;
    uint32_t lastJump;
    uint32_t maxJump;
    uint32_t over;
    uint32_t ok;
    void reset() { lastValue = 0; lastJump = maxJump = over = ok = 0; }
  };

  // Channels above 32 are not counted.
  PcmPattern(unsigned threshold, unsigned channels);

  void add(Sample const& sample);
  // Counts one value of a channel; whether the channel has had a jump over
  // the threshold.
  bool add(int value, unsigned channel);
  // A burst sample of a channel: counted ok, its history cleared.
  void addAc3(unsigned channel);
  // The length of the last burst found (0: none).
  void setAc3SampleCount(unsigned length);

  bool suspect() const { return suspect_; }
  bool silent() const { return silent_; }
  unsigned getSampleCount() const { return samples_; }
  unsigned getBurstSamples() const { return burstSamples_; }
  Channel const& getChannel(unsigned i) const { return channels_[i < kMaxChannels ? i : 0]; }
  // "%d samples" and ",ch%d:" with each channel's verdict, then the burst.
  AutoPtr<char> toString() const;

private:
  Channel channels_[kMaxChannels];
  unsigned nChannels_;
  unsigned samples_ = 0;
  uint32_t threshold_;
  bool suspect_ = false;
  bool silent_ = true;
  bool burstSeen_ = false;
  unsigned burstStart_ = 0;
  unsigned burstExpected_ = 0;
  unsigned burstSamples_ = 0;
};

class PcmParser : public MediaParser {
public:
  PcmParser();

  // Starts a buffer: 1 to 4 bytes per sample and 1 to 32 channels; false
  // (and nothing to decode) for any other layout. Bursts are looked for in
  // stereo of at least 2 bytes per sample.
  bool init(MediaEndian endian, unsigned bytesPerSample, unsigned channels);
  // The next sample of every channel, sign-extended.
  PcmPattern::Sample decodeNextSample();
  // Payload samples of the last burst found.
  unsigned getAc3SamplesCnt() const { return burstLength_; }
  long long getSampleIndex() const { return sampleIndex_; }

private:
  int32_t readValue();
  void watchBursts();

  MediaEndian endian_ = endianBig;
  long long sampleIndex_ = -1;
  unsigned bytes_ = 0;
  unsigned channels_ = 0;
  int32_t samples_[PcmPattern::kMaxChannels] = {};
  int32_t pa_ = 0;
  int32_t pb_ = 0;
  unsigned burstCount_ = 0;
  unsigned burstLength_ = 0;
  bool inBurst_ = false;
  bool watching_ = false;
};

// The PCM check of a buffer that parser has been given, for the clip's
// layout: an owned text, empty when there is nothing to report.
AutoPtr<char> validatePcm(MediaClipDesc const& clip, PcmParser& parser);
