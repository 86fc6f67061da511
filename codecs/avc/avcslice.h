// The leading fields of an AVC slice header (7.3.3, first_mb_in_slice
// through delta_pic_order_cnt[1]): what the indexer needs to find frame
// boundaries and picture order. Nothing after them is read.
#pragma once

#include <cstdint>

#include "codecs/avc/avcsps.h"
#include "codecs/avc/nalunit.h"

namespace AvcParse {

class Slice_header {
public:
  Slice_header() {}

  // Every field back to its initial value; decode writes only the fields
  // present in the slice, so a record decoded again is reset first.
  void reset();
  // Reads from the slice's payload (after the NAL header) with the stream's
  // active parameter sets and the slice's NAL header. The pps id read is
  // not checked against pps.
  void decode(DynamicBcp& bcp, Seq_parameter_set_rbsp const& sps, Pic_parameter_set_rbsp const& pps,
              Nal_unit const& nal);
  // Reads first_mb_in_slice and slice_type and returns slice_type (255 for
  // a rejected code); the stream offset is relabelled to its value before
  // the call, the read position stays after slice_type.
  uint32_t decode_slice_type(DynamicBcp& bcp);
  AutoPtr<char> toString() const;

  DataElem_ue<uint16_t, 65535> first_mb_in_slice;
  DataElem_ue<uint8_t, 255> slice_type;
  DataElem_ue<uint8_t, 255> pic_parameter_set_id;
  DataElem_uv<4, 16, uint16_t, 0> frame_num;
  DataElem<1, bool, false> field_pic_flag;
  DataElem<1, bool, false> bottom_field_flag;
  DataElem_ue<uint16_t, 65535> idr_pic_id;
  DataElem_uv<4, 16, uint16_t, 0> pic_order_cnt_lsb;
  DataElem_se<int8_t, -1> delta_pic_order_cnt_bottom;
  DataElem_se<int8_t, -1> delta_pic_order_cnt[2];
};

}  // namespace AvcParse
