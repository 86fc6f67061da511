// The generic container and its indexing in one include, for tests and
// benchmarks that drive them together: the node tree's base, the records of
// an essence stream (mxf/records/), the container's element, system-item
// and container nodes (mxf/gc/) and the per-stream indexer. Library sources
// include the precise headers they use.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "mxf/values/mxfnode.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/values/mxfreorder.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/records/mxfscaninfo.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/klv/mxftypes.h"
// The element and system item nodes of a container.
#include "mxf/gc/mxfd10prefix.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/gc/mxfesfiller.h"
#include "mxf/gc/mxfsysitem.h"

class MxfGcNode;
class MxfContentElemNode;
class MxfRootNode;
class MxfPartPackNode;

// The container nodes (mxf/gc/mxfgcnode.h, mxf/index/mxfgcreader.h).
#include "mxf/index/mxfgcreader.h"

// The indexer that keeps these nodes, with the sparse lists of their pages.
#include "mxf/index/mxfindexer.h"
#include "mxf/index/mxfsparsegc.h"
#include "mxf/index/mxfsparseindex.h"
