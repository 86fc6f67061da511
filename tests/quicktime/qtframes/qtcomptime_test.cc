// The composition-offset table: its file cases, capacity, damaged runs,
// checkpoints and seeds, the disk iterator on a growing table, and the
// composition shift atom.
#include <gtest/gtest.h>

#include "qtframes_testutil.h"

using namespace qtframestest;
using qttest::encoded;

namespace qtcomptime_test_detail {

// Checks how the composition-offset table turns runs of offsets into samples with a type and an
// anchor, and how it stores, grows and mends those runs. A test either reads the table from atoms
// built as bytes or creates an empty one under a track's "stbl", then asks it by sample or by run.
// Looking up a sample leaves checkpoints that seeds are made from, so the order of calls matters
// in the seed test. The last test covers the composition shift atom, which gathers the range of
// the offsets.
unsigned const tps = 512;

QtAtomCompTime const* cttsIn(QtAtomRoot const& root) { return tableIn<QtAtomCompTime>(root, "ctts"); }

// Explicit offsets: samples 0..n-1 whose offsets change runs - 1 times.
void recordRuns(QtAtomCompTime const& ctts, QtAtomCompShift const& cslg, unsigned n, unsigned runs) {
  for (unsigned s = 0; s < n; ++s) {
    // The first runs - 1 samples alternate 0, 1, 0, ... and the rest take the value the last of
    // them did not have. With runs = 10, samples 0 to 8 end on 0 and samples 9 onwards share 1,
    // giving ten runs. Needs n >= runs.
    int off = s + 1 < runs ? static_cast<int>(s % 2) : static_cast<int>(1 - (runs - 2) % 2);
    ctts.appendSample(s, infoOf('P', off), tps, &cslg);
  }
}

}  // namespace qtcomptime_test_detail

using namespace qtcomptime_test_detail;

TEST(QtCompTime, TheCasesOfTheTable) {
  struct Row {
    char const* name;
    std::vector<CttsRun> runs;
    unsigned room;
    // The count written into the atom, -1 for the true one. The last row claims 3 runs in bytes
    // for 2, and the table must come up empty with room for 16.
    long long count;
    unsigned entries, capacity;
    bool paged;
    // 16 bytes of header, version and count, plus 8 per run of capacity: 16 + 3 * 8 = 40 and 16 +
    // 16 * 8 = 144. A paged table encodes just the 16, without its runs.
    unsigned encodedSize;
  } const rows[] = {
      {"3 runs in room for 3", {{1, 512}, {1, 1536}, {2, 0}}, 3, -1, 3, 3, false, 40},
      {"3 runs in room for 16, with headroom", {{1, 512}, {1, 1536}, {2, 0}}, 16, -1, 3, 16, false, 144},
      {"3 runs in room for 20 are paged", {{1, 512}, {1, 1536}, {2, 0}}, 20, -1, 3, 20, true, 16},
      {"negative offsets", {{1, 0}, {1, 1024}, {2, -512}}, 3, -1, 3, 3, false, 40},
      {"a count the atom cannot hold", {{1, 512}, {1, 1536}}, 2, 3, 0, 16, false, 144},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = cttsOf(r.runs, r.room, r.count);
    auto root = trackWith(stszOf(10) + bytes);
    auto const* ctts = cttsIn(*root);
    ASSERT_TRUE(ctts);
    EXPECT_EQ(r.entries, ctts->getNumEntries());
    EXPECT_EQ(r.capacity, ctts->getCapacity());
    EXPECT_EQ(r.paged, ctts->isPaged());
    // Also keeps runs[2] from being read in the last row, which has two runs.
    if (r.entries) {
      EXPECT_EQ(static_cast<uint32_t>(r.runs[2].offset), ctts->getRun(2, nullptr).offset);
    }
    std::string out = encoded(*ctts);
    EXPECT_EQ(r.encodedSize, out.size());
    if (!r.paged && r.count < 0 && r.room == r.runs.size()) {
      EXPECT_EQ(bytes, out);
    }
  }
}

