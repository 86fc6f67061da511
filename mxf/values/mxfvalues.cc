// Identifier references, versions, line maps, RGBA layouts and index-entry
// offsets.
#include "mxf/values/mxfvalues.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "mxf/values/mxfreorder.h"

namespace mxfvalues_detail {
constexpr unsigned kValidateBit = 22;
AutoPtr<char> text(char const* s) { return FormatStr("%s", s).releaseString(); }
unsigned be32(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
}  // namespace mxfvalues_detail

// ---- identifiers ----

bool MxfTypes::UmidPair::decode(KlvBuffer& b, unsigned length, IdRegistry& r) {
  // A short item is refused before the window is opened. The id is then read through the buffer
  // pointer without consuming input, so ending the item is left to the window's finish call.
  if (length < 32) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  GenericUmid id(GenericIdBase::Zero);
  id.decode(b.ptrBegin(), 32);
  // The pair holds the registry's instance and not the id itself. Equality in the header compares
  // instance pointers, so ids must come through the same registry to compare equal.
  inst_ = r.registerValue(id, false);
  return w.finish(true);
}

bool MxfTypes::UmidPair::encode(KlvBuffer& b) const {
  // An empty pair is written as the zero id, so the item still takes the 32 bytes that
  // getEncodeSize promises.
  GenericUmid id = inst_ ? inst_->getId() : GenericUmid(GenericIdBase::Zero);
  unsigned char bytes[32];
  id.encode(bytes);
  return b.append(bytes, 32);
}

AutoPtr<char> MxfTypes::UmidPair::toString() const {
  return inst_ ? inst_->toString() : mxfvalues_detail::text("0");
}

bool MxfTypes::UuidPair::decode(KlvBuffer& b, unsigned length, IdRegistry& r) {
  if (length < 16) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  inst_ = r.registerValue(GenericUuid(b.ptrBegin()), false);
  // Unlike the UMID, a UUID for which the registry returns no instance fails the item.
  return w.finish(inst_ != nullptr);
}

bool MxfTypes::UuidPair::encode(KlvBuffer& b) const {
  // The array starts zeroed, so a pair without an instance writes 16 zero bytes.
  unsigned char bytes[16] = {};
  if (inst_) inst_->getId().encode(bytes);
  return b.append(bytes, 16);
}

AutoPtr<char> MxfTypes::UuidPair::toString() const {
  return inst_ ? inst_->toString() : mxfvalues_detail::text("0");
}

bool MxfTypes::SidPair::decode(KlvBuffer& b, IdRegistry& r) {
  if (!b.holds(4)) return false;
  // The raw id is kept beside the instance because the registry may return none, and decoding
  // succeeds even then. With stream id 7 and no instance, getId gives 0 while encode writes 7 and
  // toString prints sid={7}.
  raw_ = b.decodeUint32();
  inst_ = r.registerStream(raw_);
  return true;
}

// Adds the item's length check and window around the plain four-byte decode, whose result decides
// how the window ends.
bool MxfTypes::SidPair::decode(KlvBuffer& b, unsigned length, IdRegistry& r) {
  if (length < 4) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  return w.finish(decode(b, r));
}

bool MxfTypes::SidPair::encode(KlvBuffer& b) const {
  // The instance comes first because set() changes it without touching raw_. After decoding id 1
  // and setting stream 5, raw_ is still 1 but 5 is written.
  return SmpteTypes::encode(static_cast<unsigned>(inst_ ? inst_->getSid() : raw_), b);
}

AutoPtr<char> MxfTypes::SidPair::toString() const {
  return inst_ ? inst_->toString() : FormatStr("sid={%d}", static_cast<int>(raw_)).releaseString();
}

// ---- versions ----

bool MxfTypes::ProductVersion::decode(KlvBuffer& b, unsigned length, IdRegistry&) {
  // Five 16-bit numbers make the 10 bytes. Their order here must match encode: major, minor,
  // service, hotfix, release.
  if (length < 10) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  major_ = b.decodeUint16();
  minor_ = b.decodeUint16();
  service_ = b.decodeUint16();
  hotfix_ = b.decodeUint16();
  release_ = static_cast<ReleaseType>(b.decodeUint16());
  return w.finish(true);
}

bool MxfTypes::ProductVersion::encode(KlvBuffer& b) const {
  // Space for the whole item is tested once, so a version is written complete or not at all and
  // the loop below can ignore the single results. The append of 10 bytes that do not fit supplies
  // the failure result.
  if (b.nUnoccupied() < 10) return b.append(nullptr, 10);
  for (unsigned v : {unsigned(major_), unsigned(minor_), unsigned(service_), unsigned(hotfix_), unsigned(release_)})
    SmpteTypes::encode(static_cast<unsigned short>(v), b);
  return true;
}

AutoPtr<char> MxfTypes::ProductVersion::toString() const {
  // With this debug bit on, a fixed text replaces the numbers, so the printed output does not
  // change with the product version.
  if (klvDebug.on(mxfvalues_detail::kValidateBit)) return mxfvalues_detail::text("<suppressed for validation>");
  return FormatStr("%d.%d.%d.%d.%s", major_, minor_, service_, hotfix_, getName(release_)).releaseString();
}

bool MxfTypes::Version::decode(KlvBuffer& b, unsigned length, IdRegistry&) {
  if (length < 2) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  major_ = b.decodeUint8();
  minor_ = b.decodeUint8();
  return w.finish(true);
}

bool MxfTypes::Version::encode(KlvBuffer& b) const {
  unsigned char p[2] = {major_, minor_};
  return b.append(p, 2);
}

AutoPtr<char> MxfTypes::Version::toString() const { return FormatStr("%d.%d", major_, minor_).releaseString(); }

// ---- line map ----

bool MxfTypes::VideoLineMap::decode(KlvBuffer& b, unsigned length, IdRegistry&) {
  if (length < 16) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  unsigned char const* p = b.ptrBegin();
  // The batch header must say two elements of four bytes each. The whole header is checked before
  // either field is assigned, so a refused item leaves the old line numbers in place.
  if (mxfvalues_detail::be32(p) != 2 || mxfvalues_detail::be32(p + 4) != 4) return w.finish(false);
  // The lines follow the 8-byte header. Bytes 00 00 00 15 at offset 8 and 00 00 01 48 at offset 12
  // give {21,328}. The cast keeps negative line numbers.
  field1_ = static_cast<int32_t>(mxfvalues_detail::be32(p + 8));
  field2_ = static_cast<int32_t>(mxfvalues_detail::be32(p + 12));
  return w.finish(true);
}

bool MxfTypes::VideoLineMap::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < 16) return b.append(nullptr, 16);
  // The constants 2 and 4 are the batch header that decode insists on. The values are unsigned so
  // that each goes out as four bytes.
  for (unsigned v : {2u, 4u, static_cast<unsigned>(field1_), static_cast<unsigned>(field2_)})
    SmpteTypes::encode(v, b);
  return true;
}

