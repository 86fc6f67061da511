// One index entry of an index table segment, decoded from and encoded
// into the file's layout: Temporal Offset (i8), Key-Frame Offset (i8),
// Flags (u8), Stream Offset (u64), a u32 per slice and a rational per
// position-table entry, the counts being the owning segment's. The array
// that keeps a segment's entries and lends them out is the tree's
// (mxf/tree/mxfindexary.h).
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxfvalues.h"

// One index entry, decoded.
class MxfTypes::IndexEntry : public BaseIndexEntry {
public:
  // Texts: the legend of the fields, or their values.
  enum StringType : uint32_t { legendText = 0, valueText = 1 };

  IndexEntry() {}
  // Base fields and slice offsets 0, every position-table entry 1/1.
  void reset();
  // The entry of a segment with these counts (new slots as reset makes
  // them).
  void resize(unsigned nSlices, unsigned nPos) {
    if (sliceOffs_.size() != nSlices) sliceOffs_.resize(nSlices, 0u);
    if (posTable_.size() != nPos) posTable_.resize(nPos, Rational(1, 1));
  }
  unsigned getNSlices() const { return sliceOffs_.size(); }
  unsigned getNPosEntries() const { return posTable_.size(); }
  // The slice's offset from the entry's Stream Offset; 0 past the end.
  unsigned getSliceOff(unsigned i) const { return i < sliceOffs_.size() ? sliceOffs_[i] : 0; }
  // Stores offset minus the Stream Offset; ignored past the end.
  void setSliceOff(unsigned i, unsigned long long offset);
  Rational getPosEntry(unsigned i) const { return i < posTable_.size() ? posTable_[i] : Rational(); }
  void setPosEntry(unsigned i, Rational const& r) {
    if (i < posTable_.size()) posTable_[i] = r;
  }
  // Reads the fields that the entry's length bytes hold, in file order;
  // fields beyond them read as 0. False below 11 bytes.
  bool decode(KlvBuffer& b, unsigned length);
  // The same from the length bytes at p, which the caller holds: the bytes
  // read, 0 below 11.
  unsigned decode(unsigned char const* p, unsigned length);
  // Writes the fields that fit in length bytes; bytes beyond the fields
  // are left as they are.
  bool encode(unsigned char* dst, unsigned length) const;
  AutoPtr<char> toString(StringType type) const;

private:
  FixedMinVector<unsigned int, 8u> sliceOffs_;
  FixedMinVector<Rational, 8u> posTable_;
};
