// Placing frames through a clip, as a host does before every read: random
// frame numbers placed by the clip's getMediaOffset on files made by
// ffmpeg and opened with MediaObj::openReader, against the same places
// computed inline in the same iteration:
//   Place_Wav: one 25 Hz frame of sound (1,920 samples) of a 24-bit stereo
//       WAV (WAVE_FORMAT_EXTENSIBLE, LIST chunk); inline: data start +
//       sample x 6 and count x 6 written into a descriptor.
//   Place_MxfPicture: one picture of an OP-1a MXF of intra MPEG-2; inline:
//       the frame's offset and size taken from a table made beforehand.
// A third side asks the clip's lookup directly (no locator, no sync
// adjustment), to show what the clip adds; a fourth calls the clip as most
// hosts write the call, a new request built for every frame
// (MediaPlayReq(sample, count, MediaAgent(), false)). Each side is timed in the
// thread's CPU time over the same frame numbers (10^6 of the WAV, 20,000
// of the MXF, whose lookup reads the file) and all must give the same
// places. ratio_clip_to_inline is the price of the clip path (goal:
// at most 5), ratio_host_to_inline that of the host's own call,
// ratio_lookup_to_inline that of the lookup alone; ratio_best
// compares the fastest iteration of the clip and the inline sides, as the
// machine may be shared. Place_Wav has a fifth side, the plain form of
// what a placement shared between threads must do at the least: read the
// clip's movie part and the lookup's layout, each checked by its sequence
// count (a rename or a recording on another thread may change them), write
// the movie and sample parts of the answer, in a call of its own, with
// the host's request built for every frame; ratio_floor_to_inline is its
// price against the inline side, ratio_host_to_floor the host's call
// against it. The MXF's random frames are few (100 pictures),
// so that case times pictures placed before; Place_MxfPictureFirst times
// the first placing of each picture of a movie just opened, through the
// host's call, against the table (ratio_first_to_inline).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "media/mediaoffsetlookup.h"

