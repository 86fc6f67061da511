// The AVC indexing parser's byte-stream work against the plain
// alternatives, in the same run:
//   - nextStartCodePrefix over a 200 MB Annex B stream lying in 32 KiB
//     segments, against a memchr scan for 00 00 01 over the same bytes in
//     one flat buffer;
//   - Nal_unit::getPayload unescaping a 1 MiB NAL unit payload (32 KiB
//     segments), against memcpy of the same bytes.
// The input is made here: NAL units of random bytes with emulation
// prevention, as an encoder writes them. Each iteration times both sides
// and reports the ratio parser / plain (below 1: the parser is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "codecs/avc/nalunit.h"

namespace avcparse_bench {

constexpr size_t kStreamBytes = 200u * 1000 * 1000;
constexpr size_t kPayloadBytes = 1u << 20;
constexpr size_t kSegment = 32u << 10;

// A small fast generator; the bytes only need to look like coded data.
struct XorShift {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Appends n escaped payload bytes: no 00 00 0x with x up to 3 occurs.
void appendPayload(std::vector<unsigned char>& out, size_t n, XorShift& rng) {
  unsigned zeros = 0;
  for (size_t i = 0; i < n;) {
    uint64_t r = rng.next();
    for (int k = 0; k < 8 && i < n; ++k, ++i) {
      unsigned char c = static_cast<unsigned char>(r >> (8 * k));
      if (zeros >= 2 && c <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(c);
      zeros = c == 0 ? zeros + 1 : 0;
    }
  }
  if (out.back() == 0) out.back() = 0x80;   // a NAL unit does not end in 00
}

struct Segmented {
  std::vector<unsigned char> flat;
  std::vector<simpleSgl_s> segs;
  void cut() {
    segs.clear();
    for (size_t at = 0; at < flat.size(); at += kSegment)
      segs.push_back({flat.data() + at, std::min(kSegment, flat.size() - at)});
  }
};

// NAL units of 1 to 64 KiB after three- and four-byte start codes.
Segmented& stream() {
  static Segmented* d = [] {
    auto* s = new Segmented;
    s->flat.reserve(kStreamBytes + (1u << 17));
    XorShift rng;
    while (s->flat.size() < kStreamBytes) {
      if (rng.next() & 1) s->flat.push_back(0);
      s->flat.insert(s->flat.end(), {0, 0, 1, 0x41});
      appendPayload(s->flat, 1024 + rng.next() % (63 * 1024), rng);
    }
    s->cut();
    return s;
  }();
  return *d;
}

// One slice NAL unit with a 1 MiB payload, then the next start code.
Segmented& payload() {
  static Segmented* d = [] {
    auto* s = new Segmented;
    XorShift rng;
    s->flat = {0, 0, 0, 1, 0x65};
    appendPayload(s->flat, kPayloadBytes, rng);
    s->flat.insert(s->flat.end(), {0, 0, 0, 1, 0x09, 0x10});
    s->cut();
    return s;
  }();
  return *d;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Subject, class Plain>
void compare(benchmark::State& state, size_t bytes, Subject subject, Plain plain) {
  double ts = 0, tp = 0;
  for (auto _ : state) {
    double s = seconds(subject);
    double p = seconds(plain);
    state.SetIterationTime(s);
    ts += s;
    tp += p;
  }
  state.counters["parser_ms"] = ts * 1e3 / state.iterations();
  state.counters["plain_ms"] = tp * 1e3 / state.iterations();
  state.counters["ratio_parser_to_plain"] = ts / tp;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_NextStartCodePrefix(benchmark::State& state) {
  Segmented& d = stream();
  size_t found = 0, scanned = 0;
  compare(
      state, d.flat.size(),
      [&] {
        DynamicBcp bcp("avcparse_bench", true);
        bcp.setList(static_cast<unsigned>(d.segs.size()), d.segs.data());
        found = 0;
        while (AvcParse::nextStartCodePrefix(bcp, 1)) ++found;
      },
      [&] {
        unsigned char const* p = d.flat.data();
        unsigned char const* end = p + d.flat.size();
        scanned = 0;
        while ((p = static_cast<unsigned char const*>(memchr(p, 0, static_cast<size_t>(end - p)))) && end - p >= 3) {
          if (p[1] == 0 && p[2] == 1) {
            ++scanned;
            p += 3;
          } else {
            ++p;
          }
        }
      });
  if (found != scanned) state.SkipWithError("the two scans found different start codes");
  state.counters["start_codes"] = static_cast<double>(found);
}

void BM_GetPayload(benchmark::State& state) {
  Segmented& d = payload();
  size_t nBytes = d.flat.size() - 5 - 6;
  std::vector<unsigned char> copy(nBytes);
  unsigned got = 0;
  compare(
      state, nBytes,
      [&] {
        DynamicBcp bcp("avcparse_bench", true);
        bcp.setList(static_cast<unsigned>(d.segs.size()), d.segs.data());
        AvcParse::nextStartCodePrefix(bcp, 1);
        AvcParse::Nal_unit nal;
        nal.decode(bcp);
        AvcParse::Nal_unit::Payload out;
        nal.getPayload(bcp, out, nBytes, 0);
        got = out.getUnparsedBytes();
      },
      [&] {
        memcpy(copy.data(), d.flat.data() + 5, nBytes);
        benchmark::DoNotOptimize(copy.data());
      });
  if (got == 0 || got > nBytes) state.SkipWithError("no payload");
}

BENCHMARK(BM_NextStartCodePrefix)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GetPayload)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace avcparse_bench
