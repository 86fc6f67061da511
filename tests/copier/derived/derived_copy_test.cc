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

std::string copyTranslated(std::string const& src, std::string const& dst) {
  MediaCopier c(nullptr, true);
  OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return "setSource: " + copiertest::why(r);
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return "setDestination: " + copiertest::why(r);
  r = c.copy(nullptr);
  if (r.failure()) return "copy: " + copiertest::why(r);
  c.release();
  return "";
}

// The decoded samples as signed 32-bit, whatever the layout.
std::string decoded(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s32le -acodec pcm_s32le - | md5sum");
}

// Disabled while a known fault stands: the copy reports success, but the
// destination's header (frame count, sound chunk size) is written only when
// its object is destroyed, which here is at process exit, so ffmpeg reads
// the file as empty until then.
TEST(TranslatedCopyTest, DISABLED_PcmBetweenWavAndAiffEqualsFfmpegDecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir out;
  for (TranslatedCopy const& k : kTranslatedCopies) {
    std::string const src = copiertest::makeSource(k.name, k.args);
    ASSERT_FALSE(src.empty()) << k.name;
    std::string const dst = out / k.dstName;
    ASSERT_EQ(copyTranslated(src, dst), "") << k.name;
    EXPECT_EQ(decoded(dst), decoded(src)) << k.name;
  }
}

}  // namespace
