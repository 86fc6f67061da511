// Cached synchronous reads against the plain alternative, in the same run:
//   re-reading an 8 MiB window held in a file object's cache in 64 KiB
//   requests, against memcpy of the same 64 KiB pieces from an 8 MiB buffer.
// Each iteration times one pass over the window for both and reports ns per
// request for each and the ratio cache / plain (above 1: the cost of the
// read path: the lock, cutting the request, the chunk walk and the copy out
// of descriptor segments).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bufferio/rwbuffer.h"
#include "bufferio/testbackend.h"

namespace {

constexpr unsigned kWindow = 8u << 20;
constexpr unsigned kRequest = 64u << 10;
constexpr unsigned kRequests = kWindow / kRequest;

// An 8 MiB file in a temporary folder, removed at the end.
struct WindowFile {
  WindowFile() : bytes(kWindow) {
    char pattern[] = "/tmp/vxbioreadXXXXXX";
    dir = mkdtemp(pattern) ? pattern : "/tmp";
    path = dir + "/window.bin";
    uint32_t x = 12345;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()), bytes.size());
  }
  ~WindowFile() {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, path;
  std::vector<unsigned char> bytes;
};

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CachedReads64KiB_vs_Memcpy(benchmark::State& state) {
  WindowFile file;
  std::string url = testbackend::url(file.path);
  AutoReleasePtr<BufferedIO> bio(
      BufferedIORegistry::instance().open(url.c_str(), BasicIOTypes::ro, BasicIOTypes::noStripe, BasicIOTypes::prNone));
  if (!bio.get()) {
    state.SkipWithError("open failed");
    return;
  }
  bio->setCacheBlockCount(kWindow / bio->getBlockSize());
  std::vector<unsigned char> dest(kRequest);
  bool ok = true;
  for (unsigned i = 0; i < kRequests; ++i)   // the window enters the cache
    ok &= bio->read(uint64_t(i) * kRequest, dest.data(), kRequest) == int(kRequest);
  unsigned osReads = bio->getIoOpSummary().os.reads;
  double cacheTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    double tc = seconds([&] {
      for (unsigned i = 0; i < kRequests; ++i)
        ok &= bio->read(uint64_t(i) * kRequest, dest.data(), kRequest) == int(kRequest);
      benchmark::ClobberMemory();
    });
    double tp = seconds([&] {
      for (unsigned i = 0; i < kRequests; ++i) std::memcpy(dest.data(), file.bytes.data() + i * kRequest, kRequest);
      benchmark::ClobberMemory();
    });
    state.SetIterationTime(tc);
    cacheTotal += tc;
    plainTotal += tp;
  }
  if (!ok) state.SkipWithError("a read failed");
  if (bio->getIoOpSummary().os.reads != osReads) state.SkipWithError("the window left the cache");
  if (std::memcmp(dest.data(), file.bytes.data() + (kRequests - 1) * kRequest, kRequest) != 0)
    state.SkipWithError("wrong bytes");
  double ops = double(kRequests) * state.iterations();
  state.counters["cache_ns_per_read"] = cacheTotal * 1e9 / ops;
  state.counters["plain_ns_per_read"] = plainTotal * 1e9 / ops;
  state.counters["ratio_cache_to_plain"] = cacheTotal / plainTotal;
  state.SetBytesProcessed(int64_t(ops) * kRequest);
}
BENCHMARK(BM_CachedReads64KiB_vs_Memcpy)->UseManualTime();

}  // namespace
