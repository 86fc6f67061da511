// File identities, path pairs and the path set: hashing and synthetic
// identities, the ring of recent pairs, lookups, identity and path updates,
// removals, watch bookkeeping and the race of releases against lookups.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fileio/ospathid.h"
#include "fileio/ospathset.h"
#include "pathwatch_testutil.h"
#include "vxtest.h"

struct OsPathPairTestAccess {
  static void setCount(OsPathPair* p, int n) {
    p->refCount.store(n);
  }
};

namespace {
typedef AutoReleasePtr<OsPathPair> PairRef;

struct Recorder {
  bool onChange(BasicIOTypes::Change const&) { return true; }
};

unsigned long long const kSerialMask = 0x0FFFFFFFull;
}  // namespace

TEST(OsPathId, HashesLikeTheLibraryAlwaysDid) {
  struct Case { char const* text; uint32_t hash; };
  for (Case c : {Case{"", 0}, Case{"a", 97}, Case{"ab", 3105}, Case{"\xE9", static_cast<uint32_t>(-23)},
                 Case{"a\xE9", 97u * 31u - 23u}})
    EXPECT_EQ(OsPathIdAlloc::getHash(c.text), c.hash) << c.text;
}

TEST(OsPathId, IdentityKindsAndExistence) {
  struct Case { unsigned long long id; bool local; };
  for (Case c : {Case{0, false}, Case{0x0FFFFFFFFFFFFFFFull, true}, Case{0x1000000000000000ull, false},
                 Case{42, true}})
    EXPECT_EQ(OsPathId(c.id).isLocal(), c.local) << std::hex << c.id;
  OsPathIdAlloc& ids = OsPathIdAlloc::getRef();
  EXPECT_TRUE(ids.exists(OsPathId(42)));   // local identities exist without being known
  OsPathId synthetic(0x4000000123456789ull);
  EXPECT_FALSE(ids.exists(synthetic));
  ids.insert(synthetic);
  EXPECT_TRUE(ids.exists(synthetic));
  ids.remove(synthetic);
  EXPECT_FALSE(ids.exists(synthetic));
}

TEST(OsPathId, AllocatesFromPathsAndPairs) {
  vxtest::TempDir dir;
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  vxtest::writeFile("ab", "x");
  unsigned long long mask = 7;
  EXPECT_EQ(OsPathIdAlloc::getRef().alloc("ab", &mask).getId(), 0x4000000000000000ull + (3105ull << 28));
  EXPECT_EQ(mask, 0xFFFFFFFFF0000000ull);
  mask = 7;
  EXPECT_EQ(OsPathIdAlloc::getRef().alloc("zz", &mask).getId(), 0u);
  EXPECT_EQ(mask, 7u);
  ASSERT_EQ(chdir(old), 0);
  free(old);

  // Pairs get consecutive serials, and the serial before the limit is
  // followed by 0.
  vxtest::writeFile(dir / "f1", "1");
  vxtest::writeFile(dir / "f2", "2");
  OsPathIdAlloc::getRef().setNextSerial(0x0FFFFFFE);
  PairRef p1(OsPathSet::getRef().add((dir / "f1").c_str()));
  PairRef p2(OsPathSet::getRef().add((dir / "f2").c_str()));
  EXPECT_EQ(p1->getCurrentId().getId() & kSerialMask, 0x0FFFFFFEull);
  EXPECT_EQ(p2->getCurrentId().getId() & kSerialMask, 0ull);
  EXPECT_EQ(p1->getCurrentId().getId() >> 60, 4u);
  EXPECT_TRUE(OsPathIdAlloc::getRef().exists(p1->getCurrentId()));
}

TEST(OsPathId, RingHoldsTheLastHundredPairs) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "first", "x");
  PairRef first(OsPathSet::getRef().add((dir / "first").c_str()));
  EXPECT_EQ(first->getRefCount(), 3);   // the set, this test and the ring
  std::vector<PairRef> others;
  for (int i = 0; i < 99; ++i) {
    std::string p = dir / ("f" + std::to_string(i));
    vxtest::writeFile(p, "x");
    others.emplace_back(OsPathSet::getRef().add(p.c_str()));
  }
  EXPECT_EQ(first->getRefCount(), 3);
  vxtest::writeFile(dir / "last", "x");
  others.emplace_back(OsPathSet::getRef().add((dir / "last").c_str()));
  EXPECT_EQ(first->getRefCount(), 2);   // the 101st pushed it out
  OsPathIdAlloc::getRef().emptyLru();
  EXPECT_EQ(others.back()->getRefCount(), 2);
}

