// Finishing and moving metadata checked with real tools: a new file made,
// written and cauterized opens in mediainfo and ffprobe, and the header
// metadata of ffmpeg's OP-1a grown beyond its filler moves to the footer,
// leaving a stale header and the essence untouched.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/smpte377stale.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxffinishffmpeg_test_detail {

std::string walk(std::string const& path) {
  return vxtest::run("python3 '" VX_KLVWALK "' '" + path + "' 2>&1; echo \"exit=$?\"");
}

// The offsets (decimal) of the walker's items whose key starts with prefix.
std::vector<unsigned long long> offsetsOf(std::string const& walked, std::string const& keyPrefix) {
  std::vector<unsigned long long> v;
  std::stringstream s(walked);
  for (std::string line; std::getline(s, line);) {
    std::stringstream l(line);
    std::string off, key;
    if (l >> off >> key && key.rfind(keyPrefix, 0) == 0) v.push_back(std::stoull(off, nullptr, 16));
  }
  return v;
}

// The bytes of a partition's items other than fillers.
long long metadataBytes(MxfPartPackNode* p) {
  long long n = 0;
  for (MxfNode* c = p->getChild(); c; c = c->getSibling())
    if (!c->isFiller()) n += static_cast<long long>(c->getParts123Size());
  return n;
}

std::string const kPartKey = "060e2b34.02050101.0d010201.01";
std::string const kRipKey = "060e2b34.02050101.0d010201.01110100";

}  // namespace mxffinishffmpeg_test_detail

