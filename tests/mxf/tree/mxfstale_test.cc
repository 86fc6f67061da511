// Stale partitions: what an old header partition keeps in place when its
// metadata leaves it (containers and variable-size index segments, with
// fillers over everything else).
#include <gtest/gtest.h>

#include <string>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/smpte377stale.h"
#include "mxflayout_testutil.h"
#include "vxtest.h"

namespace mxfstale_test_detail {

using M = MxfTypes;
using mxflayouttest::SizedItem;

// The children of p, one word each: "F<start>-<end>" for a filler, "C@<at>"
// for a container, "I@<at>" for an index segment, "?" for anything else.
std::string layoutOf(MxfNode const* p) {
  std::string s;
  for (MxfNode const* c = p->getChild(); c; c = c->getSibling()) {
    if (!s.empty()) s += ' ';
    if (c->isFiller())
      s += "F" + std::to_string(c->getFileOffset()) + "-" + std::to_string(c->getNodeEnd());
    else if (c->isContainer())
      s += "C@" + std::to_string(c->getFileOffset());
    else if (c->isIndex())
      s += "I@" + std::to_string(c->getFileOffset());
    else
      s += "?";
  }
  return s;
}

}  // namespace mxfstale_test_detail

TEST(MxfStaleTest, AnOldHeaderKeepsItsContainersAndVariableSizeSegments) {
  using namespace mxfstale_test_detail;
  enum Kind { sets, container, filler, vbeIndex, cbeIndex };
  struct Case {
    char const* what;
    std::vector<Kind> children;
    // The stale partition's children, as indexes into children: -1 a
    // filler from the pack's end, -2 a filler from the previous kept
    // child's end, both up to the next kept child (or the end).
    std::vector<int> kept;
  } const cases[] = {
      {"sets before a container", {sets, filler, container}, {-1, 2}},
      {"container, filler, variable-size segment", {sets, container, filler, vbeIndex}, {-1, 1, -2, 3}},
      {"nothing to keep", {sets, filler}, {-1}},
      {"a constant-size segment stays behind", {sets, cbeIndex}, {-1}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    mxflayouttest::NewFile f;
    MxfRootNode& root = *f.root;
    auto* header = new MxfHeaderPartNode(root);
    MxfIndexer* ix = root.addLockedEncodeIndexer(false);
    ix->getLok().unlock();
    std::vector<MxfNode*> nodes;
    for (Kind k : c.children) {
      MxfNode* n = nullptr;
      switch (k) {
      case sets: {
        auto* s = new SizedItem(header, M::Preface, 3000);
        s->setSmd(true);
        n = s;
        break;
      }
      case container: {
        auto* s = new SizedItem(header, M::DMSourceClip, 500, 'e');
        s->setContainer(true);
        n = s;
        break;
      }
      case filler: n = new MxfFillerNode(4000, root.getFillerKey()); header->addChild(n); break;
      case vbeIndex:
      case cbeIndex: {
        auto* seg = new MxfIndexTableNode(*header, *ix);
        seg->setEditUnitSize(k == cbeIndex ? 4 : 0);
        n = seg;
        break;
      }
      }
      nodes.push_back(n);
    }
    ASSERT_FALSE(f.relayout().bad);
    std::string want;
    unsigned long long packEnd = header->getFileOffset() + header->getParts12Size(), from = packEnd;
    for (size_t i = 0; i < c.kept.size(); ++i) {
      int k = c.kept[i];
      if (!want.empty()) want += ' ';
      if (k >= 0) {
        MxfNode* n = nodes[static_cast<size_t>(k)];
        want += (n->isContainer() ? "C@" : "I@") + std::to_string(n->getFileOffset());
        from = n->getNodeEnd();
        continue;
      }
      unsigned long long to = i + 1 < c.kept.size() ? nodes[static_cast<size_t>(c.kept[i + 1])]->getFileOffset()
                                                    : nodes.back()->getNodeEnd();
      want += "F" + std::to_string(k == -1 ? packEnd : from) + "-" + std::to_string(to);
    }
    MxfStalePartNode* stale = MxfStalePartNode::create(*header, root);
    ASSERT_NE(nullptr, stale);
    EXPECT_EQ(stale, root.getChild());
    EXPECT_EQ(header->getFileOffset(), stale->getFileOffset());
    EXPECT_TRUE(stale->isStale());
    EXPECT_FALSE(stale->isDirty());
    EXPECT_EQ(want, layoutOf(stale));
    for (MxfNode* n = stale->getChild(); n; n = n->getSibling()) EXPECT_FALSE(n->isDirty());
    // A constant-size segment is left in the old partition.
    if (c.children.back() == cbeIndex) {
      EXPECT_EQ(header, nodes.back()->getParent());
    }
  }
}
