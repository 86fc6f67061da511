// Setting up the index of a stream being written: the element slots, the
// slices and their delta entries, the decision for a constant edit-unit
// size, padded slots on the KLV grid, and the first segment of essence
// inside the file and of external essence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxfindexbuild_testutil.h"
#include "mxfindexfind_testutil.h"
#include "vxtest.h"

namespace mxfindexbuild_test_detail {

using M = MxfTypes;
using mxfindexbuildtest::Elem;
using mxfindexbuildtest::WrittenFile;

struct Summary {
  unsigned delta, slice, offset;
  bool newSlice;
};
struct Delta {
  unsigned slice;
  bool reordered;
  unsigned offset;
};

}  // namespace mxfindexbuild_test_detail

TEST(MxfIndexBuildTest, SlotsSlicesAndDeltaEntries) {
  using namespace mxfindexbuild_test_detail;
  using namespace mxfindexbuildtest;
  struct Case {
    char const* name;
    unsigned kag;
    bool padToCbe;
    std::vector<Elem> elems;
    bool allCbe;
    std::vector<Summary> summaries;
    std::vector<unsigned> padSizes;
    std::vector<Delta> deltas;   // none: no delta array
    unsigned unitSize;           // of a constant-size stream
    unsigned slices;
  } const cases[] = {
      {"one element of constant size", 0, false, {{kVideo, M::picEsElem, M::alwaysCbe, 1000}}, true,
       {{0, 0, 0, true}}, {0}, {}, 1000, 0},
      {"reordered video and two sounds of constant size",
       0,
       false,
       {{kVideo, M::picEsElem, M::alwaysVbe, 5000, true},
        {kAudio1, M::auEsElem, M::alwaysCbe, 1920},
        {kAudio2, M::auEsElem, M::alwaysCbe, 1920}},
       false,
       {{0, 0, 0, true}, {1, 1, 0, true}, {2, 1, 1940, false}},
       {0, 0, 0},
       {{0, true, 0}, {1, false, 0}, {1, false, 1940}},
       0,
       1},
      // size + 40 = 1040, then 496 more to end the slot on the 512 grid.
      {"padded without a slot size", 512, false, {{kVideo, M::picEsElem, M::cbeIfPadded, 1000, false, true}}, true,
       {{0, 0, 0, true}}, {1536}, {}, 1536, 0},
      {"padded to constant size for the file",
       512,
       true,
       {{kVideo, M::picEsElem, M::cbeIfPadded, 1000}, {kAudio1, M::auEsElem, M::cbeIfPadded, 1920}},
       true,
       {{0, 0, 0, true}, {1, 0, 1536, false}},
       {1536, 2048},
       {{0, false, 0}, {0, false, 1536}},
       3584,
       0},
      {"a variable element between constant ones",
       0,
       false,
       {{kVideo, M::picEsElem, M::alwaysCbe, 100},
        {kAudio1, M::auEsElem, M::alwaysVbe, 200},
        {kAudio2, M::auEsElem, M::alwaysCbe, 300}},
       false,
       {{0, 0, 0, true}, {1, 0, 120, false}, {2, 1, 0, true}},
       {0, 0, 0},
       {{0, false, 0}, {0, false, 120}, {1, false, 0}},
       0,
       1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    WrittenFile f(true, c.kag);
    f.root->setPadToCbe(c.padToCbe);
    f.ix->setItemOrder(M::ItemOrder(M::ItemIndex(1), M::ItemIndex(2)));
    ASSERT_TRUE(f.addElems(c.elems));
    bool const ok = f.ix->initInternalIndex();
    // A variable-size stream's segment takes its room from the growth of
    // the index, which may refuse it in this build: the layout is done by
    // then.
    if (c.allCbe) {
      EXPECT_TRUE(ok);
    }
    EXPECT_EQ(c.allCbe, f.ix->isAllCbe());
    M::ElemInfoXtraVec const& elems = f.ix->getElemInfoVec();
    auto& summaries = MxfIndexerTestAccess::deltas(*f.ix);
    ASSERT_EQ(c.summaries.size(), summaries.size());
    for (unsigned i = 0; i < summaries.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(c.summaries[i].delta, summaries[i].deltaIndex);
      EXPECT_EQ(c.summaries[i].slice, summaries[i].slice);
      EXPECT_EQ(c.summaries[i].offset, summaries[i].sliceOffset);
      EXPECT_EQ(c.summaries[i].newSlice, summaries[i].newSlice);
      EXPECT_EQ(c.padSizes[i], elems[i].padSize);
      EXPECT_EQ(c.padSizes[i] != 0, elems[i].padded);
      EXPECT_EQ(i, elems[i].deltaIdx);
    }
    EXPECT_EQ(c.slices, f.ix->getSliceCount());
    MxfDeltaAryValue* delta = f.segment->getDeltaAry(false);
    if (c.deltas.empty()) {
      EXPECT_EQ(nullptr, delta);
    } else {
      ASSERT_NE(nullptr, delta);
      ASSERT_EQ(c.deltas.size(), delta->size());
      for (unsigned i = 0; i < delta->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.deltas[i].slice, (*delta)[i].getSlice());
        EXPECT_EQ(c.deltas[i].reordered, (*delta)[i].reordered());
        EXPECT_EQ(c.deltas[i].offset, (*delta)[i].getSliceOff());
      }
      // Set up again, the array is filled afresh, not extended.
      EXPECT_TRUE(f.ix->createDeltaAry(f.segment));
      EXPECT_EQ(c.deltas.size(), f.segment->getDeltaAry(false)->size());
    }
    EXPECT_EQ(M::Rational(25, 1), f.segment->getEditRate());
    if (c.allCbe) {
      EXPECT_EQ(c.unitSize, f.segment->getEditUnitSize());
      EXPECT_EQ(c.unitSize, f.ix->getEditUnitSize());
      ASSERT_NE(nullptr, f.gc->getPageInfo());
      EXPECT_EQ(c.unitSize, f.gc->getPageInfo()->getEditUnitSize());
      EXPECT_FALSE(f.segment->hasIndexAry());
    } else {
      EXPECT_EQ(c.slices, f.segment->getNSlices());
      EXPECT_EQ(0u, f.segment->getEditUnitSize());
      EXPECT_TRUE(f.segment->hasIndexAry());
    }
  }
}

