// Opening an elementary stream (MPEG-2 video, AVC) whose frames are all
// counted when it opens (esCountAtOpenMiB raised, as a host that wants the
// count at open does), against ffprobe listing the same file's packets
// ("ffprobe -show_packets", spawned in the same run): a host that wants the
// exact length at open pays this, ffprobe is what it would run otherwise.
//
// The inputs are made here: a short ffmpeg clip (MPEG-2 at 720x576, x264
// at 1280x720, both with B pictures) repeated up to VX_BENCH_ES_MB
// megabytes (default 200) with plain pwrite, read from the page cache. Each
// iteration opens the stream as a movie and asks its length, which must be
// final; it reports the ratio open / ffprobe (ratio_library_to_plain), the
// frames, and the open with counting switched off (estimate_open_ms: the
// first frames only) for reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_util.h"
#include "bufferio/fsfileio.h"
#include "codecs/avc/avcmediafile.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/mpeg2/mpegmediafile.h"

namespace esopen_bench_detail {

using vxbench::seconds;
using Input = vxbench::RepeatedClipFile;
using Opener = MediaObj* (*)(AutoRefPtr<BasicFileIO>, OpResult&);

size_t total() { return vxbench::envNumber("VX_BENCH_ES_MB", 200) << 20; }

Input& mpegInput() {
  static Input in("/tmp/esopenXXXXXX", "stream.m2v",
                  [](std::string const& dir) {
                    return vxbench::ffmpegOutput("-f lavfi -i testsrc=size=720x576:rate=25 -t 4 -b:v 15M -g 12 -bf 2 "
                                                 "-c:v mpeg2video -f mpeg2video",
                                                 dir + "/clip.m2v");
                  },
                  total());
  return in;
}

Input& avcInput() {
  static Input in("/tmp/esopenXXXXXX", "stream.h264",
                  [](std::string const& dir) {
                    return vxbench::ffmpegOutput("-f lavfi -i testsrc=s=1280x720:r=25 -t 6 -pix_fmt yuv420p -c:v libx264 "
                                                 "-preset veryfast -b:v 40M -bf 2 -g 50 -f h264",
                                                 dir + "/clip.h264");
                  },
                  total());
  return in;
}

// Opens the stream and asks its length; the frames when the length is
// final, else 0.
unsigned long long openAndCount(std::string const& path, Opener open, bool& final) {
  AutoRefPtr<BasicFileIO> file(new FsFileIO("bench", path.c_str(), BasicIOTypes::ro));
  final = false;
  if (!file->open()) return 0;
  OpResult r;
  MediaObj* obj = open(file, r);
  r.discard();
  if (!obj) return 0;
  unsigned long long length = 0;
  final = obj->getFinalFrameLength(length);
  if (!final) length = obj->getFrameLength();
  obj->release();
  obj->release();
  return length;
}

void run(benchmark::State& state, Input& in, Opener open) {
  if (in.size == 0) return state.SkipWithError("no input (ffmpeg missing?)");
  std::string const probe = "ffprobe -v error -show_packets -of compact '" + in.path + "' >/dev/null 2>&1";
  double tl = 0, tf = 0, te = 0;
  unsigned long long frames = 0;
  bool final = false, estimated = false;
  for (auto _ : state) {
    // Counting at open is a host's choice (the default estimates).
    double const l = seconds([&] {
      unsigned const was = CodecMediaUtil::esCountAtOpenMiB.get();
      CodecMediaUtil::esCountAtOpenMiB.set(2048u);
      frames = openAndCount(in.path, open, final);
      CodecMediaUtil::esCountAtOpenMiB.set(was);
    });
    double const f = seconds([&] { benchmark::DoNotOptimize(system(probe.c_str())); });
    double const e = seconds([&] {
      unsigned const was = CodecMediaUtil::esCountAtOpenMiB.get();
      CodecMediaUtil::esCountAtOpenMiB.set(0u);
      benchmark::DoNotOptimize(openAndCount(in.path, open, estimated));
      CodecMediaUtil::esCountAtOpenMiB.set(was);
    });
    state.SetIterationTime(l);
    tl += l;
    tf += f;
    te += e;
  }
  if (!final) return state.SkipWithError("the length at open is not final");
  vxbench::reportLibraryToPlain(state, tl, tf, "ffprobe_show_packets_ms");
  state.counters["estimate_open_ms"] = te * 1e3 / static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["megabytes"] = static_cast<double>(in.size >> 20);
}

void BM_MpegOpenCounts(benchmark::State& state) { run(state, mpegInput(), MpegMediaObj::openReader); }
void BM_AvcOpenCounts(benchmark::State& state) { run(state, avcInput(), AvcMediaObj::openReader); }
BENCHMARK(BM_MpegOpenCounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AvcOpenCounts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace esopen_bench_detail
