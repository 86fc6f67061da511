// Finishing a written file without real tools: the footer offset update
// refuses where it must, cauterize ends a file with a footer and keeps a
// random index pack only where one is needed, and moving the metadata in
// the footer pads the first index segment only after an even run of fillers.
#include <gtest/gtest.h>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377rip.h"
#include "mxflayout_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

// Both rows build the same tree, a header and a footer in an empty memory file with no container
// added. Only the debug bit differs, so each refusal has its own cause.
TEST(MxfFinishTest, FooterOffsetUpdateRefusesWhenDisabledOrWithoutOneStream) {
  struct Case {
    char const* what;
    bool disable;
  } const cases[] = {{"disabled", true}, {"no stream", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfRootNode root(mxfnodetest::memFile(""), nullptr, true);
    MxfPartPackNode* header = root.createSmd(0);
    // The constructor takes the preceding partition and links the new node into the tree, so the
    // pointer need not be kept.
    new MxfFooterPartNode(header);
    // Bit 30 is the switch under test. The other row sets bit 31 instead, so its refusal has to
    // come from the missing stream.
    auto bit = vxtest::DebugValue::withBit(klvDebug, c.disable ? 30 : 31);
    EXPECT_FALSE(root.updateFooterOffset(4096));
  }
}

namespace mxffinish_test_detail {
using mxflayouttest::SizedItem;
// Counts the root's direct children only: partitions are siblings there, and their own items lie
// one level deeper.
unsigned partitionsOf(MxfRootNode const& root) {
  unsigned n = 0;
  for (MxfNode const* c = root.getChild(); c; c = c->getSibling()) n += c->isPartition();
  return n;
}
}  // namespace mxffinish_test_detail

TEST(MxfFinishTest, CauterizeEndsTheFileWithAFooterAndARandomIndexPackWhereNeeded) {
  using namespace mxffinish_test_detail;
  // Where the pack sits before the call. A row with ripInFooter must also set footer, because the
  // pack is constructed on that node.
  enum Rip { noRip, ripInFooter, looseRip };
  // Where the pack must be afterwards. packOutOfTree is met by no pack at all or by one without a
  // parent.
  enum Want { packOutOfTree, packInFooter };
  struct Case {
    char const* what;
    bool body, footer;
    Rip rip;
    bool leftToRight, unique;
    unsigned kag;
    Want want;
    unsigned partitions;   // afterwards
  } const cases[] = {
      {"header and footer: the pack leaves the tree", false, true, ripInFooter, false, false, 0, packOutOfTree, 2},
      {"header, body, footer: a pack is made", true, true, noRip, false, false, 0, packInFooter, 3},
      {"header, body, footer: a loose pack goes in", true, true, looseRip, false, false, 0, packInFooter, 3},
      {"a body partition last gets a footer", true, false, noRip, false, false, 512, packInFooter, 3},
      {"header alone gets a footer, no pack", false, false, noRip, false, false, 512, packOutOfTree, 2},
      {"left to right: a floating body merges", true, true, ripInFooter, true, false, 0, packInFooter, 2},
      {"left to right, unique partitions: it stays", true, true, ripInFooter, true, true, 0, packInFooter, 3},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    mxflayouttest::NewFile f(true);
    MxfRootNode& root = *f.root;
    root.setLeftToRight(c.leftToRight);
    root.setUniquePartitionUse(c.unique);
    auto* header = new MxfHeaderPartNode(root);
    header->setKagSize(c.kag);
    new SizedItem(header, MxfTypes::Preface, 100);
    MxfPartPackNode* body = c.body ? new MxfBodyPartNode(header) : nullptr;
    if (body) new SizedItem(body, MxfTypes::DMSourceClip, 100);
    MxfPartPackNode* footer = c.footer ? new MxfFooterPartNode(body ? body : header) : nullptr;
    // This layout has to come before the pack is filled, since its entries record where the
    // partitions lie.
    ASSERT_FALSE(f.relayout().bad);
    MxfRandomIdxNode* pack = nullptr;
    if (c.rip != noRip) {
      pack = c.rip == ripInFooter ? new MxfRandomIdxNode(footer) : new MxfRandomIdxNode(&root);
      root.setRip(pack);
      // A loose pack is itself a child of the root, so the cast is needed to pass over whatever is
      // not a partition.
      for (MxfNode* p = root.getChild(); p; p = p->getSibling())
        if (auto* part = dynamic_cast<MxfPartPackNode*>(p)) pack->update(part);
      // The pack now takes up room too, so the tree is laid out again.
      ASSERT_FALSE(f.relayout().bad);
    }
    // Both left-to-right rows float the body; unique partition use alone decides whether it merges
    // (2 partitions left) or stays (3).
    if (body && c.leftToRight) body->setFloating();
    root.cauterize();
    EXPECT_TRUE(root.isCauterized());
    auto* last = dynamic_cast<MxfPartPackNode*>(root.getLastChild());
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(MxfPartPackNode::typeFooter, last->getType());
    // A footer that was already there must be reused, not replaced by a new one.
    if (footer) {
      EXPECT_EQ(footer, last);
    }
    EXPECT_EQ(c.partitions, partitionsOf(root));
    // Applies only to a footer that cauterize made. The test sets 512 on the header alone, so the
    // new footer must have taken the value over and must open with a filler.
    if (!footer && c.kag >= 2) {
      ASSERT_NE(nullptr, last->getChild());
      EXPECT_TRUE(last->getChild()->isFiller());
      EXPECT_EQ(c.kag, last->getKagSize());
    }
    MxfRandomIdxNode* after = root.getRip();
    if (c.want == packInFooter) {
      ASSERT_NE(nullptr, after);
      EXPECT_EQ(last, after->getParent());
      // An existing pack has to be kept as the same object, whether it began in the footer or
      // loose. Without one, any new pack will do.
      if (pack) {
        EXPECT_EQ(pack, after);
      }
    } else if (after) {
      EXPECT_EQ(nullptr, after->getParent());
    }
    // The pack was filled with three entries, for header, body and footer; merging the body must
    // leave two.
    if (c.leftToRight && !c.unique) {
      ASSERT_NE(nullptr, after);
      EXPECT_EQ(2u, after->size());   // the merged partition's entry is gone
    }
    for (MxfNode* p = root.getChild(); p; p = p->getSibling()) EXPECT_FALSE(p->isFloating());
    // A second call finds the footer in place.
    root.cauterize();
    EXPECT_EQ(last, root.getLastChild());
    EXPECT_EQ(c.partitions, partitionsOf(root));
  }
}

// In the rows with a segment the run of fillers before it should end up odd: 0 plus a pad is 1, 1
// stays 1, and 2 plus a pad is 3.
TEST(MxfFinishTest, MoveSmdToFooterPadsTheFirstSegmentOnlyAfterAnEvenRunOfFillers) {
  struct Case {
    char const* what;
    unsigned fillersBefore;
    bool segment;
    bool answer;
    bool padded;
  } const cases[] = {
      {"no segment", 1, false, false, false},
      {"no filler before the segment", 0, true, true, true},
      {"one filler before the segment", 1, true, true, false},
      {"two fillers before the segment", 2, true, true, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    mxflayouttest::NewFile f(true);
    MxfRootNode& root = *f.root;
    // The same 8192 is expected below as the reserve of the pad.
    root.setPartPadSize(8192);
    MxfPartPackNode* footer = root.createSmd(0);
    ASSERT_NE(nullptr, footer);
    // The metadata partition made the footer: its type alone says so.
    footer->setType(MxfPartPackNode::typeFooter);
    for (unsigned i = 0; i < c.fillersBefore; ++i) footer->addChild(new MxfFillerNode(100, root.getFillerKey()));
    MxfIndexer* ix = root.addLockedEncodeIndexer(false);
    // The indexer is handed over with its lock held, so it is released before the segment and the
    // move use it.
    ix->getLok().unlock();
    // Created after the fillers so that it follows them in the footer.
    MxfIndexTableNode* seg = c.segment ? new MxfIndexTableNode(*footer, *ix) : nullptr;
    ASSERT_FALSE(f.relayout().bad);
    EXPECT_EQ(c.answer, root.moveSmdToFooter());
    if (!seg) continue;
    // The pad is a growable filler directly before the segment (the
    // test's own fillers are plain ones).
    MxfNode* justBefore = nullptr;
    // Stops with the last sibling ahead of the segment, or null if the segment comes first; the
    // cast below turns null into "no pad".
    for (MxfNode* n = footer->getChild(); n && n != seg; n = n->getSibling()) justBefore = n;
    auto* pad = dynamic_cast<MxfDynFillerNode*>(justBefore);
    EXPECT_EQ(c.padded, pad != nullptr);
    if (pad) {
      EXPECT_EQ(8192u, pad->getReserve());
    }
  }
}
