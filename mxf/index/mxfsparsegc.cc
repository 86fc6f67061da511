// The list of a stream's generic containers: insertion in stream order,
// what essence scans learn about the last container, and the file offset
// of a stream offset.
#include "mxf/index/mxfsparsegc.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/klv/smptetypes.h"
#include "mxf/values/mxfnode.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/tree/mxfrecordanswers.h"
#include "mxf/tree/mxfvalueanswers.h"

namespace mxfsparsegc_detail {

constexpr unsigned kSparseNodes = 16;

// The format needs two %s when b is given and one otherwise. The early return avoids building the
// page strings while the switch is off.
void logPages(char const* format, MxfPagingInfo const* a, MxfPagingInfo const* b = nullptr) {
  if (!klvDebug.on(kSparseNodes)) return;
  if (b) debugMsg(format, a->toString().get(), b->toString().get());
  else debugMsg(format, a->toString().get());
}

// Certain when the new container's partition directly follows the one of
// the container before it.
MxfTypes::Certainty followCertainty(MxfNode const& container, MxfPagingInfo const& before) {
  // Only adjacency of the partitions makes a shared boundary certain; otherwise another container
  // could still lie between the two.
  bool follows = container.thisPartitionFollowsPartitionOf(before.getMxfNode());
  return follows ? MxfTypes::certain : MxfTypes::uncertain;
}

}  // namespace mxfsparsegc_detail

MxfSparseGcList::MxfSparseGcList(MxfRootNode& root) : MxfSparseNodeList(root, gcList) {
  // The list asks the tree whether it may page out, and the containers'
  // records it makes are reached by their nodes, through the calls of the
  // floors below; naming their anchors links the answers.
  forceLinkMxfRecordAnswers();
  forceLinkMxfValueAnswers();
}

AutoPtr<char> MxfSparseGcList::toString() const {
  return FormatStr("gc[%d]={%s,%lldb,%lldeu}", static_cast<int>(size()), cbe_ ? "cbe" : "vbe",
                   static_cast<long long>(streamLength_), static_cast<long long>(euDuration_));
}

MxfGcNode* MxfSparseGcList::getGc(MxfPagingInfo const* page) {
  MxfNode* node = page ? page->nonConst()->getMxfNode() : nullptr;
  // The isContainer() test is what makes the static_cast valid; a null page or a page without a
  // node gives null.
  return node && node->isContainer() ? static_cast<MxfGcNode*>(node) : nullptr;
}

MxfGcNode* MxfSparseGcList::getLastGcWriter() const {
  MxfGcNode* gc = getLastGc();
  return gc ? gc->getWriter() : nullptr;
}

// Walks back from the last page to the first one that starts at or before the new container, fixes
// that page's end and links the new page behind it. With pages 0-100 and 100-250, a container
// starting at 200 trims the second page to 100-200.
bool MxfSparseGcList::addGc(MxfGcNode& container) {
  using namespace mxfsparsegc_detail;
  MxfPagingInfo* page = alloc(container);
  if (!page || !canLink(page)) return false;
  PosRange r = page->getRange(streamBytes);
  bool linked = false;
  for (MxfPagingInfo* c = getLastPage(); c && !linked; c = c->getPrev()) {
    PosRange rc = c->getRange(ownUnits);
    if (rc.getEnd() <= r.getStart()) {
      if (!c->streamEndKnown()) {
        logPages("sparse: stretch old %s,\n        then append %s\n", c, page);
        // Closing a real gap is a guess, so the end stays uncertain; only an end that already met
        // the new start can become certain.
        Certainty how = rc.getEnd() == r.getStart() ? followCertainty(container, *c) : uncertain;
        c->setStreamEndOffset(r.getStart(), how, callerList);
      } else {
        logPages("sparse: append %s\n        after  %s\n", page, c);
      }
    } else if (rc.getStart() <= r.getStart()) {
      // An equal start also lands here and leaves the earlier page with length 0.
      logPages("sparse: trim %s,\n        then append %s\n", c, page);
      c->setStreamEndOffset(r.getStart(), followCertainty(container, *c), callerList);
    } else {
      continue;
    }
    if (c == getLastPage()) appendPage(page);
    else insertPage(page, c->getNext());
    linked = true;
  }
  // The list was empty or every page starts later, so the new page goes to the front.
  if (!linked) {
    logPages("sparse: insert %s\n", page);
    insertPage(page);
  }
  // The division drops a partial unit: 1100 bytes at 250 per unit count as 4.
  if (cbe_ && editUnitSize_) page->setNumEu(page->getStreamLength() / editUnitSize_, certain, callerList);
  updateStreamLength(*page);
  updateEuLength(*page);
  return true;
}

