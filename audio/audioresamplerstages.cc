// The converter's stages: plain copy, depth, channel selection and
// averaging, frame resizing for rate and speed (forward and reverse), and
// the one-pass special converters of common multichannel layouts.
//
// Every stage converts at most the frames its input holds, writes behind
// frame offset of its output, and never writes past the output's storage.
// Single stages work in the byte order of their input.
#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include "audio/audioresamplerimpl.h"
#include "audio/pcmsample.h"
#include "foundation/messages.h"

namespace {

typedef PcmAudioBuf Buf;

// Frames of buf whose bytes lie inside both its data and its storage, at
// frameBytes per frame (the special converters' fixed frame sizes; the
// buffer's own frame size gives getNumHeldSamples).
unsigned heldFrames(Buf const& buf, size_t frameBytes) {
  if (frameBytes == 0) return 0;
  size_t bytes = buf.getNumSampleBytes();
  if (bytes > buf.getNumAllocBytes()) bytes = buf.getNumAllocBytes();
  size_t whole = bytes / frameBytes;
  return whole < buf.getNumSamples() ? static_cast<unsigned>(whole) : buf.getNumSamples();
}

unsigned atMost(unsigned a, unsigned b) { return a < b ? a : b; }

// Makes out hold offset + count frames (the frames before offset kept) and
// checks that its storage has room for them at frameBytes per frame.
bool sizeOut(Buf& out, unsigned offset, unsigned count, size_t frameBytes) {
  unsigned long long frames = static_cast<unsigned long long>(offset) + count;
  if (out.frameSize() == 0 || frames * out.frameSize() > UINT_MAX) return false;
  if (!out.setNumSamples(static_cast<unsigned>(frames), offset ? Buf::PreserveData : Buf::DiscardData,
                         Buf::KeepAlloc))
    return false;
  return frames * frameBytes <= out.getNumAllocBytes();
}

// Sets the frame count to n, or to as many frames as the storage holds.
void setFramesWithin(Buf& out, unsigned long long n) {
  size_t fs = out.frameSize();
  if (fs == 0) return;
  unsigned long long room = out.getNumAllocBytes() / fs;
  if (n > room) n = room;
  out.setNumSamples(static_cast<unsigned>(n), Buf::PreserveData, Buf::KeepAlloc);
}

// Depth change of n samples: the kept bytes are the most significant ones
// (the high addresses of a little-endian sample, the low ones of a
// big-endian one); new low bytes are 0.
template <unsigned BI, unsigned BO, bool LSB>
void depthRun(unsigned char const* s, unsigned char* d, size_t n) {
  constexpr unsigned keep = BI < BO ? BI : BO;
  constexpr unsigned from = LSB ? BI - keep : 0;
  constexpr unsigned to = LSB ? BO - keep : 0;
  for (size_t i = 0; i < n; ++i, s += BI, d += BO) {
    unsigned char sample[4] = {0, 0, 0, 0};
    memcpy(sample + to, s + from, keep);
    memcpy(d, sample, BO);
  }
}

typedef void (*DepthRun)(unsigned char const*, unsigned char*, size_t);

template <bool LSB, unsigned... I> constexpr auto makeDepthRuns(std::integer_sequence<unsigned, I...>) {
  return std::array<DepthRun, 16>{{&depthRun<I / 4 + 1, I % 4 + 1, LSB>...}};
}
constexpr auto lsbDepthRuns = makeDepthRuns<true>(std::make_integer_sequence<unsigned, 16>{});
constexpr auto msbDepthRuns = makeDepthRuns<false>(std::make_integer_sequence<unsigned, 16>{});

bool isPowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

// The accumulator walk shared by both resizing directions. emit(j, reps) is
// called for input frame j with the number of times it is emitted; the
// walk stops when count frames have been emitted or the input ends.
struct ResizeWalk {
  unsigned emitted = 0;      // output frames
  unsigned lastSrc = 0;      // where the work on the input ended
  unsigned long long error = 0;
};

template <class Emit> ResizeWalk walkResize(ResizeParam const& p, unsigned frames, unsigned count, Emit emit) {
  ResizeWalk w;
  unsigned long long e = p.error;
  unsigned long long out = p.outStep, in = p.inStep;
  w.lastSrc = frames;
  if (count == 0) {
    w.lastSrc = 0;
  } else if (!p.expand) {
    // A count that takes all the input gives emits no more than count: the
    // walk goes on to the input's end, so that the accumulator holds what
    // every input frame added when the next buffer continues it.
    bool const all = count >= p.framesFor(frames);
    for (unsigned j = 0; j < frames; ++j) {
      e += out;
      if (e < in) continue;
      e -= in;
      emit(j, 1u);
      if (++w.emitted == count && !all) {
        w.lastSrc = j;   // the frame that completed count is not counted
        break;
      }
    }
  } else {
    for (unsigned j = 0; j < frames && w.emitted < count; ++j) {
      e += out - in;
      // Once, then once more for every further inStep in e, then once more.
      unsigned long long reps = 1;
      if (e >= in) {
        e -= in;
        unsigned long long further = e / in;
        e -= further * in;
        reps += further + 1;
      }
      if (reps > count - w.emitted) reps = count - w.emitted;
      emit(j, static_cast<unsigned>(reps));
      w.emitted += static_cast<unsigned>(reps);
      w.lastSrc = j + 1;
    }
  }
  w.error = e;
  return w;
}

// The frames the stage emits for the whole input, capped at 32 bits.
unsigned naturalCount(ResizeParam const& p, unsigned frames) {
  unsigned long long whole = p.framesFor(frames);
  return whole > UINT_MAX ? UINT_MAX : static_cast<unsigned>(whole);
}

void reportLost(size_t lost) {
  if (lost) errorMsg("audio resample: %d extra bytes not copied.\n", static_cast<int>(lost < INT_MAX ? lost : INT_MAX));
}

// Widens 16-bit frames of N channels into 8-channel 32-bit frames: the
// samples go to the upper half of channels 0 .. N-1, the rest are 0. Both
// buffers' byte orders are honoured directly.
template <unsigned N> bool widen16To8c32(Buf& in, Buf& out, unsigned offset, unsigned count) {
  if (in.bytesPerSample() != 2 || in.getChannels() < N) return false;
  size_t inFrame = in.frameSize();
  count = atMost(count, in.getNumHeldSamples());
  if (!sizeOut(out, offset, count, 32)) return false;
  AudioEndianness ie = in.getEndian(), oe = out.getEndian();
  unsigned char const* s = in.getBuffer();
  unsigned char* d = out.getBuffer() + static_cast<size_t>(offset) * 32;
  for (unsigned f = 0; f < count; ++f, s += inFrame, d += 32) {
    memset(d, 0, 32);
    for (unsigned c = 0; c < N; ++c) {
      uint32_t v = static_cast<uint32_t>(PcmSample::load(s + 2 * c, 2, ie)) << 16;
      PcmSample::store(d + 4 * c, 4, oe, v);
    }
  }
  return true;
}

}  // namespace

