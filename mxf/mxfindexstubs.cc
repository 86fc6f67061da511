// Placeholder bodies of the indexer's read-side operations, grouped by the
// source file that will hold each group. A group leaves this file when its
// own file lands; until then each answers the way a failed lookup does.
#include "mxf/mxfindexer.h"

#include "mxf/mxfio.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

// ==== containers, wiring and joining ====

void MxfIndexer::setContainerInfo(MxfEsContainerInfoNode& ecd) {
  if (!containerInfo_) containerInfo_ = &ecd;
}
MxfTypes::EsWrapType MxfIndexer::getWrapTypeSlow() const { return wrapType_; }
void MxfIndexer::setWrapTypeSlow(EsWrapType t) { wrapType_ = t; }
void MxfIndexer::crossRef() {}
void MxfIndexer::crossRefIndex() {}
void MxfIndexer::createComplete() {}
long long MxfIndexer::getDuration() const { return 0; }
MxfTypes::Rational MxfIndexer::getEditRate() const { return Rational(); }
unsigned MxfIndexer::getEditUnitSize() const { return 0; }
bool MxfIndexer::initUnitSize() { return false; }
bool MxfIndexer::decode(MxfGcReaderNode&, KlvBuffer&) { return false; }
void MxfIndexer::fixupGcReaderEuDuration(MxfGcReaderNode&, MxfPagingInfo const*) {}
void MxfIndexer::fixupGcReaderEuDuration(MxfGcNode&, MxfPagingInfo const*) {}
void MxfIndexer::add(MxfIndexTableNode& segment) { indexList_.addIndex(segment); }
void MxfIndexer::add(MxfGcNode& gc) { gcList_.addGc(gc); }
void MxfIndexer::close(MediaAgent) const {}
unsigned long long MxfIndexer::predictPartitionOffset(MxfSparseNodeList const&, unsigned long long,
                                                      FoundPage const&) const {
  return ~0ull;
}

// ==== scanning the essence ====
