// Descriptor memory: reservations (ObufAllocInfo), sole ownership, the
// wrappers and their traces, the shared zero descriptors (also from many
// threads at once), allocation from a file's reservation, failure reports
// and latching to a caller's source or allocation.
#include <atomic>
#include <cstring>
#include <thread>

#include "bufferio_testutil.h"
#include "vxtest.h"

using namespace biotest;
using vxtest::str;
typedef IntBufferTypes IBT;
typedef BufferTypes BT;

namespace {

// Compares each segment in pieces of at most 4096 bytes, so one small block of zeros is enough for
// any length: 10000 bytes take pieces of 4096, 4096 and 1808. A descriptor without segments counts
// as zero.
bool allZero(vendrix_OBUF* ob) {
  static unsigned char const zeros[4096] = {};
  BT::SegVec segs;
  unsigned n = BT::getMemSeg(ob, segs);
  for (unsigned i = 0; i < n; ++i) {
    for (uint64_t at = 0; at < segs[i].size; at += sizeof zeros) {
      size_t k = std::min<uint64_t>(sizeof zeros, segs[i].size - at);
      if (memcmp(segs[i].base + at, zeros, k) != 0) return false;
    }
  }
  return true;
}

}  // namespace

TEST(ObufMemAllocInfo, ReservationGrowthAndRelatching) {
  // The free count at the start is the reference: each step checks how far it has dropped, and at
  // the end it must be back.
  unsigned start = poolFree(1);
  BT::ObufAllocInfo info;
  EXPECT_FALSE(info.anyInitialized());
  EXPECT_STREQ(info.getName(), "BIO:?");
  info.setName(std::string(100, 'x').c_str());   // cut to 63 characters
  EXPECT_EQ(strlen(info.getName()), 63u);
  ASSERT_TRUE(info.reserveMemory(1));
  EXPECT_EQ(info.getBlockSize(), kPool1Block);
  EXPECT_TRUE(info.initialized());

  // Memory is held in whole blocks of 65536 bytes: 1000 takes one, 70000 takes two. Asking again
  // for a size that is already covered keeps the descriptor, so pointers to it stay valid, while
  // growth replaces it.
  struct Step {
    unsigned size;
    unsigned held;
    bool sameDescriptor;
  } steps[] = {{1000, 65536, false}, {1000, 65536, true}, {70000, 131072, false}};
  vendrix_OBUF* last = nullptr;
  for (auto const& s : steps) {
    ASSERT_TRUE(info.setObufSize(s.size)) << s.size;
    EXPECT_EQ(info.getObufSize(), s.held) << s.size;
    EXPECT_EQ(start - poolFree(1), s.held) << s.size;
    if (s.sameDescriptor) {
      EXPECT_EQ(info.getObuf(), last) << s.size;
    }
    last = info.getObuf();
  }
  EXPECT_FALSE(info.setObufSize(0));
  EXPECT_NE(str(info.toString()).find("sid=1,aid=0x1"), std::string::npos) << str(info.toString());

  // Latching to its own reservation's id, again, then to another id.
  vendrix_obAllocationId_t own = info.getAllocId();
  // The elements of a braced list are evaluated from left to right, so the three calls run in this
  // order. The own id returns false both times; a different id returns true and gives up the
  // descriptor held so far.
  bool results[3] = {info.relatchAllocId(own), info.relatchAllocId(own), info.relatchAllocId(own + 0x10000)};
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_TRUE(results[2]);
  EXPECT_NE(own, info.getAllocId());
  EXPECT_EQ(info.getObuf(), nullptr);
  EXPECT_EQ(poolFree(1), start);   // the held blocks went back
  EXPECT_NE(str(info.toString()).find(",latched"), std::string::npos);
  info.reset();
  EXPECT_FALSE(info.anyInitialized());
}

