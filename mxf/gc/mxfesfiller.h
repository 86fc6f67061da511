// A fill item inside an essence container: an element of that container
// whose fill bytes are passed over on read and skipped on write.
#pragma once

#include "mxf/gc/mxfelemnode.h"

class MxfGcNode;

class MxfEsFillerNode : public MxfContentElemNode {
public:
  explicit MxfEsFillerNode(KnownLabel key);
  // The factory's form inside a container.
  MxfEsFillerNode(MxfGcNode* container, MxfNode const& decoded);
  ~MxfEsFillerNode() override {}

  bool isFiller() const override { return true; }
  bool needsAllData() const override { return false; }
  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  // The plain node text, not an element's.
  AutoPtr<char> toString() const override { return MxfNode::toString(); }
  using MxfNode::toString;
};
