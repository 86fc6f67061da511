// A movie's tree dropped and built again from its tracks: nothing of the
// object keeps an atom of the tree that went. The timecode handler makes
// its timecode track again in the new tree with the timecode it had; a
// clip that was recording chooses its sample allocator again in the new
// tree's media data; a reader refused after some tracks were made keeps
// nothing of the tree it threw away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediarecords.h"
#include "mediatimecode.h"
#include "obuftest.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtdesc/qttimecodedesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "qtassembly_testutil.h"
#include "qtmediaobj_testutil.h"
#include "qtmpegwriter_testutil.h"
#include "vxtest.h"

namespace qtrebuilttree_test_detail {

// Drops the tree under the object's lock, as a refused build does, and
// builds it again under the lock.
OpResult rebuild(QuicktimeMediaObj& obj) {
  {
    VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(obj.getLok());
    obj.dropTree();
  }
  return obj.updateAll();
}

// A writer over a new file with one 25 Hz DV track of one clip of 25
// frames; the tracks are declared and the tree is not built.
struct DvMovie : qtmediaobjtest::NewFileMovie {
  DvMovie() : NewFileMovie("rebuilt.mov") {
    obj->beginMorph();
    OpResult made;
    track = qtmediaobjtest::newTrack(*obj, dataTypeVideo, videoRate25, 720, 576, made);
    EXPECT_NE(nullptr, track) << vxtest::textOf(made);
    if (track) qtmediaobjtest::addDvClip(*obj, *track);
  }
  QtMediaTrackDesc* track = nullptr;
};

// The "trak" atoms of the tree whose media handler is a timecode one.
unsigned timecodeTraks(QtAtomRoot const& root) {
  unsigned n = 0;
  for (unsigned i = 0; BaseQtAtom const* trak = root.findAtom("moov.trak", i); ++i) {
    BaseQtAtom const* mdia = QtAtomIO::findMedia(*trak);
    QtAtomHandler const* hdlr = mdia ? QtAtomIO::findHandler(*mdia) : nullptr;
    n += hdlr && hdlr->getSubtype() == qtFourCC("tmcd");
  }
  return n;
}

// Whether offset lies in the data of one of the tree's media data atoms.
bool inMediaData(QtAtomRoot const& root, unsigned long long offset) {
  for (BaseQtAtom const* a = root.getChild(); a; a = a->getSibling())
    if (auto const* mdat = dynamic_cast<QtAtomMdat const*>(a))
      if (offset >= mdat->getDataOffset() && offset < mdat->getFileOffset() + mdat->getSize()) return true;
  return false;
}

}  // namespace qtrebuilttree_test_detail

// A timecode track made in the first tree is made again in the rebuilt
// one, with the timecode the caller set: the handler holds nothing of the
// tree that went, and the movie on disk shows the timecode.
TEST(QtRebuiltTree, TheTimecodeTrackComesBackWithItsTimecode) {
  using namespace qtrebuilttree_test_detail;
  DvMovie m;
  ASSERT_NE(nullptr, m.track);
  ASSERT_TRUE(m.obj->setTimecode(MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0)).success());
  m.obj->endMorph();
  OpResult result = m.update();
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  ASSERT_NE(nullptr, m.root());
  EXPECT_EQ(1u, timecodeTraks(*m.root()));

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    result = rebuild(*m.obj);
    ASSERT_TRUE(result.success()) << vxtest::textOf(result);
    ASSERT_NE(nullptr, m.root());
    EXPECT_EQ(QtTcHandler::idle, m.track->getTcHandler().getState());
    EXPECT_EQ(1u, timecodeTraks(*m.root()));
    EXPECT_EQ(m.root()->findAtom("moov.trak", 0), m.track->getTrak());
    MediaTimecode const back = m.obj->getTimecode();
    EXPECT_EQ(10u, back.hour());
    EXPECT_EQ(0u, back.minute());
  }
  // A timecode set on the rebuilt tree goes into its timecode track.
  ASSERT_TRUE(m.obj->setTimecode(MediaTimecode(11, 0, 0, 0, false, FixedPoint<16u>(25), 0)).success());
  EXPECT_EQ(1u, timecodeTraks(*m.root()));
  result = m.update();
  ASSERT_TRUE(result.success()) << vxtest::textOf(result);
  m.close();
  if (!vxtest::haveFfmpeg()) return;
  EXPECT_EQ("11:00:00:00\n",
            vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of csv=p=0 '" +
                        m.path + "'"));
}

