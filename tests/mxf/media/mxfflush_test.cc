// Flush and close of the MXF media object on movies built directly: how
// many header passes a flush makes and when it makes none, the lock order
// of flush and close (every indexer's lock before the object's), the
// owner's and a client's close, the bundle whose manifest fails, the reader
// told that the writer of its file closed it, and the sizing of the wrapper
// file's cache from the metadata and the essence bit rate.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/genericid.h"
#include "media/mediaobjimpl.h"
#include "mxf/index/mxfindexer.h"
#include "mxfnode_testutil.h"
#include "mxfheaderupdate_testutil.h"
#include "vxtest.h"

namespace mxfflush_test {

using namespace mxfheaderupdatetest;

// The debug lines of flush and close in a log's text.
// The flush lines of this test's movie; an object of another test may still
// be flushed by a background thread while the log is captured.
size_t flushLines(vxtest::LogCapture const& log) { return log.count("upkeep.mxf: flush(id0x"); }

// Whether another thread finds the lock taken.
bool heldElsewhere(MxfMediaObj::Lock& lock) {
  bool held = false;
  std::thread other([&] {
    if (lock.trylock()) lock.unlock();
    else held = true;
  });
  other.join();
  return held;
}

// Two stream indexers in the movie's tree, none of their locks held.
void addTwoStreams(Movie& m) {
  for (int i = 0; i < 2; ++i) m.root->addLockedEncodeIndexer(true)->getLok().unlock();
}

// Replaces the file-change callback run for the identity of a file whose
// writer closed it.
struct ForceSeam {
  static std::vector<OsPathId> forced;
  static void force(OsPathId const& id) { forced.push_back(id); }
  ForceSeam() : old(MxfMediaObj::forceFileChange) {
    forced.clear();
    MxfMediaObj::forceFileChange = &force;
  }
  ~ForceSeam() { MxfMediaObj::forceFileChange = old; }
  void (*old)(OsPathId const&);
};
std::vector<OsPathId> ForceSeam::forced;

// The reader's close-for-write watch, always registered.
struct WatchSeam {
  static int add(OsPathId const&, BridgeHookVoid<bool> const*) { return 1; }
  static bool remove(OsPathId const&, BridgeHookVoid<bool> const*) { return true; }
  WatchSeam() : oldAdd(MxfMediaObj::addFileWatch), oldRemove(MxfMediaObj::removeFileWatch) {
    MxfMediaObj::addFileWatch = &add;
    MxfMediaObj::removeFileWatch = &remove;
  }
  ~WatchSeam() {
    MxfMediaObj::addFileWatch = oldAdd;
    MxfMediaObj::removeFileWatch = oldRemove;
  }
  int (*oldAdd)(OsPathId const&, BridgeHookVoid<bool> const*);
  bool (*oldRemove)(OsPathId const&, BridgeHookVoid<bool> const*);
};

// A clip's first-clip parameters for the bit rate.
struct Rate {
  MediaEncodingType encoding;
  SequenceCodingType coding;
  unsigned bitrate;
};

void setRate(MxfClipDesc& clip, Rate const& r) {
  // The lookup would answer the coding: the clip's own field counts.
  clip.setLookup(nullptr);
  clip.setEncoding(r.encoding);
  clip.setSequenceCoding(r.coding);
  clip.setBitrate(r.bitrate);
}

}  // namespace mxfflush_test

