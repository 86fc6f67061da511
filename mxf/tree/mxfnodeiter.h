// A walk over a node's subtree in post-order: every node after all its
// descendants, children in sibling order, the start node last.
#pragma once

#include "foundation/fixedminvector.h"
#include "mxf/values/mxfnode.h"

class MxfNodeIter : public MxfTypes {
public:
  explicit MxfNodeIter(MxfNode* start) : start_(start) {}
  // The next node of the subtree; null once the start node was given.
  MxfNode* getNext();

private:
  // Pushes the first children below the top of the stack down to a leaf.
  void descend();

  MxfNode* start_;
  bool started_ = false;
  // The nodes from the start node down to the node given last.
  FixedMinVector<MxfNode*, 8u> stack_;
};
