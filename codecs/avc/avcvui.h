// The VUI (ISO/IEC 14496-10 Annex E.1.1) and HRD (E.1.2) records of a
// sequence parameter set, one pair of records for both readers of it: the
// access-unit editor (SpsMessage) reads them from a BitDecoder and writes
// them back, the indexing parser (AvcParse::Seq_parameter_set_rbsp, which
// names them AvcParse::Vui_parameters and AvcParse::Hrd_parameters) reads
// them from a DynamicBcp. The fields are the editor's syntax elements
// (codecs/avc/avcsyntax.h); each read keeps its reader's handling of bad codes:
//   - the editor warns about a refused Exp-Golomb code and reads on; an HRD
//     with cpb_cnt_minus1 of 32 or more gives back the reader's look-ahead
//     (the next read starts at the next byte boundary);
//   - the parser drains its DynamicBcp on a refused code and on such an HRD
//     (every later read meets zero bits), and traces each record under
//     "avcHdrFields".
// A decode overwrites what the present VUI carries and keeps every other
// field, so readers look at a field only under the flags that govern it.
#pragma once

#include <cstdint>

#include "codecs/avc/avcsyntax.h"
#include "foundation/autoptr.h"

class DynamicBcp;

class Hrd_parameters {
public:
  static constexpr unsigned kMaxSchedules = 32;

  struct Bit_rate_sched {
    DataElem_ue<uint32_t, 0> bit_rate_value_minus1;
    DataElem_ue<uint32_t, 0> cpb_size_value_minus1;
    DataElem<1, bool, false> cbr_flag;
  };

  // False for cpb_cnt_minus1 of 32 or more: nothing after the two scales
  // is read then.
  bool decode(BitDecoder& r);
  void decode(DynamicBcp& bcp);
  // False, after cpb_cnt_minus1 and the scales, for cpb_cnt_minus1 above 31.
  bool encode(BitEncoder& w);
  // The bits encode writes; for cpb_cnt_minus1 above 31 the four delay
  // lengths (20 bits) are counted although encode stops before them.
  uint32_t nBits() const;

  // Whether the schedules were read: cpb_cnt_minus1 below 32.
  bool hasSchedules() const { return cpb_cnt_minus1 < kMaxSchedules; }
  // Schedule i of the ones read, or null.
  Bit_rate_sched const* getSchedule(unsigned i) const;
  // BitRate of schedule i in bits per second; 0 when that schedule was not
  // read.
  uint32_t bitRate(unsigned i) const;
  AutoPtr<char> toString() const;

  DataElem_ue<uint8_t, 255> cpb_cnt_minus1;
  DataElem<4, uint8_t, 0> bit_rate_scale;
  DataElem<4, uint8_t, 0> cpb_size_scale;
  Bit_rate_sched schedules[kMaxSchedules];
  DataElem<5, uint8_t, 0> initial_cpb_removal_delay_length_minus1;
  DataElem<5, uint8_t, 0> cpb_removal_delay_length_minus1;
  DataElem<5, uint8_t, 0> dpb_output_delay_length_minus1;
  DataElem<5, uint8_t, 0> time_offset_length;

private:
  // Hands each element present to op in syntax order (the HRD records to
  // op as a whole); false where op ends the walk at too many schedules.
  template <class Self, class Op> static bool walk(Self& self, Op& op);
};

class Vui_parameters {
public:
  // Always true; the HRD results are not looked at.
  bool decode(BitDecoder& r);
  void decode(DynamicBcp& bcp);
  bool encode(BitEncoder& w);
  uint32_t nBits() const;
  AutoPtr<char> toString() const;

  // Timing information present with these values; returns the timing flag.
  bool Set_TimingInfo(unsigned numUnitsInTick, unsigned timeScale, bool fixedFrameRate);
  // Aspect ratio information present (flag 1) with these values; returns
  // whether the aspect flag is non-zero.
  bool Set_AspectRatioInfo(Aspect_ratio_idc idc, unsigned short sarWidth, unsigned short sarHeight);

  // 255 until decoded or set; any non-zero value opens aspect_ratio_idc.
  DataElem<1, uint8_t, 255> aspect_ratio_info_present_flag;
  DataElem<8, Aspect_ratio_idc, aspectRatioUnspecified> aspect_ratio_idc;
  DataElem<16, uint16_t, 0> sar_width;
  DataElem<16, uint16_t, 0> sar_height;
  DataElem<1, bool, false> overscan_info_present_flag;
  DataElem<1, bool, false> overscan_appropriate_flag;
  DataElem<1, bool, false> video_signal_type_present_flag;
  DataElem<3, Video_format, videoFormatNone> video_format;
  DataElem<1, bool, false> video_full_range_flag;
  DataElem<1, bool, false> colour_description_present_flag;
  DataElem<8, uint8_t, 0> colour_primaries;
  DataElem<8, uint8_t, 0> transfer_characteristics;
  DataElem<8, uint8_t, 0> matrix_coefficients;
  DataElem<1, bool, false> chroma_loc_info_present_flag;
  DataElem_ue<uint32_t, 0> chroma_sample_loc_type_top_field;
  DataElem_ue<uint32_t, 0> chroma_sample_loc_type_bottom_field;
  DataElem<1, bool, false> timing_info_present_flag;
  DataElem<32, uint32_t, 0> num_units_in_tick;
  DataElem<32, uint32_t, 0> time_scale;
  DataElem<1, bool, false> fixed_frame_rate_flag;
  DataElem<1, bool, false> nal_hrd_parameters_present_flag;
  Hrd_parameters nal_hrd_parameters;
  DataElem<1, bool, false> vcl_hrd_parameters_present_flag;
  Hrd_parameters vcl_hrd_parameters;
  DataElem<1, bool, false> low_delay_hrd_flag;
  DataElem<1, bool, false> pic_struct_present_flag;
  DataElem<1, bool, false> bitstream_restriction_flag;
  DataElem<1, bool, false> motion_vectors_over_pic_boundaries_flag;
  DataElem_ue<uint32_t, 0> max_bytes_per_pic_denom;
  DataElem_ue<uint32_t, 0> max_bits_per_mb_denom;
  DataElem_ue<uint32_t, 0> log2_max_mv_length_horizontal;
  DataElem_ue<uint32_t, 0> log2_max_mv_length_vertical;
  DataElem_ue<uint32_t, 0> num_reorder_frames;
  DataElem_ue<uint32_t, 0> max_dec_frame_buffering;

private:
  template <class Self, class Op> static void walk(Self& self, Op& op);
};
