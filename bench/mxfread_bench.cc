// Sample reads of an MXF movie against plain pread, in one run: every
// picture sample of a large 50 Mb/s OP-1a file (720x576 intra MPEG-2 with
// one PCM track; 256 MiB by default) read
//   vsRead: synchronously through the MXF media object into a MediaIoBuf;
//   vaRead: asynchronously through the MXF media object (at most 16 in
//           flight, each delivered as a buffer descriptor);
//   pread:  with pread of the same offsets and sizes into one buffer.
// The places of the samples come from the file's index (the indexer's
// findLokd, outside the timing), so that the three loops read exactly the
// same byte ranges. The file is VX_MXF_READ_BENCH_FILE, else
// vxmedia_read_50m.mxf in VX_BENCH_DIR, TMPDIR or /tmp: two seconds encoded
// by ffmpeg, then looped by ffmpeg's stream copy up to VX_MXF_READ_BENCH_MIB
// mebibytes (default 256); the library never writes it. It is kept for
// later runs and read warm. Counters: MiB/s of each loop and the ratios
// vsRead_to_pread and vaRead_to_pread of elapsed times (above 1: the
// library's cost).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench_media.h"
#include "bench_mxf.h"
#include "bench_util.h"
#include "bufferio/bufferiobackends.h"
#include "bufferio/fsfileio.h"
#include "foundation/locks.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/tree/smpte377root.h"
#include "streams/obuf.h"

namespace mxfread_bench_detail {

using M = MxfTypes;
constexpr unsigned kInFlight = 16;

std::string const& benchFile() {
  static std::string const path = [] {
    if (char const* env = getenv("VX_MXF_READ_BENCH_FILE")) return std::string(env);
    unsigned long long const mib = vxbench::envNumber("VX_MXF_READ_BENCH_MIB", 256);
    std::string p = vxbench::benchPath("vxmedia_read_50m.mxf");
    if (vxbench::fileSize(p) >= static_cast<long long>(mib << 20) * 9 / 10) return p;
    // 50 Mb/s of picture and 0.77 Mb/s of sound. The encoder's threads
    // are fixed: with the one core a timing run is pinned to, its rate
    // control fails on this constant rate ("stuffing too large").
    unsigned long long const seconds = mib * 8 * 1048576 / 50770000 + 1;
    return vxbench::loopedMxf(
        p,
        "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video "
        "-threads 4 -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
        "-rc_init_occupancy 2000000 -c:a pcm_s16le -f mxf",
        "-t " + std::to_string(seconds));
  }();
  return path;
}

struct Place {
  unsigned long long offset;
  unsigned size;
};

// The picture element of every edit unit, from the file's index.
std::vector<Place> picturePlaces(std::string const& path) {
  std::vector<Place> places;
  MxfIo io(path.c_str());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  MxfIndexer* ix = nullptr;
  for (unsigned i = 0; root.get() && i < root->getIndexerCount() && !ix; ++i)
    if (root->getIndexer(i)->getBodySid()) ix = root->getIndexer(i);
  if (!ix) return places;
  M::ElemInfoXtraVec const& elems = ix->getElemInfoVec();
  M::ElemId picture;
  bool found = false;
  for (unsigned i = 0; i < elems.size() && !found; ++i)
    if (elems[i].id.getItemType() == M::gcPictureItem) {
      picture = elems[i].id;
      found = true;
    }
  if (!found) return places;
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
  // Until the index has no further edit unit (partitions load as needed).
  for (long long eu = 0; eu < 10000000; ++eu) {
    SizeAndOffReq req(MediaAgent(), picture, static_cast<unsigned long long>(eu), 1, -1, 0, 0, false);
    // Variable sizes come from the elements' own lengths.
    if (!ix->findLokd(req, true) || static_cast<long long>(req.result.offset) < 0 || req.result.size <= 0) break;
    places.push_back({static_cast<unsigned long long>(req.result.offset), static_cast<unsigned>(req.result.size)});
  }
  return places;
}

// A reading movie of the file with the one track its samples name.
struct Movie {
  explicit Movie(std::string const& path) {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("mxfreadbench", path.c_str(), BasicIOTypes::ro));
    fp->open();
    obj = new MxfMediaObj(fp, mxfStyleGeneric, false);
    MediaClipParam param;
    param.dataType = dataTypeVideo;
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    track->addClip(new MxfMediaClip(*track, param));
    id = obj->getMediaId(0);
  }
  ~Movie() {
    obj->close(nullptr, MediaAgent()).discard();
    obj->release();
    obj->release();
  }
  MediaSampleInMovie sample(unsigned long long n, Place const& p) const {
    MediaSampleInMovie s(MediaAgent(), id, 0, 0, obj->getPathId());
    s.set(1, n, p.offset, p.size, 0, false);
    return s;
  }
  MxfMediaObj* obj;
  MediaIdRec* id;
};

