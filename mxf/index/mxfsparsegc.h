// The sparse list of a stream's generic containers (the list base is
// mxf/records/mxfsparselist.h): the insertion of containers in stream
// order, what essence scans learn about the last container, and the file
// offset of a stream offset.
//
// No lock of its own: used under its indexer's lock.
#pragma once

#include "mxf/records/mxfscaninfo.h"
#include "mxf/records/mxfsparselist.h"

class MxfGcNode;

// The pages of a stream's generic containers, in stream-byte order.
class MxfSparseGcList : public MxfSparseNodeList {
public:
  explicit MxfSparseGcList(MxfRootNode& root);

  // "gc[%d]={%s,%lldb,%lldeu}" with "cbe" or "vbe".
  AutoPtr<char> toString() const override;
  unsigned long long getCbeEuFileOffset(unsigned long long) const override { return 0; }
  unsigned long long getCbeOffsetZero() const override { return 0; }
  bool setCbeOffsetZero(unsigned long long) override { return false; }
  // offset's place in the found (else the last) container.
  unsigned long long predictPageFileOffset(unsigned long long offset, FoundPage found) const override;

  MxfSparseGcList* nonConst() const { return const_cast<MxfSparseGcList*>(this); }
  static MxfGcNode* getGc(MxfPagingInfo const* page);
  MxfGcNode* getLastGc() const { return getGc(getLastPage()); }
  MxfGcNode* getLastAvailableGc() const { return getGc(getLastAvailablePage()); }
  MxfGcNode* getLastGcWriter() const;
  void setDurationIsSuspect() { durationSuspect_ = true; }
  bool durationIsReliable() const { return !durationSuspect_; }

  // Puts the container's page in stream order. A container never replaces
  // another: the one before it is stretched or trimmed to end where it
  // begins. False when the page did not enter the list.
  bool addGc(MxfGcNode& container);
  // The containers hold constant-size edit units: the first starts at
  // edit unit 0 and its count follows from its length.
  bool setCbe();
  // What a scan of the last container found: its length when unknown,
  // and an estimated edit-unit count when the scan got further.
  void updateWith(ScanInfoVec const& scan, unsigned long long endOffset, unsigned euSizeEstimate);
  bool endIsAligned() const;
  // The file offset of a stream offset; 0 past the end, or with
  // requireKnownEnds past a container whose end is not certain.
  unsigned long long getFileOffset(unsigned long long streamOffset, bool requireKnownEnds) const;

private:
  bool cbe_ = false;
  bool durationSuspect_ = false;
};
