// The first touch of a picture on a fresh object, as a host makes it: a
// GXF file (PAL long-GOP MPEG-2, one PCM track, 8 s), a transport stream
// (PAL MPEG-2 with MP2 sound, 8 s) and an MP4 file (PAL MPEG-2 with AAC
// sound, 8 s), all at a constant 30 Mb/s (pictures of about 150 KB), made
// by ffmpeg and held in the page cache. The encoder's threads are fixed: with
// the one core a timing run is pinned to, its rate control fails on this
// rate ("stuffing too large"). Each touch
// opens a fresh object of the file (not timed), then times getMediaOffset
// of one picture at random and vsRead of what it placed; the anchor is
// pread of the same bytes on a plain descriptor (for the transport stream,
// its packets from the picture's start to the next picture's, as ffprobe
// places them), timed right before or after (the sides take turns at going
// first). The bytes must agree (for the transport stream, their number
// with ffprobe's). Counters: lib_us_per_touch (of which lookup_us_per_touch
// went to getMediaOffset), pread_us_per_touch and
// ratio_library_to_plain (above 1: the library takes longer), over
// VX_BENCH_TOUCHES touches (default 60) an iteration. A transport stream
// holds no index, so a fresh object finds its n-th picture only by
// reading the stream up to it; a third side times that read alone, pread
// of the stream from its start to the picture's end in 1 MiB requests
// with nothing parsed (scan_us_per_touch, ratio_scan_to_plain, and
// ratio_library_to_scan for what the library takes beyond it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bufferio/fsfileio.h"
#include "gxf/media/gxfmediaobj.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mpegts/tsmediafile.h"
#include "quicktime/qtmedia/qtmediafile.h"

