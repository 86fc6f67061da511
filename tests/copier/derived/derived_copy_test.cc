// Copies that need a translation track: the copier reads the source's
// audio through a translation object and the destination's decode by
// ffmpeg equals the source's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "copier/copier_testutil.h"
#include "copier/derived/translationmedia.h"

namespace {

struct TranslatedCopy {
  char const* name;
  char const* args;
  char const* dstName;
  bool soundOnly;   // the source's first sound track alone, not the whole movie
};

TranslatedCopy const kTranslatedCopies[] = {
    {"s16.wav", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a pcm_s16le", "s16_copy.aif", false},
    {"s24.aif", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a pcm_s24be", "s24_copy.wav", false},
    {"dv25.dv", "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v dvvideo "
                "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -ar 48000 -f dv",
     "dv_sound.wav", true},
    {"d10.mxf", "-f lavfi -i testsrc=s=720x608:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v mpeg2video "
                "-g 1 -pix_fmt yuv422p -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 -rc_init_occupancy "
                "1200000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmax 12 "
                "-top 1 -c:a pcm_s24le -ac 4 -ar 48000 -f mxf_d10",
     "d10_sound.wav", true},
};

// The decoded samples as signed 32-bit, whatever the layout; with count,
// only the channels first to first + count - 1.
std::string decoded(std::string const& path, unsigned first = 0, unsigned count = 0) {
  std::string map;
  for (unsigned c = first; c < first + count; ++c) map += (map.empty() ? "" : "|") + std::to_string(c);
  std::string const filter =
      count ? " -af 'channelmap=map=" + map + ":channel_layout=" + std::to_string(count) + "c'" : std::string();
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0" + filter +
                     " -f s32le -acodec pcm_s32le - | md5sum");
}

unsigned soundChannels(std::string const& path) {
  return static_cast<unsigned>(std::atoi(
      vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" + path + "'")
          .c_str()));
}

// Copies src to dst; the destination's decode taken as soon as the copy
// returns, while the copier still holds its objects.
std::string copyTranslated(TranslatedCopy const& k, std::string const& src, std::string const& dst,
                           std::string& dstDecoded) {
  MediaCopier c(nullptr, true);
  OpResult r = k.soundOnly ? c.addSourceTrack(src.c_str(), encodeMte(dataTypeAudio, 0), MediaObj::readOnlyMode)
                           : c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return "source: " + copiertest::why(r);
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return "setDestination: " + copiertest::why(r);
  r = c.copy(nullptr);
  if (r.failure()) return "copy: " + copiertest::why(r);
  dstDecoded = decoded(dst);
  c.release();
  return "";
}

// PCM between WAV and AIFF, and the sound of DV frames and of D-10 AES3
// words into WAV. The copy's end leaves complete files: the destination's
// header holds its counts when the copy returns, not only once its object
// is destroyed.
TEST(TranslatedCopyTest, SoundThroughTranslationEqualsFfmpegDecode) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir out;
  for (TranslatedCopy const& k : kTranslatedCopies) {
    std::string const src = copiertest::makeSource(k.name, k.args);
    ASSERT_FALSE(src.empty()) << k.name;
    std::string const dst = out / k.dstName;
    std::string got;
    ASSERT_EQ(copyTranslated(k, src, dst, got), "") << k.name;
    // A D-10 element has room for 8 channels: the copy keeps the ones the
    // source's descriptor names, which ffmpeg decodes.
    unsigned const named = soundChannels(src);
    ASSERT_GT(named, 0u) << k.name;
    EXPECT_EQ(soundChannels(dst), named) << k.name;
    EXPECT_EQ(got, decoded(src)) << k.name;
  }
}

// D-10 sound of 2 channels copied into WAV has those 2 channels, as
// ffmpeg decodes them from the source.
TEST(TranslatedCopyTest, D10SoundKeepsTheChannelsItUses) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TranslatedCopy const k = {
      "d10s2.mxf",
      "-f lavfi -i testsrc=s=720x608:r=25 -f lavfi -i sine=f=997:r=48000 -t 0.2 -c:v mpeg2video "
      "-g 1 -pix_fmt yuv422p -minrate 30M -maxrate 30M -b:v 30M -bufsize 1200000 -rc_init_occupancy "
      "1200000 -intra_vlc 1 -non_linear_quant 1 -flags +ildct+low_delay -dc 10 -ps 1 -qmax 12 "
      "-top 1 -c:a pcm_s16le -ac 2 -ar 48000 -f mxf_d10",
      "d10s2_sound.wav", true};
  vxtest::TempDir out;
  std::string const src = copiertest::makeSource(k.name, k.args);
  ASSERT_FALSE(src.empty());
  std::string const dst = out / k.dstName;
  std::string got;
  ASSERT_EQ(copyTranslated(k, src, dst, got), "");
  EXPECT_EQ(soundChannels(dst), 2u);
  EXPECT_EQ(vxtest::run("ffmpeg -nostdin -v error -i '" + dst + "' -map 0 -f null - 2>&1"), "");
  EXPECT_EQ(got, decoded(src));
}

}  // namespace
