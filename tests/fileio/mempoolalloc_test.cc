// Memory-pool allocator: rounding, carving, exact-fit reuse, merging, and the
// reports of foreign pieces and misplaced in-place pools.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "fileio/mempoolalloc.h"

TEST(MemPoolAlloc, QuantizeUpRoundsToThirtyTwo) {
  struct Case { unsigned in, out; };
  for (Case c : {Case{0, 0}, Case{1, 32}, Case{32, 32}, Case{33, 64}, Case{304, 320}})
    EXPECT_EQ(MemPoolAlloc::quantizeUp(c.in), c.out) << c.in;
  EXPECT_EQ(MemPoolAlloc::initSize() % 32, 0u);
}
