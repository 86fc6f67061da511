// Editing a file ffmpeg wrote, in place: the material package is renamed,
// the header's filler takes the change in size, and only the changed bytes
// of the header partition are written. Checked with cmp, mediainfo,
// ffmpeg's frame checksums and the project's KLV walker.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/tree/mxfio.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfinplace_test_detail {

using M = MxfTypes;

constexpr unsigned kMoveReason = 8;

std::string frameSums(std::string const& path) {
  return vxtest::run("ffmpeg -v error -i '" + path + "' -map 0 -c copy -f framemd5 - 2>&1");
}

// The 1-based offsets cmp lists as differing.
std::vector<unsigned long long> differing(std::string const& a, std::string const& b) {
  std::vector<unsigned long long> v;
  std::stringstream s(vxtest::run("cmp -l '" + a + "' '" + b + "' 2>&1"));
  for (std::string line; std::getline(s, line);) {
    std::stringstream l(line);
    unsigned long long at;
    if (l >> at) v.push_back(at);
  }
  return v;
}

// The growable filler that pads the header metadata.
MxfDynFillerNode* headerPad(MxfRootNode& root) {
  MxfPartPackNode* p = root.getSmdPartition();
  return p ? p->getThisPartitionPad() : nullptr;
}

}  // namespace mxfinplace_test_detail

TEST(MxfInPlaceTest, RenameTheMaterialPackageInTheHeaderFiller) {
  using namespace mxfinplace_test_detail;
  std::string const source = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make op1a.mxf";
  std::string const sums = frameSums(source);
  ASSERT_TRUE(vxtest::contains(sums, "#stream#")) << sums;
  // ffmpeg's material package has a short length: it holds 127 bytes. A
  // name that takes the package past it gives the package a longer length,
  // whose bytes the filler gives too.
  char const* const tooLong = "A material package renamed in place, within the header's filler";
  struct Case {
    char const* name;
    std::vector<char const*> names;   // given in turn, each written
    bool fits;                        // else the last relayout fails and nothing is written
  } const cases[] = {
      {"a short name", {"Renamed"}, true},
      {"long, then short", {"A longer name, renamed in place in the filler", "Short"}, true},
      {"too long for the package's length", {tooLong}, true},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = dir / "edit.mxf";
    vxtest::writeFile(path, vxtest::readFile(source));
    unsigned long long headerEnd = 0, padEnd = 0;
    {
      AutoRefPtr<BasicFileIO> fp(new FsFileIO("inplace", path.c_str(), BasicIOTypes::rw));
      MxfIo io(fp, MediaAgent());
      AutoPtr<MxfRootNode> root(io.readTree(false));
      ASSERT_NE(nullptr, root.get());
      MxfPartPackNode* header = root->getSmdPartition();
      ASSERT_NE(nullptr, header);
      ASSERT_EQ(0u, header->getFileOffset());
      headerEnd = header->getNodeEnd();
      MxfDynFillerNode* pad = headerPad(*root);
      ASSERT_NE(nullptr, pad);
      padEnd = pad->getNodeEnd();
      // The tree as read is laid out as the file is: nothing moves.
      {
        vxtest::LogCapture log;
        auto reason = vxtest::DebugValue::withBit(klvDebug, kMoveReason);
        EXPECT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
        EXPECT_FALSE(root->checkForDirty());
        std::string text = log.bare();
        EXPECT_TRUE(vxtest::contains(text, " ok stay ==>")) << text;
        EXPECT_FALSE(vxtest::contains(text, " mv")) << text;
        EXPECT_FALSE(vxtest::contains(text, " resz ")) << text;
        EXPECT_FALSE(vxtest::contains(text, "bad ")) << text;
      }
      for (char const* name : c.names) {
        MxfMaterialPkgNode* pkg = root->getMaterialPkg();
        ASSERT_NE(nullptr, pkg);
        unsigned long long size = pkg->getParts123Size(), padValue = pad->getValueLength();
        pkg->set(0x4402u, name, M::typeUtf16String);
        if (!c.fits) {
          EXPECT_TRUE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
          break;
        }
        ASSERT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
        // What the package grew by, its length field included.
        long long grown = static_cast<long long>(pkg->getParts123Size()) - static_cast<long long>(size);
        // The filler gave what the package took; nothing after it moved.
        EXPECT_EQ(static_cast<long long>(padValue) - grown, static_cast<long long>(pad->getValueLength()));
        EXPECT_EQ(padEnd, pad->getNodeEnd());
        EXPECT_EQ(headerEnd, header->getNodeEnd());
        ASSERT_TRUE(io.writeTree(root.get()));
        EXPECT_FALSE(root->checkForDirty());
      }
      fp->flush(true);
      fp->close();
    }
    // Only bytes of the header metadata changed, and the filler's fill
    // bytes after its new end of key and length were left as they were.
    std::vector<unsigned long long> changed = differing(source, path);
    EXPECT_EQ(c.fits, !changed.empty());
    if (!c.fits) continue;
    for (unsigned long long at : changed) {
      EXPECT_LE(at, headerEnd) << "byte " << at << " changed";
    }
    EXPECT_EQ(vxtest::readFile(source).size(), vxtest::readFile(path).size());
    std::string const last = c.names.back();
    std::string info = vxtest::run("mediainfo --Details=1 '" + path + "' 2>&1");
    EXPECT_TRUE(vxtest::contains(info, last)) << info.substr(0, 2000);
    EXPECT_EQ(sums, frameSums(path));
    std::string walk = vxtest::run("python3 '" VX_KLVWALK "' '" + path + "' 2>&1; echo \"exit=$?\"");
    EXPECT_TRUE(vxtest::contains(walk, "exit=0")) << walk;
    // The name is in the file, as UTF-16 big-endian.
    std::string utf16;
    for (char ch : last) utf16 += std::string(1, '\0') + ch;
    EXPECT_NE(std::string::npos, vxtest::readFile(path).substr(0, headerEnd).find(utf16));
  }
}

