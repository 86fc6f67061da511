// Paging records (certainty-gated setters and what they tell their list,
// ranges and placement, memory release, texts) and the root's unloading
// of partitions whose index segments gave their memory back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377rip.h"
#include "mxfindex_testutil.h"
#include "vxtest.h"

namespace mxfpaging_test_detail {

using M = MxfTypes;
using mxfindextest::Segment;

constexpr unsigned kStreamOff = 12;
constexpr unsigned kPaging1 = 23;
constexpr unsigned kPaging2 = 24;

// A list that counts what its records tell it.
class CountingList : public MxfSparseIndexList {
public:
  explicit CountingList(MxfRootNode& root) : MxfSparseIndexList(root) {}
  void updateEuLength(MxfPagingInfo&) override { ++euUpdates; }
  void updateStreamLength(MxfPagingInfo&) override { ++streamUpdates; }
  // The node's record, last in the list.
  MxfPagingInfo* listed(MxfNode& node) {
    MxfPagingInfo* p = alloc(node);
    appendPage(p);
    return p;
  }
  unsigned euUpdates = 0;
  unsigned streamUpdates = 0;
};

// The segments, perPartition to a body partition, read back. Each is the
// only segment of a stream of its own, so that reading refuses none of
// them (they may cover the same edit units) nor releases their entries;
// then each leaves its stream's list, for the lists of the tests.
struct PagedTree {
  PagedTree(std::vector<Segment> segments, unsigned perPartition) {
    for (unsigned i = 0; i < segments.size(); ++i) {
      segments[i].indexSid = 2 + i;
      segments[i].bodySid = 1 + i;
    }
    file = mxfindextest::fileWith(segments, perPartition);
    MxfIo io(mxfnodetest::memFile(file.bytes), MediaAgent());
    root = io.readTree(false);
    segs = mxfindextest::segmentsOf(root.get());
    for (MxfIndexTableNode* s : segs) mxfindextest::unlist(*s);
  }
  unsigned partitionsInTree() const {
    unsigned n = 0;
    for (MxfNode const* c = root->getChild(); c; c = c->getSibling()) n += c->isPartition();
    return n;
  }
  mxfindextest::IndexFile file;
  AutoPtr<MxfRootNode> root;
  std::vector<MxfIndexTableNode*> segs;
};

Segment fiveEntries() {
  Segment s;
  s.duration = 5;
  s.entries = mxfindextest::evenEntries(5, 100, 10);
  return s;
}

}  // namespace mxfpaging_test_detail

TEST(MxfPagingTest, InitialStateAndRefusals) {
  using namespace mxfpaging_test_detail;
  MxfNode segment(M::indexTable, 0), oldSegment(M::kl62, 0), other(M::Sequence, 0);
  MxfGcReaderNode container(nullptr, MxfNode());
  struct Case {
    MxfNode* node;
    unsigned state;
  } const cases[] = {{&segment, 33}, {&oldSegment, 33}, {&container, 32}, {&other, 0}};
  for (Case const& c : cases) {
    auto* p = new MxfPagingInfo(*c.node, nullptr);
    EXPECT_EQ(p, c.node->getPageInfo());
    EXPECT_TRUE(p->isOwnedByMxfNode());
    EXPECT_EQ(c.state, p->getStateBits()) << c.node->getNormalName();
  }
  // Without edit units, and with an unknown certainty, nothing is taken.
  std::function<bool(MxfPagingInfo&, M::Certainty)> const setters[] = {
      [](MxfPagingInfo& p, M::Certainty c) { return p.setNumEu(1, c, M::callerNode); },
      [](MxfPagingInfo& p, M::Certainty c) { return p.setEuOffset(1, c, M::callerNode); },
      [](MxfPagingInfo& p, M::Certainty c) { return p.setEuEnd(1, c, M::callerNode); },
      [](MxfPagingInfo& p, M::Certainty c) { return p.setStreamLength(1, c, M::callerNode); },
      [](MxfPagingInfo& p, M::Certainty c) { return p.setStreamEndOffset(1, c, M::callerNode); },
      [](MxfPagingInfo& p, M::Certainty c) { return c != M::unkCertainty && p.setStreamOffset(1); },
      [](MxfPagingInfo& p, M::Certainty c) { return c != M::unkCertainty && p.addEditUnits(1, M::callerNode); },
  };
  for (auto const& set : setters) {
    EXPECT_FALSE(set(*other.getPageInfo(), M::certain));
    EXPECT_FALSE(set(*segment.getPageInfo(), M::unkCertainty));
    EXPECT_TRUE(set(*segment.getPageInfo(), M::uncertain));
  }
  EXPECT_EQ(0u, other.getPageInfo()->getNumEditUnits());
  // Ends before the start are refused.
  MxfPagingInfo* p = container.getPageInfo();
  ASSERT_TRUE(p->setEuOffset(10, M::certain, M::callerNode));
  ASSERT_TRUE(p->setStreamOffset(100));
  EXPECT_FALSE(p->setEuEnd(9, M::certain, M::callerNode));
  EXPECT_FALSE(p->setStreamEndOffset(99, M::certain, M::callerNode));
  EXPECT_TRUE(p->setEuEnd(12, M::certain, M::callerNode));
  EXPECT_EQ(2u, p->getNumEditUnits());
  EXPECT_TRUE(p->euEndKnown());
}

