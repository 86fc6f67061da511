// The size-and-offset cache: direct-mapped slots per element and agent,
// the nearest known edit unit below a wanted one, anchors of reordered
// essence, agents' tables released and reused, purges.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mxf/records/mxfszoffcache.h"
#include "vxtest.h"

namespace mxfszoffcache_test_detail {

using M = MxfTypes;

constexpr unsigned kIndexCache = 21;

// Edit unit eu of element elem, its essence at eu x 1000 (+ elem).
SizeAndOff entry(unsigned long long eu, unsigned elem = 0, unsigned flags = 0) {
  return SizeAndOff(eu, 1, elem, 500, eu * 1000 + elem, flags);
}

SizeAndOff wanted(unsigned long long eu, unsigned elem = 0) {
  SizeAndOff s;
  s.eu = eu;
  s.elemIndex = elem;
  return s;
}

struct Agents {
  MediaAgent operator[](unsigned i) const { return MediaAgent(NullMediaAgent(&tokens[i])); }
  int tokens[4] = {};
};

}  // namespace mxfszoffcache_test_detail

TEST(SzOffCacheTest, SlotsAndNearestBelow) {
  using namespace mxfszoffcache_test_detail;
  // Direct mapping: of edit units 0 to 40 only the last 32 stay.
  {
    SzOffCache cache("MxfIndexer", 1, 1);
    for (unsigned long long eu = 0; eu <= 40; ++eu) cache.add(MediaAgent(), entry(eu));
    SizeAndOff five = wanted(5);
    EXPECT_FALSE(cache.find(MediaAgent(), five));
    SizeAndOff late = wanted(37);
    ASSERT_TRUE(cache.find(MediaAgent(), late));
    EXPECT_EQ(37000u, late.offset);
    EXPECT_EQ(500, late.size);
    // An element outside the table is neither stored nor found.
    cache.add(MediaAgent(), entry(41, 1));
    SizeAndOff outside = wanted(41, 1);
    EXPECT_FALSE(cache.find(MediaAgent(), outside));
    // A table of its own has one row.
    SzOffAgentCache table{MediaAgent()};
    table.add(entry(41));
    table.add(entry(42, 1));
    SizeAndOff s = wanted(41);
    EXPECT_TRUE(table.find(s));
    s = wanted(42, 1);
    EXPECT_FALSE(table.find(s));
  }
  // The nearest edit unit below 100 that the last element's row knows.
  struct Case {
    char const* what;
    unsigned elems;
    std::vector<std::pair<unsigned, unsigned long long>> cached;   // element, edit unit
    unsigned long long eu;                                           // the answer, all ones for none
    bool near;
  } const cases[] = {
      {"79 and 85", 1, {{0, 79}, {0, 85}}, 85, true},
      {"only 79, 21 away", 1, {{0, 79}}, 79, false},
      {"80 is 20 away", 1, {{0, 80}}, 80, true},
      {"above only", 1, {{0, 101}}, ~0ull, false},
      {"element 0 of three", 3, {{0, 95}}, ~0ull, false},
      {"element 2 of three", 3, {{0, 97}, {2, 95}}, 95, true},
  };
  for (Case const& c : cases) {
    SzOffCache cache("MxfIndexer", c.elems, 1);
    for (auto const& e : c.cached) cache.add(MediaAgent(), entry(e.second, e.first));
    SizeAndOff s = wanted(100);
    EXPECT_EQ(c.near, cache.findOffsetBefore(MediaAgent(), s)) << c.what;
    EXPECT_EQ(c.eu, s.eu) << c.what;
    if (c.eu != ~0ull) {
      EXPECT_EQ(c.eu * 1000 + c.elems - 1, s.offset) << c.what;
    }
  }
}

