// DV sound read sample by sample, as a host reads it, against pread of the
// same bytes, measured in one run on a DV25 625/50 file with 48 kHz stereo
// sound made by ffmpeg (VX_BENCH_DV_SECONDS seconds, default 2):
//   BM_DvSoundSampleBySample: for each of the first VX_BENCH_DV_SAMPLES
//     sound samples (default 9,600: five frames; at most the clip's), the
//     clip's getMediaOffset of that one sample and the movie's vsRead of
//     what it places (the frame that holds it), against a pread of the same
//     frame for every sample. Bytes checked against the file.
// Counters: library_ms, plain_pread_ms and ratio_library_to_plain (above 1:
// the library takes longer), and samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "codecs/dv/dvmediafile.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace dvsound_bench {

// The DV file, made once per run; "" when ffmpeg could not make it.
std::string const& input() {
  static std::string const path = [] {
    unsigned long long seconds = vxbench::envNumber("VX_BENCH_DV_SECONDS", 2);
    std::string p = vxbench::benchPath("dvsound_bench.dv");
    std::string bytes = vxbench::ffmpegOutput(
        "-f lavfi -i testsrc=size=720x576:rate=25:duration=" + std::to_string(seconds) +
            " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
            " -map 0 -map 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv",
        p);
    return !bytes.empty() && vxbench::writeBytes(p, bytes) ? p : std::string();
  }();
  return path;
}

void BM_DvSoundSampleBySample(benchmark::State& state) {
  std::string const& path = input();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the input");
    return;
  }
  AutoRefPtr<BasicFileIO> file(new FsFileIO("dvsound_bench", path.c_str(), BasicIOTypes::ro));
  file->open();
  OpResult r;
  MediaObj* obj = DvMediaObj::openReader(file, r);
  r.discard();
  DvMediaObj* dv = static_cast<DvMediaObj*>(obj);
  MediaClipDesc const* clip = dv && dv->getAudioTrack() ? dv->getAudioTrack()->getClip(0) : nullptr;
  int fd = open(path.c_str(), O_RDONLY);
  if (!clip || fd < 0) {
    state.SkipWithError("the DV file has no sound clip");
    if (obj) obj->release(), obj->release();
    if (fd >= 0) close(fd);
    return;
  }
  unsigned long long const samples =
      std::min<unsigned long long>(clip->getLength(), vxbench::envNumber("VX_BENCH_DV_SAMPLES", 9600));
  std::vector<unsigned long long> offsets(samples);
  std::vector<unsigned> sizes(samples);
  std::vector<unsigned char> plain(dv->getFrameBytes());
  double library = 0, anchor = 0;
  bool same = true;
  for (auto _ : state) {
    library += vxbench::seconds([&] {
      for (unsigned long long n = 0; n < samples; ++n) {
        MediaSampleInMovie where;
        OpResult placed;
        if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, placed)) {
          placed.discard();
          same = false;
          break;
        }
        MediaIoBuf buffer;
        OpResult read = obj->vsRead(where, buffer);
        if (!read) {
          read.discard();
          same = false;
          break;
        }
        offsets[n] = where.chunks[0].offset;
        sizes[n] = buffer.size();
        benchmark::DoNotOptimize(buffer.getMem()[n % buffer.size()]);
      }
    });
    anchor += vxbench::seconds([&] {
      for (unsigned long long n = 0; n < samples; ++n) {
        ssize_t got = pread(fd, plain.data(), sizes[n], static_cast<off_t>(offsets[n]));
        if (got != static_cast<ssize_t>(sizes[n])) same = false;
        benchmark::DoNotOptimize(plain[n % plain.size()]);
      }
    });
  }
  // The last sample's frame through both ways, byte for byte.
  MediaSampleInMovie where;
  OpResult placed;
  MediaIoBuf buffer;
  if (samples && clip->getMediaOffset(MediaPlayReq(static_cast<long long>(samples - 1), 1, MediaAgent(), false), where,
                                      placed) &&
      obj->vsRead(where, buffer)) {
    ssize_t got = pread(fd, plain.data(), buffer.size(), static_cast<off_t>(where.chunks[0].offset));
    same = same && got == static_cast<ssize_t>(buffer.size()) && memcmp(plain.data(), buffer.getMem(), buffer.size()) == 0;
  }
  placed.discard();
  if (!same) state.SkipWithError("the library's bytes differ from pread's");
  vxbench::reportLibraryToPlain(state, library, anchor);
  state.counters["samples"] = static_cast<double>(samples);
  close(fd);
  obj->release();
  obj->release();
}
BENCHMARK(BM_DvSoundSampleBySample)->Unit(benchmark::kMillisecond);

}  // namespace dvsound_bench