TEST(MxfPagingTest, SettersTellTheirList) {
  using namespace mxfpaging_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  CountingList list(root);
  MxfNode a(M::indexTable, 0), b(M::indexTable, 0), c(M::indexTable, 0);
  MxfPagingInfo* p = list.listed(a);
  EXPECT_FALSE(p->isOwnedByMxfNode());
  // Uncertain: stored, the bit stays clear; certain: the bit is set and
  // the list told once, although the number is the same; again: nobody.
  EXPECT_TRUE(p->setNumEu(10, M::uncertain, M::callerNode));
  EXPECT_EQ(10u, p->getNumEditUnits());
  EXPECT_FALSE(p->euLengthKnown());
  unsigned before = list.euUpdates;
  EXPECT_TRUE(p->setNumEu(10, M::certain, M::callerNode));
  EXPECT_TRUE(p->euLengthKnown());
  EXPECT_EQ(before + 1, list.euUpdates);
  EXPECT_TRUE(p->setNumEu(10, M::certain, M::callerNode));
  EXPECT_EQ(before + 1, list.euUpdates);
  // A change from the list itself is not told back.
  {
    vxtest::DebugValue trace(klvDebug, 1u << kStreamOff);
    vxtest::LogCapture log;
    EXPECT_TRUE(p->setNumEu(11, M::certain, M::callerList));
    EXPECT_EQ(before + 1, list.euUpdates);
    EXPECT_TRUE(log.has("(inside)idx.setNumEu(11,certain)-->page={")) << log.text();
  }
  // The start moves, the end unit stays.
  MxfPagingInfo* q = list.listed(b);
  ASSERT_TRUE(q->setNumEu(100, M::certain, M::callerNode));
  EXPECT_TRUE(q->setEuOffset(5, M::certain, M::callerNode));
  EXPECT_EQ(95u, q->getNumEditUnits());
  EXPECT_EQ(100u, q->getEuEnd());
  // A constant unit size counts the units of an uncertain stream length.
  MxfPagingInfo* r = list.listed(c);
  ASSERT_TRUE(r->setStreamLength(1002, M::uncertain, M::callerNode));
  unsigned streams = list.streamUpdates;
  EXPECT_TRUE(r->setEditUnitSize(4, M::callerNode));
  EXPECT_EQ(250u, r->getNumEditUnits());
  EXPECT_EQ(4u, list.getEditUnitSize());
  ASSERT_TRUE(r->setStreamLength(2000, M::certain, M::callerList));
  EXPECT_EQ(streams + 1, list.streamUpdates);
  EXPECT_TRUE(r->setEditUnitSize(8, M::callerNode));
  EXPECT_EQ(250u, r->getNumEditUnits());
  EXPECT_EQ(8u, q->getEditUnitSize());   // the list's size
  // Scanned units only grow; the CBE offset goes to the list.
  EXPECT_TRUE(r->setLastScannedEu(5, 5000));
  EXPECT_FALSE(r->setLastScannedEu(4, 4000));
  EXPECT_TRUE(r->hasAnyScannedEu());
  EXPECT_EQ(5000u, r->getLastScannedEnd());
  EXPECT_TRUE(r->setCbeOffsetZero(512));
  EXPECT_EQ(512u, list.getCbeOffsetZero());
  // Position order.
  EXPECT_EQ(nullptr, p->getPrev());
  EXPECT_EQ(q, p->getNext());
  EXPECT_EQ(q, r->getPrev());
  EXPECT_EQ(list.getFirstPage(), p);
}

