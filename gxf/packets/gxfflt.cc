// The field locator table and end-of-stream packets.
#include "gxf/packets/gxfflt.h"

#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace GxfTypes {

// ---- FieldLocTblPacket -----------------------------------------------------

FieldLocTblPacket::FieldLocTblPacket(PacketPool& pool) : Packet(packetFlt, pool), valid_(true) {}

// A table built from a received header stays invalid until decode() has read and checked its
// entries; one built from the pool starts out valid.
FieldLocTblPacket::FieldLocTblPacket(Packet& header) : Packet(header), valid_(false) {}

// Leaves valid_ alone because the two resets set it differently. The first field is not part of
// the payload, so setFirstField() has to supply it again afterwards.
void FieldLocTblPacket::clearTable() {
  fieldsPerEntry_ = 0;
  entries_.reset();
  firstField_ = 0;
}

void FieldLocTblPacket::reset(PacketType type) {
  resetHeader(type);
  clearTable();
  valid_ = true;
}

void FieldLocTblPacket::reset(Packet const& header) {
  resetHeader(header);
  clearTable();
  valid_ = false;
}

// A payload shorter than the 8 bytes of part 1 gives 0 instead of wrapping to a huge unsigned
// length.
unsigned FieldLocTblPacket::getPart2Length() const {
  unsigned payload = getPayloadLength();
  return payload > 8 ? payload - 8 : 0;
}

OpResult FieldLocTblPacket::decode(GxfBuffer& in) {
  if (gxfDecodeDetail.get() >= 2)
    infoMsg("start FieldLocTblPacket decode @%lld\n", static_cast<long long>(in.beginOffset()));
  unsigned left = getPayloadLength();
  if (left < 8 || in.nOccupied() < 8) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  fieldsPerEntry_ = in.decodeUint32Lsbf();
  unsigned n = in.decodeUint32Lsbf();
  left -= 8;
  // The kMaxEntries test also stops a count whose n * 4 wraps in 32 bits: 0x40000001 would come
  // out as 4 bytes.
  if (n * 4u > left || n > kMaxEntries) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE);
  }
  if (in.nOccupied() < n * 4) {
    valid_ = false;
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE);
  }
  entries_.resize(n);
  for (unsigned i = 0; i < n; ++i) entries_[i] = in.decodeUint32Lsbf();
  left -= n * 4;
  if (gxfDecodeDetail.get() >= 2) infoMsg("end FieldLocTblPacket decode: %s\n", toString().get());
  if (left) in.removeInput(left);
  // Decreasing offsets do not fail the decode: the result is still success and only isValid()
  // tells, so a caller has to look at both.
  valid_ = checkTableValidity();
  return OpResult();
}

bool FieldLocTblPacket::checkTableValidity() const {
  unsigned n = entries_.size();
  for (unsigned i = 0; i + 1 < n; ++i) {
    if (entries_[i + 1] == 0) {
      if (gxfDebug.on(debugErrors)) clamp_.sendMessage(FormatStr("FLT has zeroed offset @idx[%d]\n", i + 1));
      // On the next turn the zero is the left side of the comparison and exceeds nothing, so 5, 0,
      // 3 passes while 5, 3 fails.
      continue;
    }
    if (entries_[i] > entries_[i + 1]) {
      if (gxfDebug.on(debugErrors)) {
        FormatStr text("FLT offsets are invalid @idx[%d]", i + 1);
        gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
      }
      return false;
    }
  }
  return true;
}

bool FieldLocTblPacket::isEqual(Packet const& other) const {
  FieldLocTblPacket const* o = dynamic_cast<FieldLocTblPacket const*>(&other);
  if (!o || o->entries_.size() != entries_.size() || o->isValid() != isValid()) return false;
  // Every fifth entry is compared.
  for (unsigned i = 0; i < entries_.size(); i += 5)
    if (entries_[i] != o->entries_[i]) return false;
  return true;
}

bool FieldLocTblPacket::findBounds(unsigned field, unsigned range, OffsetBracket& bracket) const {
  unsigned n = entries_.size();
  unsigned e = fieldsPerEntry_, f0 = firstField_;
  if (n < 2) return false;
  if (e <= range) range *= 2;
  // The test field >= range keeps field - range from wrapping, and e != 0 protects the divisions
  // below. A field equal to the first field is refused as well.
  if (!(f0 < field && field >= range && e != 0)) return false;
  // A range reaching before the first field starts at the first entry.
  unsigned from = field - range;
  // With 10 fields per entry, first field 0, field 57 and range 4, from is 53 and lo is 5, the
  // entry of field 50. Rounding down keeps this bound at or before the range.
  unsigned lo = from < f0 ? 0 : (from - f0) / e;
  if (lo >= n) return false;
  bracket.lower = OffsetBound::estimate(e * lo + f0, getIndexOffset(lo), lo);
  // In the same example 61 / 10 gives 6; field 60 still lies within the range, so hi moves on to
  // 7, field 70.
  unsigned hi = (field + range - f0) / e;
  if (e * hi + f0 <= field + range) ++hi;
  // When the table ends before hi, bracket.upper stays as the caller passed it and the result is
  // still true.
  if (hi < n) bracket.upper = OffsetBound::estimate(e * hi + f0, getIndexOffset(hi), hi);
  return true;
}

void FieldLocTblPacket::toString(unsigned indent, FormatStr& s) const {
  Packet::toString(indent, s);
  unsigned n = entries_.size();
  s.format("={\n%*s%d flds/entry,entry[%d]={", static_cast<int>(indent), "", static_cast<int>(fieldsPerEntry_),
           static_cast<int>(n));
  auto entry = [&](unsigned i) {
    s.format("f%5d: %11lld", static_cast<int>(fieldsPerEntry_ * i + firstField_),
             static_cast<long long>(getIndexOffset(i)));
    if (i + 1 < n) s.cat(", ");
  };
  if (gxfDebug.on(debugArrays)) {
    for (unsigned i = 0; i < n; ++i) {
      if (i % 5 == 0) s.format("\n%*s", static_cast<int>(indent + 2), "");
      entry(i);
    }
    s.cat("}}");
    return;
  }
  for (unsigned i = 0; i < n && i < 3; ++i) entry(i);
  if (n > 3) s.cat("... ");
  if (n > 5)
    s.format("f%3d: %4d}}", static_cast<int>(n * fieldsPerEntry_), static_cast<int>(getIndexOffset(n - 1)));
}

// ---- EndOfStreamPacket -----------------------------------------------------

EndOfStreamPacket::EndOfStreamPacket(PacketPool& pool) : Packet(packetEos, pool) {}

OpResult EndOfStreamPacket::encode(GxfBuffer& out) const {
  if (gxfEncodeDetail.get() >= 2)
    infoMsg("start EndOfStream encode @%lld\n", static_cast<long long>(out.beginOffset()));
  // Tested before the header is written, so a lack of room leaves the buffer untouched.
  if (getCodedLength() > out.nUnoccupied()) return gxfError(GxfOpSubsystem::badEncodeSize, GXF_WHERE);
  OpResult r = Packet::encode(out);
  if (!r) return r;
  if (gxfEncodeDetail.get() >= 2) infoMsg("end EndOfStream encode: %s\n", toString().get());
  return OpResult();
}

}  // namespace GxfTypes
