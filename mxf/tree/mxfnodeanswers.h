// The tree's answers to the node's reach into the floors above the values
// floor (the calls of that section of mxf/values/mxfvaluecalls.h, one per
// member of MxfNode of the same name): what the root and the partition
// keep (smpte377nav.cc), the layout steps the root decides
// (smpte377layout.cc) and the header-metadata sets (smpte377navsets.cc).
// mxfvalueanswers.cc installs them with the rest of the tree's answers.
#pragma once

#include "mxf/values/mxfvaluecalls.h"

namespace mxfnodeanswers {

using mxfvaluecalls::StreamInstance;
using mxfvaluecalls::UmidPair;
using mxfvaluecalls::UuidPair;

// ---- the root and the partition (smpte377nav.cc) ----

MxfIndexer* indexerOfStream(MxfNode& n, StreamInstance* stream);
MxfTypes::StreamRegistry& streamRegistry(MxfNode& n);
MxfDynFillerNode* partitionPad(MxfNode& n);
MxfRandomIdxNode* rip(MxfNode& n);
bool isEncoding(MxfNode const& n);
bool hasRip(MxfNode const& n);
bool uniquePartitionUse(MxfNode const& n);
unsigned indexSize(MxfNode const& n);
unsigned containerSize(MxfNode const& n);
unsigned long long nextPartitionOffset(MxfNode const& n, bool& known);
void updateRip(MxfNode& n, MxfPartPackNode* p);
void initPartitionOffset(MxfNode& n, MxfKlv const& key, unsigned long long offset);
MxfIndexer* addGc(MxfNode& n, MxfGcNode& gc);

// ---- layout (smpte377layout.cc) ----

bool moveThisPartitionToFooter(MxfNode& n);
bool absorbThisPartitionSizeChange(MxfNode& n, int delta);

// ---- header-metadata sets (smpte377navsets.cc) ----

MxfPrefaceNode* preface(MxfNode& n);
MxfMaterialPkgNode* materialPkg(MxfNode& n);
MxfContentStoreNode* contentStore(MxfNode& n);
MxfSourcePkgNode* sourcePkg(MxfNode& n, UmidPair const* umid);
MxfIdentNode* ident(MxfNode& n, UuidPair const& id);
MxfContentStoreNode* contentStoreById(MxfNode& n, UuidPair const& id);
MxfEsContainerInfoNode* esBox(MxfNode& n, UuidPair const& id);
MxfMaterialPkgNode* materialPkgById(MxfNode& n, UuidPair const& id);
MxfSourcePkgNode* sourcePkgById(MxfNode& n, UuidPair const& id);
MxfSequenceNode* sequence(MxfNode& n, UuidPair const& id);
MxfFileDescNode* fileDesc(MxfNode& n, UuidPair const& id);
MxfTimeTrackNode* track(MxfNode& n, UuidPair const& id);
MxfPackageMarkerNode* packageMarker(MxfNode& n, UuidPair const& id);
MxfIndexer* indexerOfClip(MxfNode& n, MxfSourceClipNode& clip);
MxfEsContainerInfoNode* esContainerInfoNode(MxfNode& n, StreamInstance* stream);
MxfFileDescNode* descriptorOfStream(MxfNode const& n, StreamInstance* stream);
MxfFileDescNode* descriptorOfPackage(MxfNode const& n, UmidPair const& umid);
MxfTypes::ULPair const* gcLabel(MxfNode const& n, UmidPair const& umid);
MxfTimeTrackNode* materialTcTrack(MxfNode& n);
MxfTypes::Rational videoRate(MxfNode const& n);

}  // namespace mxfnodeanswers