TEST(MxfPagingTest, RangesAndPlacement) {
  using namespace mxfpaging_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  CountingList list(root);
  MxfNode n(M::indexTable, 0);
  MxfPagingInfo* p = list.listed(n);
  ASSERT_TRUE(p->setEuOffset(7, M::certain, M::callerNode));
  ASSERT_TRUE(p->setNumEu(0, M::certain, M::callerNode));
  struct Case {
    unsigned long long pos;
    M::PagePlacement placement;
  } const cases[] = {{7, M::placedInside}, {8, M::placedAfter}, {6, M::placedBefore}};
  for (Case const& c : cases) {
    EXPECT_EQ(c.placement, p->calcPlacement(c.pos, M::editUnits)) << c.pos;
    EXPECT_EQ(c.placement, p->calcPlacement(c.pos, M::ownUnits)) << c.pos;
  }
  EXPECT_EQ(1u, p->getRange(M::ownUnits).getLength());
  ASSERT_TRUE(p->setStreamOffset(1000));
  ASSERT_TRUE(p->setStreamLength(500, M::certain, M::callerNode));
  EXPECT_EQ(M::placedInside, p->calcPlacement(1499, M::streamBytes));
  EXPECT_EQ(M::placedAfter, p->calcPlacement(1500, M::streamBytes));
  // Finding a page renews its age (ages count down: lower is younger).
  unsigned age = p->getAge();
  M::FoundPage found = p->describeThis(7, M::ownUnits);
  EXPECT_EQ(p, found.getPage());
  EXPECT_EQ(M::placedInside, found.getPlacement());
  EXPECT_LT(p->getAge(), age);
}

TEST(MxfPagingTest, Texts) {
  using namespace mxfpaging_test_detail;
  EXPECT_EQ("stateByStreamStrOffStrLenHasEu", vxtest::str(MxfPagingInfo::stateName(MxfPagingInfo::StateBits(36))));
  EXPECT_EQ("stateUnkByStreamStrOff", vxtest::str(MxfPagingInfo::stateName(MxfPagingInfo::stateUnknown)));
  EXPECT_EQ("stateByEuStrOffEuOffEuLenHasEu", vxtest::str(MxfPagingInfo::getPagingBitNames(MxfPagingInfo::StateBits(57))));
  MxfNode n(M::indexTable, 0);
  auto* p = new MxfPagingInfo(n, nullptr);
  p->setStreamOffset(500);
  p->setStreamLength(1000, M::certain, M::callerNode);
  p->setEditUnitSize(4, M::callerNode);
  p->setEuOffset(7, M::certain, M::callerNode);
  p->setNumEu(10, M::uncertain, M::callerNode);
  std::string text = vxtest::str(p->toString());
  EXPECT_EQ(0u, text.find("page={")) << text;
  EXPECT_TRUE(vxtest::contains(text, ",foff=0,s=1000b@500,eusz=4,eu=10?eu@7}")) << text;
  p->clearMxfNode();
  EXPECT_EQ(nullptr, n.getPageInfo());
  EXPECT_EQ("page={nil,foff=0,s=1000b@500,eusz=4,eu=10?eu@7}", vxtest::str(p->toString()));
  delete p;
}

