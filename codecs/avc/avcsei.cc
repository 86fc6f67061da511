// The SEI message header with its ff-coded numbers, the payload-type names,
// and the picture timing message.
#include "codecs/avc/avcsei.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

namespace avcsei_detail {

// The position in the table is the payload type, so names must stay in order without gaps: index 1
// is pic_timing, index 44 is the last. The toString lookup depends on there being exactly 45
// entries.
constexpr char const* kPayloadNames[45] = {
    "buffering_period",
    "pic_timing",
    "pan_scan_rect",
    "filler_payload",
    "user_data_registered",
    "user_data_unregistered",
    "recovery_point",
    "dec_ref_pic_marking_repetition",
    "spare_pic",
    "scene_info",
    "sub_seq_info",
    "sub_seq_layer_characteristics",
    "sub_seq_characteristics",
    "full_frame_freeze",
    "full_frame_freeze_release",
    "full_frame_snapshot",
    "progressive_refinement_segment_start",
    "progressive_refinement_segment_end",
    "motion_constrained_slice_group_set",
    "film_grain_characteristics",
    "deblocking_filter_display_preference",
    "stereo_video_info",
    "post_filter_hint",
    "tone_mapping_info",
    "scalability_info",
    "sub_pic_scalable_layer",
    "non_required_layer_rep",
    "priority_layer_info",
    "layers_not_present",
    "layer_dependency_change",
    "scalable_nesting",
    "base_layer_temporal_hrd",
    "quality_layer_integrity_check",
    "redundant_pic_property",
    "tl0_dep_rep_index",
    "tl_switching_point",
    "parallel_decoding_info",
    "mvc_scalable_nesting",
    "view_scalability_info",
    "multiview_scene_info",
    "multiview_acquistion_info",
    "non_required_view_component",
    "view_dependency_change",
    "operation_points_not_present",
    "base_view_temporal_hrd",
};

// Text appended to a fixed array of cap bytes; what does not fit is cut.
class TextBuf {
public:
  // The terminator is written at once, so cap must be at least 1 and the buffer is a valid string
  // even if nothing is added.
  TextBuf(char* buf, size_t cap) : buf_(buf), cap_(cap), len_(0) { buf_[0] = 0; }
  void add(char const* format, ...) __attribute__((format(printf, 2, 3))) {
    // Once only the terminator's byte is left, further text is dropped.
    if (len_ + 1 >= cap_) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf_ + len_, cap_ - len_, format, args);
    va_end(args);
    // vsnprintf returns the length the text would have had, not what was stored, so the sum is
    // clamped. With cap 256, len_ 250 and n 10, five characters fit and len_ becomes 255, the
    // index of the terminator. A negative n leaves len_ unchanged.
    if (n > 0) len_ = len_ + static_cast<size_t>(n) < cap_ ? len_ + n : cap_ - 1;
  }

private:
  char* buf_;
  size_t cap_;
  size_t len_;
};

char const* tf(bool b) { return b ? "t" : "f"; }

// At these two rates n_frames counts fields rather than frames, so Clock_Timestamp halves it on
// decode and doubles it on encode.
bool isFieldRate(VxFrameRate rate) { return rate == vxFrmRate50 || rate == vxFrmRate5994; }

// The time_offset length: that of the NAL HRD, else the VCL HRD, else 24.
unsigned timeOffsetLength(Vui_parameters const& vui) {
  if (vui.nal_hrd_parameters_present_flag) return vui.nal_hrd_parameters.time_offset_length;
  if (vui.vcl_hrd_parameters_present_flag) return vui.vcl_hrd_parameters.time_offset_length;
  return 24;
}

}  // namespace avcsei_detail

// ---- SeiMessage ---------------------------------------------------------------

char const* SeiMessage::toString(PayloadType t) { return t < 45 ? avcsei_detail::kPayloadNames[t] : "?"; }

// Adds bytes up to and including the first one below 0xFF: FF FF 05 gives 255 + 255 + 5 = 515. If
// the data ends on a run of 0xFF the result is false, and value then holds only a partial sum.
bool SeiMessage::decodeFFByte(unsigned& value, BitDecoder& r) {
  value = 0;
  while (r.hasAvailableBytes(1)) {
    unsigned b = r.decode(8);
    value += b;
    if (b != 0xFF) return true;
  }
  return false;
}

// Unlike the reader variant, this one leaves value untouched on failure. UINT_MAX covers a null
// buffer, an empty one, and a run of 0xFF with no closing byte.
unsigned SeiMessage::decodeFFByte(const unsigned char* buf, unsigned len, unsigned& value) {
  if (!buf) return UINT_MAX;
  unsigned ffs = 0;
  for (unsigned i = 0; i < len; ++i) {
    if (buf[i] != 0xFF) {
      value = ffs * 255 + buf[i];
      return i + 1;
    }
    ++ffs;
  }
  return UINT_MAX;
}