TEST(ObufMemAllocInfo, OwnershipSourcesTextsAndTraces) {
  unsigned start = poolFree(0);
  {
    // The inner block ends the life of both owners before the pool is counted. forget() hands the
    // descriptor over, so only the second owner frees it.
    BT::AutoObuf kept(obufWith(pattern(100, 1)));
    vendrix_OBUF* ob = kept.forget();
    EXPECT_TRUE(kept.nil());
    BT::AutoObuf owner(ob);   // frees it
  }
  EXPECT_EQ(poolFree(0), start);

  vendrix_OBUF* mixed = obufWith(pattern(100, 2));
  vendrix_OBUF* other = obufAllocate(2u << 28, 100);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(BT::obufUniformSource(mixed), 0u);
  // The inserted descriptor becomes part of mixed and is freed along with it. The two parts come
  // from different sources, so there is no uniform source any more, while obufGetASource still
  // names one of them, 0.
  ASSERT_TRUE(obufInsert(mixed, other, -1));
  EXPECT_EQ(BT::obufUniformSource(mixed), BT::kNoSource);
  EXPECT_EQ(BT::obufGetASource(mixed), 0u);

  char want[64];
  // Two pieces of 100 bytes each: 200 bytes in 2 segments.
  snprintf(want, sizeof want, "o={%p,sz=200b/2seg}", static_cast<void*>(mixed));
  EXPECT_EQ(str(BT::toString(mixed)), want);

  auto trace = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgObufOp);
  vxtest::LogCapture log;
  // showObufOp only prints. A null second descriptor appears as "nil", and a number without an
  // operation as "obufOp?"; the one real operation here is the free that follows.
  BT::showObufOp(BT::obDup, mixed, nullptr);
  BT::showObufOp(BT::ObufOp(9), mixed, nullptr);
  BT::obufFree(mixed);
  char line[96];
  snprintf(line, sizeof line, "dup obuf@%p[2]-->nil\n", static_cast<void*>(mixed));
  EXPECT_TRUE(log.has(line)) << log.text();
  EXPECT_TRUE(log.has("obufOp?\n"));
  snprintf(line, sizeof line, "free obuf@%p[2]\n", static_cast<void*>(mixed));
  EXPECT_TRUE(log.has(line)) << log.text();
}

TEST(ObufMemZero, GrowsByDoublingOverOneSharedBlock) {
  unsigned start = poolFree(2);
  vendrix_OBUF* big = BufferedIO::obufAllocZero(2, 1000000, 0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(obufSize(big), 1000000);
  EXPECT_TRUE(allZero(big));
  // The shared descriptor grows in powers of two: 32768 * 16 is 524288 and too small for 1000000,
  // so it ends at 32768 * 32 = 1048576.
  BT::ObufAllocInfo const& z = BufferedIO::s_zeroObuf[2];
  EXPECT_EQ(z.getObufSize(), 32768u * 32);   // 32 KiB doubled five times
  EXPECT_LE(start - poolFree(2), 32768u);    // one block at most, and only on first use
  BT::SegVec segs;
  unsigned n = BT::getMemSeg(z.getObuf(), segs);
  ASSERT_GT(n, 1u);
  // All segments point to the same block, which is how 1 MiB of zeros costs 32 KiB. Nobody may
  // write through such a descriptor, as one changed byte would show up in each segment.
  for (unsigned i = 1; i < n; ++i) EXPECT_EQ(segs[i].base, segs[0].base) << "segment " << i;
  BT::obufFree(big);

  vxtest::LogCapture log;
  // A source that cannot serve the request gives null and a logged failure instead of a report
  // through the counter.
  EXPECT_EQ(BufferedIO::obufAllocZero(16, 10, 0), nullptr);
  EXPECT_TRUE(log.has("BIO(#-): obufAllocZero(10) failed;src=16,")) << log.text();
}

TEST(ObufMemZero, EightThreadsTakeGrowingZeroDescriptorsAtOnce) {
  constexpr unsigned kThreads = 8, kRounds = 24;
  // The threads only count what goes wrong; the checks are made in the main thread after all of
  // them have been joined.
  std::atomic<unsigned> bad{0}, failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running. The go flag holds the threads back until all exist, so that their first requests
    // for growth collide.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (unsigned r = 0; r < kRounds; ++r) {
        // The shift runs from 0 to 21 and then starts again, and t and r make the sizes differ
        // between threads. The largest is 2097152 + 679 + 21 = 2097852 bytes.
        unsigned size = (1u << (r % 22)) + t * 97 + r;   // up to about 2 MiB
        vendrix_OBUF* ob = BufferedIO::obufAllocZero(1, size, 0);
        if (!ob) {
          ++failed;
          continue;
        }
        if (obufSize(ob) != static_cast<int>(size) || !allZero(ob)) ++bad;
        BT::obufFree(ob);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0u);
  EXPECT_EQ(bad.load(), 0u);
}