// Header passes: a track's flush looks again only when the movie grew; a
// whole-movie flush always makes one blocking pass; a header that cannot
// be written (low latency before its samples) makes 20. The debug line
// under "flush1" comes for every look, under "flush0" only when it wrote.
TEST(MxfFlush, PassesAndTheirDebugLines) {
  using namespace mxfflush_test;
  enum Call { trackAsync, movieAsync, trackAfterGrowth };
  struct Case {
    char const* what;
    MxfFormatStyle style;
    unsigned bit;
    std::vector<Call> calls;
    std::vector<char const*> lines;  // the tails of the debug lines, in order
  } const cases[] = {
      {"a track twice, nothing new", mxfStyleGeneric, mxfDbgFlush1, {trackAsync, trackAsync},
       {",async),@f0,1 passes,1 writes\n"}},
      {"a track again after the movie grew", mxfStyleGeneric, mxfDbgFlush1, {trackAsync, trackAfterGrowth},
       {",async),@f0,1 passes,1 writes\n", ",async),@f1,1 passes,0 writes\n"}},
      {"the whole movie twice", mxfStyleGeneric, mxfDbgFlush1, {movieAsync, movieAsync},
       {",block),@f0,1 passes,1 writes\n", ",block),@f0,1 passes,0 writes\n"}},
      {"the whole movie twice, writes only", mxfStyleGeneric, mxfDbgFlush0, {movieAsync, movieAsync},
       {",block),@f0,1 passes,1 writes\n"}},
      {"header writing off", mxfStyleLowLatency, mxfDbgFlush1, {movieAsync}, {",block),@f0,20 passes,20 writes\n"}},
      {"header writing off, a track", mxfStyleLowLatency, mxfDbgFlush1, {trackAsync},
       {",async),@f0,1 passes,1 writes\n"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(1, c.style);
    vxtest::DebugValue bits(mxfDebug, 1u << c.bit);
    vxtest::LogCapture log;
    for (Call call : c.calls) {
      if (call == trackAfterGrowth) m.obj->getDesc().length = 40;
      m.obj->flush(call == movieAsync ? nullptr : m.tracks[0], false);
    }
    std::string const text = log.bare();
    EXPECT_EQ(c.lines.size(), flushLines(log)) << text;
    size_t at = 0;
    for (char const* line : c.lines) {
      size_t const found = text.find("upkeep.mxf: flush(id0x0,agent=", at);
      ASSERT_NE(std::string::npos, found) << text;
      // What follows the agent, to the end of the line.
      size_t const from = text.find(',', found + 30), end = text.find('\n', found);
      ASSERT_LT(from, end) << text;
      EXPECT_EQ(line, text.substr(from, end + 1 - from)) << text;
      at = end;
    }
    EXPECT_EQ(c.style == mxfStyleLowLatency, m.obj->isModified());
    EXPECT_EQ(c.style != mxfStyleLowLatency, !m.file->contents().empty());
  }
}

// A morphing object is not flushed or closed at all.
TEST(MxfFlush, AMorphingObjectIsLeftAlone) {
  mxfheaderupdatetest::Movie m;
  m.obj->beginMorph();
  m.obj->flush(nullptr, true);
  EXPECT_TRUE(m.obj->close(nullptr, MediaAgent()));
  EXPECT_TRUE(m.file->writeLog().empty());
  EXPECT_EQ(0u, m.lookup(0).closed);
  m.obj->endMorph();
}

// Flush and close write with every indexer's lock held, then the object's
// (test builds stop the program on the other order).
TEST(MxfFlushLocks, EveryIndexerLockThenTheObjects) {
  using namespace mxfflush_test;
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "close" : "flush");
    Movie m(1);
    addTwoStreams(m);
    unsigned writes = 0, allHeld = 0;
    m.file->onWrite = [&] {
      ++writes;
      if (m.root->getIndexer(0u)->getLok().isLockedTask() && m.root->getIndexer(1u)->getLok().isLockedTask() &&
          heldElsewhere(m.lok()))
        ++allHeld;
    };
    if (closing) {
      m.obj->getDesc().setRecording(true);
      EXPECT_TRUE(m.obj->close(nullptr, MediaAgent()));
    } else {
      m.obj->flush(nullptr, false);
    }
    EXPECT_GT(writes, 0u);
    EXPECT_EQ(writes, allHeld);
    m.file->onWrite = nullptr;
    EXPECT_FALSE(heldElsewhere(m.lok()));
    for (unsigned i = 0; i < 2; ++i) EXPECT_FALSE(m.root->getIndexer(i)->getLok().isLocked());
  }
}

// A stream that flushes from its own write path holds its indexer's lock;
// when another thread holds an earlier indexer's, the flush lets its own go
// while it waits for all in order, and holds it again afterwards.
TEST(MxfFlushLocks, AStreamFlushesWhileAnotherHoldsAnEarlierLock) {
  using namespace mxfflush_test;
  Movie m(1);
  addTwoStreams(m);
  MxfIndexer::Lock& first = m.root->getIndexer(0u)->getLok();
  MxfIndexer::Lock& second = m.root->getIndexer(1u)->getLok();
  first.lock();
  std::atomic<bool> holding{false}, flushed{false}, heldAfter{false};
  std::thread stream([&] {
    second.lock();
    holding = true;
    m.obj->flush(nullptr, false);
    heldAfter = second.isLockedTask();
    second.unlock();
    flushed = true;
  });
  // The flush lets the second lock go while it waits for the first.
  for (unsigned spins = 0; !(holding && !second.isLocked()) && spins < 200000000u; ++spins) std::this_thread::yield();
  EXPECT_TRUE(holding);
  EXPECT_FALSE(flushed);
  first.unlock();
  stream.join();
  EXPECT_TRUE(flushed);
  EXPECT_TRUE(heldAfter);
  EXPECT_FALSE(m.file->contents().empty());
  EXPECT_FALSE(second.isLocked());
}

