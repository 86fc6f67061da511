// Resizing, flushing and closing a movie being written; its select points,
// red zone and length notification; the tree of a new movie built on first
// use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "media/media_doubles.h"
#include "media/mediacoreerror.h"
#include "mediatimecode.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmediaobj_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmediatypes.h"
#include "quicktime/qttables/qtchunkalloc.h"
#include "vxtest.h"

namespace qtflushclose_test_detail {

using namespace qtmediaobjtest;

// A tree whose movie atom was never written: it never reaches its final
// form while nothing writes the header.
QtAtomRoot* unwrittenTree() {
  QtAtomRoot* root = qttest::readBytes(qttest::atom("ftyp", "qt  " + qttest::be(0, 4) + "qt  ")).release();
  new QtAtomMoov(root, qtFourCC("moov"));
  return root;
}

FixedPoint<16u> secs(unsigned s) { return FixedPoint<16u>(s); }

// A new movie whose tracks (none, or one DV track of one 25-frame clip,
// with a timecode waiting for the tree when asked) are declared while
// morphing; morphing is left on when asked.
struct DeclaredMovie : NewFileMovie {
  DeclaredMovie(bool track, bool timecode, bool qt7, bool keepMorphing) : NewFileMovie("lazy.mov") {
    obj->setQt7(qt7);
    obj->beginMorph();
    if (track) {
      OpResult made;
      QtMediaTrackDesc* t = newTrack(*obj, dataTypeVideo, videoRate25, 720, 576, made);
      EXPECT_NE(nullptr, t) << vxtest::textOf(made);
      if (t) addDvClip(*obj, *t);
    }
    if (timecode) {
      EXPECT_TRUE(obj->setTimecode(MediaTimecode(10, 0, 0, 0, false, FixedPoint<16u>(25), 0)).success());
    }
    if (!keepMorphing) obj->endMorph();
  }
  QtMediaTrackDesc* track() const { return obj->getNativeTrack(0); }
};

}  // namespace qtflushclose_test_detail

// The tables double what they hold: the place a growing header leaves
// behind follows its size, whatever the movie or its file.
TEST(QtResize, TargetSecondsDoubleTheCapacity) {
  using namespace qtflushclose_test_detail;
  unsigned const smplOnly = QtResizeReq::smpl;
  unsigned const smplEdts = QtResizeReq::smpl | QtResizeReq::edts;
  struct Row {
    char const* what;
    bool embeddedFile;       // a file writer of embedded media
    unsigned dbgBits;
    unsigned minSeconds;     // qtMinResizeSeconds
    unsigned capacity;       // the tracks' combined capacity in seconds
    unsigned longest;        // their longest length (0: unbounded)
    unsigned reasons;
    unsigned lo, hi;         // the target lies in [lo, hi]
    unsigned reasonsAfter;
  } const rows[] = {
      {"empty tables take a first step", false, 0, 0, 0, 0, smplOnly, 60, 60, smplOnly},
      {"20 s grows to the first step", false, 0, 0, 20, 0, smplOnly, 60, 60, smplOnly},
      {"40 s doubles", false, 0, 0, 40, 0, smplOnly, 80, 80, smplOnly},
      {"50 s doubles", false, 0, 0, 50, 0, smplOnly, 100, 100, smplOnly},
      {"2000 s doubles", false, 0, 0, 2000, 0, smplOnly, 4000, 4000, smplOnly},
      {"fixed migration changes nothing", false, 1u << qtDbgFixedMigration, 0, 50, 0, smplOnly, 100, 100,
       smplOnly},
      {"a minimum of 100 s", false, 0, 100, 10, 0, smplOnly, 100, 100, smplOnly},
      {"an hour doubles to two", false, 0, 0, 3600, 0, smplOnly, 7200, 7200, smplOnly},
      {"doubling stops at the longest length", false, 0, 0, 6000, 8000, smplOnly, 8000, 8000, smplOnly},
      {"capacity covers the length: nothing", false, 0, 0, 6000, 6000, smplOnly, 0, 0, 0},
      {"capacity covers the length: edits still grow", false, 0, 0, 6000, 6000, smplEdts, 6000, 6000,
       QtResizeReq::edts},
      {"an embedded writer doubles too", true, 1u << qtDbgFixedMigration, 0, 40, 0, smplOnly, 80, 80, smplOnly},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue bits(quicktimeDbg, r.dbgBits);
    vxtest::DebugValue minimum(qtMinResizeSeconds, r.minSeconds);
    vxtest::TempDir dir;
    QuicktimeMediaObj* obj = r.embeddedFile ? fileWriter(dir, containmentEmbedded) : memWriter();
    TimeCapacity total;
    total.seconds = secs(r.capacity);
    if (r.longest) total.longestLength = secs(r.longest);
    QtResizeReq reasons(r.reasons);
    FixedPoint<16u> const n = obj->resizeTarget(total, reasons);
    EXPECT_GE(n, secs(r.lo));
    EXPECT_LE(n, secs(r.hi));
    EXPECT_EQ(r.reasonsAfter, reasons.value());
    dispose(obj);
  }
}

