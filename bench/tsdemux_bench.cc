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
//
// BM_TsOpenAndWalk opens a larger file (VX_BENCH_TS_WALK_MB, default 1024)
// and reads each of its streams to the end (MPEG audio as carried), against
// "ffprobe -show_packets" of the same file in the same run; it reports the
// bytes read to open over the file's size. BM_TsRandomReads reads 64 KiB at
// random offsets of the video stream (after one pass over it, not timed)
// against pread of 64 KiB at random offsets of the file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mpegts/tsdemux.h"
#include "mpegts/tsdemuximpl.h"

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

unsigned long long readVideoOf(TsDemux& demux) {
  std::vector<unsigned char> buf(kRead);
  unsigned long long at = 0;
  for (unsigned n; (n = demux.readStream(0, 0, buf.data(), at, kRead)) > 0; at += n)
    if (n < kRead) {
      at += n;
      break;
    }
  return at;
}

unsigned long long readVideo(Input& in) {
  TsDemux demux;
  if (!demux.open(in.path.c_str())) return 0;
  return readVideoOf(demux);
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

Input& largeInput() {
  static Input in("/tmp/tsdemuxXXXXXX", "large.ts", clip, vxbench::envNumber("VX_BENCH_TS_WALK_MB", 1024) << 20);
  return in;
}

// Every stream of the first program read to its end; the bytes delivered.
unsigned long long walkAll(TsDemux& demux) {
  std::vector<unsigned char> buf(kRead);
  unsigned long long total = 0;
  for (int s = 0; s < demux.getStreamCount(0); ++s) {
    unsigned long long at = 0;
    for (unsigned n; (n = demux.readStream(0, s, buf.data(), at, kRead)) > 0;) {
      at += n;
      if (n < kRead) break;
    }
    total += at;
  }
  return total;
}

void BM_TsOpenAndWalk(benchmark::State& state) {
  Input& in = largeInput();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  double tl = 0, tf = 0;
  unsigned long long delivered = 0, openBytes = 0;
  std::string const probe = "ffprobe -v error -show_packets -of compact '" + in.path + "' >/dev/null 2>&1";
  for (auto _ : state) {
    double l = seconds([&] {
      TsDemux demux;
      demux.setDecodeMp2(false);
      if (!demux.open(in.path.c_str())) return;
      openBytes = demux.impl().openBytesRead;
      delivered = walkAll(demux);
    });
    double f = seconds([&] { benchmark::DoNotOptimize(system(probe.c_str())); });
    state.SetIterationTime(l);
    tl += l;
    tf += f;
  }
  vxbench::reportLibraryToPlain(state, tl, tf, "ffprobe_show_packets_ms");
  state.counters["delivered_megabytes"] = static_cast<double>(delivered >> 20);
  state.counters["file_megabytes"] = static_cast<double>(in.size >> 20);
  state.counters["open_bytes_over_file_size"] = static_cast<double>(openBytes) / static_cast<double>(in.size);
}
BENCHMARK(BM_TsOpenAndWalk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TsRandomReads(benchmark::State& state) {
  Input& in = largeInput();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  constexpr unsigned kPiece = 64 << 10;
  constexpr int kReads = 2000;
  TsDemux demux;
  if (!demux.open(in.path.c_str())) {
    state.SkipWithError("cannot open");
    return;
  }
  unsigned long long const length = readVideoOf(demux);
  int fd = open(in.path.c_str(), O_RDONLY);
  std::vector<unsigned char> buf(kPiece);
  std::mt19937_64 random(11);
  double tl = 0, tp = 0;
  for (auto _ : state) {
    double l = seconds([&] {
      for (int i = 0; i < kReads; ++i) demux.readStream(0, 0, buf.data(), random() % (length - kPiece), kPiece);
    });
    double p = seconds([&] {
      for (int i = 0; i < kReads; ++i)
        benchmark::DoNotOptimize(pread(fd, buf.data(), kPiece, static_cast<off_t>(random() % (in.size - kPiece))));
    });
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  if (fd >= 0) close(fd);
  vxbench::reportLibraryToPlain(state, tl, tp);
  state.counters["reads_per_second"] = kReads * static_cast<double>(state.iterations()) / tl;
}
BENCHMARK(BM_TsRandomReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace tsdemux_bench_detail
