// Index table segments: stream offsets and end estimates from decoded
// entries, deferred items, cloning, growth, the cross-reference checks and
// reloading a segment from the file.
#include <gtest/gtest.h>

#include <string>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377index.h"
#include "mxfindex_testutil.h"
#include "vxtest.h"

namespace mxfindexseg_test_detail {

using M = MxfTypes;
using mxfindextest::Entry;
using mxfindextest::Segment;
using mxfnodetest::be;

constexpr unsigned kKlvErrors = 4;

struct ReadTree {
  explicit ReadTree(std::vector<Segment> const& segments) {
    file = mxfindextest::fileWith(segments);
    MxfIo io(mxfnodetest::memFile(file.bytes), MediaAgent());
    root = io.readTree(false);
    segs = mxfindextest::segmentsOf(root.get());
  }
  mxfindextest::IndexFile file;
  AutoPtr<MxfRootNode> root;
  std::vector<MxfIndexTableNode*> segs;
};

// A new file's tree: a header partition and a locked indexer whose
// segments are made by the writer forms.
struct NewTree {
  explicit NewTree(bool withBody = true) : root(new MxfRootNode(AutoRefPtr<BasicFileIO>(), nullptr, true)) {
    part = new MxfPartPackNode(*root);
    indexer = root->addLockedEncodeIndexer(withBody);
  }
  ~NewTree() { indexer->getLok().unlock(); }
  AutoPtr<MxfRootNode> root;
  MxfPartPackNode* part;
  MxfIndexer* indexer;
};

}  // namespace mxfindexseg_test_detail

TEST(MxfIndexSegTest, StreamOffsetsFromDecodedEntries) {
  using namespace mxfindexseg_test_detail;
  // The four segments with entries share a stream and cover edit units
  // of their own, one edit unit apart, so that its indexer lists them all
  // and no segment's end follows from the next one's start. The constant
  // size segment has a stream of its own, whose edit-unit size it sets.
  Segment even, single, decreasing, flat, cbe;
  even.duration = 25;
  even.entries = mxfindextest::evenEntries(25, 1000, 1000);   // 1000 .. 25000
  single.start = 26;
  single.duration = 1;
  single.entries = mxfindextest::evenEntries(1, 1000, 0);
  decreasing.start = 28;
  decreasing.duration = 3;
  decreasing.entries = mxfindextest::evenEntries(3, 5000, 0);
  decreasing.entries[1].offset = 4000;
  decreasing.entries[2].offset = 3000;
  flat.start = 32;
  flat.slices = 2;
  flat.duration = 2;
  flat.entries = {Entry{0, 0, 0xC0, 1000, {10, 300}}, Entry{0, 0, 0xC0, 1000, {10, 300}}};
  cbe.unitSize = 500;
  cbe.duration = 10;
  cbe.withArray = false;
  cbe.indexSid = 3;
  cbe.bodySid = 3;
  ReadTree t({even, single, decreasing, flat, cbe});
  ASSERT_EQ(5u, t.segs.size());
  struct Want {
    char const* what;
    unsigned long long streamOffset, streamLength;
    unsigned long long next;
  } const want[] = {
      {"25 entries from 1000 to 25000", 1000, 25000, 26000},
      {"one edit unit: no estimate", 1000, 0, 1000},
      {"decreasing offsets: no estimate", 5000, 0, 5000},
      {"equal offsets: the last entry's largest slice", 1000, 300, 1300},
      {"constant size, no array", 0, 0, 5000},
  };
  for (unsigned i = 0; i < 5; ++i) {
    MxfIndexTableNode* s = t.segs[i];
    MxfPagingInfo const* page = s->getPageInfo();
    ASSERT_NE(nullptr, page) << want[i].what;
    EXPECT_EQ(33u, page->getStateBits() & 33u) << want[i].what;
    EXPECT_TRUE(page->euStartKnown() && page->euLengthKnown()) << want[i].what;
    EXPECT_FALSE(page->streamEndKnown()) << want[i].what;
    EXPECT_EQ(want[i].streamOffset, s->getStreamOffset()) << want[i].what;
    EXPECT_EQ(want[i].streamLength, page->getStreamLength()) << want[i].what;
    EXPECT_EQ(want[i].next, s->getNextOffset()) << want[i].what;
    EXPECT_FALSE(s->isDirty()) << want[i].what;
    EXPECT_NE(nullptr, page->getParentList()) << want[i].what;
  }
  EXPECT_EQ(500u, t.segs[4]->getEditUnitSize());
  EXPECT_EQ(10, t.segs[4]->getDuration());
  // Every segment is listed by its stream's indexer.
  ASSERT_EQ(2u, t.root->getIndexerCount());
  EXPECT_EQ(4u, t.root->getIndexer(0u)->getIndexCount());
  EXPECT_EQ(1u, t.root->getIndexer(1u)->getIndexCount());
}

