// What the node tree asks of the floors above it: the node factory, which
// makes nodes of classes declared on every floor up to the generic
// container's, the set of indexers of the essence streams, which the root
// owns (mxf/tree/mxfrootindexers.h) and the partitions, segments and
// containers join as they are read, what a new index table segment takes
// from its indexer and the joining, and the essence container data sets a
// new file makes for the indexers. The tree owns these calls; the index
// floor installs its answers as its code loads (mxf/index/mxftreeanswers.cc),
// so that nothing here reaches up. Until then, or in a link without that
// floor, no node is made, no file is read and no stream has an indexer: the
// calls answer null, false or nothing.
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

// The set of indexers of a new root, which the root owns.
MxfRootIndexers* newRootIndexers(MxfRootNode& root);

// What a new index table segment of a file being written takes from its
// stream's indexer: how it writes its duration and offsets, and its
// streams.
struct SegmentStyle {
  bool zeroDuration = false;
  bool extStart = false;
  bool vbeByteCount = false;
  MxfTypes::StreamInstance* indexSid = nullptr;
  MxfTypes::StreamInstance* bodySid = nullptr;
};
SegmentStyle segmentStyle(MxfIndexer const& ix);
// The edit units the indexer holds, where a new segment at the end of a
// partition starts.
long long indexerDuration(MxfIndexer const& ix);
// The indexer takes a new segment of its streams.
void addSegment(MxfIndexer& ix, MxfIndexTableNode& segment);

// A new essence container data set in the preface's content storage for
// the indexer's streams, which the indexer takes; null without a storage.
MxfEsContainerInfoNode* newIndexedContainerInfo(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind, MxfIndexer& ix);

// The index floor's answers, one per call above.
struct Calls {
  MxfNode* (*createActual)(MxfNode const& probe, MxfNode* parent);
  MxfRootNode* (*makeReaderRoot)(AutoRefPtr<BasicFileIO> fp);
  MxfRootIndexers* (*newRootIndexers)(MxfRootNode& root);
  SegmentStyle (*segmentStyle)(MxfIndexer const& ix);
  long long (*indexerDuration)(MxfIndexer const& ix);
  void (*addSegment)(MxfIndexer& ix, MxfIndexTableNode& segment);
  MxfEsContainerInfoNode* (*newIndexedContainerInfo)(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind,
                                                     MxfIndexer& ix);
};
void install(Calls const* calls);

}  // namespace mxftreecalls
