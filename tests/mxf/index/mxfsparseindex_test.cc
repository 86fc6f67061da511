// The index segment and container lists: where a new segment goes and
// which of two overlapping ones stays, the CBE state and its two-segment
// layout, containers stretched and trimmed, what a scan tells the last
// container, and where a page not yet loaded is expected in the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/index/mxfsparsegc.h"
#include "mxf/index/mxfsparseindex.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxfindex_testutil.h"
#include "vxtest.h"

namespace mxfsparseindex_test_detail {

using M = MxfTypes;

constexpr unsigned kKlvErrors = 4;
constexpr unsigned kSparseNodes = 16;

// A segment's edit units and unit size (0: variable, with entries).
struct Seg {
  long long start;
  long long duration;
  unsigned unitSize;
};

// The segments, in this order in one file, read back. Each is the only
// segment of a stream of its own, so that reading refuses none of them nor
// sets its edit-unit size from another; then each leaves its stream's
// list, for a list of the test's own.
struct SegTree {
  explicit SegTree(std::vector<Seg> const& specs) {
    std::vector<mxfindextest::Segment> v;
    for (Seg const& s : specs) {
      mxfindextest::Segment m;
      m.indexSid = 2 + static_cast<unsigned>(v.size());
      m.bodySid = 1 + static_cast<unsigned>(v.size());
      m.start = s.start;
      m.duration = s.duration;
      m.unitSize = s.unitSize;
      m.withArray = s.unitSize == 0;
      if (m.withArray) m.entries = mxfindextest::evenEntries(static_cast<unsigned>(s.duration), 100 * s.start, 100);
      v.push_back(m);
    }
    file = mxfindextest::fileWith(v, 1);
    MxfIo io(mxfnodetest::memFile(file.bytes), MediaAgent());
    root = io.readTree(false);
    segs = mxfindextest::segmentsOf(root.get());
    for (MxfIndexTableNode* s : segs) mxfindextest::unlist(*s);
  }
  mxfindextest::IndexFile file;
  AutoPtr<MxfRootNode> root;
  std::vector<MxfIndexTableNode*> segs;
};

// Pages of plain nodes at chosen file offsets.
struct PlacedPages {
  explicit PlacedPages(MxfSparseNodeList& list) : list(list) {}
  MxfPagingInfo* index(unsigned long long fileOffset, unsigned long long eu, unsigned long long count) {
    MxfPagingInfo* p = place(new MxfNode(M::indexTable, 0), fileOffset);
    p->setEuOffset(eu, M::certain, M::callerNode);
    p->setNumEu(count, M::certain, M::callerNode);
    return p;
  }
  // A container not yet in the list.
  // A read container stays where it was read: its probe is placed.
  MxfGcNode* container(unsigned long long fileOffset, unsigned long long offset, unsigned long long length,
                       M::Certainty c) {
    MxfNode probe;
    probe.setOffset(fileOffset);
    auto* gc = new MxfGcReaderNode(nullptr, probe);
    nodes.emplace_back(gc);
    MxfPagingInfo* p = list.alloc(*gc);
    p->setStreamOffset(offset);
    if (c != M::unkCertainty) p->setStreamLength(length, c, M::callerNode);
    return gc;
  }
  MxfPagingInfo* place(MxfNode* n, unsigned long long fileOffset) {
    nodes.emplace_back(n);
    n->setOffset(fileOffset);
    MxfPagingInfo* p = list.alloc(*n);
    list.appendPage(p);
    return p;
  }
  MxfSparseNodeList& list;
  std::vector<std::unique_ptr<MxfNode>> nodes;
};

}  // namespace mxfsparseindex_test_detail

