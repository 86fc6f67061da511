// The root node: indexers and their locks, partitions by offset, the file
// and its hook.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "foundation/msgclamp.h"
#include "mxf/index/container.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfroot_test_detail {
using M = MxfTypes;
using P = MxfPartPackNode;

// A partition the reader would load at offset.
P* loadedAt(MxfRootNode& root, unsigned long long offset) {
  // The buffer gets just a key and its length, with no value bytes behind them: decode() has to
  // accept the head of an item alone.
  KlvBuffer b;
  // Key and length are the same for each call, so this offset is all that tells one loaded
  // partition from another.
  b.reset(KlvBuffer::emptyData, offset);
  std::string k = mxfnodetest::kBodyKey + mxfnodetest::ber(88, 4);
  b.allowFor(k.size());
  b.append(k.data(), static_cast<unsigned>(k.size()));
  MxfNode probe;
  EXPECT_TRUE(probe.decode(b));
  return new P(root, probe);
}

// The owner of a tree that supplies (or refuses) a file for an agent.
struct FileOwner {
  explicit FileOwner(bool answer) : answer(answer) {}
  // A refusal leaves request.fp as it came in, so the false result is what the root has to go by.
  bool supply(M::FileForAgent& request) {
    ++calls;
    if (answer) request.fp = mxfnodetest::memFile("agent's file", "agent.mxf");
    return answer;
  }
  bool answer;
  // Counts refusals as well as supplied files, which lets the test tell a hook that said no from
  // one that was not called.
  int calls = 0;
  BridgeAnchor<FileOwner, M::FileForAgent&, bool> hook{*this, &FileOwner::supply};
};
}  // namespace mxfroot_test_detail

TEST(MxfRootTest, IndexersByStream) {
  using namespace mxfroot_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  M::StreamRegistry& s = root.getStreamRegistry();
  M::StreamInstance* a = s.registerStream(1);
  M::StreamInstance* b = s.registerStream(2);
  M::StreamInstance* c = s.registerStream(3);
  // With neither stream given there is nothing to identify an indexer by, so none is made.
  EXPECT_EQ(nullptr, root.addDecodeIndexer(nullptr, nullptr));
  MxfIndexer* first = root.addDecodeIndexer(a, nullptr);
  // The index stream a is enough to find the indexer again. The body stream it still lacked is
  // filled in, and no second indexer is made.
  EXPECT_EQ(first, root.addDecodeIndexer(a, b));
  EXPECT_EQ(b, first->getBodySid());
  EXPECT_EQ(first, root.addDecodeIndexer(nullptr, b));
  // The body stream b already belongs to the first indexer, but c is a new index stream, and that
  // decides: a second indexer is made.
  MxfIndexer* second = root.addDecodeIndexer(c, b);
  EXPECT_NE(first, second);
  // Five calls so far: one refused, two made an indexer and two found the first one again.
  EXPECT_EQ(2u, root.getIndexerCount());
  // Both indexers were given b; the lookup settles on the one added first.
  EXPECT_EQ(first, root.getIndexer(b));
  EXPECT_EQ(second, root.getIndexer(c));
  // getIndexer() also takes a number, as in getIndexer(0u), so the cast spells out that a null
  // stream is meant.
  EXPECT_EQ(nullptr, root.getIndexer(static_cast<M::StreamInstance*>(nullptr)));
  // Indexers for writing come locked, with new streams.
  MxfIndexer* writing = root.addLockedEncodeIndexer(true);
  EXPECT_TRUE(writing->getLok().isLockedTask());
  // Streams 1 to 3 are taken, so the next free numbers are used, the index stream's before the
  // body stream's.
  EXPECT_EQ(4u, writing->getIndexSid()->getSid());
  EXPECT_EQ(5u, writing->getBodySid()->getSid());
  // This thread has held the lock since addLockedEncodeIndexer() returned, and whoever asks for
  // such an indexer has to release it.
  writing->getLok().unlock();
}

TEST(MxfRootTest, IndexerLocksAcrossThreads) {
  using namespace mxfroot_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  // Without an indexer there is nothing to lock, which is reported as false.
  EXPECT_FALSE(root.lockIndexers());
  root.addDecodeIndexer(root.getStreamRegistry().registerStream(1), nullptr);
  root.addDecodeIndexer(root.getStreamRegistry().registerStream(2), nullptr);
  {
    vxtest::LogCapture log;
    root.unlockIndexers();
    // One message for each of the two indexers: unlocking goes through the whole list and does not
    // stop at the first lock that is not held.
    EXPECT_EQ(2u, log.count("unlockIndexers(): mutex was not locked\n"));
  }
  ASSERT_TRUE(root.lockIndexers());
  {
    // Another thread releases nothing it does not hold.
    vxtest::LogCapture log;
    // Joined at once, so that both messages are in the log before they are counted.
    std::thread([&] { root.unlockIndexers(); }).join();
    EXPECT_EQ(2u, log.count("unlockIndexers(): mutex was not locked\n"));
    EXPECT_TRUE(root.getIndexer(0u)->getLok().isLockedTask());
  }
  // Another thread's lockIndexers waits until this one lets go.
  std::atomic<bool> started{false}, locked{false};
  std::thread other([&] {
    // Set before the call that blocks. Setting it afterwards would make the main thread wait for a
    // lock it holds itself.
    started = true;
    root.lockIndexers();
    locked = true;
    root.unlockIndexers();
  });
  ASSERT_TRUE(vxtest::eventually([&] { return started.load(); }));
  // This wait is meant to run out. The flag started shows just that the thread is about to call
  // lockIndexers(), so it gets some time to slip through if the locks did not hold it.
  EXPECT_FALSE(vxtest::eventually([&] { return locked.load(); }, 50));
  root.unlockIndexers();
  EXPECT_TRUE(vxtest::eventually([&] { return locked.load(); }));
  // The thread uses root and both flags by reference, so it must end before they go out of scope.
  other.join();
}

