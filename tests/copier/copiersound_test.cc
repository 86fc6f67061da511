// Sound copied whole: the sound inside DV frames reaches MXF as a PCM track
// that ffmpeg decodes as the source's, and sound the pictures do not cover
// is either carried whole or the copy fails naming why, never a success
// with sound missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "vxtest.h"

namespace {

using copiertest::frameHashes;
using copiertest::makeSource;
using copiertest::why;

std::string probeEntry(std::string const& path, std::string const& entries) {
  return vxtest::run("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>&1");
}

// The md5 of ffmpeg's decode of the first sound stream, as 16-bit samples.
std::string soundMd5(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le -acodec pcm_s16le - | md5sum");
}

// A whole, flattened copy of src into dst; its result.
OpResult copyWhole(std::string const& src, std::string const& dst, MediaCopier::Progress* progress = nullptr) {
  MediaCopier c(nullptr, true);
  OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return r;
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return r;
  r = c.copy(nullptr);
  if (progress) *progress = c.getProgress();
  c.release();
  return r;
}

char const* const kDvPal = "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v dvvideo "
                           "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -ar 48000";
char const* const kDvNtsc = "-f lavfi -i testsrc=s=720x480:r=30000/1001 -f lavfi -i sine=f=997:r=48000 -t 0.2 "
                            "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -ar 48000";

// DV with its sound, in raw DV (the sound inside the frames) and in
// QuickTime, copied into MXF: a PCM sound track whose decode is ffmpeg's
// decode of the source's sound, the pictures unchanged, ffmpeg silent.
TEST(CopierSound, DvSoundReachesMxfAsPcm) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    std::string args;
  };
  Row const rows[] = {
      {"dvpal.dv", std::string(kDvPal) + " -f dv"},
      {"dvntsc.dv", std::string(kDvNtsc) + " -f dv"},
      {"dvpal.mov", kDvPal},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const before = vxtest::readFile(src);
    std::string const dst = out / (std::string(row.name) + ".mxf");
    MediaCopier::Progress p;
    OpResult r = copyWhole(src, dst, &p);
    ASSERT_TRUE(r.success()) << why(r);
    EXPECT_EQ(p.framesDone, p.total);
    EXPECT_EQ(probeEntry(dst, "stream=codec_name,codec_type"), "dvvideo,video\npcm_s16le,audio\n");
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + dst + "' -f null - 2>&1"), "");
    std::vector<std::string> const pictures = frameHashes(src, "v");
    ASSERT_GE(pictures.size(), 5u);
    EXPECT_EQ(frameHashes(dst, "v"), pictures);
    EXPECT_EQ(soundMd5(dst), soundMd5(src));
    EXPECT_EQ(probeEntry(dst, "stream=sample_rate,channels -select_streams a:0"), "48000,2\n");
    EXPECT_EQ(vxtest::readFile(src), before) << "the source is untouched";
  }
}

// DV sound the converter does not give (32 kHz) is refused before a sample
// is written, with the cause; nothing is left under the destination's name.
TEST(CopierSound, DvSoundItCannotConvertIsRefusedWithItsCause) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const src =
      makeSource("dv32k.dv", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=997:r=32000 -t 0.2 -c:v dvvideo "
                             "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -ar 32000 -f dv");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  std::string const dst = out / "dv32k.mxf";
  MediaCopier::Progress p;
  OpResult r = copyWhole(src, dst, &p);
  ASSERT_TRUE(r.failure());
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_EQ(vxtest::textOf(r), "DV sound of 2 channels at 32000 Hz is translated only as 2 channels at 48000 Hz");
  r.discard();
  EXPECT_EQ(p.framesDone, 0u) << "nothing was copied";
  EXPECT_FALSE(vxtest::fileExists(dst));
}

}  // namespace