TEST(MxfSparseIndexListTest, AddIndex) {
  using namespace mxfsparseindex_test_detail;
  struct Case {
    char const* what;
    std::vector<Seg> segs;   // in file order
    std::vector<int> order;  // of adding
    std::vector<bool> added;
    std::vector<int> kept;   // the segments of the list, in its order
    bool encodingLeftToRight;
    unsigned bit;
    std::vector<std::string> log;
  } const cases[] = {
      {"same segment twice", {{0, 10, 0}}, {0, 0}, {true, false}, {0}, false, kSparseNodes, {}},
      {"later copy wins", {{0, 10, 0}, {0, 10, 0}}, {0, 1}, {true, true}, {1}, false, kSparseNodes,
       {"sparse: drop   page={", "        keep   page={"}},
      {"earlier copy dropped", {{0, 10, 0}, {0, 10, 0}}, {1, 0}, {true, false}, {1}, false, kSparseNodes,
       {"sparse: drop   page={"}},
      {"CBE copies read", {{0, 10, 100}, {0, 10, 100}}, {0, 1}, {true, true}, {1}, false, kSparseNodes, {}},
      {"CBE written left to right keeps the present copy", {{0, 10, 100}, {0, 10, 100}}, {0, 1}, {true, false}, {0},
       true, kSparseNodes, {"sparse: replace smaller page={", "        w/ page={"}},
      {"partial overlap", {{0, 10, 0}, {5, 10, 0}}, {0, 1}, {true, false}, {0}, false, kKlvErrors,
       {"sparse error: discard page={", "        intersects w/ page={"}},
      {"inside a present one", {{0, 10, 0}, {2, 3, 0}}, {0, 1}, {true, false}, {0}, false, kSparseNodes,
       {"sparse: replace smaller page={"}},
      {"covering a present one", {{2, 3, 0}, {0, 10, 0}}, {0, 1}, {true, true}, {1}, false, kSparseNodes,
       {"sparse: replace page={", "        with    page={"}},
      {"in front", {{10, 10, 0}, {0, 10, 0}}, {0, 1}, {true, true}, {1, 0}, false, kSparseNodes,
       {"sparse: insert page={"}},
      {"between", {{0, 10, 0}, {20, 10, 0}, {10, 10, 0}}, {0, 1, 2}, {true, true, true}, {0, 2, 1}, false,
       kSparseNodes, {"sparse: append page={", "        after  page={", "        after page={"}},
      {"apparent sparse", {{0, 1, 0}, {10, 10, 0}}, {0, 1}, {true, true}, {1}, false, kSparseNodes,
       {"sparse: remove apparent sparse: page={", "... before new page={"}},
  };
  for (Case const& c : cases) {
    SegTree t(c.segs);
    ASSERT_EQ(c.segs.size(), t.segs.size()) << c.what;
    MxfRootNode writing(AutoRefPtr<BasicFileIO>(), nullptr, true);
    writing.setLeftToRight(true);
    MxfSparseIndexList list(c.encodingLeftToRight ? writing : *t.root);
    // Each segment with entries comes to the list holding them.
    for (size_t i = 0; i < c.segs.size(); ++i) {
      if (c.segs[i].unitSize != 0) continue;
      EXPECT_NE(0u, t.segs[i]->getFreeableMemSize()) << c.what << " #" << i;
    }
    vxtest::DebugValue trace(klvDebug, 1u << c.bit);
    vxtest::LogCapture log;
    for (size_t i = 0; i < c.order.size(); ++i)
      EXPECT_EQ(c.added[i], list.addIndex(*t.segs[c.order[i]])) << c.what << " #" << i;
    std::vector<MxfIndexTableNode*> kept;
    for (MxfPagingInfo* p = list.getFirstPage(); p; p = p->getNext()) kept.push_back(MxfSparseIndexList::getIndex(p));
    ASSERT_EQ(c.kept.size(), kept.size()) << c.what;
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(t.segs[c.kept[i]], kept[i]) << c.what << " #" << i;
    for (std::string const& text : c.log) EXPECT_TRUE(log.has(text)) << c.what << ": " << text << log.text();
    // A refused segment gives its entries back at once.
    for (size_t i = 0; i < c.segs.size(); ++i) {
      if (t.segs[i]->getPageInfo()->getParentList() == &list) continue;
      EXPECT_EQ(0u, t.segs[i]->getFreeableMemSize()) << c.what;
    }
    EXPECT_EQ(static_cast<unsigned long long>(c.segs[c.kept.back()].start + c.segs[c.kept.back()].duration),
              list.getEuDuration())
        << c.what;
  }
}

