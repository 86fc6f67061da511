// The PCM converter: planning at reset, the dispatch tables, driving a
// conversion with its byte-order plan, and the multi-stage chain.
#include "audio/audioresamplerimpl.h"

#include <climits>
#include <mutex>

#include "foundation/messages.h"

std::atomic<unsigned> AudioResamplerImpl::errorCount{0};
std::atomic<unsigned> AudioResamplerImpl::errorThreshold{1};
bool AudioResamplerImpl::initialized = false;

namespace {

ResampleFn resamplerTable[32];
ResampleInitFn resamplerInitTable[32];

// Stand-ins for the routines a big-endian processor would need; this
// library runs on little-endian processors only, so they only report.
template <int Which> bool msbMissing(AudioResamplerImpl& r, PcmAudioBuf&, PcmAudioBuf&, unsigned, unsigned) {
  static char const* const names[] = {"msb rate change", "msb speed change", "msb depth", "msb channel"};
  return r.showUnimplemented(names[Which]);
}

bool isOne(FixedPoint<16u> v) { return v == FixedPoint<16u>(1); }

// Turns one-byte samples from unsigned to signed or back: the top bit of
// every held byte is inverted. Wider samples are always signed.
void flipSigns(PcmAudioBuf& b) {
  if (b.bytesPerSample() != 1) return;
  size_t end = b.getNumSampleBytes();
  if (end > b.getNumAllocBytes()) end = b.getNumAllocBytes();
  unsigned char* p = b.getBuffer();
  for (size_t i = 0; i < end; ++i) p[i] ^= 0x80;
}

// The speed stage's target frame rate: the input rate divided by |speed|.
unsigned long long speedTarget(unsigned inRate, FixedPoint<16u> speed) {
  FixedPoint<16u> s = speed.abs();
  if (s == FixedPoint<16u>(0)) return 0;
  return (FixedPoint<16u>(inRate) / s).uint64Value();
}

}  // namespace

void ResizeParam::init(unsigned inRate, unsigned outRate, bool isForward) {
  forward = isForward;
  if (inRate < outRate) {
    expand = true;
    if (inRate == 0) inRate = 1;
    outStep = outRate;
    inStep = inRate;
    error = 0;
  } else {
    expand = false;
    if (outRate == 0) outRate = 1;
    outStep = outRate;
    inStep = inRate;
    error = inRate - outRate;
  }
  ratio = FixedPoint<16u>(outRate) / FixedPoint<16u>(inRate);
}

unsigned long long ResizeParam::framesFor(unsigned long long n) const {
  // Every input frame adds outStep to the accumulator and every emitted
  // frame takes inStep from it, in either direction of resizing.
  if (inStep == 0) return 0;
  return (static_cast<unsigned long long>(error) + n * outStep) / inStep;
}

void AudioResamplerImpl::init() {
  static std::once_flag once;
  std::call_once(once, [] {
    bool lsb = PcmAudioBuf::getProcEndian() == AudioLsbFirst;
    for (unsigned i = 0; i < 32; ++i) {
      resamplerTable[i] = resampleMultiple;
      resamplerInitTable[i] = initMultiple;
    }
    resamplerTable[0] = copy;
    resamplerTable[SpeedBit] = lsb ? lsbResampleSpeed : msbMissing<1>;
    resamplerInitTable[SpeedBit] = speedInit;
    resamplerTable[VolumeBit] = resampleUnimplemented;
    resamplerInitTable[VolumeBit] = initNull;
    resamplerTable[RateBit] = lsb ? lsbResampleRate : msbMissing<0>;
    resamplerInitTable[RateBit] = rateInit;
    resamplerTable[DepthBit] = lsb ? lsbResampleDepth : msbMissing<2>;
    resamplerInitTable[DepthBit] = depthInit;
    resamplerTable[ChannelBit] = lsb ? lsbResampleChannel : msbMissing<3>;
    resamplerInitTable[ChannelBit] = initNull;
    resamplerInitTable[DepthBit | ChannelBit] = depthChanInit;
    initialized = true;
  });
}

ResampleFn AudioResamplerImpl::replaceStage(unsigned flags, ResampleFn fn) {
  init();
  ResampleFn old = resamplerTable[flags & 31];
  resamplerTable[flags & 31] = fn;
  return old;
}

AudioResamplerImpl::AudioResamplerImpl() { init(); }