TEST(QtResize, ReasonsOfTheMovieAtomDecideTheAction) {
  using namespace qtflushclose_test_detail;
  struct Row {
    char const* what;
    bool tree;
    unsigned reasons;
    unsigned tracks;
    unsigned dbgBits;
    QtResizeAction::Type action;
    char const* logged;   // null: no resize line
  } const rows[] = {
      {"no tree", false, QtResizeReq::smpl, 0, 0, QtResizeAction::none, nullptr},
      {"no reasons", true, 0, 0, 0, QtResizeAction::none, nullptr},
      {"only a flush-less request", true, QtResizeReq::reszNoFlush, 0, 0, QtResizeAction::none, nullptr},
      {"new track atoms of tracks without timecode", true, QtResizeReq::trk, 2, 0, QtResizeAction::none, nullptr},
      {"sample tables", true, QtResizeReq::smpl, 1, 1u << qtDbgResize0, QtResizeAction::resize,
       "QT: resize mem.mov from 0 frames to 60 seconds"},
      {"sample tables, quietly", true, QtResizeReq::smpl | QtResizeReq::reszNoFlush, 1, 0, QtResizeAction::resize,
       nullptr},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue bits(quicktimeDbg, r.dbgBits);
    vxtest::LogCapture log;
    QuicktimeMediaObj* obj = memWriter();
    obj->setNumTracks(r.tracks);
    if (r.tree) {
      obj->adoptTree(unwrittenTree());
      QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*obj->getRootLocked());
      ASSERT_TRUE(moov);
      moov->addResizeNeeded(static_cast<QtResizeReq::Type>(r.reasons));
    }
    {
      VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(obj->getLok());
      EXPECT_EQ(r.action, obj->checkForResize().get());
      // The reasons are taken: a second look finds nothing to do.
      EXPECT_EQ(QtResizeAction::none, obj->checkForResize().get());
    }
    if (r.logged)
      EXPECT_EQ(1u, log.count(r.logged)) << log.text();
    else
      EXPECT_EQ(0u, log.count("QT: resize")) << log.text();
    dispose(obj);
  }
}

TEST(QtFlushClose, AFinalCloseGivesUpAfterItsWaits) {
  using namespace qtflushclose_test_detail;
  vxtest::DebugValue quick(qtCloseWaitMsec, 1);
  struct Row {
    char const* what;
    bool writable;
    bool tree;
    unsigned flushes;   // non-blocking flushes the close made
    bool gaveUp;
  } const rows[] = {
      {"writable, never final", true, true, 200, true},
      {"not writable", false, true, 0, false},
      {"no tree", true, false, 0, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    QuicktimeMediaObj* obj = r.writable ? fileWriter(dir, containmentByRef) : memWriter();
    if (r.tree) obj->adoptTree(unwrittenTree());
    {
      vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgFlush1);
      vxtest::LogCapture log;
      EXPECT_TRUE(obj->close(nullptr, MediaAgent()).success());
      EXPECT_EQ(r.flushes, log.count("(id0x0,agent=(nil),async) not done,1 passes")) << log.text();
      EXPECT_EQ(r.gaveUp ? 1u : 0u, log.count("flush timeout with reservation count=0, giving up.")) << log.text();
    }
    dispose(obj);
  }
}

