// Layout of the node tree and the fillers that absorb changes in size:
// relayout after items grew or shrank, pinned and movable growable
// fillers, their reserve, which nodes may grow in place, how a growth of
// the header metadata is taken, the dirty search and the naming order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxflayout_testutil.h"
#include "vxtest.h"
#include "mxf/index/mxfindexer.h"

namespace mxflayout_test_detail {

using M = MxfTypes;
using mxflayouttest::SizedItem;

constexpr unsigned kDirtyKlv = 1;
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kMoveReason = 8;
constexpr unsigned kGrowth = 10;

enum FillKind { noFill, pinnedFill, movableFill };

// A header partition holding A, a growable filler F (or none) and B, and
// a body partition holding C; A grows by each step in turn.
struct LayoutCase {
  char const* name;
  unsigned kag;
  FillKind fill;
  unsigned fillReserve;
  unsigned long long aValue;
  std::vector<long long> growth;
  bool bad;                   // the last relayout's answer
  long long fillValue;        // F's value length after, -1 without F
  long long fillEnd;          // F's end after, -1 not checked
  long long moved;            // how far B, the body partition and C moved; -1 not checked
  char const* dirty;          // the dirty nodes after (h A F B b C), null not checked
  long long aLength;          // A's value length after, -1 not checked
  unsigned bits;              // klvDebug bits during the last relayout
  char const* logged;         // a text it logs, "" none looked for
};

struct LayoutTree {
  explicit LayoutTree(LayoutCase const& c) {
    header = new MxfHeaderPartNode(*f.root);
    header->setKagSize(c.kag);
    a = new SizedItem(header, M::DMSourceClip, c.aValue);
    if (c.fill != noFill) fill = new MxfDynFillerNode(header, c.fillReserve);
    b = new SizedItem(header, M::TextLocator, 50);
    body = new MxfBodyPartNode(header);
    cItem = new SizedItem(body, M::NetworkLocator, 60);
  }
  std::string dirty() const {
    return mxflayouttest::dirtyOf({{header, 'h'}, {a, 'A'}, {fill, 'F'}, {b, 'B'}, {body, 'b'}, {cItem, 'C'}});
  }
  mxflayouttest::NewFile f;
  MxfPartPackNode* header;
  SizedItem* a;
  MxfDynFillerNode* fill = nullptr;
  SizedItem* b;
  MxfPartPackNode* body;
  SizedItem* cItem;
};

}  // namespace mxflayout_test_detail

