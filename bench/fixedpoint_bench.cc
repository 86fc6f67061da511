// FixedPoint<16u> multiply and divide against plain int64_t arithmetic
// (multiply then shift, shift then divide) over 10^7 mixed operands. Each
// benchmark times both loops in the same iteration and reports the ratio
// fixed / plain; the plain loops give wrong answers wherever FixedPoint
// splits its work, which is the price being measured.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "foundation/fixedpoint.h"

namespace {
using FP = FixedPoint<16u>;
constexpr int kOps = 10000000;
constexpr int kTable = 1 << 16;   // operands cycled through

struct Operands {
  std::vector<long long> a, b;
};

// Mixed raw values: small rates and durations (fast paths), values above
// 2^31 and 2^47 (split paths), negatives. Divisors are never near zero.
Operands const& operands() {
  static Operands ops = [] {
    Operands o;
    std::mt19937_64 rng(12345);
    auto pick = [&rng](int kind) -> long long {
      switch (kind) {
        case 0: return static_cast<long long>(rng() % (1ull << 31));                 // below 2^31
        case 1: return static_cast<long long>((1ull << 31) + rng() % (1ull << 40));  // above 2^31
        case 2: return static_cast<long long>((1ull << 47) + rng() % (1ull << 55));  // above 2^47
        default: return -static_cast<long long>(rng() % (1ull << 40));               // negative
      }
    };
    for (int i = 0; i < kTable; ++i) {
      o.a.push_back(pick(static_cast<int>(rng() % 4)));
      long long d = pick(static_cast<int>(rng() % 4));
      if (d > -(1 << 16) && d < (1 << 16)) d = 3LL << 16;
      o.b.push_back(d);
    }
    return o;
  }();
  return ops;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Fixed, class Plain> void compare(benchmark::State& state, Fixed fixedOp, Plain plainOp) {
  Operands const& o = operands();
  double fixedTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    double tf = seconds([&] {
      long long sum = 0;
      for (int i = 0; i < kOps; ++i) sum += fixedOp(o.a[i & (kTable - 1)], o.b[i & (kTable - 1)]);
      benchmark::DoNotOptimize(sum);
    });
    double tp = seconds([&] {
      long long sum = 0;
      for (int i = 0; i < kOps; ++i) sum += plainOp(o.a[i & (kTable - 1)], o.b[i & (kTable - 1)]);
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(tf);
    fixedTotal += tf;
    plainTotal += tp;
  }
  state.counters["fixed_ns_per_op"] = fixedTotal * 1e9 / (double(kOps) * state.iterations());
  state.counters["plain_ns_per_op"] = plainTotal * 1e9 / (double(kOps) * state.iterations());
  state.counters["ratio_fixed_to_plain"] = fixedTotal / plainTotal;
}

void BM_FixedPointMultiply(benchmark::State& state) {
  compare(
      state,
      [](long long a, long long b) {
        return (FP(a, FP::AlreadyFixed) * FP(b, FP::AlreadyFixed)).rawValue();
      },
      [](long long a, long long b) {
        return static_cast<long long>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)) >> 16;
      });
}

void BM_FixedPointDivide(benchmark::State& state) {
  compare(
      state,
      [](long long a, long long b) {
        return (FP(a, FP::AlreadyFixed) / FP(b, FP::AlreadyFixed)).rawValue();
      },
      [](long long a, long long b) { return static_cast<long long>(static_cast<uint64_t>(a) << 16) / b; });
}
}  // namespace

BENCHMARK(BM_FixedPointMultiply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FixedPointDivide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
