// The Delta Entry Array of an index table segment: one entry per element
// of an edit unit, giving the slice that holds the element, its byte
// offset within the slice, and whether it is reordered or uses the
// position table. The item is a batch of 6-byte entries.
#pragma once

#include <cstdint>

#include "mxf/values/mxfsetvals.h"

class MxfTypes::DeltaEntry {
public:
  DeltaEntry() {}
  // Pos Table Index -1 for a reordered element, else 0.
  DeltaEntry(unsigned slice, bool reordered, unsigned elementDelta)
      : posTableIndex_(reordered ? -1 : 0), slice_(static_cast<uint8_t>(slice)), elementDelta_(elementDelta) {}

  int getPosTableIndex() const { return posTableIndex_; }
  unsigned getSlice() const { return slice_; }
  unsigned getSliceOff() const { return elementDelta_; }
  bool reordered() const { return posTableIndex_ < 0; }
  // Entries keep the order in which they were added.
  int sortOrder() const { return 0; }
  static char const* elemDescription() { return "{slice,offset}"; }

  static unsigned getStaticSize() { return 6; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 6; }
  // Below 6 bytes: false, nothing read.
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const;
  // "{reordered,", "{" or "{usePosTable," by the Pos Table Index, then
  // "%u,%d}" with the slice and the element delta.
  AutoPtr<char> toString() const;

private:
  int8_t posTableIndex_ = 0;
  uint8_t slice_ = 0;
  uint32_t elementDelta_ = 0;
};

extern template class MxfMultiElem<MxfTypes::DeltaEntry>;

class MxfDeltaAryValue : public MxfCompoundSetVal<MxfMultiElem<MxfTypes::DeltaEntry>> {
public:
  explicit MxfDeltaAryValue(LocalSetMap const* map) : MxfCompoundSetVal(map) {}
  MxfDeltaAryValue(LocalSetMap const& map, MxfSetValue const& other) : MxfCompoundSetVal(map, other) {}
  ~MxfDeltaAryValue() override {}

  unsigned size() const { return value_.size(); }
  MxfTypes::DeltaEntry const& operator[](unsigned i) const { return value_[i]; }
};
