// The header-metadata set base: references as children, the ancestor-loop
// guard, child searches, removing references, encode results and the
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377set.h"
#include "vxtest.h"

namespace mxfsmdset_test_detail {
using M = MxfTypes;

// A set class with one single and one batch strong reference, a plain
// number and a dynamic row.
M::LocalSetMapList const* refMaps() {
  // The row with tag 0 has no fixed tag. With no primer in the tree getTagOf(markIn) stays 0,
  // while trackId resolves to 0x4801.
  static M::LocalSetMap const rows[] = {
      {"contentStore", 0x3B03, M::content}, {"packages", 0x1901, M::packages},
      {"trackId", 0x4801, M::trackId},      {"markIn", 0, M::markIn},
  };
  // Built once, on the first call, and shared by the sets of all these tests. The 4 has to follow
  // the number of rows above.
  static M::LocalSetMapList* list = MxfSmdNode::getMapList()->append(rows, 4);
  return list;
}

struct Tree {
  // root must stay declared before part, because part's initializer takes it and members are
  // initialized in declaration order.
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfSmdNode* make(M::KnownLabel key) { return new MxfSmdNode(part, key, refMaps()); }
};

// The instance is dereferenced unchecked, so n must already have an instance UID; a set fresh from
// make() has one.
M::UuidPair const& idOf(MxfSmdNode* n) { return *n->getInstance(); }
}  // namespace mxfsmdset_test_detail

TEST(MxfSmdSetTest, ReferencesBecomeChildren) {
  using namespace mxfsmdset_test_detail;
  Tree t;
  MxfSmdNode* store = t.make(M::ContentStorage);
  MxfSmdNode* mat = t.make(M::MaterialPackage);
  MxfSmdNode* src1 = t.make(M::SourcePackage);
  MxfSmdNode* src2 = t.make(M::SourcePackage);
  ASSERT_NE(nullptr, store->getInstance());
  EXPECT_EQ(store, store->getInstance()->getNode());
  // The order matters below: mat, src1 and src2 become entries 0, 1 and 2 of the batch, and
  // children 0, 1 and 2 after crossRef().
  for (MxfSmdNode* p : {mat, src1, src2}) store->appendUuidList(0x1901u, &idOf(p));
  // A reference to a set that is not in the partition is no child.
  M::UuidPair dangling(t.part->getIdRegistry());
  store->appendUuidList(0x1901u, &dangling);
  store->crossRef();
  // The list size counts references, resolved or not: four entries, yet only three children.
  EXPECT_EQ(4u, store->getListSize(0x1901u));
  EXPECT_EQ(src1, store->getSmdChild(1));
  EXPECT_EQ(src2, store->getSmdChild(2));
  EXPECT_EQ(nullptr, store->getSmdChild(3));
  EXPECT_EQ(store, src2->getSmdParent());
  // This index counts only children of the given kind, so SourcePackage 1 is src2, which is child
  // 2 overall.
  EXPECT_EQ(src2, store->getSmdChild(M::SourcePackage, 1));
  EXPECT_EQ(nullptr, store->getSmdChild(M::SourcePackage, 2));
  EXPECT_TRUE(src1->isInSourcePkg());
  EXPECT_FALSE(store->isInSourcePkg());
  // Lookups by partition search, with the kind checked.
  EXPECT_EQ(mat, store->getNode(0x1901u, 0));
  EXPECT_EQ(nullptr, store->getNode(0x1901u, 3));
  // Here the index is the entry's place in the batch and the kind is only a check: entry 0 is mat,
  // so asking for a source package gives null. Entry 1 is src1, whereas
  // getSmdChild(M::SourcePackage, 1) gave src2.
  EXPECT_EQ(nullptr, store->getNode(0x1901u, 0, M::SourcePackage));
  EXPECT_EQ(src1, store->getNode(0x1901u, 1, M::SourcePackage));
}

