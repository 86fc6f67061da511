// Descriptive metadata: where a DMS set records a child, the n-th set of a
// type, DM segments matching tracks, package markers, removing sets, and
// hostile references that loop, repeat or chain deep.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfdms_test_detail {
using M = MxfTypes;

constexpr unsigned key4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr unsigned kProduction = key4(1, 1, 1, 0), kClip = key4(1, 1, 2, 0), kScene = key4(1, 1, 3, 0);
constexpr unsigned kTitles = key4(1, 0x10, 1, 0), kAnnotation = key4(1, 0x17, 1, 0);
constexpr unsigned kSettingPeriod = key4(1, 0x17, 2, 0), kShot = key4(1, 0x17, 5, 0);
constexpr unsigned kPerson = key4(1, 0x1A, 2, 0), kAddress = key4(1, 0x1B, 1, 0);
constexpr unsigned kImageFormat = key4(1, 0x1D, 1, 0), kDeviceParameters = key4(1, 0x1E, 1, 0);
constexpr unsigned kNameValue = key4(1, 0x1F, 1, 0);
constexpr unsigned kVxGeneral = key4(1, 1, 1, 0), kVxNameValue = key4(1, 2, 1, 0);

// A new header: preface, material package, partition with primer.
struct Header {
  MxfRootNode root{mxfnodetest::memFile("", "/movies/dir/clip.mxf"), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  Header() { preface->createSmd(); }
  MxfMaterialPkgNode* mat() { return preface->getMaterialPkg(); }
  // A top-level DMS set (the preface records nothing).
  MxfDmsNode* top(unsigned type, M::KnownLabel key = M::smpteDmsSet) { return new MxfDmsNode(preface, key, type); }
  void crossRefAll() {
    for (MxfNode* n = part->getChild(); n; n = n->getSibling()) n->crossRef();
  }
};

// Runs fn on a thread of its own with a stack of 1 MiB.
template <class F> void onSmallStack(F fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1u << 20);
  pthread_t thread;
  auto run = [](void* f) -> void* {
    (*static_cast<F*>(f))();
    return nullptr;
  };
  ASSERT_EQ(0, pthread_create(&thread, &attr, run, &fn));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}
}  // namespace mxfdms_test_detail

