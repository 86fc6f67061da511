// Generic-container pieces that the node tree and the value layer name: the
// content-package system metadata pack's rate, the index-entry predictor
// (mxf/mxfreorder.h), and the interface of the edit-unit indexing layer as
// the node tree calls it: the per-stream indexer (its paged lists are in
// mxf/mxfsparselist.h, their paging records in mxf/mxfpaging.h), the scan
// records, and the container node classes.
//
// The indexing layer itself is built later; until then the indexer here
// only keeps what it is told, the scans find no edit units, and the node
// factory makes preserved items for essence and system elements, so that
// files still parse item by item.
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
#include "mxf/mxfreorder.h"
#include "mxf/mxfrecords.h"
#include "mxf/mxfscaninfo.h"
#include "mxf/mxfscanrec.h"
#include "mxf/mxfsparselist.h"
#include "mxf/mxftypes.h"
// The element and system item nodes of a container.
#include "mxf/mxfd10prefix.h"
#include "mxf/mxfelemnode.h"
#include "mxf/mxfsysitem.h"

class MxfGcNode;
class MxfContentElemNode;
class MxfRootNode;
class MxfPartPackNode;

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
  // This node when it was made for writing; null, since only read
  // containers are made so far.
  MxfGcNode* getWriter() { return nullptr; }
  // Whether the container ends where an edit unit ends; a read one does.
  virtual bool endIsAligned() const { return true; }

private:
  std::vector<unsigned long long> scannedEuSizes_;
};

class MxfGcReaderNode : public MxfGcNode {
public:
  MxfGcReaderNode(MxfNode* parent, MxfNode const& decoded) : MxfGcNode(parent, decoded) {}
};

// The indexer that keeps these nodes.
#include "mxf/mxfindexer.h"
