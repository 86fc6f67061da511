// Recording into a new movie before its header has been built: the
// samples have no table to go into, and the caller must hear why.
#include <gtest/gtest.h>

#include <string>

#include "mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "qtmediaobj_testutil.h"
#include "vxtest.h"

namespace qtrecordunbuilt_test_detail {

// A new file writer at path with one intra MPEG-2 picture track, morphing
// ended; the header is not built yet.
QuicktimeMediaObj* writerWithOneTrack(std::string const& path, QtMediaTrackDesc*& track) {
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  EXPECT_NE(nullptr, obj) << vxtest::textOf(r);
  if (!obj) return nullptr;
  obj->beginMorph();
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = videoRate25;
  p.width = 720;
  p.height = 576;
  OpResult made;
  track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
  EXPECT_NE(nullptr, track) << vxtest::textOf(made);
  if (track) {
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setEncoding(encodingMpeg);
    clip->setContainer(containmentEmbedded);
    clip->setMediaId(obj->allocMediaId(path.c_str()));
    clip->setBitrate(50000000);
    clip->setSampleRate(25);
    clip->setTicksPerSample(1);
    clip->setSequenceCoding(sequenceIntra);
    clip->setNumEdits(1);
    clip->getEdit(0)->set(0, 0, false);
  }
  obj->endMorph();
  return obj;
}

}  // namespace qtrecordunbuilt_test_detail

TEST(QtRecordUnbuilt, SamplesBeforeTheHeaderAreRefusedWithANote) {
  using namespace qtrecordunbuilt_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "unbuilt.mov";
  QtMediaTrackDesc* track = nullptr;
  QuicktimeMediaObj* obj = writerWithOneTrack(path, track);
  ASSERT_NE(nullptr, track);

  MediaRecordReq req(0, 1, SampleInfo(codingI, 0, 1000));
  MediaSampleInMovie where;
  OpResult added;
  EXPECT_FALSE(track->addSamples(req, where, added));
  EXPECT_EQ(OpResult::WarningType, added.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, added.getCode());
  EXPECT_NE(std::string::npos, vxtest::textOf(added).find("no sample table to record into")) << vxtest::textOf(added);
  added.discard();

  // Once the header is built the same request goes in.
  OpResult built = obj->updateHeader(nullptr);
  ASSERT_TRUE(built) << vxtest::textOf(built);
  OpResult again;
  EXPECT_TRUE(track->addSamples(req, where, again)) << vxtest::textOf(again);
  qtmediaobjtest::dispose(obj);
}
