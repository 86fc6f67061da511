// The footer offset update on ffmpeg's OP-1a: a partition that cannot be
// loaded does not stop the others, is logged and makes the answer false;
// a long update says so once and reports its end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxffooteroff_test_detail {

// A clock that jumps 1.5 s at each reading, as on a slow file.
long long slowNow = 0;
long long slowClock() { return slowNow += 1500000; }

struct OpenedOp1a {
  OpenedOp1a() {
    std::string const source = mxfnodetest::ffmpegFile("op1a.mxf");
    if (source.empty()) return;
    bytes = vxtest::readFile(source);
    file = new memfile::MemFileIO("op1a.mxf", BasicIOTypes::ro, bytes);
    AutoRefPtr<BasicFileIO> fp(file);
    MxfIo io(fp, MediaAgent());
    root = io.readTree(false);
    if (!root.get() || !root->getSmdPartition()) return;
    // The reader leaves the essence to the container layer; a container
    // of the body partition makes the file's one stream. It leaves the
    // tree again so that the body partition can go.
    if (MxfPartPackNode* body = root->getSmdPartition()->getNextPartition()) {
      gc.reset(new MxfGcReaderNode(body, MxfNode()));
      root->addGc(*gc);
      gc->removeSelf();
    }
  }
  std::string bytes;
  memfile::MemFileIO* file = nullptr;
  std::unique_ptr<MxfGcReaderNode> gc;   // outlives the root's indexers
  AutoPtr<MxfRootNode> root;
};

}  // namespace mxffooteroff_test_detail

TEST(MxfFinishFooterOffsetTest, APartitionThatCannotBeLoadedIsLoggedAndAnswersFalse) {
  using namespace mxffooteroff_test_detail;
  OpenedOp1a f;
  ASSERT_NE(nullptr, f.root.get()) << "ffmpeg could not make op1a.mxf";
  MxfRootNode& root = *f.root;
  ASSERT_TRUE(root.hasOneInternalGc());
  MxfPartPackNode* header = root.getSmdPartition();
  ASSERT_NE(nullptr, header);
  MxfPartPackNode* body = header->getNextPartition();
  ASSERT_NE(nullptr, body);
  ASSERT_NE(MxfPartPackNode::typeFooter, body->getType());
  unsigned long long const bodyAt = body->getFileOffset();
  // The body partition leaves memory and its pack is spoilt on disk.
  body->removeSelf();
  delete body;
  ASSERT_NE(nullptr, root.getRip());
  ASSERT_NE(nullptr, root.getRip()->findEntryAt(bodyAt));
  ASSERT_EQ(nullptr, root.getRip()->findEntryAt(bodyAt)->partition);
  std::string spoilt = f.bytes;
  spoilt.replace(bodyAt, 16, std::string(16, 'x'));
  f.file->setContents(spoilt);
  MxfPartPackNode* footer = dynamic_cast<MxfPartPackNode*>(root.getLastChild());
  ASSERT_NE(nullptr, footer);
  unsigned long long const moved = root.getNodeEnd() + 4096;
  vxtest::LogCapture log;
  EXPECT_FALSE(root.updateFooterOffset(moved));
  // The partitions that are there still name the new footer (the offset
  // reads back from the pack's own place).
  EXPECT_EQ(header->getFileOffset() + moved, header->getFooterOff());
  EXPECT_EQ(footer->getFileOffset() + moved, footer->getFooterOff());
  EXPECT_TRUE(header->isDirty());
  EXPECT_TRUE(log.has("footer offset " + std::to_string(moved) + " not written to the partitions at " +
                      std::to_string(bodyAt) + ": "))
      << log.text();
}

TEST(MxfFinishFooterOffsetTest, ALongUpdateWarnsOnceAndReportsItsEnd) {
  using namespace mxffooteroff_test_detail;
  OpenedOp1a f;
  ASSERT_NE(nullptr, f.root.get()) << "ffmpeg could not make op1a.mxf";
  MxfRootNode& root = *f.root;
  ASSERT_NE(nullptr, root.getRip());
  ASSERT_GE(root.getRip()->size(), 3u);
  slowNow = 0;
  root.setClock(&slowClock);
  vxtest::LogCapture log;
  EXPECT_TRUE(root.updateFooterOffset(root.getNodeEnd() + 4096));
  root.setClock(nullptr);
  std::string const warned = "MxfRootNode::updateFooterOffset(): potentially long update operation in progress...\n";
  std::string const done = "MxfRootNode::updateFooterOffset(): update operation completed\n";
  std::string const text = log.text();
  EXPECT_EQ(1u, log.count(warned)) << text;
  EXPECT_EQ(1u, log.count(done)) << text;
  EXPECT_LT(text.find(warned), text.find(done)) << text;
  // A quick update says nothing.
  vxtest::LogCapture quiet;
  EXPECT_TRUE(root.updateFooterOffset(root.getNodeEnd() + 8192));
  EXPECT_FALSE(quiet.has("updateFooterOffset()")) << quiet.text();
}

TEST(MxfFinishFooterOffsetTest, TwoStreamsChangeNothing) {
  using namespace mxffooteroff_test_detail;
  OpenedOp1a f;
  ASSERT_NE(nullptr, f.root.get()) << "ffmpeg could not make op1a.mxf";
  MxfRootNode& root = *f.root;
  ASSERT_TRUE(root.hasOneInternalGc());
  MxfPartPackNode* header = root.getSmdPartition();
  ASSERT_NE(nullptr, header);
  unsigned long long const before = header->getFooterOff();
  header->clearDirty();
  root.addLockedEncodeIndexer(true)->getLok().unlock();
  EXPECT_FALSE(root.updateFooterOffset(before + 4096));
  EXPECT_EQ(before, header->getFooterOff());
  EXPECT_FALSE(header->isDirty());
}
