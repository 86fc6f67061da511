// File layer costs against the plain alternative, measured in one run:
// 64 KiB sequential and random reads through FsFileIO::read(offset, ...)
// against raw pread on the same file, and PathParser parse plus rendering
// against strlen and memcpy of the same text. Each benchmark times both
// sides in the same iterations and reports "ratio" = file layer / plain.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fileio/fsfileio.h"
#include "fileio/pathparser.h"

namespace {
typedef std::chrono::steady_clock Steady;
size_t const kBlock = 64 * 1024;
size_t const kFileSize = 32u << 20;

// One data file for all read benchmarks, removed at exit.
struct DataFile {
  std::string path;
  DataFile() {
    char const* t = getenv("TMPDIR");
    path = std::string(t && *t ? t : "/tmp") + "/vxfileio_bench_" + std::to_string(getpid());
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::vector<char> block(kBlock);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (size_t done = 0; fd >= 0 && done < kFileSize; done += kBlock)
      if (::write(fd, block.data(), kBlock) != static_cast<ssize_t>(kBlock)) break;
    if (fd >= 0) ::close(fd);
  }
  ~DataFile() { ::unlink(path.c_str()); }
};
DataFile& dataFile() {
  static DataFile f;
  return f;
}

void reads(benchmark::State& state, bool random) {
  FsFileIO file("bench", dataFile().path.c_str(), BasicIOTypes::ro);
  int fd = ::open(dataFile().path.c_str(), O_RDONLY);
  std::vector<char> buf(kBlock);
  std::mt19937 rng(1);
  size_t blocks = kFileSize / kBlock, next = 0;
  double layerNs = 0, plainNs = 0;
  bool layerFirst = true;
  for (auto _ : state) {
    unsigned long long at = (random ? rng() % blocks : next++ % blocks) * kBlock;
    // The second read of a block finds it warm; alternate who goes first.
    for (int side = 0; side < 2; ++side) {
      bool layer = (side == 0) == layerFirst;
      Steady::time_point t0 = Steady::now();
      long long got = layer ? file.read(at, buf.data(), static_cast<int>(kBlock))
                            : ::pread(fd, buf.data(), kBlock, static_cast<off_t>(at));
      Steady::time_point t1 = Steady::now();
      benchmark::DoNotOptimize(got);
      (layer ? layerNs : plainNs) += std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    layerFirst = !layerFirst;
  }
  ::close(fd);
  state.counters["fileio_ns"] = benchmark::Counter(layerNs, benchmark::Counter::kAvgIterations);
  state.counters["pread_ns"] = benchmark::Counter(plainNs, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = plainNs > 0 ? layerNs / plainNs : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock * 2);
}

void BM_SequentialRead64k(benchmark::State& state) { reads(state, false); }
void BM_RandomRead64k(benchmark::State& state) { reads(state, true); }

void BM_PathParseRender(benchmark::State& state) {
  char const* text = "ftp://user:pw@mediahost:2121/archive/2013/07/03/news/clip_0042.mxf";
  char out[256];
  double layerNs = 0, plainNs = 0;
  for (auto _ : state) {
    Steady::time_point t0 = Steady::now();
    PathParser p(text);
    benchmark::DoNotOptimize(p.getPath(true));
    Steady::time_point t1 = Steady::now();
    size_t len = strlen(text);
    memcpy(out, text, len + 1);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    Steady::time_point t2 = Steady::now();
    layerNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["parses_per_s"] =
      benchmark::Counter(layerNs > 0 ? state.iterations() / (layerNs * 1e-9) : 0);
  state.counters["copies_per_s"] =
      benchmark::Counter(plainNs > 0 ? state.iterations() / (plainNs * 1e-9) : 0);
  state.counters["ratio"] = plainNs > 0 ? layerNs / plainNs : 0;
}
}  // namespace

BENCHMARK(BM_SequentialRead64k);
BENCHMARK(BM_RandomRead64k);
BENCHMARK(BM_PathParseRender);
