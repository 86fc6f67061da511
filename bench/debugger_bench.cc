// DebuggerOn::on(bit), which sits at every decision point of the I/O paths,
// against a plain load and mask of a global uint32_t; and one uncontended
// debugMsg into /dev/null against fprintf into /dev/null; and debugMsg to
// standard output (descriptor 1 on /dev/null), which checks before each
// write that descriptor 1 is still the file it knows, against snprintf and
// write(1). Each benchmark times both in the same iteration and reports the
// ratio ours / plain.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "foundation/debugger.h"
#include "foundation/messages.h"

namespace {

DebuggerOn benchDbg("benchDbg", 4, "zero", "one", "two", "three");
uint32_t g_plainBits = 0;

constexpr int kChecks = 1 << 20;
constexpr int kMessages = 1 << 14;

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both inline, as at a real decision point; the memory clobber in the loops
// makes each check load its word again.
inline bool plainOn(unsigned bit) { return (g_plainBits >> (bit & 31)) & 1u; }
inline bool debuggerOn(unsigned bit) { return benchDbg.on(bit); }

void BM_OnVersusPlainMask(benchmark::State& state) {
  benchDbg.setValue(0x4);
  g_plainBits = 0x4;
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += seconds([] {
      unsigned hits = 0;
      for (int i = 0; i < kChecks; ++i) {
        hits += debuggerOn(static_cast<unsigned>(i));
        benchmark::ClobberMemory();
      }
      benchmark::DoNotOptimize(hits);
    });
    plain += seconds([] {
      unsigned hits = 0;
      for (int i = 0; i < kChecks; ++i) {
        hits += plainOn(static_cast<unsigned>(i));
        benchmark::ClobberMemory();
      }
      benchmark::DoNotOptimize(hits);
    });
  }
  state.counters["ns_on"] = ours * 1e9 / (static_cast<double>(state.iterations()) * kChecks);
  state.counters["ns_plain"] = plain * 1e9 / (static_cast<double>(state.iterations()) * kChecks);
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_OnVersusPlainMask)->Unit(benchmark::kMillisecond);

void BM_DebugMsgVersusFprintf(benchmark::State& state) {
  if (!setDebugFile("/dev/null")) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  FILE* devNull = fopen("/dev/null", "w");
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += seconds([] {
      for (int i = 0; i < kMessages; ++i) debugMsg("bench message %d of %s\n", i, "debugMsg");
    });
    plain += seconds([devNull] {
      for (int i = 0; i < kMessages; ++i) fprintf(devNull, "bench message %d of %s\n", i, "fprintf");
      fflush(devNull);
    });
  }
  fclose(devNull);
  setDebugFile("-");
  state.counters["ns_debugMsg"] = ours * 1e9 / (static_cast<double>(state.iterations()) * kMessages);
  state.counters["ns_fprintf"] = plain * 1e9 / (static_cast<double>(state.iterations()) * kMessages);
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_DebugMsgVersusFprintf)->Unit(benchmark::kMillisecond);

void BM_StdoutMsgVersusWrite(benchmark::State& state) {
  int devNull = open("/dev/null", O_WRONLY);
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  if (devNull < 0 || saved < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
    state.SkipWithError("cannot put /dev/null on descriptor 1");
    return;
  }
  vx_detail::noteStandardOutput();
  double ours = 0, plain = 0;
  for (auto _ : state) {
    ours += seconds([] {
      for (int i = 0; i < kMessages; ++i) debugMsg("bench message %d of %s\n", i, "debugMsg");
    });
    plain += seconds([] {
      char line[64];
      for (int i = 0; i < kMessages; ++i) {
        int n = snprintf(line, sizeof line, "bench message %d of %s\n", i, "write");
        benchmark::DoNotOptimize(write(STDOUT_FILENO, line, static_cast<size_t>(n)));
      }
    });
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(devNull);
  vx_detail::noteStandardOutput();
  state.counters["ns_debugMsg"] = ours * 1e9 / (static_cast<double>(state.iterations()) * kMessages);
  state.counters["ns_write"] = plain * 1e9 / (static_cast<double>(state.iterations()) * kMessages);
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}
BENCHMARK(BM_StdoutMsgVersusWrite)->Unit(benchmark::kMillisecond);

}  // namespace
