// Reservations: sizes and what is left, the entry limit, growing, cancelling
// and the reuse of entries.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "streams/obreservation.h"
#include "tests/streams/obuf_testutil.h"

namespace {

using namespace obuftest;

// Checks the bookkeeping that sets pool blocks aside under a reservation id, through the public
// calls and, in the dump test, on the bare table. An id carries the pool in its top 4 bits and a
// table entry index from bit 16 up, and entry 0 stands for unreserved use. Allocating with an id
// charges whole blocks to its entry, and freeing the buffer takes the charge back. The tests
// reserve, allocate, free and cancel in varying orders and compare the size, what is left and the
// entry index after these steps.
class ObReservationTest : public PoolTest {
protected:
  vendrix_obAllocationId_t reserve(int bytes) { return obufReserveMemory(kPool, bytes); }
  // Takes bits 16 to 25, so 0x10010000 (pool 1) gives index 1. The field can hold up to 1023, more
  // than the table's highest index of 255.
  static unsigned indexOf(vendrix_obAllocationId_t id) { return (id >> 16) & 0x3FF; }
};

TEST_F(ObReservationTest, LeftFallsAsBlocksAreAllocated) {
  // One byte is rounded up to a whole block, hence a size of 32768.
  vendrix_obAllocationId_t r = reserve(1);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(r >> 28, kPool);
  EXPECT_EQ(obufReservationSize(r), 32768);
  EXPECT_EQ(obufReservationLeft(r), 32768);
  EXPECT_EQ(obufReservationHasAvail(r, 32768), 1);
  EXPECT_EQ(obufReservationHasAvail(r, 32769), 0);
  // Ten bytes still occupy a full block, so what is left drops from 32768 to 0.
  vendrix_OBUF* a = obufAllocate(r, 10);
  EXPECT_EQ(obufReservationLeft(r), 0);
  vendrix_OBUF* b = obufAllocate(r, 10);  // not enforced: callers ask first
  EXPECT_EQ(obufReservationLeft(r), -32768);
  EXPECT_EQ(obufReservationSize(r), 32768);
  EXPECT_EQ(obufReservationLeft(id()), 0) << "nothing unreserved in use";
  vendrix_OBUF* c = obufAllocate(id(), 10);
  EXPECT_EQ(obufReservationLeft(id()), -32768) << "entry 0 counts unreserved blocks";
  obufFree(b);
  obufFree(a);
  obufFree(c);
  EXPECT_EQ(obufReservationLeft(r), 32768);
  obufCancelReservation(r);
  EXPECT_EQ(obufReservationSize(r), 0);
  EXPECT_EQ(obufReservationLeft(0), 0);
}

// A refusal returns id 0, which no granted reservation has, since the pool number sits in the top
// bits.
TEST_F(ObReservationTest, RefusedRequests) {
  struct Case {
    char const* name;
    int bytes;
  };
  // With 32768-byte blocks, INT_MAX - 100 cannot be rounded up within an int, and 16 * 32768 + 1 =
  // 524289 bytes would need a 17th block.
  Case const cases[] = {
      {"negative", -1},
      {"rounding up overflows", INT_MAX - 100},
      {"more than the pool", int(kBlocks * kBlock) + 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reserve(c.bytes), 0u);
  }
  // Takes all 16 blocks, so that even one more byte is refused while a request for 0 bytes still
  // succeeds.
  vendrix_obAllocationId_t whole = reserve(kBlocks * kBlock);
  EXPECT_NE(whole, 0u);
  EXPECT_EQ(reserve(1), 0u) << "nothing available";
  vendrix_obAllocationId_t none = reserve(0);
  EXPECT_NE(none, 0u) << "reserving 0 bytes needs only an entry";
  EXPECT_EQ(obufReservationSize(none), 0);
  obufCancelReservation(none);
  obufCancelReservation(whole);
  EXPECT_NE(reserve(kBlocks * kBlock), 0u) << "cancelling returned the blocks";
}

// Zero-byte requests use up entries without using up blocks, so the table is the limit here and
// not the 16-block pool. Indexes 1 to 255 are given out in rising order; entry 0 is kept for
// unreserved use.
TEST_F(ObReservationTest, AtMost255AtOnce) {
  std::vector<vendrix_obAllocationId_t> ids;
  for (int i = 0; i < 255; ++i) {
    ids.push_back(reserve(0));
    ASSERT_NE(ids.back(), 0u) << i;
  }
  EXPECT_EQ(indexOf(ids.front()), 1u);
  EXPECT_EQ(indexOf(ids.back()), 255u);
  EXPECT_EQ(reserve(0), 0u) << "the 256th";
  for (auto r : ids) obufCancelReservation(r);
}

TEST_F(ObReservationTest, UpdateGrowsFromWhatIsAvailable) {
  vendrix_obAllocationId_t r = reserve(3 * kBlock);
  vendrix_obAllocationId_t rest = reserve((kBlocks - 4) * kBlock);  // 1 block stays available
  ASSERT_NE(rest, 0u);
  // Five blocks on a reservation of three leave it two short. The update can take only the one
  // available block, so the size grows to 4 blocks and the result is 0, as the charge is still not
  // covered.
  vendrix_OBUF* ob = obufAllocate(r, 5 * kBlock);
  EXPECT_EQ(obufUpdateReservation(r), 0);
  EXPECT_EQ(obufReservationSize(r), 4 * int(kBlock));
  EXPECT_EQ(reserve(1), 0u) << "the available block was taken";
  obufFree(ob);
  // With nothing charged any more, the 4 reserved blocks suffice and the update has nothing to
  // take.
  EXPECT_EQ(obufUpdateReservation(r), 1) << "covered again";
  struct Case {
    char const* name;
    vendrix_obAllocationId_t id;
  };
  // Index 300 fits the 10-bit field but lies beyond the table; index 200 is inside it but holds no
  // reservation.
  Case const refused[] = {
      {"id 0", 0}, {"entry 0", id()}, {"index above 255", id() | (300u << 16)}, {"idle entry", id() | (200u << 16)}};
  for (auto const& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obufUpdateReservation(c.id), 0);
  }
  obufCancelReservation(r);
  obufCancelReservation(rest);
}