bool SeiMessage::encodeFFByte(unsigned value, BitEncoder& w) {
  // Room for the whole number is checked first, so a failure here writes no part of it.
  if (w.spaceAvailable() < ffBytes(value)) return false;
  for (unsigned i = value / 255; i > 0; --i) w.encode(8, 0xFF);
  // The closing byte is written even when it is 0, because decoding stops only at a byte below
  // 0xFF: 255 becomes FF 00.
  w.encode(8, value % 255);
  return true;
}

unsigned SeiMessage::encodeFFByte(unsigned char* buf, unsigned len, unsigned value) {
  unsigned n = ffBytes(value);
  if (!buf || len < n) return UINT_MAX;
  // Writing i + 1 < n leaves the last of the n bytes for the remainder. For value 515, n is 3, so
  // two bytes of 0xFF are followed by 5.
  for (unsigned i = 0; i + 1 < n; ++i) buf[i] = 0xFF;
  buf[n - 1] = static_cast<unsigned char>(value % 255);
  return n;
}

// size() is virtual, so the header length follows the payload a derived class would write, not the
// payloadSize that was read. A type of 1 with 300 payload bytes takes 1 + 2 + 300 = 303 bytes.
unsigned SeiMessage::encodedSize() const {
  unsigned payload = size();
  return ffBytes(payloadType) + ffBytes(payload) + payload;
}

// Both numbers must be read before either member changes, so running out of data keeps the old
// header. A size of 0 is stored but still reported as false.
bool SeiMessage::decode(BitDecoder& r) {
  unsigned type = 0, sizeValue = 0;
  if (!decodeFFByte(type, r) || !decodeFFByte(sizeValue, r)) return false;
  payloadType = static_cast<PayloadType>(type);
  payloadSize = sizeValue;
  return payloadSize != 0;
}

bool SeiMessage::decode(const unsigned char* buf, unsigned len) {
  unsigned type = 0, sizeValue = 0;
  unsigned n = decodeFFByte(buf, len, type);
  if (n == UINT_MAX) return false;
  // If the type used up the buffer, len - n is 0 and the call returns UINT_MAX, so a header
  // without a size is rejected.
  if (decodeFFByte(buf + n, len - n, sizeValue) == UINT_MAX) return false;
  payloadType = static_cast<PayloadType>(type);
  payloadSize = sizeValue;
  return payloadSize != 0;
}

// The type goes out before the size is checked for room, so a failure on the second number can
// leave the first one written.
bool SeiMessage::encode(BitEncoder& w) { return encodeFFByte(payloadType, w) && encodeFFByte(size(), w); }

bool SeiMessage::encode(unsigned char* buf, unsigned len) {
  if (!buf || len < size()) return false;
  unsigned n = encodeFFByte(buf, len, payloadType);
  if (n == UINT_MAX) return false;
  return encodeFFByte(buf + n, len - n, size()) != UINT_MAX;
}

// ---- PicTiming::Clock_Timestamp -------------------------------------------------

unsigned PicTiming::Clock_Timestamp::size() const {
  if (!clock_timestamp_flag) return 1;
  // The fixed part is 1 + 2 + 1 + 5 + 1 + 1 + 1 + 8 = 20 bits, from clock_timestamp_flag to
  // n_frames. This sum has to change together with decode and encode, since the payload size is
  // derived from it.
  unsigned n = 20;
  if (full_timestamp_flag) {
    // Seconds, minutes and hours take 6 + 6 + 5 bits and carry no flags of their own.
    n += 17;
  } else {
    n += 1;
    if (seconds_flag) {
      // Six bits of seconds plus the minutes flag that follows them; the minutes step likewise
      // includes the hours flag.
      n += 7;
      if (minutes_flag) {
        n += 7;
        if (hours_flag) n += 5;
      }
    }
  }
  return n + time_offset.length;
}

