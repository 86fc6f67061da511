// Generic-container pieces that the node tree and the value layer name: the
// content-package system metadata pack's rate, the index-entry predictor
// (mxf/index/mxfreorder.h), and the interface of the edit-unit indexing layer as
// the node tree calls it: the per-stream indexer (its paged lists are in
// mxf/index/mxfsparselist.h, their paging records in mxf/index/mxfpaging.h), the scan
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
#include "mxf/tree/mxfnode.h"
#include "mxf/index/mxfpaging.h"
#include "mxf/index/mxfreorder.h"
#include "mxf/index/mxfrecords.h"
#include "mxf/index/mxfscaninfo.h"
#include "mxf/index/mxfscanrec.h"
#include "mxf/index/mxfsparselist.h"
#include "mxf/klv/mxftypes.h"
// The element and system item nodes of a container.
#include "mxf/gc/mxfd10prefix.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/gc/mxfsysitem.h"

class MxfGcNode;
class MxfContentElemNode;
class MxfRootNode;
class MxfPartPackNode;

// The container nodes (mxf/gc/mxfgcnode.h).
#include "mxf/gc/mxfgcnode.h"

// The indexer that keeps these nodes.
#include "mxf/index/mxfindexer.h"
