// The cache of open objects: reservations, installing and retiring,
// expiry of idle objects and bounded zombie passes, flushing, shutdown,
// knobs and traces.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/subsystem.h"
#include "media/cachedmediaobj.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediapersist.h"
#include "probeformat.h"
#include "vxtest.h"

namespace {

using probe::ProbeObj;

// Identities no file has.
OsPathId fakeId(unsigned n) { return OsPathId(0x5e0000000ull + n); }

// A reader object of the probe format standing for a file of identity id.
ProbeObj* newObj(OsPathId id, unsigned long long length = 10, std::atomic<bool>* destroyed = nullptr) {
  ProbeObj* obj = new ProbeObj(MediaObj::cacheRef, fileTypeMxf, false);
  obj->addTrack(length);
  obj->setCachedFileId(id);
  obj->destroyed = destroyed;
  return obj;
}

// Reserves id and installs obj there; the caller's reference comes back.
MediaObj* install(OsPathId id, ProbeObj* obj) {
  CachedMediaObj* cache = CachedMediaObj::getRef();
  EXPECT_TRUE(cache->reserve(id));
  return cache->replace(obj, id, false, false);
}

// The re-reader stays away while a test drives expiry itself.
class CachedMediaObjQuiet : public testing::Test {
protected:
  void SetUp() override {
    cache = CachedMediaObj::getRef();
    cache->stopThreadsCb();
  }
  void TearDown() override {
    mediaObjDbg.setValue(0);
    cache->flushAll(nullptr);
    cache->initCb();
  }
  CachedMediaObj* cache = nullptr;
};

TEST_F(CachedMediaObjQuiet, ReservationsAndTheirCancellation) {
  vxtest::LogCapture log;
  mediaObjDbg.setBit(mediaObjBits::cacheActivity);
  OsPathId id = fakeId(1);
  EXPECT_TRUE(cache->reserve(id));
  EXPECT_FALSE(cache->reserve(id));
  EXPECT_EQ(cache->find(id, false, nullptr), nullptr);
  cache->cancel(id);
  cache->cancel(id);
  MediaObj* obj = install(id, newObj(id));
  { CachedMediaObj::AutoCancel guard(*cache, id, true); }
  EXPECT_FALSE(cache->reserve(id));
  std::string text = log.text();
  for (char const* word : {"unused", "not found", "used"})
    EXPECT_TRUE(vxtest::contains(text, std::string("CMO:reservation(0x5e0000001) ") + word + "\n")) << text;
  EXPECT_TRUE(vxtest::contains(text, "CMO:reserve(0x5e0000001)\n")) << text;
  EXPECT_TRUE(vxtest::contains(text, "CMO:install ")) << text;
  bool writers = true;
  MediaObj* again = cache->find(id, false, &writers);
  EXPECT_EQ(again, obj);
  EXPECT_FALSE(writers);
  EXPECT_EQ(obj->getReferenceCount(), 3);
  again->release();
  obj->release();
}

TEST_F(CachedMediaObjQuiet, IdleObjectsExpireAndZombiesGoInBoundedPasses) {
  std::atomic<bool> gone[100];
  std::vector<MediaObj*> objs;
  for (unsigned i = 0; i < 100; ++i) {
    gone[i] = false;
    objs.push_back(install(fakeId(100 + i), newObj(fakeId(100 + i), 10, &gone[i])));
  }
  // One is found again before it is old enough: it stays.
  MediaObj* held = objs[0];
  held->preserve();
  for (MediaObj* o : objs) o->release();
  long long now = Clock::nowRelative();
  cache->expireZombies(now, nullptr);   // nothing is a second old yet
  EXPECT_EQ(cache->getZombieCount(), 0u);
  EXPECT_EQ(cache->getCacheCount(), 100u);

  long long later = now + 1000000 + 50000;
  cache->expireZombies(later, nullptr);
  EXPECT_EQ(cache->getCacheCount(), 1u);   // the held one
  EXPECT_EQ(cache->getZombieCount(), 74u);   // 99 retired, a quarter of them deleted
  int deleted = 0;
  for (std::atomic<bool>& g : gone) deleted += g.load();
  EXPECT_EQ(deleted, 25);
  EXPECT_FALSE(gone[0].load());
  cache->expireZombies(later, nullptr);
  EXPECT_EQ(cache->getZombieCount(), 55u);   // stops at 4 x deleted >= remaining + deleted

  held->release();
  cache->flushAll(nullptr);
  EXPECT_EQ(cache->getCacheCount(), 0u);
  EXPECT_EQ(cache->getZombieCount(), 0u);
  for (std::atomic<bool>& g : gone) EXPECT_TRUE(g.load());
}

TEST_F(CachedMediaObjQuiet, AnIdleObjectWithoutAStampStillExpires) {
  // Two releases at once: the one that reaches 1 read 3 and stamps nothing,
  // and may not touch the object afterwards. Expiry starts its clock.
  std::atomic<bool> gone{false};
  MediaObj* obj = install(fakeId(1), newObj(fakeId(1), 10, &gone));
  // The state such a race leaves: only the cache's reference, no stamp.
  EXPECT_EQ(obj->getRefCount().release(), 1);
  EXPECT_EQ(obj->getImpl().getLastReleaseTime(), 0u);
  long long now = Clock::nowRelative();
  cache->expireZombies(now, nullptr);
  EXPECT_EQ(cache->getCacheCount(), 1u);   // idle from now on
  EXPECT_NE(obj->getImpl().getLastReleaseTime(), 0u);
  cache->expireZombies(Clock::nowRelative() + 1050000, nullptr);
  EXPECT_TRUE(gone.load());
  EXPECT_EQ(cache->getCacheCount(), 0u);
  EXPECT_EQ(cache->getZombieCount(), 0u);
}

TEST_F(CachedMediaObjQuiet, FlushAllWaitsOnlyForZombiesNobodyHolds) {
  vxtest::LogCapture log;
  mediaObjDbg.setBit(mediaObjBits::cacheActivity);
  // Held objects keep their entries: one pass, no waiting.
  MediaObj* a = install(fakeId(1), newObj(fakeId(1), 10));
  cache->flushAll(nullptr);
  EXPECT_EQ(cache->getCacheCount(), 1u);
  EXPECT_FALSE(log.has("CMO::flushAll:")) << log.text();

  // A retired object that a caller still holds: the pass that deletes the
  // idle successor is followed at once by the next, the rest come 100 ms
  // apart until the 29th, then the remainder is reported.
  MediaObj* b = cache->replace(newObj(fakeId(1), 20), fakeId(1), false, true);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  b->release();
  long long start = Clock::nowRelative();
  cache->flushAll(nullptr);
  EXPECT_GE(Clock::nowRelative() - start, 27 * 100000);
  EXPECT_TRUE(log.has("CMO::flushAll: cache[0],zombies[1]\n")) << log.text();
  a->release();
  cache->flushAll(nullptr);
  EXPECT_EQ(cache->getZombieCount(), 0u);
}

namespace {
// A movie that holds another until it goes, as a container holds the
// movies of its streams.
class CmoHolderObj : public ProbeObj {
public:
  explicit CmoHolderObj(MediaObj* inner) : ProbeObj(MediaObj::cacheRef, fileTypeMxf, false), inner_(inner) {}
  ~CmoHolderObj() override { inner_->release(); }

private:
  MediaObj* inner_;
};
}  // namespace

// A movie that only a deleted movie held, still in the map or retired
// meanwhile, goes in the same flush, and at once: flushAll waits only after
// a pass that deleted nothing (a wait is logged).
TEST_F(CachedMediaObjQuiet, FlushAllTakesWhatTheDeletedHeld) {
  for (bool innerRetired : {false, true}) {
    SCOPED_TRACE(innerRetired ? "inner retired" : "inner in the map");
    vxtest::LogCapture log;
    mediaObjDbg.setBit(mediaObjBits::cacheActivity);
    std::atomic<bool> innerGone{false}, outerGone{false}, standInGone{false};
    MediaObj* inner = install(fakeId(1), newObj(fakeId(1), 10, &innerGone));
    CmoHolderObj* holder = new CmoHolderObj(inner);   // takes the caller's reference
    holder->addTrack(10);
    holder->setCachedFileId(fakeId(2));
    holder->destroyed = &outerGone;
    MediaObj* outer = install(fakeId(2), holder);
    if (innerRetired) {
      MediaObj* standIn = cache->replace(newObj(fakeId(1), 10, &standInGone), fakeId(1), false, true);
      ASSERT_NE(standIn, nullptr);
      standIn->release();
    }
    outer->release();
    cache->flushAll(nullptr);
    EXPECT_TRUE(outerGone.load());
    EXPECT_TRUE(innerGone.load());
    EXPECT_EQ(standInGone.load(), innerRetired);
    EXPECT_EQ(cache->getZombieCount(), 0u);
    EXPECT_EQ(cache->getCacheCount(), 0u);
    EXPECT_FALSE(log.has("CMO::flushAll:")) << log.text();
    mediaObjDbg.setValue(0);
  }
}

TEST_F(CachedMediaObjQuiet, AnObjectReplacedWhileItExpiresIsRetiredOnce) {
  // An opener brings a successor while the idle object is flushed outside
  // the lock: the successor keeps the entry, the old object is a zombie once.
  std::atomic<bool> goneA{false}, goneB{false};
  ProbeObj* a = newObj(fakeId(1), 10, &goneA);
  MediaObj* held = install(fakeId(1), a);
  MediaObj* b = nullptr;
  a->onFlush = [&] { b = cache->replace(newObj(fakeId(1), 20, &goneB), fakeId(1), false, true); };
  held->release();
  cache->expireZombies(Clock::nowRelative() + 2000000, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(goneA.load());
  EXPECT_EQ(cache->getZombieCount(), 0u);
  MediaObj* found = cache->find(fakeId(1), false, nullptr);
  EXPECT_EQ(found, b);
  if (found) found->release();
  b->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneB.load());
  EXPECT_EQ(cache->getCacheCount(), 0u);
}

TEST_F(CachedMediaObjQuiet, ARetiredObjectLeavesItsOtherIdentityToo) {
  // A stands under X and its file identity F1; B, reading another first
  // file F2, takes X: nothing may keep naming A once it is deleted.
  std::atomic<bool> goneA{false}, goneB{false};
  ProbeObj* a = newObj(fakeId(11), 10, &goneA);
  MediaObj* heldA = install(fakeId(1), a);
  ASSERT_EQ(cache->find(fakeId(11), false, nullptr), a);
  a->release();
  MediaObj* b = cache->replace(newObj(fakeId(12), 20, &goneB), fakeId(1), false, true);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cache->find(fakeId(11), false, nullptr), nullptr);
  EXPECT_EQ(cache->getCacheCount(), 2u);   // X and F2, both B
  heldA->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneA.load());
  b->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneB.load());
  EXPECT_EQ(cache->getCacheCount(), 0u);
  EXPECT_EQ(cache->getZombieCount(), 0u);
}

