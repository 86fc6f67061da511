// Decode, encode and size of the SPS, VUI and HRD records. Every record
// writes the same fields under the same conditions as it reads, taking the
// conditions from the values it holds, and counts them the same way.
#include "codecs/avcspsmessage.h"
#include "codecs/avcsps.h"

namespace avcspsmessage_detail {

// The se(v) code of a scaling-list delta.
void encodeDelta(BitEncoder& w, int32_t delta) {
  DataElem_se<int32_t, 0> e(delta);
  e.encode(w);
}
// The count must match what encodeDelta writes, because ScalingList::nBits sums it and
// SpsMessage::size rests on that sum.
uint32_t deltaBits(int32_t delta) { return DataElem_se<int32_t, 0>(delta).nBits(); }

// A difference of two scale values folded into -128..127.
int32_t foldDelta(int32_t next, int32_t last) {
  // The decoder adds deltas modulo 256, so a step and the same step plus or minus 256 reach one
  // value; the folded one fits the signed byte that ScalingList::decode reads. From 8 to 250 the
  // plain difference is 242, folded to -14, and the decoder gets (8 - 14 + 256) % 256 = 250.
  int32_t d = next - last;
  while (d > 127) d -= 256;
  while (d < -128) d += 256;
  return d;
}

}  // namespace avcspsmessage_detail

// ---- Hrd_parameters -----------------------------------------------------------

void Hrd_parameters::Bit_rate_sched::decode(BitDecoder& r) {
  bit_rate_value_minus1.decode(r);
  cpb_size_value_minus1.decode(r);
  cbr_flag.decode(r);
}

void Hrd_parameters::Bit_rate_sched::encode(BitEncoder& w) {
  bit_rate_value_minus1.encode(w);
  cpb_size_value_minus1.encode(w);
  cbr_flag.encode(w);
}

uint32_t Hrd_parameters::Bit_rate_sched::nBits() const {
  return bit_rate_value_minus1.nBits() + cpb_size_value_minus1.nBits() + cbr_flag.nBits();
}

bool Hrd_parameters::decode(BitDecoder& r) {
  cpb_cnt_minus1.decode(r);
  bit_rate_scale.decode(r);
  cpb_size_scale.decode(r);
  // The count bounds the index into schedules, so it is checked before the loop below stores
  // anything. On failure the schedules and the four length fields keep the values they held.
  if (cpb_cnt_minus1 >= kMaxSchedules) {
    r.pushBackCache();
    return false;
  }
  // The field holds the count less one, so the loop includes its value: 0 reads one schedule, 2
  // reads three.
  for (unsigned i = 0; i <= cpb_cnt_minus1; ++i) schedules[i].decode(r);
  initial_cpb_removal_delay_length_minus1.decode(r);
  cpb_removal_delay_length_minus1.decode(r);
  dpb_output_delay_length_minus1.decode(r);
  time_offset_length.decode(r);
  return true;
}

bool Hrd_parameters::encode(BitEncoder& w) {
  cpb_cnt_minus1.encode(w);
  bit_rate_scale.encode(w);
  cpb_size_scale.encode(w);
  // The count and the two scales have gone to the writer by now, so false leaves the start of a
  // record behind. The test keeps the loop inside the schedules array.
  if (cpb_cnt_minus1 >= kMaxSchedules) return false;
  for (unsigned i = 0; i <= cpb_cnt_minus1; ++i) schedules[i].encode(w);
  initial_cpb_removal_delay_length_minus1.encode(w);
  cpb_removal_delay_length_minus1.encode(w);
  dpb_output_delay_length_minus1.encode(w);
  time_offset_length.encode(w);
  return true;
}

uint32_t Hrd_parameters::nBits() const {
  uint32_t n = cpb_cnt_minus1.nBits() + bit_rate_scale.nBits() + cpb_size_scale.nBits();
  // Uses the bound that encode uses; a count out of range adds no schedules and reads nothing
  // beyond the array.
  if (cpb_cnt_minus1 < kMaxSchedules)
    for (unsigned i = 0; i <= cpb_cnt_minus1; ++i) n += schedules[i].nBits();
  // The four length fields at the end are five bits wide and are counted by this constant, not by
  // their own nBits. A change to their width or number must be made here too.
  return n + 4 * 5;
}

// ---- Vui_parameters -----------------------------------------------------------

