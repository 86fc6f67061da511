// Finding the partition of a node, as the floors below the tree do it: by
// the partition's base, which is all of the pack they know.
#include "mxf/values/smpte377partbase.h"

#include "mxf/values/mxfvaluecalls.h"

MxfPartPackBase::~MxfPartPackBase() {}

MxfPartPackBase* MxfPartPackBase::of(MxfNode& n) {
  if (MxfRootNode* r = n.asRoot()) return mxfvaluecalls::smdPartition(*r);
  for (MxfNode* p = &n; p; p = p->getParent())
    if (auto* part = dynamic_cast<MxfPartPackBase*>(p)) return part;
  return nullptr;
}

MxfPartPackBase* MxfPartPackBase::nextAfter(MxfNode& n) {
  for (MxfNode* s = n.getSibling(); s; s = s->getSibling())
    if (auto* part = dynamic_cast<MxfPartPackBase*>(s)) return part;
  return nullptr;
}
