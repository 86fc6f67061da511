// AIFF sound copied into MXF: big-endian PCM goes in as little-endian PCM
// of the wave mapping, which ffmpeg splits into packets of whole sample
// frames. Stored in the AIFF container (whose label ffmpeg does not know)
// it was handed out in pieces of 32 MiB, and ffmpeg's decoder dropped the
// frame each piece cut: a 60 s six-channel copy decoded 12 bytes short,
// the rest shifted. Frames of 2, 4 and 16 bytes divide 32 MiB, of 3, 6, 12
// and 24 do not. Every copy decodes (every channel) to ffmpeg's decode of
// its source, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "copier_testutil.h"
#include "vxtest.h"

namespace copieraiffmxf_test {

struct Layout {
  char const* codec;  // ffmpeg's big-endian PCM coder
  unsigned bytes;     // bytes a sample
  unsigned channels;
  char const* seconds;
};

std::string nameOf(Layout const& l) {
  return std::string(l.codec) + "_" + std::to_string(l.channels) + "ch_" + l.seconds + "s";
}

void PrintTo(Layout const& l, std::ostream* os) { *os << nameOf(l); }

Layout const kLayouts[] = {
    {"pcm_s16be", 2, 1, "0.3"}, {"pcm_s16be", 2, 2, "0.3"}, {"pcm_s16be", 2, 6, "0.3"},
    {"pcm_s16be", 2, 8, "0.3"}, {"pcm_s24be", 3, 1, "0.3"}, {"pcm_s24be", 3, 2, "0.3"},
    {"pcm_s24be", 3, 6, "0.3"}, {"pcm_s24be", 3, 8, "0.3"},
    // 34.56 MB of 24-byte frames: past the 32 MiB that ffmpeg took of a
    // clip it could not split, with no whole frame there.
    {"pcm_s24be", 3, 8, "30"},
};

// ffmpeg's decode of a file's first sound stream, every channel, as
// interleaved 32-bit samples.
std::string decodedOf(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null");
}

// The first byte where two byte strings differ, or -1.
long long firstDifference(std::string const& a, std::string const& b) {
  size_t const common = std::min(a.size(), b.size());
  auto const at = std::mismatch(a.begin(), a.begin() + static_cast<long>(common), b.begin());
  if (at.first != a.begin() + static_cast<long>(common)) return at.first - a.begin();
  return a.size() == b.size() ? -1 : static_cast<long long>(common);
}

class CopierAiffIntoMxf : public ::testing::TestWithParam<Layout> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

TEST_P(CopierAiffIntoMxf, FfmpegDecodesTheCopyWholeFromPacketsOfWholeFrames) {
  Layout const& l = GetParam();
  std::string const source =
      copiertest::makeSource("aiffmxf_" + nameOf(l) + ".aiff",
                             std::string("-f lavfi -i anoisesrc=sample_rate=48000:amplitude=0.3:seed=2:duration=") +
                                 l.seconds + " -ac " + std::to_string(l.channels) + " -c:a " + l.codec);
  ASSERT_FALSE(source.empty());
  std::string const copy = dir / "copy.mxf";
  ASSERT_EQ("", copiertest::copyWhole(source, copy));
  // The wave mapping's little-endian PCM of the same width.
  std::string const codec = std::string(l.codec).replace(std::string(l.codec).size() - 2, 2, "le");
  EXPECT_EQ(codec + ",48000," + std::to_string(l.channels) + "\n",
            vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                        "-of csv=p=0 '" + copy + "' 2>&1"));
  // Every packet ffmpeg takes of the clip holds whole frames.
  unsigned const frame = l.bytes * l.channels;
  std::istringstream sizes(vxtest::run("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" +
                                       copy + "' 2>/dev/null"));
  unsigned packets = 0, cut = 0;
  for (std::string line; std::getline(sizes, line);) {
    ++packets;
    if (std::strtoul(line.c_str(), nullptr, 10) % frame != 0) ++cut;
  }
  EXPECT_GT(packets, 1u) << "the clip is split on edit units";
  EXPECT_EQ(0u, cut) << "packets that end inside a frame of " << frame << " bytes";
  std::string const theirs = decodedOf(source);
  std::string const ours = decodedOf(copy);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(theirs.size(), ours.size()) << "bytes of ffmpeg's decode of the source and of the copy";
  EXPECT_EQ(-1, firstDifference(theirs, ours)) << "the first byte of the decodes that differs";
  EXPECT_EQ("", vxtest::run("ffmpeg -nostdin -v error -i '" + copy + "' -f null - 2>&1"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopierAiffIntoMxf, ::testing::ValuesIn(kLayouts),
                         [](::testing::TestParamInfo<Layout> const& info) {
                           std::string n = nameOf(info.param);
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

}  // namespace copieraiffmxf_test
