// Stand-in for moving the header metadata to the footer, until finishing a
// written file is part of the root: the metadata cannot move yet, so the
// answer is always that it did not.
#include "mxf/smpte377root.h"

bool MxfRootNode::moveSmdToFooter() { return false; }
