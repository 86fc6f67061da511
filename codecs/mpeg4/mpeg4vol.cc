// The MPEG-4 video object layer header: the subset of the syntax the library
// handles (rectangular layers without sprites, MPEG quantisation matrices,
// complexity estimation, data partitioning or scalability), its text, and
// the frame rate it implies.
#include "codecs/mpeg4/mpeg4names.h"
#include "codecs/mpeg4/mpeg4parse.h"
#include "foundation/formatstr.h"

namespace mpeg4vol_detail {

// Tests a closed range, both end codes included. The compare is signed, so a code with its top bit
// set turns negative and does not pass as a large number. decode() and encode() of the layer both
// use this test to tell whether there is a layer at all.
bool isLayerStartCode(unsigned code) {
  int32_t c = static_cast<int32_t>(code);
  return c >= static_cast<int32_t>(Mpeg4Parse::video_object_layer_start_code) &&
         c <= static_cast<int32_t>(Mpeg4Parse::video_object_layer_start_code_last);
}

// A refused header drops the rest of the input.
void refuse(BitChunkParser& p) { Mpeg4Parse::invalidateParser(p); }

// A refused field is written, then the output ends.
bool refuse(BitChunkEncoder& e) {
  // The constant false lets an encoder end in one statement, return refuse(e), so that the output
  // is invalidated and the caller learns of it together.
  Mpeg4Parse::invalidateEncoder(e);
  return false;
}

// Builds the bounds of the rate table in videoRate(). That table is searched with r <= bound, so
// this quotient must not come out below the one realFrameRate() gets for the same pair, or
// 30000/1001 would slip into the row for 30.
FixedPoint<16u> fraction(unsigned num, unsigned den) { return FixedPoint<16u>(num) / den; }

}  // namespace mpeg4vol_detail

