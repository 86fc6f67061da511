// The transport-stream demultiplexer's video byte stream against a plain
// pread of the whole file, in the same run.
//
// The input is made here: a short ffmpeg transport stream (720x576 MPEG-2
// video at 15 Mbit/s with MP2 audio) repeated up to VX_BENCH_TS_MB
// megabytes (default 200) and written with plain pwrite. Each iteration
// opens a demultiplexer on the file and reads the video stream with
// readStream in 1 MiB reads to its end, then reads the whole file with
// pread in 1 MiB reads. It reports the ratio library / plain and the
// video bytes delivered.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/tsdemux.h"

namespace tsdemux_bench_detail {

constexpr unsigned kRead = 1u << 20;

size_t targetBytes() {
  char const* mb = getenv("VX_BENCH_TS_MB");
  long n = mb ? atol(mb) : 200;
  return static_cast<size_t>(n > 0 ? n : 200) << 20;
}

std::string clip(std::string const& dir) {
  std::string path = dir + "/clip.ts";
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 "
                    "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 -map 0 -map 1 -b:v 15M -g 12 "
                    "-c:v mpeg2video -c:a mp2 -f mpegts '" + path + "' 2>/dev/null";
  std::string bytes;
  if (system(cmd.c_str()) != 0) return bytes;
  int fd = open(path.c_str(), O_RDONLY);
  char buf[1 << 16];
  for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return bytes;
}

struct Input {
  std::string dir;
  std::string path;
  size_t size = 0;

  Input() {
    char d[] = "/tmp/tsdemuxXXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    std::string one = clip(dir);
    if (one.empty()) return;
    path = dir + "/stream.ts";
    size_t const total = targetBytes();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (size_t at = 0; fd >= 0 && at + one.size() <= total;) {
      ssize_t w = pwrite(fd, one.data(), one.size(), static_cast<off_t>(at));
      if (w != static_cast<ssize_t>(one.size())) break;
      at += one.size();
      size = at;
    }
    if (fd >= 0) close(fd);
  }
  ~Input() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

Input& input() {
  static Input in;
  return in;
}

unsigned long long readVideo(Input& in) {
  TsDemux demux;
  if (!demux.open(in.path.c_str())) return 0;
  std::vector<unsigned char> buf(kRead);
  unsigned long long at = 0;
  for (unsigned n; (n = demux.readStream(0, 0, buf.data(), at, kRead)) > 0; at += n)
    if (n < kRead) {
      at += n;
      break;
    }
  return at;
}

unsigned long long plainRead(Input& in) {
  int fd = open(in.path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(kRead);
  unsigned long long sum = 0;
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf.data(), kRead, at)) > 0; at += n) sum += buf[0] + buf[static_cast<size_t>(n) - 1];
  close(fd);
  return sum;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_TsReadVideoStream(benchmark::State& state) {
  Input& in = input();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  double tl = 0, tp = 0;
  unsigned long long video = 0, sum = 0;
  for (auto _ : state) {
    double l = seconds([&] { video = readVideo(in); });
    double p = seconds([&] { sum = plainRead(in); });
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  state.counters["library_ms"] = tl * 1e3 / state.iterations();
  state.counters["plain_pread_ms"] = tp * 1e3 / state.iterations();
  state.counters["ratio_library_to_plain"] = tl / tp;
  state.counters["video_megabytes"] = static_cast<double>(video >> 20);
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.SetBytesProcessed(static_cast<int64_t>(in.size) * state.iterations());
}
BENCHMARK(BM_TsReadVideoStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace tsdemux_bench_detail
