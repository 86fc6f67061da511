// Editing the structural tree: a removed set leaves every typed list of
// the set that named it, references that resolve to nothing give no
// child, track ids follow the highest one read, copied sequences name the
// source package and their own track, and the pattern enters a new
// preface only when the pack knows it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "mxf/index/smpte377factory.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfsetedits_test_detail {
using M = MxfTypes;

// A new file's header metadata with every kind of typed list filled:
// identification, content storage, packages, track, sequence, clip,
// multiple descriptor with a file descriptor holding a locator and a
// sub-descriptor, essence container data.
struct FullTree {
  // The default initializers run in declaration order, and each line uses pointers set by the
  // lines above it. Moving a member up would read a pointer that is not set yet.
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, true};
  MxfPartPackNode* part = root.createSmd(0);
  MxfPrefaceNode* pre = part->getPreface();
  MxfContentStoreNode* store = pre->getContentStore();
  MxfMaterialPkgNode* mat = pre->getMaterialPkg();
  MxfTimeTrackNode* track = mat->createTrack(M::TimeTrack, 1);
  MxfSequenceNode* seq = track->createSequence();
  MxfSourceClipNode* clip = seq->createClip();
  MxfSourcePkgNode* src = pre->createSourcePkg();
  // Nodes made with new are tied to the tree by the parent passed to the constructor. The fixture
  // keeps bare pointers to them and deletes none itself.
  MxfMultiDescNode* multi = new MxfMultiDescNode(src);
  MxfFileDescNode* desc = new MxfFileDescNode(multi, M::CDCIEssenceDescriptor);
  MxfSmdNode* locator = new MxfSmdNode(desc, MxfNode::NodeIsSmdParent(), M::NetworkLocator, MxfSmdNode::getMapList());
  MxfSmdNode* sub = new MxfSmdNode(desc, MxfNode::NodeIsSmdParent(), M::AvcSubDescriptor, MxfSmdNode::getMapList());
  MxfEsContainerInfoNode* ecd = pre->addExtContainerInfo(src, GenericUmid(nullptr, 16));
  // Links the file descriptor to track id 1, the id given to the track above. Without the link
  // src->getTrackDesc(1) would have no match, and the cases that expect it to become null would
  // prove nothing.
  FullTree() { desc->setLinkedTrackId(1); }

  // Every set the structure reaches from the preface, each once (the
  // walk touches every pointer of every typed list).
  std::set<MxfNode*> reachable() {
    // Doubles as the result and as the guard of the walk. A set named by two owners, or by a ring
    // of references, is entered once, so the recursion ends.
    std::set<MxfNode*> seen;
    std::function<void(MxfNode*)> walk = [&](MxfNode* n) {
      if (!n || !seen.insert(n).second) return;
      // Children are asked for by index until the first null, so a gap in the numbering would hide
      // the sets behind it. The limit of 100 ends the loop even if a list never answers null.
      for (unsigned i = 0; i < 100; ++i)
        if (MxfNode* c = n->getSmdChild(i)) walk(c);
        else break;
    };
    walk(pre);
    return seen;
  }
};

M::UuidPair const& idOf(MxfSmdNode* n) { return *n->getInstance(); }

// The set's bytes read into part as the reader reads them: the key picks
// the class, which decodes the value.
MxfNode* readInto(MxfPartPackNode* part, MxfSmdNode& from) {
  // The length field has to hold the size of the value before encode writes key, length and value.
  // A four-byte BER length is used whatever that size is.
  from.setValueLength(SmpteTypes::BER::fourByte(static_cast<unsigned>(from.getPart2Size())));
  KlvBuffer out;
  if (!out.allowFor(from.getParts12Size() + 64) || from.encode(out) != MxfNode::encodeDone) return nullptr;
  std::string bytes(reinterpret_cast<char const*>(out.ptrBegin()), out.nOccupied());
  // The set is decoded in two passes. The probe reads key and length from a buffer of its own, so
  // whatever it consumes there does not matter to the second buffer, which starts again at the
  // key.
  MxfNode probe;
  {
    KlvBuffer key;
    if (!key.allowFor(bytes.size() + 64) || !key.append(bytes.data(), static_cast<unsigned>(bytes.size())) ||
        !probe.decode(key))
      return nullptr;
  }
  KlvBuffer value;
  if (!value.allowFor(bytes.size() + 64) || !value.append(bytes.data(), static_cast<unsigned>(bytes.size())))
    return nullptr;
  // Drops the key and length, whose size the probe has just learned, so that the node's decode
  // starts at the first byte of the value.
  value.removeInput(probe.getPart1Size());
  MxfNode* n = MxfNodeFactory::createActual(probe, part);
  return n->decode(value) ? n : nullptr;
}
}  // namespace mxfsetedits_test_detail

