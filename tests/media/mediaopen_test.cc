// Opening through the cache of open objects: sharing, concurrent openers of
// one file, read-write opens, the wait for a movie leaving write mode,
// morphs, and the checks on a new reader's media files.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "media/cachedmediaobj.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "probeformat.h"
#include "timeline/tlmediaobj.h"
#include "vxtest.h"

namespace {

TEST(MediaOpen, ConcurrentOpenersShareOneReading) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.mxf", "PROBE:mxf");
  probe::settings().readerDelayMs = 30;   // the others arrive while it reads
  constexpr int kThreads = 8;
  std::vector<MediaObj*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      OpResult r;
      got[i] = probe::openRo(path, r);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(probe::journal().take(), std::vector<std::string>{"mxf"});   // read once
  ASSERT_NE(got[0], nullptr);
  for (MediaObj* o : got) EXPECT_EQ(o, got[0]);
  EXPECT_EQ(got[0]->getReferenceCount(), 1 + kThreads);   // the cache's and one per opener
  for (MediaObj* o : got) o->release();
  MediaObj::flushAll(nullptr);
}

// A shared reader may be in use by its other openers while a new opener
// asks it for its version, which a format may bring up to date from what
// its readers found: it is asked under the object's read-state lock.
TEST(MediaOpen, SharedReadersAreAskedTheirVersionUnderTheReadStateLock) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.mxf", "PROBE:mxf");
  OpResult r;
  MediaObj* first = probe::openRo(path, r);
  ASSERT_NE(first, nullptr);
  probe::ProbeObj* obj = static_cast<probe::ProbeObj*>(first);
  int asked = obj->versionAsked, locked = obj->versionAskedUnderLock;
  MediaObj* second = probe::openRo(path, r);
  EXPECT_EQ(second, first);
  EXPECT_EQ(obj->versionAsked, asked + 1);
  EXPECT_EQ(obj->versionAskedUnderLock, locked + 1);
  second->release();
  first->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaOpen, AFailedReservationLetsAWaiterOpen) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.mxf", "PROBE:mxf");
  probe::settings().readerDelayMs = 40;
  probe::settings().failNext = 1;   // the reserving opener's read fails
  vxtest::LogCapture log;
  auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::cacheActivity);
  MediaObj* got[2] = {nullptr, nullptr};
  int codes[2] = {0, 0};
  std::thread first([&] {
    OpResult r;
    got[0] = probe::openRo(path, r);
    codes[0] = r.getCode();
    r.discard();
  });
  while (probe::journal().count("mxf") == 0) std::this_thread::yield();
  std::thread second([&] {
    OpResult r;
    got[1] = probe::openRo(path, r);
    codes[1] = r.getCode();
  });
  first.join();
  second.join();
  EXPECT_EQ(got[0], nullptr);
  EXPECT_EQ(codes[0], 8);
  ASSERT_NE(got[1], nullptr);
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(probe::journal().count("mxf"), 2);
  EXPECT_TRUE(log.has(") unused\n")) << log.text();
  got[1]->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaOpen, SharesUnchangedReadersAndReadsChangedFilesAgain) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.wav", "PROBE:wav");
  OpResult r;
  MediaObj* a = probe::openRo(path, r);
  ASSERT_NE(a, nullptr);
  MediaObj* b = probe::openRo(path, r);
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->getReferenceCount(), 3);
  b->release();
  {
    // A timeline stands in for the movie: it holds the movie, and the
    // opener holds the timeline's one reference.
    auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::wrapInTlmo);
    MediaObj* wrapped = probe::openRo(dir.file("other.wav", "PROBE:wav"), r);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_NE(dynamic_cast<Timeline::TlMediaObj*>(wrapped), nullptr);
    EXPECT_EQ(wrapped->getDesc().fileType, fileTypeWav);
    EXPECT_EQ(wrapped->getReferenceCount(), 1);
    wrapped->release();
  }

  // By identity the same; a forced fresh reading takes the cached one's
  // place even though nothing changed.
  MediaObj* c = MediaObj::openReader(a->getPathId(), MediaObj::readOnlyMode, r);
  EXPECT_EQ(c, a);
  c->release();
  int reads = probe::journal().count("wav");
  MediaObj* d = probe::openRo(path, r, true);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, a);
  EXPECT_EQ(probe::journal().count("wav"), reads + 1);

  // A grown file is read again and its reading takes the old one's place.
  vxtest::writeFile(path, "PROBE:wav\n\n\n\n");
  MediaObj* e = probe::openRo(path, r);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e, d);
  EXPECT_EQ(e->getDesc().length, 13u);
  EXPECT_EQ(d->getDesc().length, 9u);   // counted pointers keep the old reading
  MediaObj* f = probe::openRo(path, r);
  EXPECT_EQ(f, e);
  for (MediaObj* o : {a, d, e, f}) o->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaOpen, ReadWriteOpensShareOnlyMoviesWithWriters) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.wav", "PROBE:wav");
  OpResult r;
  MediaObj* reader = probe::openRo(path, r);
  ASSERT_NE(reader, nullptr);
  MediaObj* rw = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, r);
  ASSERT_NE(rw, nullptr);
  EXPECT_NE(rw, reader);   // a reader without writers is never shared for writing
  EXPECT_EQ(rw->getImpl().getWriterCount(), 1);
  MediaObj* second = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, r);
  EXPECT_EQ(second, rw);   // the second writer joins the first
  EXPECT_EQ(rw->getImpl().getWriterCount(), 2);
  MediaObj* ro = probe::openRo(path, r);
  EXPECT_EQ(ro, rw);   // a movie with writers serves readers too
  ro->release();
  second->release(MediaAgent(), true);
  EXPECT_EQ(rw->getImpl().getWriterCount(), 1);
  rw->release(MediaAgent(), true);
  EXPECT_EQ(rw->getImpl().getWriterCount(), 0);
  EXPECT_FALSE(rw->getDesc().writable);
  reader->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaOpen, FindForWritingWaitsForTheReadOnlyChange) {
  vxtest::TempDir dir;
  probe::Formats formats;
  OpResult r;
  MediaObj* w = MediaObj::openWriter((dir / "new.wav").c_str(), false, r, containmentEmbedded, fileTypeUnknown,
                                     nullptr, BasicIOTypes::noStripe);
  ASSERT_NE(w, nullptr);
  CachedMediaObj* cache = CachedMediaObj::getRef();
  OsPathId id = w->getPathId();
  w->dropWriter();   // the last writer on its way out: still writable
  vxtest::LogCapture log;
  {
    auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::permissionChange);
    std::thread leaving([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cache->releaseWriter(w);   // under the cache lock, as every writer leaves
    });
    bool writers = true;
    MediaObj* found = cache->find(id, true, &writers);
    leaving.join();
    w->addWriter();   // back to no writers
    EXPECT_EQ(found, w);
    EXPECT_FALSE(writers);
    EXPECT_TRUE(log.has("CMO:find: wait for ro change: ")) << log.text();
    EXPECT_TRUE(log.has("CMO:find: wait done @")) << log.text();
    found->release();
  }
  // A movie that stays writable without writers: given up after 3 s.
  w->getDesc().setWritable(true);
  long long start = Clock::nowRelative();
  EXPECT_EQ(cache->find(id, true, nullptr), nullptr);
  EXPECT_GE(Clock::nowRelative() - start, 3001000);
  EXPECT_TRUE(log.has("CMO:find: ro timeout @")) << log.text();
  EXPECT_EQ(w->getReferenceCount(), 2);   // the timed-out reference went back
  w->getDesc().setWritable(false);
  w->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaOpen, SharingWaitsForAMorphToEnd) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string path = dir.file("clip.wav", "PROBE:wav");
  OpResult r;
  MediaObj* a = probe::openRo(path, r);
  ASSERT_NE(a, nullptr);
  a->beginMorph();
  vxtest::LogCapture log;
  auto bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::morph);
  std::atomic<bool> ended{false};
  std::thread morpher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ended = true;
    a->endMorph();
  });
  MediaObj* b = probe::openRo(path, r);
  EXPECT_TRUE(ended.load());
  MediaObj* c = MediaObj::getOpenObj(a->getPathId());
  morpher.join();
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, a);
  EXPECT_TRUE(log.has("): wait for morph, now=1\n")) << log.text();
  EXPECT_TRUE(log.has("): morph wait done after ")) << log.text();
  EXPECT_EQ(MediaObj::getOpenObj(OsPathId(12345)), nullptr);
  b->release();
  c->release();
  a->release();
  MediaObj::flushAll(nullptr);
}

