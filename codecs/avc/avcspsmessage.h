// The access-unit editor's copy of one sequence parameter set (ISO/IEC
// 14496-10 clause 7.3.2.1) with its VUI (Annex E.1.1) and HRD (E.1.2), whose
// records it shares with the indexing parser (codecs/avc/avcvui.h).
//
// Each record is a flat structure of syntax elements (codecs/avc/avcsyntax.h)
// that decodes from the unescaped RBSP, encodes back and tells its coded
// size without writing. Where the records part from the standard:
//   - only profile_idc 100, 110, 122 and 144 open the chroma block;
//   - eight scaling-list flags are read, also for 4:4:4;
//   - most ue(v) fields are 8-bit values, so a code number above 126 is
//     refused (warning, default value); the picture width and height in
//     macroblocks are 16-bit, so UHD sizes read and write back correctly.
// A decode overwrites what the present SPS carries and keeps every other
// field, so readers look at a field only under the flags that govern it.
#pragma once

#include <cstdint>

#include "codecs/avc/avcsyntax.h"
#include "codecs/avc/avcvui.h"

class SpsMessage {
public:
  // A scaling list of N entries holding the reconstructed scale values in
  // the order read.
  template <unsigned N> class ScalingList {
  public:
    void decode(BitDecoder& r);
    // The default-matrix flag as the single delta_scale -8; otherwise the
    // deltas of every entry (a list that ended early in the input is written
    // out in full, which decodes to the same entries).
    void encode(BitEncoder& w);
    uint32_t nBits() const;
    // All entries 0; the flag is kept.
    void clear();

    bool useDefaultScalingMatrixFlag = false;
    int32_t entries[N] = {};
  };

  struct Rbsp_trailing_bits {
    // rbsp_stop_one_bit (a 0 is accepted), then the bits up to the byte
    // boundary are dropped whatever they hold.
    void decode(BitDecoder& r);

    DataElem<1, bool, true> rbsp_stop_one_bit;
    DataElem<1, bool, false> rbsp_alignment_zero_bit;
  };

  static constexpr unsigned kMaxRefFrameOffsets = 256;

  // Reads the RBSP from the reader's position; the result (true: malformed
  // elements do not fail it) becomes the validity flag.
  bool decode(BitDecoder& r);
  // profile_idc to the end of the VUI, without the trailing bits; true.
  bool encode(BitEncoder& w);
  // Bytes of the RBSP that encode and the trailing bits produce.
  unsigned size() const;
  bool isValid() const { return valid; }
  // Invalid; every value is kept.
  void reset() { valid = false; }

  // profile_idc 100, 110, 122 or 144.
  bool isHighProfile() const;

  bool valid = false;
  DataElem<8, Profile_idc, profileNone> profile_idc;
  DataElem<1, bool, false> constraint_set0_flag;
  DataElem<1, bool, false> constraint_set1_flag;
  DataElem<1, bool, false> constraint_set2_flag;
  DataElem<1, bool, false> constraint_set3_flag;
  DataElem<4, uint8_t, 0> reserved_zero_4bits;
  DataElem<8, uint8_t, 0> level_idc;
  DataElem_ue<uint8_t, 0> seq_parameter_set_id;
  DataElem_ue<Chroma_format_idc, chroma420Idc> chroma_format_idc;
  DataElem<1, bool, false> separate_colour_plane_flag;
  DataElem_ue<uint8_t, 0> bit_depth_luma_minus8;
  DataElem_ue<uint8_t, 0> bit_depth_chroma_minus8;
  DataElem<1, bool, false> qpprime_y_zero_transform_bypass_flag;
  DataElem<1, bool, false> seq_scaling_matrix_present_flag;
  DataElem<1, bool, false> seq_scaling_list_present_flag[16];
  ScalingList<16> scalingList4x4[8];
  ScalingList<64> scalingList8x8[2];
  DataElem_ue<uint8_t, 0> log2_max_frame_num_minus4;
  DataElem_ue<uint8_t, 0> pic_order_cnt_type;
  DataElem_ue<uint8_t, 0> log2_max_pic_order_cnt_lsb_minus4;
  DataElem<1, bool, false> delta_pic_order_always_zero_flag;
  DataElem_se<int8_t, 0> offset_for_non_ref_pic;
  DataElem_se<int8_t, 0> offset_for_top_to_bottom_field;
  DataElem_ue<uint8_t, 0> num_ref_frames_in_pic_order_cnt_cycle;
  DataElem_se<int32_t, 0> offset_for_ref_frame[kMaxRefFrameOffsets];
  DataElem_ue<uint8_t, 0> num_ref_frames;
  DataElem<1, bool, false> gaps_in_frame_num_value_allowed_flag;
  DataElem_ue<uint16_t, 0> pic_width_in_mbs_minus1;
  DataElem_ue<uint16_t, 0> pic_height_in_map_units_minus1;
  DataElem<1, bool, false> frame_mbs_only_flag;
  DataElem<1, bool, false> mb_adaptive_frame_field_flag;
  DataElem<1, bool, false> direct_8x8_inference_flag;
  DataElem<1, bool, false> frame_cropping_flag;
  DataElem_ue<uint32_t, 0> frame_crop_left_offset;
  DataElem_ue<uint32_t, 0> frame_crop_right_offset;
  DataElem_ue<uint32_t, 0> frame_crop_top_offset;
  DataElem_ue<uint32_t, 0> frame_crop_bottom_offset;
  DataElem<1, bool, false> vui_parameters_present_flag;
  Vui_parameters vui;
  Rbsp_trailing_bits trailing_bits;

private:
  // The bits of encode, without the trailing bits.
  uint32_t nBits() const;
};
