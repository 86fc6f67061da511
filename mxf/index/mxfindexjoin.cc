// How index table segments and generic containers join their stream's
// indexer (each tells the other's pages where edit units and stream bytes
// meet), what an indexer releases when a client closes, and where the
// partition of a page that is not loaded is expected, from the random
// index pack.
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/mxfriposcillator.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfgcnode.h"

namespace mxfindexjoin_detail {

constexpr unsigned kPrediction = 18;
constexpr unsigned kSparseDump = 27;

}  // namespace mxfindexjoin_detail

// ---- joining ----

void MxfIndexer::add(MxfIndexTableNode& segment) {
  // A VBE segment that names slices and several elements but carries no
  // entries cannot place anything.
  if (!isEncoding() && segment.getEditUnitSize() == 0 && segment.getNSlices() != 0 && !segment.getIndexAry(false)) {
    MxfDeltaAryValue* delta = segment.getDeltaAry(false);
    if (delta && delta->size() > 1) return;
  }
  unsigned const pagesBefore = indexList_.size();
  unsigned long long const unitsBefore = indexList_.getEuDuration(), bytesBefore = indexList_.getStreamLength();
  bool const p2Before = indexList_.isP2();
  if (!indexList_.addIndex(segment)) return;
  // A segment of variable-size edit units that comes back with its
  // partition, unloaded and read again from its place unchanged, changes no
  // answer: its entries are those of its first join, which the answers
  // since were worked out from (and which the stream's cache, not emptied
  // by such a join, gives again), and what the rest of the join sets on the
  // pages (certain values only where none is known, the size estimate only
  // primed further) it set then. Anything else may: a new or changed
  // segment, one that displaced another page or moved the stream's extent,
  // a file being written, constant-size edit units (placed without the
  // cache, from the pages' extents as they stand), and scanned or estimated
  // answers, which the join corrects.
  bool const unchanged = segmentMarks_.sameAsBefore(segment);
  bool const rejoined = unchanged && !isEncoding() && isFrameAccurate() && findsWith(&MxfIndexer::findLokdVbe) &&
                        !indexList_.isAllCbe() && indexList_.size() == pagesBefore + 1 &&
                        indexList_.getEuDuration() == unitsBefore && indexList_.getStreamLength() == bytesBefore &&
                        indexList_.isP2() == p2Before;
  if (!rejoined) noteAnswersChanged();
  MxfPagingInfo* page = segment.getPageInfo();
  if (!segment.getIndexAry(false) || !page || page->getNumEditUnits() == 0) return;

  indexList_.primeEuSize(page->getEuOffset(), page->getStreamOffset());
  euSizeEstimate_ = indexList_.getEuSizeEstimate();
  if (!isFrameAccurate())
    if (SzOffCache* cache = indexList_.getCache()) cache->purge(page->getRange(ownUnits));

  // The container that starts where the segment starts begins at its
  // first edit unit; the one before it ends there.
  FoundPage found = gcList_.findPage(page->getStreamOffset(), usageRead, static_cast<MxfPagingInfo const*>(nullptr),
                                     streamBytes);
  MxfPagingInfo* gcPage = found.getPlacement() == placedInside ? found.getPage()->nonConst() : nullptr;
  if (gcPage && gcPage->getStreamOffset() == page->getStreamOffset() && !gcPage->euStartKnown()) {
    gcPage->setEuOffset(page->getEuOffset(), certain, callerNode);
    MxfPagingInfo* before = gcPage->getPrev();
    if (before && before->streamEndKnown() && !before->euEndKnown() &&
        before->getStreamEndOffset() == page->getStreamOffset())
      before->setEuEnd(page->getEuOffset(), certain, callerNode);
  }
  MxfPagingInfo* prev = page->getPrev();
  if (prev && !prev->streamEndKnown() && prev->getEuEnd() == page->getEuOffset())
    prev->setStreamEndOffset(page->getStreamOffset(), certain, callerNode);
  MxfPagingInfo* next = page->getNext();
  if (!page->streamEndKnown() && next && next->getEuOffset() == page->getEuEnd())
    page->setStreamEndOffset(next->getStreamOffset(), certain, callerNode);

  // A container that ends within an edit unit of the segment's end holds
  // about as many edit units.
  for (MxfPagingInfo* c = gcPage; c; c = c->getNext()) {
    if (c->getStreamLength() == 0 || c->getStreamOffset() > page->getStreamEndOffset()) break;
    if (c->euLengthKnown()) continue;
    long long gap = static_cast<long long>(c->getStreamEndOffset() - page->getStreamEndOffset());
    if (abs(gap) < euSizeEstimate_) {
      c->setNumEu(page->getNumEditUnits(), uncertain, callerNode);
      break;
    }
  }
  if (klvDebug.on(mxfindexjoin_detail::kSparseDump)) indexList_.dumpList();
}

