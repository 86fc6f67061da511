// Reading index entries: one million random reads through the index
// table segments' entry codecs (MxfIndexTableNode::getIndexEntry, which
// loads each entry from the array's bytes in file layout) against direct
// big-endian decoding of the same entries from one flat byte array, in
// the same run. The input is a file of 100,000 entries of 15 bytes (one
// slice) in 25 segments, written with plain pwrite and read with
// MxfIo::readTree; the flat array holds the same entries back to back.
// Both loops are timed in the thread's CPU time (on a shared, loaded
// machine the time spent waiting for a core is not the loop's cost).
// Reported: both times per read, the sums (which must agree) and the
// ratio of the codec reads' time to the flat decoding's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"

namespace mxfindex_bench_detail {

constexpr unsigned kEntries = 100000;
constexpr unsigned kPerSegment = 4000;
constexpr unsigned kEntrySize = 15;
constexpr unsigned kReads = 1000000;

std::string be(unsigned long long v, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * (n - 1 - i)));
  return s;
}

std::string key(unsigned char const (&k)[16]) { return std::string(reinterpret_cast<char const*>(k), 16); }

unsigned char const kHeader[16] = {6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 2, 4, 0};
unsigned char const kBody[16] = {6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 3, 4, 0};
unsigned char const kFooter[16] = {6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 4, 4, 0};
unsigned char const kIndex[16] = {6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0d, 1, 2, 1, 1, 0x10, 1, 0};
unsigned char const kOp1a[16] = {6, 0x0e, 0x2b, 0x34, 4, 1, 1, 1, 0x0d, 1, 2, 1, 1, 1, 9, 0};

std::string item(std::string const& k, std::string const& v) { return k + '\x83' + be(v.size(), 3) + v; }
std::string local(unsigned tag, std::string const& v) { return be(tag, 2) + be(v.size(), 2) + v; }

std::string pack(unsigned long long self, unsigned long long prev, unsigned indexSid) {
  return be(1, 2) + be(3, 2) + be(1, 4) + be(self, 8) + be(prev, 8) + be(0, 8) + be(0, 8) + be(0, 8) +
         be(indexSid, 4) + be(0, 8) + be(0, 4) + key(kOp1a) + be(0, 4) + be(16, 4);
}

// Entry i: its stream offset, flags and slice offset.
unsigned long long offsetOf(unsigned i) { return 1000003ull * i + (i % 7) * 13; }
unsigned flagsOf(unsigned i) { return i % 12 == 0 ? 0xC0 : 0x22; }
unsigned sliceOf(unsigned i) { return 500 + i % 997; }

std::string entry(unsigned i) {
  return be(static_cast<unsigned char>(i % 5), 1) + be(0, 1) + be(flagsOf(i), 1) + be(offsetOf(i), 8) +
         be(sliceOf(i), 4);
}

// The file, and the same entries back to back.
std::string makeFile(std::string& flat) {
  std::string f = item(key(kHeader), pack(0, 0, 0));
  unsigned long long body = f.size();
  f += item(key(kBody), pack(body, 0, 2));
  for (unsigned s = 0; s * kPerSegment < kEntries; ++s) {
    std::string entries;
    for (unsigned i = s * kPerSegment; i < (s + 1) * kPerSegment; ++i) entries += entry(i);
    flat += entries;
    std::string uuid = be(0xBE4C0000u + s, 4) + std::string(12, '\x21');
    std::string v = local(0x3C0A, uuid) + local(0x3F0B, be(25, 4) + be(1, 4)) +
                    local(0x3F0C, be(s * kPerSegment, 8)) + local(0x3F0D, be(kPerSegment, 8)) +
                    local(0x3F05, be(0, 4)) + local(0x3F06, be(2, 4)) + local(0x3F07, be(1, 4)) +
                    local(0x3F08, be(1, 1)) + local(0x3F0A, be(kPerSegment, 4) + be(kEntrySize, 4) + entries);
    f += item(key(kIndex), v);
  }
  f += item(key(kFooter), pack(f.size(), body, 0));
  return f;
}

std::string const& inputFile(std::string& flat) {
  static std::string flatCopy;
  static std::string const path = [] {
    char const* dir = getenv("VX_BENCH_DIR");
    if (!dir) dir = getenv("TMPDIR");
    if (!dir) dir = "/tmp";
    std::string p = std::string(dir) + "/vxmedia_index_bench.mxf";
    std::string bytes = makeFile(flatCopy);
    return vxbench::writeBytes(p, bytes) ? p : std::string();
  }();
  flat = flatCopy;
  return path;
}

unsigned long long be64(unsigned char const* p) {
  unsigned long long v = 0;
  for (unsigned i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

unsigned be32(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) << 24 | static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 |
         p[3];
}

void BM_IndexEntryReads_vs_FlatDecode(benchmark::State& state) {
  std::string flat;
  std::string const& path = inputFile(flat);
  if (path.empty()) {
    state.SkipWithError("cannot write the input");
    return;
  }
  MxfIo io(path.c_str());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  std::vector<MxfIndexTableNode*> segs;
  if (root.get())
    for (MxfNode* p = root->getChild(); p; p = p->getSibling())
      for (MxfNode* c = p->getChild(); c; c = c->getSibling())
        if (auto* s = dynamic_cast<MxfIndexTableNode*>(c)) segs.push_back(s);
  if (segs.size() != kEntries / kPerSegment) {
    state.SkipWithError("the segments were not read");
    return;
  }
  std::vector<unsigned> positions(kReads);
  std::minstd_rand rng(42);
  for (unsigned& p : positions) p = rng() % kEntries;
  unsigned char const* bytes = reinterpret_cast<unsigned char const*>(flat.data());
  unsigned long long sumCodec = 0, sumFlat = 0;
  double tc = 0, tf = 0;
  for (auto _ : state) {
    double c = vxbench::cpuSeconds([&] {
      unsigned long long sum = 0;
      for (unsigned pos : positions) {
        MxfTypes::IndexEntryCodec const* e =
            segs[pos / kPerSegment]->getIndexEntry(MediaAgent(), pos, MxfTypes::permRead);
        sum += e->getStreamOff() + e->getFlags() + e->getSliceOff(0);
      }
      benchmark::DoNotOptimize(sumCodec = sum);
    });
    double f = vxbench::cpuSeconds([&] {
      unsigned long long sum = 0;
      for (unsigned pos : positions) {
        unsigned char const* p = bytes + static_cast<size_t>(pos) * kEntrySize;
        sum += be64(p + 3) + p[2] + be32(p + 11);
      }
      benchmark::DoNotOptimize(sumFlat = sum);
    });
    state.SetIterationTime(c);
    tc += c;
    tf += f;
  }
  if (sumCodec != sumFlat) {
    state.SkipWithError("the codecs and the flat array read different entries");
    return;
  }
  state.counters["codec_ns_per_read"] = tc * 1e9 / (static_cast<double>(kReads) * state.iterations());
  state.counters["flat_ns_per_read"] = tf * 1e9 / (static_cast<double>(kReads) * state.iterations());
  state.counters["ratio_codec_to_flat"] = tc / tf;
}
BENCHMARK(BM_IndexEntryReads_vs_FlatDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace mxfindex_bench_detail
