// The KLV walk of an MXF stream in memory: KlvBuffer with decodeUL (the
// label dictionary) and BER::decode, against a plain loop over the same
// bytes (memcpy of the 16 key bytes, a hand-written BER decode and a
// std::unordered_map of the same labels), in one run. The stream is an
// ffmpeg-made OP-1a MXF file (MPEG-2 video and PCM sound) tiled to 200 MB;
// both walks sum the label ids they find (and must agree). Reported: MB/s of
// both and the ratio of the library walk's time to the plain loop's (below
// 1: the library is faster).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"

namespace klvwalk_bench_detail {

constexpr size_t kBytes = 200u << 20;

// An ffmpeg file tiled to whole copies of at most kBytes; empty when ffmpeg
// is not there.
std::vector<unsigned char> const& stream() {
  static std::vector<unsigned char> const bytes = [] {
    std::vector<unsigned char> out;
    char dir[] = "/tmp/klvbenchXXXXXX";
    if (!mkdtemp(dir)) return out;
    std::string path = std::string(dir) + "/b.mxf";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 "
                      "-t 10 -c:v mpeg2video -g 12 -b:v 2M -c:a pcm_s16le -ac 2 -f mxf '" + path + "' </dev/null";
    if (system(cmd.c_str()) == 0) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      std::string one = s.str();
      while (!one.empty() && out.size() + one.size() <= kBytes) out.insert(out.end(), one.begin(), one.end());
    }
    unlink(path.c_str());
    rmdir(dir);
    return out;
  }();
  return bytes;
}

struct Key {
  unsigned char b[16];
  bool operator==(Key const& o) const { return memcmp(b, o.b, 16) == 0; }
};
struct KeyHash {
  size_t operator()(Key const& k) const {
    uint64_t a, c;
    memcpy(&a, k.b, 8);
    memcpy(&c, k.b + 8, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ c);
  }
};

// A BER length as a plain reader decodes it; false for a form it refuses.
bool plainBer(unsigned char const*& p, unsigned char const* end, unsigned long long& v) {
  if (p >= end) return false;
  unsigned first = *p++;
  if (first < 0x80) {
    v = first;
    return true;
  }
  unsigned k = first - 0x80;
  if (k > 8 || static_cast<size_t>(end - p) < k) return false;
  v = 0;
  for (unsigned i = 0; i < k; ++i) v = v << 8 | *p++;
  return true;
}

// The library walk: the sum of the ids of the keys met; -1 on a refusal.
long long libraryWalk(std::vector<unsigned char> const& bytes) {
  KlvBuffer b(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()), KlvBuffer::filledData,
              MediaAgent());
  long long sum = 0;
  SmpteTypes::UL ul;
  SmpteTypes::BER len;
  while (b.nOccupied()) {
    SmpteTypes::ULNode* node = SmpteTypes::decodeUL(b, ul);
    if (!len.decode(b)) return -1;
    sum += node ? node->getId() : 0;
    b.removeInput(len.get());
  }
  return sum;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_KlvWalk_vs_PlainLoop(benchmark::State& state) {
  std::vector<unsigned char> const& bytes = stream();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  MxfDataInit::ensureInit();
  // The plain side's dictionary: every distinct key of the stream with the
  // id the library gives it.
  std::unordered_map<Key, int, KeyHash> labels;
  size_t items = 0;
  for (unsigned char const *p = bytes.data(), *end = p + bytes.size(); p + 16 <= end;) {
    Key k;
    memcpy(k.b, p, 16);
    p += 16;
    unsigned long long v = 0;
    if (!plainBer(p, end, v)) break;
    if (!labels.count(k)) {
      SmpteTypes::UL ul(*reinterpret_cast<SmpteTypes::UL::Label const*>(k.b));
      SmpteTypes::ULNode* n = SmpteTypes::lookupUL(ul);
      labels[k] = n ? n->getId() : 0;
    }
    ++items;
    p += v;
  }
  long long libSum = 0, plainSum = 0;
  double tl = 0, tp = 0;
  for (auto _ : state) {
    double l = seconds([&] { libSum = libraryWalk(bytes); });
    double m = seconds([&] {
      long long sum = 0;
      unsigned char const* p = bytes.data();
      unsigned char const* end = p + bytes.size();
      while (p + 16 <= end) {
        Key k;
        memcpy(k.b, p, 16);
        p += 16;
        unsigned long long v = 0;
        if (!plainBer(p, end, v)) {
          sum = -1;
          break;
        }
        auto it = labels.find(k);
        sum += it == labels.end() ? 0 : it->second;
        p += v;
      }
      plainSum = sum;
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(l);
    tl += l;
    tp += m;
  }
  if (libSum != plainSum || libSum < 0) {
    state.SkipWithError("the walks found different labels");
    return;
  }
  double mb = static_cast<double>(bytes.size()) / 1e6 * state.iterations();
  state.counters["items"] = static_cast<double>(items);
  state.counters["klv_MBps"] = mb / tl;
  state.counters["plain_MBps"] = mb / tp;
  state.counters["ratio_klv_to_plain"] = tl / tp;
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_KlvWalk_vs_PlainLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace klvwalk_bench_detail
