// The index floor's answers to what the node tree asks of the floors above
// it (mxf/tree/mxftreecalls.h): the node factory and the root's indexers,
// installed as this file loads.
#include "mxf/index/mxftreeanswers.h"

#include "mxf/index/mxfindexer.h"
#include "mxf/index/smpte377factory.h"
#include "mxf/tree/mxftreecalls.h"
#include "mxf/sets/smpte377struct.h"

namespace mxftreecalls_answers {

MxfNode* createActual(MxfNode const& probe, MxfNode* parent) { return MxfNodeFactory::createActual(probe, parent); }

// A file being read: no hook, not encoding.
MxfRootNode* makeReaderRoot(AutoRefPtr<BasicFileIO> fp) { return new MxfRootNode(fp, nullptr, false); }

MxfIndexer* addDecodeIndexer(MxfRootNode& root, MxfTypes::StreamInstance* indexSid, MxfTypes::StreamInstance* bodySid) {
  return root.addDecodeIndexer(indexSid, bodySid);
}

MxfIndexer* addDecodeIndex(MxfRootNode& root, MxfIndexTableNode& segment) { return root.addDecodeIndex(segment); }

MxfIndexer* addGc(MxfRootNode& root, MxfGcNode& gc) { return root.addGc(gc); }

MxfIndexer* getIndexer(MxfRootNode const& root, MxfTypes::StreamInstance* sid) { return root.getIndexer(sid); }


bool hasOneInternalGc(MxfRootNode const& root) { return root.hasOneInternalGc(); }

// The set is made for the indexer's streams, and the indexer takes it.
MxfEsContainerInfoNode* newIndexedContainerInfo(MxfPrefaceNode& preface, MxfTypes::KnownLabel kind, MxfIndexer& ix) {
  MxfEsContainerInfoNode* e = preface.newContainerInfo(kind, ix.getIndexSid(), ix.getBodySid());
  if (e) ix.setContainerInfo(*e);
  return e;
}

bool cauterizeIndexers(MxfRootNode& root) { return root.cauterizeIndexers(); }

void loadPartitionAt(MxfRootNode& root, MxfPartPackNode*& p, unsigned long long offset) {
  root.loadPartitionAt(p, offset);
}

mxftreecalls::Calls const kCalls = {
    createActual, makeReaderRoot,   addDecodeIndexer,  addDecodeIndex,   addGc,
    getIndexer,   hasOneInternalGc, newIndexedContainerInfo, cauterizeIndexers, loadPartitionAt,
};

struct Install {
  Install() { mxftreecalls::install(&kCalls); }
} const install;

}  // namespace mxftreecalls_answers

void forceLinkMxfTreeAnswers() {}