namespace Mpeg4Parse {

// ---- The parts of the VBV parameters ----------------------------------------

void VideoObjectLayer::BitRate::decode(BitChunkParser& p) {
  // The value is cut in two 15-bit halves with a bit after each, 32 bits in all.
  DataElem<15, unsigned, 0u> first_half_bit_rate, latter_half_bit_rate;
  DataElem<1, bool, true> one, two;   // written 1, not tested when read
  first_half_bit_rate.decode(p);
  one.decode(p);
  latter_half_bit_rate.decode(p);
  two.decode(p);
  // The coded number counts units of 400, while value holds the product. Halves of 0 and 2500 give
  // 1000000.
  value = ((first_half_bit_rate.get() << 15) | latter_half_bit_rate.get()) * 400u;
}

// Inverse of decode(). The division drops a remainder, so a value that is not a multiple of 400
// comes back smaller: 1000100 is written as 2500 and reads back as 1000000.
void VideoObjectLayer::BitRate::encode(BitChunkEncoder& e) const {
  unsigned v = value / 400u;
  e.encode(15, v >> 15);
  e.encode(1, 1);
  e.encode(15, v & 0x7FFFu);
  e.encode(1, 1);
}

// Eighteen bits of value, split 15 and 3 around a marker. Unlike the two plain bits in BitRate,
// this one is a MarkerBit, and a zero there makes the whole header fail.
void VideoObjectLayer::VbvBufferSize::decode(BitChunkParser& p) {
  DataElem<15, unsigned, 0u> first_half_vbv_buffer_size;
  MarkerBit marker;
  DataElem<3, unsigned, 0u> latter_half_vbv_buffer_size;
  first_half_vbv_buffer_size.decode(p);
  marker.decode(p);
  latter_half_vbv_buffer_size.decode(p);
  value = (first_half_vbv_buffer_size.get() << 3) | latter_half_vbv_buffer_size.get();
}

// The value has to fit in 18 bits. For example, 85 is written as 10, the marker, then 5, and
// decode() rebuilds it as 10 * 8 + 5.
void VideoObjectLayer::VbvBufferSize::encode(BitChunkEncoder& e) const {
  e.encode(15, value >> 3);
  e.encode(1, 1);
  e.encode(3, value & 7u);
}

// Twenty-six bits of value, the upper 11 and the lower 15, with a marker after each part.
void VideoObjectLayer::VbvOccupancy::decode(BitChunkParser& p) {
  DataElem<11, unsigned, 0u> first_half_vbv_occupancy;
  MarkerBit one;
  DataElem<15, unsigned, 0u> latter_half_vbv_occupancy;
  MarkerBit two;
  first_half_vbv_occupancy.decode(p);
  one.decode(p);
  latter_half_vbv_occupancy.decode(p);
  two.decode(p);
  value = (first_half_vbv_occupancy.get() << 15) | latter_half_vbv_occupancy.get();
}

// The value has to fit in 26 bits. For example, 100000 splits into 3 and 1696, since 3 * 32768 +
// 1696 = 100000.
void VideoObjectLayer::VbvOccupancy::encode(BitChunkEncoder& e) const {
  e.encode(11, value >> 15);
  e.encode(1, 1);
  e.encode(15, value & 0x7FFFu);
  e.encode(1, 1);
}

// ---- The layer ------------------------------------------------------------------

void VideoObjectLayer::decode(BitChunkParser& p, unsigned char defaultVersion) {
  // Cleared first, because the early returns below leave it as it is; it turns true again in just
  // one place, after the last field.
  m_accepted = false;
  m_refusedFor = nullptr;
  // A refused tool ends the header, named for the one who asks why.
  auto refuse = [&](char const* tool) {
    // Keeps the pointer and not a copy, so the argument must outlive the layer. The string
    // literals passed below do.
    m_refusedFor = tool;
    mpeg4vol_detail::refuse(p);
  };
  video_object_layer_start_code.decode(p);
  // Some other start code is put back for the next reader. The result is then not accepted but has
  // no refusal reason either, which tells "no layer here" apart from "a layer with a refused
  // tool".
  if (!mpeg4vol_detail::isLayerStartCode(video_object_layer_start_code.get())) {
    video_object_layer_start_code.pushBack(p);
    return;
  }
  short_video_header = false;
  random_accessible_vol.decode(p);
  video_object_type_indication.decode(p);
  is_object_layer_identifier.decode(p);
  if (is_object_layer_identifier.get()) {
    video_object_layer_verid.decode(p);
    video_object_layer_priority.decode(p);
  } else {
    // The stream names no version here, so the caller's default stands in. It is stored in the
    // field itself because encode() takes the version from there too.
    video_object_layer_verid = defaultVersion;
  }
  // Version 1 headers have a shorter syntax: no shape extension, a one-bit sprite_enable, and
  // neither quarter_sample nor the newpred and reduced resolution fields. A wrong version shifts
  // every field read after the first of these.
  bool version1 = video_object_layer_verid.get() == 1;
  aspect_ratio_info.decode(p);
  if (aspect_ratio_info.get() == aspectRatioExtendedPar) {
    par_width.decode(p);
    par_height.decode(p);
  }
  vol_control_parameters.decode(p);
  if (vol_control_parameters.get()) {
    chroma_format.decode(p);
    low_delay.decode(p);
    vbv_parameters.decode(p);
    if (vbv_parameters.get()) {
      bit_rate.decode(p);
      vbv_buffer_size.decode(p);
      vbv_occupancy.decode(p);
    }
  }
  video_object_layer_shape.decode(p);
  if (video_object_layer_shape.get() == shapeGreyscale && !version1) video_object_layer_shape_extension.decode(p);
  marker_bit1.decode(p);
  vop_time_increment_resolution.decode(p);
  marker_bit2.decode(p);
  fixed_vop_rate.decode(p);
  // The width of this field comes from the resolution, so the resolution must have been decoded
  // first. VideoObjectPlane uses the same count for its own time increment.
  if (fixed_vop_rate.get()) fixed_vop_time_increment.decode(p, vop_time_increment_resolution.nCountedBits());
  // Only rectangular layers: the shape fields of the others are not held.
  if (video_object_layer_shape.get() != shapeRectangular) return refuse("a shape that is not rectangular");
  marker_bit3.decode(p);
  video_object_layer_width.decode(p);
  marker_bit4.decode(p);
  video_object_layer_height.decode(p);
  marker_bit5.decode(p);
  interlaced.decode(p);
  obmc_disable.decode(p);
  // One bit in version 1, two bits from later versions. Reading the wrong width would misplace all
  // that follows.
  sprite_enable.decode(p, version1 ? 1 : 2);
  if (sprite_enable.get() != spriteNotUsed) return refuse("sprites");
  not_8_bit.decode(p);
  if (not_8_bit.get()) {
    quant_precision.decode(p);
    bits_per_pixel.decode(p);
  } else {
    // Neither field is in the stream in this case. They are set by hand so that values from an
    // earlier decode into the same object do not linger.
    quant_precision.reset();
    bits_per_pixel = 8;
  }
  quant_type.decode(p);
  if (quant_type.get()) return refuse("quantisation matrices");
  if (!version1) quarter_sample.decode(p);
  complexity_estimation_disable.decode(p);
  // The flag is inverted: zero means that an estimation header follows, which is what gets
  // refused.
  if (!complexity_estimation_disable.get()) return refuse("complexity estimation");
  resync_marker_disable.decode(p);
  data_partitioned.decode(p);
  if (data_partitioned.get()) return refuse("data partitioning");
  if (!version1) {
    newpred_enable.decode(p);
    if (newpred_enable.get()) {
      requested_upstream_message_type.decode(p);
      newpred_segment_type.decode(p);
    }
    reduced_resolution_vop_enable.decode(p);
  }
  scalability.decode(p);
  if (scalability.get()) return refuse("scalability");
  // A header cut by the end of the data, or one with a zero marker bit,
  // ran into the end of the input: not accepted.
  m_accepted = !pastEnd(p);
  if (m_accepted && traceHeaders()) traceHeader(toString());
}

// Writes the fields in the order and under the conditions of decode(), so a change to one needs
// the same change in the other. An object without a layer start code writes nothing and still
// returns true. On a false return part of the header has already been written, and the output has
// been invalidated.
bool VideoObjectLayer::encode(BitChunkEncoder& e) const {
  if (!mpeg4vol_detail::isLayerStartCode(video_object_layer_start_code.get())) return true;
  encode_start_code(e, video_object_layer_start_code.get());
  random_accessible_vol.encode(e);
  video_object_type_indication.encode(e);
  is_object_layer_identifier.encode(e);
  if (is_object_layer_identifier.get()) {
    video_object_layer_verid.encode(e);
    video_object_layer_priority.encode(e);
  }
  bool version1 = video_object_layer_verid.get() == 1;
  aspect_ratio_info.encode(e);
  if (aspect_ratio_info.get() == aspectRatioExtendedPar) {
    par_width.encode(e);
    par_height.encode(e);
  }
  vol_control_parameters.encode(e);
  if (vol_control_parameters.get()) {
    chroma_format.encode(e);
    low_delay.encode(e);
    vbv_parameters.encode(e);
    if (vbv_parameters.get()) {
      bit_rate.encode(e);
      vbv_buffer_size.encode(e);
      vbv_occupancy.encode(e);
    }
  }
  video_object_layer_shape.encode(e);
  if (video_object_layer_shape.get() == shapeGreyscale && !version1) video_object_layer_shape_extension.encode(e);
  marker_bit1.encode(e);
  vop_time_increment_resolution.encode(e);
  marker_bit2.encode(e);
  fixed_vop_rate.encode(e);
  if (fixed_vop_rate.get()) fixed_vop_time_increment.encode(e, vop_time_increment_resolution.nCountedBits());
  // A binary-only layer has no size or texture fields to write, so its header closes here and
  // counts as a success, although decode() refuses that shape.
  if (video_object_layer_shape.get() == shapeBinaryOnly) {
    next_start_code_en(e);
    return true;
  }
  if (video_object_layer_shape.get() != shapeRectangular) return mpeg4vol_detail::refuse(e);
  marker_bit3.encode(e);
  video_object_layer_width.encode(e);
  marker_bit4.encode(e);
  video_object_layer_height.encode(e);
  marker_bit5.encode(e);
  interlaced.encode(e);
  obmc_disable.encode(e);
  sprite_enable.encode(e, version1 ? 1 : 2);
  // The test follows the write, as with the other refused tools below: the offending field is the
  // last one put out.
  if (sprite_enable.get() != spriteNotUsed) return mpeg4vol_detail::refuse(e);
  not_8_bit.encode(e);
  if (not_8_bit.get()) {
    quant_precision.encode(e);
    bits_per_pixel.encode(e);
  }
  quant_type.encode(e);
  if (quant_type.get()) return mpeg4vol_detail::refuse(e);
  if (!version1) quarter_sample.encode(e);
  complexity_estimation_disable.encode(e);
  if (!complexity_estimation_disable.get()) return mpeg4vol_detail::refuse(e);
  resync_marker_disable.encode(e);
  data_partitioned.encode(e);
  if (data_partitioned.get()) return mpeg4vol_detail::refuse(e);
  if (!version1) {
    newpred_enable.encode(e);
    if (newpred_enable.get()) {
      requested_upstream_message_type.encode(e);
      newpred_segment_type.encode(e);
    }
    reduced_resolution_vop_enable.encode(e);
  }
  scalability.encode(e);
  if (scalability.get()) return mpeg4vol_detail::refuse(e);
  next_start_code_en(e);
  return true;
}

// A default object type is taken to mean that no layer was read, and gives an empty text. Optional
// groups appear under the same flags that govern them in the stream.
AutoPtr<char> VideoObjectLayer::toString() const {
  if (video_object_type_indication.isDefault()) return FormatStr();
  FormatStr s("vol rand=%s,%s", Names::get(random_accessible_vol.get()), Names::get(video_object_type_indication.get()));
  if (is_object_layer_identifier.get())
    s.format(",ver=%u,pri=%u", video_object_layer_verid.get(), video_object_layer_priority.get());
  s.format(",ar=%s", Names::get(aspect_ratio_info.get()));
  if (aspect_ratio_info.get() == aspectRatioExtendedPar) s.format(",w=%u,h=%u", par_width.get(), par_height.get());
  if (vol_control_parameters.get()) {
    s.format(",chroma=%s,lowdelay=%s", Names::get(chroma_format.get()), Names::get(low_delay.get()));
    if (vbv_parameters.get())
      s.format(",bitrate=%u,vbvsz=%u,vbvocc=%u", bit_rate.value, vbv_buffer_size.value, vbv_occupancy.value);
  }
  s.format(",%s,timeres=%u,fixedrate=%s", Names::get(video_object_layer_shape.get()),
           vop_time_increment_resolution.get(), Names::get(fixed_vop_rate.get()));
  if (fixed_vop_rate.get()) s.format(",timeinc=%u", fixed_vop_time_increment.get());
  // The size is shown just for rectangular layers, the scan letter for every shape but
  // binary-only. A progressive 720 by 480 layer ends in ",720x480,p".
  if (video_object_layer_shape.get() != shapeBinaryOnly) {
    if (video_object_layer_shape.get() == shapeRectangular)
      s.format(",%ux%u", video_object_layer_width.get(), video_object_layer_height.get());
    s.format(",%c", interlaced.get() ? 'i' : 'p');
  }
  return s;
}

// A fixed increment from the header wins unless it is zero, which would make realFrameRate()
// divide by zero. Otherwise the increment is guessed from the resolution: 24000, 30000 and 60000
// are taken as the NTSC family with 1001, anything else as one tick per frame.
unsigned short VideoObjectLayer::assumedFixedVopTimeIncrement() const {
  if (fixed_vop_rate.get() && fixed_vop_time_increment.get() != 0) return fixed_vop_time_increment.get();
  unsigned short r = vop_time_increment_resolution.get();
  return r == 24000 || r == 30000 || r == 60000 ? 1001 : 1;
}

// Ticks per second over ticks per frame. With no fixed rate, 30000 gives 30000/1001, about 29.97,
// and 25 gives 25. A fixed increment of 1000 at 30000 gives exactly 30.
FixedPoint<16u> VideoObjectLayer::realFrameRate() const {
  return FixedPoint<16u>(static_cast<unsigned>(vop_time_increment_resolution.get())) /
         FixedPoint<16u>(static_cast<unsigned>(assumedFixedVopTimeIncrement()));
}

// Rounds the rate up to the nearest listed one. 15 becomes videoRate23976, 25.5 becomes
// videoRate2997, and 72 lies above the last row and gives videoRateUnknown.
MediaVideoRate VideoObjectLayer::videoRate() const {
  struct Row {
    FixedPoint<16u> bound;
    MediaVideoRate rate;
  };
  // Rows must stay in ascending order of bound, since the first match is returned. A new rate put
  // at the end instead of in its place would not be reached.
  static Row const rows[] = {
      {mpeg4vol_detail::fraction(24000, 1001), videoRate23976}, {FixedPoint<16u>(24), videoRate24},
      {FixedPoint<16u>(25), videoRate25},                       {mpeg4vol_detail::fraction(30000, 1001), videoRate2997},
      {FixedPoint<16u>(30), videoRate30},                       {FixedPoint<16u>(50), videoRate50},
      {mpeg4vol_detail::fraction(60000, 1001), videoRate5994},  {FixedPoint<16u>(60), videoRate60},
  };
  FixedPoint<16u> r = realFrameRate();
  for (Row const& row : rows)
    if (r <= row.bound) return row.rate;
  return videoRateUnknown;
}

}  // namespace Mpeg4Parse
