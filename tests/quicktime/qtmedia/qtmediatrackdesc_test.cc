// QuickTime track descriptions: clips added from other clips, the AVC
// prefix check, properties with the AFD aspect, precharge, the longest
// length and the movie's timecode track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/media_doubles.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmediaobj_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"
#include "vxtest.h"

namespace qtmediatrackdesc_test_detail {

using namespace qtmediaobjtest;

// A writer over a new file in dir: its description is writable.
QuicktimeMediaObj* fileWriter(vxtest::TempDir const& dir) {
  OpResult r;
  return static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      (dir.path() + "/dst.mov").c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
}

MediaClipParam videoParam(MediaVideoRate rate, unsigned width, unsigned height) {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.width = width;
  p.height = height;
  return p;
}

// A source lookup that asks to be chained, with a summary of its own.
class ChainedLookup : public mediatest::FakeLookup {
public:
  bool needToBeChained() const override { return true; }
};

bool isQtWarning(OpResult const& r, unsigned code) {
  return !r.success() && r.getType() == OpResult::WarningType && static_cast<unsigned>(r.getCode()) == code &&
         OpSubsystemDecl::belongsTo(r.getSubsystem(), "QT");
}

// A case of the AVC NAL prefix check.
struct PrefixRow {
  char const* what;
  MediaEncodingType encoding;
  SequenceCodingType coding;
  unsigned prefix;   // kPrefixUnset: the parameters do not say
  bool accepted;
};
unsigned const kPrefixUnset = ~0u;

// A read-only writer's new track takes the parameters (1920 wide): taken,
// the object is modified and the track has the width; refused, neither.
// The result is the call's.
template <class Params>
OpResult expectParamsTaken(Params const& params, bool accepted) {
  QuicktimeMediaObj* obj = memWriter();
  auto* track = new QtMediaTrackDesc(0, *obj);
  obj->adoptTrack(track);
  obj->setReadOnly();   // not modified before the call
  OpResult result = track->setParam(params);
  EXPECT_EQ(accepted, result.success());
  EXPECT_EQ(accepted, obj->isModified());
  EXPECT_EQ(accepted ? 1920u : 0u, track->getWidth());
  dispose(obj);
  return result;
}

}  // namespace qtmediatrackdesc_test_detail


