// Descriptors that share blocks, used and freed on four threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "streams/obpool_p.h"
#include "tests/streams/obuf_testutil.h"

namespace {

using namespace obuftest;

// Stresses the block counts and the descriptor record allocator from four threads at once. Each
// worker allocates a buffer, fills it with a seeded pattern, and derives a duplicate, a carved
// front and a copied range that share its blocks. The pieces pass through a bounded queue to
// whichever thread takes them, which checks the bytes and frees the descriptor. After the threads
// are joined, the main thread drains the queue and checks that blocks, records and reservation
// charges are back where they started.
class ObufConcurrencyTest : public PoolTest {};

// A descriptor with the pattern seed and the offset its first byte had in
// the descriptor that was filled.
struct Item {
  vendrix_OBUF* ob;
  unsigned seed;
  size_t offset;
};

// Tracks the live descriptors and hands items between threads; the one mutex guards both
// containers. A descriptor must be adopted before it is put, and leaves through release.
class Exchange {
public:
  // Every record handed out must be new: a second owner means the record
  // allocator gave one element out twice.
  bool adopt(vendrix_OBUF* ob) {
    std::lock_guard<std::mutex> g(m_);
    return live_.insert(ob).second;
  }
  void release(vendrix_OBUF* ob) {
    {
      // Erase before freeing: once freed, the record may be handed to another thread at once, and
      // its adopt would find the old entry and count a false duplicate. The free itself runs
      // outside the lock, so that frees can overlap.
      std::lock_guard<std::mutex> g(m_);
      live_.erase(ob);
    }
    obufFree(ob);
  }
  bool put(Item const& it) {
    std::lock_guard<std::mutex> g(m_);
    // Bounds the memory in flight. An item spans at most 4 blocks, so 48 of them hold at most 192
    // of the 1024.
    if (queue_.size() >= 48) return false;
    queue_.push_back(it);
    return true;
  }
  bool take(Item& it) {
    std::lock_guard<std::mutex> g(m_);
    if (queue_.empty()) return false;
    it = queue_.front();
    queue_.pop_front();
    return true;
  }

private:
  std::mutex m_;
  std::set<vendrix_OBUF*> live_;
  std::deque<Item> queue_;
};

bool holdsPattern(Item const& it) {
  std::vector<uint8_t> bytes = bytesOf(it.ob);
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != pattern(it.seed, it.offset + i)) return false;
  // The loop checks only the bytes that were translated, so a result that is too short has to be
  // caught by its length.
  return bytes.size() == static_cast<size_t>(obufSize(it.ob));
}

TEST_F(ObufConcurrencyTest, FourThreadsShareAndFreeBlocks) {
  constexpr unsigned kPool2 = 2, kBlocks2 = 1024, kBlock2 = 4096;
  configure(kPool2, kBlocks2, kBlock2, mem2_);
  // A reservation of 0 bytes still has its own entry, so odd rounds charge that entry and even
  // rounds charge entry 0.
  vendrix_obAllocationId_t reserved = obufReserveMemory(kPool2, 0);
  ASSERT_NE(reserved, 0u);
  unsigned records = obObufFastpool->handedOut;
  Exchange ex;
  std::atomic<int> twice{0}, corrupt{0}, failed{0};

  auto worker = [&](unsigned thread) {
    // Seeded by the thread number, so sizes and cuts repeat from run to run and only the
    // interleaving varies.
    std::mt19937 rng(thread);
    for (unsigned round = 0; round < 1500; ++round) {
      unsigned seed = thread * 100000 + round;
      int size = 1 + static_cast<int>(rng() % (3 * kBlock2 + 100));
      vendrix_OBUF* a = obufAllocate(round % 2 ? reserved : id(kPool2), size);
      if (a == nullptr) {
        ++failed;
        continue;
      }
      if (!ex.adopt(a)) ++twice;
      fill(a, seed);
      vendrix_OBUF* dup = obufDup(a);
      // The range includes 0 and size, so the front or the rest may be empty.
      int cut = static_cast<int>(rng() % (size + 1));
      vendrix_OBUF* front = obufCarve(a, cut);
      // Copied from dup because a has already lost its front. The range stays inside: size 100
      // gives bytes 33 to 82.
      vendrix_OBUF* mid = obufCopy(dup, size / 3, size / 2);
      Item made[] = {{a, seed, static_cast<size_t>(cut)}, {dup, seed, 0}, {front, seed, 0},
                     {mid, seed, static_cast<size_t>(size / 3)}};
      // Starts at 1 because a was adopted before it was filled.
      for (size_t i = 1; i < 4; ++i)
        if (made[i].ob != nullptr && !ex.adopt(made[i].ob)) ++twice;
      // Hand most on to other threads; free the rest here.
      for (Item const& it : made) {
        if (it.ob == nullptr) continue;
        if (!ex.put(it)) {
          if (!holdsPattern(it)) ++corrupt;
          ex.release(it.ob);
        }
      }
      Item other;
      for (int i = 0; i < 4 && ex.take(other); ++i) {
        if (!holdsPattern(other)) ++corrupt;
        ex.release(other.ob);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  Item rest;
  while (ex.take(rest)) {
    if (!holdsPattern(rest)) ++corrupt;
    ex.release(rest.ob);
  }

  EXPECT_EQ(twice, 0);
  EXPECT_EQ(corrupt, 0);
  EXPECT_EQ(failed, 0) << "the pool is large enough for every allocation";
  EXPECT_EQ(obObufFastpool->handedOut, records);
  EXPECT_EQ(freeBytes(kPool2), kBlocks2 * kBlock2);
  obPool_t* p = obPoolFind(kPool2);
  ASSERT_NE(p, nullptr);
  int counted = 0;
  for (unsigned i = 0; i < p->blockCount; ++i) counted += p->counts[i] != 0;
  EXPECT_EQ(counted, 0) << "every block count back at 0";
  EXPECT_EQ(obufReservationLeft(reserved), 0) << "every block charged back";
  EXPECT_EQ(obufReservationLeft(id(kPool2)), 0);
  obufCancelReservation(reserved);
}

}  // namespace