// Each case builds a fresh tree, unlinks and deletes one set, then asks the former owner through
// its typed getters. A pointer left behind in a typed list would be followed by these getters, by
// the walk or by the structure dump.
TEST(MxfSetEditsTest, RemovedSetsLeaveEveryTypedList) {
  using namespace mxfsetedits_test_detail;
  struct Case {
    char const* what;
    // Returns the set to remove. The typed pointers of the fixture convert to the common base
    // class here, so one loop serves sets of different classes.
    std::function<MxfSmdNode*(FullTree&)> pick;
    // Some cases also check which set moves up. With the identification gone, child 0 of the
    // preface is the content storage; with the locator gone, child 0 of the descriptor is the
    // sub-descriptor.
    std::function<bool(FullTree&)> gone;   // the owner's typed view no longer has it
  } const cases[] = {
      {"identification", [](FullTree& t) { return t.pre->getIdent(0); },
       [](FullTree& t) { return !t.pre->getIdent(0) && t.pre->getSmdChild(0u) == t.store; }},
      {"content storage", [](FullTree& t) { return t.store; },
       [](FullTree& t) { return !t.pre->getContentStore() && !t.pre->getMaterialPkg(); }},
      {"material package", [](FullTree& t) { return t.mat; },
       [](FullTree& t) { return !t.store->getMaterialPkg() && t.store->getPackage(0) == t.src; }},
      {"source package", [](FullTree& t) { return t.src; },
       [](FullTree& t) { return !t.store->getSourcePkg(nullptr) && t.store->getPackageCount() == 1; }},
      {"track", [](FullTree& t) { return t.track; },
       [](FullTree& t) { return t.mat->getTrackCount() == 0 && !t.mat->getTrackById(1); }},
      {"sequence", [](FullTree& t) { return t.seq; },
       [](FullTree& t) { return !t.track->getSeq() && !t.track->getSmdChild(0u); }},
      {"source clip", [](FullTree& t) { return t.clip; },
       [](FullTree& t) { return t.seq->getClipCount() == 0 && !t.track->getSourceClip(0); }},
      {"multiple descriptor", [](FullTree& t) { return t.multi; },
       [](FullTree& t) { return !t.src->getDescriptor() && !t.src->getTrackDesc(1); }},
      {"descriptor in a multiple descriptor", [](FullTree& t) { return t.desc; },
       [](FullTree& t) { return t.multi->getDescCount() == 0 && !t.src->getTrackDesc(1); }},
      {"locator", [](FullTree& t) { return t.locator; },
       [](FullTree& t) { return t.desc->getLocatorCount() == 0 && t.desc->getSmdChild(0u) == t.sub; }},
      {"sub-descriptor", [](FullTree& t) { return t.sub; },
       [](FullTree& t) { return t.desc->getSubDescCount() == 0 && !t.desc->getSmdChild(1u); }},
      {"essence container data", [](FullTree& t) { return t.ecd; },
       [](FullTree& t) { return t.store->getEsContainerCount() == 0 && !t.store->getSmdChild(2u); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    FullTree t;
    MxfSmdNode* victim = c.pick(t);
    ASSERT_NE(nullptr, victim);
    // Shows that the walk finds the set before the removal. Without this the check after the
    // deletion would also pass for a set that was never linked.
    ASSERT_TRUE(t.reachable().count(victim));
    // The order matters: removeSelf takes the set out of the lists while it still exists, and only
    // then is its memory given back.
    victim->removeSelf();
    delete victim;
    // Reading the lists after the deletion is what ASan watches.
    EXPECT_TRUE(c.gone(t));
    // The deleted pointer serves only as a key to compare and is not followed. The walk behind
    // reachable() does follow whatever the lists still hold.
    EXPECT_FALSE(t.reachable().count(victim));
    // Keeps the dump out of the test output. Its text is not compared; the dump only has to get
    // through the edited tree.
    vxtest::LogCapture shown;
    t.root.showStructure(0);
  }
}

// A file may name one set from two owners; removing the set leaves the
// owner that is not its parent too.
TEST(MxfSetEditsTest, RemovedSetsLeaveASecondOwner) {
  using namespace mxfsetedits_test_detail;
  struct Case {
    char const* what;
    // Appending the instance id only adds a reference to the second owner's list. The typed view
    // that count reads is checked after the crossRef pass in the loop below.
    std::function<MxfSmdNode*(FullTree&)> share;  // names a set from a second owner, answers it
    std::function<unsigned(FullTree&)> count;     // how many the second owner lists
  } const cases[] = {
      {"source clip in a second sequence",
       [](FullTree& t) {
         // The second track gets id 2 so that count can find it again with getTrackById(2), apart
         // from the fixture's track 1.
         MxfSequenceNode* other = t.mat->createTrack(M::TimeTrack, 2)->createSequence();
         other->appendUuidList(0x1001u, t.clip->getInstance());
         return t.clip;
       },
       [](FullTree& t) { return t.mat->getTrackById(2)->getSeq()->getClipCount(); }},
      {"track in a second package",
       [](FullTree& t) {
         t.src->appendUuidList(0x4403u, t.track->getInstance());
         return t.track;
       },
       [](FullTree& t) { return t.src->getTrackCount(); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    FullTree t;
    MxfSmdNode* victim = c.share(t);
    // Resolves the references of each set directly under the partition, so the id appended by
    // share turns into a child of the second owner.
    for (MxfNode* n = t.part->getChild(); n; n = n->getSibling()) n->crossRef();
    // The second owner must really list the set first, otherwise the count of 0 after the removal
    // would say nothing.
    ASSERT_EQ(1u, c.count(t));
    victim->removeSelf();
    delete victim;
    EXPECT_EQ(0u, c.count(t));
    EXPECT_FALSE(t.reachable().count(victim));
    vxtest::LogCapture shown;
    t.root.showStructure(0);
  }
}

TEST(MxfSetEditsTest, UnresolvedReferencesGiveNoChild) {
  using namespace mxfsetedits_test_detail;
  struct Case {
    char const* what;
    std::function<MxfSmdNode*(FullTree&)> owner;
    // Local tag of the reference list that gets the extra id. The children function counts the
    // same list through the typed view, which holds resolved sets only.
    unsigned tag;
    std::function<unsigned(FullTree&)> children;
  } const cases[] = {
      {"identifications", [](FullTree& t) { return t.pre; }, 0x3B06u,
       [](FullTree& t) { return t.pre->getIdentCount(); }},
      {"packages", [](FullTree& t) { return t.store; }, 0x1901u,
       [](FullTree& t) { return t.store->getPackageCount(); }},
      {"essence container data", [](FullTree& t) { return t.store; }, 0x1902u,
       [](FullTree& t) { return t.store->getEsContainerCount(); }},
      {"tracks", [](FullTree& t) { return t.mat; }, 0x4403u, [](FullTree& t) { return t.mat->getTrackCount(); }},
      {"components", [](FullTree& t) { return t.seq; }, 0x1001u, [](FullTree& t) { return t.seq->getClipCount(); }},
      {"descriptors", [](FullTree& t) { return t.multi; }, 0x3F01u,
       [](FullTree& t) { return t.multi->getDescCount(); }},
      {"locators", [](FullTree& t) { return t.desc; }, 0x2F01u,
       [](FullTree& t) { return t.desc->getLocatorCount(); }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    FullTree t;
    MxfSmdNode* owner = c.owner(t);
    // The starting counts differ between cases, so the checks are relative. The content storage
    // begins with two packages, material and source: afterwards its list has 3 entries and its
    // typed view still 2.
    unsigned before = c.children(t);
    // A new id drawn from the partition's own registry. It is a proper entry there, but no set
    // carries it, so crossRef finds nothing to link.
    M::UuidPair dangling(t.part->getIdRegistry());
    owner->appendUuidList(c.tag, &dangling);
    owner->crossRef();
    // The unresolved reference stays in the raw list; crossRef does not drop it. Only the typed
    // view leaves it out.
    EXPECT_EQ(before + 1, owner->getListSize(c.tag));
    EXPECT_EQ(before, c.children(t));
  }
}

TEST(MxfSetEditsTest, TrackIdsFollowTheHighestRead) {
  using namespace mxfsetedits_test_detail;
  FullTree from;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfPartPackNode* part = root.createSmd(0);
  // The highest id comes in the middle on purpose. Last id plus one would give 3 and the number of
  // tracks plus one would give 4; only the maximum leads to the 8 expected below.
  for (unsigned id : {1u, 7u, 2u}) {
    MxfTimeTrackNode* t = from.mat->createTrack(M::TimeTrack, static_cast<int>(id));
    // The cast also checks that the factory chose the time track class from the key alone. It
    // gives null both for a failed read and for a node of another class.
    auto* read = dynamic_cast<MxfTimeTrackNode*>(readInto(part, *t));
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(id, read->getTrackId());
  }
  // Id 0 asks the package to choose the id itself, unlike the explicit ids passed above.
  MxfTimeTrackNode* next = part->getMaterialPkg()->createTrack(M::TimeTrack, 0);
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(8u, next->getTrackId());
}

TEST(MxfSetEditsTest, CopiedSequencesNameTheSourceAndTheirOwnTrack) {
  using namespace mxfsetedits_test_detail;
  FullTree t;
  // The source package gets a known UMID before the copy, so the copied clip can be compared with
  // it.
  M::UmidPair umid(t.part->getIdRegistry(), M::UmidPicture);
  t.src->setPackageUmid(&umid);
  // The two tracks have different ids, 9 here and 12 for the target, so a clip that kept the id of
  // the track it was copied from would show up.
  MxfSequenceNode* from = t.src->createTrack(M::TimeTrack, 9)->createSequence();
  from->setDataDef(M::pictEssenceTrack);
  from->createClip()->setStartPos(3);
  MxfSequenceNode* to = t.mat->createTrack(M::TimeTrack, 12)->createSequence();
  to->copyFrom(from);
  EXPECT_EQ(M::pictEssenceTrack, to->getDataDef());
  MxfSourceClipNode* clip = to->getSourceClip(0);
  ASSERT_NE(nullptr, clip);
  ASSERT_NE(nullptr, clip->getPackageUmid());
  // The new clip points at the package that holds the copied sequence, while its track id is that
  // of the target track. The start position 3 is carried over unchanged.
  EXPECT_TRUE(*clip->getPackageUmid() == umid);
  EXPECT_EQ(12u, clip->getTrackId());
  EXPECT_EQ(3, clip->getStartPos());
}

TEST(MxfSetEditsTest, PatternOfANewPreface) {
  using namespace mxfsetedits_test_detail;
  for (bool known : {false, true}) {
    SCOPED_TRACE(known ? "known pattern" : "no pattern");
    MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
    auto* part = new MxfHeaderPartNode(root);
    // The pattern has to be set before createSmd, because the new preface takes it from the pack
    // while it is being made.
    if (known) part->setOp(M::op1a, M::OpFlags(0));
    MxfPrefaceNode* pre = part->createSmd();
    ASSERT_NE(nullptr, pre);
    // With no pattern set, the item must be absent altogether, not present with an unknown label.
    EXPECT_EQ(known, pre->hasTag(0x3B09u));
    if (known) {
      EXPECT_EQ(M::op1a, pre->getUL(0x3B09u)->getId());
    }
  }
}

TEST(MxfSetEditsTest, MultipleDescriptorsNamingEachOther) {
  using namespace mxfsetedits_test_detail;
  {
    SCOPED_TRACE("a names b, b names a");
    FullTree t;
    MxfMultiDescNode* a = t.multi;
    // b starts under a source package of its own, so the change of parent checked below can only
    // come from resolving a's reference.
    MxfMultiDescNode* b = new MxfMultiDescNode(t.pre->createSourcePkg());
    a->appendUuidList(0x3F01u, b->getInstance());
    b->appendUuidList(0x3F01u, a->getInstance());
    a->crossRef();
    EXPECT_EQ(a, b->getSmdParent());
    // b's reference to its own parent is passed over.
    b->crossRef();
    // b's list still names a, but taking a as a child would make each the parent of the other, and
    // a search going down would never end.
    EXPECT_EQ(0u, b->getDescCount());
    EXPECT_EQ(t.src, a->getSmdParent());
    // The search from the source package still goes through a to the file descriptor, while b,
    // whose one reference was passed over, finds nothing.
    EXPECT_EQ(t.desc, t.src->getTrackDesc(1));
    EXPECT_EQ(nullptr, b->getTrackDesc(1));
  }
  {
    SCOPED_TRACE("a ring of three, and one naming itself, in partition order");
    FullTree t;
    MxfMultiDescNode* a = t.multi;
    MxfMultiDescNode* b = new MxfMultiDescNode(t.pre->createSourcePkg());
    MxfMultiDescNode* c = new MxfMultiDescNode(t.pre->createSourcePkg());
    a->appendUuidList(0x3F01u, b->getInstance());
    b->appendUuidList(0x3F01u, c->getInstance());
    c->appendUuidList(0x3F01u, a->getInstance());
    // Besides closing the ring a, b, c, a, the last descriptor names itself, the shortest possible
    // loop.
    c->appendUuidList(0x3F01u, c->getInstance());
    vxtest::LogCapture log;
    for (MxfNode* n = t.part->getChild(); n; n = n->getSibling()) n->crossRef();
    // The searches and the structure dump end.
    EXPECT_EQ(t.desc, t.src->getTrackDesc(1));
    // No descriptor is linked to track 3, so the search cannot stop at an early hit. It has to go
    // through what each descriptor holds and come back with null.
    for (MxfMultiDescNode* d : {a, b, c}) EXPECT_EQ(nullptr, d->getTrackDesc(3));
    t.root.showStructure(0);
  }
}