TEST(MxfRootTest, PartitionAtAnOffset) {
  using namespace mxfroot_test_detail;
  for (unsigned entries : {5u, 6u}) {
    MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
    MxfRandomIdxNode* rip = new MxfRandomIdxNode(&root);
    rip->initPartitionOffset(P::typeHeader, 0);
    // Starts at 1 because the header already has the entry for offset 0. Five entries end at 4000,
    // six at 5000, so 2000 and 3000 are listed in both rounds and 2500 in neither.
    for (unsigned i = 1; i < entries; ++i) rip->initPartitionOffset(P::typeBody, 1000 * i);
    P* loaded = loadedAt(root, 2000);
    P* unlisted = loadedAt(root, 2500);
    rip->removeEntry(unlisted);   // a partition the pack does not list
    // Shows that the partition at 2000 took the entry already listed for it and that the one at
    // 2500 has left none behind.
    ASSERT_EQ(entries, rip->size());
    EXPECT_EQ(loaded, root.getPartitionAt(2000));
    // A listed partition that the pack has forgotten is found only by the
    // walk, which a pack of more than 5 entries does not make.
    rip->removePartPtr(loaded);
    EXPECT_EQ(entries > 5 ? nullptr : loaded, root.getPartitionAt(2000)) << entries;
    // The limit does not concern an offset that the pack does not list: 2500 is found with six
    // entries as well.
    EXPECT_EQ(unlisted, root.getPartitionAt(2500)) << entries;
    // Offset 3000 is listed, but no partition was loaded there, so both rounds give null.
    EXPECT_EQ(nullptr, root.getPartitionAt(3000));
    EXPECT_EQ(loaded, unlisted->getPrevPartition());
  }
}

TEST(MxfRootTest, FileAndHook) {
  using namespace mxfroot_test_detail;
  // Gives the message clamps their full credit again, so that the count below does not depend on
  // what earlier tests logged.
  vx_detail::msgClampRestartAll();
  {
    MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
    EXPECT_EQ(0u, root.getMovieSize());
    EXPECT_EQ(0u, root.getNodeEnd());
    vxtest::LogCapture log;
    // Each of the 40 calls fails, but the message is let through kFirstCredit times. The loop has
    // to run more often than that to show the clamping.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(nullptr, root.getFp(MediaAgent()).get());
    std::string line = "MxfRootNode::getFp(" + std::string(MediaAgent().toString().get()) + "),fp=0\n";
    EXPECT_EQ(MsgClamp::kFirstCredit, log.count(line)) << log.text();
  }
  int token = 0;
  // The address of token makes this agent differ from the default MediaAgent(), which is served
  // from the root's own file.
  MediaAgent agent{NullMediaAgent(&token)};
  AutoRefPtr<BasicFileIO> own = mxfnodetest::memFile(std::string(300, 'x'));
  for (bool answer : {true, false}) {
    // Declared before the root, and so destroyed after it: the root holds a pointer to the owner's
    // hook.
    FileOwner owner(answer);
    MxfRootNode root(own, &owner.hook, false);
    EXPECT_EQ(300u, root.getMovieSize());
    EXPECT_EQ(300u, root.getNodeEnd());
    EXPECT_EQ(own.get(), root.getFp(MediaAgent()).get());
    vxtest::LogCapture log;
    AutoRefPtr<BasicFileIO> f = root.getFp(agent);
    // One call although getFp() ran twice, since the default agent got the root's own file without
    // the hook being asked.
    EXPECT_EQ(1, owner.calls);
    EXPECT_EQ(answer, f.get() != nullptr);
    if (answer) {
      EXPECT_STREQ("agent.mxf", f->getPath());
    }
    EXPECT_EQ(!answer, log.has("MxfRootNode::getFp(" + std::string(agent.toString().get()) + "),hook()=false\n"))
        << log.text();
  }
}