// A pair's synthetic identity is known while the pair lives and forgotten
// with it: opening path after path leaves no identity behind.
TEST(OsPathId, IdentityIsForgottenWithItsLastPair) {
  vxtest::TempDir dir;
  std::vector<OsPathId> ids;
  for (int i = 0; i < 3; ++i) {
    std::string p = dir / ("gone" + std::to_string(i));
    vxtest::writeFile(p, "x");
    PairRef pair(OsPathSet::getRef().add(p.c_str()));
    ids.push_back(pair->getCurrentId());
    EXPECT_EQ(ids.back().getId() >> 60, 4u) << p;
    EXPECT_TRUE(OsPathIdAlloc::getRef().exists(ids.back())) << p;
  }
  OsPathIdAlloc::getRef().emptyLru();   // the ring's references were the last
  for (OsPathId id : ids) EXPECT_FALSE(OsPathIdAlloc::getRef().exists(id)) << std::hex << id.getId();
}

TEST(OsPathId, PairTextAndCountReports) {
  vxtest::TempDir dir;
  PairRef p(OsPathSet::getRef().add("ftp://user:secret@host/clip.mxf"));
  AutoPtr<char> text = p->toString();
  char expected[64];
  snprintf(expected, sizeof(expected), "OPP(%p):\"", static_cast<void*>(p.get()));
  EXPECT_EQ(strncmp(text.get(), expected, strlen(expected)), 0) << text.get();
  EXPECT_NE(strstr(text.get(), "\"ftp://user:***@host/clip.mxf\",cnt=2"), nullptr) << text.get();
  EXPECT_EQ(strstr(text.get(), ",id="), nullptr);
  EXPECT_EQ(strstr(text.get(), "secret"), nullptr);

  vxtest::LogCapture log;
  OsPathPairTestAccess::setCount(p.get(), 0);
  p->preserve();   // 0 -> 1: only a broken count can do that
  EXPECT_TRUE(log.has("::preserve: internal error: ftp://user:***@host/clip.mxf refcount=1!")) << log.text();
  EXPECT_TRUE(log.has("mem log @")) << log.text();
  p->preserve();   // back to the set's and this test's references
}

TEST(OsPathSet, AddFindAndTheEmptyPath) {
  vxtest::TempDir dir;
  vxtest::writeFile(dir / "f", "x");
  OsPathSet& set = OsPathSet::getRef();
  PairRef a(set.add((dir / "f").c_str()));
  int count = a->getRefCount();
  PairRef b(set.add((dir / "f").c_str()));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->getRefCount(), count + 1);
  PairRef byId(set.find(a->getCurrentId()));
  EXPECT_EQ(byId.get(), a.get());
  PairRef byPath(set.find((dir / "f").c_str()));
  EXPECT_EQ(byPath.get(), a.get());
  EXPECT_EQ(set.find((dir / "never").c_str()), nullptr);

  PairRef e1(set.add(nullptr));
  PairRef e2(set.add(nullptr));
  EXPECT_EQ(e1.get(), e2.get());
  EXPECT_STREQ(e1->getCurrentPath(), "");
  EXPECT_EQ(e1->getCurrentId(), 0ull);
}

TEST(OsPathSet, UpdateIdMovesANewFileToTheOldMap) {
  vxtest::TempDir dir;
  OsPathSet& set = OsPathSet::getRef();
  std::string path = dir / "later";
  PairRef p(set.add(path.c_str()));
  EXPECT_EQ(p->getCurrentId(), 0ull);
  unsigned newBefore = set.newSize(), oldBefore = set.oldSize();
  EXPECT_EQ(set.updateId(p.get(), OsPathId(0)), 0ull);   // still missing: nothing changes
  EXPECT_EQ(set.newSize(), newBefore);
  vxtest::writeFile(path, "now");
  OsPathId id = set.updateId(p.get(), OsPathId(0));
  EXPECT_NE(id, 0ull);
  EXPECT_EQ(p->getCurrentId(), id);
  EXPECT_EQ(set.newSize(), newBefore - 1);
  EXPECT_EQ(set.oldSize(), oldBefore + 1);
  PairRef found(set.find(id));
  EXPECT_EQ(found.get(), p.get());
}

TEST(OsPathSet, UpdatePathRenamesATree) {
  vxtest::TempDir dir;
  OsPathSet& set = OsPathSet::getRef();
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
  vxtest::writeFile(dir / "a/x", "x");   // exists: old map
  PairRef a(set.add((dir / "a").c_str()));
  PairRef ax(set.add((dir / "a/x").c_str()));
  PairRef axy(set.add((dir / "a/x/y").c_str()));   // missing: new map
  PairRef ab(set.add((dir / "ab").c_str()));
  EXPECT_TRUE(set.updatePath((dir / "a").c_str(), (dir / "b").c_str()));
  EXPECT_EQ(std::string(a->getCurrentPath()), dir / "b");
  EXPECT_EQ(std::string(ax->getCurrentPath()), dir / "b/x");
  EXPECT_EQ(std::string(axy->getCurrentPath()), dir / "b/x/y");
  EXPECT_EQ(std::string(ab->getCurrentPath()), dir / "ab");
  PairRef moved(set.find((dir / "b/x/y").c_str()));
  EXPECT_EQ(moved.get(), axy.get());
}

