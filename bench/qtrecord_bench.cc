// Recording 3,000 frames of 50 Mb/s MPEG-2 (XDCAM HD422 1080i50 frames
// made once by ffmpeg, a few hundred KB each, used in turn) into a new
// QuickTime movie the way a recorder does: a file writer with one track,
// then per frame the track's addSamples (edits, allocation, every sample
// table) and vaWrite of the frame's bytes at the place it was given; the
// movie is closed at the end (header written, file flushed). The recorded
// movie must hold every frame where its table says. Run twice: without
// host flushes, and with a flush every 25 frames (once a second, as a
// recorder that lets readers follow the file does: each flush rewrites
// the header through its backup copy).
//
// In the same run the same bytes are written frame after frame into
// another file with plain pwrite, timed without and with an fsync before
// its close. Each file is removed as soon as its side is timed.
//
// Reported, in seconds: record_s (opening to close), loop_s (the frame
// loop), pwrite_s and pwrite_fsync_s. Ratios: ratio = record_s /
// pwrite_fsync_s (both on the disk), ratio_nosync = record_s / pwrite_s,
// loop_ratio = loop_s / pwrite_s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmpegwriter_testutil.h"

namespace qtrecord_bench_detail {

constexpr unsigned kFrames = 3000;

struct Frame {
  std::string bytes;
  bool key;
};

// The coded frames of an ffmpeg movie, by its packets as ffprobe lists
// them.
std::vector<Frame> makeFrames() {
  std::string const path = vxbench::benchPath("qtrecord_bench_src.mov");
  std::string const cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 25 -c:v mpeg2video "
      "-pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 -g 12 -bf 2 -flags +ildct+ilme "
      "-top 1 -vtag xd5c -f mov '" + path + "' 2>/dev/null";
  std::vector<Frame> frames;
  if (system(cmd.c_str()) != 0) return frames;
  std::string const listing = "ffprobe -v error -select_streams v:0 -show_entries packet=size,pos,flags -of csv=p=0 '" +
                              path + "' 2>/dev/null";
  FILE* p = popen(listing.c_str(), "r");
  int fd = open(path.c_str(), O_RDONLY);
  unsigned long long size = 0, pos = 0;
  char flags[8];
  while (p && fd >= 0 && fscanf(p, "%llu,%llu,%7s", &size, &pos, flags) == 3) {
    Frame f{std::string(size, '\0'), flags[0] == 'K'};
    if (pread(fd, &f.bytes[0], size, static_cast<off_t>(pos)) != static_cast<ssize_t>(size)) break;
    frames.push_back(f);
  }
  if (p) pclose(p);
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return frames;
}

// The frame loop's seconds through out; false (with a message) on a fault.
bool record(std::string const& path, std::vector<Frame> const& frames, unsigned flushEvery, double& loop,
            std::string& fault) {
  qtmpegwriter::MpegTrack spec;
  spec.width = 1920;
  spec.height = 1080;
  spec.coding = sequenceLongGop;
  spec.scan = scanInterlaced;
  spec.chroma = chroma422;
  spec.editIn = 1;
  spec.editLength = 1;
  OpResult r, made;
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, spec, track, r, made);
  if (!obj) {
    fault = "no writer";
    return false;
  }
  bool ok = track && obj->updateHeader(nullptr);
  if (ok) {
    // The tables are sized for the whole recording at once, as the growth
    // while recording sizes them in steps.
    QtMediaLookup* lookup = track->getQtClip(0)->getNativeLookup();
    lookup->setSampleCapacity(FixedPoint<16u>(kFrames / 25 + 60));
    lookup->addChunkCapacity();
    ok = static_cast<bool>(obj->updateHeader(nullptr));
  }
  if (!ok) fault = "no track or header";
  loop = vxbench::seconds([&] {
    for (unsigned i = 0; i < kFrames && ok; ++i) {
      Frame const& f = frames[i % frames.size()];
      MediaRecordReq req(i, 1, SampleInfo(f.key ? codingI : codingP, 0, static_cast<unsigned>(f.bytes.size())));
      MediaSampleInMovie where;
      OpResult added;
      if (!track->addSamples(req, where, added)) {
        fault = "addSamples of frame " + std::to_string(i) + ": " + (added.getNote() && added.getNote()->getText() ? added.getNote()->getText() : "") + " code " + std::to_string(added.getCode());
        ok = false;
      } else if (!obj->vaWrite(where, obuftest::obufOf(f.bytes))) {
        fault = "vaWrite of frame " + std::to_string(i);
        ok = false;
      } else if (flushEvery && (i + 1) % flushEvery == 0) {
        obj->flush(track, false);
      }
    }
  });
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  return ok;
}

