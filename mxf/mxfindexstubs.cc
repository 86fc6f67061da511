// Placeholder bodies of the indexer's read-side operations, grouped by the
// source file that will hold each group. A group leaves this file when its
// own file lands; until then each answers the way a failed lookup does.
#include "mxf/mxfindexer.h"

#include "mxf/mxfio.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

// ==== containers, wiring and joining ====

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

unsigned MxfIndexer::getEuSizeEstimate() const { return 0; }
MxfIo* MxfIndexer::getScanIo(MediaAgent) { return nullptr; }
bool MxfIndexer::findLokdScan(SizeAndOffReq&, bool) { return false; }
ScanResult MxfIndexer::scanEuLokd(ScanTarget&, SizeAndOffReq&) { return ScanResult(); }
ScanResult MxfIndexer::scanPartition(MxfPartPackNode*& partition, unsigned long long offset, SizeAndOffReq*,
                                     MediaAgent agent) {
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  ScanResult r;
  partition = root_.getPartitionAt(offset);
  if (!partition) {
    MxfIo io(root_.getFp(agent), agent);
    partition = io.loadPartition(root_, offset);
  }
  if (!partition) r.setHitEof(FormatStr("can't load partition @%lld", static_cast<long long>(offset)).get());
  return r;
}
ScanTarget MxfIndexer::getTargetAfter(ScanTarget const& target, MxfPartPackNode&, SizeAndOffReq&) { return target; }
bool MxfIndexer::summarizeScan(ScanResult const& r, SizeAndOffReq const&) { return r.hitTarget(); }
ScanResult MxfIndexer::scanForEuLokd(SizeAndOff const&, SizeAndOffReq&, bool) { return ScanResult(); }
ScanResult MxfIndexer::scanForLastEuLokd(MediaAgent, SizeAndOff&) { return ScanResult(); }
unsigned long long MxfIndexer::mapFileOffsetToStreamOffset(unsigned long long f) const { return f; }