TEST(MxfIndexSegTest, DeferredItems) {
  using namespace mxfindexseg_test_detail;
  Segment s;
  s.duration = 12;
  s.entries = mxfindextest::evenEntries(12, 1000, 100);
  s.extra = mxfindextest::item(0xFFFE, be(4096, 8)) + mxfindextest::item(0x3F0F, be(0, 8));
  ReadTree t({s});
  ASSERT_EQ(1u, t.segs.size());
  MxfIndexTableNode* seg = t.segs[0];
  // The maker's offset of edit unit zero stands in for a zero Ext Start Offset.
  EXPECT_TRUE(seg->hasExternalStartOffset());
  EXPECT_EQ(4096u, seg->getExternalStartOffset());
  // A duration that differs from the known one is written at encode.
  seg->setDuration(10);
  EXPECT_TRUE(seg->isDirty());
  EXPECT_EQ(10, seg->getDuration());
  EXPECT_EQ(12, seg->getInt64(0x3F0Du));
  std::string bytes = mxfindextest::encoded(*seg);
  EXPECT_EQ(10, seg->getInt64(0x3F0Du));
  EXPECT_NE(std::string::npos, bytes.find(mxfindextest::item(0x3F0D, be(10, 8))));
  // A VBE end before the stream offset changes nothing; after it, both
  // the maker's item and the record take it.
  unsigned long long end = seg->getStreamEndOffset();
  EXPECT_EQ(2200u, end);
  seg->setVbeEndOffset(999);
  EXPECT_EQ(end, seg->getStreamEndOffset());
  EXPECT_FALSE(seg->hasVbeEndOffset());
  seg->setVbeEndOffset(5000);
  EXPECT_TRUE(seg->getPageInfo()->streamEndKnown());
  EXPECT_EQ(5000u, seg->getVbeEndOffset());
  EXPECT_EQ(5000u, seg->getVxVbeEndOffset());
  seg->setVbeEndOffset(6000);
  EXPECT_EQ(5000u, seg->getVxVbeEndOffset());
  mxfindextest::encoded(*seg);
  EXPECT_EQ(6000u, seg->getVxVbeEndOffset());
  EXPECT_EQ(0u, seg->getVbeByteCount());   // the indexer did not ask for it

  // New segments: with the indexer's zero-duration rule a constant-size
  // segment writes 0. Essence inside the file follows the rule; external
  // essence does not.
  for (bool zero : {false, true}) {
    NewTree w(zero);
    ASSERT_EQ(zero, w.indexer->encodeZeroDuration());
    auto* n = new MxfIndexTableNode(*w.part, *w.indexer);
    EXPECT_EQ(w.indexer->getIndexSid()->getSid(), n->getIndexSid());
    EXPECT_EQ(n->getIndexSidInst(), w.part->getIndexSid());
    n->setEditUnitSize(100);
    n->setDuration(10);
    EXPECT_EQ(0, n->getInt64(0x3F0Du)) << zero;
    mxfindextest::encoded(*n);
    EXPECT_EQ(zero ? 0 : 10, n->getInt64(0x3F0Du)) << zero;
    EXPECT_EQ(10, n->getDuration());
  }
}