void AudioResamplerImpl::alignedCopy(unsigned char const* src, unsigned char* dst, size_t len) {
  while (len >= 16) {
    memcpy(dst, src, 16);
    src += 16;
    dst += 16;
    len -= 16;
  }
  if (len) memcpy(dst, src, len);
}

void AudioResamplerImpl::reverseCopy(unsigned char const* src, unsigned char* dstEnd, size_t len,
                                     size_t frameBytes) {
  if (frameBytes == 0) return;
  for (size_t done = 0; done + frameBytes <= len; done += frameBytes) {
    dstEnd -= frameBytes;
    memcpy(dstEnd, src + done, frameBytes);
  }
}

bool AudioResamplerImpl::copy(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset, unsigned count) {
  size_t frame = in.frameSize();
  if (frame == 0 || frame != out.frameSize()) return false;
  count = atMost(count, in.getNumHeldSamples());
  if (!sizeOut(out, offset, count, frame)) return false;
  if (count) memcpy(out.getBuffer() + offset * frame, in.getBuffer(), count * frame);
  return true;
}

bool AudioResamplerImpl::lsbResampleRate(AudioResamplerImpl& r, Buf& in, Buf& out, unsigned offset,
                                         unsigned count) {
  return lsbResizeForward(r, r.rateParam, in, out, offset, count);
}

