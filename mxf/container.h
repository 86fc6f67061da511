// Generic-container pieces that the node tree and the value layer name: the
// content-package system metadata pack's rate, the index-entry predictor
// interface, and the interface of the edit-unit indexing layer as the node
// tree calls it: the per-stream indexer, its paged lists (their paging
// records are in mxf/mxfpaging.h), the scan records, and the container node
// classes.
//
// The indexing layer itself is built later; until then the indexer and the
// lists here only keep what they are told, the
// scans find no edit units, and the node factory makes preserved items for
// essence and system elements, so that files still parse item by item.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "mxf/mxfnode.h"
#include "mxf/mxfpaging.h"
#include "mxf/mxfrecords.h"
#include "mxf/mxfscaninfo.h"
#include "mxf/mxfscanrec.h"
#include "mxf/mxftypes.h"
// The element and system item nodes of a container.
#include "mxf/mxfd10prefix.h"
#include "mxf/mxfelemnode.h"
#include "mxf/mxfsysitem.h"

class MxfGcNode;
class MxfContentElemNode;
class MxfSparseNodeList;
class MxfRootNode;
class MxfPartPackNode;

// Predicts an index entry's key-frame distance, temporal offset and flags
// for the edit unit at a position.
class MxfTypes::Temporal {
public:
  struct Offset {
    unsigned long long keyFrameDistance = 0;
    long long temporalOffset = 0;   // 256 when it cannot be known
    unsigned flags = 0;
  };
  virtual ~Temporal() {}
  // Until the GOP state is built: nothing predicted.
  virtual Offset predict(unsigned long long, unsigned flags, bool, int) {
    Offset o;
    o.flags = flags;
    return o;
  }
};

// An indexer's list of the pages of one kind (index segments or
// containers), in position order (the order they were added) and in age
// order.
class MxfSparseNodeList : public MxfTypes {
public:
  explicit MxfSparseNodeList(char const* name) : name_(name) {}
  virtual ~MxfSparseNodeList();
  MxfSparseNodeList(MxfSparseNodeList const&) = delete;
  MxfSparseNodeList& operator=(MxfSparseNodeList const&) = delete;

  // A record for node, last in this list.
  MxfPagingInfo* alloc(MxfNode& node);
  // The record leaves the list: one with a node goes back to its node, one
  // without is deleted.
  void discardPage(MxfPagingInfo& page);
  unsigned size() const { return pages_.size(); }
  MxfPagingInfo* getFirst() const { return pages_.getHeadClient(); }
  char const* getName() const { return name_; }
  void setEditUnitSize(unsigned n) { editUnitSize_ = n; }
  unsigned getEditUnitSize() const { return editUnitSize_; }
  // A record's number of edit units or stream length changed.
  virtual void updateEuLength(MxfPagingInfo&) {}
  virtual void updateStreamLength(MxfPagingInfo&) {}
  // A new, higher age stamp.
  unsigned getNextAge() { return ++age_; }
  void setCbeOffsetZero(unsigned long long off) { cbeOffsetZero_ = off; }
  unsigned long long getCbeOffsetZero() const { return cbeOffsetZero_; }
  // Logs the list's pages.
  void dumpList(bool all) const;

private:
  char const* name_;
  unsigned editUnitSize_ = 0;
  unsigned age_ = 0;
  unsigned long long cbeOffsetZero_ = 0;
  DLinkedList<MxfPagingInfo> pages_{"pages", 0};
  DLinkedList<MxfPagingInfo> ages_{"ages", 0};
};

// ---- container nodes ----

// The essence container of a partition.
class MxfGcNode : public MxfNode {
public:
  MxfGcNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded) {}
  bool isContainer() const override { return true; }
  // The partition's Body Offset.
  unsigned long long getStreamOffset() const override;
  // Records the length of a content package a scan read.
  void addScannedEuSize(unsigned long long size) { scannedEuSizes_.push_back(size); }
  std::vector<unsigned long long> const& getScannedEuSizes() const { return scannedEuSizes_; }

private:
  std::vector<unsigned long long> scannedEuSizes_;
};

class MxfGcReaderNode : public MxfGcNode {
public:
  MxfGcReaderNode(MxfNode* parent, MxfNode const& decoded) : MxfGcNode(parent, decoded) {}
};

// The indexer that keeps these nodes.
#include "mxf/mxfindexer.h"
