// Fill items inside essence containers.
#include "mxf/gc/mxfesfiller.h"

#include "foundation/messages.h"
#include "mxf/gc/mxfgcnode.h"

namespace mxfesfiller_detail {
// Passes over a fill item's value on read and, once the key and length are written, answers
// encodeSkipValue, so fill bytes are neither kept by the node nor produced by it.
constexpr unsigned kCodecDetail = 5;
}  // namespace mxfesfiller_detail

MxfEsFillerNode::MxfEsFillerNode(KnownLabel key) : MxfContentElemNode(key) {}

MxfEsFillerNode::MxfEsFillerNode(MxfGcNode* container, MxfNode const& decoded)
    : MxfContentElemNode(container, decoded) {}

bool MxfEsFillerNode::decode(KlvBuffer& b) {
  b.removeInput(getValueLength());
  return true;
}

MxfNode::EncodeResult MxfEsFillerNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(mxfesfiller_detail::kCodecDetail)) debugMsg("enode: %s\n", toString().get());
  return getKlv().encode(b) ? encodeSkipValue : encodeFailed;
}
