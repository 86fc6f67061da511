// The paging record of an index table segment or essence container node:
// the node seen as one page of its essence stream. It holds where the page
// lies in the stream, in bytes and in edit units, how certain each value
// is, when the page was last used and how many bytes the node could give
// back. An indexer's sparse lists keep the records of a stream in position
// order and in age order (two links per record) and page the oldest ones
// out when too many partitions are in memory.
//
// Ownership: while a record is in no list it belongs to its node and dies
// with it; while it is in a list the list owns it, and a node that dies
// only detaches it (clearMxfNode), which keeps the node's last offset.
//
// No lock of its own: records and lists are used under the indexer's lock.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/klv/mxftypes.h"

class MxfNode;
class MxfSparseNodeList;
class MxfPagingInfo;

// A page and where a position lies against it; making one renews the
// page's age.
class MxfTypes::FoundPage {
public:
  // Nothing found.
  FoundPage() : page_(nullptr), placement_(placedNowhere) {}
  FoundPage(MxfPagingInfo const* page, PagePlacement placement);
  MxfPagingInfo const* getPage() const { return page_; }
  PagePlacement getPlacement() const { return placement_; }

private:
  MxfPagingInfo const* page_;
  PagePlacement placement_;
};

class MxfPagingInfo : public MxfTypes {
public:
  enum StateBits : uint32_t { stateUnknown = 0, byEu = 1, padLen = 2, strLen = 4, euLen = 8, euOff = 16,
                              hasEu = 32, scannedEu = 128 };
  typedef DLinkNode<MxfPagingInfo> Link;

  // A record for node, which takes it (setPageInfo), held by list when
  // given. A container holds edit units; an index table segment holds
  // them and is placed by edit units; any other node holds neither.
  MxfPagingInfo(MxfNode& node, MxfSparseNodeList* list);
  virtual ~MxfPagingInfo();
  MxfPagingInfo(MxfPagingInfo const&) = delete;
  MxfPagingInfo& operator=(MxfPagingInfo const&) = delete;

  // ---- node and list ----

  // Detaches the record from its node, keeping the node's file offset.
  void clearMxfNode();
  // Used by the node alone when it takes or drops its record.
  void setMxfNode(MxfNode* n) { node_ = n; }
  MxfNode* getMxfNode() { return node_; }
  MxfNode const* getMxfNode() const { return node_; }
  bool isOwnedByMxfNode() const { return node_ && !list_; }
  void setParentList(MxfSparseNodeList* l) { list_ = l; }
  MxfSparseNodeList* getParentList() const { return list_; }
  // The list's name; "nil" without one.
  char const* getListName() const;
  Link& getListNode() { return listNode_; }
  Link& getAgeNode() { return ageNode_; }
  // Neighbours in position order and in age order; null at the ends.
  MxfPagingInfo* getNext() { return listNode_.getNextClient(); }
  MxfPagingInfo* getPrev() { return listNode_.getPrevClient(); }
  MxfPagingInfo const* getNext() const { return listNode_.getNextClient(); }
  MxfPagingInfo const* getPrev() const { return listNode_.getPrevClient(); }
  MxfPagingInfo* getNextAge() { return ageNode_.getNextClient(); }
  MxfPagingInfo* getPrevAge() { return ageNode_.getPrevClient(); }
  MxfPagingInfo* nonConst() const { return const_cast<MxfPagingInfo*>(this); }

  // ---- state ----

  void setState(StateBits bits) { state_ |= bits; }
  bool getState(StateBits bit) const { return (state_ & bit) == bit; }
  bool getState(StateBits a, StateBits b) const { return getState(a) && getState(b); }
  unsigned getStateBits() const { return state_; }
  bool orderByEu() const { return getState(byEu); }
  bool hasEditUnits() const { return getState(hasEu); }
  bool streamLengthKnown() const { return getState(strLen); }
  bool streamEndKnown() const { return getState(strLen); }
  bool euStartKnown() const { return getState(euOff); }
  bool euLengthKnown() const { return getState(euLen); }
  bool euEndKnown() const { return getState(euOff, euLen); }
  bool padLengthKnown() const { return getState(padLen); }
  bool hasAnyScannedEu() const { return getState(scannedEu); }

  // ---- values ----

