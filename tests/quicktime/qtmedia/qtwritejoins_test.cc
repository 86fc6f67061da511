// How the writing parts meet: a header update of a growing recording
// grows its tables (and logs the resize), the header reaches the disk
// before the tables grow unless the update asks not to, no growth passes
// the longest length a track allows, the new sample table stores the
// clip's chroma, and a description that becomes a reordering format gets
// "cslg", "stps" and "sdtp" registered with the track's sample table.
#include <gtest/gtest.h>

#include <string>

#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmediatypes.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "qtmediaobj_testutil.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtwritejoins_test_detail {

// A writer over a new file with one video track of one 25-sample clip at
// rate samples per second; the tree is not built.
struct JoinMovie : qtmediaobjtest::NewFileMovie {
  JoinMovie(MediaEncodingType encoding, unsigned width, unsigned height, unsigned bitrate, unsigned rate = 25)
      : NewFileMovie("joins.mov") {
    obj->beginMorph();
    MediaClipParam p;
    p.dataType = dataTypeVideo;
    p.videoRate = videoRate25;
    p.width = width;
    p.height = height;
    OpResult made;
    track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
    track->createEmptyClips(1);
    clip = track->getQtClip(0);
    clip->setEncoding(encoding);
    clip->setSequenceCoding(encoding == encodingMpeg ? sequenceLongGop : sequenceIntra);
    clip->setBitrate(bitrate);
    clip->setChroma(chroma422);
    clip->setSampleRate(rate);
    clip->setTicksPerSample(1);
    clip->setLength(25);
    clip->setNumEdits(1);
    clip->getEdit(0)->set(0, 25, false);
    clip->setMediaId(obj->getMediaId(0));
    obj->endMorph();
  }
  QtAtomMoov const* moov() const { return QtAtomIO::findMovieAtom(*root()); }
  QtMediaLookup const* lookup() const { return dynamic_cast<QtMediaLookup const*>(clip->getLookup()); }
  // The seconds of samples the clip's tables can take.
  double capacitySeconds() const {
    return TimeCapacity(lookup()->getCapacity(), *clip).seconds.doubleValue();
  }

  QtMediaTrackDesc* track = nullptr;
  QtMediaClipDesc* clip = nullptr;
};

using qtmediaobjtest::childrenOf;

}  // namespace qtwritejoins_test_detail

// A recording whose tables ran full: the next header update grows them
// (to the first step of a minute, an embedded movie too), logs the resize
// and writes the grown header.
TEST(QtWriteJoins, HeaderUpdateOfAGrowingRecordingResizes) {
  using namespace qtwritejoins_test_detail;
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgResize0 | 1u << qtDbgFixedMigration);
  JoinMovie m(encodingDv, 720, 576, 25000000);
  OpResult result = m.obj->updateHeader(nullptr);
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  ASSERT_NE(nullptr, m.root());
  double const before = m.capacitySeconds();
  EXPECT_LT(before, 30.0);
  unsigned long long const moovBefore = m.moov()->getSize();

  vxtest::LogCapture log;
  m.moov()->addResizeNeeded(QtResizeReq::smpl);
  result = m.obj->updateHeader(nullptr);
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  EXPECT_EQ(1u, log.count("QT: resize " + m.path + " from 0 frames to 60 seconds")) << log.text();
  EXPECT_NEAR(60.0, m.capacitySeconds(), 1.0);
  EXPECT_GT(m.moov()->getSize(), moovBefore);
  EXPECT_FALSE(m.obj->isModified());
  // The grown tree is the one written.
  EXPECT_EQ(m.root()->getSize(), m.root()->getSavedSize());

  // Nothing more to grow: the next update logs no resize.
  result = m.obj->updateHeader(nullptr);
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  EXPECT_EQ(1u, log.count("QT: resize ")) << log.text();
}

// Growing the tables writes the header first, unless the reasons ask for a
// resize without it.
TEST(QtWriteJoins, HeaderWrittenBeforeTheTablesGrow) {
  using namespace qtwritejoins_test_detail;
  struct Row {
    char const* what;
    unsigned reasons;
    bool written;
  } const rows[] = {
      {"sample tables", QtResizeReq::smpl, true},
      {"sample tables without a flush", QtResizeReq::smpl | QtResizeReq::reszNoFlush, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgFixedMigration);
    JoinMovie m(encodingDv, 720, 576, 25000000);
    VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(m.obj->getLok());
    // Built, not written.
    OpResult built = m.obj->updateAllLocked();
    ASSERT_TRUE(built.success()) << vxtest::textOf(built);
    EXPECT_FALSE(m.root()->hasEverBeenSaved());
    m.moov()->addResizeNeeded(static_cast<QtResizeReq::Type>(r.reasons));
    EXPECT_EQ(QtResizeAction::resize, m.obj->checkForResize().get());
    // The tree written is the one before the growth.
    EXPECT_EQ(r.written, m.root()->hasEverBeenSaved());
    if (r.written) {
      EXPECT_LT(m.root()->getSavedSize(), m.root()->recalcOffset(QtTreeSize(false)).size);
    }
    EXPECT_NEAR(60.0, m.capacitySeconds(), 1.0);
  }
}

