// Placeholder bodies of the indexer's read-side operations, grouped by the
// source file that will hold each group. A group leaves this file when its
// own file lands; until then each answers the way a failed lookup does.
#include "mxf/mxfindexer.h"

#include "mxf/mxfio.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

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
