// Re-reading: change notices and their queue, the verdicts on successors,
// movies being written, creations that meet a cached movie, the last
// writer's leave, forced re-reads, and files that grow while cached.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "media/cachedmediaobj.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediapersist.h"
#include "probeformat.h"
#include "vxtest.h"

namespace {

using probe::ProbeObj;

// Counts the calls of a persistent reference's changed hook.
struct ChangeCounter {
  bool onChanged(MediaObj::Persist const&) {
    ++calls;
    return true;
  }
  std::atomic<int> calls{0};
};

TEST(Rereader, VerdictsOnASuccessor) {
  CachedMediaObj* cache = CachedMediaObj::getRef();
  struct Case {
    char const* what;
    unsigned oldTracks, newTracks;
    unsigned long long oldLength, newLength;
    unsigned long long newVersion;
    bool veto, forced, accepted;
    char const* prefix;
    unsigned oldScale = 25, newScale = 25;   // time units per second
  } const cases[] = {
      {"same reading", 1, 1, 10, 10, 0, false, false, false, "CMO: redundant: don't replace "},
      {"same reading, forced", 1, 1, 10, 10, 0, false, true, true, "CMO: replace "},
      {"tracks appear", 0, 1, 0, 10, 1, false, false, true, "CMO: structure change: replace "},
      {"tracks vanish", 2, 1, 10, 10, 1, false, false, false, "CMO: invalid change: don't replace "},
      {"shorter at once", 1, 1, 10, 8, 1, false, false, false, "CMO: too short: don't replace "},
      {"vetoed", 1, 1, 10, 12, 1, true, false, false, "CMO: vetoed: don't replace "},
      {"grown", 1, 1, 10, 12, 1, false, false, true, "CMO: replace "},
      // 1.5 s at 24 kHz after 1 s at 48 kHz: fewer units, yet longer.
      {"grown, at another rate", 1, 1, 48000, 36000, 1, false, false, true, "CMO: replace ", 48000, 24000},
      {"shorter, at another rate", 1, 1, 24000, 36000, 1, false, false, false, "CMO: too short: don't replace ",
       24000, 48000},
      {"the same length at another rate", 1, 1, 48000, 24000, 0, false, false, false,
       "CMO: redundant: don't replace ", 48000, 24000},
  };
  auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::rereadActivity);
  for (Case const& c : cases) {
    ProbeObj old(MediaObj::noCacheRef, fileTypeMxf, false);
    ProbeObj newer(MediaObj::noCacheRef, fileTypeMxf, false);
    for (unsigned i = 0; i < c.oldTracks; ++i) old.addTrack(c.oldLength);
    for (unsigned i = 0; i < c.newTracks; ++i) newer.addTrack(c.newLength);
    old.getDesc().timeScale = c.oldScale;
    newer.getDesc().timeScale = c.newScale;
    newer.setVersion(c.newVersion, false);
    old.veto = c.veto;
    vxtest::LogCapture log;
    EXPECT_EQ(cache->replaceable(&old, &newer, c.forced), c.accepted) << c.what;
    EXPECT_TRUE(log.has(c.prefix)) << c.what << "\n" << log.text();
    EXPECT_TRUE(log.has("...with ")) << c.what;
  }
}

TEST(Rereader, ShortTracksAreReportedWithoutDividingByZero) {
  CachedMediaObj* cache = CachedMediaObj::getRef();
  auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::rereadErrors);
  for (unsigned timeScale : {25u, 1u}) {
    ProbeObj old(MediaObj::noCacheRef, fileTypeMxf, false);
    ProbeObj newer(MediaObj::noCacheRef, fileTypeMxf, false);
    old.addTrack(10);
    newer.addTrack(20);
    newer.addTrack(5);   // falls short of the movie by 15 frames
    newer.getDesc().length = 20;
    old.addTrack(10);
    newer.getDesc().timeScale = timeScale;   // 1: below half the frame rate, no frame unit
    newer.setVersion(1, false);
    vxtest::LogCapture log;
    EXPECT_TRUE(cache->replaceable(&old, &newer, false));
    bool unit = timeScale == 25;
    EXPECT_EQ(log.has("CMO: track length discrepancy in "), unit) << log.text();
    EXPECT_EQ(log.has("track 1 length: 5\n"), unit) << log.text();
  }
}

