// Placing samples on a fixed-size lookup: 10^6 random one-sample requests
// answered by FixedMediaLookup::getMediaOffset through the lookup's
// interface (the lookup alone: no clip locator, no sync adjustment),
// against the same placements computed inline:
//   inline: base + n x size and the size written into a descriptor;
//   filled: the same, filling the whole descriptor (MediaSampleDesc::set)
//           as the lookup does.
// All loops run in the same iteration over the same sample numbers, timed
// in the thread's CPU time. ratio_lookup_to_inline is the price of the
// lookup (goal: at most 5), ratio_lookup_to_filled its price over filling
// the descriptor inline. The machine may be shared: ratio_best compares the
// fastest iteration of the lookup and of the inline loop.
// A second case answers the same requests while another thread records
// onto the lookup (addSamples, every 100 us: far faster than any frame
// rate), the situation of readers sharing a recording writer's object.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_media.h"
#include "bench/bench_util.h"

namespace {

constexpr int kRequests = 1000000;
constexpr unsigned kSize = 6;   // one 24-bit stereo frame
constexpr unsigned long long kBase = 44;
constexpr unsigned long long kSamples = 1u << 24;

using vxbench::cpuSeconds;

void placeSamples(benchmark::State& state, bool recording) {
  vxbench::FixedMovie obj(fileTypeWav, 48000, true, encodingPcm);
  MediaClipDesc* clip = obj.addClip(dataTypeAudio, encodingPcm, 48000, kSize, kBase, kSamples);
  MediaOffsetLookup* lookup = clip->getLookup();
  std::vector<long long> const samples = vxbench::randomSamples(kRequests, kSamples);
  // The writer appends past every sample asked for, so the answers stay
  // the same; only the summary it changes is shared.
  std::atomic<bool> stop{false};
  std::thread writer;
  if (recording) {
    writer = std::thread([&] {
      MediaSampleDesc d;
      OpResult result;
      SampleInfo info;
      info.setSize(kSize);
      for (unsigned long long n = kSamples; !stop.load(std::memory_order_relaxed); ++n) {
        lookup->addSamples(MediaRecordReq(n, 1, info), d, result);
        result.discard();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  double lookupTotal = 0, inlineTotal = 0, filledTotal = 0, lookupBest = 1e9, inlineBest = 1e9;
  unsigned long long found = 0;
  for (auto _ : state) {
    double tl = cpuSeconds([&] {
      unsigned long long sum = 0;
      MediaSampleDesc where;
      OpResult result;
      MediaPlayReq request(0, 1, MediaAgent(), false, false);
      MediaOffsetLookup const* const placer = lookup;
      for (long long s : samples) {
        request.sample = s;
        found += placer->getMediaOffset(request, where, result);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    double ti = cpuSeconds([&] {
      unsigned long long sum = 0;
      MediaSampleDesc where;
      for (long long s : samples) {
        where.chunks[0].offset = kBase + kSize * static_cast<unsigned long long>(s);
        where.chunks[0].size = kSize;
        benchmark::DoNotOptimize(where);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    double tf = cpuSeconds([&] {
      unsigned long long sum = 0;
      MediaSampleDesc where;
      for (long long s : samples) {
        where.set(1, static_cast<unsigned long long>(s), kBase + kSize * static_cast<unsigned long long>(s), kSize, 0,
                  false);
        benchmark::DoNotOptimize(where);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(tl);
    lookupTotal += tl;
    inlineTotal += ti;
    filledTotal += tf;
    if (tl < lookupBest) lookupBest = tl;
    if (ti < inlineBest) inlineBest = ti;
  }
  stop = true;
  if (writer.joinable()) writer.join();
  if (found != static_cast<unsigned long long>(kRequests) * state.iterations()) state.SkipWithError("a sample was not found");
  state.counters["lookup_ns_per_request"] = lookupTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["inline_ns_per_request"] = inlineTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["filled_ns_per_request"] = filledTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["ratio_lookup_to_inline"] = lookupTotal / inlineTotal;
  state.counters["ratio_lookup_to_filled"] = lookupTotal / filledTotal;
  state.counters["ratio_best"] = lookupBest / inlineBest;
}

void BM_FixedLookupPlace(benchmark::State& state) { placeSamples(state, false); }
void BM_FixedLookupPlaceWhileRecording(benchmark::State& state) { placeSamples(state, true); }

}  // namespace

BENCHMARK(BM_FixedLookupPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FixedLookupPlaceWhileRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
