// The node's reach into what the floors above it keep: the indexers of its
// streams, the root's stream registry, random index pack, settings and
// partition offsets, its partition's growable filler, and the
// header-metadata sets that apply to it. The root, the filler and the sets
// are the tree's and the floors' above it, so each is asked through this
// floor's calls (mxfvaluecalls.h), which the tree answers
// (mxf/tree/smpte377nav.cc, smpte377navsets.cc).
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxfvaluecalls.h"

// ---- streams, indexers and the root's records ----

MxfIndexer* MxfNode::getIndexer(StreamInstance* stream) { return mxfvaluecalls::indexerOfStream(*this, stream); }

MxfTypes::StreamRegistry& MxfNode::getStreamRegistry() { return mxfvaluecalls::streamRegistry(*this); }

MxfDynFillerNode* MxfNode::getThisPartitionPad() { return mxfvaluecalls::partitionPad(*this); }

MxfRandomIdxNode* MxfNode::getRip() { return mxfvaluecalls::rip(*this); }

bool MxfNode::isEncoding() const { return mxfvaluecalls::isEncoding(*this); }

bool MxfNode::hasRip() const { return mxfvaluecalls::hasRip(*this); }

bool MxfNode::uniquePartitionUse() const { return mxfvaluecalls::uniquePartitionUse(*this); }

unsigned MxfNode::getIndexSize() const { return mxfvaluecalls::indexSize(*this); }

unsigned MxfNode::getContainerSize() const { return mxfvaluecalls::containerSize(*this); }

unsigned long long MxfNode::getNextPartitionOffset(bool& known) const {
  return mxfvaluecalls::nextPartitionOffset(*this, known);
}

unsigned long long MxfNode::getNextPartitionOffset() const {
  bool known;
  return getNextPartitionOffset(known);
}

void MxfNode::updateRip(MxfPartPackNode* p) { mxfvaluecalls::updateRip(*this, p); }

void MxfNode::initPartitionOffset(MxfKlv const& key, unsigned long long offset) {
  mxfvaluecalls::initPartitionOffset(*this, key, offset);
}

MxfIndexer* MxfNode::addGc(MxfGcNode& gc) { return mxfvaluecalls::addGc(*this, gc); }

// ---- the header metadata ----

MxfPrefaceNode* MxfNode::getPreface() { return mxfvaluecalls::preface(*this); }

MxfMaterialPkgNode* MxfNode::getMaterialPkg() { return mxfvaluecalls::materialPkg(*this); }

MxfContentStoreNode* MxfNode::getContentStore() { return mxfvaluecalls::contentStore(*this); }

MxfSourcePkgNode* MxfNode::getSourcePkg(UmidPair const* umid) { return mxfvaluecalls::sourcePkg(*this, umid); }

// ---- sets by instance UID ----

MxfIdentNode* MxfNode::getIdent(UuidPair const& id) { return mxfvaluecalls::ident(*this, id); }

MxfContentStoreNode* MxfNode::getContentStore(UuidPair const& id) { return mxfvaluecalls::contentStoreById(*this, id); }

MxfEsContainerInfoNode* MxfNode::getEsBox(UuidPair const& id) { return mxfvaluecalls::esBox(*this, id); }

MxfMaterialPkgNode* MxfNode::getMaterialPkg(UuidPair const& id) { return mxfvaluecalls::materialPkgById(*this, id); }

MxfSourcePkgNode* MxfNode::getSourcePkg(UuidPair const& id) { return mxfvaluecalls::sourcePkgById(*this, id); }

MxfSequenceNode* MxfNode::getSequence(UuidPair const& id) { return mxfvaluecalls::sequence(*this, id); }

MxfFileDescNode* MxfNode::getFileDesc(UuidPair const& id) { return mxfvaluecalls::fileDesc(*this, id); }

MxfTimeTrackNode* MxfNode::getTrack(UuidPair const& id) { return mxfvaluecalls::track(*this, id); }

MxfPackageMarkerNode* MxfNode::getPackageMarker(UuidPair const& id) { return mxfvaluecalls::packageMarker(*this, id); }

// ---- streams, descriptors and indexers of the header metadata ----

MxfIndexer* MxfNode::getIndexer(MxfSourceClipNode& clip) { return mxfvaluecalls::indexerOfClip(*this, clip); }

MxfEsContainerInfoNode* MxfNode::getEsContainerInfoNode(StreamInstance* stream) {
  return mxfvaluecalls::esContainerInfoNode(*this, stream);
}

MxfFileDescNode* MxfNode::getDescriptor(StreamInstance* stream) const {
  return mxfvaluecalls::descriptorOfStream(*this, stream);
}

MxfFileDescNode* MxfNode::getDescriptor(UmidPair const& umid) const {
  return mxfvaluecalls::descriptorOfPackage(*this, umid);
}

MxfTypes::ULPair const* MxfNode::getGcLabel(UmidPair const& umid) const { return mxfvaluecalls::gcLabel(*this, umid); }

MxfTimeTrackNode* MxfNode::getMaterialTcTrack() { return mxfvaluecalls::materialTcTrack(*this); }

MxfTypes::Rational MxfNode::getVideoRate() const { return mxfvaluecalls::videoRate(*this); }
