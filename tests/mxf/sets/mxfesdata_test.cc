// Essence container data sets: made for a new file's streams and for
// essence in other files, found by linked package and stream, the linked
// package's duration, registration with the root's indexers, removal.
#include <gtest/gtest.h>

#include <string>

#include "mxf/index/container.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfesdata_test_detail {
using M = MxfTypes;

struct EsFile {
  MxfRootNode root{AutoRefPtr<BasicFileIO>(), nullptr, true};
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrimerPackNode* primer = new MxfPrimerPackNode(part);
  MxfPrefaceNode* preface = new MxfPrefaceNode(part);
  EsFile() { preface->createSmd(); }
  MxfContentStoreNode* store() { return preface->getContentStore(); }
  // An indexer of a new index and body stream, unlocked.
  MxfIndexer* indexer() {
    MxfIndexer* ix = root.addLockedEncodeIndexer(true);
    ix->getLok().unlock();
    return ix;
  }
};

// A track of pkg whose sequence holds one component of the kind.
MxfSeqComponentNode* trackWith(MxfGenericPkgNode* pkg, unsigned id, M::KnownLabel kind) {
  MxfSequenceNode* seq = pkg->createTrack(M::TimeTrack, static_cast<int>(id))->createSequence();
  if (kind == M::Timecode) return seq->createTc();
  return seq->createClip();
}
}  // namespace mxfesdata_test_detail

TEST(MxfEsDataTest, ContainerDataOfNewFiles) {
  using namespace mxfesdata_test_detail;
  EsFile f;
  MxfIndexer* ix = f.indexer();
  MxfSourcePkgNode* src = f.preface->createSourcePkg();
  // Made through the partition, which hands the set to the indexer.
  MxfEsContainerInfoNode* e = f.part->addContainerInfo(src, M::UmidPicture, *ix);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(e, ix->getContainerInfo());
  EXPECT_EQ(M::EssenceContainerData, e->getId());
  EXPECT_EQ(f.store(), e->getSmdParent());
  EXPECT_EQ(1u, f.store()->getListSize(0x1902u));
  EXPECT_EQ(e, f.store()->getSmdChild(2u));   // after the two packages
  EXPECT_EQ(ix->getIndexSid(), e->getIndexSid());
  EXPECT_EQ(ix->getBodySid(), e->getBodySid());
  ASSERT_NE(nullptr, e->getLinkedPackage());
  EXPECT_TRUE(GenericUmid::compareLabel(M::genericUmidFromLabel(M::UmidPicture), e->getLinkedPackage()->getId()));
  // The source package is not read; it has no UMID yet.
  EXPECT_EQ(nullptr, src->getPackageUmid());
  EXPECT_EQ(e, f.store()->getEsContainerInfoNode(*e->getLinkedPackage()));
  EXPECT_EQ(e, f.store()->getEsContainerInfoNode(ix->getIndexSid()));

  // Essence in another file: no body stream, the package given.
  GenericUmid outside(GenericUmid(nullptr, 16));
  MxfEsContainerInfoNode* ext = f.preface->addExtContainerInfo(src, outside);
  ASSERT_NE(nullptr, ext);
  EXPECT_TRUE(ext->hasTag(0x3F07u));
  EXPECT_EQ(0u, ext->getSid(0x3F07u));
  EXPECT_EQ(nullptr, ext->getBodySid());
  EXPECT_TRUE(outside == ext->getLinkedPackage()->getId());
  EXPECT_EQ(2u, f.store()->getEsContainerCount());
  EXPECT_EQ(e, f.store()->getEsContainerInfoNode(*e->getLinkedPackage()));

  // The duration of the linked package: the first track whose first
  // component is a source clip naming a package.
  EXPECT_EQ(0, e->getPackageDuration());
  src->setPackageUmid(e->getLinkedPackage());
  trackWith(src, 1, M::Timecode)->setDuration(99);
  trackWith(src, 2, M::SourceClip)->setDuration(77);
  MxfSeqComponentNode* named = trackWith(src, 3, M::SourceClip);
  static_cast<MxfSourceClipNode*>(named)->setPackageUmidZero();
  named->setDuration(50);
  EXPECT_EQ(50, e->getPackageDuration());
  MxfEsContainerInfoNode loose(static_cast<MxfContentStoreNode*>(nullptr));
  EXPECT_EQ(0, loose.getPackageDuration());

  // Removed and deleted, the set leaves the content storage's list.
  e->removeSelf();
  delete e;
  EXPECT_EQ(1u, f.store()->getEsContainerCount());
  EXPECT_EQ(1u, f.store()->getListSize(0x1902u));
  EXPECT_EQ(nullptr, f.store()->getEsContainerInfoNode(ix->getIndexSid()));
  EXPECT_EQ(ext, f.store()->getSmdChild(2u));
  vxtest::LogCapture shown;
  f.preface->showStructure(0);
  EXPECT_TRUE(vxtest::contains(shown.bare(), "EssenceContainerData")) << shown.bare();
}

TEST(MxfEsDataTest, WithoutContentStorage) {
  using namespace mxfesdata_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfHeaderPartNode* part = new MxfHeaderPartNode(root);
  MxfPrefaceNode* pre = new MxfPrefaceNode(part);
  MxfIndexer* ix = root.addLockedEncodeIndexer(false);
  ix->getLok().unlock();
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, part->addContainerInfo(nullptr, M::UmidSound, *ix));
  EXPECT_EQ(nullptr, ix->getContainerInfo());
  EXPECT_EQ(nullptr, pre->addExtContainerInfo(nullptr, GenericUmid(nullptr, 16)));
  EXPECT_EQ(2u, vxtest::countOf(log.bare(), "MxfPrefaceNode: error: content=0\n")) << log.bare();
  EXPECT_EQ(nullptr, part->getChild(M::EssenceContainerData));
}

TEST(MxfEsDataTest, CrossReferencingRegistersTheStreams) {
  using namespace mxfesdata_test_detail;
  struct Case {
    char const* what;
    unsigned index, body;
    bool indexer;   // an indexer of the streams afterwards
  } const cases[] = {
      {"index and body stream", 7, 8, true},
      {"body stream only", 0, 8, true},
      {"no stream", 0, 0, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EsFile f;
    M::StreamRegistry& streams = f.root.getStreamRegistry();
    M::StreamInstance* index = streams.registerStream(c.index);
    M::StreamInstance* body = streams.registerStream(c.body);
    auto* e = new MxfEsContainerInfoNode(f.store());
    e->setSid(M::UmidSound, index, body);
    e->crossRef();
    EXPECT_TRUE(e->isCrossRefed());
    EXPECT_EQ(c.indexer ? 1u : 0u, f.root.getIndexerCount());
    if (!c.indexer) continue;
    MxfIndexer* ix = f.root.getIndexer(body);
    ASSERT_NE(nullptr, ix);
    EXPECT_EQ(index, ix->getIndexSid());
    EXPECT_EQ(body, ix->getBodySid());
    // A second set of the same streams shares the indexer.
    auto* again = new MxfEsContainerInfoNode(f.store());
    again->setSid(M::UmidSound, index, body);
    again->crossRef();
    EXPECT_EQ(1u, f.root.getIndexerCount());
  }
}
