// The sparse list of a stream's index table segments (the list base is
// mxf/records/mxfsparselist.h): the insertion of segments in edit-unit
// order with the overlap rules, whether the stream has a constant
// edit-unit size (CBE), the running estimate of a variable one, and where
// a segment not yet loaded is expected in the file.
//
// No lock of its own: used under its indexer's lock.
#pragma once

#include "mxf/records/mxfscaninfo.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/records/mxfsparselist.h"

class MxfIndexTableNode;

// The pages of a stream's index table segments, in edit-unit order.
class MxfSparseIndexList : public MxfSparseNodeList {
public:
  explicit MxfSparseIndexList(MxfRootNode& root);

  // "index[%d]={" then "cbe,unitSz=%d," or "vbe,", then "%lldb,%lldeu}".
  AutoPtr<char> toString() const override;
  // cbeOffsetZero + edit-unit size x eu.
  unsigned long long getCbeEuFileOffset(unsigned long long eu) const override;
  unsigned long long getCbeOffsetZero() const override { return cbeOffsetZero_; }
  bool setCbeOffsetZero(unsigned long long offset) override {
    cbeOffsetZero_ = offset;
    return true;
  }
  // The file offset of the segment that holds edit unit eu: the found
  // page's (else the last page's), interpolated across a gap to the next
  // page, or extrapolated before the first or past the last.
  unsigned long long predictPageFileOffset(unsigned long long eu, FoundPage found) const override;

  MxfSparseIndexList* nonConst() const { return const_cast<MxfSparseIndexList*>(this); }
  static MxfIndexTableNode* getIndex(MxfPagingInfo const* page);
  MxfIndexTableNode* getFirstAvailableIndex() const { return getIndex(getFirstAvailablePage()); }
  MxfIndexTableNode* getLastAvailableIndex() const { return getIndex(getLastAvailablePage()); }
  MxfIndexTableNode* getLastIndex() const { return getIndex(getLastPage()); }
  bool isAllCbe() const { return allCbe_; }
  bool isP2() const { return p2Layout_; }
  void setStateKnown(bool b) { stateKnown_ = b; }
  void setAllCbe(bool b) { allCbe_ = b; }

  // The running estimate of a variable edit-unit size.
  void primeEuSize(unsigned long long eu, unsigned long long streamOffset) { euSizeStats_.primeEuSize(eu, streamOffset); }
  void addScannedEuSize(unsigned long long size) { euSizeStats_.addScannedEuSize(size); }
  void addScannedEuSize(ScanInfoVec const& v) { euSizeStats_.addScannedEuSize(v); }
  unsigned getEuSizeEstimate() const { return euSizeStats_.getEuSizeEstimate(); }

  // With constant-size edit units (outside the two-segment layout) the
  // whole stream is one computable page: the hint or the first page.
  FoundPage findPage(unsigned long long offset, EuUsage usage, MxfPagingInfo const* hint, OffsetUnitType unit) const;
  FoundPage findPage(unsigned long long offset, EuUsage usage, MxfNode const* hint, OffsetUnitType unit) const;

  // Puts the segment's page in edit-unit order. Of two copies of one
  // range the later in the file stays (the present one while a CBE file is
  // written left to right); a segment inside a present one, or partly
  // overlapping one, is refused and gives back its memory at once. False
  // when the page did not enter the list.
  bool addIndex(MxfIndexTableNode& segment);

private:
  // Links page after c (the apparent sparse rule done) and, for a VBE
  // stream, primes the size estimate from a new last segment.
  void linkAfter(MxfPagingInfo* page, MxfPagingInfo* c, MxfIndexTableNode& segment);
  void refuse(MxfPagingInfo* page, MxfIndexTableNode& segment);

  bool stateKnown_ = false;
  bool allCbe_ = false;
  bool p2Layout_ = false;
  unsigned long long cbeOffsetZero_ = 0;
  EuSizeStats euSizeStats_;
};