// Every frame's bytes are in the movie, in order, between the first and
// the last frame's start (each frame is found after the one before it).
bool holdsFrames(std::string const& path, std::vector<Frame> const& frames) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  off_t const end = lseek(fd, 0, SEEK_END);
  std::string all(static_cast<size_t>(end), '\0');
  bool ok = pread(fd, &all[0], all.size(), 0) == static_cast<ssize_t>(all.size());
  close(fd);
  size_t at = 0;
  for (unsigned i = 0; i < kFrames && ok; ++i) {
    std::string const& f = frames[i % frames.size()].bytes;
    size_t const found = all.find(f, at);
    ok = found != std::string::npos;
    at = found + f.size();
  }
  return ok;
}

double plainWrite(std::string const& path, std::vector<Frame> const& frames, bool sync) {
  return vxbench::seconds([&] {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    unsigned long long at = 0;
    for (unsigned i = 0; i < kFrames && fd >= 0; ++i) {
      std::string const& f = frames[i % frames.size()].bytes;
      if (pwrite(fd, f.data(), f.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(f.size())) break;
      at += f.size();
    }
    if (sync && fd >= 0) fsync(fd);
    if (fd >= 0) close(fd);
  });
}

}  // namespace qtrecord_bench_detail

static void BM_QtRecord_Mpeg2_50M(benchmark::State& state) {
  using namespace qtrecord_bench_detail;
  static std::vector<Frame> const frames = makeFrames();
  if (frames.empty()) {
    state.SkipWithError("ffmpeg made no frames");
    return;
  }
  std::string const movie = vxbench::benchPath("qtrecord_bench.mov");
  std::string const plain = vxbench::benchPath("qtrecord_bench.raw");
  double recordTotal = 0, loopTotal = 0, pwriteTotal = 0, syncTotal = 0;
  for (auto _ : state) {
    unlink(movie.c_str());
    double loop = 0;
    std::string fault;
    bool ok = false;
    recordTotal += vxbench::seconds([&] { ok = record(movie, frames, static_cast<unsigned>(state.range(0)), loop, fault); });
    loopTotal += loop;
    if (!ok || !holdsFrames(movie, frames)) {
      state.SkipWithError(fault.empty() ? "frames missing from the movie" : fault.c_str());
      unlink(movie.c_str());
      return;
    }
    unlink(movie.c_str());
    pwriteTotal += plainWrite(plain, frames, false);
    unlink(plain.c_str());
    syncTotal += plainWrite(plain, frames, true);
    unlink(plain.c_str());
  }
  double const n = static_cast<double>(state.iterations());
  state.counters["record_s"] = recordTotal / n;
  state.counters["loop_s"] = loopTotal / n;
  state.counters["pwrite_s"] = pwriteTotal / n;
  state.counters["pwrite_fsync_s"] = syncTotal / n;
  state.counters["ratio"] = recordTotal / syncTotal;
  state.counters["ratio_nosync"] = recordTotal / pwriteTotal;
  state.counters["loop_ratio"] = loopTotal / pwriteTotal;
}
BENCHMARK(BM_QtRecord_Mpeg2_50M)->ArgName("flush_every")->Arg(0)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