TEST(Rereader, NoticesAreQueuedOnceAndNeverForMoviesBeingWritten) {
  vxtest::TempDir dir;
  probe::Formats formats;
  CachedMediaObj* cache = CachedMediaObj::getRef();
  OpResult r;
  MediaObj* reader = probe::openRo(dir.file("clip.wav", "PROBE:wav"), r);
  ASSERT_NE(reader, nullptr);
  MediaObj* writer = MediaObj::openWriter((dir / "new.wav").c_str(), false, r, containmentEmbedded,
                                          fileTypeUnknown, nullptr, BasicIOTypes::noStripe);
  ASSERT_NE(writer, nullptr);
  cache->stopThreadsCb();   // the queue stays as the notices leave it
  {
    vxtest::LogCapture log;
    auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::rereadActivity);
    BasicIOTypes::Change grow{"clip.wav", reader->getPathId(), 1, false};
    cache->changeCb(grow);
    cache->changeCb(grow);
    BasicIOTypes::Change written{"new.wav", writer->getPathId(), 1, false};
    cache->changeCb(written);
    BasicIOTypes::Change stranger{"other", OsPathId(0x5e0000077ull), 1, false};
    cache->changeCb(stranger);
    EXPECT_EQ(cache->getQueuedRereads(), 1u);
    std::string text = log.text();
    EXPECT_EQ(vxtest::countOf(text, "CMO:changeCb: sched reread of "), 1u) << text;
    EXPECT_EQ(vxtest::countOf(text, "CMO:changeCb: ignore dup reread of "), 1u) << text;
    EXPECT_EQ(vxtest::countOf(text, "CMO:changeCb: cancel reread of "), 1u) << text;
    EXPECT_TRUE(vxtest::contains(text, "CMO:changeCb: other,#5e0000077 not in cache\n")) << text;
  }
  // The queued re-read runs on the next cycles: nothing changed, so the
  // cached reading stays.
  probe::journal().take();
  cache->initCb();
  EXPECT_TRUE(vxtest::eventually([&] { return cache->getQueuedRereads() == 0; }));
  MediaObj* same = probe::openRo(dir / "clip.wav", r);
  EXPECT_EQ(same, reader);
  same->release();
  reader->release();
  writer->release(MediaAgent(), true);
  MediaObj::flushAll(nullptr);
}

TEST(Rereader, ACreationLosesToACachedMovie) {
  // A long zombie time: a slow machine must not expire the cached reader
  // while the creation runs.
  vxtest::DebugValue keep(mediaZombieTime, 600, vxtest::DebugValue::throughHook);
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.wav", "PROBE:wav");
  OpResult r;
  MediaObj* reader = probe::openRo(path, r);
  ASSERT_NE(reader, nullptr);
  vxtest::LogCapture log;
  MediaObj* writer = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr,
                                          BasicIOTypes::noStripe);
  EXPECT_EQ(writer, nullptr);
  EXPECT_TRUE(log.has("CMO:create ")) << log.text();
  EXPECT_TRUE(log.has(" loses to ")) << log.text();
  // The loser went to the zombies, which the cache's own thread may empty at
  // any moment (nobody holds the loser, so it is not counted here); the
  // file the cached movie reads is left as it was.
  EXPECT_EQ(vxtest::readFile(path), "PROBE:wav");
  reader->release();
  MediaObj::flushAll(nullptr);
}

