// The tree's answers to the layout steps of a node that the root decides
// (mxf/values/mxfvaluecalls.h): moving the header metadata to the footer,
// and how a growth of the header metadata is absorbed. The rest of the
// layout is the node's own (mxf/values/mxfnodelayout.cc).
#include "mxf/values/mxfnode.h"
#include "mxf/tree/mxfnodeanswers.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

bool mxfnodeanswers::moveThisPartitionToFooter(MxfNode& n) {
  MxfPartPackNode* p = n.getThisPartition();
  MxfRootNode* r = n.getRoot();
  if (!p || !r || p != r->getSmdPartition()) return false;
  return r->moveSmdToFooter();
}

bool mxfnodeanswers::absorbThisPartitionSizeChange(MxfNode& n, int delta) {
  MxfPartPackNode* p = n.getThisPartition();
  MxfRootNode* r = n.getRoot();
  if (!p || !r || p != r->getSmdPartition()) return false;
  if (delta == 0 || p->downstreamCanBeMoved()) return true;
  MxfDynFillerNode* pad = p->getThisPartitionPad();
  if (pad && (delta < 0 || pad->reserve(static_cast<unsigned long long>(delta), false))) return true;
  return moveThisPartitionToFooter(n);
}
