// The list of a stream's index table segments: insertion in edit-unit
// order with the overlap rules, the CBE state, and where a segment not yet
// loaded is expected in the file.
#include "mxf/index/mxfsparseindex.h"

#include <algorithm>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/tree/mxfrecordanswers.h"
#include "mxf/tree/mxfvalueanswers.h"
#include "mxf/klv/smptetypes.h"

namespace mxfsparseindex_detail {

constexpr unsigned kKlvErrors = 4;
constexpr unsigned kSparseNodes = 16;
// A first segment of one edit unit this much larger than the following
// ones holds a system item before the essence of edit unit 0.
constexpr unsigned kP2Lead = 512;

// Logs a debug line with the texts of two pages (one when b is null).
void logPages(unsigned bit, char const* format, MxfPagingInfo const* a, MxfPagingInfo const* b = nullptr) {
  if (!klvDebug.on(bit)) return;
  if (b) debugMsg(format, a->toString().get(), b->toString().get());
  else debugMsg(format, a->toString().get());
}

}  // namespace mxfsparseindex_detail

MxfSparseIndexList::MxfSparseIndexList(MxfRootNode& root) : MxfSparseNodeList(root, indexList) {
  // The list asks the tree whether it may page out, and the segments'
  // records it makes are reached by their nodes, through the calls of the
  // floors below; naming their anchors links the answers.
  forceLinkMxfRecordAnswers();
  forceLinkMxfValueAnswers();
}

AutoPtr<char> MxfSparseIndexList::toString() const {
  FormatStr s("index[%d]={", static_cast<int>(size()));
  if (allCbe_) s.format("cbe,unitSz=%d,", static_cast<int>(editUnitSize_));
  else s.cat("vbe,");
  s.format("%lldb,%lldeu}", static_cast<long long>(streamLength_), static_cast<long long>(euDuration_));
  return s.releaseString();
}

unsigned long long MxfSparseIndexList::getCbeEuFileOffset(unsigned long long eu) const {
  return cbeOffsetZero_ + static_cast<unsigned long long>(editUnitSize_) * eu;
}

MxfIndexTableNode* MxfSparseIndexList::getIndex(MxfPagingInfo const* page) {
  MxfNode* node = page ? page->nonConst()->getMxfNode() : nullptr;
  return node && node->isIndex() ? static_cast<MxfIndexTableNode*>(node) : nullptr;
}

// ---- searching ----

MxfTypes::FoundPage MxfSparseIndexList::findPage(unsigned long long offset, EuUsage usage, MxfNode const* hint,
                                                 OffsetUnitType unit) const {
  return findPage(offset, usage, hint ? hint->getPageInfo() : nullptr, unit);
}

MxfTypes::FoundPage MxfSparseIndexList::findPage(unsigned long long offset, EuUsage usage, MxfPagingInfo const* hint,
                                                 OffsetUnitType unit) const {
  if (!allCbe_ || p2Layout_) return MxfSparseNodeList::findPage(offset, usage, hint, unit);
  MxfPagingInfo const* page = hint ? hint : getFirstPage();
  if (page) return FoundPage(page, placedInside);
  warningMsg("MxfPagingInfo: page info is unavailable!\n");
  return FoundPage();
}

// ---- inserting ----

void MxfSparseIndexList::refuse(MxfPagingInfo* page, MxfIndexTableNode& segment) {
  disown(page);
  segment.releaseFreeableMem(false);
}

void MxfSparseIndexList::linkAfter(MxfPagingInfo* page, MxfPagingInfo* c, MxfIndexTableNode& segment) {
  using namespace mxfsparseindex_detail;
  if (c != getLastPage()) {
    logPages(kSparseNodes, "sparse: insert %s\n        after %s\n", page, c);
    insertPage(page, c->getNext());
    return;
  }
  logPages(kSparseNodes, "sparse: append %s\n        after  %s\n", page, c);
  appendPage(page);
  MxfIndexAryValue* ary = editUnitSize_ == 0 ? segment.getIndexAry(false) : nullptr;
  unsigned n = ary ? ary->size() : 0;
  IndexEntryCodec* last = n ? ary->getIndexEntry(MediaAgent(), n - 1, permRead) : nullptr;
  if (last) primeEuSize(page->getEuOffset() + n - 1, last->getStreamOff());
}

