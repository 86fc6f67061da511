// Reading an MXF file's tree (MxfIo::readTree: the random index pack, the
// run-in search, every partition and item as nodes) against a minimal walk
// with pread that reads only the key and length of each item and seeks over
// the values, in one run, warm cache. The input is a 2 GB OP-1a file that
// ffmpeg writes (DNxHD 1080p25 and four PCM tracks, 120 s): taken from
// VX_MXF_BENCH_FILE, else made on first run as vxmedia_readtree_2g.mxf in
// VX_BENCH_DIR, TMPDIR or /tmp (one second is encoded, then looped with
// stream copy) and kept there for later runs. Reported: both
// times, the item counts (which must agree: the tree keeps a partition's run
// of essence as one container node, so the walk counts it as one item) and
// the ratio of readTree's time to the walk's. Items the tree has no class
// for are preserved items, which hold their value in memory up to
// "mxfDarkMaxSize" bytes; the second run sets it to 0, so that no value is
// copied.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bench_mxf.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxfreadtree_bench_detail {

long long treeItems(MxfNode const* n) {
  long long count = 0;
  for (MxfNode const* c = n->getChild(); c; c = c->getSibling())
    count += 1 + (dynamic_cast<MxfPartPackNode const*>(c) ? treeItems(c) : 0);
  return count;
}

void BM_ReadTree_vs_PreadWalk(benchmark::State& state) {
  std::string const& path = vxbench::largeMxfFile();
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
  long long walked = vxbench::preadTreeItemWalk(fd, 0, size);   // warms the cache
  long long read = 0;
  unsigned darkMax = mxfDarkMaxSize.get();
  mxfDarkMaxSize.setValue(static_cast<unsigned>(state.range(0)));
  double tt = 0, tw = 0;
  for (auto _ : state) {
    double t = vxbench::seconds([&] {
      MxfIo io(path.c_str());
      AutoPtr<MxfRootNode> root(io.readTree(false));
      read = root.get() ? treeItems(root.get()) : -1;
    });
    double w = vxbench::seconds([&] { benchmark::DoNotOptimize(walked = vxbench::preadTreeItemWalk(fd, 0, size)); });
    state.SetIterationTime(t);
    tt += t;
    tw += w;
  }
  close(fd);
  mxfDarkMaxSize.setValue(darkMax);
  if (read != walked) {
    std::string why = "the tree and the walk count different items: " + std::to_string(read) + " and " +
                      std::to_string(walked);
    state.SkipWithError(why.c_str());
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