bool PicTiming::Clock_Timestamp::decode(BitDecoder& r, Pic_Struct picStruct, Vui_parameters const& vui,
                                        VxFrameRate rate) {
  clock_timestamp_flag = r.decode(1) != 0;
  if (!clock_timestamp_flag) return true;
  ct_type = r.decode(2);
  nuit_field_based_flag = r.decode(1);
  counting_type = r.decode(5);
  full_timestamp_flag = r.decode(1) != 0;
  discontinuity_flag = r.decode(1) != 0;
  cnt_dropped_flag = r.decode(1) != 0;
  n_frames = r.decode(8);
  if (full_timestamp_flag) {
    // A full timestamp carries no presence flags, so they are set here to make isPartialTimecode
    // return false.
    seconds_flag = minutes_flag = hours_flag = true;
    seconds_value = r.decode(6);
    minutes_value = r.decode(6);
    hours_value = r.decode(5);
  } else {
    seconds_flag = r.decode(1) != 0;
    // Each flag is read only if the one before it was set, so flags and values are cleared first
    // to keep nothing from an earlier decode.
    minutes_flag = hours_flag = false;
    seconds_value = minutes_value = hours_value = 0;
    if (seconds_flag) {
      seconds_value = r.decode(6);
      minutes_flag = r.decode(1) != 0;
      if (minutes_flag) {
        minutes_value = r.decode(6);
        hours_flag = r.decode(1) != 0;
        if (hours_flag) hours_value = r.decode(5);
      }
    }
  }
  // The length is kept with the value so that size and encode can reproduce the field without the
  // VUI.
  time_offset.length = avcsei_detail::timeOffsetLength(vui);
  time_offset.value = time_offset.length ? r.decode(time_offset.length) : 0;

  bool dropFrame = counting_type != 0 && counting_type != 1;
  unsigned frames = n_frames;
  VxFieldId field = vxFieldBoth;
  if (picStruct == PicStructTopField) {
    field = vxField1;
  } else if (picStruct == PicStructBottomField) {
    field = vxField2;
  } else if (picStruct == PicStructFrame) {
    field = vxField1;
    if (avcsei_detail::isFieldRate(rate)) {
      // At a field rate the low bit of n_frames picks the field and the rest is the frame number:
      // 51 becomes frame 25, second field.
      field = (n_frames & 1) ? vxField2 : vxField1;
      frames = n_frames / 2;
    }
  }
  timecode.SetTime(hours_value, minutes_value, seconds_value, frames, dropFrame, false);
  // For every other pic_struct, field is still vxFieldBoth and no field is set on the timecode.
  if (field != vxFieldBoth) timecode.SetFieldId(frameRateToFieldRate(rate), field);
  return true;
}

bool PicTiming::Clock_Timestamp::encode(BitEncoder& w, VxFrameRate rate) {
  // size() counts bits while the writer's space is compared in bytes, hence the rounding up: 37
  // bits need 5 bytes.
  if (w.spaceAvailable() < (size() + 7) / 8) return false;
  w.encode(1, clock_timestamp_flag);
  if (!clock_timestamp_flag) return true;
  w.encode(2, ct_type);
  w.encode(1, nuit_field_based_flag ? 1 : 0);
  w.encode(5, counting_type);
  w.encode(1, full_timestamp_flag);
  w.encode(1, discontinuity_flag);
  w.encode(1, cnt_dropped_flag);
  if (full_timestamp_flag) {
    unsigned perFrame = avcsei_detail::isFieldRate(rate) ? 2 : 1;
    // Reverses the split made by decode: at a field rate, frame 25 in the second field is written
    // as 25 * 2 + 1 = 51. Changes to the timecode therefore reach the stream, while n_frames
    // itself is not used here.
    w.encode(8, timecode.Frames() * perFrame + (timecode.Field(frameRateToFieldRate(rate)) ? 1 : 0));
    w.encode(6, timecode.Seconds());
    w.encode(6, timecode.Minutes());
    w.encode(5, timecode.Hours());
  } else {
    w.encode(8, n_frames);
    w.encode(1, seconds_flag);
    if (seconds_flag) {
      w.encode(6, seconds_value);
      w.encode(1, minutes_flag);
      if (minutes_flag) {
        w.encode(6, minutes_value);
        w.encode(1, hours_flag);
        if (hours_flag) w.encode(5, hours_value);
      }
    }
  }
  if (time_offset.length) w.encode(time_offset.length, time_offset.value);
  return true;
}

char* PicTiming::Clock_Timestamp::toString() const {
  using avcsei_detail::tf;
  char* text = new char[256];
  avcsei_detail::TextBuf out(text, 256);
  out.add("clockTsFlag=%s", tf(clock_timestamp_flag));
  if (clock_timestamp_flag) {
    out.add(",ctType=%d,nuitFlag=%d,countType=%d,fullTs=%s,discontinuity=%s,df=%s,", static_cast<int>(ct_type),
            static_cast<int>(nuit_field_based_flag), static_cast<int>(counting_type), tf(full_timestamp_flag),
            tf(discontinuity_flag), tf(cnt_dropped_flag));
    if (isPartialTimecode()) {
      out.add("Timecode=(partial)");
      // Minutes are tested first because decode sets their flag only when seconds are present too,
      // so the longest available form is printed.
      if (minutes_flag)
        out.add("%02u:%02u.%02u", minutes_value, seconds_value, n_frames);
      else if (seconds_flag)
        out.add("%02u.%02u", seconds_value, n_frames);
      else
        out.add("%02u", n_frames);
    } else {
      out.add("Timecode=%02u:%02u:%02u.%02u", timecode.Hours(), timecode.Minutes(), timecode.Seconds(),
              timecode.Frames());
    }
    if (time_offset.length) out.add(",timeoffset=%u", time_offset.value);
  }
  return text;
}

