// Copies of intra AVC streams made by ffmpeg into new raw AVC files, through
// the public writer operations: x264's High 4:2:2 Intra (with and without
// slices), which is not AVC-Intra, and x264's AVC-Intra classes 50, 100 and
// 200. Each copy must probe and decode (ffmpeg's per-frame MD5) as its
// source does. A recording whose frame is refused leaves no file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avcmedia_testutil.h"
#include "codecrw_testutil.h"
#include "codecs/avc/avcimodes.h"

namespace avcintracopy_test {

// What ffprobe says of the stream and its packets: the fields a decoder
// cares for, then every packet's size and flags.
std::string probeOf(std::string const& path) {
  return vxtest::run("ffprobe -v error -show_entries "
                     "stream=codec_name,profile,level,width,height,pix_fmt,field_order,r_frame_rate,has_b_frames"
                     " -show_entries packet=size,flags -of csv=p=0 '" + path + "' 2>&1");
}

// ffmpeg's MD5 of every decoded frame (the header lines left out).
std::string decodeOf(std::string const& path) {
  std::string out;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -f framemd5 - 2>&1")))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

struct AvcIntraCopyTest : ::testing::Test {
  void SetUp() override {
    if (!avcmediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  }
  vxtest::TempDir dir;
};

TEST_F(AvcIntraCopyTest, CopiesProbeAndDecodeAsTheirSources) {
  struct Row {
    char const* name;
    char const* size;
    char const* rate;
    char const* extra;
    // Whether the copy is the source byte for byte (a stream in the fixed
    // AVC-Intra layout whose every frame carries its parameter sets).
    bool identical;
  } const rows[] = {
      {"x264_422intra_1080p", "1920x1080", "25", "-pix_fmt yuv422p10le -profile:v high422 -x264-params keyint=1:qp=2",
       true},
      {"x264_422intra_1080i_slices", "1920x1080", "25",
       "-pix_fmt yuv422p10le -profile:v high422 -flags +ildct+ilme -x264-params keyint=1:qp=2:slices=4", true},
      {"avci50_1080p25", "1440x1080", "25", "-pix_fmt yuv420p10le -x264-params avcintra-class=50", true},
      {"avci100_1080p25", "1920x1080", "25", "-pix_fmt yuv422p10le -x264-params avcintra-class=100", true},
      {"avci200_1080p2997", "1920x1080", "30000/1001", "-pix_fmt yuv422p10le -x264-params avcintra-class=200", true},
  };
  std::vector<avcmediatest::Encode> encodes;
  for (Row const& row : rows) encodes.push_back({row.name, row.size, row.rate, "0.08", row.extra, "testsrc2"});
  std::vector<std::string> paths = avcmediatest::x264(dir, encodes);
  ASSERT_EQ(paths.size(), std::size(rows));
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string const& source = paths[i];
    ASSERT_TRUE(vxtest::fileExists(source)) << "ffmpeg made no " << rows[i].name;
    std::string copy = dir / (std::string(rows[i].name) + "_copy.h264");
    ASSERT_EQ(codecrw::copyMovie(source, copy, fileTypeAvc, 1), "");
    ASSERT_TRUE(vxtest::fileExists(copy));
    std::string probed = probeOf(source);
    ASSERT_FALSE(probed.empty());
    EXPECT_EQ(probeOf(copy), probed);
    std::string decoded = decodeOf(source);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decodeOf(copy), decoded);
    if (rows[i].identical) {
      EXPECT_TRUE(vxtest::readFile(copy) == vxtest::readFile(source));
    }
  }
}

// A writer set up for AVC-Intra 100 at 1080p29.97 is given a frame of no
// AVC-Intra size: the write is refused, and stopping the recording removes
// the file rather than leave it empty or with a hole.
TEST_F(AvcIntraCopyTest, RefusedFrameLeavesNoFile) {
  std::string path = dir / "refused.h264";
  {
    OpResult r;
    avcmediatest::Movie w(AvcMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeAvc, true,
                                                      BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    ASSERT_TRUE(AvcMediaClipDesc::initVideo(p, encodingAvc, videoRate2997));
    p.width = 1920;
    p.height = 1080;
    p.vscan = scanProgressive;
    p.bitrate = 111000000;
    p.sequenceCoding = sequenceIntra;
    OpResult made;
    ASSERT_NE(w->createTrack(p, made), nullptr);
    ASSERT_NE(w.track().createClip(p, made), nullptr);
    ASSERT_NE(w.lookup().getAvciBufHandler(), nullptr);
    std::string frame(5000, 'x');
    MediaSampleInMovie where;
    OpResult added;
    ASSERT_TRUE(w.track().addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 14, 5000)), where, added));
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), 5000);
    OpResult written = w->vsWrite(where, buf);
    EXPECT_FALSE(written.success());
    EXPECT_NE(codecrw::why(written).find("cannot be prepared"), std::string::npos);
    OpResult stopped = w->setRecording(false);
    EXPECT_NE(codecrw::why(stopped).find("removed"), std::string::npos);
  }
  EXPECT_FALSE(vxtest::fileExists(path));
}

}  // namespace avcintracopy_test