TEST(MxfLayoutTest, RelayoutAndGrowableFillers) {
  using namespace mxflayout_test_detail;
  unsigned const growthAndErrors = 1u << kGrowth | 1u << kKlvErrors;
  LayoutCase const cases[] = {
      {"consistent", 1, pinnedFill, 180, 100, {0}, false, 180, -1, 0, "", -1, 1u << kMoveReason, "ok stay "},
      {"grown, all moved", 1, noFill, 0, 100, {10}, false, -1, -1, 10, "ABbC", 110, 0, ""},
      {"grown, pinned filler", 1, pinnedFill, 180, 100, {10}, false, 170, -1, 0, "AF", 110, 0, ""},
      {"shrunk, pinned filler", 1, pinnedFill, 180, 100, {-10}, false, 190, -1, 0, "AF", 90, 0, ""},
      {"pinned filler emptied", 1, pinnedFill, 180, 100, {50, 130}, false, 0, -1, 0, "AF", 280, growthAndErrors,
       ": 150b@278: change -130 to 0: ok\n"},
      {"pinned filler overrun", 1, pinnedFill, 180, 100, {50, 131}, true, -1, -1, -1, nullptr, -1, growthAndErrors,
       ": 150b@278: change -131 to -1: fail\n"},
      {"movable filler to the KAG", 512, movableFill, 100, 872, {}, false, 516, 1536, -1, nullptr, -1, 0, ""},
      {"wider length needed", 1, noFill, 0, 100, {(1ll << 24) - 100}, true, -1, -1, -1, nullptr, 100, 0, ""},
  };
  for (LayoutCase const& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutTree t(c);
    // Placing the new nodes pins a filler that is not meant to move.
    ASSERT_FALSE(t.f.relayout().bad);
    if (t.fill) {
      EXPECT_EQ(108u + 20u + c.aValue, t.fill->getPinnedOffset());
    }
    mxflayouttest::clean(t.f.root.get());
    unsigned long long bAt = t.b->getFileOffset(), bodyAt = t.body->getFileOffset(), cAt = t.cItem->getFileOffset();
    MxfTreeSize last(false, 0, 0);
    vxtest::LogCapture log;
    for (size_t i = 0; i < c.growth.size(); ++i) {
      if (c.growth[i]) t.a->grow(c.growth[i]);
      if (i + 1 < c.growth.size()) {
        EXPECT_FALSE(t.f.relayout().bad);
        continue;
      }
      vxtest::DebugValue bits(klvDebug, klvDebug.get() | c.bits);
      last = t.f.relayout();
    }
    EXPECT_EQ(c.bad, last.bad);
    if (t.fill && c.fillValue >= 0) {
      EXPECT_EQ(static_cast<unsigned long long>(c.fillValue), t.fill->getValueLength());
    }
    if (c.fillEnd >= 0) {
      EXPECT_EQ(static_cast<unsigned long long>(c.fillEnd), t.fill->getNodeEnd());
    }
    if (c.fillEnd >= 0) {
      EXPECT_EQ(t.fill->getNodeEnd(), t.b->getFileOffset());
    }
    if (c.moved >= 0) {
      EXPECT_EQ(bAt + c.moved, t.b->getFileOffset());
      EXPECT_EQ(bodyAt + c.moved, t.body->getFileOffset());
      EXPECT_EQ(cAt + c.moved, t.cItem->getFileOffset());
      EXPECT_EQ(t.body->getFileOffset(), t.body->getProto().thisPartition);
    }
    if (c.dirty) {
      EXPECT_EQ(c.dirty, t.dirty());
    }
    if (c.aLength >= 0) {
      EXPECT_EQ(static_cast<unsigned long long>(c.aLength), t.a->getValueLength());
    }
    if (*c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.bare();
    }
    if (c.bits & 1u << kMoveReason) {
      // Every node laid out says so, each unchanged.
      auto lines = vxtest::linesOf(log.bare());
      unsigned reported = 0;
      for (std::string const& l : lines)
        if (vxtest::contains(l, "==>")) {
          ++reported;
          EXPECT_TRUE(vxtest::contains(l, " ok stay ==>")) << l;
        }
      EXPECT_EQ(7u, reported) << log.bare();
      EXPECT_FALSE(t.f.root->checkForDirty());
    }
  }
}

TEST(MxfLayoutTest, TrialRunChangesNothing) {
  using namespace mxflayout_test_detail;
  LayoutCase c = {"trial", 1, noFill, 0, 100, {}, false, -1, -1, -1, nullptr, -1, 0, ""};
  LayoutTree t(c);
  ASSERT_FALSE(t.f.relayout().bad);
  mxflayouttest::clean(t.f.root.get());
  unsigned long long bAt = t.b->getFileOffset();
  t.a->grow(10);
  vxtest::LogCapture log;
  auto reason = vxtest::DebugValue::withBit(klvDebug, kMoveReason);
  MxfTreeSize trial = t.f.relayout(false);
  EXPECT_FALSE(trial.bad);
  EXPECT_EQ(t.f.root->getNodeEnd() + 10, trial.size);
  EXPECT_EQ(bAt, t.b->getFileOffset());
  EXPECT_EQ("A", t.dirty());
  EXPECT_TRUE(log.has("70b@" + std::to_string(bAt) + " ok mv test ==>70b@" + std::to_string(bAt + 10) + "\n"))
      << log.bare();
}