TEST(MxfPagingTest, ReleaseAndUnload) {
  using namespace mxfpaging_test_detail;
  // Two body partitions of two segments each.
  PagedTree t({fiveEntries(), fiveEntries(), fiveEntries(), fiveEntries()}, 2);
  ASSERT_EQ(4u, t.segs.size());
  ASSERT_EQ(4u, t.partitionsInTree());
  MxfRootNode& root = *t.root;
  EXPECT_EQ(4u, root.getLoadedPartitionCount());
  EXPECT_FALSE(root.unloadPartitionTask());
  vxtest::DebugValue paging(klvDebug, 1u << kPaging1 | 1u << kPaging2);
  vxtest::LogCapture log;
  // The first page of a list never gives its memory back.
  CountingList list(root);
  MxfPagingInfo* first = list.listed(*t.segs[2]);
  MxfPagingInfo* second = list.listed(*t.segs[3]);
  first->setFreeableMem(55);
  second->setFreeableMem(55);
  EXPECT_EQ(0u, first->releaseFreeableMem());
  EXPECT_EQ(55u, second->releaseFreeableMem());
  EXPECT_TRUE(log.has(": page out 55b: page={indexTable")) << log.text();
  EXPECT_FALSE(second->hasFreeableMem());
  EXPECT_EQ(0u, second->releaseFreeableMem());
  // Its partition still holds the other segment's entries.
  EXPECT_TRUE(log.has(" cannot be marked for unload yet\n")) << log.text();
  EXPECT_EQ(4u, root.getLoadedPartitionCount());
  // A written segment keeps its entries.
  t.segs[2]->setDirty();
  EXPECT_EQ(0u, t.segs[2]->releaseFreeableMem(true));
  EXPECT_TRUE(log.has(": page out refused: pos=0,indexEntryArray")) << log.text();
  t.segs[2]->clearDirty();
  EXPECT_EQ(55u, t.segs[2]->releaseFreeableMem(true));
  EXPECT_EQ(1u, log.count(" has been marked for unload\n")) << log.text();
  EXPECT_EQ(3u, root.getLoadedPartitionCount());
  EXPECT_EQ(55u, t.segs[0]->releaseFreeableMem(true));
  EXPECT_EQ(55u, t.segs[1]->releaseFreeableMem(true));
  EXPECT_EQ(2u, log.count(" has been marked for unload\n")) << log.text();
  EXPECT_EQ(2u, root.getLoadedPartitionCount());
  // Nothing is deleted until the owner of the file asks.
  EXPECT_EQ(4u, t.partitionsInTree());
  unsigned long long body1 = t.file.partitions[1], body2 = t.file.partitions[2];
  EXPECT_TRUE(root.unloadPartitionTask());
  EXPECT_EQ(2u, log.count(": unload ")) << log.text();
  EXPECT_EQ(2u, log.count(",idx[2]={")) << log.text();
  EXPECT_EQ(1u, log.count("-------- idx,v")) << log.text();   // the list that held their pages, once
  EXPECT_EQ(2u, t.partitionsInTree());
  EXPECT_EQ(nullptr, root.getPartitionAt(body1));
  EXPECT_EQ(nullptr, root.getPartitionAt(body2));
  EXPECT_EQ(2u, root.getLoadedPartitionCount());
  EXPECT_FALSE(root.unloadPartitionTask());
  // A later request loads a partition again, with its segments.
  MxfIo io(mxfnodetest::memFile(t.file.bytes), MediaAgent());
  MxfPartPackNode* again = io.loadPartition(root, body2);
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(3u, root.getLoadedPartitionCount());
  auto segs = mxfindextest::segmentsOf(again);
  ASSERT_EQ(2u, segs.size());
  EXPECT_EQ(130u, segs[1]->getIndexEntry(MediaAgent(), 3, M::permRead)->getStreamOff());
}
