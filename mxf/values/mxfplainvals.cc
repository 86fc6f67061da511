// Raw item bytes, UUID items, 24-byte elements, primer entries, 405M user
// timecodes and the index entry flags text.
#include "mxf/values/mxfplainvals.h"

#include <cstring>

#include "foundation/formatstr.h"

namespace mxfplainvals_detail {
constexpr unsigned kNoIdsBit = 7;
}  // namespace mxfplainvals_detail

// ---- raw bytes ----

MxfTypes::LocalSetMap const MxfUnknownSetVal::m_lsMap;

MxfSetValue::LocalSetMap const& MxfSetValue::getUnknownMap() { return MxfUnknownSetVal::getMap(); }

MxfUnknownSetVal::MxfUnknownSetVal(LocalSetMap const& map, MxfSetValue const& other) : MxfSetValue(map, other) {
  // From another raw value (a clone) the bytes are copied; from the decode
  // prototype decode reads the item's size_ bytes.
  if (auto const* raw = dynamic_cast<MxfUnknownSetVal const*>(&other)) bytes_.set(raw->getData(), raw->getDataSize());
}

MxfUnknownSetVal::MxfUnknownSetVal(LocalSetMap const* map, unsigned char const* bytes, unsigned count)
    : MxfSetValue(map) {
  // A null pointer counts as no bytes, whatever count says.
  bytes_.set(bytes, bytes ? count : 0);
  // size_ has 16 bits, so it matches the stored bytes only up to 65535 of them.
  size_ = static_cast<uint16_t>(bytes_.getSize());
}

bool MxfUnknownSetVal::decode(KlvBuffer& b, unsigned length) {
  // The item's own size_ decides how much is read, and length is only the upper bound: size_ 12
  // with length 40 reads 12 bytes. A size_ above length fails before anything is read.
  unsigned n = size_;
  return n <= length && bytes_.decode(b, n);
}

bool MxfUnknownSetVal::encode(KlvBuffer& b) const {
  // Room for the whole item is checked before the first write, so a full buffer never receives the
  // front part without its bytes.
  if (b.nUnoccupied() < getEncodeSize()) return b.append(nullptr, getEncodeSize());   // refused, reported
  return MxfSetValue::encode(b) && bytes_.encode(b);
}

AutoPtr<char> MxfUnknownSetVal::toString() const { return MxfSetValue::toString() + "=" + bytes_.toString(); }

// ---- UUID items ----

AutoPtr<char> MxfUuidValue::toString() const {
  // Only the appProduct item is replaced by the fixed text; other UUID items still print their
  // value.
  if (klvDebug.on(mxfplainvals_detail::kNoIdsBit) && getId() == appProduct)
    return MxfSetValue::toString() + "=<suppressed for validation>";
  return MxfCompoundSetVal::toString();
}

// ---- 24-byte elements ----

bool MxfBinaryValue<24>::decode(KlvBuffer& b, unsigned length, IdRegistry& r) {
  // All 24 bytes must be present before the first is taken, so a short input leaves both the
  // buffer and the element as they were.
  if (length < 24 || !b.holds(24)) return false;
  for (auto& v : bytes_)
    if (!v.decode(b, 1, r)) return false;
  return true;
}

bool MxfBinaryValue<24>::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < 24) return false;
  for (auto const& v : bytes_)
    if (!v.encode(b)) return false;
  return true;
}

AutoPtr<char> MxfBinaryValue<24>::toString() const {
  // 24 pairs of hex digits and 23 spaces make 71 characters, 72 with the terminator.
  FormatStr s(72);
  for (unsigned i = 0; i < 24; ++i) s.format(i ? " %02x" : "%02x", bytes_[i].getValue());
  return s.releaseString();
}

// ---- primer entries ----

bool MxfTagMap::decode(KlvBuffer& b, unsigned length) {
  // An entry is a 2-byte tag and a 16-byte label, 18 bytes in all.
  if (length < 18 || !b.holds(18)) return false;
  unsigned short tag = b.decodeUint16();
  if (!ul_.decode(b, length - 2)) {
    // A failed label gives the tag's two bytes back to the buffer, and tag_ is set only after both
    // parts were read, so the old tag survives a failure.
    b.seekBackward(2);
    return false;
  }
  tag_ = tag;
  return true;
}

bool MxfTagMap::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < 18) return false;
  return SmpteTypes::encode(static_cast<unsigned short>(tag_), b) && ul_.encode(b);
}

AutoPtr<char> MxfTagMap::toString() const { return FormatStr("0x%04x->", tag_).releaseString() + ul_.toString(); }

// ---- 405M user timecode ----

Mxf405MTimecodeValue::Mxf405MTimecodeValue(LocalSetMap const& map, MxfSetValue const& other)
    : MxfSetValue(map, other) {
  // Another 405M value hands over its timecodes; a value of any other class leaves the batch
  // empty.
  if (auto const* same = dynamic_cast<Mxf405MTimecodeValue const*>(&other)) tcs_ = same->tcs_;
}

MxfTypes::S12MTimecode Mxf405MTimecodeValue::getTc() const {
  return tcs_.size() ? tcs_[0] : S12MTimecode();
}

// An invalid timecode empties the whole batch. A valid one replaces only the first entry, or
// creates it: a batch of three keeps its second and third.
void Mxf405MTimecodeValue::setTc(S12MTimecode const& tc) {
  if (!tc.isValid()) {
    tcs_.resize(0);
    return;
  }
  if (tcs_.size() == 0) tcs_.resize(1);
  tcs_[0] = tc;
}

bool Mxf405MTimecodeValue::decode(KlvBuffer& b, unsigned length) {
  if (length < 8) return false;
  // The batch's window ends at the item's end, over the eight zero bytes
  // of an empty value or anything else behind the batch.
  return tcs_.decode(b, length, emptyIdRegistry);
}

bool Mxf405MTimecodeValue::encode(KlvBuffer& b) const {
  if (b.nUnoccupied() < getEncodeSize()) return b.append(nullptr, getEncodeSize());   // refused, reported
  if (!MxfSetValue::encode(b) || !tcs_.encode(b)) return false;
  // An empty batch is followed by eight zero bytes, which decode tolerates because the batch need
  // not fill the item. If they cannot be added, the encode fails.
  return tcs_.size() != 0 || b.addOutputZeros(8);
}

AutoPtr<char> Mxf405MTimecodeValue::toString() const {
  if (tcs_.size() == 0) return FormatStr("tc=<empty>").releaseString();
  if (tcs_.size() == 1) return FormatStr("tc=").releaseString() + tcs_[0].toString();
  return FormatStr("tc={").releaseString() + tcs_.toString() + "}";
}

// These instantiations emit the templates' members for the listed element types in this object
// file, where other sources can link to them.
template class MxfMultiElem<MxfBinaryValue<24>>;
template class MxfMultiElem<MxfTagMap>;
template class MxfMultiElem<MxfTypes::PictureComponent>;
template class MxfCompoundSetVal<MxfTypes::UuidPair>;