// The reserve of a growable filler, the fixed-size filler, and a reset.
TEST(MxfFillerTest, ReserveAndSizes) {
  using namespace mxflayout_test_detail;
  struct ReserveCase {
    char const* name;
    bool pinned;
    unsigned long long reserve, emergency, bytes;
    bool force;
    bool blocked;   // the body partition holds an item that cannot move
    bool ok;
    unsigned long long reserveAfter, emergencyAfter;
    long long moved;   // how far B moves at the next relayout after A grew by bytes; -1 not checked
    char const* logged;   // under "growth"
  } const cases[] = {
      {"movable, not forced", false, 0, 0, 10, false, true, true, 0, 0, -1, ""},
      {"movable, forced", false, 50, 0, 10, true, true, true, 40, 0, -1, " req 10 bytes, current=50 of 50: ok\n"},
      {"pinned, from the reserve", true, 50, 30, 40, false, true, true, 10, 30, 0,
       " req 40 bytes, current=50 of 80: ok\n"},
      {"pinned, into the emergency part", true, 50, 30, 70, false, true, true, 0, 10, 0,
       " req 70 bytes, current=50 of 80: ok\n"},
      {"pinned, more than both, blocked", true, 50, 30, 81, false, true, false, 50, 30, -1,
       " req 81 bytes, current=50 of 80: fail\n"},
      {"pinned, more than both, partition extended", true, 50, 0, 81, false, false, true, 0, 0, 31,
       " req 81 bytes, current=81 of 81: ok\n"},
  };
  for (ReserveCase const& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutCase shape = {"", 1, pinnedFill, 0, 100, {}, false, -1, -1, -1, nullptr, -1, 0, ""};
    LayoutTree t(shape);
    ASSERT_TRUE(t.fill->resetSize(M::SizeReserve(c.reserve, c.emergency)));
    EXPECT_TRUE(t.fill->isMovable());
    EXPECT_TRUE(t.fill->isDirty());
    EXPECT_EQ(c.reserve + c.emergency, t.fill->getValueLength());
    EXPECT_EQ(4u, t.fill->getBER().getEncodeSize());
    if (c.pinned) {
      ASSERT_FALSE(t.f.relayout().bad);
    }
    if (c.blocked) t.cItem->pin();
    mxflayouttest::clean(t.f.root.get());
    unsigned long long bAt = t.b->getFileOffset();
    {
      vxtest::LogCapture log;
      auto growth = vxtest::DebugValue::withBit(klvDebug, kGrowth);
      EXPECT_EQ(c.ok, t.fill->reserve(c.bytes, c.force));
      if (*c.logged) {
        EXPECT_TRUE(log.has(c.logged)) << log.bare();
      } else {
        EXPECT_FALSE(log.has(" req ")) << log.bare();
      }
    }
    EXPECT_EQ(c.reserveAfter, t.fill->getReserve());
    EXPECT_EQ(c.reserveAfter + c.emergencyAfter, t.fill->getEmergencyReserve());
    if (c.moved < 0) continue;
    // The nodes before the filler take what it gave.
    t.a->grow(static_cast<long long>(c.bytes));
    ASSERT_FALSE(t.f.relayout().bad);
    EXPECT_EQ(bAt + c.moved, t.b->getFileOffset());
    EXPECT_EQ(c.reserveAfter + c.emergencyAfter, t.fill->getValueLength());
  }
  // A detached filler of a given whole size.
  struct SizeCase {
    unsigned long long size, whole, value;
    unsigned width;
  } const sizes[] = {
      {10, 20, 0, 4}, {20, 20, 0, 4}, {1000, 1000, 980, 4}, {1ull << 32, 1ull << 32, (1ull << 32) - 22, 6}};
  for (SizeCase const& s : sizes) {
    MxfFillerNode f(s.size, M::fillerDataV1);
    EXPECT_EQ(s.whole, f.getParts123Size()) << s.size;
    EXPECT_EQ(s.value, f.getValueLength()) << s.size;
    EXPECT_EQ(s.width, f.getBER().getEncodeSize()) << s.size;
    EXPECT_EQ(M::fillerDataV1, f.getId());
    EXPECT_TRUE(f.isDirty());
  }
  // A KAG filler only where there is a KAG.
  for (unsigned kag : {0u, 1u, 2u}) {
    mxflayouttest::NewFile f;
    auto* p = new MxfHeaderPartNode(*f.root);
    p->setKagSize(kag);
    MxfDynFillerNode* made = p->addKagFillerNode();
    EXPECT_EQ(kag >= 2, made != nullptr) << kag;
    if (made) {
      EXPECT_TRUE(made->isMovable());
    }
  }
}

