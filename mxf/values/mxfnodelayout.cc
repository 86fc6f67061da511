// Layout of the node tree: recomputing every node's offset and size after
// items grew, shrank or moved; which nodes may move; how a growth of the
// header metadata is absorbed, which the root decides (asked through this
// floor's calls, mxfvaluecalls.h, answered in mxf/tree/smpte377layout.cc);
// and the search for nodes that must be written again.
#include <string>

#include "foundation/messages.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfvaluecalls.h"

namespace mxfnodelayout_detail {
constexpr unsigned kDirtyKlv = 1;
constexpr unsigned kMoveReason = 8;

// Every node of the chain from n on, each with its subtree, can be moved.
bool chainCanBeMoved(MxfNode const* n) {
  for (; n; n = n->getSibling())
    if (!n->childrenCanBeMoved()) return false;
  return true;
}

// "bad " or "ok ", what changed, and "test " for a run that only computes.
std::string verdict(bool bad, bool moved, bool resized, bool update) {
  std::string v = bad ? "bad " : "ok ";
  v += moved && resized ? "mv+resz " : moved ? "mv " : resized ? "resz " : "stay ";
  if (!update) v += "test ";
  return v;
}
}  // namespace mxfnodelayout_detail

MxfTreeSize MxfNode::recalcOffset(MxfTreeSize const& in) {
  using namespace mxfnodelayout_detail;
  MxfTreeSize a = adjustForDecode(in);
  bool reason = klvDebug.on(kMoveReason);
  unsigned long long oldOffset = fileOffset_;
  unsigned long long oldSize = reason ? getParts123Size() : 0;
  setResize();
  if (in.update && getLocalSet() && getBER().isEncoded()) {
    // A set whose items outgrew the length field it was read with (a
    // short form of 127 bytes at most, say) takes a wider one: the item
    // grows by those bytes like by any other growth, instead of the
    // layout failing on a length its field cannot hold.
    unsigned long long const value = getPart2Size();
    if (BER::calcEncodeSize(value) > getBER().getEncodeSize()) klv_.setValueLength(value, 0);
  }
  // The first node that refuses its place is the layout's cause.
  auto refuse = [&](unsigned long long at, unsigned long long to) {
    a.bad = true;
    if (a.refused) return;
    a.refused = this;
    a.refusedAt = at;
    a.refusedTo = to;
  };
  if (in.update && !setOffset(a.offset)) refuse(oldOffset, a.offset);
  if (!child_ || !hasEncodedChildren()) {
    a.size = getParts123Size();
  } else {
    a.size = getParts12Size();
    unsigned long long at = a.offset + a.size;
    for (MxfNode* c = child_; c; c = c->sibling_) {
      MxfTreeSize place(a);
      place.offset = at;
      MxfTreeSize got = c->recalcOffset(place);
      at = got.offset + got.size;
      a.size = at - a.offset;
      if (got.bad) {
        a.bad = true;
        if (!a.refused) {
          a.refused = got.refused;
          a.refusedAt = got.refusedAt;
          a.refusedTo = got.refusedTo;
        }
      }
    }
  }
  if (reason)
    debugMsg("%s %lldb@%lld %s==>%lldb@%lld\n", getAtomPath().get(), static_cast<long long>(oldSize),
             static_cast<long long>(oldOffset),
             verdict(a.bad, oldOffset != a.offset, oldSize != a.size, in.update).c_str(),
             static_cast<long long>(a.size), static_cast<long long>(a.offset));
  if (in.update && !setSizeAndOffset(a)) refuse(oldOffset, a.offset);
  clearResize();
  return a;
}

bool MxfNode::childrenCanBeMoved() const {
  if (!canBeMoved()) return false;
  for (MxfNode const* c = child_; c; c = c->sibling_)
    if (!c->childrenCanBeMoved()) return false;
  return true;
}

bool MxfNode::downstreamCanBeMoved() const {
  using mxfnodelayout_detail::chainCanBeMoved;
  if (!chainCanBeMoved(this)) return false;
  for (MxfNode const* a = parent_; a; a = a->parent_)
    if (!chainCanBeMoved(a->sibling_)) return false;
  return true;
}

bool MxfNode::moveThisPartitionToFooter() { return mxfvaluecalls::moveThisPartitionToFooter(*this); }

bool MxfNode::absorbThisPartitionSizeChange(int delta) {
  return mxfvaluecalls::absorbThisPartitionSizeChange(*this, delta);
}

bool MxfNode::checkForDirty() const {
  bool report = klvDebug.on(mxfnodelayout_detail::kDirtyKlv);
  bool any = false;
  if (isDirty()) {
    if (!report) return true;
    errorMsg("%s dirty\n", getAtomPath().get());
    any = true;
  }
  for (MxfNode const* c = child_; c; c = c->sibling_)
    if (c->checkForDirty()) {
      if (!report) return true;
      any = true;
    }
  return any;
}