TEST_F(CachedMediaObjQuiet, RetiresWhatTwoIdentitiesHeld) {
  // X holds A; Y holds C. B arrives for Y but reads the file of X: A and C
  // both leave the cache, and nothing keeps a reference for ever.
  std::atomic<bool> goneA{false}, goneB{false}, goneC{false};
  MediaObj* a = install(fakeId(1), newObj(fakeId(1), 10, &goneA));
  MediaObj* c = install(fakeId(2), newObj(fakeId(2), 10, &goneC));
  ProbeObj* b = newObj(fakeId(1), 10, &goneB);
  MediaObj* served = cache->replace(b, fakeId(2), false, true);
  ASSERT_EQ(served, b);
  EXPECT_EQ(cache->getCacheCount(), 2u);   // both identities name B
  EXPECT_EQ(cache->getZombieCount(), 2u);
  MediaObj* viaX = cache->find(fakeId(1), false, nullptr);
  EXPECT_EQ(viaX, b);
  viaX->release();
  for (MediaObj* o : {a, c, served}) o->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneA && goneB && goneC);
  EXPECT_EQ(cache->getCacheCount(), 0u);

  // An old object under the file identity that refuses its successor: the
  // newcomer is turned away and ends as a zombie.
  vxtest::LogCapture log;
  ProbeObj* stubborn = newObj(fakeId(3), 10);
  stubborn->veto = true;
  MediaObj* s = install(fakeId(3), stubborn);
  ProbeObj* late = newObj(fakeId(3), 12);
  late->setCacheId(OsPathId(0));
  ASSERT_TRUE(cache->reserve(fakeId(4)));
  EXPECT_EQ(cache->replace(late, fakeId(4), false, false), nullptr);
  EXPECT_TRUE(log.has("CMO::addToCache: failed to replace ")) << log.text();
  cache->cancel(fakeId(4));
  s->release();
}

