/*
 * Checks that the atomic helpers return the value left after the change, wrap at the 32-bit limit
 * and lose no update under contention. The threaded cases share one plain counter between eight
 * threads and join them before reading the total.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/atomics.h"

TEST(Atomics, ReturnTheNewValue) {
  vxAtomic_t v = 0;
  EXPECT_EQ(atomicInc32(&v), 1);
  EXPECT_EQ(atomicInc32(&v), 2);
  EXPECT_EQ(atomicDec32(&v), 1);
  EXPECT_EQ(atomicDec32(&v), 0);
  EXPECT_EQ(atomicDec32(&v), -1);
  int i = 41;
  EXPECT_EQ(atomicInc<int>(&i), 42);
  EXPECT_EQ(atomicDec<int>(&i), 41);
  EXPECT_EQ(atomicGet<int>(&i), 41);
  vxAtomic_t top = 0x7FFFFFFF;                    // wraps like the machine
  EXPECT_EQ(atomicInc32(&top), static_cast<int>(0x80000000u));
}

TEST(Atomics, ConcurrentCountsAreExact) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000000;
  int count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&count] {
      for (int i = 0; i < kEach; ++i) atomicInc<int>(&count);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(atomicGet<int>(&count), kThreads * kEach);
}

TEST(Atomics, ExactlyOneThreadSeesTheLastRelease) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100000;
  for (int round = 0; round < 5; ++round) {
    // One count for each decrement to come, 8 * 100000 = 800000, so only the very last one can
    // return 0.
    vxAtomic_t refs = kThreads * kEach;
    std::atomic<int> sawZero{0};
    // Holds the threads back until they all exist, so that their decrements overlap instead of
    // running one thread after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i)
          if (atomicDec32(&refs) == 0) sawZero.fetch_add(1);
      });
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(sawZero.load(), 1);
    EXPECT_EQ(atomicGet<int>(&refs), 0);
  }
}