TEST(QtFlushClose, AMissingMovieAtomIsReportedAndTheCloseGoesOn) {
  using namespace qtflushclose_test_detail;
  vxtest::LogCapture log;
  QuicktimeMediaObj* obj = memWriter();
  obj->adoptTree(qttest::readBytes(qttest::atom("ftyp", "qt  " + qttest::be(0, 4) + "qt  ")).release());
  EXPECT_TRUE(obj->close(nullptr, MediaAgent()).success());
  EXPECT_EQ(1u, log.count("couldn't find moov atom when closing object")) << log.text();
  dispose(obj);
}

TEST(QtFlushClose, SelectPointsStayInsideTheMovie) {
  using namespace qtflushclose_test_detail;
  enum Op { in, out };
  struct Step {
    Op op;
    unsigned long long value;
    uint32_t code;   // 0: success
    unsigned long long selectIn, selectOut;
  };
  struct Row {
    char const* what;
    bool writable;
    std::vector<Step> steps;
  } const rows[] = {
      {"in 0 keeps out unset, in 10 sets out to the length",
       true,
       {{in, 0, 0, 0, 0}, {in, 10, 0, 10, 100}}},
      {"out past the length is clipped", true, {{out, 500, 0, 0, 100}}},
      {"out not after in is out of range", true, {{in, 5, 0, 5, 100}, {out, 5, MediaCoreOpSubsystem::outOfRange, 5, 100}}},
      {"in at the length is out of range", true, {{in, 100, MediaCoreOpSubsystem::outOfRange, 0, 0}}},
      {"in after out is out of range",
       true,
       {{out, 20, 0, 0, 20}, {in, 30, MediaCoreOpSubsystem::outOfRange, 0, 20}, {in, 20, 0, 20, 20}}},
      {"a read-only movie refuses both",
       false,
       {{in, 1, MediaCoreOpSubsystem::fileNotWritable, 0, 0}, {out, 1, MediaCoreOpSubsystem::fileNotWritable, 0, 0}}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    QuicktimeMediaObj* obj = r.writable ? fileWriter(dir, containmentByRef) : memWriter();
    obj->getDesc().length = 100;
    auto& desc = static_cast<QtMediaMovieDesc&>(obj->getDesc());
    for (Step const& s : r.steps) {
      OpResult const result = s.op == in ? desc.setSelectIn(s.value) : desc.setSelectOut(s.value);
      EXPECT_EQ(s.code, static_cast<uint32_t>(result.getCode())) << s.value;
      if (s.code) {
        EXPECT_EQ(OpResult::WarningType, result.getType());
      }
      EXPECT_EQ(s.selectIn, desc.getSelectIn());
      EXPECT_EQ(s.selectOut, desc.getSelectOut());
    }
    dispose(obj);
  }
}

TEST(QtFlushClose, RedZoneAndLengthNotification) {
  using namespace qtflushclose_test_detail;
  vxtest::TempDir dir;
  QuicktimeMediaObj* writer = fileWriter(dir, containmentByRef);
  QuicktimeMediaObj* reader = memWriter();
  EXPECT_EQ(MediaRedZone::zoneWholeFile, writer->getRedZone(false).getType());
  EXPECT_EQ(MediaRedZone::zoneWholeFile, reader->getRedZone(true).getType());
  EXPECT_EQ(MediaRedZone::zoneBytes, reader->getRedZone(false).getType());
  EXPECT_EQ(0u, reader->getRedZone(false).getBytes());

  mediatest::FakeTrack track;
  track.setLength(40);
  EXPECT_TRUE(writer->notifyLength(track));
  EXPECT_EQ(40u, writer->getDesc().getLength());
  EXPECT_TRUE(writer->isModified());
  EXPECT_FALSE(reader->notifyLength(track));
  EXPECT_EQ(0u, reader->getDesc().getLength());
  dispose(writer);
  dispose(reader);
}

// A new movie's tree is built by the first look at it once its tracks are
// declared, and only then: not while morphing, not without tracks; it is
// built once, and nothing reaches the file before a header update. The
// update under the lock keeps it, and says why when there is nothing to
// build.
TEST(QtFlushClose, ANewMovieBuildsItsTreeOnFirstUse) {
  using namespace qtflushclose_test_detail;
  struct Row {
    char const* what;
    bool track, morphing;
    bool built;
  } const rows[] = {
      {"tracks declared", true, false, true},
      {"still morphing", true, true, false},
      {"no tracks", false, false, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::LogCapture log;
    DeclaredMovie m(r.track, false, true, r.morphing);
    QtAtomRoot const* root = m.root();
    EXPECT_EQ(r.built, root != nullptr);
    EXPECT_EQ(root, m.root());
    if (root) {
      EXPECT_EQ("mvhd trak udta", childrenOf(root->findAtom("moov")));
      EXPECT_EQ(root->findAtom("moov.trak"), m.track()->getTrak());
      EXPECT_TRUE(m.obj->isModified());
      // What the file holds is still the empty movie written when it was
      // made: the tracks' tree is only built.
      auto onDisk = qttest::readTree(qttest::diskFile(m.path));
      ASSERT_TRUE(onDisk);
      EXPECT_EQ("mvhd udta", childrenOf(onDisk->findAtom("moov")));
    }
    if (r.morphing) {
      m.obj->endMorph();
      EXPECT_NE(nullptr, m.root());
      continue;
    }
    OpResult updated = m.obj->updateAll();
    EXPECT_EQ(r.built, updated.success()) << vxtest::textOf(updated);
    if (!r.built) {
      EXPECT_EQ(OpResult::WarningType, updated.getType());
      EXPECT_EQ(1, updated.getCode());
    }
    updated.discard();
    EXPECT_EQ(root, m.root());
    EXPECT_EQ("", log.text());
  }
}

// A build that fails (a writer asked for the old format, refused by the
// header update) leaves no tree and nothing pointing into the one thrown
// away, however often it is tried: the tracks have no atoms and the media
// data reserved for the waiting timecode is forgotten.
TEST(QtFlushClose, AFailedBuildLeavesNothingBehind) {
  using namespace qtflushclose_test_detail;
  DeclaredMovie m(true, true, false, false);
  ASSERT_NE(nullptr, m.track());
  EXPECT_EQ(4u, m.track()->getMdatSizeNeeded());
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(nullptr, m.root());
    EXPECT_EQ(nullptr, m.track()->getTrak());
    EXPECT_FALSE(m.track()->getStbl().valid());
    EXPECT_EQ(0u, m.obj->getChunkAllocator().size());
  }
  OpResult result = m.update();
  EXPECT_EQ(OpResult::ErrorType, result.getType());
  EXPECT_NE(std::string::npos, vxtest::textOf(result).find("QT6 format is not supported")) << vxtest::textOf(result);
  result.discard();
  EXPECT_EQ(nullptr, m.root());
  EXPECT_EQ(0u, m.obj->getChunkAllocator().size());
}

// A header the update refuses (a writer asked for the old format) is never
// written, however long a flush or the close waits for its final form: the
// flush the host waits for stops after its first pass instead of waiting
// 200 times, and the close after it does not wait either.
TEST(QtFlushClose, ARefusedHeaderEndsTheWaitsForItsFinalForm) {
  using namespace qtflushclose_test_detail;
  vxtest::DebugValue quick(qtCloseWaitMsec, 1);
  DeclaredMovie m(true, true, false, false);
  ASSERT_NE(nullptr, m.track());
  vxtest::DebugValue bits(quicktimeDbg, 1u << qtDbgFlush1);
  vxtest::LogCapture log;
  m.obj->flush(nullptr, false);
  EXPECT_EQ(1u, log.count("(id0x0,agent=(nil),block) not done")) << log.text();
  EXPECT_EQ(1u, log.count("flush gave up before the header reached its final form")) << log.text();
  EXPECT_TRUE(m.obj->close(nullptr, MediaAgent()).success());
  EXPECT_EQ(0u, log.count("flush timeout with reservation count")) << log.text();
}

// A writer given no track and closed leaves a movie that opens in ffprobe
// and says it is empty: a movie header and no track.
TEST(QtFlushClose, AWriterClosedWithoutMediaLeavesAnEmptyMovie) {
  using namespace qtflushclose_test_detail;
  struct Row {
    char const* what;
    bool morphing;
  } const rows[] = {{"morph ended", false}, {"closed while morphing", true}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    DeclaredMovie m(false, false, true, r.morphing);
    std::string const path = m.path;
    m.close();
    auto root = qttest::readTree(qttest::diskFile(path));
    ASSERT_TRUE(root);
    EXPECT_EQ("mvhd udta", childrenOf(root->findAtom("moov")));
    EXPECT_EQ("nb_streams=0\nrc=0\n", vxtest::run("ffprobe -v error -show_entries format=nb_streams -of default=nw=1 '" +
                                                   path + "' 2>&1; echo rc=$?"));
    // The library's own reader opens it as ffprobe does: a movie without
    // tracks.
    OpResult opened;
    MediaObj* back = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, opened);
    ASSERT_NE(nullptr, back) << vxtest::textOf(opened);
    EXPECT_EQ(0u, back->getNumTracks());
    back->release();
  }
}