TEST(QtCompTime, CapacityFollowsTheRunRate) {
  struct Row {
    char const* name;
    unsigned samples, runs;
    // 1000 * 2/3 rounds up to 667. At rate 0.1 about 100 would do, but the table already has 400.
    unsigned capacity;  // after setCapacity(1000)
  } const rows[] = {
      {"10 runs after 50 samples: 2/3 under 100 samples", 50, 10, 667},
      {"160 runs after 300 samples: 0.53 counts as 2/3", 300, 160, 667},
      {"300 runs after 300 samples: rate 1", 300, 300, 1000},
      {"30 runs after 300 samples: rate 0.1", 300, 30, 400},  // never below the capacity
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = trackWith(stszOf(1000) + sttsOf(1000, tps));
    BaseQtAtom const* stbl = stblOf(*root);
    auto* cslg = new QtAtomCompShift(stbl);
    auto* ctts = new QtAtomCompTime(stbl);
    // With no samples recorded there is no rate yet, so the capacity is taken as given.
    ctts->setCapacity(400);
    EXPECT_EQ(400u, ctts->getCapacity());
    EXPECT_TRUE(ctts->isPaged());
    recordRuns(*ctts, *cslg, r.samples, r.runs);
    ASSERT_EQ(r.runs, ctts->getNumEntries());
    ctts->setCapacity(1000);
    EXPECT_EQ(r.capacity, ctts->getCapacity());
  }
}

TEST(QtCompTime, EmptyRunsAreReportedOnceForTheLowestIndex) {
  auto root = trackWith(stszOf(20) + sttsOf(20, tps) + syncOf("stss", {1}) +
                        cttsOf({{2, 512}, {0, 77}, {1, 512}, {0, 99}, {3, 512}}));
  auto const* ctts = cttsIn(*root);
  ASSERT_TRUE(ctts);
  std::string out = vxtest::captured([&] {
    QtAtomCompTime::DiskEntry e;
    // An empty run is replaced by one of count 1 and offset 0. Run 3 is reported first, then run 1
    // because its index is lower; asking for either again adds no message.
    EXPECT_FALSE(ctts->badDiskEntry(3, e));
    EXPECT_EQ(1u, e.count);
    EXPECT_EQ(0u, e.offset);
    EXPECT_FALSE(ctts->badDiskEntry(1, e));
    EXPECT_FALSE(ctts->badDiskEntry(3, e));
    EXPECT_FALSE(ctts->badDiskEntry(1, e));
  });
  EXPECT_EQ(1u, vxtest::countOf(out, "ctts[3 of 4].cnt=0,"));
  EXPECT_EQ(1u, vxtest::countOf(out, "ctts[1 of 4].cnt=0,"));
  EXPECT_EQ(2u, vxtest::countOf(out, ".cnt=0,"));
  // The legacy walk meets them, and reports none again.
  DebugBits legacy(quicktimeLegacyDbg, 1u << qtLegacyOldCttsLookup);
  out = vxtest::captured([&] { EXPECT_TRUE(ctts->rebuildAbs(5, nullptr)); });
  EXPECT_EQ(0u, vxtest::countOf(out, ".cnt=0,"));
}

TEST(QtCompTime, CheckpointsAndSeeds) {
  std::string tables = stszOf(40000) + sttsOf(40000, tps) + syncOf("stss", {1}) + cttsOf({{40000, 512}});
  auto root = trackWith(tables);
  auto const* ctts = cttsIn(*root);
  ASSERT_TRUE(ctts);
  // This lookup at the end of the track fills the checkpoints on its way, one per 256 samples:
  // 40000 / 256 = 156.25, so 157 with the one at 0.
  QtAtomCompTime::Sample last = ctts->getSample(39999, nullptr);
  EXPECT_EQ(codingP, last.type);
  EXPECT_EQ(39998u, last.anchor);
  ASSERT_EQ(157u, ctts->sparse().size());
  for (unsigned k = 0; k < 157; ++k) {
    ASSERT_TRUE(ctts->sparse()[k].isValid()) << k;
    EXPECT_EQ(256 * k, ctts->sparse()[k].sample);
  }
  // The seed is a coarser copy, one entry per 64 checkpoints: 64 * 256 = 16384, which gives
  // samples 0, 16384 and 32768.
  QtAtomCompTime::SparseSeed seed = ctts->getSeed(40000);
  EXPECT_EQ(3u, seed.nEntries);
  EXPECT_EQ(3u, seed.count);
  EXPECT_EQ(16384u, seed.interval);
  EXPECT_EQ(16384u, seed.entries[1].sample);
  EXPECT_EQ(32768u, seed.entries[2].sample);
  // A seed made for a shorter track grows rather than being overrun.
  auto root2 = trackWith(tables);
  auto const* grown = cttsIn(*root2);
  (void)grown->getSeed(100);
  (void)grown->getSample(39999, nullptr);
  // The first seed was sized for 100 samples; by now the checkpoints reach 39936, so it must have
  // grown to three entries.
  QtAtomCompTime::SparseSeed const& big = grown->getSeed(0);
  EXPECT_EQ(3u, big.count);
  EXPECT_EQ(seed, big);
  // A fresh table takes the seed: 129 checkpoints, 0, 64 and 128 valid.
  auto root3 = trackWith(tables);
  auto const* fresh = cttsIn(*root3);
  fresh->setSeed(seed);
  // The last seed entry is checkpoint 32768 / 256 = 128, so the list needs 129 places; those
  // between the seeded ones stay invalid.
  ASSERT_EQ(129u, fresh->sparse().size());
  unsigned valid = 0;
  for (auto const& cp : fresh->sparse()) valid += cp.isValid();
  EXPECT_EQ(3u, valid);
  EXPECT_TRUE(fresh->sparse()[128].isValid());
  EXPECT_EQ(last, fresh->getSample(39999, nullptr));
  // Sample 20000 lies between two seeded checkpoints, and the answer must match the table that
  // walked from the start.
  EXPECT_EQ(ctts->getSample(20000, nullptr), fresh->getSample(20000, nullptr));
}

