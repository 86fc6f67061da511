// Navigation from any node: its root, partitions, the partition that holds
// the header metadata, sets by label and by instance UID, indexers, and
// the registries and settings the partition and the root keep. Each walks
// the tree on demand.
#include <cstdarg>

#include "foundation/messages.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/values/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/mxftreecalls.h"

namespace smpte377nav_detail {
constexpr unsigned kKlvErrors = 4;
}  // namespace smpte377nav_detail

// ---- tree walking ----

MxfNode* MxfNode::getLastChild() {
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

MxfNode* MxfNode::getSibling(KnownLabel label) {
  for (MxfNode* s = sibling_; s; s = s->sibling_)
    if (s->getId() == label) return s;
  return nullptr;
}

MxfRootNode* MxfNode::getRoot() {
  MxfNode* top = this;
  while (top->parent_) top = top->parent_;
  return dynamic_cast<MxfRootNode*>(top);
}

MxfPartPackNode* MxfNode::getThisPartition() {
  if (isRoot()) return static_cast<MxfRootNode*>(this)->getSmdPartition();
  for (MxfNode* n = this; n; n = n->parent_)
    if (auto* p = dynamic_cast<MxfPartPackNode*>(n)) return p;
  return nullptr;
}

MxfPartPackNode* MxfNode::getSmdPartition() {
  MxfRootNode* r = getRoot();
  return r ? r->getSmdPartition() : nullptr;
}

MxfPartPackNode* MxfNode::getNextPartition() {
  if (!getThisPartition()) return nullptr;
  for (MxfNode* s = sibling_; s; s = s->sibling_)
    if (auto* p = dynamic_cast<MxfPartPackNode*>(s)) return p;
  return nullptr;
}

MxfNode* MxfNode::getThisPackage() {
  unsigned steps = 0;
  for (MxfNode* n = this; n && steps < 1000000; n = n->getSmdParent(), ++steps)
    if (n->getId() == MaterialPackage || n->getId() == SourcePackage) return n;
  return nullptr;
}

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
  MxfPartPackNode* p = getThisPartition();
  if (!p) return nullptr;
  if (MxfNode* n = p->getChild(label)) return n;
  if (label != PrimerPack) return nullptr;
  MxfPartPackNode* smd = getSmdPartition();
  return smd ? smd->getChild(label) : nullptr;
}

MxfNode* MxfNode::getSmdNode(KnownLabel label) {
  MxfNode* from = this;
  if (!isPartition() && !isSmdNode()) from = getSmdPartition();
  return from ? from->getPartitionNode(label) : nullptr;
}

MxfPrimerPackNode* MxfNode::getPrimer() { return dynamic_cast<MxfPrimerPackNode*>(getSmdNode(PrimerPack)); }

MxfNode* MxfNode::getPartitionNode(UuidPair const& id) {
  MxfPartPackNode* p = getThisPartition();
  if (isRoot() || !p) return nullptr;
  for (MxfNode* c = p->child_; c; c = c->sibling_)
    if (c->isInstance(id)) return c;
  return nullptr;
}

MxfNode* MxfNode::getPartitionPkgNode(UuidPair const& id) {
  MxfPartPackNode* p = getThisPartition();
  if (isRoot() || !p) return nullptr;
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
  if (klvDebug.on(smpte377nav_detail::kKlvErrors))
    debugMsg("%s:%s: incorrect class type for ref %s\n", getMoviePath(), getAtomPath().get(), id.toString().get());
}

// ---- streams and indexers ----

MxfIndexer* MxfNode::getIndexer(StreamInstance* stream) {
  if (!stream) {
    MxfPartPackNode* p = getThisPartition();
    if (!p) return nullptr;
    stream = p->getIndexSid() ? p->getIndexSid() : p->getBodySid();
    if (!stream) return nullptr;
  }
  MxfRootNode* r = getRoot();
  return r ? mxftreecalls::getIndexer(*r, stream) : nullptr;
}

// ---- values of the partition and the root ----

MxfTypes::IdRegistry& MxfNode::getIdRegistry() {
  MxfPartPackNode* p = getThisPartition();
  if (!p) return emptyIdRegistry;
  return p->getIdRegistry();
}

MxfTypes::StreamRegistry& MxfNode::getStreamRegistry() {
  MxfRootNode* r = getRoot();
  if (!r) return emptyStreamRegistry;
  return r->getStreamRegistry();
}

MxfTypes::ULPair const* MxfNode::getOp() const {
  MxfPartPackNode const* p = getThisPartition();
  return p && p->getOp().getId() != keyUnknown ? &p->getOp() : nullptr;
}

unsigned MxfNode::getKagSize() const {
  MxfPartPackNode const* p = getThisPartition();
  return p ? p->getKagSize() : 0;
}

MxfDynFillerNode* MxfNode::getThisPartitionPad() {
  MxfPartPackNode* p = getThisPartition();
  return p ? p->getThisPartitionPad() : nullptr;
}

bool MxfNode::thisPartitionFollowsPartitionOf(MxfNode const* other) const {
  if (!other) return false;
  MxfPartPackNode const* mine = getThisPartition();
  MxfPartPackNode const* theirs = other->getThisPartition();
  return mine && theirs && mine->getProto().prevPartition == theirs->getFileOffset();
}

MxfRandomIdxNode* MxfNode::getRip() {
  MxfRootNode* r = getRoot();
  return r ? r->getRip() : nullptr;
}

bool MxfNode::isEncoding() const {
  MxfRootNode const* r = getRoot();
  return r && r->isEncoding();
}

bool MxfNode::hasRip() const {
  MxfRootNode const* r = getRoot();
  return r && r->hasRip();
}

bool MxfNode::showFileInPath() const {
  MxfRootNode const* r = getRoot();
  return r && r->showFileInPath();
}

bool MxfNode::uniquePartitionUse() const {
  MxfRootNode const* r = getRoot();
  return r && r->uniquePartitionUse();
}

unsigned long long MxfNode::getMovieSize() const {
  MxfRootNode const* r = getRoot();
  return r ? r->getMovieSize() : 0;
}

unsigned MxfNode::getIndexSize() const {
  MxfRootNode const* r = getRoot();
  return r ? r->getIndexSize() : 1800;
}

unsigned MxfNode::getContainerSize() const {
  MxfRootNode const* r = getRoot();
  return r ? r->getContainerSize() : 60;
}

unsigned long long MxfNode::getNextPartitionOffset(bool& known) const {
  MxfRootNode const* r = getRoot();
  known = false;
  return r ? r->getNextPartitionOffset(this, known) : 0;
}

unsigned long long MxfNode::getNextPartitionOffset() const {
  bool known;
  return getNextPartitionOffset(known);
}

void MxfNode::updateRip(MxfPartPackNode* p) {
  if (MxfRootNode* r = getRoot()) r->updateRip(p);
}

void MxfNode::initPartitionOffset(MxfKlv const& key, unsigned long long offset) {
  if (MxfRootNode* r = getRoot()) r->initPartitionOffset(key, offset);
}

MxfIndexer* MxfNode::addGc(MxfGcNode& gc) {
  MxfRootNode* r = getRoot();
  return r ? mxftreecalls::addGc(*r, gc) : nullptr;
}
