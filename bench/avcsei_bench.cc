// Emulation prevention of the access-unit editor against the plain
// alternatives, in the same run, over 1 MiB of slice-like data:
//   - NalUnitEncoder::InsertEmulationPreventionBytes against memcpy of the
//     same bytes, and against a byte-at-a-time escaping loop;
//   - NalUnitEncoder::RemoveEmulationPreventionBytes against memcpy, and
//     against a byte-at-a-time unescaping loop.
// The input is made here: random bytes as entropy-coded slices look, with
// a 00 00 0x run (x up to 3) every 2 KiB on average so that escapes occur;
// the escaped form is made by the plain loop, not by the library. Each
// iteration times every side; the ratios are library / plain (below 1: the
// library is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "codecs/avc/nalunitframing.h"

namespace avcsei_bench {

constexpr size_t kBytes = 1u << 20;

struct XorShift {
  uint64_t s = 0x2545F4914F6CDD1Dull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

std::vector<unsigned char> const& raw() {
  static std::vector<unsigned char>* d = [] {
    auto* v = new std::vector<unsigned char>(kBytes);
    XorShift rng;
    for (size_t i = 0; i < kBytes; ++i) (*v)[i] = static_cast<unsigned char>(rng.next());
    for (size_t at = rng.next() % 4096; at + 3 < kBytes; at += 1 + rng.next() % 4096) {
      (*v)[at] = 0;
      (*v)[at + 1] = 0;
      (*v)[at + 2] = static_cast<unsigned char>(rng.next() % 4);
    }
    return v;
  }();
  return *d;
}

// The plain loops: one byte at a time.
size_t plainEscape(unsigned char const* src, size_t n, unsigned char* dst) {
  size_t out = 0;
  unsigned zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = src[i];
    if (zeros == 2 && c <= 3) {
      dst[out++] = 3;
      zeros = 0;
    }
    dst[out++] = c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

size_t plainUnescape(unsigned char const* src, size_t n, unsigned char* dst) {
  size_t out = 0;
  unsigned zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = src[i];
    if (zeros == 2 && c == 3) {
      zeros = 0;
      continue;
    }
    dst[out++] = c;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<unsigned char> const& escaped() {
  static std::vector<unsigned char>* d = [] {
    auto* v = new std::vector<unsigned char>(kBytes * 3 / 2);
    v->resize(plainEscape(raw().data(), kBytes, v->data()));
    return v;
  }();
  return *d;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Subject, class Copy, class Loop>
void compare(benchmark::State& state, size_t bytes, Subject subject, Copy copy, Loop loop) {
  double ts = 0, tc = 0, tl = 0;
  for (auto _ : state) {
    double s = seconds(subject);
    tc += seconds(copy);
    tl += seconds(loop);
    state.SetIterationTime(s);
    ts += s;
  }
  state.counters["library_us"] = ts * 1e6 / state.iterations();
  state.counters["memcpy_us"] = tc * 1e6 / state.iterations();
  state.counters["byteloop_us"] = tl * 1e6 / state.iterations();
  state.counters["ratio_to_memcpy"] = ts / tc;
  state.counters["ratio_to_byteloop"] = ts / tl;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_InsertEmulationPrevention(benchmark::State& state) {
  std::vector<unsigned char> const& in = raw();
  std::vector<unsigned char> out(kBytes * 3 / 2), plain(kBytes * 3 / 2);
  unsigned n = 0;
  size_t p = 0;
  compare(
      state, kBytes,
      [&] {
        NalUnitEncoder::InsertEmulationPreventionBytes(in.data(), kBytes, out.data(),
                                                       static_cast<unsigned>(out.size()), &n);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        memcpy(plain.data(), in.data(), kBytes);
        benchmark::DoNotOptimize(plain.data());
      },
      [&] {
        p = plainEscape(in.data(), kBytes, plain.data());
        benchmark::DoNotOptimize(plain.data());
      });
  if (n != p || memcmp(out.data(), plain.data(), n) != 0) state.SkipWithError("the two escapings differ");
  state.counters["inserted"] = static_cast<double>(n - kBytes);
}

void BM_RemoveEmulationPrevention(benchmark::State& state) {
  std::vector<unsigned char> in = escaped();
  std::vector<unsigned char> out(in.size()), plain(in.size());
  unsigned n = 0;
  size_t p = 0;
  compare(
      state, in.size(),
      [&] {
        n = static_cast<unsigned>(out.size());
        NalUnitEncoder::RemoveEmulationPreventionBytes(in.data(), static_cast<unsigned>(in.size()), out.data(), &n);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        memcpy(plain.data(), in.data(), in.size());
        benchmark::DoNotOptimize(plain.data());
      },
      [&] {
        p = plainUnescape(in.data(), in.size(), plain.data());
        benchmark::DoNotOptimize(plain.data());
      });
  if (n != kBytes || p != kBytes || memcmp(out.data(), raw().data(), kBytes) != 0)
    state.SkipWithError("unescaping did not give the input back");
}

BENCHMARK(BM_InsertEmulationPrevention)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoveEmulationPrevention)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace avcsei_bench
