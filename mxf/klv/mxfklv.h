// The KLV header of a node (MxfKlv: the key as a label pair bound to the
// dictionary, and the BER-coded value length with its width), the table
// record that recognises a platform by a product UID (UuidMap), and the
// byte store of items the library does not interpret (MxfPreserved).
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/genericid.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/klv/mxfulpair.h"

class MxfKlv : public MxfTypes {
public:
  // Label 0 ("keyUnknown"), length 0 with a one-byte BER.
  MxfKlv();
  // The label's key; the length with a BER of at least four bytes.
  MxfKlv(KnownLabel label, unsigned long long length);
  MxfKlv(ULPair const& pair, BER const& ber) : pair_(pair), ber_(ber) {}
  MxfKlv(MxfKlv const& o) : MxfTypes(), pair_(o.pair_), ber_(o.ber_) {}
  MxfKlv& operator=(MxfKlv const& o);
  virtual ~MxfKlv() {}

  // The 16-byte key through the dictionary, then the BER length. False
  // (length 0, the window back at the key) for a key that is not a label
  // or a length that cannot be read.
  bool decode(KlvBuffer& b);
  // Key and length; false (nothing written) without room.
  bool encode(KlvBuffer& b) const;

  KnownLabel getId() const { return pair_.getId(); }
  unsigned octet(unsigned i) const { return pair_.octet(i); }
  void setOctet(unsigned i, unsigned v) { pair_.setOctet(i, v); }
  UL const& getUL() const { return pair_.getUL(); }
  ULPair const& getULPair() const { return pair_; }
  void setULPair(ULPair const& p) { pair_ = p; }
  void setAlias(char const* text) { pair_.setAlias(text); }
  void resetName() { pair_.resetName(); }
  char const* getName(NameType type, unsigned instance) const { return pair_.getName(type, instance); }
  bool isContentElem() const { return pair_.isContentElem(); }
  bool isSystemElem() const { return pair_.isSystemElem(); }
  bool isEssenceElem() const { return pair_.isEssenceElem(); }
  unsigned gcItemType() const { return pair_.gcItemType(); }
  unsigned systemSchemeId() const { return pair_.systemSchemeId(); }
  unsigned cpSysElemId() const { return pair_.cpSysElemId(); }

  BER const& getBER() const { return ber_; }
  unsigned long long getValueLength() const { return ber_.get(); }
  unsigned long long getParts23Size() const { return ber_.get(); }
  // Key and length: 16 plus the BER width; 0 for a length not encoded.
  unsigned getPart1Size() const { return ber_.isEncoded() ? 16 + ber_.getEncodeSize() : 0; }
  unsigned long long getEncodeSize() const { return getPart1Size() + getValueLength(); }

  void setValueLength(BER const& ber) { ber_ = ber; }
  // The width stays when the length fits it; a mask of allowed widths (bit
  // n for n + 1 bytes) picks the smallest allowed one that holds it.
  void setValueLength(unsigned long long length, unsigned widthMask) { ber_.set(length, widthMask); }
  // The key and length then count as part of the value (part 1 is 0).
  void setLengthNoEncode(unsigned long long length) { ber_.setNoEncode(length); }
  // Makes the whole item size bytes, keeping the BER width. False, nothing
  // changed, when size needs a wider BER than the present one or is
  // smaller than key and length.
  bool setEncodeSize(unsigned long long size);

private:
  ULPair pair_;
  BER ber_;
};

// A platform recognised by the key octets of its product label.
class UuidMap : public MxfTypes {
public:
  explicit UuidMap(KnownLabel label) : uuid_(genericUuidFromProductId(label)), label_(label) {}
  GenericUuid const& getUuid() const { return uuid_; }
  KnownLabel getLabel() const { return label_; }

private:
  GenericUuid uuid_;
  KnownLabel label_;
};

// The value bytes of an item that is carried through unchanged.
class MxfPreserved : public MxfTypes {
public:
  // size bytes (contents not set); none for 0.
  explicit MxfPreserved(unsigned size = 0);
  virtual ~MxfPreserved() {}
  MxfPreserved(MxfPreserved const&) = delete;
  MxfPreserved& operator=(MxfPreserved const&) = delete;

  unsigned char const* getData() const { return bytes_.get(); }
  unsigned getSize() const { return size_; }
  void set(unsigned char const* src, unsigned n);
  // n bytes from the window's read point, consumed; 0 empties the store.
  // The array grows when too small and never shrinks. False (nothing
  // read) when the window holds fewer than n bytes.
  bool decode(KlvBuffer& b, unsigned n);
  // The bytes at the window's end; the caller made room. False (nothing
  // written) without room.
  bool encode(KlvBuffer& b) const;
  // "%db:0x" and at most max bytes in hex separated by ".".
  AutoPtr<char> toString(unsigned max) const;
  // Text in quotes when the bytes are text; one to four bytes as numbers;
  // more as a table of the first 64 bytes.
  AutoPtr<char> toString() const;

private:
  AutoArrayPtr<unsigned char> bytes_;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
};