// A clip that was recording into the first tree records into the rebuilt
// one: its samples go to the new tree's media data, never through the
// allocator and root of the tree that went.
TEST(QtRebuiltTree, RecordingGoesOnInTheNewMediaData) {
  using namespace qtrebuilttree_test_detail;
  vxtest::TempDir dir;
  std::string const path = dir / "recording.mov";
  QtMediaTrackDesc* track = nullptr;
  OpResult opened, made;
  QuicktimeMediaObj* obj = qtmpegwriter::openMpegWriter(path, qtmpegwriter::MpegTrack(), track, opened, made);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(opened);
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  OpResult built = obj->updateHeader(nullptr);
  ASSERT_TRUE(built.success()) << vxtest::textOf(built);
  unsigned const chunk = track->getQtClip(0)->getFramesPerChunk();
  ASSERT_GT(chunk, 0u);
  std::vector<unsigned long long> before, after;
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, 0, chunk + 1, {0, 0, &before}));

  built = rebuild(*obj);
  ASSERT_TRUE(built.success()) << vxtest::textOf(built);
  QtAtomRoot const* root = obj->getRootLocked();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ("", qtmpegwriter::recordIntraFrames(*obj, *track, chunk + 1, 3 * chunk + 1, {0, 0, &after}));
  ASSERT_EQ(2 * chunk, after.size());
  for (unsigned long long offset : after) EXPECT_TRUE(inMediaData(*root, offset)) << offset;
  qtmediaobjtest::dispose(obj);
}

// A movie refused after its first tracks were made (the last track's AAC
// description has no samples per packet): the reader throws its
// tree away, and neither the tracks nor the timecode handler bound to the
// timecode track keep an atom of it.
TEST(QtRebuiltTree, ARefusedReaderKeepsNothingOfItsTree) {
  using namespace qtassemblytest;
  Trak video;
  video.id = 1;
  video.descs = videoDesc("xd5c", 720, 576);
  Trak tc = timecodeTrak(2);
  Trak sound;
  sound.id = 3;
  sound.handler = "soun";
  sound.descs = soundDesc("mp4a", 1, 16, 48000, 0);
  sound.mediaScale = 48000;
  sound.ticks = 1;
  sound.samples = 1920;
  sound.runs = {{1, 1920, 1}};
  sound.fixedSize = 2;
  // The timecode sample the reader reads: 10:00:00:00 at 25 frames a
  // second, where the chunk offset table puts it.
  std::string bytes = movieBytes({video, tc, sound});
  bytes += std::string(4096 - bytes.size(), '\0') + be(10u * 3600u * 25u, 4);
  vxtest::LogCapture log;
  AutoRefPtr<BasicFileIO> file = qttest::memFile(bytes, "refused.mov");
  QtAtomRoot* root = QtAtomIO(file).readTree();
  ASSERT_NE(nullptr, root);
  auto* obj = new QuicktimeMediaObj(file, root, 0, QuicktimeMediaObj::OpenAsReader());
  EXPECT_FALSE(obj->isAssembled());
  EXPECT_EQ(nullptr, obj->getRootLocked());
  EXPECT_EQ(1u, log.count("refused.mov: can't assemble movie from atoms\n")) << log.text();
  ASSERT_NE(nullptr, obj->getNativeTrack(0));
  for (unsigned i = 0; i < obj->getNumTracks(); ++i) {
    EXPECT_EQ(nullptr, obj->getNativeTrack(i)->getTrak());
    EXPECT_FALSE(obj->getNativeTrack(i)->getStbl().valid());
  }
  // What the reader read of the timecode is all it has left of it.
  EXPECT_EQ(10u, obj->getTimecode().hour());
  qtmediaobjtest::dispose(obj);
}
