// The duration estimate of a transport stream: from the last PES of a
// stream near the end, before and after frames were read, without DTS,
// without video, and against ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ts_fixtures.h"

namespace tsduration_test {

using tsfix::openBytes;
using tstest::TsWriter;

// 25 Hz MPEG-2 video with a DTS (unless ptsOnly) on every PES, an I
// picture first; the last PES seconds after the first; one audio packet
// closes the file.
std::vector<uint8_t> video(unsigned seconds, bool ptsOnly = false, bool withVideo = true) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  std::vector<tstest::TsStream> streams;
  if (withVideo) streams.push_back({0x02, 0x100, {}});
  streams.push_back({0x03, 0x101, {}});
  w.pmt(0x1000, 1, streams);
  for (unsigned i = 0; i <= 25 * seconds; ++i) {
    uint64_t const dts = 90000 + 3600ull * i;
    if (withVideo) w.pes(0x100, 0xE0, dts + 7200, ptsOnly ? 0 : dts, tsfix::m2vPicture(i % 12 == 0, 400));
    if (i % 10 == 0) w.pes(0x101, 0xC0, dts, 0, tsfix::mp2Frame());
  }
  w.pes(0x101, 0xC0, 90000 + 3600ull * 25 * seconds, 0, tsfix::mp2Frame());
  return w.bytes;
}

TEST(TsDuration, FromTheLastPesToItsEndBeforeAndAfterReading) {
  // 251 pictures of 1/25 s from the first: 10.04 s, whatever was read.
  auto o = openBytes(video(10));
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  EXPECT_EQ(d.getEstimatedDuration(), 903600u);
  std::vector<uint8_t> buf(400 * 250);
  d.readStream(0, 0, buf.data(), 0, static_cast<unsigned>(buf.size()));
  EXPECT_EQ(o->channel(0)->rateNum, 25u);
  EXPECT_EQ(d.getEstimatedDuration(), 903600u);
  o->channel(0)->rewind(0);
  EXPECT_EQ(d.getEstimatedDuration(), 903600u);
}

TEST(TsDuration, WithoutDtsWithoutVideoAndWithNothingToEstimateFrom) {
  // A PES header without a DTS has it equal to its PTS; a program without
  // video lasts as its audio does (the last PES's frames counted); one
  // picture alone has no frame period to go by, and the audio, which lies
  // wholly before the picture's presentation, is not delivered.
  struct Case {
    char const* name;
    std::vector<uint8_t> ts;
    unsigned long long want;
    unsigned long long wantAudio;
  };
  Case const cases[] = {
      // The audio begins 0.08 s before the first picture: the three whole
      // frames before it are skipped.
      {"no DTS", video(3, true), 273600, 270000 + 2160 - 3 * 2160},
      {"no video", video(3, false, false), 270000 + 2160, 270000 + 2160},
      {"one picture", video(0), 0, 0},
  };
  for (Case const& c : cases) {
    auto o = openBytes(c.ts);
    ASSERT_TRUE(o->ok) << c.name;
    EXPECT_EQ(o->demux->getEstimatedDuration(), c.want) << c.name;
    int const audio = o->demux->getStreamCount(0) - 1;
    EXPECT_EQ(o->demux->getStreamDuration(0, audio), c.wantAudio) << c.name;
  }
  // A file cut inside its last packet: the partial packet is passed over.
  std::vector<uint8_t> cut = video(3);
  cut.resize(cut.size() - 100);
  auto o = openBytes(cut);
  ASSERT_TRUE(o->ok);
  EXPECT_EQ(o->demux->getEstimatedDuration(), 273600u);
}

TEST(TsDuration, WithinAFifthOfASecondOfFfprobe) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string ts = codectest::fixture(
      "video.ts", "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 -c:v mpeg2video -g 12 -f mpegts");
  ASSERT_FALSE(ts.empty());
  double const probed = std::atof(
      codectest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + ts + "'").c_str());
  ASSERT_GT(probed, 3.0);
  auto o = tsfix::openPath(ts);
  ASSERT_TRUE(o->ok);
  double const estimate = o->demux->getEstimatedDuration() / 90000.0;
  EXPECT_NEAR(estimate, probed, 0.2);
}

TEST(TsDuration, ALastPictureEndingOnAFullPacketCountsOnceTheFileIsLeftAlone) {
  // 25 Hz video only, its last PES (19 header bytes and a picture of 533)
  // filling three packets with no stuffing, at the very end of the file:
  // nothing shows the PES ends there. While the file may still be being
  // written (just modified) the length stops before that picture; a file
  // left alone is finished, and its last picture counts.
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}});
  unsigned const pictures = 50;
  for (unsigned i = 0; i < pictures; ++i) {
    uint64_t const dts = 90000 + 3600ull * i;
    w.pes(0x100, 0xE0, dts + 7200, dts, tsfix::m2vPicture(i % 12 == 0, i + 1 == pictures ? 533 : 400));
  }
  ASSERT_EQ(w.bytes[w.bytes.size() - 188 + 3] & 0x30, 0x10) << "the last packet is payload only";
  struct Case {
    unsigned settledSeconds;
    unsigned long long want;
  };
  for (Case const c : {Case{1000, 3600ull * (pictures - 1)}, Case{0, 3600ull * pictures}}) {
    vxtest::DebugValue settled(tsSettledSeconds, c.settledSeconds);
    auto o = openBytes(w.bytes);
    ASSERT_TRUE(o->ok);
    EXPECT_EQ(o->demux->getEstimatedDuration(), c.want) << "settled after " << c.settledSeconds << " s";
    EXPECT_EQ(o->impl().settled, c.settledSeconds == 0);
  }
}

}  // namespace tsduration_test
