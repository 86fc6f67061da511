// Paths to header-metadata sets: instantiating the user-data path of a
// material package and finding it again, resolving each kind of step,
// growth that finds no room, growth beyond the pad that moves the header
// metadata to the footer, appending a chain of sets, hostile sets that
// name each other, the named-set search and the post-order walk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mxf/tree/mxfnodeiter.h"
#include "mxf/userdata/mxfpath.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/smpte377stale.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfpath_test_detail {
using M = MxfTypes;
using Step = MxfPath::Node;

constexpr unsigned kVxNameValue = 0x01020100;   // the library's name-value sets
constexpr unsigned kVxGeneral = 0x01010100;
constexpr unsigned kClip = 0x01010200;          // a DMS-1 clip framework
constexpr unsigned kTrackNumTag = 0x4804;
constexpr unsigned kDataDefTag = 0x0201;

M::DmsvSetKey vx(unsigned type) { return static_cast<M::DmsvSetKey>(type); }
M::Dms1SetKey dms1(unsigned type) { return static_cast<M::Dms1SetKey>(type); }

// A new header: a partition with primer, preface, identification, content
// storage and material package, and a picture track in the package.
struct PathHeader {
  MxfRootNode root{mxfnodetest::memFile("", "/movies/dir/clip.mxf"), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfTimeTrackNode* video = nullptr;
  PathHeader() {
    preface->createSmd();
    video = mat()->createTrack(0);
  }
  MxfMaterialPkgNode* mat() { return preface->getMaterialPkg(); }
  static unsigned count(MxfNode const* p) {
    unsigned n = 0;
    for (MxfNode const* c = p->getChild(); c; c = c->getSibling()) ++n;
    return n;
  }
};

// An item that cannot move, as a large item left on disk.
struct PinnedItem : MxfNode {
  explicit PinnedItem(MxfPartPackNode* p) : MxfNode(p, M::fillerDataV2, 100) {}
  bool canBeMoved() const override { return false; }
};

char const* termName(MxfNode const* n) {
  auto const* set = dynamic_cast<MxfSmdNode const*>(n);
  M::BaseString const* s = set ? set->getString(M::TermName_UTF16) : nullptr;
  return s ? s->getString8() : "";
}

// Steps of a user-data path below the material package.
enum class Last { named, typed, wholePackage, byLabelName };

void addUserDataSteps(MxfPath& p, PathHeader& h, Last last) {
  if (last == Last::byLabelName) {
    Step s;
    s.kind = Step::byLabelName;
    s.labelName = "EventTrack";
    p.addNode(s);
  } else {
    p.addNode(M::EventTrack);
  }
  p.addNode(M::Sequence);
  p.addNode(static_cast<MxfTimeTrackNode const*>(last == Last::wholePackage ? nullptr : h.video));
  if (last == Last::typed) p.addNode(vx(kVxGeneral));
  else p.addNode(vx(kVxNameValue), "title");
}
}  // namespace mxfpath_test_detail