// Which growable fillers pad header metadata, and which one is the
// partition's pad.
TEST(MxfFillerTest, FillersOfTheHeaderMetadata) {
  using namespace mxflayout_test_detail;
  mxflayouttest::NewFile f;
  auto* p = new MxfHeaderPartNode(*f.root);
  auto* preface = new SizedItem(p, M::Preface, 10);
  preface->setSmd(true);
  auto* afterSets = new MxfDynFillerNode(p, 0);
  new SizedItem(p, M::DMSourceClip, 10);
  auto* lastPad = new MxfDynFillerNode(p, 0);
  new SizedItem(p, M::indexTable, 10);
  auto* afterIndex = new MxfDynFillerNode(p, 0);
  new SizedItem(p, M::DMSourceClip, 10);
  auto* beforeSet = new MxfDynFillerNode(p, 0);
  auto* set = new SizedItem(p, M::Identification, 10);
  set->setSmd(true);
  auto* beforeIndex = new MxfDynFillerNode(p, 0);
  new SizedItem(p, M::indexTable, 10);
  auto* gc = new SizedItem(p, M::DMSourceClip, 10);
  gc->setContainer(true);
  auto* afterContainer = new MxfDynFillerNode(p, 0);
  EXPECT_TRUE(afterSets->isSmdNode());
  EXPECT_TRUE(lastPad->isSmdNode()) << "followed by an index segment";
  EXPECT_FALSE(afterIndex->isSmdNode());
  EXPECT_TRUE(beforeSet->isSmdNode());
  EXPECT_TRUE(beforeIndex->isSmdNode());
  EXPECT_FALSE(afterContainer->isSmdNode());
  MxfDynFillerNode detached(nullptr, 0);
  EXPECT_FALSE(detached.isSmdNode());
  EXPECT_EQ(lastPad, p->getThisPartitionPad());
  // The partition's header-metadata children: the preface and the fillers
  // that pad metadata.
  EXPECT_EQ(preface, p->getSmdChild(0));
  EXPECT_EQ(afterSets, p->getSmdChild(1));
  EXPECT_EQ(lastPad, p->getSmdChild(2));
  EXPECT_EQ(beforeSet, p->getSmdChild(3));
  EXPECT_EQ(beforeIndex, p->getSmdChild(4));
  EXPECT_EQ(nullptr, p->getSmdChild(5));
  // Floating makes a pinned filler movable again.
  ASSERT_FALSE(f.relayout().bad);
  EXPECT_FALSE(lastPad->isMovable());
  lastPad->setFloating();
  EXPECT_TRUE(lastPad->isMovable());
  lastPad->clearFloating();
  EXPECT_EQ(MxfDynFillerNode::kMovable, lastPad->getPinnedOffset());
  ASSERT_FALSE(f.relayout().bad);
  EXPECT_FALSE(afterIndex->isMovable());
  p->resetDynFillers();
  EXPECT_TRUE(afterIndex->isMovable());
}

