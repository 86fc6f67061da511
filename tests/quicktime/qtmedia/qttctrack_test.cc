// The timecode track a writer makes: a timecode set before the tree exists
// is written by the first header update, one set later goes straight into
// the tree; ffprobe and mediainfo read the start timecode of the written
// movie through the video track's "tmcd" reference; a movie atom with
// media data behind it makes the timecode wait until the header update
// may move it; a track without clips gets none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mediatimecode.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecodedesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttablepaths.h"
#include "quicktime/qttables/qttrakref.h"
#include "qtmediaobj_testutil.h"
#include "vxtest.h"

namespace qttctrack_test_detail {

// A writer over a new file with one video track of one clip (frames at
// rate/ticks per second) whose tree is not built.
struct TcMovie : qtmediaobjtest::NewFileMovie {
  TcMovie(unsigned rate, unsigned ticks, MediaVideoRate videoRate, bool clips = true) : NewFileMovie("tc.mov") {
    obj->beginMorph();
    OpResult made;
    track = qtmediaobjtest::newTrack(*obj, dataTypeVideo, videoRate, 720, 576, made);
    if (track && clips) qtmediaobjtest::addDvClip(*obj, *track, rate, ticks);
  }
  QtMediaTrackDesc* track = nullptr;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ',')) s.pop_back();
  return s;
}

// The start timecode the reader shows for the video stream.
std::string probeVideoTimecode(std::string const& path) {
  return trimmed(vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of csv=p=0 '" +
                             path + "'"));
}

// The codec tags of the movie's streams, one line each.
std::string probeTags(std::string const& path) {
  return trimmed(vxtest::run("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 '" + path + "'"));
}

// The timecode track's atoms, checked where the video track refers to it.
void expectTimecodeTrack(QtAtomRoot const& root, unsigned scale, unsigned frame, unsigned frames, bool drop) {
  BaseQtAtom const* video = root.findAtom("moov.trak", 0);
  BaseQtAtom const* tc = root.findAtom("moov.trak", 1);
  ASSERT_TRUE(video && tc);
  QtAtomTrakRef const* tref = QtTablePaths::findTrackRef(*video);
  ASSERT_NE(nullptr, tref);
  ASSERT_EQ(1u, tref->getNumTrackIds(qtFourCC("tmcd")));
  EXPECT_EQ(QtAtomIO::findTrackHeader(*tc)->getTrackId(), tref->getQtTrackId(qtFourCC("tmcd"), 0));
  EXPECT_NE(QtAtomIO::findTrackHeader(*video)->getTrackId(), QtAtomIO::findTrackHeader(*tc)->getTrackId());
  BaseQtAtom const* mdia = QtAtomIO::findMedia(*tc);
  ASSERT_NE(nullptr, mdia);
  EXPECT_EQ(qtFourCC("tmcd"), QtAtomIO::findHandler(*mdia)->getSubtype());
  auto const* tcmi = dynamic_cast<QtAtomTimecodeInf const*>(mdia->findAtom("minf.gmhd.tmcd.tcmi"));
  ASSERT_NE(nullptr, tcmi);
  EXPECT_STREQ("Lucida Grande", tcmi->getFontName());
  EXPECT_NE(nullptr, mdia->findAtom("minf.gmhd.gmin"));
  QtTimecodeSampleDesc const* desc = QtDescPaths::findSampleDesc(*mdia)->getTimecodeDesc(1);
  ASSERT_NE(nullptr, desc);
  EXPECT_EQ(scale, desc->getTimeScale());
  EXPECT_EQ(frame, desc->getFrameDuration());
  EXPECT_EQ(frames, desc->getNumFrames());
  EXPECT_EQ(drop, (desc->getFlags() & QtTimecodeSampleDesc::dropFrame) != 0);
  EXPECT_EQ(4u, QtTablePaths::findSampleSize(*mdia)->getFixedSampleSize());
  EXPECT_EQ(1u, QtTablePaths::findSampleSize(*mdia)->getNumEntries());
  EXPECT_EQ(1u, QtTablePaths::findChunkOff(*mdia)->getNumEntries());
  // The timecode track lasts as long as the video track.
  EXPECT_EQ(QtAtomIO::findTrackHeader(*video)->getDuration(), QtAtomIO::findTrackHeader(*tc)->getDuration());
}

