// The AVC indexing parser against ffmpeg: for x264 streams of every kind,
// every field the parser stores equals what "-bsf:v trace_headers" prints,
// and the SPS of every AVC-Intra library entry is the one of its row.
#include <gtest/gtest.h>

#include "avc_test_util.h"
#include "codecs/avc/avcilibrary.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcslice.h"
#include "vxtest.h"
#include "audio/zlibmanager.h"

namespace avcffmpeg_test {

using namespace AvcParse;
// The access-unit editor has global classes of these names.
using AvcParse::Hrd_parameters;
using AvcParse::Vui_parameters;
using avctest::Bytes;
using avctest::Stream;
using avctest::TraceUnit;

// The default stands for a field that the trace does not contain. With -1 an absent field fails
// against a nonnegative value; other defaults give the value the record must hold when the syntax
// leaves the field out.
void expectField(TraceUnit const& u, char const* name, long long ours, long long def) {
  EXPECT_EQ(ours, u.get(name, def)) << u.title << ": " << name;
}

// The scaling lists the trace's deltas give (the standard's recurrence):
// eight, or twelve for 4:4:4.
void expectScalingLists(Seq_parameter_set_rbsp const& sps, TraceUnit const& u) {
  // The position in the trace moves forward through all lists, so the deltas found after a flag
  // belong to that list.
  size_t f = 0;
  ASSERT_EQ(sps.getNumScalingLists8x8(), sps.chroma_format_idc.get() == chroma444Idc ? 6u : 2u);
  for (unsigned i = 0; i < 6 + sps.getNumScalingLists8x8(); ++i) {
    std::string flag = "seq_scaling_list_present_flag[" + std::to_string(i) + "]";
    while (f < u.fields.size() && u.fields[f].first != flag) ++f;
    ASSERT_LT(f, u.fields.size()) << flag;
    bool present = u.fields[f++].second != 0;
    // Lists 0 to 5 are 4x4 with 16 entries; the later ones are 8x8 with 64, stored in an array of
    // their own that starts again at index 0.
    unsigned n = i < 6 ? 16 : 64;
    int32_t const* ours = i < 6 ? sps.getScalingLists4x4()[i].entries : sps.getScalingLists8x8()[i - 6].entries;
    int last = 8, next = 8;
    for (unsigned j = 0; j < n; ++j) {
      // For a list that is not present the parser must leave zeros, not the fallback or flat
      // values a decoder would use.
      int want = 0;
      if (present) {
        // Once next is 0 the stream carries no more deltas for this list, so none may be taken
        // from the trace; the remaining entries repeat last.
        if (next != 0) {
          ASSERT_TRUE(f < u.fields.size() && u.fields[f].first.rfind("delta_scale", 0) == 0) << flag << " " << j;
          // Adding 256 keeps the remainder nonnegative. From last 8, a delta of -2 gives 6, and a
          // delta of -10 gives 254.
          next = (last + static_cast<int>(u.fields[f++].second) + 256) % 256;
        }
        // If the first delta is -8, next becomes 0 and all entries of the list are 8.
        want = next == 0 ? last : next;
        last = want;
      }
      // Entries are compared in the order they are coded, without any scan reordering.
      EXPECT_EQ(ours[j], want) << flag << " entry " << j;
    }
  }
}

// Compares one HRD with the k-th set of HRD fields of the trace.
void expectHrd(Hrd_parameters const& hrd, TraceUnit const& u, size_t k) {
  // The NAL and the VCL parameters use the same field names, so the trace holds several values per
  // name and k picks the set. The assertion guards the indexing below.
  ASSERT_GT(u.all("cpb_cnt_minus1").size(), k);
  EXPECT_EQ(hrd.cpb_cnt_minus1.get(), u.all("cpb_cnt_minus1")[k]);
  EXPECT_EQ(hrd.bit_rate_scale.get(), u.all("bit_rate_scale")[k]);
  // The count is stored minus one, so the loop includes its upper bound: a stored 0 still means
  // one schedule.
  for (unsigned i = 0; i <= hrd.cpb_cnt_minus1.get(); ++i) {
    std::string idx = "[" + std::to_string(i) + "]";
    ASSERT_NE(hrd.getSchedule(i), nullptr);
    EXPECT_EQ(hrd.getSchedule(i)->bit_rate_value_minus1.get(), u.all("bit_rate_value_minus1" + idx)[k]);
    EXPECT_EQ(hrd.getSchedule(i)->cpb_size_value_minus1.get(), u.all("cpb_size_value_minus1" + idx)[k]);
  }
}

// The conditions follow the SPS syntax: a field is looked up where its controlling flag says it
// was coded. Fields that depend on the profile are compared without a condition, using their
// inferred values as defaults.
void expectSps(Seq_parameter_set_rbsp const& sps, TraceUnit const& u) {
  expectField(u, "profile_idc", sps.profile_idc.get(), -1);
  expectField(u, "constraint_set3_flag", sps.constraint_set3_flag.get(), -1);
  expectField(u, "level_idc", sps.level_idc.get(), -1);
  expectField(u, "seq_parameter_set_id", sps.seq_parameter_set_id.get(), -1);
  // Profiles that do not code this field imply 4:2:0, which is 1; the bit depths and the matrix
  // flag below default to 0 in the same way.
  expectField(u, "chroma_format_idc", sps.chroma_format_idc.get(), 1);
  expectField(u, "bit_depth_luma_minus8", sps.bit_depth_luma_minus8.get(), 0);
  expectField(u, "bit_depth_chroma_minus8", sps.bit_depth_chroma_minus8.get(), 0);
  expectField(u, "seq_scaling_matrix_present_flag", sps.seq_scaling_matrix_present_flag.get(), 0);
  if (sps.seq_scaling_matrix_present_flag.get()) expectScalingLists(sps, u);
  expectField(u, "log2_max_frame_num_minus4", sps.log2_max_frame_num_minus4.get(), -1);
  expectField(u, "pic_order_cnt_type", sps.pic_order_cnt_type.get(), -1);
  if (sps.pic_order_cnt_type.get() == 0)
    expectField(u, "log2_max_pic_order_cnt_lsb_minus4", sps.log2_max_pic_order_cnt_lsb_minus4.get(), -1);
  if (sps.pic_order_cnt_type.get() == 1) {
    expectField(u, "delta_pic_order_always_zero_flag", sps.delta_pic_order_always_zero_flag.get(), -1);
    // The stored value is read as a signed byte. The default is -1000 because -1 is a legitimate
    // offset and would hide a missing field.
    expectField(u, "offset_for_non_ref_pic", static_cast<int8_t>(sps.offset_for_non_ref_pic.get()), -1000);
    expectField(u, "num_ref_frames_in_pic_order_cnt_cycle", sps.num_ref_frames_in_pic_order_cnt_cycle.get(), -1);
  }
  expectField(u, "max_num_ref_frames", sps.num_ref_frames.get(), -1);
  expectField(u, "pic_width_in_mbs_minus1", sps.pic_width_in_mbs_minus1.get(), -1);
  expectField(u, "pic_height_in_map_units_minus1", sps.pic_height_in_map_units_minus1.get(), -1);
  expectField(u, "frame_mbs_only_flag", sps.frame_mbs_only_flag.get(), -1);
  if (!sps.frame_mbs_only_flag.get())
    expectField(u, "mb_adaptive_frame_field_flag", sps.mb_adaptive_frame_field_flag.get(), -1);
  expectField(u, "frame_cropping_flag", sps.frame_cropping_flag.get(), -1);
  if (sps.frame_cropping_flag.get()) {
    expectField(u, "frame_crop_left_offset", sps.frame_crop_left_offset.get(), -1);
    expectField(u, "frame_crop_right_offset", sps.frame_crop_right_offset.get(), -1);
    expectField(u, "frame_crop_top_offset", sps.frame_crop_top_offset.get(), -1);
    expectField(u, "frame_crop_bottom_offset", sps.frame_crop_bottom_offset.get(), -1);
  }
  expectField(u, "vui_parameters_present_flag", sps.vui_parameters_present_flag.get(), -1);
  // Without VUI the trace has none of the fields below, and their -1 defaults would fail.
  if (!sps.vui_parameters_present_flag.get()) return;
  Vui_parameters const& v = sps.vui;
  expectField(u, "aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag.get(), -1);
  if (v.aspect_ratio_info_present_flag.get()) expectField(u, "aspect_ratio_idc", v.aspect_ratio_idc.get(), -1);
  // This check is not nested under the presence flag. An idc left over from an earlier SPS in the
  // same record would therefore show up as a failure on the missing sar fields.
  if (v.aspect_ratio_idc.get() == aspectRatioExtendedSar) {
    expectField(u, "sar_width", v.sar_width.get(), -1);
    expectField(u, "sar_height", v.sar_height.get(), -1);
  }
  expectField(u, "overscan_info_present_flag", v.overscan_info_present_flag.get(), -1);
  expectField(u, "video_signal_type_present_flag", v.video_signal_type_present_flag.get(), -1);
  if (v.video_signal_type_present_flag.get()) {
    expectField(u, "video_format", v.video_format.get(), -1);
    expectField(u, "colour_description_present_flag", v.colour_description_present_flag.get(), -1);
  }
  expectField(u, "chroma_loc_info_present_flag", v.chroma_loc_info_present_flag.get(), -1);
  expectField(u, "timing_info_present_flag", v.timing_info_present_flag.get(), -1);
  if (v.timing_info_present_flag.get()) {
    expectField(u, "num_units_in_tick", v.num_units_in_tick.get(), -1);
    expectField(u, "time_scale", v.time_scale.get(), -1);
    expectField(u, "fixed_frame_rate_flag", v.fixed_frame_rate_flag.get(), -1);
  }
  expectField(u, "nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag.get(), -1);
  expectField(u, "vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag.get(), -1);
  // NAL parameters come first in the syntax. When both sets are present VCL is set 1; when it is
  // alone it is set 0.
  size_t k = 0;
  if (v.nal_hrd_parameters_present_flag.get()) {
    expectHrd(v.nal_hrd_parameters, u, k++);
    // The rate is taken from the last schedule, and element 0 is the NAL set because that is
    // printed first.
    long long value = u.all("bit_rate_value_minus1[" + std::to_string(v.nal_hrd_parameters.cpb_cnt_minus1.get()) + "]")[0];
    // The coded rate is in units of 64 bits per second, scaled by powers of two. A value of 15624
    // with scale 0 gives 15625 << 6, or 1000000.
    EXPECT_EQ(sps.maxNALBitrate(), static_cast<uint32_t>((value + 1) << (6 + u.get("bit_rate_scale"))));
  }
  if (v.vcl_hrd_parameters_present_flag.get()) expectHrd(v.vcl_hrd_parameters, u, k);
  // The flag is coded once after both sets, if at least one of them is present.
  if (v.nal_hrd_parameters_present_flag.get() || v.vcl_hrd_parameters_present_flag.get())
    expectField(u, "low_delay_hrd_flag", v.low_delay_hrd_flag.get(), -1);
  expectField(u, "pic_struct_present_flag", v.pic_struct_present_flag.get(), -1);
  expectField(u, "bitstream_restriction_flag", v.bitstream_restriction_flag.get(), -1);
  if (v.bitstream_restriction_flag.get())
    expectField(u, "max_bytes_per_pic_denom", v.max_bytes_per_pic_denom.get(), -1);
}

void expectPps(Pic_parameter_set_rbsp const& pps, TraceUnit const& u) {
  expectField(u, "pic_parameter_set_id", pps.pic_parameter_set_id.get(), -1);
  expectField(u, "seq_parameter_set_id", pps.seq_parameter_set_id.get(), -1);
  expectField(u, "entropy_coding_mode_flag", pps.entropy_coding_mode_flag.get(), -1);
  // The record uses the older name of this field and the trace the newer one; they are the same
  // bit.
  expectField(u, "bottom_field_pic_order_in_frame_present_flag", pps.pic_order_present_flag.get(), -1);
  expectField(u, "num_slice_groups_minus1", pps.num_slice_groups_minus1.get(), -1);
}

// The defaults here are the values that a reset header keeps for fields that were not coded, so
// the caller must reset the record before decoding.
void expectSlice(Slice_header const& sh, TraceUnit const& u) {
  expectField(u, "first_mb_in_slice", sh.first_mb_in_slice.get(), -1);
  expectField(u, "slice_type", sh.slice_type.get(), -1);
  expectField(u, "pic_parameter_set_id", sh.pic_parameter_set_id.get(), -1);
  expectField(u, "frame_num", sh.frame_num.get(), -1);
  expectField(u, "field_pic_flag", sh.field_pic_flag.get(), 0);
  expectField(u, "bottom_field_flag", sh.bottom_field_flag.get(), 0);
  // The field is coded for IDR slices alone; in other slices the record keeps 65535.
  expectField(u, "idr_pic_id", sh.idr_pic_id.get(), 65535);
  expectField(u, "pic_order_cnt_lsb", sh.pic_order_cnt_lsb.get(), 0);
  // For the three deltas the record uses -1 to mean not coded.
  expectField(u, "delta_pic_order_cnt_bottom", sh.delta_pic_order_cnt_bottom.get(), -1);
  expectField(u, "delta_pic_order_cnt[0]", sh.delta_pic_order_cnt[0].get(), -1);
  expectField(u, "delta_pic_order_cnt[1]", sh.delta_pic_order_cnt[1].get(), -1);
}

// Walks the stream as the sample index does (slices through their first 20
// bytes) and compares every SPS, PPS and slice header with its trace (the
// stream's units of those kinds, avctest::traceEach), in order; nSps counts
// the parameter sets.
void compareWithTrace(std::string const& path, std::vector<TraceUnit> const& trace,
                      std::vector<std::string> const& mustSee, unsigned* nSps = nullptr) {
  // If an encoder option had no effect, the comparison could pass without touching the syntax the
  // stream was made for. This check makes that visible.
  for (std::string const& name : mustSee) {
    bool seen = false;
    for (TraceUnit const& u : trace) seen = seen || u.has(name);
    EXPECT_TRUE(seen) << name << " is not in the stream";
  }
  Bytes data = avctest::readBytes(path);
  // An end-of-stream NAL unit, so that the last slice has a prefix after it.
  data.insert(data.end(), {0x00, 0x00, 0x00, 0x01, 0x0B});
  Stream s(data);
  Nal_unit nal;
  // The parameter set records are reused for the whole stream, so decoding must also clear what an
  // earlier unit left in them. Slices are decoded with the latest SPS and PPS.
  Seq_parameter_set_rbsp sps;
  Pic_parameter_set_rbsp pps;
  Slice_header sh;
  size_t t = 0;
  unsigned spsCount = 0;
  vxtest::LogCapture log;
  while (nextStartCodePrefix(s.bcp(), 1)) {
    nal.decode(s.bcp());
    unsigned type = nal.nal_unit_type.get();
    char const* title = type == 7 ? "Sequence Parameter Set" : type == 8 ? "Picture Parameter Set"
                        : type == 1 || type == 5 ? "Slice Header" : nullptr;
    // Other unit types, such as SEI and delimiters, have no entry in the trace and must not
    // advance t.
    if (!title) continue;
    Nal_unit::Payload p;
    // A length of 0 lets the payload run to the next start code, which is why the stream needs a
    // unit after its last slice. A limit of 0 sets no maximum for parameter sets.
    ASSERT_TRUE(nal.getPayload(s.bcp(), p, 0, type == 1 || type == 5 ? 20 : 0));
    // Finding more units than ffmpeg did must stop here, before the trace is indexed past its end.
    ASSERT_LT(t, trace.size());
    TraceUnit const& u = trace[t++];
    ASSERT_EQ(u.title, title) << "unit " << t;
    SCOPED_TRACE("unit " + std::to_string(t) + ", " + title);
    if (type == 7) {
      sps.decode(p);
      ++spsCount;
      expectSps(sps, u);
    } else if (type == 8) {
      pps.decode(p);
      expectPps(pps, u);
    } else {
      // Without the reset, fields absent from this slice would keep the values of the previous one
      // and miss the defaults in expectSlice.
      sh.reset();
      sh.decode(p, sps, pps, nal);
      expectSlice(sh, u);
    }
  }
  // Catches the opposite case, units that ffmpeg saw and this walk missed.
  EXPECT_EQ(t, trace.size());
  EXPECT_EQ(log.text(), "");   // no field failed
  if (nSps) *nSps = spsCount;
}

// All streams are encoded in a single ffmpeg run and then traced together; after that each variant
// is compared on its own.
TEST(AvcFfmpegTest, X264StreamsFieldByField) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Variant {
    char const* name;
    char const* input;   // lavfi source
    char const* options;
    std::vector<std::string> mustSee;
  } const variants[] = {
      {"baseline", "testsrc=s=320x240:r=25:d=0.4", "-profile:v baseline", {}},
      {"main", "testsrc=s=320x240:r=25:d=0.4", "-profile:v main -bf 2", {}},
      {"high with B-frames", "testsrc=s=352x288:r=25:d=0.6", "-bf 3 -x264-params b-pyramid=none", {"slice_type"}},
      {"high 4:2:2 10-bit", "testsrc=s=320x240:r=25:d=0.4", "-pix_fmt yuv422p10le -profile:v high422",
       {"bit_depth_luma_minus8"}},
      {"high 4:4:4 predictive", "testsrc=s=320x240:r=25:d=0.4", "-pix_fmt yuv444p -bf 2",
       {"chroma_format_idc", "separate_colour_plane_flag"}},
      {"high 4:4:4 10-bit lossless", "testsrc=s=176x144:r=25:d=0.2", "-pix_fmt yuv444p10le -qp 0",
       {"qpprime_y_zero_transform_bypass_flag"}},
      {"AVC-Intra 100", "testsrc=s=1920x1080:r=25:d=0.08", "-pix_fmt yuv422p10le -avcintra-class 100",
       {"delta_scale[0]"}},
      {"NAL HRD", "testsrc=s=320x240:r=25:d=0.4", "-x264-params nal-hrd=vbr -b:v 1M -maxrate 1M -bufsize 1M",
       {"cpb_cnt_minus1"}},
      {"MBAFF", "testsrc=s=352x288:r=25:d=0.4", "-flags +ildct -x264-params interlaced=1 -bf 2",
       {"delta_pic_order_cnt_bottom", "mb_adaptive_frame_field_flag"}},
      {"3840 wide", "testsrc=s=3840x2160:r=25:d=0.04", "-preset ultrafast", {}},
  };
  vxtest::TempDir dir;
  std::string cmd = "ffmpeg -v error -nostdin -y";
  // All inputs go before the first output, so the input number equals the variant's index and can
  // be used in -map below.
  for (auto const& v : variants) cmd += std::string(" -f lavfi -i ") + v.input;
  // The 4:2:0 pixel format comes before the variant's options, so a -pix_fmt given there overrides
  // it.
  for (size_t i = 0; i < std::size(variants); ++i)
    cmd += " -map " + std::to_string(i) + " -threads 1 -c:v libx264 -pix_fmt yuv420p " + variants[i].options +
           " -f h264 '" + dir.path() + "/" + std::to_string(i) + ".h264'";
  // Error output is merged into the captured text and the log level is error, so an empty string
  // means that nothing was reported.
  ASSERT_EQ(avctest::run(cmd + " 2>&1"), "");
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(variants); ++i) paths.push_back(dir.path() + "/" + std::to_string(i) + ".h264");
  std::vector<std::vector<TraceUnit>> traces = avctest::traceEach(paths, dir / "joined.h264");
  ASSERT_EQ(traces.size(), paths.size());
  for (size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(variants[i].name);
    compareWithTrace(paths[i], traces[i], variants[i].mustSee);
  }
}

// The SPS of every library entry, through the parser and through
// trace_headers, is the one of its row.
TEST(AvcFfmpegTest, LibraryEntriesMatchTheirRows) {
  // Width and height are the picture size after cropping, and the rate is in frames per second,
  // not fields.
  struct Row {
    unsigned profile, level, chroma, width, height;
    bool interlaced;
    unsigned rateNum, rateDen;
  } const rows[AvciDataLibrary::kNumEntries] = {
      {110, 32, 1, 960, 720, false, 60000, 1001},   {110, 32, 1, 960, 720, false, 50, 1},
      {110, 40, 1, 1440, 1080, true, 30000, 1001},  {110, 40, 1, 1440, 1080, false, 30000, 1001},
      {110, 40, 1, 1440, 1080, true, 25, 1},        {110, 40, 1, 1440, 1080, false, 25, 1},
      {122, 41, 2, 1280, 720, false, 60000, 1001},  {122, 41, 2, 1280, 720, false, 50, 1},
      {122, 41, 2, 1920, 1080, true, 30000, 1001},  {122, 41, 2, 1920, 1080, false, 30000, 1001},
      {122, 41, 2, 1920, 1080, true, 25, 1},        {122, 41, 2, 1920, 1080, false, 25, 1},
  };
  AvciDataLibrary& library = AvciDataLibrary::instance();
  Bytes stream;   // each entry followed by the black frame of its mode
  for (unsigned i = 0; i < AvciDataLibrary::kNumEntries; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    Row const& r = rows[i];
    unsigned char const* entry = library.getGenericSPS_PPS_Data() + i * AvciDataLibrary::kEntrySize;
    Stream s(Bytes(entry, entry + AvciDataLibrary::kEntrySize));
    Nal_unit nal;
    std::vector<std::pair<long long, unsigned>> units;
    Seq_parameter_set_rbsp sps;
    while (nextStartCodePrefix(s.bcp(), 1)) {
      // The offset is that of the NAL header, just after the start code. The type is filled in
      // once the header has been decoded.
      units.emplace_back(s.bcp().getStreamOffset(0), 0);
      nal.decode(s.bcp());
      units.back().second = nal.nal_unit_type.get();
      Nal_unit::Payload p;
      if (units.back().second == 7 && nal.getPayload(s.bcp(), p, 0, 0)) sps.decode(p);
    }
    // Offsets count from the start of the entry. The delimiter takes bytes 0 to 5, so the SPS
    // header is at 6 + 4 = 10. The PPS and the filler unit have their start codes at 256 and 512,
    // which puts their headers at 260 and 516.
    EXPECT_EQ(units, (std::vector<std::pair<long long, unsigned>>{{4, 9}, {10, 7}, {260, 8}, {516, 12}}));
    // In binary 0x10 is 000 for the picture type, then the stop bit and padding.
    EXPECT_EQ(entry[5], 0x10);   // primary_pic_type 0 (I)
    // The filler unit has no filler bytes, just its trailing bits.
    EXPECT_EQ(entry[517], 0x80);
    EXPECT_EQ(sps.profile_idc.get(), r.profile);
    EXPECT_EQ(sps.level_idc.get(), r.level);
    EXPECT_TRUE(sps.constraint_set3_flag.get());
    EXPECT_EQ(sps.chroma_format_idc.get(), r.chroma);
    EXPECT_EQ(sps.bit_depth_luma_minus8.get() + 8, 10);
    EXPECT_TRUE(sps.seq_scaling_matrix_present_flag.get());
    EXPECT_EQ(sps.pic_order_cnt_type.get(), 0);
    // The streams are intra only, so no reference frames are needed.
    EXPECT_EQ(sps.num_ref_frames.get(), 0);
    ChromaDef const* c = getChromaDef(sps.chroma_format_idc.get());
    ASSERT_NE(c, nullptr);
    // In streams that may hold fields, a map unit covers two macroblock rows of the frame, and
    // vertical crop units double as well.
    unsigned fields = sps.frame_mbs_only_flag.get() ? 1 : 2;
    EXPECT_EQ((sps.pic_width_in_mbs_minus1.get() + 1u) * 16 -
                  c->subWidthC * (sps.frame_crop_left_offset.get() + sps.frame_crop_right_offset.get()),
              r.width);
    // For 1080 interlaced lines in 4:2:2, 34 map units give 2 * 34 * 16 = 1088 lines, and crop
    // offsets adding up to 4 remove 1 * 2 * 4 = 8.
    EXPECT_EQ(fields * (sps.pic_height_in_map_units_minus1.get() + 1u) * 16 -
                  c->subHeightC * fields * (sps.frame_crop_top_offset.get() + sps.frame_crop_bottom_offset.get()),
              r.height);
    EXPECT_EQ(!sps.frame_mbs_only_flag.get(), r.interlaced);
    EXPECT_TRUE(sps.vui.timing_info_present_flag.get() && sps.vui.fixed_frame_rate_flag.get());
    // Two ticks a frame.
    EXPECT_EQ(static_cast<unsigned long long>(sps.vui.time_scale.get()) * r.rateDen,
              2ull * sps.vui.num_units_in_tick.get() * r.rateNum);

    for (P2AvciMode const& m : c_P2AvciModes) {
      // A mode belongs to this entry if the library's own lookup, by scan type and unit size,
      // leads to it. Modes without a black frame cannot supply slices.
      if (!m.black || library.getSPS_PPS_TableIndex(m.scan, m.naluSize_withSPS_PPS()) != i) continue;
      Bytes frame(m.naluSize());
      ZlibManager z(static_cast<unsigned>(m.blackSize), m.black, m.naluSize(), frame.data());
      ASSERT_TRUE(z.inflate());
      stream.insert(stream.end(), entry, entry + AvciDataLibrary::kEntrySize);
      // The entry already opens the access unit with a six-byte delimiter unit, so the first six
      // bytes of the frame are left out.
      stream.insert(stream.end(), frame.begin() + 6, frame.end());
    }
  }
  // A plain return instead of a skip, because the row checks above have already run without
  // ffmpeg.
  if (!avctest::have("ffmpeg")) return;
  vxtest::TempDir dir;
  ASSERT_TRUE(avctest::writeBytes(dir / "entries.h264", stream));
  unsigned nSps = 0;
  compareWithTrace(dir / "entries.h264", avctest::traceEach({dir / "entries.h264"}, "")[0], {"delta_scale[0]"}, &nSps);
  // An entry for which no black frame was found would be missing from the stream and lower this
  // count.
  EXPECT_EQ(nSps, AvciDataLibrary::kNumEntries);
}

}  // namespace avcffmpeg_test
