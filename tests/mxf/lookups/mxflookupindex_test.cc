// The essence lookup base over files that ffmpeg writes: the stream's
// indexer found from the clip's material package through the essence
// container data set (its index stream, else its body stream; a broken path
// is asked again), and what the base answers from that indexer: wrap type,
// index duration, declared bit rate; partitions released after a search.
#include <gtest/gtest.h>

#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxflookupbase_testutil.h"
#include "vxtest.h"

namespace mxflookupindex_test {

using mxflookupbase::BareLookup;
using mxflookupbase::LookupMovie;
using mxflookupbase::MatClip;
using mxflookupbase::videoParam;

// A movie over a fixture whose tree (complete) the object holds, with the
// clip's material-package source clip set.
struct TreeMovie {
  explicit TreeMovie(char const* fixture) : path(mxflookupreal::fixtureFile(fixture)), parsed(path) {
    if (!parsed.root.get()) return;
    root = parsed.root.get();
    mat = mxflookupbase::firstEssenceClip(*root);
    movie.reset(new LookupMovie(videoParam(videoRate25), path));
    movie->obj->setRoot(std::move(parsed.root), true);
    movie->clip->setMatPkgClip(mat.clip);
  }
  bool ok() const { return root && mat.clip && movie; }
  MxfEsContainerInfoNode* containerData() const {
    MxfPartPackNode* part = mat.clip->getThisPartition();
    MxfContentStoreNode* store = part ? part->getContentStore() : nullptr;
    MxfTypes::UmidPair const* umid = mat.clip->getPackageUmid();
    return store && umid ? store->getEsContainerInfoNode(*umid) : nullptr;
  }

  std::string path;
  mxflookupreal::Parsed parsed;
  MxfRootNode* root = nullptr;
  MatClip mat;
  std::unique_ptr<LookupMovie> movie;
};

TEST(MxfLookupIndex, IndexerFromTheMaterialPackageThroughTheContainerData) {
  TreeMovie t("lk_lgop.mxf");
  ASSERT_TRUE(t.ok());
  MxfEsContainerInfoNode* ecd = t.containerData();
  ASSERT_NE(ecd, nullptr);
  ASSERT_NE(ecd->getIndexSid(), nullptr);
  BareLookup& lookup = t.movie->lookup();
  MxfTypes::UmidPair const saved = *t.mat.clip->getPackageUmid();
  MxfTypes::UmidPair const* matUmid = t.root->getMaterialPkg()->getPackageUmid();
  ASSERT_NE(matUmid, nullptr);

  struct Case {
    char const* what;
    bool linked;          // the source clip names the file package
    bool withIndexSid;    // the data set keeps its index stream id
    bool found;
  } const cases[] = {
      {"the data set's index stream", true, true, true},
      {"a package without a data set", false, true, false},
      {"the same clip again, once it names the file package", true, true, true},
      {"a data set without an index stream id: its body stream", true, false, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    lookup.releaseKlv();
    t.mat.clip->setPackageUmid(c.linked ? &saved : matUmid);
    if (!c.withIndexSid) {
      ASSERT_TRUE(ecd->removeTag(0x3F06u));
    }
    EXPECT_EQ(lookup.getIndexerField(), nullptr);
    EXPECT_EQ(lookup.getIndex(), c.found ? t.mat.indexer : nullptr);
    // Found ones are kept, missing ones asked for again.
    EXPECT_EQ(lookup.getIndexerField(), c.found ? t.mat.indexer : nullptr);
    EXPECT_EQ(t.movie->clip->getIndex(), c.found ? t.mat.indexer : nullptr);
  }
  EXPECT_EQ(t.mat.indexer, t.parsed.ix);
}

TEST(MxfLookupIndex, WhatTheBaseAnswersFromTheIndexer) {
  struct Case {
    char const* fixture;
    MxfTypes::EsWrapType wrap;
  } const cases[] = {
      {"lk_lgop.mxf", MxfTypes::frameWrap},
      {"lk_atoma.mxf", MxfTypes::clipWrap},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.fixture);
    TreeMovie t(c.fixture);
    ASSERT_TRUE(t.ok());
    BareLookup& lookup = t.movie->lookup();
    MxfIndexer& ix = *t.mat.indexer;
    EXPECT_EQ(lookup.getWrapType(), c.wrap);
    EXPECT_EQ(lookup.getIndexDuration(), static_cast<unsigned long long>(ix.getDuration()));
    EXPECT_EQ(lookup.getIndexDuration(), mxflookupreal::fixture(c.fixture).duration);

    // The element's bit rate becomes the clip's; without the element
    // nothing changes.
    MxfTypes::ElemInfoXtra& elem = ix.getElemInfoVec()[ix.getElemInfoVec().size() - 1];
    elem.bitrate = 4321000;
    t.movie->clip->setBitrate(1);
    EXPECT_TRUE(lookup.setDecodeBitrate());
    EXPECT_EQ(t.movie->clip->getBitrate(), 1u);
    lookup.setElemId(elem.id);
    EXPECT_TRUE(lookup.setDecodeBitrate());
    EXPECT_EQ(t.movie->clip->getBitrate(), 4321000u);

    // Let go of the tree: the indexer is found again.
    lookup.setContainerEntry(&ix.getGcStartUL());
    lookup.releaseKlv();
    EXPECT_EQ(lookup.getIndexerField(), nullptr);
    EXPECT_EQ(lookup.getContainerEntry(), nullptr);
    EXPECT_EQ(lookup.getIndex(), &ix);
  }
}

TEST(MxfLookupIndex, PartitionsMarkedForUnloadGoAfterASearch) {
  TreeMovie t("lk_lgop21.mxf");
  ASSERT_TRUE(t.ok());
  BareLookup& lookup = t.movie->lookup();
  // A body partition holding essence the tree has loaded.
  MxfPartPackNode* body = nullptr;
  for (MxfNode* n = t.root->getChild(); n && !body; n = n->getSibling())
    if (auto* p = dynamic_cast<MxfPartPackNode*>(n))
      if (p->getBodySid() && p != t.root->getChild()) body = p;
  ASSERT_NE(body, nullptr);
  unsigned long long at = body->getFileOffset();
  ASSERT_EQ(t.root->getPartitionAt(at), body);
  lookup.unloadPartitionTask();   // nothing marked: nothing goes
  EXPECT_EQ(t.root->getPartitionAt(at), body);
  t.root->addToUnloadList(body);
  lookup.unloadPartitionTask();
  EXPECT_EQ(t.root->getPartitionAt(at), nullptr);

  // Without a tree there is nothing to release.
  LookupMovie bare(videoParam(videoRate25));
  bare.lookup().unloadPartitionTask();
  EXPECT_EQ(bare.obj->getRoot(), nullptr);
}

}  // namespace mxflookupindex_test
