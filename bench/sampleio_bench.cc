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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "fileio/basicfileio.h"
#include "mediaagent.h"
#include "mediafilelist.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "streams/obuf.h"

namespace {

constexpr unsigned kSamples = 2000;
constexpr unsigned kSize = 256 * 1024;
constexpr unsigned kInFlight = 16;
constexpr unsigned kJoins = 10000;
constexpr unsigned kHalf = kSize / 2;

std::string benchFile(char const* name) {
  char const* dir = getenv("VX_BENCH_DIR");
  if (!dir || !*dir) dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  return std::string(dir) + "/" + name;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A movie of one media file and no tracks: enough to read placed samples.
class BenchObj : public MediaObj {
public:
  class Desc : public MediaMovieDesc {
  public:
    Desc() : MediaMovieDesc(fileTypeWav, 48000, false, encodingPcm, videoRate25, 1) {}
    MediaObj* getObj() const override { return nullptr; }
    OpResult setSelectIn(unsigned long long) override { return OpResult(); }
    OpResult setSelectOut(unsigned long long) override { return OpResult(); }
  };

  BenchObj() : MediaObj(0, noCacheRef) {}
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return 0; }
  MediaTrackDesc const* getTrack(unsigned) const override { return nullptr; }
  MediaTrackDesc* getTrack(unsigned) override { return nullptr; }
  MediaTrackDesc* createTrack(MediaClipParam const&, OpResult&) override { return nullptr; }
  bool mediaInHeader() const override { return true; }
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const override {}

private:
  Desc desc_;
};

// Counts completions and lets the reader wait for room.
class Completions {
public:
  Completions() : anchor(*this, &Completions::done) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    if (!n.obuf || obufSize(n.obuf) != static_cast<int>(kSize)) failed = true;
    obufFree(n.obuf);
    std::lock_guard<std::mutex> l(mu_);
    ++finished_;
    cv_.notify_all();
    return true;
  }
  void waitUntil(unsigned n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return finished_ >= n; });
  }
  void reset() {
    std::lock_guard<std::mutex> l(mu_);
    finished_ = 0;
  }

  BridgeAnchor<Completions, BasicIOTypes::ReadNotify const&, bool> anchor;
  std::atomic<bool> failed{false};

private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned finished_ = 0;
};

MediaSampleInMovie sampleAt(MediaIdRec* id, unsigned n) {
  MediaSampleInMovie s(MediaAgent(), id, 0, 0, OsPathId());
  s.set(1, n, static_cast<unsigned long long>(n) * kSize, kSize, 0, false);
  return s;
}

bool makeFile(std::string const& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<unsigned char> block(kSize);
  uint32_t x = 12345;
  bool ok = true;
  for (unsigned n = 0; n < kSamples && ok; ++n) {
    for (auto& b : block) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    ok = ::pwrite(fd, block.data(), kSize, static_cast<off_t>(n) * kSize) == static_cast<ssize_t>(kSize);
  }
  ::close(fd);
  return ok;
}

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
  std::string path = benchFile("vxbench-samples.bin");
  bool ok = makeFile(path);
  std::vector<unsigned char> buf(kSize);
  ok = ok && plainReads(path, buf);   // warm
  BenchObj obj;
  MediaIdRec* id = obj.allocMediaId(path.c_str());
  Completions completions;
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