TEST(ObufMemAllocate, LowWaterIsReportedAtEachNewLow) {
  auto obuf = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgObuf);
  // Both marks are restarted together; a low point left by an earlier test would otherwise keep
  // the first report from appearing.
  obufPoolStat(0, nullptr, nullptr, nullptr, 1);   // the pool's low-water mark starts now
  BufferedIO::resetObufLowWaterReport();            // and so do the reports of new lows
  vxtest::LogCapture log;
  TestBio a;
  vendrix_OBUF* first = a.obufAllocate(100, false);    // grows the spare: a first low
  vendrix_OBUF* second = a.obufAllocate(100, true);    // from the spare: no growth
  vendrix_OBUF* third = a.obufAllocate(40000, false);  // grows again: a new low
  ASSERT_TRUE(first && second && third);
  // The second allocation asked for zeroed memory and is served from a spare that was already in
  // use, so its content has to be checked.
  EXPECT_TRUE(allZero(second));
  EXPECT_EQ(log.count("obuf srcId 0: low="), 2u) << log.text();
  for (vendrix_OBUF* ob : {first, second, third}) BT::obufFree(ob);
  a.reset(false);   // the spare goes back
  TestBio b;
  // Taking 40000 bytes on their own does not go below the low reached above, so the count of
  // reports stays at 2.
  BT::obufFree(b.obufAllocate(40000, false));   // grows, but the pool was lower before
  EXPECT_EQ(log.count("obuf srcId 0: low="), 2u) << log.text();
}

TEST(ObufMemServices, FailuresAndSizeMismatchesAreReported) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(1000));
  vendrix_OBUF* ob = bio.obufAllocate(500, false);
  ASSERT_NE(ob, nullptr);
  std::string id = std::to_string(bio.getInstanceId());
  {
    vxtest::LogCapture log;
    BkptCounter reports;
    // A copy of no bytes is logged and reported, and whatever it returns still has to be freed by
    // the caller.
    vendrix_OBUF* empty = bio.obufCopy(ob, 0, 0);
    EXPECT_TRUE(log.has("BIO(#" + id + ")::obufCopy(o={")) << log.text();
    EXPECT_TRUE(log.has(",off=0,sz=0)==>o={")) << log.text();
    EXPECT_EQ(reports.count(), 1u);
    BT::obufFree(empty);
  }
  {
    bio.latchSourceId(3);   // no memory can be had from here on
    vxtest::LogCapture log;
    // When no memory can be had, the extension returns false and the descriptor keeps its 500
    // bytes, so the caller still owns it and frees it below.
    EXPECT_FALSE(bio.obufExtend(ob, 100, true));
    EXPECT_EQ(obufSize(ob), 500);
    EXPECT_TRUE(log.has("BIO(#" + id + "): obufReserveMemory(0) failed;src=3,alloc=")) << log.text();
  }
  BT::obufFree(ob);
}

// The multiplier is raised to the minimum of 6 and left alone when it is already higher, as with
// 8. With two blocks to absorb, a start of 3 ends at 6 + 2 = 8.
TEST(ObufMemLatch, CacheFollowsTheReservationButNeverShrinks) {
  struct Case {
    char const* what;
    unsigned blocks, absorb;
    bool changed;
    unsigned after;
  } cases[] = {
      {"below the minimum", 3, 0, true, 6},
      {"at the minimum", 6, 0, false, 6},
      {"above the minimum", 8, 0, false, 8},
      {"absorbing two more", 3, 2, true, 8},
  };
  vendrix_obAllocationId_t alloc = obufReserveMemoryWithDesc(1, 10 * 65536, "ten blocks");
  ASSERT_NE(alloc, 0u);
  for (auto const& c : cases) {
    // This setting is static and applies to every BufferedIO, so it is set anew for each case and
    // put back to 0 after the loop.
    BufferedIO::s_resvAbsorb = static_cast<int>(c.absorb);
    TestBio bio;
    bio.setBlockSize(65536, 32768);
    bio.setCacheBlocks(c.blocks);
    EXPECT_EQ(bio.resetCacheFromAllocId(alloc), c.changed) << c.what;
    EXPECT_EQ(bio.getCacheMult(), c.after) << c.what;
    // The limit in bytes follows the multiplier: 6 blocks of 65536 make 393216.
    EXPECT_EQ(bio.getMaxCacheSize(), c.after * 65536) << c.what;
  }
  BufferedIO::s_resvAbsorb = 0;
  // Cancelled after the loop, when each object that latched to the reservation is gone.
  obufCancelReservation(alloc);
}

