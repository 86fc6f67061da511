// Writing an edited header back into a large MXF file (MxfIo::writeTree
// through the library's file object, then its flush) against plain pwrite
// of the same dirty byte ranges, in one run. The input is the 2 GB OP-1a
// file of the readTree benchmark (DNxHD 1080p25 and four PCM tracks, 120 s
// that ffmpeg writes): taken from VX_MXF_BENCH_FILE, else made on first run
// as vxmedia_readtree_2g.mxf in VX_BENCH_DIR, TMPDIR or /tmp. The edits go
// to a copy beside it, vxmedia_write_2g.mxf, kept for later runs.
//
// Each iteration renames the material package (two names of one length, in
// turn), relays the tree out and writes it: only the package is dirty. The
// same ranges are then written with pwrite from a buffer. With sync set
// both sides end with fdatasync, so the time on the device counts too.
// Reported: both times (writeTree's with the part its file object's flush
// took), the relayout's time, the bytes and ranges written, the nodes of
// the tree, and the ratio of writeTree's time to pwrite's. ffmpeg puts
// this file's essence in the header partition, so every element is a node
// the writer passes over.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench_mxf.h"
#include "bufferio/fsfileio.h"
#include "mxf/tree/mxfio.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfwrite_bench_detail {

std::string const& workFile() {
  static std::string const path = [] {
    std::string const& src = vxbench::largeMxfFile();
    if (src.empty()) return std::string();
    std::string p = vxbench::benchPath("vxmedia_write_2g.mxf");
    if (vxbench::fileSize(p) == vxbench::fileSize(src)) return p;
    std::string copy = "cp '" + src + "' '" + p + "'";
    return system(copy.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

typedef std::vector<std::pair<unsigned long long, unsigned long long>> Ranges;

// The byte ranges the writer writes: the key, length and coded value of
// every dirty node, adjacent ones joined.
void dirtyRanges(MxfNode const* n, Ranges& out, long long& nodes) {
  for (MxfNode const* c = n->getChild(); c; c = c->getSibling()) {
    ++nodes;
    if (c->isDirty()) {
      unsigned long long at = c->getFileOffset(), size = c->getParts12Size();
      if (!out.empty() && out.back().first + out.back().second == at) out.back().second += size;
      else out.push_back({at, size});
    }
    dirtyRanges(c, out, nodes);
  }
}

void BM_WriteTree_vs_Pwrite(benchmark::State& state) {
  bool const sync = state.range(0) != 0;
  std::string const& path = workFile();
  if (path.empty()) {
    state.SkipWithError("no input: ffmpeg could not make it");
    return;
  }
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("bench", path.c_str(), BasicIOTypes::rw));
  MxfIo io(fp, MediaAgent());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  int fd = open(path.c_str(), O_RDWR);
  if (!root.get() || !root->getMaterialPkg() || fd < 0) {
    state.SkipWithError("cannot read the input");
    if (fd >= 0) close(fd);
    return;
  }
  char const* const names[2] = {"Bench edit A", "Bench edit B"};
  // A first rename outside the timing: the item is added and the sets
  // after the package move into the filler; from then on each rename
  // keeps the package's size.
  root->getMaterialPkg()->set(0x4402u, names[1], MxfTypes::typeUtf16String);
  if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad || !io.writeTree(root.get())) {
    state.SkipWithError("the header's filler cannot take the name");
    close(fd);
    return;
  }
  unsigned turn = 0;
  double tw = 0, tp = 0, tl = 0, tf = 0;
  unsigned long long bytes = 0;
  size_t ranges = 0;
  long long nodes = 0;
  std::vector<char> buf;
  for (auto _ : state) {
    root->getMaterialPkg()->set(0x4402u, names[turn++ & 1], MxfTypes::typeUtf16String);
    bool bad = false;
    tl += vxbench::seconds([&] { bad = root->recalcOffset(MxfTreeSize(true, 0, 0)).bad; });
    if (bad) {
      state.SkipWithError("the header's filler cannot take the name");
      break;
    }
    Ranges dirty;
    nodes = 0;
    dirtyRanges(root.get(), dirty, nodes);
    bool ok = true;
    double f = 0;
    double w = vxbench::seconds([&] {
      ok = io.writeTree(root.get());
      f = vxbench::seconds([&] { ok = ok && fp->flush(true) >= 0; });
      if (sync) fdatasync(fd);
    });
    tf += f;
    if (!ok) {
      state.SkipWithError("writeTree failed");
      break;
    }
    // The same bytes again, from memory, with plain pwrite.
    bytes = 0;
    for (auto const& r : dirty) bytes += r.second;
    buf.resize(bytes);
    char* at = buf.data();
    for (auto const& r : dirty) {
      if (pread(fd, at, r.second, static_cast<off_t>(r.first)) != static_cast<ssize_t>(r.second)) ok = false;
      at += r.second;
    }
    double p = vxbench::seconds([&] {
      char const* from = buf.data();
      for (auto const& r : dirty) {
        if (pwrite(fd, from, r.second, static_cast<off_t>(r.first)) != static_cast<ssize_t>(r.second)) ok = false;
        from += r.second;
      }
      if (sync) fdatasync(fd);
    });
    if (!ok) {
      state.SkipWithError("pread or pwrite failed");
      break;
    }
    ranges = dirty.size();
    state.SetIterationTime(w);
    tw += w;
    tp += p;
  }
  close(fd);
  if (state.iterations() == 0 || tp == 0) return;
  double n = static_cast<double>(state.iterations());
  state.counters["tree_nodes"] = static_cast<double>(nodes);
  state.counters["dirty_ranges"] = static_cast<double>(ranges);
  state.counters["dirty_bytes"] = static_cast<double>(bytes);
  state.counters["relayout_us"] = tl * 1e6 / n;
  state.counters["writeTree_us"] = tw * 1e6 / n;
  state.counters["flush_us"] = tf * 1e6 / n;
  state.counters["pwrite_us"] = tp * 1e6 / n;
  state.counters["ratio_writeTree_to_pwrite"] = tw / tp;
}
BENCHMARK(BM_WriteTree_vs_Pwrite)
    ->ArgName("sync")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

}  // namespace mxfwrite_bench_detail