bool AudioResamplerImpl::reset(AudioStreamDesc const& inDesc, AudioOutStreamDesc const& outDesc) {
  in = inDesc;
  out = outDesc;
  converter = nullptr;
  flags = 0;
  necessary = false;
  swapIn = swapOut = false;
  signIn = signOut = false;
  lastSrcSamples = 0;
  inputMask = out.inputMask;
  ratio = 1;
  init();

  // A speed of 0 has no target rate, and one so small that the target rate
  // leaves 32 bits cannot be counted: both are refused like a bad format.
  bool speedOk = out.speed != FixedPoint<16u>(0) && speedTarget(in.sampleRate, out.speed) <= UINT_MAX;
  if (!in.isValid() || !out.isValid() || !speedOk) {
    if (++errorCount <= errorThreshold) {
      AudioStreamDesc::Description a, b;
      errorMsg("error: won't resample %s==>%s\n", in.render(a), out.render(b));
    }
    converter = resampleBadConfig;
    return false;
  }

  if (!isOne(out.speed)) flags |= SpeedBit;
  if (out.volume < FixedPoint<16u>(0)) out.volume = 0;
  if (out.volume > FixedPoint<16u>(4)) out.volume = 4;
  if (!isOne(out.volume)) flags |= VolumeBit;
  if (in.sampleRate != out.sampleRate) flags |= RateBit;
  if (in.bitsPerSample != out.bitsPerSample) flags |= DepthBit;
  if (in.channels != out.channels) flags |= ChannelBit;

  converter = resamplerTable[flags];
  // Unsigned samples are made signed for a stage that computes with values
  // (a depth change, channel averaging) and wherever the sign changes.
  bool inUnsigned = in.hasUnsignedSamples(), outUnsigned = out.hasUnsignedSamples();
  bool valued = flags & (DepthBit | ChannelBit);
  signIn = inUnsigned && (valued || !outUnsigned);
  signOut = outUnsigned && (valued || !inUnsigned);
  necessary = flags != 0 || in.endian != out.endian || signIn || signOut;
  swapInit(*this);
  resamplerInitTable[flags](*this);
  effectiveVolume = out.volume;
  return true;
}

bool AudioResamplerImpl::setInputMask(AudioChannelMask mask) {
  if (converter == resampleBadConfig || converter == nullptr) return false;
  int highest = mask ? 31 - __builtin_clz(mask) : -1;
  if (highest < 0 || static_cast<unsigned>(highest) >= in.channels) return false;
  if (static_cast<unsigned>(__builtin_popcount(mask)) != out.channels) return false;
  inputMask = mask;
  ratio = 1;
  converter = resamplerTable[flags];
  swapInit(*this);
  resamplerInitTable[flags](*this);
  return true;
}

bool AudioResamplerImpl::showUnimplemented(char const* name) {
  if ((flags & SpeedBit) && resamplerTable[SpeedBit] == resampleUnimplemented) name = "speed";
  else if (flags & VolumeBit) name = "volume";
  else if (!name) name = "?";
  if (++errorCount <= errorThreshold) {
    AudioStreamDesc::Description a, b;
    errorMsg("resample failed: %s==>%s\nresample %s unimplemented\n", in.render(a), out.render(b), name);
  }
  return false;
}

void AudioResamplerImpl::initNull(AudioResamplerImpl&) {}

void AudioResamplerImpl::rateInit(AudioResamplerImpl& r) {
  r.rateParam.init(r.in.sampleRate, r.out.sampleRate, true);
  r.ratio = r.ratio * r.rateParam.ratio;
}

void AudioResamplerImpl::speedInit(AudioResamplerImpl& r) {
  unsigned target = static_cast<unsigned>(speedTarget(r.in.sampleRate, r.out.speed));
  r.speedParam.init(r.in.sampleRate, target, r.out.speed >= FixedPoint<16u>(0));
  r.ratio = r.ratio * r.speedParam.ratio;
}

void AudioResamplerImpl::depthInit(AudioResamplerImpl& r) {
  // A special converter does the whole conversion in one pass, so it is
  // taken only when the depth is all there is to change.
  if (r.flags != DepthBit || r.in.channels != 8 || r.out.channels != 8) return;
  if (r.in.bitsPerSample == 24 && r.in.endian == AudioMsbFirst && r.out.bitsPerSample == 32 &&
      r.out.endian == AudioLsbFirst)
    r.converter = lsbResample8c24bMsbTo8c32bLsb;
  else if (r.in.bitsPerSample == 32 && r.in.endian == AudioLsbFirst && r.out.bitsPerSample == 24 &&
           r.out.endian == AudioMsbFirst)
    r.converter = lsbResample8c32bLsbTo8c24bMsb;
  else
    return;
  r.swapIn = r.swapOut = false;
}