// Whether a node may grow in place: what lies behind it, in its own
// partition and the later ones, must be able to move. The last node of a
// partition is no exception.
TEST(MxfLayoutTest, ExtendingInPlace) {
  using namespace mxflayout_test_detail;
  struct Case {
    char const* name;
    bool blockOwn;     // an item after the node in its partition cannot move
    bool blockLater;   // an item of the next partition cannot move
    bool lastOfPartition;
    bool extendable;
  } const cases[] = {
      {"everything movable", false, false, false, true},
      {"blocked in its partition", true, false, false, false},
      {"blocked in the next partition", false, true, false, false},
      {"last of its partition, next partition movable", false, false, true, true},
      {"last of its partition, next partition blocked", false, true, true, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    mxflayouttest::NewFile f;
    auto* header = new MxfHeaderPartNode(*f.root);
    auto* node = new SizedItem(header, M::DMSourceClip, 10);
    SizedItem* after = c.lastOfPartition ? nullptr : new SizedItem(header, M::TextLocator, 10);
    auto* body = new MxfBodyPartNode(header);
    auto* later = new SizedItem(body, M::NetworkLocator, 10);
    if (c.blockOwn) after->pin();
    if (c.blockLater) later->pin();
    EXPECT_EQ(c.extendable, node->canBeExtended());
    EXPECT_EQ(c.extendable && !c.blockOwn, header->canBeExtended());
  }
  // A partition with nothing in it and nothing after it.
  mxflayouttest::NewFile f;
  auto* lone = new MxfHeaderPartNode(*f.root);
  EXPECT_TRUE(lone->canBeExtended());
}

// A segment that ends its partition, whose array is full: it may only grow
// when the next partition can move, or the relayout after would fail.
TEST(MxfLayoutTest, FullSegmentEndingItsPartition) {
  using namespace mxflayout_test_detail;
  mxflayouttest::NewFile f(true);
  auto* header = new MxfHeaderPartNode(*f.root);
  MxfIndexer* indexer = f.root->addLockedEncodeIndexer(true);
  auto* seg = new MxfIndexTableNode(*header, *indexer);
  MxfIndexAryValue* ary = seg->getIndexAry(true);
  ASSERT_TRUE(ary->setCapacity(1));
  ASSERT_NE(nullptr, seg->addIndexEntry(MediaAgent(), 0));
  auto* body = new MxfBodyPartNode(header);
  auto* blocker = new SizedItem(body, M::DMSourceClip, 10);
  f.root->clearFloating();
  ASSERT_FALSE(f.relayout().bad);
  blocker->pin();
  EXPECT_FALSE(seg->canBeExtended());
  EXPECT_FALSE(seg->addCapacity(ary, false));
  EXPECT_FALSE(f.relayout().bad);
  indexer->getLok().unlock();
}

// A segment followed by a growable filler grows into the filler's reserve;
// what follows the filler stays where it is.
TEST(MxfLayoutTest, SegmentGrowsIntoTheFillerAfterIt) {
  using namespace mxflayout_test_detail;
  mxflayouttest::NewFile f(true);
  auto* header = new MxfHeaderPartNode(*f.root);
  MxfIndexer* indexer = f.root->addLockedEncodeIndexer(true);
  auto* seg = new MxfIndexTableNode(*header, *indexer);
  auto* fill = new MxfDynFillerNode(header, 600);
  auto* blocker = new SizedItem(header, M::DMSourceClip, 10);
  f.root->clearFloating();
  ASSERT_FALSE(f.relayout().bad);
  blocker->pin();
  ASSERT_FALSE(fill->isMovable());
  ASSERT_FALSE(seg->canBeExtended());
  unsigned long long size = seg->getParts123Size(), blockerAt = blocker->getFileOffset();
  MxfIndexAryValue* ary = nullptr;
  ASSERT_TRUE(seg->addCapacity(ary, false));
  ASSERT_NE(nullptr, ary);
  unsigned long long grown = seg->getParts123Size() - size;
  EXPECT_GT(grown, 0u);
  EXPECT_LE(grown, 600u);
  EXPECT_EQ(600u - grown, fill->getReserve());
  ASSERT_FALSE(f.relayout().bad);
  EXPECT_EQ(600u - grown, fill->getValueLength());
  EXPECT_EQ(blockerAt, blocker->getFileOffset());
  // A filler with nothing left to give: no growth.
  ASSERT_TRUE(fill->reserve(fill->getReserve(), false));
  ASSERT_NE(nullptr, seg->addIndexEntry(MediaAgent(), 0));
  while (ary->size() < ary->getCapacity()) ASSERT_NE(nullptr, seg->addIndexEntry(MediaAgent(), ary->size()));
  MxfIndexAryValue* full = ary;
  EXPECT_FALSE(seg->addCapacity(full, false));
  indexer->getLok().unlock();
}

// A growth of the header metadata: outside its partition refused; taken
// by moving what follows, by the partition's pad, or not at all.
TEST(MxfLayoutTest, AbsorbingHeaderMetadataGrowth) {
  using namespace mxflayout_test_detail;
  struct Case {
    char const* name;
    bool inBody;
    bool blocked;
    unsigned pad;   // the pad's reserve; 0 none
    int delta;
    bool ok;
    unsigned long long padAfter;
  } const cases[] = {
      {"outside the metadata partition", true, false, 0, 10, false, 0},
      {"no change", false, true, 0, 0, true, 0},
      {"everything after moves", false, false, 0, 10, true, 0},
      {"the pad gives it", false, true, 40, 30, true, 10},
      {"the pad takes a shrink", false, true, 40, -30, true, 40},
      {"too much for the pad", false, true, 40, 41, false, 40},
      {"blocked without a pad", false, true, 0, 10, false, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    mxflayouttest::NewFile f;
    auto* header = new MxfHeaderPartNode(*f.root);
    auto* pkg = new SizedItem(header, M::MaterialPackage, 100);
    MxfDynFillerNode* pad = c.pad ? new MxfDynFillerNode(header, c.pad) : nullptr;
    auto* body = new MxfBodyPartNode(header);
    auto* item = new SizedItem(body, M::DMSourceClip, 10);
    ASSERT_FALSE(f.relayout().bad);
    if (c.blocked) item->pin();
    ASSERT_EQ(header, f.root->getSmdPartition());
    MxfNode* asking = c.inBody ? static_cast<MxfNode*>(item) : pkg;
    EXPECT_EQ(c.ok, asking->absorbThisPartitionSizeChange(c.delta));
    if (pad) {
      EXPECT_EQ(c.padAfter, pad->getReserve());
    }
  }
}

TEST(MxfLayoutTest, DirtySearch) {
  using namespace mxflayout_test_detail;
  mxflayouttest::NewFile f;
  auto* header = new MxfHeaderPartNode(*f.root);
  auto* x = new SizedItem(header, M::DMSourceClip, 10);
  auto* y = new SizedItem(header, M::TextLocator, 10);
  ASSERT_FALSE(f.relayout().bad);
  mxflayouttest::clean(f.root.get());
  EXPECT_FALSE(f.root->checkForDirty());
  x->setDirty();
  y->setDirty();
  EXPECT_TRUE(f.root->checkForDirty());
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(f.root->checkForDirty());
    EXPECT_EQ("", log.text());
  }
  vxtest::LogCapture log;
  auto report = vxtest::DebugValue::withBit(klvDebug, kDirtyKlv);
  EXPECT_TRUE(f.root->checkForDirty());
  EXPECT_EQ(1u, log.count(std::string(x->getAtomPath().get()) + " dirty\n")) << log.bare();
  EXPECT_EQ(1u, log.count(std::string(y->getAtomPath().get()) + " dirty\n")) << log.bare();
}

// Instances among siblings of one key, partition numbers, and names.
TEST(MxfLayoutTest, NamingOrder) {
  using namespace mxflayout_test_detail;
  mxflayouttest::NewFile f;
  auto* header = new MxfHeaderPartNode(*f.root);
  auto* first = new SizedItem(header, M::SourcePackage, 10);
  auto* other = new SizedItem(header, M::MaterialPackage, 10);
  auto* second = new SizedItem(header, M::SourcePackage, 10);
  auto* body = new MxfBodyPartNode(header);
  auto* inBody = new SizedItem(body, M::SourcePackage, 10);
  EXPECT_EQ(1u, first->getOrder().instance());
  EXPECT_EQ(2u, second->getOrder().instance());
  EXPECT_FALSE(first->getOrder().isUnique());
  EXPECT_FALSE(second->getOrder().isUnique());
  EXPECT_EQ(2u, second->getOrder().uniqueInstance());
  EXPECT_STREQ("SourcePackage0", first->getNormalName());
  EXPECT_STREQ("SourcePackage1", second->getNormalName());
  EXPECT_TRUE(other->getOrder().isUnique());
  EXPECT_EQ(0u, other->getOrder().uniqueInstance());
  EXPECT_STREQ("MaterialPackage", other->getNormalName());
  EXPECT_EQ(1u, first->getOrder().partition());
  EXPECT_EQ(2u, inBody->getOrder().partition());
  EXPECT_EQ(1u, header->getOrder().partition());
  EXPECT_EQ(2u, body->getOrder().instance());
  EXPECT_TRUE(inBody->getOrder().isUnique());
  // Removing one makes the other the only one again.
  second->removeSelf();
  delete second;
  EXPECT_TRUE(first->getOrder().isUnique());
  EXPECT_STREQ("SourcePackage", first->getNormalName());
}
