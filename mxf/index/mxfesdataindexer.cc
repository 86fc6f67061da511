// An essence container data set made for a stream's indexer: the content
// storage makes the set for the indexer's streams, and the indexer takes
// it. The storage is declared on the sets floor; the code that calls the
// indexer lives here, above it.
#include "mxf/index/mxfindexer.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/sets/smpte377struct.h"

MxfEsContainerInfoNode* MxfContentStoreNode::addContainerInfo(MxfSourcePkgNode*, KnownLabel kind, MxfIndexer& ix) {
  MxfEsContainerInfoNode* e = newContainerInfo(kind, ix.getIndexSid(), ix.getBodySid());
  ix.setContainerInfo(*e);
  return e;
}
