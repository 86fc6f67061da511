// Header upkeep of a new file on a movie built directly: when the header is
// laid out again and written, what cancels every further update (a failed
// write, a layout that would land on what follows) and that the file keeps
// its last header then, the root handed out on demand, the header of a
// low-latency file turned on by its first samples, a fresh tree completed
// track by track and clip by clip or dismantled, and the element ids and
// item order the streams register.
#include <gtest/gtest.h>

#include <string>

#include "mxf/tree/mxfio.h"
#include "mxfheaderupdate_testutil.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace mxfheaderupdate_test {

using namespace mxfheaderupdatetest;

// The tree the bytes of a file hold, parsed afresh; null when they do not
// read.
AutoPtr<MxfRootNode> parseBytes(std::string const& bytes) {
  AutoRefPtr<BasicFileIO> fp(new memfile::MemFileIO("reread.mxf", BasicIOTypes::ro, bytes));
  MxfIo io(fp, MediaAgent());
  return AutoPtr<MxfRootNode>(io.readTree(false));
}

}  // namespace mxfheaderupdate_test

// writeHeader: off (a low-latency file before its samples) it writes
// nothing and keeps modified; on, it writes the tree and makes the movie's
// and tracks' user data clean; a write that fails cancels every further
// update.
TEST(MxfUpkeepHeader, WriteHeaderByStateAndFile) {
  using namespace mxfheaderupdate_test;
  struct Case {
    char const* what;
    MxfFormatStyle style;
    bool failWrites;
    bool answer, modifiedAfter, writable, written, cleanUserData;
    bool logged;  // "warning: canceling further updates to <path>"
  } const cases[] = {
      {"header writing off", mxfStyleLowLatency, false, true, true, true, false, false, false},
      {"written", mxfStyleGeneric, false, true, false, true, true, true, false},
      {"write fails", mxfStyleGeneric, true, false, false, false, false, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(1, c.style);
    EXPECT_EQ(c.style != mxfStyleLowLatency, m.obj->getWriteHeaderEnabled());
    m.obj->getUserDataMovie(true)->setDirty(true);
    m.tracks[0]->getUserData(true)->setDirty(true);
    {
      VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(m.lok());
      m.obj->markModified();
      ASSERT_TRUE(m.obj->updateTreeLocked());
    }
    if (c.failWrites) m.file->failWritesFrom = 0;
    vxtest::LogCapture log;
    bool answer;
    {
      VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(m.lok());
      answer = m.obj->writeHeader();
    }
    EXPECT_EQ(c.answer, answer);
    EXPECT_EQ(c.modifiedAfter, m.obj->isModified());
    EXPECT_EQ(c.writable, m.obj->mediaIoAllowed());
    EXPECT_EQ(c.written, !m.file->contents().empty());
    EXPECT_EQ(c.cleanUserData, !m.obj->getUserDataMovie(false)->isDirty());
    EXPECT_EQ(c.cleanUserData, !m.tracks[0]->getUserData(false)->isDirty());
    EXPECT_EQ(c.logged, log.has("warning: canceling further updates to " + m.path + "\n")) << log.text();
  }
}

// updateHeaderLocked lays out and writes only what changed; without a change
// it writes nothing.
TEST(MxfUpkeepHeader, UpdateHeaderWritesOnlyAChange) {
  mxfheaderupdatetest::Movie m;
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(m.lok());
    EXPECT_FALSE(m.obj->isModified());
    EXPECT_TRUE(m.obj->updateHeaderLocked(nullptr));
  }
  EXPECT_TRUE(m.file->writeLog().empty());
  EXPECT_TRUE(m.writeNow());
  EXPECT_FALSE(m.obj->isModified());
  EXPECT_FALSE(m.file->writeLog().empty());
  EXPECT_FALSE(m.root->checkForDirty());
  // The header read back holds the header partition.
  AutoPtr<MxfRootNode> reread = mxfheaderupdate_test::parseBytes(m.file->contents());
  ASSERT_NE(nullptr, reread.get());
  EXPECT_TRUE(reread->getChild() && reread->getChild()->isPartition());
}

