// The four PCM conversions that translation tracks run as read and write
// converters (waveToAiff, aiffToWave, aiffToAes3, aes3ToAiff) over 60 s of
// 8-channel 48 kHz 24-bit audio, each against a plain loop reversing the
// bytes of every 3-byte sample of the same input, in the same run. The
// counters give the CPU milliseconds of each side and their ratio
// (routine / plain; below 1 the routine is faster).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_util.h"
#include "copier/derived/essencetranslations.h"

namespace {

constexpr unsigned kChannels = 8;
constexpr unsigned kFrames = 48000 * 60;
constexpr unsigned kBytes = kFrames * kChannels * 3;

std::vector<unsigned char> const& input24() {
  static std::vector<unsigned char> const bytes = [] {
    std::vector<unsigned char> b(kBytes);
    std::mt19937 rng(11);
    for (auto& v : b) v = static_cast<unsigned char>(rng());
    return b;
  }();
  return bytes;
}

// The plain alternative: every 3-byte sample reversed into out.
void plainReverse(unsigned char const* in, unsigned char* out) {
  for (unsigned i = 0; i < kBytes; i += 3) {
    out[i] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i];
  }
}

void compare(benchmark::State& state, EssenceTranslation routine, bool fromAes3, bool toAes3) {
  std::vector<unsigned char> in(input24());
  if (fromAes3) {
    // AES3 words of the same audio.
    std::vector<unsigned char> words(static_cast<size_t>(kFrames) * kChannels * 4);
    unsigned count = kFrames;
    EssenceTranslations::aiffToAes3(in.data(), words.data(), kBytes, &count, kChannels, kChannels, 3,
                                    static_cast<unsigned>(words.size()), FilterParam());
    in.swap(words);
  }
  std::vector<unsigned char> out(static_cast<size_t>(kFrames) * kChannels * (toAes3 ? 4 : 3));
  std::vector<unsigned char> plainOut(kBytes);
  FilterParam const param;
  double tr = 0, tp = 0;
  for (auto _ : state) {
    unsigned count = kFrames;
    tr += vxbench::cpuSeconds([&] {
      bool ok = routine(in.data(), out.data(), static_cast<unsigned>(in.size()), &count, kChannels, kChannels, 3,
                        static_cast<unsigned>(out.size()), param);
      benchmark::DoNotOptimize(ok);
    });
    benchmark::DoNotOptimize(out.data());
    tp += vxbench::cpuSeconds([&] { plainReverse(input24().data(), plainOut.data()); });
    benchmark::DoNotOptimize(plainOut.data());
  }
  double const n = static_cast<double>(state.iterations());
  state.counters["routine_ms"] = tr / n * 1e3;
  state.counters["plain_ms"] = tp / n * 1e3;
  state.counters["ratio"] = tp > 0 ? tr / tp : 0;
}

void BM_waveToAiff(benchmark::State& s) { compare(s, EssenceTranslations::waveToAiff, false, false); }
void BM_aiffToWave(benchmark::State& s) { compare(s, EssenceTranslations::aiffToWave, false, false); }
void BM_aiffToAes3(benchmark::State& s) { compare(s, EssenceTranslations::aiffToAes3, false, true); }
void BM_aes3ToAiff(benchmark::State& s) { compare(s, EssenceTranslations::aes3ToAiff, true, false); }

BENCHMARK(BM_waveToAiff)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_aiffToWave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_aiffToAes3)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_aes3ToAiff)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
