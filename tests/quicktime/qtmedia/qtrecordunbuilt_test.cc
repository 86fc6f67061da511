// Recording into a new movie before its header has been built: the
// samples have no table to go into, and the caller must hear why.
#include <gtest/gtest.h>

#include <string>

#include "mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "qtmediaobj_testutil.h"
#include "qtmpegwriter_testutil.h"
#include "vxtest.h"

namespace qtrecordunbuilt_test_detail {

// A new file writer at path with one intra MPEG-2 picture track, morphing
// ended; the header is not built yet.
QuicktimeMediaObj* writerWithOneTrack(std::string const& path, QtMediaTrackDesc*& track) {
  OpResult r, made;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, r, made);
  EXPECT_NE(nullptr, obj) << vxtest::textOf(r);
  EXPECT_TRUE(!obj || track) << vxtest::textOf(made);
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
