// Sequential composition lookups (getSample) and key lookups (isKey) over
// 1,000,000 samples of paged QuickTime tables, against the same answers
// read from a std::vector and std::binary_search over a sorted std::vector
// of the key frames, in one run. The input is a movie atom written here
// with plain pwrite: a GOP of 16 in decode order (I, then P B B five
// times), so 687,500 composition runs and 62,500 key frames, both paged;
// kept in VX_BENCH_DIR, TMPDIR or /tmp as vxmedia_qt_frames.mov and removed
// at the end. Reported: times per walk and the ratios of the tables' times
// to the plain ones.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_qt.h"
#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"

namespace qtframes_bench_detail {

unsigned const samples = 1000000, gop = 16, tps = 512;

using vxbench::atom;
using vxbench::put;

std::string makeMovie(std::vector<unsigned>& keys) {
  std::string stts, stsz, stss, ctts, runs;
  put(stts, 0, 4), put(stts, 1, 4), put(stts, samples, 4), put(stts, tps, 4);
  put(stsz, 0, 4), put(stsz, 1000, 4), put(stsz, samples, 4);
  unsigned nRuns = 0;
  for (unsigned g = 0; g < samples / gop; ++g) {
    keys.push_back(g * gop);
    put(runs, 1, 4), put(runs, tps, 4);
    for (unsigned k = 0; k < 5; ++k) put(runs, 1, 4), put(runs, 3 * tps, 4), put(runs, 2, 4), put(runs, 0, 4);
    nRuns += 11;
  }
  put(stss, 0, 4), put(stss, keys.size(), 4);
  for (unsigned k : keys) put(stss, k + 1, 4);
  put(ctts, 0, 4), put(ctts, nRuns, 4);
  ctts += runs;
  std::string stbl = atom("stbl", atom("stts", stts) + atom("stsz", stsz) + atom("stss", stss) + atom("ctts", ctts));
  return atom("moov", atom("trak", atom("mdia", atom("minf", stbl))));
}

void BM_FrameLookups_vs_Vector(benchmark::State& state) {
  std::vector<unsigned> keys;
  std::string bytes = makeMovie(keys);
  std::string path = vxbench::benchPath("vxmedia_qt_frames.mov");
  if (!vxbench::writeBytes(path, bytes)) {
    state.SkipWithError("cannot write the input");
    return;
  }
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("bench", path.c_str(), BasicIOTypes::ro));
    QtAtomIO io(fp);
    AutoPtr<QtAtomRoot> root(io.readTree());
    BaseQtAtom const* stbl = root.get() ? root->findAtom("moov.trak.mdia.minf.stbl") : nullptr;
    auto const* ctts = stbl ? dynamic_cast<QtAtomCompTime const*>(stbl->findAtom("ctts")) : nullptr;
    auto const* stss = stbl ? dynamic_cast<QtAtomSampleSync const*>(stbl->findAtom("stss")) : nullptr;
    if (!ctts || !stss || !ctts->isPaged() || !stss->isPaged()) {
      state.SkipWithError("the tables were not read as paged tables");
      return;
    }
    std::vector<QtAtomCompTime::Sample> flat;
    flat.reserve(samples);
    for (unsigned s = 0; s < samples; ++s) flat.push_back(ctts->getSample(s, nullptr));
    double tSample = 0, vSample = 0, tKey = 0, vKey = 0;
    bool same = true;
    for (auto _ : state) {
      unsigned long long a = 0, b = 0, c = 0, d = 0;
      double t1 = vxbench::cpuSeconds([&] {
        for (unsigned s = 0; s < samples; ++s) {
          QtAtomCompTime::Sample x = ctts->getSample(s, nullptr);
          a += x.anchor + static_cast<unsigned>(x.type) + static_cast<unsigned>(x.displayOffset);
        }
      });
      double v1 = vxbench::cpuSeconds([&] {
        for (QtAtomCompTime::Sample const& x : flat)
          b += x.anchor + static_cast<unsigned>(x.type) + static_cast<unsigned>(x.displayOffset);
      });
      double t2 = vxbench::cpuSeconds([&] {
        for (unsigned s = 0; s < samples; ++s) c += stss->isKey(s, nullptr);
      });
      double v2 = vxbench::cpuSeconds([&] {
        for (unsigned s = 0; s < samples; ++s) d += std::binary_search(keys.begin(), keys.end(), s);
      });
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      benchmark::DoNotOptimize(c);
      benchmark::DoNotOptimize(d);
      same = same && a == b && c == d && c == keys.size();
      state.SetIterationTime(t1 + t2);
      tSample += t1, vSample += v1, tKey += t2, vKey += v2;
    }
    if (!same) state.SkipWithError("the walks disagree");
    double n = static_cast<double>(state.iterations());
    state.counters["getSample_ms"] = tSample / n * 1e3;
    state.counters["vector_ms"] = vSample / n * 1e3;
    state.counters["sample_ratio"] = vSample > 0 ? tSample / vSample : 0;
    state.counters["isKey_ms"] = tKey / n * 1e3;
    state.counters["bsearch_ms"] = vKey / n * 1e3;
    state.counters["key_ratio"] = vKey > 0 ? tKey / vKey : 0;
  }
  unlink(path.c_str());
}

}  // namespace qtframes_bench_detail

BENCHMARK(qtframes_bench_detail::BM_FrameLookups_vs_Vector)->UseManualTime()->Unit(benchmark::kMillisecond);
