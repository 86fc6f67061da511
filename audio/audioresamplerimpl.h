// The converter's plan and state, its dispatch tables and its stages.
//
// A conversion is planned once per reset: the OR of the requested stage bits
// indexes two tables of 32 entries, one of conversion routines and one of
// stage initialisations that may replace the routine by a one-pass special
// converter. Single stages work in the byte order of their input and the
// converter swaps the output into its own order afterwards (swapOut); the
// multi-stage chain works in processor order (swapIn turns a foreign input
// around it). Stages compute with signed samples: unsigned one-byte samples
// are turned signed around a conversion that changes the sign or computes
// with values (signIn, signOut).
#pragma once

#include <atomic>

#include "audio/audioresampler.h"

// The state of one frame-resizing stage, carried from call to call so that
// successive buffers of a stream continue one pattern.
struct ResizeParam {
  bool expand = false;            // frames are repeated (more output than input)
  bool forward = true;            // false: reverse play
  unsigned outStep = 1;           // added to the accumulator per input frame
  unsigned inStep = 1;            // taken from it per emitted or kept frame
  unsigned error = 0;             // the accumulator
  FixedPoint<16u> ratio = 1;      // output frames per input frame

  void init(unsigned inRate, unsigned outRate, bool forward);
  // The frames the stage emits for n more input frames from its present
  // state, all of them: the accumulator's count, exact where the ratio's
  // 16-bit fraction is not, so that buffers converted one after another
  // give the frames one buffer of them all would.
  unsigned long long framesFor(unsigned long long n) const;
};

class AudioResamplerImpl;
typedef bool (*ResampleFn)(AudioResamplerImpl& r, PcmAudioBuf& in, PcmAudioBuf& out, unsigned offset,
                           unsigned count);
typedef void (*ResampleInitFn)(AudioResamplerImpl& r);

class AudioResamplerImpl : public AudioTypes {
public:
  AudioResamplerImpl();

  bool reset(AudioStreamDesc const& in, AudioOutStreamDesc const& out);
  bool setInputMask(AudioChannelMask mask);
  bool process(PcmAudioBuf& in, PcmAudioBuf& out, unsigned offset, unsigned count);
  PcmAudioBuf* process(PcmAudioBuf& in);
  bool process(AudioBufferArray& in, PcmAudioBuf& out);
  unsigned appendProcess(PcmAudioBuf& in, PcmAudioBuf& out, unsigned maxFrames);
  unsigned calcOutputSamples(unsigned n) const;
  unsigned calcInputSamples(unsigned n) const;

  // Builds the dispatch tables once per process.
  static void init();
  // Replaces the routine of a table entry and returns the one it held; the
  // self-test's own tests break a stage through it.
  static ResampleFn replaceStage(unsigned flags, ResampleFn fn);

  // Logs (within the threshold) that the requested conversion has no stage:
  // "speed", "volume", or name; "?" without one. Always false.
  bool showUnimplemented(char const* name);

  // Stage initialisations.
  static void initNull(AudioResamplerImpl& r);
  static void rateInit(AudioResamplerImpl& r);
  static void speedInit(AudioResamplerImpl& r);
  static void depthInit(AudioResamplerImpl& r);
  static void depthChanInit(AudioResamplerImpl& r);
  static void initMultiple(AudioResamplerImpl& r);
  static void swapInit(AudioResamplerImpl& r);

  // What every routine of the dispatch table and every stage is: it
  // converts count frames of in into out from frame offset on.
  using Stage = bool(AudioResamplerImpl& r, PcmAudioBuf& in, PcmAudioBuf& out, unsigned offset, unsigned count);

  // Routines of the dispatch table.
  static Stage resampleMultiple, resampleUnimplemented, resampleBadConfig;

  // The stages (audioresamplerstages.cc). Each converts at most the frames
  // its input holds and never writes past the output's storage.
  static Stage copy, lsbResampleRate, lsbResampleSpeed, lsbResampleDepth, lsbResampleChannel, lsbResampleUpChannel,
      lsbResampleDownChannel;
  static Stage lsbResample8c24bMsbTo8c32bLsb, lsbResample8c32bLsbTo8c24bMsb, lsbResample8c32bLsbTo2c16bLsb,
      lsbResample2c16bTo8c32b, lsbResample4c16bTo8c32b;
  static bool lsbResizeForward(AudioResamplerImpl& r, ResizeParam& param, PcmAudioBuf& in, PcmAudioBuf& out,
                               unsigned offset, unsigned count);
  static bool lsbResizeReverse(AudioResamplerImpl& r, ResizeParam& param, PcmAudioBuf& in, PcmAudioBuf& out,
                               unsigned offset, unsigned count);

  // Byte movers of the resizing stages: len bytes forward; and len bytes of
  // consecutive frames into the frames below dstEnd, in reverse frame order.
  static void alignedCopy(unsigned char const* src, unsigned char* dst, size_t len);
  static void reverseCopy(unsigned char const* src, unsigned char* dstEnd, size_t len, size_t frameBytes);

  AudioStreamDesc in;
  AudioOutStreamDesc out;
  ResampleFn converter = nullptr;
  FixedPoint<16u> effectiveVolume = 1;
  ResizeParam speedParam;
  ResizeParam rateParam;
  FixedPoint<16u> ratio = 1;          // output frames per input frame, all stages
  unsigned flags = 0;
  bool necessary = false;
  bool swapIn = false;
  bool swapOut = false;
  bool signIn = false;
  bool signOut = false;
  AudioChannelMask inputMask = 0xFFFFFFFFu;
  unsigned lastSrcSamples = 0;

  // Shared by all converters: failures counted, and how many are logged.
  static std::atomic<unsigned> errorCount;
  static std::atomic<unsigned> errorThreshold;
  static bool initialized;
};
