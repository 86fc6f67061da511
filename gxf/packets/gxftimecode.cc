// GXF timecodes.
#include "gxf/packets/gxftimecode.h"

#include "gxf/packets/gxfbuffer.h"
#include "gxf/packets/gxftypes.h"

namespace GxfTypes {

// Unpacks a packet's per-field timecodes into a fixed array and looks them up by absolute field
// number, and converts the four-byte table timecodes between bytes and one packed word. In a
// PerFrameTcSet the bitmap decides which entries exist, and both decoding and lookup go through
// it. The set's rate has to be in place before decode, since the second-field flag is tested and
// set according to it. The decoders check the available bytes before they consume any, so a failed
// call leaves the buffer as it was.
void PerFrameTimecode::toString(unsigned rate, FormatStr& s) const {
  if (valid_)
    ST12Timecode::toString(rate, s);
  else
    s.cat("inv");
}

// ---- PerFrameTcSet ---------------------------------------------------------

PerFrameTcSet::PerFrameTcSet(unsigned fieldZero, unsigned timeline) : fieldZero_(fieldZero), timeline_(timeline) {}

OpResult PerFrameTcSet::decode(GxfBuffer& in) {
  // This one test covers the fixed offsets below: entry 503 ends at byte 4032, where the bitmap
  // starts, and the bitmap ends at 4095.
  if (in.nOccupied() < kPayloadSize) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  unsigned char const* p = in.ptrBegin();
  // The bitmap has to be copied before the loop, because isValid(i) reads it.
  memcpy(bitmap_, p + kBitmapOffset, kBitmapBytes);
  for (unsigned i = 0; i < kEntries; ++i) {
    if (!isValid(i)) continue;
    PerFrameTimecode& tc = entries_[i];
    tc.decode(p + 8 * i);
    // The odd entries are second fields: their flag says so.
    if (i % 2 && !tc.field(rate_)) {
      tc.setField(rate_, true);
      mended_ = true;
    }
  }
  // The entries were read through p, so the payload is consumed here in one step, with its unread
  // last byte.
  in.removeInput(kPayloadSize);
  return OpResult();
}

bool PerFrameTcSet::getTimecode(unsigned field, PerFrameTimecode& out) const {
  // Signed 64-bit arithmetic keeps a field before the group negative instead of wrapping. With
  // fieldZero_ 504, field 503 gives -1 and field 1008 gives 504, and both are refused with out
  // untouched.
  long long i = static_cast<long long>(field) - fieldZero_;
  if (i < 0 || i >= kEntries || !isValid(static_cast<unsigned>(i))) return false;
  out = entries_[i];
  return true;
}

AutoPtr<char> PerFrameTcSet::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

void PerFrameTcSet::toString(unsigned indent, FormatStr& s) const {
  // Rounds down to a multiple of 504 for the label: 1010 is shown as f1008.
  unsigned first = fieldZero_ / kEntries * kEntries;
  s.format("tc f%d={", static_cast<int>(first));
  if (gxfDebug.on(debugArrays)) {
    for (unsigned i = 0; i < kEntries; ++i) {
      if (i == 0)
        s.format("\n%*si=  0,f=%d: ", static_cast<int>(indent), "", static_cast<int>(first));
      else if (i % 4 == 0)
        s.format(",\n%*si=%3d,f=%d: ", static_cast<int>(indent), "", static_cast<int>(i),
                 static_cast<int>(first + i));
      else
        s.cat(", ");
      entries_[i].toString(rate_, s);
    }
  } else {
    for (unsigned i : {0u, 1u, 2u}) {
      if (i) s.cat(", ");
      entries_[i].toString(rate_, s);
    }
    s.cat(", ..., ");
    entries_[kEntries - 1].toString(rate_, s);
  }
  s.cat("}");
}

// ---- Timecode --------------------------------------------------------------

unsigned Timecode::getCounter(unsigned rate) const {
  unsigned m = ST12Timecode::useHalfFrameCnt(rate) ? 2 : 1;
  if (!isDropFrame()) return ((hours() * 60 + minutes()) * 60 + seconds()) * rate + frames() * m;
  if (!ST12Timecode::isNtscRate(rate)) return 0;
  unsigned k = rate / 30;
  // Drop frame skips two frame numbers each minute except every tenth, so at 30 a minute counts
  // 1798, ten minutes 17982 and an hour 107892. 00:00:59;29 gives 1799 and the next timecode,
  // 00:01:00;02, gives 1798 + 2 = 1800. k scales these counts for higher rates.
  return hours() * k * 107892 + minutes() / 10 * k * 17982 + minutes() % 10 * k * 1798 + seconds() * rate +
         frames() * m;
}

OpResult Timecode::decode(GxfBuffer& in, unsigned size) {
  if (size < kSize || in.nOccupied() < kSize) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  // Separate declarators are evaluated left to right, which fixes the byte order; calls inside one
  // expression would not guarantee it.
  uint32_t f = in.decodeUint8(), s = in.decodeUint8(), m = in.decodeUint8(), last = in.decodeUint8();
  word_ = f | s << 8 | m << 16 | (last & 0x1F) << 24;
  if (last & 0x20) word_ |= kDrop;
  if (last & 0x40) word_ |= kKept;
  if (last & 0x80) word_ |= kInvalid;
  return OpResult();
}

OpResult Timecode::encode(GxfBuffer& out) const {
  if (out.nUnoccupied() < kSize) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  // Hours fill bits 0 to 4, leaving the top three for flags: hour 10 with drop frame is 0x2A.
  unsigned last = hours() | (isDropFrame() ? 0x20 : 0) | (isKept() ? 0x40 : 0) | (isInvalid() ? 0x80 : 0);
  unsigned char bytes[kSize] = {static_cast<unsigned char>(frames()), static_cast<unsigned char>(seconds()),
                                static_cast<unsigned char>(minutes()), static_cast<unsigned char>(last)};
  out.encodeBlob(bytes, kSize);
  return OpResult();
}

void Timecode::toString(FormatStr& s) const {
  if (isInvalid()) {
    s.cat("inv");
    return;
  }
  s.format("%02d:%02d:%02d;%02d", hours(), minutes(), seconds(), frames());
  if (isDropFrame()) s.cat(",drop");
}

// ---- AuxTimecode -----------------------------------------------------------

OpResult AuxTimecode::decode(GxfBuffer& in, unsigned size) {
  if (size < kSize || in.nOccupied() < kSize) return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  // The result can be ignored: eight bytes are known to be held and the four needed are asked for.
  timecode_.decode(in, Timecode::kSize);
  for (unsigned char& b : extra_) b = in.decodeUint8();
  return OpResult();
}

}  // namespace GxfTypes