// A cancelled entry whose blocks are still out is not handed to a new
// reservation until the last of them comes back.
TEST_F(ObReservationTest, CancelledEntryWaitsForItsBlocks) {
  vendrix_obAllocationId_t r = reserve(2 * kBlock);
  ASSERT_EQ(indexOf(r), 1u);
  vendrix_OBUF* held = obufAllocate(r, kBlock);
  obufCancelReservation(r);
  vendrix_OBUF* late = obufAllocate(r, 10);  // under the ended reservation
  // A block id carries the charged entry in the same bits as a reservation id, so indexOf works on
  // both.
  EXPECT_EQ(indexOf(late->first->blockId), 0u) << "charged as unreserved";
  obufFree(late);

  std::vector<vendrix_obAllocationId_t> ids;
  // Entries 2 to 255 are 254 in number, so this loop takes every entry but the waiting entry 1.
  for (int i = 0; i < 254; ++i) ids.push_back(reserve(0));
  EXPECT_NE(ids.back(), 0u);
  EXPECT_EQ(reserve(0), 0u) << "entry 1 must not be reused yet";
  // Returns the last block charged to entry 1, which makes the entry available to the next
  // reservation.
  obufFree(held);
  vendrix_obAllocationId_t again = reserve(kBlock);
  EXPECT_EQ(indexOf(again), 1u);
  EXPECT_EQ(obufReservationLeft(again), int(kBlock)) << "no stale charges";
  vendrix_OBUF* ob = obufAllocate(again, 1);
  EXPECT_EQ(obufReservationLeft(again), 0);
  obufFree(ob);
  obufCancelReservation(again);
  for (auto id : ids) obufCancelReservation(id);
}

std::string repeat(char const* s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// Collects the dump's output. It is a global because capture is passed as a plain function and has
// no other place to keep state; clear it before each dump.
std::string dumped;
// Stands in for printf. One call can add at most 255 characters, as vsnprintf cuts off the rest.
int capture(char const* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  dumped += buf;
  return n;
}

TEST(ObReservationTable, DebugDump) {
  obReservationTable_t* t = obReservationCreate(100, 3);
  // Twenty reservations of 2 blocks leave 60 of 100 reservable; cancelling entry 2 later gives
  // back its 2, hence 62 in the dump.
  for (int i = 0; i < 20; ++i) obReservationReserve(t, 2);
  obReservationAllocated(t, 1, 5);
  obReservationAllocated(t, 2, 1);
  obReservationCancel(t, 2);  // idle, but one block still out
  dumped.clear();
  obReservationDebugDump(t, capture);
  // A live entry prints as reserved:charged, an idle one with blocks still out as 0-charged. Each
  // takes 4 characters, so 15 entries fill a 60-character line and the other 5 go on the next.
  EXPECT_EQ(dumped,
            "reservation dump, pool 3, 62/100 reservable:\n"
            " 2:5 0-1" + repeat(" 2:0", 13) + "\n" +  // 60 characters end a line
                repeat(" 2:0", 5) + "\n"
                "in use count 20/256\n");
  obReservationDestroy(t);
}

}  // namespace