bool AudioResamplerImpl::lsbResampleSpeed(AudioResamplerImpl& r, Buf& in, Buf& out, unsigned offset,
                                          unsigned count) {
  if (r.speedParam.forward) return lsbResizeForward(r, r.speedParam, in, out, offset, count);
  return lsbResizeReverse(r, r.speedParam, in, out, offset, count);
}

bool AudioResamplerImpl::lsbResampleDepth(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                          unsigned count) {
  unsigned bi = in.bytesPerSample(), bo = out.bytesPerSample();
  if (bi < 1 || bi > 4 || bo < 1 || bo > 4) return false;
  size_t channels = in.getChannels();
  count = atMost(count, in.getNumHeldSamples());
  if (!sizeOut(out, offset, count, channels * bo)) return false;
  auto const& runs = in.getEndian() == AudioLsbFirst ? lsbDepthRuns : msbDepthRuns;
  runs[(bi - 1) * 4 + (bo - 1)](in.getBuffer(), out.getBuffer() + offset * channels * bo, count * channels);
  return true;
}

bool AudioResamplerImpl::lsbResampleChannel(AudioResamplerImpl& r, Buf& in, Buf& out, unsigned offset,
                                            unsigned count) {
  if (out.getChannels() >= in.getChannels()) return lsbResampleUpChannel(r, in, out, offset, count);
  // No selection made (0, or the default of every channel): average.
  if (r.inputMask == 0 || r.inputMask == 0xFFFFFFFFu) return lsbResampleDownChannel(r, in, out, offset, count);

  count = atMost(count, in.getNumHeldSamples());
  // Frames the output counts but does not hold (a raw reference) are no
  // room to write: it is sized first.
  if (out.getNumHeldSamples() < static_cast<unsigned long long>(offset) + count &&
      !sizeOut(out, offset, count, out.frameSize()))
    return false;
  if (in.bytesPerSample() != 1) return out.appendFrom(in, r.inputMask, 0, offset, count) == count;

  // The buffer's channel copy leaves one-byte samples alone; pick them here.
  if (out.bytesPerSample() != 1 || in.getSampleRate() != out.getSampleRate()) return false;
  size_t ic = in.getChannels(), oc = out.getChannels();
  unsigned target = 0;
  for (AudioChannelMask mask = r.inputMask; mask; mask &= mask - 1) {
    unsigned m = static_cast<unsigned>(__builtin_ctz(mask));
    if (m >= ic) break;
    if (target >= oc) return false;
    unsigned char const* s = in.getBuffer() + m;
    unsigned char* d = out.getBuffer() + offset * oc + target;
    for (unsigned f = 0; f < count; ++f, s += ic, d += oc) *d = *s;
    ++target;
  }
  return true;
}

bool AudioResamplerImpl::lsbResampleUpChannel(AudioResamplerImpl& r, Buf&, Buf&, unsigned, unsigned) {
  return r.showUnimplemented("lsb up-channel");
}

