// Persistent references and scoped holds: the counts each assignment
// leaves, moving to a successor with its hooks and length watch, and
// re-pointing from many threads while objects are replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "media/derivedmedia.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediapersist.h"
#include "probeformat.h"

namespace {

using probe::ProbeObj;

// Objects that a test keeps one reference on for its whole run.
struct Objects {
  explicit Objects(unsigned n) {
    for (unsigned i = 0; i < n; ++i) objs.push_back(std::make_unique<ProbeObj>(MediaObj::noCacheRef, fileTypeMxf, false));
  }
  // Each count must be back at the test's own reference. Objects is therefore declared before the
  // references and holds under test, which are destroyed first and let go by then.
  ~Objects() {
    for (auto& o : objs) EXPECT_EQ(o->getReferenceCount(), 1);
  }
  // Hands out the bare pointer without counting; where an assignment adopts a reference, use ref()
  // instead.
  MediaObj* operator[](unsigned i) { return objs[i].get(); }
  // A new reference for an adopting assignment.
  MediaObj* ref(unsigned i) {
    // The reference added here belongs to the persistent reference that is assigned, which
    // releases it later. Without it that release would take away the test's own.
    objs[i]->preserve();
    return objs[i].get();
  }
  std::vector<std::unique_ptr<ProbeObj>> objs;
};

TEST(PersistRef, AssignmentsKeepTheCountsRight) {
  Objects o(2);
  struct Step {
    char const* what;
    std::function<void(MediaObj::Persist&, MediaObj::Persist&, MediaObj::ScopeHold&)> act;
    // Expected counts after the step, with the test's own reference included. The steps build on
    // each other, so their order matters: "the same object again" stays at 2 because the old
    // reference is released as the new one is adopted.
    int count0, count1;
  } const steps[] = {
      {"adopt by pointer", [&](auto& p, auto&, auto&) { p = o.ref(0); }, 2, 1},
      {"the same object again", [&](auto& p, auto&, auto&) { p = o.ref(0); }, 2, 1},
      {"another persistent reference", [&](auto& p, auto& q, auto&) { q = p; }, 3, 1},
      {"itself", [&](auto&, auto& q, auto&) { q = q; }, 3, 1},
      {"a hold of another object", [&](auto& p, auto&, auto& h) { h = o[1]; p = h; }, 2, 2},
      {"the hold is empty then", [&](auto&, auto&, auto& h) { EXPECT_TRUE(h.null()); }, 2, 2},
      {"a hold of a persistent reference", [&](auto&, auto& q, auto& h) { h = q; }, 3, 2},
      {"forget keeps the count", [&](auto&, auto&, auto& h) { h.forget()->release(); }, 2, 2},
      {"release of an empty hold", [&](auto&, auto&, auto& h) { EXPECT_EQ(h.release(MediaAgent(), false), 0); }, 2, 2},
      {"a hold copied", [&](auto& p, auto&, auto& h) { MediaObj::ScopeHold other(p); h = other; }, 2, 3},
      {"null lets go", [&](auto& p, auto& q, auto& h) { p = static_cast<MediaObj*>(nullptr); q = p; h = static_cast<MediaObj*>(nullptr); }, 1, 1},
  };
  // These three live through all the steps. A hold assigned from a bare pointer adds a reference
  // of its own, and assigning the hold to p moves that reference over, which leaves h empty.
  MediaObj::Persist p, q;
  MediaObj::ScopeHold h;
  for (Step const& s : steps) {
    s.act(p, q, h);
    EXPECT_EQ(o[0]->getReferenceCount(), s.count0) << s.what;
    EXPECT_EQ(o[1]->getReferenceCount(), s.count1) << s.what;
  }
  MediaObj::Persist copy(p);
  EXPECT_EQ(copy.preserve(), nullptr);
  // The count goes from 1 to 2 here, to 3 with the copy and to 4 with the counted pointer.
  p = o.ref(1);
  MediaObj::Persist copied(p);
  EXPECT_EQ(o[1]->getReferenceCount(), 3);
  AutoRefPtr<MediaObj> ptr = copied.getRefPtr();
  EXPECT_EQ(ptr.get(), o[1]);
  EXPECT_EQ(o[1]->getReferenceCount(), 4);
}

struct Hooks {
  bool onChanged(MediaObj::Persist const& p) {
    // The hold gives access to the object and drops its reference on return, so the hook leaves
    // the counts as they were.
    MediaObj::ScopeHold h(const_cast<MediaObj::Persist&>(p));
    changedTo = h.get();
    ++changed;
    return true;
  }
  bool onReplacing(MediaObj& next) {
    replacingWith = &next;
    ++replacing;
    return true;
  }
  MediaObj* changedTo = nullptr;
  MediaObj* replacingWith = nullptr;
  int changed = 0, replacing = 0;
};

TEST(PersistRef, ReplaceWithMovesEveryReferenceToTheSuccessor) {
  Objects o(2);
  Hooks hooks;
  // The anchors are declared outside the inner block so that they outlive a, which keeps pointers
  // to them.
  BridgeAnchor<Hooks, MediaObj::Persist const&, bool> changed(hooks, &Hooks::onChanged);
  BridgeAnchor<Hooks, MediaObj&, bool> replacing(hooks, &Hooks::onReplacing);
  o[0]->getImpl().getLengthWatch() = LengthWatch::make();
  {
    MediaObj::Persist a, b;
    // The hooks are set on a alone and before its first assignment. The single call counted below
    // shows that plain assignments do not call them and that b = a does not copy them.
    a.set(static_cast<MediaObj::Persist::ChangedHook const*>(&changed));
    a.set(static_cast<MediaObj::Persist::ReplacingHook const*>(&replacing));
    a = o.ref(0);
    b = a;
    AutoRefPtr<MediaObj> counted(o[0]);
    o[0]->replaceWith(o[1]);
    EXPECT_EQ(hooks.changed, 1);
    EXPECT_EQ(hooks.replacing, 1);
    EXPECT_EQ(hooks.changedTo, o[1]);
    EXPECT_EQ(hooks.replacingWith, o[1]);
    EXPECT_EQ(a.getRefPtr().get(), o[1]);
    EXPECT_EQ(b.getRefPtr().get(), o[1]);
    EXPECT_EQ(counted.get(), o[0]);   // counted pointers stay
    // Before the replacement o[0] had 4 references: the test, a, b and counted. Those of a and b
    // move, leaving 2 here and making 3 on o[1].
    EXPECT_EQ(o[0]->getReferenceCount(), 2);
    EXPECT_EQ(o[1]->getReferenceCount(), 3);
    EXPECT_NE(o[1]->getImpl().getLengthWatch(), nullptr);   // the watch goes along
    EXPECT_TRUE(o[0]->getImpl().getPersistList().empty());
    EXPECT_EQ(o[1]->getImpl().getPersistList().size(), 2u);
  }
  EXPECT_TRUE(o[1]->getImpl().getPersistList().empty());
}

TEST(PersistRef, AWatchInAReadersHandsOutlivesTheCopyThatReplacesIt) {
  Objects o(2);
  o[0]->getImpl().getLengthWatch() = LengthWatch::make();
  // A reader of o[1] holds its watch while a reference moves over from o[0].
  o[1]->getReadSafeFrameLength();
  LengthWatch* inUse = o[1]->getImpl().getLengthWatch();
  ASSERT_NE(inUse, nullptr);
  {
    MediaObj::Persist p;
    p = o.ref(0);
    // Re-pointing from o[0], which has a watch, to o[1] carries a copy of that watch along. The
    // one held in inUse must survive being displaced.
    p = o.ref(1);
    EXPECT_NE(o[1]->getImpl().getLengthWatch(), inUse);   // the copy took its place
    inUse->safeLength(o[1]);   // still alive
  }
}

TEST(PersistRef, RepointingWhileObjectsAreReplacedIsSafe) {
  constexpr unsigned kObjects = 4, kRefs = 6, kRounds = 3000;
  Objects o(kObjects);
  std::vector<std::unique_ptr<MediaObj::Persist>> refs;
  for (unsigned i = 0; i < kRefs; ++i) refs.push_back(std::make_unique<MediaObj::Persist>());
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      std::minstd_rand rng(t + 1);
      for (unsigned i = 0; i < kRounds; ++i) {
        // Thread t assigns only to references 2t and 2t + 1, so no two of these threads write the
        // same one. They read from all six, and the replacing thread may move any of them.
        MediaObj::Persist& mine = *refs[(t * 2 + i % 2) % kRefs];
        switch (rng() % 4) {
          case 0: mine = o.ref(rng() % kObjects); break;
          case 1: mine = *refs[rng() % kRefs]; break;
          case 2: {
            // The hold keeps the object for the duration of the call, even if the reference is
            // re-pointed meanwhile; it is empty if the reference was null.
            MediaObj::ScopeHold hold(*refs[rng() % kRefs]);
            if (hold.valid()) hold->getSerialNum();
            break;
          }
          default: mine = static_cast<MediaObj*>(nullptr); break;
        }
      }
    });
  threads.emplace_back([&] {
    std::minstd_rand rng(99);
    while (!stop) {
      // a and b may be equal, so replacing an object with itself is exercised too.
      unsigned a = rng() % kObjects, b = rng() % kObjects;
      o[a]->replaceWith(o[b]);
    }
  });
  for (unsigned t = 0; t < 3; ++t) threads[t].join();
  // The replacing thread loops until this is set, so it stays busy for the whole run of the others
  // and must be stopped before it is joined.
  stop = true;
  threads.back().join();
  // Letting go of every reference empties the lists checked next and brings the counts back to 1
  // for the destructor of Objects.
  for (auto& r : refs) *r = static_cast<MediaObj*>(nullptr);
  for (unsigned i = 0; i < kObjects; ++i) EXPECT_TRUE(o[i]->getImpl().getPersistList().empty()) << i;
}

}  // namespace
