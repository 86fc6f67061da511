// The display order of long-GOP AVC in MXF worked out from the pictures,
// against pread of the same frames, in one run. The file is ffmpeg's OP-1a
// of x264 High 1280x720 with 3 B pictures and an IDR picture every 50
// frames (its index gives every frame a temporal offset of 0, so the lookup
// reads each frame's first slice header): two seconds encoded, then looped
// by ffmpeg's stream copy up to VX_MXF_AVC_ORDER_BENCH_SECONDS (default
// 120), kept as vxmedia_avc_lgop.mxf in VX_BENCH_DIR, TMPDIR or /tmp and
// read warm. Each iteration opens the file afresh and asks getMediaOffset
// for every frame:
//   first:  in stored order, each block of frames worked out on its first
//           frame (the first block is worked out at open);
//   again:  the same, a second time (blocks kept);
//   random: on another fresh open, in a shuffled order;
//   pread:  pread of the frames' bytes, in stored order.
// Counters: microseconds per frame of each loop, order_us_per_frame (first
// less again: the cost of working the order out) and the ratios of first
// and random to again.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_mxf.h"
#include "bench_util.h"
#include "bufferio/bufferiobackends.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace mxfavcorder_bench_detail {

std::string const& benchFile() {
  static std::string const path = [] {
    unsigned long long const seconds = vxbench::envNumber("VX_MXF_AVC_ORDER_BENCH_SECONDS", 120);
    std::string p = vxbench::benchPath("vxmedia_avc_lgop.mxf");
    // About 25 frames a second of 2 to 10 KiB.
    if (vxbench::fileSize(p) >= static_cast<long long>(seconds) * 25 * 2048) return p;
    return vxbench::loopedMxf(p,
                              "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 2 -c:v libx264 -preset veryfast "
                              "-profile:v high -pix_fmt yuv420p -bf 3 -g 50 -f mxf",
                              "-t " + std::to_string(seconds));
  }();
  return path;
}

struct Opened {
  explicit Opened(std::string const& path) {
    OpResult result;
    // Read again: not the object an earlier open left in the cache.
    obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf, true);
    result.discard();
    if (obj && obj->getNumTracks() > 0) clip = obj->getTrack(0u)->getClip(0);
  }
  ~Opened() {
    if (obj) obj->release();
  }
  MediaObj* obj = nullptr;
  MediaClipDesc const* clip = nullptr;
};

struct Place {
  unsigned long long offset;
  unsigned size;
};

// Every frame asked for in the given order; false when one is not found or
// has no display offset.
bool askAll(MediaClipDesc const& clip, std::vector<unsigned> const& order, std::vector<Place>* places) {
  bool ok = true;
  for (unsigned n : order) {
    MediaSampleInMovie where;
    OpResult r;
    ok = clip.getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r) && where.info.hasDisplayOffset() &&
         where.numChunks >= 1 && ok;
    r.discard();
    if (places) (*places)[n] = {where.chunks[0].offset, where.chunks[0].size};
  }
  return ok;
}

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

}  // namespace mxfavcorder_bench_detail

using namespace mxfavcorder_bench_detail;

void BM_AvcDisplayOrder_GetMediaOffset_vs_Pread(benchmark::State& state) {
  _posixInit();
  std::string const& path = benchFile();
  if (path.empty()) {
    state.SkipWithError("no input file (ffmpeg failed)");
    return;
  }
  unsigned frames = 0;
  {
    Opened o(path);
    if (!o.clip) {
      state.SkipWithError("the file does not open");
      return;
    }
    frames = static_cast<unsigned>(o.clip->getLength());
  }
  std::vector<unsigned> inOrder(frames), shuffled(frames);
  for (unsigned n = 0; n < frames; ++n) inOrder[n] = shuffled[n] = n;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(65));
  std::vector<Place> places(frames);
  unsigned largest = 0;
  bool ok = true;
  {
    Opened o(path);
    ok = askAll(*o.clip, inOrder, &places);
    for (Place const& p : places) largest = std::max(largest, p.size);
  }
  std::vector<unsigned char> buf(largest);
  ok = plainReads(path, places, buf) && ok;   // warm
  double first = 0, again = 0, random = 0, plain = 0;
  for (auto _ : state) {
    {
      Opened o(path);
      first += vxbench::seconds([&] { ok = askAll(*o.clip, inOrder, nullptr) && ok; });
      again += vxbench::seconds([&] { ok = askAll(*o.clip, inOrder, nullptr) && ok; });
    }
    {
      Opened o(path);
      random += vxbench::seconds([&] { ok = askAll(*o.clip, shuffled, nullptr) && ok; });
    }
    plain += vxbench::seconds([&] { ok = plainReads(path, places, buf) && ok; });
    benchmark::DoNotOptimize(buf.data());
  }
  if (!ok) state.SkipWithError("a frame was not found or had no display offset");
  double const each = 1e6 / (static_cast<double>(frames) * static_cast<double>(state.iterations()));
  state.counters["frames"] = frames;
  state.counters["first_us_per_frame"] = first * each;
  state.counters["again_us_per_frame"] = again * each;
  state.counters["random_us_per_frame"] = random * each;
  state.counters["pread_us_per_frame"] = plain * each;
  state.counters["order_us_per_frame"] = (first - again) * each;
  state.counters["first_to_again"] = first / again;
  state.counters["random_to_again"] = random / again;
}

BENCHMARK(BM_AvcDisplayOrder_GetMediaOffset_vs_Pread)->Unit(benchmark::kMillisecond)->Iterations(3);
