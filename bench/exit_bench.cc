// The start and end of a process that links the whole library and does
// nothing else, against the same empty program without the library, in
// the same run: each iteration spawns both (in alternating order) and
// times them from spawn to reaped exit. The counters give the mean times
// and the ratio library / empty of the means, of the best and of the
// median iteration.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "bench/bench_util.h"

extern char** environ;

namespace {

// The wall seconds from spawning path until it has exited; negative when it
// could not run or did not exit with 0.
double runOnce(char const* path) {
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t child = 0;
  double failed = 0;
  double t = vxbench::seconds([&] {
    if (posix_spawn(&child, path, nullptr, nullptr, argv, environ) != 0) {
      failed = -1;
      return;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = -1;
  });
  return failed < 0 ? failed : t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_ExitLinked_vs_Empty(benchmark::State& state) {
  std::vector<double> linked, empty;
  bool linkedFirst = true;
  for (auto _ : state) {
    double l, e;
    if (linkedFirst) {
      l = runOnce(VX_EXIT_LINKED);
      e = runOnce(VX_EXIT_EMPTY);
    } else {
      e = runOnce(VX_EXIT_EMPTY);
      l = runOnce(VX_EXIT_LINKED);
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
  state.counters["linked_ms"] = sl * 1e3 / n;
  state.counters["empty_ms"] = se * 1e3 / n;
  state.counters["ratio_linked_to_empty"] = sl / se;
  state.counters["ratio_of_best"] = *std::min_element(linked.begin(), linked.end()) /
                                    *std::min_element(empty.begin(), empty.end());
  state.counters["ratio_of_median"] = median(linked) / median(empty);
}
BENCHMARK(BM_ExitLinked_vs_Empty)
    ->UseManualTime()
    ->Iterations(static_cast<int>(vxbench::envNumber("VX_BENCH_ITER", 20)))
    ->Unit(benchmark::kMillisecond);

}  // namespace
