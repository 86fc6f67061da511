// Placing samples: 10^6 play requests resolved through a clip's
// getMediaOffset over a fixed-size lookup (locator, sync adjustment,
// virtual lookup, sample descriptor) against the plain base + n x size.
// Both loops are timed in the same iteration; the counter
// ratio_clip_to_plain is the price of the framework's placement.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_media.h"
#include "bench/bench_util.h"

namespace {

constexpr int kRequests = 1000000;
constexpr unsigned kSize = 144000;
constexpr unsigned long long kBase = 4096;
constexpr unsigned long long kSamples = 1u << 20;

using vxbench::seconds;

void BM_PlaceSamples(benchmark::State& state) {
  vxbench::FixedMovie obj(fileTypeDv, 25, false, encodingDv);
  MediaClipDesc* clip = obj.addClip(dataTypeVideo, encodingRec601, 25, kSize, kBase, kSamples);
  std::vector<long long> const samples = vxbench::randomSamples(kRequests, kSamples);
  double clipTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    double tc = seconds([&] {
      unsigned long long sum = 0;
      MediaSampleInMovie where;
      OpResult result;
      for (long long s : samples) {
        clip->getMediaOffset(MediaPlayReq(s, 1, MediaAgent(), false, false), where, result);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    double tp = seconds([&] {
      unsigned long long sum = 0;
      for (long long s : samples) sum += kBase + kSize * static_cast<unsigned long long>(s) + kSize;
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(tc);
    clipTotal += tc;
    plainTotal += tp;
  }
  state.counters["clip_ns_per_request"] = clipTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["plain_ns_per_request"] = plainTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["ratio_clip_to_plain"] = clipTotal / plainTotal;
}

}  // namespace

BENCHMARK(BM_PlaceSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