bool MxfSparseIndexList::addIndex(MxfIndexTableNode& segment) {
  using namespace mxfsparseindex_detail;
  unsigned unitSize = segment.getEditUnitSize();
  // A segment whose page this or another list holds is refused before it
  // can settle this list's constant-size state.
  MxfPagingInfo* page = alloc(segment);
  if (!page || !canLink(page)) return false;
  if (!stateKnown_) {
    stateKnown_ = true;
    editUnitSize_ = unitSize;
    allCbe_ = unitSize != 0;
    cbeOffsetZero_ = segment.getExternalStartOffset();
  } else if (!p2Layout_) {
    MxfPagingInfo const* first = getFirstAvailablePage();
    if (allCbe_ && euDuration_ == 1 && unitSize + kP2Lead == editUnitSize_ && size() == 1 && first &&
        first->getEuOffset() == 0) {
      p2Layout_ = true;
      editUnitSize_ = unitSize;
      cbeOffsetZero_ = kP2Lead;
    }
  }
  PosRange r = page->getRange(editUnits);
  MxfPagingInfo* c = getLastPage();
  bool linked = false;
  while (c && !linked) {
    PosRange rc = c->getRange(ownUnits);
    if (rc.getEnd() <= r.getStart()) {
      // One edit unit, or no known length, far below the new segment:
      // a guess that the new segment shows to be wrong.
      if (rc.getLength() == 1 && r.getStart() - rc.getEnd() > 1) {
        logPages(kSparseNodes, "sparse: remove apparent sparse: %s\n... before new %s\n", c, page);
        bool wasTail = c == getLastPage();
        MxfPagingInfo* before = c->getPrev();
        discardPage(c);
        c = before;
        if (!wasTail || !c) continue;
      }
      linkAfter(page, c, segment);
      linked = true;
    } else if (rc.getStart() == r.getStart() && rc.getLength() == r.getLength() &&
               !(allCbe_ && root_.isLeftToRight() && root_.isEncoding())) {
      // Two copies of one range: the later in the file wins.
      if (c->getFileOffset() > page->getFileOffset()) {
        logPages(kSparseNodes, "sparse: drop   %s\n        keep   %s\n", page, c);
        refuse(page, segment);
        return false;
      }
      logPages(kSparseNodes, "sparse: drop   %s\n        keep   %s\n", c, page);
      insertPage(page, c);
      discardPage(c);
      linked = true;
    } else if (rc.contains(r)) {
      logPages(kSparseNodes, "sparse: replace smaller %s\n        w/ %s\n", page, c);
      refuse(page, segment);
      return false;
    } else if (r.contains(rc)) {
      logPages(kSparseNodes, "sparse: replace %s\n        with    %s\n", c, page);
      insertPage(page, c);
      discardPage(c);
      linked = true;
    } else if (r.getStart() < rc.getEnd() && rc.getStart() < r.getEnd()) {
      logPages(kKlvErrors, "sparse error: discard %s\n        intersects w/ %s\n", page, c);
      refuse(page, segment);
      return false;
    } else {
      c = c->getPrev();
    }
  }
  if (!linked) {
    logPages(kSparseNodes, "sparse: insert %s\n", page);
    insertPage(page);
  }
  updateStreamLength(*page);
  updateEuLength(*page);
  if (p2Layout_ && size() > 2) p2Layout_ = false;
  return true;
}

// ---- prediction ----

unsigned long long MxfSparseIndexList::predictPageFileOffset(unsigned long long eu, FoundPage found) const {
  MxfPagingInfo const* page = found.getPage() ? found.getPage() : getLastPage();
  if (!page) return 0;
  if (!logIfFalse(page->orderByEu(), "predictPageFileOffset", "container", __LINE__)) return 0;
  unsigned long long fo = page->getFileOffset();
  unsigned long long eo = page->getEuOffset();
  if (eu < eo) {
    MxfPagingInfo const* prev = page->getPrev();
    unsigned long long pf = prev ? prev->getFileOffset() : 0;
    unsigned long long pe = prev ? prev->getEuOffset() : 0;
    if (pf >= fo || pe >= eo) return fo / 2;
    unsigned long long rate = (fo - pf) / (eo - pe);
    // A step back beyond the start of the file (or too large to count)
    // falls back to the middle.
    if (rate && eo - eu > fo / rate) return fo / 2;
    return fo - (eo - eu) * rate;
  }
  unsigned long long end = page->getEuEnd();
  if (eu < end) return fo;
  MxfPagingInfo const* next = page->getNext();
  if (next && next->getFileOffset() > fo && next->getEuOffset() > end) {
    unsigned long long guess = fo + (eu - end) * ((next->getFileOffset() - fo) / (next->getEuOffset() - end));
    if (guess) return guess;
  }
  unsigned long long perEu = getEuSizeEstimate();
  if (eo) perEu = std::max(perEu, fo / eo);
  return fo + perEu * (eu - end);
}
