// Navigation from any node that needs nothing but the node tree itself:
// its root, partitions, the partition that holds the header metadata, sets
// by label and by instance UID, and the values its partition keeps. What
// the root keeps is asked through this floor's calls (mxfvaluecalls.h);
// the indexers, the root's other records and the header-metadata sets are
// reached through the same calls (mxfnodereach.cc).
#include <cstdarg>

#include "foundation/messages.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfvaluecalls.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/values/smpte377primer.h"

namespace mxfnodenav_detail {
constexpr unsigned kKlvErrors = 4;

// The partition that holds the header metadata of n's tree; null without
// a root.
MxfPartPackBase* smdPartitionOf(MxfNode& n) {
  MxfRootNode* r = n.getRoot();
  return r ? mxfvaluecalls::smdPartition(*r) : nullptr;
}

MxfPartPackNode* packOf(MxfPartPackBase* p) { return p ? p->asPack() : nullptr; }
}  // namespace mxfnodenav_detail

// ---- tree walking ----

MxfNode* MxfNode::getLastChild() {
  // The cached last child counts only while it still names this node as its parent and has no
  // sibling behind it. Once a node was appended after it or it moved elsewhere, the chain is
  // walked from child_ and the cache set anew, to null if there are no children.
  if (lastChild_ && lastChild_->parent_ == this && !lastChild_->sibling_) return lastChild_;
  MxfNode* c = child_;
  while (c && c->sibling_) c = c->sibling_;
  lastChild_ = c;
  return c;
}

MxfNode* MxfNode::getChild(KnownLabel label) {
  for (MxfNode* c = child_; c; c = c->sibling_)
    if (c->getId() == label) return c;
  return nullptr;
}

// The search begins behind this node, so repeated calls with one label step through the matching
// nodes of a chain without meeting the same one twice; getPartitionNode by label and UID relies on
// that.
MxfNode* MxfNode::getSibling(KnownLabel label) {
  for (MxfNode* s = sibling_; s; s = s->sibling_)
    if (s->getId() == label) return s;
  return nullptr;
}

// Callers must test for null: the topmost node of a tree need not be a root node.
MxfRootNode* MxfNode::getRoot() {
  MxfNode* top = this;
  while (top->parent_) top = top->parent_;
  return top->asRoot();
}

MxfPartPackNode* MxfNode::getThisPartition() { return mxfnodenav_detail::packOf(MxfPartPackBase::of(*this)); }

MxfPartPackNode* MxfNode::getSmdPartition() {
  return mxfnodenav_detail::packOf(mxfnodenav_detail::smdPartitionOf(*this));
}

MxfPartPackNode* MxfNode::getNextPartition() {
  if (!MxfPartPackBase::of(*this)) return nullptr;
  return mxfnodenav_detail::packOf(MxfPartPackBase::nextAfter(*this));
}

// The climb follows getSmdParent, not parent_, and starts with this node, so a package returns
// itself. The step limit ends a climb through references that form a loop.
MxfNode* MxfNode::getThisPackage() {
  unsigned steps = 0;
  for (MxfNode* n = this; n && steps < 1000000; n = n->getSmdParent(), ++steps)
    if (n->getId() == MaterialPackage || n->getId() == SourcePackage) return n;
  return nullptr;
}

// The path starts at the top of the tree, whichever node is asked, and each label goes down one
// level to the first child that has it. With labels A and B the result is the first B below the
// first A; a later A is not tried. A count of 0 gives the top node. The labels are read as
// unsigned, so they must be passed with that width.
MxfNode* MxfNode::vFindPath(unsigned count, ...) {
  MxfNode* n = this;
  while (n->parent_) n = n->parent_;
  va_list args;
  va_start(args, count);
  for (unsigned i = 0; i < count && n; ++i) n = n->getChild(static_cast<KnownLabel>(va_arg(args, unsigned)));
  va_end(args);
  return n;
}

// ---- sets and items of a partition ----

