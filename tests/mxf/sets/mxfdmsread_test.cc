// Descriptive metadata, locators and markers through a file: a header made
// here is written out, read back into the classes of its keys and written
// again byte for byte; then damaged copies of it are read and walked.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <string>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfdmsread_test_detail {
using M = MxfTypes;

constexpr unsigned key4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr unsigned kClip = key4(1, 1, 2, 0), kShot = key4(1, 0x17, 5, 0), kAnnotation = key4(1, 0x17, 1, 0);
constexpr unsigned kVxGeneral = key4(1, 1, 1, 0), kVxNameValue = key4(1, 2, 1, 0);
char const kMovie[] = "/movies/dir/clip.mxf";

std::string encoded(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + 64);
  if (n.encode(b) == MxfNode::encodeFailed) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

// The file: a header partition with a primer and every kind of set of
// this part, a footer and a random index pack. Offsets of the header
// items are kept for the damage.
struct MadeFile {
  std::string bytes;
  size_t headerStart = 0, headerEnd = 0;
};

MadeFile makeFile() {
  MxfRootNode root(mxfnodetest::memFile("", kMovie), nullptr, false);
  auto* part = new MxfHeaderPartNode(root);
  auto* primer = new MxfPrimerPackNode(part);
  auto* preface = new MxfPrefaceNode(part);
  preface->createSmd();
  MxfMaterialPkgNode* mat = preface->getMaterialPkg();
  mat->createTrack(1);
  mat->createTrack(2);
  MxfSequenceNode* seq = mat->createTrack(M::EventTrack, 3)->createSequence();
  MxfDmSegmentNode* segment = seq->createDmSegment();
  segment->addTrackId(2);
  auto* clip = new MxfDmsNode(segment, M::smpteDmsSet, kClip);
  auto* shot = new MxfDmsNode(clip, M::smpteDmsSet, kShot);
  new MxfDmsNode(shot, M::smpteDmsSet, kAnnotation);
  auto* general = new MxfDmsNode(seq->createDmSegment(), M::vxDmsSet, kVxGeneral);
  new MxfDmsNode(general, M::vxDmsSet, kVxNameValue);
  MxfPackageMarkerNode* marker = mat->addPackageMarker();
  marker->setTrackId(2);
  marker->setMarkIn(25);
  auto* desc = new MxfFileDescNode(preface->createSourcePkg(), M::CDCIEssenceDescriptor);
  new MxfTextLocatorNode(desc);
  (new MxfNetworkLocatorNode(desc))->setLocation("first.mxf");
  (new MxfNetworkLocatorNode(desc))->setLocation("ftp://user:secret@host/second.mxf");
  mxfnodetest::Builder f;
  f.partition(mxfnodetest::kHeaderKey);
  MadeFile made;
  made.headerStart = f.bytes.size();
  f.bytes += encoded(*primer);
  for (MxfNode* n = primer->getSibling(); n; n = n->getSibling()) {
    n->setValueLength(SmpteTypes::BER(n->getPart2Size(), 4));
    f.bytes += encoded(*n);
  }
  // A set of a key no class takes.
  f.item(mxfnodetest::key("06.0e.2b.34.02.53.01.01.0d.01.01.01.01.7f.01.00"),
         mxfnodetest::be(0x3C0A, 2) + mxfnodetest::be(16, 2) + std::string(16, '\x11'));
  made.headerEnd = f.bytes.size();
  f.partition(mxfnodetest::kFooterKey);
  f.rip();
  made.bytes = f.bytes;
  return made;
}

MadeFile const& theFile() {
  static MadeFile const made = makeFile();
  return made;
}

AutoPtr<MxfRootNode> read(std::string const& bytes) {
  MxfIo io(mxfnodetest::memFile(bytes, kMovie), MediaAgent());
  return AutoPtr<MxfRootNode>(io.readTree(false));
}

template <class T> std::vector<T*> setsOf(MxfNode* root) {
  std::vector<T*> v;
  for (MxfNode* p = root ? root->getChild() : nullptr; p; p = p->getSibling())
    for (MxfNode* n = p->getChild(); n; n = n->getSibling())
      if (auto* t = dynamic_cast<T*>(n)) v.push_back(t);
  return v;
}
}  // namespace mxfdmsread_test_detail

