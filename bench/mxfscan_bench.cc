// Scanning the edit units of a 1 GB frame-wrapped container without its
// index (MxfIo::scanEu, one edit unit after the other, element by element,
// values passed over) against a plain walk with pread that reads only the
// key and length of each item of the same stretch of the file, in one run,
// warm cache. The input is an OP-1a file that ffmpeg writes (DNxHD 1080p25
// and one PCM track, 70 s, KAG 512): taken from VX_MXF_SCAN_BENCH_FILE,
// else made on first run as vxmedia_scan_1g.mxf in VX_BENCH_DIR, TMPDIR or
// /tmp (one second is encoded, then looped with stream copy) and kept there
// for later runs. The container's layout is learnt once with scanGc, outside
// the timing. Reported: both times, the edit units scanned, the items
// walked and the ratio of the scan's time to the walk's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench_mxf.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxfscan_bench_detail {

std::string const& inputFile() {
  static std::string const path = [] {
    if (char const* env = getenv("VX_MXF_SCAN_BENCH_FILE")) return std::string(env);
    return vxbench::dnxhdMxf(vxbench::benchPath("vxmedia_scan_1g.mxf"), 1, 70, 900ll << 20);
  }();
  return path;
}


// The container: the first element of the first partition that holds
// essence, as a container node of that partition.
MxfGcReaderNode* findContainer(MxfRootNode& root) {
  for (MxfNode* p = root.getChild(); p; p = p->getSibling()) {
    if (!p->isPartition()) continue;
    for (MxfNode* c = p->getChild(); c; c = c->getSibling())
      if (c->isEsContainerElem()) return new MxfGcReaderNode(p, *c);
  }
  return nullptr;
}

// Edit units from start, one after the other, until one is not read.
unsigned long long scanAll(std::string const& path, unsigned long long start,
                           MxfTypes::ElemInfoXtraVec const& elems) {
  MxfIo io(path.c_str());
  MxfTypes::ScanInfoVec out(elems.size());
  unsigned long long eu = 0;
  for (unsigned long long at = start;; ++eu) {
    ScanTarget t = ScanTarget::scanEuHere(eu, at, eu);
    if (MxfIoScan(io).scanEu(t, elems, MxfTypes::SystemTimecode(), out).getState() != MxfTypes::scanOk) break;
    at = out.getEndOffset();
  }
  return eu;
}

void BM_ScanEu_vs_PreadWalk(benchmark::State& state) {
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
  MxfDataInit::ensureInit();
  // The layout, once: the tree without element values, the container at
  // its first element, and what scanGc learns from it.
  unsigned darkMax = mxfDarkMaxSize.get();
  mxfDarkMaxSize.setValue(0);
  MxfIo reader(path.c_str());
  AutoPtr<MxfRootNode> root(reader.readTree(false));
  mxfDarkMaxSize.setValue(darkMax);
  MxfGcReaderNode* gc = root.get() ? findContainer(*root) : nullptr;
  MxfTypes::ElemInfoXtraVec elems;
  unsigned long long size = 0, fragment = 0;
  bool nextKnown = false;
  unsigned cpSize = 0;
  MxfTypes::EsWrapType wrap = MxfTypes::uninitializedWrap;
  if (!gc || !MxfIoScan(reader).scanGc(*gc, elems, size, nextKnown, fragment, cpSize, wrap) ||
      wrap != MxfTypes::frameWrap) {
    close(fd);
    state.SkipWithError("the input holds no frame-wrapped container");
    return;
  }
  unsigned long long start = gc->getFileOffset(), end = start + size;
  long long items = vxbench::preadKlvWalk(fd, start, end);   // warms the cache
  unsigned long long eus = 0;
  double ts = 0, tw = 0;
  for (auto _ : state) {
    double s = vxbench::seconds([&] { eus = scanAll(path, start, elems); });
    double w = vxbench::seconds([&] { benchmark::DoNotOptimize(items = vxbench::preadKlvWalk(fd, start, end)); });
    state.SetIterationTime(s);
    ts += s;
    tw += w;
  }
  close(fd);
  state.counters["edit_units"] = static_cast<double>(eus);
  state.counters["items_walked"] = static_cast<double>(items);
  state.counters["elements_per_unit"] = static_cast<double>(elems.size());
  vxbench::reportLibraryToPlain(state, ts, tw);
}
BENCHMARK(BM_ScanEu_vs_PreadWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace mxfscan_bench_detail
