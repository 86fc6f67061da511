// Buffer descriptors: layout of fresh descriptors, range operations,
// translation, data copies and the answers for dead descriptors.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "streams/obufreplace.h"
#include "tests/streams/obuf_testutil.h"

namespace {

using namespace obuftest;

// Tests the buffer descriptors against known layouts and plain byte models. A descriptor is a
// chain of segments naming ranges of pool blocks, so carving, copying and inserting mostly
// rearrange segments and leave the data in place. The range cases apply an operation to both a
// descriptor and a byte vector, and a common runner then compares the two. Other tests cover
// allocation order, failure without leaks, sharing of blocks, translation to address runs and
// calls on dead descriptors. The fixture's teardown expects every block and record to be back.
class ObufTest : public PoolTest {};

// ---- Layout ------------------------------------------------------------------------

TEST_F(ObufTest, FreshDescriptorLayout) {
  struct Case {
    char const* name;
    int maxFrag;
    int size;
    std::vector<int> lengths;
    std::vector<unsigned> blocks;
    int runs;
  };
  // 70000 bytes are two blocks of 32768 and one part of 4464. With obufMaxFrag 1 the blocks come
  // in swapped pairs, so no segment follows its predecessor in memory and each is a run of its
  // own; with 0 they ascend and form a single run.
  Case const cases[] = {
      {"three blocks, swapped pair", 1, 70000, {32768, 32768, 4464}, {1, 0, 2}, 3},
      {"three blocks in address order", 0, 70000, {32768, 32768, 4464}, {0, 1, 2}, 1},
      {"four blocks, two swapped pairs", 1, 4 * 32768, {32768, 32768, 32768, 32768}, {1, 0, 3, 2}, 4},
      {"one partial block", 1, 100, {100}, {0}, 1},
      {"empty", 1, 0, {}, {}, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the pool up again restores the free list, without which the expected block numbers
    // would depend on the case before.
    obufSetPoolConfig(kPool, kBlocks * kBlock, kBlock, nullptr, mem_.data(), nullptr);  // fresh
    obufMaxFrag = c.maxFrag;
    vendrix_OBUF* ob = obufAllocate(id(), c.size);
    ASSERT_NE(ob, nullptr);
    expectInvariants(ob);
    EXPECT_EQ(obufSize(ob), c.size);
    std::vector<int> lengths;
    std::vector<unsigned> blocks;
    for (auto const* s : segmentsOf(ob)) {
      lengths.push_back(s->length);
      // The low 16 bits are the block number within the pool and the top 4 the pool.
      blocks.push_back(s->blockId & 0xFFFF);
      EXPECT_EQ(s->blockId >> 28, kPool);
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(obufSegmentCount(ob), c.runs);
    EXPECT_EQ(pairsOf(ob).size(), static_cast<size_t>(c.runs));
    // A value that is no pool number, so that a source reported without being written would show.
    // An empty descriptor has no segment and thus no source.
    vendrix_obSourceId_t src = 99;
    EXPECT_EQ(obufGetASource(ob, &src), c.size > 0 ? 1 : 0);
    if (c.size > 0) {
      EXPECT_EQ(src, kPool);
    }
    obufFree(ob);
  }
}

TEST_F(ObufTest, RejectedSizesTakeNothing) {
  struct Case {
    char const* name;
    int size;
  };
  // INT_MAX - 32768 + 2 is the smallest size that overflows when 32767 is added to round it up:
  // the sum would be INT_MAX + 1.
  Case const cases[] = {
      {"negative", -1},
      {"rounding up to blocks overflows", INT_MAX - int(kBlock) + 2},
      {"largest size", INT_MAX},
      {"more than the pool holds", int(kBlocks * kBlock) + 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obufAllocate(id(), c.size), nullptr);
    EXPECT_EQ(freeBytes(), total_);
  }
  EXPECT_EQ(obufAllocate(id(7), 1), nullptr) << "pool not configured";
}

TEST_F(ObufTest, FailedAllocationLeaksNothingAndFreedBlockComesBackFirst) {
  // Holds 15 of the 16 blocks, so the request for two finds only one. Neither that block nor a
  // descriptor record may stay taken after the failure.
  vendrix_OBUF* most = obufAllocate(id(), (kBlocks - 1) * kBlock);
  ASSERT_NE(most, nullptr);
  unsigned before = freeBytes();
  unsigned records = obObufFastpool->handedOut;
  EXPECT_EQ(obufAllocate(id(), 2 * kBlock), nullptr);
  EXPECT_EQ(freeBytes(), before);
  EXPECT_EQ(obObufFastpool->handedOut, records);
  obufFree(most);

  // A second batch that cannot be had releases the first batch too.
  configure(2, 300, 4096, mem2_);
  // With 30 of 300 blocks held, 270 are free, too few for the 280 asked for below.
  vendrix_OBUF* hold = obufAllocate(id(2), 30 * 4096);
  unsigned before2 = freeBytes(2);
  EXPECT_EQ(obufAllocate(id(2), 280 * 4096), nullptr);
  EXPECT_EQ(freeBytes(2), before2);
  obufFree(hold);

  // The last block freed is handed out next.
  vendrix_OBUF* a = obufAllocate(id(), 1);
  vendrix_OBUF* b = obufAllocate(id(), 1);
  vendrix_OBUF* c = obufAllocate(id(), 1);
  // Saved before the free, since the segment must not be read through b afterwards.
  uint32_t freed = b->first->blockId;
  obufFree(b);
  vendrix_OBUF* d = obufAllocate(id(), 1);
  EXPECT_EQ(d->first->blockId, freed);
  for (auto* ob : {a, c, d}) obufFree(ob);
}

// Freeing a descriptor and taking a fresh one in one step gives the blocks,
// and later the free lists, that the two steps one after the other give.
TEST_F(ObufTest, FreeThenAllocateMatchesFreeAndAllocate) {
  configure(2, 8, kBlock, mem2_);
  struct Case {
    char const* name;
    int oldSize;      // 0: no old descriptor; -1: a dead one
    unsigned carve;   // bytes carved off old (and kept) first, 0 for none
    unsigned oldPool;
    int size;
  };
  // In the first case, carving 65000 of 65536 bytes leaves old with 536 bytes in a block that kept
  // also uses, so freeing old returns no block. In the second, 2 * kBlock + 1 bytes need three
  // blocks, just as many as old gives back. The last asks for 17 blocks of a 16-block pool, so it
  // fails even with old freed.
  Case const cases[] = {
      {"spare tail of a shared block", 2 * kBlock, 65000, kPool, 65000},
      {"whole old descriptor", 3 * kBlock, 0, kPool, 2 * kBlock + 1},
      {"old of another pool", 2 * kBlock, 0, 2, 65000},
      {"no old descriptor", 0, 0, kPool, 40000},
      {"dead old descriptor", -1, 0, kPool, 40000},
      {"empty fresh descriptor", kBlock, 0, kPool, 0},
      {"fresh one too large", 4 * kBlock, 0, kPool, (kBlocks + 1) * kBlock},
  };
  // The layout of the fresh descriptor, and of three one-byte descriptors
  // taken after it (which show the free list's order).
  using Layout = std::vector<uint32_t>;
  // Plays one case either way and returns a flat list of numbers for comparison. The list starts
  // with whether the allocation succeeded, then has the segments, the free bytes of both pools and
  // the next three blocks.
  auto run = [&](Case const& c, bool oneStep) {
    // Both ways start from the same fresh free lists.
    obufClearPoolConfig(kPool);
    obufClearPoolConfig(2);
    obufSetPoolConfig(kPool, kBlocks * kBlock, kBlock, nullptr, mem_.data(), nullptr);
    obufSetPoolConfig(2, 8 * kBlock, kBlock, nullptr, mem2_.data(), nullptr);
    Layout out;
    vendrix_OBUF* first = obufAllocate(id(), 1);  // a block in use around the case
    vendrix_OBUF* old = nullptr;
    // The zeroed marker makes this a dead descriptor, which must be treated like having no old
    // one.
    vendrix_OBUF dead{};
    vendrix_OBUF* kept = nullptr;
    if (c.oldSize > 0) old = obufAllocate(id(c.oldPool), c.oldSize);
    if (c.oldSize < 0) old = &dead;
    if (c.carve != 0) kept = obufCarve(old, static_cast<int>(c.carve));
    vendrix_OBUF* fresh;
    if (oneStep) {
      fresh = obufFreeThenAllocate(old, id(), c.size);
    } else {
      obufFree(old);
      fresh = obufAllocate(id(), c.size);
    }
    out.push_back(fresh != nullptr);
    for (auto const* s : fresh ? segmentsOf(fresh) : std::vector<vendrix_obufSeg_t const*>{})
      out.insert(out.end(), {s->blockId, static_cast<uint32_t>(s->offset), static_cast<uint32_t>(s->length)});
    out.push_back(freeBytes());
    // Pool 2 is recorded too, as one case frees its old descriptor there.
    out.push_back(freeBytes(2));
    vendrix_OBUF* later[3];
    // All three are held until the loop ends, so each one shows the next block on the free list
    // instead of the same block again.
    for (auto*& ob : later) {
      ob = obufAllocate(id(), 1);
      out.push_back(ob ? ob->first->blockId : 0);
    }
    for (auto* ob : later) obufFree(ob);
    // Fresh and kept may be null here, which obufFree ignores. Old is not listed because both ways
    // have already freed it.
    for (auto* ob : {fresh, kept, first}) obufFree(ob);
    return out;
  };
  for (Case const& c : cases) {
    Layout twoSteps = run(c, false);
    Layout oneStep = run(c, true);
    EXPECT_EQ(oneStep, twoSteps) << c.name;
  }
}

// ---- Range operations --------------------------------------------------------------

// Each case works on d (70000 patterned bytes) and on a plain model of its
// bytes; afterwards the descriptor must show exactly the model.
struct Env {
  vendrix_OBUF* d;
  std::vector<uint8_t> model;
  vendrix_obAllocationId_t id;
  std::vector<vendrix_OBUF*> others;  // freed after the case

  // Allocates and fills a descriptor; bytes receives a copy of the contents unless it is null.
  vendrix_OBUF* make(int size, unsigned seed, std::vector<uint8_t>* bytes) {
    vendrix_OBUF* ob = obufAllocate(id, size);
    auto b = fill(ob, seed);
    if (bytes != nullptr) *bytes = b;
    return ob;
  }
  void insertModel(size_t at, std::vector<uint8_t> const& b) { model.insert(model.begin() + at, b.begin(), b.end()); }
  void eraseModel(size_t at, size_t n) { model.erase(model.begin() + at, model.begin() + at + n); }
  // Inserts a new descriptor of size patterned bytes at position at of d,
  // and its bytes at modelAt of the model; the source, for more checks.
  vendrix_OBUF* insertNew(int size, int at, size_t modelAt) {
    // The two positions are separate because at may be -1, meaning the end, while the model needs
    // the real index, 70000. A successful insert consumes the source, so the returned pointer is
    // dead and must not be freed again.
    std::vector<uint8_t> b;
    vendrix_OBUF* s = make(size, 7, &b);
    EXPECT_EQ(obufInsert(d, s, at), 1);
    insertModel(modelAt, b);
    return s;
  }
};

// Segments of the 70000-byte descriptor meet at 32768 and 65536, and many positions below are
// picked to fall on, beside or across these. A case must update the model along with the
// descriptor and put whatever it leaves alive into others.
TEST_F(ObufTest, RangeOperations) {
  struct Case {
    char const* name;
    std::function<void(Env&)> run;
  };
  Case const cases[] = {
      {"carve more than the size moves all, source stays live and empty",
       [](Env& e) {
         // The count is cut down to the 70000 bytes there are. The emptied source remains a valid
         // descriptor that the runner still checks and frees.
         vendrix_OBUF* c = obufCarve(e.d, 80000);
         expectInvariants(c);
         EXPECT_EQ(bytesOf(c), e.model);
         e.model.clear();
         EXPECT_EQ(e.d->first, nullptr);
         e.others.push_back(c);
       }},
      {"carve splits a segment",
       [](Env& e) {
         // Takes the first segment whole and 7232 bytes of the second, which leaves that block
         // shared by both descriptors.
         vendrix_OBUF* c = obufCarve(e.d, 40000);
         expectInvariants(c);
         EXPECT_EQ(bytesOf(c), std::vector<uint8_t>(e.model.begin(), e.model.begin() + 40000));
         e.eraseModel(0, 40000);
         e.others.push_back(c);
       }},
      {"carve of a negative count fails", [](Env& e) { EXPECT_EQ(obufCarve(e.d, -1), nullptr); }},
      {"copy at offset = size is empty",
       [](Env& e) {
         // The end is a valid offset, so the result is a live, empty descriptor and not null.
         vendrix_OBUF* c = obufCopy(e.d, 70000, 10);
         expectInvariants(c);
         EXPECT_EQ(obufSize(c), 0);
         e.others.push_back(c);
       }},
      {"copy of a range across blocks leaves the source alone",
       [](Env& e) {
         vendrix_OBUF* c = obufCopy(e.d, 30000, 10000);
         expectInvariants(c);
         EXPECT_EQ(bytesOf(c), std::vector<uint8_t>(e.model.begin() + 30000, e.model.begin() + 40000));
         e.others.push_back(c);
       }},
      {"insert at the front",
       [](Env& e) { EXPECT_EQ(obufSize(e.insertNew(5000, 0, 0)), 0) << "source consumed"; }},
      {"insert splitting a segment in the middle", [](Env& e) { e.insertNew(5000, 12345, 12345); }},
      {"insert on a segment boundary", [](Env& e) { e.insertNew(100, 32768, 32768); }},
      {"insert at the end (size)", [](Env& e) { e.insertNew(5000, 70000, 70000); }},
      {"insert at the end (-1)", [](Env& e) { e.insertNew(5000, -1, 70000); }},
      {"insert of an empty source frees it",
       [](Env& e) {
         vendrix_OBUF* s = obufAllocate(e.id, 0);
         EXPECT_EQ(obufInsert(e.d, s, 100), 1);
         // A marker of 0 shows that the record was freed, although there were no segments to move.
         EXPECT_EQ(s->marker, 0u);
       }},
      {"insert of a descriptor into itself is refused",
       [](Env& e) { EXPECT_EQ(obufInsert(e.d, e.d, 0), 0); }},
      {"replace a range",
       [](Env& e) {
         std::vector<uint8_t> b;
         vendrix_OBUF* s = e.make(3000, 9, &b);
         // Overwrites bytes 40000 to 42999 in place of inserting, so the size stays 70000.
         EXPECT_EQ(obufReplace(e.d, s, 40000), 1);
         std::copy(b.begin(), b.end(), e.model.begin() + 40000);
       }},
      {"cut at the size changes nothing", [](Env& e) { EXPECT_EQ(obufCut(e.d, 70000, 10), 1); }},
      {"cut past the size changes nothing", [](Env& e) { EXPECT_EQ(obufCut(e.d, 70001, 10), 1); }},
      {"cut of negative values fails", [](Env& e) { EXPECT_EQ(obufCut(e.d, -1, 10), 0); }},
      {"cut across blocks",
       [](Env& e) {
         EXPECT_EQ(obufCut(e.d, 30000, 40000), 1);
         e.eraseModel(30000, 40000);
       }},
      {"cut running past the end",
       [](Env& e) {
         // Only 10000 bytes follow offset 60000, and the cut stops there without failing.
         EXPECT_EQ(obufCut(e.d, 60000, 50000), 1);
         e.model.resize(60000);
       }},
      {"obscure with flag 0 is undone by a reveal of -10",
       [](Env& e) {
         // Obscured bytes leave the size but stay in their block. Flag 0 keeps them as hidden room
         // in front of the segment that now starts at 1000, and a negative reveal takes them from
         // there.
         EXPECT_EQ(obufObscure(e.d, 1000, 10, 0), 1);
         EXPECT_EQ(obufSize(e.d), 69990);
         expectInvariants(e.d);
         // The failed attempt must change nothing, or the reveal that follows would not find its
         // 10 bytes.
         EXPECT_EQ(obufReveal(e.d, 1000, 10), nullptr) << "kept on the other side";
         auto* p = static_cast<uint8_t*>(obufReveal(e.d, 1000, -10));
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(std::vector<uint8_t>(p, p + 10), std::vector<uint8_t>(e.model.begin() + 1000, e.model.begin() + 1010));
       }},
      {"obscure with flag 1 is undone by a reveal of +10",
       [](Env& e) {
         // Flag 1 keeps the bytes behind the segment that ends at 1000, so here the positive count
         // finds them.
         EXPECT_EQ(obufObscure(e.d, 1000, 10, 1), 1);
         EXPECT_EQ(obufReveal(e.d, 1000, -10), nullptr) << "kept on the other side";
         auto* p = static_cast<uint8_t*>(obufReveal(e.d, 1000, 10));
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(*p, e.model[1000]);
       }},
      {"obscure across a block boundary is revealed on both sides",
       [](Env& e) {
         // The range has 8 bytes before the block boundary at 32768 and 12 after it. The 8 end up
         // behind the first segment and the 12 in front of the second. Revealing the 8 first moves
         // the meeting point back to 32768, where the second reveal looks.
         EXPECT_EQ(obufObscure(e.d, 32760, 20, 0), 1);
         EXPECT_NE(obufReveal(e.d, 32760, 8), nullptr);
         EXPECT_NE(obufReveal(e.d, 32768, -12), nullptr);
       }},
      {"reveal off a segment boundary fails",
       [](Env& e) {
         // After this the segments meet at 1000, so 999 falls inside one and has no hidden room to
         // offer.
         EXPECT_EQ(obufObscure(e.d, 1000, 10, 0), 1);
         EXPECT_EQ(obufReveal(e.d, 999, -10), nullptr);
         EXPECT_EQ(obufReveal(e.d, 1000, -11), nullptr) << "more than was hidden";
         EXPECT_NE(obufReveal(e.d, 1000, -10), nullptr);
       }},
      {"reveal of nothing hidden fails",
       [](Env& e) {
         EXPECT_EQ(obufReveal(e.d, 0, -1), nullptr);
         EXPECT_EQ(obufReveal(e.d, 70000, 1), nullptr);
         // A count of 0 fails even on a segment boundary.
         EXPECT_EQ(obufReveal(e.d, 32768, 0), nullptr);
       }},
      {"coalesce joins neighbours in one block",
       [](Env& e) {
         EXPECT_EQ(obufInsert(e.d, obufAllocate(e.id, 0), 0), 1);
         vendrix_OBUF* back = obufCarve(e.d, 100);
         EXPECT_EQ(obufInsert(e.d, back, 0), 1);  // same block, split in two
         // Carving 50 out of the 100-byte front splits it again, giving segments of 50, 50, 32668,
         // 32768 and 4464 bytes. The first three lie side by side in one block and coalesce into
         // one.
         vendrix_OBUF* again = obufCarve(e.d, 50);
         EXPECT_EQ(obufInsert(e.d, again, 0), 1);
         EXPECT_EQ(segmentsOf(e.d).size(), 5u);
         EXPECT_EQ(obufCoalesce(e.d), 1);
         EXPECT_EQ(segmentsOf(e.d).size(), 3u) << "the blocks stay apart";
       }},
      {"insert2 merges a small front segment into hidden room",
       [](Env& e) {
         // Leaves 100 hidden bytes in front of the first segment. The 60 inserted bytes are copied
         // into the end of that room, right before the visible data, so 40 stay hidden.
         EXPECT_EQ(obufObscure(e.d, 0, 100, 0), 1);
         e.eraseModel(0, 100);
         std::vector<uint8_t> b;
         vendrix_OBUF* s = e.make(60, 3, &b);
         size_t segs = segmentsOf(e.d).size();
         // Read while the source still holds its block, so the merge must raise the figure by
         // exactly one block.
         unsigned before = ObufTest::freeBytes(1);
         EXPECT_EQ(obufInsert2(e.d, s, 0, memcpy), 1);
         EXPECT_EQ(segmentsOf(e.d).size(), segs) << "merged by copying";
         EXPECT_EQ(e.d->first->hiddenBefore, 40);
         EXPECT_EQ(ObufTest::freeBytes(1), before + kBlock) << "the source block went back";
         e.insertModel(0, b);
       }},
      {"insert2 merges a small back segment into hidden room",
       [](Env& e) {
         // Flag 1 puts the last 100 bytes behind the final segment, where the 60 appended bytes
         // fit.
         EXPECT_EQ(obufObscure(e.d, 69900, 100, 1), 1);
         e.model.resize(69900);
         std::vector<uint8_t> b;
         vendrix_OBUF* s = e.make(60, 3, &b);
         size_t segs = segmentsOf(e.d).size();
         EXPECT_EQ(obufInsert2(e.d, s, -1, memcpy), 1);
         EXPECT_EQ(segmentsOf(e.d).size(), segs);
         e.insertModel(69900, b);
       }},
      {"insert2 inside the destination splices like insert",
       [](Env& e) {
         std::vector<uint8_t> b;
         vendrix_OBUF* s = e.make(60, 3, &b);
         EXPECT_EQ(obufInsert2(e.d, s, 500, memcpy), 1);
         e.insertModel(500, b);
       }},
      {"insert2 needs a copy function",
       [](Env& e) {
         vendrix_OBUF* s = obufAllocate(e.id, 10);
         EXPECT_EQ(obufInsert2(e.d, s, 0, nullptr), 0);
         // A refused insert does not consume the source, so the case still owns it.
         e.others.push_back(s);
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Env e{obufAllocate(id(), 70000), {}, id(), {}};
    ASSERT_NE(e.d, nullptr);
    e.model = fill(e.d, 1);
    c.run(e);
    expectInvariants(e.d);
    EXPECT_EQ(obufSize(e.d), static_cast<int>(e.model.size()));
    EXPECT_TRUE(bytesOf(e.d) == e.model);
    for (auto* o : e.others) {
      expectInvariants(o);
      obufFree(o);
    }
    obufFree(e.d);
    // Holds only after d and the others are freed, and catches a block count left too high by any
    // operation.
    EXPECT_EQ(freeBytes(), total_) << "every block free again";
  }
}

// Duplicates and copies name the same blocks as their source, and a block is free again only once
// no segment names it.
TEST_F(ObufTest, SharedBlocksStayUntilTheLastSegmentGoes) {
  vendrix_OBUF* a = obufAllocate(id(), 70000);
  auto model = fill(a, 5);
  vendrix_OBUF* b = obufDup(a);
  vendrix_OBUF* c = obufCopy(a, 100, 40000);
  unsigned inUse = total_ - freeBytes();
  EXPECT_EQ(inUse, 3 * kBlock) << "no bytes copied, no blocks taken";
  obufFree(a);
  EXPECT_EQ(bytesOf(b), model);
  obufFree(b);
  // The copy covers bytes 100 to 40099, which lie in the first two blocks; the third went back
  // with b.
  EXPECT_EQ(total_ - freeBytes(), 2 * kBlock) << "c still names two blocks";
  EXPECT_EQ(bytesOf(c), std::vector<uint8_t>(model.begin() + 100, model.begin() + 40100));
  obufFree(c);
}

// ---- Translation and copies ----------------------------------------------------------

TEST_F(ObufTest, TranslationMergesContiguousRuns) {
  // Two segments that follow each other in memory.
  vendrix_OBUF* joined = obufAllocate(id(), 1000);
  // Carving gives tail the first 500 bytes, and appending joined puts the other 500 behind them,
  // so two segments cover one unbroken stretch.
  vendrix_OBUF* tail = obufCarve(joined, 500);
  ASSERT_EQ(obufInsert(tail, joined, -1), 1);
  ASSERT_EQ(segmentsOf(tail).size(), 2u);
  // Two segments on swapped blocks.
  vendrix_OBUF* apart = obufAllocate(id(), 40000);
  vendrix_obufPair_t pair{};
  struct Case {
    char const* name;
    int (*fn)(vendrix_OBUF*, void*, int);
    vendrix_OBUF* ob;
    int capacity;
    int result;
  };
  // Capacity counts address pairs and not segments: tail has two segments but needs one pair. The
  // buffer named apart needs two, and too little room gives 0 and not a partial list.
  Case const cases[] = {
      {"host, contiguous, capacity 1", obufTranslateHost, tail, 1, 1},
      {"iop, contiguous, capacity 1", obufTranslateIop, tail, 1, 1},
      {"pci, contiguous, capacity 1", obufNTranslatePci, tail, 1, 1},
      {"host, apart, capacity 1", obufNTranslateHost, apart, 1, 0},
      {"capacity 0", obufNTranslateHost, tail, 0, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(c.ob, &pair, c.capacity), c.result);
  }
  obufTranslatePci(tail, &pair, 1);
  EXPECT_EQ(pair.length, 1000u);
  EXPECT_EQ(obufSegmentCount(tail), 1);
  EXPECT_EQ(obufTranslateHost(tail, nullptr, 1), 0);
  obufFree(tail);
  obufFree(apart);
}

TEST_F(ObufTest, CopyDataAndSources) {
  configure(2, 8, kBlock, mem2_);
  vendrix_OBUF* src = obufAllocate(id(), 70000);
  auto model = fill(src, 11);
  vendrix_OBUF* dst = obufAllocate(id(2), 70000);
  vendrix_OBUF* other = obufAllocate(id(2), 69999);
  auto otherModel = fill(other, 12);

  EXPECT_EQ(obufCopyData(src, other), 0) << "sizes differ";
  EXPECT_EQ(bytesOf(other), otherModel);
  EXPECT_EQ(obufCopyData(src, dst), 1) << "first argument is the source";
  EXPECT_EQ(bytesOf(dst), model);
  // Both buffers hold the same bytes by now, so these calls check only the result and the need for
  // a copy function.
  EXPECT_EQ(obufCopyData2(dst, src, memcpy), 1);
  EXPECT_EQ(obufCopyData2(dst, src, nullptr), 0);

  vendrix_obSourceId_t s = 99;
  EXPECT_EQ(obufGetUniformSource(dst, &s), 1);
  EXPECT_EQ(s, 2u);
  // Appends pool 1's segments behind those of pool 2 and consumes src, which is why src is missing
  // from the frees at the end.
  ASSERT_EQ(obufInsert(dst, src, -1), 1);  // now over two pools
  s = 99;
  EXPECT_EQ(obufGetUniformSource(dst, &s), 0);
  EXPECT_EQ(s, 99u) << "written only on success";
  EXPECT_EQ(obufGetASource(dst, &s), 1);
  EXPECT_EQ(s, 2u);
  vendrix_OBUF* back = obufCarve(dst, 70000);  // only pool 2's blocks left
  EXPECT_EQ(obufGetUniformSource(dst, &s), 1) << "recomputed from the segments";
  // The carve moved the first 70000 bytes, on pool 2's blocks, into back, so what remains in dst
  // is all in pool 1.
  EXPECT_EQ(s, 1u);
  for (auto* ob : {dst, other, back}) obufFree(ob);
}

TEST_F(ObufTest, DeadDescriptorsGiveZeroOrNull) {
  vendrix_OBUF* live = obufAllocate(id(), 100);
  vendrix_OBUF* dead = obufAllocate(id(), 100);
  obufFree(dead);  // its record is not handed out again before the checks
  vendrix_obufPair_t pair;
  vendrix_obSourceId_t s;
  for (vendrix_OBUF* ob : {dead, static_cast<vendrix_OBUF*>(nullptr)}) {
    SCOPED_TRACE(ob == nullptr ? "null" : "freed");
    EXPECT_EQ(obufSize(ob), 0);
    EXPECT_EQ(obufSegmentCount(ob), 0);
    EXPECT_EQ(obufDup(ob), nullptr);
    EXPECT_EQ(obufCarve(ob, 1), nullptr);
    EXPECT_EQ(obufCopy(ob, 0, 1), nullptr);
    EXPECT_EQ(obufCut(ob, 0, 1), 0);
    EXPECT_EQ(obufObscure(ob, 0, 1, 0), 0);
    EXPECT_EQ(obufReveal(ob, 0, -1), nullptr);
    EXPECT_EQ(obufCoalesce(ob), 0);
    EXPECT_EQ(obufGetUniformSource(ob, &s), 0);
    EXPECT_EQ(obufGetASource(ob, &s), 0);
    EXPECT_EQ(obufNTranslateHost(ob, &pair, 1), 0);
    // Refused whichever side is dead, and live must be neither changed nor consumed; its size is
    // checked after the loop.
    EXPECT_EQ(obufInsert(live, ob, 0), 0);
    EXPECT_EQ(obufInsert(ob, live, 0), 0);
    EXPECT_EQ(obufInsert2(live, ob, 0, memcpy), 0);
    EXPECT_EQ(obufReplace(live, ob, 0), 0);
    EXPECT_EQ(obufCopyData(live, ob), 0);
    EXPECT_EQ(obufCopyData(ob, live), 0);
    obufFree(ob);  // a second free does nothing
  }
  EXPECT_EQ(obufSize(live), 100);
  obufFree(live);
}

// These calls give the same neutral results whatever the state of the pools.
TEST_F(ObufTest, FixedAnswers) {
  // Filled beforehand so that the empty string read back proves the buffer was written.
  char name[4] = "abc";
  EXPECT_EQ(obufCreateTag("BufferedIO"), 0u);
  EXPECT_EQ(obufTagName(0, name, sizeof name), name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(obufFragAccntCreate(0), nullptr);
  // Both start nonzero, so a sum of 0 shows that each was overwritten.
  unsigned long ref = 5, used = 5;
  obufFragAccntStat(nullptr, &ref, &used);
  EXPECT_EQ(ref + used, 0u);
  EXPECT_EQ(obufGetTag(nullptr), 0u);
  EXPECT_EQ(obufExport(nullptr), 0);
  EXPECT_EQ(obufAwaitImport(nullptr), 0);
}

}  // namespace