bool AudioResamplerImpl::lsbResampleDownChannel(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                                unsigned count) {
  unsigned bps = in.bytesPerSample();
  unsigned ic = in.getChannels(), oc = out.getChannels();
  if (in.getBitsPerSample() != out.getBitsPerSample() || bps < 1 || bps > 4) return false;
  if (oc == 0 || oc >= ic) return false;
  count = atMost(count, in.getNumHeldSamples());
  if (!sizeOut(out, offset, count, static_cast<size_t>(oc) * bps)) return false;

  unsigned g = ic / oc;
  bool even = g * oc == ic;
  unsigned shift = static_cast<unsigned>(__builtin_ctz(g));
  AudioEndianness order = in.getEndian();
  unsigned char const* s = in.getBuffer();
  unsigned char* d = out.getBuffer() + static_cast<size_t>(offset) * oc * bps;
  for (unsigned f = 0; f < count; ++f, s += static_cast<size_t>(ic) * bps) {
    for (unsigned o = 0; o < oc; ++o, d += bps) {
      bool remainder = !even && o == oc - 1;
      unsigned size = remainder ? ic - g * (oc - 1) : g;
      long long sum = 0;
      for (unsigned k = 0; k < size; ++k) sum += PcmSample::load(s + static_cast<size_t>(o * g + k) * bps, bps, order);
      long long mean = !remainder && isPowerOfTwo(g) ? sum >> shift : sum / static_cast<long long>(size);
      PcmSample::store(d, bps, order, static_cast<uint32_t>(mean));
    }
  }
  return true;
}

bool AudioResamplerImpl::lsbResizeForward(AudioResamplerImpl& r, ResizeParam& param, Buf& in, Buf& out,
                                          unsigned offset, unsigned count) {
  size_t fb = in.frameSize();
  unsigned frames = in.getNumHeldSamples();
  if (frames == 0) return false;
  if (count == 0) count = naturalCount(param, frames);
  sizeOut(out, offset, count, fb);   // a failure is caught by the storage guard below

  unsigned char const* src = in.getBuffer();
  unsigned char* dst = out.getBuffer();
  size_t limit = out.getNumAllocBytes();
  size_t pos = static_cast<size_t>(offset) * fb;
  size_t lost = 0;
  auto put = [&](unsigned char const* from, size_t len) {
    size_t fit = pos >= limit ? 0 : limit - pos < len ? limit - pos : len;
    if (fit) alignedCopy(from, dst + pos, fit);
    lost += len - fit;
    pos += len;
  };
  // A frame emitted reps times; what lies beyond the storage is only counted.
  auto repeat = [&](unsigned char const* from, unsigned reps) {
    for (; reps && pos < limit; --reps) put(from, fb);
    lost += static_cast<size_t>(reps) * fb;
    pos += static_cast<size_t>(reps) * fb;
  };
  // Kept frames that follow each other are copied as one run.
  unsigned runStart = 0, runLength = 0;
  auto flush = [&] {
    if (runLength) put(src + runStart * fb, static_cast<size_t>(runLength) * fb);
    runLength = 0;
  };
  ResizeWalk w = walkResize(param, frames, count, [&](unsigned j, unsigned reps) {
    if (reps == 1 && runLength && runStart + runLength == j) {
      ++runLength;
      return;
    }
    flush();
    if (reps == 1) {
      runStart = j;
      runLength = 1;
      return;
    }
    repeat(src + j * fb, reps);
  });
  flush();
  reportLost(lost);
  setFramesWithin(out, static_cast<unsigned long long>(offset) + w.emitted);
  param.error = static_cast<unsigned>(w.error);
  r.lastSrcSamples = w.lastSrc;
  return true;
}

bool AudioResamplerImpl::lsbResizeReverse(AudioResamplerImpl& r, ResizeParam& param, Buf& in, Buf& out,
                                          unsigned offset, unsigned count) {
  size_t fb = in.frameSize();
  unsigned frames = in.getNumHeldSamples();
  if (frames == 0) return false;
  if (count == 0) count = naturalCount(param, frames);
  // A dry walk tells how many frames come out, so that the region they fill
  // backwards ends right behind them.
  unsigned emitted = walkResize(param, frames, count, [](unsigned, unsigned) {}).emitted;
  sizeOut(out, offset, emitted, fb);   // a failure is caught by the storage guard below

  unsigned char const* src = in.getBuffer();
  unsigned char* dst = out.getBuffer();
  size_t limit = out.getNumAllocBytes();
  size_t start = static_cast<size_t>(offset) * fb;
  size_t pos = start + static_cast<size_t>(emitted) * fb;
  size_t lost = 0;
  ResizeWalk w = walkResize(param, frames, count, [&](unsigned j, unsigned reps) {
    // The copies that land beyond the storage are only counted.
    size_t top = pos;
    pos -= static_cast<size_t>(reps) * fb;
    size_t fitting = limit >= pos + fb ? (limit - pos) / fb : 0;
    size_t fitTop = pos + (fitting < reps ? fitting : reps) * fb;
    lost += top - fitTop;
    for (size_t at = pos; at < fitTop; at += fb) reverseCopy(src + j * fb, dst + at + fb, fb, fb);
  });
  reportLost(lost);
  setFramesWithin(out, static_cast<unsigned long long>(offset) + w.emitted);
  param.error = static_cast<unsigned>(w.error);
  r.lastSrcSamples = w.lastSrc;
  return true;
}

