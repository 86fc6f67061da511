// Reading, writing, sizing and printing of the VUI and HRD records. The
// syntax order of each record is written once (walk); what is done with
// each element is the caller's: read by the editor, read by the indexing
// parser, written, or counted.
#include "codecs/avc/avcvui.h"

#include <cstdio>

#include "codecs/avc/avcelems.h"
#include "codecs/avc/avcnames.h"
#include "foundation/formatstr.h"

namespace avcvui_detail {

// The editor's reading.
struct EditorRead {
  BitDecoder& r;
  // The element's own result is dropped, so the walk carries on after a refused code.
  template <class E> void operator()(E& e) { e.decode(r); }
  bool tooManySchedules() {
    // Gives back the look-ahead, then the false travels through walk to become the result of
    // Hrd_parameters::decode.
    r.pushBackCache();
    return false;
  }
};

// The indexing parser's reading: each element as the parser's element of
// the same coding reads it (AvcParse, codecs/avc/avcelems.h).
struct ParserRead {
  DynamicBcp& bcp;
  // The overloads choose by coding: fixed-length elements here, Exp-Golomb ones below. Each passes
  // a temporary parser element with the same width, type and default.
  template <unsigned N, class T, T D> void operator()(DataElem<N, T, D>& e) { take(e, AvcParse::DataElem<N, T, D>()); }
  template <class T, T D> void operator()(DataElem_ue<T, D>& e) { take(e, AvcParse::DataElem_ue<T, D>()); }
  // An HRD record inside the VUI is read by its own DynamicBcp decode, which also writes its own
  // trace.
  void operator()(Hrd_parameters& h) { h.decode(bcp); }
  // Nothing after the scales can be trusted: the parser is drained.
  bool tooManySchedules() {
    // The look-ahead is given back before the unparsed bytes are counted and discarded.
    bcp.pushBackCache();
    bcp.discard(bcp.getUnparsedBytes());
    return false;
  }

  template <class T, T D, class P> void take(ElemValue<T, D>& e, P parsed) {
    // The parser's element does the reading, then its value is copied into the editor's element,
    // so both readers fill the same record type.
    parsed.decode(bcp);
    e = parsed;
  }
};

struct Write {
  BitEncoder& w;
  template <class E> void operator()(E& e) { e.encode(w); }
  // Nothing has to be undone on the output; the false makes Hrd_parameters::encode report failure.
  bool tooManySchedules() { return false; }
};

struct Count {
  uint32_t n = 0;
  // Takes the element as const because nBits() walks a const record.
  template <class E> void operator()(E const& e) { n += e.nBits(); }
  // The four delay lengths are counted all the same.
  bool tooManySchedules() {
    n += 4 * 5;
    return false;
  }
};

}  // namespace avcvui_detail

// ---- Hrd_parameters -----------------------------------------------------------

template <class Self, class Op> bool Hrd_parameters::walk(Self& self, Op& op) {
  // Self is the record type, const or not, so reading, writing and counting share this one order.
  // Moving a line changes all of them together.
  op(self.cpb_cnt_minus1);
  op(self.bit_rate_scale);
  op(self.cpb_size_scale);
  // Must stand before the loop: schedules has 32 places, so 31 is the highest value that fits.
  if (self.cpb_cnt_minus1 >= kMaxSchedules) return op.tooManySchedules();
  // The count is stored minus one, hence <=: a value of 0 still means one schedule.
  for (unsigned i = 0; i <= self.cpb_cnt_minus1; ++i) {
    op(self.schedules[i].bit_rate_value_minus1);
    op(self.schedules[i].cpb_size_value_minus1);
    op(self.schedules[i].cbr_flag);
  }
  op(self.initial_cpb_removal_delay_length_minus1);
  op(self.cpb_removal_delay_length_minus1);
  op(self.dpb_output_delay_length_minus1);
  op(self.time_offset_length);
  return true;
}

bool Hrd_parameters::decode(BitDecoder& r) {
  avcvui_detail::EditorRead op{r};
  return walk(*this, op);
}

