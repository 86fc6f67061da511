/*
 * Checks three kinds of reference holder. AutoRefPtr takes a reference of its own and gives it
 * back, and is tested on Node objects that delete themselves when their count returns to zero.
 * AutoReleasePtr only gives back a reference it was handed, so its cases use a log that counts
 * calls. The media holder does the same but passes an agent and a writer flag to release, which
 * the fake media object records. The first two run from tables whose loops start each case with
 * fresh counters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/autorefptr.h"
#include "foundation/refcount.h"

namespace {

// A self-deleting counted object that may hold another one, and tells when it
// dies.
struct Node : RefCount {
  static int destroyed;
  // Lets one node keep another alive, so that destroying the parent releases the child.
  AutoRefPtr<Node> child;
  // The count starts at 0, so the first holder brings it to 1.
  Node() : RefCount(true, 0) {}
  ~Node() override { ++destroyed; }
};
int Node::destroyed = 0;

// Records the calls a holder makes instead of counting for real.
struct CallLog {
  // Nothing is deleted here, so one release too many shows as a wrong number and the log can live
  // on the stack.
  int preserves = 0;
  int releases = 0;
  void preserve() { ++preserves; }
  void release() { ++releases; }
};

TEST(AutoRefPtrHolder, TableOfCases) {
  struct Case {
    char const* name;
    std::function<void()> run;
  };
  Case const cases[] = {
      {"a holder brings a new object to 1 and deletes it at the end",
       [] {
         Node* n = new Node;
         {
           AutoRefPtr<Node> h(n);
           EXPECT_EQ(n->getCount(), 1);
         }
         EXPECT_EQ(Node::destroyed, 1);
       }},
      {"copies add one each and give both back",
       [] {
         AutoRefPtr<Node> keep(new Node);
         {
           AutoRefPtr<Node> a(keep);
           AutoRefPtr<Node> b;
           b = a;
           // One reference each for keep, a and b.
           EXPECT_EQ(keep->getCount(), 3);
         }
         EXPECT_EQ(keep->getCount(), 1);
         EXPECT_EQ(Node::destroyed, 0);
       }},
      {"assigning the pointer already held changes no count",
       [] {
         AutoRefPtr<Node> a(new Node);
         AutoRefPtr<Node> b(a);
         a = a.get();
         a = b;
         AutoRefPtr<Node>& self = a;
         a = self;
         // Still just a and b: the three assignments above each find the same pointer on both
         // sides.
         EXPECT_EQ(a->getCount(), 2);
         EXPECT_TRUE(a == b.get());
       }},
      {"re-pointing from A to B that lives only through A keeps B alive",
       [] {
         AutoRefPtr<Node> h(new Node);
         Node* b = new Node;
         h->child = b;                  // B lives only through A
         EXPECT_EQ(b->getCount(), 1);
         // B must be preserved before A is released. B goes from 1 to 2, A dies and its child
         // gives one back, leaving 1. In the other order B would fall to 0 and be deleted before h
         // could hold it.
         h = b;                         // A dies here, and with it its hold on B
         EXPECT_EQ(Node::destroyed, 1);
         EXPECT_EQ(h.get(), b);
         EXPECT_EQ(b->getCount(), 1);
       }},
      {"PreReferenced adopts without a preserve and releases once",
       [] {
         Node* n = new Node;
         n->preserve();                 // the factory's reference
         {
           // Takes over the count of 1 set above; an ordinary holder would raise it to 2 and the
           // node would outlive the block.
           AutoRefPtr<Node> h(n, preReferenced);
           EXPECT_EQ(n->getCount(), 1);
         }
         EXPECT_EQ(Node::destroyed, 1);
       }},
      {"release empties; release of an empty holder does nothing",
       [] {
         AutoRefPtr<Node> h(new Node);
         h.release();
         EXPECT_EQ(h.get(), nullptr);
         EXPECT_EQ(Node::destroyed, 1);
         // The holder is already empty, so neither this call nor the null assignment may reach the
         // node that is gone.
         h.release();
         h = nullptr;
       }},
      {"forget hands the reference out without a count change",
       [] {
         Node* n;
         {
           AutoRefPtr<Node> h(new Node);
           n = h.forget();
           EXPECT_EQ(h.get(), nullptr);
         }
         EXPECT_EQ(n->getCount(), 1);
         // The caller owns the reference that forget handed out. Giving it back returns the new
         // count, 0, and deletes the node, so n must not be used afterwards.
         EXPECT_EQ(n->release(), 0);
         EXPECT_EQ(Node::destroyed, 1);
       }},
      {"a vector of holders keeps the counts right while it grows",
       [] {
         AutoRefPtr<Node> keep(new Node);
         {
           std::vector<AutoRefPtr<Node>> v;
           for (int i = 0; i < 40; ++i) v.push_back(keep);
           // The 40 copies and keep itself. Holders copied while the vector reallocates must
           // balance their own preserves and releases.
           EXPECT_EQ(keep->getCount(), 41);
         }
         EXPECT_EQ(keep->getCount(), 1);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Node::destroyed = 0;
    c.run();
  }
}

TEST(AutoRefPtrRelease, TableOfCases) {
  struct Case {
    char const* name;
    std::function<void(CallLog&, CallLog&)> run;
    // Expected releases of the two logs once the lambda has returned, including those made as its
    // holders are destroyed.
    int releasesA;
    int releasesB;
  };
  Case const cases[] = {
      {"built and destroyed: one release, no preserve",
       [](CallLog& a, CallLog&) { AutoReleasePtr<CallLog> h(&a); }, 1, 0},
      {"assigned a new pointer releases the old one once",
       [](CallLog& a, CallLog& b) {
         AutoReleasePtr<CallLog> h(&a);
         h = &b;
         EXPECT_EQ(a.releases, 1);
         EXPECT_EQ(b.releases, 0);
       },
       1, 1},
      {"assigned null releases and empties",
       [](CallLog& a, CallLog&) {
         AutoReleasePtr<CallLog> h(&a);
         h = nullptr;
         EXPECT_EQ(h.get(), nullptr);
         EXPECT_EQ(a.releases, 1);
       },
       1, 0},
      {"the pointer already held brings a reference of its own",
       [](CallLog& a, CallLog&) {
         AutoReleasePtr<CallLog> h(&a);
         // Unlike AutoRefPtr, the same pointer is not skipped here: the old reference is released
         // at once and the new one when h dies, 2 in total.
         h = &a;
         EXPECT_EQ(a.releases, 1);
       },
       2, 0},
      {"assignment between holders moves the one reference",
       [](CallLog& a, CallLog&) {
         AutoReleasePtr<CallLog> h1(&a);
         AutoReleasePtr<CallLog> h2;
         AutoReleasePtr<CallLog> const h3(nullptr);
         h2 = h1;
         EXPECT_EQ(h1.get(), nullptr);
         // Must neither release nor empty the holder, or the move below would have nothing to pass
         // on.
         h2 = h2;
         AutoReleasePtr<CallLog> h4(static_cast<AutoReleasePtr<CallLog>&&>(h2));
         EXPECT_EQ(h2.get(), nullptr);
         // Assigning from an empty holder releases what h4 held. This is the single release of the
         // case, after the reference went from h1 to h2 to h4.
         h4 = h3;
         EXPECT_EQ(a.releases, 1);
       },
       1, 0},
      {"forget and release() const hand the reference out",
       [](CallLog& a, CallLog& b) {
         {
           AutoReleasePtr<CallLog> const h(&a);
           EXPECT_EQ(h.forget(), &a);
           EXPECT_EQ(h.get(), nullptr);
         }
         {
           AutoReleasePtr<CallLog> const h(&b);
           // On a const holder release() returns the pointer and leaves the object uncalled, so
           // the expected count is 0.
           EXPECT_EQ(h.release(), &b);
           EXPECT_EQ(h.get(), nullptr);
         }
       },
       0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    CallLog a, b;
    c.run(a, b);
    EXPECT_EQ(a.releases, c.releasesA);
    EXPECT_EQ(b.releases, c.releasesB);
    EXPECT_EQ(a.preserves + b.preserves, 0);
  }
}

// Stand-ins for the media object and agent: the holder needs only a value
// type built from a null property set and release(agent, writer).
struct FakeProperties {};
struct FakeAgent {
  FakeAgent(FakeProperties const* p) : props(p) {}
  FakeProperties const* props;
};
struct FakeMedia {
  struct Call {
    FakeProperties const* agent;
    bool writer;
  };
  std::vector<Call> calls;
  int plainReleases = 0;
  int release(FakeAgent agent, bool writer) {
    calls.push_back({agent.props, writer});
    return 0;
  }
  // Counted apart from the two-argument form, so a holder that called the wrong overload would be
  // noticed.
  int release() { return ++plainReleases; }
};
typedef BasicMObjReleasePtr<FakeMedia, FakeAgent> FakeMObjReleasePtr;

TEST(AutoRefPtrMediaRelease, ReleasesOnceWithItsAgentAndFlag) {
  FakeProperties client;
  FakeMedia m1, m2;
  { FakeMObjReleasePtr empty; EXPECT_EQ(empty.get(), nullptr); }
  {
    FakeMObjReleasePtr h(&m1, FakeAgent(&client), true);
    EXPECT_EQ(h.get(), &m1);
    EXPECT_EQ(h.operator->(), &m1);
  }
  ASSERT_EQ(m1.calls.size(), 1u);
  EXPECT_EQ(m1.calls[0].agent, &client);
  EXPECT_TRUE(m1.calls[0].writer);
  EXPECT_EQ(m1.plainReleases, 0);

  // Assignment gives the held object back, then takes the source's object
  // with its agent and flag; the source is left empty.
  m1.calls.clear();
  {
    // Null agent and false flag differ from those of b, so the recorded call shows whose values
    // were used.
    FakeMObjReleasePtr a(&m1, FakeAgent(nullptr), false);
    FakeMObjReleasePtr b(&m2, FakeAgent(&client), true);
    a = b;
    EXPECT_EQ(b.get(), nullptr);
    ASSERT_EQ(m1.calls.size(), 1u);
    EXPECT_EQ(m1.calls[0].agent, nullptr);
    EXPECT_FALSE(m1.calls[0].writer);
    a = a;
    EXPECT_TRUE(m2.calls.empty());
  }
  // The release of m2 comes from a, yet carries b's agent and flag, so both moved along with the
  // object.
  ASSERT_EQ(m2.calls.size(), 1u);
  EXPECT_EQ(m2.calls[0].agent, &client);
  EXPECT_TRUE(m2.calls[0].writer);

  // forget hands the object out; moving hands it to another holder.
  m1.calls.clear();
  {
    FakeMObjReleasePtr a(&m1, FakeAgent(&client), false);
    EXPECT_EQ(a.forget(), &m1);
    FakeMObjReleasePtr b(&m1, FakeAgent(&client), false);
    FakeMObjReleasePtr c(static_cast<FakeMObjReleasePtr&&>(b));
    EXPECT_EQ(b.get(), nullptr);
  }
  // Only c releases: a forgot its object and b was emptied by the move.
  EXPECT_EQ(m1.calls.size(), 1u);
}

}  // namespace