bool AudioResamplerImpl::lsbResample8c24bMsbTo8c32bLsb(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                                       unsigned count) {
  count = atMost(count, heldFrames(in, 24));
  if (!sizeOut(out, offset, count, 32)) return false;
  unsigned char const* s = in.getBuffer();
  unsigned char* d = out.getBuffer() + static_cast<size_t>(offset) * 32;
  // A four-byte load takes the next sample's first byte along, so the last
  // sample is moved byte by byte.
  size_t n = static_cast<size_t>(count) * 8;
  for (; n > 1; --n, s += 3, d += 4) {
    uint32_t v;
    memcpy(&v, s, 4);
    v = __builtin_bswap32(v) & 0xFFFFFF00u;
    memcpy(d, &v, 4);
  }
  if (n) {
    d[0] = 0;
    d[1] = s[2];
    d[2] = s[1];
    d[3] = s[0];
  }
  return true;
}

bool AudioResamplerImpl::lsbResample8c32bLsbTo8c24bMsb(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                                       unsigned count) {
  count = atMost(count, heldFrames(in, 32));
  if (!sizeOut(out, offset, count, 24)) return false;
  unsigned char const* s = in.getBuffer();
  unsigned char* d = out.getBuffer() + static_cast<size_t>(offset) * 24;
  // A four-byte store runs into the next sample's place, which the next
  // pass overwrites; the last sample is stored byte by byte.
  size_t n = static_cast<size_t>(count) * 8;
  for (; n > 1; --n, s += 4, d += 3) {
    uint32_t v;
    memcpy(&v, s, 4);
    v = __builtin_bswap32(v);
    memcpy(d, &v, 4);
  }
  if (n) {
    d[0] = s[3];
    d[1] = s[2];
    d[2] = s[1];
  }
  return true;
}

bool AudioResamplerImpl::lsbResample8c32bLsbTo2c16bLsb(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                                       unsigned count) {
  if (in.bytesPerSample() != 4 || in.getChannels() < 2) return false;
  size_t stride = in.frameSize();
  count = atMost(count, in.getNumHeldSamples());
  if (!sizeOut(out, offset, count, 4)) return false;
  unsigned char const* s = in.getBuffer();
  unsigned char* d = out.getBuffer() + static_cast<size_t>(offset) * 4;
  // The upper halves of two little-endian words make one output word; the
  // usual 8-channel frame gets a loop of its own fixed stride.
  auto run = [&](size_t step) {
    for (unsigned f = 0; f < count; ++f, s += step, d += 4) {
      uint32_t c0, c1;
      memcpy(&c0, s, 4);
      memcpy(&c1, s + 4, 4);
      uint32_t both = (c0 >> 16) | (c1 & 0xFFFF0000u);
      memcpy(d, &both, 4);
    }
  };
  if (stride == 32) run(32);
  else run(stride);
  return true;
}

bool AudioResamplerImpl::lsbResample2c16bTo8c32b(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                                 unsigned count) {
  return widen16To8c32<2>(in, out, offset, count);
}

bool AudioResamplerImpl::lsbResample4c16bTo8c32b(AudioResamplerImpl&, Buf& in, Buf& out, unsigned offset,
                                                 unsigned count) {
  return widen16To8c32<4>(in, out, offset, count);
}