void Hrd_parameters::decode(DynamicBcp& bcp) {
  // Taken before the walk, since reading moves the stream position and the trace should give the
  // start of the record.
  unsigned long long offset = static_cast<unsigned long long>(bcp.getStreamOffset(0));
  avcvui_detail::ParserRead op{bcp};
  // The walk comes first in the condition, so the record is read whether tracing is on or not, and
  // a record cut short is not traced.
  if (walk(*this, op) && avcHdrFields.on()) AvcParse::traceHeader(offset, toString());
}

bool Hrd_parameters::encode(BitEncoder& w) {
  avcvui_detail::Write op{w};
  return walk(*this, op);
}

uint32_t Hrd_parameters::nBits() const {
  avcvui_detail::Count op;
  // The result of the walk is not needed, as n holds the sum either way. With one schedule and all
  // values 0 the sum is 1 + 4 + 4 + 3 + 20 = 32 bits.
  walk(*this, op);
  return op.n;
}

Hrd_parameters::Bit_rate_sched const* Hrd_parameters::getSchedule(unsigned i) const {
  // cpb_cnt_minus1 can hold up to 255, so hasSchedules() is tested first to keep i inside the
  // array.
  return hasSchedules() && i <= cpb_cnt_minus1 ? &schedules[i] : nullptr;
}

uint32_t Hrd_parameters::bitRate(unsigned i) const {
  Bit_rate_sched const* s = getSchedule(i);
  if (!s) return 0;
  // The rate is (value + 1) * 2^(6 + scale): a value of 15624 with scale 0 gives 15625 * 64 =
  // 1000000 bits per second. The 4-bit scale keeps the shift at 21 or less, below the modulus.
  return (s->bit_rate_value_minus1.get() + 1u) << ((6u + bit_rate_scale.get()) % 32u);
}

AutoPtr<char> Hrd_parameters::toString() const {
  char* text = new char[128];
  snprintf(text, 128, "hrd cpb_cnt_minus1=%u,bit_rate_scale=%u", static_cast<unsigned>(cpb_cnt_minus1.get()),
           static_cast<unsigned>(bit_rate_scale.get()));
  return AutoPtr<char>(text);
}

// ---- Vui_parameters -----------------------------------------------------------

template <class Self, class Op> void Vui_parameters::walk(Self& self, Op& op) {
  op(self.aspect_ratio_info_present_flag);
  // Compared with 0 and not 1 because the field starts at 255: a record neither decoded nor set
  // still writes and counts aspect_ratio_idc.
  if (self.aspect_ratio_info_present_flag != 0) {
    op(self.aspect_ratio_idc);
    // The explicit width and height are in the stream for the extended code alone; for other codes
    // the two fields keep their earlier values.
    if (self.aspect_ratio_idc == aspectRatioExtendedSar) {
      op(self.sar_width);
      op(self.sar_height);
    }
  }
  op(self.overscan_info_present_flag);
  if (self.overscan_info_present_flag) op(self.overscan_appropriate_flag);
  op(self.video_signal_type_present_flag);
  if (self.video_signal_type_present_flag) {
    op(self.video_format);
    op(self.video_full_range_flag);
    op(self.colour_description_present_flag);
    if (self.colour_description_present_flag) {
      op(self.colour_primaries);
      op(self.transfer_characteristics);
      op(self.matrix_coefficients);
    }
  }
  op(self.chroma_loc_info_present_flag);
  if (self.chroma_loc_info_present_flag) {
    op(self.chroma_sample_loc_type_top_field);
    op(self.chroma_sample_loc_type_bottom_field);
  }
  op(self.timing_info_present_flag);
  if (self.timing_info_present_flag) {
    op(self.num_units_in_tick);
    op(self.time_scale);
    op(self.fixed_frame_rate_flag);
  }
  op(self.nal_hrd_parameters_present_flag);
  // The HRD is handed over whole and its result is not looked at, so the walk goes on to the next
  // flag even after an HRD with too many schedules.
  if (self.nal_hrd_parameters_present_flag) op(self.nal_hrd_parameters);
  op(self.vcl_hrd_parameters_present_flag);
  if (self.vcl_hrd_parameters_present_flag) op(self.vcl_hrd_parameters);
  // One flag serves both HRD records, so it is present as soon as either of them is.
  if (self.nal_hrd_parameters_present_flag || self.vcl_hrd_parameters_present_flag) op(self.low_delay_hrd_flag);
  op(self.pic_struct_present_flag);
  op(self.bitstream_restriction_flag);
  if (self.bitstream_restriction_flag) {
    op(self.motion_vectors_over_pic_boundaries_flag);
    op(self.max_bytes_per_pic_denom);
    op(self.max_bits_per_mb_denom);
    op(self.log2_max_mv_length_horizontal);
    op(self.log2_max_mv_length_vertical);
    op(self.num_reorder_frames);
    op(self.max_dec_frame_buffering);
  }
}