namespace firsttouch_bench {

enum class Kind { gxf, ts, mp4 };

struct Input {
  std::string path;
  ~Input() {
    if (!path.empty()) unlink(path.c_str());
  }
};

Input const& input(Kind kind) {
  static Input gxf, ts, mp4;
  Input& in = kind == Kind::gxf ? gxf : kind == Kind::ts ? ts : mp4;
  if (!in.path.empty()) return in;
  std::string const name = kind == Kind::gxf  ? "firsttouch_bench.gxf"
                           : kind == Kind::ts ? "firsttouch_bench.ts"
                                              : "firsttouch_bench.mp4";
  std::string const path = vxbench::benchPath(name);
  std::string const picture =
      "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 8 -map 0:v -map 1:a "
      "-c:v mpeg2video -threads 4 -b:v 30M -minrate 30M -maxrate 30M -bufsize 2M -g 12 -bf 2 ";
  std::string const options = picture + (kind == Kind::gxf  ? "-c:a pcm_s16le -ac 1 -f gxf"
                                         : kind == Kind::ts ? "-c:a mp2 -b:a 192k -f mpegts"
                                                            : "-c:a aac -b:a 128k -f mp4");
  std::string const bytes = vxbench::ffmpegOutput(options, path);
  if (!bytes.empty() && vxbench::writeBytes(path, bytes)) in.path = path;
  return in;
}

// A fresh object of the file, let go of with everything it learnt.
struct Fresh {
  Fresh(Kind kind, std::string const& path) {
    OpResult r;
    AutoRefPtr<BasicFileIO> file(new FsFileIO("firsttouch_bench", path.c_str(), BasicIOTypes::ro));
    obj = kind == Kind::gxf  ? GxfMediaObj::openReader(file, r)
          : kind == Kind::ts ? TsMediaObj::openReader(file, r)
                             : QuicktimeMediaObj::openReader(file, r);
    r.discard();
  }
  ~Fresh() {
    if (!obj) return;
    obj->release();
    obj->release();
    MediaObj::flushAll(nullptr);
  }
  Fresh(Fresh const&) = delete;
  Fresh& operator=(Fresh const&) = delete;
  MediaObj* obj = nullptr;
};

unsigned long long sumOf(unsigned char const* p, size_t n) {
  unsigned long long s = n;
  for (size_t i = 0; i < n; i += 61) s += p[i];
  return s;
}

void firstTouch(benchmark::State& state, Kind kind) {
  Input const& in = input(kind);
  if (in.path.empty()) return state.SkipWithError("no ffmpeg");
  // Every picture's places, found once beforehand: the anchor reads them
  // without the library. A GXF picture's bytes lie in one packet, an MP4
  // picture's in one sample, each placed by one object; a transport stream's are spread over the stream's packets
  // from the picture's start to the next one's, as ffprobe places them
  // (the library's bytes are then checked by their number only).
  std::vector<std::vector<std::pair<unsigned long long, unsigned>>> places;
  std::vector<unsigned> sizes;
  if (kind != Kind::ts) {
    Fresh f(kind, in.path);
    if (!f.obj || f.obj->getNumTracks() == 0) return state.SkipWithError("cannot open the file");
    MediaClipDesc const* clip = f.obj->getTrack(0)->getClip(0);
    for (unsigned long long n = 0; n < clip->getLength(); ++n) {
      MediaSampleInMovie where;
      OpResult r;
      bool const placed = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false),
                                               where, r);
      r.discard();
      if (!placed) return state.SkipWithError("cannot place a picture");
      places.emplace_back();
      for (unsigned c = 0; c < where.numChunks; ++c)
        places.back().push_back({where.chunks[c].offset, where.chunks[c].size});
    }
  } else {
    std::string const cmd =
        "ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 '" + in.path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::pair<unsigned long long, unsigned>> starts;
    unsigned long long pos = 0;
    unsigned size = 0;
    char line[256];
    while (p && fgets(line, sizeof line, p))
      if (sscanf(line, "%u,%llu", &size, &pos) == 2) starts.push_back({pos, size});
    if (p) pclose(p);
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
      places.push_back({{starts[i].first, static_cast<unsigned>(starts[i + 1].first - starts[i].first)}});
      sizes.push_back(starts[i].second);
    }
  }
  unsigned long long const frames = places.size();
  if (frames == 0) return state.SkipWithError("no pictures");
  int const fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("open failed");
  std::vector<unsigned char> buf(8 << 20);
  // Warm: the page cache holds the file.
  for (off_t at = 0; ::pread(fd, buf.data(), buf.size(), at) > 0; at += static_cast<off_t>(buf.size())) {
  }
  unsigned const touches = static_cast<unsigned>(vxbench::envNumber("VX_BENCH_TOUCHES", 60));
  std::mt19937 random(29);
  double lib = 0, plain = 0, lookup = 0, scan = 0;
  unsigned long long done = 0;
  bool ok = true, libFirst = true;
  for (auto _ : state) {
    for (unsigned k = 0; k < touches && ok; ++k) {
      long long const frame = static_cast<long long>(random() % frames);
      Fresh f(kind, in.path);
      if (!f.obj) {
        ok = false;
        break;
      }
      MediaClipDesc const* clip = f.obj->getTrack(0)->getClip(0);
      MediaSampleInMovie where;
      MediaIoBuf io;
      unsigned long long libSum = 0, plainSum = 0;
      auto libSide = [&] {
        lib += vxbench::seconds([&] {
          OpResult r;
          lookup += vxbench::seconds([&] { ok = clip->getMediaOffset(MediaPlayReq(frame, 1, MediaAgent(), false), where, r); });
          r.discard();
          if (!ok) return;
          OpResult read = f.obj->vsRead(where, io);
          ok = read.success();
          read.discard();
          if (ok)
            libSum = sizes.empty() ? sumOf(static_cast<unsigned char const*>(io.getMem()), io.size()) : io.size();
        });
      };
      auto plainSide = [&] {
        plain += vxbench::seconds([&] {
          size_t at = 0;
          for (auto const& p : places[static_cast<size_t>(frame)]) {
            if (at + p.second > buf.size()) break;
            ssize_t const n = ::pread(fd, buf.data() + at, p.second, static_cast<off_t>(p.first));
            if (n > 0) at += static_cast<size_t>(n);
          }
          plainSum = sizes.empty() ? sumOf(buf.data(), at) : sizes[static_cast<size_t>(frame)];
        });
      };
      auto scanSide = [&] {
        scan += vxbench::seconds([&] {
          auto const& last = places[static_cast<size_t>(frame)].back();
          unsigned long long const end = last.first + last.second;
          unsigned long long s = 0;
          for (unsigned long long at = 0; at < end;) {
            size_t const want = static_cast<size_t>(std::min<unsigned long long>(1 << 20, end - at));
            ssize_t const n = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
            if (n <= 0) break;
            s += buf[0];
            at += static_cast<unsigned long long>(n);
          }
          benchmark::DoNotOptimize(s);
        });
      };
      if (libFirst) {
        libSide();
        plainSide();
      } else {
        plainSide();
        libSide();
      }
      if (kind == Kind::ts) scanSide();
      ok = ok && libSum == plainSum;
      libFirst = !libFirst;
      ++done;
    }
  }
  ::close(fd);
  if (!ok) return state.SkipWithError("a touch failed or read other bytes than pread");
  state.counters["lib_us_per_touch"] = lib * 1e6 / static_cast<double>(done);
  state.counters["lookup_us_per_touch"] = lookup * 1e6 / static_cast<double>(done);
  state.counters["pread_us_per_touch"] = plain * 1e6 / static_cast<double>(done);
  state.counters["ratio_library_to_plain"] = lib / plain;
  if (kind == Kind::ts) {
    state.counters["scan_us_per_touch"] = scan * 1e6 / static_cast<double>(done);
    state.counters["ratio_scan_to_plain"] = scan / plain;
    state.counters["ratio_library_to_scan"] = lib / scan;
  }
}

void BM_FirstTouch_Gxf(benchmark::State& state) { firstTouch(state, Kind::gxf); }
void BM_FirstTouch_Ts(benchmark::State& state) { firstTouch(state, Kind::ts); }
void BM_FirstTouch_Mp4(benchmark::State& state) { firstTouch(state, Kind::mp4); }
BENCHMARK(BM_FirstTouch_Gxf)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTouch_Ts)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTouch_Mp4)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace firsttouch_bench
