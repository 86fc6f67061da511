// The QuickTime media object's writers, destructor, mode, write cache and
// registration.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <chrono>
#include <set>
#include <thread>

#include "bufferio/fsfileio.h"
#include "media/media_doubles.h"
#include "foundation/registrar.h"
#include "media/mediaobjimpl.h"
#include "mediaproperty.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmediaobj_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtalias.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "vxtest.h"

namespace qtmediaobj_test_detail {

using namespace qtmediaobjtest;

// An object whose liveness counter a test can damage.
class DamagedObj : public QuicktimeMediaObj {
public:
  DamagedObj() : QuicktimeMediaObj(OpenAsWriter()) {}
  void damage() { m_liveness = 7; }
};

// A tree with an atom not yet written.
QtAtomRoot* unwrittenTree() {
  // The caller gets a bare pointer and must hand the tree on or free it: most tests pass it
  // straight to adoptTree, while the damaged-counter test keeps it in a unique_ptr.
  QtAtomRoot* root = qttest::readBytes(qttest::atom("ftyp", "qt  " + qttest::be(0, 4) + "qt  ")).release();
  // The ftyp atom was read from bytes, but this moov is created in memory only, which makes the
  // tree count as unwritten.
  new QtAtomMoov(root, qtFourCC("moov"));
  return root;
}

}  // namespace qtmediaobj_test_detail

TEST(QuicktimeWriters, InitialStateMigrationAndCodePage) {
  using namespace qtmediaobj_test_detail;
  enum Kind { memory, file };
  struct Row {
    char const* what;
    Kind kind;
    MediaContainment containment;
    unsigned dbgBits;
    // Inclusive bounds for getNextMigration. Equal bounds demand one exact value: 0 to 0 where no
    // migration is expected, 2400 to 2400 when the fixed-migration bit is set.
    unsigned long long migrationLo, migrationHi;
    bool suppressedPage;
  } const rows[] = {
      {"memory", memory, containmentEmbedded, 0, 0, 0, false},
      {"embedded file", file, containmentEmbedded, 0, 2400, 3000, false},
      {"embedded file, fixed migration", file, containmentEmbedded, 1u << qtDbgFixedMigration, 2400, 2400, false},
      {"file by reference", file, containmentByRef, 0, 0, 0, false},
      {"memory, code page suppressed", memory, containmentEmbedded, 1u << qtDbgCodePageSuppress, 0, 0, true},
      {"file, code page suppressed", file, containmentEmbedded,
       1u << qtDbgCodePageSuppress | 1u << qtDbgFixedMigration, 2400, 2400, true},
  };
  // The expected code page is asked for at run time instead of being spelled out, so the test does
  // not depend on one particular character set.
  std::string const alias = GetQtAliasCharSet();
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    // The bits are set before the writer is opened and stay in force for the whole row, so that
    // whatever reads them while the object is being set up sees them.
    vxtest::DebugValue bits(quicktimeDbg, r.dbgBits);
    vxtest::TempDir dir;
    // Only the memory rows pass this result in; in the file rows it keeps its initial state and
    // the success check below says nothing about the writer.
    OpResult untouched;
    QuicktimeMediaObj* obj = r.kind == memory
                                 ? static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, untouched))
                                 : fileWriter(dir, r.containment);
    ASSERT_NE(nullptr, obj);
    EXPECT_TRUE(untouched.success());
    // A new writer starts with two references, which is why the Movie fixture of the lookup tests
    // calls release twice.
    EXPECT_EQ(2, obj->getReferenceCount());
    EXPECT_TRUE(obj->isModified());
    EXPECT_TRUE(obj->isAssembled());
    EXPECT_TRUE(obj->isQt7());
    EXPECT_FALSE(obj->mediaInHeader());
    EXPECT_EQ(r.kind == memory, obj->isWriter());   // the file writer takes the option given
    EXPECT_EQ(fileTypeMov, obj->getDesc().fileType);
    EXPECT_EQ(600u, obj->getDesc().timeScale);
    EXPECT_EQ(r.kind == file, obj->getDesc().writable);
    EXPECT_EQ(0u, obj->getNumTracks());
    EXPECT_EQ(nullptr, obj->getRootLocked());
    // An embedded file may land anywhere from 2400 to 3000, so the value is checked as a range;
    // the other rows narrow it to a single number.
    EXPECT_GE(obj->getNextMigration(), r.migrationLo);
    EXPECT_LE(obj->getNextMigration(), r.migrationHi);
    if (r.kind == file) {
      std::string path = dir.path() + "/movie.mov";
      EXPECT_EQ(FsFileIO::getCreateTime(path.c_str()), obj->getCreateTime());
      EXPECT_EQ(FsFileIO::getModTime(path.c_str()), obj->getModTime());
      EXPECT_EQ(1u, obj->getMediaCount());
    } else {
      EXPECT_EQ(0, obj->getCreateTime());
      EXPECT_EQ(0u, obj->getMediaCount());
    }
    MediaProperty const* page = obj->getProperty(MediaPropertyEnum::propCodePage);
    ASSERT_NE(nullptr, page);
    // With the suppress bit the property still exists but holds a fixed placeholder text, so it
    // has to be compared and not merely looked for.
    EXPECT_STREQ(r.suppressedPage ? "XXXXX" : alias.c_str(), page->stringValue());
    dispose(obj);
  }
}

