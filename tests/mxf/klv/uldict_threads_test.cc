// The dictionary shared between threads: insertions of keys met in files
// (and of registered prefixes that replace implied nodes) while other
// threads search it and ask for out-of-range names.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"
#include "mxf_testutil.h"

namespace uldict_threads_test_detail {

// Inserter t owns the slots whose index leaves remainder t modulo this count, so 8 inserters with
// 150 keys each share 1200 slots.
constexpr int kInserters = 8;
constexpr int kSearchers = 8;
constexpr int kNamers = 4;
constexpr int kKeysEach = 150;

// The key is written before the threads start and only read afterwards; ready is the one field
// that changes while they run. The atomic member cannot be moved, which is why the slots sit
// behind unique_ptr in a growing vector.
struct Slot {
  SmpteTypes::UL key;
  std::atomic<bool> ready{false};
};

}  // namespace uldict_threads_test_detail

TEST(UlDictThreadsTest, InsertionsBesideSearchesAndNames) {
  using namespace uldict_threads_test_detail;
  MxfDataInit::ensureInit();
  SmpteTypes::ULNode* preface = MxfDataInit::getNode(MxfTypes::Preface);
  ASSERT_NE(nullptr, preface);
  SmpteTypes::UL prefaceKey = mxftest::label("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.2f.00");

  std::vector<std::unique_ptr<Slot>> slots;
  for (int i = 0; i < kInserters * kKeysEach; ++i) {
    slots.push_back(std::make_unique<Slot>());
    slots.back()->key = mxftest::freshKey(static_cast<unsigned char>(0x40 + i % kInserters));
  }
  std::atomic<int> started{0};
  // Searchers and namers loop until this falls to zero, so their work overlaps the insertions.
  // Their do-while loops give each at least one pass even if the inserters finish first.
  std::atomic<int> inserting{kInserters};
  std::atomic<int> failures{0};
  // A start barrier: each thread counts itself, then yields until all 20 are counted. The sum in
  // the loop must match the threads launched below; with fewer launched, none would ever leave it.
  auto waitAll = [&] {
    started.fetch_add(1);
    while (started.load() < kInserters + kSearchers + kNamers) std::this_thread::yield();
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kInserters; ++t) {
    threads.emplace_back([&, t] {
      waitAll();
      // The stride keeps the inserters' slots disjoint: thread 3 takes 3, 11, 19 and so on up to
      // 1195.
      for (int i = t; i < kInserters * kKeysEach; i += kInserters) {
        Slot& s = *slots[i];
        SmpteTypes::UL::Label bytes = s.key.getLabel();
        KlvBuffer b(bytes.octet, 16, KlvBuffer::filledData, MediaAgent());
        SmpteTypes::UL ul;
        if (!SmpteTypes::decodeUL(b, ul)) failures.fetch_add(1);
        // Pairs with the searchers' acquire load. It must follow decodeUL, so that a searcher
        // seeing true may count a missing key as a failure.
        s.ready.store(true, std::memory_order_release);
        // Every tenth key also gets a registered 12-octet prefix, which
        // replaces the implied node that searches may be standing on.
        if (i % 10 == 0) {
          SmpteTypes::ULNode* prefix = new SmpteTypes::ULNode(SmpteTypes::leafNode);
          static_cast<SmpteTypes::UL&>(*prefix) = SmpteTypes::UL(s.key, 12);
          // Assigning a UL resets the length to 16 octets, so the 12 has to be set after the
          // assignment and before the insertion.
          prefix->setSize(12);
          // A refused prefix was not linked, so this thread still holds it and has to hand it over
          // itself.
          if (!SmpteTypes::dict()->insertChild(prefix)) SmpteTypes::DictRoot::retire(prefix);
        }
      }
      inserting.fetch_sub(1);
    });
  }
  for (int t = 0; t < kSearchers; ++t) {
    threads.emplace_back([&, t] {
      waitAll();
      unsigned i = static_cast<unsigned>(t);
      do {
        if (SmpteTypes::lookupUL(prefaceKey) != preface) failures.fetch_add(1);
        Slot& s = *slots[i % slots.size()];
        if (s.ready.load(std::memory_order_acquire)) {
          SmpteTypes::ULNode* n = SmpteTypes::dict()->find(s.key);
          // Either answer passes: the full leaf, or a 12-octet prefix, since labels compare equal
          // over the shorter length.
          if (!n || !(*n == s.key)) failures.fetch_add(1);
        }
        // 7 shares no factor with 1200, so a searcher reaches every slot in 1200 passes; from 0 it
        // goes 7, 14 up to 1197, then wraps to 4.
        i += 7;
      } while (inserting.load() > 0);
    });
  }
  for (int t = 0; t < kNamers; ++t) {
    threads.emplace_back([&, t] {
      waitAll();
      int n = 0;
      do {
        // The ids of two namers stay apart for 100000 passes (thread 2 asks for 205000, 205001 and
        // so on), so text meant for another thread would show as a mismatch.
        int id = 5000 + t * 100000 + n++;
        std::string expect = "KnownLabel=" + std::to_string(id) + " out of bounds";
        if (expect != MxfTypes::getName(static_cast<MxfTypes::KnownLabel>(id))) failures.fetch_add(1);
        unsigned set = 0x80 + static_cast<unsigned>(t);
        std::string expectSet = "Set=" + std::to_string(set) + " out of bounds";
        if (expectSet != SmpteTypes::getName(static_cast<SmpteTypes::GroupType>(set))) failures.fetch_add(1);
      } while (inserting.load() > 0);
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(0, failures.load());
  for (auto const& s : slots) {
    SmpteTypes::UL key = s->key;
    SmpteTypes::ULNode* n = SmpteTypes::dict()->find(key);
    ASSERT_NE(nullptr, n);
    EXPECT_TRUE(*n == key);
    // The key's own leaf, or the registered prefix that now answers it.
    if (n->getNKeyBytes() == 16) {
      EXPECT_EQ(mxftest::text(key), n->getName());
    } else {
      EXPECT_EQ(12u, n->getNKeyBytes());
    }
  }
}
