// The paged list base: finding the page of an edit unit or stream offset
// (gaps, ties, pages that may still grow), keeping the stream's lengths,
// ages that count down and are renumbered when they run out, and paging
// index segments out when too many partitions are in memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/index/mxfsparseindex.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxfindex_testutil.h"
#include "vxtest.h"

namespace mxfsparselist_test_detail {

using M = MxfTypes;

constexpr unsigned kStreamOff = 12;
constexpr unsigned kPaging1 = 23;

// One page: where it starts, how long it is and whether its end is
// certain.
struct PageSpec {
  unsigned long long start;
  unsigned long long length;
  bool endKnown;
};

// A list of pages of plain nodes without a file: index pages placed by
// edit units, or container pages placed by stream bytes. Ages can be set.
struct PageList : MxfSparseIndexList {
  using MxfSparseNodeList::ageCounter_;
  PageList(MxfRootNode& root, bool containers) : MxfSparseIndexList(root), containers(containers) {}
  MxfPagingInfo* add(PageSpec const& s) {
    if (containers) nodes.emplace_back(new MxfGcReaderNode(nullptr, MxfNode()));
    else nodes.emplace_back(new MxfNode(M::indexTable, 0));
    MxfPagingInfo* p = alloc(*nodes.back());
    appendPage(p);
    M::Certainty c = s.endKnown ? M::certain : M::uncertain;
    if (containers) {
      p->setStreamOffset(s.start);
      p->setStreamLength(s.length, c, M::callerNode);
    } else {
      p->setEuOffset(s.start, M::certain, M::callerNode);
      p->setNumEu(s.length, c, M::callerNode);
    }
    return p;
  }
  bool containers;
  std::vector<std::unique_ptr<MxfNode>> nodes;
};

struct Lists {
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
};

// A file of index segments of five entries each, perPartition segments to
// a body partition, with a random index pack; the segments leave their
// stream's list, for a list of the test's own.
struct SegmentFile {
  SegmentFile(unsigned segments, unsigned perPartition) {
    std::vector<mxfindextest::Segment> v(segments);
    for (unsigned i = 0; i < segments; ++i) {
      v[i].start = 5 * i;
      v[i].duration = 5;
      v[i].entries = mxfindextest::evenEntries(5, 500 * i, 100);
    }
    file = mxfindextest::fileWith(v, perPartition);
    MxfIo io(mxfnodetest::memFile(file.bytes), MediaAgent());
    root = io.readTree(false);
    segs = mxfindextest::segmentsOf(root.get());
    if (!segs.empty()) mxfindextest::unlist(*segs.front());
  }
  mxfindextest::IndexFile file;
  AutoPtr<MxfRootNode> root;
  std::vector<MxfIndexTableNode*> segs;
};

}  // namespace mxfsparselist_test_detail

TEST(MxfSparseListTest, FindPage) {
  using namespace mxfsparselist_test_detail;
  struct Case {
    char const* what;
    bool containers;
    std::vector<PageSpec> pages;
    unsigned long long offset;
    M::EuUsage usage;
    int page;   // index of the page found, -1 for none
    M::PagePlacement placement;
  } const cases[] = {
      {"gap, nearer the first", false, {{0, 10, true}, {20, 10, true}}, 13, M::usageRead, 0, M::placedAfter},
      {"gap, nearer the second", false, {{0, 10, true}, {20, 10, true}}, 18, M::usageRead, 1, M::placedBefore},
      {"gap on write", false, {{0, 10, true}, {20, 10, true}}, 13, M::usageWrite, 1, M::placedInside},
      {"inside", false, {{0, 10, true}, {20, 10, true}}, 25, M::usageRead, 1, M::placedInside},
      {"past a known end", false, {{0, 10, true}, {20, 10, true}}, 40, M::usageRead, 1, M::placedAfter},
      {"past an unknown end", false, {{0, 10, true}, {20, 10, false}}, 40, M::usageRead, 1, M::placedInside},
      {"tie walking forward", false, {{0, 10, true}, {21, 10, true}}, 15, M::usageRead, 0, M::placedAfter},
      {"tie walking back", false, {{0, 10, true}, {21, 1, true}}, 15, M::usageRead, 1, M::placedBefore},
      {"past a container of unknown end", true, {{0, 1000, true}, {1000, 1000, false}}, 5000, M::usageRead, 1,
       M::placedInside},
      {"past a container of known end", true, {{0, 1000, true}, {1000, 1000, true}}, 5000, M::usageRead, 1,
       M::placedAfter},
      {"back to a container that may grow", true, {{0, 1000, false}, {5000, 1000, true}}, 3500, M::usageRead, 0,
       M::placedInside},
      {"before the first", true, {{1000, 1000, true}, {5000, 1000, true}}, 10, M::usageRead, 0, M::placedBefore},
      {"empty", true, {}, 10, M::usageWrite, -1, M::placedNowhere},
  };
  for (Case const& c : cases) {
    Lists l;
    PageList list(l.root, c.containers);
    std::vector<MxfPagingInfo*> pages;
    for (PageSpec const& s : c.pages) pages.push_back(list.add(s));
    MxfPagingInfo const* noHint = nullptr;
    M::FoundPage f = list.findPage(c.offset, c.usage, noHint, M::ownUnits);
    EXPECT_EQ(c.page < 0 ? nullptr : pages[c.page], f.getPage()) << c.what;
    EXPECT_EQ(c.placement, f.getPlacement()) << c.what;
    // A hint at least as near as the end a search would start from is
    // where it starts; the answer is the same.
    if (c.page >= 0) {
      M::FoundPage hinted = list.findPage(c.offset, c.usage, pages[c.page], M::ownUnits);
      EXPECT_EQ(f.getPage(), hinted.getPage()) << c.what;
    }
  }
}