TEST(MxfRootTest, NavigationDefaults) {
  using namespace mxfroot_test_detail;
  MxfNode detached(M::Preface, 0);
  EXPECT_EQ(1800u, detached.getIndexSize());
  EXPECT_EQ(60u, detached.getContainerSize());
  EXPECT_EQ(nullptr, detached.getThisPartition());
  // The addresses are compared: a node without a root hands out the shared empty registries, so
  // callers get a valid reference.
  EXPECT_EQ(&M::emptyIdRegistry, &detached.getIdRegistry());
  EXPECT_EQ(&M::emptyStreamRegistry, &detached.getStreamRegistry());
  EXPECT_EQ(0u, detached.getMovieSize());
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  EXPECT_EQ(60u, root.getContainerSize());
  EXPECT_EQ(8192u, root.getPartPadSize());
  EXPECT_EQ(M::fillerDataV2, root.getFillerKey());
  MxfHeaderPartNode* header = new MxfHeaderPartNode(root);
  MxfNode* primer = new MxfNode(header, M::PrimerPack, 0);
  new MxfNode(header, M::MaterialPackage, 0);
  MxfBodyPartNode* body = new MxfBodyPartNode(header);
  MxfNode* inBody = new MxfNode(body, M::Sequence, 0);
  // The header partition holds the header metadata (a material package).
  EXPECT_EQ(header, root.getThisPartition());
  EXPECT_EQ(header, inBody->getSmdPartition());
  EXPECT_EQ(body, inBody->getThisPartition());
  // The body partition has no primer of its own, so the search from inside it ends at the
  // header's.
  EXPECT_EQ(primer, inBody->getPartitionNode(M::PrimerPack));
  EXPECT_EQ(primer, inBody->getSmdNode(M::PrimerPack));
  // The first argument counts the keys that follow, which lead down from the root one level at a
  // time.
  EXPECT_EQ(primer, root.vFindPath(2, unsigned(M::headerPart), unsigned(M::PrimerPack)));
  EXPECT_EQ(nullptr, root.vFindPath(2, unsigned(M::bodyPart), unsigned(M::PrimerPack)));
  EXPECT_EQ(body, header->getNextPartition());
  EXPECT_EQ(header, root.getSmdChild(0));
  EXPECT_EQ(body, root.getSmdChild(1));
  EXPECT_EQ(nullptr, root.getSmdChild(2));
  EXPECT_TRUE(inBody->thisPartitionFollowsPartitionOf(primer));
  EXPECT_EQ(body->getFileOffset(), header->getNextPartitionOffset());
}

TEST(MxfRootTest, WhereParsingGoesNextAndFloatingPartitions) {
  using namespace mxfroot_test_detail;
  // The content does not matter here; the size puts the offsets 4000 and 6000 inside the file.
  MxfRootNode root(mxfnodetest::memFile(std::string(10000, '\0')), nullptr, false);
  MxfHeaderPartNode* header = new MxfHeaderPartNode(root);
  MxfRandomIdxNode* rip = root.getRip();
  rip->initPartitionOffset(P::typeBody, 4000);
  rip->initPartitionOffset(P::typeBody, 6000);
  // Without a single stream that has containers, parsing goes on after the
  // partition.
  EXPECT_EQ(header->getNodeEnd(), root.getNextParseOffset(*header));
  MxfIndexer* ix = root.addDecodeIndexer(nullptr, root.getStreamRegistry().registerStream(1));
  KlvBuffer b;
  std::string k = mxfnodetest::kPictureKey + mxfnodetest::ber(10, 4);
  b.allowFor(k.size());
  b.append(k.data(), static_cast<unsigned>(k.size()));
  MxfNode probe;
  ASSERT_TRUE(probe.decode(b));
  ix->add(*new MxfGcReaderNode(header, probe));
  // One container alone is not enough to skip anything.
  EXPECT_EQ(header->getNodeEnd(), root.getNextParseOffset(*header));
  // With two containers (or one and an index segment) the body partitions
  // in between are left to be loaded on demand.
  ix->add(*new MxfGcReaderNode(header, probe));
  // The entry at 4000 is passed over, and parsing goes on at 6000, the last one listed.
  EXPECT_EQ(6000u, root.getNextParseOffset(*header));
  root.recalcScanning();
  EXPECT_FALSE(root.isScanning());
  EXPECT_TRUE(root.wantsUpdates());

  // A file written left to right: every partition but the last is fixed
  // once the indexer grows a container.
  MxfRootNode fresh(AutoRefPtr<BasicFileIO>(), nullptr, true);
  fresh.setLeftToRight(true);
  MxfHeaderPartNode* first = new MxfHeaderPartNode(fresh);
  first->setFloating();
  EXPECT_TRUE(fresh.clearInitialFloating());
  // With a single partition there is none before the last, so the call succeeds and fixes nothing.
  EXPECT_TRUE(first->isFloating());
  MxfBodyPartNode* second = new MxfBodyPartNode(first);
  MxfBodyPartNode* third = new MxfBodyPartNode(second);
  // Floating without a setFloating() of its own, unlike the first partition.
  EXPECT_TRUE(third->isFloating());
  EXPECT_TRUE(fresh.clearInitialFloating());
  EXPECT_FALSE(first->isFloating());
  EXPECT_FALSE(second->isFloating());
  EXPECT_TRUE(third->isFloating());
  fresh.createComplete();
  EXPECT_TRUE(fresh.isComplete());
  // One entry for the header and one for each of the two body partitions.
  EXPECT_EQ(3u, fresh.getRip()->size());
}