using vxbench::Completions;

bool plainReads(std::string const& path, std::vector<Place> const& places, std::vector<unsigned char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t i = 0; i < places.size() && ok; ++i)
    ok = ::pread(fd, buf.data(), places[i].size, static_cast<off_t>(places[i].offset)) ==
         static_cast<ssize_t>(places[i].size);
  ::close(fd);
  return ok;
}

bool syncReads(Movie const& m, std::vector<Place> const& places) {
  MediaIoBuf buffer;
  bool ok = true;
  for (size_t i = 0; i < places.size() && ok; ++i) ok = m.obj->vsRead(m.sample(i, places[i]), buffer).success();
  return ok;
}

bool asyncReads(Movie const& m, std::vector<Place> const& places, Completions& c) {
  c.reset();
  bool ok = true;
  size_t issued = 0;
  for (; issued < places.size() && ok; ++issued) {
    if (issued >= kInFlight) c.waitUntil(issued - kInFlight + 1);
    ok = m.obj->vaRead(MediaReadReq(c.anchor, 0, nullptr, false, true, m.sample(issued, places[issued]))).success();
  }
  c.waitUntil(ok ? issued : issued - 1);
  return ok && !c.failed;
}

}  // namespace mxfread_bench_detail

using namespace mxfread_bench_detail;

void BM_MxfSampleReads_vsRead_vaRead_vs_Pread(benchmark::State& state) {
  _posixInit();
  obufSetGenericPoolSize(512u << 20);
  obufConfigGeneric();
  std::string const& path = benchFile();
  if (path.empty()) {
    state.SkipWithError("no input file (ffmpeg failed)");
    return;
  }
  std::vector<Place> const places = picturePlaces(path);
  if (places.empty()) {
    state.SkipWithError("no picture samples found");
    return;
  }
  unsigned largest = 0;
  unsigned long long bytes = 0;
  for (Place const& p : places) {
    largest = std::max(largest, p.size);
    bytes += p.size;
  }
  std::vector<unsigned char> buf(largest);
  bool ok = plainReads(path, places, buf);   // warm
  Movie movie(path);
  Completions completions(0);
  double vs = 0, va = 0, plain = 0;
  for (auto _ : state) {
    vs += vxbench::seconds([&] { ok &= syncReads(movie, places); });
    va += vxbench::seconds([&] { ok &= asyncReads(movie, places, completions); });
    plain += vxbench::seconds([&] { ok &= plainReads(path, places, buf); });
    benchmark::DoNotOptimize(buf.data());
  }
  if (!ok) state.SkipWithError("a read failed");
  double const mib = static_cast<double>(bytes) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["samples"] = static_cast<double>(places.size());
  state.counters["file_MiB"] = static_cast<double>(vxbench::fileSize(path)) / (1 << 20);
  state.counters["vsRead_MiBps"] = mib / vs;
  state.counters["vaRead_MiBps"] = mib / va;
  state.counters["pread_MiBps"] = mib / plain;
  state.counters["vsRead_to_pread"] = vs / plain;
  state.counters["vaRead_to_pread"] = va / plain;
}

BENCHMARK(BM_MxfSampleReads_vsRead_vaRead_vs_Pread)->Unit(benchmark::kMillisecond)->Iterations(3);
