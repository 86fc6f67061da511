// Copies that need a translation track: the copier reads the source's
// audio through a translation object and the destination's decode by
// ffmpeg equals the source's.
#include <gtest/gtest.h>

#include <string>

#include "copier/copier_testutil.h"
#include "copier/derived/translationmedia.h"

namespace {

struct TranslatedCopy {
  char const* name;
  char const* args;
  char const* dstName;
};

TranslatedCopy const kTranslatedCopies[] = {
    {"s16.wav", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a pcm_s16le", "s16_copy.aif"},
    {"s24.aif", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a pcm_s24be", "s24_copy.wav"},
};

// The decoded samples as signed 32-bit, whatever the layout.
std::string decoded(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s32le -acodec pcm_s32le - | md5sum");
}

// Copies src to dst; the destination's decode taken as soon as the copy
// returns, while the copier still holds its objects.
std::string copyTranslated(std::string const& src, std::string const& dst, std::string& dstDecoded) {
  MediaCopier c(nullptr, true);
  OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return "setSource: " + copiertest::why(r);
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return "setDestination: " + copiertest::why(r);
  r = c.copy(nullptr);
  if (r.failure()) return "copy: " + copiertest::why(r);
  dstDecoded = decoded(dst);
  c.release();
  return "";
}

// The copy's end leaves complete files: the destination's header holds its
// counts when the copy returns, not only once its object is destroyed.
TEST(TranslatedCopyTest, PcmBetweenWavAndAiffEqualsFfmpegDecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir out;
  for (TranslatedCopy const& k : kTranslatedCopies) {
    std::string const src = copiertest::makeSource(k.name, k.args);
    ASSERT_FALSE(src.empty()) << k.name;
    std::string const dst = out / k.dstName;
    std::string got;
    ASSERT_EQ(copyTranslated(src, dst, got), "") << k.name;
    EXPECT_EQ(got, decoded(src)) << k.name;
  }
}

}  // namespace
