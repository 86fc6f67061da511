// The node of an MXF file's tree: editing, ownership, flags, paging
// misuse, KLV sizes, texts and the node factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/values/mxfnode.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377preserved.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfnode_test_detail {
using M = MxfTypes;

// A node that counts its destruction.
struct CountedNode : MxfNode {
  CountedNode(MxfNode* parent, int* deaths) : MxfNode(parent, NodeIsTreeParent(), M::Sequence, 0), deaths(deaths) {}
  ~CountedNode() override { ++*deaths; }
  int* deaths;
};

// The chain of children of parent as letters (nodes named by a table).
std::string chain(MxfNode const* first, std::vector<std::pair<MxfNode const*, char>> const& names) {
  std::string s;
  for (MxfNode const* n = first; n; n = n->getSibling())
    for (auto const& p : names)
      if (p.first == n) s += p.second;
  return s;
}

std::string kind(MxfNode const* n) {
  if (!n) return "none";
  if (dynamic_cast<MxfPartPackNode const*>(n)) return "partition";
  if (dynamic_cast<MxfRandomIdxNode const*>(n)) return "rip";
  if (dynamic_cast<MxfBadULNode const*>(n)) return "badUL";
  if (dynamic_cast<MxfPrimerPackNode const*>(n)) return "primer";
  if (dynamic_cast<MxfPreservedNode const*>(n)) return "preserved";
  if (dynamic_cast<MxfDynFillerNode const*>(n)) return "growable filler";
  if (dynamic_cast<MxfFillerNode const*>(n)) return "filler";
  if (dynamic_cast<MxfEsFillerNode const*>(n)) return "essence filler";
  if (dynamic_cast<MxfContentElemNode const*>(n)) return "element";
  if (dynamic_cast<MxfPrefaceNode const*>(n)) return "preface";
  if (dynamic_cast<MxfDarkSetNode const*>(n)) return "dark";
  if (dynamic_cast<MxfSmdNode const*>(n)) return "set";
  return "node";
}

// A probe decoded from key and a four-byte length at offset.
void decodeProbe(MxfNode& probe, std::string const& key, unsigned long long length, unsigned long long offset) {
  std::string bytes = key + mxfnodetest::ber(length, 4);
  KlvBuffer b;
  b.reset(KlvBuffer::emptyData, offset);
  ASSERT_TRUE(b.allowFor(bytes.size()));
  b.append(bytes.data(), static_cast<unsigned>(bytes.size()));
  ASSERT_TRUE(probe.decode(b));
}

// A standard-looking key in the dictionary that starts with 07 instead of
// 06: the factory's "not an MXF key".
std::string const& foreignKey() {
  static std::string const k = [] {
    SmpteTypes::UL ul = mxftest::label("07.0e.2b.34.7f.7f.01.01.0d.01.02.01.01.7f.01.00");
    SmpteTypes::addNode(ul);
    return mxfnodetest::key("07.0e.2b.34.7f.7f.01.01.0d.01.02.01.01.7f.01.00");
  }();
  return k;
}
}  // namespace mxfnode_test_detail

TEST(MxfNodeTest, SiblingPlacements) {
  using namespace mxfnode_test_detail;
  struct Case {
    MxfNode::SiblingPlacement where;
    int at;            // 0 A, 1 B (the node the sibling is added to)
    bool withParent;
    char const* want;  // the chain afterwards, from the first node
  } const cases[] = {
      {MxfNode::placeFirst, 1, true, "NABC"},  {MxfNode::placeBefore, 0, true, "NABC"},
      {MxfNode::placeBefore, 1, true, "ANBC"}, {MxfNode::placeAfter, 1, true, "ABNC"},
      {MxfNode::placeLast, 0, true, "ABCN"},   {MxfNode::placeFirst, 1, false, "ABNC"},
      {MxfNode::placeBefore, 1, false, "ABNC"}, {MxfNode::placeAfter, 0, false, "ANBC"},
  };
  for (Case const& c : cases) {
    MxfNode parent(M::keyUnknown, 0);
    MxfNode* a = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
    MxfNode* b = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
    MxfNode* cc = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
    if (!c.withParent) {
      // The same chain without a parent: detach it from its first node.
      a->removeSelf();
      b->removeSelf();
      cc->removeSelf();
      a->addSibling(b, MxfNode::placeAfter);
      b->addSibling(cc, MxfNode::placeAfter);
    }
    MxfNode* n = new MxfNode(M::Sequence, 0);
    (c.at == 0 ? a : b)->addSibling(n, c.where);
    std::vector<std::pair<MxfNode const*, char>> names = {{a, 'A'}, {b, 'B'}, {cc, 'C'}, {n, 'N'}};
    MxfNode const* first = c.withParent ? parent.getChild() : a;
    EXPECT_EQ(c.want, chain(first, names)) << c.where << " " << c.at << " " << c.withParent;
    EXPECT_EQ(c.withParent ? &parent : nullptr, n->getParent());
    if (!c.withParent) delete a;   // the chain's first node owns the rest
  }
}