TEST(MxfSparseListTest, LengthsAndNearestBelow) {
  using namespace mxfsparselist_test_detail;
  Lists l;
  PageList list(l.root, false);
  MxfPagingInfo* a = list.add({0, 10, true});
  // Pages whose start is not known yet follow the end before them.
  MxfNode b(M::indexTable, 0), c(M::indexTable, 0);
  MxfPagingInfo* pb = list.alloc(b);
  MxfPagingInfo* pc = list.alloc(c);
  list.appendPage(pb);
  list.appendPage(pc);
  pb->setNumEu(5, M::uncertain, M::callerNode);
  EXPECT_EQ(5u, pc->getEuOffset());
  {
    vxtest::DebugValue trace(klvDebug, 1u << kStreamOff);
    vxtest::LogCapture log;
    ASSERT_TRUE(a->setNumEu(12, M::certain, M::callerNode));
    EXPECT_TRUE(log.has("upEuLen-->")) << log.text();
    EXPECT_TRUE(log.has("-->upEuLen 2 times\n")) << log.text();
  }
  EXPECT_EQ(12u, pb->getEuOffset());
  EXPECT_EQ(12u, pc->getEuOffset());
  EXPECT_TRUE(pb->euStartKnown());    // after a page whose end is certain
  EXPECT_FALSE(pc->euStartKnown());   // after one whose length is not
  EXPECT_EQ(12u, list.getEuDuration());
  // The nearest page at or below an edit unit.
  EXPECT_EQ(a, list.findNearestPageBelow(5, nullptr, M::ownUnits));
  EXPECT_EQ(pc, list.findNearestPageBelow(40, nullptr, M::ownUnits));
  EXPECT_EQ(a, list.findNearestPageBelow(11, pc, M::editUnits));
  // A dropped page goes back to its node.
  list.discardPage(pc);
  EXPECT_EQ(pc, c.getPageInfo());
  EXPECT_TRUE(pc->isOwnedByMxfNode());
  EXPECT_EQ(pb, list.getLastPage());

  // Its extent goes to the page before it, when that one's is not known.
  PageList gcs(l.root, true);
  MxfPagingInfo* x = gcs.add({0, 500, false});
  MxfPagingInfo* y = gcs.add({500, 1500, true});
  gcs.discardPage(y);
  EXPECT_EQ(2000u, x->getStreamEndOffset());
  EXPECT_FALSE(x->streamEndKnown());
  EXPECT_EQ(1u, gcs.size());
}

TEST(MxfSparseListTest, AgesCountDownAndRenumber) {
  using namespace mxfsparselist_test_detail;
  Lists l;
  PageList list(l.root, true);
  MxfPagingInfo* oldest = list.add({0, 10, true});
  MxfPagingInfo* middle = list.add({10, 10, true});
  MxfPagingInfo* youngest = list.add({20, 10, true});
  EXPECT_EQ(0xFFFFFFFEu, oldest->getAge());
  EXPECT_GT(middle->getAge(), youngest->getAge());
  for (MxfPagingInfo* p : {oldest, middle, youngest}) p->setFreeableMem(100);
  list.updateFreeableMem();   // no random index pack: nothing goes
  EXPECT_EQ(300u, list.getTotalFreeableMem());
  // The call that would reach 0 renumbers the pages that hold memory from
  // the oldest down and answers one below the youngest.
  list.ageCounter_ = 1;
  EXPECT_EQ(0xFFFFFFFBu, list.getNextAge());
  EXPECT_EQ(0xFFFFFFFEu, oldest->getAge());
  EXPECT_EQ(0xFFFFFFFDu, middle->getAge());
  EXPECT_EQ(0xFFFFFFFCu, youngest->getAge());
  EXPECT_EQ(0xFFFFFFFAu, list.getNextAge());
  // The age list, youngest first.
  vxtest::LogCapture log;
  list.dumpList(MxfSparseNodeList::ageOrder);
  EXPECT_TRUE(log.has("-------- idx,v1,age order,index[3]={vbe,30b,0eu} ------------\n")) << log.text();
  EXPECT_TRUE(log.has("age,foff,soff,slen,slen?,send,euoff,euoff?,eulen,eulen?,euend\n")) << log.text();
  std::string text = log.text();
  size_t young = text.find("-4,0,20,10,y,30,0,n,0,n,0\n"), old = text.find("-2,0,0,10,y,10,0,n,0,n,0\n");
  ASSERT_NE(std::string::npos, young) << text;
  EXPECT_NE(std::string::npos, old) << text;
  EXPECT_LT(young, old);
}

