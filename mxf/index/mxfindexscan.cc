// Finding edit units by reading the essence itself, for streams whose index
// does not describe every edit unit: the stream's one scan reader, the
// report of every read step to the media agent (which may stop the scan;
// the report itself is in mxf/index/mxfscanveto.cc), the scan strategy of
// the indexer, the edit-unit walk from a place where an edit unit is known
// to begin, the partitions met on the way, and the closing summary. The search for a place to start from when none is known
// near the wanted edit unit is in mxf/index/mxfconverge.cc.
//
// Everything here runs under the indexer's recursive lock; scanPartition
// takes it itself, since the root and the offset lookups call it from
// outside.
#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/gc/mxfpartitiongc.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/tree/mxfio.h"
#include "mxf/index/mxfscanveto.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfgcnode.h"

namespace mxfindexscan_detail {

constexpr char const* kSource = "container";
constexpr unsigned kShowImmediately = 3;
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kScan = 17;
constexpr unsigned kPaging1 = 23;
// A cached edit unit this far below the wanted one still counts a
// container's edit units when the essence ends.
constexpr unsigned long long kNearBelow = 20;

bool tracing() { return klvDebug.on(kShowImmediately, kScan); }
long long ll(unsigned long long v) { return static_cast<long long>(v); }

}  // namespace mxfindexscan_detail

// ---- the reader and the size estimate ----

unsigned MxfIndexer::getEuSizeEstimate() const {
  unsigned constant = indexList_.getEditUnitSize();
  return constant != 0 ? constant : indexList_.getEuSizeEstimate();
}

MxfIo* MxfIndexer::getScanIo(MediaAgent agent) {
  if (scanIo_.get() && scanIo_->getAgent() == agent) return scanIo_.get();
  AutoRefPtr<BasicFileIO> file = getFp(agent);
  if (!file.get()) return nullptr;
  // One reader per stream: another agent's reader is rebound, keeping its
  // buffer and what it knows of the file's end.
  if (scanIo_.get()) scanIo_->setFp(file, agent);
  else scanIo_ = new MxfIo(file, agent);
  return scanIo_.get();
}

// ---- the scan strategy ----

bool MxfIndexer::findLokdScan(SizeAndOffReq& req, bool readKl) {
  updateDuration(DurationUpdateScope(0));
  if (findLokdVbe(req, readKl)) return true;
  SzOffCache* cache = getCache(true);
  if (!logIfFalse(cache != nullptr, "findLokdScan", mxfindexscan_detail::kSource, __LINE__)) return false;
  if (static_cast<long long>(req.result.eu) < 0) return false;
  // The answer is for the element asked for.
  unsigned pos;
  if (getElemInfo(req.elemId, pos)) req.result.elemIndex = pos;

  SizeAndOff prev = req.result;
  bool backoff = elems_.hasReordered();
  if (cache->findOffsetBefore(req.agent, prev)) {
    if (prev.eu + 1 < req.result.eu) {
      // An index segment that ends nearer makes a nearer start.
      MxfPagingInfo const* page = indexList_.findNearestPageBelow(req.result.eu, nullptr, editUnits);
      if (page && page->getEuEnd() > prev.eu + 1 && page->getEuLength() != 0) {
        SizeAndOffReq near(req);
        near.result.eu = page->getEuEnd() - 1;
        if (findLokdVbe(near, readKl)) {
          near.result = req.result;
          if (cache->findOffsetBefore(req.agent, near.result)) prev = near.result;
        }
      }
    }
    if (prev.size >= 0) {
      ScanTarget target = ScanTarget::scanEuHere(prev.eu + 1, prev.getEndOffset(), req.result.eu);
      ScanResult result = scanEuLokd(target, req);
      if (result.missingAnchor()) result += scanForEuLokd(prev, req, true);
      return summarizeScan(result, req);
    }
    // An offset not yet final is no place to start from.
    backoff = false;
  }
  return summarizeScan(scanForEuLokd(prev, req, backoff), req);
}

// ---- the walk ----

