// The composition-offset checkpoint and the sparse seed: a compact copy of
// every 64th checkpoint of a "ctts" table that a movie keeps in its user
// data, so that a reopened movie can seek into a long table at once.
//
// They are records of the "ctts" atom class; the table atom's own members
// are declared with the sample tables.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "quicktime/qtatoms/qtatom.h"

class QtAtomCompTime : public BaseQtAtom {
public:
  // The iterator state at one sample; count 0 marks an empty checkpoint.
  struct Sparse {
    Sparse() = default;
    Sparse(uint32_t diskIdx, uint32_t count, uint32_t sample, int32_t anchor)
        : diskIdx(diskIdx), count(count), sample(sample), anchor(anchor) {}
    bool isValid() const { return count != 0; }
    void invalidate() { count = 0; }
    void set(uint32_t d, uint32_t c, uint32_t s, int32_t a) { *this = Sparse(d, c, s, a); }
    bool operator==(Sparse const& o) const {
      return diskIdx == o.diskIdx && count == o.count && sample == o.sample && anchor == o.anchor;
    }
    bool operator!=(Sparse const& o) const { return !(*this == o); }

    uint32_t diskIdx = 0;
    uint32_t count = 0;
    uint32_t sample = 0;
    int32_t anchor = 0;
  };

  // The seed: nEntries checkpoints allocated, count in use, entry i that of
  // sample i * interval.
  struct SparseSeed {
    static uint32_t const defaultInterval = 16384;

    SparseSeed() = default;
    SparseSeed(SparseSeed const& other);
    SparseSeed& operator=(SparseSeed const& other);
    ~SparseSeed() { delete[] entries; }

    // More entries: the old ones are dropped and n empty ones allocated;
    // fewer: only nEntries is lowered.
    void setSize(unsigned n);
    bool operator==(SparseSeed const& o) const;
    bool operator!=(SparseSeed const& o) const { return !(*this == o); }

    uint16_t nEntries = 0;
    uint16_t count = 0;
    uint32_t interval = 0;
    Sparse* entries = nullptr;
  };

  QtAtomCompTime() = delete;
};