TEST(MxfDmsTest, ChildrenRecordedByTheScheme) {
  using namespace mxfdms_test_detail;
  struct Case {
    char const* what;
    M::KnownLabel parentKey;
    unsigned parentType;
    M::KnownLabel childKey;
    unsigned childType;
    M::KnownLabel item;   // keyUnknown: not handled
    char const* log;      // the not-handled line
  } const cases[] = {
      {"shot in clip", M::smpteDmsSet, kClip, M::smpteDmsSet, kShot, M::ShotSetsClip, nullptr},
      {"shot in scene", M::smpteDmsSet, kScene, M::smpteDmsSet, kShot, M::ShotSetsScene, nullptr},
      {"shot in production", M::smpteDmsSet, kProduction, M::smpteDmsSet, kShot, M::keyUnknown,
       "ProductionFramework::addSmdChild(Shot 01.17.05.00, unknown)not handled\n"},
      {"name-value in address", M::smpteDmsSet, kAddress, M::smpteDmsSet, kNameValue, M::NameValueSetsAddress,
       nullptr},
      {"address in person", M::smpteDmsSet, kPerson, M::smpteDmsSet, kAddress, M::AddressSets, nullptr},
      {"setting period in production", M::smpteDmsSet, kProduction, M::smpteDmsSet, kSettingPeriod,
       M::SettingPeriodSetsProduction, nullptr},
      {"titles anywhere", M::vxDmsSet, kVxGeneral, M::smpteDmsSet, kTitles, M::titlesSet, nullptr},
      {"image format, a single reference", M::smpteDmsSet, kClip, M::smpteDmsSet, kImageFormat, M::ImageFormatSet,
       nullptr},
      {"library name-value", M::vxDmsSet, kVxGeneral, M::vxDmsSet, kVxNameValue, M::vxNameValueSets, nullptr},
      // The library's general framework has the number of a production
      // framework; only a DMS-1 parent's type counts.
      {"setting period in the library's framework", M::vxDmsSet, kVxGeneral, M::smpteDmsSet, kSettingPeriod,
       M::keyUnknown, "GeneralFramework::addSmdChild(SettingPeriod 01.17.02.00, unknown)not handled\n"},
      {"library framework as a child", M::vxDmsSet, kVxGeneral, M::vxDmsSet, kVxGeneral, M::keyUnknown,
       "GeneralFramework::addSmdChild(GeneralFramework 01.01.01.00, unknown)not handled\n"},
      {"device parameters", M::smpteDmsSet, kProduction, M::smpteDmsSet, kDeviceParameters, M::keyUnknown,
       "ProductionFramework::addSmdChild(Deviceparameters 01.1e.01.00, unknown)not handled\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Header h;
    MxfDmsNode* parent = h.top(c.parentType, c.parentKey);
    auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
    vxtest::LogCapture log;
    auto* child = new MxfDmsNode(parent, c.childKey, c.childType);
    EXPECT_EQ(parent, child->getSmdParent());
    EXPECT_EQ(c.childType, child->getDmsType());
    if (c.item == M::keyUnknown) {
      EXPECT_TRUE(vxtest::contains(log.bare(), c.log)) << log.bare();
      EXPECT_EQ(nullptr, parent->getSmdChild(0u));
      continue;
    }
    EXPECT_FALSE(vxtest::contains(log.bare(), "not handled")) << log.bare();
    ASSERT_TRUE(parent->hasTag(c.item)) << M::getName(c.item);
    EXPECT_EQ(child, parent->getSmdChild(0u));
    parent->crossRef();
    EXPECT_EQ(child, parent->getSmdChild(0u));
    EXPECT_EQ(parent, child->getSmdParent());
  }
}

TEST(MxfDmsTest, TheNthSetOfAType) {
  using namespace mxfdms_test_detail;
  Header h;
  MxfDmsNode* clip = h.top(kClip);
  MxfDmsNode* annotation = new MxfDmsNode(clip, M::smpteDmsSet, kAnnotation);
  MxfDmsNode* titles[3];
  for (MxfDmsNode*& t : titles) t = new MxfDmsNode(clip, M::smpteDmsSet, kTitles);
  EXPECT_EQ(titles[1], clip->getSmdChild(DmsSearchParam(kTitles, 1)));
  EXPECT_EQ(titles[0], clip->getDmsChild(kTitles, 0));
  EXPECT_EQ(titles[2], clip->getDmsChild(kTitles, 2));
  EXPECT_EQ(nullptr, clip->getDmsChild(kTitles, 3));
  EXPECT_EQ(annotation, clip->getDmsChild(kAnnotation, 0));
  EXPECT_EQ(nullptr, clip->getDmsChild(kShot, 0));
  // The structure names the sets by their DMS names.
  vxtest::LogCapture shown;
  clip->showStructure(0);
  EXPECT_EQ(3u, vxtest::countOf(shown.bare(), "Titles")) << shown.bare();
  EXPECT_TRUE(vxtest::contains(shown.bare(), "ClipFramework")) << shown.bare();
}

TEST(MxfDmsTest, SegmentsMatchTracksOfTheirPackage) {
  using namespace mxfdms_test_detail;
  Header h;
  MxfMaterialPkgNode* mat = h.mat();
  MxfTimeTrackNode* tracks[4] = {mat->createTrack(1), mat->createTrack(2), mat->createTrack(3),
                                 mat->createTrack(M::EventTrack, 9)};
  MxfSequenceNode* seq = tracks[3]->createSequence();
  MxfDmSegmentNode* listed = seq->createDmSegment();
  listed->addTrackId(2);
  listed->addTrackId(3);
  MxfDmSegmentNode* whole = seq->createDmSegment();
  EXPECT_EQ(listed, seq->getSegment(0));
  EXPECT_EQ(whole, seq->getSegment(1));
  EXPECT_EQ(nullptr, seq->getSegment(2));
  MxfSourcePkgNode* src = h.preface->createSourcePkg();
  MxfTimeTrackNode* foreign = src->createTrack(2);
  struct Case {
    MxfTimeTrackNode const* track;
    bool listedMatches, wholeMatches;
  } const cases[] = {
      {tracks[0], false, true}, {tracks[1], true, true}, {tracks[2], true, true},
      {foreign, false, false},  {nullptr, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.track ? c.track->getTrackId() : 0);
    EXPECT_EQ(c.listedMatches, listed->matchesTrack(c.track));
    EXPECT_EQ(c.wholeMatches, whole->matchesTrack(c.track));
  }
  EXPECT_TRUE(listed->hasTrackId(3));
  EXPECT_FALSE(whole->hasTrackIds());
  // A framework made under the segment becomes its framework.
  MxfDmsNode* framework = new MxfDmsNode(listed, M::smpteDmsSet, kClip);
  EXPECT_EQ(framework, listed->getSmdChild(0u));
  EXPECT_EQ(nullptr, listed->getSmdChild(1u));
  EXPECT_EQ(listed, framework->getSmdParent());
  EXPECT_EQ(mat, framework->getThisPackage());
}

TEST(MxfDmsTest, PackageMarker) {
  using namespace mxfdms_test_detail;
  Header h;
  MxfMaterialPkgNode* mat = h.mat();
  EXPECT_EQ(nullptr, mat->getPackageMarker());
  MxfPackageMarkerNode* marker = mat->addPackageMarker();
  EXPECT_EQ(marker, mat->getPackageMarker());
  EXPECT_FALSE(marker->hasMarkIn());
  marker->setTrackId(2);
  marker->setMarkIn(25);
  marker->setMarkOut(75);
  EXPECT_TRUE(marker->hasMarkIn());
  EXPECT_EQ(25, marker->getMarkIn());
  EXPECT_EQ(75, marker->getMarkOut());
  EXPECT_EQ(2u, marker->getTrackId());
  EXPECT_EQ(12u, marker->getMarkByteSize());
  EXPECT_EQ(86u, MxfPackageMarkerNode::getNewNodeSize());
  EXPECT_EQ(marker, h.part->getPackageMarker(*marker->getInstance()));
  // A set of another class under that reference is no marker.
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, h.part->getPackageMarker(*mat->getInstance()));
  EXPECT_TRUE(vxtest::contains(log.bare(), ": incorrect class type for ref ")) << log.bare();
  vxtest::LogCapture shown;
  mat->showStructure(0);
  EXPECT_TRUE(vxtest::contains(shown.bare(), "PackageMarkerObject")) << shown.bare();
}

