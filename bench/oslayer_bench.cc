// The two OS-layer operations on every I/O completion, against their plain
// alternatives in the same run:
//   - an uncontended JMutex lock/unlock (priority inheritance, error
//     checking, error reports) against raw pthread_mutex_lock/unlock on a
//     default mutex;
//   - BridgeHook::callCb (liveness check, call accounting, virtual call of a
//     member pointer) against a direct call of the member function.
// Each benchmark times both loops in one iteration and reports the ratio
// ours / plain. Values the optimiser must keep go through volatile
// variables: benchmark::DoNotOptimize on an lvalue is miscompiled by some
// GCC versions.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <chrono>

#include "foundation/bridge.h"
#include "foundation/locks.h"

namespace {

constexpr int kOps = 1000000;

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Ours, class Plain> void compare(benchmark::State& state, char const* name, Ours ours, Plain plain) {
  double oursTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    double to = seconds([&] {
      for (int i = 0; i < kOps; ++i) ours(i);
    });
    double tp = seconds([&] {
      for (int i = 0; i < kOps; ++i) plain(i);
    });
    state.SetIterationTime(to);
    oursTotal += to;
    plainTotal += tp;
  }
  double n = double(kOps) * double(state.iterations());
  state.counters[std::string(name) + "_ns_per_op"] = oursTotal * 1e9 / n;
  state.counters["plain_ns_per_op"] = plainTotal * 1e9 / n;
  state.counters["ratio_ours_to_plain"] = oursTotal / plainTotal;
}

void BM_JMutexLockUnlock(benchmark::State& state) {
  VexmarPosix::JMutex m;
  pthread_mutex_t raw = PTHREAD_MUTEX_INITIALIZER;
  volatile long guarded = 0;
  compare(
      state, "jmutex",
      [&](int) {
        m.lock();
        guarded = guarded + 1;
        m.unlock();
      },
      [&](int) {
        pthread_mutex_lock(&raw);
        guarded = guarded + 1;
        pthread_mutex_unlock(&raw);
      });
  pthread_mutex_destroy(&raw);
}
BENCHMARK(BM_JMutexLockUnlock)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Completion {
  long bytes = 0;
};

struct Receiver {
  long total = 0;
  // Not inlined, as a completion handler in another file would not be.
  __attribute__((noinline)) bool onRead(Completion const& c) {
    total += c.bytes;
    return true;
  }
};

void BM_BridgeHookCallCb(benchmark::State& state) {
  Receiver r;
  BridgeAnchor<Receiver, Completion const&, bool> anchor(r, &Receiver::onRead);
  BridgeHook<Completion const&, bool> const* volatile hook = anchor;
  Receiver* volatile direct = &r;
  volatile bool answer = false;
  Completion c;
  compare(
      state, "callcb",
      [&](int i) {
        c.bytes = i;
        answer = hook->callCb(c);
      },
      [&](int i) {
        c.bytes = i;
        answer = direct->onRead(c);
      });
  state.counters["total"] = double(r.total + answer);
}
BENCHMARK(BM_BridgeHookCallCb)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
