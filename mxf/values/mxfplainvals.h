// Set values without structure of their own: raw item bytes, UUID and
// reference items, 24-byte array elements, primer pack entries, and the
// SMPTE 405M user timecode item of system metadata.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mxf/klv/mxfklv.h"
#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxfsetvals.h"
#include "mxf/values/mxftime.h"
#include "mxf/values/mxfvalues.h"

// The bytes of an item this library does not interpret (or whose length
// contradicts its type), kept as read and written back unchanged.
class MxfUnknownSetVal : public MxfSetValue {
public:
  // From another raw value (a clone) the bytes are copied; from the decode
  // prototype they come from decode.
  MxfUnknownSetVal(LocalSetMap const& map, MxfSetValue const& other);
  // A copy of count bytes.
  MxfUnknownSetVal(LocalSetMap const* map, unsigned char const* bytes, unsigned count);
  ~MxfUnknownSetVal() override {}
  MxfUnknownSetVal(MxfUnknownSetVal const&) = delete;
  MxfUnknownSetVal& operator=(MxfUnknownSetVal const&) = delete;

  unsigned char const* getData() const { return bytes_.getData(); }
  unsigned getDataSize() const { return bytes_.getSize(); }
  static LocalSetMap const& getMap() { return m_lsMap; }

  unsigned getValueSize() const override { return bytes_.getSize() & 0xFFFF; }
  unsigned getEncodeSize() const override { return bytes_.getSize() + 4; }
  using MxfSetValue::toString;
  AutoPtr<char> toString() const override;
  using MxfSetValue::decode;
  // Exactly the value size's bytes; false (nothing read) when the item is
  // shorter or the bytes are not held.
  bool decode(KlvBuffer& b, unsigned length) override;
  bool encode(KlvBuffer& b) const override;

private:
  static LocalSetMap const m_lsMap;
  MxfPreserved bytes_;
};

// A UUID, weak-reference or strong-reference item.
class MxfUuidValue : public MxfCompoundSetVal<MxfTypes::UuidPair> {
public:
  explicit MxfUuidValue(LocalSetMap const* map) : MxfCompoundSetVal(map) {}
  MxfUuidValue(LocalSetMap const* map, UuidPair const& id) : MxfCompoundSetVal(map, id) {}
  MxfUuidValue(LocalSetMap const& map, MxfSetValue const& other) : MxfCompoundSetVal(map, other) {}
  using MxfSetValue::toString;
  // The product UID is not shown while "no ids" is set.
  AutoPtr<char> toString() const override;
};

// One 24-byte element of a "24ByteArray" batch.
template <> class MxfBinaryValue<24> : public MxfTypes {
public:
  MxfBinaryValue() {}
  explicit MxfBinaryValue(unsigned char const* bytes) {
    for (unsigned i = 0; i < 24; ++i) bytes_[i] = MxfPrimitiveValue<unsigned char>(bytes[i]);
  }
  unsigned char byte(unsigned i) const { return i < 24 ? bytes_[i].getValue() : 0; }
  static unsigned getStaticSize() { return 24; }
  unsigned getEncodeSize() const { return 24; }
  static bool isArray() { return false; }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r);
  bool encode(KlvBuffer& b) const;
  // The bytes as "%02x", one blank between two.
  AutoPtr<char> toString() const;
  int sortOrder() const { return 0; }

private:
  MxfPrimitiveValue<unsigned char> bytes_[24];
};

// One primer pack entry: a local tag and the label it stands for.
class MxfTagMap : public MxfTypes {
public:
  MxfTagMap() : tag_(0), ul_(keyUnknown) {}
  MxfTagMap(unsigned tag, KnownLabel label) : tag_(static_cast<uint16_t>(tag)), ul_(label) {}
  ~MxfTagMap() {}
  MxfTagMap(MxfTagMap const& o) : tag_(o.tag_), ul_(o.ul_) {}
  MxfTagMap& operator=(MxfTagMap const& o) {
    tag_ = o.tag_;
    ul_ = o.ul_;
    return *this;
  }
  unsigned getTag() const { return tag_; }
  KnownLabel getId() const { return ul_.getId(); }
  ULNode* getDictUL() const { return ul_.getDictUL(); }
  ULPair const& getUL() const { return ul_; }
  int sortOrder() const { return tag_; }
  static unsigned getStaticSize() { return 18; }
  unsigned getEncodeSize() const { return 18; }
  static bool isArray() { return false; }
  // Below 18 bytes false, nothing read.
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const;
  // "0x%04x->" and the label's text.
  AutoPtr<char> toString() const;

private:
  uint16_t tag_;
  ULPair ul_;
};

// The user timecode item of a system metadata set: a batch of 12M
// timecodes, of which the library writes none or one. An empty batch is
// followed by eight zero bytes, so the value is 16 bytes for zero or one
// timecode.
class Mxf405MTimecodeValue : public MxfSetValue {
public:
  explicit Mxf405MTimecodeValue(LocalSetMap const* map) : MxfSetValue(map) {}
  // Copies the timecodes of another 405M value.
  Mxf405MTimecodeValue(LocalSetMap const& map, MxfSetValue const& other);

  // The first timecode, or an invalid one.
  S12MTimecode getTc() const;
  // A valid timecode becomes the first; an invalid one empties the batch.
  void setTc(S12MTimecode const& tc);
  MxfMultiElem<S12MTimecode> const& getBatch() const { return tcs_; }

  unsigned getValueSize() const override { return payloadSize() & 0xFFFF; }
  unsigned getEncodeSize() const override { return payloadSize() + 4; }
  using MxfSetValue::toString;
  // "tc=" and the timecode, "tc={" the batch "}", or "tc=<empty>".
  AutoPtr<char> toString() const override;
  using MxfSetValue::decode;
  bool decode(KlvBuffer& b, unsigned length) override;
  bool encode(KlvBuffer& b) const override;

private:
  unsigned payloadSize() const { return tcs_.getEncodeSize() + (tcs_.size() == 0 ? 8 : 0); }

  MxfMultiElem<S12MTimecode> tcs_;
};

extern template class MxfMultiElem<MxfBinaryValue<24>>;
extern template class MxfMultiElem<MxfTagMap>;
extern template class MxfMultiElem<MxfTypes::PictureComponent>;
extern template class MxfCompoundSetVal<MxfTypes::UuidPair>;
