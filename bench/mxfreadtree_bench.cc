// Reading an MXF file's tree (MxfIo::readTree: the random index pack, the
// run-in search, every partition and item as nodes) against a minimal walk
// with pread that reads only the key and length of each item and seeks over
// the values, in one run, warm cache. The input is a 2 GB OP-1a file that
// ffmpeg writes (DNxHD 1080p25 and four PCM tracks, 120 s): taken from
// VX_MXF_BENCH_FILE, else made on first run as vxmedia_readtree_2g.mxf in
// VX_BENCH_DIR, TMPDIR or /tmp (one second is encoded, then looped with
// stream copy) and kept there for later runs. Reported: both
// times, the item counts (which must agree) and the ratio of readTree's
// time to the walk's. Until the container elements have node classes of
// their own, every item is a preserved item, which holds its value in
// memory up to "mxfDarkMaxSize" bytes (the sound of the file); the second
// run sets it to 0, so that no value is copied, as once elements are
// modelled.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "mxf/mxfio.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

namespace mxfreadtree_bench_detail {

std::string const& inputFile() {
  static std::string const path = [] {
    if (char const* env = getenv("VX_MXF_BENCH_FILE")) return std::string(env);
    char const* dir = getenv("VX_BENCH_DIR");
    if (!dir) dir = getenv("TMPDIR");
    if (!dir) dir = "/tmp";
    std::string p = std::string(dir) + "/vxmedia_readtree_2g.mxf";
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && st.st_size > (1ll << 30)) return p;
    std::string one = std::string(dir) + "/vxmedia_readtree_1s.mxf";
    std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
        "-map 0 -map 1 -map 1 -map 1 -map 1 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -c:a pcm_s16le -f mxf '" + one +
        "' </dev/null && ffmpeg -v error -y -stream_loop -1 -i '" + one +
        "' -map 0 -t 120 -c copy -f mxf '" + p + "' </dev/null";
    int rc = system(make.c_str());
    unlink(one.c_str());
    return rc == 0 ? p : std::string();
  }();
  return path;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Items of the file by key and length alone: one pread of the key and
// length per item, values passed over.
long long preadWalk(int fd, unsigned long long size) {
  long long items = 0;
  unsigned char h[25];
  for (unsigned long long at = 0; at + 17 <= size;) {
    ssize_t n = pread(fd, h, sizeof h, static_cast<off_t>(at));
    if (n < 17) break;
    unsigned long long len = h[16];
    unsigned head = 17;
    if (len >= 0x80) {
      unsigned k = h[16] - 0x80;
      if (k > 8 || 17 + k > static_cast<unsigned>(n)) break;
      len = 0;
      for (unsigned i = 0; i < k; ++i) len = len << 8 | h[17 + i];
      head += k;
    }
    ++items;
    at += head + len;
  }
  return items;
}

long long treeItems(MxfNode const* n) {
  long long count = 0;
  for (MxfNode const* c = n->getChild(); c; c = c->getSibling())
    count += 1 + (dynamic_cast<MxfPartPackNode const*>(c) ? treeItems(c) : 0);
  return count;
}

void BM_ReadTree_vs_PreadWalk(benchmark::State& state) {
  std::string const& path = inputFile();
  if (path.empty()) {
    state.SkipWithError("no input: ffmpeg could not make it");
    return;
  }
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    state.SkipWithError("cannot open the input");
    return;
  }
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  MxfDataInit::ensureInit();
  long long walked = preadWalk(fd, size);   // warms the cache
  long long read = 0;
  unsigned darkMax = mxfDarkMaxSize.get();
  mxfDarkMaxSize.setValue(static_cast<unsigned>(state.range(0)));
  double tt = 0, tw = 0;
  for (auto _ : state) {
    double t = seconds([&] {
      MxfIo io(path.c_str());
      AutoPtr<MxfRootNode> root(io.readTree(false));
      read = root.get() ? treeItems(root.get()) : -1;
    });
    double w = seconds([&] { benchmark::DoNotOptimize(walked = preadWalk(fd, size)); });
    state.SetIterationTime(t);
    tt += t;
    tw += w;
  }
  close(fd);
  mxfDarkMaxSize.setValue(darkMax);
  if (read != walked) {
    state.SkipWithError("the tree and the walk count different items");
    return;
  }
  state.counters["items"] = static_cast<double>(walked);
  state.counters["readTree_ms"] = tt * 1e3 / state.iterations();
  state.counters["pread_ms"] = tw * 1e3 / state.iterations();
  state.counters["ratio_readTree_to_pread"] = tt / tw;
}
BENCHMARK(BM_ReadTree_vs_PreadWalk)
    ->ArgName("darkMax")
    ->Arg(0x12000)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace mxfreadtree_bench_detail
