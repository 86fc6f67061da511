// The indexer shell: releasing the locks of the indexers of a file being
// written, its state at construction, the strategies before one is chosen,
// its cache and scan vector, the element properties set on read, and its
// debug variable.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377root.h"
#include "vxtest.h"

namespace mxfindexer_test_detail {

using M = MxfTypes;

M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);

// How an unlock by a thread that does not hold the lock names it.
std::string unlockRefusal(MxfIndexer* ix) {
  char text[64];
  snprintf(text, sizeof text, "JMultiLock(%p): unlock", static_cast<void const*>(&ix->getLok()));
  return text;
}

}  // namespace mxfindexer_test_detail

TEST(MxfIndexerTest, IndexLockerReleasesLastAddedFirst) {
  using namespace mxfindexer_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfIndexer* ix[3];
  for (MxfIndexer*& i : ix) i = root.addLockedEncodeIndexer(true);
  for (MxfIndexer* i : ix) ASSERT_TRUE(i->getLok().isLockedTask());

  // Every lock goes, or stays held once forgotten.
  {
    IndexLocker locker;
    for (MxfIndexer* i : ix) EXPECT_TRUE(locker.add(i));
    EXPECT_TRUE(locker.forget(ix[1]));
    EXPECT_TRUE(locker.forget(ix[1]));   // not held by the locker: nothing to do
  }
  EXPECT_FALSE(ix[0]->getLok().isLocked());
  EXPECT_TRUE(ix[1]->getLok().isLockedTask());
  EXPECT_FALSE(ix[2]->getLok().isLocked());

  // The order shows where the unlocks are refused: a locker that another
  // thread ends releases nothing it holds, and says so lock by lock.
  // All held again, taken in the file's lock order (test builds check it).
  ix[1]->getLok().unlock();
  for (MxfIndexer* i : ix) i->getLok().lock();
  {
    vxtest::LogCapture log;
    std::thread([&] {
      IndexLocker locker;
      for (MxfIndexer* i : ix) locker.add(i);
    }).join();
    std::string text = log.text();
    size_t first = text.find(unlockRefusal(ix[2])), second = text.find(unlockRefusal(ix[1])),
           third = text.find(unlockRefusal(ix[0]));
    ASSERT_NE(std::string::npos, first) << text;
    ASSERT_NE(std::string::npos, second) << text;
    ASSERT_NE(std::string::npos, third) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
  }
  for (MxfIndexer* i : ix) EXPECT_TRUE(i->getLok().isLockedTask());

  // Refusals: a duplicate with its error, null as a failed check; then the
  // locker still releases what it holds.
  {
    vxtest::LogCapture log;
    IndexLocker locker;
    EXPECT_TRUE(locker.add(ix[0]));
    EXPECT_FALSE(locker.add(ix[0]));
    EXPECT_TRUE(log.has("add: duplicate index ptrs not supported\n")) << log.text();
    EXPECT_FALSE(locker.add(nullptr));
    EXPECT_FALSE(locker.forget(nullptr));
    std::string text = log.text();
    EXPECT_TRUE(vxtest::contains(text, "add returned false at container(")) << text;
    EXPECT_TRUE(vxtest::contains(text, "forget returned false at container(")) << text;
    EXPECT_TRUE(locker.add(ix[1]));
    EXPECT_TRUE(locker.add(ix[2]));
  }
  for (MxfIndexer* i : ix) EXPECT_FALSE(i->getLok().isLocked());
}

TEST(MxfIndexerTest, ConstructionAndStrategies) {
  using namespace mxfindexer_test_detail;
  struct Case {
    bool encoding, withBody;
    M::EsWrapType wrap;
  } const cases[] = {
      {true, true, M::clipWrap},
      {true, false, M::externalWrap},
      {false, true, M::uninitializedWrap},
  };
  for (Case const& c : cases) {
    MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, c.encoding);
    M::StreamInstance* body = c.withBody ? root.getStreamRegistry().registerStream(2) : nullptr;
    MxfIndexer ix(root, root.getStreamRegistry().registerStream(1), body);
    EXPECT_EQ(c.wrap, ix.getWrapType()) << c.encoding << c.withBody;
    EXPECT_EQ(c.withBody, ix.isInternalEssence());
    EXPECT_EQ(c.wrap != M::externalWrap, ix.encodeZeroDuration());
    EXPECT_EQ(c.encoding, ix.isEncoding());
    EXPECT_EQ(M::fillerDataV2, ix.getFillerLabel());
    EXPECT_FALSE(ix.getItemOrder().isExplicit());
    EXPECT_TRUE(ix.getItemOrder().isValid());

    // Before a strategy is chosen every find and add fails cleanly.
    SizeAndOffReq req(MediaAgent(), kPic, 0, 1, -1, 0, 0, false);
    EXPECT_FALSE(ix.findLokd(req, true));
    EXPECT_FALSE(ix.addSamplesLokd(req));
    EXPECT_FALSE(ix.isScanned());
    EXPECT_FALSE(ix.actionNeeded());
    EXPECT_TRUE(ix.isFrameAccurate());
    EXPECT_EQ(0u, ix.getSliceCount());
    EXPECT_EQ("?", std::string(ix.getAtomPath().get()));
  }
}

