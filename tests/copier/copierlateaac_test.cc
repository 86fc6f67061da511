// Sound that starts late (an empty edit ahead of it, as -itsoffset makes)
// copied into a movie: the copy presents what the source presents, from
// where the source's starts to where it ends. AAC's
// last frame is short (the encoder's remainder of 1,024 samples): the copy
// lists it at its length, not as a whole frame, so that the sound's
// duration is the source's to the sample wherever it starts, at any
// picture rate and sound rate, from MP4 and MOV sources.
#include <gtest/gtest.h>

#include <string>

#include "copier_testutil.h"
#include "vxtest.h"

namespace copierlateaac_test_detail {

// The first sound stream's duration or start_time, as ffprobe states it,
// in seconds.
double soundSeconds(std::string const& path, char const* entry = "duration") {
  return std::stod("0" + vxtest::run("ffprobe -v error -select_streams a:0 -show_entries stream=" +
                                     std::string(entry) + " -of csv=p=0 '" + path + "' 2>/dev/null"));
}

// The sound packets' durations (in the stream's time base), one a line.
std::string packetDurations(std::string const& path) {
  return vxtest::run("ffprobe -v error -select_streams a:0 -show_entries packet=duration -of csv=p=0 '" + path +
                     "' 2>/dev/null");
}

}  // namespace copierlateaac_test_detail

TEST(CopierLateAac, ACopyPresentsTheSourcesSoundFromItsStartToItsEnd) {
  using namespace copierlateaac_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* rate;     // pictures
    char const* offset;   // of the sound
    unsigned sampleRate;
    char const* sound;    // seconds of sound
  } const rows[] = {
      {"lateaac_25_48_05.mp4", "25", "0.5", 48000, "3"},
      {"lateaac_2997_441_03.mov", "30000/1001", "0.3", 44100, "2.9"},
      {"lateaac_5994_48_1.mp4", "60000/1001", "1.0", 48000, "2.5"},
      {"lateaac_23976_32_07.mov", "24000/1001", "0.7", 32000, "3.1"},
      {"lateaac_50_96_02.mp4", "50", "0.2", 96000, "2"},
      // Not late: the short last frame stays short all the same.
      {"lateaac_25_48_0.mp4", "25", "0", 48000, "3"},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const args = std::string("-f lavfi -i testsrc2=size=96x64:rate=") + row.rate +
                             ":duration=4 -itsoffset " + row.offset + " -f lavfi -i sine=frequency=300:sample_rate=" +
                             std::to_string(row.sampleRate) + ":duration=" + row.sound +
                             " -map 0 -map 1 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -b:a 64k";
    std::string const src = copiertest::makeSource(row.name, args);
    ASSERT_FALSE(src.empty());
    std::string const dst = out / (std::string(row.name) + ".mov");
    ASSERT_EQ("", copiertest::copyWhole(src, dst));
    double const want = soundSeconds(src);
    ASSERT_GT(want, 1.0);
    // To the sample of the sound's rate.
    EXPECT_NEAR(want, soundSeconds(dst), 0.5 / row.sampleRate);
    // Where it starts, to the copy's movie tick (its time scale is the
    // pictures' rate or finer): the track's timeline counts whole frames,
    // the source's gap ends inside one.
    EXPECT_NEAR(soundSeconds(src, "start_time"), soundSeconds(dst, "start_time"), 1e-4);
    EXPECT_EQ(copiertest::packetCount(src, "a"), copiertest::packetCount(dst, "a"));
    EXPECT_EQ(packetDurations(src), packetDurations(dst));
    EXPECT_EQ(copiertest::streamHash(src, "a"), copiertest::streamHash(dst, "a"));
  }
}