AutoPtr<char> MxfTypes::VideoLineMap::toString() const {
  return FormatStr("{%d,%d}", field1_, field2_).releaseString();
}

// ---- RGBA layout ----

bool MxfTypes::RgbaLayout::decode(KlvBuffer& b, unsigned length) {
  if (length < 16) return false;
  MxfItemWindow w(b, length);
  if (!w.held()) return false;
  // The 16 bytes are eight pairs of component code and depth, kept as read. Unknown codes
  // therefore survive a rewrite and show up only in toString.
  memcpy(bytes_, b.ptrBegin(), 16);
  return w.finish(true);
}

AutoPtr<char> MxfTypes::RgbaLayout::toString() const {
  FormatStr s;
  // Every one of the eight pairs is printed, unused ones as 0(0). A layout of R, G and B at depth
  // 10 begins R(i10),G(i10),B(i10),0(0).
  for (unsigned i = 0; i < 8; ++i) {
    unsigned c = code(i), d = depth(i);
    if (i) s.cat(",");
    // Zero has to be handled before the strchr test, since strchr would match the string's
    // terminator. Codes 216 to 218 print as X', Y' and Z'; for example 217 is 'X' + 1, hence Y'.
    if (c == 0) s.cat("0");
    else if (c >= 65 && c <= 122 && strchr("ABFGMPRUVWXYZabgmruvwxyz", static_cast<int>(c)))
      s += static_cast<unsigned char>(c);
    else if (c >= 216 && c <= 218) s.format("%c'", static_cast<char>('X' + (c - 216)));
    else s.cat("?");
    // Depths 1 to 32 are integer bit counts, while 253, 254 and 255 stand for 16, 32 and 64-bit
    // floats. Anything between, such as 40, prints as a question mark.
    if (d == 0) s.cat("(0)");
    else if (d <= 32) s.format("(i%d)", d);
    else if (d == 253) s.cat("(f16)");
    else if (d == 254) s.cat("(f32)");
    else if (d == 255) s.cat("(f64)");
    else s.cat("(?)");
  }
  return s.releaseString();
}

