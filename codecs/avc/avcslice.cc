// Slice headers of the AVC indexing parser.
#include "codecs/avc/avcslice.h"

#include <cstdio>

namespace AvcParse {

void Slice_header::reset() {
  first_mb_in_slice.reset();
  slice_type.reset();
  pic_parameter_set_id.reset();
  frame_num.reset();
  field_pic_flag.reset();
  bottom_field_flag.reset();
  idr_pic_id.reset();
  pic_order_cnt_lsb.reset();
  delta_pic_order_cnt_bottom.reset();
  delta_pic_order_cnt[0].reset();
  delta_pic_order_cnt[1].reset();
}

void Slice_header::decode(DynamicBcp& bcp, Seq_parameter_set_rbsp const& sps, Pic_parameter_set_rbsp const& pps,
                          Nal_unit const& nal) {
  // Taken before the first read, because the trace line at the end reports where the header began.
  unsigned long long offset = static_cast<unsigned long long>(bcp.getStreamOffset(0));
  first_mb_in_slice.decode(bcp);
  slice_type.decode(bcp);
  pic_parameter_set_id.decode(bcp);
  // The width comes from the SPS: a stored 0 means 4 bits, 12 means 16. With the wrong SPS each
  // later field would be read from a shifted position.
  frame_num.decode(bcp, sps.log2_max_frame_num_minus4.get() + 4u);
  // Streams of frames only carry neither flag. field_pic_flag then keeps its reset value false,
  // and the tests of it below depend on that.
  if (!sps.frame_mbs_only_flag) {
    field_pic_flag.decode(bcp);
    if (field_pic_flag) bottom_field_flag.decode(bcp);
  }
  if (nal.nal_unit_type.get() == nalSliceIdr) idr_pic_id.decode(bcp);
  if (sps.pic_order_cnt_type.get() == 0) {
    pic_order_cnt_lsb.decode(bcp, sps.log2_max_pic_order_cnt_lsb_minus4.get() + 4u);
    // The bottom delta is present only for a frame, which holds both fields; a single field has no
    // second count to describe.
    if (pps.pic_order_present_flag && !field_pic_flag) delta_pic_order_cnt_bottom.decode(bcp);
  }
  if (sps.pic_order_cnt_type.get() == 1 && !sps.delta_pic_order_always_zero_flag) {
    delta_pic_order_cnt[0].decode(bcp);
    // Index 0 serves the frame or the single field, index 1 the bottom field of a frame. With
    // order count type 2 none of these fields is in the stream.
    if (pps.pic_order_present_flag && !field_pic_flag) delta_pic_order_cnt[1].decode(bcp);
  }
  if (avcHdrFields.on()) traceHeader(offset, toString());
}

uint32_t Slice_header::decode_slice_type(DynamicBcp& bcp) {
  long long offset = bcp.getStreamOffset(0);
  first_mb_in_slice.decode(bcp);
  slice_type.decode(bcp);
  // Callers that go on to decode the full header must put the read position back themselves, since
  // only the offset label is restored.
  bcp.setStreamOffset(static_cast<unsigned long long>(offset));
  return slice_type.get();
}

AutoPtr<char> Slice_header::toString() const {
  char* text = new char[300];
  // snprintf bounds the text to the buffer and ends it with a NUL.
  snprintf(text, 300,
           "slice first_mb_in_slice=%u,slice_type=%u,pic_parameter_set_id=%u,frame_num=%u,field_pic_flag=%u,"
           "bottom_field_flag=%u,idr_pic_id=%u,pic_order_cnt_lsb=%u,delta_pic_order_cnt_bottom=%d,"
           "delta_pic_order_cnt[0]=%d,delta_pic_order_cnt[1]=%d\n",
           static_cast<unsigned>(first_mb_in_slice.get()), static_cast<unsigned>(slice_type.get()),
           static_cast<unsigned>(pic_parameter_set_id.get()), static_cast<unsigned>(frame_num.get()),
           field_pic_flag.get() ? 1u : 0u, bottom_field_flag.get() ? 1u : 0u, static_cast<unsigned>(idr_pic_id.get()),
           static_cast<unsigned>(pic_order_cnt_lsb.get()), static_cast<int>(delta_pic_order_cnt_bottom.get()),
           static_cast<int>(delta_pic_order_cnt[0].get()), static_cast<int>(delta_pic_order_cnt[1].get()));
  return AutoPtr<char>(text);
}

}  // namespace AvcParse
