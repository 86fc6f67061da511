// Generic-container pieces that the node tree and the value layer name: the
// content-package system metadata pack's rate, the index-entry predictor
// interface, and the interface of the edit-unit indexing layer as the node
// tree calls it: the per-stream indexer (its paged lists are in
// mxf/mxfsparselist.h, their paging records in mxf/mxfpaging.h), the scan
// records, and the container node classes.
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

// The container nodes (mxf/mxfgcnode.h).
#include "mxf/mxfgcnode.h"

// The indexer that keeps these nodes.
#include "mxf/mxfindexer.h"