// A clip made from another clip starts where the track's clips end, names
// its media file, has one edit and chains the source's lookup; embedded
// IMX frames of the current layout get their fixed D-10 size.
TEST(QtMediaTrackDescClips, CreatedFromAClip) {
  using namespace qtmediatrackdesc_test_detail;
  struct Row {
    char const* what;
    bool qt7;
    MediaContainment containment;
    unsigned bitrate;
    bool sourceHasPath;
    unsigned code;        // 0: made
    unsigned fixedSize;   // of the new clip's summary
    MediaVideoRate rate = videoRate2997;   // the track's picture
    unsigned height = 512;
    bool sourceReadOnly = false;   // the source's frames lie in its file, opened for reading
    bool sourceEmpty = false;      // the source is a writer whose file holds nothing yet
  } const rows[] = {
      {"embedded IMX at 50 Mb/s", true, containmentEmbedded, 50000000, true, 0, 208896},
      {"embedded IMX at 30 Mb/s", true, containmentEmbedded, 30000000, true, 0, 125440},
      {"embedded at 60 Mb/s keeps the source's size", true, containmentEmbedded, 60000000, true, 0, 999},
      {"embedded IMX at 25 Hz and 50 Mb/s", true, containmentEmbedded, 50000000, true, 0, 250368, videoRate25, 608},
      {"608 lines at 29.97 Hz are no IMX picture", true, containmentEmbedded, 50000000, true, 0, 999, videoRate2997,
       608},
      {"the old layout keeps the source's size", false, containmentEmbedded, 50000000, true, 0, 999},
      {"by reference", true, containmentByRef, 50000000, true, 0, 999},
      {"by reference to a source without a path", true, containmentByRef, 50000000, false, 0, 999},
      {"by reference to frames lying in a file opened for reading", true, containmentByRef, 50000000, true, 0, 999,
       videoRate2997, 512, true},
      {"by reference to a writer's new media file", true, containmentByRef, 50000000, true, 0, 999, videoRate2997,
       512, false, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    OpResult result;
    QuicktimeMediaObj* obj = fileWriter(dir);
    ASSERT_NE(nullptr, obj);
    ASSERT_TRUE(obj->setQt7(r.qt7));
    auto* track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    ASSERT_TRUE(track->setParam(videoParam(r.rate, 720, r.height)).success());

    mediatest::FakeObj srcObj(fileTypeMov);
    srcObj.getDesc().writable = !r.sourceReadOnly;
    mediatest::FakeTrack srcTrack;
    srcTrack.setup(dataTypeVideo, r.rate, 720, r.height);
    srcTrack.obj = &srcObj;
    ChainedLookup srcLookup;
    srcLookup.sampleSize = 999;
    mediatest::FakeClip src;
    src.track = &srcTrack;
    src.lookup = &srcLookup;
    src.setEncoding(encodingMpeg);
    src.setBitrate(r.bitrate);
    std::string const essence = r.sourceEmpty ? "" : "essence";
    std::string const refPath = dir.file("essence.mxf", essence);
    if (r.sourceHasPath) src.setMediaId(srcObj.allocMediaId(refPath.c_str()));

    obj->beginMorph();
    MediaClipDesc* clip = track->createClip(src, r.containment, result);
    obj->endMorph();
    if (r.code) {
      EXPECT_EQ(nullptr, clip);
      EXPECT_TRUE(isQtWarning(result, r.code));
      result.discard();
      EXPECT_EQ(0u, track->getNumClips());
    } else {
      ASSERT_NE(nullptr, clip);
      EXPECT_TRUE(result.success());
      ASSERT_EQ(1u, track->getNumClips());
      QtMediaClipDesc* qt = track->getQtClip(0);
      EXPECT_EQ(clip, qt);
      EXPECT_EQ(0u, qt->getQtOffset());
      EXPECT_EQ(r.containment, qt->getContainer());
      EXPECT_EQ(encodingMpeg, qt->getEncoding());
      EXPECT_EQ(r.bitrate, qt->getBitrate());
      EXPECT_EQ(1u, qt->getNumEdits());
      EXPECT_EQ(&srcLookup, qt->getLookup()->getChainedLookup());
      EXPECT_EQ(r.fixedSize, qt->getLookup()->getSummary().sampleSize);
      // By reference the frames go to a new file of the track's beside the
      // movie, never into the source's essence; frames that already lie in
      // a file opened for reading are indexed there, and a writer's media
      // file that holds nothing yet receives them.
      std::string const own = dir / "dst.1.video";
      bool const inSource = r.sourceReadOnly || r.sourceEmpty;
      char const* const want = r.containment == containmentEmbedded ? obj->getPath(nullptr)
                               : inSource                          ? refPath.c_str()
                                                                   : own.c_str();
      EXPECT_STREQ(want, obj->getPath(qt->getMediaId()));
      EXPECT_EQ(r.containment == containmentByRef && !inSource, vxtest::fileExists(own));
      if (r.containment == containmentByRef && !inSource) {
        EXPECT_EQ("", vxtest::readFile(own));
      }
      EXPECT_EQ(essence, vxtest::readFile(refPath));
      EXPECT_TRUE(obj->isModified());

      // The next clip starts where this one ends.
      qt->setLength(10);
      obj->beginMorph();
      MediaClipDesc* next = track->createClip(src, r.containment, result);
      obj->endMorph();
      ASSERT_NE(nullptr, next);
      EXPECT_EQ(1u, next->indexOf());
      EXPECT_EQ(10u, track->getQtClip(1)->getQtOffset());
      EXPECT_EQ(qt->getMediaId(), next->getMediaId());
      if (r.sourceReadOnly) {
        // Frames are taken there only at their offsets: a first frame
        // without one is to be written, and takes the track's own file.
        MediaSampleInMovie where;
        OpResult added;
        track->addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 14, 7)), where, added);
        added.discard();
        EXPECT_STREQ((dir / "dst.1.video").c_str(), obj->getPath(next->getMediaId()));
        EXPECT_EQ("essence", vxtest::readFile(refPath));
      }
    }
    dispose(obj);
  }

  // Parameters alone make no QuickTime clip.
  QuicktimeMediaObj* obj = memWriter();
  auto* track = new QtMediaTrackDesc(0, *obj);
  obj->adoptTrack(track);
  OpResult result;
  EXPECT_EQ(nullptr, track->createClip(videoParam(videoRate25, 720, 608), result));
  EXPECT_TRUE(isQtWarning(result, MediaCoreOpSubsystem::internalError));
  result.discard();
  EXPECT_EQ(0u, track->getNumClips());
  dispose(obj);
}

