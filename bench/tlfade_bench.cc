// Fading 60 s of stereo 16-bit 48 kHz PCM that ffmpeg made with the
// timeline fader's raised cosine (one cosine per frame of the ramp, the
// products truncated toward zero), one 1,920-frame buffer at a time, against
// a plain loop that scales the same buffers by one constant gain, in the
// same run. Counters: library_ms (the fader), plain_gain_ms (the constant
// gain), ratio_library_to_plain (above 1: the fader costs more).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "timeline/tlaudiofilter.h"

namespace {

constexpr unsigned kFrames = 1920;

std::string fadeSource() {
  static std::string const bytes = vxbench::ffmpegOutput(
      "-f lavfi -i sine=frequency=997:sample_rate=48000:duration=60 -ac 2 -f s16le",
      vxbench::benchPath("tlfade_bench.raw"));
  return bytes;
}

void BM_TimelineFade(benchmark::State& state) {
  std::string const src = fadeSource();
  unsigned const buffers = static_cast<unsigned>(src.size() / (kFrames * 4));
  if (!buffers) {
    state.SkipWithError("ffmpeg made no samples");
    return;
  }
  std::vector<unsigned char> work(src.begin(), src.end());
  long long const total = static_cast<long long>(buffers) * kFrames;
  double lib = 0, plain = 0;
  int64_t check = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), src.data(), work.size());
    lib += vxbench::cpuSeconds([&] {
      Timeline::TlAudioFader::OpDetail op;
      op.init(Timeline::TlAudioFader::FadeIn, Timeline::Range(0, static_cast<unsigned long long>(total)),
              AudioStreamDesc());
      PcmAudioBuf* pcm = PcmAudioBuf::create(work.data(), 48000, 16, 2, kFrames, AudioLsbFirst);
      op.pcmBuffer.reset(pcm);
      for (unsigned b = 0; b < buffers; ++b) {
        pcm->setBuf(work.data() + static_cast<size_t>(b) * kFrames * 4, kFrames * 4);
        Timeline::fade(op);
        op.position += kFrames;
      }
    });
    check += work[work.size() / 2];
    std::memcpy(work.data(), src.data(), work.size());
    plain += vxbench::cpuSeconds([&] {
      double const g = 0.5;
      for (size_t b = 0; b < static_cast<size_t>(buffers); ++b) {
        unsigned char* p = work.data() + b * kFrames * 4;
        for (unsigned i = 0; i < kFrames * 2; ++i, p += 2) {
          int16_t s;
          std::memcpy(&s, p, 2);
          s = static_cast<int16_t>(static_cast<int32_t>(s * g));
          std::memcpy(p, &s, 2);
        }
      }
    });
    check += work[work.size() / 2];
  }
  benchmark::DoNotOptimize(check);
  vxbench::reportLibraryToPlain(state, lib, plain, "plain_gain_ms");
}

BENCHMARK(BM_TimelineFade)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