TEST(MxfNodeTest, OwnershipFloatingAndStale) {
  using namespace mxfnode_test_detail;
  // Destroying the first child destroys its later siblings; the parent is
  // left without children.
  int deaths = 0;
  MxfNode parent(M::keyUnknown, 0);
  CountedNode* first = new CountedNode(&parent, &deaths);
  new CountedNode(&parent, &deaths);
  new CountedNode(first, &deaths);   // a grandchild
  new CountedNode(&parent, &deaths);
  delete first;
  EXPECT_EQ(4, deaths);
  EXPECT_EQ(nullptr, parent.getChild());

  // An unlinked node takes only its own subtree.
  deaths = 0;
  CountedNode* a = new CountedNode(&parent, &deaths);
  CountedNode* b = new CountedNode(&parent, &deaths);
  new CountedNode(b, &deaths);
  CountedNode* c = new CountedNode(&parent, &deaths);
  b->removeSelf();
  EXPECT_EQ(nullptr, b->getParent());
  delete b;
  EXPECT_EQ(2, deaths);
  EXPECT_EQ(a, parent.getChild());
  EXPECT_EQ(c, a->getSibling());

  // A subtree added under a floating node floats as a whole; the stale
  // flag covers a subtree too.
  parent.setFloating();
  EXPECT_TRUE(a->isFloating());
  MxfNode* sub = new MxfNode(M::Sequence, 0);
  MxfNode* leaf = new MxfNode(sub, MxfNode::NodeIsTreeParent(), M::SourceClip, 0);
  EXPECT_FALSE(leaf->isFloating());
  parent.addChild(sub);
  EXPECT_TRUE(sub->isFloating());
  EXPECT_TRUE(leaf->isFloating());
  parent.clearFloating();
  EXPECT_FALSE(leaf->isFloating());
  sub->setStale();
  EXPECT_TRUE(leaf->isStale());
  EXPECT_FALSE(a->isStale());
  sub->clearStale();
  EXPECT_FALSE(leaf->isStale());

  // Created nodes are dirty and cross-referenced; decoded ones are not.
  EXPECT_TRUE(sub->isDirty());
  EXPECT_TRUE(sub->isCrossRefed());
  MxfNode probe;
  EXPECT_FALSE(probe.isDirty());
  EXPECT_EQ(0u, parent.getTotalFreeableMem());
  EXPECT_EQ(3u, leaf->getDepth());

  // Reparenting moves a node under its new parent, dirty.
  leaf->clearDirty();
  leaf->reparent(*a);
  EXPECT_EQ(a, leaf->getParent());
  EXPECT_EQ(nullptr, sub->getChild());
  EXPECT_TRUE(leaf->isDirty());
}