void AudioResamplerImpl::depthChanInit(AudioResamplerImpl& r) {
  unsigned ib = r.in.bitsPerSample, ob = r.out.bitsPerSample, ic = r.in.channels, oc = r.out.channels;
  if (ic == 8 && ib == 32 && r.in.endian == AudioLsbFirst && oc == 2 && ob == 16 &&
      r.out.endian == AudioLsbFirst && r.inputMask == 0x3) {
    r.converter = lsbResample8c32bLsbTo2c16bLsb;
  } else if (ib == 16 && oc == 8 && ob == 32 && (ic == 2 || ic == 4)) {
    r.converter = ic == 2 ? lsbResample2c16bTo8c32b : lsbResample4c16bTo8c32b;
    r.swapIn = r.swapOut = false;
  } else {
    r.converter = resampleMultiple;
    swapInit(r);
  }
}

void AudioResamplerImpl::initMultiple(AudioResamplerImpl& r) {
  static unsigned const order[] = {SpeedBit, VolumeBit, RateBit, DepthBit, ChannelBit};
  for (unsigned bit : order) resamplerInitTable[bit](r);
}

void AudioResamplerImpl::swapInit(AudioResamplerImpl& r) {
  r.swapIn = r.swapOut = false;
  bool differ = r.in.endian != r.out.endian;
  if (r.converter == resampleMultiple && r.in.endian != PcmAudioBuf::getProcEndian()) {
    r.swapIn = true;
    r.swapOut = !differ;
  } else if (differ) {
    r.swapOut = true;
  }
}

bool AudioResamplerImpl::resampleUnimplemented(AudioResamplerImpl& r, PcmAudioBuf&, PcmAudioBuf&, unsigned,
                                               unsigned) {
  return r.showUnimplemented(nullptr);
}

bool AudioResamplerImpl::resampleBadConfig(AudioResamplerImpl&, PcmAudioBuf&, PcmAudioBuf&, unsigned, unsigned) {
  return false;
}

bool AudioResamplerImpl::resampleMultiple(AudioResamplerImpl& r, PcmAudioBuf& in, PcmAudioBuf& out,
                                          unsigned offset, unsigned count) {
  static unsigned const order[] = {ChannelBit, DepthBit, RateBit, SpeedBit, VolumeBit};
  AudioStreamDesc d(in);
  PcmAudioBuf* current = &in;
  current->preserve();
  unsigned remaining = r.flags;
  for (unsigned bit : order) {
    if (!(remaining & bit)) continue;
    remaining &= ~bit;
    if (bit == ChannelBit) d.channels = r.out.channels;
    if (bit == DepthBit) d.bitsPerSample = r.out.bitsPerSample;
    if (bit == RateBit) d.sampleRate = r.out.sampleRate;
    bool last = remaining == 0;
    d.numSamples = current->getNumSamples();
    PcmAudioBuf* target = last ? &out : PcmAudioBuf::create(d);
    // Stages before the last convert all of their input (the resizing ones
    // their natural output); only the last one honours count.
    bool resizing = bit == RateBit || bit == SpeedBit;
    unsigned stageCount = last ? count : resizing ? 0 : current->getNumSamples();
    bool ok = resamplerTable[bit](r, *current, *target, last ? offset : 0, stageCount);
    current->release();
    current = nullptr;
    if (!ok) {
      if (!last) target->release();
      return false;
    }
    if (last) return true;
    current = target;
  }
  // Only reached when no bit was set: nothing was converted.
  if (current) current->release();
  return false;
}