// The top-level atoms in file order.
std::string topLevel(QtAtomRoot const& root) { return qtmediaobjtest::childrenOf(&root); }

}  // namespace qttctrack_test_detail

// A timecode set while the tracks are being declared waits for the tree;
// the first header update makes the timecode track and writes its sample;
// ffprobe shows the start timecode, drop frame at 29.97 Hz, and mediainfo
// the timecode stream.
TEST(QtTcTrack, PendingTimecodeWrittenByTheFirstUpdate) {
  using namespace qttctrack_test_detail;
  struct Row {
    char const* what;
    unsigned rate, ticks;
    MediaVideoRate videoRate;
    MediaTimecode tc;
    char const* expected;
    unsigned frames;
  } const rows[] = {
      {"25 Hz", 25, 1, videoRate25, MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0), "10:00:00:00", 25},
      {"29.97 Hz drop frame", 30000, 1001, videoRate2997, MediaTimecode(1, 0, 0, 0, true, FixedPoint<16u>(30000) / 1001u, 0), "01:00:00;00", 30},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    TcMovie m(r.rate, r.ticks, r.videoRate);
    ASSERT_NE(nullptr, m.track);
    ASSERT_TRUE(m.obj->setTimecode(r.tc).success());
    EXPECT_EQ(QtTcHandler::pending, m.track->getTcHandler().getState());
    EXPECT_EQ(4u, m.track->getMdatSizeNeeded());
    m.obj->endMorph();
    OpResult result = m.update();
    ASSERT_TRUE(result.success()) << vxtest::textOf(result);
    EXPECT_EQ(QtTcHandler::idle, m.track->getTcHandler().getState());
    ASSERT_NE(nullptr, m.root());
    expectTimecodeTrack(*m.root(), r.rate, r.ticks, r.frames, r.tc.isDropFrame());
    MediaTimecode const back = m.track->getTimecode();
    EXPECT_EQ(r.tc.hour(), back.hour());
    EXPECT_EQ(r.tc.isDropFrame(), back.isDropFrame());
    m.close();
    // On disk the video track refers to the timecode track: "tref" holding
    // a "tmcd" list of one track id, 2.
    std::string const bytes = vxtest::readFile(m.path);
    EXPECT_NE(std::string::npos, bytes.find(std::string("\0\0\0\x14tref\0\0\0\x0ctmcd\0\0\0\x02", 20)));
    if (!vxtest::haveFfmpeg()) continue;
    EXPECT_EQ(r.expected, probeVideoTimecode(m.path));
    EXPECT_NE(std::string::npos, probeTags(m.path).find("tmcd")) << probeTags(m.path);
    if (system("command -v mediainfo >/dev/null 2>&1") != 0) continue;
    EXPECT_EQ(std::string("QuickTime TC|") + r.expected,
              trimmed(vxtest::run("mediainfo --Inform='Other;%Format%|%TimeCode_FirstFrame%' '" + m.path + "'")));
  }
}

// A timecode set once the tree is written waits for the next header
// update: the movie atom on disk is never grown where it is (a reader could
// catch it half grown), so the update takes the timecode sample, makes the
// track and writes the movie atom behind it. A track without clips gets no
// timecode track.
TEST(QtTcTrack, TimecodeSetOnABuiltTree) {
  using namespace qttctrack_test_detail;
  {
    TcMovie m(25, 1, videoRate25);
    m.obj->endMorph();
    ASSERT_TRUE(m.update().success());
    ASSERT_NE(nullptr, m.root());
    EXPECT_EQ(nullptr, m.root()->findAtom("moov.trak", 1));
    EXPECT_EQ("skip moov skip", topLevel(*m.root()));
    ASSERT_TRUE(m.obj->setTimecode(MediaTimecode(23, 59, 59, 24, false, FixedPoint<16u>(25), 0)).success());
    EXPECT_EQ(QtTcHandler::pending, m.track->getTcHandler().getState());
    EXPECT_EQ(4u, m.track->getMdatSizeNeeded());
    OpResult result = m.update();
    ASSERT_TRUE(result.success()) << vxtest::textOf(result);
    EXPECT_EQ(QtTcHandler::idle, m.track->getTcHandler().getState());
    expectTimecodeTrack(*m.root(), 25, 1, 25, false);
    EXPECT_EQ("skip skip skip mdat moov skip", topLevel(*m.root()));
    m.close();
    if (vxtest::haveFfmpeg()) {
      EXPECT_EQ("23:59:59:24", probeVideoTimecode(m.path));
    }
  }
  {
    TcMovie m(25, 1, videoRate25, false);
    m.obj->endMorph();
    EXPECT_FALSE(m.obj->setTimecode(MediaTimecode(1, 0, 0, 0, false, FixedPoint<16u>(25), 0)).success());
    EXPECT_EQ(QtTcHandler::failed, m.track->getTcHandler().getState());
    EXPECT_EQ(0u, m.track->getMdatSizeNeeded());
  }
}