TEST_F(CachedMediaObjQuiet, UpdateIdReKeysByTheFirstMediaFile) {
  vxtest::TempDir dir;
  vxtest::LogCapture log;
  mediaObjDbg.setBit(mediaObjBits::cacheActivity);
  std::string path = dir.file("movie.mxf", "x");
  ProbeObj* obj = newObj(fakeId(1), 10);
  obj->allocMediaId(path.c_str());
  OsPathId fileId = obj->getPathId(obj->getMediaId(0));
  ASSERT_NE(fileId, 0u);
  MediaObj* m = install(fakeId(1), obj);
  cache->updateId(m);
  EXPECT_EQ(m->getPathId(), fileId);
  MediaObj* found = cache->find(fileId, false, nullptr);
  EXPECT_EQ(found, m);
  found->release();
  cache->updateId(m);   // nothing left to do
  ProbeObj loose(MediaObj::noCacheRef, fileTypeMxf, false);
  loose.allocMediaId(path.c_str());
  loose.setCacheId(fakeId(9));
  cache->updateId(&loose);
  std::string text = log.text();
  for (char const* word : {") udpated\n", ") ignored\n", ") not in cache\n"})
    EXPECT_TRUE(vxtest::contains(text, word)) << word << text;
  loose.setCacheId(OsPathId(0));
  m->release();
}