bool Vui_parameters::decode(BitDecoder& r) {
  aspect_ratio_info_present_flag.decode(r);
  if (aspect_ratio_info_present_flag != 0) {
    aspect_ratio_idc.decode(r);
    // An explicit sample aspect ratio follows only for this one idc, the others stand for fixed
    // ratios. In that case sar_width and sar_height are left as they were, so read them only
    // together with the idc.
    if (aspect_ratio_idc == aspectRatioExtendedSar) {
      sar_width.decode(r);
      sar_height.decode(r);
    }
  }
  overscan_info_present_flag.decode(r);
  if (overscan_info_present_flag) overscan_appropriate_flag.decode(r);
  video_signal_type_present_flag.decode(r);
  if (video_signal_type_present_flag) {
    video_format.decode(r);
    video_full_range_flag.decode(r);
    colour_description_present_flag.decode(r);
    if (colour_description_present_flag) {
      colour_primaries.decode(r);
      transfer_characteristics.decode(r);
      matrix_coefficients.decode(r);
    }
  }
  chroma_loc_info_present_flag.decode(r);
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field.decode(r);
    chroma_sample_loc_type_bottom_field.decode(r);
  }
  timing_info_present_flag.decode(r);
  if (timing_info_present_flag) {
    num_units_in_tick.decode(r);
    time_scale.decode(r);
    fixed_frame_rate_flag.decode(r);
  }
  nal_hrd_parameters_present_flag.decode(r);
  if (nal_hrd_parameters_present_flag) nal_hrd_parameters.decode(r);
  vcl_hrd_parameters_present_flag.decode(r);
  if (vcl_hrd_parameters_present_flag) vcl_hrd_parameters.decode(r);
  // One flag serves both HRD records. It is in the stream once when either is present, and it
  // comes after both, so it cannot move into one of the branches above.
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) low_delay_hrd_flag.decode(r);
  pic_struct_present_flag.decode(r);
  bitstream_restriction_flag.decode(r);
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag.decode(r);
    max_bytes_per_pic_denom.decode(r);
    max_bits_per_mb_denom.decode(r);
    log2_max_mv_length_horizontal.decode(r);
    log2_max_mv_length_vertical.decode(r);
    num_reorder_frames.decode(r);
    max_dec_frame_buffering.decode(r);
  }
  return true;
}

// Values go out as they stand in the record. Code that sets a present flag must also fill the
// fields the flag guards, as the two setters below do, or whatever the fields held before gets
// written.
bool Vui_parameters::encode(BitEncoder& w) {
  aspect_ratio_info_present_flag.encode(w);
  if (aspect_ratio_info_present_flag != 0) {
    aspect_ratio_idc.encode(w);
    if (aspect_ratio_idc == aspectRatioExtendedSar) {
      sar_width.encode(w);
      sar_height.encode(w);
    }
  }
  overscan_info_present_flag.encode(w);
  if (overscan_info_present_flag) overscan_appropriate_flag.encode(w);
  video_signal_type_present_flag.encode(w);
  if (video_signal_type_present_flag) {
    video_format.encode(w);
    video_full_range_flag.encode(w);
    colour_description_present_flag.encode(w);
    if (colour_description_present_flag) {
      colour_primaries.encode(w);
      transfer_characteristics.encode(w);
      matrix_coefficients.encode(w);
    }
  }
  chroma_loc_info_present_flag.encode(w);
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field.encode(w);
    chroma_sample_loc_type_bottom_field.encode(w);
  }
  timing_info_present_flag.encode(w);
  if (timing_info_present_flag) {
    num_units_in_tick.encode(w);
    time_scale.encode(w);
    fixed_frame_rate_flag.encode(w);
  }
  nal_hrd_parameters_present_flag.encode(w);
  if (nal_hrd_parameters_present_flag) nal_hrd_parameters.encode(w);
  vcl_hrd_parameters_present_flag.encode(w);
  if (vcl_hrd_parameters_present_flag) vcl_hrd_parameters.encode(w);
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) low_delay_hrd_flag.encode(w);
  pic_struct_present_flag.encode(w);
  bitstream_restriction_flag.encode(w);
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag.encode(w);
    max_bytes_per_pic_denom.encode(w);
    max_bits_per_mb_denom.encode(w);
    log2_max_mv_length_horizontal.encode(w);
    log2_max_mv_length_vertical.encode(w);
    num_reorder_frames.encode(w);
    max_dec_frame_buffering.encode(w);
  }
  return true;
}

