// STAND-IN for the QuickTime atoms' records; see qtudrecords.h.
#include "userdata/qtudrecords.h"

#include <algorithm>

#include "foundation/textutil.h"
#include "userdata/userdatavalue.h"

QtAtomCompTime::SparseSeed::SparseSeed(uint32_t const* list, unsigned n) {
  // With a null list or an n of 0 the members keep their defaults, so count never promises entries
  // that are not there.
  if (list && n) {
    entries = new uint32_t[n];
    std::copy(list, list + n, entries);
    count = n;
  }
}

QtAtomCompTime::SparseSeed::SparseSeed(SparseSeed const& other)
    : SparseSeed(other.entries, other.count) {}

QtAtomCompTime::SparseSeed& QtAtomCompTime::SparseSeed::operator=(SparseSeed const& other) {
  if (&other != this) {
    // The copy is made before anything changes here, so a failed allocation leaves this record as
    // it was; after the swaps the copy's destructor frees the old array.
    SparseSeed copy(other);
    std::swap(count, copy.count);
    std::swap(entries, copy.entries);
  }
  return *this;
}

QtAtomCompTime::SparseSeed::~SparseSeed() { delete[] entries; }

template <> AutoPtr<char> ComplexUdv<QtAtomWinloc::Coord>::toString() const {
  FormatStr text;
  addSerialPrefix(text);
  AutoPtr<char> k = getKey() ? getKey()->toString() : AutoPtr<char>(System::copy("key:null"));
  text.format("%s,winloc=%d,%d", k.get(), data_.x, data_.y);
  return text.releaseString();
}
