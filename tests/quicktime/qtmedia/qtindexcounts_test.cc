// What a movie's clip says its index lists, which a copy sizes its own
// index by: the samples, key frames, chunks and runs of ffmpeg's movies as
// ffprobe and the tables give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "qtconform_testutil.h"
#include "vxtest.h"

namespace qtindexcounts_test_detail {

// The packets of a stream ffprobe lists, and those flagged as key.
void probeCounts(std::string const& path, char const* stream, unsigned long long& packets,
                 unsigned long long& keys) {
  std::string const flags = vxtest::run("ffprobe -v error -select_streams " + std::string(stream) +
                                        " -show_entries packet=flags -of csv=p=0 '" + path + "'");
  packets = static_cast<unsigned long long>(std::count(flags.begin(), flags.end(), '\n'));
  keys = static_cast<unsigned long long>(std::count(flags.begin(), flags.end(), 'K'));
}

}  // namespace qtindexcounts_test_detail

TEST(QtIndexCounts, AClipTellsWhatItsTablesList) {
  using namespace qtindexcounts_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
    bool reordered;  // B-frames: composition offsets that change from picture to picture
  };
  Row const rows[] = {
      {"counts_g12_bf.mp4",
       "-f lavfi -i testsrc2=size=176x144:rate=25:duration=2 -f lavfi -i sine=sample_rate=48000:duration=2 "
       "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p -c:a aac",
       true},
      {"counts_g1.mov", "-f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=1 -c:v libx264 -g 1 -pix_fmt yuv420p",
       false},
      {"counts_g250.mp4", "-f lavfi -i testsrc2=size=96x64:rate=50:duration=6 -c:v libx264 -bf 0 -pix_fmt yuv420p",
       false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = vxtest::ffmpegSource(row.name, row.args);
    ASSERT_FALSE(path.empty());
    std::string why;
    qtconformtest::HostMovie movie = qtconformtest::openAsHost(path, &why);
    ASSERT_TRUE(movie) << why;
    MediaTrackDesc const* track = movie->getTrack(0);
    ASSERT_TRUE(track && track->getNumClips());
    MediaClipDesc::IndexCounts const c = track->getClip(0)->getIndexCounts();
    unsigned long long packets = 0, keys = 0;
    probeCounts(path, "v:0", packets, keys);
    EXPECT_EQ(packets, c.samples);
    EXPECT_EQ(keys, c.keys);
    EXPECT_GE(c.chunks, 1u);
    EXPECT_LE(c.chunks, c.samples);
    EXPECT_GE(c.chunkRuns, 1u);
    EXPECT_LE(c.chunkRuns, c.chunks);
    if (row.reordered)
      EXPECT_GT(c.offsetRuns, c.samples / 2) << "a run for about every picture";
    else
      EXPECT_LE(c.offsetRuns, 1u);
  }
}
