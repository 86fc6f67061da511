// A partition's generic container in its own type: the partition pack
// finds the child that is a container; only this floor knows the type.
#include "mxf/gc/mxfpartitiongc.h"

#include "mxf/gc/mxfgcnode.h"
#include "mxf/tree/smpte377partpack.h"

MxfGcNode* getPartitionGc(MxfPartPackNode& part) { return static_cast<MxfGcNode*>(part.getContainerChild()); }

MxfGcNode const* getPartitionGc(MxfPartPackNode const& part) {
  return getPartitionGc(const_cast<MxfPartPackNode&>(part));
}
