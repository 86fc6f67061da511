// Cold sequential reads with read-ahead, as a host reads a file it has
// not read before: a file of VX_BENCH_MIB MiB (default 256) of
// pseudo-random bytes made by the benchmark (pwrite, fsync), dropped from
// the page cache with posix_fadvise(POSIX_FADV_DONTNEED) before each side,
// read whole in order in N-byte requests (11,520: one 25 Hz frame of
// 24-bit stereo sound; 65,000: an intra MPEG-2 picture; 1 MiB):
//   library: FsFileIO::read on a second file object of the file (a first
//       one opened, read a little and closed before the timed sides, so
//       that the library's threads and pool are up), with read-ahead asked
//       for (setCacheBlockCount(64), setLookAhead(32));
//   anchor: pread of the same ranges on a plain descriptor.
// The sides take turns at going first. Both sides' bytes are summed and
// must agree. Counters: speed_vs_pread (pread time / library time over
// all iterations: above 1, the library is faster), and the minimum and
// median of the iterations' ratios (min_vs_pread, median_vs_pread).
// Where a pass's time goes, from the system's scheduler statistics
// (/proc/self/task/*/schedstat), in ms per pass: *_cpu_ms the reading
// thread on a CPU, *_runq_ms the same thread ready but waiting for one
// (a shared machine), *_blocked_ms the rest of the pass (waiting for the
// disk), and lib_helpers_cpu_ms what the library's other threads (read-
// ahead) spent on a CPU meanwhile.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bufferio/bufferiobackends.h"
#include "bufferio/fsfileio.h"
#include "mediaobj.h"
#include "streams/obuf.h"