bool Vui_parameters::decode(BitDecoder& r) {
  avcvui_detail::EditorRead op{r};
  walk(*this, op);
  return true;
}

void Vui_parameters::decode(DynamicBcp& bcp) {
  unsigned long long offset = static_cast<unsigned long long>(bcp.getStreamOffset(0));
  avcvui_detail::ParserRead op{bcp};
  walk(*this, op);
  // The HRD records trace themselves during the walk, so their lines come before this one.
  if (avcHdrFields.on()) AvcParse::traceHeader(offset, toString());
}

bool Vui_parameters::encode(BitEncoder& w) {
  avcvui_detail::Write op{w};
  walk(*this, op);
  return true;
}

uint32_t Vui_parameters::nBits() const {
  avcvui_detail::Count op;
  // With all flags clear the sum is 9 bits, one for each flag outside a condition. A fresh record
  // gives 17, as its aspect flag of 255 adds the 8 bits of aspect_ratio_idc.
  walk(*this, op);
  return op.n;
}

AutoPtr<char> Vui_parameters::toString() const {
  using AvcParse::Names;
  FormatStr text(128);
  text += "vui";
  if (aspect_ratio_info_present_flag.get())
    text.format(" %s,%u,%u", Names::get(aspect_ratio_idc.get()), static_cast<unsigned>(sar_width.get()),
                static_cast<unsigned>(sar_height.get()));
  if (video_signal_type_present_flag) text.format(",%s", Names::get(video_format.get()));
  if (timing_info_present_flag)
    text.format(",units/tick=%u,time_scale=%u,fixed_frame=%s", num_units_in_tick.get(), time_scale.get(),
                Names::get(fixed_frame_rate_flag.get()));
  // The HRD text is appended with no separator; it starts with "hrd" itself.
  if (nal_hrd_parameters_present_flag) text += nal_hrd_parameters.toString();
  if (vcl_hrd_parameters_present_flag) text += vcl_hrd_parameters.toString();
  text.format(",low_delay=%s,pic_struct=%s,bitstream_restriction=%s,max_bytes_per_pic=%u",
              Names::get(low_delay_hrd_flag.get()), Names::get(pic_struct_present_flag.get()),
              Names::get(bitstream_restriction_flag.get()), max_bytes_per_pic_denom.get());
  return text.releaseString();
}

bool Vui_parameters::Set_TimingInfo(unsigned numUnitsInTick, unsigned timeScale, bool fixedFrameRate) {
  // The flag has to be set along with the values, since walk passes over the three timing fields
  // without it.
  timing_info_present_flag = true;
  num_units_in_tick = numUnitsInTick;
  time_scale = timeScale;
  fixed_frame_rate_flag = fixedFrameRate;
  return timing_info_present_flag;
}

bool Vui_parameters::Set_AspectRatioInfo(Aspect_ratio_idc idc, unsigned short sarWidth, unsigned short sarHeight) {
  aspect_ratio_info_present_flag = 1;
  aspect_ratio_idc = idc;
  // Width and height are stored for any idc, but walk writes them just for aspectRatioExtendedSar.
  sar_width = sarWidth;
  sar_height = sarHeight;
  return aspect_ratio_info_present_flag != 0;
}
