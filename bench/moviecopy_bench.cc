// A movie copy as a host makes one, against ffmpeg's stream copy of the
// same movie in the same run. The source, made by ffmpeg: a QuickTime
// movie of DNxHD 1080p25 at 120 Mb/s with 24-bit stereo PCM, about
// VX_BENCH_MIB MiB (default 256), in the page cache before each side.
//   library: MediaObj::openReader of the source; MediaObj::openWriter of
//       a new .mov (morphing, embedded, large-stripe advice), createTrack
//       and createClip from each source track's, endMorph; then frame by
//       frame, for each track, the samples of that frame placed by the
//       source clip (getMediaOffset), read (vsRead), placed in the new
//       track (addSamples) and written (vsWrite); setRecording(false) and
//       both released.
//   anchor: `ffmpeg -v error -y -i src -map 0 -c copy -f mov out` run
//       through posix_spawn.
// Each side is timed from start to end (the output removed after it); the
// sides take turns at going first. Counters: lib_s, ffmpeg_s, ratio_to_ffmpeg
// (library time / ffmpeg time over all iterations: at most 1, the library
// is as fast), min_ratio and median_ratio of the iterations' ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

extern char** environ;

namespace moviecopy_bench_detail {

using vxbench::envNumber;
using vxbench::seconds;

bool run(std::string const& cmd) { return system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

struct Input {
  std::string dir, src, out;
  bool ok = false;
  Input() {
    std::string pattern = vxbench::benchPath("vxmoviecopyXXXXXX");
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    src = dir + "/src.mov";
    out = dir + "/out.mov";
    std::string two = dir + "/two.mov";
    // 120 Mb/s of picture and 2.3 Mb/s of sound; two seconds encoded, then
    // looped by stream copy up to the size asked for.
    unsigned long long seconds = (envNumber("VX_BENCH_MIB", 256) << 20) * 8 / 122300000 + 1;
    ok = run("ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 "
             "-t 2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -c:a pcm_s24le -ac 2 -f mov '" + two + "'") &&
         run("ffmpeg -v fatal -y -stream_loop -1 -i '" + two + "' -map 0 -t " + std::to_string(seconds) +
             " -c copy -f mov '" + src + "'");
    ::unlink(two.c_str());
  }
  ~Input() {
    ::unlink(out.c_str());
    if (!src.empty()) ::unlink(src.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

Input& input() {
  static Input in;
  return in;
}

// The library's copy; "" or what failed.
std::string libraryCopy(std::string const& src, std::string const& out) {
  OpResult r;
  MediaObj* in = MediaObj::openReader(src.c_str(), MediaObj::readOnlyMode, r);
  if (!in) return "openReader";
  MediaObj* copy = MediaObj::openWriter(out.c_str(), true, r, containmentEmbedded, fileTypeMov, nullptr,
                                        BasicIOTypes::lgStripe);
  std::string failure = copy ? "" : "openWriter";
  struct Pair {
    MediaClipDesc const* from;
    MediaTrackDesc* to;
    unsigned long long perFrame;
  };
  std::vector<Pair> pairs;
  unsigned long long frames = 0;
  for (unsigned t = 0; failure.empty() && t < in->getNumTracks(); ++t) {
    MediaTrackDesc const* source = in->getTrack(t);
    if (!source || !source->getNumClips()) continue;
    MediaTrackDesc* track = copy->createTrack(*source, r);
    MediaClipDesc* clip = track ? track->createClip(*source->getClip(0), containmentEmbedded, r) : nullptr;
    if (!clip) failure = "createTrack/createClip";
    else pairs.push_back({source->getClip(0), track, 0});
    if (source->getType() == dataTypeVideo && !frames) frames = source->getClip(0)->getLength();
  }
  if (copy) copy->endMorph();
  if (!frames) failure = "no pictures";
  for (Pair& p : pairs) p.perFrame = frames ? (p.from->getLength() + frames - 1) / frames : 1;
  MediaIoBuf buffer;
  for (unsigned long long f = 0; f < frames && failure.empty(); ++f) {
    for (Pair& p : pairs) {
      unsigned long long first = f * p.perFrame, length = p.from->getLength();
      if (first >= length) continue;
      unsigned count = static_cast<unsigned>(std::min(p.perFrame, length - first));
      MediaSampleInMovie where;
      if (!p.from->getMediaOffset(MediaPlayReq(static_cast<long long>(first), count, MediaAgent(), false), where, r) ||
          !in->vsRead(where, buffer)) {
        failure = "read";
        break;
      }
      SampleInfo info = where.info;
      info.setSize(buffer.size());
      MediaSampleInMovie to;
      if (!p.to->addSamples(MediaRecordReq(first, where.sampleCount, info), to, r) || !copy->vsWrite(to, buffer)) {
        failure = "write";
        break;
      }
    }
  }
  if (copy) {
    OpResult stop = copy->setRecording(false);
    if (failure.empty() && !stop) failure = "setRecording";
    stop.discard();
    copy->release(MediaAgent(), true);
  }
  r.discard();
  in->release();
  return failure;
}

bool ffmpegCopy(std::string const& src, std::string const& out) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-map", "0", "-c", "copy",
                                   "-f", "mov", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_MovieCopy_vs_FfmpegCopy(benchmark::State& state) {
  forceMediaUtilLink();
  Input& in = input();
  if (!in.ok) return state.SkipWithError("ffmpeg could not make the source");
  {
    // Untimed: the library's first movie and threads.
    std::string first = libraryCopy(in.src, in.out);
    ::unlink(in.out.c_str());
    if (!first.empty()) return state.SkipWithError(("the library's copy failed: " + first).c_str());
  }
  double lib = 0, plain = 0;
  std::vector<double> ratios;
  bool libFirst = true;
  std::string error;
  for (auto _ : state) {
    double l = 0, p = 0;
    for (int side = 0; side < 2 && error.empty(); ++side) {
      vxbench::preadWhole(in.src, 1 << 20);   // the source in the page cache
      if ((side == 0) == libFirst) {
        std::string failure;
        l = seconds([&] { failure = libraryCopy(in.src, in.out); });
        if (!failure.empty()) error = "the library's copy failed: " + failure;
      } else {
        bool ok = true;
        p = seconds([&] { ok = ffmpegCopy(in.src, in.out); });
        if (!ok) error = "ffmpeg's copy failed";
      }
      ::unlink(in.out.c_str());
    }
    if (!error.empty()) break;
    state.SetIterationTime(l);
    lib += l;
    plain += p;
    ratios.push_back(l / p);
    libFirst = !libFirst;
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double n = static_cast<double>(state.iterations());
  state.counters["lib_s"] = lib / n;
  state.counters["ffmpeg_s"] = plain / n;
  state.counters["ratio_to_ffmpeg"] = lib / plain;
  state.counters["min_ratio"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["median_ratio"] = median(ratios);
}
BENCHMARK(BM_MovieCopy_vs_FfmpegCopy)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 5)))
    ->Unit(benchmark::kMillisecond);

}  // namespace moviecopy_bench_detail
