// The cache's descriptor work against the plain alternative, in the same run:
//   copy(ReqChunk&, Chunk const&) of 1 MiB from a descriptor of 32 KiB
//   blocks into caller memory, against one memcpy of 1 MiB; each iteration
//   times a batch of both and reports ns per operation for each and the
//   ratio cache / plain (above 1: the cost of walking the segments);
//   the join of a two-chunk read: 10,000 pairs of 128 KiB descriptors
//   joined by relinking (obufInsert) against copying both into one buffer
//   (memcpy); both variants allocate and free the same descriptors, and the
//   counter insert_to_memcpy is the ratio of their times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"

namespace {

constexpr int kBatch = 16;
constexpr int kMiB = 1 << 20;

// Pool 1: 64 MiB in 32 KiB blocks, touched once so that no page fault lands
// in a measurement.
struct Pools {
  std::vector<unsigned char> mem;
  Pools() : mem(64u * kMiB, 1) {
    obufInit(16);
    obufSetPoolConfig(1, mem.size(), 32768, nullptr, mem.data(), nullptr);
  }
};

void pools() { static Pools p; }

// A file object with no back end: only its copy operations are used.
class QuietBio : public BufferedIO {
public:
  QuietBio() : BufferedIO(BufferedIORegistry::instance(), 1, cachePolicyDefault) {}
  bool osOpen(char const*) override { return false; }
  bool osOpen(OsPathId) override { return false; }
  void osClose() override {}
  bool osRead(IntChunk&) override { return false; }
  bool osWrite(IntChunk&) override { return false; }
  uint64_t osGetSize() const override { return 0; }
  void osProcessAsync() override {}
  bool osTruncate(uint64_t) override { return false; }
  void osFlushFsCache() override {}
  PendingFlush* osFlush(bool) override { return nullptr; }
  PendingFlush* osFlush(BasicIOTypes::FlushReq const&) override { return nullptr; }
  void osLatchSourceId(vendrix_obSourceId_t) override {}
  void osReset() override {}
  AutoPtr<char> osGetPath() const override { return FormatStr("bench"); }
  bool osGetInfo(BasicIOTypes::Info&) const override { return false; }
  char const* getType() const override { return "bench"; }
};

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DeliverCopy1MiB_vs_Memcpy(benchmark::State& state) {
  pools();
  QuietBio bio;
  vendrix_OBUF* src = obufAllocate(1u << 28, kMiB);
  BufferTypes::Chunk chunk(0, src, true);
  std::vector<unsigned char> plainSrc(kMiB, 2), caller(kMiB, 3);
  BufferTypes::ReqChunk piece;
  piece.align = BufferTypes::DiskSegment(0, kMiB);
  piece.req = BufferTypes::DiskSegment(0, kMiB);
  piece.buffer.set(BufferTypes::MemSegment(caller.data(), kMiB), false);
  double cacheTotal = 0, plainTotal = 0;
  bool ok = true;
  for (auto _ : state) {
    double tc = seconds([&] {
      ok &= bio.copy(piece, chunk);
      benchmark::ClobberMemory();
    });
    double tp = seconds([&] {
      std::memcpy(caller.data(), plainSrc.data(), kMiB);
      benchmark::ClobberMemory();
    });
    state.SetIterationTime(tc);
    cacheTotal += tc;
    plainTotal += tp;
  }
  if (!ok) state.SkipWithError("copy failed");
  double ops = double(kBatch) * state.iterations();
  state.counters["cache_ns_per_op"] = cacheTotal * 1e9 / ops;
  state.counters["plain_ns_per_op"] = plainTotal * 1e9 / ops;
  state.counters["ratio_cache_to_plain"] = cacheTotal / plainTotal;
}
BENCHMARK(BM_DeliverCopy1MiB_vs_Memcpy)->UseManualTime();

constexpr unsigned kJoins = 10000;
constexpr unsigned kHalf = 128u << 10;

template <class F> double once(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The host runs of a descriptor.
int runsOf(vendrix_OBUF* ob, std::vector<vendrix_obufPair_t>& pairs) {
  int n = obufSegmentCount(ob);
  pairs.resize(static_cast<size_t>(n > 0 ? n : 0));
  return n > 0 ? obufNTranslateHost(ob, pairs.data(), n) : 0;
}

void BM_JoinTwoChunks_ObufInsert_vs_Memcpy(benchmark::State& state) {
  obufConfigGeneric();
  std::vector<unsigned char> flat(2 * kHalf);
  std::vector<vendrix_obufPair_t> pairs;
  double insert = 0, copy = 0;
  bool ok = true;
  for (auto _ : state) {
    insert += once([&] {
      for (unsigned i = 0; i < kJoins; ++i) {
        vendrix_OBUF* a = obufAllocate(0, kHalf);
        vendrix_OBUF* b = obufAllocate(0, kHalf);
        ok &= obufInsert(a, b, -1) == 1 && obufSize(a) == static_cast<int>(2 * kHalf);
        obufFree(a);
      }
    });
    copy += once([&] {
      for (unsigned i = 0; i < kJoins; ++i) {
        vendrix_OBUF* a = obufAllocate(0, kHalf);
        vendrix_OBUF* b = obufAllocate(0, kHalf);
        size_t at = 0;
        for (vendrix_OBUF* part : {a, b}) {
          int n = runsOf(part, pairs);
          for (int r = 0; r < n; ++r) {
            memcpy(flat.data() + at, reinterpret_cast<void const*>(static_cast<uintptr_t>(pairs[r].addr)),
                   pairs[r].length);
            at += pairs[r].length;
          }
        }
        ok &= at == 2 * kHalf;
        obufFree(a);
        obufFree(b);
      }
      benchmark::DoNotOptimize(flat.data());
    });
  }
  if (!ok) state.SkipWithError("a join failed");
  state.counters["insert_us_per_join"] = insert * 1e6 / (kJoins * static_cast<double>(state.iterations()));
  state.counters["memcpy_us_per_join"] = copy * 1e6 / (kJoins * static_cast<double>(state.iterations()));
  state.counters["insert_to_memcpy"] = insert / copy;
}
BENCHMARK(BM_JoinTwoChunks_ObufInsert_vs_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