// SpsMessage::nBits adds this sum and size() is built on it. A field added to encode but not here
// makes the SPS look smaller than it is, and a check of the room left would then pass too early.
uint32_t Vui_parameters::nBits() const {
  uint32_t n = aspect_ratio_info_present_flag.nBits();
  if (aspect_ratio_info_present_flag != 0) {
    n += aspect_ratio_idc.nBits();
    if (aspect_ratio_idc == aspectRatioExtendedSar) n += sar_width.nBits() + sar_height.nBits();
  }
  n += overscan_info_present_flag.nBits();
  if (overscan_info_present_flag) n += overscan_appropriate_flag.nBits();
  n += video_signal_type_present_flag.nBits();
  if (video_signal_type_present_flag) {
    n += video_format.nBits() + video_full_range_flag.nBits() + colour_description_present_flag.nBits();
    if (colour_description_present_flag)
      n += colour_primaries.nBits() + transfer_characteristics.nBits() + matrix_coefficients.nBits();
  }
  n += chroma_loc_info_present_flag.nBits();
  if (chroma_loc_info_present_flag)
    n += chroma_sample_loc_type_top_field.nBits() + chroma_sample_loc_type_bottom_field.nBits();
  n += timing_info_present_flag.nBits();
  if (timing_info_present_flag) n += num_units_in_tick.nBits() + time_scale.nBits() + fixed_frame_rate_flag.nBits();
  n += nal_hrd_parameters_present_flag.nBits();
  if (nal_hrd_parameters_present_flag) n += nal_hrd_parameters.nBits();
  n += vcl_hrd_parameters_present_flag.nBits();
  if (vcl_hrd_parameters_present_flag) n += vcl_hrd_parameters.nBits();
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) n += low_delay_hrd_flag.nBits();
  n += pic_struct_present_flag.nBits() + bitstream_restriction_flag.nBits();
  if (bitstream_restriction_flag)
    n += motion_vectors_over_pic_boundaries_flag.nBits() + max_bytes_per_pic_denom.nBits() +
         max_bits_per_mb_denom.nBits() + log2_max_mv_length_horizontal.nBits() +
         log2_max_mv_length_vertical.nBits() + num_reorder_frames.nBits() + max_dec_frame_buffering.nBits();
  return n;
}

// Sets the flag together with its three fields, so that the next encode writes the group and nBits
// counts it. The result is the flag just set, hence true; the numbers are not checked, not even
// for zero.
bool Vui_parameters::Set_TimingInfo(unsigned numUnitsInTick, unsigned timeScale, bool fixedFrameRate) {
  timing_info_present_flag = true;
  num_units_in_tick = numUnitsInTick;
  time_scale = timeScale;
  fixed_frame_rate_flag = fixedFrameRate;
  return timing_info_present_flag;
}

// Width and height are stored whatever the idc is, but encode writes them just for
// aspectRatioExtendedSar. With another idc they can be passed as 0 without an effect on the
// stream.
bool Vui_parameters::Set_AspectRatioInfo(Aspect_ratio_idc idc, unsigned short sarWidth, unsigned short sarHeight) {
  aspect_ratio_info_present_flag = 1;
  aspect_ratio_idc = idc;
  sar_width = sarWidth;
  sar_height = sarHeight;
  return aspect_ratio_info_present_flag != 0;
}

// ---- SpsMessage::ScalingList --------------------------------------------------

template <unsigned N> void SpsMessage::ScalingList<N>::decode(BitDecoder& r) {
  // The first delta is relative to 8, in decode, encode and nBits alike; a different start in one
  // of them would shift the whole list.
  int32_t lastScale = 8, nextScale = 8;
  for (unsigned j = 0; j < N; ++j) {
    // Once a delta has led to 0, no further delta is in the stream, and the remaining entries
    // repeat the last scale.
    if (nextScale != 0) {
      DataElem_se<int8_t, 0> delta;
      delta.decode(r);
      // Adding 256 keeps the left side from going negative before the remainder is taken. A first
      // delta of -8 gives (8 - 8 + 256) % 256 = 0, the sign for the default matrix.
      nextScale = (lastScale + static_cast<int8_t>(delta) + 256) % 256;
      // Only the first entry can raise the flag. When it does, nextScale stays 0 and this line is
      // not reached again, so the flag lasts; an ordinary list clears what an earlier decode left.
      useDefaultScalingMatrixFlag = j == 0 && nextScale == 0;
    }
    // A scale of 0 is not stored but replaced by the one before. Deltas 8, 0, -16 give 16, 16 and
    // then 0, so the third entry and those after it become 16. A default list ends up filled with
    // 8.
    entries[j] = nextScale == 0 ? lastScale : nextScale;
    lastScale = entries[j];
  }
}

