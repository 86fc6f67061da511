// Navigation from any node to what the floors above the node keep: the
// indexers of its streams, the root's stream registry, random index pack,
// settings and partition offsets, and its partition's growable filler.
// The walk of the tree itself is the node's (mxf/values/mxfnodenav.cc).
#include "mxf/values/mxfnode.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

// ---- streams and indexers ----

MxfIndexer* MxfNode::getIndexer(StreamInstance* stream) {
  if (!stream) {
    MxfPartPackNode* p = getThisPartition();
    if (!p) return nullptr;
    stream = p->getIndexSid() ? p->getIndexSid() : p->getBodySid();
    if (!stream) return nullptr;
  }
  MxfRootNode* r = getRoot();
  return r ? r->getIndexer(stream) : nullptr;
}

// ---- values of the root and the partition ----

MxfTypes::StreamRegistry& MxfNode::getStreamRegistry() {
  MxfRootNode* r = getRoot();
  if (!r) return emptyStreamRegistry;
  return r->getStreamRegistry();
}

MxfDynFillerNode* MxfNode::getThisPartitionPad() {
  MxfPartPackNode* p = getThisPartition();
  return p ? p->getThisPartitionPad() : nullptr;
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

bool MxfNode::uniquePartitionUse() const {
  MxfRootNode const* r = getRoot();
  return r && r->uniquePartitionUse();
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
  return r ? r->addGc(gc) : nullptr;
}