// Cancelled updates: a layout that would move what cannot move (essence
// already in the file) and a write that fails both stop every further
// header update and media I/O, with their messages; the file keeps the
// last header that reached it, which still reads.
TEST(MxfUpkeepHeader, CancelledUpdatesKeepTheLastHeader) {
  using namespace mxfheaderupdate_test;
  enum Cause { relayout, failedWrite };
  struct Case {
    char const* what;
    Cause cause;
  } const cases[] = {
      {"relayout would overwrite", relayout},
      {"write fails", failedWrite},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m;
    ASSERT_TRUE(m.writeNow());
    std::string const first = m.file->contents();
    ASSERT_FALSE(first.empty());
    NoteSink notes;
    vxtest::LogCapture log;
    if (c.cause == relayout) {
      m.pinned->pin();
      unsigned long long const pinnedAt = m.pinned->getFileOffset();
      m.grown->grow(64);
      VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(m.lok());
      m.obj->markModified();
      OpResult r = m.obj->updateTreeLocked();
      EXPECT_FALSE(r);
      EXPECT_EQ(OpResult::WarningType, r.getType());
      EXPECT_EQ(1, r.getCode());
      // The cause is named: the item that cannot move, where it lies and
      // where the grown header would put it.
      AutoPtr<char> const pinnedPath = m.pinned->getAtomPath();
      EXPECT_EQ("update will destroy " + m.path + ": the header metadata no longer fits before " +
                    std::string(pinnedPath.get()) + " at byte " + std::to_string(pinnedAt) +
                    " (it would move to byte " + std::to_string(pinnedAt + 64) + "), canceling further updates.",
                textOf(r));
      // Delivered at once, while the result is still held.
      ASSERT_EQ(1u, notes.seen.size());
      EXPECT_EQ(textOf(r), notes.seen[0].text);
    } else {
      m.grown->setFill('h');
      m.file->failWritesFrom = 0;
      EXPECT_FALSE(m.writeNow());
    }
    EXPECT_EQ(c.cause == failedWrite, log.has("warning: canceling further updates to " + m.path + "\n"))
        << log.text();
    EXPECT_FALSE(m.obj->mediaIoAllowed());
    EXPECT_FALSE(m.obj->getDesc().writable);
    EXPECT_FALSE(m.obj->isModified());
    // No further update reaches the file, not even a whole-movie flush.
    m.file->failWritesFrom = -1;
    m.file->clearLogs();
    m.grown->setFill('i');
    m.obj->flush(nullptr, false);
    EXPECT_TRUE(m.file->writeLog().empty());
    EXPECT_EQ(first, m.file->contents());
    AutoPtr<MxfRootNode> reread = parseBytes(m.file->contents());
    ASSERT_NE(nullptr, reread.get());
    EXPECT_TRUE(reread->getChild() && reread->getChild()->isPartition());
  }
}

// getRootLocked: the tree when there is one; a morphing object without one
// builds none and leaves the caller's result as it was.
TEST(MxfUpkeepRoot, RootOnDemand) {
  mxfheaderupdatetest::Movie m;
  OpResult result(OpResult::WarningType, MediaCoreOpSubsystem::invalidStyle, mxfOpSubsystem);
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(m.lok());
    EXPECT_EQ(m.root, m.obj->getRootLocked(result));
  }
  EXPECT_EQ(MediaCoreOpSubsystem::invalidStyle, result.getCode());
  m.obj->beginMorph();
  m.obj->releaseKlv();
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(m.lok());
    EXPECT_EQ(nullptr, m.obj->getRootLocked(result));
  }
  m.obj->endMorph();
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::invalidStyle, result.getCode());
  result.discard();
}

