// Frame reads of a long-GOP MPEG-2 OP-1a file that ffmpeg wrote (1 GiB by
// default), through the framework's opener, against pread of the same byte
// ranges, in one run, warm:
//   random:   a fixed shuffle of every frame, getMediaOffset then vsRead;
//   in order: every frame from the first, the same way;
//   pread:    the same ranges in the same orders with pread;
//   first touch: getMediaOffset alone of the shuffled frames on a newly
//             opened object (every frame asked for the first time).
// The file is VX_MXF_RANDOM_BENCH_FILE, else vxmedia_random_lgop.mxf in
// VX_BENCH_DIR, TMPDIR or /tmp: ten seconds encoded by ffmpeg, then looped
// by ffmpeg's stream copy up to VX_MXF_RANDOM_BENCH_MIB mebibytes (default
// 1024); it is kept for later runs (delete it afterwards). Counters: frames
// a second of each loop, the ratios random_to_pread and inorder_to_pread
// of elapsed times (above 1: the library's cost), and first_touch_us.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_mxf.h"
#include "bench_util.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace mxfrandom_bench_detail {

std::string const& benchFile() {
  static std::string const path = [] {
    if (char const* env = getenv("VX_MXF_RANDOM_BENCH_FILE")) return std::string(env);
    unsigned long long const mib = vxbench::envNumber("VX_MXF_RANDOM_BENCH_MIB", 1024);
    std::string p = vxbench::benchPath("vxmedia_random_lgop.mxf");
    if (vxbench::fileSize(p) >= static_cast<long long>(mib << 20) * 9 / 10) return p;
    // About 262 KB a frame, as a 50 Mb/s long-GOP recording has.
    return vxbench::loopedMxf(
        p,
        "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -t 10 -c:v mpeg2video "
        "-pix_fmt yuv422p -g 12 -bf 2 -b:v 50M -minrate 50M -maxrate 50M -bufsize 9000000 -c:a pcm_s24le -f mxf",
        "-fs " + std::to_string(mib << 20));
  }();
  return path;
}

struct Place {
  unsigned long long offset;
  unsigned size;
};

MediaObj* open(std::string const& path) {
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
  result.discard();
  return obj;
}

// getMediaOffset and vsRead of each frame in order; false on a failure.
bool libraryReads(MediaObj& obj, std::vector<unsigned> const& order, std::vector<Place>* places) {
  MediaClipDesc const& clip = *obj.getTrack(0u)->getClip(0);
  MediaIoBuf buffer;
  for (unsigned f : order) {
    MediaSampleInMovie where;
    OpResult q;
    if (!clip.getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, q)) return false;
    if (!obj.vsRead(where, buffer).success()) return false;
    if (places) (*places)[f] = {where.chunks[0].offset, where.chunks[0].size};
  }
  return true;
}

bool plainReads(int fd, std::vector<unsigned> const& order, std::vector<Place> const& places,
                std::vector<unsigned char>& buf) {
  for (unsigned f : order)
    if (::pread(fd, buf.data(), places[f].size, static_cast<off_t>(places[f].offset)) !=
        static_cast<ssize_t>(places[f].size))
      return false;
  return true;
}

}  // namespace mxfrandom_bench_detail

using namespace mxfrandom_bench_detail;

void BM_MxfFrameReads_Random_InOrder_vs_Pread(benchmark::State& state) {
  std::string const& path = benchFile();
  if (path.empty()) {
    state.SkipWithError("no input file (ffmpeg failed)");
    return;
  }
  MediaObj* obj = open(path);
  if (!obj || obj->getNumTracks() == 0) {
    state.SkipWithError("the file does not open");
    return;
  }
  unsigned const frames = static_cast<unsigned>(obj->getTrack(0u)->getClip(0)->getLength());
  std::vector<unsigned> inOrder(frames), shuffled(frames);
  for (unsigned f = 0; f < frames; ++f) inOrder[f] = shuffled[f] = f;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // The places, found by the library; the file read once: warm.
  std::vector<Place> places(frames);
  bool ok = libraryReads(*obj, inOrder, &places);
  unsigned largest = 0;
  for (Place const& p : places) largest = std::max(largest, p.size);
  std::vector<unsigned char> buf(largest);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ok &= fd >= 0 && plainReads(fd, inOrder, places, buf);
  double random = 0, ordered = 0, plainRandom = 0, plainOrdered = 0, firstTouch = 0;
  for (auto _ : state) {
    random += vxbench::seconds([&] { ok &= libraryReads(*obj, shuffled, nullptr); });
    plainRandom += vxbench::seconds([&] { ok &= plainReads(fd, shuffled, places, buf); });
    ordered += vxbench::seconds([&] { ok &= libraryReads(*obj, inOrder, nullptr); });
    plainOrdered += vxbench::seconds([&] { ok &= plainReads(fd, inOrder, places, buf); });
    // A new object: every frame is asked for the first time. Each reader
    // has its own object (the cache of open objects would hand this one
    // the object above).
    std::string copy = path + ".touch";
    unlink(copy.c_str());
    ok &= link(path.c_str(), copy.c_str()) == 0;
    MediaObj* fresh = open(copy);
    ok &= fresh != nullptr;
    if (fresh) {
      MediaClipDesc const& clip = *fresh->getTrack(0u)->getClip(0);
      firstTouch += vxbench::seconds([&] {
        for (unsigned f : shuffled) {
          MediaSampleInMovie where;
          OpResult q;
          ok &= clip.getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, q);
        }
      });
      fresh->release();
    }
    unlink(copy.c_str());
    benchmark::DoNotOptimize(buf.data());
  }
  if (fd >= 0) ::close(fd);
  obj->release();
  if (!ok) state.SkipWithError("a read failed");
  double const n = static_cast<double>(frames) * static_cast<double>(state.iterations());
  state.counters["frames"] = frames;
  state.counters["file_MiB"] = static_cast<double>(vxbench::fileSize(path)) / (1 << 20);
  state.counters["random_fps"] = n / random;
  state.counters["pread_random_fps"] = n / plainRandom;
  state.counters["inorder_fps"] = n / ordered;
  state.counters["pread_inorder_fps"] = n / plainOrdered;
  state.counters["random_to_pread"] = random / plainRandom;
  state.counters["inorder_to_pread"] = ordered / plainOrdered;
  state.counters["first_touch_us"] = firstTouch / n * 1e6;
}

BENCHMARK(BM_MxfFrameReads_Random_InOrder_vs_Pread)->Unit(benchmark::kMillisecond)->Iterations(3);
