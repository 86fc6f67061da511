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

#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codecs/tsdemux.h"

namespace tsdemux_bench_detail {

using vxbench::seconds;

constexpr unsigned kRead = 1u << 20;

std::string clip(std::string const& dir) {
  return vxbench::ffmpegOutput("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                               "-t 8 -map 0 -map 1 -b:v 15M -g 12 -c:v mpeg2video -c:a mp2 -f mpegts",
                               dir + "/clip.ts");
}

using Input = vxbench::RepeatedClipFile;

Input& input() {
  static Input in("/tmp/tsdemuxXXXXXX", "stream.ts", clip, vxbench::envNumber("VX_BENCH_TS_MB", 200) << 20);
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
    double p = seconds([&] { sum = vxbench::preadWhole(in.path, kRead); });
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  vxbench::reportLibraryToPlain(state, tl, tp);
  state.counters["video_megabytes"] = static_cast<double>(video >> 20);
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.SetBytesProcessed(static_cast<int64_t>(in.size) * state.iterations());
}
BENCHMARK(BM_TsReadVideoStream)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace tsdemux_bench_detail