TEST(MxfNodeTest, SmdLinks) {
  using namespace mxfnode_test_detail;
  MxfNode partition(M::keyUnknown, 0);
  MxfNode* preface = new MxfNode(&partition, MxfNode::NodeIsTreeParent(), M::Preface, 0);
  MxfNode* storage = new MxfNode(preface, MxfNode::NodeIsSmdParent(), M::ContentStorage, 0);
  MxfNode* package = new MxfNode(storage, MxfNode::NodeIsSmdParent(), M::MaterialPackage, 0);
  EXPECT_EQ(&partition, package->getParent());
  EXPECT_EQ(storage, package->getSmdParent());
  EXPECT_EQ(&partition, preface->getSmdParent());
  EXPECT_EQ(package, storage->getSibling());
  EXPECT_TRUE(package->isInSmdTree());
  EXPECT_EQ(package, package->getThisPackage());
  EXPECT_EQ(nullptr, storage->getThisPackage());
  {
    auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
    vxtest::LogCapture log;
    EXPECT_TRUE(preface->isSmdAncestorOf(package));
    EXPECT_TRUE(log.has("ancestor loop:")) << log.text();
  }
  EXPECT_FALSE(package->isSmdAncestorOf(preface));
  // A new set goes before a set, but after the last one next to the
  // preface or primer.
  MxfNode* before = new MxfNode(M::Sequence, 0);
  storage->addSmdSibling(before);
  EXPECT_EQ(before, preface->getSibling());
  MxfNode* last = new MxfNode(M::Sequence, 0);
  preface->addSmdSibling(last);
  EXPECT_EQ(last, partition.getLastChild());
  // Without a parent the set goes after, and the call is reported.
  MxfNode loose(M::Sequence, 0);
  MxfNode* beside = new MxfNode(M::Sequence, 0);
  vxtest::LogCapture log;
  loose.addSmdSibling(beside);
  EXPECT_TRUE(log.has(")::addSmdSibling(")) << log.text();
  EXPECT_EQ(beside, loose.getSibling());
  EXPECT_EQ(nullptr, beside->getParent());   // loose owns it now
}

TEST(MxfNodeTest, BadPagingUse) {
  using namespace mxfnode_test_detail;
  MxfNode n(M::Sequence, 0);
  vxtest::LogCapture log;
  EXPECT_EQ(0u, n.getNumEditUnits());
  EXPECT_FALSE(n.setNumEu(5, M::certain));
  EXPECT_TRUE(log.has("<no movie path>:Sequence: bad paging use: get numEu, pageInfo=0\n")) << log.text();
  EXPECT_TRUE(log.has("<no movie path>:Sequence: bad paging use: numEu=5, pageInfo=0\n")) << log.text();
  // With a record that holds edit units the values go to the record.
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfHeaderPartNode part(root);
  MxfNode probe;
  decodeProbe(probe, mxfnodetest::kPictureKey, 10, 0);
  auto* gc = new MxfGcReaderNode(&part, probe);
  new MxfPagingInfo(*gc, nullptr);
  EXPECT_TRUE(gc->setNumEu(5, M::certain));
  EXPECT_EQ(5u, gc->getNumEditUnits());
  EXPECT_TRUE(gc->setEuOffset(2));
  EXPECT_EQ(5u, gc->getEndUnit());   // the end unit stays where it was
  EXPECT_FALSE(gc->setNumEu(5, M::unkCertainty));
  EXPECT_TRUE(log.has("bad paging use: numEu=5\n")) << log.text();
}

TEST(MxfNodeTest, KlvSizes) {
  struct Case {
    unsigned width;
    unsigned long long size;
    bool ok;
    unsigned long long length;
  } const cases[] = {
      {4, 100, true, 80}, {4, 19, false, 0}, {1, 300, false, 0}, {1, 17, true, 0}, {0, 300, true, 300},
      // The width bounds the value length, not the whole item.
      {1, 144, true, 127}, {1, 145, false, 0}, {2, 266, true, 248}, {2, 274, false, 0},
  };
  for (Case const& c : cases) {
    MxfKlv k(MxfTypes::Preface, 0);
    if (c.width == 0) k.setLengthNoEncode(7);
    else k.setValueLength(SmpteTypes::BER(0, c.width));
    unsigned long long before = k.getValueLength();
    EXPECT_EQ(c.ok, k.setEncodeSize(c.size)) << c.size;
    EXPECT_EQ(c.ok ? c.length : before, k.getValueLength()) << c.size;
    if (c.ok) {
      EXPECT_EQ(c.size, k.getEncodeSize()) << c.size;
    }
  }
  // Key, then 83 00 00 05.
  MxfKlv k(MxfTypes::Preface, 5);
  KlvBuffer b;
  ASSERT_TRUE(b.allowFor(64));
  ASSERT_TRUE(k.encode(b));
  ASSERT_EQ(20u, b.nOccupied());
  EXPECT_EQ(mxfnodetest::kPrefaceKey + mxfnodetest::key("83.00.00.05"),
            std::string(reinterpret_cast<char const*>(b.ptrBegin()), 20));
}

