// Segments and containers joining their stream: a container that starts
// where a segment starts takes its first edit unit, neighbouring
// containers of a stream across unbroken partition chains, the walk of a
// random index pack around an entry, where the partition of an unread page
// is expected, and what a closing client leaves to the others.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/mxfriposcillator.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxfgc_testutil.h"
#include "vxtest.h"

namespace mxfindexjoin_test_detail {

using M = MxfTypes;
using P = MxfPartPackNode;

mxfgctest::Body frames(char const* letters, unsigned repeat, unsigned sid = 1) {
  mxfgctest::Body b;
  b.letters = letters;
  b.repeat = repeat;
  b.bodySid = sid;
  return b;
}

// A generated random index pack of a root with entries of these types at
// these offsets, none loaded.
MxfRandomIdxNode* ripOf(MxfRootNode& root, std::vector<std::pair<P::Type, unsigned long long>> const& entries) {
  auto* rip = new MxfRandomIdxNode(&root);
  for (auto const& e : entries) rip->initPartitionOffset(e.first, e.second);
  return rip;
}

// A container node read at a file offset, for a list of the test's own.
MxfGcReaderNode* containerAt(unsigned long long fileOffset) {
  MxfNode probe;
  probe.setOffset(fileOffset);
  return new MxfGcReaderNode(nullptr, probe);
}

}  // namespace mxfindexjoin_test_detail

// A container that starts where a segment starts takes the segment's first
// edit unit for certain, whichever of the two the file holds first.
TEST(MxfIndexJoinTest, ContainerStartingWhereASegmentStartsTakesItsFirstEu) {
  using namespace mxfindexjoin_test_detail;
  for (bool indexFirst : {false, true}) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Layout l;
    l.bodies = {frames("SAB", 3), frames("SAB", 4)};
    std::vector<mxfindextest::Segment> segs = {mxfgctest::vbeSegment(0, 3, 0, 1000),
                                               mxfgctest::vbeSegment(3, 4, 3000, 1000)};
    for (mxfindextest::Segment& s : segs) s.delta = mxfgctest::deltaArray({{0, 0}, {0, 200}, {0, 800}});
    (indexFirst ? l.headerSegments : l.footerSegments) = segs;
    mxfgctest::File file = mxfgctest::build(l);
    mxfgctest::Parsed f(file.bytes);
    ASSERT_NE(nullptr, f.indexer()) << indexFirst;
    // With the index read first, the parse leaves the second body
    // partition to be loaded on demand.
    if (mxfgctest::containersOf(f.root.get()).size() < 2) {
      MxfIo io(f.file, MediaAgent());
      ASSERT_NE(nullptr, io.loadPartition(*f.root, file.partitions[2])) << indexFirst;
    }
    std::vector<MxfGcNode*> gcs = mxfgctest::containersOf(f.root.get());
    ASSERT_EQ(2u, gcs.size()) << indexFirst;
    MxfPagingInfo const* second = gcs[1]->getPageInfo();
    EXPECT_EQ(3000u, second->getStreamOffset()) << indexFirst;
    EXPECT_TRUE(second->euStartKnown()) << indexFirst;
    EXPECT_EQ(3u, second->getEuOffset()) << indexFirst;
    // The first container ends where the second begins.
    MxfPagingInfo const* first = gcs[0]->getPageInfo();
    EXPECT_TRUE(first->streamEndKnown()) << indexFirst;
    EXPECT_EQ(3000u, first->getStreamEndOffset()) << indexFirst;
    EXPECT_EQ(3u, first->getEuEnd()) << indexFirst;
    EXPECT_EQ(7, f.indexer()->getDuration()) << indexFirst;
  }
}

