// Decode, encode and size of the SPS record. It writes the same fields under
// the same conditions as it reads, taking the conditions from the values it
// holds, and counts them the same way.
#include "codecs/avc/avcspsmessage.h"
#include "codecs/avc/avcsps.h"

namespace avcspsmessage_detail {

// The se(v) code of a scaling-list delta.
void encodeDelta(BitEncoder& w, int32_t delta) {
  // The 32-bit element type matters here: foldDelta can give anything in -128..127, and the
  // element codes it through its unsigned code number.
  DataElem_se<int32_t, 0> e(delta);
  e.encode(w);
}
// Builds the same element as encodeDelta, so the count agrees with the bits written; a delta of 0
// costs 1 bit.
uint32_t deltaBits(int32_t delta) { return DataElem_se<int32_t, 0>(delta).nBits(); }

// A difference of two scale values folded into -128..127.
int32_t foldDelta(int32_t next, int32_t last) {
  // Two scales in 0..255 differ by at most 255, so one step of 256 is enough. Going from 8 to 250
  // gives 242, folded to -14, and decode gets back (8 - 14 + 256) % 256 = 250.
  int32_t d = next - last;
  while (d > 127) d -= 256;
  while (d < -128) d += 256;
  return d;
}

}  // namespace avcspsmessage_detail

// ---- SpsMessage::ScalingList --------------------------------------------------

template <unsigned N> void SpsMessage::ScalingList<N>::decode(BitDecoder& r) {
  int32_t lastScale = 8, nextScale = 8;
  for (unsigned j = 0; j < N; ++j) {
    // Once nextScale is 0 no more bits are read, and the remaining entries repeat lastScale.
    if (nextScale != 0) {
      // As an 8-bit element it accepts code numbers up to 126, that is deltas of -63..63; a longer
      // code is refused and counts as 0, which repeats the previous scale.
      DataElem_se<int8_t, 0> delta;
      delta.decode(r);
      // Adding 256 keeps the dividend positive, since % in C++ takes the sign of its left operand:
      // 8 - 20 + 256 = 244 stays 244.
      nextScale = (lastScale + static_cast<int8_t>(delta) + 256) % 256;
      // The first pass always gets here because nextScale starts at 8, so a flag left by an
      // earlier decode is overwritten. If the first delta gives 0, no later pass enters this block
      // and the flag stays set, with every entry equal to 8.
      useDefaultScalingMatrixFlag = j == 0 && nextScale == 0;
    }
    entries[j] = nextScale == 0 ? lastScale : nextScale;
    lastScale = entries[j];
  }
}

template <unsigned N> void SpsMessage::ScalingList<N>::encode(BitEncoder& w) {
  using namespace avcspsmessage_detail;
  if (useDefaultScalingMatrixFlag) {
    // From the starting scale of 8 this delta gives nextScale 0 at entry 0, the condition under
    // which decode sets the flag. The entries are not consulted.
    encodeDelta(w, -8);
    return;
  }
  int32_t lastScale = 8, nextScale = 8;
  // Stops after writing a delta that leads to 0, because a decoder reads no further deltas from
  // there.
  for (unsigned j = 0; j < N && nextScale != 0; ++j) {
    encodeDelta(w, foldDelta(entries[j], lastScale));
    nextScale = entries[j];
    lastScale = entries[j];
  }
}

template <unsigned N> uint32_t SpsMessage::ScalingList<N>::nBits() const {
  using namespace avcspsmessage_detail;
  // -8 has code number 16, and 17 has its highest bit at index 4, so this is 2 x 4 + 1 = 9 bits.
  if (useDefaultScalingMatrixFlag) return deltaBits(-8);
  uint32_t n = 0;
  int32_t lastScale = 8, nextScale = 8;
  // Must walk the entries exactly as encode does. A 16-entry list holding 10 throughout costs 5
  // bits for the first delta of +2 and 1 bit for each of the 15 zeros, 20 in all.
  for (unsigned j = 0; j < N && nextScale != 0; ++j) {
    n += deltaBits(foldDelta(entries[j], lastScale));
    nextScale = entries[j];
    lastScale = entries[j];
  }
  return n;
}

template <unsigned N> void SpsMessage::ScalingList<N>::clear() {
  for (unsigned j = 0; j < N; ++j) entries[j] = 0;
}

