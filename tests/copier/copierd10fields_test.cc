// D-10 (IMX) copies keep the order of the source's fields: the pictures
// are pairs of fields, top or bottom first (525-line material is often
// bottom first), and the copy's descriptor says the order its essence has,
// as ffprobe reads it, with the source's pictures and sound.
#include <gtest/gtest.h>

#include <string>

#include "copier_testutil.h"
#include "vxtest.h"

namespace copierd10fields_test {

struct D10Fields {
  char const* name;
  char const* raster;  // lavfi's size:rate
  char const* rate;    // the bit rate, whose frames are whole bytes at the picture rate
  char const* top;     // ffmpeg's -top: 1 top field first, 0 bottom first
};

D10Fields const kD10Fields[] = {
    {"d10_525_bottom_first", "720x512:rate=30000/1001", "30M", "0"},
    {"d10_525_top_first", "720x512:rate=30000/1001", "30M", "1"},
    {"d10_625_top_first", "720x608:rate=25", "50M", "1"},
    {"d10_625_bottom_first", "720x608:rate=25", "50M", "0"},
};

class CopierD10Fields : public ::testing::TestWithParam<D10Fields> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

std::string fieldOrder(std::string const& path) {
  return vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=field_order -of default=nw=1:nk=1 '" +
                     path + "' 2>&1");
}

std::string decodedHashes(std::string const& path) {
  return vxtest::run("ffmpeg -nostdin -v error -i '" + path +
                     "' -map 0 -c:a pcm_s32le -f streamhash -hash md5 - 2>&1");
}

TEST_P(CopierD10Fields, TheCopyStatesTheFieldOrderItsPicturesHave) {
  D10Fields const& d = GetParam();
  std::string const source = dir / (std::string(d.name) + ".mxf"), copy = dir / "copy.mxf";
  std::string const buffer = std::string(d.rate) == "30M" ? "1200000" : "2000000";
  std::string const made = vxtest::run(
      std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + d.raster +
      " -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v " + d.rate +
      " -minrate " + d.rate + " -maxrate " + d.rate + " -bufsize " + buffer + " -rc_init_occupancy " + buffer +
      " -flags +ildct+ilme -top " + d.top + " -c:a pcm_s16le -ac 4 -f mxf_d10 -d10_channelcount 4 '" + source +
      "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(source)) << made;
  std::string const order = fieldOrder(source);
  // ffmpeg's own D-10 file states the order it was told.
  ASSERT_EQ(std::string(d.top) == "1" ? "tt\n" : "tb\n", order);
  ASSERT_EQ("", copiertest::copyWhole(source, copy));
  EXPECT_EQ(order, fieldOrder(copy));
  EXPECT_EQ(decodedHashes(source), decodedHashes(copy));
}

INSTANTIATE_TEST_SUITE_P(Rasters, CopierD10Fields, ::testing::ValuesIn(kD10Fields),
                         [](::testing::TestParamInfo<D10Fields> const& info) { return std::string(info.param.name); });

}  // namespace copierd10fields_test
