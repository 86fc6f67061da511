// The size-and-offset cache under threads: each player thread works with
// its own agent while another thread releases agents and empties the
// cache; no thread ever sees an answer stored for another agent.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "mxf/records/mxfszoffcache.h"

namespace mxfszoffcache_threads_test_detail {

constexpr unsigned kPlayers = 8;
constexpr unsigned kSteps = 1000;
constexpr unsigned kElems = 2;

// The offsets a player stores carry its number above bit 40.
unsigned long long offsetOf(unsigned player, unsigned long long eu) { return (1ull + player) << 40 | eu; }
unsigned playerOf(unsigned long long offset) { return static_cast<unsigned>((offset >> 40) - 1); }

}  // namespace mxfszoffcache_threads_test_detail

TEST(SzOffCacheThreadsTest, AgentsStayApart) {
  using namespace mxfszoffcache_threads_test_detail;
  SzOffCache cache("MxfIndexer", kElems, 1);
  int tokens[kPlayers] = {};
  std::atomic<unsigned> foreign{0};
  std::atomic<unsigned> playing{kPlayers};
  std::latch start(kPlayers + 1);
  std::vector<std::thread> threads;
  for (unsigned p = 0; p < kPlayers; ++p)
    threads.emplace_back([&, p] {
      MediaAgent agent{NullMediaAgent(&tokens[p])};
      start.arrive_and_wait();
      for (unsigned long long eu = 0; eu < kSteps; ++eu) {
        for (unsigned e = 0; e < kElems; ++e) cache.add(agent, SizeAndOff(eu, 1, e, 100, offsetOf(p, eu), 0));
        SizeAndOff s;
        s.eu = eu - eu % 3;
        s.elemIndex = static_cast<unsigned>(eu % kElems);
        if (cache.find(agent, s) && playerOf(s.offset) != p) ++foreign;
        s.reset();
        s.eu = eu + 5;
        cache.findOffsetBefore(agent, s);
        if (s.eu != ~0ull && playerOf(s.offset) != p) ++foreign;
        if (cache.findAnchor(agent, eu) > eu) ++foreign;
      }
      --playing;
    });
  // The closer: releases each agent in turn and empties the cache while
  // the players run.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (unsigned n = 0; playing.load() != 0; ++n) {
      cache.releaseAgent(MediaAgent(NullMediaAgent(&tokens[n % kPlayers])));
      if (n % 4 == 0) cache.invalidateAll();
      EXPECT_GE(cache.getMaxFilledPages(), 8u);
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0u, foreign.load());
  // Every table is in use or was released for reuse: never more than one
  // per player.
  EXPECT_LE(cache.getTableCount(), kPlayers);
  EXPECT_LE(cache.getMaxFilledPages(), 8u + 2 * kPlayers);
}
