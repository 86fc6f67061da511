// Block pools: configuration, block addresses, refusals, statistics and the
// generic pool (checked in fresh child processes, since pool 0 is configured
// once per process).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/streams/obuf_testutil.h"
#include "vxtest.h"

namespace {

using namespace obuftest;

// Tests here that configure a pool themselves back it with mem2_ and mem3_, which must not be
// resized while the pool is in use because block addresses point straight into them, and note the
// pool's number in configured_.
class ObPoolTest : public PoolTest {};

TEST_F(ObPoolTest, BlockSizeIsRoundedUpToAPowerOfTwo) {
  mem2_.assign(200000, 0);
  vxtest::captureStdout();
  // 40000 lies between 2^15 and 2^16, so blocks become 65536 bytes; 200000 bytes hold three of
  // them and the remaining 3392 are left out of the total.
  obufSetPoolConfig(3, 200000, 40000, nullptr, mem2_.data(), nullptr);
  std::string out = vxtest::capturedStdout();
  configured_.push_back(3);
  EXPECT_NE(out.find("OBUF pool config: pool config block size changed to 65536 vs non power-of-two 40000\n"),
            std::string::npos)
      << out;
  unsigned total = 0, blockSize = 0;
  obufGetPoolConfig(3, &total, &blockSize, nullptr, nullptr, nullptr);
  EXPECT_EQ(total, 196608u) << "3 whole blocks";
  EXPECT_EQ(blockSize, 65536u);
  EXPECT_EQ(obufSourceBlockSizeShift(3), 16u);
  EXPECT_EQ(obufBlockSize(id(3)), 65536u);
  // The 5 in the bits above the block index doesn't change which pool answers.
  EXPECT_EQ(obufBlockSizeShift(id(3) | (5u << 16)), 16u);
}

TEST_F(ObPoolTest, TwoRegionAddresses) {
  mem2_.assign(3 * kBlock, 0);
  mem3_.assign(4 * kBlock, 0);
  // The first region's extra 100 bytes make no whole block, so index 3 is the first block of the
  // second region and seven blocks are valid in all. Index 7 is the first past the end and must
  // give null rather than an address beyond mem3_.
  obufSetPoolConfig2(2, 3 * kBlock + 100, 4 * kBlock, kBlock, nullptr, mem2_.data(), nullptr,
                     nullptr, mem3_.data(), nullptr);
  configured_.push_back(2);
  unsigned char* r1 = mem2_.data();
  unsigned char* r2 = mem3_.data();
  struct Case {
    unsigned index;
    void* expected;
  };
  Case const cases[] = {
      {0, r1}, {2, r1 + 2 * kBlock}, {3, r2}, {6, r2 + 3 * kBlock}, {7, nullptr}, {0xFFFF, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.index);
    uint32_t blockId = id(2) | c.index;
    EXPECT_EQ(obPoolManagerBlockPtrHost(blockId), c.expected);
    EXPECT_EQ(obPoolManagerBlockPtrIop(blockId), c.expected) << "views are equal here";
    EXPECT_EQ(obPoolManagerBlockPtrPci(blockId), c.expected);
  }
  unsigned total = 0;
  void* host = r1;
  obufNGetPoolConfig(2, &total, nullptr, nullptr, &host, nullptr);
  EXPECT_EQ(total, 7 * kBlock);
  EXPECT_EQ(host, nullptr) << "no single base for two regions";

  // A descriptor across the two regions reads back what was written.
  vendrix_OBUF* ob = obufAllocate(id(2), 7 * kBlock);
  ASSERT_NE(ob, nullptr);
  auto model = fill(ob, 3);
  EXPECT_EQ(bytesOf(ob), model);
  obufFree(ob);
}

TEST_F(ObPoolTest, RefusedConfigurationsLeaveTheSlotAsItWas) {
  mem2_.assign(65536 * 16, 0);
  struct Case {
    char const* name;
    unsigned pool, size, blockSize;
    char const* message;  // empty: accepted
    unsigned total;
  };
  // Apart from the one for slot 16, the cases work on slot 4 in turn: it stays empty until the
  // fifth is accepted, and the sixth must leave that result in place. With a 16-bit index, 65536
  // blocks use 0 to FFFF and one more would share index 0. A block size above 2^31 has no power of
  // two to round up to in 32 bits.
  Case const cases[] = {
      {"65537 blocks alias in 16-bit indices", 4, 65537 * 16, 16, "has 65537 blocks", 0},
      {"pool number beyond the slots", 16, 65536, 16, "is not below the 16 pool slots", 0},
      {"less than one block", 4, 100, 4096, "has 0 blocks", 0},
      {"block size above 2^31", 4, 65536, 0x80000001u, "above 2^31", 0},
      {"65536 blocks fit", 4, 65536 * 16, 16, "", 65536 * 16},
      {"a refused change keeps the old configuration", 4, 65537 * 16, 16, "65537 blocks", 65536 * 16},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::captureStdout();
    obufSetPoolConfig(c.pool, c.size, c.blockSize, nullptr, mem2_.data(), nullptr);
    std::string out = vxtest::capturedStdout();
    if (*c.message != '\0') EXPECT_NE(out.find(c.message), std::string::npos) << out;
    else EXPECT_EQ(out, "");
    unsigned total = 1;
    obufGetPoolConfig(c.pool, &total, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(total, c.total);
  }
  obufMaxFrag = 0;
  vendrix_OBUF* last = obufAllocate(id(4), 65536 * 16);
  ASSERT_NE(last, nullptr);
  // All 65536 blocks go to one descriptor, so its last block must carry the highest index.
  EXPECT_EQ(last->last->blockId & 0xFFFF, 0xFFFFu);
  obufFree(last);
  configured_.push_back(4);
}

TEST_F(ObPoolTest, UnconfiguredSlotAnswersZero) {
  // Nonzero starting values show that the calls store zeros in their outputs and don't merely
  // leave them alone.
  unsigned total = 1, freeBytes = 1, low = 1, shift = 1;
  EXPECT_EQ(obufPoolStat(9, &total, &freeBytes, &low, 0), 0);
  EXPECT_EQ(total + freeBytes + low, 0u);
  EXPECT_EQ(obPoolManagerBlockSize(9, &shift), 0u);
  EXPECT_EQ(shift, 0u);
  EXPECT_EQ(obufSourceBlockSize(9), 0u);
  EXPECT_EQ(obufBlockSize(id(9)), 0u);
  EXPECT_EQ(obPoolManagerBlockPtrHost(id(9)), nullptr);
  EXPECT_EQ(obufReserveMemory(9, 100), 0u);
  EXPECT_EQ(obufReservationLeft(id(9) | (1u << 16)), 0);
  EXPECT_EQ(obufReservationHasAvail(id(9) | (1u << 16), 0), 0);
  EXPECT_EQ(obufUpdateReservation(id(9) | (1u << 16)), 0);
  EXPECT_EQ(obufAllocate(id(9), 1), nullptr);
  uint32_t ids[1];
  EXPECT_EQ(obPoolManagerAllocateBlocks(id(9), ids, 1), 0);
  obPoolManagerRefBlock(id(9));  // nothing to count
  obPoolManagerDerefBlock(id(9));
  obufCancelReservation(id(9) | (1u << 16));
  obufClearPoolConfig(9);
  // The pool number sits in the top four bits: 30050000 shifted right by 28 is 3.
  EXPECT_EQ(obufSourceFromAllocationId(0x30050000u), 3u);
  EXPECT_EQ(obufCpuFromSource(5), 5u);
  EXPECT_EQ(obufSourceChoose(5, 0xFFFFFFFFu), 0u);
}

TEST_F(ObPoolTest, StatisticsFollowAllocations) {
  unsigned total = 0, freeBytes = 0, low = 0;
  vendrix_OBUF* a = obufAllocate(id(), 5 * kBlock);
  obufFree(a);
  ASSERT_EQ(obufPoolStat(kPool, &total, &freeBytes, &low, 0), 1);
  EXPECT_EQ(total, kBlocks * kBlock);
  EXPECT_EQ(freeBytes, total);
  // The five blocks were free again before the call, but the low mark keeps the deepest point,
  // five blocks under the total.
  EXPECT_EQ(low, (kBlocks - 5) * kBlock);
  obufPoolStat(kPool, nullptr, nullptr, nullptr, 1);
  obufPoolStat(kPool, nullptr, nullptr, &low, 0);
  EXPECT_EQ(low, total) << "reset restarts the mark at the free count";
}

// ---- The generic pool -------------------------------------------------------------------

std::string statIs(unsigned t, unsigned f, unsigned l) {
  // Gives an empty string when the byte counts of pool 0 match and otherwise the text to report,
  // the same convention as the bodies run in a fresh process.
  unsigned total = 0, freeBytes = 0, low = 0;
  if (!obufPoolStat(0, &total, &freeBytes, &low, 0)) return "pool 0 not configured";
  if (total != t || freeBytes != f || low != l)
    return "stat " + std::to_string(total) + "/" + std::to_string(freeBytes) + "/" + std::to_string(low);
  return "";
}

TEST(ObPoolGeneric, DefaultSizeAndSecondCall) {
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    if (obufConfigGeneric() != 1) return "first call";
    if (auto s = statIs(176160768u, 176160768u, 176160768u); !s.empty()) return s;
    if (obufSourceBlockSize(0) != 32768) return "block size";
    // A block is held during the second obufConfigGeneric call. If that call built the pool anew,
    // the free count would be back at the total, not 32768 short.
    vendrix_OBUF* ob = obufAllocate(0, 100);
    if (ob == nullptr) return "allocate";
    if (obufConfigGeneric() != 1) return "second call";
    if (auto s = statIs(176160768u, 176160768u - 32768, 176160768u - 32768); !s.empty())
      return "second call reconfigured: " + s;
    obufFree(ob);
    vendrix_obAllocationId_t r = obufReserveMemory(0, 1);
    if (r == 0 || obufReservationSize(r) != 32768 || obufReservationLeft(r) != 32768)
      return "one byte reserves one block";
    ob = obufAllocate(r, 1);
    if (obufReservationLeft(r) != 0) return "left after allocating";
    obufFree(ob);
    obufCancelReservation(r);
    return "";
  });
}