TEST(MxfIndexerTest, CacheAndScanVector) {
  using namespace mxfindexer_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfIndexer* ix = root.addLockedEncodeIndexer(true);
  IndexLocker release;
  release.add(ix);
  for (M::ElemId const& id : {kPic, kSnd}) {
    M::ElemInfoInit init(id, nullptr);
    init.label = M::picEsElem;
    ASSERT_TRUE(ix->addElem(init, false));
  }
  EXPECT_EQ(nullptr, ix->getCache(false));
  SzOffCache* cache = ix->getCache(true);
  ASSERT_NE(nullptr, cache);
  EXPECT_EQ(std::string("MxfIndexer"), cache->getName());
  EXPECT_EQ(2u, cache->getElemCount());
  EXPECT_EQ(1u, cache->getHashDivisor());
  EXPECT_EQ(cache, ix->getCache(true));
  EXPECT_EQ(cache, ix->getCache(false));

  M::ScanInfoVec& scan = ix->getScanVec();
  EXPECT_EQ(2u, scan.size());
  EXPECT_EQ(&scan, &ix->getScanVec());
  EXPECT_TRUE(ix->isFrameAccurate());
  scan.setIgnoreTc();
  EXPECT_FALSE(ix->isFrameAccurate());
}

// Element facts set on read need both elements and containers, or neither.
TEST(MxfIndexerTest, ElementPropertiesOnRead) {
  using namespace mxfindexer_test_detail;
  MxfGcReaderNode gc(nullptr, MxfNode());
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfIndexer* ix = root.addDecodeIndexer(nullptr, root.getStreamRegistry().registerStream(1));
  ASSERT_NE(nullptr, ix);
  struct Counter {
    bool on(M::DurationUpdateEvent const&) { return true; }
  } counter;
  BridgeAnchor<Counter, M::DurationUpdateEvent const&, bool> hook(counter, &Counter::on);

  EXPECT_TRUE(ix->setElemProperties(M::cbeIfPadded, kPic, M::picEsElem, hook));
  M::ElemInfo padded(kPic, 0, 1000);
  padded.setPad(true);
  ix->getElemInfoVec().append(M::ElemInfoXtra(padded));
  ix->getElemInfoVec().append(M::ElemInfoXtra(M::ElemInfo(kSnd, 1020, 200)));
  EXPECT_FALSE(ix->setElemProperties(M::cbeIfPadded, kPic, M::picEsElem, hook));   // no container
  ix->add(gc);
  ASSERT_EQ(1u, ix->getGcCount());
  EXPECT_FALSE(ix->setElemProperties(M::cbeIfPadded, M::ElemId(M::cpSysMetadata), M::picEsElem, hook));
  struct Case {
    M::ElemId id;
    M::CbeAffinity affinity;
    M::KnownLabel label;
    bool padded, node;
  } const cases[] = {
      {kPic, M::alwaysCbe, M::keyUnknown, false, false},
      {kPic, M::cbeIfPadded, M::picEsElem, true, true},
      {kSnd, M::cbeIfPadded, M::auEsElem, false, true},
  };
  for (Case const& c : cases) {
    EXPECT_TRUE(ix->setElemProperties(c.affinity, c.id, c.label, hook));
    M::ElemInfoXtra const* e = ix->getElemInfo(c.id);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.affinity, e->affinity);
    EXPECT_EQ(c.padded, e->padded);
    EXPECT_EQ(c.node, e->node.get() != nullptr);
    EXPECT_TRUE(e->durationCb == hook);
  }
  EXPECT_EQ(M::picEsElem, ix->getElemInfo(kPic)->node->getId());
  EXPECT_EQ(kSnd, ix->getElemInfo(kSnd)->node->getGcElemId());
}

TEST(MxfIndexerTest, FrameAddVariableIsRegistered) {
  DebuggerOn* var = DebuggerOn::find("mxfIndexSizeFrameAdd");
  ASSERT_NE(nullptr, var);
  EXPECT_EQ(&mxfIndexSizeFrameAdd, var);
  EXPECT_TRUE(var->isNumeric());
  EXPECT_EQ(0u, var->get());
  vxtest::DebugValue value(mxfIndexSizeFrameAdd, 12);
  EXPECT_EQ(12u, DebuggerOn::get("mxfIndexSizeFrameAdd"));
}