// Media data behind the movie atom: growing "moov" in place would
// overwrite it, so the timecode waits; the forced creation of the header
// update moves the movie atom first and asks for a rewrite (action 1).
TEST(QtTcTrack, MediaBehindTheMovieAtomWaitsThenRelocates) {
  using namespace qttctrack_test_detail;
  TcMovie m(25, 1, videoRate25);
  m.obj->endMorph();
  ASSERT_TRUE(m.update().success());
  QtAtomRoot const* root = m.root();
  ASSERT_NE(nullptr, root);
  new QtAtomMdat(root, 64);
  root->recalcOffset(QtTreeSize(true));
  QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*root);
  // Behind it its backup slot, then the media data.
  ASSERT_EQ(qtFourCC("skip"), moov->getSibling()->getId());
  ASSERT_EQ(qtFourCC("mdat"), moov->getSibling()->getSibling()->getId());
  QtTcHandler const& handler = m.track->getTcHandler();
  EXPECT_EQ(QtTcHandler::pending, handler.setTc(QtTimeCode(10, 0, 0, 0, false, true)));
  EXPECT_EQ(nullptr, root->findAtom("moov.trak", 1));
  QtResizeAction const action = m.track->addAtoms();
  EXPECT_EQ(QtResizeAction::resize, action.get());
  EXPECT_EQ(QtTcHandler::idle, handler.getState());
  // The movie atom now lies behind the media data and the timecode sample
  // taken behind it, its old place and its slot skipped.
  EXPECT_EQ("skip skip skip mdat mdat moov", topLevel(*root));
  expectTimecodeTrack(*root, 25, 1, 25, false);
}

// A recording's path: with media data behind the movie atom, a timecode set
// on the video track waits and asks the movie atom to grow for a track; the
// next header update makes the timecode track, moves the movie atom and
// writes it, and ffprobe reads the timecode from the file.
TEST(QtTcTrack, WaitingTimecodeMadeByTheNextHeaderUpdate) {
  using namespace qttctrack_test_detail;
  TcMovie m(25, 1, videoRate25);
  m.obj->endMorph();
  ASSERT_TRUE(m.update().success());
  QtAtomRoot const* root = m.root();
  new QtAtomMdat(root, 64);
  root->recalcOffset(QtTreeSize(true));
  ASSERT_TRUE(m.track->setTimecode(MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0)).success());
  EXPECT_EQ(QtTcHandler::pending, m.track->getTcHandler().getState());
  EXPECT_TRUE(QtResizeReq(QtAtomIO::findMovieAtom(*root)->getResizeNeeded()).isSet(QtResizeReq::trk));
  OpResult result = m.update();
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  EXPECT_EQ(QtTcHandler::idle, m.track->getTcHandler().getState());
  expectTimecodeTrack(*root, 25, 1, 25, false);
  // Moved once, behind the media data and the timecode sample, with a
  // new slot behind it.
  EXPECT_EQ("skip skip skip mdat mdat moov skip", topLevel(*root));
  EXPECT_FALSE(m.obj->isModified());
  m.close();
  if (vxtest::haveFfmpeg()) {
    EXPECT_EQ("10:00:00:00", probeVideoTimecode(m.path));
  }
}
