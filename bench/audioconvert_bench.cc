// The PCM converter against the plain alternatives, in the same run, over
// the 29.97 Hz cadence of 1600, 1602, 1602, 1602, 1602 frames at 48 kHz
// (200 cadences, 1000 video frames, per iteration):
//   - 8 channels of 32-bit lsbf to 2 channels of 16-bit lsbf;
//   - 8 channels of 24-bit msbf to 8 channels of 32-bit lsbf.
// Each is compared with a plain per-sample C++ loop doing the same
// conversion and with memcpy of the input bytes. The counters give the
// milliseconds of each side and the ratios converter / plain and
// converter / memcpy (below 1: the converter is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "audio/audioresampler.h"

namespace {

unsigned const kCadence[] = {1600, 1602, 1602, 1602, 1602};
constexpr unsigned kCycles = 200;
constexpr unsigned kMaxFrames = 1602;

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One conversion: the converter, its buffers, and plain input and output
// bytes of the same sizes.
struct Setup {
  Setup(AudioStreamDesc const& inDesc, AudioStreamDesc const& outDesc, unsigned mask)
      : in(inDesc), out(outDesc), resampler(inDesc, AudioOutStreamDesc(outDesc)) {
    if (mask) resampler.setInputMask(mask);
    src = PcmAudioBuf::create(in.sampleRate, in.bitsPerSample, in.channels, kMaxFrames, in.endian);
    dst = PcmAudioBuf::create(out.sampleRate, out.bitsPerSample, out.channels, kMaxFrames, out.endian);
    std::mt19937 rng(7);
    for (unsigned i = 0; i < src->getNumAllocBytes(); ++i) src->getBuffer()[i] = static_cast<unsigned char>(rng());
    plainIn.assign(src->getBuffer(), src->getBuffer() + src->getNumAllocBytes());
    plainOut.resize(dst->getNumAllocBytes());
    copied.resize(src->getNumAllocBytes());
  }
  ~Setup() {
    src->release();
    dst->release();
  }
  size_t inFrameBytes() const { return in.bytesPerSample() * in.channels; }

  AudioStreamDesc in, out;
  AudioResampler resampler;
  PcmAudioBuf* src;
  PcmAudioBuf* dst;
  std::vector<unsigned char> plainIn, plainOut, copied;
};

template <class Plain> void compare(benchmark::State& state, Setup& s, Plain plain) {
  double tc = 0, tp = 0, tm = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    double c = seconds([&] {
      for (unsigned i = 0; i < kCycles * 5; ++i) {
        s.src->setNumSamples(kCadence[i % 5], PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
        s.src->preserve();
        s.resampler.process(*s.src, *s.dst);
        benchmark::DoNotOptimize(s.dst->getBuffer());
      }
    });
    double p = seconds([&] {
      for (unsigned i = 0; i < kCycles * 5; ++i) {
        plain(s.plainIn.data(), s.plainOut.data(), kCadence[i % 5]);
        benchmark::DoNotOptimize(s.plainOut.data());
      }
    });
    double m = seconds([&] {
      for (unsigned i = 0; i < kCycles * 5; ++i) {
        memcpy(s.copied.data(), s.plainIn.data(), kCadence[i % 5] * s.inFrameBytes());
        benchmark::DoNotOptimize(s.copied.data());
      }
    });
    state.SetIterationTime(c);
    tc += c;
    tp += p;
    tm += m;
    bytes += kCycles * 8008ull * s.inFrameBytes();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["converter_ms"] = tc * 1e3 / n;
  state.counters["plain_ms"] = tp * 1e3 / n;
  state.counters["memcpy_ms"] = tm * 1e3 / n;
  state.counters["ratio_converter_to_plain"] = tc / tp;
  state.counters["ratio_converter_to_memcpy"] = tc / tm;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_8c32Lsb_to_2c16Lsb(benchmark::State& state) {
  Setup s(AudioStreamDesc(48000, 32, 8, 0, AudioLsbFirst), AudioStreamDesc(48000, 16, 2, 0, AudioLsbFirst), 0x3);
  compare(state, s, [](unsigned char const* in, unsigned char* out, unsigned frames) {
    for (unsigned f = 0; f < frames; ++f) {
      for (unsigned c = 0; c < 2; ++c) {
        int32_t v;
        memcpy(&v, in + f * 32 + c * 4, 4);
        int16_t w = static_cast<int16_t>(v >> 16);
        memcpy(out + f * 4 + c * 2, &w, 2);
      }
    }
  });
}
BENCHMARK(BM_8c32Lsb_to_2c16Lsb)->UseManualTime()->Iterations(20);

void BM_8c24Msb_to_8c32Lsb(benchmark::State& state) {
  Setup s(AudioStreamDesc(48000, 24, 8, 0, AudioMsbFirst), AudioStreamDesc(48000, 32, 8, 0, AudioLsbFirst), 0);
  compare(state, s, [](unsigned char const* in, unsigned char* out, unsigned frames) {
    for (unsigned i = 0; i < frames * 8; ++i) {
      uint32_t v = (uint32_t(in[3 * i]) << 24) | (uint32_t(in[3 * i + 1]) << 16) | (uint32_t(in[3 * i + 2]) << 8);
      memcpy(out + 4 * i, &v, 4);
    }
  });
}
BENCHMARK(BM_8c24Msb_to_8c32Lsb)->UseManualTime()->Iterations(20);

}  // namespace
