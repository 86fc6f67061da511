// The timecode handler of a video track: the start timecode of ffmpeg-made
// movies read through a bound timecode track and compared with ffprobe,
// the timecode track's headers following the video track's, and a
// timecode set on a writer without a tree waiting for its track.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mediatimecode.h"
#include "qtmedia/qtassembly_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"
#include "vxtest.h"

namespace qttchandler_test_detail {

std::string probeTimecode(std::string const& path) {
  std::string out = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of csv=p=0 '" +
                                path + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ',')) out.pop_back();
  return out;
}

std::string text(MediaTimecode const& tc) {
  char buf[32];
  snprintf(buf, sizeof buf, "%02u:%02u:%02u%c%02u", tc.hour(), tc.minute(), tc.second(),
           tc.isDropFrame() ? ';' : ':', tc.frame());
  return buf;
}

// The movie's video track bound to its timecode track as a reader binds it.
struct Bound {
  std::unique_ptr<qtassemblytest::TreeObj> tree;
  QtMediaTrackDesc* video = nullptr;
  QtTrackProto const* timecode = nullptr;
  std::unique_ptr<QtMovieProto> proto;

  explicit Bound(std::string const& path) : tree(qtassemblytest::TreeObj::ofFile(path)) {
    if (!tree->assemble()) return;
    video = tree->obj().getNativeTrack(0);
    proto = std::make_unique<QtMovieProto>(tree->obj().getDesc(), tree->root());
    for (QtTrackProto const& p : proto->getTracks())
      if (p.m_handlerType == qtFourCC("tmcd")) timecode = &p;
  }
};

}  // namespace qttchandler_test_detail

// A movie's start timecode, drop frame or not, reads as ffprobe shows it.
TEST(QtTcHandler, StartTimecodeOfFfmpegMovies) {
  using namespace qttchandler_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    char const* args;
    char const* expected;
  } const rows[] = {
      {"tc25.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.4 -c:v libx264 -pix_fmt yuv420p -timecode 10:00:00:00",
       "10:00:00:00"},
      {"tc2997df.mov", "-f lavfi -i testsrc=s=320x240:r=30000/1001 -t 0.4 -c:v libx264 -pix_fmt yuv420p -timecode '01:00:00;00'",
       "01:00:00;00"},
      {"tc2997.mov", "-f lavfi -i testsrc=s=320x240:r=30000/1001 -t 0.4 -c:v libx264 -pix_fmt yuv420p -timecode 23:59:59:29",
       "23:59:59:29"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(r.expected, probeTimecode(path));
    Bound b(path);
    ASSERT_NE(nullptr, b.video);
    ASSERT_NE(nullptr, b.timecode);
    EXPECT_FALSE(b.video->getTimecode().isValid());
    ASSERT_TRUE(b.video->addRefTarget(qtFourCC("tmcd"), const_cast<QtTrackProto&>(*b.timecode)));
    EXPECT_EQ(QtTcHandler::idle, b.video->getTcHandler().getState());
    EXPECT_EQ(0u, b.video->getMdatSizeNeeded());
    MediaTimecode const tc = b.video->getTimecode();
    ASSERT_TRUE(tc.isValid());
    EXPECT_EQ(r.expected, text(tc));
    // Only a timecode reference binds the handler.
    EXPECT_FALSE(b.video->addRefTarget(qtFourCC("chap"), const_cast<QtTrackProto&>(*b.timecode)));
  }
}