TEST(Rereader, TheLastWriterLeavesAReaderWatchedAtItsNewVersion) {
  vxtest::TempDir dir;
  probe::Formats formats;
  FsFileIO::setMinChangeCbDelay(20);
  std::string path = dir / "new.wav";
  OpResult r;
  MediaObj* writer =
      MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr, BasicIOTypes::noStripe);
  ASSERT_NE(writer, nullptr);
  MediaObj::Persist persist;
  ChangeCounter counter;
  BridgeAnchor<ChangeCounter, MediaObj::Persist const&, bool> hook(counter, &ChangeCounter::onChanged);
  persist.set(static_cast<MediaObj::Persist::ChangedHook const*>(&hook));
  writer->preserve();
  persist = writer;
  EXPECT_TRUE(writer->setRecording(false));   // the recording is over
  EXPECT_EQ(writer->release(MediaAgent(), true), 2);   // the cache's and the persistent one
  EXPECT_EQ(writer->getImpl().getWriterCount(), 0);
  EXPECT_FALSE(writer->getDesc().writable);
  EXPECT_EQ(writer->getVersion(), FsFileIO::getVersion(path.c_str()));
  // From here on its file is watched like any reader's.
  vxtest::writeFile(path, "PROBE:wav\n\n\n");
  EXPECT_TRUE(vxtest::eventually([&] { return counter.calls.load() == 1; }));
  MediaObj::ScopeHold now(persist);
  EXPECT_NE(now.get(), writer);
  EXPECT_EQ(now->getDesc().length, 12u);
  EXPECT_EQ(probe::journal().count("wav"), 1);
  now = static_cast<MediaObj*>(nullptr);
  persist = static_cast<MediaObj*>(nullptr);
  FsFileIO::setMinChangeCbDelay(2000);
  MediaObj::flushAll(nullptr);
}

TEST(Rereader, GrowingFilesAreReadAgainAndPersistentReferencesFollow) {
  vxtest::TempDir dir;
  probe::Formats formats;
  FsFileIO::setMinChangeCbDelay(20);
  std::string path = dir.file("clip.wav", "PROBE:wav");
  OpResult r;
  MediaObj* old = probe::openRo(path, r);
  ASSERT_NE(old, nullptr);
  ChangeCounter counters[2];
  BridgeAnchor<ChangeCounter, MediaObj::Persist const&, bool> hook0(counters[0], &ChangeCounter::onChanged);
  BridgeAnchor<ChangeCounter, MediaObj::Persist const&, bool> hook1(counters[1], &ChangeCounter::onChanged);
  MediaObj::Persist persists[2];
  persists[0].set(static_cast<MediaObj::Persist::ChangedHook const*>(&hook0));
  persists[1].set(static_cast<MediaObj::Persist::ChangedHook const*>(&hook1));
  old->preserve();
  persists[0] = old;
  persists[1] = persists[0];
  EXPECT_EQ(old->getReferenceCount(), 4);
  probe::journal().take();

  vxtest::writeFile(path, "PROBE:wav\n\n\n\n\n");
  EXPECT_TRUE(vxtest::eventually([&] { return counters[0].calls.load() == 1 && counters[1].calls.load() == 1; }));
  EXPECT_EQ(probe::journal().count("wav"), 1);   // one re-read
  for (MediaObj::Persist& p : persists) {
    MediaObj::ScopeHold hold(p);
    EXPECT_NE(hold.get(), old);
    EXPECT_EQ(hold->getDesc().length, 14u);
  }
  EXPECT_EQ(old->getDesc().length, 9u);    // the counted pointer still reads the old reading
  // The persistent references left it (the re-reading thread lets go of
  // its own hold just after the hooks are told).
  EXPECT_TRUE(vxtest::eventually([&] { return old->getReferenceCount() == 2; })) << old->getReferenceCount();
  old->release();

  // A forced re-read replaces an unchanged reading too; a writable movie
  // has nothing to re-read; a file that is gone cannot be.
  MediaObj::ScopeHold current(persists[0]);
  EXPECT_TRUE(current->reread());
  EXPECT_TRUE(vxtest::eventually([&] { return counters[0].calls.load() == 2; }));
  current = persists[0];
  current->getDesc().setWritable(true);
  EXPECT_TRUE(current->reread());
  current->getDesc().setWritable(false);
  remove(path.c_str());
  EXPECT_EQ(current->reread().getCode(), 6);
  current = static_cast<MediaObj*>(nullptr);
  for (MediaObj::Persist& p : persists) p = static_cast<MediaObj*>(nullptr);
  FsFileIO::setMinChangeCbDelay(2000);
  MediaObj::flushAll(nullptr);
}

}  // namespace
