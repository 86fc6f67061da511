// The MPEG-4 visual start-code scan, Mpeg4Parse::nextStartCode over a 200 MB
// elementary stream in memory (a one-entry scatter list), against a memmem
// search for 00 00 01 over the same bytes, in one run. The stream is an
// ffmpeg-made m4v repeated to 200 MB; both sides count the start codes they
// find (and must agree). Reported: MB/s of both and the ratio of the scan's
// time to memmem's (below 1: the scan is faster).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/mpeg4/mpeg4parse.h"

namespace mpeg4_bench_detail {

constexpr size_t kBytes = 200u << 20;

// An ffmpeg stream tiled to kBytes; empty when ffmpeg is not there.
std::vector<unsigned char> const& stream() {
  static std::vector<unsigned char> const bytes = [] {
    std::vector<unsigned char> out;
    char dir[] = "/tmp/mpeg4benchXXXXXX";
    if (!mkdtemp(dir)) return out;
    std::string path = std::string(dir) + "/b.m4v";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 20 -c:v mpeg4 -g 12 -bf 2 "
                      "-b:v 4M -f m4v '" + path + "' </dev/null";
    if (system(cmd.c_str()) == 0) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      std::string one = s.str();
      while (!one.empty() && out.size() < kBytes) out.insert(out.end(), one.begin(), one.end());
      out.resize(one.empty() ? 0 : kBytes);
    }
    unlink(path.c_str());
    rmdir(dir);
    return out;
  }();
  return bytes;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_NextStartCode_vs_Memmem(benchmark::State& state) {
  std::vector<unsigned char> const& bytes = stream();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  unsigned char* data = const_cast<unsigned char*>(bytes.data());
  size_t scanned = 0, searched = 0;
  double ts = 0, tp = 0;
  for (auto _ : state) {
    double s = seconds([&] {
      simpleSgl_s one{data, bytes.size()};
      BitChunkParser p(1, &one);
      size_t n = 0;
      while (Mpeg4Parse::nextStartCode(p) != Mpeg4Parse::scvNone) ++n;
      scanned = n;
    });
    double m = seconds([&] {
      unsigned char const* at = data;
      unsigned char const* end = data + bytes.size();
      size_t n = 0;
      while (void const* hit = memmem(at, static_cast<size_t>(end - at), "\0\0\1", 3)) {
        unsigned char const* code = static_cast<unsigned char const*>(hit);
        if (code + 3 >= end) break;   // no value byte
        ++n;
        at = code + 4;
      }
      searched = n;
      benchmark::DoNotOptimize(n);
    });
    state.SetIterationTime(s);
    ts += s;
    tp += m;
  }
  if (scanned != searched) {
    state.SkipWithError("the scans found different start codes");
    return;
  }
  double mb = static_cast<double>(bytes.size()) / 1e6 * state.iterations();
  state.counters["start_codes"] = static_cast<double>(scanned);
  state.counters["scan_MBps"] = mb / ts;
  state.counters["memmem_MBps"] = mb / tp;
  state.counters["ratio_scan_to_memmem"] = ts / tp;
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_NextStartCode_vs_Memmem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace mpeg4_bench_detail