// A new file holds a movie from the moment it is made: a writer killed
// before its tracks' first header (while it declares them, or before)
// leaves an empty movie that ffprobe and the library open, never a file
// of no bytes.
TEST(QtFlushClose, ANewFileHoldsAnEmptyMovieFromTheStart) {
  using namespace qtflushclose_test_detail;
  struct Row {
    char const* what;
    bool track, morphing;
  } const rows[] = {{"no track yet", false, true}, {"tracks being declared", true, true}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    DeclaredMovie m(r.track, false, true, r.morphing);
    // What a kill now leaves: the bytes the file holds.
    EXPECT_EQ("nb_streams=0\nrc=0\n", vxtest::run("ffprobe -v error -show_entries format=nb_streams -of "
                                                   "default=nw=1 '" + m.path + "' 2>&1; echo rc=$?"));
    OpResult opened;
    MediaObj* back = MediaObj::openReader(m.path.c_str(), MediaObj::readOnlyMode, opened);
    ASSERT_NE(nullptr, back) << vxtest::textOf(opened);
    EXPECT_EQ(0u, back->getNumTracks());
    back->release();
  }
}

// A rename answers success only when the file is at its new name and gone
// from the old one, also for a writer with nothing in it yet.
TEST(QtFlushClose, ARenameOfAnEmptyWriterMovesItsFile) {
  using namespace qtflushclose_test_detail;
  DeclaredMovie m(false, false, true, false);
  std::string const from = m.path, to = m.dir / "renamed.mov";
  OpResult renamed = m.obj->rename(to.c_str(), false, nullptr);
  EXPECT_TRUE(renamed) << vxtest::textOf(renamed);
  EXPECT_TRUE(FsFileIO::exists(to.c_str()));
  EXPECT_FALSE(FsFileIO::exists(from.c_str()));
  renamed.discard();
  m.close();
  EXPECT_EQ("nb_streams=0\n", vxtest::run("ffprobe -v error -show_entries format=nb_streams -of default=nw=1 '" + to +
                                          "' 2>&1"));
}
