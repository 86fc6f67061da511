// Extraction of neutral VANC frames from an MPEG-2 clip against reading the
// same sample heads plainly: one ClipExtractFrameData call for 512 frames
// of type 11 (the clip opened by name, each sample read whole from its
// media file and its picture user data searched), against pread of the
// first 6500 bytes of the same 512 samples from a descriptor opened once.
// The clip is vxmedia_clipdata_525.mov in VX_BENCH_DIR, TMPDIR or /tmp
// (made once: 720x480 MPEG-2 at 29.97 Hz, GOPs of 12 with two B
// pictures), kept for later runs. Times are the thread's CPU time. Reported: both
// times per call and the ratio of the library's to the plain reads'.
//
// The same for DVCPRO HD: type 11 from 512 frames of vxmedia_clipdata_dvhd.dv
// (1440x1080 at 25 Hz, 576,000-byte frames; each frame read whole and its
// VAUX blocks walked) against pread of the same whole frames.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "clipdata/clipdataaccess.h"
#include "clipfile/clipfile.h"

namespace clipdata_bench_detail {

constexpr unsigned kFrames = 512;
constexpr unsigned kHead = 6500;

std::string const& clipFile() {
  static std::string const path = [] {
    std::string p = vxbench::benchPath("vxmedia_clipdata_525.mov");
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && st.st_size > (1ll << 20)) return p;
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 18 "
                       "-c:v mpeg2video -b:v 4M -g 12 -bf 2 -f mov '" + p + "'";
    return system(make.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_ClipExtractVanc_vs_PreadHeads(benchmark::State& state) {
  std::string const& path = clipFile();
  CClipFile clip(false);
  if (path.empty() || !clip.load(path.c_str(), true, fileTypeUnknown)) {
    state.SkipWithError("no input: ffmpeg could not make it, or it does not load");
    return;
  }
  // The places of the samples the walk reads, found once.
  std::vector<unsigned long long> offsets;
  for (unsigned f = 0; f < kFrames; ++f) {
    ClipSampleInMovie sample;
    if (!clip.getMediaInfo(ClipPlayReq(vxPlrTrackVideo, 0, f, 0, PlayRate(PlayRate::Integer(1))), sample)) break;
    offsets.push_back(sample.chunks[0].offset);
  }
  if (offsets.size() != kFrames) {
    state.SkipWithError("the input has fewer than 512 frames");
    return;
  }
  std::vector<unsigned char> buffer(kFrames * 64);
  std::vector<unsigned char> head(kHead);
  double tl = 0, tp = 0;
  bool ok = true;
  unsigned long long sum = 0;
  for (auto _ : state) {
    double const l = vxbench::cpuSeconds([&] {
      unsigned size = static_cast<unsigned>(buffer.size());
      ok = ClipExtractFrameData(path.c_str(), vxPlrClipDataVanc, 0, 0, kFrames, buffer.data(), &size, nullptr) == 0 &&
           size == kFrames * 6 && ok;
    });
    double const p = vxbench::cpuSeconds([&] {
      int fd = open(path.c_str(), O_RDONLY);
      for (unsigned long long at : offsets) {
        ssize_t n = pread(fd, head.data(), kHead, static_cast<off_t>(at));
        if (n > 0) sum += head[0];
      }
      close(fd);
    });
    benchmark::DoNotOptimize(sum);
    tl += l;
    tp += p;
    state.SetIterationTime(l);
  }
  if (!ok) {
    state.SkipWithError("the extraction failed");
    return;
  }
  vxbench::reportLibraryToPlain(state, tl, tp);
}
BENCHMARK(BM_ClipExtractVanc_vs_PreadHeads)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

std::string const& dvClipFile() {
  static std::string const path = [] {
    std::string p = vxbench::benchPath("vxmedia_clipdata_dvhd.dv");
    struct stat st;
    if (stat(p.c_str(), &st) == 0 && st.st_size >= 512ll * 576000) return p;
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 520 "
                       "-c:v dvvideo -pix_fmt yuv422p -f dv '" + p + "'";
    return system(make.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_ClipExtractDvVanc_vs_PreadFrames(benchmark::State& state) {
  std::string const& path = dvClipFile();
  CClipFile clip(false);
  if (path.empty() || !clip.load(path.c_str(), true, fileTypeUnknown)) {
    state.SkipWithError("no input: ffmpeg could not make it, or it does not load");
    return;
  }
  std::vector<unsigned long long> offsets;
  unsigned frameSize = 0;
  for (unsigned f = 0; f < kFrames; ++f) {
    ClipSampleInMovie sample;
    if (!clip.getMediaInfo(ClipPlayReq(vxPlrTrackVideo, 0, f, 0, PlayRate(PlayRate::Integer(1))), sample)) break;
    offsets.push_back(sample.chunks[0].offset);
    frameSize = sample.info.getSize();
  }
  if (offsets.size() != kFrames || frameSize == 0) {
    state.SkipWithError("the input has fewer than 512 frames");
    return;
  }
  std::vector<unsigned char> buffer(kFrames * 64);
  std::vector<unsigned char> frame(frameSize);
  double tl = 0, tp = 0;
  bool ok = true;
  unsigned long long sum = 0;
  for (auto _ : state) {
    double const l = vxbench::cpuSeconds([&] {
      unsigned size = static_cast<unsigned>(buffer.size());
      ok = ClipExtractFrameData(path.c_str(), vxPlrClipDataVanc, 0, 0, kFrames, buffer.data(), &size, nullptr) == 0 &&
           size == kFrames * 6 && ok;
    });
    double const p = vxbench::cpuSeconds([&] {
      int fd = open(path.c_str(), O_RDONLY);
      for (unsigned long long at : offsets) {
        ssize_t n = pread(fd, frame.data(), frameSize, static_cast<off_t>(at));
        if (n > 0) sum += frame[0];
      }
      close(fd);
    });
    benchmark::DoNotOptimize(sum);
    tl += l;
    tp += p;
    state.SetIterationTime(l);
  }
  if (!ok) {
    state.SkipWithError("the extraction failed");
    return;
  }
  vxbench::reportLibraryToPlain(state, tl, tp);
}
BENCHMARK(BM_ClipExtractDvVanc_vs_PreadFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace clipdata_bench_detail