// Close: the owner's ends a recording writer (recording stops, the tree is
// cauterized, the header written, the clips closed); a client's only
// closes that client's handles; the debug line names the tree's state.
TEST(MxfClose, OwnersAndClientsClose) {
  using namespace mxfflush_test;
  int token = 0;
  struct Case {
    char const* what;
    MxfFormatStyle style;
    bool client, recording, cancelled;
    bool written, cauterized;
    char const* line;
  } const cases[] = {
      {"owner, recording", mxfStyleGeneric, false, true, false, true, true, "==>root={cauterized,"},
      {"owner, low latency", mxfStyleLowLatency, false, true, false, true, true, "==>root={cauterized,"},
      {"owner, not recording", mxfStyleGeneric, false, false, false, true, false, "==>root={!cauterized,"},
      // Updates cancelled earlier: the file keeps its last header.
      {"owner, updates cancelled", mxfStyleGeneric, false, true, true, false, false, "==>root={!cauterized,"},
      {"client", mxfStyleGeneric, true, true, false, false, false, "==>root={!cauterized,"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(2, c.style);
    m.obj->getDesc().setRecording(c.recording);
    if (c.cancelled) m.obj->getDesc().setWritable(false);
    MediaAgent const agent = c.client ? MediaAgent(NullMediaAgent(&token)) : MediaAgent();
    vxtest::DebugValue bits(mxfDebug, 1u << mxfDbgClose);
    vxtest::LogCapture log;
    OpResult r = m.obj->close(nullptr, agent);
    EXPECT_TRUE(r) << textOf(r);
    EXPECT_EQ(c.written, !m.file->contents().empty());
    EXPECT_EQ(c.cauterized, m.root->isCauterized());
    if (!c.cancelled) {
      EXPECT_EQ(c.recording && c.client, m.obj->isRecording());
    }
    EXPECT_EQ(!c.client || c.style != mxfStyleLowLatency, m.obj->getWriteHeaderEnabled());
    for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(1u, m.lookup(i).closed);
    EXPECT_TRUE(log.has("upkeep.mxf: close(id0x0,agent=")) << log.text();
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
  // Without a tree the state is "null".
  Movie m;
  m.obj->beginMorph();
  m.obj->releaseKlv();
  m.obj->endMorph();
  vxtest::DebugValue bits(mxfDebug, 1u << mxfDbgClose);
  vxtest::LogCapture log;
  m.obj->close(nullptr, MediaAgent(NullMediaAgent(&token))).discard();
  EXPECT_TRUE(log.has("==>root={null}\n")) << log.text();
}

// An AS-02 2011 writer with external essence whose manifest cannot be
// written: the tracks still close, and close answers the failure with the
// bundle's prefix instead of reporting a finished bundle.
TEST(MxfClose, ABundleWithoutItsManifestIsAFailure) {
  using namespace mxfflush_test;
  vxtest::TempDir dir;
  // Both files exist already: neither may be written over.
  vxtest::writeFile(dir / "shim.xml", "<shim/>");
  vxtest::writeFile(dir / "manifest.xml", "<manifest/>");
  Movie m(2);
  ASSERT_TRUE(m.obj->setStyle(mxfStyleAs02_2011));
  m.obj->setBundlePath(dir.path().c_str());
  // A manifest that has yet to be written.
  m.obj->getManifest().init("take1", GenericUuid(), "test", Clock::getGmtCal(Clock::now()));
  m.obj->setHasExternalMxf();
  m.obj->getDesc().setRecording(true);
  OpResult r = m.obj->close(nullptr, MediaAgent());
  EXPECT_FALSE(r);
  EXPECT_EQ(0u, textOf(r).find(m.path + " unable to complete AS-02 bundle")) << textOf(r);
  for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(1u, m.lookup(i).closed);
  EXPECT_TRUE(m.root->isCauterized());
  EXPECT_FALSE(m.file->contents().empty());
  EXPECT_EQ("<manifest/>", vxtest::readFile(dir / "manifest.xml"));
  r.discard();
  // A client's close writes no manifest.
  int token = 0;
  EXPECT_TRUE(m.obj->close(nullptr, MediaAgent(NullMediaAgent(&token))));
}

// The reader of a file another writer recorded, told that the writer
// closed it: the tree follows the file's updates again and the file's
// change callbacks run, once; without the watch nothing happens.
TEST(MxfCloseForWrite, TheReaderFollowsTheFileAgain) {
  using namespace mxfflush_test;
  std::string const whole = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(whole.empty());
  vxtest::TempDir dir;
  std::string const bytes = vxtest::readFile(whole);
  size_t const footer = bytes.rfind(mxfnodetest::kFooterKey.substr(0, 13) + '\x04');
  ASSERT_NE(std::string::npos, footer);
  std::string const cut = dir / "growing.mxf";
  vxtest::writeFile(cut, bytes.substr(0, footer));
  ForceSeam forced;
  WatchSeam watch;
  OpResult result;
  MediaObj* obj = MxfMediaObj::openReader(AutoRefPtr<BasicFileIO>(new FsFileIO("test", cut.c_str(), BasicIOTypes::ro)),
                                          result);
  ASSERT_NE(nullptr, obj);
  auto* mxf = static_cast<MxfMediaObj*>(obj);
  ASSERT_TRUE(mxf->isFileWatchInstalled());
  EXPECT_FALSE(mxf->getRoot()->wantsUpdates());
  EXPECT_TRUE(mxf->fileCloseForWriteCb());
  EXPECT_TRUE(mxf->getRoot()->wantsUpdates());
  EXPECT_FALSE(mxf->isFileWatchInstalled());
  ASSERT_EQ(1u, ForceSeam::forced.size());
  EXPECT_TRUE(ForceSeam::forced[0] == obj->getPathId());
  // A second notice finds no watch.
  EXPECT_TRUE(mxf->fileCloseForWriteCb());
  EXPECT_EQ(1u, ForceSeam::forced.size());
  obj->release();
  obj->release();
}

// The wrapper file's cache: metadata and half a second (left to right) or
// the framework's cache duration of essence, in blocks, set only above the
// file's own minimum; the debug line under mediaObjDbg "media cache".
TEST(MxfCache, WrapperCacheBlocks) {
  using namespace mxfflush_test;
  struct Case {
    char const* what;
    unsigned blockSize, blocks, minBlocks;
    bool forWrite;
    unsigned want;  // the count computed
    bool set;
  } const cases[] = {
      // 131072 bytes of metadata (reading) and 1000000 of essence.
      {"eighteen blocks", 65536, 4, 2, false, 18, true},
      {"minimum just below", 65536, 4, 17, false, 18, true},
      {"minimum reached", 65536, 4, 18, false, 18, false},
      {"already so", 65536, 18, 2, false, 18, false},
      // Writing, not recording: one block of metadata.
      {"writing", 65536, 4, 2, true, 17, true},
      {"small blocks", 4096, 4, 2, false, 247, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A tree that does not record: metadata by the block only.
    Movie m(1, mxfStyleGeneric, false);
    setRate(*m.clips[0], {encodingDnxhd, sequenceIntra, 8000000});
    m.file->blockSize = c.blockSize;
    m.file->blocks = c.blocks;
    m.file->minBlocks = c.minBlocks;
    vxtest::DebugValue bits(mediaObjDbg, 1u << mediaObjBits::mediaCache);
    vxtest::LogCapture log;
    EXPECT_TRUE(m.obj->setWrapperCacheBlocks(*m.file, c.forWrite));
    EXPECT_EQ(c.want, m.obj->getWrapperCacheBlocks());
    EXPECT_EQ(c.set ? 1u : 0u, m.file->sets);
    EXPECT_EQ(c.set ? c.want : c.blocks, m.file->blocks);
    if (c.set && !c.forWrite && c.blockSize == 65536) {
      EXPECT_TRUE(log.has(m.path + ": change rw fd cache for play obj from 4 to 18 blocks (131072 metadata, "
                                   "1000000 essence)\n"))
          << log.text();
    }
  }
  // A file without block size leaves the cache and the count alone.
  Movie m(1);
  m.file->blockSize = 0;
  vxtest::LogCapture log;
  EXPECT_FALSE(m.obj->setWrapperCacheBlocks(*m.file, true));
  EXPECT_EQ(0u, m.obj->getWrapperCacheBlocks());
  EXPECT_EQ(0u, m.file->sets);
  // The object's own form finds its wrapper file.
  m.file->blockSize = 65536;
  m.file->minBlocks = 0;
  m.obj->setWrapperCacheBlocks(true);
  EXPECT_EQ(1u, m.file->sets);
}

// Metadata bytes by tree and use: none without a tree or left to right; a
// recording tree being written keeps two blocks and its leading partitions.
TEST(MxfCache, MetadataBytes) {
  using namespace mxfflush_test;
  Movie m(1);
  ASSERT_TRUE(m.writeNow());
  unsigned long long const header = m.header->getNodeEnd() - m.header->getFileOffset();
  ASSERT_GT(header, 0u);
  EXPECT_EQ(2 * 4096u + header, m.obj->getMetadataCacheBytes(4096, true));
  EXPECT_EQ(2 * 4096u, m.obj->getMetadataCacheBytes(4096, false));
  Movie played(1, mxfStyleGeneric, false);
  EXPECT_EQ(4096u, played.obj->getMetadataCacheBytes(4096, true));
  EXPECT_EQ(2 * 4096u, played.obj->getMetadataCacheBytes(4096, false));
  Movie l2r(1, mxfStyleLowLatency);
  EXPECT_EQ(0u, l2r.obj->getMetadataCacheBytes(4096, true));
  m.obj->beginMorph();
  m.obj->releaseKlv();
  EXPECT_EQ(0u, m.obj->getMetadataCacheBytes(4096, false));
  m.obj->endMorph();
}

// Essence bytes: half a second of the bit rate left to right, the cache
// duration otherwise, none for essence by reference.
TEST(MxfCache, EssenceBytes) {
  using namespace mxfflush_test;
  struct Case {
    char const* what;
    MxfFormatStyle style;
    MediaContainment containment;
    unsigned duration;  // mediaCacheDuration, 16.16
    unsigned bitrate;
    unsigned bytes;
  } const cases[] = {
      {"left to right, 50 Mb/s", mxfStyleLowLatency, containmentEmbedded, 65536, 50000000, 3125000},
      {"a second, 8 Mb/s", mxfStyleGeneric, containmentEmbedded, 65536, 8000000, 1000000},
      {"two seconds, 8 Mb/s", mxfStyleGeneric, containmentEmbedded, 131072, 8000000, 2000000},
      {"rounded", mxfStyleGeneric, containmentEmbedded, 65536, 12, 2},
      {"by reference", mxfStyleGeneric, containmentByRef, 65536, 8000000, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(1, c.style);
    setRate(*m.clips[0], {encodingDnxhd, sequenceIntra, c.bitrate});
    m.clips[0]->setContainer(c.containment);
    vxtest::DebugValue duration(mediaCacheDuration, c.duration);
    EXPECT_EQ(c.bytes, m.obj->getInternalEssenceCacheBytes());
  }
}

// The essence bit rate: the first clip of each track; long-GOP MPEG-2,
// MPEG-4 or AVC at 5 Mb/s or less counts three times.
TEST(MxfCache, EssenceBitrate) {
  using namespace mxfflush_test;
  struct Case {
    char const* what;
    Rate first, second;
    unsigned sum;
  } const cases[] = {
      {"long-GOP MPEG-2 at 4 Mb/s and PCM", {encodingMpeg, sequenceLongGop, 4000000}, {encodingPcm, sequenceIntra, 2304000},
       14304000},
      {"long-GOP MPEG-2 at 8 Mb/s and PCM", {encodingMpeg, sequenceLongGop, 8000000}, {encodingPcm, sequenceIntra, 2304000},
       10304000},
      {"long-GOP AVC at 5 Mb/s", {encodingAvc, sequenceLongGop, 5000000}, {encodingPcm, sequenceIntra, 0}, 15000000},
      {"long-GOP MPEG-4 at 1 Mb/s", {encodingMpeg4, sequenceLongGop, 1000000}, {encodingPcm, sequenceIntra, 0}, 3000000},
      {"intra MPEG-2 at 4 Mb/s", {encodingMpeg, sequenceIntra, 4000000}, {encodingPcm, sequenceIntra, 0}, 4000000},
      {"long-GOP DNxHD at 4 Mb/s", {encodingDnxhd, sequenceLongGop, 4000000}, {encodingPcm, sequenceIntra, 0}, 4000000},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(2);
    setRate(*m.clips[0], c.first);
    setRate(*m.clips[1], c.second);
    EXPECT_EQ(c.sum, m.obj->getEssenceBitrate());
  }
  // A track without clips adds nothing.
  Movie m(1);
  setRate(*m.clips[0], {encodingMpeg, sequenceIntra, 1000});
  MediaClipParam param(encodingPcm, dataTypeAudio, videoRate25, 0, 0, AspectRatio());
  m.obj->addTrack(new MxfTrackDesc(*m.obj, param));
  EXPECT_EQ(1000u, m.obj->getEssenceBitrate());
}