// The timecode track's header, media duration, sample duration and edit
// follow every change of the video track's headers.
TEST(QtTcHandler, TimecodeTrackFollowsTheVideoTrack) {
  using namespace qttchandler_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const path = qttest::Fixtures::get().make(
      "tc25.mov", "-f lavfi -i testsrc=s=320x240:r=25 -t 0.4 -c:v libx264 -pix_fmt yuv420p -timecode 10:00:00:00");
  ASSERT_FALSE(path.empty());
  Bound b(path);
  ASSERT_NE(nullptr, b.timecode);
  ASSERT_TRUE(b.video->addRefTarget(qtFourCC("tmcd"), const_cast<QtTrackProto&>(*b.timecode)));
  BaseQtAtom const* videoTrak = b.video->getTrak();
  ASSERT_NE(nullptr, videoTrak);
  QtAtomTrakHdr const* videoTkhd = QtAtomIO::findTrackHeader(*videoTrak);
  QtAtomMediaHdr const* videoMdhd = QtAtomIO::findMediaHeader(*QtAtomIO::findMedia(*videoTrak));
  ASSERT_TRUE(videoTkhd && videoMdhd);
  BaseQtAtom const* tcTrak = b.timecode->m_tkhd->getParent();
  QtAtomMediaHdr const* tcMdhd = b.timecode->m_mdhd;
  QtAtomSampleTime const* tcStts = QtTablePaths::findSampleTime(*QtAtomIO::findMedia(*tcTrak));
  BaseQtAtom const* edts = QtAtomIO::findEditTs(*tcTrak);
  QtAtomEditList const* tcElst = edts ? QtTablePaths::findEditList(*edts) : nullptr;
  ASSERT_TRUE(tcStts && tcElst && tcElst->size() == 1);
  for (unsigned grow : {0u, 600u, 12345u}) {
    SCOPED_TRACE(grow);
    videoTkhd->setDuration(videoTkhd->getDuration() + grow);
    videoMdhd->set(videoMdhd->getDuration() + grow * 10, videoMdhd->getTimeScale());
    b.video->updateRefTrack(*videoTkhd, *videoMdhd);
    EXPECT_EQ(videoTkhd->getDuration(), b.timecode->m_tkhd->getDuration());
    EXPECT_EQ(videoMdhd->getDuration(), tcMdhd->getDuration());
    EXPECT_EQ(videoMdhd->getTimeScale(), tcMdhd->getTimeScale());
    EXPECT_EQ(1u, tcStts->getNumEntries());
    EXPECT_EQ(1u, tcStts->at(0).count);
    EXPECT_EQ(videoMdhd->getDuration(), tcStts->at(0).duration);
    EXPECT_EQ(videoTkhd->getDuration(), tcElst->at(0).duration);
  }
  // The start timecode is still read from the file.
  EXPECT_EQ("10:00:00:00", text(b.video->getTimecode()));
}

// A writer without a tree holds the timecode until its track can be made;
// a track without clips never gets one.
TEST(QtTcHandler, PendingUntilTheTreeExists) {
  struct Row {
    char const* what;
    bool clips;
    uint32_t state;
    bool readsBack;
    unsigned mdatNeeded;
  } const rows[] = {
      {"a track with a clip", true, QtTcHandler::pending, true, 4},
      {"a track without clips", false, QtTcHandler::failed, false, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    OpResult made;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, made));
    auto* track = new QtMediaTrackDesc(0, *obj);
    obj->adoptTrack(track);
    if (r.clips) track->createEmptyClips(1);
    QtTcHandler const& handler = track->getTcHandler();
    QtTimeCode const tc(1, 2, 3, 4, true, true);
    EXPECT_EQ(r.state, handler.setTc(tc));
    EXPECT_EQ(r.mdatNeeded, track->getMdatSizeNeeded());
    QtTimeCode out;
    EXPECT_EQ(r.readsBack, handler.getTc(out));
    if (r.readsBack) {
      EXPECT_EQ(1u, out.hour());
      EXPECT_EQ(2u, out.min());
      EXPECT_EQ(3u, out.sec());
      EXPECT_EQ(4u, out.frames());
      EXPECT_TRUE(out.dropFrame());
    }
    // Still no tree: adding the track waits and asks for nothing.
    EXPECT_FALSE(track->addAtoms().any());
    EXPECT_EQ(r.state, handler.getState());
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
}