bool AudioResamplerImpl::process(PcmAudioBuf& src, PcmAudioBuf& dst, unsigned offset, unsigned count) {
  if (&src == &dst) {
    src.release();
    return false;
  }
  lastSrcSamples = src.getNumHeldSamples();
  if (swapIn) src.swapSampleBytes(ChangeEndian);
  if (signIn) flipSigns(src);
  if (offset != 0 && (swapOut || signOut)) {
    dst.setNumSamples(offset, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
    if (swapOut) dst.swapSampleBytes(KeepEndian);
    if (signOut) flipSigns(dst);
  }
  bool ok = converter(*this, src, dst, offset, count);
  if (swapOut) dst.swapSampleBytes(KeepEndian);
  if (signOut) flipSigns(dst);
  if (signIn) flipSigns(src);
  if (swapIn) src.swapSampleBytes(ChangeEndian);
  src.release();
  return ok;
}

PcmAudioBuf* AudioResamplerImpl::process(PcmAudioBuf& src) {
  // Room for what comes out, which a rate or speed change makes more or
  // fewer frames than go in.
  unsigned const frames = calcOutputSamples(src.getNumSamples());
  PcmAudioBuf* dst = PcmAudioBuf::create(out.sampleRate, out.bitsPerSample, out.channels,
                                         frames > src.getNumSamples() ? frames : src.getNumSamples(), out.endian);
  if (dst->getBuffer() == nullptr) {
    dst->release();
    src.release();
    return nullptr;
  }
  if (!process(src, *dst, 0, frames)) {
    dst->release();
    return nullptr;
  }
  return dst;
}

bool AudioResamplerImpl::process(AudioBufferArray& src, PcmAudioBuf& dst) {
  unsigned total = 0, used = 0;
  for (unsigned i = 0; i < src.size(); ++i) {
    PcmAudioBuf& element = src[i];
    // The frames the element holds (a raw reference may count more), and
    // the frames they give: each element's output follows the one before
    // it, so a rate change leaves no gap of unwritten bytes between them.
    unsigned frames = calcOutputSamples(element.getNumHeldSamples());
    element.preserve();
    if (!process(element, dst, total, frames)) return false;
    used += lastSrcSamples;
    total += frames;
  }
  lastSrcSamples = used;
  return true;
}

unsigned AudioResamplerImpl::appendProcess(PcmAudioBuf& src, PcmAudioBuf& dst, unsigned maxFrames) {
  unsigned count = calcOutputSamples(src.getNumSamples());
  if (maxFrames < count) count = maxFrames;
  if (count == 0) {
    // Nothing to convert; the reference is consumed all the same.
    src.release();
    return 0;
  }
  return process(src, dst, dst.getNumSamples(), count) ? count : 0;
}

unsigned AudioResamplerImpl::calcOutputSamples(unsigned n) const {
  // The resizing stages count their frames from where the last buffer left
  // them; the ratio alone would lose or add a frame now and then.
  if (!(flags & (RateBit | SpeedBit)) || converter == resampleBadConfig) return n;
  unsigned long long whole = n;
  if (flags & RateBit) whole = rateParam.framesFor(whole);
  if (flags & SpeedBit) whole = speedParam.framesFor(whole);
  return whole > UINT_MAX ? UINT_MAX : static_cast<unsigned>(whole);
}

unsigned AudioResamplerImpl::calcInputSamples(unsigned n) const {
  if (isOne(ratio)) return n;
  if (ratio == FixedPoint<16u>(0)) return 0;
  unsigned long long whole = (FixedPoint<16u>(n) / ratio).round().uint64Value();
  return whole > UINT_MAX ? UINT_MAX : static_cast<unsigned>(whole);
}

// The public handle forwards to its implementation.

AudioResampler::AudioResampler(AudioStreamDesc const& in, AudioOutStreamDesc const& out)
    : impl(new AudioResamplerImpl) {
  impl->reset(in, out);
}

AudioResampler::~AudioResampler() { delete impl; }

bool AudioResampler::reset(AudioStreamDesc const& in, AudioOutStreamDesc const& out) { return impl->reset(in, out); }
bool AudioResampler::necessary() const { return impl->necessary; }
bool AudioResampler::setInputMask(AudioChannelMask mask) { return impl->setInputMask(mask); }

bool AudioResampler::process(PcmAudioBuf& in, PcmAudioBuf& out, unsigned offset, unsigned count) {
  return impl->process(in, out, offset, count);
}

bool AudioResampler::process(PcmAudioBuf& in, PcmAudioBuf& out) {
  return impl->process(in, out, 0, impl->calcOutputSamples(in.getNumSamples()));
}

PcmAudioBuf* AudioResampler::process(PcmAudioBuf& in) { return impl->process(in); }
bool AudioResampler::process(AudioBufferArray& in, PcmAudioBuf& out) { return impl->process(in, out); }

unsigned AudioResampler::appendProcess(PcmAudioBuf& in, PcmAudioBuf& out, unsigned maxFrames) {
  return impl->appendProcess(in, out, maxFrames);
}

unsigned AudioResampler::calcOutputSamples(unsigned n) const { return impl->calcOutputSamples(n); }
unsigned AudioResampler::calcInputSamples(unsigned n) const { return impl->calcInputSamples(n); }
unsigned AudioResampler::getLastSrcSamples() const { return impl->lastSrcSamples; }
void AudioResampler::setErrorThreshhold(unsigned n) { AudioResamplerImpl::errorThreshold = n; }
