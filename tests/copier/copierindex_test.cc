// MXF copies of long-GOP MPEG-2 sources whose stored order ends in a B
// picture: the index the copy writes places every displayed frame where the
// source stores it, the last one included, and ffmpeg reads the copy
// without a remark. A GXF source gives no display offsets with its frames,
// so the index's guesses are put right as the frames come, and at the end;
// an elementary stream's frames come with theirs.
#include <gtest/gtest.h>

#include <sstream>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "vxtest.h"

namespace {

using copiertest::makeSource;
using copiertest::why;

// Per frame in display order, its place in the stored (decode) order less
// its display place: what ffprobe's decoder numbers the coded pictures.
std::vector<int> storedMinusDisplayed(std::string const& path) {
  std::string const out = vxtest::run("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                                      "frame=coded_picture_number -of csv=p=0 '" + path + "' 2>&1");
  std::vector<int> v;
  for (std::string const& line : vxtest::linesOf(out)) {
    if (line.empty() || !isdigit(static_cast<unsigned char>(line[0]))) continue;
    v.push_back(std::atoi(line.c_str()) - static_cast<int>(v.size()));
  }
  return v;
}

// The temporal offsets of the index entries of the file, in edit-unit
// order, as tests/tools/klvwalk.py reads them.
std::vector<int> indexTemporalOffsets(std::string const& path, std::string& raw) {
  raw = vxtest::run("python3 '" VX_KLVWALK "' --index '" + path + "' 2>&1");
  std::vector<int> v;
  for (std::string const& line : vxtest::linesOf(raw)) {
    std::stringstream s(line);
    std::string word;
    long long eu = 0, so = 0, pos = 0;
    int temporal = 0;
    if (!(s >> word) || word != "entry" || !(s >> eu >> so >> pos >> temporal)) continue;
    if (eu != static_cast<long long>(v.size())) return {};
    v.push_back(temporal);
  }
  return v;
}

// What ffmpeg remarks on while it decodes the file, but for the KLV
// alignment grid of 0 that the generic style leaves in its partition packs
// (which ffmpeg reads as 1).
std::string ffmpegRemarks(std::string const& path) {
  std::string remarks;
  for (std::string const& line : vxtest::linesOf(vxtest::run("ffmpeg -nostdin -v warning -i '" + path +
                                                             "' -f null - 2>&1")))
    if (!line.empty() && !vxtest::contains(line, "invalid KAGSize 0")) remarks += line + "\n";
  return remarks;
}

TEST(CopierMxfIndex, TemporalOffsetsOfALongGopCopyMatchTheSource) {
  struct Row {
    char const* name;
    char const* args;
  };
  Row const rows[] = {
      // 15 frames whose last stored picture is a B picture.
      {"tlast_b.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=0.6 -c:v mpeg2video -g 12 -bf 2 -b:v 2M"},
      {"tlast_b.gxf", "-f lavfi -i testsrc=s=720x576:r=25:d=0.6 -c:v mpeg2video -g 12 -bf 2 -b:v 4M"},
      {"tlast_b1.gxf", "-f lavfi -i testsrc=s=720x576:r=25:d=0.44 -c:v mpeg2video -g 6 -bf 1 -b:v 4M"},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty()) << row.name;
    std::vector<int> const want = storedMinusDisplayed(src);
    ASSERT_GT(want.size(), 8u) << row.name;
    ASSERT_NE(want.back(), 0) << row.name << ": the last frame shown is not the last stored";
    std::string const dst = out / (std::string(row.name) + ".mxf");
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst)) << row.name;
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << row.name << ": " << why(r);
    r.discard();
    c.release();
    std::string raw;
    EXPECT_EQ(indexTemporalOffsets(dst, raw), want) << row.name << "\n" << raw;
    EXPECT_EQ(ffmpegRemarks(dst), "") << row.name;
  }
}

}  // namespace
