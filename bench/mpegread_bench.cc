// A host's whole read of an MPEG-2 video elementary stream against ffmpeg's
// copy of the same stream, in the same run.
//
// The input is made here: a short ffmpeg clip (720x576, 25 Hz, 15 Mbit/s,
// GOP of 12 with B pictures) repeated up to VX_BENCH_M2V_MB megabytes
// (default 1536) with plain pwrite, in the benchmarks' folder (VX_BENCH_DIR,
// else TMPDIR, else /tmp), and removed at the end. Each iteration
//   - library: opens the file through the cache of open objects and reads
//     every picture up to the length the movie reports after each one (the
//     clip places it, MediaObj::vsRead reads it): /1 indexes the whole
//     stream first (a request past its end), /0 walks it as the reads go,
//     as a player does; /2 walks it as /0 does with counting at open
//     switched off by name (esCountAtOpenMiB 0; the default counts
//     streams of up to 2 GiB), so that its read_ratio shows whatever the
//     setting;
//   - ffmpeg: "ffmpeg -v error -i <file> -map 0:v -c copy -f data -y /dev/null"
//     (the data muxer takes no stream without the map).
// The two take turns, the one going first alternating, so that both see
// the same load of a shared machine and the same page cache.
// Counters: library_ms, ffmpeg_ms and ratio_library_to_ffmpeg (above 1: the
// library takes longer); open_read_ratio (/1), the bytes the process read
// (its rchar) while opening and indexing the whole stream, over the file's
// size; read_ratio, the same for the whole pass; pictures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "codecs/common/codecmediautil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace mpegread_bench_detail {

using vxbench::seconds;

std::string clip(std::string const& dir) {
  return vxbench::ffmpegOutput("-f lavfi -i testsrc=size=720x576:rate=25 -t 8 -b:v 15M -g 12 -bf 2 -c:v mpeg2video "
                               "-f mpeg2video",
                               dir + "/clip.m2v");
}

using Input = vxbench::RepeatedClipFile;

Input& input() {
  static Input in(vxbench::benchPath("m2vreadXXXXXX"), "stream.m2v", clip,
                  vxbench::envNumber("VX_BENCH_M2V_MB", 1536) << 20);
  return in;
}

struct Pass {
  unsigned long long pictures = 0, bytes = 0;
  unsigned long long openRead = 0, allRead = 0;
  bool ok = false;
};

// Opens the stream and reads every picture up to the length; with
// indexFirst, a request past the end indexes the whole stream first.
Pass readAll(std::string const& path, bool indexFirst) {
  Pass p;
  unsigned long long const before = vxbench::processBytesRead();
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  r.discard();
  MediaClipDesc* clip = obj && obj->getTrack(0u) ? obj->getTrack(0u)->getClip(0) : nullptr;
  if (!clip) {
    if (obj) obj->release();
    return p;
  }
  if (indexFirst) {
    MediaSampleInMovie past;
    clip->getMediaOffset(MediaPlayReq(1ll << 40, 1, MediaAgent(), false), past, r);
    r.discard();
    p.openRead = vxbench::processBytesRead() - before;
  }
  MediaIoBuf buf;
  bool ok = true;
  for (unsigned long long n = 0; ok && n < clip->getLength(); ++n) {
    MediaSampleInMovie where;
    ok = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, r);
    r.discard();
    if (!ok) break;
    OpResult read = obj->vsRead(where, buf);
    ok = read.success();
    read.discard();
    p.bytes += buf.size();
    ++p.pictures;
  }
  p.ok = ok && p.pictures == clip->getLength();
  p.allRead = vxbench::processBytesRead() - before;
  obj->close(nullptr, MediaAgent()).discard();
  obj->release();
  MediaObj::flushAll(nullptr);
  return p;
}

bool ffmpegCopy(std::string const& path) {
  return system(("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -c copy -f data -y /dev/null").c_str()) == 0;
}

void BM_MpegReadEveryPicture(benchmark::State& state) {
  Input& in = input();
  if (in.size == 0) {
    state.SkipWithError("no input (ffmpeg missing?)");
    return;
  }
  double tl = 0, tf = 0;
  Pass last;
  bool first = true;
  for (auto _ : state) {
    double l = 0, f = 0;
    bool copied = true;
    auto library = [&] {
      unsigned const was = CodecMediaUtil::esCountAtOpenMiB.get();
      if (state.range(0) == 2) CodecMediaUtil::esCountAtOpenMiB.set(0u);
      l = seconds([&] { last = readAll(in.path, state.range(0) == 1); });
      CodecMediaUtil::esCountAtOpenMiB.set(was);
    };
    auto ffmpeg = [&] { f = seconds([&] { copied = ffmpegCopy(in.path); }); };
    if (first) {
      library();
      ffmpeg();
    } else {
      ffmpeg();
      library();
    }
    first = !first;
    if (!last.ok || !copied) {
      state.SkipWithError("a pass failed");
      return;
    }
    state.SetIterationTime(l);
    tl += l;
    tf += f;
  }
  vxbench::reportLibraryToPlain(state, tl, tf, "ffmpeg_ms");
  state.counters["ratio_library_to_ffmpeg"] = state.counters["ratio_library_to_plain"];
  state.counters.erase("ratio_library_to_plain");
  state.counters["pictures"] = static_cast<double>(last.pictures);
  state.counters["megabytes"] = static_cast<double>(in.size >> 20);
  if (state.range(0) == 1) state.counters["open_read_ratio"] = static_cast<double>(last.openRead) / static_cast<double>(in.size);
  state.counters["read_ratio"] = static_cast<double>(last.allRead) / static_cast<double>(in.size);
  state.SetBytesProcessed(static_cast<int64_t>(in.size) * state.iterations());
}
BENCHMARK(BM_MpegReadEveryPicture)->Arg(1)->Arg(0)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace mpegread_bench_detail
