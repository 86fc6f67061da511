// Sequence and picture parameter sets as the AVC indexing parser reads
// them: only the fields the indexer and the clip need are stored, the rest
// are read and dropped. Every record reads from a Nal_unit::Payload
// positioned after the NAL header, in the syntax order of ISO/IEC 14496-10
// (7.3.2.1, 7.3.2.2, E.1.1, E.1.2).
//
// Records are decoded again and again into the same object (the sample
// index does so for every parameter set it meets): a field whose condition
// is false in this parameter set keeps the value of the previous decode, or
// its default. Callers test the governing flags first.
#pragma once

#include <cstdint>

#include "codecs/avc/avcelems.h"
#include "codecs/avc/avcvui.h"
#include "mediatypes.h"

namespace AvcParse {

// Whether an SPS of this profile carries chroma_format_idc, the bit depths
// and the scaling matrix (the High family and the profiles built on it).
bool hasHighBranch(Profile_idc p);

// scaling_list() of 16 or 64 entries, in the order read.
template <unsigned N> class ScalingList {
public:
  ScalingList() : useDefaultScalingMatrixFlag(0) {
    for (unsigned i = 0; i < N; ++i) entries[i] = 0;
  }
  void decode(DynamicBcp& bcp);
  // Entries to 0; the flag stays.
  void clear() {
    for (unsigned i = 0; i < N; ++i) entries[i] = 0;
  }
  static unsigned size() { return N; }

  uint8_t useDefaultScalingMatrixFlag;
  int32_t entries[N];
};

// The VUI and HRD records are the editor's (codecs/avc/avcvui.h), read here
// through the parser's elements.
using ::Hrd_parameters;
using ::Vui_parameters;

class Seq_parameter_set_rbsp {
public:
  typedef ScalingList<16> ScalingList4x4;
  typedef ScalingList<64> ScalingList8x8;

  Seq_parameter_set_rbsp() {}
  ~Seq_parameter_set_rbsp() { freeScalingLists(); }
  Seq_parameter_set_rbsp(Seq_parameter_set_rbsp const&) = delete;
  Seq_parameter_set_rbsp& operator=(Seq_parameter_set_rbsp const&) = delete;

  void decode(DynamicBcp& bcp);
  // Whether a parameter set was decoded into the record (an empty payload
  // reads as profile 0, which counts).
  bool isPresent() const { return profile_idc.get() != profileNone; }
  // level_idc x 10, or 111 for level 1b (level_idc 11 with
  // constraint_set3_flag in profiles 66, 77, 88).
  Level_idc avcLevel() const;
  // Bits per second: the NAL HRD's last schedule when the VUI has one with
  // its schedules read, else MaxBR of the level times the profile's NAL
  // factor (1200 without a row); 0 for a level without limits.
  uint32_t maxNALBitrate() const;
  AutoPtr<char> toString() const;

  // The 4x4 lists (Intra Y, Cb, Cr, Inter Y, Cb, Cr) and the 8x8 lists
  // (Intra Y, Inter Y, and for 4:4:4 Intra Cb, Inter Cb, Intra Cr, Inter
  // Cr) of the last decode; null without a scaling matrix.
  ScalingList4x4 const* getScalingLists4x4() const { return scalingLists4x4; }
  ScalingList8x8 const* getScalingLists8x8() const { return scalingLists8x8; }
  // 2, or 6 for 4:4:4; 0 without a scaling matrix.
  unsigned getNumScalingLists8x8() const { return nScalingLists8x8; }

  DataElem<8, Profile_idc, profileNone> profile_idc;
  DataElem<1, bool, false> constraint_set3_flag;
  DataElem<8, uint8_t, 0> level_idc;
  DataElem_ue<uint8_t, 0> seq_parameter_set_id;
  DataElem_ue<Chroma_format_idc, chroma420Idc> chroma_format_idc;
  DataElem_ue<uint8_t, 0> bit_depth_luma_minus8;
  DataElem_ue<uint8_t, 0> bit_depth_chroma_minus8;
  DataElem<1, bool, false> seq_scaling_matrix_present_flag;
  DataElem_ue<uint8_t, 0> log2_max_frame_num_minus4;
  DataElem_ue<uint8_t, 0> pic_order_cnt_type;
  DataElem_ue<uint8_t, 0> log2_max_pic_order_cnt_lsb_minus4;
  DataElem<1, bool, false> delta_pic_order_always_zero_flag;
  DataElem_se<uint8_t, 0> offset_for_non_ref_pic;
  DataElem_se<uint8_t, 0> offset_for_top_to_bottom_field;
  DataElem_ue<uint8_t, 0> num_ref_frames_in_pic_order_cnt_cycle;
  DataElem_ue<uint8_t, 0> num_ref_frames;
  // 16-bit: pictures wider than 127 macroblocks (2048 and UHD) are common.
  DataElem_ue<uint16_t, 0> pic_width_in_mbs_minus1;
  DataElem_ue<uint16_t, 0> pic_height_in_map_units_minus1;
  DataElem<1, bool, false> frame_mbs_only_flag;
  DataElem<1, bool, false> mb_adaptive_frame_field_flag;
  DataElem<1, bool, false> frame_cropping_flag;
  DataElem_ue<uint32_t, 0> frame_crop_left_offset;
  DataElem_ue<uint32_t, 0> frame_crop_right_offset;
  DataElem_ue<uint32_t, 0> frame_crop_top_offset;
  DataElem_ue<uint32_t, 0> frame_crop_bottom_offset;
  DataElem<1, bool, false> vui_parameters_present_flag;
  Vui_parameters vui;

private:
  void freeScalingLists();

  ScalingList4x4* scalingLists4x4 = nullptr;   // 6
  ScalingList8x8* scalingLists8x8 = nullptr;   // nScalingLists8x8
  unsigned nScalingLists8x8 = 0;
};

// The leading fields of the PPS; the rest is not read.
class Pic_parameter_set_rbsp {
public:
  void decode(DynamicBcp& bcp);
  AutoPtr<char> toString() const;

  DataElem_ue<uint8_t, 255> pic_parameter_set_id;
  DataElem_ue<uint8_t, 255> seq_parameter_set_id;
  DataElem<1, bool, false> entropy_coding_mode_flag;
  // bottom_field_pic_order_in_frame_present_flag in later editions.
  DataElem<1, bool, false> pic_order_present_flag;
  DataElem_ue<uint8_t, 255> num_slice_groups_minus1;
};

// Table A-1: MaxFS in macroblocks, MaxBR in 1000 (VCL) bits per second.
struct LevelLimits {
  Level_idc level;
  uint32_t maxFS;
  uint32_t maxBR;
};

// Table A-2: cpbBrVclFactor and cpbBrNalFactor of the High profiles.
struct HighProfileFactors {
  Profile_idc profile;
  uint32_t vclFactor;
  uint32_t nalFactor;
};

struct ChromaDef {
  Chroma_format_idc chromaFormat;
  MediaChromaSample chroma;
  uint32_t subWidthC;
  uint32_t subHeightC;
};

bool levelIsLess(LevelLimits const& a, LevelLimits const& b);
// The row of the level, or null (also above level 5.1).
LevelLimits const* getLevelLimits(Level_idc level);
// The row of the profile (100, 110, 122, 144), or null.
HighProfileFactors const* getHighProfileFactors(Profile_idc profile);
// The row of chroma_format_idc 0 to 3, or null.
ChromaDef const* getChromaDef(Chroma_format_idc chroma);

}  // namespace AvcParse