  // The node's offset while attached, else the one kept.
  unsigned long long getFileOffset() const;
  unsigned getKlOffset() const { return klOffset_; }
  void setKlOffset(unsigned n) { klOffset_ = n; }
  unsigned long long getEuZeroFileOffset() const { return getFileOffset() + klOffset_; }
  unsigned long long getStreamOffset() const { return streamOffset_; }
  unsigned long long getStreamLength() const { return streamLength_; }
  unsigned long long getStreamEndOffset() const { return streamOffset_ + streamLength_; }
  unsigned long long getEuOffset() const { return euOffset_; }
  unsigned long long getEuLength() const { return numEu_; }
  unsigned long long getNumEditUnits() const { return numEu_; }
  unsigned long long getEuEnd() const { return euOffset_ + numEu_; }
  unsigned long long getLastScannedEu() const { return lastScannedEu_; }
  unsigned long long getLastScannedEnd() const { return lastScannedEnd_; }

  // The setters with a certainty act only for a known certainty on a
  // record that holds edit units; a certain value sets its state bit for
  // good. Each answers whether it acted.
  bool setStreamOffset(unsigned long long v);
  bool setStreamLength(unsigned long long v, Certainty c, PageInfoCaller caller);
  bool setStreamEndOffset(unsigned long long end, Certainty c, PageInfoCaller caller);
  bool setEuOffset(unsigned long long v, Certainty c, PageInfoCaller caller);
  bool setNumEu(unsigned long long v, Certainty c, PageInfoCaller caller);
  bool setEuEnd(unsigned long long end, Certainty c, PageInfoCaller caller);
  bool addEditUnits(unsigned long long n, PageInfoCaller caller);
  // A constant edit unit size (0: they vary); an uncertain stream length
  // then gives the number of edit units.
  bool setEditUnitSize(unsigned size, PageInfoCaller caller);
  unsigned getEditUnitSize() const;
  // The highest edit unit found by scanning, and where it ends.
  bool setLastScannedEu(unsigned long long eu, unsigned long long endOffset);
  // The same from a scan's record (anything with getEditUnit and
  // getEndOffset).
  template <class Scan>
  bool setLastScannedEu(Scan const& scan) {
    return setLastScannedEu(scan.getEditUnit(), scan.getEndOffset());
  }
  // The file offset of edit unit 0 of constant-size essence, for the list.
  bool setCbeOffsetZero(unsigned long long off);

  // ---- placement ----

  OffsetUnitType getOffsetUnitType() const { return orderByEu() ? editUnits : streamBytes; }
  // The page's extent; a length of 0 counts as 1. In line: the page
  // searches ask it of every page they pass.
  PosRange getRange(OffsetUnitType unit) const {
    if (unit == ownUnits) unit = getOffsetUnitType();
    if (unit == editUnits) return PosRange(euOffset_, numEu_ ? numEu_ : 1);
    return PosRange(streamOffset_, streamLength_ ? streamLength_ : 1);
  }
  PagePlacement calcPlacement(unsigned long long pos, OffsetUnitType unit) const;
  FoundPage describeThis(unsigned long long pos, OffsetUnitType unit) const;

  // ---- age and memory ----

  unsigned getAge() const { return age_; }
  void setAge(unsigned a) { age_ = a; }
  // A new stamp from the list; nothing without one.
  void updateAge() const;
  unsigned getFreeableMemSize() const { return freeableMem_; }
  bool hasFreeableMem() const { return freeableMem_ != 0; }
  void setFreeableMem(unsigned n) { freeableMem_ = n; }
  // Has the node give back its memory, with unloading allowed; never for
  // a detached record, one with nothing to free, or the first page of its
  // list. The bytes released.
  unsigned releaseFreeableMem();

  // ---- text ----

  AutoPtr<char> toString() const;
  // "state" and the names of the bits, run together.
  static AutoPtr<char> stateName(StateBits bits);
  static AutoPtr<char> getPagingBitNames(StateBits bits) { return stateName(bits); }

private:
  bool accepts(Certainty c) const { return c != unkCertainty && hasEditUnits(); }
  // Whether a value of certainty c is news for bit: certain while the bit
  // is clear (the bit is then set).
  bool known(Certainty c, StateBits bit);
  void logStreamOff(char const* what, unsigned long long v, Certainty c, PageInfoCaller caller) const;

  uint32_t state_ = 0;
  Link listNode_{*this};
  Link ageNode_{*this};
  unsigned long long fileOffset_;
  unsigned long long streamOffset_ = 0;
  unsigned long long streamLength_ = 0;
  unsigned long long padLength_ = 0;
  unsigned long long euOffset_ = 0;
  unsigned long long numEu_ = 0;
  unsigned long long lastScannedEu_ = 0;
  unsigned long long lastScannedEnd_ = 0;
  uint32_t klOffset_ = 0;
  mutable uint32_t editUnitSize_ = 0;
  mutable uint32_t age_ = 0;
  uint32_t freeableMem_ = 0;
  MxfNode* node_;
  MxfSparseNodeList* list_;
};
