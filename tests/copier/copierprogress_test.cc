// The progress of a whole copy ends exactly at its total, whatever the
// rate of the frames the copy counts (sound alone counts frames of
// 29.97 Hz), and a copy holds nothing past its source's end: sound with
// long-GOP pictures ends with its own last sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "vxtest.h"

namespace {

using copiertest::makeSource;
using copiertest::why;

// The samples of the first sound stream that ffmpeg decodes.
long long soundSamples(std::string const& path) {
  std::string const listing = vxtest::run("ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples "
                                          "-of csv=p=0 '" + path + "' 2>&1");
  long long n = 0;
  for (std::string const& line : vxtest::linesOf(listing))
    if (!line.empty()) n += std::atoll(line.c_str());
  return n;
}

TEST(CopierProgress, EndsAtItsTotalAndNothingPastTheSource) {
  struct Row {
    char const* name;
    char const* args;
    char const* dstName;
    unsigned total;   // frames counted
  };
  Row const rows[] = {
      // 4 s of sound alone: 119.88 frames of 29.97 Hz, the last one part of a frame.
      {"prog.wav", "-f lavfi -i sine=f=440:r=48000:d=4 -ac 2 -c:a pcm_s16le", "prog_copy.wav", 120},
      {"prog.aiff", "-f lavfi -i sine=f=440:r=48000:d=4 -ac 2 -c:a pcm_s16be", "prog_copy.aiff", 120},
      {"prog2997.mov",
       "-f lavfi -i testsrc=s=720x480:r=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v dvvideo "
       "-pix_fmt yuv411p -c:a pcm_s16le",
       "prog2997_copy.mov", 60},
      // Long-GOP pictures and sound into a movie whose tracks need not end
      // together.
      {"prog.gxf",
       "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=sample_rate=48000 -t 2 -map 0:v -map 1:a "
       "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ac 1 -f gxf",
       "prog_gxf.mov", 50},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const dst = out / row.dstName;
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << why(r);
    MediaCopier::Progress const p = c.getProgress();
    c.release();
    EXPECT_EQ(p.total, row.total);
    EXPECT_EQ(p.framesDone, p.total);
    // The sound the source states it holds (a GXF file pads its last
    // packet past that), every sample of it and none past it.
    double const seconds = std::atof(vxtest::run("ffprobe -v error -select_streams a:0 -show_entries "
                                                 "stream=duration -of csv=p=0 '" + src + "' 2>&1").c_str());
    EXPECT_EQ(soundSamples(dst), std::llround(seconds * 48000)) << "every sample, and none past the end";
  }
}

}  // namespace
