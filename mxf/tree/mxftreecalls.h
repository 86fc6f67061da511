// What the node tree asks of the floors above it: the node factory, which
// makes nodes of classes declared on every floor up to the generic
// container's, and the indexers of the essence streams, which the root owns
// and the partitions, segments and containers join as they are read, and
// which take the essence container data sets a new file makes for them. The
// tree owns these calls; the index floor installs its answers as its code
// loads (mxf/index/mxftreeanswers.cc), so that nothing here reaches up. Until
// then, or in a link without that floor, no node is made, no file is read
// and no stream has an indexer: the calls answer null or false.
#pragma once

#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "mxf/tree/smpte377root.h"

namespace mxftreecalls {

// The node of the right class for the key a scratch node decoded, linked
// under parent; null when none is made.
MxfNode* createActual(MxfNode const& probe, MxfNode* parent);

// The root of a file being read.
MxfRootNode* makeReaderRoot(AutoRefPtr<BasicFileIO> fp);

// The root's indexer of these streams, made when there is none.
MxfIndexer* addDecodeIndexer(MxfRootNode& root, MxfTypes::StreamInstance* indexSid,
                             MxfTypes::StreamInstance* bodySid);
// The indexer of a decoded segment's streams, which takes the segment.
MxfIndexer* addDecodeIndex(MxfRootNode& root, MxfIndexTableNode& segment);
// The indexer of a container's body stream, which takes the container.
MxfIndexer* addGc(MxfRootNode& root, MxfGcNode& gc);
MxfIndexer* getIndexer(MxfRootNode const& root, MxfTypes::StreamInstance* sid);
bool hasOneInternalGc(MxfRootNode const& root);
// A new essence container data set in the preface's content storage for
// the indexer's streams, which the indexer takes; null without a storage.
MxfEsContainerInfoNode* newIndexedContainerInfo(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind, MxfIndexer& ix);
// Closes every indexer for the end of a recording; whether one of them
// holds index segments of variable-size edit units.
bool cauterizeIndexers(MxfRootNode& root);
// Loads the partition at offset through the first indexer's scan; p is
// left null when it could not be loaded.
void loadPartitionAt(MxfRootNode& root, MxfPartPackNode*& p, unsigned long long offset);

// The index floor's answers, one per call above.
struct Calls {
  MxfNode* (*createActual)(MxfNode const& probe, MxfNode* parent);
  MxfRootNode* (*makeReaderRoot)(AutoRefPtr<BasicFileIO> fp);
  MxfIndexer* (*addDecodeIndexer)(MxfRootNode& root, MxfTypes::StreamInstance* indexSid,
                                  MxfTypes::StreamInstance* bodySid);
  MxfIndexer* (*addDecodeIndex)(MxfRootNode& root, MxfIndexTableNode& segment);
  MxfIndexer* (*addGc)(MxfRootNode& root, MxfGcNode& gc);
  MxfIndexer* (*getIndexer)(MxfRootNode const& root, MxfTypes::StreamInstance* sid);
  bool (*hasOneInternalGc)(MxfRootNode const& root);
  MxfEsContainerInfoNode* (*newIndexedContainerInfo)(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind,
                                                     MxfIndexer& ix);
  bool (*cauterizeIndexers)(MxfRootNode& root);
  void (*loadPartitionAt)(MxfRootNode& root, MxfPartPackNode*& p, unsigned long long offset);
};
void install(Calls const* calls);

}  // namespace mxftreecalls
