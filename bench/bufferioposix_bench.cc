// Local files through the buffered I/O layer against plain system calls, in
// the same run and on the same file system:
//   write: 256 MiB in 1 MiB requests through a "cr" open of the POSIX back
//          end (large stripe), then flush(sync) and close, against a pwrite
//          loop with the same request size and an fsync;
//   read:  the same file read back in 1 MiB requests through a "ro" open,
//          against a pread loop.
// Each iteration times both and reports MiB/s of each and the ratio
// cache / plain of the elapsed times (above 1: the cost of the cache).
// The folder is TMPDIR (or /tmp); VX_BENCH_DIR picks another one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioposix.h"
#include "streams/obuf.h"

namespace {

constexpr size_t kMiB = 1u << 20;
constexpr size_t kTotal = 256 * kMiB;

std::string benchFile(char const* name) {
  char const* dir = getenv("VX_BENCH_DIR");
  if (!dir || !*dir) dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  return std::string(dir) + "/" + name;
}

std::vector<unsigned char> const& payload() {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(kMiB);
    uint32_t x = 12345;
    for (auto& b : d) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    return d;
  }();
  return data;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool cacheWrite(std::string const& path) {
  BufferedIO* b = BufferedIORegistry::instance().open(path.c_str(), BasicIOTypes::cr, BasicIOTypes::lgStripe,
                                                      BasicIOTypes::prNone);
  if (!b) return false;
  bool ok = true;
  for (size_t at = 0; at < kTotal && ok; at += kMiB) ok = b->write(at, payload().data(), static_cast<int>(kMiB));
  ok = b->flush(true) == 0 && ok;
  b->release();
  return ok;
}

bool cacheRead(std::string const& path, std::vector<unsigned char>& buf) {
  BufferedIO* b = BufferedIORegistry::instance().open(path.c_str(), BasicIOTypes::ro, BasicIOTypes::lgStripe,
                                                      BasicIOTypes::prNone);
  if (!b) return false;
  bool ok = true;
  for (size_t at = 0; at < kTotal && ok; at += kMiB)
    ok = b->read(at, buf.data(), static_cast<int>(kMiB)) == static_cast<int>(kMiB);
  b->release();
  return ok;
}

bool plainWrite(std::string const& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; at < kTotal && ok; at += kMiB)
    ok = ::pwrite(fd, payload().data(), kMiB, static_cast<off_t>(at)) == static_cast<ssize_t>(kMiB);
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

bool plainRead(std::string const& path, std::vector<unsigned char>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; at < kTotal && ok; at += kMiB)
    ok = ::pread(fd, buf.data(), kMiB, static_cast<off_t>(at)) == static_cast<ssize_t>(kMiB);
  ::close(fd);
  return ok;
}

void BM_Posix256MiB_WriteRead_vs_PwritePread(benchmark::State& state) {
  _posixInit();
  obufSetGenericPoolSize(512u << 20);
  obufConfigGeneric();
  std::string cached = benchFile("vxbench-cache.bin"), plain = benchFile("vxbench-plain.bin");
  std::vector<unsigned char> buf(kMiB);
  double cw = 0, pw = 0, cr = 0, pr = 0;
  bool ok = true;
  for (auto _ : state) {
    cw += seconds([&] { ok &= cacheWrite(cached); });
    pw += seconds([&] { ok &= plainWrite(plain); });
    cr += seconds([&] { ok &= cacheRead(cached, buf); });
    pr += seconds([&] { ok &= plainRead(plain, buf); });
    benchmark::DoNotOptimize(buf.data());
  }
  ::unlink(cached.c_str());
  ::unlink(plain.c_str());
  if (!ok) state.SkipWithError("an operation failed");
  double mib = static_cast<double>(kTotal / kMiB) * static_cast<double>(state.iterations());
  state.counters["cache_write_MiBps"] = mib / cw;
  state.counters["plain_write_MiBps"] = mib / pw;
  state.counters["cache_read_MiBps"] = mib / cr;
  state.counters["plain_read_MiBps"] = mib / pr;
  state.counters["write_ratio"] = cw / pw;
  state.counters["read_ratio"] = cr / pr;
}
BENCHMARK(BM_Posix256MiB_WriteRead_vs_PwritePread)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
