// Placing samples on a fixed-size lookup: 10^6 random one-sample requests
// answered by FixedMediaLookup::getMediaOffset through the lookup's
// interface (the lookup alone: no clip locator, no sync adjustment),
// against the same placements computed inline:
//   inline: base + n x size and the size written into a descriptor;
//   filled: the same, filling the whole descriptor (MediaSampleDesc::set)
//           as the lookup does.
// All loops run in the same iteration over the same sample numbers, timed
// in the thread's CPU time. ratio_lookup_to_inline is the price of the
// lookup (goal: at most 5), ratio_lookup_to_filled its price over filling
// the descriptor inline. The machine may be shared: ratio_best compares the
// fastest iteration of the lookup and of the inline loop.
// A second case answers the same requests while another thread records
// onto the lookup (addSamples, every 100 us: far faster than any frame
// rate), the situation of readers sharing a recording writer's object.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "nativedesc.h"

namespace {

constexpr int kRequests = 1000000;
constexpr unsigned kSize = 6;   // one 24-bit stereo frame
constexpr unsigned long long kBase = 44;
constexpr unsigned long long kSamples = 1u << 24;

class BenchObj;
class BenchTrack;
class BenchClip;

class BenchObj : public MediaObj {
public:
  BenchObj() : MediaObj(0, noCacheRef), desc_(*this, fileTypeWav, 48000, true, encodingPcm, videoRate25, 1) {}
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  MediaMovieDesc& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return track_ ? 1 : 0; }
  MediaTrackDesc const* getTrack(unsigned i) const override;
  MediaTrackDesc* getTrack(unsigned i) override;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const override {}

private:
  PrivMovieDesc<BenchObj> desc_;
  std::unique_ptr<BenchTrack> track_;
};

class BenchClip : public NativeClipDesc<BenchObj, BenchTrack, PrivFixedMediaLookup<BenchClip>> {
public:
  BenchClip(BenchTrack& track, MediaClipParam const& param);
  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned i) override { return i == 0 ? &edit_ : nullptr; }
  MediaEditDesc const* getEdit(unsigned i) const override { return i == 0 ? &edit_ : nullptr; }
  unsigned indexOf() const override { return 0; }

private:
  MediaEditDesc edit_;
};

class BenchTrack : public NativeTrackDesc<BenchObj> {
public:
  BenchTrack(BenchObj& obj, MediaClipParam const& param) : NativeTrackDesc(obj, param) {}
  using MediaTrackDesc::createClip;
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult&) override {
    clip_ = std::make_unique<BenchClip>(*this, param);
    return clip_.get();
  }
  unsigned getNumClips() const override { return clip_ ? 1 : 0; }
  MediaClipDesc* getClip(unsigned i) override { return i == 0 ? clip_.get() : nullptr; }
  MediaClipDesc const* getClip(unsigned i) const override { return i == 0 ? clip_.get() : nullptr; }
  unsigned indexOf() const override { return 0; }

private:
  std::unique_ptr<BenchClip> clip_;
};

MediaTrackDesc const* BenchObj::getTrack(unsigned i) const { return i == 0 ? track_.get() : nullptr; }
MediaTrackDesc* BenchObj::getTrack(unsigned i) { return i == 0 ? track_.get() : nullptr; }

MediaTrackDesc* BenchObj::createTrack(MediaClipParam const& param, OpResult&) {
  track_ = std::make_unique<BenchTrack>(*this, param);
  return track_.get();
}

BenchClip::BenchClip(BenchTrack& track, MediaClipParam const& param) : NativeClipDesc(track, containmentEmbedded) {
  lookup_ = new PrivFixedMediaLookup<BenchClip>(*this, param.offsetSummary);
  setParam(param).discard();
}

// The calling thread's CPU time: on a shared, loaded machine the time a
// loop spends waiting for a core is not the loop's cost.
double cpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F> double seconds(F&& body) {
  double t0 = cpuNow();
  body();
  return cpuNow() - t0;
}

void placeSamples(benchmark::State& state, bool recording) {
  BenchObj obj;
  MediaClipParam param;
  param.dataType = dataTypeAudio;
  param.encoding = encodingPcm;
  param.sampleRate = 48000;
  param.ticksPerSample = 1;
  param.offsetSummary.set(kSize, kBase, kSamples, kBase + kSize * kSamples);
  OpResult r;
  MediaClipDesc* clip = obj.createTrack(param, r)->createClip(param, r);
  MediaOffsetLookup* lookup = clip->getLookup();
  std::vector<long long> samples(kRequests);
  unsigned long long x = 88172645463325252ull;
  for (long long& s : samples) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s = static_cast<long long>(x % kSamples);
  }
  // The writer appends past every sample asked for, so the answers stay
  // the same; only the summary it changes is shared.
  std::atomic<bool> stop{false};
  std::thread writer;
  if (recording) {
    writer = std::thread([&] {
      MediaSampleDesc d;
      OpResult result;
      SampleInfo info;
      info.setSize(kSize);
      for (unsigned long long n = kSamples; !stop.load(std::memory_order_relaxed); ++n) {
        lookup->addSamples(MediaRecordReq(n, 1, info), d, result);
        result.discard();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  double lookupTotal = 0, inlineTotal = 0, filledTotal = 0, lookupBest = 1e9, inlineBest = 1e9;
  unsigned long long found = 0;
  for (auto _ : state) {
    double tl = seconds([&] {
      unsigned long long sum = 0;
      MediaSampleDesc where;
      OpResult result;
      MediaPlayReq request(0, 1, MediaAgent(), false, false);
      MediaOffsetLookup const* const placer = lookup;
      for (long long s : samples) {
        request.sample = s;
        found += placer->getMediaOffset(request, where, result);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    double ti = seconds([&] {
      unsigned long long sum = 0;
      MediaSampleDesc where;
      for (long long s : samples) {
        where.chunks[0].offset = kBase + kSize * static_cast<unsigned long long>(s);
        where.chunks[0].size = kSize;
        benchmark::DoNotOptimize(where);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    double tf = seconds([&] {
      unsigned long long sum = 0;
      MediaSampleDesc where;
      for (long long s : samples) {
        where.set(1, static_cast<unsigned long long>(s), kBase + kSize * static_cast<unsigned long long>(s), kSize, 0,
                  false);
        benchmark::DoNotOptimize(where);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(tl);
    lookupTotal += tl;
    inlineTotal += ti;
    filledTotal += tf;
    if (tl < lookupBest) lookupBest = tl;
    if (ti < inlineBest) inlineBest = ti;
  }
  stop = true;
  if (writer.joinable()) writer.join();
  if (found != static_cast<unsigned long long>(kRequests) * state.iterations()) state.SkipWithError("a sample was not found");
  state.counters["lookup_ns_per_request"] = lookupTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["inline_ns_per_request"] = inlineTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["filled_ns_per_request"] = filledTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["ratio_lookup_to_inline"] = lookupTotal / inlineTotal;
  state.counters["ratio_lookup_to_filled"] = lookupTotal / filledTotal;
  state.counters["ratio_best"] = lookupBest / inlineBest;
}

void BM_FixedLookupPlace(benchmark::State& state) { placeSamples(state, false); }
void BM_FixedLookupPlaceWhileRecording(benchmark::State& state) { placeSamples(state, true); }

}  // namespace

BENCHMARK(BM_FixedLookupPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FixedLookupPlaceWhileRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