TEST(MxfSmdSetTest, AncestorReferencesKeepTheParent) {
  using namespace mxfsmdset_test_detail;
  Tree t;
  MxfSmdNode* a = t.make(M::ContentStorage);
  MxfSmdNode* b = t.make(M::SourcePackage);
  // a takes b as its child through the single reference, which makes a the ancestor that b names
  // next.
  a->set(0x3B03u, &idOf(b));
  a->crossRef();
  ASSERT_EQ(a, b->getSmdParent());
  // b names its own parent, and itself.
  b->appendUuidList(0x1901u, &idOf(a));
  b->appendUuidList(0x1901u, &idOf(b));
  // The loop message is looked for with bit 4 of klvDebug set, so this has to come before
  // b->crossRef().
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  vxtest::LogCapture log;
  b->crossRef();
  // Neither parent moves. Had b's references been followed, a would hang under b and b under
  // itself, and a walk up the parents would never reach the partition.
  EXPECT_EQ(t.part, a->getSmdParent());
  EXPECT_EQ(a, b->getSmdParent());
  EXPECT_TRUE(vxtest::contains(log.bare(), "ancestor loop:\n")) << log.bare();
  // Printing the structure ends although the references form a loop.
  vxtest::LogCapture shown;
  a->showStructure(0);
  EXPECT_TRUE(vxtest::contains(shown.bare(), "SourcePackage")) << shown.bare();
}