TEST(MxfNodeTest, Texts) {
  using namespace mxfnode_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfNode* preface = new MxfNode(part, M::Preface, 580);
  preface->setOffset(4096);
  EXPECT_STREQ("Preface.p1.i1: 600b@4096", preface->toString().get());
  EXPECT_STREQ("Preface 600b@4096",
               preface->toString(static_cast<MxfNode::StringParts>(MxfNode::partName | MxfNode::partSize |
                                                                   MxfNode::partOffset))
                   .get());
  {
    auto state = vxtest::DebugValue::withBit(klvDebug, 19);
    EXPECT_STREQ("Preface.p1.i1: 600b@4096,drty", preface->toString().get());
  }
  {
    auto detail = vxtest::DebugValue::withBit(klvDebug, 29);
    EXPECT_STREQ("Preface.p1.i1: (K+L+V=16+4+580)=600b@4096", preface->toString().get());
  }
  // Two of a kind under one parent carry their instance digit.
  MxfNode* second = new MxfNode(part, M::Preface, 0);
  EXPECT_STREQ("Preface0", preface->getNormalName());
  EXPECT_STREQ("Preface1", second->getNormalName());
  EXPECT_STREQ("headerPart/Preface1:20b@0", second->getAtomPath(SmpteTypes::detailFull).get());
  EXPECT_STREQ("root", root.getAtomPath().get());
  MxfNode detached(M::Preface, 0);
  EXPECT_STREQ("<no movie path>", detached.getMoviePath());
  second->removeSelf();
  delete second;
  EXPECT_STREQ("Preface", preface->getNormalName());

  // The disk layout shows the gaps between children.
  MxfNode* next = new MxfNode(part, M::Identification, 0);
  preface->setOffset(part->getParts12Size() + 4);
  next->setOffset(preface->getNodeEnd() - 4);
  vxtest::LogCapture log;
  part->showDiskLayout(0);
  std::string text = log.bare();
  EXPECT_TRUE(vxtest::contains(text, "-- @" + std::to_string(part->getParts12Size()) + " (+4) --\n")) << text;
  EXPECT_TRUE(vxtest::contains(text, "(-4) --\n")) << text;
}