TEST(QtCompTime, TheIteratorWaitsOnARunNotWrittenYet) {
  // Two runs are written in room for 20, so a third can be added while the iterator is in use.
  auto root = trackWith(stszOf(100) + sttsOf(100, tps) + cttsOf({{1, 512}, {1, 512}}, 20));
  auto const* ctts = cttsIn(*root);
  ASSERT_TRUE(ctts);
  QtAtomCompTime::DiskIterator it(ctts, 0, nullptr);
  EXPECT_TRUE(it++);
  EXPECT_EQ(1u, it.getSample());
  EXPECT_FALSE(it++);  // onto run 2, not written
  EXPECT_EQ(2u, it.getSample());
  // A failed step leaves the iterator at sample 2, so it can be retried without skipping a sample.
  EXPECT_FALSE(it++);
  EXPECT_EQ(2u, it.getSample());
  QtAtomCompTime::DiskEntry run;
  // Two samples, 2 and 3, at offset 0. Once the run exists, the next step moves on to sample 3.
  run.set(2, 0);
  ASSERT_TRUE(ctts->addDiskEntry(run, 2));
  EXPECT_TRUE(it++);
  EXPECT_EQ(3u, it.getSample());
  EXPECT_EQ(2u, it.getDiskIdx());
  EXPECT_EQ(1u, it.getAnchor());  // a B-frame of the anchor at sample 1
}

TEST(QtCompShift, FieldsDeltasAndComparison) {
  auto root = trackWith(stszOf(1) + full("cslg", be(512, 4) + be(static_cast<uint32_t>(-512), 4) + be(1024, 4) +
                                                     be(0, 4) + be(7, 4)));
  auto const* cslg = tableIn<QtAtomCompShift>(*root, "cslg");
  ASSERT_TRUE(cslg);
  EXPECT_EQ(512u, cslg->getShift());
  EXPECT_EQ(-512, cslg->getLeastDelta());
  EXPECT_EQ(1024, cslg->getGreatestDelta());
  EXPECT_EQ(7u, cslg->getEndTime());
  // A new atom: 32 bytes, five zero fields.
  auto* fresh = new QtAtomCompShift(stblOf(*root));
  EXPECT_EQ(full("cslg", std::string(20, '\0')), encoded(*fresh));
  struct Row {
    int delta, duration;
    int least, greatest;
    unsigned end;
  } const rows[] = {{0, 512, 0, 0, 512}, {-512, 512, -512, 0, 1024}, {1024, 512, -512, 1024, 1536},
                    {100, 512, -512, 1024, 2048}};
  for (Row const& r : rows) {
    // The rows build on each other in one atom: the range starts at 0 to 0 and only widens, so 100
    // changes nothing, while the end time adds up the durations, 4 * 512 = 2048.
    fresh->update(r.delta, r.duration);
    EXPECT_EQ(r.least, fresh->getLeastDelta());
    EXPECT_EQ(r.greatest, fresh->getGreatestDelta());
    EXPECT_EQ(r.end, fresh->getEndTime());
  }
  // Equal fields under different flags compare equal.
  std::string fields = be(512, 4) + be(0, 4) + be(0, 4) + be(0, 4) + be(0, 4);
  auto a = trackWith(stszOf(1) + qttest::atom("cslg", be(0, 4) + fields));
  auto b = trackWith(stszOf(1) + qttest::atom("cslg", be(5, 4) + fields));
  EXPECT_TRUE(*tableIn<QtAtomCompShift>(*a, "cslg") == *tableIn<QtAtomCompShift>(*b, "cslg"));
  // Both have shift 512, so the difference must be found in the later fields.
  EXPECT_FALSE(*tableIn<QtAtomCompShift>(*a, "cslg") == *cslg);
}