MxfNode* MxfNode::getPartitionNode(KnownLabel label) {
  MxfPartPackBase* p = MxfPartPackBase::of(*this);
  if (!p) return nullptr;
  if (MxfNode* n = p->getChild(label)) return n;
  // Only the primer may come from elsewhere: a partition without its own falls back to the one in
  // the partition that holds the header metadata. A node outside any partition gets null even for
  // the primer.
  if (label != PrimerPack) return nullptr;
  MxfPartPackBase* smd = mxfnodenav_detail::smdPartitionOf(*this);
  return smd ? smd->getChild(label) : nullptr;
}

MxfNode* MxfNode::getSmdNode(KnownLabel label) {
  MxfNode* from = this;
  // A partition or header-metadata node searches its own partition, so its lookups stay within its
  // own copy of the sets. Other nodes are sent to the partition that holds the header metadata.
  if (!isPartition() && !isSmdNode()) from = mxfnodenav_detail::smdPartitionOf(*this);
  return from ? from->getPartitionNode(label) : nullptr;
}

MxfPrimerPackNode* MxfNode::getPrimer() { return dynamic_cast<MxfPrimerPackNode*>(getSmdNode(PrimerPack)); }

MxfNode* MxfNode::getPartitionNode(UuidPair const& id) {
  MxfPartPackBase* p = MxfPartPackBase::of(*this);
  if (isRoot() || !p) return nullptr;
  for (MxfNode* c = p->child_; c; c = c->sibling_)
    if (c->isInstance(id)) return c;
  return nullptr;
}

MxfNode* MxfNode::getPartitionPkgNode(UuidPair const& id) {
  MxfPartPackBase* p = MxfPartPackBase::of(*this);
  if (isRoot() || !p) return nullptr;
  // The label is tested along with the UID, so a set of another kind with the same instance UID is
  // passed over.
  for (MxfNode* c = p->child_; c; c = c->sibling_)
    if ((c->getId() == MaterialPackage || c->getId() == SourcePackage) && c->isInstance(id)) return c;
  return nullptr;
}

MxfNode* MxfNode::getPartitionNode(KnownLabel label, UuidPair const& id) {
  for (MxfNode* n = getPartitionNode(label); n; n = n->getSibling(label))
    if (n->isInstance(id)) return n;
  return nullptr;
}

void MxfNode::badReference(UuidPair const& id) const {
  if (klvDebug.on(mxfnodenav_detail::kKlvErrors))
    debugMsg("%s:%s: incorrect class type for ref %s\n", getMoviePath(), getAtomPath().get(), id.toString().get());
}

// ---- values of the partition and the root ----

MxfTypes::IdRegistry& MxfNode::getIdRegistry() {
  MxfPartPackBase* p = MxfPartPackBase::of(*this);
  // A reference has to be returned in every case, so nodes outside a partition share the one empty
  // registry.
  if (!p) return emptyIdRegistry;
  return p->getIdRegistry();
}

MxfTypes::ULPair const* MxfNode::getOp() const {
  MxfPartPackBase const* p = MxfPartPackBase::of(*this);
  // Null stands both for a missing partition and for a pattern label that is not known. Otherwise
  // the pointer leads into the partition's own value and must not outlive it.
  return p && p->getOp().getId() != keyUnknown ? &p->getOp() : nullptr;
}

unsigned MxfNode::getKagSize() const {
  MxfPartPackBase const* p = MxfPartPackBase::of(*this);
  return p ? p->getKagSize() : 0;
}

bool MxfNode::thisPartitionFollowsPartitionOf(MxfNode const* other) const {
  if (!other) return false;
  MxfPartPackBase const* mine = MxfPartPackBase::of(*this);
  MxfPartPackBase const* theirs = MxfPartPackBase::of(*other);
  // This goes by the link stored in the partition pack, not by the order in the tree: if the other
  // partition lies at 4096, the result is true only when this one's prevPartition is 4096.
  return mine && theirs && mine->getProto().prevPartition == theirs->getFileOffset();
}

bool MxfNode::showFileInPath() const {
  MxfRootNode const* r = getRoot();
  return r && mxfvaluecalls::showFileInPath(*r);
}

unsigned long long MxfNode::getMovieSize() const {
  MxfRootNode const* r = getRoot();
  return r ? mxfvaluecalls::movieSize(*r) : 0;
}
