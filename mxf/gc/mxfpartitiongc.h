// A partition's generic container in its own type, which only this floor
// knows: the pack finds the child that is a container
// (MxfPartPackNode::getContainerChild).
#pragma once

class MxfGcNode;
class MxfPartPackNode;

// The partition's first child that is a container; null when it has none.
MxfGcNode* getPartitionGc(MxfPartPackNode& part);
MxfGcNode const* getPartitionGc(MxfPartPackNode const& part);
