// Stand-in for the growable filler of a partition until the filler classes
// are part of the tree: only the operation that paths call. No such filler
// is ever made yet (a partition finds no pad), so it is never reached.
#pragma once

#include "mxf/mxfnode.h"

class MxfDynFillerNode : public MxfNode {
public:
  // Takes bytes from the filler's reserve; false while fillers cannot grow.
  bool reserve(unsigned long long bytes, bool force);
};