TEST_F(CachedMediaObjQuiet, UpdateIdRetiresWhatStoodUnderTheNewIdentity) {
  vxtest::TempDir dir;
  std::string path = dir.file("movie.mxf", "x");
  ProbeObj* obj = newObj(fakeId(1), 10);
  obj->allocMediaId(path.c_str());
  OsPathId fileId = obj->getPathId(obj->getMediaId(0));
  std::atomic<bool> goneOther{false};
  MediaObj* other = install(fileId, newObj(fileId, 10, &goneOther));
  MediaObj* m = install(fakeId(1), obj);
  cache->updateId(m);
  MediaObj* found = cache->find(fileId, false, nullptr);
  EXPECT_EQ(found, m);
  if (found) found->release();
  other->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneOther.load());   // its cache reference was not lost
  m->release();
}

TEST_F(CachedMediaObjQuiet, UpdateIdWhileOtherHoldersRelease) {
  // A morph's end re-keys the movie while other holders take and give back
  // references on their own threads: release reads the cache identity.
  vxtest::TempDir dir;
  std::string path = dir.file("movie.mxf", "x");
  ProbeObj* obj = newObj(fakeId(1), 10);
  obj->allocMediaId(path.c_str());
  OsPathId fileId = obj->getPathId(obj->getMediaId(0));
  MediaObj* m = install(fakeId(1), obj);
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop) {
      m->preserve();
      m->release();
    }
  });
  cache->updateId(m);
  stop = true;
  holder.join();
  EXPECT_EQ(m->getPathId(), fileId);
  m->release();
}

TEST_F(CachedMediaObjQuiet, UpdateIdLeavesAnObjectThatASuccessorRetired) {
  // A, reading file F, stood under X until B took X; a morph of A ending
  // afterwards must neither take B's entry nor bring A back under F.
  vxtest::TempDir dir;
  vxtest::LogCapture log;
  mediaObjDbg.setBit(mediaObjBits::cacheActivity);
  std::string path = dir.file("movie.mxf", "x");
  std::atomic<bool> goneA{false}, goneB{false};
  ProbeObj* a = newObj(fakeId(1), 10, &goneA);
  a->allocMediaId(path.c_str());
  OsPathId fileId = a->getPathId(a->getMediaId(0));
  MediaObj* heldA = install(fakeId(1), a);
  MediaObj* b = cache->replace(newObj(fakeId(1), 20, &goneB), fakeId(1), false, true);
  ASSERT_NE(b, heldA);
  cache->updateId(heldA);
  EXPECT_TRUE(log.has(") not in cache\n")) << log.text();
  EXPECT_EQ(cache->find(fileId, false, nullptr), nullptr);
  heldA->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneA.load());
  MediaObj* found = cache->find(fakeId(1), false, nullptr);
  EXPECT_EQ(found, b);
  if (found) found->release();
  b->release();
  cache->flushAll(nullptr);
  EXPECT_TRUE(goneB.load());
  EXPECT_EQ(cache->getCacheCount(), 0u);
}

