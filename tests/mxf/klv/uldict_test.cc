// The label dictionary tree: ordered insertion with implied nodes, the
// backtracking and version-blind searches, and the key look-ups that add
// standard keys met in files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/autoptr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/klv/smptetypes.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace uldict_test_detail {

using ULNode = SmpteTypes::ULNode;

// A dictionary of its own, apart from the process-wide one; its nodes go
// with it.
struct LocalTree {
  LocalTree() { root.setSize(0); }
  ~LocalTree() {
    std::vector<ULNode*> nodes;
    for (ULNode* n = root.traverse(); n; n = n->traverse()) nodes.push_back(n);
    for (ULNode* n : nodes) delete n;
  }
  // A registered leaf for text, linked; null when the tree refuses it (then
  // it is freed).
  ULNode* add(char const* text, int id = 0) {
    ULNode* n = new ULNode(SmpteTypes::leafNode);
    EXPECT_TRUE(n->parse(text)) << text;
    n->setId(id);
    if (root.insertChild(n, 0)) return n;
    delete n;
    return nullptr;
  }
  ULNode root{SmpteTypes::rootNode};
};

// The key as a 16-byte window, as a file would hold it.
struct KeyBytes {
  explicit KeyBytes(SmpteTypes::UL const& ul) : label(ul.getLabel()), buf(label.octet, 16, KlvBuffer::filledData, MediaAgent()) {}
  SmpteTypes::UL::Label label;
  KlvBuffer buf;
};

}  // namespace uldict_test_detail

TEST(UlDictTreeTest, PrefixLeafAndBacktracking) {
  uldict_test_detail::LocalTree t;
  using mxftest::label;
  SmpteTypes::ULNode* prefix = t.add("06.0e.2b.34.7e.01.01.01.01.02.03.04", 1);
  SmpteTypes::ULNode* exact = t.add("06.0e.2b.34.7e.01.02.05.11.11", 2);
  SmpteTypes::ULNode* ranged = t.add("06.0e.2b.34.7e.01.02.xx.22.22", 3);
  ASSERT_TRUE(prefix && exact && ranged);

  EXPECT_EQ(1u, t.root.getDepth());
  EXPECT_EQ(prefix, t.root.find(label("06.0e.2b.34.7e.01.01.01.01.02.03.04.aa.bb.cc.dd")));
  EXPECT_EQ(prefix, t.root.find(label("06.0e.2b.34.7e.01.01.01.01.02.03.04.00.00.00.00")));
  EXPECT_EQ(nullptr, t.root.find(label("06.0e.2b.34.7e.01.01.01.01.02.03.05.aa.bb.cc.dd")));
  // 05 is tried first and fails below; the ranged sibling then matches.
  EXPECT_EQ(ranged, t.root.find(label("06.0e.2b.34.7e.01.02.05.22.22.00.00.00.00.00.00")));
  EXPECT_EQ(exact, t.root.find(label("06.0e.2b.34.7e.01.02.05.11.11.00.00.00.00.00.00")));
  EXPECT_EQ(ranged, t.root.find(label("06.0e.2b.34.7e.01.02.09.22.22.01.02.03.04.05.06")));
  EXPECT_EQ(nullptr, t.root.find(label("06.0e.2b.34.7e.01.02.09.11.11.00.00.00.00.00.00")));

  // Exact values sort before the ranged child.
  SmpteTypes::ULNode* level7 = exact->getParent()->getParent();
  EXPECT_EQ(0x05, level7->octet(7));
  EXPECT_EQ(256u, level7->getSibling()->treeOctet(7));
  EXPECT_TRUE(level7->getParent()->isBranch());

  // A search from a node two octets below the root compares at octet 2.
  SmpteTypes::ULNode* two = t.root.getChild()->getChild();
  EXPECT_EQ(3u, two->getDepth());
  EXPECT_EQ(prefix, two->find(label("ff.ff.2b.34.7e.01.01.01.01.02.03.04.aa.bb.cc.dd")));

  // Trace of the search.
  vxtest::DebugValue trace = vxtest::DebugValue::withBit(klvDebug, 11);
  std::string out = vxtest::captured([&] { t.root.find(label("06.0e.2b.34.7e.01.02.05.22.22")); });
  EXPECT_TRUE(vxtest::contains(out, " hit: mply 06.00.00")) << out;
  EXPECT_TRUE(vxtest::contains(out, "miss: mply 06.0e.2b.34.7e.01.02.05.11.00")) << out;
  EXPECT_TRUE(vxtest::contains(out, " hit: leaf 06.0e.2b.34.7e.01.02.xx.22.22")) << out;
}

