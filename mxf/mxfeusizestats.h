// STAND-IN for the running estimate of the edit-unit size of variable-size
// essence, as far as the index list needs it: an average primed from an
// index segment (edit units before a point and the stream bytes they
// take), else the average of the sizes found by other means. The full
// statistics (runs of scanned groups of pictures) replace it where the
// scan records land.
#pragma once

#include <cstdint>

#include "mxf/mxfscaninfo.h"
#include "mxf/mxftypes.h"

class MxfTypes::EuSizeStats {
public:
  // A larger count than primed so far replaces the primed average.
  void primeEuSize(unsigned long long count, unsigned long long bytes) {
    if (count <= primedCount_) return;
    primedCount_ = count;
    primedBytes_ = bytes;
  }
  void addScannedEuSize(unsigned long long size) {
    otherBytes_ += size;
    ++otherCount_;
  }
  void addScannedEuSize(ScanInfoVec const& v) {
    if (v.size() && v.getEndOffset() > v[0].offset) addScannedEuSize(v.getEndOffset() - v[0].offset);
  }
  // The primed average, else the average of the other sizes; 0 with none.
  unsigned getEuSizeEstimate() const {
    if (primedCount_) return static_cast<unsigned>(primedBytes_ / primedCount_);
    return otherCount_ ? static_cast<unsigned>(otherBytes_ / otherCount_) : 0;
  }

private:
  unsigned long long primedCount_ = 0;
  unsigned long long primedBytes_ = 0;
  unsigned long long otherCount_ = 0;
  unsigned long long otherBytes_ = 0;
};