TEST(MxfSparseListTest, PagingOut) {
  using namespace mxfsparselist_test_detail;
  struct Case {
    char const* what;
    unsigned segments, perPartition;
    bool removeRip;
    unsigned agents;
    int dirty;             // index of a segment being written, -1 none
    bool flushing;         // the pages come in while the root flushes
    unsigned keptInMemory;
    char const* refused;   // text of the paging-out line, null when none is logged
  } const cases[] = {
      {"five partitions", 12, 4, false, 0, -1, false, 12, nullptr},
      {"no random index pack", 14, 1, true, 0, -1, false, 14, nullptr},
      {"sixteen partitions", 14, 1, false, 0, -1, false, 8, "refused={1p,"},
      {"one agent", 14, 1, false, 1, -1, false, 10, "refused={1p,"},
      {"a dirty segment", 14, 1, false, 0, 2, false, 8, "refused={2p,"},
      {"while flushing", 14, 1, false, 0, -1, true, 8, "refused={1p,"},
  };
  for (Case const& c : cases) {
    SegmentFile f(c.segments, c.perPartition);
    ASSERT_EQ(c.segments, f.segs.size()) << c.what;
    MxfRootNode& root = *f.root;
    if (c.removeRip) root.setRip(nullptr);
    else EXPECT_EQ(c.segments / c.perPartition + 2, root.getLoadedPartitionCount()) << c.what;
    MxfSparseIndexList list(root);
    int tokens[2] = {};
    if (c.agents) {
      list.setCache(new SzOffCache("MxfIndexer", 1, 1));
      for (unsigned i = 0; i < c.agents; ++i) list.getCache()->add(MediaAgent(NullMediaAgent(&tokens[i])), SizeAndOff());
    }
    EXPECT_EQ(8u + 2 * c.agents, list.getMaxFilledPages()) << c.what;
    for (MxfIndexTableNode* s : f.segs) ASSERT_TRUE(list.addIndex(*s)) << c.what;
    if (c.dirty >= 0) f.segs[c.dirty]->setDirty();
    vxtest::DebugValue paging(klvDebug, 1u << kPaging1);
    vxtest::LogCapture log;
    auto holding = [&list] {
      unsigned n = 0;
      for (MxfPagingInfo* p = list.getFirstPage(); p; p = p->getNext()) n += p->hasFreeableMem();
      return n;
    };
    if (c.flushing) list.beginFlush();
    list.updateFreeableMem();
    EXPECT_TRUE(log.has(": page in={" + std::to_string(c.segments) + "p,")) << c.what << log.text();
    if (c.flushing) {
      EXPECT_EQ(c.segments, holding()) << c.what;
      EXPECT_FALSE(log.has(": page out={")) << c.what << log.text();
      list.endFlush();
    }
    EXPECT_EQ(c.keptInMemory, holding()) << c.what;
    // The first page never gives its memory back, nor a dirty one.
    EXPECT_TRUE(list.getFirstPage()->hasFreeableMem()) << c.what;
    if (c.dirty >= 0) {
      EXPECT_TRUE(f.segs[c.dirty]->getPageInfo()->hasFreeableMem()) << c.what;
      EXPECT_TRUE(log.has(": page out refused: pos=10,")) << c.what << log.text();
    }
    if (c.refused) {
      EXPECT_TRUE(log.has(c.refused)) << c.what << log.text();
      EXPECT_TRUE(log.has(",now={" + std::to_string(c.segments) + "p tot," + std::to_string(c.keptInMemory) + "p w/mem="))
          << c.what << log.text();
    } else {
      EXPECT_FALSE(log.has(": page out={")) << c.what << log.text();
    }
  }
}
