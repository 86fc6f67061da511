// The node factory (smpte377factory.cc): the class of every KLV item,
// chosen by the key a probe node decoded. It sits above every node class
// it makes; the tree reaches it through its calls (mxf/tree/mxftreecalls.h).
#pragma once

#include "mxf/values/mxfnode.h"

class MxfNodeFactory : public MxfTypes {
public:
  // A new node of the class the probe's key selects, linked under parent
  // when given. Never null.
  static MxfNode* createActual(MxfNode const& probe, MxfNode* parent);
  // A new element of a container, or null for a key that no container
  // holds.
  static MxfNode* createActualEsElem(MxfNode const& probe, MxfGcNode* container);
};