// The neighbouring container of a stream: across partitions of other
// streams, but not across a partition of the stream without a container.
TEST(MxfIndexJoinTest, AbuttingContainers) {
  using namespace mxfindexjoin_test_detail;
  struct Case {
    char const* name;
    std::vector<mxfgctest::Body> bodies;
    bool abutting;
  };
  mxfgctest::Body empty;
  Case const cases[] = {
      {"adjacent partitions", {frames("SAB", 3), frames("SAB", 2)}, true},
      {"another stream's partition between", {frames("SAB", 3), frames("SA", 2, 3), frames("SAB", 2)}, true},
      {"an empty partition of the stream between", {frames("SAB", 3), empty, frames("SAB", 2)}, false},
  };
  for (Case const& c : cases) {
    vxtest::DebugValue quiet(klvDebug, 0);
    mxfgctest::Layout l;
    l.bodies = c.bodies;
    AutoPtr<mxfgctest::Parsed> f;
    std::string bytes = mxfgctest::build(l).bytes;
    std::string out = vxtest::captured([&] { f = new mxfgctest::Parsed(bytes); });
    std::vector<MxfGcNode*> gcs;
    for (MxfGcNode* gc : mxfgctest::containersOf(f->root.get()))
      if (gc->getThisPartition()->getBodySid() == f->indexer()->getBodySid()) gcs.push_back(gc);
    ASSERT_EQ(2u, gcs.size()) << c.name;
    EXPECT_EQ(c.abutting ? gcs[1] : nullptr, gcs[0]->getNextAbuttingGc()) << c.name;
    EXPECT_EQ(c.abutting ? gcs[0] : nullptr, gcs[1]->getPrevAbuttingGc()) << c.name;
    EXPECT_EQ(nullptr, gcs[1]->getNextAbuttingGc()) << c.name;
    EXPECT_EQ(nullptr, gcs[0]->getPrevAbuttingGc()) << c.name;
    // A partition of the stream without its container fails a check.
    EXPECT_EQ(!c.abutting, vxtest::contains(out, "returned false at container(")) << c.name << out;
  }
}

// The walk around the middle of entries at 0, 100 and 1000 goes to the
// nearer side first; beyond either end it repeats the end entry.
TEST(MxfIndexJoinTest, RipOscillatorVisitsTheNearerSideFirst) {
  using namespace mxfindexjoin_test_detail;
  struct Case {
    std::vector<unsigned long long> offsets;
    unsigned center, maxDistance;
    std::vector<unsigned> visits;   // entry positions until done
  };
  Case const cases[] = {
      {{0, 100, 1000}, 1, 2, {0, 2, 0, 2, 0}},
      {{0, 900, 1000}, 1, 2, {2, 0, 2, 0, 2}},
      {{0, 100, 1000}, 0, 1, {0, 1, 0}},
      {{0, 100, 1000, 1100, 5000}, 2, 2, {3, 1, 4, 0, 4}},
      {{7}, 0, 1, {0, 0, 0}},
  };
  for (Case const& c : cases) {
    MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
    std::vector<std::pair<P::Type, unsigned long long>> entries;
    for (unsigned long long o : c.offsets) entries.push_back({P::typeBody, o});
    MxfRandomIdxNode* rip = ripOf(root, entries);
    RipOscillator osc(*rip, rip->getEntry(c.center), c.maxDistance);
    std::vector<unsigned> visits;
    for (unsigned n = 0; !osc.done() && n < 20; ++n) visits.push_back(rip->indexOf(osc.getNext()));
    EXPECT_EQ(c.visits, visits) << c.offsets.size() << " entries around " << c.center;
  }
  // The debug note under "prediction": the side distances.
  vxtest::DebugValue prediction(klvDebug, 1u << 18);
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfRandomIdxNode* rip = ripOf(root, {{P::typeHeader, 0}, {P::typeBody, 100}, {P::typeFooter, 1000}});
  EXPECT_STREQ("down-up=-800", RipOscillator(*rip, rip->getEntry(1), 2).toString());
}