// A name beside the movie that is already taken, by a file or by a link,
// is passed over: the planted file and the link's target keep their bytes,
// and the track's clips by reference share the one file the writer made.
TEST(QtMediaTrackDescClips, ByReferenceNeverOpensAFileItDidNotMake) {
  using namespace qtmediatrackdesc_test_detail;
  vxtest::TempDir dir;
  std::string const planted = dir.file("dst.1.video", "planted");
  std::string const target = dir.file("target", "target");
  ASSERT_NE("", dir.link("dst.1-2.video", target));
  QuicktimeMediaObj* obj = fileWriter(dir);
  ASSERT_NE(nullptr, obj);
  auto* track = new QtMediaTrackDesc(0, *obj);
  obj->adoptTrack(track);
  ASSERT_TRUE(track->setParam(videoParam(videoRate25, 720, 576)).success());
  mediatest::FakeObj srcObj(fileTypeMov);
  mediatest::FakeTrack srcTrack;
  srcTrack.setup(dataTypeVideo, videoRate25, 720, 576);
  srcTrack.obj = &srcObj;
  ChainedLookup srcLookup;
  srcLookup.sampleSize = 999;
  mediatest::FakeClip src;
  src.track = &srcTrack;
  src.lookup = &srcLookup;
  src.setEncoding(encodingDv);
  src.setBitrate(25000000);
  OpResult result;
  obj->beginMorph();
  MediaClipDesc* first = track->createClip(src, containmentByRef, result);
  MediaClipDesc* second = first ? track->createClip(src, containmentByRef, result) : nullptr;
  obj->endMorph();
  ASSERT_NE(nullptr, second) << vxtest::textOf(result);
  EXPECT_STREQ((dir / "dst.1-3.video").c_str(), obj->getPath(first->getMediaId()));
  EXPECT_EQ(first->getMediaId(), second->getMediaId());
  EXPECT_EQ("planted", vxtest::readFile(planted));
  EXPECT_EQ("target", vxtest::readFile(target));
  dispose(obj);
}

// AVC parameters must say the NAL prefix their coding takes: 4 bytes for
// long GOP, none for intra.
TEST(QtMediaTrackDescParams, AvcNalPrefixByCoding) {
  using namespace qtmediatrackdesc_test_detail;
  PrefixRow const rows[] = {
      {"long-GOP AVC, 4", encodingAvc, sequenceLongGop, 4, true},
      {"long-GOP AVC, 0", encodingAvc, sequenceLongGop, 0, false},
      {"long-GOP AVC, unsaid", encodingAvc, sequenceLongGop, kPrefixUnset, false},
      {"intra AVC, 0", encodingAvc, sequenceIntra, 0, true},
      {"intra AVC, 4", encodingAvc, sequenceIntra, 4, false},
      {"MPEG-2 is not checked", encodingMpeg, sequenceLongGop, 0, true},
  };
  for (PrefixRow const& r : rows) {
    SCOPED_TRACE(r.what);
    MediaClipParam p = videoParam(videoRate25, 1920, 1080);
    p.encoding = r.encoding;
    p.sequenceCoding = r.coding;
    if (r.prefix != kPrefixUnset) p.setParam(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, r.prefix));
    OpResult result = expectParamsTaken(p, r.accepted);
    if (!r.accepted) {
      EXPECT_TRUE(isQtWarning(result, MediaCoreOpSubsystem::internalError));
    }
    result.discard();
  }
}

// An AFD value sets the aspect ratio that its bit 2 (value 4, the coded
// frame's aspect) codes, whatever its other bits (10 and 9 have it clear);
// 255 clears it. An unset NAL prefix is stored as 0.
TEST(QtMediaTrackDescProperties, AfdAspectAndPrefix) {
  using namespace qtmediatrackdesc_test_detail;
  vxtest::TempDir dir;
  QuicktimeMediaObj* obj = fileWriter(dir);
  ASSERT_NE(nullptr, obj);
  auto* track = new QtMediaTrackDesc(0, *obj);
  obj->adoptTrack(track);
  ASSERT_TRUE(track->setParam(videoParam(videoRate25, 1920, 1080)).success());
  struct Row {
    unsigned afd;
    MediaAspectRatio aspect;
  } const rows[] = {{20, aspect16x9}, {255, aspectUnknown}, {9, aspect4x3}, {255, aspectUnknown},
                    {14, aspect16x9}, {10, aspect4x3},      {4, aspect16x9}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.afd);
    EXPECT_TRUE(track->setProperty(MediaProperty(MediaPropertyEnum::propAfdValue, r.afd)).success());
    EXPECT_EQ(r.aspect, track->getAspect().get());
    MediaProperty const* stored = track->getProperty(MediaPropertyEnum::propAfdValue);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ(r.afd, stored->uintValue());
  }
  EXPECT_TRUE(track->setProperty(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, ~0u)).success());
  MediaProperty const* prefix = track->getProperty(MediaPropertyEnum::propAvcNalUnitPrefix);
  ASSERT_NE(nullptr, prefix);
  EXPECT_EQ(0u, prefix->uintValue());
  dispose(obj);
}

