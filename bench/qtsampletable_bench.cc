// A sequential walk of 1,000,000 samples through paged QuickTime sample
// tables (the chunk set of each sample, its chunk's offset and its size, as
// a reader places samples) against the same walk over a std::vector of
// (offset, size), in one run. The input is a movie atom written here with
// plain pwrite: 1,000,000 sample sizes and 100,000 64-bit chunk offsets,
// chunks of 10 samples; kept in VX_BENCH_DIR, TMPDIR or /tmp as
// vxmedia_qt_tables.mov and removed at the end. Reported: both times per
// walk and the ratio of the tables' time to the vector's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_qt.h"
#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qttablepaths.h"

namespace qtsampletable_bench_detail {

unsigned const samples = 1000000, perChunk = 10;

unsigned sizeOf(unsigned i) { return 1000 + (i * 7919u) % 3000; }

// The movie and the same placement as a plain vector.
std::string makeMovie(std::vector<std::pair<unsigned long long, unsigned>>& flat) {
  using vxbench::atom;
  vxbench::SampleTables tables = vxbench::sampleTables(samples, perChunk, 1ull << 32, 8, sizeOf);  // 64-bit offsets
  flat = std::move(tables.flat);
  std::string stbl = atom("stbl", atom("stts", tables.stts) + atom("stsc", tables.stsc) + atom("stsz", tables.stsz) +
                                      atom("co64", tables.chunkOffsets));
  return atom("moov", atom("trak", atom("mdia", atom("minf", stbl))));
}

void BM_PagedTables_vs_Vector(benchmark::State& state) {
  std::vector<std::pair<unsigned long long, unsigned>> flat;
  std::string bytes = makeMovie(flat);
  std::string path = vxbench::benchPath("vxmedia_qt_tables.mov");
  if (!vxbench::writeBytes(path, bytes)) {
    state.SkipWithError("cannot write the input");
    return;
  }
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("bench", path.c_str(), BasicIOTypes::ro));
    QtAtomIO io(fp);
    AutoPtr<QtAtomRoot> root(io.readTree());
    BaseQtAtom const* mdia = root.get() ? root->findAtom("moov.trak.mdia") : nullptr;
    QtAtomSampleSize const* stsz = mdia ? QtTablePaths::findSampleSize(*mdia) : nullptr;
    QtAtomSampleChunk const* stsc = mdia ? QtTablePaths::findSampleChunk(*mdia) : nullptr;
    QtAtomSampleChunkOff const* co = mdia ? QtTablePaths::findChunkOff(*mdia) : nullptr;
    if (!stsz || !stsc || !co || !stsz->isPaged() || !co->isVirtual()) {
      state.SkipWithError("the tables were not read as paged tables");
      return;
    }
    double tt = 0, tv = 0;
    bool same = true;
    for (auto _ : state) {
      unsigned long long sumT = 0, sumV = 0;
      double t = vxbench::cpuSeconds([&] {
        QtChunkSet set;
        unsigned last = ~0u;
        unsigned long long pos = 0;
        for (unsigned s = 0; s < samples; ++s) {
          stsc->getChunkSet(s, set);
          QtChunkSet::Chunk c = set.getChunk(s);
          if (c.chunk != last) {
            pos = co->getChunkOffset(c.chunk, nullptr);
            last = c.chunk;
          }
          unsigned size = stsz->getSampleSize(s, 1, nullptr);
          sumT += pos ^ size;
          pos += size;
        }
      });
      double v = vxbench::cpuSeconds([&] {
        for (auto const& e : flat) sumV += e.first ^ e.second;
      });
      benchmark::DoNotOptimize(sumT);
      benchmark::DoNotOptimize(sumV);
      same = same && sumT == sumV;
      state.SetIterationTime(t);
      tt += t;
      tv += v;
    }
    if (!same) state.SkipWithError("the walks disagree");
    double n = static_cast<double>(state.iterations());
    state.counters["tables_ms"] = tt / n * 1e3;
    state.counters["vector_ms"] = tv / n * 1e3;
    state.counters["ratio"] = tv > 0 ? tt / tv : 0;
  }
  unlink(path.c_str());
}

}  // namespace qtsampletable_bench_detail

BENCHMARK(qtsampletable_bench_detail::BM_PagedTables_vs_Vector)->UseManualTime()->Unit(benchmark::kMillisecond);
