// The movie API's buffer-form readFrame over 1,000 frames of a 50 Mbit/s
// intra MPEG-2 MXF file (ffmpeg writes it once; 40 s at 25 Hz), against
// pread of the same byte runs, which getFrameInfo gives, into the same
// buffer; and a host's own reads of the same frames on the media object
// (getMediaOffset, then vsRead into its buffer) against the same preads.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "api/movieimpl.h"
#include "bench_util.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxmovie.h"

namespace {

// 40 s at 25 frames a second gives exactly these 1,000 frames, so this count and the -t and rate
// of the ffmpeg command must change together.
unsigned const kFrames = 1000;

// The three timed loops share buf, sum and ok: the first failure clears ok, which stops that loop
// and empties every later one, and the error is reported once at the end. The benchmark's own time
// spans all three loops, so the sides can be compared only through the counters.
void BM_MovieReadFrameMxf50(benchmark::State& state) {
  std::string const path = vxbench::benchPath("moviereadframe_bench.mxf");
  if (!vxbench::finishedMovie(path,
                              "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 40 -c:v mpeg2video -pix_fmt yuv422p -g 1 "
                              "-b:v 50M -minrate 50M -maxrate 50M -bufsize 2M -threads 4 -f mxf")) {
    state.SkipWithError("ffmpeg cannot make the source");
    return;
  }
  VxMovie movie;
  if (movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr)) {
    state.SkipWithError("the movie does not open");
    return;
  }
  // The movie API numbers frames from first, while the clip below counts samples from 0. With
  // first at 100, frame 5 is 105 for readFrame and 5 for getMediaOffset.
  int first = 0;
  movie.getFirstFrame(first);
  // Where each frame lies, asked once, outside the timing.
  std::vector<VxFrameInfo> runs(kFrames);
  unsigned largest = 0;
  for (unsigned f = 0; f < kFrames; ++f) {
    if (movie.getFrameInfo(0, first + static_cast<int>(f), runs[f]) != vxMovieErrOk) {
      state.SkipWithError("getFrameInfo failed");
      return;
    }
    // One buffer as large as the largest frame serves every side, so buf is never resized inside
    // the timing.
    largest = std::max(largest, runs[f].size);
  }
  std::vector<char> buf(largest);
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  MediaObj::ScopeHold obj(movie.getImpl()->mediaObj());
  MediaTrackDesc const* track = obj.valid() ? static_cast<MediaObj const*>(obj.get())->getTrack(0u) : nullptr;
  // The host loop uses the frame number as the sample number within one clip, which holds only if
  // the track has a single clip. Otherwise clip stays null, ok starts false and no loop reads
  // anything.
  MediaClipDesc const* clip = track && track->getNumClips() == 1 ? track->getClip(0) : nullptr;
  double library = 0, plain = 0, host = 0;
  unsigned long long sum = 0;
  bool ok = fd >= 0 && clip;
  for (auto _ : state) {
    library += vxbench::seconds([&] {
      for (unsigned f = 0; f < kFrames && ok; ++f) {
        // The size goes in by address, so it is set back to the full capacity before every call.
        int size = static_cast<int>(buf.size());
        ok = movie.readFrame(0, first + static_cast<int>(f), buf.data(), &size) == vxMovieErrOk;
        sum += static_cast<unsigned char>(buf[0]);
      }
    });
    host += vxbench::seconds([&] {
      for (unsigned f = 0; f < kFrames && ok; ++f) {
        MediaSampleInMovie where;
        OpResult result;
        ok = clip->getMediaOffset(MediaPlayReq(f, 1, MediaAgent(), false), where, result);
        MediaIoBuf into(reinterpret_cast<unsigned char*>(buf.data()), static_cast<unsigned>(buf.size()));
        // The getMem check makes sure the bytes landed in buf itself; if the MediaIoBuf held other
        // memory, this side would not be filling the same buffer as the others.
        ok = ok && obj->vsRead(where, into).success() && into.getMem() == reinterpret_cast<unsigned char*>(buf.data());
        sum += static_cast<unsigned char>(buf[0]);
      }
    });
    plain += vxbench::seconds([&] {
      for (unsigned f = 0; f < kFrames && ok; ++f) {
        VxFrameInfo const& r = runs[f];
        ok = ::pread(fd, buf.data(), r.size0, static_cast<off_t>(r.offset0)) == static_cast<ssize_t>(r.size0);
        // A frame in two pieces is joined in buf: with size0 1,000 and size1 200, the second pread
        // fills bytes 1,000 to 1,199. A short read counts as a failure.
        if (ok && r.nChunks == 2)
          ok = ::pread(fd, buf.data() + r.size0, r.size1, static_cast<off_t>(r.offset1)) ==
               static_cast<ssize_t>(r.size1);
        sum += static_cast<unsigned char>(buf[0]);
      }
    });
  }
  if (fd >= 0) ::close(fd);
  benchmark::DoNotOptimize(sum);
  if (!ok) state.SkipWithError("a read failed");
  vxbench::reportLibraryToPlain(state, library, plain);
  // host sums seconds over all iterations, so 1.5 s over 3 iterations gives 500 ms for one pass of
  // the frames.
  state.counters["host_ms"] = host * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_host_to_plain"] = host / plain;
  state.counters["frame_bytes"] = static_cast<double>(largest);
  movie.close();
}
BENCHMARK(BM_MovieReadFrameMxf50)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
