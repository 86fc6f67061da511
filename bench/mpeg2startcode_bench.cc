// nextMpegStartCode against a plain memchr-driven scan for 00 00 01, in the
// same run, over one MPEG-2 video elementary stream in 32 KiB segments.
//
// The input is made here: a short ffmpeg clip (or, without ffmpeg, bytes
// with a start code every 1 to 2 KiB) repeated up to VX_BENCH_M2V_MB
// megabytes (default 200), written to a temporary file with plain pwrite
// and read back with pread. Each iteration times both scans over all the
// bytes and reports the ratio library / plain (below 1: the library is
// faster) and the start codes each found.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codecs/mpeg2/mpegstartcode.h"

namespace {

constexpr size_t kSegment = 32u << 10;

size_t targetBytes() { return vxbench::envNumber("VX_BENCH_M2V_MB", 200) << 20; }

// One clip's bytes from ffmpeg, or synthetic slices when it is missing.
std::string clip(std::string const& dir) {
  std::string bytes = vxbench::ffmpegOutput(
      "-f lavfi -i testsrc=size=720x576:rate=25 -t 4 -b:v 15M -c:v mpeg2video -f mpeg2video", dir + "/clip.m2v");
  if (bytes.size() < 4096) {
    std::mt19937 rng(19);
    bytes.clear();
    while (bytes.size() < (8u << 20)) {
      bytes += std::string("\0\0\1", 3) + static_cast<char>(1 + rng() % 0xAF);
      size_t n = 1024 + rng() % 1024;
      for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng() % 2 ? 0x40 + rng() % 0x80 : rng() & 0xFF);
    }
  }
  return bytes;
}

struct Input {
  std::vector<unsigned char> flat;
  std::vector<simpleSgl_s> segs;

  Input() {
    char dir[] = "/tmp/m2vbenchXXXXXX";
    if (!mkdtemp(dir)) return;
    std::string one = clip(dir);
    size_t total = targetBytes();
    std::string path = std::string(dir) + "/stream.m2v";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    for (size_t at = 0; fd >= 0 && at < total;) {
      size_t n = std::min(one.size(), total - at);
      ssize_t w = pwrite(fd, one.data(), n, static_cast<off_t>(at));
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    flat.resize(total);
    size_t got = 0;
    while (fd >= 0 && got < total) {
      ssize_t r = pread(fd, flat.data() + got, total - got, static_cast<off_t>(got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    flat.resize(got);
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    rmdir(dir);
    for (size_t at = 0; at < flat.size(); at += kSegment)
      segs.push_back({flat.data() + at, std::min(kSegment, flat.size() - at)});
  }
};

Input& input() {
  static Input in;
  return in;
}

size_t libraryScan(Input& in) {
  BitChunkParser p(static_cast<unsigned>(in.segs.size()), in.segs.data());
  size_t n = 0;
  while (nextMpegStartCode(p) != 0) ++n;
  return n;
}

// The plain scan: per segment, memchr for each 01 and a look at the two
// bytes before it; the last three bytes of a segment carry into the next.
size_t plainScan(Input& in) {
  size_t n = 0;
  uint32_t carry = 0xFFFFFF;   // the previous segment's last bytes
  for (simpleSgl_s const& s : in.segs) {
    unsigned char const* p = s.start;
    size_t len = s.length;
    size_t i = 0;
    for (; i < len && i < 3; ++i) {
      carry = carry << 8 | p[i];
      if ((carry >> 8) == 1) {
        ++n;
        carry = 0xFFFFFF;
      }
    }
    size_t j = 2;
    while (j + 1 < len) {
      void const* hit = memchr(p + j, 1, len - 1 - j);
      if (!hit) break;
      j = static_cast<size_t>(static_cast<unsigned char const*>(hit) - p);
      if (p[j - 1] == 0 && p[j - 2] == 0) {
        ++n;
        j += 2;
      } else {
        ++j;
      }
    }
    if (len >= 4) carry = static_cast<uint32_t>(p[len - 4]) << 24 | p[len - 3] << 16 | p[len - 2] << 8 | p[len - 1];
  }
  return n;
}

using vxbench::seconds;

void BM_NextMpegStartCode(benchmark::State& state) {
  Input& in = input();
  if (in.flat.empty()) {
    state.SkipWithError("no input");
    return;
  }
  double tl = 0, tp = 0;
  size_t codesLib = 0, codesPlain = 0;
  for (auto _ : state) {
    double l = seconds([&] { codesLib = libraryScan(in); });
    double p = seconds([&] { codesPlain = plainScan(in); });
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  vxbench::reportLibraryToPlain(state, tl, tp, "plain_ms");
  state.counters["codes_library"] = static_cast<double>(codesLib);
  state.counters["codes_plain"] = static_cast<double>(codesPlain);
  state.counters["megabytes"] = static_cast<double>(in.flat.size() >> 20);
  state.SetBytesProcessed(static_cast<int64_t>(in.flat.size()) * state.iterations());
}
BENCHMARK(BM_NextMpegStartCode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
