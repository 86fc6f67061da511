// Buffer descriptors against the plain alternatives, in the same run:
//   - obufAllocate + obufFree of 1 MiB against malloc + free;
//   - obufDup + obufCopy + obufFree of 1 MiB against memcpy of 1 MiB;
//   - obufCopyData of 1 MiB against memcpy of 1 MiB;
//   - dup + copy + free of 8-segment descriptors of 32 KiB and of 8 MiB:
//     the descriptor work stays the same while memcpy grows with the bytes.
// Each benchmark times both sides in every iteration (batches of kBatch
// operations) and reports ns per operation for each and the ratio
// obuf / plain (below 1: the descriptor is cheaper).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "streams/obuf.h"

namespace {

constexpr int kBatch = 32;
constexpr int kMiB = 1 << 20;

// Pool 1: 64 MiB in 32 KiB blocks (the generic pool's block size); pool 2:
// 16 blocks of 1 MiB; pool 3: 64 blocks of 4 KiB. Touched once so that no
// page fault lands in a measurement.
struct Pools {
  std::vector<unsigned char> m1, m2, m3;
  Pools() : m1(64u * kMiB, 1), m2(16u * kMiB, 1), m3(64u * 4096, 1) {
    obufInit(16);
    obufSetPoolConfig(1, m1.size(), 32768, nullptr, m1.data(), nullptr);
    obufSetPoolConfig(2, m2.size(), kMiB, nullptr, m2.data(), nullptr);
    obufSetPoolConfig(3, m3.size(), 4096, nullptr, m3.data(), nullptr);
  }
};

void pools() { static Pools p; }

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Obuf, class Plain> void compare(benchmark::State& state, Obuf obufOp, Plain plainOp) {
  double obufTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    double to = seconds(obufOp);
    double tp = seconds(plainOp);
    state.SetIterationTime(to);
    obufTotal += to;
    plainTotal += tp;
  }
  double ops = double(kBatch) * state.iterations();
  state.counters["obuf_ns_per_op"] = obufTotal * 1e9 / ops;
  state.counters["plain_ns_per_op"] = plainTotal * 1e9 / ops;
  state.counters["ratio_obuf_to_plain"] = obufTotal / plainTotal;
}

void BM_AllocateFree1MiB_vs_Malloc(benchmark::State& state) {
  pools();
  compare(
      state,
      [] {
        vendrix_OBUF* ob = obufAllocate(1u << 28, kMiB);
        benchmark::DoNotOptimize(ob);
        obufFree(ob);
      },
      [] {
        void* p = std::malloc(kMiB);
        benchmark::DoNotOptimize(p);
        std::free(p);
      });
}
BENCHMARK(BM_AllocateFree1MiB_vs_Malloc)->UseManualTime();

void BM_DupCopyFree1MiB_vs_Memcpy(benchmark::State& state) {
  pools();
  vendrix_OBUF* src = obufAllocate(1u << 28, kMiB);
  std::vector<unsigned char> a(kMiB, 2), b(kMiB, 3);
  compare(
      state,
      [src] {
        vendrix_OBUF* d = obufDup(src);
        vendrix_OBUF* c = obufCopy(src, 1000, kMiB - 2000);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(c);
        obufFree(c);
        obufFree(d);
      },
      [&] {
        std::memcpy(b.data(), a.data(), kMiB);
        benchmark::ClobberMemory();
      });
  obufFree(src);
}
BENCHMARK(BM_DupCopyFree1MiB_vs_Memcpy)->UseManualTime();

void BM_CopyData1MiB_vs_Memcpy(benchmark::State& state) {
  pools();
  vendrix_OBUF* src = obufAllocate(1u << 28, kMiB);
  vendrix_OBUF* dst = obufAllocate(1u << 28, kMiB);
  std::vector<unsigned char> a(kMiB, 2), b(kMiB, 3);
  compare(
      state,
      [src, dst] {
        benchmark::DoNotOptimize(obufCopyData(src, dst));
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(b.data(), a.data(), kMiB);
        benchmark::ClobberMemory();
      });
  obufFree(src);
  obufFree(dst);
}
BENCHMARK(BM_CopyData1MiB_vs_Memcpy)->UseManualTime();

// Eight segments either way: 8 x 4 KiB (pool 3) or 8 x 1 MiB (pool 2).
void BM_DupCopyFree8Segments_vs_Memcpy(benchmark::State& state) {
  pools();
  unsigned pool = state.range(0) == 0 ? 3 : 2;
  int bytes = state.range(0) == 0 ? 8 * 4096 : 8 * kMiB;
  vendrix_OBUF* src = obufAllocate(pool << 28, bytes);
  std::vector<unsigned char> a(bytes, 2), b(bytes, 3);
  compare(
      state,
      [src, bytes] {
        vendrix_OBUF* d = obufDup(src);
        vendrix_OBUF* c = obufCopy(src, 100, bytes - 200);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(c);
        obufFree(c);
        obufFree(d);
      },
      [&] {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
      });
  state.counters["bytes"] = bytes;
  obufFree(src);
}
BENCHMARK(BM_DupCopyFree8Segments_vs_Memcpy)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
