// The PCM format converter: sample rate, playback speed (forward or
// reverse), bits per sample, channel count, byte order and the sign of
// one-byte samples (AudioStreamDesc::hasUnsignedSamples), in any
// combination.
//
// Conversions are integer-only and sample-exact: rate and speed changes
// repeat or drop whole frames, depth changes keep or pad the most
// significant bytes, channel reductions pick or average channels. A volume
// other than 1 is accepted by the plan but has no stage, so its conversions
// fail.
//
// Every process call consumes one reference to its input buffer: a caller
// that keeps using the input preserves it first.
#pragma once

#include "audio/audiobuffers.h"

class AudioResamplerImpl;

// The stages of a conversion; their OR is the conversion's flags.
enum ResamplerIndexBit : unsigned {
  SpeedBit = 1,     // output speed is not 1
  VolumeBit = 2,    // clamped output volume is not 1 (no stage exists)
  RateBit = 4,      // sample rates differ
  DepthBit = 8,     // bits per sample differ
  ChannelBit = 16,  // channel counts differ
};

class AudioResampler : public AudioTypes {
public:
  // Plans the conversion from in to out; a failed plan leaves an object
  // whose conversions fail.
  AudioResampler(AudioStreamDesc const& in, AudioOutStreamDesc const& out);
  virtual ~AudioResampler();
  AudioResampler(AudioResampler const&) = delete;
  AudioResampler& operator=(AudioResampler const&) = delete;

  // Plans a new conversion; false when either description is not valid or
  // the speed is 0.
  bool reset(AudioStreamDesc const& in, AudioOutStreamDesc const& out);
  // Whether the planned conversion changes anything (a stage or the byte
  // order).
  bool necessary() const;
  // Chooses the input channels that make up the output: refused when a
  // selected channel does not exist or the mask does not select exactly as
  // many channels as the output has.
  bool setInputMask(AudioChannelMask mask);

  // Converts in into out from frame offset of out; count is the number of
  // output frames wanted (0 lets the rate and speed stages compute it).
  bool process(PcmAudioBuf& in, PcmAudioBuf& out, unsigned offset, unsigned count);
  // All of in into out from frame 0.
  bool process(PcmAudioBuf& in, PcmAudioBuf& out);
  // Into a new buffer of the output format with one reference; null on
  // failure.
  PcmAudioBuf* process(PcmAudioBuf& in);
  // Each element in turn, appended behind the frames of the elements
  // before it.
  bool process(AudioBufferArray& in, PcmAudioBuf& out);
  // Converts at most maxFrames frames behind the frames out holds; returns
  // the frames converted, 0 on failure.
  unsigned appendProcess(PcmAudioBuf& in, PcmAudioBuf& out, unsigned maxFrames);

  // Output frames for n input frames, and input frames for n output frames.
  unsigned calcOutputSamples(unsigned n) const;
  unsigned calcInputSamples(unsigned n) const;
  // Input frames used by the last call.
  unsigned getLastSrcSamples() const;

  // How many failures of all converters are logged (default 1).
  static void setErrorThreshhold(unsigned n);

private:
  AudioResamplerImpl* impl;
};
