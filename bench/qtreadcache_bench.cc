// A sequential walk of 1,000,000 one-sample lookups through a clip's read
// cache, against the same walk with the cache invalidated before every
// lookup (each one reloads: a chunk-set search, a chunk offset and the
// sizes before the sample in its chunk) and against indexing a flat array
// of (offset, size), all in one run. The movie: one video track of
// 1,000,000 samples of varying size in chunks of 10, its atoms written here
// with plain pwrite; its media a sparse file of the samples' total size.
// Both are kept in VX_BENCH_DIR, TMPDIR or /tmp and removed at the end.
// Reported: ns per lookup of each walk and the ratios of the cache's walk
// to the other two.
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
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtreadcache.h"
#include "quicktime/qttables/qteditlist.h"

namespace qtreadcache_bench_detail {

unsigned const samples = 1000000, perChunk = 10;

using vxbench::atom;
using vxbench::put;

unsigned sizeOf(unsigned i) { return 1000 + (i * 7919u) % 3000; }

// The movie, the media's size and the same placement as a plain vector.
std::string makeMovie(std::vector<std::pair<unsigned long long, unsigned>>& flat, unsigned long long& mediaSize) {
  vxbench::SampleTables tables = vxbench::sampleTables(samples, perChunk, 64, 4, sizeOf);
  flat = std::move(tables.flat);
  mediaSize = tables.end;
  std::string stsd;
  put(stsd, 0, 4), put(stsd, 0, 4);
  std::string tkhd, mdhd, hdlr, mvhd;
  put(tkhd, 0, 4), put(tkhd, 0, 8), put(tkhd, 1, 4), put(tkhd, 0, 4), put(tkhd, samples, 4);
  tkhd += std::string(52, '\0');
  put(tkhd, 320u << 16, 4), put(tkhd, 240u << 16, 4);
  put(mdhd, 0, 4), put(mdhd, 0, 8), put(mdhd, 600, 4), put(mdhd, samples, 4), put(mdhd, 0, 4);
  hdlr = std::string(4, '\0') + "mhlrvide" + std::string(13, '\0');
  put(mvhd, 0, 4), put(mvhd, 0, 8), put(mvhd, 600, 4), put(mvhd, samples, 4);
  mvhd += std::string(80, '\0');
  std::string stbl = atom("stbl", atom("stsd", stsd) + atom("stts", tables.stts) + atom("stsc", tables.stsc) +
                                      atom("stsz", tables.stsz) + atom("stco", tables.chunkOffsets));
  std::string mdia = atom("mdia", atom("mdhd", mdhd) + atom("hdlr", hdlr) + atom("minf", stbl));
  return atom("moov", atom("mvhd", mvhd) + atom("trak", atom("tkhd", tkhd) + mdia));
}

class VideoTrack : public QtMediaTrackDesc {
public:
  explicit VideoTrack(QuicktimeMediaObj& obj) : QtMediaTrackDesc(0, obj) {
    takeParams(dataTypeVideo, 320, 240, AspectRatio(), videoRateUnknown, nullptr, "bench").discard();
  }
};

void BM_ReadCache_vs_Reload_vs_Array(benchmark::State& state) {
  std::vector<std::pair<unsigned long long, unsigned>> flat;
  unsigned long long mediaSize = 0;
  std::string bytes = makeMovie(flat, mediaSize);
  std::string moviePath = vxbench::benchPath("vxmedia_qt_readcache.mov");
  std::string mediaPath = vxbench::benchPath("vxmedia_qt_readcache.media");
  int fd = ::open(mediaPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  bool sparse = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(mediaSize)) == 0;
  if (fd >= 0) ::close(fd);
  if (!vxbench::writeBytes(moviePath, bytes) || !sparse) {
    state.SkipWithError("cannot write the inputs");
    return;
  }
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("bench", moviePath.c_str(), BasicIOTypes::ro));
    QtAtomIO io(fp);
    AutoPtr<QtAtomRoot> root(io.readTree());
    QtAtomHeader const* mdia = root.get() ? dynamic_cast<QtAtomHeader const*>(root->findAtom("moov.trak.mdia")) : nullptr;
    QtSampleTable table(mdia);
    OpResult r;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    auto* track = new VideoTrack(*obj);
    obj->adoptTrack(track);
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setMediaId(obj->allocMediaId(mediaPath.c_str()));
    clip->setEncoding(encodingMpeg);
    clip->setSequenceCoding(sequenceIntra);
    if (!mdia || !table.valid()) {
      state.SkipWithError("the movie's tables were not read");
    } else {
      table.getElst()->calcMedia(true);
      clip->setQtOffset((*table.getElst())[0].firstSample);
      QtReadCache cache;
      cache.init(*clip);
      double tc = 0, tr = 0, ta = 0;
      bool same = true;
      for (auto _ : state) {
        unsigned long long sumC = 0, sumR = 0, sumA = 0;
        MediaSampleDesc d;
        auto walk = [&](bool reload, unsigned long long& sum) {
          for (unsigned s = 0; s < samples; ++s) {
            if (reload) cache.invalidate();
            if (!cache.lookup(table, MediaPlayReq(s, 1, MediaAgent(), false), d, true)) return;
            sum += d.chunks[0].offset ^ d.chunks[0].size;
          }
        };
        tc += vxbench::cpuSeconds([&] { walk(false, sumC); });
        tr += vxbench::cpuSeconds([&] { walk(true, sumR); });
        ta += vxbench::cpuSeconds([&] {
          for (auto const& e : flat) sumA += e.first ^ e.second;
        });
        benchmark::DoNotOptimize(sumA);
        same = same && sumC == sumA && sumR == sumA;
      }
      if (!same) state.SkipWithError("the walks disagree");
      double n = static_cast<double>(state.iterations()) * samples;
      state.counters["cache_ns"] = tc / n * 1e9;
      state.counters["reload_ns"] = tr / n * 1e9;
      state.counters["array_ns"] = ta / n * 1e9;
      state.counters["ratio_cache_to_reload"] = tr > 0 ? tc / tr : 0;
      state.counters["ratio_cache_to_array"] = ta > 0 ? tc / ta : 0;
    }
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  unlink(moviePath.c_str());
  unlink(mediaPath.c_str());
}

}  // namespace qtreadcache_bench_detail

BENCHMARK(qtreadcache_bench_detail::BM_ReadCache_vs_Reload_vs_Array)->Unit(benchmark::kMillisecond)->Iterations(3);