TEST(MxfIndexSegTest, CloneAndCloneSizes) {
  using namespace mxfindexseg_test_detail;
  NewTree w;
  auto* seg = new MxfIndexTableNode(*w.part, *w.indexer);
  // Without an index entry array a clone is as large as the segment.
  EXPECT_EQ(seg->getParts123Size(), seg->getMinCloneSize());
  seg->setStartPos(100);
  seg->setDuration(50);
  seg->setSliceCount(1);
  MxfDeltaAryValue* delta = seg->getDeltaAry(true);
  ASSERT_NE(nullptr, delta);
  delta->getValue().addItem(M::DeltaEntry(0, false, 0));
  delta->getValue().addItem(M::DeltaEntry(1, true, 512));
  MxfIndexTableNode* c = seg->clone(static_cast<MxfPartPackNode*>(nullptr), MxfTypes::SizeReserve(2000, 0));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(c, seg->getSibling());
  EXPECT_EQ(150, c->getStartPos());
  EXPECT_EQ(0, c->getDuration());
  EXPECT_EQ(1u, c->getNSlices());
  EXPECT_EQ(2u, c->getNDelta());
  ASSERT_NE(nullptr, c->getDeltaAry(false));
  EXPECT_TRUE((*c->getDeltaAry(false))[1].reordered());
  // Variable-size units: the clone has room for the reserve beyond its size.
  MxfIndexAryValue* a = c->getIndexAry(false);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(15u, a->getItemSize());
  EXPECT_GT(a->getCapacity(), 0u);
  EXPECT_LE(c->getParts123Size(), 2000u + 15u);
  EXPECT_EQ(a->getCapacitySize(), c->getPageInfo()->getFreeableMemSize());
  // With an array: the size less the array's room plus 8 entries.
  EXPECT_EQ(c->getParts123Size() - a->getCapacitySize() + 8 * 15, c->getMinCloneSize());
  EXPECT_EQ(2u, w.indexer->getIndexCount());
}

TEST(MxfIndexSegTest, AddCapacity) {
  using namespace mxfindexseg_test_detail;
  NewTree w;
  auto* seg = new MxfIndexTableNode(*w.part, *w.indexer);
  auto* blocker = new MxfIndexTableNode(*seg, *w.indexer);
  ASSERT_EQ(blocker, seg->getSibling());
  MxfIndexAryValue* b = blocker->getIndexAry(true);
  ASSERT_TRUE(b->setCapacity(1));
  ASSERT_NE(nullptr, blocker->addIndexEntry(MediaAgent(), 0));
  blocker->clearFloating();
  seg->clearFloating();
  ASSERT_FALSE(blocker->canBeMoved());
  ASSERT_FALSE(seg->canBeExtended());
  // Full, no filler after it and no room to extend: refused, not logged.
  MxfIndexAryValue* ary = nullptr;
  {
    vxtest::LogCapture log;
    EXPECT_FALSE(seg->addCapacity(ary, false));
    EXPECT_FALSE(seg->addCapacity(ary, true));
    EXPECT_EQ("", log.text());
  }
  ASSERT_NE(nullptr, ary);
  EXPECT_EQ(ary, seg->getIndexAry(false));
  // Once what follows can move, the array grows to its most, then a new
  // segment takes over.
  blocker->setFloating();
  ASSERT_TRUE(seg->canBeExtended());
  EXPECT_TRUE(seg->addCapacity(ary, false));
  EXPECT_EQ(ary, seg->getIndexAry(false));
  EXPECT_EQ(5956u, ary->getCapacity());
  EXPECT_EQ(ary->getCapacitySize(), seg->getPageInfo()->getFreeableMemSize());
  ASSERT_NE(nullptr, seg->addIndexEntry(MediaAgent(), 5955));
  EXPECT_EQ(5956, seg->getDuration());
  EXPECT_TRUE(seg->addCapacity(ary, false));
  MxfIndexTableNode* next = dynamic_cast<MxfIndexTableNode*>(seg->getSibling());
  ASSERT_NE(nullptr, next);
  EXPECT_NE(blocker, next);
  EXPECT_EQ(next->getIndexAry(false), ary);
  EXPECT_EQ(5956, next->getStartPos());
  EXPECT_GT(ary->getCapacity(), 0u);
  // The written entries are the ones the segment answers for.
  EXPECT_EQ(nullptr, seg->getIndexEntry(MediaAgent(), 5956, M::permRead));
  EXPECT_NE(nullptr, seg->getIndexEntry(MediaAgent(), 5955, M::permWrite));
}

