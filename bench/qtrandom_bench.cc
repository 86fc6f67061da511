// Random pictures of QuickTime and MP4 movies that ffmpeg wrote, as a host
// reads them (getMediaOffset of one picture, then vsRead), against pread of
// the same byte runs, in one run, warm:
//   Mp4Bframes: x264 with B-frames (its default of 3, B pyramids) and a GOP
//       of 50 in an MP4, whose composition table has a run for nearly every
//       picture;
//   MovBframes: the same pictures in a MOV;
//   Mp4NoBframes: x264 without B-frames in an MP4 (no composition table).
// Each movie is 640x360 at 25 Hz, 10 minutes (15,000 pictures, about
// 150 MB), made once by ffmpeg and kept in VX_BENCH_DIR, TMPDIR or /tmp
// (delete it afterwards). Every iteration reads the same 1,000 pictures,
// drawn at random, on an object of its own opened just before (so that
// every table is met for the first time) and then again on the same
// object, and the same runs with pread. Counters: random_to_pread (elapsed
// time of the fresh object's pass over pread's), warm_to_pread (the second
// pass), and the system reads of the movie's file per picture of each
// pass (reads_per_frame_fresh, reads_per_frame_warm; pread takes one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_mxf.h"
#include "bench_util.h"
#include "fileio/basicfileio.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace qtrandom_bench_detail {

constexpr unsigned kFrames = 1000;

char const* const kSource = "-f lavfi -i testsrc2=size=640x360:rate=25 -t 600 -c:v libx264 -preset ultrafast "
                            "-b:v 2M -pix_fmt yuv420p ";

struct Place {
  unsigned long long offset;
  unsigned size;
};

MediaObj* open(std::string const& path) {
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  result.discard();
  return obj;
}

MediaClipDesc const* videoClip(MediaObj const& obj) {
  for (unsigned t = 0; t < obj.getNumTracks(); ++t) {
    MediaTrackDesc const* track = obj.getTrack(t);
    if (track && track->getType() == dataTypeVideo && track->getNumClips()) return track->getClip(0);
  }
  return nullptr;
}

// The reads of the object's file so far: the system's, and those asked of
// the file object (served from its cache or not).
struct Reads {
  unsigned long long os = 0, user = 0;
};
Reads readsOf(MediaObj& obj) {
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = obj.getFp(r, obj.getMediaId(0), MediaAgent());
  r.discard();
  if (!fp.get()) return Reads();
  BasicIOTypes::IoOpSummary const s = fp->getIoOpSummary();
  return Reads{s.os.reads, s.user.reads};
}

// getMediaOffset and vsRead of each picture; false on a failure. The bytes
// placed in the file (the prefix left out) go to places when asked.
bool libraryReads(MediaObj& obj, std::vector<unsigned> const& order, std::vector<Place>* places) {
  MediaClipDesc const* clip = videoClip(obj);
  if (!clip) return false;
  MediaIoBuf buffer;
  for (unsigned f : order) {
    MediaSampleInMovie where;
    OpResult q;
    if (!clip->getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, q)) return false;
    if (!obj.vsRead(where, buffer).success() || where.numChunks != 1) return false;
    if (places) places->push_back({where.chunks[0].offset, where.chunks[0].size});
  }
  return true;
}

bool plainReads(int fd, std::vector<Place> const& places, std::vector<unsigned char>& buf) {
  for (Place const& p : places)
    if (::pread(fd, buf.data(), p.size, static_cast<off_t>(p.offset)) != static_cast<ssize_t>(p.size)) return false;
  return true;
}

void randomPictures(benchmark::State& state, char const* name, std::string const& options) {
  std::string const path = vxbench::benchPath(name);
  if (!vxbench::finishedMovie(path, kSource + options)) {
    state.SkipWithError("ffmpeg cannot make the movie");
    return;
  }
  MediaObj* first = open(path);
  MediaClipDesc const* clip = first ? videoClip(*first) : nullptr;
  if (!clip) {
    if (first) first->release();
    state.SkipWithError("the movie does not open");
    return;
  }
  unsigned long long const length = clip->getLength();
  first->release();
  std::vector<unsigned> order(kFrames);
  std::mt19937 draw(11);
  for (unsigned& f : order) f = static_cast<unsigned>(draw() % length);
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<Place> places;
  std::vector<unsigned char> buf;
  bool ok = fd >= 0;
  double fresh = 0, warm = 0, plain = 0;
  Reads freshReads, warmReads;
  for (auto _ : state) {
    // An object of its own: the cache of open objects would otherwise hand
    // back the one opened before, tables and all.
    std::string const copy = path + ".touch";
    unlink(copy.c_str());
    ok &= link(path.c_str(), copy.c_str()) == 0;
    MediaObj* obj = ok ? open(copy) : nullptr;
    ok &= obj != nullptr;
    if (!ok) break;
    bool const measure = places.empty();
    Reads const before = readsOf(*obj);
    fresh += vxbench::seconds([&] { ok &= libraryReads(*obj, order, measure ? &places : nullptr); });
    Reads const middle = readsOf(*obj);
    warm += vxbench::seconds([&] { ok &= libraryReads(*obj, order, nullptr); });
    Reads const after = readsOf(*obj);
    freshReads.os += middle.os - before.os;
    freshReads.user += middle.user - before.user;
    warmReads.os += after.os - middle.os;
    warmReads.user += after.user - middle.user;
    obj->release();
    unlink(copy.c_str());
    if (measure) {
      unsigned largest = 0;
      for (Place const& p : places) largest = std::max(largest, p.size);
      buf.resize(largest);
    }
    plain += vxbench::seconds([&] { ok &= plainReads(fd, places, buf); });
    benchmark::DoNotOptimize(buf.data());
  }
  if (fd >= 0) ::close(fd);
  if (!ok) {
    state.SkipWithError("a read failed");
    return;
  }
  double const n = static_cast<double>(kFrames) * static_cast<double>(state.iterations());
  state.counters["pictures"] = static_cast<double>(length);
  state.counters["file_MiB"] = static_cast<double>(vxbench::fileSize(path)) / (1 << 20);
  state.counters["random_to_pread"] = fresh / plain;
  state.counters["warm_to_pread"] = warm / plain;
  state.counters["fresh_us_per_frame"] = fresh / n * 1e6;
  state.counters["pread_us_per_frame"] = plain / n * 1e6;
  state.counters["reads_per_frame_fresh"] = static_cast<double>(freshReads.os) / n;
  state.counters["reads_per_frame_warm"] = static_cast<double>(warmReads.os) / n;
  state.counters["file_reads_per_frame_fresh"] = static_cast<double>(freshReads.user) / n;
  state.counters["file_reads_per_frame_warm"] = static_cast<double>(warmReads.user) / n;
}

}  // namespace qtrandom_bench_detail

using namespace qtrandom_bench_detail;

void BM_QtRandomPictures_Mp4Bframes(benchmark::State& state) {
  randomPictures(state, "qtrandom_bench_bf.mp4", "-g 50 -bf 3 -f mp4");
}
void BM_QtRandomPictures_MovBframes(benchmark::State& state) {
  randomPictures(state, "qtrandom_bench_bf.mov", "-g 50 -bf 3 -f mov");
}
void BM_QtRandomPictures_Mp4NoBframes(benchmark::State& state) {
  randomPictures(state, "qtrandom_bench_nobf.mp4", "-g 50 -bf 0 -f mp4");
}
BENCHMARK(BM_QtRandomPictures_Mp4Bframes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QtRandomPictures_MovBframes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QtRandomPictures_Mp4NoBframes)->Unit(benchmark::kMillisecond)->Iterations(3);