TEST(UlDictTreeTest, RegisteredNodesReplaceImpliedOnes) {
  uldict_test_detail::LocalTree t;
  using mxftest::label;
  SmpteTypes::ULNode* deep = t.add("06.0e.2b.34.7e.01.02.05.11.11", 1);
  SmpteTypes::ULNode* ranged = t.add("06.0e.2b.34.7e.01.02.xx.22.22", 2);
  ASSERT_TRUE(deep && ranged);
  SmpteTypes::ULNode* implied = deep->getParent()->getParent();
  EXPECT_TRUE(implied->implied());
  SmpteTypes::ULNode* kid = implied->getChild();

  SmpteTypes::ULNode* mid = t.add("06.0e.2b.34.7e.01.02.05", 3);
  ASSERT_NE(nullptr, mid);
  EXPECT_EQ(kid, mid->getChild());
  EXPECT_EQ(mid, kid->getParent());
  EXPECT_EQ(mid, deep->getParent()->getParent());
  EXPECT_EQ(mid, t.root.find(label("06.0e.2b.34.7e.01.02.05")));
  // The registered prefix now answers every key below it.
  EXPECT_EQ(mid, t.root.find(label("06.0e.2b.34.7e.01.02.05.11.11.00.00.00.00.00.00")));
  // The ranged sibling stays linked after the new node.
  EXPECT_EQ(256u, mid->getSibling()->treeOctet(7));

  // A second registration of the same label is refused.
  EXPECT_EQ(nullptr, t.add("06.0e.2b.34.7e.01.02.05", 4));
  EXPECT_EQ(3, t.root.find(label("06.0e.2b.34.7e.01.02.05"))->getId());
  // Labels that differ only in an inner range share the ranged node; one
  // that differs only in the range of its last octet is refused.
  EXPECT_NE(nullptr, t.add("06.0e.2b.34.7e.01.02.2-ff.33", 5));
  EXPECT_NE(nullptr, t.add("06.0e.2b.34.7e.01.02.2-ff", 6));
  EXPECT_EQ(nullptr, t.add("06.0e.2b.34.7e.01.02.-0f", 7));
  EXPECT_EQ(6, t.root.find(label("06.0e.2b.34.7e.01.02.09"))->getId());
}

