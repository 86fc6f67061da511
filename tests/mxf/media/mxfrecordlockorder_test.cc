// The order in which a thread takes the locks of a file being written:
// each stream's indexer lock by the indexer's place in the root, then the
// media object's lock. Test builds check it: a thread about to wait against
// that order stops the program, naming both locks; trying a lock (which
// never waits), taking a held one again and the locks of another file are
// not held against it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mxfrecord_testutil.h"

namespace mxfrecordlockorder_test_detail {

// A new file with two streams, none of their locks held.
struct TwoStreamFile {
  explicit TwoStreamFile(std::string const& path)
      : fp(new FsFileIO("lockorder", path.c_str(), BasicIOTypes::cr)), root(new MxfRootNode(fp, nullptr, true)) {
    for (MxfIndexer*& ix : streams) {
      ix = root->addLockedEncodeIndexer(true);
      ix->getLok().unlock();
    }
  }
  MxfIndexer::Lock& lok(unsigned i) const { return streams[i]->getLok(); }
  // The media object's lock, as the growth takes it.
  void lockObject() {
    VexmarPosix::lockRanked(obj, MxfIndexer::objectLockRank(*root));
    ++objectHeld;
  }
  void unlockObject() {
    VexmarPosix::unlockRanked(obj);
    --objectHeld;
  }
  void releaseAll() {
    while (objectHeld) unlockObject();
    for (MxfIndexer* ix : streams)
      while (ix->getLok().isLockedTask()) ix->getLok().unlock();
  }

  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  MxfIndexer* streams[2] = {nullptr, nullptr};
  mxfrecordtest::ObjLock obj;
  unsigned objectHeld = 0;
};

// Takes locks as a case says, with f and other two files of two streams
// each; what it holds is released after it.
struct OrderCase {
  char const* what;
  std::function<void(TwoStreamFile& f, TwoStreamFile& other)> take;
  char const* dies;  // the message that stops the program, or null
};

OrderCase const kOrderCases[] = {
    // The deadlock of two growing streams: the second stream holds its own
    // lock and waits for every indexer's, the first one's among them.
    {"a stream waits for all indexers while holding its own",
     [](TwoStreamFile& f, TwoStreamFile&) {
       f.lok(1).lock();
       f.root->lockIndexers();
     },
     "waiting for indexer lock \\(rank 1, 0x[0-9a-f]+\\) while holding indexer lock \\(rank 2, "},
    {"a stream's lock under the media object's",
     [](TwoStreamFile& f, TwoStreamFile&) {
       f.lockObject();
       f.lok(0).lock();
     },
     "waiting for indexer lock \\(rank 1, 0x[0-9a-f]+\\) while holding media object lock \\(rank 1000, "},
    {"the media object's lock again under the indexers' after it",
     [](TwoStreamFile& f, TwoStreamFile&) {
       f.lok(1).lock();
       f.lockObject();
       f.unlockObject();
       f.lok(0).lock();
     },
     "waiting for indexer lock \\(rank 1, 0x[0-9a-f]+\\) while holding indexer lock \\(rank 2, "},
    // The growth's order: own lock, the others tried in the root's order,
    // then the media object's.
    {"own lock, the others tried, then the object's",
     [](TwoStreamFile& f, TwoStreamFile&) {
       f.lok(1).lock();
       EXPECT_TRUE(f.lok(0).trylock());
       EXPECT_TRUE(f.lok(1).trylock());
       f.lockObject();
     },
     nullptr},
    {"the first stream's lock, then all in the root's order, then the object's",
     [](TwoStreamFile& f, TwoStreamFile&) {
       f.lok(0).lock();
       f.root->lockIndexers();
       f.lockObject();
       f.lok(1).lock();
     },
     nullptr},
    {"all let go, then taken again from the first",
     [](TwoStreamFile& f, TwoStreamFile&) {
       f.lok(1).lock();
       f.lok(1).unlock();
       f.root->lockIndexers();
     },
     nullptr},
    {"another file's locks are not ordered with this file's",
     [](TwoStreamFile& f, TwoStreamFile& other) {
       f.lok(1).lock();
       other.lok(0).lock();
       f.lockObject();
       other.root->lockIndexers();
     },
     nullptr},
};

}  // namespace mxfrecordlockorder_test_detail

TEST(MxfRecordLockOrderDeathTest, WaitingAgainstTheFilesLockOrderStopsTheProgram) {
  using namespace mxfrecordlockorder_test_detail;
#ifndef VX_LOCK_ORDER_CHECK
  GTEST_SKIP() << "the lock order is checked in test builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vxtest::TempDir dir;
  for (OrderCase const& c : kOrderCases) {
    SCOPED_TRACE(c.what);
    TwoStreamFile f(dir / "f.mxf"), other(dir / "other.mxf");
    if (c.dies) {
      EXPECT_DEATH(c.take(f, other), c.dies);
    } else {
      c.take(f, other);
      EXPECT_TRUE(f.lok(0).isLockedTask() || f.lok(1).isLockedTask());
      f.releaseAll();
      other.releaseAll();
    }
  }
}
