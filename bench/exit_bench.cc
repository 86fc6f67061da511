// The start and end of a process that links the whole library and does
// nothing else, against the same empty program without the library, in
// the same run: each iteration spawns both (in alternating order) and
// times them from spawn to reaped exit. The counters give the mean times
// and the ratio library / empty of the means, of the best and of the
// median iteration.
//
// BM_OpenAndExit_vs_Mediainfo: a host that opens a movie made by ffmpeg
// (8 s of 720x576 at 25 Hz: an MPEG-2 elementary stream, a GXF file, an
// H.264 + AAC MP4 and an OP-1a MXF of MPEG-2 and PCM), asks what it holds,
// closes it and ends, against `mediainfo` of the same file (its output
// thrown away), spawned in turn the same way; the file is in the page
// cache. Counters as above, library / mediainfo.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"

extern char** environ;

namespace {

// The wall seconds from spawning path until it has exited; negative when it
// could not run or did not exit with 0.
// With an argument, the child's standard output and error go to /dev/null.
double runOnce(char const* path, char const* arg = nullptr) {
  char* argv[] = {const_cast<char*>(path), const_cast<char*>(arg), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  double failed = 0;
  double t = vxbench::seconds([&] {
    if (posix_spawnp(&child, path, arg ? &quiet : nullptr, nullptr, argv, environ) != 0) {
      failed = -1;
      return;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = -1;
  });
  posix_spawn_file_actions_destroy(&quiet);
  return failed < 0 ? failed : t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Spawns the two sides in turn, each iteration's first side alternating, and
// gives the counters; names are the counters' for the two sides.
void compare(benchmark::State& state, char const* libName, char const* otherName,
             std::function<double()> const& lib, std::function<double()> const& other) {
  std::vector<double> linked, empty;
  bool linkedFirst = true;
  for (auto _ : state) {
    double l, e;
    if (linkedFirst) {
      l = lib();
      e = other();
    } else {
      e = other();
      l = lib();
    }
    linkedFirst = !linkedFirst;
    if (l < 0 || e < 0) return state.SkipWithError("a child program failed");
    state.SetIterationTime(l);
    linked.push_back(l);
    empty.push_back(e);
  }
  double sl = 0, se = 0;
  for (double v : linked) sl += v;
  for (double v : empty) se += v;
  double n = static_cast<double>(linked.size());
  state.counters[std::string(libName) + "_ms"] = sl * 1e3 / n;
  state.counters[std::string(otherName) + "_ms"] = se * 1e3 / n;
  state.counters["ratio_" + std::string(libName) + "_to_" + otherName] = sl / se;
  state.counters["ratio_of_best"] = *std::min_element(linked.begin(), linked.end()) /
                                    *std::min_element(empty.begin(), empty.end());
  state.counters["ratio_of_median"] = median(linked) / median(empty);
}
void BM_ExitLinked_vs_Empty(benchmark::State& state) {
  compare(state, "linked", "empty", [] { return runOnce(VX_EXIT_LINKED); }, [] { return runOnce(VX_EXIT_EMPTY); });
}
BENCHMARK(BM_ExitLinked_vs_Empty)
    ->UseManualTime()
    ->Iterations(static_cast<int>(vxbench::envNumber("VX_BENCH_ITER", 20)))
    ->Unit(benchmark::kMillisecond);

// The movies, made once by ffmpeg and removed when the program ends.
struct Movie {
  char const* name;
  char const* options;
};
Movie const kMovies[] = {
    {"exit_bench.m2v", "-c:v mpeg2video -b:v 30M -f mpeg2video"},
    {"exit_bench.gxf", "-map 0:v -map 1:a -c:v mpeg2video -b:v 30M -c:a pcm_s16le -ar 48000 -f gxf"},
    {"exit_bench.mp4", "-map 0:v -map 1:a -c:v libx264 -preset veryfast -c:a aac -f mp4"},
    {"exit_bench.mxf", "-map 0:v -map 1:a -c:v mpeg2video -b:v 30M -c:a pcm_s16le -ar 48000 -f mxf"},
};

struct MadeMovies {
  std::vector<std::string> paths;
  MadeMovies() {
    for (Movie const& m : kMovies) {
      std::string const path = vxbench::benchPath(m.name);
      std::string const bytes = vxbench::ffmpegOutput(
          std::string("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 8 -threads 2 ") +
              m.options,
          path);
      paths.push_back(!bytes.empty() && vxbench::writeBytes(path, bytes) ? path : "");
    }
  }
  ~MadeMovies() {
    for (std::string const& p : paths)
      if (!p.empty()) ::unlink(p.c_str());
  }
};

void BM_OpenAndExit_vs_Mediainfo(benchmark::State& state) {
  static MadeMovies const movies;
  std::string const& path = movies.paths[static_cast<size_t>(state.range(0))];
  if (path.empty()) return state.SkipWithError("no ffmpeg");
  state.SetLabel(kMovies[state.range(0)].name);
  compare(
      state, "host", "mediainfo", [&] { return runOnce(VX_EXIT_OPEN, path.c_str()); },
      [&] { return runOnce("mediainfo", path.c_str()); });
}
BENCHMARK(BM_OpenAndExit_vs_Mediainfo)
    ->DenseRange(0, static_cast<int>(std::size(kMovies)) - 1)
    ->UseManualTime()
    ->Iterations(static_cast<int>(vxbench::envNumber("VX_BENCH_ITER", 20)))
    ->Unit(benchmark::kMillisecond);

}  // namespace
