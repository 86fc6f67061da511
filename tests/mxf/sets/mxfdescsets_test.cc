// Essence descriptors: a track's descriptor through single, multiple and
// nested multiple descriptors, multiple descriptors naming each other,
// container labels, and locator counts.
#include <gtest/gtest.h>

#include <string>

#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfdescsets_test_detail {
using M = MxfTypes;

struct Pkg {
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, false};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  MxfSourcePkgNode* src;
  Pkg() {
    preface->createSmd();
    src = preface->createSourcePkg();
  }
  MxfFileDescNode* linked(MxfNode* parent, unsigned track) {
    auto* d = new MxfFileDescNode(parent, M::CDCIEssenceDescriptor);
    d->setLinkedTrackId(track);
    return d;
  }
};
}  // namespace mxfdescsets_test_detail

TEST(MxfDescSetsTest, TrackDescriptors) {
  using namespace mxfdescsets_test_detail;
  {
    SCOPED_TRACE("single descriptor");
    Pkg p;
    MxfFileDescNode* d = p.linked(p.src, 1);
    EXPECT_EQ(d, p.src->getTrackDesc(1));
    // A single descriptor answers for any track.
    EXPECT_EQ(d, p.src->getTrackDesc(7));
    EXPECT_EQ(d, p.preface->getContentStore()->getTrackDesc(7));
  }
  {
    SCOPED_TRACE("multiple and nested multiple descriptors");
    Pkg p;
    MxfMultiDescNode* multi = new MxfMultiDescNode(p.src);
    EXPECT_EQ(multi, p.src->getDescriptor());
    MxfFileDescNode* d1 = p.linked(multi, 1);
    MxfFileDescNode* d2 = p.linked(multi, 2);
    auto* inner = new MxfFileDescNode(multi, M::MultipleDescriptor, MxfMultiDescNode::getMapList());
    (void)inner;
    EXPECT_EQ(3u, multi->getDescCount());
    EXPECT_EQ(d1, multi->getSmdChild(0u));
    EXPECT_EQ(d2, p.src->getTrackDesc(2));
    EXPECT_EQ(d1, p.src->getTrackDesc(1));
    auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
    vxtest::LogCapture log;
    EXPECT_EQ(nullptr, p.src->getTrackDesc(4));
    EXPECT_TRUE(vxtest::contains(log.bare(), ": linked track id missing from child descriptors\n")) << log.bare();
    // Container labels: the first one taken, a different one makes it a
    // multiple wrapping, which stays.
    d1->setEsContainer(M::ULPair(M::op1a));
    EXPECT_EQ(M::op1a, multi->getUL(0x3004u)->getId());
    d2->setEsContainer(M::ULPair(M::op1a));
    EXPECT_EQ(M::op1a, multi->getUL(0x3004u)->getId());
    d2->setEsContainer(M::ULPair(M::op1b));
    EXPECT_EQ(M::genericMap, multi->getUL(0x3004u)->getId());
    d1->setEsContainer(M::ULPair(M::op1a));
    EXPECT_EQ(M::genericMap, multi->getUL(0x3004u)->getId());
  }
}

TEST(MxfDescSetsTest, MultipleDescriptorsNamingEachOtherEndTheSearch) {
  using namespace mxfdescsets_test_detail;
  Pkg p;
  MxfMultiDescNode* a = new MxfMultiDescNode(p.src);
  MxfMultiDescNode* b = new MxfMultiDescNode(p.preface->createSourcePkg());
  // a names b, b names a, and a names itself.
  a->appendUuidList(0x3F01u, b->getInstance());
  b->appendUuidList(0x3F01u, a->getInstance());
  a->appendUuidList(0x3F01u, a->getInstance());
  // Cross-referenced as a file read would be, in partition order.
  vxtest::LogCapture log;
  for (MxfNode* n = p.part->getChild(); n; n = n->getSibling()) n->crossRef();
  EXPECT_TRUE(vxtest::contains(log.bare(), " has a reference to itself\n")) << log.bare();
  EXPECT_EQ(1u, a->getDescCount());
  EXPECT_EQ(nullptr, p.src->getTrackDesc(3));
  EXPECT_EQ(nullptr, b->getTrackDesc(3));
  vxtest::LogCapture shown;
  p.preface->showStructure(0);
  EXPECT_TRUE(vxtest::contains(shown.bare(), "MultipleDescriptor")) << shown.bare();
}