void MxfIndexer::add(MxfGcNode& gc) {
  if (!gcList_.addGc(gc)) return;
  gc.setCb(&gcOffsetAnchor_);
  gc.setIndexer(*this);
  MxfPagingInfo* pi = gc.getPageInfo();
  if (!pi) return;

  if (pi->getNext()) {
    // The next container of the stream bounds this one: for certain when
    // no partition lies between them.
    MxfGcNode* abutting = gc.getNextAbuttingGc();
    MxfPagingInfo* n = abutting ? abutting->getPageInfo() : pi->getNext();
    if (n) {
      Certainty c = abutting ? certain : uncertain;
      pi->setStreamEndOffset(n->getStreamOffset(), c, callerNode);
      if (n->euStartKnown()) pi->setEuEnd(n->getEuOffset(), c, callerNode);
    }
  } else if (gc.isReader()) {
    bool endCertain = false;
    unsigned long long end = gc.getNextPartitionOffset(endCertain);
    if (pi->getFileOffset() < end)
      pi->setStreamLength(end - pi->getFileOffset(), endCertain ? certain : uncertain, callerNode);
  }

  // A segment that starts where the container starts gives its first
  // edit unit.
  FoundPage found = indexList_.findPage(pi->getStreamOffset(), usageRead, static_cast<MxfPagingInfo const*>(nullptr),
                                        streamBytes);
  MxfPagingInfo const* segPage = found.getPage();
  if (found.getPlacement() != placedInside || !segPage || segPage->getStreamOffset() != pi->getStreamOffset())
    segPage = nullptr;
  if (segPage) pi->setEuOffset(segPage->getEuOffset(), certain, callerNode);

  if (pi->getPrev()) {
    MxfGcNode* abutting = gc.getPrevAbuttingGc();
    MxfPagingInfo* q = abutting ? abutting->getPageInfo() : pi->getPrev();
    if (q) {
      if (segPage) q->setEuEnd(segPage->getEuOffset(), abutting ? certain : uncertain, callerNode);
      else if (!pi->euStartKnown()) pi->setEuOffset(q->getEuEnd(), uncertain, callerNode);
    }
  }
  fixupGcReaderEuDuration(gc, segPage);
  if (klvDebug.on(mxfindexjoin_detail::kSparseDump)) gcList_.dumpList();
}

// ---- closing a client ----

void MxfIndexer::close(MediaAgent agent) const {
  MxfIndexer* self = const_cast<MxfIndexer*>(this);
  if (scanIo_.get() && scanIo_->getAgent() == agent) self->scanIo_ = nullptr;
  self->indexList_.releaseAgent(agent);
}

// ---- where an unread page's partition lies ----

unsigned long long MxfIndexer::predictPartitionOffset(MxfSparseNodeList const& list, unsigned long long offset,
                                                      FoundPage const& found) const {
  typedef MxfRandomIdxNode::Entry Entry;
  MxfRandomIdxNode const* rip = root_.getRip();
  if (!rip) return ~0ull;
  Entry const* e = rip->getPartitionEntryOf(list.predictPageFileOffset(offset, found));
  if (!e) return ~0ull;
  bool const show = klvDebug.on(mxfindexjoin_detail::kPrediction);
  FormatStr note(256);
  if (show)
    note.format("predict %s:u%lld-->%s[%d]@%lld", list.getName(), static_cast<long long>(offset),
                MxfPartPackNode::getName(e->type), static_cast<int>(rip->indexOf(*e)),
                static_cast<long long>(e->offset));
  // The containers of a stream never lie in the footer: the partition
  // before it is the nearer guess. A footer entry is passed over in the
  // search for an unloaded partition too.
  bool const containers = list.getType() == MxfSparseNodeList::gcList;
  auto isFooter = [&](Entry const& x) { return x.type == MxfPartPackNode::typeFooter && rip->indexOf(x) > 0; };
  if (containers && isFooter(*e)) {
    e = &rip->getEntry(rip->indexOf(*e) - 1);
    if (show) note.cat("==footer");
  } else if (e->partition || e->type == MxfPartPackNode::typeHeader) {
    RipOscillator osc(*rip, *e, 2);
    if (show) note.format(",%s", osc.toString());
    while (!osc.done()) {
      Entry const& x = osc.getNext();
      if (show) note.format(",[%d]", static_cast<int>(rip->indexOf(x)));
      if (!x.partition && !(containers && isFooter(x))) {
        e = &x;
        break;
      }
    }
  }
  if (show)
    debugMsg("%s-->%s[%d]@%lld\n", note.get(), MxfPartPackNode::getName(e->type), static_cast<int>(rip->indexOf(*e)),
             static_cast<long long>(e->offset));
  return e->offset;
}
