// Timecode frame-counter conversion: QtTimeCode::setCounter then getCounter
// (drop frame at 29.97 and non-drop at 25) over 10^7 counters, against a
// plain non-drop conversion (divide into hours, minutes, seconds, frames and
// multiply back) timed in the same iteration. Reported as the ratio
// timecode / plain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "quicktime/qtdesc/qttimecode.h"

namespace {

constexpr unsigned kCounters = 10000000;

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void compare(benchmark::State& state, unsigned timeScale, unsigned frameDuration, bool drop) {
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += seconds([&] {
      uint64_t sum = 0;
      QtTimeCode tc;
      for (unsigned c = 0; c < kCounters; ++c) {
        tc.setCounter(c, timeScale, frameDuration, drop);
        sum += tc.getCounter(timeScale, frameDuration);
      }
      benchmark::DoNotOptimize(sum);
    });
    plain += seconds([&] {
      uint64_t sum = 0;
      unsigned fps = (timeScale + frameDuration / 2) / frameDuration;
      for (unsigned c = 0; c < kCounters; ++c) {
        unsigned h = c / (fps * 3600), rest = c % (fps * 3600);
        unsigned m = rest / (fps * 60);
        rest %= fps * 60;
        unsigned s = rest / fps, f = rest % fps;
        benchmark::DoNotOptimize(h);
        sum += ((h * 60u + m) * 60u + s) * fps + f;
      }
      benchmark::DoNotOptimize(sum);
    });
  }
  state.counters["timecode_s"] = ours / static_cast<double>(state.iterations());
  state.counters["plain_s"] = plain / static_cast<double>(state.iterations());
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}

void BM_DropFrame2997(benchmark::State& state) { compare(state, 30000, 1001, true); }
void BM_NonDrop25(benchmark::State& state) { compare(state, 25, 1, false); }

BENCHMARK(BM_DropFrame2997)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NonDrop25)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
