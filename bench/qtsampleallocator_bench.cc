// Placing 10 million recorded samples with a fixed-size sample allocator
// (chunks of 100 samples cut from a growing media data atom) against a plain
// loop that only keeps a running offset, in one run. Placement must stay
// constant time per sample: the ratio must not grow with the count, and the
// first and last million samples must take about the same time. Reported:
// both times, the ratio of the allocator's time to the plain loop's and the
// ratio of the last million's time to the first million's.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtsampleallocators.h"

namespace qtsampleallocator_bench_detail {

constexpr unsigned kSamples = 10000000;
constexpr unsigned kSlice = 1000000;

void BM_FixedAllocator_vs_RunningOffset(benchmark::State& state) {
  double tl = 0, tp = 0, first = 0, last = 0;
  for (auto _ : state) {
    QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
    QtChunkAllocator chunks;
    QtFixedSampleAllocator alloc(chunks, QtChunkSize(100, 100, 1000));
    unsigned long long sum = 0;
    tl += vxbench::cpuSeconds([&] {
      for (unsigned s = 0; s < kSamples; s += kSlice) {
        double t = vxbench::cpuSeconds([&] {
          for (unsigned i = s; i < s + kSlice; ++i)
            sum += alloc.getSampleOffset(QtSampleLocation(0, 1000, i, 1), &root).offset;
        });
        if (s == 0) first += t;
        if (s + kSlice == kSamples) last += t;
      }
    });
    benchmark::DoNotOptimize(sum);
    unsigned long long offset = QtAtomMdat::dataStart, plain = 0;   // the media atom opens the empty file
    tp += vxbench::cpuSeconds([&] {
      for (unsigned i = 0; i < kSamples; ++i) {
        plain += offset;
        offset += 1000;
        benchmark::DoNotOptimize(plain);
      }
    });
    if (plain != sum) state.SkipWithError("the allocator placed the samples elsewhere than one after another");
  }
  vxbench::reportLibraryToPlain(state, tl, tp, "plain_offset_ms");
  state.counters["last_to_first_million"] = first > 0 ? last / first : 0;
}
BENCHMARK(BM_FixedAllocator_vs_RunningOffset)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace qtsampleallocator_bench_detail
