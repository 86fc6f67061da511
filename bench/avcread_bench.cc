// Reading a 1 GiB H.264 elementary stream as a host does, against ffmpeg in
// the same run: the AVC reader opens the file (AvcMediaObj::openReader),
// then every sample is placed by the clip (getMediaOffset, which walks the
// stream as far as it needs) and read (vsRead); against
// "ffmpeg -v error -i f.h264 -c copy -f data -y /dev/null", which parses the
// same stream into the same packets and copies them. Each iteration times
// both and reports the ratio reader / ffmpeg (goal: at most 1). /0 opens
// the stream as it is, within the bound of counting at open, so that
// opening walks it whole; /1 opens it as a stream over the bound
// (esCountAtOpenMiB 0), the way a stream over 2 GiB is read, indexed as the
// reads go, so that whether the walk and the reads read the file once
// shows without a 2 GiB input.
//
// It also reports what the reader reads of the file, from the process's
// read count (/proc/self/io, rchar; nothing else reads meanwhile), as
// multiples of the file's size: to open (open_read_x_file); to open and
// place every sample (index_read_x_file, an untimed pass of its own: the
// file is walked once); and in all in the timed pass (read_ratio; /1: goal
// at most 1.1, the samples' reads find their bytes among those the walk
// has just read).
//
// The stream is x264's (ffmpeg makes 10 s of 720p25 at 8 Mbit/s with
// B-frames), repeated with plain writes until the file holds 1 GiB; the
// library does not write it. The file lies in VX_BENCH_DIR, else TMPDIR,
// else /tmp, and is deleted when the program ends (VX_BENCH_REUSE keeps and
// reuses it). Both sides read it from the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/avc/avcmediafile.h"
#include "mediaagent.h"

namespace avcread_bench {

constexpr unsigned long long kFileBytes = 1ull << 30;

std::string benchDir() {
  char const* dir = getenv("VX_BENCH_DIR");
  if (!dir || !*dir) dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  return dir;
}

std::vector<char> readAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deletes the input when the program ends.
struct Input {
  std::string path;
  ~Input() {
    if (!path.empty() && !getenv("VX_BENCH_REUSE")) unlink(path.c_str());
  }
};

// The x264 stream, repeated to 1 GiB; "" when ffmpeg cannot make it.
std::string const& input() {
  static Input in;
  static bool made = false;
  if (made) return in.path;
  made = true;
  std::string seed = benchDir() + "/avcread_bench_seed.h264";
  std::string out = benchDir() + "/avcread_bench.h264";
  struct stat st;
  if (getenv("VX_BENCH_REUSE") && stat(out.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) >= kFileBytes) {
    in.path = out;
    return in.path;
  }
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1280x720:r=25 -t 10 -pix_fmt yuv420p "
                    "-c:v libx264 -preset veryfast -b:v 8M -bf 3 -g 50 -f h264 '" + seed + "'";
  if (system(cmd.c_str()) != 0) return in.path;
  std::vector<char> bytes = readAll(seed);
  unlink(seed.c_str());
  if (bytes.empty()) return in.path;
  int fd = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return in.path;
  in.path = out;
  unsigned long long at = 0;
  bool ok = true;
  while (ok && at < kFileBytes) {
    ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
    at += bytes.size();
  }
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(out.c_str());
    in.path.clear();
  }
  return in.path;
}

void BM_ReadEverySampleAgainstFfmpeg(benchmark::State& state) {
  std::string const& path = input();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  struct stat st;
  stat(path.c_str(), &st);
  double const fileBytes = static_cast<double>(st.st_size);
  // The data muxer takes no stream unless one is mapped to it.
  std::string const ffmpeg = "ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f data -y /dev/null";
  unsigned long long samples = 0, sum = 0, openRead = 0, indexRead = 0, allRead = 0;
  double tl = 0, tf = 0;
  bool failed = false;
  // /0 counts the stream at open, as a host that asks for it does; /1
  // keeps the default: nothing is counted at open, the stream is indexed
  // as the reads go.
  unsigned const bound = CodecMediaUtil::esCountAtOpenMiB.get();
  CodecMediaUtil::esCountAtOpenMiB.set(state.range(0) == 1 ? 0u : 2048u);
  for (auto _ : state) {
    double l = vxbench::seconds([&] {
      unsigned long long before = vxbench::processBytesRead();
      AutoRefPtr<BasicFileIO> file(new FsFileIO("avcread_bench", path.c_str(), BasicIOTypes::ro));
      file->open();
      OpResult r;
      MediaObj* obj = AvcMediaObj::openReader(file, r);
      if (!obj) {
        failed = true;
        return;
      }
      openRead = vxbench::processBytesRead() - before;
      MediaClipDesc const* clip = obj->getTrack(0)->getClip(0);
      MediaSampleInMovie where;
      MediaIoBuf buf;
      samples = 0;
      for (;; ++samples) {
        OpResult placed;
        if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(samples), 1, MediaAgent(), false, false), where,
                                  placed))
          break;
        OpResult io = obj->vsRead(where, buf);
        if (!io) {
          io.discard();
          failed = true;
          break;
        }
        sum += buf.size() ? buf.getMem()[buf.size() - 1] : 0;
      }
      allRead = vxbench::processBytesRead() - before;
      obj->release();
      obj->release();
    });
    // Untimed: what opening and placing every sample read, without the
    // samples' own reads.
    {
      unsigned long long before = vxbench::processBytesRead();
      AutoRefPtr<BasicFileIO> file(new FsFileIO("avcread_bench", path.c_str(), BasicIOTypes::ro));
      file->open();
      OpResult r;
      MediaObj* obj = AvcMediaObj::openReader(file, r);
      if (obj) {
        MediaClipDesc const* clip = obj->getTrack(0)->getClip(0);
        MediaSampleInMovie where;
        OpResult placed;
        for (long long s = 0; clip->getMediaOffset(MediaPlayReq(s, 1, MediaAgent(), false, false), where, placed); ++s) {
        }
        obj->release();
        obj->release();
      }
      indexRead = vxbench::processBytesRead() - before;
    }
    double f = vxbench::seconds([&] {
      if (system(ffmpeg.c_str()) != 0) failed = true;
    });
    state.SetIterationTime(l);
    tl += l;
    tf += f;
  }
  CodecMediaUtil::esCountAtOpenMiB.set(bound);
  benchmark::DoNotOptimize(sum);
  if (failed || samples == 0) state.SkipWithError("the reader or ffmpeg failed");
  double n = static_cast<double>(state.iterations());
  state.counters["reader_ms"] = tl * 1e3 / n;
  state.counters["ffmpeg_ms"] = tf * 1e3 / n;
  state.counters["ratio_reader_to_ffmpeg"] = tl / tf;
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["open_read_x_file"] = static_cast<double>(openRead) / fileBytes;
  state.counters["index_read_x_file"] = static_cast<double>(indexRead) / fileBytes;
  state.counters["read_ratio"] = static_cast<double>(allRead) / fileBytes;
  state.SetBytesProcessed(static_cast<int64_t>(fileBytes) * state.iterations());
}

BENCHMARK(BM_ReadEverySampleAgainstFfmpeg)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace avcread_bench
