// Reading a two-hour QuickTime movie's atom tree (QtAtomIO::readTree: every
// header of the file, the fixed parts of the movie's atoms, the large
// tables left in the file) against one pread of the movie atom's bytes, in
// one run, warm cache. The input is a 2-hour 64x64 MPEG-2 movie with PCM
// sound that ffmpeg makes (one second encoded, then looped with stream
// copy): taken from VX_QT_BENCH_FILE, else made on first run as
// vxmedia_qt_2h.mov in VX_BENCH_DIR, TMPDIR or /tmp and kept there for
// later runs. Reported: both times, the movie atom's size and the ratio of
// readTree's time to the pread's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "bufferio/fsfileio.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"

namespace qtreadtree_bench_detail {

std::string const& longMovie() {
  static std::string const path = [] {
    char const* given = getenv("VX_QT_BENCH_FILE");
    if (given && *given) return std::string(given);
    std::string out = vxbench::benchPath("vxmedia_qt_2h.mov");
    struct stat st;
    if (stat(out.c_str(), &st) == 0 && st.st_size > 0) return out;
    std::string one = vxbench::benchPath("vxmedia_qt_1s.mov");
    std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x64:r=25 -f lavfi -i sine=r=48000 -t 1 "
                       "-c:v mpeg2video -g 12 -c:a pcm_s16le '" + one + "' && ffmpeg -nostdin -v error -y "
                       "-stream_loop 7199 -i '" + one + "' -c copy '" + out + "'";
    int rc = system(make.c_str());
    unlink(one.c_str());
    return rc == 0 ? out : std::string();
  }();
  return path;
}

void BM_ReadTree_vs_PreadMoov(benchmark::State& state) {
  std::string const& path = longMovie();
  if (path.empty()) {
    state.SkipWithError("no input: ffmpeg could not make it");
    return;
  }
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("bench", path.c_str(), BasicIOTypes::ro));
  unsigned long long moovOffset = 0, moovSize = 0;
  {
    QtAtomIO io(fp);
    AutoPtr<QtAtomRoot> root(io.readTree());
    QtAtomMoov const* moov = root.get() ? QtAtomIO::findMovieAtom(*root) : nullptr;
    if (!moov) {
      state.SkipWithError("the movie has no movie atom");
      return;
    }
    moovOffset = moov->getFileOffset();
    moovSize = moov->getSize();
  }
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("cannot open the input");
    return;
  }
  std::vector<char> bytes(moovSize);
  double tt = 0, tp = 0;
  for (auto _ : state) {
    double t = vxbench::seconds([&] {
      QtAtomIO io(fp);
      AutoPtr<QtAtomRoot> root(io.readTree());
      benchmark::DoNotOptimize(root.get());
    });
    double p = vxbench::seconds([&] {
      benchmark::DoNotOptimize(pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(moovOffset)));
    });
    state.SetIterationTime(t);
    tt += t;
    tp += p;
  }
  close(fd);
  state.counters["moov_bytes"] = static_cast<double>(moovSize);
  vxbench::reportLibraryToPlain(state, tt, tp, "pread_moov_ms");
}
BENCHMARK(BM_ReadTree_vs_PreadMoov)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace qtreadtree_bench_detail