// ---- PicTiming ------------------------------------------------------------------

const unsigned PicTiming::s_numClockTS[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};

PicTiming::PicTiming(VxFrameRate rate) : SeiMessage(seiPicTiming), frameRate(rate) {}

// Counts the bits encode writes after the header and before padding. With two 24-bit delays, one
// full timestamp and a 24-bit time offset this is 48 + 4 + 20 + 17 + 24 = 113 bits, which size()
// rounds up to 15 bytes.
unsigned PicTiming::nBits() const {
  unsigned n = cpb_removal_delay.length + dpb_output_delay.length;
  if (pic_struct_present_flag) {
    n += 4;
    unsigned count = getMaxClockTS();
    for (unsigned i = 0; i < count; ++i) n += clock[i].size();
  }
  return n;
}

// The payload as encode writes it. A decoded message is re-encoded with
// the size of what it now holds, not that size plus the one it was read with.
unsigned PicTiming::size() const { return (nBits() + 7) / 8; }

// The payload does not describe its own layout, so the VUI passed in must be the one that applies
// to this picture. Without an HRD the delay fields are not read and keep their previous lengths.
bool PicTiming::decode(BitDecoder& r, Vui_parameters const& vui) {
  if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
    Hrd_parameters const& hrd =
        vui.nal_hrd_parameters_present_flag ? vui.nal_hrd_parameters : vui.vcl_hrd_parameters;
    // The HRD stores the length less one, so a stored 23 means 24 bits and a delay that is read
    // has at least one bit.
    cpb_removal_delay.length = hrd.cpb_removal_delay_length_minus1 + 1u;
    cpb_removal_delay.value = r.decode(cpb_removal_delay.length);
    dpb_output_delay.length = hrd.dpb_output_delay_length_minus1 + 1u;
    dpb_output_delay.value = r.decode(dpb_output_delay.length);
  }
  pic_struct_present_flag = vui.pic_struct_present_flag;
  if (!pic_struct_present_flag) return true;
  // Four bits give 0 to 15, which stays within s_numClockTS; its largest entry is 3, the size of
  // the clock array.
  pic_struct = static_cast<Pic_Struct>(r.decode(4));
  unsigned count = getMaxClockTS();
  for (unsigned i = 0; i < count; ++i)
    if (!clock[i].decode(r, pic_struct, vui, frameRate)) return false;
  return true;
}

bool PicTiming::encode(BitEncoder& w) {
  // This covers the payload only; the header numbers check their own room as they are written.
  if (w.spaceAvailable() < size()) return false;
  if (!SeiMessage::encode(w)) return false;
  // Decode sets both delay lengths together, so the length of the first decides for the pair.
  if (cpb_removal_delay.length) {
    w.encode(cpb_removal_delay.length, cpb_removal_delay.value);
    w.encode(dpb_output_delay.length, dpb_output_delay.value);
  }
  if (pic_struct_present_flag) {
    w.encode(4, pic_struct);
    unsigned count = getMaxClockTS();
    for (unsigned i = 0; i < count; ++i)
      if (!clock[i].encode(w, frameRate)) return false;
  }
  // The header is whole bytes, so only the payload can end off a boundary. A payload of 113 bits
  // leaves 7 bits of the fifteenth byte: a 1 and six zeros. Leaving this out would make the output
  // shorter than the size announced in the header.
  if (!w.isByteAligned()) {
    w.encode(1, 1);
    w.alignByte();
  }
  return true;
}

VxTcData PicTiming::getTimecode(unsigned i) const {
  if (i < kMaxClockTS) return clock[i].getTimecode();
  VxTcData invalid;
  invalid.Init();
  return invalid;
}

char const* PicTiming::toString() const {
  // Each timestamp's text is at most 255 characters, so three of them and the fields around them
  // fit.
  char* text = new char[1024];
  avcsei_detail::TextBuf out(text, 1024);
  char const* sep = "";
  if (cpb_removal_delay.length) {
    out.add("cpb=%d", static_cast<int>(cpb_removal_delay.value));
    sep = ",";
  }
  if (dpb_output_delay.length) {
    out.add("%sdpb=%d", sep, static_cast<int>(dpb_output_delay.value));
    sep = ",";
  }
  if (pic_struct_present_flag) {
    out.add("%spic_struct=%d,{", sep, static_cast<int>(pic_struct));
    unsigned count = getMaxClockTS();
    for (unsigned i = 0; i < count; ++i) {
      // The nested text is allocated anew for each timestamp and must be released once it has been
      // copied into out.
      char* ts = clock[i].toString();
      out.add("%s[%u]:{%s}", i ? "," : "", i, ts);
      delete[] ts;
    }
    out.add("}");
  }
  return text;
}