TEST(MxfDmsTest, RemovedSetsLeaveNoPointers) {
  using namespace mxfdms_test_detail;
  Header h;
  MxfTimeTrackNode* track = h.mat()->createTrack(M::EventTrack, 9);
  MxfSequenceNode* seq = track->createSequence();
  MxfDmSegmentNode* segment = seq->createDmSegment();
  MxfDmsNode* clip = new MxfDmsNode(segment, M::smpteDmsSet, kClip);
  MxfDmsNode* shot = new MxfDmsNode(clip, M::smpteDmsSet, kShot);
  MxfDmsNode* annotation = new MxfDmsNode(shot, M::smpteDmsSet, kAnnotation);
  h.crossRefAll();
  ASSERT_EQ(shot, annotation->getSmdParent());
  shot->removeSelf();
  delete shot;
  EXPECT_EQ(nullptr, clip->getSmdChild(0u));
  EXPECT_FALSE(clip->hasTag(M::ShotSetsClip) && clip->getListSize(M::ShotSetsClip) != 0);
  EXPECT_EQ(h.part, annotation->getSmdParent());
  annotation->removeSelf();
  delete annotation;
  // The segment goes from its sequence and from another that names it too,
  // as a file may; its framework stays in the tree.
  MxfSequenceNode* other = h.mat()->createTrack(M::EventTrack, 10)->createSequence();
  other->appendUuidList(0x1001u, segment->getInstance());
  h.crossRefAll();
  ASSERT_EQ(1u, other->getClipCount());
  segment->removeSelf();
  delete segment;
  EXPECT_EQ(0u, seq->getClipCount());
  EXPECT_EQ(0u, other->getClipCount());
  EXPECT_EQ(0u, other->getListSize(0x1001u));
  EXPECT_EQ(h.part, clip->getSmdParent());
  EXPECT_EQ(nullptr, clip->getThisPackage());
  vxtest::LogCapture shown;
  h.preface->showStructure(0);
  clip->showStructure(0);
  EXPECT_FALSE(vxtest::contains(shown.bare(), "Shot.p")) << shown.bare();
  EXPECT_FALSE(vxtest::contains(shown.bare(), "DMSegment")) << shown.bare();
}

