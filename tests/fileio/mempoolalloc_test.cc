// Memory-pool allocator: rounding, carving, exact-fit reuse, merging, and the
// reports of foreign pieces and misplaced in-place pools.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "fileio/mempoolalloc.h"
#include "vxtest.h"

namespace {
unsigned freeChunks(MemPoolAlloc const& pool) {
  unsigned n = 0;
  for (MemPoolAlloc::Block const* b = pool.getFirstBlock(); b; b = b->next) n += b->chunkCount;
  return n;
}
}  // namespace

TEST(MemPoolAlloc, QuantizeUpRoundsToThirtyTwo) {
  struct Case { unsigned in, out; };
  for (Case c : {Case{0, 0}, Case{1, 32}, Case{32, 32}, Case{33, 64}, Case{304, 320}})
    EXPECT_EQ(MemPoolAlloc::quantizeUp(c.in), c.out) << c.in;
  EXPECT_EQ(MemPoolAlloc::initSize() % 32, 0u);
}

TEST(MemPoolAlloc, FirstBlockServesFifteenReadHandlers) {
  MemPoolAlloc pool(4864, 4864);
  std::vector<unsigned char*> pieces;
  for (int i = 0; i < 15; ++i) {
    unsigned char* p = pool.alloc(304);
    ASSERT_NE(p, nullptr);
    memset(p, i, 304);
    pieces.push_back(p);
  }
  EXPECT_EQ(pool.getBlockCount(), 1u);
  unsigned char* sixteenth = pool.alloc(304);
  ASSERT_NE(sixteenth, nullptr);
  EXPECT_EQ(pool.getBlockCount(), 2u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(pieces[i][303], i);   // no piece overlaps another
  for (unsigned char* p : pieces) pool.free(p, 304);
  pool.free(sixteenth, 304);
}

TEST(MemPoolAlloc, LargeRequestGetsABlockOfItsOwn) {
  MemPoolAlloc pool(256, 384);
  unsigned before = pool.getTotalSize();
  unsigned char* big = pool.alloc(5000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(pool.getBlockCount(), 2u);
  EXPECT_GE(pool.getTotalSize() - before, MemPoolAlloc::quantizeUp(5000));
  memset(big, 0xab, 5000);
  pool.free(big, 5000);
}

// Freeing adjacent pieces in any order merges them back into one chunk; a
// freed region of a request's exact size is handed out whole again.
TEST(MemPoolAlloc, FreedNeighboursMergeInAnyOrder) {
  struct Case { int order[3]; };
  for (Case c : {Case{{1, 0, 2}}, Case{{0, 1, 2}}, Case{{2, 1, 0}}, Case{{2, 0, 1}}}) {
    MemPoolAlloc pool(96, 96);
    unsigned char* p[3] = {pool.alloc(32), pool.alloc(32), pool.alloc(32)};
    for (unsigned char* q : p) ASSERT_NE(q, nullptr);
    for (int i : c.order) pool.free(p[i], 32);
    EXPECT_EQ(pool.getBlockCount(), 1u);
    EXPECT_EQ(freeChunks(pool), 1u) << c.order[0] << c.order[1] << c.order[2];
    EXPECT_EQ(pool.getFirstBlock()->freeBytes, pool.getFirstBlock()->size);
  }
  MemPoolAlloc pool(128, 128);
  unsigned char* a = pool.alloc(64);
  unsigned char* b = pool.alloc(64);   // the first chunk is now empty
  pool.free(a, 64);
  EXPECT_EQ(pool.alloc(64), a);   // exact fit hands the freed region out whole
  EXPECT_EQ(pool.getBlockCount(), 1u);
  pool.free(a, 64);
  pool.free(b, 64);
}

TEST(MemPoolAlloc, ForeignPieceIsReportedAndIgnored) {
  MemPoolAlloc pool(256, 256);
  MemPoolAlloc other(256, 256);
  unsigned char* p = other.alloc(40);
  vxtest::LogCapture log;
  pool.free(p, 40);
  char expected[96];
  snprintf(expected, sizeof(expected), "pool(%p) leaks %db@%p", static_cast<void*>(&pool), 64, static_cast<void*>(p));
  EXPECT_TRUE(log.has(expected)) << log.text();
  other.free(p, 40);
  EXPECT_EQ(freeChunks(other), 1u);
}

TEST(MemPoolAlloc, InPlacePoolAtWrongAddressStillWorks) {
  alignas(16) unsigned char region[1024];
  alignas(16) unsigned char elsewhere[1024];
  vxtest::LogCapture log;
  MemPoolAlloc* pool = new (region) MemPoolAlloc(elsewhere, sizeof(elsewhere), 384);
  char expected[96];
  snprintf(expected, sizeof(expected), "MemPoolAlloc: internal error mem(%p) != this(%p)",
           static_cast<void*>(elsewhere), static_cast<void*>(region));
  EXPECT_TRUE(log.has(expected)) << log.text();
  unsigned char* p = pool->alloc(100);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p < elsewhere || p >= elsewhere + sizeof(elsewhere));
  memset(p, 1, 100);
  pool->free(p, 100);
  pool->~MemPoolAlloc();
}

TEST(MemPoolAlloc, InPlacePoolUsesItsOwnMemoryFirst) {
  alignas(16) unsigned char region[2048];
  MemPoolAlloc* pool = new (region) MemPoolAlloc(region, sizeof(region), 384);
  unsigned char* p = pool->alloc(256);
  EXPECT_TRUE(p >= region && p + 256 <= region + sizeof(region));
  EXPECT_EQ(pool->getBlockCount(), 1u);
  AutoPtr<char> text = pool->toString();
  EXPECT_EQ(strncmp(text.get(), "Pool(", 5), 0);
  pool->free(p, 256);
  pool->~MemPoolAlloc();
}
