// The file-fed bit parser and file-backed virtual arrays against the plain
// alternatives, in the same run:
//   - a start-code scan of a 256 MiB file through FileBitChunkParser
//     (getSegment/discard over 32 KiB chunks) against pread in 32 KiB
//     chunks plus memmem;
//   - sequential getElem over 10 million file-backed 4-byte elements against
//     a plain in-memory array, and against one pread of the whole region.
// Each iteration times both sides and reports the ratio ours / plain
// (below 1: ours is faster). The files are made in TMPDIR (or /tmp) and
// removed at the end; VX_BENCH_SCAN_MIB overrides the scan file's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/virtualutil.h"
#include "streams/filebcp.h"

namespace {

std::string tempPath(char const* name) {
  char const* t = getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/" + name + std::to_string(getpid());
}

// A file that goes when the benchmark ends.
struct TempFile {
  std::string path;
  explicit TempFile(char const* name) : path(tempPath(name)) {}
  ~TempFile() { unlink(path.c_str()); }
};

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Ours, class Plain>
void compare(benchmark::State& state, char const* ratio, Ours ours, Plain plain) {
  double to = 0, tp = 0;
  for (auto _ : state) {
    double o = seconds(ours);
    double p = seconds(plain);
    state.SetIterationTime(o);
    to += o;
    tp += p;
  }
  state.counters["ours_ms"] = to * 1e3 / state.iterations();
  state.counters["plain_ms"] = tp * 1e3 / state.iterations();
  state.counters[ratio] = to / tp;
}

// ---- Start-code scan ---------------------------------------------------------------

size_t scanBytes() {
  char const* mib = getenv("VX_BENCH_SCAN_MIB");
  size_t n = mib && atoi(mib) > 0 ? static_cast<size_t>(atoi(mib)) : 256;
  return n << 20;
}

// Bytes without zeros, and a picture start code every 100000 bytes.
TempFile& scanFile() {
  static TempFile f("vxbench_scan");
  static bool made = false;
  if (!made) {
    made = true;
    int fd = open(f.path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::vector<unsigned char> block(1 << 20);
    std::mt19937 rng(9);
    for (auto& b : block) b = static_cast<unsigned char>(1 + rng() % 255);
    for (size_t at = 0; at < block.size(); at += 100000) memcpy(&block[at], "\x00\x00\x01\x00", 4);
    for (size_t done = 0; done < scanBytes(); done += block.size())
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    close(fd);
  }
  return f;
}

unsigned scanParser(char const* path) {
  FsFileIO f("bench", path, BasicIOTypes::ro);
  FileBitChunkParser fp(f, 0);
  DynamicBcp& p = fp.getBcp();
  p.pushBackCache();
  uint32_t window = 0xFFFFFFFFu;
  unsigned n = 0;
  for (;;) {
    simpleSgl_s s = p.getSegment(0, true);
    if (!s.length) {
      if (!p.reserveInputBytes(1)) break;
      continue;
    }
    for (uint64_t i = 0; i < s.length; ++i)
      if ((window = (window << 8) | s.start[i]) == 0x100u) ++n;
    p.discard(static_cast<unsigned>(s.length));
  }
  return n;
}

// pread in 32 KiB chunks, memmem for the code; 3 bytes carried over so that
// codes across chunks count.
unsigned scanPlain(char const* path) {
  int fd = open(path, O_RDONLY);
  std::vector<unsigned char> buf(32768 + 3);
  size_t carry = 0;
  unsigned n = 0;
  off_t off = 0;
  for (;;) {
    ssize_t got = pread(fd, buf.data() + carry, 32768, off);
    if (got <= 0) break;
    off += got;
    size_t len = carry + static_cast<size_t>(got);
    unsigned char const* p = buf.data();
    unsigned char const* end = p + len;
    while (void const* hit = memmem(p, end - p, "\x00\x00\x01\x00", 4)) {
      ++n;
      p = static_cast<unsigned char const*>(hit) + 4;
    }
    carry = len < 3 ? len : 3;
    memmove(buf.data(), buf.data() + len - carry, carry);
  }
  close(fd);
  return n;
}

void BM_FileBcpScan_vs_PreadMemmem(benchmark::State& state) {
  char const* path = scanFile().path.c_str();
  unsigned a = 0, b = 0;
  compare(state, "ratio_bcp_to_pread", [&] { a = scanParser(path); }, [&] { b = scanPlain(path); });
  if (a != b) state.SkipWithError("the scans disagree");
  state.SetBytesProcessed(static_cast<int64_t>(scanBytes()) * state.iterations());
}
BENCHMARK(BM_FileBcpScan_vs_PreadMemmem)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Sequential element reads --------------------------------------------------------

constexpr unsigned kElems = 10000000;

// Elements in memory order, as the file holds them.
class PlainU32Array : public VirtualArrayBase {
public:
  PlainU32Array() : VirtualArrayBase("bench", 4) {}
  ~PlainU32Array() override { flush(true); }
  void ioPrep(unsigned char const* src, unsigned char* dst, unsigned n, IoPrepType) override {
    if (src != dst) memcpy(dst, src, 4ull * n);
  }
  void initPhys(unsigned char* dst, unsigned n) override { memset(dst, 0, 4ull * n); }
  void copyPhys(unsigned char* dst, unsigned char* src, unsigned n) override { memmove(dst, src, 4ull * n); }
  bool hasIoPrep() const override { return false; }
};

struct ElemData {
  TempFile file{"vxbench_elems"};
  std::vector<uint32_t> values;
  ElemData() : values(kElems) {
    for (unsigned i = 0; i < kElems; ++i) values[i] = i * 7 + 3;
    int fd = open(file.path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (write(fd, values.data(), 4ull * kElems) != static_cast<ssize_t>(4ull * kElems)) values.clear();
    close(fd);
  }
};
ElemData& elemData() {
  static ElemData d;
  return d;
}

uint64_t sumArray() {
  PlainU32Array a;
  a.setVirtualSize(kElems);
  a.setBackingStore(AutoRefPtr<BasicFileIO>(new FsFileIO("bench", elemData().file.path.c_str(), BasicIOTypes::ro)),
                    nullptr);
  a.setMap(0);
  uint64_t sum = 0;
  for (unsigned i = 0; i < kElems; ++i) {
    uint32_t v;
    memcpy(&v, a.getElem(i, false, nullptr), 4);
    sum += v;
  }
  return sum;
}

void BM_GetElem_vs_MemoryArray(benchmark::State& state) {
  std::vector<uint32_t> const& mem = elemData().values;
  uint64_t a = 0, b = 0;
  compare(
      state, "ratio_getelem_to_memory", [&] { a = sumArray(); },
      [&] {
        uint64_t s = 0;
        for (unsigned i = 0; i < kElems; ++i) s += mem[i];
        benchmark::DoNotOptimize(s);
        b = s;
      });
  if (a != b) state.SkipWithError("the sums disagree");
}
BENCHMARK(BM_GetElem_vs_MemoryArray)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_GetElem_vs_OnePread(benchmark::State& state) {
  std::vector<uint32_t> buf(kElems);
  uint64_t a = 0, b = 0;
  compare(
      state, "ratio_getelem_to_pread", [&] { a = sumArray(); },
      [&] {
        int fd = open(elemData().file.path.c_str(), O_RDONLY);
        ssize_t got = pread(fd, buf.data(), 4ull * kElems, 0);
        close(fd);
        uint64_t s = 0;
        for (unsigned i = 0; got > 0 && i < kElems; ++i) s += buf[i];
        b = s;
      });
  if (a != b) state.SkipWithError("the sums disagree");
}
BENCHMARK(BM_GetElem_vs_OnePread)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