namespace coldread_bench_detail {

using vxbench::envNumber;
using vxbench::seconds;

constexpr unsigned kLookAhead = 32;
constexpr unsigned kCacheBlocks = 64;

struct Input {
  std::string dir, path;
  unsigned long long size = 0;
  bool ok = false;
  Input() {
    std::string pattern = vxbench::benchPath("vxcoldreadXXXXXX");
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    path = dir + "/cold.bin";
    size = envNumber("VX_BENCH_MIB", 256) << 20;
    ok = vxbench::writePlainFile(path, size);
  }
  ~Input() {
    if (!path.empty()) ::unlink(path.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

Input& input() {
  static Input in;
  return in;
}

void drop(std::string const& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// What both sides compute: the first and last 8 bytes of every request.
struct Sum {
  unsigned long long value = 0, bytes = 0;
  void add(unsigned char const* p, size_t n) {
    uint64_t a = 0, b = 0;
    memcpy(&a, p, n < 8 ? n : 8);
    memcpy(&b, p + (n < 8 ? 0 : n - 8), n < 8 ? n : 8);
    value = value * 1000003u + (a ^ (b << 1));
    bytes += n;
  }
};

bool libraryPass(std::string const& path, unsigned long long size, unsigned request, std::vector<unsigned char>& buf,
                 Sum& sum, unsigned long long limit) {
  FsFileIO f("coldread", path.c_str(), BasicIOTypes::ro);
  f.setCacheBlockCount(kCacheBlocks);
  f.setLookAhead(kLookAhead);
  unsigned long long end = std::min(size, limit);
  for (unsigned long long at = 0; at < end; at += request) {
    unsigned n = static_cast<unsigned>(std::min<unsigned long long>(request, end - at));
    if (f.read(buf.data(), static_cast<int>(n)) != static_cast<int>(n)) return false;
    sum.add(buf.data(), n);
  }
  return true;
}

bool preadPass(std::string const& path, unsigned long long size, unsigned request, std::vector<unsigned char>& buf,
               Sum& sum) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (unsigned long long at = 0; at < size && ok; at += request) {
    unsigned n = static_cast<unsigned>(std::min<unsigned long long>(request, size - at));
    ok = ::pread(fd, buf.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    if (ok) sum.add(buf.data(), n);
  }
  ::close(fd);
  return ok;
}

// Seconds on a CPU and seconds ready to run but waiting for one, of the
// calling thread or of every thread of the process.
struct SchedTimes {
  double cpu = 0, wait = 0;
};

SchedTimes schedTimes(bool allThreads) {
  SchedTimes t;
  auto add = [&t](std::string const& file) {
    std::ifstream in(file);
    double cpuNs = 0, waitNs = 0;
    if (in >> cpuNs >> waitNs) {
      t.cpu += cpuNs / 1e9;
      t.wait += waitNs / 1e9;
    }
  };
  if (!allThreads) {
    add("/proc/thread-self/schedstat");
    return t;
  }
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') add(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    ::closedir(dir);
  }
  return t;
}

// Where one pass's time went (see the counters above).
struct PassTimes {
  double cpu = 0, runq = 0, blocked = 0, helpers = 0;
  template <class F>
  double time(F&& pass) {
    SchedTimes self0 = schedTimes(false), all0 = schedTimes(true);
    double wall = seconds(pass);
    SchedTimes self1 = schedTimes(false), all1 = schedTimes(true);
    double c = self1.cpu - self0.cpu, w = self1.wait - self0.wait;
    cpu += c;
    runq += w;
    blocked += std::max(0.0, wall - c - w);
    helpers += std::max(0.0, (all1.cpu - all0.cpu) - c);
    return wall;
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_ColdSeq_ReadAhead(benchmark::State& state) {
  forceMediaUtilLink();
  _posixInit();
  obufConfigGeneric();
  Input& in = input();
  if (!in.ok) return state.SkipWithError("cannot make the input file");
  unsigned request = static_cast<unsigned>(state.range(0));
  std::vector<unsigned char> buf(request);
  {
    // The first file object of the file, untimed.
    Sum ignored;
    libraryPass(in.path, in.size, request, buf, ignored, 4u << 20);
  }
  double lib = 0, plain = 0;
  PassTimes libTimes, plainTimes;
  std::vector<double> ratios;
  bool libFirst = true;
  std::string error;
  for (auto _ : state) {
    Sum libSum, plainSum;
    double l = 0, p = 0;
    for (int side = 0; side < 2 && error.empty(); ++side) {
      drop(in.path);
      if ((side == 0) == libFirst) {
        bool ok = true;
        l = libTimes.time([&] { ok = libraryPass(in.path, in.size, request, buf, libSum, ~0ull); });
        if (!ok) error = "a library read failed";
      } else {
        bool ok = true;
        p = plainTimes.time([&] { ok = preadPass(in.path, in.size, request, buf, plainSum); });
        if (!ok) error = "a pread failed";
      }
    }
    if (error.empty() && (libSum.value != plainSum.value || libSum.bytes != plainSum.bytes))
      error = "the library read other bytes than pread";
    if (!error.empty()) break;
    state.SetIterationTime(l);
    lib += l;
    plain += p;
    ratios.push_back(p / l);
    libFirst = !libFirst;
  }
  if (!error.empty()) return state.SkipWithError(error.c_str());
  double mib = static_cast<double>(in.size) / (1 << 20) * static_cast<double>(state.iterations());
  state.counters["lib_MiBps"] = mib / lib;
  state.counters["pread_MiBps"] = mib / plain;
  state.counters["speed_vs_pread"] = plain / lib;
  state.counters["min_vs_pread"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["median_vs_pread"] = median(ratios);
  double passes = static_cast<double>(state.iterations()) / 1e3;
  state.counters["lib_cpu_ms"] = libTimes.cpu / passes;
  state.counters["lib_runq_ms"] = libTimes.runq / passes;
  state.counters["lib_blocked_ms"] = libTimes.blocked / passes;
  state.counters["lib_helpers_cpu_ms"] = libTimes.helpers / passes;
  state.counters["pread_cpu_ms"] = plainTimes.cpu / passes;
  state.counters["pread_runq_ms"] = plainTimes.runq / passes;
  state.counters["pread_blocked_ms"] = plainTimes.blocked / passes;
}
BENCHMARK(BM_ColdSeq_ReadAhead)
    ->Arg(11520)
    ->Arg(65000)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Iterations(static_cast<int>(envNumber("VX_BENCH_ITER", 5)))
    ->Unit(benchmark::kMillisecond);

}  // namespace coldread_bench_detail
