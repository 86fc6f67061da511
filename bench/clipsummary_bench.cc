// A clip list's cost: CClipFile::getClipSummary of 1,000 clips answered
// from their current stored records, against the same 1,000 summaries
// computed again from the movies (the "noFsUserData" bit of clipFileDebug
// makes every call load its movie, compute, and store the record again), in
// one run. Each call is made on a fresh handle with the clip's path, as a
// clip list makes it. The clips are 1,000 copies of one small QuickTime
// movie made by ffmpeg (320x240 MPEG-2 at 29.97 Hz, 1 s, one stereo 24-bit
// PCM track) in VX_BENCH_DIR, TMPDIR or /tmp, kept for later runs. Times are
// wall-clock: a summary from a record is a side-file read. Reported: both
// times per clip and the ratio of the record's time to the movie's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipsummary.h"

namespace clipsummary_bench_detail {

constexpr unsigned kClips = 1000;
constexpr unsigned kNoFsUserDataBit = 10;

long long sizeOf(std::string const& path) {
  std::error_code ec;
  auto const n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

std::vector<std::string> const& clipFiles() {
  static std::vector<std::string> const files = [] {
    std::vector<std::string> out;
    std::string const dir = vxbench::benchPath("vxmedia_clipsummary_1000");
    std::string const source = dir + "/source.mov";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (sizeOf(source) <= 0) {
      std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -f lavfi -i "
                         "sine=sample_rate=48000 -t 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 4M -g 12 -bf 2 "
                         "-c:a pcm_s24le -ac 2 -f mov '" + source + "'";
      if (system(make.c_str()) != 0) return out;
    }
    for (unsigned i = 0; i < kClips; ++i) {
      std::string const clip = dir + "/clip" + std::to_string(i) + ".mov";
      if (sizeOf(clip) != sizeOf(source) &&
          !std::filesystem::copy_file(source, clip, std::filesystem::copy_options::overwrite_existing, ec))
        return std::vector<std::string>();
      out.push_back(clip);
    }
    return out;
  }();
  return files;
}

// The summaries of every clip; false when one fails or is answered stale.
bool summariseAll(std::vector<std::string> const& files, unsigned long long& check) {
  bool ok = true;
  for (std::string const& path : files) {
    CClipFile clip(false);
    ClipSummary summary;
    bool stale = true;
    ok = clip.getClipSummary(summary, path.c_str(), CClipFile::loadIfStale, &stale) && !stale && ok;
    check += summary.lastFrame + summary.numAudioTracks + summary.tracks[0].width;
  }
  return ok;
}

void BM_ClipSummary_FromRecord_vs_FromMovie(benchmark::State& state) {
  std::vector<std::string> const& files = clipFiles();
  if (files.size() != kClips) {
    state.SkipWithError("no input: ffmpeg could not make it, or it could not be copied");
    return;
  }
  unsigned long long fromRecord = 0, fromMovie = 0;
  // Every clip gets its current record first.
  bool ok = summariseAll(files, fromRecord);
  fromRecord = 0;
  double tr = 0, tm = 0;
  for (auto _ : state) {
    double const r = vxbench::seconds([&] { ok = summariseAll(files, fromRecord) && ok; });
    clipFileDebug.setBit(kNoFsUserDataBit);
    double const m = vxbench::seconds([&] { ok = summariseAll(files, fromMovie) && ok; });
    clipFileDebug.clearBit(kNoFsUserDataBit);
    tr += r;
    tm += m;
    state.SetIterationTime(r);
  }
  if (!ok || fromRecord != fromMovie) {
    state.SkipWithError("a summary failed, or the two ways disagree");
    return;
  }
  double const n = static_cast<double>(state.iterations()) * kClips;
  state.counters["record_us_per_clip"] = tr * 1e6 / n;
  state.counters["movie_us_per_clip"] = tm * 1e6 / n;
  state.counters["ratio_record_to_movie"] = tr / tm;
}
BENCHMARK(BM_ClipSummary_FromRecord_vs_FromMovie)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace clipsummary_bench_detail