// The current layout keeps the precharge in the edits and drops the
// movie's count; the old one records it in the movie's properties.
TEST(QtMediaTrackDescProperties, PrechargeByLayout) {
  using namespace qtmediatrackdesc_test_detail;
  struct Row {
    char const* what;
    bool qt7;
    unsigned frames;
    int movieCount;   // the movie's "nPrecharge" afterwards; -1: none
  } const rows[] = {
      {"old layout, 2 frames", false, 2, 2},
      {"old layout, no precharge", false, 0, 3},
      {"current layout", true, 2, -1},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    QuicktimeMediaObj* obj = memWriter();
    ASSERT_TRUE(obj->setQt7(r.qt7));
    auto* track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    ASSERT_TRUE(obj->setProperty(MediaProperty(MediaPropertyEnum::propNPrecharge, 3u)).success());
    ASSERT_NE(nullptr, obj->getMovieUserData().getValue(UserDataEnum::prechargeCountKeyKind));
    track->setPrecharge(r.frames).discard();
    MediaProperty const* count = obj->getProperty(MediaPropertyEnum::propNPrecharge);
    if (r.movieCount < 0) {
      EXPECT_EQ(nullptr, obj->getMovieUserData().getValue(UserDataEnum::prechargeCountKeyKind));
    } else {
      ASSERT_NE(nullptr, count);
      EXPECT_EQ(static_cast<unsigned>(r.movieCount), count->uintValue());
    }
    dispose(obj);
  }
}

TEST(QtMediaTrackDescProperties, LongestLength) {
  using namespace qtmediatrackdesc_test_detail;
  // The same for every track, whatever its clips' rates.
  for (unsigned const rate : {0u, 25u, 48000u}) {
    SCOPED_TRACE(rate);
    QuicktimeMediaObj* obj = memWriter();
    QtMediaTrackDesc track(0, *obj);
    if (rate) {
      track.createEmptyClips(1);
      track.getQtClip(0)->setSampleRate(rate);
    }
    EXPECT_EQ(FixedPoint<16u>(2146946) / 24, track.getMaxLength());
    EXPECT_EQ(89456, track.getMaxLength().intValue());
    dispose(obj);
  }
}

