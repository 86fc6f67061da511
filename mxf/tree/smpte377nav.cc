// The tree's answers to a node's reach into what the floors above the node
// keep: the indexers of its streams, the root's stream registry, random
// index pack, settings and partition offsets, and its partition's growable
// filler. The walk of the tree itself is the node's (mxf/values/mxfnodenav.cc).
#include "mxf/values/mxfnode.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/mxfnodeanswers.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

// ---- streams and indexers ----

MxfIndexer* mxfnodeanswers::indexerOfStream(MxfNode& n, StreamInstance* stream) {
  if (!stream) {
    MxfPartPackNode* p = n.getThisPartition();
    if (!p) return nullptr;
    stream = p->getIndexSid() ? p->getIndexSid() : p->getBodySid();
    if (!stream) return nullptr;
  }
  MxfRootNode* r = n.getRoot();
  return r ? r->getIndexer(stream) : nullptr;
}

// ---- values of the root and the partition ----

MxfTypes::StreamRegistry& mxfnodeanswers::streamRegistry(MxfNode& n) {
  MxfRootNode* r = n.getRoot();
  if (!r) return MxfTypes::emptyStreamRegistry;
  return r->getStreamRegistry();
}

MxfDynFillerNode* mxfnodeanswers::partitionPad(MxfNode& n) {
  MxfPartPackNode* p = n.getThisPartition();
  return p ? p->getThisPartitionPad() : nullptr;
}

MxfRandomIdxNode* mxfnodeanswers::rip(MxfNode& n) {
  MxfRootNode* r = n.getRoot();
  return r ? r->getRip() : nullptr;
}

bool mxfnodeanswers::isEncoding(MxfNode const& n) {
  MxfRootNode const* r = n.getRoot();
  return r && r->isEncoding();
}

bool mxfnodeanswers::hasRip(MxfNode const& n) {
  MxfRootNode const* r = n.getRoot();
  return r && r->hasRip();
}

bool mxfnodeanswers::uniquePartitionUse(MxfNode const& n) {
  MxfRootNode const* r = n.getRoot();
  return r && r->uniquePartitionUse();
}

unsigned mxfnodeanswers::indexSize(MxfNode const& n) {
  MxfRootNode const* r = n.getRoot();
  return r ? r->getIndexSize() : 1800;
}

unsigned mxfnodeanswers::containerSize(MxfNode const& n) {
  MxfRootNode const* r = n.getRoot();
  return r ? r->getContainerSize() : 60;
}

unsigned long long mxfnodeanswers::nextPartitionOffset(MxfNode const& n, bool& known) {
  MxfRootNode const* r = n.getRoot();
  known = false;
  return r ? r->getNextPartitionOffset(&n, known) : 0;
}

void mxfnodeanswers::updateRip(MxfNode& n, MxfPartPackNode* p) {
  if (MxfRootNode* r = n.getRoot()) r->updateRip(p);
}

void mxfnodeanswers::initPartitionOffset(MxfNode& n, MxfKlv const& key, unsigned long long offset) {
  if (MxfRootNode* r = n.getRoot()) r->initPartitionOffset(key, offset);
}

MxfIndexer* mxfnodeanswers::addGc(MxfNode& n, MxfGcNode& gc) {
  MxfRootNode* r = n.getRoot();
  return r ? r->addGc(gc) : nullptr;
}
