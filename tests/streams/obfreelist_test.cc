// Free lists of block indices and the fast record allocator.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "streams/recordalloc.h"
#include "streams/obfreelist.h"

namespace {

struct Stats {
  unsigned total, free, low;
  bool operator==(Stats const&) const = default;
};

// A call with reset set still returns the old low mark and then restarts it at the current free
// count, so the effect shows only in the next call.
Stats stats(obFreelist_t* l, unsigned reset = 0) {
  Stats s{};
  obFreelistGetStats(l, &s.total, &s.free, &s.low, reset);
  return s;
}

TEST(ObFreelist, LastInFirstOutWithLowWater) {
  obFreelist_t* l = obFreelistCreate(5);
  uint32_t out[5] = {};
  ASSERT_EQ(obFreelistAllocateEntries(l, out, 2), 1);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 1u);
  EXPECT_EQ(stats(l), (Stats{5, 3, 3}));
  // Three entries are left, so a request for four takes none; a partial grant would change the
  // count checked next.
  EXPECT_EQ(obFreelistAllocateEntries(l, out, 4), 0) << "all or nothing";
  EXPECT_EQ(obFreelistFreeCount(l), 3u);

  struct Step {
    char const* name;
    void (*run)(obFreelist_t*);
    Stats after;
  };
  // The steps share one list and run in order. It starts as 2 3 4, becomes 1 2 3 4 after the first
  // free, 1 2 4 once 3 is removed and 2 4 without its head. The low mark falls only when the free
  // count drops below it, so the frees leave it at 3.
  Step const steps[] = {
      {"free 1", [](obFreelist_t* l) { obFreelistFreeEntry(l, 1); }, {5, 4, 3}},
      {"free 1 again is ignored", [](obFreelist_t* l) { obFreelistFreeEntry(l, 1); }, {5, 4, 3}},
      {"out of range is ignored", [](obFreelist_t* l) { obFreelistFreeEntry(l, 5); }, {5, 4, 3}},
      {"remove 3 from the middle", [](obFreelist_t* l) { obFreelistRemove(l, 3); }, {5, 3, 3}},
      {"remove 3 again is ignored", [](obFreelist_t* l) { obFreelistRemove(l, 3); }, {5, 3, 3}},
      {"remove the head", [](obFreelist_t* l) { obFreelistRemove(l, 1); }, {5, 2, 2}},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.name);
    s.run(l);
    EXPECT_EQ(stats(l), s.after);
  }
  // Freed entries go to the front: 3 and then 1 ahead of 2 4 gives 1 3 2 4.
  obFreelistFreeEntry(l, 3);
  obFreelistFreeEntry(l, 1);
  ASSERT_EQ(obFreelistAllocateEntries(l, out, 4), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{1, 3, 2, 4})) << "newest first";
  EXPECT_EQ(stats(l, 1), (Stats{5, 0, 0}));
  obFreelistFreeEntry(l, 0);
  EXPECT_EQ(stats(l), (Stats{5, 1, 0}));
  EXPECT_EQ(stats(l, 1).low, 0u);
  EXPECT_EQ(stats(l).low, 1u) << "reset took the free count";
  EXPECT_EQ(obFreelistFreeCount(nullptr), 0u);
  obFreelistDestroy(l);
}

TEST(ObFa, HandsOutDistinctElementsAndGrows) {
  static obFA_t* const fa = obFAgetpool(20, 4);  // allocators live for the process
  ASSERT_NE(fa, nullptr);
  EXPECT_EQ(fa->elemSize, 32u) << "rounded to keep elements aligned";
  EXPECT_EQ(fa->handedOut, 0u);
  std::set<void*> seen;
  std::vector<void*> held;
  for (int i = 0; i < 10; ++i) {  // grows twice
    void* e = obFAalloc(fa);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 16, 0u);
    EXPECT_TRUE(seen.insert(e).second) << "handed out twice";
    held.push_back(e);
  }
  EXPECT_EQ(fa->handedOut, 10u);
  obFAfree(fa, held[3]);
  EXPECT_EQ(obFAalloc(fa), held[3]) << "the last freed comes back first";
  // held[3] was handed out again, so held still lists ten live elements and the loop frees each
  // once.
  for (void* e : held) obFAfree(fa, e);
  EXPECT_EQ(fa->handedOut, 0u);
}

TEST(ObFa, BatchesHandOutAndTakeBackAsSingleCallsWould) {
  static obFA_t* const fa = obFAgetpool(32, 4);  // allocators live for the process
  ASSERT_NE(fa, nullptr);
  void* more[10];
  // Of the ten asked for only four are granted, so the rest of the array stays unset and must not
  // be freed.
  EXPECT_EQ(obFAallocSome(fa, more, 10), 4u) << "only what the chain holds, no growth";
  EXPECT_EQ(fa->handedOut, 4u);
  obFAfreeSome(fa, more, 4);
  EXPECT_EQ(fa->handedOut, 0u);
  std::vector<void*> single;
  // Frees push onto the chain in array order, so each round trip reverses it: single is more
  // backwards, batch is single backwards, and after the second obFAfreeSome the chain gives
  // single's order again.
  for (int i = 0; i < 4; ++i) single.push_back(obFAalloc(fa));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(single[i], more[3 - i]) << "the last returned comes first, at " << i;
  for (void* e : single) obFAfree(fa, e);
  void* batch[4];
  ASSERT_EQ(obFAallocSome(fa, batch, 4), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(batch[i], single[3 - i]) << "in single calls' order, at " << i;
  obFAfreeSome(fa, batch, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(obFAalloc(fa), single[i]) << "chain as after single frees, at " << i;
  for (void* e : single) obFAfree(fa, e);
  EXPECT_EQ(fa->handedOut, 0u);
}

}  // namespace