// generateKlv: the first samples of a low-latency file turn its header
// writing on and flush it out; once on, and for any other file with a tree,
// nothing happens.
TEST(MxfUpkeepRoot, GenerateKlvTurnsTheHeaderOnOnce) {
  struct Case {
    char const* what;
    MxfFormatStyle style;
    bool force;
    unsigned flushes;  // after the first call; a second call adds none
    bool written;
  } const cases[] = {
      {"low latency, samples", mxfStyleLowLatency, true, 1, true},
      {"low latency, precharge", mxfStyleLowLatency, false, 0, false},
      {"generic, samples", mxfStyleGeneric, true, 0, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    mxfheaderupdatetest::Movie m(1, c.style);
    unsigned const before = m.obj->getFlushCount();
    EXPECT_TRUE(m.obj->generateKlv(c.force));
    EXPECT_EQ(before + c.flushes, m.obj->getFlushCount());
    EXPECT_EQ(c.written, !m.file->contents().empty());
    EXPECT_EQ(c.force || c.style != mxfStyleLowLatency, m.obj->getWriteHeaderEnabled());
    EXPECT_TRUE(m.clips[0]->generateKlv(c.force));
    EXPECT_EQ(before + c.flushes, m.obj->getFlushCount());
  }
}

// createComplete runs track by track and clip by clip and stops at the
// first failure: a track or clip whose nodes were not made and a clip
// without lookup are refused with code 1, a lookup's own failure comes back
// as it is. Done, the wrapper file's cache is sized for writing.
TEST(MxfUpkeepComplete, CreateCompleteTrackByTrackAndClipByClip) {
  using namespace mxfheaderupdatetest;
  enum Gap { none, trackPackage, clipDescriptor, clipSourceClip, clipLookup, lookupFails };
  struct Case {
    char const* what;
    Gap gap;  // in the second track
    int code;
    unsigned completedFirst, completedSecond;
  } const cases[] = {
      {"complete", none, 0, 1, 1},
      {"track without file package", trackPackage, 1, 1, 0},
      {"clip without descriptor", clipDescriptor, 1, 1, 0},
      {"clip without file package clip", clipSourceClip, 1, 1, 0},
      {"clip without lookup", clipLookup, 1, 1, 0},
      {"lookup fails", lookupFails, MediaCoreOpSubsystem::writeError, 1, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(2);
    m.file->blocks = 1;
    m.file->minBlocks = 0;
    CountingLookup& second = m.lookup(1);
    switch (c.gap) {
    case none: break;
    case trackPackage: m.tracks[1]->releaseKlv(); break;
    case clipDescriptor: m.clips[1]->setMxfDesc(nullptr); break;
    case clipSourceClip: m.clips[1]->setSrcPkgClip(nullptr); break;
    case clipLookup: m.clips[1]->setLookup(nullptr); break;
    case lookupFails:
      second.completeAnswer = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, mxfOpSubsystem);
      break;
    }
    OpResult r = m.obj->createComplete();
    EXPECT_EQ(c.code == 0, r.success());
    EXPECT_EQ(c.code, r.getCode());
    r.discard();
    EXPECT_EQ(c.completedFirst, m.lookup(0).completed);
    if (c.gap != clipLookup) {
      EXPECT_EQ(c.completedSecond, second.completed);
    }
    // Only a complete tree sizes the cache, for writing: the metadata of
    // a recording tree (its clips have no bit rate, so no essence).
    unsigned const blocks = (m.obj->getMetadataCacheBytes(65536, true) + 65535) / 65536;
    EXPECT_EQ(c.code == 0 ? 1u : 0u, m.file->sets);
    EXPECT_EQ(c.code == 0 ? blocks : 0u, m.obj->getWrapperCacheBlocks());
  }
}

// releaseKlv forgets every node: the lookups let theirs go, the tracks and
// clips their node pointers, and the object its tree.
TEST(MxfUpkeepComplete, ReleaseKlvForgetsTheTree) {
  mxfheaderupdatetest::Movie m(2);
  m.obj->releaseKlv();
  EXPECT_EQ(nullptr, m.obj->getRoot());
  for (unsigned i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(1u, m.lookup(i).released);
    EXPECT_EQ(nullptr, m.tracks[i]->getSrcPkg());
    EXPECT_EQ(nullptr, m.clips[i]->getMxfDesc());
    EXPECT_EQ(nullptr, m.clips[i]->getMatPkgClip());
  }
  // A clip without lookup has nothing more to let go.
  m.clips[0]->setLookup(nullptr);
  m.clips[0]->releaseKlv();
}

// Element ids: every form registers with the object's one set; the clip's
// verbatim form reaches the same set; a verbatim id registered twice is
// refused; forcing frame wrapping wraps every element by frame.
TEST(MxfUpkeepIds, ElementIdsAndItemOrder) {
  using M = MxfTypes;
  mxfheaderupdatetest::Movie m;
  MxfMediaObj& o = *m.obj;
  MxfElemIdInfo* sys = o.registerId(M::GcSystemScheme1Id(1));
  ASSERT_NE(nullptr, sys);
  EXPECT_TRUE(sys->getId().isSystemElem());
  MxfElemIdInfo* pic = o.registerId(M::gcPictureItem, M::EssenceElemType(5));
  ASSERT_NE(nullptr, pic);
  EXPECT_EQ(M::gcPictureItem, pic->getId().getItemType());
  MxfElemIdInfo* snd = o.registerId(M::gcSoundItem, M::EssenceElemType(2), M::EssenceElemType(3));
  ASSERT_NE(nullptr, snd);
  EXPECT_EQ(M::gcSoundItem, snd->getId().getItemType());
  M::ElemId const data(M::gcDataItem, 1, M::EssenceElemType(1), 0);
  MxfElemIdInfo* verbatim = m.clips[0]->registerIdVerbatim(data);
  ASSERT_NE(nullptr, verbatim);
  EXPECT_TRUE(verbatim->getId() == data);
  EXPECT_EQ(nullptr, o.registerIdVerbatim(data));
  EXPECT_EQ(4u, o.getElemIds().size());
  o.forceFrameWrap();
  EXPECT_EQ(M::frameWrap, o.getElemIds().getWrapping());
  EXPECT_EQ(M::EssenceElemType(3), snd->getId().getEsElemType());

  // The item order: true for the first, the last one given wins.
  EXPECT_EQ(nullptr, o.getRegisteredItemOrder());
  M::ItemOrder const dataFirst(M::ItemIndex(2), M::itemUnassigned, M::ItemIndex(1), M::itemUnassigned);
  M::ItemOrder const pictureFirst(M::ItemIndex(1), M::ItemIndex(2), M::ItemIndex(3), M::itemUnassigned);
  EXPECT_TRUE(o.registerIndexItemOrder(dataFirst));
  EXPECT_FALSE(o.registerIndexItemOrder(pictureFirst));
  ASSERT_NE(nullptr, o.getRegisteredItemOrder());
  EXPECT_EQ(M::ItemIndex(1), o.getRegisteredItemOrder()->getIndex(M::gcPictureItem));
  EXPECT_EQ(M::ItemIndex(3), o.getRegisteredItemOrder()->getIndex(M::gcDataItem));
}