TEST(QuicktimeWriters, MigrationsOfWritersStartedTogetherDiffer) {
  using namespace qtmediaobj_test_detail;
  // Clearing all bits matters here: with the fixed-migration bit on, each of the eight writers
  // would answer 2400 and the set would end with one element.
  vxtest::DebugValue bits(quicktimeDbg, 0);
  std::set<unsigned long long> seen;
  for (int i = 0; i < 8; ++i) {
    vxtest::TempDir dir;
    QuicktimeMediaObj* obj = fileWriter(dir, containmentEmbedded);
    seen.insert(obj->getNextMigration());
    dispose(obj);
  }
  // The set drops duplicates, and two writers may well get the same value, so the test asks only
  // that the eight are not all equal.
  EXPECT_GT(seen.size(), 1u);
}

TEST(QuicktimeMode, Qt7OnlyBeforeTheFirstTrackAndIdUpdates) {
  using namespace qtmediaobj_test_detail;
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  // The return value tells whether the switch was accepted. Without tracks it works in both
  // directions, and the mode is left at false for the refusal checked further down.
  EXPECT_TRUE(obj->setQt7(false));
  EXPECT_FALSE(obj->isQt7());
  EXPECT_TRUE(obj->setQt7(true));
  EXPECT_TRUE(obj->setQt7(false));
  obj->adoptTrack(new QtMediaTrackDesc(0, *obj));
  // With a track present the call is refused and must leave the mode as it was, hence the second
  // check that it is still false.
  EXPECT_FALSE(obj->setQt7(true));
  EXPECT_FALSE(obj->isQt7());
  EXPECT_EQ(1u, obj->getNumTracks());
  // No tree: nothing to give a new identity.
  EXPECT_FALSE(obj->updateId());
  // A tree that needs none.
  obj->adoptTree(unwrittenTree());
  EXPECT_FALSE(obj->updateId());
  dispose(obj);
}

TEST(QuicktimeDestructor, WaitsForTheLockAndChecksLiveness) {
  using namespace qtmediaobj_test_detail;
  // Another thread finishes an operation under the object lock: the
  // destructor waits for it and says so once.
  {
    vxtest::LogCapture log;
    OpResult r;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    // The first flag tells the main thread that the lock is taken; the second is set just before
    // the unlock, so it can prove that the destructor did not run ahead.
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
      obj->getLok().lock();
      held = true;
      // The pause keeps the lock held long enough for dispose to run into it; without it the
      // holder could be finished first and no waiting would be logged.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      released = true;
      obj->getLok().unlock();
    });
    while (!held) std::this_thread::yield();
    dispose(obj);
    // True at this point only if dispose returned after the holder was about to unlock, which
    // shows that the destructor waited.
    EXPECT_TRUE(released);
    holder.join();
    EXPECT_EQ(1u, log.count("): locked!")) << log.text();
    EXPECT_EQ(0u, log.count("sentry=")) << log.text();
  }
  // A damaged counter: reported, and the tree is left alone (the test still
  // owns it and frees it; a destructor that freed it too would free it twice).
  {
    vxtest::LogCapture log;
    auto* obj = new DamagedObj();
    // The unique_ptr keeps ownership although the object is given the same pointer, so the tree
    // outlives dispose and is freed once at the end of the block.
    std::unique_ptr<QtAtomRoot> tree(unwrittenTree());
    obj->adoptTree(tree.get());
    obj->damage();
    dispose(obj);
    EXPECT_EQ(1u, log.count("sentry=(0x8,0x51744d50,0x8) on pass 1")) << log.text();
    EXPECT_EQ(0u, log.count("locked!")) << log.text();
  }
}