TEST(MxfIndexSegTest, CrossReferenceChecks) {
  using namespace mxfindexseg_test_detail;
  // Each segment is the first of a stream of its own: a stream's later
  // segments answer the edit-unit size that its first one set.
  Segment noArray, both;
  noArray.withArray = false;
  both.indexSid = 3;
  both.bodySid = 3;
  both.unitSize = 500;
  both.duration = 3;
  both.entries = mxfindextest::evenEntries(3, 0, 500);
  vxtest::DebugValue errors(klvDebug, 1u << kKlvErrors);
  vxtest::LogCapture log;
  ReadTree t({noArray, both});
  ASSERT_EQ(2u, t.segs.size());
  EXPECT_EQ(1u, log.count(": unitsz=0, w/o array\n")) << log.text();
  EXPECT_EQ(1u, log.count(": unitsz=500, but has array[3]\n")) << log.text();
}

TEST(MxfIndexSegTest, ReloadIndex) {
  using namespace mxfindexseg_test_detail;
  Segment s;
  s.duration = 5;
  s.entries = mxfindextest::evenEntries(5, 100, 10);
  ReadTree t({s});
  ASSERT_EQ(1u, t.segs.size());
  MxfIndexTableNode* seg = t.segs[0];
  ASSERT_EQ(55u, seg->releaseFreeableMem(false));
  EXPECT_EQ(0u, seg->getFreeableMemSize());
  MxfIo io(mxfnodetest::memFile(t.file.bytes), MediaAgent());
  ASSERT_TRUE(io.reloadIndex(*t.root, *seg));
  EXPECT_FALSE(seg->isDirty());
  EXPECT_EQ(55u, seg->getFreeableMemSize());
  EXPECT_EQ(1u, t.root->getIndexer(0u)->getIndexCount());
  for (unsigned i = 0; i < 5; ++i)
    EXPECT_EQ(100u + 10 * i, seg->getIndexEntry(MediaAgent(), i, M::permRead)->getStreamOff()) << i;
  // The segment's place now holds a fill item.
  std::string other = t.file.bytes;
  other.replace(t.file.segments[0], 16, mxfnodetest::kFillKey);
  MxfIo overwritten(mxfnodetest::memFile(other, "over.mxf"), MediaAgent());
  vxtest::DebugValue errors(klvDebug, 1u << kKlvErrors);
  vxtest::LogCapture log;
  EXPECT_FALSE(overwritten.reloadIndex(*t.root, *seg));
  EXPECT_TRUE(log.has("over.mxf: unexpected` UL while reloading ")) << log.text();
}

TEST(MxfIndexSegTest, HostileValues) {
  using namespace mxfindexseg_test_detail;
  // Start and duration at the ends of their range, a slice count the
  // stored entries do not hold.
  Segment s;
  s.start = static_cast<long long>(0x8000000000000000ull);
  s.duration = -1;
  s.slices = 200;
  s.entryLength = 11;
  s.entries = mxfindextest::evenEntries(2, 9000, 1);
  ReadTree t({s});
  ASSERT_EQ(1u, t.segs.size());
  MxfIndexTableNode* seg = t.segs[0];
  for (long long pos : {0ll, 1ll, s.start, s.start + 1, s.start + 2, static_cast<long long>(0x7fffffffffffffffull)}) {
    M::IndexEntryCodec* e = seg->getIndexEntry(MediaAgent(), pos, M::permRead);
    if (pos == s.start || pos == s.start + 1) {
      ASSERT_NE(nullptr, e) << pos;
      EXPECT_EQ(9000u + (pos == s.start ? 0 : 1), e->getStreamOff());
      EXPECT_EQ(0u, e->getSliceOff(199));
    } else {
      EXPECT_EQ(nullptr, e) << pos;
    }
  }
  EXPECT_EQ(static_cast<long long>(0x7fffffffffffffffull), seg->endPos());
  EXPECT_NE(0u, seg->getNextOffset());
}