template <unsigned N> void SpsMessage::ScalingList<N>::encode(BitEncoder& w) {
  using namespace avcspsmessage_detail;
  // One delta of -8 takes the decoder from 8 to 0 at the first entry, and it reads no more. The
  // entries are not looked at.
  if (useDefaultScalingMatrixFlag) {
    encodeDelta(w, -8);
    return;
  }
  int32_t lastScale = 8, nextScale = 8;
  // The loop ends after an entry of 0, since its delta tells the decoder to stop. A decoded list
  // holds no 0, so it is written with N deltas even if it came in shortened; the repeated entries
  // then cost a delta of 0 apiece, one bit long.
  for (unsigned j = 0; j < N && nextScale != 0; ++j) {
    encodeDelta(w, foldDelta(entries[j], lastScale));
    nextScale = entries[j];
    lastScale = entries[j];
  }
}

template <unsigned N> uint32_t SpsMessage::ScalingList<N>::nBits() const {
  using namespace avcspsmessage_detail;
  if (useDefaultScalingMatrixFlag) return deltaBits(-8);
  uint32_t n = 0;
  int32_t lastScale = 8, nextScale = 8;
  // Walks the entries with the stop condition of encode; the two loops have to stay alike for the
  // bit count to hold.
  for (unsigned j = 0; j < N && nextScale != 0; ++j) {
    n += deltaBits(foldDelta(entries[j], lastScale));
    nextScale = entries[j];
    lastScale = entries[j];
  }
  return n;
}

template <unsigned N> void SpsMessage::ScalingList<N>::clear() {
  // Zeros mark a list that the stream did not carry. SpsMessage::encode and nBits pass over such a
  // list by its present flag and do not reach these entries.
  for (unsigned j = 0; j < N; ++j) entries[j] = 0;
}

// The member bodies are in this source file, so the sizes in use, 16 for 4x4 and 64 for 8x8, are
// instantiated here. Another size would compile elsewhere and then fail to link.
template class SpsMessage::ScalingList<16>;
template class SpsMessage::ScalingList<64>;

// ---- SpsMessage ---------------------------------------------------------------

void SpsMessage::Rbsp_trailing_bits::decode(BitDecoder& r) {
  rbsp_stop_one_bit.decode(r);
  // After the stop bit, what is left of the current byte is the cache size modulo 8: with 13 bits
  // in the cache 5 are read and a whole byte remains.
  r.decode(r.getCacheSize() % 8);
}

bool SpsMessage::isHighProfile() const {
  // Decides whether the chroma, bit depth and scaling fields are part of the message. It looks at
  // profile_idc, which decode must have read before it asks, and a change of profile_idc in a
  // decoded message changes what encode writes.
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
  // For other profiles the fields in this branch are not touched. A message object decoded twice
  // can hold values here from the first time.
  if (isHighProfile()) {
    chroma_format_idc.decode(r);
    if (chroma_format_idc == chroma444Idc) separate_colour_plane_flag.decode(r);
    bit_depth_luma_minus8.decode(r);
    bit_depth_chroma_minus8.decode(r);
    qpprime_y_zero_transform_bypass_flag.decode(r);
    seq_scaling_matrix_present_flag.decode(r);
    if (seq_scaling_matrix_present_flag) {
      // Lists 0 to 5 are the 4x4 ones; 6 and 7 go to scalingList8x8[0] and [1]. A list that is
      // absent is cleared, so that no entries from an earlier decode remain.
      for (unsigned i = 0; i < 8; ++i) {
        seq_scaling_list_present_flag[i].decode(r);
        if (i < 6) {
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
  // The type selects which fields follow. Type 2 derives the order from the frame number and has
  // none, so it passes both branches.
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4.decode(r);
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag.decode(r);
    offset_for_non_ref_pic.decode(r);
    offset_for_top_to_bottom_field.decode(r);
    num_ref_frames_in_pic_order_cnt_cycle.decode(r);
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
  // Without a VUI the result stays true. The trailing bits are read in either case, and valid
  // keeps the outcome for later callers.
  if (vui_parameters_present_flag) result = vui.decode(r);
  trailing_bits.decode(r);
  valid = result;
  return result;
}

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
        // The present flag goes out for each of the eight lists, the deltas just for lists that
        // are there. nBits skips in the same place.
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
  // The trailing bits are deliberately not written here: RbspEncoder::applyTrailingBits adds them
  // when the RBSP is closed.
  return true;
}

uint32_t SpsMessage::nBits() const {
  // The 4 stands for the four constraint flags of one bit each. The sum leaves out the trailing
  // bits, which size() adds.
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

// Adds the stop bit and rounds up to whole bytes: 103 bits give 111 / 8 = 13, while 104 bits fill
// their 13 bytes and need a fourteenth for the stop bit.
unsigned SpsMessage::size() const { return (nBits() + 1 + 7) / 8; }