// Every file ffmpeg writes reads into a tree that is laid out as the file
// is: a relayout moves and resizes nothing, and writing the tree leaves
// the file as it was.
TEST(MxfInPlaceTest, FilesAsReadAreLaidOutAsTheyAre) {
  using namespace mxfinplace_test_detail;
  vxtest::TempDir dir;
  for (mxfnodetest::FfmpegFile const& f : mxfnodetest::kFfmpegFiles) {
    SCOPED_TRACE(f.name);
    std::string const source = mxfnodetest::ffmpegFile(f.name);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make " << f.name;
    std::string const path = dir / f.name;
    std::string const bytes = vxtest::readFile(source);
    vxtest::writeFile(path, bytes);
    {
      AutoRefPtr<BasicFileIO> fp(new FsFileIO("inplace", path.c_str(), BasicIOTypes::rw));
      MxfIo io(fp, MediaAgent());
      AutoPtr<MxfRootNode> root(io.readTree(false));
      ASSERT_NE(nullptr, root.get());
      vxtest::LogCapture log;
      {
        auto reason = vxtest::DebugValue::withBit(klvDebug, kMoveReason);
        EXPECT_FALSE(root->recalcOffset(MxfTreeSize(true, 0, 0)).bad);
      }
      std::string text = log.bare();
      EXPECT_TRUE(vxtest::contains(text, " ok stay ==>")) << text.substr(0, 2000);
      EXPECT_FALSE(vxtest::contains(text, " mv")) << text.substr(0, 4000);
      EXPECT_FALSE(vxtest::contains(text, " resz ")) << text.substr(0, 4000);
      EXPECT_FALSE(root->checkForDirty());
      EXPECT_EQ(bytes.size(), root->getNodeEnd());
      EXPECT_TRUE(io.writeTree(root.get()));
      fp->flush(true);
      fp->close();
    }
    EXPECT_TRUE(bytes == vxtest::readFile(path));
  }
}