TEST(MxfPathTest, UserDataPathIsCreatedOnceAndFoundAgain) {
  using namespace mxfpath_test_detail;
  struct Case {
    char const* what;
    Last last;
  } const cases[] = {
      {"named set for a track", Last::named},
      {"set of a type for a track", Last::typed},
      {"named set for the whole package", Last::wholePackage},
      {"event track named by its label's name", Last::byLabelName},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    PathHeader h;
    MxfPath p;
    p.addNode(h.mat());
    addUserDataSteps(p, h, c.last);
    EXPECT_FALSE(p.resolve());
    unsigned before = PathHeader::count(h.part);
    ASSERT_TRUE(p.instantiate(12));
    // The event track, its sequence, the segment and the set.
    EXPECT_EQ(before + 4, PathHeader::count(h.part));
    MxfTimeTrackNode* ev = h.mat()->getTypedTrack(M::EventTrack, 0);
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ev, p.getNode(1));
    EXPECT_TRUE(ev->hasTag(kTrackNumTag));
    EXPECT_EQ(0u, ev->getUint32(kTrackNumTag));
    EXPECT_NE(h.video->getTrackId(), ev->getTrackId());
    MxfSequenceNode* seq = ev->getSeq();
    ASSERT_NE(nullptr, seq);
    EXPECT_EQ(seq, p.getNode(2));
    EXPECT_EQ(M::descMetadataTrk, seq->getDataDef());
    MxfDmSegmentNode* seg = seq->getSegment(0);
    ASSERT_NE(nullptr, seg);
    EXPECT_EQ(seg, p.getNode(3));
    EXPECT_EQ(M::descMetadataTrk, seg->getKnownUL(kDataDefTag));
    EXPECT_EQ(c.last != Last::wholePackage, seg->hasTrackId(h.video->getTrackId()));
    EXPECT_EQ(c.last != Last::wholePackage, seg->hasTrackIds());
    EXPECT_TRUE(h.preface->hasDMSScheme());
    MxfNode* set = p.getLastNode();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(set, seg->getSmdChild(0u));
    EXPECT_EQ(M::vxDmsSet, set->getId());
    EXPECT_EQ(c.last == Last::typed ? kVxGeneral : kVxNameValue, set->getDmsType());
    EXPECT_STREQ(c.last == Last::typed ? "" : "title", termName(set));
    // The name is an item of its own key, through a primer tag.
    EXPECT_EQ(c.last != Last::typed, h.primer->tagIsRegistered(M::TermName_UTF16));

    // The same path again, instantiated or resolved, finds the same sets
    // and creates none.
    unsigned after = PathHeader::count(h.part);
    EXPECT_TRUE(p.instantiate(12));
    for (bool create : {true, false}) {
      MxfPath again;
      again.addNode(h.mat());
      addUserDataSteps(again, h, c.last);
      EXPECT_TRUE(create ? again.instantiate(12) : again.resolve()) << create;
      for (unsigned i = 0; i < p.size(); ++i) EXPECT_EQ(p.getNode(i), again.getNode(i)) << i;
    }
    EXPECT_EQ(after, PathHeader::count(h.part));
    EXPECT_EQ(seg, seq->getSegment(0));
    EXPECT_EQ(nullptr, seq->getSegment(1));
    auto* ids = seg->getUint32Ary(0x6102u);
    EXPECT_EQ(c.last == Last::wholePackage ? 0u : 1u, ids ? ids->size() : 0u);
  }
}

TEST(MxfPathTest, ResolvingEachKindOfStep) {
  using namespace mxfpath_test_detail;
  PathHeader h;
  MxfTimeTrackNode* ev = h.mat()->createTrack(M::EventTrack, 7);
  MxfSequenceNode* seq = ev->createSequence();
  MxfDmSegmentNode* forVideo = seq->createDmSegment();
  forVideo->addTrackId(h.video->getTrackId());
  MxfDmSegmentNode* whole = seq->createDmSegment();
  MxfDmsNode* clip = new MxfDmsNode(forVideo, M::smpteDmsSet, kClip);
  MxfDmsNode* general = new MxfDmsNode(whole, M::vxDmsSet, kVxGeneral);

  auto byName = [](char const* n) {
    Step s;
    s.kind = Step::byLabelName;
    s.labelName = n;
    return s;
  };
  auto byIndex = [](unsigned i) {
    Step s;
    s.kind = Step::byTrackIndex;
    s.trackIndex = i;
    return s;
  };
  MxfTimeTrackNode const* noTrack = nullptr;
  struct Case {
    char const* what;
    std::vector<Step> steps;
    MxfNode* last;   // null: resolving fails
  } const cases[] = {
      {"empty path", {}, nullptr},
      {"first step unresolved", {Step(M::MaterialPackage), Step(M::EventTrack)}, nullptr},
      {"first step not a set", {Step(h.part), Step(M::Preface)}, nullptr},
      {"the start alone", {Step(h.mat())}, h.mat()},
      {"label", {Step(h.mat()), Step(M::EventTrack), Step(M::Sequence)}, seq},
      {"label no reference carries", {Step(h.mat()), Step(M::StaticTrack), Step(M::Sequence)}, nullptr},
      {"label's name", {Step(h.mat()), byName("EventTrack")}, ev},
      {"unknown label name", {Step(h.mat()), byName("NoSuchLabel")}, nullptr},
      {"track index", {Step(h.mat()), byIndex(1), Step(M::Sequence)}, seq},
      {"track index beyond", {Step(h.mat()), byIndex(2)}, nullptr},
      {"track index below a non-package", {Step(static_cast<MxfNode*>(ev)), byIndex(0)}, nullptr},
      {"segment of a track", {Step(seq), Step(static_cast<MxfTimeTrackNode const*>(h.video))}, forVideo},
      {"segment of the package", {Step(seq), Step(noTrack)}, whole},
      {"segment of a track no segment lists", {Step(seq), Step(static_cast<MxfTimeTrackNode const*>(ev))}, nullptr},
      {"DMS-1 type", {Step(seq), Step(static_cast<MxfTimeTrackNode const*>(h.video)), Step(dms1(kClip))}, clip},
      {"DMS type under the wrong segment", {Step(seq), Step(noTrack), Step(dms1(kClip))}, nullptr},
      {"own DMS type", {Step(seq), Step(noTrack), Step(vx(kVxGeneral))}, general},
      {"resolved step in the middle", {Step(h.mat()), Step(static_cast<MxfNode*>(ev)), Step(M::Sequence)}, seq},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfPath p;
    for (Step const& s : c.steps) p.addNode(s);
    EXPECT_EQ(c.last != nullptr, p.resolve());
    EXPECT_EQ(c.last, p.getLastNode());
    if (!c.steps.empty() && !c.steps[0].isResolved()) {
      EXPECT_FALSE(p.instantiate(0));
    }
  }
  // A step that failed leaves the steps before it resolved.
  MxfPath p;
  p.addNode(h.mat());
  p.addNode(M::EventTrack);
  p.addNode(M::Identification);
  EXPECT_FALSE(p.resolve());
  EXPECT_EQ(ev, p.getNode(1));
  EXPECT_EQ(nullptr, p.getNode(2));
  EXPECT_EQ(nullptr, p.getNode(3));
  // Nor can such a set be created.
  EXPECT_FALSE(p.instantiate(0));
}