ScanResult MxfIndexer::scanEuLokd(ScanTarget& target, SizeAndOffReq& req) {
  using namespace mxfindexscan_detail;
  ScanResult result(scanInternalError);
  ScanInfoVec& vec = getScanVec();
  MxfIo* io = getScanIo(req.agent);
  if (!io) return result.setInternalError(__FILE__, __LINE__);

  MxfScanVeto veto(*io, req.agent);
  for (;;) {
    unsigned long long const from = target.getLowerOffset();
    result += MxfIoScan(*io).scanEu(target, elems_, gcTcZero_, vec);
    if (veto.vetoed(result)) return result;

    if (result.hitTarget() || result.isOk()) {
      result += loadEuOffsetsLokd(req);
      if (result.hitTarget() || result.missingAnchor() || result.hasError()) return result;
      // The table or the timecode numbered the edit units otherwise than
      // the request did.
      if (vec.getEditUnit() >= req.result.eu) return result.setInternalError(__FILE__, __LINE__);
      // Every step ends further into the file; a reader that says
      // otherwise would never get there.
      if (vec.getEndOffset() <= from) return result.setInternalError(__FILE__, __LINE__);
      target = ScanTarget::scanEuHere(vec.getEditUnit() + 1, vec.getEndOffset(), req.result.eu);
      continue;
    }

    if (result.hitPartition()) {
      unsigned long long const at = result.getPartOff();
      MxfPartPackNode* part = nullptr;
      result += scanPartition(part, at, &req, req.agent);
      if (!part || result.hitTarget() || result.hitEof() || result.hasError()) return result;
      target = getTargetAfter(target, *part, req);
      // A partition whose essence or end lies at or before its own pack
      // would bring the walk back to it.
      if (target.getLowerOffset() <= at) return result.setInternalError(__FILE__, __LINE__);
      continue;
    }

    // The essence ends before the wanted edit unit: the container in which
    // reading stopped is cut to what was seen.
    unsigned long long off = io->getBuffer().beginOffset();
    // A value cut by the end of the file moves the buffer past it.
    unsigned long long const eof = io->getEof();
    if (off > eof) off = eof;
    FoundPage found = gcList_.findPage(mapFileOffsetToStreamOffset(off), usageRead,
                                       static_cast<MxfPagingInfo const*>(nullptr), streamBytes);
    if (found.getPlacement() == placedInside) {
      MxfPagingInfo* page = found.getPage()->nonConst();
      unsigned long long const start = page->getFileOffset();
      if (off < start) off = start;
      page->setStreamLength(off - start, uncertain, callerNode);
      SizeAndOff near = req.result;
      SzOffCache* cache = getCache(false);
      if (cache && cache->findOffsetBefore(req.agent, near) && near.eu + kNearBelow >= req.result.eu &&
          near.eu >= page->getEuOffset())
        page->setNumEu(near.eu - page->getEuOffset() + 1, uncertain, callerNode);
    }
    updateDurationSlow(DurationUpdateScope(0));
    return result;
  }
}

// ---- partitions met on the way ----

ScanResult MxfIndexer::scanPartition(MxfPartPackNode*& partition, unsigned long long offset, SizeAndOffReq* request,
                                     MediaAgent agent) {
  using namespace mxfindexscan_detail;
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  ScanResult result(scanOk);
  partition = nullptr;
  MxfIo* io = getScanIo(agent);
  if (!io) return result.setInternalError(__FILE__, __LINE__);

  partition = root_.getPartitionAt(offset);
  if (!partition) {
    // The reader's window may hold bytes of the pack from before it was
    // last written: the pack is read anew.
    io->getBuffer().reset(KlvBuffer::emptyData, offset);
    partition = io->loadPartition(root_, offset);
    if (!partition) {
      FormatStr text("can't load partition @%lld", ll(offset));
      if (klvDebug.on(kPaging1)) errorMsg("%s: %s\n", getMoviePath(), text.get());
      return result.setHitEof(text.get());
    }
    if (klvDebug.on(kPaging1)) debugMsg("%s: load %s\n", getMoviePath(), partition->pageIoToString().get());
    if (tracing()) result.trace().format("  load part@%lld", ll(offset));
    if (!indexCrossRefDone_) crossRefIndex();
  }
  if (request && findLokdVbe(*request, true)) return result.setHitTarget();
  if (partition->getType() == MxfPartPackNode::typeFooter) return result.setHitEof(",footer");
  return result;
}

ScanTarget MxfIndexer::getTargetAfter(ScanTarget const& target, MxfPartPackNode& partition, SizeAndOffReq& req) {
  if (MxfGcNode* gc = getPartitionGc(partition))
    return ScanTarget::scanEuHere(target.getLowerEu(), gc->getFileOffset(), req.result.eu);
  return ScanTarget::scanForEuNearHere(target.getLowerEu(), partition.getNodeEnd(), req.result.eu,
                                       getEuSizeEstimate());
}

// ---- the summary ----

bool MxfIndexer::summarizeScan(ScanResult const& r, SizeAndOffReq const& req) {
  using namespace mxfindexscan_detail;
  if (tracing()) {
    char const* text = r.debug();
    size_t n = strlen(text);
    debugMsg("%s%s", text, n != 0 && text[n - 1] == '\n' ? "" : "\n");
  }
  bool const errors = klvDebug.on(kKlvErrors);
  if (r.hasError() && errors) errorMsg("%s: scan failure: %s\n", getMoviePath(), r.toString().get());
  SizeAndOff const& a = req.result;
  if (r.hitTarget() && getFrameType(a.flags) != 0 && a.anchorEu == a.eu && errors)
    debugMsg("%s: scan eu%lld is %s w/ anchor=%lld\n", getMoviePath(), ll(a.eu),
             toString(IndexEntryFlags(a.flags)).get(), ll(a.anchorEu));
  return r.hitTarget();
}
