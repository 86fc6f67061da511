/*
 * Checks chains of DataChunk records and the ByteChunkParser that walks them as one run of bytes.
 * The first test covers who frees records and bytes, and how size and capacity change; the others
 * number the bytes along a chain so that a value read back gives its own offset. Parser positions
 * combine a chunk, a pointer into it and an offset within a block, and they become null once the
 * chain is used up. The chains belong to the tests, which delete the head after the parser's last
 * use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "streams/datachunk.h"

namespace {
// A chain of owned chunks of the given sizes, bytes numbered along the chain.
DataChunk* makeChain(const std::vector<unsigned>& sizes) {
  // The list of sizes must not be empty. The caller deletes the head, and the chunks behind it go
  // with it.
  DataChunk* head = DataChunk::create(sizes[0]);
  DataChunk* tail = head;
  for (size_t i = 1; i < sizes.size(); ++i) tail = tail->addNext(sizes[i]);
  // The counter runs on from chunk to chunk, so a byte equals its offset in the chain as long as
  // the chain is no longer than 256 bytes.
  unsigned k = 0;
  for (DataChunk* c = head; c; c = c->getNext())
    for (unsigned i = 0; i < c->getSize(); ++i) c->getData()[i] = static_cast<unsigned char>(k++);
  return head;
}
}  // namespace

TEST(DataChunk, OwnershipAndDestruction) {
  // A long chain goes without recursion (AddressSanitizer would see a deep stack).
  DataChunk* head = DataChunk::create(4);
  DataChunk* tail = head;
  // Every third chunk is empty: 333 of the 999 added, which gives the 4000 - 1332 = 2668 bytes
  // expected below.
  for (int i = 1; i < 1000; ++i) tail = tail->addNext(i % 3 ? 4 : 0);
  EXPECT_EQ(head->getListSize(), 4u * 1000 - 4u * 333);
  delete head;

  // A record the chain does not own keeps living; only its bytes go.
  DataChunk second(16, DataChunk::NotOwned);
  DataChunk* first = DataChunk::create(8);
  first->setNextChunk(&second);
  EXPECT_EQ(second.getDataAllocType(), 1);
  // Deleting the head also visits the record on the stack: its bytes are freed and its fields
  // cleared, but the record itself must not be deleted.
  delete first;
  EXPECT_EQ(second.getData(), nullptr);
  EXPECT_EQ(second.getSize(), 0u);
  EXPECT_EQ(second.getDataAllocType(), 0);

  DataChunk c(4, DataChunk::Owned);
  memcpy(c.getData(), "abcd", 4);
  c.setCount(8);
  EXPECT_EQ(memcmp(c.getData(), "abcd", 4), 0);   // growth keeps the bytes
  EXPECT_EQ(c.getSize(), 8u);
  // Shrinking changes the count and keeps the room, so the four bytes written next still fit.
  c.setCount(2);
  EXPECT_EQ(c.getCapacity(), 8u);
  memcpy(c.getData(), "wxyz", 4);
  c.setData(16);
  EXPECT_EQ(c.getSize(), 16u);
  EXPECT_EQ(c.getCapacity(), 16u);
  unsigned char ext[3] = {1, 2, 3};
  // The chunk now points at the caller's array and must not free it, which the allocation type 0
  // records.
  c.setData(ext, 3);
  EXPECT_EQ(c.getDataAllocType(), 0);
  DataChunk* taken = c.addNext(5);
  // Unlinks the chunk and hands it over, so the test has to delete it itself.
  EXPECT_EQ(c.releaseNext(), taken);
  delete taken;

  std::vector<unsigned char> bytes(10);
  simpleSgl_s l[] = {{bytes.data(), 4}, {bytes.data() + 4, 0}, {bytes.data() + 4, 6}};
  DataChunk built(DataChunk::Owned);
  // Segments are referenced, not copied, and the empty one gets a chunk too, so the third chunk
  // points at byte 4.
  built.init(l, 3);
  EXPECT_TRUE(built.isValid());
  EXPECT_EQ(built.getListSize(), 10u);
  EXPECT_EQ(built.getNext()->getNext()->getData(), bytes.data() + 4);
}

TEST(ByteChunkParser, BlocksAcrossChunks) {
  DataChunk* chain = makeChain({100, 30, 90, 20});
  const unsigned kNone = ~0u;
  struct Case {
    unsigned advance;       // bytes copied out first
    unsigned blockOffset;   // where in its block that leaves the position
    unsigned blocks;
    unsigned wantAbs;       // offset after skipBlock, or kNone
  } cases[] = {
      {0, 0, 1, 80}, {5, 5, 1, 80}, {90, 5, 1, 165}, {0, 0, 2, 160}, {0, 0, 3, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advance);
    ByteChunkParser p(*chain, 80);
    std::vector<unsigned char> out(c.advance + 1);
    if (c.advance) {
      ASSERT_TRUE(p.copyOut(out.data(), c.advance));
    }
    // Sets the place within the 80-byte block by hand. For the case with 90 copied, offset 5
    // leaves 75 bytes in the block, so one skip ends at 165.
    p.setPtr(p.getPtr(), c.blockOffset);
    p.skipBlock(c.blocks);
    // Three blocks from the start are 240 bytes, the whole chain, so no byte is left to point at.
    if (c.wantAbs == kNone) {
      EXPECT_EQ(p.getPtr(), nullptr);
      continue;
    }
    ASSERT_NE(p.getPtr(), nullptr);
    EXPECT_EQ(p.getAbsOffset(), c.wantAbs);
    EXPECT_EQ(*p.getPtr(), static_cast<unsigned char>(c.wantAbs));
    EXPECT_EQ(p.getBlkOffset(), 0u);
  }
  delete chain;
}

TEST(ByteChunkParser, CopiesRetreatsAndCounts) {
  DataChunk* chain = makeChain({10, 10, 10});
  ByteChunkParser p(*chain, 0);
  EXPECT_EQ(p.getChunkCount(), 3u);
  unsigned char out[25];
  ASSERT_TRUE(p.copyOut(out, 25));
  EXPECT_EQ(out[24], 24);
  EXPECT_EQ(p.getChunkNum(), 2u);
  EXPECT_EQ(p.getAbsOffset(), 25u);
  EXPECT_FALSE(p.retreat(25));              // equal to the block offset
  EXPECT_TRUE(p.retreat(7));                // back into the second chunk
  EXPECT_EQ(p.getAbsOffset(), 18u);
  EXPECT_EQ(p.getChunkNum(), 1u);
  EXPECT_EQ(p.previousChunk(chain), nullptr);
  EXPECT_EQ(p.previousChunk(chain->getNext()), chain);

  unsigned char patch[3] = {0xA1, 0xA2, 0xA3};
  // Starts at offset 18 and crosses a chunk border: two bytes fill the end of the second chunk and
  // the third opens the last one.
  EXPECT_TRUE(p.copyIn(patch, 3));
  EXPECT_TRUE(p.copyIn(static_cast<unsigned char>(0xEE), 2));
  EXPECT_EQ(chain->getNext()->getData()[8], 0xA1);
  EXPECT_EQ(chain->getNext()->getNext()->getData()[0], 0xA3);
  EXPECT_EQ(chain->getNext()->getNext()->getData()[2], 0xEE);

  p.reset();
  EXPECT_EQ(p.getAbsOffset(), 0u);
  unsigned char* end = p.getEndOfSeg();
  unsigned char* q = p.getPtr() + 9;
  // The step from the last byte reaches the end of the segment, so the pointer jumps to the start
  // of the next chunk.
  q = p.inc(q, end);
  EXPECT_EQ(q, chain->getNext()->getData());
  p.setPtr(q, 0);
  EXPECT_EQ(p.getAbsOffset(), 10u);

  // Copying exactly what is left ends with no position, as specified.
  p.reset();
  unsigned char all[30];
  EXPECT_FALSE(p.copyOut(all, 30));
  EXPECT_EQ(p.getPtr(), nullptr);
  EXPECT_FALSE(p.copyOut(all, 1));
  delete chain;
}
