// AVC black frames: AVC-Intra frames chosen by bit rate, proxy frames in the
// track's framing with the rate's timing, SAR 1:1 and IPV metadata, the
// refusals, and what ffmpeg makes of the proxy frames.
#include <gtest/gtest.h>

#include "avces_test_util.h"
#include "avcmedia_testutil.h"
#include "vxtest.h"

namespace avcesblack_test {

using avcestest::Bytes;

// Black frames are requested from an in-memory writer clip and checked as bytes, as parsed frames
// and as decoded pictures. Each case goes through black(), which turns it into clip parameters,
// sets the track's prefix and hands back both the result and a copy of the samples. The tests then
// compare that copy with a stored frame, check how a request is refused, read a frame back, or
// write the samples to files for ffprobe and ffmpeg. The proxy cases that succeed pass bit rate 0,
// and the AVC-Intra ones are selected by a nonzero rate.
struct BlackCase {
  unsigned bitrate, width, height;
  MediaVideoRate rate;
  MediaVideoScanType scan;
  unsigned prefix;   // the track's NAL unit prefix property
};

// count black frames for a writer clip of the parameters.
OpResult black(BlackCase const& c, unsigned count, Bytes& out) {
  avcmediatest::ensurePools();
  OpResult r;
  avcmediatest::Movie w(AvcMediaObj::openMemWriter(fileTypeAvc, r));
  EXPECT_NE(w.get(), nullptr);
  MediaClipParam p;
  EXPECT_TRUE(AvcMediaClipDesc::initVideo(p, encodingAvc, c.rate));
  p.width = c.width;
  p.height = c.height;
  p.vscan = c.scan;
  p.bitrate = c.bitrate;
  p.sequenceCoding = sequenceLongGop;
  OpResult made;
  EXPECT_NE(w->createTrack(p, made), nullptr);
  EXPECT_EQ(w.track().createClip(p, made), &w.clip());
  // The prefix has to be set before getBlack, as the framing of the returned frames follows it: 0
  // gives start codes, 4 gives four-byte lengths.
  w.lookup().setNalUnitPrefix(c.prefix);
  MediaSampleBuf buf(w.clip());
  OpResult result = w->getBlack(count, buf);
  // A failed request leaves out empty, whatever it held before. The copy is needed because buf
  // ends with this function.
  out.assign(buf.getMem(), buf.getMem() + (result ? buf.size() : 0));
  return result;
}

TEST(AvcEsBlackTest, AvcIntraAndRefusals) {
  // The bit-rate window of mode 0: 55 Mbit/s is inside, 52 Mbit/s below it.
  EXPECT_EQ(getAvciMode(55000000u, 1080u, videoRate2997, scanInterlaced), &c_P2AvciModes[0]);
  EXPECT_EQ(getAvciMode(52000000u, 1080u, videoRate2997, scanInterlaced), nullptr);
  Bytes mode0 = avcestest::inflateStored(c_P2AvciModes[0].black, c_P2AvciModes[0].blackSize, 232448);
  // Two rates inside the same window must give the same bytes, so the frame depends on the mode
  // found and not on the exact rate.
  for (unsigned bitrate : {53500000u, 55000000u}) {
    Bytes out;
    OpResult r = black({bitrate, 1920, 1080, videoRate2997, scanInterlaced, 4}, 3, out);
    ASSERT_TRUE(r) << bitrate;
    ASSERT_EQ(out.size(), 3u * 232448);
    // Frames lie back to back without padding, at offsets 0, 232448 and 464896. The size assertion
    // above keeps these reads in range.
    for (unsigned i = 0; i < 3; ++i) EXPECT_TRUE(std::equal(mode0.begin(), mode0.end(), out.begin() + i * 232448));
  }
  struct Refusal {
    char const* what;
    BlackCase c;
    unsigned count;
    int type, code;
    // Null means the note is not checked.
    char const* text;
  } const refusals[] = {
      {"no AVC-Intra mode, no proxy of 1920x1080", {40000000, 1920, 1080, videoRate2997, scanInterlaced, 4}, 1,
       OpResult::WarningType, 1, nullptr},
      {"mode 4 has no stored frame", {42600000, 1920, 1080, videoRate23976, scanProgressive, 4}, 1,
       OpResult::ErrorType, 1, nullptr},
      {"no count", {53500000, 1920, 1080, videoRate2997, scanInterlaced, 4}, 0, OpResult::ErrorType, 1, nullptr},
      {"fresh writer framing", {0, 352, 288, videoRate25, scanProgressive, 0xFFFFFFFFu}, 1, OpResult::ErrorType, 1,
       "no black frames for avcNalUnitPrefix=-1"},
      {"more than a sample buffer holds", {0, 0, 0, videoRate2997, scanInterlaced, 4}, 15, OpResult::ErrorType, 1,
       nullptr},
  };
  for (Refusal const& c : refusals) {
    SCOPED_TRACE(c.what);
    BlackCase bc = c.c;
    // A count of 15 marks the row whose zero parameters are filled in here, from the first mode
    // with a stored frame of 568320 bytes; the request then asks for 15 * 568320 = 8524800 bytes.
    // Another row with this count would have its parameters replaced too.
    if (c.count == 15) {
      for (P2AvciMode const& m : c_P2AvciModes)
        if (m.black && m.naluSize() == 568320) {
          bc = {m.bitrate, 1920, m.lines, m.rate, m.scan, 4};
          break;
        }
      // The rate is still 0 if no mode matched, and the row would then no longer test an AVC-Intra
      // request.
      ASSERT_NE(bc.bitrate, 0u);
    }
    Bytes out;
    vxtest::LogCapture log;
    OpResult r = black(bc, c.count, out);
    EXPECT_EQ(r.getType(), c.type);
    EXPECT_EQ(r.getCode(), c.code);
    if (c.text) {
      ASSERT_NE(r.getNote(), nullptr);
      EXPECT_STREQ(r.getNote()->getText(), c.text);
    }
    r.discard();
  }
}

TEST(AvcEsBlackTest, ProxyFrames) {
  struct Framing {
    unsigned prefix;
    bool noIpv;
  } const framings[] = {{0, false}, {4, false}, {4, true}};
  for (Framing const& f : framings) {
    SCOPED_TRACE(f.prefix);
    // This setting outlives the loop pass, so it goes back to 0 before the first assertion that
    // can leave the test.
    avcProxyDisableIpv.setValue(f.noIpv ? 1 : 0);
    Bytes out;
    OpResult r = black({0, 352, 288, videoRate25, scanProgressive, f.prefix}, 2, out);
    avcProxyDisableIpv.setValue(0);
    ASSERT_TRUE(r);
    ASSERT_EQ(out.size() % 2, 0u);
    size_t one = out.size() / 2;
    // With both halves equal, checking the first frame below covers the second.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + one, out.begin() + one));
    Bytes frame(out.begin(), out.begin() + one);
    if (f.prefix == 0) {
      EXPECT_EQ((Bytes(frame.begin(), frame.begin() + 4)), (Bytes{0, 0, 0, 1}));
    } else {
      // The length is big-endian and excludes its own four bytes. The strict comparison requires
      // more data after the first unit, so one unit may not fill the frame.
      unsigned length = frame[0] << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
      EXPECT_LT(length + 4u, frame.size());
    }
    avcestest::Frame back(frame);
    EXPECT_EQ(back->GetFraming(), f.prefix ? NalUnitEncoder::EncodePart15 : NalUnitEncoder::EncodePart10);
    VxFrameRate rate;
    unsigned width = 0, height = 0;
    ASSERT_TRUE(back->GetPixAttrib(&rate, nullptr, &height, &width, nullptr, nullptr, nullptr));
    EXPECT_EQ(rate, vxFrmRate25);
    EXPECT_EQ(width, 352u);
    EXPECT_EQ(back->GetSps().vui.sar_width, 1u);
    EXPECT_EQ(back->GetSps().vui.sar_height, 1u);
    IpvSeiMessage::IpvPacket ipv;
    EXPECT_EQ(back->GetIpvData(ipv), !f.noIpv);
    if (!f.noIpv) {
      EXPECT_STREQ(ipv.Originator(), "Quelby");
      // Hour 25 lies outside a day's 0 to 23, so it cannot be a real time of day.
      EXPECT_EQ(ipv.timecode().Hours(), 25u);
    }
  }
}

// Proxy sizes and rates decode to black with SAR 1:1; ffprobe
// reports half the table's rate, as it halves the tick rate.
TEST(AvcEsBlackTest, ProxyFramesInFfmpeg) {
  if (!avctest::have("ffprobe") || !avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  struct Rate {
    MediaVideoRate rate;
    char const* half;
  } const rates[] = {{videoRate25, "25/2"},     {videoRate2997, "15000/1001"}, {videoRate23976, "12000/1001"},
                     {videoRate24, "12/1"},     {videoRate30, "15/1"},         {videoRate50, "25/1"},
                     {videoRate5994, "30000/1001"}, {videoRate60, "30/1"}};
  // Every size at every rate, two frames each. The IPV field rate of 60 and
  // 23.976 Hz has no row in the rate table, which logs an error.
  std::vector<std::string> paths;
  vxtest::LogCapture quiet;
  for (unsigned i = 0; i < kNumAvcProxyModes; ++i) {
    AvcProxyMode const& m = c_avcProxyModes[i];
    for (Rate const& rt : rates) {
      SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height) + " " + rt.half);
      Bytes out;
      // Prefix 0 gives start codes, which a raw .h264 file needs.
      OpResult r = black({0, m.width, m.height, rt.rate, scanProgressive, 0}, 2, out);
      ASSERT_TRUE(r);
      paths.push_back(dir / ("black" + std::to_string(paths.size()) + ".h264"));
      ASSERT_TRUE(avctest::writeBytes(paths.back(), out));
    }
  }
  // ffprobe's exact rate of every rate at the first size.
  for (unsigned k = 0; k < std::size(rates); ++k) {
    SCOPED_TRACE(rates[k].half);
    std::string probe = avctest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                     "stream=width,height,sample_aspect_ratio,r_frame_rate -of csv=p=0 '" + paths[k] +
                                     "' 2>&1");
    AvcProxyMode const& m = c_avcProxyModes[0];
    // Standard error is merged into the output, so a message from ffprobe also breaks this exact
    // match.
    EXPECT_EQ(probe, std::to_string(m.width) + "," + std::to_string(m.height) + ",1:1," + rates[k].half + "\n");
  }
  // One ffmpeg for all: each input's size, SAR and rate as it reports
  // them, then every picture decoded (scaled to one size to be joined): the
  // luma is flat 16.
  std::string inputs, graph, joined;
  for (size_t n = 0; n < paths.size(); ++n) {
    std::string v = "[v" + std::to_string(n) + "]";
    inputs += " -threads 1 -i '" + paths[n] + "'";
    // concat needs inputs of equal size and SAR, hence the scaling and setsar. Neighbor scaling
    // copies samples instead of blending them.
    graph += "[" + std::to_string(n) + ":v]scale=32:32:flags=neighbor,setsar=1" + v + ";";
    joined += v;
  }
  graph += joined + "concat=n=" + std::to_string(paths.size()) +
           ",signalstats,metadata=print:key=lavfi.signalstats.YMAX";
  std::string log = avctest::run("ffmpeg -hide_banner -nostdin" + inputs + " -filter_complex '" + graph +
                                 "' -filter_threads 1 -f null - 2>&1");
  for (size_t n = 0; n < paths.size(); ++n) {
    // Files were written size by size with the rates innermost, so with 8 rates n = 10 is size 1
    // at rate 2, which is 12000/1001.
    AvcProxyMode const& m = c_avcProxyModes[n / std::size(rates)];
    Rate const& rt = rates[n % std::size(rates)];
    SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height) + " " + rt.half);
    // The ":0:" after the number keeps input 1 from matching input 10, and "h264" keeps out the
    // output stream, which is also numbered from 0.
    std::string tag = "Stream #" + std::to_string(n) + ":0: Video: h264";
    size_t at = log.find(tag);
    ASSERT_NE(at, std::string::npos) << log;
    std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(vxtest::contains(line, ", " + std::to_string(m.width) + "x" + std::to_string(m.height) + " [SAR 1:1 "))
        << line;
    // The rate with two decimals, as ffmpeg prints it.
    size_t tbr = line.find(" tbr");
    ASSERT_NE(tbr, std::string::npos) << line;
    // The search runs back from the last digit to the space before the number, so ", 12.50 tbr"
    // yields 12.5.
    double shown = std::atof(line.c_str() + line.rfind(' ', tbr - 1) + 1);
    unsigned num = 0, den = 1;
    ASSERT_EQ(sscanf(rt.half, "%u/%u", &num, &den), 2);
    // Rounding to two decimals is off by up to 0.005: 15000/1001 is 14.98501 and prints as 14.99.
    EXPECT_NEAR(shown, static_cast<double>(num) / den, 0.0051) << line;
  }
  size_t pictures = 0;
  static char const kYmax[] = "lavfi.signalstats.YMAX=";
  // The value starts right after the key; sizeof counts the terminating zero, hence the - 1 below.
  for (size_t at = log.find(kYmax); at != std::string::npos; at = log.find(kYmax, at + 1), ++pictures)
    EXPECT_EQ(std::atoi(log.c_str() + at + sizeof kYmax - 1), 16) << "picture " << pictures;
  // Without this count the loop above would pass on a log with no pictures; two frames per file
  // are expected.
  EXPECT_EQ(pictures, 2 * paths.size()) << log;
}

}  // namespace avcesblack_test
