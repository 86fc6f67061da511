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

#include <string>

#include "bench/bench_util.h"
#include "bufferio/fsfileio.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "mediaagent.h"

namespace mpegindex_bench_detail {

using vxbench::seconds;

constexpr size_t kPiece = 32u << 10;

std::string clip(std::string const& dir) {
  return vxbench::ffmpegOutput("-f lavfi -i testsrc=size=720x576:rate=25 -t 4 -b:v 15M -g 12 -bf 2 -c:v mpeg2video "
                               "-f mpeg2video",
                               dir + "/clip.m2v");
}

using Input = vxbench::RepeatedClipFile;

Input& input() {
  static Input in("/tmp/m2vindexXXXXXX", "stream.m2v", clip, vxbench::envNumber("VX_BENCH_M2V_MB", 200) << 20);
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
    double p = seconds([&] { sum = vxbench::preadWhole(in.path, kPiece); });
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(l);
    tl += l;
    tp += p;
  }
  vxbench::reportLibraryToPlain(state, tl, tp);
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["megabytes"] = static_cast<double>(in.size >> 20);
  state.SetBytesProcessed(static_cast<int64_t>(in.size) * state.iterations());
}
BENCHMARK(BM_MpegIndexAll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace mpegindex_bench_detail
