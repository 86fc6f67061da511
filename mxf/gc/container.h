// Generic-container pieces that the node tree and the value layer name: the
// content-package system metadata pack's rate, the index-entry predictor
// (mxf/mxfreorder.h), and the interface of the edit-unit indexing layer as
// the node tree calls it: the per-stream indexer (its paged lists are in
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

// The container nodes (mxf/mxfgcnode.h).
#include "mxf/mxfgcnode.h"

// The indexer that keeps these nodes.
#include "mxf/mxfindexer.h"
