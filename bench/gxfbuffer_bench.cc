// Decoding 10 million 32-bit values through the GXF byte window:
// GxfBuffer::decodeUint32 (most significant byte first) and
// decodeUint32Lsbf (least significant first) over 40 MB, against a plain
// loop over the same bytes (memcpy of each value, then a byte swap for the
// big-endian order), in the same iteration. Both sides are timed in the
// thread's CPU time and must give the same sum. ratio_msb and ratio_lsb are
// library / plain (below 1: the library is faster); ratio_*_best compares
// the fastest iterations, for a shared, loaded machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/bench_util.h"
#include "gxf/packets/gxfbuffer.h"

namespace gxfbuffer_bench {

constexpr unsigned kValues = 10000000;

std::vector<unsigned char> const& bytes() {
  static std::vector<unsigned char>* d = [] {
    auto* v = new std::vector<unsigned char>(size_t(kValues) * 4);
    std::mt19937 rng(360);
    for (unsigned char& b : *v) b = static_cast<unsigned char>(rng());
    return v;
  }();
  return *d;
}

template <bool Msb>
void compare(benchmark::State& state) {
  std::vector<unsigned char> data = bytes();
  double libTotal = 0, plainTotal = 0, libBest = 1e9, plainBest = 1e9;
  unsigned long long libSum = 0, plainSum = 0;
  for (auto _ : state) {
    double tl = vxbench::cpuSeconds([&] {
      GxfTypes::GxfBuffer in(data.data(), static_cast<unsigned>(data.size()), GxfTypes::GxfBuffer::Full);
      unsigned long long sum = 0;
      for (unsigned i = 0; i < kValues; ++i) sum += Msb ? in.decodeUint32() : in.decodeUint32Lsbf();
      benchmark::DoNotOptimize(sum);
      libSum = sum;
    });
    double tp = vxbench::cpuSeconds([&] {
      unsigned char const* p = data.data();
      unsigned long long sum = 0;
      for (unsigned i = 0; i < kValues; ++i, p += 4) {
        uint32_t v;
        memcpy(&v, p, 4);
        sum += Msb ? __builtin_bswap32(v) : v;
      }
      benchmark::DoNotOptimize(sum);
      plainSum = sum;
    });
    state.SetIterationTime(tl);
    libTotal += tl;
    plainTotal += tp;
    if (tl < libBest) libBest = tl;
    if (tp < plainBest) plainBest = tp;
  }
  if (libSum != plainSum) state.SkipWithError("the two decodings differ");
  double const values = double(kValues) * double(state.iterations());
  state.counters["library_ns_per_value"] = libTotal * 1e9 / values;
  state.counters["plain_ns_per_value"] = plainTotal * 1e9 / values;
  state.counters[Msb ? "ratio_msb" : "ratio_lsb"] = libTotal / plainTotal;
  state.counters[Msb ? "ratio_msb_best" : "ratio_lsb_best"] = libBest / plainBest;
}

void BM_GxfDecodeUint32(benchmark::State& state) { compare<true>(state); }
void BM_GxfDecodeUint32Lsbf(benchmark::State& state) { compare<false>(state); }

BENCHMARK(BM_GxfDecodeUint32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GxfDecodeUint32Lsbf)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace gxfbuffer_bench
