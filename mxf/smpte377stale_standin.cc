// Stand-in for marking the partitions of a file written left to right
// stale after it was written, until finishing a written file is part of
// the root: nothing is marked yet, so the answer is always that nothing
// was done.
#include "mxf/smpte377root.h"

bool MxfRootNode::markStalePartitions() { return false; }
