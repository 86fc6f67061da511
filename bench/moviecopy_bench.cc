// Copying a movie as a host copies one: a QuickTime movie of DNxHD
// 1280x720p25 and 24-bit stereo PCM made by ffmpeg (VX_BENCH_SECONDS
// seconds, default 20: about 185 MB) copied into a new movie by the
// library's copy road (openReader; openWriter; createTrack and createClip
// from the source's; then, a frame's worth of each track in turn,
// getMediaOffset and vsRead from the source, addSamples and vsWrite into
// the copy; setRecording(false) and release), against, in the same run:
//   ffmpeg: "ffmpeg -i src -map 0 -c copy dst.mov" through posix_spawn;
//   plain: read(2) of the source in 1 MiB pieces and write(2) of each into
//       a new file (the floor of any copy).
// Every side writes a new file, removed after it; the source stays in the
// page cache (it is read by every side of every iteration). The sides take
// turns at going first. Times are wall-clock seconds; counters:
// ratio_to_ffmpeg and ratio_to_plain (library time / anchor time over all
// iterations: at most 1, the library is as fast), and the minimum and
// median of the iterations' ratios to ffmpeg.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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
  std::string dir, src;
  unsigned long long size = 0;
  bool ok = false;
  Input() {
    std::string pattern = vxbench::benchPath("vxmoviecopyXXXXXX");
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    src = dir + "/src.mov";
    std::string secs = std::to_string(envNumber("VX_BENCH_SECONDS", 20));
    ok = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=1280x720:r=25 -f lavfi -i sine=sample_rate=48000 "
             "-t " + secs + " -c:v dnxhd -b:v 60M -pix_fmt yuv422p -c:a pcm_s24le -ac 2 '" + src + "'");
    struct stat st;
    if (ok && ::stat(src.c_str(), &st) == 0) size = static_cast<unsigned long long>(st.st_size);
    ok = ok && size > 0;
  }
  ~Input() {
    if (!src.empty()) ::unlink(src.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

Input& input() {
  static Input in;
  return in;
}

unsigned long long sizeOf(std::string const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

std::string why(OpResult& r) {
  AutoPtr<char> text = r.getNote() ? r.getNote()->toString() : AutoPtr<char>();
  std::string out = text.get() ? text.get() : "(no note)";
  r.discard();
  return out;
}

// The library's copy of every sound and picture track; "" when it all went in.
std::string libraryCopy(std::string const& from, std::string const& to) {
  OpResult r;
  MediaObj* in = MediaObj::openReader(from.c_str(), MediaObj::readOnlyMode, r);
  if (!in) return "openReader: " + why(r);
  MediaObj* out =
      MediaObj::openWriter(to.c_str(), true, r, containmentEmbedded, fileTypeMov, nullptr, BasicIOTypes::noStripe);
  if (!out) {
    in->release();
    return "openWriter: " + why(r);
  }
  struct Copying {
    MediaClipDesc const* from;
    MediaTrackDesc* track;
    unsigned perStep;
    unsigned long long next = 0;
  };
  std::string failure;
  std::vector<Copying> tracks;
  for (unsigned t = 0; t < in->getNumTracks(); ++t) {
    MediaTrackDesc const* source = in->getTrack(t);
    if (!source->getNumClips() || (source->getType() != dataTypeVideo && source->getType() != dataTypeAudio)) continue;
    MediaTrackDesc* track = out->createTrack(*source, r);
    MediaClipDesc* clip = track ? track->createClip(*source->getClip(0), containmentEmbedded, r) : nullptr;
    if (!clip) {
      failure = "createTrack/createClip: " + why(r);
      break;
    }
    MediaClipDesc const& c = *source->getClip(0);
    unsigned per = source->getType() == dataTypeAudio && c.getSampleRate() ? c.getSampleRate() / 25 : 1;
    tracks.push_back(Copying{&c, track, per});
  }
  out->endMorph();
  MediaIoBuf buffer;
  for (bool more = failure.empty(); more && failure.empty();) {
    more = false;
    for (Copying& t : tracks) {
      unsigned long long const length = t.from->getLength();
      if (t.next >= length) continue;
      more = true;
      unsigned long long const left = length - t.next;
      unsigned const want = left < t.perStep ? static_cast<unsigned>(left) : t.perStep;
      MediaSampleInMovie where;
      if (!t.from->getMediaOffset(MediaPlayReq(static_cast<long long>(t.next), want, MediaAgent(), false), where, r)) {
        failure = "getMediaOffset: " + why(r);
        break;
      }
      r = in->vsRead(where, buffer);
      if (!r) {
        failure = "vsRead: " + why(r);
        break;
      }
      SampleInfo info = where.info;
      info.setSize(buffer.size());
      unsigned const count = where.sampleCount ? where.sampleCount : 1;
      MediaSampleInMovie to;
      if (!t.track->addSamples(MediaRecordReq(t.next, count, info), to, r)) {
        failure = "addSamples: " + why(r);
        break;
      }
      r = out->vsWrite(to, buffer);
      if (!r) {
        failure = "vsWrite: " + why(r);
        break;
      }
      t.next += count;
    }
  }
  r = out->setRecording(false);
  if (failure.empty() && !r) failure = "setRecording: " + why(r);
  r.discard();
  out->release(MediaAgent(), true);
  in->release();
  MediaObj::flushAll(nullptr);
  return failure;
}

bool ffmpegCopy(std::string const& from, std::string const& to) {
  char const* argv[] = {"ffmpeg", "-nostdin", "-v",   "error",    "-y", "-i", from.c_str(), "-map",
                        "0",      "-c",       "copy", to.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int const rc = posix_spawnp(&child, "ffmpeg", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool plainCopy(std::string const& from, std::string const& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buf(1 << 20);
  for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) > 0;)
    ok = ::write(out, buf.data(), static_cast<size_t>(n)) == n;
  if (in >= 0) ::close(in);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_MovieCopy_DnxhdPcm(benchmark::State& state) {
  Input& in = input();
  if (!in.ok) return state.SkipWithError("ffmpeg could not make the source movie");
  std::string const dst = in.dir + "/dst.mov";
  enum { librarySide, ffmpegSide, plainSide, sides };
  double total[sides] = {};
  std::vector<double> ratios;
  std::string error;
  unsigned first = 0;
  for (auto _ : state) {
    double t[sides] = {};
    for (unsigned i = 0; i < sides && error.empty(); ++i) {
      unsigned side = (first + i) % sides;
      ::unlink(dst.c_str());
      if (side == librarySide) {
        std::string failure;
        t[side] = seconds([&] { failure = libraryCopy(in.src, dst); });
        if (!failure.empty()) error = "library copy: " + failure;
        else if (sizeOf(dst) < in.size * 9 / 10) error = "the library's copy is short";
      } else if (side == ffmpegSide) {
        bool ok = false;
        t[side] = seconds([&] { ok = ffmpegCopy(in.src, dst); });
        if (!ok) error = "ffmpeg's copy failed";
      } else {
        bool ok = false;
        t[side] = seconds([&] { ok = plainCopy(in.src, dst); });
        if (!ok) error = "the plain copy failed";
      }
    }
    ::unlink(dst.c_str());
    if (!error.empty()) break;
    first = (first + 1) % sides;
    state.SetIterationTime(t[librarySide]);
    for (unsigned i = 0; i < sides; ++i) total[i] += t[i];
    ratios.push_back(t[librarySide] / t[ffmpegSide]);
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double n = static_cast<double>(state.iterations());
  state.counters["source_MB"] = static_cast<double>(in.size) / 1e6;
  state.counters["library_ms"] = total[librarySide] * 1e3 / n;
  state.counters["ffmpeg_ms"] = total[ffmpegSide] * 1e3 / n;
  state.counters["plain_ms"] = total[plainSide] * 1e3 / n;
  state.counters["ratio_to_ffmpeg"] = total[librarySide] / total[ffmpegSide];
  state.counters["ratio_to_plain"] = total[librarySide] / total[plainSide];
  state.counters["min_to_ffmpeg"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["median_to_ffmpeg"] = median(ratios);
}
BENCHMARK(BM_MovieCopy_DnxhdPcm)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 5)))
    ->Unit(benchmark::kMillisecond);

}  // namespace moviecopy_bench_detail