TEST_F(CachedMediaObjQuiet, TraceListsUnderTheLockOrSaysItIsLocked) {
  vxtest::LogCapture log;
  MediaObj* a = install(fakeId(1), newObj(fakeId(1)));
  ASSERT_TRUE(cache->reserve(fakeId(2)));
  MediaObj::trace(MediaObj::traceList);
  std::string text = log.text();
  EXPECT_TRUE(vxtest::contains(text, "cached media objects, 0 zombies, ")) << text;
  EXPECT_TRUE(vxtest::contains(text, "o#1[0x5e0000001]: ")) << text;
  EXPECT_TRUE(vxtest::contains(text, "o#2[0x5e0000002]: 0x5e0000002 reserved\n")) << text;
  cache->cancel(fakeId(2));

  // A persistent reference's hook runs under the cache lock while an
  // object is retired from a second identity: a trace meanwhile gives up
  // after about a second and shows only the counts. The hook holds the lock
  // until the trace has returned (a loaded machine stretches the trace's
  // one-millisecond naps well past a second).
  struct Sleeper {
    bool onReplacing(MediaObj&) {
      entered = true;
      vxtest::eventually([this] { return traced.load(); }, 30000);
      return true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> traced{false};
  } sleeper;
  BridgeAnchor<Sleeper, MediaObj&, bool> hook(sleeper, &Sleeper::onReplacing);
  MediaObj::Persist persist;
  persist.set(static_cast<MediaObj::Persist::ReplacingHook const*>(&hook));
  a->preserve();
  persist = a;
  std::thread replacer([&] {
    ASSERT_TRUE(cache->reserve(fakeId(3)));
    MediaObj* b = cache->replace(newObj(fakeId(1)), fakeId(3), false, true);
    if (b) b->release();
  });
  while (!sleeper.entered) std::this_thread::yield();
  MediaObj::trace(MediaObj::traceList);
  sleeper.traced = true;
  replacer.join();
  text = log.text();
  EXPECT_TRUE(vxtest::contains(text, "cache locked! 2 cached media objects, 0 zombies, ")) << text;
  EXPECT_EQ(vxtest::countOf(text, "o#1["), 1u) << text;   // nothing listed without the lock
  persist = static_cast<MediaObj*>(nullptr);
  a->release();
}

TEST_F(CachedMediaObjQuiet, KnobsActOnceAndKeepTheCacheDurationInRange) {
  vxtest::LogCapture log;
  mediaObjDbg.set(1u << mediaObjBits::status);
  EXPECT_EQ(mediaObjDbg.get(), 0u);
  mediaObjDbg.set((1u << mediaObjBits::listObjects) | (1u << mediaObjBits::flushAllObjects));
  EXPECT_EQ(mediaObjDbg.get(), 0u);
  EXPECT_EQ(log.text().find("o#"), std::string::npos);
  EXPECT_EQ(vxtest::countOf(log.text(), " cached media objects, "), 2u) << log.text();

  struct Case {
    unsigned value;
    char const* says;
    unsigned after;
  } const cases[] = {
      {26214, "is too small\n", 65536},   // 0.4 s
      {360448, "is too large\n", 65536},  // 5.5 s
      {32768, nullptr, 32768},            // 0.5 s
      {327680, nullptr, 327680},          // 5.0 s
  };
  for (Case const& c : cases) {
    vxtest::LogCapture one;
    mediaCacheDuration.set(c.value);
    EXPECT_EQ(mediaCacheDuration.get(), c.after) << c.value;
    if (c.says) EXPECT_TRUE(one.has(c.says)) << one.text();
    else EXPECT_FALSE(one.has("requested media cache duration")) << one.text();
    EXPECT_TRUE(one.has("media cache duration is now ")) << one.text();
  }
  vxtest::LogCapture quiet;
  mediaCacheDuration.set(65536u);
}

// ---- With the re-reader running ----

TEST(CachedMediaObj, TheReReaderDeletesIdleObjectsAfterTheZombieTime) {
  CachedMediaObj* cache = CachedMediaObj::getRef();
  ASSERT_TRUE(cache->rereaderRunning());
  std::atomic<bool> gone{false};
  MediaObj* obj = install(fakeId(7), newObj(fakeId(7), 10, &gone));
  long long released = Clock::nowRelative();
  obj->release();
  while (!gone && Clock::nowRelative() - released < 5000000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  long long after = Clock::nowRelative() - released;
  EXPECT_TRUE(gone.load());
  EXPECT_GE(after, 1000000 - 5000);
  EXPECT_LT(after, 3000000);   // the first cycles after the second, generously
  EXPECT_EQ(cache->getCacheCount(), 0u);
}

TEST(CachedMediaObj, ShutdownSettlesOnlyWhenEverythingIsGone) {
  if (char const* role = vxtest::childRole()) {
    if (std::string(role) != "shutdown") return;
    // In a child: the registry's own phases run here.
    CachedMediaObj* cache = CachedMediaObj::getRef();
    MediaObj* obj = install(fakeId(8), newObj(fakeId(8)));
    cache->shutdownSignalCb();
    if (cache->checkFinishedCb(false)) exit(11);   // a held object keeps it busy
    obj->release();
    cache->initCb();
    bool done = MediaObj::shutdown();
    if (!done) exit(12);
    if (cache->rereaderRunning()) exit(13);   // stopped in the stop-threads phase
    if (cache->getCacheCount() != 0 || cache->getZombieCount() != 0) exit(14);
    if (!cache->checkFinishedCb(true)) exit(15);
    exit(0);
  }
  EXPECT_EQ(vxtest::runSelf("CachedMediaObj.ShutdownSettlesOnlyWhenEverythingIsGone", "shutdown"), 0);
}

}  // namespace