TEST(ObPoolGeneric, SizeSetBeforeTheFirstCall) {
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    if (obufSetGenericPoolSize(1000000) != 1000000) return "set";
    if (obufConfigGeneric() != 1) return "config";
    // 1000000 bytes come to a little over 30.5 blocks, so 31 are made, though
    // obufSetGenericPoolSize returned the size as given.
    return statIs(31 * 32768, 31 * 32768, 31 * 32768);  // rounded up to whole blocks
  });
}

TEST(ObPoolGeneric, CallersRacingTheFirstFindPoolZeroComplete) {
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    obufSetGenericPoolSize(64 * 32768);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        // Each thread counts itself in and waits for the other seven, so that the calls to
        // obufConfigGeneric start close together and can overlap.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        // A caller that returns while another is still building the pool
        // would find no pool 0 to allocate from.
        vendrix_OBUF* ob = obufConfigGeneric() == 1 ? obufAllocate(0, 100) : nullptr;
        if (ob == nullptr) ++failed;
        else obufFree(ob);
      });
    // The joins come before the statistics: by then each buffer is freed, so anything but 64 free
    // blocks out of 64 is an error.
    for (std::thread& t : threads) t.join();
    if (failed.load() != 0) return std::to_string(failed.load()) + " callers found no pool";
    unsigned total = 0;
    unsigned freeBytes = 0;
    if (!obufPoolStat(0, &total, &freeBytes, nullptr, 0)) return "pool 0 not configured";
    if (total != 64 * 32768 || freeBytes != total) return "configured twice or blocks lost";
    return "";
  });
}