TEST(MxfDmsReadTest, ReadBackIntoTheirClasses) {
  using namespace mxfdmsread_test_detail;
  MadeFile const& made = theFile();
  AutoPtr<MxfRootNode> root(read(made.bytes));
  ASSERT_NE(nullptr, root.get());
  std::vector<MxfDmsNode*> dms = setsOf<MxfDmsNode>(root.get());
  std::vector<MxfDmSegmentNode*> segments = setsOf<MxfDmSegmentNode>(root.get());
  ASSERT_EQ(5u, dms.size());
  ASSERT_EQ(2u, segments.size());
  // The segment that lists tracks first.
  if (!segments[0]->hasTrackIds()) std::swap(segments[0], segments[1]);
  ASSERT_EQ(1u, setsOf<MxfPackageMarkerNode>(root.get()).size());
  EXPECT_EQ(2u, setsOf<MxfNetworkLocatorNode>(root.get()).size());
  EXPECT_EQ(1u, setsOf<MxfTextLocatorNode>(root.get()).size());
  std::vector<MxfDarkSetNode*> dark = setsOf<MxfDarkSetNode>(root.get());
  ASSERT_EQ(1u, dark.size());
  EXPECT_EQ(0u, std::string(dark[0]->toString().get()).find("dark:"));
  // The references resolve through the primer's labels.
  MxfDmsNode* clip = dynamic_cast<MxfDmsNode*>(segments[0]->getSmdChild(0u));
  ASSERT_NE(nullptr, clip);
  EXPECT_STREQ("ClipFramework", MxfDmsNode::nameOf(clip));
  MxfDmsNode* shot = clip->getDmsChild(kShot, 0);
  ASSERT_NE(nullptr, shot);
  EXPECT_EQ(clip, shot->getSmdParent());
  EXPECT_NE(nullptr, shot->getDmsChild(kAnnotation, 0));
  MxfDmsNode* general = dynamic_cast<MxfDmsNode*>(segments[1]->getSmdChild(0u));
  ASSERT_NE(nullptr, general);
  EXPECT_NE(nullptr, general->getDmsChild(kVxNameValue, 0));
  // Segments match the tracks of their package.
  MxfMaterialPkgNode* mat = setsOf<MxfMaterialPkgNode>(root.get()).at(0);
  EXPECT_FALSE(segments[0]->matchesTrack(mat->getTrackById(1)));
  EXPECT_TRUE(segments[0]->matchesTrack(mat->getTrackById(2)));
  EXPECT_TRUE(segments[1]->matchesTrack(mat->getTrackById(1)));
  EXPECT_EQ(mat, clip->getThisPackage());
  // The marker and the locators.
  ASSERT_NE(nullptr, mat->getPackageMarker());
  EXPECT_EQ(25, mat->getPackageMarker()->getMarkIn());
  EXPECT_FALSE(mat->getPackageMarker()->hasMarkOut());
  MxfFileDescNode* desc = setsOf<MxfFileDescNode>(root.get()).at(0);
  EXPECT_EQ(3u, desc->getLocatorCount());
  EXPECT_EQ("/movies/dir/first.mxf", vxtest::str(desc->getLocatorPath()));
  MxfNetworkLocatorNode* second = dynamic_cast<MxfNetworkLocatorNode*>(desc->getLocator(2));
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(nullptr, second->getPath().get());
  // Every set writes back as it was read.
  for (MxfNode* n = root->getChild()->getChild(); n; n = n->getSibling())
    EXPECT_EQ(made.bytes.substr(n->getFileOffset(), n->getParts12Size()), encoded(*n)) << n->toString().get();
  vxtest::LogCapture shown;
  setsOf<MxfPrefaceNode>(root.get()).at(0)->showStructure(0);
  for (char const* want : {"DMSegment", "ClipFramework", "Shot", "Annotation", "GeneralFramework", "Name-value",
                           "PackageMarkerObject", "NetworkLocator", "TextLocator"})
    EXPECT_TRUE(vxtest::contains(shown.bare(), want)) << want << "\n" << shown.bare();
}

// Damaged copies: bytes of the header changed or cut; every copy that reads
// is walked, searched and edited without a crash or a hang.
TEST(MxfDmsReadTest, DamagedHeadersAreWalkedSafely) {
  using namespace mxfdmsread_test_detail;
  MadeFile const& made = theFile();
  std::mt19937 rng(32);
  size_t span = made.headerEnd - made.headerStart;
  unsigned readable = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = made.bytes;
    int kind = round % 3;
    if (kind == 2) {
      bytes.resize(made.headerStart + rng() % span);
    } else {
      for (int k = 0, n = 1 + rng() % 8; k < n; ++k) {
        size_t at = made.headerStart + rng() % span;
        bytes[at] = static_cast<char>(kind == 0 ? rng() : bytes[at] ^ 0x80);
      }
    }
    vxtest::LogCapture quiet;
    AutoPtr<MxfRootNode> root(read(bytes));
    if (!root.get()) continue;
    ++readable;
    for (MxfPrefaceNode* p : setsOf<MxfPrefaceNode>(root.get())) p->showStructure(0);
    for (MxfFileDescNode* d : setsOf<MxfFileDescNode>(root.get())) {
      d->getLocatorPath();
      d->getLocatorPath(true);
    }
    std::vector<MxfTimeTrackNode*> tracks = setsOf<MxfTimeTrackNode>(root.get());
    for (MxfDmSegmentNode* s : setsOf<MxfDmSegmentNode>(root.get())) {
      s->matchesTrack(nullptr);
      for (MxfTimeTrackNode* t : tracks) s->matchesTrack(t);
      s->showStructure(0);
    }
    for (MxfMaterialPkgNode* m : setsOf<MxfMaterialPkgNode>(root.get()))
      if (MxfPackageMarkerNode* marker = m->getPackageMarker()) marker->getMarkIn();
    std::vector<MxfDmsNode*> dms = setsOf<MxfDmsNode>(root.get());
    for (MxfDmsNode* d : dms) d->getDmsChild(kShot, 0);
    // One set of each kind goes; the rest must still be walkable.
    if (!dms.empty()) {
      MxfDmsNode* gone = dms[rng() % dms.size()];
      gone->removeSelf();
      delete gone;
    }
    for (MxfNetworkLocatorNode* l : setsOf<MxfNetworkLocatorNode>(root.get())) {
      l->removeSelf();
      delete l;
      break;
    }
    for (MxfPrefaceNode* p : setsOf<MxfPrefaceNode>(root.get())) p->showStructure(0);
    for (MxfFileDescNode* d : setsOf<MxfFileDescNode>(root.get())) d->getLocatorPath();
    for (MxfDmsNode* d : setsOf<MxfDmsNode>(root.get())) d->showStructure(0);
  }
  EXPECT_GT(readable, 100u);
}
