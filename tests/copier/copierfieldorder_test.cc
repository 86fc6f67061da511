// MPEG-2 copies into MXF keep the order of the source's fields: interlaced
// pictures are pairs of fields, top or bottom first (525-line material is
// often bottom first), and the copy's descriptor says the order its
// essence has, as ffprobe reads it, with the source's pictures and sound:
// D-10 (IMX) in its own style, long-GOP MPEG-2 in OP-1a, and progressive
// pictures, whose descriptor names no order.
#include <gtest/gtest.h>

#include <string>

#include "copier_testutil.h"
#include "vxtest.h"

namespace copierfieldorder_test {

struct FieldOrderRow {
  char const* name;
  char const* raster;   // lavfi's size:rate
  char const* picture;  // ffmpeg's picture and wrapper arguments, -top last but its value
  char const* top;      // -top: 1 top field first, 0 bottom first
  char const* order;    // ffprobe's field order of the source
};

#define VX_D10_ARGS(rate, buffer)                                                                              \
  "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v " rate " -minrate " rate " -maxrate " rate " -bufsize " buffer \
  " -rc_init_occupancy " buffer " -flags +ildct+ilme -c:a pcm_s16le -ac 4 -f mxf_d10 -d10_channelcount 4 -top"
#define VX_OP1A_ARGS "-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -g 12 -bf 2 -flags +ildct+ilme -c:a pcm_s16le -f mxf -top"

FieldOrderRow const kFieldOrderRows[] = {
    {"d10_525_bottom_first", "720x512:rate=30000/1001", VX_D10_ARGS("30M", "1200000"), "0", "tb"},
    {"d10_525_top_first", "720x512:rate=30000/1001", VX_D10_ARGS("30M", "1200000"), "1", "tt"},
    {"d10_625_top_first", "720x608:rate=25", VX_D10_ARGS("50M", "2000000"), "1", "tt"},
    {"d10_625_bottom_first", "720x608:rate=25", VX_D10_ARGS("50M", "2000000"), "0", "tb"},
    {"op1a_576i_bottom_first", "720x576:rate=25", VX_OP1A_ARGS, "0", "tb"},
    {"op1a_480i_bottom_first", "720x480:rate=30000/1001", VX_OP1A_ARGS, "0", "tb"},
    {"op1a_1080i_top_first", "1920x1080:rate=25", VX_OP1A_ARGS, "1", "tt"},
    {"op1a_576p", "720x576:rate=25", "-c:v mpeg2video -pix_fmt yuv422p -b:v 8M -g 12 -bf 2 -c:a pcm_s16le -f mxf -top",
     "-1", "progressive"},
};

#undef VX_OP1A_ARGS
#undef VX_D10_ARGS

class CopierFieldOrder : public ::testing::TestWithParam<FieldOrderRow> {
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

TEST_P(CopierFieldOrder, TheCopyStatesTheFieldOrderItsPicturesHave) {
  FieldOrderRow const& r = GetParam();
  std::string const source = dir / (std::string(r.name) + ".mxf"), copy = dir / "copy.mxf";
  std::string const made = vxtest::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + r.raster +
                                       " -f lavfi -i sine=sample_rate=48000 -t 0.4 " + r.picture + " " + r.top + " '" +
                                       source + "' 2>&1");
  ASSERT_TRUE(vxtest::fileExists(source)) << made;
  std::string const order = fieldOrder(source);
  // ffmpeg's own file states the order it was told.
  ASSERT_EQ(std::string(r.order) + "\n", order);
  ASSERT_EQ("", copiertest::copyWhole(source, copy));
  EXPECT_EQ(order, fieldOrder(copy));
  EXPECT_EQ(decodedHashes(source), decodedHashes(copy));
}

INSTANTIATE_TEST_SUITE_P(Rows, CopierFieldOrder, ::testing::ValuesIn(kFieldOrderRows),
                         [](::testing::TestParamInfo<FieldOrderRow> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace copierfieldorder_test