// The simple back end writes a one-segment chunk straight from its memory:
// latching must not swap that memory (and free it) under the write.
TEST(ObufMemLatch, AChunkWithItsWriteInFlightKeepsItsMemory) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(10000));
  std::vector<uint8_t> d = pattern(1000, 5);
  IBT::IntChunk* busy = bio.insertNewChunk(nullptr, 0, 1000, IBT::dirty);
  BT::Chunk src(0, BT::MemSegment(d.data(), 1000), false);
  // Copied by value, so the chunk has memory of its own and does not depend on the vector d.
  ASSERT_TRUE(bio.copy(*busy, src, IBT::byValue));
  // Pending stands for the write in flight. The latch still changes the file's source to 1, but it
  // has to pass over this chunk, so the descriptor pointer itself is compared as well as the
  // bytes.
  busy->setPending();
  vendrix_OBUF* before = busy->getObuf();
  bio.latchSourceId(1);
  EXPECT_EQ(bio.getSourceId(), 1u);
  EXPECT_EQ(busy->getObuf(), before);
  EXPECT_EQ(bytesOf(*busy), d);
  busy->clearPending();
}

TEST(ObufMemLatch, NewSourceConvertsDirtyAndPurgesClean) {
  TestBio bio;
  ASSERT_TRUE(bio.openRw(10000));
  std::vector<uint8_t> d = pattern(1000, 3), c = pattern(1000, 4);
  // Three chunks for the three outcomes: dirty data must be moved to the new source, clean data
  // can be read again and is dropped, and a hole has no memory to convert.
  IBT::IntChunk* dirtyChunk = bio.insertNewChunk(nullptr, 0, 1000, IBT::dirty);
  BT::Chunk src(0, BT::MemSegment(d.data(), 1000), false);
  ASSERT_TRUE(bio.copy(*dirtyChunk, src, IBT::byValue));
  IBT::IntChunk* clean = bio.insertNewChunk(nullptr, 2000, 1000, IBT::clean);
  clean->set(bio.obufAllocate(1000, false), true);
  bio.insertNewChunk(nullptr, 5000, 1000, IBT::hole);
  EXPECT_EQ(bio.getSourceId(), 0u);

  bio.latchSourceId(0);   // the current source: nothing happens
  bio.latchAllocId(0);    // no allocation: nothing happens
  EXPECT_TRUE(bio.latched.empty());

  auto relatch = vxtest::DebugValue::withBit(bufferIoDebug, bioDbgRelatch);
  vxtest::LogCapture log;
  bio.latchSourceId(1);
  EXPECT_EQ(bio.getSourceId(), 1u);
  // The dirty chunk and the hole are left.
  ASSERT_EQ(bio.getChunkCount(), 2u);   // the clean chunk was purged
  EXPECT_EQ(BT::obufUniformSource(dirtyChunk->getObuf()), 1u);
  EXPECT_EQ(bytesOf(*dirtyChunk), d);
  // A single entry: the two calls above that changed nothing must not be passed on as a latch.
  EXPECT_EQ(bio.latched, std::vector<vendrix_obSourceId_t>{1});
  std::string id = std::to_string(bio.getInstanceId());
  EXPECT_TRUE(log.has("BIO(#" + id + ")::latch(sid=0-->1,aid=0x")) << log.text();
  // Of three chunks two were processed, one purged and one converted, with 1000 bytes each; the
  // hole makes up the difference. The cache multiplier was at the minimum of 6 already and stays
  // there.
  EXPECT_TRUE(log.has(",cacheX=6-->6)proc=2/3,purge=1/1000b,cvt=1/1000b\n")) << log.text();
  EXPECT_TRUE(bio.checkLists());

  // A caller's allocation id in the same source: taken over; a second one is
  // a relatch.
  vendrix_obAllocationId_t a1 = obufReserveMemoryWithDesc(1, 65536, "caller"),
                           a2 = obufReserveMemoryWithDesc(1, 65536, "caller 2");
  bio.latchAllocId(a1);
  EXPECT_EQ(bio.getAllocInfo().getAllocId(), a1);
  EXPECT_TRUE(bio.getAllocInfo().isLatched());
  bio.latchAllocId(a2);
  EXPECT_TRUE(log.has(",relatched!\n")) << log.text();

  // A source without memory: the dirty chunk keeps its descriptor.
  vendrix_OBUF* before = dirtyChunk->getObuf();
  // Converting needs new memory before the old can be given up. When that fails, the chunk keeps
  // its descriptor, because the dirty bytes have not been written anywhere else.
  bio.latchSourceId(3);
  EXPECT_EQ(dirtyChunk->getObuf(), before);
  EXPECT_EQ(bytesOf(*dirtyChunk), d);
  EXPECT_TRUE(log.has("failed;src=3")) << log.text();
  // The test made these reservations itself, so it also cancels them.
  obufCancelReservation(a1);
  obufCancelReservation(a2);
}