TEST(UlDictTreeTest, TraverseAndDump) {
  uldict_test_detail::LocalTree t;
  SmpteTypes::ULNode* a = t.add("06.0e.2b.34.7e.01", 1);
  SmpteTypes::ULNode* b = t.add("06.0e.2b.34.7e.02", 2);
  a->setName("alpha");
  b->setName("a name longer than sixty-three characters is cut at sixty-three of them, no more");
  EXPECT_EQ(63u, strlen(b->getName()));
  std::vector<std::string> seen;
  for (SmpteTypes::ULNode* n = t.root.traverse(); n; n = n->traverse()) seen.push_back(vxtest::str(n->toString(SmpteTypes::detailBrief)));
  ASSERT_EQ(7u, seen.size());
  EXPECT_EQ("mply 06.00.00.00.00.00.00.00.00.00.00.00.00.00.00.00", seen[0]);
  EXPECT_EQ("leaf 06.0e.2b.34.7e.01.00.00.00.00.00.00.00.00.00.00", seen[5]);
  EXPECT_EQ("leaf 06.0e.2b.34.7e.02.00.00.00.00.00.00.00.00.00.00", seen[6]);
  EXPECT_EQ("root 00.00.00.00.00.00.00.00.00.00.00.00.00.00.00.00", vxtest::str(t.root.toString(SmpteTypes::detailFull)));
  std::string out = vxtest::captured([&] { EXPECT_TRUE(t.root.dumpTree()); });
  EXPECT_TRUE(vxtest::contains(out, "  leaf 06.0e.2b.34.7e.01.00.00.00.00.00.00.00.00.00.00(alpha)\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, " mply 06.0e.2b.34.7e.00")) << out;
}

TEST(UlDictLookupTest, DecodeAddsStandardKeysOnce) {
  SmpteTypes::UL fresh = mxftest::freshKey(1);
  SmpteTypes::UL ul;
  EXPECT_EQ(nullptr, SmpteTypes::lookupUL(fresh));
  uldict_test_detail::KeyBytes first(fresh);
  SmpteTypes::ULNode* added = SmpteTypes::decodeUL(first.buf, ul);
  ASSERT_NE(nullptr, added);
  EXPECT_EQ(0u, first.buf.nOccupied());
  EXPECT_TRUE(ul == fresh);
  EXPECT_EQ(SmpteTypes::leafNode, added->getKind());
  EXPECT_EQ(0, added->getId());
  EXPECT_EQ(mxftest::text(fresh), added->getName());
  uldict_test_detail::KeyBytes again(fresh);
  EXPECT_EQ(added, SmpteTypes::decodeUL(again.buf, ul));
  EXPECT_EQ(added, SmpteTypes::addNode(fresh));

  // A key that is not standard is not added.
  SmpteTypes::UL foreign = fresh;
  foreign.setOctet(0, 0x07);
  uldict_test_detail::KeyBytes odd(foreign);
  EXPECT_EQ(nullptr, SmpteTypes::decodeUL(odd.buf, ul));
  EXPECT_EQ(16u, odd.buf.beginOffset());
  EXPECT_EQ(nullptr, SmpteTypes::dict()->find(foreign));
  EXPECT_EQ(nullptr, SmpteTypes::lookupUL(foreign));
}

TEST(UlDictLookupTest, VersionBlindLookups) {
  SmpteTypes::UL v3 = mxftest::freshKey(2);
  v3.setVersion(3);
  SmpteTypes::ULNode* node = SmpteTypes::addNode(v3);
  ASSERT_NE(nullptr, node);
  SmpteTypes::UL v9 = v3;
  v9.setVersion(9);
  EXPECT_EQ(nullptr, SmpteTypes::dict()->find(v9));
  EXPECT_EQ(node, SmpteTypes::lookupUL(v9));
  EXPECT_EQ(nullptr, SmpteTypes::dict()->find(v9));   // nothing added
  SmpteTypes::UL ul;
  uldict_test_detail::KeyBytes bytes(v9);
  EXPECT_EQ(node, SmpteTypes::decodeUL(bytes.buf, ul));
  EXPECT_EQ(nullptr, SmpteTypes::dict()->find(v9));
  // addNode is exact: it adds the other version.
  SmpteTypes::ULNode* other = SmpteTypes::addNode(v9);
  ASSERT_NE(nullptr, other);
  EXPECT_NE(node, other);
  EXPECT_EQ(other, SmpteTypes::dict()->find(v9));
}

// The process-wide dictionary answers a 16-octet key as its tree does,
// for every label it holds, and a registered prefix linked above labels
// already found answers them from then on.
TEST(UlDictLookupTest, AnswersAsTheTree) {
  MxfDataInit::ensureInit();
  SmpteTypes::DictRoot* root = SmpteTypes::dict();
  SmpteTypes::UL below = mxftest::freshKey(3);
  SmpteTypes::UL beside = below;
  beside.setOctet(15, static_cast<unsigned char>(below.octet(15) ^ 0x80));
  SmpteTypes::ULNode* leaf = SmpteTypes::addNode(below);
  SmpteTypes::ULNode* other = SmpteTypes::addNode(beside);
  ASSERT_TRUE(leaf && other);
  EXPECT_EQ(leaf, root->find(below));
  EXPECT_EQ(other, root->find(beside));

  unsigned labels = 0;
  for (SmpteTypes::ULNode* n = root->first(); n; n = n->traverse()) {
    if (n->getNKeyBytes() != 16 || n->getRanges()) continue;
    SmpteTypes::UL key(n->getLabel());
    ++labels;
    ASSERT_EQ(root->ULNode::find(key), root->find(key)) << mxftest::text(key);
  }
  EXPECT_LT(100u, labels);

  SmpteTypes::ULNode* prefix = new SmpteTypes::ULNode(SmpteTypes::leafNode);
  static_cast<SmpteTypes::UL&>(*prefix) = SmpteTypes::UL(below, 12);
  prefix->setSize(12);
  ASSERT_TRUE(root->insertChild(prefix));
  EXPECT_EQ(prefix, root->find(below));
  EXPECT_EQ(prefix, root->find(beside));
  EXPECT_EQ(prefix, SmpteTypes::lookupUL(below));
  SmpteTypes::UL ul;
  uldict_test_detail::KeyBytes bytes(beside);
  EXPECT_EQ(prefix, SmpteTypes::decodeUL(bytes.buf, ul));
}
