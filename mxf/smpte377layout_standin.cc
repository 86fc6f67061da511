// Stand-ins for the layout operations that paths call, until relayout and
// the filler classes are part of the tree. The movability test and the
// hand-over to the root are whole; the filler takes nothing yet.
#include "mxf/mxfnodeiter.h"
#include "mxf/smpte377filler_standin.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

namespace smpte377layout_standin_detail {
// Every node of the subtree of each node from n along its later siblings
// can be moved.
bool chainCanBeMoved(MxfNode const* n) {
  for (; n; n = n->getSibling()) {
    MxfNodeIter it(n->nonConst());
    for (MxfNode* c = it.getNext(); c; c = it.getNext())
      if (!c->canBeMoved()) return false;
  }
  return true;
}
}  // namespace smpte377layout_standin_detail

bool MxfNode::downstreamCanBeMoved() const {
  if (!smpte377layout_standin_detail::chainCanBeMoved(this)) return false;
  for (MxfNode const* a = getParent(); a; a = a->getParent())
    if (!smpte377layout_standin_detail::chainCanBeMoved(a->getSibling())) return false;
  return true;
}

bool MxfNode::moveThisPartitionToFooter() {
  MxfPartPackNode* p = getThisPartition();
  MxfRootNode* r = getRoot();
  if (!p || !r || p != r->getSmdPartition()) return false;
  return r->moveSmdToFooter();
}

bool MxfDynFillerNode::reserve(unsigned long long, bool) { return false; }