TEST(QuicktimeDestructor, ReportsATreeShortOfItsFinalForm) {
  using namespace qtmediaobj_test_detail;
  // The final close waits for a header that nobody writes here.
  vxtest::DebugValue quickClose(qtCloseWaitMsec, 1);
  // The report needs both conditions, a writable description and a tree; the last two rows each
  // take one of them away.
  struct Row {
    char const* what;
    bool fileWriter;   // its description is writable
    bool tree;
    bool reported;
  } const rows[] = {
      {"writable with an unwritten tree", true, true, true},
      {"writable without a tree", true, false, false},
      {"memory writer with a tree", false, true, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    vxtest::LogCapture log;
    OpResult result;
    QuicktimeMediaObj* obj =
        r.fileWriter ? fileWriter(dir, containmentByRef)
                     : static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, result));
    if (r.tree) obj->adoptTree(unwrittenTree());
    dispose(obj);
    EXPECT_EQ(r.reported ? 1u : 0u, log.count("mem.mov: not done updating")) << log.text();
  }
}

TEST(QuicktimeWriteCache, PlacementTimesAndDescriptionIndex) {
  using namespace qtmediaobj_test_detail;
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  mediatest::FakeTrack track;
  // The clip points to the track and the track to the object, whose time scale is 600. Movie time
  // is therefore media time * 600 / sample rate: 40 at 48000 gives 0.5 and becomes 1, 39 gives
  // 0.4875 and becomes 0.
  track.obj = obj;
  struct Row {
    unsigned sampleRate;
    unsigned long long mediaTime;
    uint32_t movieTime;
  } const rows[] = {
      {48000, 48000, 600},
      {48000, 40, 1},     // half a tick rounds up
      {48000, 39, 0},
      {25, 1, 24},
      {25, 90000, 2160000},
      {0, 48000, 0},      // a clip without a rate has no movie time
  };
  for (Row const& row : rows) {
    mediatest::FakeClip clip;   // 48 kHz audio
    clip.track = &track;
    clip.setSampleRate(row.sampleRate);
    QtWriteCache cache(clip, nullptr);
    EXPECT_EQ(row.movieTime, cache.mediaToMovie(row.mediaTime)) << row.sampleRate << " " << row.mediaTime;
    EXPECT_EQ(1u, cache.getDescIndex());
  }
  // Placement through the allocator once there is one; nothing before.
  mediatest::FakeClip clip;
  clip.track = &track;
  QtWriteCache cache(clip, nullptr);
  // allocSample takes a table by reference, but the paths used here do not look at it, so aligned
  // raw bytes will do. If placement ever starts to consult the table, this test needs a real one.
  alignas(16) static char const unread[64] = {};
  auto const& table = reinterpret_cast<QtSampleTable const&>(unread);   // never read
  QtSampleOffset none = cache.allocSample(QtSampleLocation(0, 100, 0, 1), table);
  EXPECT_EQ(0u, none.offset);
  EXPECT_EQ(0u, none.size);
  // The allocator starts placing at 8192. The first sample of 100 bytes opens a chunk there; the
  // second follows at 8192 + 100 = 8292 in the same chunk, as the chunk size of 10 samples is not
  // reached.
  cache.setAllocator(new QtExternalSampleAllocator(QtChunkSize(10, 10, 0), 8192));
  QtSampleOffset a = cache.allocSample(QtSampleLocation(0, 100, 0, 1), table);
  QtSampleOffset b = cache.allocSample(QtSampleLocation(0, 50, 1, 1), table);
  EXPECT_EQ(8192u, a.offset);
  EXPECT_TRUE(a.newChunk);
  EXPECT_EQ(8292u, b.offset);
  EXPECT_FALSE(b.newChunk);
  dispose(obj);
}