TEST(MxfSmdSetTest, RemovingChildren) {
  using namespace mxfsmdset_test_detail;
  struct Case {
    char const* what;
    bool single;      // named by "contentStore" (else twice in "packages")
  } const cases[] = {{"single reference", true}, {"twice in a batch", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    MxfSmdNode* owner = t.make(M::ContentStorage);
    MxfSmdNode* child = t.make(M::SourcePackage);
    MxfSmdNode* other = t.make(M::SourcePackage);
    if (c.single) owner->set(0x3B03u, &idOf(child));
    owner->appendUuidList(0x1901u, &idOf(other));
    if (!c.single) {
      // The child's id goes in twice, so the batch holds other, child, child; one removeSelf()
      // must take out both entries.
      owner->appendUuidList(0x1901u, &idOf(child));
      owner->appendUuidList(0x1901u, &idOf(child));
    }
    // An item that has nothing to do with the child, to show that removal leaves its neighbours
    // alone.
    owner->set(0x4801u, 7u);
    owner->crossRef();
    unsigned itemsBefore = owner->getSetSize();
    // Building the set made it dirty; cleared here, the flag checked below can only come from
    // removeSelf().
    owner->clearDirty();
    child->removeSelf();
    EXPECT_TRUE(owner->isDirty());
    // The child still has its instance UID, but the UID no longer leads to a node, so a later
    // lookup cannot reach the set once it is deleted.
    EXPECT_EQ(nullptr, child->getInstance()->getNode());
    // A single reference takes its whole item with it, so the count drops by one. The batch item
    // stays and only shrinks, from three entries to one.
    EXPECT_EQ(c.single ? itemsBefore - 1 : itemsBefore, owner->getSetSize());
    EXPECT_FALSE(owner->hasTag(0x3B03u));
    EXPECT_EQ(1u, owner->getListSize(0x1901u));
    EXPECT_EQ(7u, owner->getUint32(0x4801u));
    EXPECT_EQ(other, owner->getSmdChild(0u));
    // After removeSelf() the tree no longer holds the child, so the test deletes it, and only
    // after the last look at its instance.
    delete child;
  }
}

TEST(MxfSmdSetTest, CodingAndRefusals) {
  using namespace mxfsmdset_test_detail;
  Tree t;
  MxfSmdNode* s = t.make(M::SourcePackage);
  s->set(0x4801u, 3u);
  unsigned size = static_cast<unsigned>(s->getPart2Size());
  // The declared value length is compared with what the items need: an exact fit is done, ten
  // spare bytes give encodeSkipValue, and one byte too few fails.
  struct Case {
    unsigned length;
    MxfNode::EncodeResult want;
  } const cases[] = {{size, MxfNode::encodeDone}, {size + 10, MxfNode::encodeSkipValue},
                     {size - 1, MxfNode::encodeFailed}};
  for (Case const& c : cases) {
    s->setValueLength(SmpteTypes::BER::fourByte(c.length));
    KlvBuffer b;
    ASSERT_TRUE(b.allowFor(size + 64));
    EXPECT_EQ(c.want, s->encode(b)) << c.length;
  }
  // A set decoded from its own bytes writes them back unchanged.
  s->setValueLength(SmpteTypes::BER::fourByte(size));
  // The last case left the length one byte short, which is why it was set back to size before this
  // encode.
  KlvBuffer out;
  ASSERT_TRUE(out.allowFor(size + 64));
  ASSERT_EQ(MxfNode::encodeDone, s->encode(out));
  std::string bytes(reinterpret_cast<char const*>(out.ptrBegin()), out.nOccupied());
  MxfNode probe;
  {
    // probe reads the key and length from a buffer of its own. The set's decode starts at the
    // items, so the second buffer gets the same bytes with the key and length taken off.
    KlvBuffer in;
    ASSERT_TRUE(in.allowFor(size + 64));
    ASSERT_TRUE(in.append(bytes.data(), static_cast<unsigned>(bytes.size())));
    ASSERT_TRUE(probe.decode(in));
  }
  KlvBuffer in;
  ASSERT_TRUE(in.allowFor(size + 64));
  ASSERT_TRUE(in.append(bytes.data(), static_cast<unsigned>(bytes.size())));
  in.removeInput(s->getPart1Size());
  // Read into a partition of another file, whose registry takes its ids.
  Tree other;
  MxfSmdNode& copy = *new MxfSmdNode(other.part, probe, refMaps());
  ASSERT_TRUE(copy.decode(in));
  EXPECT_EQ(3u, copy.getUint32(0x4801u));
  // The instance UID is the same as that of s, but it resolves to the copy because each tree has
  // its own registry.
  EXPECT_EQ(&copy, copy.getInstance()->getNode());
  KlvBuffer again;
  ASSERT_TRUE(again.allowFor(size + 64));
  ASSERT_EQ(MxfNode::encodeDone, copy.encode(again));
  EXPECT_EQ(bytes, std::string(reinterpret_cast<char const*>(again.ptrBegin()), again.nOccupied()));

  // Refusals and the small rules of the setters.
  vxtest::LogCapture log;
  s->reparent(*t.part);
  EXPECT_TRUE(vxtest::contains(log.bare(), "reparent not allowed\n")) << log.bare();
  EXPECT_EQ(t.part, s->getParent());
  s->clearDirty();
  // Setting a null reference leaves no item behind, yet it marks the set dirty even though there
  // was none before. The cast picks the overload.
  s->set(0x3B03u, static_cast<M::UuidPair const*>(nullptr));
  EXPECT_TRUE(s->isDirty());
  EXPECT_FALSE(s->hasTag(0x3B03u));
  EXPECT_EQ(0, s->getTagOf(M::markIn));
  EXPECT_EQ(0x4801, s->getTagOf(M::trackId));
  s->clearDirty();
  // remove() of an absent item reports false and leaves the set clean; unset() of the same item
  // marks it dirty.
  EXPECT_FALSE(s->remove(M::markIn));
  EXPECT_FALSE(s->isDirty());
  s->unset(M::markIn);
  EXPECT_TRUE(s->isDirty());
  // Without a primer a static tag resolves through the item table.
  ASSERT_NE(nullptr, s->lookupTag(static_cast<unsigned short>(0x4801)));
  EXPECT_EQ(M::trackId, static_cast<M::KnownLabel>(s->lookupTag(static_cast<unsigned short>(0x4801))->getId()));
}
