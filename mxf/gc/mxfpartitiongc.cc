// A partition's generic container in its own type: the partition pack
// finds the child that is a container; only this floor knows the type.
#include "mxf/gc/mxfgcnode.h"
#include "mxf/values/smpte377partpack.h"

MxfGcNode* MxfPartPackNode::getPartitionGc() { return static_cast<MxfGcNode*>(getContainerChild()); }
