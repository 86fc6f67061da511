// GXF video sample lookups on an ffmpeg-made file (PAL long-GOP MPEG-2 at
// 30 Mb/s, one PCM track, 4 s), each against the plain alternative in the
// same iteration, both timed in the thread's CPU time:
//   Lookups: 100,000 sequential frame lookups (GxfVideoLookup, index hits
//     after the first pass) against indexing a flat array of the same
//     offsets; both must agree.
//   Read: every frame found through the lookups and read through the file
//     object of the stream, against plain pread of the same byte ranges.
// ratio_library_to_plain above 1: the library takes longer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "gxf/media/gxflookup.h"

namespace gxflookup_bench {

using namespace GxfTypes;

// The clip the lookups serve: track 0 of the stream, MPEG long GOP.
class BenchClip : public MediaClipDesc, public GxfLookupClip {
public:
  explicit BenchClip(GxfStream& s) : MediaClipDesc(containmentEmbedded), stream_(s) {
    setEncoding(encodingMpeg);
    setSequenceCoding(SequenceCodingType(1));
  }
  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit_; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit_; }
  unsigned indexOf() const override { return 0; }
  MediaTrackDesc* getTrack() override { return nullptr; }
  MediaOffsetLookup* getLookup() override { return nullptr; }
  MediaTrackDesc const* getTrack() const override { return nullptr; }
  MediaOffsetLookup const* getLookup() const override { return nullptr; }
  MediaClipDesc& getClipDesc() override { return *this; }
  MediaClipDesc const& getClipDesc() const override { return *this; }
  GxfStream& getLookupStream() const override { return stream_; }
  unsigned getGxfTrackNum() const override { return 0; }
  unsigned getTrackIndex() const override { return 0; }
  unsigned getFieldIn() const override { return 0; }
  unsigned getAncDataFields() const override { return 0; }
  unsigned getAncFieldSize() const override { return 0; }
  FixedPoint<16u> getRealVideoRate() const override { return stream_.getRealFrameRate(); }

private:
  GxfStream& stream_;
  MediaEditDesc edit_;
};

struct Input {
  std::string path;
  std::vector<std::pair<unsigned long long, unsigned>> frames;   // essence offset, size, per ffprobe
  ~Input() {
    if (!path.empty()) unlink(path.c_str());
  }
};

Input const& input() {
  static Input in;
  static bool made = [] {
    in.path = vxbench::benchPath("gxflookup_bench.gxf");
    // The encoder's threads are fixed: with the one core a timing run is
    // pinned to, its rate control fails on this constant rate ("stuffing
    // too large").
    std::string bytes = vxbench::ffmpegOutput(
        "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 -map 0:v -map 1:a "
        "-c:v mpeg2video -threads 4 -b:v 30M -minrate 30M -maxrate 30M -bufsize 2M -g 12 -bf 2 -c:a pcm_s16le -ac 1 "
        "-f gxf",
        in.path);
    if (bytes.empty()) return false;
    FILE* f = fopen(in.path.c_str(), "wb");
    if (!f) return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::string cmd = "ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 '" + in.path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    unsigned long long pos = 0;
    unsigned size = 0;
    while (p && fscanf(p, "%u,%llu", &size, &pos) == 2) in.frames.push_back({pos, size});
    if (p) pclose(p);
    return true;
  }();
  (void)made;
  return in;
}

struct Opened {
  explicit Opened(std::string const& path) : io(new GxfIo(path.c_str(), BasicIOTypes::ro)) {
    OpResult res;
    stream = io->openStream(MediaAgent(), res);
  }
  AutoRefPtr<GxfIo> io;
  AutoRefPtr<GxfStream> stream;
};

void BM_GxfVideoLookups(benchmark::State& state) {
  Input const& in = input();
  Opened op(in.path);
  if (in.frames.empty() || !op.stream.get()) return state.SkipWithError("no ffmpeg, ffprobe or stream");
  BenchClip clip(*op.stream);
  GxfVideoLookup look(clip);
  look.init(DecodeStream());
  constexpr size_t kLookups = 100000;
  size_t n = in.frames.size();
  double lib = 0, plain = 0;
  bool same = true;
  for (auto _ : state) {
    unsigned long long got = 0, want = 0;
    lib += vxbench::cpuSeconds([&] {
      for (size_t k = 0; k < kLookups; ++k) {
        MediaSampleDesc desc;
        OpResult res;
        if (look.getMediaOffset(MediaPlayReq(static_cast<long long>(k % n), 1, MediaAgent(), false), desc, res))
          got += desc.chunks[0].offset + desc.chunks[0].size;
      }
    });
    plain += vxbench::cpuSeconds([&] {
      for (size_t k = 0; k < kLookups; ++k) want += in.frames[k % n].first + in.frames[k % n].second;
    });
    benchmark::DoNotOptimize(want);
    same = same && got == want;
  }
  if (!same) state.SkipWithError("the lookups and ffprobe disagree");
  vxbench::reportLibraryToPlain(state, lib, plain, "plain_array_ms");
}

void BM_GxfVideoRead(benchmark::State& state) {
  Input const& in = input();
  Opened op(in.path);
  if (in.frames.empty() || !op.stream.get()) return state.SkipWithError("no ffmpeg, ffprobe or stream");
  BenchClip clip(*op.stream);
  GxfVideoLookup look(clip);
  look.init(DecodeStream());
  AutoRefPtr<BasicFileIO> fp = op.stream->getFp();
  int fd = open(in.path.c_str(), O_RDONLY);
  std::vector<unsigned char> buf(1 << 20);
  double lib = 0, plain = 0;
  bool same = true;
  for (auto _ : state) {
    unsigned long long got = 0, want = 0;
    lib += vxbench::cpuSeconds([&] {
      for (size_t k = 0; k < in.frames.size(); ++k) {
        MediaSampleDesc desc;
        OpResult res;
        if (!look.getMediaOffset(MediaPlayReq(static_cast<long long>(k), 1, MediaAgent(), false), desc, res)) continue;
        int r = fp->read(desc.chunks[0].offset, buf.data(), static_cast<int>(desc.chunks[0].size));
        if (r > 0) got += static_cast<unsigned>(r) + buf[0];
      }
    });
    plain += vxbench::cpuSeconds([&] {
      for (auto const& f : in.frames) {
        ssize_t r = pread(fd, buf.data(), f.second, static_cast<off_t>(f.first));
        if (r > 0) want += static_cast<unsigned long long>(r) + buf[0];
      }
    });
    same = same && got == want;
  }
  if (fd >= 0) close(fd);
  if (!same) state.SkipWithError("the lookups' reads and pread disagree");
  vxbench::reportLibraryToPlain(state, lib, plain);
}

BENCHMARK(BM_GxfVideoLookups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GxfVideoRead)->Unit(benchmark::kMillisecond);

}  // namespace gxflookup_bench
