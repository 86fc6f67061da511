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

// ==== lookups on read ====

bool MxfIndexer::findLokdCbe(SizeAndOffReq&, bool) { return false; }
bool MxfIndexer::findLokdVbe(SizeAndOffReq&, bool) { return false; }
unsigned long long MxfIndexer::getFileOffset(unsigned long long, MediaAgent, OffsetType) { return 0; }
MxfIndexTableNode* MxfIndexer::getIndex(unsigned long long, MediaAgent, MxfIndexTableNode const*) const {
  return nullptr;
}
MxfIndexTableNode* MxfIndexer::findIndex(unsigned long long, EuUsage, MxfIndexTableNode const*, MediaAgent) {
  return nullptr;
}
unsigned long long MxfIndexer::getVbeEuStreamOffsetLokd(unsigned long long s, unsigned long long,
                                                        MxfIndexTableNode const*, MediaAgent) {
  return s;
}
unsigned long long MxfIndexer::findAnchorLokd(unsigned long long eu, MediaAgent, MxfIndexTableNode const*) {
  return eu;
}
void MxfIndexer::setDisplayAndTemporalOffsetsLokd(SizeAndOffReq&, MediaAgent, unsigned, IndexEntry const&,
                                                  MxfIndexTableNode const*) {}
bool MxfIndexer::findDisplayOffsetLokd(unsigned long long, MediaAgent, MxfIndexTableNode const*, signed char&) {
  return false;
}
MxfTypes::S12MTimecode MxfIndexer::getTimecode(unsigned long long, MediaAgent) { return S12MTimecode(); }
long long MxfIndexer::getKlLengthLokd(unsigned long long, ElemId const&, MediaAgent) { return -1; }
FixedMinVector<MxfTypes::PosRange, 2u> MxfIndexer::predictOffset(SizeAndOffReq const&) {
  return FixedMinVector<PosRange, 2u>();
}
MxfTypes::PosRange MxfIndexer::getIndexLookahead(unsigned long long) { return PosRange(); }
MxfTypes::PosRange MxfIndexer::getVbeEssenceLookahead(SizeAndOffReq const&) { return PosRange(); }
unsigned long long MxfIndexer::getOffsetAfter(MxfPartPackNode& partition) const { return partition.getNodeEnd(); }
ScanResult MxfIndexer::loadEuOffsetsLokd(SizeAndOff&, MediaAgent) { return ScanResult(); }
ScanResult MxfIndexer::loadEuOffsetsLokd(SizeAndOffReq& req) { return loadEuOffsetsLokd(req.result, req.agent); }

// ==== scanning the essence ====
