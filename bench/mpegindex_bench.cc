// The MPEG-2 picture index against a plain sequential pread of the same
// file, in the same run.
//
// The input is made here: a short ffmpeg clip (720x576, 25 Hz, GOP of 12
// with B pictures) repeated up to VX_BENCH_M2V_MB megabytes (default 200)
// and written with plain pwrite. Each iteration opens the stream as a
// movie and asks for a picture past its end, which indexes every picture
// (offset, size, type, reordering), then reads the whole file with pread
// in 32 KiB pieces, the parser's chunk size. It reports the ratio
// library / plain (above 1: the index costs more than reading) and the
// pictures indexed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/mpegmediafile.h"
#include "fileio/fsfileio.h"
#include "mediaagent.h"

namespace mpegindex_bench_detail {

constexpr size_t kPiece = 32u << 10;

size_t targetBytes() {
  char const* mb = getenv("VX_BENCH_M2V_MB");
  long n = mb ? atol(mb) : 200;
  return static_cast<size_t>(n > 0 ? n : 200) << 20;
}

std::string clip(std::string const& dir) {
  std::string path = dir + "/clip.m2v";
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 4 -b:v 15M "
                    "-g 12 -bf 2 -c:v mpeg2video -f mpeg2video '" + path + "' 2>/dev/null";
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
  size_t clipPictures = 0;

  Input() {
    char d[] = "/tmp/m2vindexXXXXXX";
    if (!mkdtemp(d)) return;
    dir = d;
    std::string one = clip(dir);
    if (one.empty()) return;
    path = dir + "/stream.m2v";
    size_t const total = targetBytes();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // Whole clips only, so that the stream ends with a whole picture.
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

unsigned long long indexAll(Input& in) {
  AutoRefPtr<BasicFileIO> file(new FsFileIO("bench", in.path.c_str(), BasicIOTypes::ro));
  if (!file->open()) return 0;
  OpResult r;
  MpegMediaObj* obj = static_cast<MpegMediaObj*>(MpegMediaObj::openReader(file, r));
  if (!obj) return 0;
  MediaSampleDesc sd;
  OpResult q;
  obj->getMpegTrack()->getMpegLookup()->getMediaOffset(MediaPlayReq(1ll << 40, 1, MediaAgent(), false), sd, q);
  unsigned long long const pictures = obj->getMpegTrack()->getMpegLookup()->getNumEntries();
  obj->release();
  obj->release();
  return pictures;
}

unsigned long long plainRead(Input& in) {
  int fd = open(in.path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<unsigned char> buf(kPiece);
  unsigned long long sum = 0;
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf.data(), kPiece, at)) > 0; at += n) sum += buf[0] + buf[static_cast<size_t>(n) - 1];
  close(fd);
  return sum;
}

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MpegIndexAll(benchmark::State& state) {
  Input& in = input();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  double tl = 0, tp = 0;
  unsigned long long pictures = 0, sum = 0;
  for (auto _ : state) {
    double l = seconds([&] { pictures = indexAll(in); });
    double p = seconds([&] { sum = plainRead(in); });
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  state.counters["library_ms"] = tl * 1e3 / state.iterations();
  state.counters["plain_pread_ms"] = tp * 1e3 / state.iterations();
  state.counters["ratio_library_to_plain"] = tl / tp;
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["megabytes"] = static_cast<double>(in.size >> 20);
  state.SetBytesProcessed(static_cast<int64_t>(in.size) * state.iterations());
}
BENCHMARK(BM_MpegIndexAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace mpegindex_bench_detail
