// Parameter sets of the AVC indexing parser and the level, profile and
// chroma tables derived from them.
#include "codecs/avc/avcsps.h"

#include <algorithm>
#include <cstdio>

#include "codecs/avc/avcnames.h"

namespace avcsps_detail {

using AvcParse::ChromaDef;
using AvcParse::HighProfileFactors;
using AvcParse::Level_idc;
using AvcParse::LevelLimits;

// Ordered by level value (1.1 before 1b) for the bisection search.
LevelLimits const c_levelLimits[] = {
    {AvcParse::level1, 99, 64},        {AvcParse::level11, 396, 192},     {AvcParse::level1b, 99, 128},
    {AvcParse::level12, 396, 384},     {AvcParse::level13, 396, 768},     {AvcParse::level2, 396, 2000},
    {AvcParse::level21, 792, 4000},    {AvcParse::level22, 1620, 4000},   {AvcParse::level3, 1620, 10000},
    {AvcParse::level31, 3600, 14000},  {AvcParse::level32, 5120, 20000},  {AvcParse::level4, 8192, 20000},
    {AvcParse::level41, 8192, 50000},  {AvcParse::level42, 8704, 50000},  {AvcParse::level5, 22080, 135000},
    {AvcParse::level51, 36864, 240000},
};

// Only nalFactor is used in this file, for the bit rate limit. The search compares every row, so
// unlike the level table this one needs no order.
HighProfileFactors const c_profileFactors[] = {
    {profileHigh, 1250, 1500},
    {profileHigh10, 3000, 3600},
    {profileHigh422, 4000, 4800},
    {profileHigh444, 4000, 4800},
};

// getChromaDef uses chroma_format_idc directly as the index, so the rows must stay in the order 0
// to 3. The last two numbers are the horizontal and vertical subsampling: 4:2:2 halves the width
// only, hence 2 and 1. Monochrome has 0 for both, so nobody may divide by them unchecked.
ChromaDef const c_chromaDefs[] = {
    {chromaMonochrome, chromaNone, 0, 0},
    {chroma420Idc, chroma420, 2, 2},
    {chroma422Idc, chroma422, 2, 1},
    {chroma444Idc, chroma444, 1, 1},
};

// cpbBrNalFactor of the profiles without a row of their own.
const uint32_t kBaseNalFactor = 1200;

// The profiles whose SPS carries chroma_format_idc, the bit depths and the
// scaling matrix: the High family (100, 110, 122, 244 and the former 144),
// CAVLC 4:4:4 Intra (44), and the scalable, multiview and 3D profiles (83,
// 86, 118, 128, 138, 139, 134, 135).
constexpr unsigned kHighBranchProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};

char* newText(unsigned size) { return new char[size]; }

}  // namespace avcsps_detail