TEST(OsPathSet, RemoveCallbacksAndRemovals) {
  vxtest::TempDir dir;
  OsPathSet& set = OsPathSet::getRef();
  pwtest::WatcherAway away;
  Recorder r1, r2;
  BridgeAnchor<Recorder, BasicIOTypes::Change const&, bool> cb1(r1, &Recorder::onChange), cb2(r2, &Recorder::onChange);
  std::vector<PairRef> pairs;
  for (int i = 0; i < 3; ++i) {
    std::string p = dir / ("w" + std::to_string(i));
    vxtest::writeFile(p, "x");
    pairs.emplace_back(set.add(p.c_str()));
    set.addCb(i < 2 ? &cb1 : &cb2, BasicIOTypes::PathWatch(pairs.back()->getCurrentId(), pairs.back()->getCurrentId()), 0);
  }
  EXPECT_EQ(set.watchSize(), 3u);
  set.removeCb(&cb1, OsPathId(0));   // every watch of that callback
  EXPECT_EQ(set.watchSize(), 1u);
  EXPECT_EQ(pairs[0]->getCb().cb, nullptr);
  EXPECT_EQ(pairs[2]->getCb().cb, &cb2);

  // A removed watched file stops being watched and becomes a new path.
  unsigned newBefore = set.newSize();
  set.updateRemove(pairs[2]->getCurrentPath());
  EXPECT_EQ(set.watchSize(), 0u);
  EXPECT_EQ(pairs[2]->getCurrentId(), 0ull);
  EXPECT_EQ(pairs[2]->getCb().cb, nullptr);
  EXPECT_EQ(set.newSize(), newBefore + 1);
}

TEST(OsPathSet, CheckFinishedReportsAWatchedPair) {
  vxtest::TempDir dir;
  OsPathSet& set = OsPathSet::getRef();
  pwtest::WatcherAway away;
  Recorder r;
  BridgeAnchor<Recorder, BasicIOTypes::Change const&, bool> cb(r, &Recorder::onChange);
  vxtest::writeFile(dir / "w", "x");
  PairRef p(set.add((dir / "w").c_str()));
  set.addCb(&cb, BasicIOTypes::PathWatch(p->getCurrentId(), p->getCurrentId()), 0);
  // The report is logged like any error, into the log the host names.
  vxtest::LogCapture log;
  EXPECT_FALSE(set.checkFinishedCb(true));
  EXPECT_TRUE(log.has("OsPathSet::checkFinishedCb, m_watch[0] OPP(")) << log.text();
  set.removeCb(&cb, OsPathId(0));
}

// Releases of the last user reference race lookups of the same identity:
// every pair is destroyed exactly once (the sanitizers watch), no lookup
// hands out a dying pair, and the set ends empty.
TEST(OsPathSet, ReleaseRacesFind) {
  vxtest::TempDir dir;
  OsPathSet& set = OsPathSet::getRef();
  std::string path = dir / "raced";
  vxtest::writeFile(path, "x");
  for (int round = 0; round < 200; ++round) {
    OsPathPair* p = set.add(path.c_str());
    ASSERT_NE(p, nullptr);
    OsPathId id = p->getCurrentId();
    OsPathIdAlloc::getRef().emptyLru();
    std::atomic<bool> go{false};
    std::vector<std::thread> finders;
    for (int t = 0; t < 4; ++t)
      finders.emplace_back([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < 20; ++i) {
          OsPathPair* q = set.find(id);
          if (q) {
            EXPECT_GE(q->getRefCount(), 2);
            q->release();
          }
        }
      });
    go.store(true);
    p->release();
    for (std::thread& t : finders) t.join();
  }
  OsPathIdAlloc::getRef().emptyLru();
  EXPECT_EQ(set.oldSize(), 0u);
  EXPECT_TRUE(set.checkFinishedCb(false));
}

// A text handed out by a pair stays readable after the pair gets a longer
// path from another thread (the sanitizer would catch a freed buffer).
TEST(OsPathSet, HandedOutPathsOutliveRenames) {
  vxtest::TempDir dir;
  OsPathSet& set = OsPathSet::getRef();
  PairRef p(set.add((dir / "short").c_str()));
  char const* before = p->getCurrentPath();
  std::string copy = before;
  set.updatePath(p.get(), (dir / "a/much/longer/path/than/before.mxf").c_str());
  EXPECT_EQ(std::string(before), copy);
  EXPECT_EQ(std::string(p->getCurrentPath()), dir / "a/much/longer/path/than/before.mxf");
  char const* longer = p->getCurrentPath();
  set.updatePath(p.get(), (dir / "tiny").c_str());   // fits: the buffer is reused
  EXPECT_EQ(p->getCurrentPath(), longer);
  EXPECT_EQ(std::string(longer), dir / "tiny");
}
