// Post-order walk over a subtree, kept as the path from its start node.
#include "mxf/tree/mxfnodeiter.h"

void MxfNodeIter::descend() {
  for (MxfNode* c = stack_.back()->getChild(); c; c = c->getChild()) stack_.push_back(c);
}

MxfNode* MxfNodeIter::getNext() {
  if (!started_) {
    started_ = true;
    if (!start_) return nullptr;
    stack_.push_back(start_);
    descend();
    return stack_.back();
  }
  if (stack_.size() == 0) return nullptr;
  // The start node's own siblings lie outside the walk.
  MxfNode* sibling = stack_.size() > 1 ? stack_.back()->getSibling() : nullptr;
  if (sibling) {
    stack_.back() = sibling;
    descend();
  } else {
    stack_.resize(stack_.size() - 1);
    if (stack_.size() == 0) return nullptr;
  }
  return stack_.back();
}
