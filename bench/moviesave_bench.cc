// Saving a copy as a host saves one (examples/moviecopy: the public movie
// API's saveCopy, the library's copier into a new QuickTime movie) against
// "ffmpeg -i src -map 0 -c copy dst.mov", in the same run, for two sources
// ffmpeg makes once: an MXF of MPEG-2 720x576p25 at 50 Mb/s with 16-bit
// PCM, VX_BENCH_COPY_MB megabytes (default 1024), and the QuickTime movie
// ffmpeg copies from it. The source stays in the page cache; each side
// writes a new file, removed after it, and the sides take turns at going
// first. Counters: library_s and ffmpeg_s (wall-clock seconds an
// iteration), ratio_to_ffmpeg (library time / ffmpeg time over all
// iterations), the copies' sizes in MB, and library_fsyncs and
// ffmpeg_fsyncs: the fsync and fdatasync calls of one more copy by each,
// counted by strace (-1 when strace is not installed). The strace run is
// not timed. The library's copy is on disk when it returns; ffmpeg's is
// not: a third side, ffmpeg's copy followed by "sync" of the file it
// made, costs what ffmpeg's copy costs on disk (ffmpeg_synced_s,
// ratio_to_ffmpeg_synced). VX_BENCH_MOVIECOPY names another build's
// examples/moviecopy to time in the library's place.
//
// The H.264 cases copy x264 long-GOP pictures (1280x720p25, GOP 250 with B
// pictures, about 12 Mb/s) with AAC sound, VX_BENCH_AVC_MB megabytes
// (default 1024), from an MP4 file and from a transport stream of the
// same pictures (Annex B framing) with MPEG-1 layer II sound (the ADTS AAC
// of a stream is left out by the library's reader), made once on first
// use: a short piece encoded, then repeated without encoding. The library
// decodes a stream's MPEG sound to PCM, so its copy is the larger. Nothing
// in a stream says it is finished, however old the file: its copy is
// written as a growing movie that readers may follow, its header rewritten
// within the bound a recording keeps, with the syncs that takes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"