TEST(MxfDmsTest, HostileReferencesEnd) {
  using namespace mxfdms_test_detail;
  Header h;
  auto* seq = h.mat()->createTrack(M::EventTrack, 9)->createSequence();
  MxfDmSegmentNode* segment = seq->createDmSegment();
  MxfDmsNode* a = new MxfDmsNode(segment, M::smpteDmsSet, kClip);
  MxfDmsNode* b = new MxfDmsNode(a, M::smpteDmsSet, kShot);
  // b names a, both name themselves, a names b a second time, and a
  // names a set that is no DMS set; a second segment's framework is its
  // own sequence.
  b->appendUuidList(M::ShotSetsClip, a->getInstance());
  a->appendUuidList(M::ShotSetsClip, a->getInstance());
  b->appendUuidList(M::ShotSetsClip, b->getInstance());
  a->appendUuidList(M::ShotSetsClip, b->getInstance());
  a->appendUuidList(M::ShotSetsClip, h.preface->getInstance());
  seq->createDmSegment()->set(0x6101u, seq->getInstance());
  // A chain of sets each naming the next twice: shown in full it would
  // print each set twice as often as the one before.
  std::vector<MxfDmsNode*> chain{b};
  for (int i = 0; i < 40; ++i) {
    MxfDmsNode* next = new MxfDmsNode(chain.back(), M::smpteDmsSet, kShot);
    chain.back()->appendUuidList(M::ShotSetsClip, next->getInstance());
    chain.back()->appendUuidList(M::ShotSetsClip, next->getInstance());
    chain.push_back(next);
  }
  h.crossRefAll();
  // And a chain far deeper than any scheme nests, made with its parent
  // links as a file read in this order would give them.
  MxfDmsNode* deep = chain.back();
  for (int i = 0; i < 5000; ++i) {
    MxfDmsNode* next = new MxfDmsNode(deep, M::smpteDmsSet, kClip);
    deep->appendUuidList(M::ShotSetsClip, next->getInstance());
    deep = next;
  }
  EXPECT_EQ(segment, a->getSmdParent());
  EXPECT_EQ(a, b->getSmdParent());
  vxtest::LogCapture shown;
  // On a stack of 1 MiB, which printing the whole deep chain would overrun.
  onSmallStack([&] { h.preface->showStructure(0); });
  std::string text = shown.bare();
  EXPECT_EQ(1u + 40u, vxtest::countOf(text, "Shot.p")) << text.substr(0, 4000);
  EXPECT_EQ(2u, vxtest::countOf(text, "DMSegment"));
  EXPECT_EQ(b, a->getDmsChild(kShot, 0));
  EXPECT_EQ(a, b->getDmsChild(kClip, 0));
  // Removing a set that its own children name leaves them whole.
  a->removeSelf();
  delete a;
  EXPECT_EQ(h.part, b->getSmdParent());
  b->showStructure(0);
  EXPECT_EQ(nullptr, b->getThisPackage());
}
