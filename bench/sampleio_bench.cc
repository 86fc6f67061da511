// Sample reads through the framework against plain system calls, in the
// same run and on the same warm local file (2,000 samples of 256 KiB):
//   vsRead: synchronous reads into a MediaIoBuf;
//   vaRead: asynchronous one-chunk reads (validation off), at most 16 in
//           flight, each delivered as a buffer descriptor;
//   pread:  the same samples with pread into one buffer.
// The counters vsRead_to_pread and vaRead_to_pread are the elapsed-time
// ratios (above 1: the framework's cost).
// And the join of a two-chunk read: 10,000 pairs of 128 KiB descriptors
// joined by relinking (obufInsert) against copying both into one buffer
// (memcpy); both variants allocate and free the same descriptors, and the
// counter insert_to_memcpy is the ratio of their times.
// The folder is TMPDIR (or /tmp); VX_BENCH_DIR picks another one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_media.h"
#include "bench/bench_util.h"
#include "bufferio/bufferiobackends.h"
#include "mediafilelist.h"

namespace {

constexpr unsigned kSamples = 2000;
constexpr unsigned kSize = 256 * 1024;
constexpr unsigned kInFlight = 16;
constexpr unsigned kJoins = 10000;
constexpr unsigned kHalf = kSize / 2;

using BenchObj = vxbench::SampleFileMovie;
using vxbench::Completions;
using vxbench::seconds;

MediaSampleInMovie sampleAt(MediaIdRec* id, unsigned n) { return vxbench::sampleAt(id, n, kSize); }

bool plainReads(std::string const& path, std::vector<unsigned char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (unsigned n = 0; n < kSamples && ok; ++n)
    ok = ::pread(fd, buf.data(), kSize, static_cast<off_t>(n) * kSize) == static_cast<ssize_t>(kSize);
  ::close(fd);
  return ok;
}

bool syncReads(BenchObj& obj, MediaIdRec* id) {
  MediaIoBuf buffer;
  bool ok = true;
  for (unsigned n = 0; n < kSamples && ok; ++n) ok = static_cast<bool>(obj.vsRead(sampleAt(id, n), buffer));
  return ok;
}

bool asyncReads(BenchObj& obj, MediaIdRec* id, Completions& c) {
  c.reset();
  bool ok = true;
  for (unsigned n = 0; n < kSamples && ok; ++n) {
    if (n >= kInFlight) c.waitUntil(n - kInFlight + 1);
    ok = static_cast<bool>(obj.vaRead(MediaReadReq(c.anchor, 0, nullptr, false, true, sampleAt(id, n))));
  }
  c.waitUntil(ok ? kSamples : 0);
  return ok && !c.failed;
}

void BM_SampleReads_vsRead_vaRead_vs_Pread(benchmark::State& state) {
  _posixInit();
  obufSetGenericPoolSize(512u << 20);
  obufConfigGeneric();
  std::string path = vxbench::benchPath("vxbench-samples.bin");
  bool ok = vxbench::writePlainFile(path, static_cast<unsigned long long>(kSamples) * kSize);
  std::vector<unsigned char> buf(kSize);
  ok = ok && plainReads(path, buf);   // warm
  BenchObj obj;
  MediaIdRec* id = obj.allocMediaId(path.c_str());
  Completions completions(kSize);
  double vs = 0, va = 0, plain = 0;
  for (auto _ : state) {
    vs += seconds([&] { ok &= syncReads(obj, id); });
    va += seconds([&] { ok &= asyncReads(obj, id, completions); });
    plain += seconds([&] { ok &= plainReads(path, buf); });
    benchmark::DoNotOptimize(buf.data());
  }
  obj.close(nullptr, MediaAgent()).discard();
  ::unlink(path.c_str());
  if (!ok) state.SkipWithError("a read failed");
  double mib = static_cast<double>(kSamples) * kSize / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["vsRead_MiBps"] = mib / vs;
  state.counters["vaRead_MiBps"] = mib / va;
  state.counters["pread_MiBps"] = mib / plain;
  state.counters["vsRead_to_pread"] = vs / plain;
  state.counters["vaRead_to_pread"] = va / plain;
}

BENCHMARK(BM_SampleReads_vsRead_vaRead_vs_Pread)->Unit(benchmark::kMillisecond)->Iterations(3);

// The host runs of a descriptor.
int runsOf(vendrix_OBUF* ob, std::vector<vendrix_obufPair_t>& pairs) {
  int n = obufSegmentCount(ob);
  pairs.resize(static_cast<size_t>(n > 0 ? n : 0));
  return n > 0 ? obufNTranslateHost(ob, pairs.data(), n) : 0;
}

void BM_JoinTwoChunks_ObufInsert_vs_Memcpy(benchmark::State& state) {
  obufConfigGeneric();
  std::vector<unsigned char> flat(kSize);
  std::vector<vendrix_obufPair_t> pairs;
  double insert = 0, copy = 0;
  bool ok = true;
  for (auto _ : state) {
    insert += seconds([&] {
      for (unsigned i = 0; i < kJoins; ++i) {
        vendrix_OBUF* a = obufAllocate(0, kHalf);
        vendrix_OBUF* b = obufAllocate(0, kHalf);
        ok &= obufInsert(a, b, -1) == 1 && obufSize(a) == static_cast<int>(kSize);
        obufFree(a);
      }
    });
    copy += seconds([&] {
      for (unsigned i = 0; i < kJoins; ++i) {
        vendrix_OBUF* a = obufAllocate(0, kHalf);
        vendrix_OBUF* b = obufAllocate(0, kHalf);
        size_t at = 0;
        for (vendrix_OBUF* part : {a, b}) {
          int n = runsOf(part, pairs);
          for (int r = 0; r < n; ++r) {
            memcpy(flat.data() + at, reinterpret_cast<void const*>(static_cast<uintptr_t>(pairs[r].addr)),
                   pairs[r].length);
            at += pairs[r].length;
          }
        }
        ok &= at == kSize;
        obufFree(a);
        obufFree(b);
      }
      benchmark::DoNotOptimize(flat.data());
    });
  }
  if (!ok) state.SkipWithError("a join failed");
  state.counters["insert_us_per_join"] = insert * 1e6 / (kJoins * static_cast<double>(state.iterations()));
  state.counters["memcpy_us_per_join"] = copy * 1e6 / (kJoins * static_cast<double>(state.iterations()));
  state.counters["insert_to_memcpy"] = insert / copy;
}

BENCHMARK(BM_JoinTwoChunks_ObufInsert_vs_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