// The member templates are defined in this source file, so the two sizes in use are instantiated
// here for other files to link against; another N needs its own line.
template class SpsMessage::ScalingList<16>;
template class SpsMessage::ScalingList<64>;

// ---- SpsMessage ---------------------------------------------------------------

void SpsMessage::Rbsp_trailing_bits::decode(BitDecoder& r) {
  rbsp_stop_one_bit.decode(r);
  // What remains of the current byte after the stop bit, 0 to 7 bits.
  r.decode(r.getCacheSize() % 8);
}

// decode, encode and nBits all ask this one test, so the chroma block is read, written and counted
// for the same profiles.
bool SpsMessage::isHighProfile() const {
  return AvcParse::hasHighBranch(profile_idc);
}

bool SpsMessage::decode(BitDecoder& r) {
  profile_idc.decode(r);
  constraint_set0_flag.decode(r);
  constraint_set1_flag.decode(r);
  constraint_set2_flag.decode(r);
  constraint_set3_flag.decode(r);
  reserved_zero_4bits.decode(r);
  level_idc.decode(r);
  seq_parameter_set_id.decode(r);
  if (isHighProfile()) {
    chroma_format_idc.decode(r);
    if (chroma_format_idc == chroma444Idc) separate_colour_plane_flag.decode(r);
    bit_depth_luma_minus8.decode(r);
    bit_depth_chroma_minus8.decode(r);
    qpprime_y_zero_transform_bypass_flag.decode(r);
    seq_scaling_matrix_present_flag.decode(r);
    if (seq_scaling_matrix_present_flag) {
      for (unsigned i = 0; i < 8; ++i) {
        seq_scaling_list_present_flag[i].decode(r);
        if (i < 6) {
          // The flag has to be tested before a list is used: an absent list is zeroed but keeps
          // its old default-matrix flag.
          if (seq_scaling_list_present_flag[i])
            scalingList4x4[i].decode(r);
          else
            scalingList4x4[i].clear();
        } else {
          if (seq_scaling_list_present_flag[i])
            scalingList8x8[i - 6].decode(r);
          else
            scalingList8x8[i - 6].clear();
        }
      }
    }
  }
  log2_max_frame_num_minus4.decode(r);
  pic_order_cnt_type.decode(r);
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4.decode(r);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag.decode(r);
    offset_for_non_ref_pic.decode(r);
    offset_for_top_to_bottom_field.decode(r);
    num_ref_frames_in_pic_order_cnt_cycle.decode(r);
    // The count is an 8-bit value, so the index stays below the 256 elements of the array.
    for (unsigned i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) offset_for_ref_frame[i].decode(r);
  }
  num_ref_frames.decode(r);
  gaps_in_frame_num_value_allowed_flag.decode(r);
  pic_width_in_mbs_minus1.decode(r);
  pic_height_in_map_units_minus1.decode(r);
  frame_mbs_only_flag.decode(r);
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag.decode(r);
  direct_8x8_inference_flag.decode(r);
  frame_cropping_flag.decode(r);
  if (frame_cropping_flag) {
    frame_crop_left_offset.decode(r);
    frame_crop_right_offset.decode(r);
    frame_crop_top_offset.decode(r);
    frame_crop_bottom_offset.decode(r);
  }
  vui_parameters_present_flag.decode(r);
  bool result = true;
  if (vui_parameters_present_flag) result = vui.decode(r);
  // Read even when the VUI reported failure; only the validity flag and the result reflect that
  // failure.
  trailing_bits.decode(r);
  valid = result;
  return result;
}

