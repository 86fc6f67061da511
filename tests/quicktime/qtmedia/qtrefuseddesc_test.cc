// A track whose essence the movie cannot describe (its sample description
// was refused) takes no samples: the record is turned away with a text
// naming the movie, the track and the cause, and the movie left on disk
// holds the other tracks only, which ffprobe, mediainfo and ffmpeg read.
// Nothing is logged on the way: the refusal reaches the caller only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/mediacoreerror.h"
#include "qtrecording_testutil.h"

namespace qtrefuseddesc_test_detail {

using namespace qtrecordingtest;

// Six frames of 16-bit stereo sound at 48 kHz, 1920 samples each.
TrackSpec goodSound() {
  std::string bytes;
  for (unsigned i = 0; i < 6 * 1920 * 2; ++i) bytes += std::string{static_cast<char>(i >> 4), static_cast<char>(i)};
  TrackSpec s{dataTypeAudio, encodingPcm, 0, 0, 1536000, sequenceIntra, 48000, 16, 2, cut(bytes, 1920 * 4)};
  s.samplesPerFrame = 1920;
  s.setup = [](QtMediaClipDesc& c) {
    c.setEndian(endianBig);
    c.setBitsPerUnit(16);
  };
  return s;
}

}  // namespace qtrefuseddesc_test_detail

TEST(QtRefusedDescription, TheTrackTakesNoSamplesAndIsLeftOut) {
  using namespace qtrefuseddesc_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::vector<Frame> const frames = cut(std::string(6 * 4000, '\x5a'), 4000);
  struct Row {
    char const* what;
    TrackSpec refused;
    char const* cause;
  } const rows[] = {
      {"20-bit PCM",
       {dataTypeAudio, encodingPcm, 0, 0, 1920000, sequenceIntra, 48000, 20, 2, frames, 1920,
        [](QtMediaClipDesc& c) { c.setBitsPerUnit(24); }},
       "unsupported audio encoding in track 1: pcm"},
      // One byte a sample: a fixed sample size holds it, the description
      // does not.
      {"4-bit stereo PCM",
       {dataTypeAudio, encodingPcm, 0, 0, 384000, sequenceIntra, 48000, 4, 2, frames, 1920,
        [](QtMediaClipDesc& c) { c.setBitsPerUnit(4); }},
       "unsupported audio encoding in track 1: pcm"},
      {"DNxHD of a frame size no compression id has",
       {dataTypeVideo, encodingDnxhd, 1920, 1080, 185000000, sequenceIntra, 25, 0, 0, frames, 1,
        [](QtMediaClipDesc& c) {
          c.setVscan(scanProgressive);
          c.setMaxBitsPerSample(4000 * 8);
        }},
       "unsupported DNxHD frame size in track 1"},
      {"PCM on a video track",
       {dataTypeVideo, encodingPcm, 720, 576, 25000000, sequenceIntra, 25, 0, 0, frames},
       "unsupported video encoding in track 1: pcm"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const out = dir.path() + "/" + std::to_string(&r - rows) + ".mov";
    std::string failure;
    {
      vxtest::LogCapture log;
      ASSERT_TRUE(log.ok());
      failure = record(out, {goodSound(), r.refused});
      EXPECT_EQ("", log.bare());
    }
    // The first record into the track is turned away: the sound recorded
    // its first frame before it.
    EXPECT_TRUE(vxtest::contains(failure, "track 1 frame 0: addSamples: ")) << failure;
    EXPECT_TRUE(vxtest::contains(failure, out + ": track 1 has no sample description to record into")) << failure;
    EXPECT_TRUE(vxtest::contains(failure, r.cause)) << failure;

    EXPECT_EQ("codec_type=audio\ncodec_tag_string=twos\nduration_ts=1920\n",
              probe(out, "-show_entries stream=codec_type,codec_tag_string,duration_ts"));
    EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"));
    if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
      // mediainfo leaves the count of a kind the movie lacks empty.
      EXPECT_EQ("|1|PCM\n", vxtest::run("mediainfo --Inform='General;%VideoCount%|%AudioCount%|%Audio_Format_List%' '" +
                                          out + "'"));
    }
  }
}