namespace moviesave_bench_detail {

using vxbench::envNumber;
using vxbench::seconds;

bool run(std::string const& cmd) { return system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

unsigned long long sizeOf(std::string const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// The sources, made once for the program.
struct Sources {
  std::string dir, mxf, mov;
  bool ok = false;
  Sources() {
    std::string pattern = vxbench::benchPath("vxmoviesaveXXXXXX");
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    mxf = dir + "/src.mxf";
    mov = dir + "/src.mov";
    // 50 Mb/s of pictures and 768 kb/s of sound: about 6.35 MB a second.
    unsigned long long const mb = envNumber("VX_BENCH_COPY_MB", 1024);
    std::string const secs = std::to_string(mb * 1000000 / 6350000 + 1);
    ok = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=r=48000 -t " + secs +
             " -c:v mpeg2video -b:v 50M -minrate 50M -maxrate 50M -bufsize 2M -g 12 -c:a pcm_s16le '" + mxf + "'") &&
         run("ffmpeg -nostdin -v error -y -i '" + mxf + "' -map 0 -c copy '" + mov + "'") && sizeOf(mxf) &&
         sizeOf(mov);
  }
  ~Sources() {
    for (std::string const* p : {&mxf, &mov})
      if (!p->empty()) ::unlink(p->c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

Sources& sources() {
  static Sources s;
  return s;
}

// The H.264 sources, in the same folder.
struct AvcSources {
  std::string mp4, ts;
  bool ok = false;
  AvcSources() {
    Sources& s = sources();
    if (s.dir.empty()) return;
    std::string const piece = s.dir + "/avcpiece.mp4";
    mp4 = s.dir + "/avc.mp4";
    ts = s.dir + "/avc.ts";
    // 20 s of 1280x720 at about 12 Mb/s and 128 kb/s of sound: 30.3 MB.
    unsigned long long const mb = envNumber("VX_BENCH_AVC_MB", 1024);
    unsigned long long const loops = mb * 1000000 / 30300000;
    ok = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=25:d=20 -f lavfi -i "
             "sine=r=48000:d=20 -c:v libx264 -preset veryfast -b:v 12M -maxrate 12M -bufsize 6M -g 250 -bf 3 "
             "-pix_fmt yuv420p -c:a aac -b:a 128k '" + piece + "'") &&
         run("ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(loops) + " -i '" + piece +
             "' -map 0 -c copy '" + mp4 + "'") &&
         run("ffmpeg -nostdin -v error -y -i '" + mp4 + "' -map 0 -c:v copy -c:a mp2 -b:a 192k '" + ts + "'") &&
         sizeOf(mp4) && sizeOf(ts);
    ::unlink(piece.c_str());
  }
  ~AvcSources() {
    for (std::string const* p : {&mp4, &ts})
      if (!p->empty()) ::unlink(p->c_str());
  }
};

AvcSources& avcSources() {
  static AvcSources s;
  return s;
}

// The program that saves the library's copy: this build's, or another
// build's named by VX_BENCH_MOVIECOPY (to time an earlier state of the
// library against the same sources and ffmpeg in one run).
std::string libraryCommand(std::string const& from, std::string const& to) {
  char const* other = std::getenv("VX_BENCH_MOVIECOPY");
  return std::string("'") + (other && *other ? other : VX_MOVIECOPY) + "' '" + from + "' '" + to + "'";
}

std::string ffmpegCommand(std::string const& from, std::string const& to) {
  return "ffmpeg -nostdin -v error -y -i '" + from + "' -map 0 -c copy '" + to + "'";
}

std::string ffmpegSyncedCommand(std::string const& from, std::string const& to) {
  return ffmpegCommand(from, to) + " && sync '" + to + "'";
}

// The fsync and fdatasync calls of the command and its threads and
// children; -1 without strace or when the command fails.
long long fsyncsOf(std::string const& command, std::string const& dir) {
  if (!run("command -v strace")) return -1;
  std::string const log = dir + "/strace.txt";
  if (!run("strace -f -c -o '" + log + "' -e trace=fsync,fdatasync " + command)) return -1;
  long long total = 0;
  if (FILE* f = fopen(log.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, f)) {
      double pct, secs;
      long long usecs, calls;
      char name[64];
      if (sscanf(line, "%lf %lf %lld %lld %*s %63s", &pct, &secs, &usecs, &calls, name) == 5 ||
          sscanf(line, "%lf %lf %lld %lld %63s", &pct, &secs, &usecs, &calls, name) == 5) {
        std::string const n(name);
        if (n == "fsync" || n == "fdatasync") total += calls;
      }
    }
    fclose(f);
  }
  ::unlink(log.c_str());
  return total;
}

void copyAgainstFfmpeg(benchmark::State& state, std::string const& from, bool sourceMade = true) {
  Sources& s = sources();
  if (!s.ok || !sourceMade) return state.SkipWithError("ffmpeg could not make the source movies");
  std::string const dst = s.dir + "/dst.mov";
  constexpr unsigned kSides = 3;   // the library, ffmpeg, ffmpeg and sync
  double total[kSides] = {};
  unsigned long long made[kSides] = {};
  std::string error;
  unsigned first = 0;
  for (auto _ : state) {
    double t[kSides] = {};
    for (unsigned i = 0; i < kSides && error.empty(); ++i) {
      unsigned const side = (first + i) % kSides;
      ::unlink(dst.c_str());
      std::string const command = side == 0   ? libraryCommand(from, dst)
                                  : side == 1 ? ffmpegCommand(from, dst)
                                              : ffmpegSyncedCommand(from, dst);
      bool ok = false;
      t[side] = seconds([&] { ok = run(command); });
      made[side] = sizeOf(dst);
      if (!ok || !made[side]) error = side == 0 ? "the library's copy failed" : "ffmpeg's copy failed";
    }
    ::unlink(dst.c_str());
    if (!error.empty()) break;
    first = (first + 1) % kSides;
    state.SetIterationTime(t[0]);
    for (unsigned side = 0; side < kSides; ++side) total[side] += t[side];
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  long long const libraryFsyncs = fsyncsOf(libraryCommand(from, dst), s.dir);
  ::unlink(dst.c_str());
  long long const ffmpegFsyncs = fsyncsOf(ffmpegCommand(from, dst), s.dir);
  ::unlink(dst.c_str());
  double const n = static_cast<double>(state.iterations());
  state.counters["source_MB"] = static_cast<double>(sizeOf(from)) / 1e6;
  state.counters["library_s"] = total[0] / n;
  state.counters["ffmpeg_s"] = total[1] / n;
  state.counters["ratio_to_ffmpeg"] = total[0] / total[1];
  state.counters["ffmpeg_synced_s"] = total[2] / n;
  state.counters["ratio_to_ffmpeg_synced"] = total[0] / total[2];
  state.counters["library_MB"] = static_cast<double>(made[0]) / 1e6;
  state.counters["ffmpeg_MB"] = static_cast<double>(made[1]) / 1e6;
  state.counters["library_fsyncs"] = static_cast<double>(libraryFsyncs);
  state.counters["ffmpeg_fsyncs"] = static_cast<double>(ffmpegFsyncs);
}

void BM_MovieSave_MxfToMov(benchmark::State& state) { copyAgainstFfmpeg(state, sources().mxf); }
void BM_MovieSave_MovToMov(benchmark::State& state) { copyAgainstFfmpeg(state, sources().mov); }
void BM_MovieSave_AvcMp4ToMov(benchmark::State& state) {
  copyAgainstFfmpeg(state, avcSources().mp4, avcSources().ok);
}
void BM_MovieSave_AvcTsToMov(benchmark::State& state) { copyAgainstFfmpeg(state, avcSources().ts, avcSources().ok); }

BENCHMARK(BM_MovieSave_MxfToMov)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 3)))
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MovieSave_MovToMov)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 3)))
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MovieSave_AvcMp4ToMov)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 3)))
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MovieSave_AvcTsToMov)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 3)))
    ->Unit(benchmark::kSecond);

}  // namespace moviesave_bench_detail
