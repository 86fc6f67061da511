// The small movies the media benchmarks run against, and the completion
// counter of their asynchronous reads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bufferio/buffertypes.h"
#include "fileio/basicfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "media/nativedesc.h"
#include "streams/obuf.h"

namespace vxbench {

class FixedTrack;
class FixedClip;

// A movie of one track with one clip over a fixed-size lookup, set up by
// createTrack and createClip with one parameter set.
class FixedMovie : public MediaObj {
public:
  FixedMovie(MediaFileType type, unsigned sampleRate, bool writable, MediaEncodingType encoding)
      : MediaObj(0, noCacheRef), desc_(*this, type, sampleRate, writable, encoding, videoRate25, 1) {}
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

  // The track and its clip of count samples of size bytes from base, of
  // this data type, encoding and sample rate, one tick per sample.
  MediaClipDesc* addClip(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate, unsigned size,
                         unsigned long long base, unsigned long long count);

private:
  PrivMovieDesc<FixedMovie> desc_;
  std::unique_ptr<FixedTrack> track_;
};

class FixedClip : public NativeClipDesc<FixedMovie, FixedTrack, PrivFixedMediaLookup<FixedClip>> {
public:
  FixedClip(FixedTrack& track, MediaClipParam const& param) : NativeClipDesc(track, containmentEmbedded) {
    lookup_ = new PrivFixedMediaLookup<FixedClip>(*this, param.offsetSummary);
    setParam(param).discard();
  }
  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned i) override { return i == 0 ? &edit_ : nullptr; }
  MediaEditDesc const* getEdit(unsigned i) const override { return i == 0 ? &edit_ : nullptr; }
  unsigned indexOf() const override { return 0; }

private:
  MediaEditDesc edit_;
};

class FixedTrack : public NativeTrackDesc<FixedMovie> {
public:
  FixedTrack(FixedMovie& obj, MediaClipParam const& param) : NativeTrackDesc(obj, param) {}
  using MediaTrackDesc::createClip;
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult&) override {
    clip_ = std::make_unique<FixedClip>(*this, param);
    return clip_.get();
  }
  unsigned getNumClips() const override { return clip_ ? 1 : 0; }
  MediaClipDesc* getClip(unsigned i) override { return i == 0 ? clip_.get() : nullptr; }
  MediaClipDesc const* getClip(unsigned i) const override { return i == 0 ? clip_.get() : nullptr; }
  unsigned indexOf() const override { return 0; }

private:
  std::unique_ptr<FixedClip> clip_;
};

inline MediaTrackDesc const* FixedMovie::getTrack(unsigned i) const { return i == 0 ? track_.get() : nullptr; }
inline MediaTrackDesc* FixedMovie::getTrack(unsigned i) { return i == 0 ? track_.get() : nullptr; }
inline MediaTrackDesc* FixedMovie::createTrack(MediaClipParam const& param, OpResult&) {
  track_ = std::make_unique<FixedTrack>(*this, param);
  return track_.get();
}
inline MediaClipDesc* FixedMovie::addClip(MediaDataType type, MediaEncodingType encoding, unsigned sampleRate,
                                          unsigned size, unsigned long long base, unsigned long long count) {
  MediaClipParam param;
  param.dataType = type;
  param.encoding = encoding;
  param.sampleRate = sampleRate;
  param.ticksPerSample = 1;
  param.offsetSummary.set(size, base, count, base + size * count);
  OpResult r;
  return createTrack(param, r)->createClip(param, r);
}

// count sample numbers below limit, the same pseudo-random sequence in every
// run.
inline std::vector<long long> randomSamples(size_t count, unsigned long long limit) {
  std::vector<long long> samples(count);
  unsigned long long x = 88172645463325252ull;
  for (long long& s : samples) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s = static_cast<long long>(x % limit);
  }
  return samples;
}

// Counts the completions of asynchronous reads and lets the reader wait
// for room; a delivery without a buffer, with an error or (when a size is
// set) of another size fails.
class Completions {
public:
  // size: the size every completed buffer must have (0: any size).
  explicit Completions(unsigned size) : anchor(*this, &Completions::done), size_(size) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    if (!n.obuf || n.error || (size_ && obufSize(n.obuf) != static_cast<int>(size_))) failed = true;
    obufFree(n.obuf);
    std::lock_guard<std::mutex> l(mu_);
    ++finished_;
    cv_.notify_all();
    return true;
  }
  void waitUntil(unsigned n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return finished_ >= n; });
  }
  void reset() {
    std::lock_guard<std::mutex> l(mu_);
    finished_ = 0;
  }

  BridgeAnchor<Completions, BasicIOTypes::ReadNotify const&, bool> anchor;
  std::atomic<bool> failed{false};

private:
  unsigned const size_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned finished_ = 0;
};

}  // namespace vxbench