TEST(MxfPathTest, GrowthWithoutRoomCreatesNothing) {
  using namespace mxfpath_test_detail;
  // The header metadata repeated in a footer that ends with an item that
  // cannot move: the header's copy can neither grow nor move.
  PathHeader h;
  auto* footer = new MxfFooterPartNode(h.part);
  new MxfPrimerPackNode(footer);
  (new MxfPrefaceNode(footer))->createSmd();
  new PinnedItem(footer);
  ASSERT_EQ(footer, h.root.getSmdPartitionSlow());
  ASSERT_FALSE(h.mat()->downstreamCanBeMoved());
  ASSERT_EQ(nullptr, h.mat()->getThisPartitionPad());

  // A segment step that names a track always counts the track id, as if
  // the segment had to list it: it never fits without a pad.
  struct Case {
    char const* what;
    bool setsExist;
    Last last;
    int valueSize;
    bool ok;
  } const cases[] = {
      {"new sets", false, Last::named, 0, false},
      {"new sets, a value", false, Last::wholePackage, 20, false},
      {"sets there, no value", true, Last::wholePackage, 0, true},
      {"sets there, a track", true, Last::named, 0, false},
      {"sets there, a value", true, Last::wholePackage, 20, false},
      {"sets there, a value that shrinks", true, Last::wholePackage, -20, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfTimeTrackNode* ev = h.mat()->getTypedTrack(M::EventTrack, 0);
    if (c.setsExist && !ev) {
      ev = h.mat()->createTrack(M::EventTrack, 9);
      MxfSequenceNode* seq = ev->createSequence();
      for (MxfTimeTrackNode* t : {h.video, static_cast<MxfTimeTrackNode*>(nullptr)}) {
        MxfDmSegmentNode* seg = seq->createDmSegment();
        if (t) seg->addTrackId(t->getTrackId());
        (new MxfDmsNode(seg, M::vxDmsSet, kVxNameValue))->set(M::TermName_UTF16, "title", M::typeUtf16String);
      }
    }
    unsigned before = PathHeader::count(h.part);
    MxfPath p;
    p.addNode(h.mat());
    addUserDataSteps(p, h, c.last);
    EXPECT_EQ(c.ok, p.instantiate(c.valueSize));
    // A refusal says why.
    EXPECT_EQ(std::string(c.ok ? "" : "the header metadata has no room for it and cannot move to a footer"),
              p.whyNotInstantiated());
    EXPECT_EQ(before, PathHeader::count(h.part));
    EXPECT_EQ(c.setsExist, h.mat()->getTypedTrack(M::EventTrack, 0) != nullptr);
  }
}

// A path needing more than the header's pad in a file whose essence follows
// the header: the header metadata moves to the footer first, leaving a stale
// header, and the new sets are made there.
TEST(MxfPathTest, TooSmallAPadMovesTheHeaderToTheFooterFirst) {
  std::string const source = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make op1a.mxf";
  MxfIo io(mxfnodetest::memFile(vxtest::readFile(source), "padtest.mxf"), MediaAgent());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  ASSERT_NE(nullptr, root.get());
  MxfPartPackNode* header = root->getSmdPartition();
  ASSERT_NE(nullptr, header);
  ASSERT_NE(MxfPartPackNode::typeFooter, header->getType());
  MxfMaterialPkgNode* pkg = root->getMaterialPkg();
  ASSERT_NE(nullptr, pkg);
  ASSERT_FALSE(pkg->downstreamCanBeMoved());
  ASSERT_NE(nullptr, pkg->getThisPartitionPad());
  ASSERT_EQ(nullptr, pkg->getTypedTrack(MxfTypes::EventTrack, 0));
  int const valueSize = static_cast<int>(pkg->getThisPartitionPad()->getValueLength()) + 1000;

  auto makePath = [&](MxfPath& p) {
    p.addNode(pkg);
    p.addNode(MxfTypes::EventTrack);
    p.addNode(MxfTypes::Sequence);
    p.addNode(static_cast<MxfTimeTrackNode const*>(nullptr));
    p.addNode(static_cast<MxfTypes::DmsvSetKey>(mxfpath_test_detail::kVxNameValue), "title");
  };
  MxfPath p;
  makePath(p);
  ASSERT_TRUE(p.instantiate(valueSize));

  MxfNode* first = root->getChild();
  ASSERT_NE(nullptr, dynamic_cast<MxfStalePartNode*>(first));
  EXPECT_EQ(0u, std::string(first->getNormalName()).rfind("staleHeader", 0)) << first->getNormalName();
  MxfPartPackNode* smd = root->getSmdPartition();
  ASSERT_NE(nullptr, smd);
  EXPECT_EQ(MxfPartPackNode::typeFooter, smd->getType());
  EXPECT_EQ(smd, root->getLastChild());
  // The new sets are in the footer, and the path finds them again.
  MxfNode* set = p.getLastNode();
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(smd, set->getThisPartition());
  EXPECT_STREQ("title", mxfpath_test_detail::termName(set));
  MxfTimeTrackNode* ev = pkg->getTypedTrack(MxfTypes::EventTrack, 0);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(ev, p.getNode(1));
  EXPECT_EQ(smd, ev->getThisPartition());
  MxfPath again;
  makePath(again);
  ASSERT_TRUE(again.resolve());
  for (unsigned i = 0; i < p.size(); ++i) EXPECT_EQ(p.getNode(i), again.getNode(i)) << i;
}

// Without a primer pack the growth cannot be counted, and the path fails
// even where nothing would be created.
TEST(MxfPathTest, GrowthWithoutPrimerFails) {
  using namespace mxfpath_test_detail;
  PathHeader h;
  MxfNode* pinned = new PinnedItem(h.part);
  h.mat()->createTrack(M::EventTrack, 9);
  MxfPath p;
  p.addNode(h.mat());
  p.addNode(M::EventTrack);
  ASSERT_TRUE(p.instantiate(0));
  h.primer->removeSelf();
  delete h.primer;
  ASSERT_EQ(nullptr, h.mat()->getPrimer());
  MxfPath q;
  q.addNode(h.mat());
  q.addNode(M::EventTrack);
  EXPECT_FALSE(q.instantiate(0));
  // Where what follows can move, no count is needed.
  pinned->removeSelf();
  delete pinned;
  EXPECT_TRUE(q.instantiate(0));
}

TEST(MxfPathTest, AddPathAppendsOnlyDescendants) {
  using namespace mxfpath_test_detail;
  PathHeader h;
  MxfPath built;
  built.addNode(h.mat());
  addUserDataSteps(built, h, Last::named);
  ASSERT_TRUE(built.instantiate(0));
  MxfNode* set = built.getLastNode();
  MxfSourcePkgNode* src = h.preface->createSourcePkg();
  // Two sets that name each other as parents: walking up never ends.
  MxfDmsNode* ringA = new MxfDmsNode(set, M::vxDmsSet, kVxGeneral);
  MxfDmsNode* ringB = new MxfDmsNode(ringA, M::vxDmsSet, kVxGeneral);
  ringA->setSmdParent(ringB);

  struct Case {
    char const* what;
    std::vector<Step> start;
    MxfNode* node;
    std::vector<MxfNode*> appended;   // empty with ok false: refused
    bool ok;
  } const cases[] = {
      {"below the last step", {Step(h.mat())}, set, {built.getNode(1), built.getNode(2), built.getNode(3), set}, true},
      {"from the top", {}, h.video, {&h.root, h.part, h.preface, h.preface->getContentStore(), h.mat(), h.video},
       true},
      {"the last step itself", {Step(static_cast<MxfNode*>(h.video))}, h.video, {}, true},
      {"not below the last step", {Step(src)}, set, {}, false},
      {"a sibling set", {Step(static_cast<MxfNode*>(h.video))}, built.getNode(1), {}, false},
      {"null", {Step(h.mat())}, nullptr, {}, false},
      {"unresolved last step", {Step(h.mat()), Step(M::EventTrack)}, set, {}, false},
      {"a ring of parents", {Step(h.mat())}, ringB, {}, false},
      {"a ring of parents from the top", {}, ringA, {}, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfPath p;
    for (Step const& s : c.start) p.addNode(s);
    EXPECT_EQ(c.ok, p.addPath(c.node));
    ASSERT_EQ(c.start.size() + c.appended.size(), p.size());
    for (unsigned i = 0; i < c.appended.size(); ++i) EXPECT_EQ(c.appended[i], p.getNode(c.start.size() + i)) << i;
  }
  // A chain appended below a start resolves as it is.
  MxfPath p;
  p.addNode(h.mat());
  ASSERT_TRUE(p.addPath(set));
  EXPECT_TRUE(p.resolve());
  EXPECT_EQ(set, p.getLastNode());
  ringA->setSmdParent(set);
}

TEST(MxfPathTest, HostileSetsNeverLoopOrCrash) {
  using namespace mxfpath_test_detail;
  PathHeader h;
  MxfSequenceNode* seq = h.mat()->createTrack(M::EventTrack, 9)->createSequence();
  MxfDmSegmentNode* seg = seq->createDmSegment();
  MxfDmsNode* a = new MxfDmsNode(seg, M::vxDmsSet, kVxGeneral);
  MxfDmsNode* b = new MxfDmsNode(a, M::vxDmsSet, kVxNameValue);
  b->set(M::TermName_UTF16, "b", M::typeUtf16String);
  // b names a, a names itself, and b names an instance no set carries.
  b->appendUuidList(M::vxNameValueSets, a->getInstance());
  a->appendUuidList(M::vxNameValueSets, a->getInstance());
  M::UuidPair dangling(h.part->getIdRegistry());
  b->appendUuidList(M::vxNameValueSets, &dangling);
  // A second segment whose framework is its own sequence.
  MxfDmSegmentNode* odd = seq->createDmSegment();
  odd->set(0x6101u, seq->getInstance());

  MxfTimeTrackNode const* noTrack = nullptr;
  std::vector<Step> round;
  round.push_back(Step(static_cast<MxfNode*>(a)));
  for (int i = 0; i < 50; ++i) {
    round.push_back(Step(vx(kVxNameValue), "b"));
    round.push_back(Step(vx(kVxGeneral)));
  }
  struct Case {
    char const* what;
    std::vector<Step> steps;
    MxfNode* last;
  } const cases[] = {
      {"sets that name each other", round, a},
      {"a set that names itself", {Step(static_cast<MxfNode*>(a)), Step(vx(kVxGeneral)), Step(vx(kVxGeneral))}, a},
      {"a name no set bears", {Step(static_cast<MxfNode*>(b)), Step(vx(kVxNameValue), "c")}, nullptr},
      {"no sequence below a segment", {Step(seq), Step(noTrack), Step(M::Sequence)}, nullptr},
      {"a sequence as a framework", {Step(odd), Step(M::Sequence)}, seq},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfPath p;
    for (Step const& s : c.steps) p.addNode(s);
    EXPECT_EQ(c.last != nullptr, p.resolve());
    EXPECT_EQ(c.last, p.getLastNode());
  }
  // Creating below sets of the wrong class fails without creating; a set
  // of a label with no creation rule cannot be made; a null name neither.
  unsigned before = PathHeader::count(h.part);
  std::vector<std::vector<Step>> refused = {
      {Step(static_cast<MxfNode*>(a)), Step(M::Sequence)},
      {Step(seq), Step(M::EventTrack)},
      {Step(h.mat()), Step(static_cast<MxfTimeTrackNode const*>(h.video))},
      {Step(h.mat()), Step(M::Identification)},
      {Step(seg), Step(vx(kVxNameValue), nullptr)},
  };
  for (auto const& steps : refused) {
    MxfPath p;
    for (Step const& s : steps) p.addNode(s);
    EXPECT_FALSE(p.instantiate(0));
  }
  EXPECT_EQ(before, PathHeader::count(h.part));
}

TEST(MxfPathTest, DmsNameSearchMatchesTheExactName) {
  using namespace mxfpath_test_detail;
  PathHeader h;
  MxfDmSegmentNode* seg = h.mat()->createTrack(M::EventTrack, 9)->createSequence()->createDmSegment();
  MxfDmsNode* named = new MxfDmsNode(seg, M::vxDmsSet, kVxNameValue);
  named->set(M::TermName_UTF16, "title", M::typeUtf16String);
  MxfDmsNode* otherType = new MxfDmsNode(named, M::vxDmsSet, kVxGeneral);
  otherType->set(M::TermName_UTF16, "title", M::typeUtf16String);
  MxfDmsNode* unnamed = new MxfDmsNode(named, M::vxDmsSet, kVxNameValue);
  struct Case {
    MxfSmdNode const* set;
    char const* name;
    bool match;
  } const cases[] = {
      {named, "title", true},      {named, "titl", false},  {named, "title2", false}, {named, "Title", false},
      {named, nullptr, false},     {otherType, "title", false}, {unnamed, "", false},   {nullptr, "title", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(c.match, DmsNameSearch(c.name).match(c.set));
  }
}

TEST(MxfNodeIterTest, PostOrderWithinTheStartNode) {
  using namespace mxfpath_test_detail;
  MxfRootNode root{mxfnodetest::memFile("", "/movies/dir/iter.mxf"), nullptr, false};
  MxfNode* p = new MxfNode(&root, M::fillerDataV2, 0);
  MxfNode* l = new MxfNode(p, MxfNode::NodeIsTreeParent(), M::fillerDataV2, 0);
  MxfNode* s = new MxfNode(&root, M::fillerDataV2, 0);
  // A chain deeper than the walk's inline room, apart from the tree.
  std::unique_ptr<MxfNode> top(new MxfNode(M::fillerDataV2, 0));
  std::vector<MxfNode*> deep{top.get()};
  for (int i = 0; i < 20; ++i)
    deep.push_back(new MxfNode(deep.back(), MxfNode::NodeIsTreeParent(), M::fillerDataV2, 0));
  struct Case {
    char const* what;
    MxfNode* start;
    std::vector<MxfNode*> order;
  } const cases[] = {
      {"root", &root, {l, p, s, &root}},
      {"a node with a later sibling", p, {l, p}},
      {"a leaf", l, {l}},
      {"a deep chain", top.get(), std::vector<MxfNode*>(deep.rbegin(), deep.rend())},
      {"null", nullptr, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MxfNodeIter it(c.start);
    for (MxfNode* n : c.order) EXPECT_EQ(n, it.getNext());
    EXPECT_EQ(nullptr, it.getNext());
    EXPECT_EQ(nullptr, it.getNext());
  }
}
