// The index floor's answers to what the node tree asks of the floors above
// it (mxf/tree/mxftreecalls.h): the node factory, the root's set of
// indexers and the indexer's part in new segments, installed as this file
// loads.
#include "mxf/index/mxftreeanswers.h"

#include "mxf/index/mxfindexer.h"
#include "mxf/index/mxfindexerset.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/tree/mxftreecalls.h"
#include "mxf/sets/smpte377struct.h"

namespace mxftreecalls_answers {

MxfNode* createActual(MxfNode const& probe, MxfNode* parent) { return MxfNodeFactory::createActual(probe, parent); }

// A file being read: no hook, not encoding.
MxfRootNode* makeReaderRoot(AutoRefPtr<BasicFileIO> fp) { return new MxfRootNode(fp, nullptr, false); }

MxfRootIndexers* newRootIndexers(MxfRootNode& root) { return new MxfIndexerSet(root); }

mxftreecalls::SegmentStyle segmentStyle(MxfIndexer const& ix) {
  mxftreecalls::SegmentStyle s;
  s.zeroDuration = ix.encodeZeroDuration();
  s.extStart = ix.getEncodeExtStart();
  s.vbeByteCount = ix.getEncodeVbeByteCount();
  s.indexSid = ix.getIndexSid();
  s.bodySid = ix.getBodySid();
  return s;
}

long long indexerDuration(MxfIndexer const& ix) { return ix.getDuration(); }

void addSegment(MxfIndexer& ix, MxfIndexTableNode& segment) { ix.add(segment); }

// The set is made for the indexer's streams, and the indexer takes it.
MxfEsContainerInfoNode* newIndexedContainerInfo(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind, MxfIndexer& ix) {
  MxfEsContainerInfoNode* e = preface.newContainerInfo(kind, ix.getIndexSid(), ix.getBodySid());
  if (e) ix.setContainerInfo(*e);
  return e;
}

mxftreecalls::Calls const kCalls = {
    createActual, makeReaderRoot, newRootIndexers, segmentStyle, indexerDuration, addSegment, newIndexedContainerInfo,
};

struct Install {
  Install() { mxftreecalls::install(&kCalls); }
} const install;

}  // namespace mxftreecalls_answers

void forceLinkMxfTreeAnswers() {}
