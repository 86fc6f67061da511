// Reading every frame of a large 8-bit 29.97 Hz Rec. 601 file: the movie's
// path (the clip's lookup places frame n, MediaObj::vsRead reads it into
// a reused buffer) against plain pread of the same 699,968-byte slots into
// a reused buffer, both in the same iteration, alternating which goes
// first. The file (VX_REC601_BENCH_MB MiB, 1024 by default, rounded down to
// whole frames) is written with plain pwrite in the benchmarks' folder and
// removed at the end; both readers find it in the page cache.
// ratio_vsread_to_pread is pread's time over vsRead's: vsRead's speed as a
// share of pread's (goal: 0.8 or better).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ancillary/rec601mediafile.h"
#include "bench/bench_util.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediarecords.h"

namespace {

constexpr unsigned kFrame = 699968;

std::string writeFile(unsigned long long frames) {
  std::string path = vxbench::benchPath("vx_rec601_bench.601");
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return std::string();
  std::vector<unsigned char> frame(kFrame);
  for (unsigned long long n = 0; n < frames; ++n) {
    for (unsigned i = 0; i < kFrame; i += 4096) frame[i] = static_cast<unsigned char>(n + i);
    if (::pwrite(fd, frame.data(), kFrame, static_cast<off_t>(n * kFrame)) != static_cast<ssize_t>(kFrame)) {
      ::close(fd);
      ::unlink(path.c_str());
      return std::string();
    }
  }
  ::close(fd);
  return path;
}

void BM_Rec601ReadAllFrames(benchmark::State& state) {
  unsigned long long frames = vxbench::envNumber("VX_REC601_BENCH_MB", 1024) * 1024 * 1024 / kFrame;
  std::string path = writeFile(frames);
  if (path.empty()) {
    state.SkipWithError("cannot write the file");
    return;
  }
  AutoRefPtr<BasicFileIO> file(new FsFileIO("bench", path.c_str(), BasicIOTypes::ro));
  file->open();
  OpResult r;
  MediaObj* obj = Rec601MediaObj::openReader(file, r);
  r.discard();
  int fd = ::open(path.c_str(), O_RDONLY);
  if (!obj || fd < 0 || obj->getTrack(0)->getClip(0)->getLength() != frames) {
    state.SkipWithError("cannot open the file");
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return;
  }
  MediaClipDesc const* clip = obj->getTrack(0)->getClip(0);
  MediaIoBuf buf;
  std::vector<unsigned char> plain(kFrame);
  unsigned long long checkMovie = 0, checkPlain = 0, failed = 0;
  auto viaMovie = [&] {
    for (unsigned long long n = 0; n < frames; ++n) {
      MediaSampleInMovie where;
      OpResult result;
      bool ok = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, result) &&
                obj->vsRead(where, buf).success();
      result.discard();
      if (!ok) {
        ++failed;
        continue;
      }
      checkMovie += buf.getMem()[4096];
    }
  };
  auto viaPread = [&] {
    for (unsigned long long n = 0; n < frames; ++n) {
      if (::pread(fd, plain.data(), kFrame, static_cast<off_t>(n * kFrame)) != static_cast<ssize_t>(kFrame)) {
        ++failed;
        continue;
      }
      checkPlain += plain[4096];
    }
  };
  viaPread();   // the page cache holds the file from here on
  checkPlain = 0;
  double movieTotal = 0, plainTotal = 0;
  bool movieFirst = true;
  for (auto _ : state) {
    double tm, tp;
    if (movieFirst) {
      tm = vxbench::seconds(viaMovie);
      tp = vxbench::seconds(viaPread);
    } else {
      tp = vxbench::seconds(viaPread);
      tm = vxbench::seconds(viaMovie);
    }
    movieFirst = !movieFirst;
    state.SetIterationTime(tm);
    movieTotal += tm;
    plainTotal += tp;
  }
  if (failed || checkMovie != checkPlain) state.SkipWithError("a frame was not read alike");
  double bytes = double(frames) * kFrame * double(state.iterations());
  state.counters["frames"] = double(frames);
  state.counters["vsread_MiB_per_s"] = bytes / movieTotal / (1024 * 1024);
  state.counters["pread_MiB_per_s"] = bytes / plainTotal / (1024 * 1024);
  state.counters["ratio_vsread_to_pread"] = plainTotal / movieTotal;
  ::close(fd);
  obj->release();
  obj->release();
  ::unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_Rec601ReadAllFrames)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