TEST(MediaOpen, AReadingTheCacheTurnsAwayIsNoSuccess) {
  // The new reading's first media file is cached already, by an object that
  // refuses successors: the open fails instead of answering OK with null.
  vxtest::TempDir dir;
  mediatest::ScopedRegistrars registrars;
  static OsPathId const kMedia(0x5e0000077ull);
  MediaReaderDesc d;
  d.type = fileTypeMxf;
  d.open = [](AutoRefPtr<BasicFileIO>, OpResult& result) -> MediaObj* {
    probe::ProbeObj* obj = new probe::ProbeObj(MediaObj::cacheRef, fileTypeMxf, false);
    obj->addTrack(20);
    obj->setCachedFileId(kMedia);
    result = OpResult();
    return obj;
  };
  MediaObj::registerOpener(d, 0);
  probe::ProbeObj* stubborn = new probe::ProbeObj(MediaObj::cacheRef, fileTypeMxf, false);
  stubborn->addTrack(10);
  stubborn->setCachedFileId(kMedia);
  stubborn->veto = true;
  CachedMediaObj* cache = CachedMediaObj::getRef();
  ASSERT_TRUE(cache->reserve(kMedia));
  MediaObj* held = cache->replace(stubborn, kMedia, false, false);
  ASSERT_EQ(held, stubborn);
  vxtest::LogCapture log;
  OpResult r;
  std::string path = dir.file("clip.mxf", "any bytes");
  EXPECT_EQ(probe::openRo(path, r), nullptr);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  EXPECT_TRUE(log.has("CMO::addToCache: failed to replace ")) << log.text();
  r.discard();
  held->release();
  MediaObj::flushAll(nullptr);
  EXPECT_EQ(cache->find(kMedia, false, nullptr), nullptr);
}

TEST(MediaOpen, NewReadersWarnOfMissingMediaFiles) {
  vxtest::TempDir dir;
  probe::Formats formats;
  std::string present = dir.file("a.wav", "x");
  std::string gone = dir / "gone.wav";
  struct Case {
    bool ignore;
    bool warned;
  } const cases[] = {{false, true}, {true, false}};
  int n = 0;
  for (Case const& c : cases) {
    std::string movie = dir.file("m" + std::to_string(n++) + ".mov", "PROBE:mov\n" + present + "\n" + gone + "\n");
    vxtest::LogCapture log;
    OpResult r;
    MediaObj* obj = nullptr;
    {
      vxtest::DebugValue ignore(mediaObjDbg, c.ignore ? 1u << mediaObjBits::ignoreMissingMedia : 0u);
      obj = probe::openRo(movie, r);
    }
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->getMediaCount(), 3u);
    EXPECT_EQ(log.has(gone + " missing, clip may be unusable\n"), c.warned) << log.text();
    EXPECT_FALSE(log.has(present + " missing")) << log.text();
    obj->release();
  }
  MediaObj::flushAll(nullptr);
}

}  // namespace