// Doubling stops at the longest length a track allows, and once the
// tables hold it a full table grows no further.
TEST(QtWriteJoins, NoGrowthPastTheLongestLength) {
  using namespace qtwritejoins_test_detail;
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgResize0);
  vxtest::LogCapture log;
  JoinMovie m(encodingDv, 720, 576, 25000000);
  ASSERT_TRUE(m.obj->updateHeader(nullptr).success());
  double const longest = m.track->getMaxLength().doubleValue();
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(m.obj->getLok());
  m.lookup()->setSampleCapacity(FixedPoint<16u>(static_cast<unsigned>(longest * 0.75)));
  m.moov()->addResizeNeeded(QtResizeReq::smpl);
  EXPECT_EQ(QtResizeAction::resize, m.obj->checkForResize().get());
  EXPECT_NEAR(longest, m.capacitySeconds(), 1.0);
  EXPECT_EQ(1u, log.count("QT: resize ")) << log.text();

  m.moov()->addResizeNeeded(QtResizeReq::smpl);
  EXPECT_EQ(QtResizeAction::none, m.obj->checkForResize().get());
  EXPECT_NEAR(longest, m.capacitySeconds(), 1.0);
  EXPECT_EQ(1u, log.count("QT: resize ")) << log.text();
}

// The new sample table of a video track stores its clip's chroma in the
// track's user data; the table is made with the tree, once the tracks are
// declared.
TEST(QtWriteJoins, SampleTableStoresTheChroma) {
  using namespace qtwritejoins_test_detail;
  JoinMovie m(encodingDv, 720, 576, 25000000);
  EXPECT_EQ(chroma422, m.clip->calcChromaSample());
  ASSERT_NE(nullptr, m.root());
  ASSERT_TRUE(m.obj->updateHeader(nullptr).success());
  UserDataSet const* user = m.track->getUserData(false);
  ASSERT_NE(nullptr, user);
  UserDataValue const* value = user->getValue("chromaSample");
  ASSERT_NE(nullptr, value);
  m.clip->setChroma(chroma411);
  // The stored value wins over the clip's own.
  EXPECT_EQ(chroma422, m.clip->calcChromaSample());
}

// An MPEG-2 track first described as plain MPEG gets no reordering atoms;
// once its parameters make it an XDCAM HD description, the tables follow,
// after the chunk offsets, registered with the sample table, the shift one
// sample long. A second update adds nothing.
TEST(QtWriteJoins, ReorderAtomsFollowTheDescription) {
  using namespace qtwritejoins_test_detail;
  JoinMovie m(encodingMpeg, 1920, 1080, 10000000);
  ASSERT_TRUE(m.obj->updateHeader(nullptr).success());
  BaseQtAtom const* stbl = m.root()->findAtom("moov.trak.mdia.minf.stbl");
  ASSERT_NE(nullptr, stbl);
  EXPECT_EQ("stsd stts stsc stsz stss ctts co64", childrenOf(stbl));
  QtSampleTable const& table = m.track->getStbl();
  EXPECT_EQ(qtFourCC("mpeg"), table.getStsd()->getVideoDesc(1)->getFormat());

  m.clip->setBitrate(50000000);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    OpResult result = m.clip->setParam(MediaClipParam(*m.clip));
    ASSERT_TRUE(result.success()) << vxtest::textOf(result);
    EXPECT_EQ(qtFourCC("xd5c"), table.getStsd()->getVideoDesc(1)->getFormat());
    EXPECT_EQ("stsd stts stsc stsz stss ctts co64 cslg stps sdtp", childrenOf(stbl));
    EXPECT_TRUE(table.valid());
    ASSERT_NE(nullptr, table.getCslg());
    EXPECT_EQ(stbl->findAtom("cslg"), static_cast<BaseQtAtom const*>(table.getCslg()));
    EXPECT_EQ(stbl->findAtom("stps"), static_cast<BaseQtAtom const*>(table.getStps()));
    EXPECT_EQ(stbl->findAtom("sdtp"), static_cast<BaseQtAtom const*>(table.getSdtp()));
    EXPECT_EQ(1u, table.getCslg()->getShift());
  }
  OpResult result = m.obj->updateHeader(nullptr);
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  // Another reader takes the header with the new atoms.
  m.close();
  if (vxtest::haveFfmpeg()) {
    EXPECT_EQ("xd5c\n", vxtest::run("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 '" + m.path +
                                    "' 2>&1"));
  }
}