// Only the first page is updated here; containers added afterwards get their count in addGc(),
// which tests cbe_.
bool MxfSparseGcList::setCbe() {
  cbe_ = true;
  if (MxfPagingInfo* first = getFirstPage()) {
    first->setEuOffset(0, certain, callerList);
    if (first->streamLengthKnown() && editUnitSize_)
      first->setNumEu(first->getStreamLength() / editUnitSize_, certain, callerList);
  }
  return true;
}

unsigned long long MxfSparseGcList::predictPageFileOffset(unsigned long long offset, FoundPage found) const {
  MxfPagingInfo const* page = found.getPage() ? found.getPage() : getLastPage();
  if (!page) return 0;
  if (!logIfFalse(!page->orderByEu(), "predictPageFileOffset", "container", __LINE__)) return 0;
  // Assumes the bytes run on unbroken from the page's start, with no check against its length:
  // stream offset 1000 at file offset 5000 puts 1200 at 5200.
  return offset - page->getStreamOffset() + page->getFileOffset();
}

void MxfSparseGcList::updateWith(ScanInfoVec const& scan, unsigned long long endOffset, unsigned euSizeEstimate) {
  MxfPagingInfo* page = getLastPage();
  if (!page) return;
  unsigned long long zero = page->getEuZeroFileOffset();
  unsigned long long euOffset = scan.size() ? scan[0].offset : 0;
  // The length is set only if the first scanned unit lies at or after this container's start,
  // since a scan begun earlier does not describe it.
  if (!page->streamLengthKnown() && euOffset >= zero && zero < endOffset)
    page->setStreamLength(endOffset - zero, uncertain, callerNode);
  // setLastScannedEu() must stay first in the condition: it records the scan even when no estimate
  // follows.
  if (!page->setLastScannedEu(scan) || page->euEndKnown() || scan.getEditUnit() <= 1 || euSizeEstimate == 0) return;
  // Adding half the unit size rounds to the nearest count: 1050 bytes at 100 give 11, 1040 give
  // 10.
  unsigned long long n = (page->getStreamLength() + euSizeEstimate / 2) / euSizeEstimate;
  page->setNumEu(n, uncertain, callerNode);
}

bool MxfSparseGcList::endIsAligned() const {
  MxfGcNode const* gc = getLastAvailableGc();
  // With no container available the failure is logged and the end counts as aligned.
  if (!logIfFalse(gc != nullptr, "endIsAligned", "container", __LINE__)) return true;
  return gc->endIsAligned();
}

unsigned long long MxfSparseGcList::getFileOffset(unsigned long long streamOffset, bool requireKnownEnds) const {
  // Without containers the stream offset is taken as the file offset.
  if (isEmpty()) return streamOffset;
  unsigned long long total = 0;
  for (MxfPagingInfo const* p = getFirstPage(); p; p = p->getNext()) {
    // This comes before the length test, so an offset inside a container with an uncertain end
    // also gives 0.
    if (requireKnownEnds && !p->streamEndKnown()) return 0;
    unsigned long long length = p->getStreamLength();
    // total never exceeds streamOffset here, so the subtraction cannot wrap. With lengths 100 and
    // 50 at file offsets 1000 and 5000, offset 120 gives 5020.
    if (streamOffset - total < length) return p->getFileOffset() + (streamOffset - total);
    total += length;
  }
  if (streamOffset == total && requireKnownEnds) return getLastPage()->getStreamEndOffset();
  return 0;
}