TEST(MxfNodeFactoryTest, ClassesByKeyAndPlace) {
  using namespace mxfnode_test_detail;
  MxfRootNode root(mxfnodetest::memFile(std::string(5000, '\0')), nullptr, false);
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfNode probe;
  decodeProbe(probe, mxfnodetest::kPictureKey, 10, 0);
  MxfGcReaderNode* gc = new MxfGcReaderNode(part, probe);
  enum Place { inPartition, inRoot, inContainer, nowhere };
  // A fill item is a growable filler in a partition, a plain filler under
  // the root and an essence filler in a container. Elements outside a
  // container are preserved items (in a partition without a body stream,
  // as here; the first one of a partition with a body stream starts its
  // container); inside a container an element is an element node, and a container
  // holds none of the rest. The primer pack
  // and the preface are nodes of their own classes; a local set that no
  // class takes is a dark set.
  struct Case {
    std::string key;
    Place place;
    char const* want;
  } const cases[] = {
      {mxfnodetest::kHeaderKey, inRoot, "partition"},
      {mxfnodetest::kRipKey, inPartition, "rip"},
      {mxfnodetest::kFillKey, inPartition, "growable filler"},
      {mxfnodetest::kFillKey, inRoot, "filler"},
      {mxfnodetest::kFillKey, inContainer, "essence filler"},
      {mxfnodetest::kPictureKey, inPartition, "preserved"},
      {mxfnodetest::kPictureKey, inRoot, "preserved"},
      {mxfnodetest::kPictureKey, inContainer, "element"},
      {mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.7f.01.00"), inPartition, "dark"},
      {mxfnodetest::kPrefaceKey, inPartition, "preface"},
      {mxfnodetest::key("06.0e.2b.34.02.53.02.01.0d.01.01.01.01.7f.01.00"), inPartition, "preserved"},
      {mxfnodetest::kPrefaceKey, inContainer, "none"},
      {mxfnodetest::kPrimerKey, inPartition, "primer"},
      {foreignKey(), inPartition, "badUL"},
      {foreignKey(), nowhere, "badUL"},
  };
  for (Case const& c : cases) {
    MxfNode p;
    decodeProbe(p, c.key, 10, 1000);
    vxtest::LogCapture log;
    auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
    MxfNode* made = c.place == inContainer
                        ? MxfNodeFactory::createActualEsElem(p, gc)
                        : MxfNodeFactory::createActual(p, c.place == inPartition ? static_cast<MxfNode*>(part)
                                                          : c.place == inRoot    ? static_cast<MxfNode*>(&root)
                                                                                 : nullptr);
    std::string what = c.want + std::string(" ") + std::to_string(c.place);
    EXPECT_EQ(c.want, kind(made)) << what;
    if (std::string(c.want) == "dark") {
      EXPECT_EQ(0u, std::string(made->toString().get()).find("dark:")) << what;
    }
    bool invalid = std::string(c.want) == "badUL" || std::string(c.want) == "none";
    EXPECT_EQ(invalid, log.has(": invalid UL=")) << what << log.text();
    if (!made) continue;
    EXPECT_EQ(1000u, made->getFileOffset()) << what;
    EXPECT_EQ(c.place == nowhere ? nullptr
              : c.place == inPartition ? static_cast<MxfNode*>(part)
              : c.place == inRoot ? static_cast<MxfNode*>(&root)
                                  : static_cast<MxfNode*>(gc),
              made->getParent())
        << what;
    // A bad key takes the rest of the file, its key included.
    if (std::string(c.want) == "badUL") {
      EXPECT_EQ(c.place == nowhere ? 0u : 4000u, made->getParts123Size()) << what;
      EXPECT_STREQ("badUL", made->getNormalName());
    }
    if (c.place == nowhere) delete made;
    else {
      made->removeSelf();
      delete made;
    }
  }
}

TEST(MxfNodeTest, AppendingAfterEdits) {
  using namespace mxfnode_test_detail;
  MxfNode parent(M::keyUnknown, 0);
  MxfNode* a = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
  MxfNode* b = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
  EXPECT_EQ(b, parent.getLastChild());
  // The last child leaves and dies: the next one goes after a.
  b->removeSelf();
  delete b;
  MxfNode* c = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
  EXPECT_EQ(c, a->getSibling());
  // A node placed after the last one, and one beside a set.
  MxfNode* d = new MxfNode(M::Sequence, 0);
  c->addSibling(d, MxfNode::placeAfter);
  MxfNode* e = new MxfNode(d, MxfNode::NodeIsSmdParent(), M::SourceClip, 0);
  MxfNode* f = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
  std::vector<std::pair<MxfNode const*, char>> names = {{a, 'A'}, {c, 'C'}, {d, 'D'}, {e, 'E'}, {f, 'F'}};
  EXPECT_EQ("ACDEF", chain(parent.getChild(), names));
  // The last child moves elsewhere; a middle one dies where it stands,
  // taking the later ones with it.
  MxfNode other(M::keyUnknown, 0);
  f->reparent(other);
  MxfNode* g = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
  names.push_back({g, 'G'});
  EXPECT_EQ("ACDEG", chain(parent.getChild(), names));
  delete d;
  EXPECT_EQ(c, parent.getLastChild());
  // The dead nodes' names go: a new node may take one of their addresses.
  std::erase_if(names, [](std::pair<MxfNode const*, char> const& n) { return n.second >= 'D' && n.second <= 'G'; });
  MxfNode* h = new MxfNode(&parent, MxfNode::NodeIsTreeParent(), M::Sequence, 0);
  names.push_back({h, 'H'});
  EXPECT_EQ("ACH", chain(parent.getChild(), names));
}
