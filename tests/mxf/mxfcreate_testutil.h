// Helpers of the track and clip creation tests: a lookup that counts what
// its clip tells it, clip parameters of a few kinds, and movies built
// directly (a writer at a path of the test's choosing, and a source movie
// of one track with one clip whose essence another movie copies or refers
// to).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/autorefptr.h"
#include "mediaclipparam.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxflookupbase_testutil.h"
#include "vxtest.h"

namespace mxfcreatetest {

// A lookup of a clip of these tests: its reads find nothing; it counts the
// header updates, parameter updates and external-file calls it receives.
class CountingLookup : public mxflookupbase::SilentLookup {
public:
  explicit CountingLookup(MxfClipDesc& clip) : SilentLookup(clip) {}

  OpResult updateKlv(MxfClipDesc&) const override {
    ++klvUpdates;
    return OpResult();
  }
  OpResult updateParam() const override {
    ++paramUpdates;
    return OpResult();
  }
  int setParams(MediaPropertyList const& list) override {
    ++paramSets;
    lastParamCount = list.getPropertyCount();
    return 0;
  }
  void setRecordingExternalMxf(bool) const override { ++recordings; }
  void flushExternalMxf(bool) override { ++flushes; }
  void closeExternalMxf(MediaAgent) const override { ++closes; }
  FixedPoint<16u> getCapacity() const { return capacity_; }

  mutable unsigned klvUpdates = 0, paramUpdates = 0, recordings = 0, closes = 0;
  unsigned paramSets = 0, flushes = 0, lastParamCount = 0;
};

inline MediaClipParam videoParam(MediaEncodingType encoding = encodingMpeg, unsigned width = 720,
                                 unsigned height = 576) {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.encoding = encoding;
  p.videoRate = videoRate25;
  p.width = width;
  p.height = height;
  p.chroma = chroma422;
  p.initSampleRate(videoRate25);
  return p;
}

inline MediaClipParam soundParam(MediaEncodingType encoding = encodingPcm) {
  MediaClipParam p;
  p.dataType = dataTypeAudio;
  p.encoding = encoding;
  p.sampleRate = 48000;
  p.ticksPerSample = 1;
  p.channels = 1;
  p.bitsPerUnit = 16;
  p.maxBitsPerSample = 16;
  p.endian = endianLittle;
  p.bitrate = 48000 * 16;
  return p;
}

// 436M data: video data type, samples of a fixed size.
inline MediaClipParam dataParam(MediaEncodingType encoding = encodingS436mVbi) {
  MediaClipParam p = videoParam(encoding);
  p.chroma = chromaNone;
  return p;
}

// A movie built directly; path empty: none. The object is reference
// counted: the last release deletes it with its tracks and clips.
struct Movie {
  explicit Movie(MxfFormatStyle style = mxfStyleGeneric, bool writable = true, std::string const& path = "")
      : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), style, writable)) {
    if (!path.empty()) obj->setPath(path.c_str());
  }
  ~Movie() {
    while (morphs-- > 0) obj->endMorph();
    while (obj->release() > 0) {
    }
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;

  void morph() {
    obj->beginMorph();
    ++morphs;
  }
  // A track of the parameters, appended.
  MxfTrackDesc* track(MediaClipParam const& param) { return obj->addTrack(new MxfTrackDesc(*obj, param)); }
  // A clip of the track with a counting lookup and the parameters.
  MxfMediaClip* clip(MxfTrackDesc& t, MediaClipParam const& param, CountingLookup** lookup = nullptr) {
    MxfMediaClip* c = t.addClip(new MxfMediaClip(t, param));
    auto* l = new CountingLookup(*c);
    c->setLookup(l);
    EXPECT_TRUE(c->setParam(param));
    if (lookup) *lookup = l;
    return c;
  }

  MxfMediaObj* obj;
  int morphs = 0;
};

// A movie of one track with one clip, whose lookup states a summary of
// samples of sampleSize bytes (an end offset of 0: no media).
struct Source {
  Source(MediaClipParam const& param, std::string const& path = "/media/source.mxf", unsigned sampleSize = 0,
         unsigned long long end = 0)
      : movie(mxfStyleGeneric, false, path) {
    track = movie.track(param);
    clip = movie.clip(*track, param, &lookup);
    lookup->update(MediaOffsetSummary(sampleSize, 0, 0, end, false)).discard();
  }

  Movie movie;
  MxfTrackDesc* track = nullptr;
  MxfMediaClip* clip = nullptr;
  CountingLookup* lookup = nullptr;
};

using vxtest::textOf;

}  // namespace mxfcreatetest
