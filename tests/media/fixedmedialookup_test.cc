// The lookup of samples of one size: placing reads (growing files, cut last
// samples, several samples, DV frames) and writes (absorbed gaps, rewrites,
// offset checks), and a sample size of 0.
#include <gtest/gtest.h>

#include "testformat.h"
#include "vxtest.h"

namespace {

using tfmt::TestClip;
using tfmt::TestObj;

// A clip of 100-byte samples in a real media file.
struct FixedClip {
  explicit FixedClip(MediaEncodingType encoding = encodingRec601, unsigned long long fileBytes = 500)
      : path(dir / "media.raw"), clip(obj.addTrack(dataTypeVideo, encoding, 25, 1, 5, 100).clip(0)) {
    vxtest::writeFile(path, std::string(fileBytes, 'x'));
    clip.setMediaId(obj.allocMediaId(path.c_str()));
    lookup()->update(MediaOffsetSummary(100, 0, 5, 500, false)).discard();
  }
  FixedMediaLookup* lookup() { return static_cast<FixedMediaLookup*>(clip.getLookup()); }
  bool place(long long sample, unsigned count, MediaSampleDesc& d, OpResult& r) {
    return lookup()->getMediaOffset(MediaPlayReq(sample, count, MediaAgent(), false), d, r);
  }

  vxtest::TempDir dir;
  std::string path;
  TestObj obj;
  TestClip& clip;
};

TEST(FixedMediaLookup, ReadsFindSamplesAsTheFileGrows) {
  FixedClip f;
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(f.place(7, 1, d, r));
  EXPECT_TRUE(r);
  EXPECT_EQ(d.chunks[0].offset, 700u);   // where it would lie
  vxtest::writeFile(f.path, std::string(1000, 'x'));
  EXPECT_TRUE(f.place(7, 1, d, r));
  EXPECT_EQ(d.chunks[0].offset, 700u);
  EXPECT_EQ(d.chunks[0].size, 100u);
  EXPECT_EQ(f.lookup()->getNumSamples(), 10u);
  EXPECT_EQ(f.lookup()->getSummary().endOffset, 1000u);
  EXPECT_EQ(f.lookup()->getBaseOffset(), 0u);
  EXPECT_EQ(f.lookup()->getFixedSize(), 100u);
}

TEST(FixedMediaLookup, ReadPlacementTable) {
  struct Case {
    char const* what;
    MediaEncodingType encoding;
    unsigned long long end;
    long long sample;
    unsigned count;
    bool found;
    unsigned long long offset;
    unsigned size;
    unsigned placedCount;
  } const cases[] = {
      {"one sample", encodingRec601, 500, 2, 1, true, 200, 100, 1},
      {"last sample cut at the end", encodingRec601, 450, 4, 1, true, 400, 50, 1},
      {"several samples", encodingRec601, 500, 1, 3, true, 100, 300, 3},
      {"several, three left", encodingRec601, 500, 2, 5, true, 200, 300, 3},
      {"several, two left", encodingRec601, 500, 3, 5, false, 0, 0, 0},
      {"a DV frame of two samples", encodingDv, 500, 3, 2, true, 200, 100, 2},
  };
  for (Case const& c : cases) {
    FixedClip f(c.encoding);
    f.lookup()->update(MediaOffsetSummary(100, 0, c.end / 100, c.end, false)).discard();
    MediaSampleDesc d;
    d.sampleCount = 0;
    OpResult r;
    EXPECT_EQ(f.place(c.sample, c.count, d, r), c.found) << c.what;
    EXPECT_TRUE(r) << c.what;
    EXPECT_EQ(d.sampleCount, c.placedCount) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(d.chunks[0].offset, c.offset) << c.what;
    EXPECT_EQ(d.chunks[0].size, c.size) << c.what;
    EXPECT_EQ(d.sample, static_cast<unsigned long long>(c.sample)) << c.what;
  }
}

TEST(FixedMediaLookup, WritesAbsorbSmallGapsAndReportRewrites) {
  struct Case {
    unsigned long long sample;
    unsigned count;
    unsigned long long offset;
    long long gap;
    char const* logged;
    unsigned long long samplesAfter;
  } const cases[] = {
      {16, 2, 1000, 6, nullptr, 18},   // six samples beyond the end: moved to it
      {17, 2, 1700, 7, nullptr, 19},   // seven: stays
      {4, 2, 1000, -6, "2 samples @4 rewritten! (end @10)\n", 10},
      {3, 2, 300, -7, "2 samples @3 rewritten! (end @10)\n", 10},
      {20, 1, 2000, 0, nullptr, 21},
  };
  for (Case const& c : cases) {
    FixedClip f;
    f.lookup()->update(MediaOffsetSummary(100, 0, 10, 1000, false)).discard();
    SampleInfo info;
    info.setSize(77);
    MediaSampleDesc d;
    OpResult r;
    vxtest::LogCapture log;
    EXPECT_TRUE(f.lookup()->addSamples(MediaRecordReq(c.sample, c.count, info), d, r)) << c.sample;
    EXPECT_EQ(d.chunks[0].offset, c.offset) << c.sample;
    EXPECT_EQ(d.gap, c.gap) << c.sample;
    if (c.count == 1) {
      EXPECT_EQ(d.chunks[0].size, 77u);
    }
    EXPECT_EQ(f.lookup()->getNumSamples(), c.samplesAfter) << c.sample;
    EXPECT_EQ(log.has("rewritten"), c.logged != nullptr) << log.text();
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.text();
    }
  }
  FixedClip f;
  f.lookup()->update(MediaOffsetSummary(100, 0, 10, 1000, false)).discard();
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(f.lookup()->addSamples(MediaRecordReq(16, 2, SampleInfo(), 1234), d, r));
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_STREQ(r.getNote()->getText(), "FixedMediaLookup: req off=1234 calc off=1000");
  EXPECT_TRUE(f.lookup()->addSamples(MediaRecordReq(16, 2, SampleInfo(), 1000), d, r));
}

TEST(FixedMediaLookup, ARequestForNoSamplesIsRefused) {
  for (MediaEncodingType encoding : {encodingDv, encodingRec601}) {
    FixedClip f(encoding);
    MediaSampleDesc d;
    OpResult r;
    EXPECT_FALSE(f.place(2, 0, d, r)) << encoding;
    EXPECT_EQ(r.getCode(), 1) << encoding;
  }
}

TEST(FixedMediaLookup, SampleSizeZeroFindsNothing) {
  FixedClip f;
  f.lookup()->update(MediaOffsetSummary()).discard();
  MediaSampleDesc d;
  OpResult r;
  EXPECT_FALSE(f.place(0, 1, d, r));
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_FALSE(f.lookup()->addSamples(MediaRecordReq(0, 3, SampleInfo()), d, r));
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_FALSE(f.place(-1, 1, d, r));
  EXPECT_TRUE(f.lookup()->updateNumSamples(4));
  EXPECT_EQ(f.lookup()->getNumSamples(), 4u);
}

}  // namespace
