// Reading a movie through a timeline that shows it (TlMediaObj::wrap)
// against reading the movie itself, in the same run: every sample of an
// 8-channel 16-bit 48 kHz WAV made by ffmpeg (VX_TL_BENCH_SECONDS long,
// default 600), asynchronously with ten reads in flight, one video frame
// of sound (1,920 samples, 30,720 bytes) a read. Both sides place their
// samples with the clip's getMediaOffset and read them with vaRead.
// Counters: library_ms (through the timeline), plain_direct_ms (the movie
// itself), ratio_library_to_plain (above 1: the timeline costs more), and
// allocs_per_read and direct_allocs_per_read: the operator new calls in
// the whole process per read of each side after one warm-up pass (the
// timeline's read records are pooled; the provider's own allocations count
// on both sides).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "bench_media.h"
#include "bench_util.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "streams/obuf.h"
#include "timeline/tlmediaobj.h"

namespace {

std::atomic<unsigned long long> g_news{0};

}  // namespace

// Counts every allocation made through operator new. Out of line, so the
// compiler pairs no inlined free with a new it takes for the built-in one.
__attribute__((noinline)) void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void* operator new[](std::size_t n) { return operator new(n); }
__attribute__((noinline)) void* operator new(std::size_t n, std::nothrow_t const&) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
__attribute__((noinline)) void* operator new[](std::size_t n, std::nothrow_t const& t) noexcept {
  return operator new(n, t);
}
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr unsigned kInFlight = 10;
constexpr unsigned kPerRead = 1920;

long long tlFileSize(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string const& tlBenchFile() {
  static std::string const path = [] {
    unsigned long long const secs = vxbench::envNumber("VX_TL_BENCH_SECONDS", 600);
    std::string const p = vxbench::benchPath("vxmedia_tl_bench_" + std::to_string(secs) + ".wav");
    unsigned long long const want = secs * 48000ull * 16;
    if (tlFileSize(p) >= static_cast<long long>(want)) return p;
    std::string const cmd = "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=" + std::to_string(secs) +
                            " -ac 8 -c:a pcm_s16le '" + p + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return p;
  }();
  return path;
}

MediaTrackDesc* tlBenchAudio(MediaObj& obj) {
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    if (obj.getTrack(i)->getType() == dataTypeAudio) return obj.getTrack(i);
  return nullptr;
}

// Every sample of the movie's sound, ten reads in flight; false on any
// refusal or failed completion.
bool readAll(MediaObj const& movie, MediaClipDesc const& clip, vxbench::Completions& c, unsigned long long* reads) {
  c.reset();
  unsigned long long const len = clip.getLength();
  unsigned issued = 0;
  bool ok = true;
  for (unsigned long long n = 0; n < len && ok; ++issued) {
    if (issued >= kInFlight) c.waitUntil(issued - kInFlight + 1);
    unsigned const count = len - n < kPerRead ? static_cast<unsigned>(len - n) : kPerRead;
    MediaSampleInMovie where;
    OpResult r;
    ok = clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), count, MediaAgent(), false), where, r) &&
         where.sampleCount > 0;
    if (!ok) break;
    ok = movie.vaRead(MediaReadReq(c.anchor, 0, nullptr, false, true, where)).success();
    n += where.sampleCount;
  }
  c.waitUntil(ok ? issued : issued - 1);
  if (reads) *reads = issued;
  return ok && !c.failed;
}

void BM_TimelineVaRead_vs_Direct(benchmark::State& state) {
  obufSetGenericPoolSize(64u << 20);
  std::string const& path = tlBenchFile();
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the WAV");
    return;
  }
  OpResult r;
  AutoRefPtr<MediaObj> movie(MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r), preReferenced);
  if (!movie.get()) {
    state.SkipWithError("cannot open the WAV");
    return;
  }
  AutoRefPtr<MediaObj> tl = Timeline::TlMediaObj::wrap(movie);
  MediaTrackDesc* direct = tlBenchAudio(*movie);
  MediaTrackDesc* shown = tl.get() ? tlBenchAudio(*tl) : nullptr;
  if (!direct || !shown || shown->getNumClips() != 1) {
    state.SkipWithError("no sound to read");
    return;
  }
  MediaClipDesc const& dclip = *direct->getClip(0u);
  MediaClipDesc const& tclip = *shown->getClip(0u);
  vxbench::Completions c(0);
  // Warm-up: the page cache, the pools of both sides.
  if (!readAll(*tl, tclip, c, nullptr) || !readAll(*movie, dclip, c, nullptr)) {
    state.SkipWithError("a read failed");
    return;
  }
  double library = 0, plain = 0;
  unsigned long long reads = 0, allocs = 0, directReads = 0, directAllocs = 0;
  bool timelineFirst = true;
  for (auto _ : state) {
    auto tlPass = [&] {
      unsigned long long n = 0;
      unsigned long long const before = g_news.load();
      library += vxbench::seconds([&] { readAll(*tl, tclip, c, &n); });
      allocs += g_news.load() - before;
      reads += n;
    };
    auto directPass = [&] {
      unsigned long long n = 0;
      unsigned long long const before = g_news.load();
      plain += vxbench::seconds([&] { readAll(*movie, dclip, c, &n); });
      directAllocs += g_news.load() - before;
      directReads += n;
    };
    if (timelineFirst) {
      tlPass();
      directPass();
    } else {
      directPass();
      tlPass();
    }
    timelineFirst = !timelineFirst;
  }
  vxbench::reportLibraryToPlain(state, library, plain, "plain_direct_ms");
  state.counters["allocs_per_read"] = reads ? static_cast<double>(allocs) / static_cast<double>(reads) : 0.0;
  state.counters["direct_allocs_per_read"] =
      directReads ? static_cast<double>(directAllocs) / static_cast<double>(directReads) : 0.0;
  state.counters["reads"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TimelineVaRead_vs_Direct)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
