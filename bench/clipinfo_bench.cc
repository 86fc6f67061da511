// A player's lookups through a clip file against the media layer's own:
// 10,000 CClipFile::getMediaInfo calls (cost control on: the clip's frame
// numbering, the cost tally's frame, the util-frame ids, the history of
// good lookups) on the video track of a 3,000-frame MXF clip made by
// ffmpeg, against 10,000 MediaClipDesc::getMediaOffset calls on the same
// clip of the same movie, in one run. Frames are asked in order, wrapping
// at the clip's end. The clip is vxmedia_clipinfo_3000.mxf in VX_BENCH_DIR,
// TMPDIR or /tmp (made once: 320x240 MPEG-2 at 25 Hz, GOPs of 12 with two
// B pictures, one 24-bit PCM track), kept for later runs. Times are the
// thread's CPU time. Reported: both times per lookup and the ratio of the
// clip's time to the media layer's.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_mxf.h"
#include "bench_util.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfileimpl.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace clipinfo_bench_detail {

constexpr unsigned kFrames = 3000;
constexpr unsigned kLookups = 10000;

std::string const& clipFile() {
  static std::string const path = [] {
    std::string p = vxbench::benchPath("vxmedia_clipinfo_3000.mxf");
    if (vxbench::fileSize(p) > (1ll << 20)) return p;
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                       "sine=sample_rate=48000 -t " + std::to_string(kFrames / 25) +
                       " -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -g 12 -bf 2 -c:a pcm_s24le -f mxf '" + p + "'";
    return system(make.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_GetMediaInfo_vs_GetMediaOffset(benchmark::State& state) {
  std::string const& path = clipFile();
  CClipFile clip(false);
  if (path.empty() || !clip.load(path.c_str(), true, fileTypeUnknown)) {
    state.SkipWithError("no input: ffmpeg could not make it, or it does not load");
    return;
  }
  unsigned length = 0;
  clip.getLength(&length);
  MediaObj::ScopeHold hold = clip.getObj();
  MediaTrackDesc const* track = hold->getTrack(encodeMte(dataTypeVideo, 0));
  MediaClipDesc const* media = track && track->getNumClips() ? track->getClip(0) : nullptr;
  if (length < kFrames || !media) {
    state.SkipWithError("the input is not a 3,000-frame clip");
    return;
  }
  MediaAgent const agent = clip.impl().agent();
  double tc = 0, tm = 0;
  unsigned long long sumC = 0, sumM = 0;
  bool ok = true;
  for (auto _ : state) {
    double const c = vxbench::cpuSeconds([&] {
      for (unsigned i = 0; i < kLookups; ++i) {
        ClipSampleInMovie sample;
        ok = clip.getMediaInfo(ClipPlayReq(vxPlrTrackVideo, 0, i % kFrames, 0, PlayIntRate(1)), sample) && ok;
        sumC += sample.chunks[0].offset;
      }
    });
    double const m = vxbench::cpuSeconds([&] {
      for (unsigned i = 0; i < kLookups; ++i) {
        MediaSampleInMovie sample;
        OpResult result;
        ok = media->getMediaOffset(MediaPlayReq(i % kFrames, 1, agent, false), sample, result) && ok;
        result.discard();
        sumM += sample.chunks[0].offset;
      }
    });
    benchmark::DoNotOptimize(sumC);
    benchmark::DoNotOptimize(sumM);
    tc += c;
    tm += m;
    state.SetIterationTime(c);
  }
  if (!ok || sumC != sumM) {
    state.SkipWithError("the two lookups disagree");
    return;
  }
  double const n = static_cast<double>(state.iterations()) * kLookups;
  state.counters["clip_ns_per_lookup"] = tc * 1e9 / n;
  state.counters["media_ns_per_lookup"] = tm * 1e9 / n;
  state.counters["ratio_clip_to_media"] = tc / tm;
}
BENCHMARK(BM_GetMediaInfo_vs_GetMediaOffset)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace clipinfo_bench_detail