// ---- index entries ----

void MxfTypes::BaseIndexEntry::setKeyFrameOff(unsigned long long distance) {
  // The distance back to the key frame is stored negated: 12 becomes -12, and 127 becomes -127.
  // From 128 on the entry gets 127 and the flag; a distance that fits is stored as zero or less,
  // so the positive value cannot be mistaken for one. A negative number converted to the unsigned
  // parameter is huge and ends here too.
  if (distance >= 128) {
    keyFrame_ = 127;
    addFlags(kOffsetOutOfRange);
  } else {
    keyFrame_ = static_cast<int8_t>(-static_cast<int>(distance));
  }
}

void MxfTypes::BaseIndexEntry::setTemporalOff(long long offset) {
  // The limits are those of a signed byte: -128 and 127 are stored as they are, 128 and -129 are
  // not. The flag bit is shared with the key-frame offset, and neither setter clears it.
  if (offset >= 128 || offset < -128) {
    // Not known yet (or too far to say): the entry points at itself, so
    // that a reader of a file cut short is never sent outside its table;
    // the flag tells this library it is no answer.
    temporal_ = 0;
    addFlags(kOffsetOutOfRange);
  } else {
    temporal_ = static_cast<int8_t>(offset);
  }
}

void MxfTypes::BaseIndexEntry::setFlags(unsigned flags, unsigned long long position, bool displayGiven,
                                        int displayOffset, Temporal& t) {
  Temporal::Offset o = t.predict(position, flags, displayGiven, displayOffset);
  // The flags must be stored before the two offsets. The setters may add the out-of-range bit,
  // which this assignment would wipe if it came last. It also drops a bit left from an earlier
  // call, unless the predicted flags carry it.
  flags_ = static_cast<uint8_t>(o.flags);
  setKeyFrameOff(static_cast<unsigned long long>(o.keyFrameOffset));
  setTemporalOff(o.temporalOffset);
}

bool MxfTypes::BaseIndexEntry::decode(KlvBuffer& b, unsigned) {
  // Only the fixed 11 bytes are taken. Slice offsets and the position table, counted by
  // getEntrySize, stay in the buffer for the caller.
  if (!b.holds(11)) return false;
  decode(b.ptrBegin());
  // The pointer overload only reads, so the bytes have to be removed here.
  b.removeInput(11);
  return true;
}

bool MxfTypes::BaseIndexEntry::encode(KlvBuffer& b) const {
  unsigned char p[11] = {static_cast<unsigned char>(temporal_), static_cast<unsigned char>(keyFrame_), flags_};
  // The stream offset goes out big-endian in bytes 3 to 10, as decode reads it: the shift runs
  // from 56 for the first byte down to 0 for the last.
  for (unsigned i = 0; i < 8; ++i) p[3 + i] = static_cast<unsigned char>(streamOff_ >> (56 - 8 * i));
  return b.append(p, 11);
}
