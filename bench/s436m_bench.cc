// Decoding SMPTE 436M frame elements: 100,000 elements (1 to 4 lines each,
// payloads of 4 to 64 bytes, as ANC packets come) walked through the read
// views in the readers' order (frame element header, then decode and
// parseNext per line, every field taken), against a memcpy of the same
// bytes, element by element, in the same iteration. Both are timed in the
// thread's CPU time. ratio_views_to_memcpy is the price of decoding over
// just moving the bytes; ratio_best compares the fastest iterations, for a
// shared, loaded machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "codecs/common/mxf436m.h"
#include "bench/bench_util.h"

namespace {

constexpr unsigned kElements = 100000;

struct Elements {
  std::vector<unsigned char> bytes;
  std::vector<unsigned> offsets;  // kElements + 1: each element's start and the end
  unsigned lines = 0;
};

// The elements back to back, written with the in-place overlays.
Elements makeElements() {
  Elements e;
  std::mt19937 rng(436);
  e.offsets.reserve(kElements + 1);
  for (unsigned n = 0; n < kElements; ++n) {
    unsigned const lines = 1 + rng() % 4;
    unsigned const start = static_cast<unsigned>(e.bytes.size());
    e.offsets.push_back(start);
    std::vector<unsigned> counts;
    unsigned total = 2;
    for (unsigned l = 0; l < lines; ++l) {
      counts.push_back(4 * (1 + rng() % 16));
      total += S436m::FrameElementValue::headerSize() + counts.back();
    }
    e.bytes.resize(start + total);
    unsigned char* p = e.bytes.data() + start + 2;
    for (unsigned l = 0; l < lines; ++l) {
      auto* v = reinterpret_cast<S436m::FrameElementValue*>(p);
      v->line_number(static_cast<unsigned short>(9 + l));
      v->wrapping_type(static_cast<unsigned char>(S436m_ex::VancFrame));
      v->payload_sample_coding(static_cast<unsigned char>(S436m_ex::Coding8BitLuma));
      v->payload_sample_count(static_cast<unsigned short>(counts[l] - 1));
      v->payload_byte_array().element_count(counts[l]);
      v->payload_byte_array().set_element_size();
      memset(v->payload_byte_array().array(), static_cast<int>(0x40 + l), counts[l]);
      p = v->end();
    }
    reinterpret_cast<S436m::FrameElementHeader*>(e.bytes.data() + start)->number_of_lines(static_cast<unsigned short>(lines));
    e.lines += lines;
  }
  e.offsets.push_back(static_cast<unsigned>(e.bytes.size()));
  return e;
}

void BM_S436mDecode(benchmark::State& state) {
  Elements e = makeElements();
  std::vector<unsigned char> copy(e.bytes.size());
  double viewTotal = 0, copyTotal = 0, viewBest = 1e9, copyBest = 1e9;
  unsigned long long decoded = 0;
  for (auto _ : state) {
    double tv = vxbench::cpuSeconds([&] {
      unsigned long long sum = 0;
      for (unsigned n = 0; n < kElements; ++n) {
        S436m_ex::FrameElementHeader frame(e.bytes.data() + e.offsets[n], e.offsets[n + 1] - e.offsets[n]);
        if (!frame.decode()) continue;
        S436m_ex::FrameElementValue& line = frame.getFrameElementValue();
        for (unsigned i = 0; i < frame.number_of_lines(); ++i) {
          if (!line.decode()) break;
          ++decoded;
          sum += line.line_number() + line.wrapping_type() + line.payload_sample_coding() +
                 line.payload_sample_count() + line.payload_byte_array().element_count();
          benchmark::DoNotOptimize(line.payload_byte_array().array());
          if (i + 1 < frame.number_of_lines() && !line.parseNext()) break;
        }
      }
      benchmark::DoNotOptimize(sum);
    });
    double tc = vxbench::cpuSeconds([&] {
      for (unsigned n = 0; n < kElements; ++n)
        memcpy(copy.data() + e.offsets[n], e.bytes.data() + e.offsets[n], e.offsets[n + 1] - e.offsets[n]);
      benchmark::DoNotOptimize(copy.data());
      benchmark::ClobberMemory();
    });
    state.SetIterationTime(tv);
    viewTotal += tv;
    copyTotal += tc;
    if (tv < viewBest) viewBest = tv;
    if (tc < copyBest) copyBest = tc;
  }
  if (decoded != static_cast<unsigned long long>(e.lines) * state.iterations()) state.SkipWithError("a line did not decode");
  double const elements = double(kElements) * double(state.iterations());
  state.counters["bytes_per_element"] = double(e.bytes.size()) / kElements;
  state.counters["views_ns_per_element"] = viewTotal * 1e9 / elements;
  state.counters["memcpy_ns_per_element"] = copyTotal * 1e9 / elements;
  state.counters["ratio_views_to_memcpy"] = viewTotal / copyTotal;
  state.counters["ratio_best"] = viewBest / copyBest;
}

}  // namespace

BENCHMARK(BM_S436mDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
