// An index entry array used by two reader threads (holding the indexer's
// lock, as the indexer does) while a third pages its entries out and back
// in without that lock: every entry read equals the file's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377index.h"
#include "mxfindex_testutil.h"

namespace mxfindexthreads_test_detail {

using M = MxfTypes;

struct Shared {
  MxfIndexTableNode* seg = nullptr;
  std::vector<mxfindextest::Entry> const* want = nullptr;
  std::mutex indexerLock;
  std::atomic<unsigned> ready{0};
  std::atomic<bool> stop{false};
  std::atomic<unsigned> reads{0};
  std::atomic<unsigned> wrong{0};

  void waitForAll() {
    ready.fetch_add(1);
    while (ready.load() < 3) std::this_thread::yield();
  }
  void read(unsigned seed) {
    std::minstd_rand rng(seed);
    waitForAll();
    while (!stop.load()) {
      unsigned i = rng() % want->size();
      unsigned long long offset;
      unsigned flags, slice;
      {
        std::lock_guard<std::mutex> hold(indexerLock);
        M::IndexEntryCodec const* e = seg->getIndexEntry(MediaAgent(), i, M::permRead);
        if (!e) {
          wrong.fetch_add(1);
          continue;
        }
        offset = e->getStreamOff();
        flags = e->getFlags();
        slice = e->getSliceOff(0);
      }
      mxfindextest::Entry const& w = (*want)[i];
      if (offset != w.offset || flags != w.flags || slice != w.slices[0]) wrong.fetch_add(1);
      reads.fetch_add(1);
    }
  }
};

}  // namespace mxfindexthreads_test_detail

TEST(MxfIndexThreadsTest, ReadersWhilePagedOutAndIn) {
  using namespace mxfindexthreads_test_detail;
  mxfindextest::Segment s;
  s.slices = 1;
  s.duration = 2000;
  s.entries = mxfindextest::evenEntries(2000, 4096, 7919);
  for (unsigned i = 0; i < s.entries.size(); ++i) s.entries[i].slices = {100 + i};
  mxfindextest::IndexFile file = mxfindextest::fileWith({s});
  MxfIo io(mxfnodetest::memFile(file.bytes), MediaAgent());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  auto segs = mxfindextest::segmentsOf(root.get());
  ASSERT_EQ(1u, segs.size());
  MxfIndexAryValue* ary = segs[0]->getIndexAry(false);
  ASSERT_NE(nullptr, ary);
  ASSERT_EQ(2000u, ary->size());

  Shared sh;
  sh.seg = segs[0];
  sh.want = &s.entries;
  unsigned pagedOut = 0, pagedIn = 0, rounds = 0;
  std::thread a([&] { sh.read(1); });
  std::thread b([&] { sh.read(2); });
  std::thread pager([&] {
    sh.waitForAll();
    // At least 400 rounds, and on until the readers have read a while.
    for (unsigned round = 0; round < 400 || sh.reads.load() < 2000; ++round, ++rounds) {
      pagedOut += ary->releaseFreeableMem() != 0;
      if (VexmarPosix::JMutex* held = ary->pageIn()) {
        ++pagedIn;
        held->unlock();
      }
      // Let the readers meet the entries paged out, too.
      if (round % 2) ary->releaseFreeableMem();
      std::this_thread::yield();
    }
    sh.stop.store(true);
  });
  pager.join();
  a.join();
  b.join();
  EXPECT_EQ(0u, sh.wrong.load());
  EXPECT_GT(sh.reads.load(), 0u);
  EXPECT_GT(pagedOut, 0u);
  EXPECT_EQ(rounds, pagedIn);
  for (unsigned i = 0; i < 2000; i += 199)
    EXPECT_EQ(s.entries[i].offset, segs[0]->getIndexEntry(MediaAgent(), i, M::permRead)->getStreamOff()) << i;
}