TEST(MxfSparseIndexListTest, CbeAndTwoSegmentLayout) {
  using namespace mxfsparseindex_test_detail;
  // A first segment of one edit unit 512 bytes larger than the next.
  SegTree t({{0, 1, 612}, {1, 9, 100}, {10, 10, 100}});
  MxfSparseIndexList list(*t.root);
  ASSERT_TRUE(list.addIndex(*t.segs[0]));
  EXPECT_TRUE(list.isAllCbe());
  EXPECT_FALSE(list.isP2());
  EXPECT_EQ(612u, list.getEditUnitSize());
  EXPECT_EQ(0u, list.getCbeEuFileOffset(0));
  ASSERT_TRUE(list.addIndex(*t.segs[1]));
  EXPECT_TRUE(list.isP2());
  EXPECT_EQ(100u, list.getEditUnitSize());
  EXPECT_EQ(512u, list.getCbeOffsetZero());
  EXPECT_EQ(512u, list.getCbeEuFileOffset(0));
  EXPECT_EQ(812u, list.getCbeEuFileOffset(3));
  // In the layout the pages are searched.
  MxfPagingInfo const* noHint = nullptr;
  EXPECT_EQ(t.segs[1]->getPageInfo(), list.findPage(5, M::usageRead, noHint, M::ownUnits).getPage());
  // A third segment ends it; unit size and offset zero stay, and the
  // whole stream is one computable page.
  ASSERT_TRUE(list.addIndex(*t.segs[2]));
  EXPECT_FALSE(list.isP2());
  EXPECT_EQ(100u, list.getEditUnitSize());
  EXPECT_EQ(512u, list.getCbeOffsetZero());
  M::FoundPage f = list.findPage(15, M::usageRead, noHint, M::ownUnits);
  EXPECT_EQ(t.segs[0]->getPageInfo(), f.getPage());
  EXPECT_EQ(M::placedInside, f.getPlacement());
  EXPECT_EQ(t.segs[2]->getPageInfo(), list.findPage(3, M::usageRead, t.segs[2], M::ownUnits).getPage());
  EXPECT_EQ("index[3]={cbe,unitSz=100,0b,20eu}", vxtest::str(list.toString()));
  // A CBE list without pages has nothing to answer.
  MxfSparseIndexList empty(*t.root);
  empty.setAllCbe(true);
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, empty.findPage(0, M::usageRead, noHint, M::ownUnits).getPage());
  EXPECT_TRUE(log.has("MxfPagingInfo: page info is unavailable!\n")) << log.text();
}

TEST(MxfSparseIndexListTest, SegmentOfAnotherListChangesNothing) {
  using namespace mxfsparseindex_test_detail;
  // A variable-size segment that another list holds, then a constant-size
  // one: the list's state is the second one's.
  SegTree t({{0, 5, 0}, {0, 10, 100}});
  MxfSparseIndexList other(*t.root);
  ASSERT_TRUE(other.addIndex(*t.segs[0]));
  MxfSparseIndexList list(*t.root);
  EXPECT_FALSE(list.addIndex(*t.segs[0]));
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(&other, t.segs[0]->getPageInfo()->getParentList());
  ASSERT_TRUE(list.addIndex(*t.segs[1]));
  EXPECT_TRUE(list.isAllCbe());
  EXPECT_EQ(100u, list.getEditUnitSize());
  EXPECT_EQ("index[1]={cbe,unitSz=100,0b,10eu}", vxtest::str(list.toString()));
}

TEST(MxfSparseIndexListTest, PredictIndexOffsets) {
  using namespace mxfsparseindex_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  struct Case {
    char const* what;
    unsigned long long eu;
    int found;                     // page 0 or 1, -1 none (the last)
    unsigned long long primedEu;   // 0: none
    unsigned long long expected;
  } const cases[] = {
      {"inside", 5, 0, 0, 1000},
      {"across the gap", 30, 0, 0, 3000},
      {"before the second", 40, 1, 0, 4200},
      {"past the last", 70, 1, 0, 6000},
      {"past the last, nothing found", 70, -1, 0, 6000},
      {"past the last, a larger estimate", 70, 1, 50, 8000},
  };
  for (Case const& c : cases) {
    MxfSparseIndexList list(root);
    PlacedPages pages(list);
    MxfPagingInfo* p[] = {pages.index(1000, 0, 10), pages.index(5000, 50, 10)};
    if (c.primedEu) list.primeEuSize(c.primedEu, 300 * c.primedEu);
    M::FoundPage found = c.found < 0 ? M::FoundPage() : M::FoundPage(p[c.found], M::placedInside);
    EXPECT_EQ(c.expected, list.predictPageFileOffset(c.eu, found)) << c.what;
  }
}