namespace AvcParse {

// The answer decides whether a group of fields is present in the SPS. A profile missing from the
// list would make decode read chroma and bit depth bits as frame number fields, and everything
// after them would be wrong.
bool hasHighBranch(Profile_idc p) {
  using avcsps_detail::kHighBranchProfiles;
  return std::find(std::begin(kHighBranchProfiles), std::end(kHighBranchProfiles), static_cast<unsigned>(p)) !=
         std::end(kHighBranchProfiles);
}

// ---- Scaling lists ------------------------------------------------------------

template <unsigned N> void ScalingList<N>::decode(DynamicBcp& bcp) {
  // Each entry is coded as a difference to the one before it, starting from 8. Once next becomes 0
  // no more deltas are read and the rest of the list repeats last. Deltas 8 and -16 give 16, then
  // next = 0, so every entry from the first on is 16.
  int32_t last = 8, next = 8;
  for (unsigned j = 0; j < N; ++j) {
    if (next != 0) {
      // delta_scale spans -128..127 (code numbers up to 256), beyond what an
      // 8-bit element's code accepts; the entry wraps modulo 256 anyway.
      DataElem_se<int16_t, 0> delta_scale;
      delta_scale.decode(bcp);
      // The remainder of a negative number is negative in C++, so 256 is added and the remainder
      // taken again: 8 - 20 = -12 becomes 244.
      next = ((last + delta_scale.get()) % 256 + 256) % 256;
      // True only when the very first delta is -8. No delta is read after that, so the flag stays
      // set; the entries are then all 8 and merely fill the list, as the flag calls for the
      // default matrix.
      useDefaultScalingMatrixFlag = j == 0 && next == 0;
    }
    entries[j] = next == 0 ? last : next;
    last = entries[j];
  }
}

// The body of decode is in this source file, so the two sizes in use are instantiated here for the
// other files to link against.
template class ScalingList<16>;
template class ScalingList<64>;

// ---- SPS ----------------------------------------------------------------------------

void Seq_parameter_set_rbsp::freeScalingLists() {
  delete[] scalingLists4x4;
  delete[] scalingLists8x8;
  // Null pointers and a zero count let the function run again at any time, and they mark an SPS
  // without scaling lists.
  scalingLists4x4 = nullptr;
  scalingLists8x8 = nullptr;
  nScalingLists8x8 = 0;
}

void Seq_parameter_set_rbsp::decode(DynamicBcp& bcp) {
  unsigned long long offset = static_cast<unsigned long long>(bcp.getStreamOffset(0));
  // A record may be decoded more than once: the old lists are released first, and an SPS without a
  // matrix leaves none behind.
  freeScalingLists();
  // These two take bits whose value is not needed. They still have to be read, since every later
  // field depends on the position.
  SyntaxElem<1> skip1;
  SyntaxElem<4> skip4;
  profile_idc.decode(bcp);
  for (int i = 0; i < 3; ++i) skip1.decode(bcp);   // constraint_set0..2_flag
  constraint_set3_flag.decode(bcp);
  skip4.decode(bcp);   // reserved_zero_4bits
  level_idc.decode(bcp);
  seq_parameter_set_id.decode(bcp);
  if (hasHighBranch(profile_idc.get())) {
    chroma_format_idc.decode(bcp);
    if (chroma_format_idc.get() == chroma444Idc) skip1.decode(bcp);   // separate_colour_plane_flag
    bit_depth_luma_minus8.decode(bcp);
    bit_depth_chroma_minus8.decode(bcp);
    skip1.decode(bcp);   // qpprime_y_zero_transform_bypass_flag
    seq_scaling_matrix_present_flag.decode(bcp);
    if (seq_scaling_matrix_present_flag) {
      // Six 4x4 lists, then two 8x8 lists, or six for 4:4:4 (Cb and Cr
      // have 8x8 lists of their own there).
      nScalingLists8x8 = chroma_format_idc.get() == chroma444Idc ? 6 : 2;
      scalingLists4x4 = new ScalingList4x4[6];
      scalingLists8x8 = new ScalingList8x8[nScalingLists8x8];
      // One presence flag comes before each list, 4x4 lists first: 8 flags in all, or 12 for
      // 4:4:4. Index 6 is therefore the first 8x8 list.
      for (unsigned i = 0; i < 6 + nScalingLists8x8; ++i) {
        DataElem<1, bool, false> present;
        present.decode(bcp);
        if (i < 6) {
          if (present)
            scalingLists4x4[i].decode(bcp);
          else
            scalingLists4x4[i].clear();
        } else {
          if (present)
            scalingLists8x8[i - 6].decode(bcp);
          else
            scalingLists8x8[i - 6].clear();
        }
      }
    }
  }
  log2_max_frame_num_minus4.decode(bcp);
  pic_order_cnt_type.decode(bcp);
  // Type 0 carries the width of the order count in the slice header, type 1 a cycle of offsets.
  // Type 2 has no fields here, so there is no branch for it.
  if (pic_order_cnt_type.get() == 0) {
    log2_max_pic_order_cnt_lsb_minus4.decode(bcp);
  } else if (pic_order_cnt_type.get() == 1) {
    delta_pic_order_always_zero_flag.decode(bcp);
    offset_for_non_ref_pic.decode(bcp);
    offset_for_top_to_bottom_field.decode(bcp);
    num_ref_frames_in_pic_order_cnt_cycle.decode(bcp);
    // The offsets themselves are dropped; the loop only moves the reader past them to
    // num_ref_frames.
    for (uint8_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle.get(); ++i) {
      DataElem_se<int32_t, 0> offset_for_ref_frame;
      offset_for_ref_frame.decode(bcp);
    }
  }
  num_ref_frames.decode(bcp);
  skip1.decode(bcp);   // gaps_in_frame_num_value_allowed_flag
  pic_width_in_mbs_minus1.decode(bcp);
  pic_height_in_map_units_minus1.decode(bcp);
  frame_mbs_only_flag.decode(bcp);
  // Switching between frame and field per macroblock is possible only where the stream is not
  // frames only, so the flag is absent otherwise.
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag.decode(bcp);
  skip1.decode(bcp);   // direct_8x8_inference_flag
  frame_cropping_flag.decode(bcp);
  if (frame_cropping_flag) {
    frame_crop_left_offset.decode(bcp);
    frame_crop_right_offset.decode(bcp);
    frame_crop_top_offset.decode(bcp);
    frame_crop_bottom_offset.decode(bcp);
  }
  vui_parameters_present_flag.decode(bcp);
  if (vui_parameters_present_flag) vui.decode(bcp);
  Rbsp_trailing_bits().decode(bcp);
  if (avcHdrFields.on()) traceHeader(offset, toString());
}

Level_idc Seq_parameter_set_rbsp::avcLevel() const {
  Profile_idc p = profile_idc.get();
  // Level 1b shares level_idc 11 with level 1.1 in these three profiles, and constraint_set3_flag
  // tells them apart. In other profiles the flag does not change the level.
  if (level_idc.get() == 11 && constraint_set3_flag && (p == profileBaseline || p == profileMain || p == profileExtended))
    return level1b;
  // Levels are held at ten times level_idc, so 41 becomes 410. That leaves room to sort 1b between
  // 1.1 and 1.2.
  return static_cast<Level_idc>(level_idc.get() * 10u);
}

uint32_t Seq_parameter_set_rbsp::maxNALBitrate() const {
  // An HRD whose schedules were not read (too many announced) gives no
  // rate of its own: the level's rate stands in.
  if (vui_parameters_present_flag && vui.nal_hrd_parameters_present_flag && vui.nal_hrd_parameters.hasSchedules())
    return vui.nal_hrd_parameters.bitRate(vui.nal_hrd_parameters.cpb_cnt_minus1.get());
  LevelLimits const* limits = getLevelLimits(avcLevel());
  // A level without a table row gives 0, which stands for unknown and not for a real limit.
  if (!limits) return 0;
  HighProfileFactors const* factors = getHighProfileFactors(profile_idc.get());
  // High at level 4.1 gives 50000 * 1500 = 75,000,000 bits per second; Main has no row of factors
  // and gives 50000 * 1200 = 60,000,000. The largest product, 240000 * 4800, still fits 32 bits.
  return limits->maxBR * (factors ? factors->nalFactor : avcsps_detail::kBaseNalFactor);
}

AutoPtr<char> Seq_parameter_set_rbsp::toString() const {
  char* text = avcsps_detail::newText(1024);
  // Fields stored as "minus8" or "minus1" are printed with the offset added back, so the line
  // shows real bit depths and macroblock counts.
  snprintf(text, 1024,
           "sps profile_idc=%u,constraint_set3=%s,level_idc=%u,sps_id=%u,chroma_format_idc=%u,bit_depth_luma=%u,"
           "bit_depth_chroma=%u,seq_scaling_matrix_present=%s,num_ref_frames_in_pic_order_cnt_cycle=%u,"
           "num_ref_frames=%u,pic_width_in_mbs=%u,pic_height_in_map_units=%u,frame_mbs_only=%s",
           static_cast<unsigned>(profile_idc.get()), Names::get(constraint_set3_flag.get()),
           static_cast<unsigned>(level_idc.get()), static_cast<unsigned>(seq_parameter_set_id.get()),
           static_cast<unsigned>(chroma_format_idc.get()), bit_depth_luma_minus8.get() + 8u,
           bit_depth_chroma_minus8.get() + 8u, Names::get(seq_scaling_matrix_present_flag.get()),
           static_cast<unsigned>(num_ref_frames_in_pic_order_cnt_cycle.get()),
           static_cast<unsigned>(num_ref_frames.get()), pic_width_in_mbs_minus1.get() + 1u,
           pic_height_in_map_units_minus1.get() + 1u, Names::get(frame_mbs_only_flag.get()));
  return AutoPtr<char>(text);
}

// ---- PPS ------------------------------------------------------------------------------

void Pic_parameter_set_rbsp::decode(DynamicBcp& bcp) {
  unsigned long long offset = static_cast<unsigned long long>(bcp.getStreamOffset(0));
  pic_parameter_set_id.decode(bcp);
  seq_parameter_set_id.decode(bcp);
  entropy_coding_mode_flag.decode(bcp);
  pic_order_present_flag.decode(bcp);
  // Reading stops here: the slice header parser needs only pic_order_present_flag and the ids. The
  // reader is left inside the PPS, not at its end.
  num_slice_groups_minus1.decode(bcp);
  if (avcHdrFields.on()) traceHeader(offset, toString());
}

AutoPtr<char> Pic_parameter_set_rbsp::toString() const {
  char* text = avcsps_detail::newText(128);
  snprintf(text, 128, "pps pic_parameter_set_id=%u,seq_parameter_set_id=%u",
           static_cast<unsigned>(pic_parameter_set_id.get()), static_cast<unsigned>(seq_parameter_set_id.get()));
  return AutoPtr<char>(text);
}

// ---- Tables -----------------------------------------------------------------------------

bool levelIsLess(LevelLimits const& a, LevelLimits const& b) { return a.level < b.level; }

LevelLimits const* getLevelLimits(Level_idc level) {
  LevelLimits const* begin = std::begin(avcsps_detail::c_levelLimits);
  LevelLimits const* end = std::end(avcsps_detail::c_levelLimits);
  LevelLimits key = {level, 0, 0};
  // lower_bound yields the first row that is not below the key, which need not be a match: 430
  // lands on the row of level 5. Hence the comparison below, and hence the need for a sorted
  // table.
  LevelLimits const* row = std::lower_bound(begin, end, key, levelIsLess);
  return row != end && row->level == level ? row : nullptr;
}

HighProfileFactors const* getHighProfileFactors(Profile_idc profile) {
  // The test comes before the decrement, so the body sees the last index down to 0 and the
  // unsigned counter ends the loop without an access at a wrapped value.
  for (size_t i = std::size(avcsps_detail::c_profileFactors); i-- > 0;)
    if (avcsps_detail::c_profileFactors[i].profile == profile) return &avcsps_detail::c_profileFactors[i];
  // Null is the normal result for Baseline, Main and the like; maxNALBitrate then uses the base
  // factor.
  return nullptr;
}

ChromaDef const* getChromaDef(Chroma_format_idc chroma) {
  // The bound check covers values beyond 3, which a damaged stream can deliver; they give null.
  return chroma < std::size(avcsps_detail::c_chromaDefs) ? &avcsps_detail::c_chromaDefs[chroma] : nullptr;
}

}  // namespace AvcParse
