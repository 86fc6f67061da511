// Movies with several PCM tracks, as ffmpeg writes them into .mov: the
// tracks' chunks of 1,024 samples interleave, so one picture's worth of a
// track's sound lies in two or three runs of bytes. Copied into MXF, whose
// frame-wrapped sound holds each frame in one element, and into MOV, every
// track gives ffmpeg's decode of the source sample for sample, one sound
// element a picture in MXF, and the pictures are the source's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "copier_testutil.h"
#include "vxtest.h"

namespace {

using copiertest::frameHashes;
using copiertest::makeSource;
using copiertest::packetCount;

struct MultiPcmRow {
  char const* pictures;   // "mpeg2" or "x264"
  unsigned tracks;
  unsigned channels;
  unsigned bits;          // 16 or 24
  char const* rate;       // the pictures' rate, as ffmpeg takes it
  char const* dest;       // "mxf" or "mov"
  unsigned sampleRate = 48000;
};

std::string rowName(MultiPcmRow const& row) {
  std::string rate = row.rate;
  for (char& c : rate)
    if (c == '/') c = '_';
  return std::string(row.pictures) + "_" + std::to_string(row.tracks) + "x" + std::to_string(row.channels) + "ch_" +
         std::to_string(row.bits) + "b_" + std::to_string(row.sampleRate / 1000) + "k_" + rate;
}

// The source of a row: 1 s of pictures and a tone of its own in each track.
std::string multiPcmSource(MultiPcmRow const& row) {
  std::string args = "-f lavfi -i testsrc=s=128x72:r=" + std::string(row.rate) + " ";
  for (unsigned t = 1; t <= row.tracks; ++t)
    args += "-f lavfi -i sine=r=" + std::to_string(row.sampleRate) + ":f=" + std::to_string(200 * t) + " ";
  args += "-t 1 -map 0 ";
  for (unsigned t = 1; t <= row.tracks; ++t) args += "-map " + std::to_string(t) + " ";
  args += std::string(row.pictures) == "mpeg2" ? "-c:v mpeg2video -g 12 -bf 2 "
                                               : "-c:v libx264 -g 12 -pix_fmt yuv420p ";
  args += "-c:a pcm_s" + std::to_string(row.bits) + "le -ac " + std::to_string(row.channels);
  return makeSource(rowName(row) + ".mov", args);
}

// The md5 of ffmpeg's decode of one sound track, as 32-bit samples.
std::string soundOf(std::string const& path, unsigned track) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:" + std::to_string(track) +
                     " -c:a pcm_s32le -f md5 - 2>&1");
}

void PrintTo(MultiPcmRow const& row, std::ostream* out) { *out << rowName(row) << " to " << row.dest; }

class CopierMultiPcm : public ::testing::TestWithParam<MultiPcmRow> {};

TEST_P(CopierMultiPcm, EveryTrackIsCopiedWhole) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  MultiPcmRow const& row = GetParam();
  std::string const src = multiPcmSource(row);
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  std::string const dst = out / ("copy." + std::string(row.dest));
  ASSERT_EQ(copiertest::copyWhole(src, dst), "");
  std::string const streams = "-show_entries stream=codec_type -of csv=p=0";
  EXPECT_EQ(vxtest::run("ffprobe -v error " + streams + " '" + dst + "'"),
            vxtest::run("ffprobe -v error " + streams + " '" + src + "'"));
  EXPECT_EQ(frameHashes(dst, "v"), frameHashes(src, "v"));
  for (unsigned t = 0; t < row.tracks; ++t) EXPECT_EQ(soundOf(dst, t), soundOf(src, t)) << "sound track " << t;
  if (std::string(row.dest) == "mxf") {
    // One sound element a picture: as many packets in every stream.
    std::vector<int> counts;
    for (std::string const& line : vxtest::linesOf(vxtest::run(
             "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + dst + "'")))
      if (!line.empty()) counts.push_back(std::atoi(line.c_str()));
    EXPECT_EQ(counts, std::vector<int>(row.tracks + 1, packetCount(src, "v")));
  }
  EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + dst + "' -map 0 -f null - 2>&1"), "");
}

// Each setting varies against the others: track count, channels, bits,
// picture coding and rate (29.97 Hz sound frames of 1,601 and 1,602
// samples), sound rate, and MOV beside MXF.
std::vector<MultiPcmRow> const kMultiPcmRows = {
    {"mpeg2", 2, 1, 24, "25", "mxf"},         {"mpeg2", 2, 2, 16, "30000/1001", "mxf"},
    {"mpeg2", 4, 1, 16, "25", "mxf"},         {"mpeg2", 4, 2, 24, "30000/1001", "mxf"},
    {"x264", 2, 1, 16, "30000/1001", "mxf"},  {"x264", 2, 2, 24, "25", "mxf"},
    {"x264", 4, 1, 24, "30000/1001", "mxf"},  {"x264", 4, 2, 16, "25", "mxf"},
    {"mpeg2", 4, 1, 24, "25", "mov"},         {"x264", 2, 2, 16, "30000/1001", "mov"},
    // Rates with no cadence of their own: the frames hold an even split of
    // the samples (44.1 kHz at 24 Hz: 1,836 and 1,838), MXF elements of
    // two sizes.
    {"mpeg2", 2, 1, 16, "24", "mxf", 44100},  {"x264", 2, 2, 24, "24000/1001", "mxf", 44100},
    {"mpeg2", 2, 2, 16, "24000/1001", "mxf", 32000},
};

INSTANTIATE_TEST_SUITE_P(Sources, CopierMultiPcm, ::testing::ValuesIn(kMultiPcmRows),
                         [](::testing::TestParamInfo<MultiPcmRow> const& info) {
                           return rowName(info.param) + "_to_" + info.param.dest;
                         });

}  // namespace
