// Recording a movie through the MXF writer against plain pwrite, in one
// run: 2,000 frames of 50 Mb/s intra MPEG-2 (720x576, about 250,000 bytes
// each) go through the track's addSamples and the object's vaWrite into a
// new file, from opening the writer to its close, once in the "generic"
// style and once in "lowLatency" (written left to right). The frames are
// the 50 of a two-second file that ffmpeg makes once (VX_BENCH_DIR, TMPDIR
// or /tmp), taken in turn; the library never writes its own input. Filling
// each frame's buffer descriptor is the caller's work and is not timed.
//
// In the same run the same bytes, frame after frame, are written with plain
// pwrite into another file, closed with and without fdatasync (the writer's
// close waits for its file object's flush). Reported per iteration, in
// milliseconds: generic_ms, lowlatency_ms, pwrite_ms, pwrite_sync_ms; and
// the ratios of each style to pwrite_sync (above 1: the library's cost).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench_mxf.h"
#include "bench_util.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "streams/obuf.h"

namespace mxfwriter_bench_detail {

typedef std::chrono::steady_clock Clock;
constexpr unsigned kFrames = 2000;

std::string const& sourceFile() {
  static std::string const path = [] {
    std::string p = vxbench::benchPath("vxmedia_writer_src_50m.mxf");
    if (vxbench::fileSize(p) > (8ll << 20)) return p;
    // The encoder's threads are fixed: with the one core a timing run is
    // pinned to, its rate control fails on this constant rate ("stuffing
    // too large").
    std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video -threads 4 -pix_fmt yuv422p "
        "-g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -f mxf '" +
        p + "' </dev/null";
    return system(make.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// The source movie, its frames' bytes and sample information.
struct Source {
  MediaObj* movie = nullptr;
  std::vector<std::string> frames;
  std::vector<SampleInfo> infos;
  ~Source() {
    if (movie) movie->release();
  }
  bool load() {
    forceMediaUtilLink();
    OpResult result;
    movie = MediaObj::openReader(sourceFile().c_str(), MediaObj::readOnlyMode, result);
    if (!movie || movie->getNumTracks() == 0) return false;
    MediaClipDesc const* clip = movie->getTrack(0u)->getClip(0);
    MediaIoBuf bytes;
    for (unsigned long long f = 0; f < clip->getLength(); ++f) {
      MediaSampleInMovie where;
      if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(f), 1, MediaAgent(), false), where, result) ||
          !(result = movie->vsRead(where, bytes)))
        return false;
      frames.emplace_back(reinterpret_cast<char const*>(bytes.getMem()), bytes.size());
      infos.push_back(where.info);
    }
    result.discard();
    return !frames.empty();
  }
};

vendrix_OBUF* descriptorOf(std::string const& bytes) {
  vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(bytes.size()));
  vendrix_obufPair_t pairs[16];
  int const got = ob ? obufNTranslateHost(ob, pairs, 16) : 0;
  size_t at = 0;
  for (int i = 0; i < got; ++i) {
    memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pairs[i].addr)), bytes.data() + at, pairs[i].length);
    at += pairs[i].length;
  }
  return ob;
}

// Seconds from opening the writer to its close; negative on failure. Each
// recording gets a name of its own: the cache of open objects keeps a
// closed movie for a while, and a new file could reuse its identity.
double record(Source const& source, std::string const& base, char const* style) {
  static unsigned serial = 0;
  std::string const path = base + "." + std::to_string(++serial) + ".mxf";
  unlink(path.c_str());
  double spent = 0;
  Clock::time_point t0 = Clock::now();
  OpResult result;
  MediaObj* out = MediaObj::openWriter(path.c_str(), true, result, containmentEmbedded, fileTypeMxf, style,
                                       BasicIOTypes::noStripe);
  if (!out) return -1;
  MediaTrackDesc const* inTrack = source.movie->getTrack(0u);
  MediaTrackDesc* track = out->createTrack(*inTrack, result);
  MediaClipDesc* clip = track ? track->createClip(*inTrack->getClip(0), containmentEmbedded, result) : nullptr;
  out->endMorph();
  bool ok = clip != nullptr;
  spent += std::chrono::duration<double>(Clock::now() - t0).count();
  for (unsigned f = 0; f < kFrames && ok; ++f) {
    size_t n = f % source.frames.size();
    vendrix_OBUF* ob = descriptorOf(source.frames[n]);
    SampleInfo info = source.infos[n];
    info.setSize(static_cast<unsigned>(source.frames[n].size()));
    Clock::time_point t = Clock::now();
    MediaSampleInMovie where;
    if (!track->addSamples(MediaRecordReq(f, 1, info), where, result)) {
      obufFree(ob);
      ok = false;
    } else {
      ok = out->vaWrite(where, ob).success();
    }
    spent += std::chrono::duration<double>(Clock::now() - t).count();
  }
  t0 = Clock::now();
  ok = out->setRecording(false).success() && ok;
  out->release(MediaAgent(), true);
  spent += std::chrono::duration<double>(Clock::now() - t0).count();
  result.discard();
  unlink(path.c_str());
  return ok ? spent : -1;
}

double plain(Source const& source, std::string const& path, bool sync) {
  unlink(path.c_str());
  Clock::time_point t0 = Clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  off_t at = 0;
  for (unsigned f = 0; f < kFrames; ++f) {
    std::string const& frame = source.frames[f % source.frames.size()];
    if (pwrite(fd, frame.data(), frame.size(), at) != static_cast<ssize_t>(frame.size())) {
      close(fd);
      return -1;
    }
    at += static_cast<off_t>(frame.size());
  }
  if (sync) fdatasync(fd);
  close(fd);
  double spent = std::chrono::duration<double>(Clock::now() - t0).count();
  unlink(path.c_str());
  return spent;
}

void BM_RecordAgainstPwrite(benchmark::State& state) {
  Source source;
  if (sourceFile().empty() || !source.load()) {
    state.SkipWithError("no source file (is ffmpeg installed?)");
    return;
  }
  std::string const out = vxbench::benchPath("vxmedia_writer_out");
  std::string const raw = vxbench::benchPath("vxmedia_writer_out.raw");
  double generic = 0, low = 0, flat = 0, flatSync = 0;
  for (auto _ : state) {
    double g = record(source, out, "generic");
    double l = record(source, out, "lowLatency");
    double p = plain(source, raw, false);
    double s = plain(source, raw, true);
    if (g < 0 || l < 0 || p < 0 || s < 0) {
      state.SkipWithError("a recording failed");
      return;
    }
    generic += g;
    low += l;
    flat += p;
    flatSync += s;
  }
  double const n = static_cast<double>(state.iterations());
  state.counters["generic_ms"] = generic * 1e3 / n;
  state.counters["lowlatency_ms"] = low * 1e3 / n;
  state.counters["pwrite_ms"] = flat * 1e3 / n;
  state.counters["pwrite_sync_ms"] = flatSync * 1e3 / n;
  state.counters["generic_to_pwrite_sync"] = generic / flatSync;
  state.counters["lowlatency_to_pwrite_sync"] = low / flatSync;
  state.counters["generic_to_pwrite"] = generic / flat;
  state.counters["lowlatency_to_pwrite"] = low / flat;
}
BENCHMARK(BM_RecordAgainstPwrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace mxfwriter_bench_detail