// Not const because the Exp-Golomb elements record the length of each code they write. The
// validity flag is not consulted, so the held values are written either way.
bool SpsMessage::encode(BitEncoder& w) {
  profile_idc.encode(w);
  constraint_set0_flag.encode(w);
  constraint_set1_flag.encode(w);
  constraint_set2_flag.encode(w);
  constraint_set3_flag.encode(w);
  reserved_zero_4bits.encode(w);
  level_idc.encode(w);
  seq_parameter_set_id.encode(w);
  if (isHighProfile()) {
    chroma_format_idc.encode(w);
    if (chroma_format_idc == chroma444Idc) separate_colour_plane_flag.encode(w);
    bit_depth_luma_minus8.encode(w);
    bit_depth_chroma_minus8.encode(w);
    qpprime_y_zero_transform_bypass_flag.encode(w);
    seq_scaling_matrix_present_flag.encode(w);
    if (seq_scaling_matrix_present_flag) {
      for (unsigned i = 0; i < 8; ++i) {
        seq_scaling_list_present_flag[i].encode(w);
        if (!seq_scaling_list_present_flag[i]) continue;
        if (i < 6)
          scalingList4x4[i].encode(w);
        else
          scalingList8x8[i - 6].encode(w);
      }
    }
  }
  log2_max_frame_num_minus4.encode(w);
  pic_order_cnt_type.encode(w);
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4.encode(w);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag.encode(w);
    offset_for_non_ref_pic.encode(w);
    offset_for_top_to_bottom_field.encode(w);
    num_ref_frames_in_pic_order_cnt_cycle.encode(w);
    for (unsigned i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) offset_for_ref_frame[i].encode(w);
  }
  num_ref_frames.encode(w);
  gaps_in_frame_num_value_allowed_flag.encode(w);
  pic_width_in_mbs_minus1.encode(w);
  pic_height_in_map_units_minus1.encode(w);
  frame_mbs_only_flag.encode(w);
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag.encode(w);
  direct_8x8_inference_flag.encode(w);
  frame_cropping_flag.encode(w);
  if (frame_cropping_flag) {
    frame_crop_left_offset.encode(w);
    frame_crop_right_offset.encode(w);
    frame_crop_top_offset.encode(w);
    frame_crop_bottom_offset.encode(w);
  }
  vui_parameters_present_flag.encode(w);
  if (vui_parameters_present_flag) vui.encode(w);
  return true;
}

// Must follow encode field by field, condition by condition, or size will disagree with what is
// written. The 4 stands for the four one-bit constraint flags.
uint32_t SpsMessage::nBits() const {
  uint32_t n = profile_idc.nBits() + 4 + reserved_zero_4bits.nBits() + level_idc.nBits() +
               seq_parameter_set_id.nBits();
  if (isHighProfile()) {
    n += chroma_format_idc.nBits();
    if (chroma_format_idc == chroma444Idc) n += separate_colour_plane_flag.nBits();
    n += bit_depth_luma_minus8.nBits() + bit_depth_chroma_minus8.nBits() +
         qpprime_y_zero_transform_bypass_flag.nBits() + seq_scaling_matrix_present_flag.nBits();
    if (seq_scaling_matrix_present_flag) {
      for (unsigned i = 0; i < 8; ++i) {
        n += seq_scaling_list_present_flag[i].nBits();
        if (!seq_scaling_list_present_flag[i]) continue;
        n += i < 6 ? scalingList4x4[i].nBits() : scalingList8x8[i - 6].nBits();
      }
    }
  }
  n += log2_max_frame_num_minus4.nBits() + pic_order_cnt_type.nBits();
  if (pic_order_cnt_type == 0) {
    n += log2_max_pic_order_cnt_lsb_minus4.nBits();
  } else if (pic_order_cnt_type == 1) {
    n += delta_pic_order_always_zero_flag.nBits() + offset_for_non_ref_pic.nBits() +
         offset_for_top_to_bottom_field.nBits() + num_ref_frames_in_pic_order_cnt_cycle.nBits();
    for (unsigned i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) n += offset_for_ref_frame[i].nBits();
  }
  n += num_ref_frames.nBits() + gaps_in_frame_num_value_allowed_flag.nBits() + pic_width_in_mbs_minus1.nBits() +
       pic_height_in_map_units_minus1.nBits() + frame_mbs_only_flag.nBits();
  if (!frame_mbs_only_flag) n += mb_adaptive_frame_field_flag.nBits();
  n += direct_8x8_inference_flag.nBits() + frame_cropping_flag.nBits();
  if (frame_cropping_flag)
    n += frame_crop_left_offset.nBits() + frame_crop_right_offset.nBits() + frame_crop_top_offset.nBits() +
         frame_crop_bottom_offset.nBits();
  n += vui_parameters_present_flag.nBits();
  if (vui_parameters_present_flag) n += vui.nBits();
  return n;
}

// One bit for the stop bit, then 7 to round up to whole bytes: 79 bits give 10 bytes, 80 bits give
// 11.
unsigned SpsMessage::size() const { return (nBits() + 1 + 7) / 8; }