// Where the partition of an unread page is expected: the nearest entry,
// an unloaded one near a loaded one, and for containers never the footer
// when a partition comes before it.
TEST(MxfIndexJoinTest, PredictPartitionOffset) {
  using namespace mxfindexjoin_test_detail;
  vxtest::DebugValue quiet(klvDebug, 0);
  // Header, two body partitions and the footer, all read; then the pack
  // forgets the footer's partition, as when it is unloaded.
  mxfgctest::Layout l;
  l.bodies = {frames("SAB", 3), frames("SAB", 3)};
  mxfgctest::File file = mxfgctest::build(l);
  mxfgctest::Parsed f(file.bytes);
  MxfIndexer* ix = f.indexer();
  ASSERT_NE(nullptr, ix);
  ASSERT_EQ(4u, f.root->getRip()->size());
  MxfPartPackNode* footer = f.root->getPartitionAt(file.partitions[3]);
  ASSERT_NE(nullptr, footer);
  f.root->getRip()->removePartPtr(footer);
  ASSERT_EQ(nullptr, f.root->getRip()->getEntry(3).partition);

  // Pages placed at chosen file offsets: containers by stream bytes from
  // stream offset 0, segments by edit units.
  MxfSparseGcList containers(*f.root);
  std::unique_ptr<MxfGcReaderNode> gc(containerAt(0));
  ASSERT_TRUE(containers.addGc(*gc));
  MxfSparseIndexList segments(*f.root);
  MxfNode segment(M::indexTable, 0);
  MxfPagingInfo* seg = segments.alloc(segment);
  segments.appendPage(seg);
  seg->setEuOffset(0, M::certain, M::callerNode);
  seg->setNumEu(10, M::certain, M::callerNode);

  unsigned long long const body1 = file.partitions[1], body2 = file.partitions[2], foot = file.partitions[3];
  struct Case {
    char const* name;
    MxfSparseNodeList const* list;
    unsigned long long predicted;   // the file offset the list predicts
    unsigned long long answer;
  };
  Case const cases[] = {
      // Loaded partitions: the nearest unloaded one is tried, except the
      // footer for containers.
      {"containers near the second body", &containers, body2 + 100, body2},
      {"containers at the footer", &containers, foot + 10, body2},
      {"containers past the end", &containers, foot + 100000, body2},
      {"segments near the second body", &segments, body2 + 100, foot},
      {"segments at the footer", &segments, foot + 10, foot},
      {"containers near the first body", &containers, body1 + 10, body1},
  };
  for (Case const& c : cases) {
    // The container's page starts the stream at file offset 0; the
    // segment's page holds edit unit 5 at the predicted offset.
    segment.setOffset(c.predicted);
    bool const gcList = c.list == &containers;
    M::FoundPage found(gcList ? gc->getPageInfo() : seg, M::placedInside);
    EXPECT_EQ(c.answer, ix->predictPartitionOffset(*c.list, gcList ? c.predicted : 5, found)) << c.name;
  }
  // Without a random index pack nothing is predicted.
  MxfRootNode bare(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfIndexer* none = bare.addDecodeIndexer(nullptr, bare.getStreamRegistry().registerStream(1));
  MxfSparseGcList empty(bare);
  EXPECT_EQ(~0ull, none->predictPartitionOffset(empty, 0, M::FoundPage()));
}

// A closing client's cached answers go; another client's stay.
TEST(MxfIndexJoinTest, CloseLeavesOtherAgentsState) {
  using namespace mxfindexjoin_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfIndexer* ix = root.addDecodeIndexer(nullptr, root.getStreamRegistry().registerStream(1));
  ix->getElemInfoVec().append(M::ElemInfoXtra(M::ElemInfo(mxfscantest::idOf(mxfscantest::kPicKey), 0, 100)));
  SzOffCache* cache = ix->getCache(true);
  ASSERT_NE(nullptr, cache);
  int tokens[2] = {};
  MediaAgent a{NullMediaAgent(&tokens[0])}, b{NullMediaAgent(&tokens[1])};
  cache->add(a, SizeAndOff(3, 1, 0, 100, 3000, 0));
  cache->add(b, SizeAndOff(4, 1, 0, 100, 4000, 0));
  // The offset the agent's cached answer gives for eu; all ones for none.
  auto cached = [&](MediaAgent agent, unsigned long long eu) {
    SizeAndOff s;
    s.eu = eu;
    s.elemIndex = 0;
    return cache->find(agent, s) ? s.offset : ~0ull;
  };
  ASSERT_EQ(3000u, cached(a, 3));
  ix->close(a);
  EXPECT_EQ(~0ull, cached(a, 3));
  EXPECT_EQ(4000u, cached(b, 4));
  // Closing a client that never asked changes nothing.
  int other = 0;
  ix->close(MediaAgent(NullMediaAgent(&other)));
  EXPECT_EQ(4000u, cached(b, 4));
}
