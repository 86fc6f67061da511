// The timeline track a lookup adds to a new file's source package: its edit
// rate by wrapping (the movie's video rate for frame wrapping, the clip's
// sample rate for clip-wrapped and external essence, the master's for a
// slave clip), its open-ended sequence and source clip, and the warnings
// that leave the package as far as it was built.
#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxflookuptrack_test {

using M = MxfTypes;

MediaOffsetSummary const kNoSummary;

MediaClipParam videoParam() {
  return MediaClipParam(encodingMpeg, dataTypeVideo, fileTypeMxf, sequenceIntra, videoRate2997, 720, 480, chroma422,
                        scanUnknown, 30000, 1001, 0, 8, 1, endianBig, kNoSummary, AspectRatio());
}

MediaClipParam audioParam(unsigned rate) {
  return MediaClipParam(encodingPcm, dataTypeAudio, fileTypeMxf, sequenceIntra, videoRate2997, 0, 0, chromaNone,
                        scanUnknown, rate, 1, 24, 24, 1, endianLittle, kNoSummary, AspectRatio());
}

// A writing lookup whose wrapping is given.
class WrapLookup : public MxfMediaLookup {
public:
  WrapLookup(MxfClipDesc& clip, M::EsWrapType wrap) : MxfMediaLookup(clip) { wrapType_ = wrap; }
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const override { return false; }
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return true; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override { return OpResult(); }
  OpResult createComplete() override { return OpResult(); }
  using MxfMediaLookup::getMediaOffset;
};

// A movie at 29.97 frames a second with a video and an audio track, and
// the header metadata of a new file with its source package.
struct TrackMovie {
  TrackMovie()
      : fp(new FsFileIO("lookuptrack", (dir / "track.mxf").c_str(), BasicIOTypes::cr)),
        root(new MxfRootNode(fp, nullptr, true)) {
    MxfPartPackNode* header = root->createSmd(512);
    package = header->createSourcePkg();
    video = obj->addTrack(new MxfTrackDesc(*obj, videoParam()));
    audio = obj->addTrack(new MxfTrackDesc(*obj, audioParam(48000)));
  }
  ~TrackMovie() {
    // The object also holds the reference of the cache of open objects.
    obj->release();
    obj->release();
  }
  // A clip of the track with the lookup of the wrapping given (none: a
  // lookup is only lent to take the parameters, which a clip without one
  // refuses).
  MxfClipDesc* clip(MxfTrackDesc* track, MediaClipParam const& param, M::EsWrapType wrap, bool lookup = true) {
    MxfClipDesc* c = track->addClip(new MxfMediaClip(*track, param));
    c->setLookup(new WrapLookup(*c, wrap));
    EXPECT_TRUE(c->setParam(param).success());
    if (!lookup) c->setLookup(nullptr);
    return c;
  }

  vxtest::TempDir dir;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  MxfSourcePkgNode* package = nullptr;
  MxfMediaObj* obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true);
  MxfTrackDesc* video = nullptr;
  MxfTrackDesc* audio = nullptr;
};