TEST(MxfFinishFfmpegTest, NewFileIsCauterizedIntoAFileToolsOpen) {
  using namespace mxffinishffmpeg_test_detail;
  vxtest::TempDir dir;
  struct Case {
    char const* what;
    bool body;   // a body partition between header and footer asks for a pack
  } const cases[] = {{"header and footer", false}, {"with a body partition", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const path = dir / "new.mxf";
    {
      AutoRefPtr<BasicFileIO> fp(new FsFileIO("newfile", path.c_str(), BasicIOTypes::cr));
      AutoPtr<MxfRootNode> root(new MxfRootNode(fp, nullptr, true));
      MxfPartPackNode* header = root->createSmd(512);
      ASSERT_NE(nullptr, header);
      if (c.body) (new MxfBodyPartNode(header))->addKagFillerNode();
      root->createComplete();
      MxfIo io(fp, MediaAgent());
      ASSERT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
      ASSERT_TRUE(io.writeTree(root.get()));
      root->cauterize();
      EXPECT_TRUE(root->isCauterized());
      ASSERT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
      root->close(MediaAgent());
      ASSERT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
      ASSERT_TRUE(io.writeTree(root.get()));
      // A second call finds the footer in place.
      root->cauterize();
      EXPECT_EQ(c.body ? 3u : 2u, root->getLoadedPartitionCount());
      fp->flush(true);
      fp->close();
    }
    std::string w = walk(path);
    ASSERT_TRUE(vxtest::contains(w, "exit=0")) << w;
    std::vector<unsigned long long> parts = offsetsOf(w, kPartKey + "02"), bodies = offsetsOf(w, kPartKey + "03"),
                                    footers = offsetsOf(w, kPartKey + "04");
    ASSERT_EQ(1u, parts.size()) << w;
    ASSERT_EQ(1u, footers.size()) << w;
    EXPECT_EQ(c.body ? 1u : 0u, bodies.size()) << w;
    EXPECT_EQ(0u, footers[0] % 512) << w;
    for (unsigned long long b : bodies) EXPECT_EQ(0u, b % 512) << w;
    EXPECT_EQ(c.body ? 1u : 0u, offsetsOf(w, kRipKey).size()) << w;
    std::string info = vxtest::run("mediainfo --Output=XML '" + path + "' 2>&1");
    EXPECT_TRUE(vxtest::contains(info, "MXF")) << info.substr(0, 2000);
    // ffprobe reads the partitions and the metadata; a file without
    // essence is all it refuses.
    std::string probe = vxtest::run("ffprobe -v warning '" + path + "' 2>&1");
    EXPECT_TRUE(vxtest::contains(probe, "no essence")) << probe;
    EXPECT_FALSE(vxtest::contains(probe, "partition")) << probe;
  }
}

TEST(MxfFinishFfmpegTest, GrowthBeyondTheFillerMovesTheMetadataToTheFooter) {
  using namespace mxffinishffmpeg_test_detail;
  std::string const source = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make op1a.mxf";
  vxtest::TempDir dir;
  std::string const path = dir / "grown.mxf";
  std::string const before = vxtest::readFile(source);
  vxtest::writeFile(path, before);
  unsigned long long bodyStart = 0;
  {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("grow", path.c_str(), BasicIOTypes::rw));
    MxfIo io(fp, MediaAgent());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(nullptr, root.get());
    MxfPartPackNode* header = root->getSmdPartition();
    ASSERT_NE(nullptr, header);
    MxfPartPackNode* body = header->getNextPartition();
    ASSERT_NE(nullptr, body);
    bodyStart = body->getFileOffset();
    MxfMaterialPkgNode* pkg = root->getMaterialPkg();
    ASSERT_NE(nullptr, pkg);
    long long const sizeBefore = metadataBytes(header);
    for (int id = 20; id < 24; ++id) ASSERT_NE(nullptr, pkg->createTrack(id));
    pkg->set(0x4402u, "Moved to the footer", MxfTypes::typeUtf16String);
    long long const grown = metadataBytes(header) - sizeBefore;
    ASSERT_GT(grown, static_cast<long long>(header->getThisPartitionPad()->getValueLength()));
    ASSERT_TRUE(pkg->absorbThisPartitionSizeChange(static_cast<int>(grown)));
    MxfNode* first = root->getChild();
    ASSERT_NE(nullptr, dynamic_cast<MxfStalePartNode*>(first));
    EXPECT_EQ(0u, std::string(first->getNormalName()).rfind("staleHeader", 0)) << first->getNormalName();
    EXPECT_TRUE(first->isStale());
    MxfPartPackNode* smd = root->getSmdPartition();
    ASSERT_NE(nullptr, smd);
    EXPECT_EQ(MxfPartPackNode::typeFooter, smd->getType());
    EXPECT_EQ(smd, root->getLastChild());
    // The body partitions keep their places.
    EXPECT_EQ(bodyStart, body->getFileOffset());
    // The next relayout places the grown metadata in the footer, and the
    // file can be written.
    ASSERT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
    ASSERT_TRUE(io.writeTree(root.get()));
    fp->flush(true);
    fp->close();
  }
  std::string const after = vxtest::readFile(path);
  std::string w = walk(path);
  ASSERT_TRUE(vxtest::contains(w, "exit=0")) << w;
  std::vector<unsigned long long> bodies = offsetsOf(w, kPartKey + "03");
  std::vector<unsigned long long> footers = offsetsOf(w, kPartKey + "04");
  ASSERT_FALSE(bodies.empty()) << w;
  ASSERT_EQ(1u, footers.size()) << w;
  EXPECT_EQ(bodyStart, bodies[0]) << w;
  // The essence of the body partitions is untouched: every byte from the
  // first body partition up to the old end of the essence is the same, but
  // for the Footer Partition field of each body pack, which names the new
  // footer.
  std::vector<unsigned long long> oldFooters =
      offsetsOf(walk(source), kPartKey + "04");
  ASSERT_EQ(1u, oldFooters.size());
  ASSERT_GE(after.size(), oldFooters[0]);
  std::string expected = before;
  for (unsigned long long b : bodies) {
    if (b >= oldFooters[0]) continue;
    unsigned char ber = static_cast<unsigned char>(before[b + 16]);
    unsigned long long field = b + 16 + (ber & 0x80 ? 1 + (ber & 0x7F) : 1) + 24;
    for (unsigned i = 0; i < 8; ++i) expected[field + i] = static_cast<char>(footers[0] >> (8 * (7 - i)));
  }
  EXPECT_TRUE(expected.compare(bodyStart, oldFooters[0] - bodyStart, after, bodyStart, oldFooters[0] - bodyStart) == 0);
  // mediainfo reads the moved metadata (its details list the new name).
  std::string info = vxtest::run("mediainfo --Details=1 '" + path + "' 2>&1");
  EXPECT_TRUE(vxtest::contains(info, "Moved to the footer")) << info.substr(0, 3000);
}