// A stream whose every edit unit has one size: the constant strategies,
// no entries, and only durations change as edit units become final.
TEST(MxfIndexBuildTest, ConstantSizeStreamOnlyMovesDurations) {
  using namespace mxfindexbuild_test_detail;
  using namespace mxfindexbuildtest;
  WrittenFile f;
  ASSERT_TRUE(f.addElems({{kVideo, M::picEsElem, M::alwaysCbe, 1000}}));
  ASSERT_TRUE(f.ix->initInternalIndex());
  f.ix->createComplete();
  EXPECT_TRUE(f.ix->findsWith(&MxfIndexer::findLokdCbe));
  for (unsigned long long eu : {0ull, 1ull, 2ull}) {
    M::GcOffsetEvent ev(f.gc, MediaAgent(), eu, 0, eu * 1000, 5000 + eu * 1000, 0, 1000, 0, M::S12MTimecode(), 1);
    EXPECT_TRUE(f.ix->updateIndexLokd(ev));
    EXPECT_EQ(static_cast<long long>(eu + 1), f.segment->getDuration());
    EXPECT_EQ(eu + 1, f.ix->getElemInfoVec()[0].duration);
  }
  // An earlier edit unit made final again moves nothing back.
  M::GcOffsetEvent again(f.gc, MediaAgent(), 1, 0, 1000, 6000, 0, 1000, 0, M::S12MTimecode(), 1);
  EXPECT_TRUE(f.ix->updateIndexLokd(again));
  EXPECT_EQ(3, f.segment->getDuration());
  EXPECT_EQ(3, f.ix->getDuration());
  EXPECT_FALSE(f.segment->hasIndexAry());
  EXPECT_EQ(nullptr, f.segment->getDeltaAry(false));
  EXPECT_EQ(1000u, f.segment->getEditUnitSize());
}

// What the set-up needs: the stream's container, segment, container data
// and descriptor.
TEST(MxfIndexBuildTest, InternalSetUpNeedsItsStream) {
  using namespace mxfindexbuild_test_detail;
  using namespace mxfindexbuildtest;
  WrittenFile f;
  ASSERT_TRUE(f.addElems({{kVideo, M::picEsElem, M::alwaysCbe, 1000}}));
  // The descriptor's package no longer names the stream's essence.
  M::UmidPair other(f.header->getIdRegistry(), M::UmidSound);
  f.src->setPackageUmid(&other);
  vxtest::LogCapture log;
  EXPECT_FALSE(f.ix->initInternalIndex());
  EXPECT_TRUE(vxtest::contains(log.text(), "initInternalIndex returned false at container(")) << log.text();
}

TEST(MxfIndexBuildTest, ExternalEssence) {
  using namespace mxfindexbuild_test_detail;
  using namespace mxfindexbuildtest;
  {
    SCOPED_TRACE("constant size");
    WrittenFile f(false);
    ASSERT_TRUE(f.addElems({{kAudio1, M::auEsElem, M::alwaysCbe, 100}}));
    EXPECT_FALSE(f.ix->initExternalIndex(nullptr, 4096));
    EXPECT_TRUE(f.ix->initExternalIndex(f.track, 4096));
    EXPECT_TRUE(f.ix->isAllCbe());
    EXPECT_EQ(100u, f.segment->getEditUnitSize());
    EXPECT_EQ(4096u, f.segment->getExternalStartOffset());
    EXPECT_EQ(M::Rational(30000, 1001), f.segment->getEditRate());
    EXPECT_EQ(nullptr, f.segment->getDeltaAry(false));
    // The next edit unit starts where the essence starts.
    EXPECT_EQ(4096u, f.segment->getNextOffset());
  }
  {
    SCOPED_TRACE("variable size");
    WrittenFile f(false);
    ASSERT_TRUE(f.addElems({{kVideo, M::picEsElem, M::alwaysVbe, 100}}));
    f.ix->initExternalIndex(f.track, 4096);
    EXPECT_FALSE(f.ix->isAllCbe());
    EXPECT_EQ(4096u, f.segment->getVbeEndOffset());
    EXPECT_TRUE(f.segment->hasIndexAry());
    ASSERT_NE(nullptr, f.segment->getDeltaAry(false));
    EXPECT_EQ(1u, f.segment->getDeltaAry(false)->size());
  }
  {
    SCOPED_TRACE("two elements");
    WrittenFile f(false);
    ASSERT_TRUE(f.addElems({{kAudio1, M::auEsElem, M::alwaysCbe, 100}, {kAudio2, M::auEsElem, M::alwaysCbe, 100}}));
    vxtest::LogCapture log;
    EXPECT_FALSE(f.ix->initExternalIndex(f.track, 0));
  }
}