TEST(SzOffCacheTest, Anchors) {
  using namespace mxfszoffcache_test_detail;
  // Frame types by edit unit: I at 6, B at 7 to 9 unless a case says
  // otherwise; missing edit units are not cached.
  constexpr unsigned kI = 0, kP = 2, kB = 3, kRefB = 0x07;
  struct Case {
    char const* what;
    unsigned long long missing;   // all ones: none
    unsigned long long at8Flags;
    unsigned long long eu;
    unsigned long long anchor;
  } const cases[] = {
      {"I at 6", ~0ull, kB, 10, 6},
      {"8 missing", 8, kB, 10, 10},
      {"P at 8", ~0ull, kP, 10, 8},
      {"reference B at 8", ~0ull, kRefB, 10, 8},
      {"the I frame itself asks below", ~0ull, kB, 6, 6},
      {"edit unit 0", ~0ull, kB, 0, 0},
  };
  for (Case const& c : cases) {
    SzOffCache cache("MxfIndexer", 1, 1);
    cache.add(MediaAgent(), entry(6, 0, kI));
    for (unsigned long long eu = 7; eu <= 9; ++eu)
      if (eu != c.missing) cache.add(MediaAgent(), entry(eu, 0, eu == 8 ? static_cast<unsigned>(c.at8Flags) : kB));
    EXPECT_EQ(c.anchor, cache.findAnchor(MediaAgent(), c.eu)) << c.what;
  }
  // Edit unit 5 is not cached: the run from 6 down breaks there.
  SzOffCache cache("MxfIndexer", 1, 1);
  for (unsigned long long eu = 6; eu <= 9; ++eu) cache.add(MediaAgent(), entry(eu, 0, kB));
  EXPECT_EQ(10u, cache.findAnchor(MediaAgent(), 10));
  // Each agent's own table answers.
  Agents agents;
  cache.add(agents[0], entry(6, 0, kI));
  cache.add(agents[0], entry(7, 0, kB));
  EXPECT_EQ(6u, cache.findAnchor(agents[0], 8));
  EXPECT_EQ(8u, cache.findAnchor(agents[1], 8));
  EXPECT_EQ(8u, cache.findAnchor(MediaAgent(), 8));
}

TEST(SzOffCacheTest, AgentsReleaseAndReuse) {
  using namespace mxfszoffcache_test_detail;
  Agents agents;
  SzOffCache cache("MxfIndexer", 1, 1);
  EXPECT_EQ(8u, cache.getMaxFilledPages());
  cache.add(agents[0], entry(3));
  cache.add(agents[1], entry(4));
  EXPECT_EQ(12u, cache.getMaxFilledPages());
  EXPECT_EQ(2u, cache.getTableCount());
  // Each agent finds only its own answers.
  SizeAndOff s = wanted(3);
  EXPECT_TRUE(cache.find(agents[0], s));
  s = wanted(3);
  EXPECT_FALSE(cache.find(agents[1], s));
  cache.releaseAgent(agents[0]);
  EXPECT_EQ(10u, cache.getMaxFilledPages());
  s = wanted(3);
  EXPECT_FALSE(cache.find(agents[0], s));
  // The next agent reuses the released table, without its former answers.
  cache.add(agents[2], entry(5));
  EXPECT_EQ(2u, cache.getTableCount());
  EXPECT_EQ(12u, cache.getMaxFilledPages());
  s = wanted(3);
  EXPECT_FALSE(cache.find(agents[2], s));
  s = wanted(5);
  EXPECT_TRUE(cache.find(agents[2], s));
  // Above a wanted edit unit any table answers, the smallest offset first.
  cache.add(agents[1], SizeAndOff(9, 1, 0, 500, 900, 0));
  s = wanted(6);
  ASSERT_TRUE(cache.findOffsetAfter(s));
  EXPECT_EQ(900u, s.offset);
  s = wanted(9);
  EXPECT_FALSE(cache.findOffsetAfter(s));
  EXPECT_EQ(~0ull, s.eu);
}

TEST(SzOffCacheTest, PurgeUpdateAndTrace) {
  using namespace mxfszoffcache_test_detail;
  SzOffCache cache("MxfIndexer", 2, 1);
  for (unsigned long long eu = 98; eu <= 111; ++eu)
    for (unsigned elem = 0; elem < 2; ++elem) cache.add(MediaAgent(), entry(eu, elem));
  cache.purge(M::PosRange(100, 10));
  for (unsigned long long eu = 98; eu <= 111; ++eu)
    for (unsigned elem = 0; elem < 2; ++elem) {
      SizeAndOff s = wanted(eu, elem);
      EXPECT_EQ(eu < 100 || eu >= 110, cache.find(MediaAgent(), s)) << eu << "/" << elem;
    }
  // The container fixes an offset: only that entry changes.
  vxtest::DebugValue trace(klvDebug, 1u << kIndexCache);
  vxtest::LogCapture log;
  cache.updateOffset(SizeAndOff(110, 1, 1, 0, 4242, 0));
  SizeAndOff s = wanted(110, 1);
  ASSERT_TRUE(cache.find(MediaAgent(), s));
  EXPECT_EQ(4242u, s.offset);
  EXPECT_EQ(500, s.size);
  EXPECT_TRUE(log.has("]=s110/1,500b@110001,off==>4242\n")) << log.text();
  cache.add(MediaAgent(), entry(112));
  EXPECT_TRUE(log.has("cache(a={tok=(nil)})[16]=s112/0,500b@112000\n")) << log.text();
  cache.invalidateAll();
  s = wanted(112);
  EXPECT_FALSE(cache.find(MediaAgent(), s));
}