TEST(QuicktimeRegistration, ReaderAfterPriorityZeroWriterWithoutStyles) {
  Registrar<MediaReaderDesc>& readers = MediaObjImpl::getReaderReg();
  // -1 means not registered. The asserts below catch that first, because comparing the positions
  // would otherwise give a misleading answer.
  int mov = -1, mxf = -1;
  for (int i = 0; i < readers.countElem(); ++i) {
    if (readers.getElem(i)->type == fileTypeMov) mov = i;
    if (readers.getElem(i)->type == fileTypeMxf) mxf = i;
  }
  ASSERT_GE(mov, 0);
  ASSERT_GE(mxf, 0);
  EXPECT_GT(mov, mxf);   // MXF registers at 0, QuickTime at 1
  EXPECT_EQ(&QuicktimeMediaObj::openReader, readers.getElem(mov)->open);
  EXPECT_FALSE(readers.getElem(mov)->byTypeOnly);

  MediaWriterDesc writer;
  ASSERT_TRUE(MediaObjImpl::lookup(fileTypeMov, writer, nullptr).success());
  EXPECT_EQ(&QuicktimeMediaObj::openFileWriter, writer.createFile);
  EXPECT_EQ(&QuicktimeMediaObj::openMemWriter, writer.createMemory);
  EXPECT_EQ(nullptr, writer.styles);
  EXPECT_EQ(0, writer.styleCount);
  // Both init hooks must be set, yet they decline the parameters offered below by returning false.
  ASSERT_NE(nullptr, writer.initVideo);
  ASSERT_NE(nullptr, writer.initAudio);
  MediaClipParam param;
  EXPECT_FALSE(writer.initVideo(param, encodingMpeg, videoRate25));
  EXPECT_FALSE(writer.initAudio(param, encodingPcm, videoRate25, 48000, 24, 2));

  // Without a file the reader refuses in the "QT" subsystem.
  OpResult result;
  EXPECT_EQ(nullptr, QuicktimeMediaObj::openReader(AutoRefPtr<BasicFileIO>(), result));
  EXPECT_FALSE(result.success());
  EXPECT_EQ(MediaCoreOpSubsystem::unknownError, result.getCode());
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(result.getSubsystem(), "QT"));
  result.discard();
}

TEST(QuicktimeRegistration, TuningVariablesAndTheirDefaults) {
  struct Row {
    char const* name;
    unsigned value;
  } const rows[] = {
      {"qtMinResizeSeconds", 0}, {"qtVideoChunkSize", 0}, {"qtAudioChunkSize", 0},
      {"qtLongGopChunkPad", 0},  {"qt7Enable", 1},        {"qtLookupDbg", 0},
      {"qtHeaderFrames", 0},     {"qtHeaderSeconds", 10},
  };
  for (Row const& r : rows) {
    // The name is looked up first, so that a missing variable fails as missing and not as a wrong
    // default.
    ASSERT_NE(nullptr, DebuggerOn::find(r.name)) << r.name;
    EXPECT_EQ(r.value, DebuggerOn::get(r.name)) << r.name;
  }
  EXPECT_STREQ("enabled", qtLookupDbg.getBitName(QtLookupDbg::enabled));
  EXPECT_STREQ("dtor", qtLookupDbg.getBitName(QtLookupDbg::dtor));
}

// The header has one writer at a time unless a later one brings a track
// that grew past the length of the last admitted write.
TEST(QtMediaMovieDesc, AdmitsHeaderWritersByTrackGrowth) {
  using namespace qtmediaobj_test_detail;
  OpResult r;
  auto* memory = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  auto& memoryDesc = static_cast<QtMediaMovieDesc&>(memory->getDesc());
  // A refused writer must not be counted, so the number of active writers stays 0 and no
  // writingDone is owed.
  EXPECT_FALSE(memoryDesc.okToWrite(nullptr));   // not writable
  EXPECT_EQ(0, memoryDesc.getActiveWriters());
  dispose(memory);

  vxtest::TempDir dir;
  QuicktimeMediaObj* obj = fileWriter(dir, containmentEmbedded);
  auto* track = new QtMediaTrackDesc(0, *obj);
  obj->adoptTrack(track);
  auto& desc = static_cast<QtMediaMovieDesc&>(obj->getDesc());
  // The steps share one description and build on each other, so their order matters. The first
  // writer is admitted at the initial length, the next is refused at the same length, growth to
  // 100 admits another, and a repeat at 100 is refused again.
  struct Step {
    char const* what;
    unsigned long long trackLength;   // set before the call (0: unchanged)
    bool withTrack;
    bool admitted;
    int writersAfter;
  } const steps[] = {
      {"the first writer", 0, true, true, 1},
      {"a second writer whose track did not grow", 0, true, false, 1},
      {"a second writer whose track grew", 100, true, true, 2},
      {"a third writer of the same length", 0, true, false, 2},
      {"a writer without a track", 0, false, true, 3},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.trackLength) track->updateDecodedLength(s.trackLength);
    EXPECT_EQ(s.admitted, desc.okToWrite(s.withTrack ? track : nullptr));
    EXPECT_EQ(s.writersAfter, desc.getActiveWriters());
  }
  // Three of the five steps were admitted, and each admission is paired with one writingDone; the
  // refused calls get none.
  for (int i = 0; i < 3; ++i) desc.writingDone();
  EXPECT_EQ(0, desc.getActiveWriters());
  // Alone again, any writer is admitted.
  EXPECT_TRUE(desc.okToWrite(track));
  desc.writingDone();
  dispose(obj);
}