// The movie's timecode is the first video track's that is not VBI.
TEST(QtMediaTrackDescTimecode, MovieTimecodeTrack) {
  using namespace qtmediatrackdesc_test_detail;
  struct Row {
    char const* what;
    std::vector<MediaEncodingType> videoTracks;
    bool carried;
  } const rows[] = {
      {"no track", {}, false},
      {"only VBI", {encodingVbi}, false},
      {"VBI then MPEG", {encodingVbi, encodingMpeg}, true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    QuicktimeMediaObj* obj = memWriter();
    obj->setNumTracks(static_cast<unsigned>(r.videoTracks.size()));
    for (unsigned i = 0; i < r.videoTracks.size(); ++i) {
      QtMediaTrackDesc* t = obj->getNativeTrack(i);
      MediaClipParam p = videoParam(videoRate25, 720, 576);
      ASSERT_TRUE(t->setParam(p).success());
      t->createEmptyClips(1);
      t->getQtClip(0)->setEncoding(r.videoTracks[i]);
    }
    obj->setReadOnly();
    EXPECT_FALSE(obj->getTimecode().isValid());
    MediaTimecode const tc(10, 0, 0, 0, false, FixedPoint<16u>(25), 0);
    OpResult result = obj->setTimecode(tc);
    // Without a tree the carrying track holds the timecode until its
    // timecode track can be made.
    EXPECT_TRUE(result.success());
    EXPECT_EQ(r.carried, obj->isModified());
    EXPECT_EQ(r.carried, obj->getTimecode().isValid());
    if (r.carried) {
      EXPECT_EQ(10u, obj->getTimecode().hour());
    }
    result.discard();
    dispose(obj);
  }
}

// A track's user data is read from its "udta" when the track has one, and
// a set merged clean counts as unchanged.
TEST(QtMediaTrackDescUserData, MergedFromTheTrackAtom) {
  using namespace qtmediatrackdesc_test_detail;
  struct Row {
    char const* what;
    bool udta;
    bool clean;
    bool made;
    bool dirty;
  } const rows[] = {
      {"a track with user data, clean", true, true, true, false},
      {"a track with user data", true, false, true, true},
      {"a track without user data", false, true, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const name = qttest::atom("abcd", "xyz");
    std::string const trak = qttest::atom("trak", r.udta ? qttest::atom("udta", name) : std::string());
    QuicktimeMediaObj* obj = memWriter();
    QtAtomRoot* root = qttest::readBytes(qttest::atom("moov", trak)).release();
    ASSERT_NE(nullptr, root);
    obj->adoptTree(root);
    auto* track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    track->setTrak(root->findAtom("moov.trak"));
    EXPECT_TRUE(track->mergeUserData(r.clean));
    EXPECT_EQ(r.made, track->getUserData(false) != nullptr);
    EXPECT_EQ(r.dirty, track->userDataIsDirty());
    if (r.made) {
      EXPECT_NE(nullptr, track->getUserData(false)->getValue("abcd"));
    }
    dispose(obj);
  }
}

// A track taken over from another is taken whatever NAL prefix its AVC
// has: intra AVC with length prefixes is stored as any AVC, without them as
// AVC-Intra essence.
TEST(QtMediaTrackDescParams, AvcNalPrefixOfASourceTrack) {
  using namespace qtmediatrackdesc_test_detail;
  PrefixRow const rows[] = {
      {"intra AVC with a prefix", encodingAvc, sequenceIntra, 4, true},
      {"intra AVC without a prefix", encodingAvc, sequenceIntra, 0, true},
      {"intra AVC that does not say", encodingAvc, sequenceIntra, kPrefixUnset, true},
      {"long-GOP AVC with a prefix", encodingAvc, sequenceLongGop, 4, true},
      {"MPEG-2 with a prefix", encodingMpeg, sequenceIntra, 4, true},
  };
  for (PrefixRow const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    QuicktimeMediaObj* srcObj = fileWriter(dir);
    ASSERT_NE(nullptr, srcObj);
    auto* src = new QtMediaTrackDesc(0, *srcObj);
    srcObj->adoptTrack(src);
    ASSERT_TRUE(src->setParam(videoParam(videoRate25, 1920, 1080)).success());
    src->createEmptyClips(1);
    src->getQtClip(0)->setEncoding(r.encoding);
    src->getQtClip(0)->setSequenceCoding(r.coding);
    if (r.prefix != kPrefixUnset) {
      ASSERT_TRUE(src->setProperty(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, r.prefix)).success());
    }
    expectParamsTaken(static_cast<MediaTrackDesc const&>(*src), r.accepted).discard();
    dispose(srcObj);
  }
}

// Rollout grows the last clip by its rollout and the movie with the track;
// a movie that cannot be written refuses.
TEST(QtMediaTrackDescRecord, BeginRollout) {
  using namespace qtmediatrackdesc_test_detail;
  struct Row {
    char const* what;
    bool writable;
    unsigned code;   // 0: success
  } const rows[] = {
      {"a movie being written", true, 0},
      {"a movie that cannot be written", false, MediaCoreOpSubsystem::fileNotWritable},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    QuicktimeMediaObj* obj = r.writable ? fileWriter(dir) : memWriter();
    ASSERT_NE(nullptr, obj);
    auto* track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    ASSERT_TRUE(track->setParam(videoParam(videoRate25, 720, 576)).success());
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setEncoding(encodingDv);
    clip->setSampleRate(25);
    clip->setTicksPerSample(1);
    obj->beginMorph();
    clip->setNumEdits(1);
    obj->endMorph();
    clip->getEdit(0)->set(0, 0, false);
    clip->setRollout(25);
    OpResult result = track->beginRollout();
    if (r.code) {
      EXPECT_EQ(r.code, static_cast<unsigned>(result.getCode()));
      EXPECT_EQ(0u, clip->getLength());
    } else {
      EXPECT_TRUE(result.success());
      EXPECT_EQ(25u, clip->getLength());
      EXPECT_EQ(600u, track->getLength());
      EXPECT_GE(obj->getDesc().getLength(), track->getLength());
    }
    result.discard();
    dispose(obj);
  }
}
