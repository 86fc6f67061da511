// The duration estimate of a transport stream: from the last video DTS
// near the end, before and after frames were read, its failures, and
// against ffprobe.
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

TEST(TsDuration, FromTheLastDtsBeforeAndAfterReading) {
  auto o = openBytes(video(10));
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  vxtest::DebugValue parse(tsDebug, 1);
  {
    vxtest::LogCapture log;
    EXPECT_EQ(d.getEstimatedDuration(), 900000u - 9000);
    EXPECT_TRUE(log.has("source=lastPts-firstPts")) << log.bare();
  }
  // 250 frames read: the frame rate is known and the cursor's progress
  // counts.
  std::vector<uint8_t> buf(400 * 250);
  d.readStream(0, 0, buf.data(), 0, static_cast<unsigned>(buf.size()));
  EXPECT_EQ(o->channel(0)->rateNum, 25u);
  EXPECT_GE(o->channel(0)->pesCount, 200u);
  {
    vxtest::LogCapture log;
    EXPECT_EQ(d.getEstimatedDuration(), 900000u - 9000);
    EXPECT_TRUE(log.has("source=lastPts-curPts")) << log.bare();
  }
  // Rewound to the sync point with no PES header passed: the frame term is
  // left out rather than wrapping round.
  TsDemuxImpl::chn_t& c = *o->channel(0);
  c.rewind(0);
  ASSERT_EQ(c.pesCount, 0u);
  EXPECT_EQ(d.getEstimatedDuration(), 900000u - 9000);
}

TEST(TsDuration, NothingToEstimateFrom) {
  struct Case {
    char const* name;
    std::vector<uint8_t> ts;
    unsigned long long want;
  };
  Case const cases[] = {
      {"no DTS", video(3, true), 0},
      {"no video", video(3, false, false), 0},
      {"8999 ticks", video(0), 0},
  };
  for (Case const& c : cases) {
    auto o = openBytes(c.ts);
    ASSERT_TRUE(o->ok) << c.name;
    EXPECT_EQ(o->demux->getEstimatedDuration(), c.want) << c.name;
  }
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

}  // namespace tsduration_test
