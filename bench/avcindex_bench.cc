// Indexing a raw AVC file against reading it, in the same run: every sample
// of a 200 MB x264 stream described through AvcMediaLookup::getMediaOffset
// (the walk over the whole stream) from a freshly opened reader, against a
// sequential pread of the same file in 1 MiB blocks. For reference the run
// also times the library's file object read in 32 KiB pieces, the reads the
// walk makes (fileio_ms).
//
// The stream is x264's (ffmpeg makes a 720p stream with B-frames and
// access-unit delimiters), repeated with plain pwrite until the file holds
// 200 MB; the library does not write it. The file lies in VX_BENCH_DIR,
// else TMPDIR, else /tmp, and both sides read it from the page cache. Each
// iteration times both sides and reports the ratio index / pread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "codecs/avc/avcmediafile.h"
#include "mediaagent.h"

namespace avcindex_bench {

constexpr unsigned long long kFileBytes = 200ull * 1000 * 1000;

std::string benchDir() {
  char const* dir = getenv("VX_BENCH_DIR");
  if (!dir || !*dir) dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  return dir;
}

std::vector<char> readAll(std::string const& path) {
  std::vector<char> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// The x264 stream, repeated to 200 MB; "" when ffmpeg cannot make it.
std::string const& input() {
  static std::string path = [] {
    std::string seed = benchDir() + "/avcindex_bench_seed.h264";
    std::string out = benchDir() + "/avcindex_bench.h264";
    struct stat st;
    if (getenv("VX_BENCH_REUSE") && stat(out.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) >= kFileBytes)
      return out;
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=1280x720:r=25 -t 6 -pix_fmt yuv420p "
                      "-c:v libx264 -preset veryfast -b:v 40M -bf 2 -g 50 -x264-params aud=1 -f h264 '" +
                      seed + "'";
    if (system(cmd.c_str()) != 0) return std::string();
    std::vector<char> bytes = readAll(seed);
    unlink(seed.c_str());
    if (bytes.empty()) return std::string();
    int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return std::string();
    unsigned long long at = 0;
    bool ok = true;
    while (ok && at < kFileBytes) {
      ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
      at += bytes.size();
    }
    ok = close(fd) == 0 && ok;
    return ok ? out : std::string();
  }();
  return path;
}

void BM_IndexEverySample(benchmark::State& state) {
  std::string const& path = input();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  unsigned long long samples = 0, fileBytes = 0, sum = 0;
  double ti = 0, tp = 0, tf = 0;
  std::vector<unsigned char> block(1 << 20);
  for (auto _ : state) {
    double i = vxbench::seconds([&] {
      AutoRefPtr<BasicFileIO> file(new FsFileIO("avcindex_bench", path.c_str(), BasicIOTypes::ro));
      file->open();
      OpResult r;
      MediaObj* obj = AvcMediaObj::openReader(file, r);
      if (!obj) return;
      AvcMediaLookup const& lookup = *static_cast<AvcMediaObj*>(obj)->getAvcTrack()->getAvcLookup();
      MediaSampleDesc desc;
      OpResult rr;
      samples = 0;
      while (lookup.getMediaOffset(MediaPlayReq(static_cast<long long>(samples), 1, MediaAgent(), false, false), desc,
                                   rr))
        ++samples;
      obj->release();
      obj->release();
    });
    double p = vxbench::seconds([&] {
      int fd = open(path.c_str(), O_RDONLY);
      fileBytes = 0;
      for (ssize_t n; (n = pread(fd, block.data(), block.size(), static_cast<off_t>(fileBytes))) > 0;) {
        fileBytes += static_cast<unsigned long long>(n);
        sum += block[0];
      }
      close(fd);
    });
    // The library's file object read in 32 KiB pieces, as the walk reads it.
    double f = vxbench::seconds([&] {
      AutoRefPtr<BasicFileIO> file(new FsFileIO("avcindex_bench", path.c_str(), BasicIOTypes::ro));
      file->open();
      unsigned long long at = 0;
      for (int n; (n = file->read(at, block.data(), 32768)) > 0;) {
        at += static_cast<unsigned long long>(n);
        sum += block[0];
      }
    });
    state.SetIterationTime(i);
    ti += i;
    tp += p;
    tf += f;
  }
  benchmark::DoNotOptimize(sum);
  if (samples == 0) state.SkipWithError("nothing indexed");
  state.counters["index_ms"] = ti * 1e3 / state.iterations();
  state.counters["pread_ms"] = tp * 1e3 / state.iterations();
  state.counters["fileio_ms"] = tf * 1e3 / state.iterations();
  state.counters["ratio_index_to_pread"] = ti / tp;
  state.counters["samples"] = static_cast<double>(samples);
  state.SetBytesProcessed(static_cast<int64_t>(fileBytes) * state.iterations());
}

BENCHMARK(BM_IndexEverySample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace avcindex_bench