TEST(ObPoolGeneric, GrowingIsRefusedWhilePoolZeroIsInUse) {
  VXTEST_EXPECT_IN_FRESH_PROCESS([]() -> std::string {
    obufSetGenericPoolSize(4 * 32768);
    if (obufConfigGeneric() != 1) return "config";
    int error = -1;
    // Asking for two blocks when four exist succeeds; error starts at -1, so the 0 has to be
    // stored by the call.
    if (obufConfigGenericPool(2 * 32768, &error) != 1 || error != 0) return "already large enough";
    vendrix_OBUF* ob = obufAllocate(0, 10);
    uint32_t blockId = ob->first->blockId;
    if (obufConfigGenericPool(8 * 32768, &error) != 0 || error != EBUSY) return "grown under a block";
    obufFree(ob);
    // Even a reservation of zero bytes counts as use and blocks growing until it is cancelled.
    vendrix_obAllocationId_t r = obufReserveMemory(0, 0);
    if (obufConfigGenericPool(8 * 32768, &error) != 0 || error != EBUSY) return "grown under a reservation";
    obufCancelReservation(r);
    if (obufConfigGenericPool(8 * 32768, &error) != 1 || error != 0) return "grow when idle";
    if (auto s = statIs(8 * 32768, 8 * 32768, 8 * 32768); !s.empty()) return s;
    // The id taken before the growth must still lead to a block afterwards.
    if (obPoolManagerBlockPtrHost(blockId) == nullptr) return "no region";
    // 2^40 cut to 32 bits would be 0, so the size has to be checked at full width and refused.
    if (obufConfigGenericPool(1ull << 40, &error) != 0 || error != EINVAL) return "huge size";
    return "";
  });
}

}  // namespace