TEST(MxfLookupTrackTest, TheEditRateFollowsTheWrapping) {
  struct Case {
    char const* what;
    bool videoTrack;
    M::EsWrapType wrap;
    M::Rational rate;
  } const cases[] = {
      {"frame-wrapped video", true, M::frameWrap, M::Rational(30000, 1001)},
      // The movie's rate, not the clip's 48 kHz.
      {"frame-wrapped audio", false, M::frameWrap, M::Rational(30000, 1001)},
      {"clip-wrapped audio", false, M::clipWrap, M::Rational(48000, 1)},
      {"external audio", false, M::externalWrap, M::Rational(48000, 1)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TrackMovie m;
    MxfClipDesc* clip = c.videoTrack ? m.clip(m.video, videoParam(), c.wrap) : m.clip(m.audio, audioParam(48000), c.wrap);
    MxfTrackSet ts;
    ts.package = m.package;
    OpResult r = clip->getMxfLookup()->createMxfTrack(*clip, ts);
    ASSERT_TRUE(r.success()) << r.getCode();
    ASSERT_NE(nullptr, ts.track);
    EXPECT_EQ(m.package->getTrackByIndex(0), ts.track);
    EXPECT_NE(0u, ts.track->getTrackId());
    EXPECT_EQ(c.rate.numerator(), ts.track->getEditRate().numerator());
    EXPECT_EQ(c.rate.denominator(), ts.track->getEditRate().denominator());
    EXPECT_TRUE(ts.track->hasTag(0x4B02u));
    EXPECT_EQ(0, ts.track->getOrigin());

    // An open-ended sequence with one source clip that names no source.
    ASSERT_NE(nullptr, ts.sequence);
    EXPECT_EQ(ts.track->getSeq(), ts.sequence);
    EXPECT_EQ(-1, ts.sequence->getDuration());
    ASSERT_EQ(1u, ts.clips.size());
    MxfSourceClipNode* source = ts.clips[0];
    EXPECT_EQ(ts.sequence->getSourceClip(0), source);
    EXPECT_EQ(0, source->getStartPos());
    EXPECT_EQ(-1, source->getDuration());
    ASSERT_NE(nullptr, source->getPackageUmid());
    EXPECT_TRUE(*source->getPackageUmid() == M::UmidPair());
    EXPECT_TRUE(source->hasTrackId());
    EXPECT_EQ(0u, source->getTrackId());
    EXPECT_EQ(source, clip->getSrcPkgClip());
  }
}

TEST(MxfLookupTrackTest, ASlaveClipTakesItsMastersRate) {
  TrackMovie m;
  MxfClipDesc* master = m.clip(m.audio, audioParam(96000), M::frameWrap);
  // The slave's own rate and wrapping do not count; it needs no lookup.
  MxfClipDesc* slave = m.clip(m.audio, audioParam(48000), M::customWrap, false);
  slave->setMasterClip(master);
  MxfTrackSet ts;
  ts.package = m.package;
  OpResult r = master->getMxfLookup()->createMxfTrack(*slave, ts);
  ASSERT_TRUE(r.success()) << r.getCode();
  ASSERT_NE(nullptr, ts.track);
  EXPECT_EQ(96000, ts.track->getEditRate().numerator());
  EXPECT_EQ(1, ts.track->getEditRate().denominator());
  EXPECT_EQ(slave->getSrcPkgClip(), ts.clips[0]);
  EXPECT_EQ(nullptr, master->getSrcPkgClip());
}

TEST(MxfLookupTrackTest, WarningsLeaveThePackageAsFarAsItWasBuilt) {
  struct Case {
    char const* what;
    bool package;
    bool inPartition;
    bool lookup;
    M::EsWrapType wrap;
    int code;
    bool trackMade;
  } const cases[] = {
      {"no source package", false, true, true, M::frameWrap, 1, false},
      // No partition gives the package no track id.
      {"package outside a partition", true, false, true, M::frameWrap, 1, false},
      {"clip without a lookup", true, true, false, M::frameWrap, 1, true},
      {"custom wrapping", true, true, true, M::customWrap, 3, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    TrackMovie m;
    MxfClipDesc* clip = m.clip(m.video, videoParam(), c.wrap, c.lookup);
    MxfSourcePkgNode loose(static_cast<MxfContentStoreNode*>(nullptr));
    MxfTrackSet ts;
    if (c.package) ts.package = c.inPartition ? m.package : &loose;
    // Any lookup may build the track of a clip.
    MxfClipDesc* other = m.clip(m.audio, audioParam(48000), M::frameWrap);
    OpResult r = other->getMxfLookup()->createMxfTrack(*clip, ts);
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(c.code, r.getCode());
    EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MXF"));
    r.discard();
    EXPECT_EQ(c.trackMade, ts.track != nullptr);
    if (ts.track) {
      EXPECT_EQ(m.package->getTrackByIndex(0), ts.track);
      EXPECT_FALSE(ts.track->hasTag(0x4B01u));
      EXPECT_EQ(nullptr, ts.track->getSeq());
    }
    EXPECT_EQ(nullptr, ts.sequence);
    EXPECT_EQ(0u, ts.clips.size());
    EXPECT_EQ(nullptr, clip->getSrcPkgClip());
  }
}

}  // namespace mxflookuptrack_test
