// The container nodes of the indexing layer, as the node tree uses them.
// Until the generic-container reader and writer are built they keep what
// they are told.
#include "mxf/container.h"

#include "foundation/messages.h"
#include "mxf/mxfio.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

// ---- container nodes ----

unsigned long long MxfGcNode::getStreamOffset() const {
  MxfPartPackNode const* p = getThisPartition();
  return p ? p->getBodyOffset() : 0;
}