namespace mediaobj_bench_detail {

using vxbench::cpuSeconds;

constexpr unsigned kAudioFrame = 1920;   // samples of one 25 Hz frame at 48 kHz
constexpr unsigned kWavFrameBytes = 6;   // 24-bit stereo

bool run(std::string const& cmd) { return system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

// A WAV of 60 seconds and an MXF of 4 seconds, made by ffmpeg in a new
// folder and removed at the end.
struct Inputs {
  std::string dir, wav, mxf;
  bool ok = false;
  Inputs() {
    std::string pattern = vxbench::benchPath("vxplaceXXXXXX");
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    wav = dir + "/in.wav";
    mxf = dir + "/in.mxf";
    ok = run("ffmpeg -v error -y -f lavfi -i sine=frequency=997:sample_rate=48000:duration=60 -ac 2 "
             "-c:a pcm_s24le '" + wav + "'") &&
         run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 4 "
             "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 13M -minrate 13M -maxrate 13M -bufsize 520000 "
             "-c:a pcm_s24le -ac 2 -f mxf '" + mxf + "'");
  }
  ~Inputs() {
    if (!wav.empty()) ::unlink(wav.c_str());
    if (!mxf.empty()) ::unlink(mxf.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

// The first clip of the wanted type of a movie opened as a host opens it.
struct Movie {
  MediaObj* obj = nullptr;
  MediaClipDesc const* clip = nullptr;
  Movie(std::string const& path, MediaDataType want) {
    OpResult r;
    obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    for (unsigned t = 0; obj && t < obj->getNumTracks() && !clip; ++t) {
      MediaTrackDesc const* track = obj->getTrack(t);
      if (track && track->getType() == want && track->getNumClips()) clip = track->getClip(0);
    }
  }
  ~Movie() {
    if (obj) obj->release();
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;
};

// Places every frame asked for through placer (the clip or its lookup)
// with one request object, as a host reuses one; a sum over the places.
template <class Where, class Placer>
VX_BENCH_LOOP unsigned long long placeAll(std::vector<long long> const& framesAsked, unsigned samplesPerFrame, Placer const& placer) {
  Where where;
  OpResult result;
  MediaPlayReq request(0, samplesPerFrame, MediaAgent(), false);
  unsigned long long sum = 0;
  for (long long f : framesAsked) {
    request.sample = f * samplesPerFrame;
    placer(request, where, result);
    sum = sum * 31 + where.chunks[0].offset + where.chunks[0].size;
  }
  return sum;
}

// The same with a request built for every frame, as most hosts write the
// call: through the clip, or the plain placement (placer).
template <class Placer>
VX_BENCH_LOOP unsigned long long placeEachNew(std::vector<long long> const& framesAsked, unsigned samplesPerFrame,
                                              Placer const& placer) {
  MediaSampleInMovie where;
  OpResult result;
  unsigned long long sum = 0;
  for (long long f : framesAsked) {
    placer(MediaPlayReq(f * samplesPerFrame, samplesPerFrame, MediaAgent(), false), where, result);
    sum = sum * 31 + where.chunks[0].offset + where.chunks[0].size;
  }
  return sum;
}

unsigned long long hostPlaceAll(std::vector<long long> const& framesAsked, unsigned samplesPerFrame,
                                MediaClipDesc const& clip) {
  return placeEachNew(framesAsked, samplesPerFrame, [&clip](MediaPlayReq const& q, MediaSampleInMovie& w, OpResult& r) {
    clip.getMediaOffset(q, w, r);
  });
}

// The plain placement of a fixed-size clip (Place_Wav's fifth side): a
// movie part and a layout, each published with a sequence count that is
// odd while it changes, read without a lock as a shared clip must be.
struct PlainClip {
  alignas(64) std::atomic<uint64_t> partStamp{0};   // the count; a layout generation in the high half
  std::atomic<unsigned long long> pathId{0};
  std::atomic<uint32_t> indexes{0};                 // track, and clip << 16
  std::atomic<bool> multi{false};
  alignas(64) std::atomic<uint64_t> layoutStamp{0};   // the count; the sample size in the high half
  std::atomic<uint64_t> base{0}, end{0}, starts{0};
};
std::atomic<uint32_t> gPlainGeneration{0};

__attribute__((noinline, aligned(64))) bool plainPlace(PlainClip const& c, MediaPlayReq const& request,
                                                       MediaSampleInMovie& where, OpResult const& result) {
  uint64_t part = c.partStamp.load(std::memory_order_acquire);
  unsigned long long pathId = c.pathId.load(std::memory_order_relaxed);
  uint32_t indexes = c.indexes.load(std::memory_order_relaxed);
  bool multi = c.multi.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if ((part & 1) || c.partStamp.load(std::memory_order_relaxed) != part ||
      (part >> 32) != gPlainGeneration.load(std::memory_order_acquire))
    return false;
  where.set(request.agent, nullptr, indexes & 0xFFFFu, indexes >> 16, OsPathId(pathId), multi);
  uint64_t layout = c.layoutStamp.load(std::memory_order_acquire);
  unsigned long long base = c.base.load(std::memory_order_acquire);
  unsigned long long end = c.end.load(std::memory_order_acquire);
  unsigned long long starts = c.starts.load(std::memory_order_acquire);
  if ((layout & 1) || c.layoutStamp.load(std::memory_order_relaxed) != layout) return false;
  unsigned long long n = static_cast<unsigned long long>(request.sample);
  unsigned long long const size = layout >> 32;
  if (result.getNote() || request.count == 0 || n >= starts) return false;
  unsigned long long offset = base + n * size;
  unsigned long long bytes = size * request.count;
  if (bytes > end - offset) return false;
  where.MediaSampleDesc::set(request.count, n, offset, static_cast<unsigned>(bytes), 0, false);
  return true;
}

// The inline side: inlinePlace of every frame asked; a sum over the places.
template <class Inline>
VX_BENCH_LOOP unsigned long long inlinePlaceAll(std::vector<long long> const& framesAsked, Inline const& inlinePlace) {
  MediaSampleDesc where;
  unsigned long long s = 0;
  for (long long f : framesAsked) {
    inlinePlace(static_cast<unsigned long long>(f), where);
    benchmark::DoNotOptimize(where);
    s = s * 31 + where.chunks[0].offset + where.chunks[0].size;
  }
  return s;
}

// inlinePlace(frame, where) fills where's first chunk as the plain
// alternative does; samplesPerFrame is the request's count. The sides
// take turns at going first.
template <class Inline>
void place(benchmark::State& state, std::string const& path, MediaDataType type, unsigned samplesPerFrame,
           Inline const& inlinePlace, unsigned long long frames, size_t requests, PlainClip const* plain = nullptr) {
  Movie m(path, type);
  if (!m.clip) return state.SkipWithError("the movie did not open");
  MediaOffsetLookup const* lookup = const_cast<MediaClipDesc*>(m.clip)->getLookup();
  std::mt19937_64 rng(7);
  std::vector<long long> framesAsked(requests);
  for (long long& f : framesAsked) f = static_cast<long long>(rng() % frames);
  enum { clipSide, lookupSide, hostSide, inlineSide, plainSide, allSides };
  unsigned const sides = plain ? allSides : plainSide;
  double total[allSides] = {}, best[allSides] = {1e9, 1e9, 1e9, 1e9, 1e9};
  bool same = true;
  unsigned first = 0;
  for (auto _ : state) {
    unsigned long long sum[allSides] = {};
    double t[allSides] = {};
    for (unsigned i = 0; i < sides; ++i) {
      unsigned side = (first + i) % sides;
      t[side] = cpuSeconds([&] {
        if (side == clipSide) {
          sum[side] = placeAll<MediaSampleInMovie>(
              framesAsked, samplesPerFrame,
              [&](MediaPlayReq const& q, MediaSampleInMovie& w, OpResult& r) { m.clip->getMediaOffset(q, w, r); });
        } else if (side == lookupSide) {
          sum[side] = placeAll<MediaSampleDesc>(
              framesAsked, samplesPerFrame,
              [&](MediaPlayReq const& q, MediaSampleDesc& w, OpResult& r) { lookup->getMediaOffset(q, w, r); });
        } else if (side == hostSide) {
          sum[side] = hostPlaceAll(framesAsked, samplesPerFrame, *m.clip);
        } else if (side == plainSide) {
          sum[side] = placeEachNew(framesAsked, samplesPerFrame,
                                   [plain](MediaPlayReq const& q, MediaSampleInMovie& w, OpResult& r) {
                                     plainPlace(*plain, q, w, r);
                                   });
        } else {
          sum[side] = inlinePlaceAll(framesAsked, inlinePlace);
        }
      });
    }
    first = (first + 1) % sides;
    same &= sum[clipSide] == sum[inlineSide] && sum[lookupSide] == sum[inlineSide] && sum[hostSide] == sum[inlineSide];
    same &= !plain || sum[plainSide] == sum[inlineSide];
    state.SetIterationTime(t[clipSide]);
    for (unsigned i = 0; i < sides; ++i) {
      total[i] += t[i];
      best[i] = std::min(best[i], t[i]);
    }
  }
  if (!same) return state.SkipWithError("the clip, its lookup, the host's call, the plain placement and the inline computation placed frames differently");
  double n = static_cast<double>(requests) * static_cast<double>(state.iterations());
  state.counters["clip_ns"] = total[clipSide] * 1e9 / n;
  state.counters["lookup_ns"] = total[lookupSide] * 1e9 / n;
  state.counters["host_ns"] = total[hostSide] * 1e9 / n;
  state.counters["inline_ns"] = total[inlineSide] * 1e9 / n;
  state.counters["ratio_clip_to_inline"] = total[clipSide] / total[inlineSide];
  state.counters["ratio_lookup_to_inline"] = total[lookupSide] / total[inlineSide];
  state.counters["ratio_host_to_inline"] = total[hostSide] / total[inlineSide];
  state.counters["ratio_best"] = best[clipSide] / best[inlineSide];
  if (plain) {
    state.counters["plain_ns"] = total[plainSide] * 1e9 / n;
    state.counters["ratio_floor_to_inline"] = total[plainSide] / total[inlineSide];
    state.counters["ratio_host_to_floor"] = total[hostSide] / total[plainSide];
  }
}

void BM_Place_Wav(benchmark::State& state) {
  if (!inputs().ok) return state.SkipWithError("ffmpeg could not make the inputs");
  // The data chunk's start, from the clip's own first place (not timed).
  unsigned long long base = 0, frames = 0;
  {
    Movie m(inputs().wav, dataTypeAudio);
    MediaSampleInMovie where;
    OpResult r;
    if (!m.clip || !m.clip->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), where, r))
      return state.SkipWithError("the WAV did not open");
    base = where.chunks[0].offset;
    frames = m.clip->getLength() / kAudioFrame;
  }
  PlainClip plain;
  plain.layoutStamp.store(uint64_t{kWavFrameBytes} << 32);
  plain.base.store(base);
  plain.end.store(base + frames * kAudioFrame * kWavFrameBytes);
  plain.starts.store(frames * kAudioFrame);
  place(
      state, inputs().wav, dataTypeAudio, kAudioFrame,
      [base](unsigned long long f, MediaSampleDesc& where) {
        where.chunks[0].offset = base + f * kAudioFrame * kWavFrameBytes;
        where.chunks[0].size = kAudioFrame * kWavFrameBytes;
      },
      frames, 1000000, &plain);
}

// The places of every picture of the MXF, in order, as its clip gives
// them to a host (the table the inline side reads); false when the movie
// does not open, has no pictures or one is not placed.
bool mxfTable(std::vector<MediaSampleDesc::Chunk>& table) {
  Movie m(inputs().mxf, dataTypeVideo);
  if (!m.clip) return false;
  for (unsigned long long f = 0; f < m.clip->getLength(); ++f) {
    MediaSampleInMovie where;
    OpResult r;
    if (!m.clip->getMediaOffset(MediaPlayReq(static_cast<long long>(f), 1, MediaAgent(), false), where, r))
      return false;
    table.push_back(where.chunks[0]);
  }
  return !table.empty();
}

void BM_Place_MxfPicture(benchmark::State& state) {
  if (!inputs().ok) return state.SkipWithError("ffmpeg could not make the inputs");
  std::vector<MediaSampleDesc::Chunk> table;
  if (!mxfTable(table)) return state.SkipWithError("the MXF's pictures were not placed");
  place(
      state, inputs().mxf, dataTypeVideo, 1,
      [&table](unsigned long long f, MediaSampleDesc& where) { where.chunks[0] = table[f]; }, table.size(),
      20000);
}

// The first pass over a movie just opened (outside the timing, before
// every iteration): each picture placed once, in a new random order,
// through the host's call, against the same places read from the flat
// table (that loop repeated kInlineRounds times, as one pass is too short
// to time alone). Both give the same places.
void BM_Place_MxfPictureFirst(benchmark::State& state) {
  if (!inputs().ok) return state.SkipWithError("ffmpeg could not make the inputs");
  constexpr unsigned kInlineRounds = 1000;
  std::vector<MediaSampleDesc::Chunk> table;
  if (!mxfTable(table)) return state.SkipWithError("the MXF's pictures were not placed");
  std::vector<long long> order(table.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<long long>(i);
  std::mt19937_64 rng(11);
  double total[2] = {}, best[2] = {1e9, 1e9};
  bool same = true;
  for (auto _ : state) {
    Movie m(inputs().mxf, dataTypeVideo);
    if (!m.clip) return state.SkipWithError("the MXF did not open");
    std::shuffle(order.begin(), order.end(), rng);
    unsigned long long hostSum = 0, inlineSum = 0;
    double t[2];
    t[0] = cpuSeconds([&] { hostSum = hostPlaceAll(order, 1, *m.clip); });
    t[1] = cpuSeconds([&] {
             for (unsigned round = 0; round < kInlineRounds; ++round) {
               MediaSampleDesc where;
               unsigned long long s = 0;
               for (long long f : order) {
                 where.chunks[0] = table[static_cast<size_t>(f)];
                 benchmark::DoNotOptimize(where);
                 s = s * 31 + where.chunks[0].offset + where.chunks[0].size;
               }
               inlineSum = s;
             }
           }) / kInlineRounds;
    same &= hostSum == inlineSum;
    state.SetIterationTime(t[0]);
    for (unsigned i = 0; i < 2; ++i) {
      total[i] += t[i];
      best[i] = std::min(best[i], t[i]);
    }
  }
  if (!same) return state.SkipWithError("the host's call and the table placed pictures differently");
  double n = static_cast<double>(order.size()) * static_cast<double>(state.iterations());
  state.counters["first_ns"] = total[0] * 1e9 / n;
  state.counters["inline_ns"] = total[1] * 1e9 / n;
  state.counters["ratio_first_to_inline"] = total[0] / total[1];
  state.counters["ratio_best"] = best[0] / best[1];
}

BENCHMARK(BM_Place_Wav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Place_MxfPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Place_MxfPictureFirst)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace mediaobj_bench_detail