TEST(MxfSparseGcListTest, AddGcAndOffsets) {
  using namespace mxfsparseindex_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfSparseGcList list(root);
  PlacedPages pages(list);
  vxtest::DebugValue trace(klvDebug, 1u << kSparseNodes);
  vxtest::LogCapture log;
  // A container starting inside the one before it trims it.
  MxfGcNode* a = pages.container(10000, 0, 1000, M::certain);
  MxfGcNode* b = pages.container(20000, 600, 1000, M::certain);
  ASSERT_TRUE(list.addGc(*a));
  EXPECT_FALSE(list.addGc(*a));
  ASSERT_TRUE(list.addGc(*b));
  EXPECT_TRUE(log.has("sparse: trim page={")) << log.text();
  EXPECT_EQ(600u, a->getPageInfo()->getStreamEndOffset());
  EXPECT_EQ(b->getPageInfo(), a->getPageInfo()->getNext());
  EXPECT_EQ(1600u, list.getStreamLength());
  // One whose length is not known is stretched to the next.
  MxfGcNode* c = pages.container(30000, 1600, 0, M::unkCertainty);
  MxfGcNode* d = pages.container(40000, 2600, 400, M::certain);
  ASSERT_TRUE(list.addGc(*c));
  ASSERT_TRUE(list.addGc(*d));
  EXPECT_TRUE(log.has("sparse: stretch old page={")) << log.text();
  EXPECT_EQ(1000u, c->getPageInfo()->getStreamLength());
  EXPECT_FALSE(c->getPageInfo()->streamEndKnown());
  EXPECT_EQ(3000u, list.getStreamLength());
  EXPECT_EQ("gc[4]={vbe,3000b,0eu}", vxtest::str(list.toString()));
  // File offsets of stream offsets.
  struct Case {
    unsigned long long offset;
    bool requireKnownEnds;
    unsigned long long expected;
  } const cases[] = {
      {100, true, 10100}, {700, true, 20100}, {1700, false, 30100}, {1700, true, 0}, {3000, false, 0},
  };
  for (Case const& k : cases) EXPECT_EQ(k.expected, list.getFileOffset(k.offset, k.requireKnownEnds)) << k.offset;
  EXPECT_EQ(20100u, list.predictPageFileOffset(700, M::FoundPage(b->getPageInfo(), M::placedInside)));
  EXPECT_EQ(40100u, list.predictPageFileOffset(2700, M::FoundPage()));
  EXPECT_TRUE(list.endIsAligned());
}

TEST(MxfSparseGcListTest, CbeAndScans) {
  using namespace mxfsparseindex_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfSparseGcList list(root);
  PlacedPages pages(list);
  MxfGcNode* a = pages.container(1000, 0, 600, M::certain);
  ASSERT_TRUE(list.addGc(*a));
  list.setEditUnitSize(100);
  ASSERT_TRUE(list.setCbe());
  EXPECT_EQ(6u, a->getPageInfo()->getNumEditUnits());
  EXPECT_TRUE(a->getPageInfo()->euEndKnown());
  // Later containers count their edit units from their lengths.
  MxfGcNode* b = pages.container(5000, 600, 1000, M::certain);
  ASSERT_TRUE(list.addGc(*b));
  EXPECT_EQ(10u, b->getPageInfo()->getNumEditUnits());
  EXPECT_TRUE(b->getPageInfo()->euLengthKnown());

  // A variable-size container whose length a scan finds.
  MxfSparseGcList vbe(root);
  PlacedPages more(vbe);
  MxfGcNode* g = more.container(2000, 0, 0, M::unkCertainty);
  ASSERT_TRUE(vbe.addGc(*g));
  g->getPageInfo()->setKlOffset(20);
  M::ScanInfoVec scan(1);
  scan.reset(3);
  scan[0].set(3, 2340, 100);
  scan.setEndOffset(2460);
  vbe.updateWith(scan, 2460, 110);
  EXPECT_EQ(440u, g->getPageInfo()->getStreamLength());
  EXPECT_FALSE(g->getPageInfo()->streamLengthKnown());
  EXPECT_EQ(4u, g->getPageInfo()->getNumEditUnits());   // (440 + 55) / 110
  // The same edit unit again changes nothing.
  vbe.updateWith(scan, 2460, 50);
  EXPECT_EQ(4u, g->getPageInfo()->getNumEditUnits());
  EXPECT_TRUE(vbe.durationIsReliable());
  vbe.setDurationIsSuspect();
  EXPECT_FALSE(vbe.durationIsReliable());
}
