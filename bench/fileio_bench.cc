// File layer costs against the plain alternative, measured in one run:
// PathParser parse plus rendering against strlen and memcpy of the same
// text; "ratio" = file layer / plain. (Reads through FsFileIO are timed by
// readpath_bench, on files made by ffmpeg.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "fileio/pathparser.h"

namespace {
typedef std::chrono::steady_clock Steady;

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

BENCHMARK(BM_PathParseRender);
