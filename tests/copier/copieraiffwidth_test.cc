// WAV sound of every channel count and sample width copied into a new
// AIFF: its first write starts at the samples' place behind the header,
// however wide a sample is, and the copy decodes as the source does.
#include <gtest/gtest.h>

#include <string>

#include "copier_testutil.h"
#include "mediaobj.h"
#include "vxtest.h"

namespace copieraiffwidth_test {

struct WavSound {
  unsigned channels;
  char const* codec;
};

WavSound const kSounds[] = {
    {1, "pcm_s16le"}, {2, "pcm_s24le"}, {4, "pcm_s24le"}, {6, "pcm_s16le"},
    {6, "pcm_s24le"}, {8, "pcm_s16le"}, {8, "pcm_s24le"}, {8, "pcm_u8"},
};

std::string decodedSound(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -c:a pcm_s32le -f s32le - 2>/dev/null");
}

TEST(CopierAiffWidth, WideSamplesIntoANewAiff) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir out;
  for (WavSound const& k : kSounds) {
    std::string const name = "aiffw_" + std::to_string(k.channels) + "ch_" + k.codec;
    SCOPED_TRACE(name);
    std::string const src = copiertest::makeSource(
        name + ".wav", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac " + std::to_string(k.channels) + " -c:a " + k.codec);
    ASSERT_FALSE(src.empty());
    std::string const dst = out / (name + ".aif");
    MediaCopier c(nullptr, true);
    OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
    ASSERT_TRUE(r.success()) << copiertest::why(r);
    c.setDiscrete(false);
    r = c.setDestination(dst.c_str(), false);
    ASSERT_TRUE(r.success()) << copiertest::why(r);
    r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << copiertest::why(r);
    c.release();
    if (!r.success()) continue;
    std::string const want = decodedSound(src);
    std::string const got = decodedSound(dst);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got.size(), want.size()) << "bytes of decoded samples";
    EXPECT_TRUE(got == want) << "the copy's samples differ from the source's";
  }
}

}  // namespace copieraiffwidth_test
