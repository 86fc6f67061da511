// MPEG-4 visual syntax: the start-code scan, alignment, marker bits, user
// data, and the headers above the video object layer (visual object
// sequence, visual object with its video signal type, group of VOP).
#include "codecs/mpeg4/mpeg4parse.h"

#include "codecs/mpeg4/mpeg4names.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace mpeg4parse_detail {

// The scan takes at most this much of a segment at a time, so that the
// counts handed to discard() stay within an unsigned.
constexpr uint64_t kMaxScanRun = 0x40000000;

}  // namespace mpeg4parse_detail

namespace Mpeg4Parse {

unsigned minBitLen(unsigned short v) { return minBitLen(static_cast<int>(v)); }

unsigned minBitLen(int v) {
  if (v <= 0) return 0;
  return 32u - static_cast<unsigned>(__builtin_clz(static_cast<unsigned>(v)));
}

bool pastEnd(BitChunkParser const& p) { return p.getZeroPad() > p.getCacheSize(); }

void MarkerBit::decode(BitChunkParser& p) {
  value = p.decodeBit() != 0;
  if (value || pastEnd(p)) return;
  infoMsg("error: invalid marker_bit @ %llu.%u\n", static_cast<unsigned long long>(p.getFileOffset(0)),
          p.getCacheSize());
  invalidateParser(p);
}

// ---- The start-code scan ----------------------------------------------------
//
// zeros counts the 0 bytes just before the scan position (at most 2), across
// segment boundaries; prefix says that 00 00 01 is complete and the value
// byte comes next. Inside a segment the scan tests candidate bytes that could
// be the 01 of a prefix, with two bytes of look-behind, and steps 1 to 3
// bytes (no prefix can be passed over).
Mp4StartCodeVal nextStartCode(BitChunkParser& p) {
  p.pushBackCache();
  unsigned zeros = 0;
  bool prefix = false;
  for (;;) {
    simpleSgl_s seg = p.getSegment(0, true);
    if (seg.length == 0) {
      // The parser may load fewer than four bytes: take what came.
      p.reserveInputBytes(4);
      seg = p.getSegment(0, true);
      if (seg.length == 0) return scvNone;
    }
    unsigned char const* b = seg.start;
    size_t n = static_cast<size_t>(seg.length < mpeg4parse_detail::kMaxScanRun ? seg.length
                                                                                : mpeg4parse_detail::kMaxScanRun);
    size_t one = n;   // where the 01 of a prefix was found
    size_t i = 0;
    if (!prefix) {
      // The first two bytes look back into bytes already consumed.
      for (; i < n && i < 2 && one == n; ++i) {
        if (b[i] == 1 && zeros >= 2)
          one = i;
        else
          zeros = b[i] == 0 ? (zeros < 2 ? zeros + 1 : 2) : 0;
      }
      while (one == n && i + 1 < n) {
        unsigned char c = b[i];
        if (c > 1) {
          i += 3;
        } else if (c == 1) {
          if (b[i - 1] == 0 && b[i - 2] == 0)
            one = i;
          else
            i += 3;
        } else if (b[i + 1] == 0) {
          i += 2;
        } else {
          i += b[i - 1] == 0 ? 1 : 3;
        }
      }
      if (one == n && i + 1 == n && i >= 2 && b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0) one = i;
      if (one == n) {
        if (n > 2) zeros = b[n - 1] != 0 ? 0 : b[n - 2] != 0 ? 1 : 2;
        p.discard(static_cast<unsigned>(n));
        continue;
      }
      if (one + 1 == n) {
        // The value byte lies in the next segment.
        p.discard(static_cast<unsigned>(n));
        prefix = true;
        continue;
      }
    } else {
      one = static_cast<size_t>(0) - 1;   // the value byte is b[0]
    }
    Mp4StartCodeVal value = static_cast<Mp4StartCodeVal>(b[one + 1]);
    p.discard(static_cast<unsigned>(one + 2));
    return value;
  }
}

void next_start_code(BitChunkParser& p) {
  p.decodeBit();
  p.alignByte();
}

void next_start_code_en(BitChunkEncoder& e) {
  e.encodeBit(false);
  unsigned left = (8u - e.getRightBitOffset()) & 7u;
  if (left) e.encode(left, (1u << left) - 1u);
}

void encode_start_code(BitChunkEncoder& e, Mp4StartCode code) {
  unsigned left = (8u - e.getRightBitOffset()) & 7u;
  if (left) e.encode(left, (1u << left) - 1u);
  e.encode(32, code);
}

void invalidateParser(BitChunkParser& p) {
  // One discard stops after 4 GiB.
  while (p.discard(0xFFFFFFFFu) == 0xFFFFFFFFu) {
  }
}

void invalidateEncoder(BitChunkEncoder& e) { e.setEof(); }

bool traceHeaders() { return mpeg4HdrFields.on(); }

void traceHeader(AutoPtr<char> const& text) { infoMsg("%s\n", text.get() ? text.get() : ""); }

// ---- User data ----------------------------------------------------------------

void UserData::decode(BitChunkParser& p) {
  unsigned code = p.decode(32);
  if (code != user_data_start_code) {
    p.pushBackCacheBits(32);
  } else {
    while (code == user_data_start_code) {
      Mp4StartCodeVal v = nextStartCode(p);
      if (v == scvNone) break;
      code = 0x100u + v;
      if (code != user_data_start_code) p.pushBackBytes(4);
    }
  }
  last_start_code.reset();
}

// ---- Visual object sequence --------------------------------------------------

void VisualObjectSequence::decode(BitChunkParser& p) {
  profile_and_level_indication.decode(p);
  if (traceHeaders()) traceHeader(toString());
  user_data.decode(p);
  visual_object.decode(p);
}

bool VisualObjectSequence::encode(BitChunkEncoder& e) const {
  encode_start_code(e, visual_object_sequence_start_code);
  profile_and_level_indication.encode(e);
  return user_data.encode(e) && visual_object.encode(e);
}

AutoPtr<char> VisualObjectSequence::toString() const {
  return FormatStr("vos %s", Names::get(profile_and_level_indication.get()));
}

// ---- Visual object ---------------------------------------------------------------

void VisualObject::decode(BitChunkParser& p) {
  visual_object_start_code.decode(p);
  if (visual_object_start_code.get() != Mpeg4Parse::visual_object_start_code) return;
  is_visual_object_identifier.decode(p);
  if (is_visual_object_identifier.get()) {
    visual_object_verid.decode(p);
    visual_object_priority.decode(p);
  } else {
    visual_object_verid = 1;
  }
  visual_object_type.decode(p);
  if (hasSignalType()) video_signal_type.decode(p);
  if (traceHeaders()) traceHeader(toString());
  next_start_code(p);
  user_data.decode(p);
  if (!isVideo()) return;
  unsigned code = p.decode(32);
  if (code >= video_object_start_code && code <= video_object_start_code_last)
    video_object_layer.decode(p, visual_object_verid.get());
  else
    visual_object_start_code.reset();
}

bool VisualObject::encode(BitChunkEncoder& e) const {
  if (visual_object_start_code.get() != Mpeg4Parse::visual_object_start_code) return true;
  visual_object_start_code.encode(e);
  is_visual_object_identifier.encode(e);
  if (is_visual_object_identifier.get()) {
    visual_object_verid.encode(e);
    visual_object_priority.encode(e);
  }
  visual_object_type.encode(e);
  if (hasSignalType()) video_signal_type.encode(e);
  next_start_code_en(e);
  if (!user_data.encode(e)) return false;
  if (!isVideo()) return true;
  encode_start_code(e, video_object_start_code);
  return video_object_layer.encode(e);
}

AutoPtr<char> VisualObject::toString() const {
  FormatStr s("vo  sc=%x", static_cast<unsigned>(visual_object_start_code.get()));
  if (visual_object_start_code.get() != Mpeg4Parse::visual_object_start_code) return s;
  if (is_visual_object_identifier.get())
    s.format(",ver=%u,pri=%u", visual_object_verid.get(), visual_object_priority.get());
  s.format(",type=%s", Names::get(visual_object_type.get()));
  if (hasSignalType() && video_signal_type.isPresent()) s.format(",%s", video_signal_type.toString().get());
  return s;
}

void VisualObject::VideoSignalType::decode(BitChunkParser& p) {
  video_signal_type.decode(p);
  if (!video_signal_type.get()) return;
  video_format.decode(p);
  video_range.decode(p);
  colour_description.decode(p);
  if (!colour_description.get()) return;
  colour_primaries.decode(p);
  transfer_characteristics.decode(p);
  matrix_coefficients.decode(p);
}

void VisualObject::VideoSignalType::encode(BitChunkEncoder& e) const {
  video_signal_type.encode(e);
  if (!video_signal_type.get()) return;
  video_format.encode(e);
  video_range.encode(e);
  colour_description.encode(e);
  if (!colour_description.get()) return;
  colour_primaries.encode(e);
  transfer_characteristics.encode(e);
  matrix_coefficients.encode(e);
}

AutoPtr<char> VisualObject::VideoSignalType::toString() const {
  if (!video_signal_type.get()) return FormatStr();
  return FormatStr("fmt=%s", Names::get(video_format.get()));
}

// ---- Group of VOP --------------------------------------------------------------

void GroupOfVop::Timecode::decode(BitChunkParser& p) {
  time_code_hours.decode(p);
  time_code_minutes.decode(p);
  marker_bit.decode(p);
  time_code_seconds.decode(p);
}

void GroupOfVop::Timecode::encode(BitChunkEncoder& e) const {
  time_code_hours.encode(e);
  time_code_minutes.encode(e);
  marker_bit.encode(e);
  time_code_seconds.encode(e);
}

AutoPtr<char> GroupOfVop::Timecode::toString() const {
  return FormatStr("tc=%02d:%02d:%02d", time_code_hours.get(), time_code_minutes.get(), time_code_seconds.get());
}

void GroupOfVop::decode(BitChunkParser& p) {
  time_code.decode(p);
  closed_gov.decode(p);
  broken_link.decode(p);
  if (traceHeaders()) traceHeader(toString());
}

bool GroupOfVop::encode(BitChunkEncoder& e) const {
  encode_start_code(e, group_of_vop_start_code);
  time_code.encode(e);
  closed_gov.encode(e);
  broken_link.encode(e);
  return true;
}

AutoPtr<char> GroupOfVop::toString() const {
  return FormatStr("gov %s,closed=%s,broken=%s", time_code.toString().get(), Names::get(closed_gov.get()),
                   Names::get(broken_link.get()));
}

}  // namespace Mpeg4Parse
