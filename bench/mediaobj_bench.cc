// Placing samples: 10^6 play requests resolved through a clip's
// getMediaOffset over a fixed-size lookup (locator, sync adjustment,
// virtual lookup, sample descriptor) against the plain base + n x size.
// Both loops are timed in the same iteration; the counter
// ratio_clip_to_plain is the price of the framework's placement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "nativedesc.h"

namespace {

constexpr int kRequests = 1000000;
constexpr unsigned kSize = 144000;
constexpr unsigned long long kBase = 4096;
constexpr unsigned long long kSamples = 1u << 20;

class BenchObj;
class BenchTrack;
class BenchClip;

class BenchObj : public MediaObj {
public:
  BenchObj() : MediaObj(0, noCacheRef), desc_(*this, fileTypeDv, 25, false, encodingDv, videoRate25, 1) {}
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

template <class F> double seconds(F&& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_PlaceSamples(benchmark::State& state) {
  BenchObj obj;
  MediaClipParam param;
  param.dataType = dataTypeVideo;
  param.encoding = encodingRec601;
  param.sampleRate = 25;
  param.ticksPerSample = 1;
  param.offsetSummary.set(kSize, kBase, kSamples, kBase + kSize * kSamples);
  OpResult r;
  MediaClipDesc* clip = obj.createTrack(param, r)->createClip(param, r);
  std::vector<long long> samples(kRequests);
  unsigned long long x = 88172645463325252ull;
  for (long long& s : samples) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s = static_cast<long long>(x % kSamples);
  }
  double clipTotal = 0, plainTotal = 0;
  for (auto _ : state) {
    double tc = seconds([&] {
      unsigned long long sum = 0;
      MediaSampleInMovie where;
      OpResult result;
      for (long long s : samples) {
        clip->getMediaOffset(MediaPlayReq(s, 1, MediaAgent(), false, false), where, result);
        sum += where.chunks[0].offset + where.chunks[0].size;
      }
      benchmark::DoNotOptimize(sum);
    });
    double tp = seconds([&] {
      unsigned long long sum = 0;
      for (long long s : samples) sum += kBase + kSize * static_cast<unsigned long long>(s) + kSize;
      benchmark::DoNotOptimize(sum);
    });
    state.SetIterationTime(tc);
    clipTotal += tc;
    plainTotal += tp;
  }
  state.counters["clip_ns_per_request"] = clipTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["plain_ns_per_request"] = plainTotal * 1e9 / (double(kRequests) * state.iterations());
  state.counters["ratio_clip_to_plain"] = clipTotal / plainTotal;
}

}  // namespace

BENCHMARK(BM_PlaceSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
