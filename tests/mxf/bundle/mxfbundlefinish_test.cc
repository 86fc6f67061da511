// AS-02 bundles as they are left on disk: the manifest lists every file
// with the size it has once the writers are done, the essence decodes in
// ffmpeg and the version file reads in mediainfo; and a bundle opened by
// its version file's path is not taken apart by a rename.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "mediaobj.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfbundlefinish_test {

using namespace mxfwritee2e;

// Path -> Size of every file element of a manifest that has a size.
std::map<std::string, unsigned long long> listedSizes(std::string const& manifest) {
  // Each element is cut out first and its fields are searched in that piece alone, so a field
  // absent from one file is not taken from the next.
  std::map<std::string, unsigned long long> out;
  // The search resumes one character past the last opening tag, so the next hit is a later
  // element. An element without its closing tag ends the scan and keeps what was collected so far.
  for (size_t at = manifest.find("<File>"); at != std::string::npos; at = manifest.find("<File>", at + 1)) {
    size_t end = manifest.find("</File>", at);
    if (end == std::string::npos) break;
    std::string const file = manifest.substr(at, end - at);
    // Gives the text between the first opening and the first closing tag of that name, or an empty
    // string when either is absent. The tag must match literally, so one carrying attributes would
    // not be found.
    auto field = [&](char const* name) {
      std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
      size_t a = file.find(open), b = file.find(close);
      return a == std::string::npos || b == std::string::npos ? std::string()
                                                              : file.substr(a + open.size(), b - a - open.size());
    };
    // The size has to be known to be non-empty before the conversion below, because std::stoull
    // throws on an empty string.
    if (field("Role") == "folder" || field("Size").empty()) continue;
    out[field("Path")] = std::stoull(field("Size"));
  }
  return out;
}

// A file that cannot be examined yields the largest value instead of 0, so a missing file is not
// mistaken for one listed as empty.
unsigned long long sizeOnDisk(std::string const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : ~0ull;
}

class MxfBundleFinishTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests below can rely on
    // ffmpeg being there.
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed recording
  // is therefore reported, and the caller still gets the bundle path and carries on.
  std::string record(char const* source) {
    std::string in = mxfwritee2e::source(source);
    EXPECT_FALSE(in.empty());
    std::string const bundle = dir / "take1";
    std::string why = recordByRef(in, bundle, "as02_2011",
                                  [&](unsigned t) { return bundle + "/media/take1_" + std::to_string(t) + ".mxf"; });
    EXPECT_EQ("", why);
    return bundle;
  }
  // gtest builds a new fixture object for each test, so both tests can record into "take1" without
  // meeting each other's files.
  vxtest::TempDir dir;
};

TEST_F(MxfBundleFinishTest, ManifestListsTheSizesTheFilesHave) {
  std::string const bundle = record("op1a3.mxf");
  std::map<std::string, unsigned long long> const listed = listedSizes(vxtest::readFile(bundle + "/manifest.xml"));
  // An empty map would let the loop below pass without comparing a single file.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(1u, listed.count("take1.mxf")) << "the version file is listed";
  unsigned essence = 0;
  for (auto const& [path, size] : listed) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sizeOnDisk(bundle + "/" + path), size);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (path.rfind("media/", 0) == 0) {
      ++essence;
      EXPECT_EQ("", decodeErrors(bundle + "/" + path));
    }
  }
  EXPECT_EQ(3u, essence) << "one essence file per track";
  std::string const info = vxtest::run("mediainfo --Inform='General;%Format% %Format_Profile%' '" + bundle +
                                       "/take1.mxf' 2>&1");
  EXPECT_TRUE(vxtest::contains(info, "MXF")) << info;
}

TEST_F(MxfBundleFinishTest, RenameByTheVersionFileIsRefusedAndTouchesNothing) {
  std::string const bundle = record("intra.mxf");
  std::string const manifest = vxtest::readFile(bundle + "/manifest.xml");
  // The listing is sorted because find promises no order. It holds names only, which is why the
  // manifest's text is compared separately.
  std::string const listing = vxtest::run("cd '" + bundle + "' && find . | sort");
  OpResult result;
  MediaObj* movie = MediaObj::openReader((bundle + "/take1.mxf").c_str(), MediaObj::readWriteMode, result);
  ASSERT_NE(nullptr, movie) << text(result);
  std::string const to = dir / "moved.mxf";
  OpResult renamed = movie->rename(to.c_str(), false, nullptr);
  EXPECT_FALSE(renamed.success());
  std::string const why = text(renamed);
  EXPECT_TRUE(vxtest::contains(why, "version file of the AS-02 bundle")) << why;
  // Released before the disk is compared, so a change made during the release would be noticed
  // too.
  movie->release();
  EXPECT_FALSE(vxtest::fileExists(to));
  EXPECT_EQ(manifest, vxtest::readFile(bundle + "/manifest.xml"));
  EXPECT_EQ(listing, vxtest::run("cd '" + bundle + "' && find . | sort"));
  // Through its directory the bundle moves whole.
  MediaObj* whole = MediaObj::openReader(bundle.c_str(), MediaObj::readWriteMode, result);
  ASSERT_NE(nullptr, whole) << text(result);
  std::string const dest = dir / "take2";
  OpResult moved = whole->rename(dest.c_str(), false, nullptr);
  EXPECT_EQ("", text(moved));
  whole->release();
  // The version file takes the new bundle's name while the essence files keep theirs: take1
  // becomes take2, yet media/take1_0.mxf stays.
  EXPECT_TRUE(vxtest::fileExists(dest + "/take2.mxf"));
  EXPECT_TRUE(vxtest::fileExists(dest + "/media/take1_0.mxf"));
  std::map<std::string, unsigned long long> const listed = listedSizes(vxtest::readFile(dest + "/manifest.xml"));
  for (auto const& [path, size] : listed) EXPECT_EQ(sizeOnDisk(dest + "/" + path), size) << path;
}

}  // namespace mxfbundlefinish_test
