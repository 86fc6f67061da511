// The paged list base: page search, the stream's lengths, and paging the
// oldest pages out.
#include "mxf/records/mxfsparselist.h"

#include <algorithm>
#include <vector>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/records/mxfrecordcalls.h"
#include "mxf/values/mxfnode.h"
#include "mxf/klv/smptetypes.h"

namespace mxfsparselist_detail {

// Bits of klvDebug: the first traces updateEuLength, the second reports pages going in and out,
// the third dumps the list after each sort by age.
constexpr unsigned kStreamOff = 12;
constexpr unsigned kPaging1 = 23;
constexpr unsigned kSparseDump = 27;
// Paging starts once more partitions than this are in memory.
constexpr unsigned kLoadedPartitionLimit = 5;
// The page allowance without a size-and-offset cache.
constexpr unsigned kBasePages = 8;

char yesNo(bool b) { return b ? 'y' : 'n'; }

// Whether the last page of a list, whose end is not known or which holds
// more than its range shows, may still reach offset.
bool tailMayReach(MxfPagingInfo const& tail, unsigned long long offset, MxfTypes::OffsetUnitType unit) {
  // In edit units the offset plays no part: a tail with an open end may reach any of them.
  if (unit == MxfTypes::editUnits) return !tail.euEndKnown();
  if (unit != MxfTypes::streamBytes) return false;
  if (!tail.streamEndKnown()) return true;
  // A known stream end can still lag behind the edit units. With 1000 bytes per edit unit and an
  // end at edit unit 50, offsets below 50000 count as reachable. The cast keeps the product in 64
  // bits.
  return tail.euEndKnown() && static_cast<unsigned long long>(tail.getEditUnitSize()) * tail.getEuEnd() > offset;
}

}  // namespace mxfsparselist_detail

// ---- construction ----

MxfSparseNodeList::MxfSparseNodeList(MxfRootNode& root, Type type)
    : root_(root), pages_("MxfSparseNodeList", 0), ages_("MxfSparseNodeAgeList", 0), type_(type) {}

// The list owns its linked pages and deletes them here. Each one leaves the age list first, which
// would otherwise keep a link into freed memory.
MxfSparseNodeList::~MxfSparseNodeList() {
  while (MxfPagingInfo* p = pages_.popClient()) {
    if (ages_.isLinked(p->getAgeNode())) ages_.isolate(p->getAgeNode());
    p->clearMxfNode();
    p->setParentList(nullptr);
    delete p;
  }
}

AutoPtr<char> MxfSparseNodeList::toString() const { return FormatStr("sparse[%d]", static_cast<int>(size())); }

char const* MxfSparseNodeList::getName(Type type) {
  return type == gcList ? "gc" : type == indexList ? "idx" : "?list";
}

char const* MxfSparseNodeList::getName(ListOrder order) {
  return order == ageOrder ? "age" : order == offsetOrder ? "offset" : "?order";
}

// ---- pages ----

MxfPagingInfo* MxfSparseNodeList::alloc(MxfNode& node) {
  // A node has one page at most, so an existing one is handed back, whichever list it belongs to;
  // canLink tells whether it may be linked here.
  if (MxfPagingInfo* p = node.getPageInfo()) return p;
  return new MxfPagingInfo(node, this);
}

void MxfSparseNodeList::appendPage(MxfPagingInfo* page) {
  page->setParentList(this);
  pages_.append(page->getListNode());
  page->updateAge();
}

void MxfSparseNodeList::insertPage(MxfPagingInfo* page) {
  page->setParentList(this);
  pages_.insert(page->getListNode());
  page->updateAge();
}

void MxfSparseNodeList::insertPage(MxfPagingInfo* page, MxfPagingInfo* before) {
  page->setParentList(this);
  pages_.insert(page->getListNode(), before->getListNode());
  page->updateAge();
}

// A page without an owner, or owned by this list but not linked yet, may be linked. The const_cast
// serves the lookup only; the page is not changed.
bool MxfSparseNodeList::canLink(MxfPagingInfo const* page) const {
  MxfSparseNodeList const* owner = page->getParentList();
  if (owner && owner != this) return false;
  return !pages_.isLinked(const_cast<MxfPagingInfo*>(page)->getListNode());
}

// Gives up a page that has this list as parent without being linked, so that canLink of another
// list accepts it. A linked page keeps its parent, because discardPage ignores pages whose parent
// is another list or none.
void MxfSparseNodeList::disown(MxfPagingInfo* page) {
  if (page->getParentList() == this && !pages_.isLinked(page->getListNode())) page->setParentList(nullptr);
}

// Null, a page of another list and a page that is not linked are ignored.
void MxfSparseNodeList::discardPage(MxfPagingInfo* page) {
  if (!page || page->getParentList() != this || !pages_.isLinked(page->getListNode())) return;
  // The page before takes over the ends it does not know itself, so the stretch the discarded page
  // covered stays accounted for. They are only uncertain there, being borrowed. This must come
  // before the unlinking, which loses the way to the previous page.
  if (MxfPagingInfo* prev = page->getPrev()) {
    if (!prev->streamEndKnown()) prev->setStreamEndOffset(page->getStreamEndOffset(), uncertain, callerList);
    if (!prev->euEndKnown()) prev->setEuEnd(page->getEuEnd(), uncertain, callerList);
  }
  pages_.isolate(page->getListNode());
  if (ages_.isLinked(page->getAgeNode())) ages_.isolate(page->getAgeNode());
  page->setParentList(nullptr);
  // Only a page without a node is deleted here. Otherwise the node is asked to release its memory,
  // and the page is left to it.
  if (MxfNode* node = page->getMxfNode()) node->releaseFreeableMem(false);
  else delete page;
}

unsigned long long MxfSparseNodeList::getUnitLength(OffsetUnitType unit) const {
  // Own units are those of the first page, so an empty list has no unit to go by and answers 0.
  // Units other than edit units and stream bytes give 0 as well.
  if (unit == ownUnits) {
    if (isEmpty()) return 0;
    unit = getFirstPage()->getOffsetUnitType();
  }
  if (unit == editUnits) return euDuration_;
  return unit == streamBytes ? streamLength_ : 0;
}

MxfPagingInfo* MxfSparseNodeList::getFirstAvailablePage() const {
  // Pages may be linked without a node; callers that go on to use the node need the first page
  // that has one.
  MxfPagingInfo* p = getFirstPage();
  while (p && !p->getMxfNode()) p = p->getNext();
  return p;
}

MxfPagingInfo* MxfSparseNodeList::getLastAvailablePage() const {
  MxfPagingInfo* p = getLastPage();
  while (p && !p->getMxfNode()) p = p->getPrev();
  return p;
}

char const* MxfSparseNodeList::getMoviePath() const {
  MxfPagingInfo const* p = getFirstAvailablePage();
  return p ? p->getMxfNode()->getMoviePath() : "<movie unknown>";
}

// ---- cache ----

void MxfSparseNodeList::invalidateLookupCache() {
  if (cache_.get()) cache_->invalidateAll();
}

void MxfSparseNodeList::releaseAgent(MediaAgent agent) {
  if (cache_.get()) cache_->releaseAgent(agent);
}

// The cache, when there is one, decides how many pages may stay filled; purgeOldPages raises an
// answer of 0 to 1.
unsigned MxfSparseNodeList::getMaxFilledPages() const {
  return cache_.get() ? cache_->getMaxFilledPages() : mxfsparselist_detail::kBasePages;
}

// ---- searching ----

MxfTypes::FoundPage MxfSparseNodeList::findPage(unsigned long long offset, EuUsage usage, MxfNode const* hint,
                                                OffsetUnitType unit) const {
  return findPage(offset, usage, hint ? hint->getPageInfo() : nullptr, unit);
}

MxfTypes::FoundPage MxfSparseNodeList::findPage(unsigned long long offset, EuUsage usage, MxfPagingInfo const* hint,
                                                OffsetUnitType unit) const {
  if (isEmpty()) return FoundPage();
  MxfPagingInfo const* tail = getLastPage();
  // The search starts at the end of the list nearer to the offset: with a length of 1000, offset
  // 600 starts at the last page and offset 500 at the first. A length of 0 sends every offset but
  // 0 to the last page.
  MxfPagingInfo const* start = size() > 1 && getUnitLength(unit) / 2 < offset ? tail : getFirstPage();
  // Settled once, before the walk, so that the distances of different pages can be compared.
  if (unit == ownUnits) unit = (hint ? hint : start)->getOffsetUnitType();
  MxfPagingInfo const* page = start;
  // The hint replaces the chosen end only when it is at least as near; a tie goes to the hint.
  if (hint && hint->getRange(ownUnits).calcDistanceFrom(offset) <= start->getRange(ownUnits).calcDistanceFrom(offset))
    page = hint;

  MxfPagingInfo const* best = nullptr;
  unsigned long long bestDistance = ~0ull;
  // The walk goes backwards only from a page that starts beyond the offset; from any other it goes
  // forwards.
  if (page->getRange(unit).getStart() > offset) {
    for (MxfPagingInfo const* p = page; p; p = p->getPrev()) {
      PosRange r = p->getRange(unit);
      if (r.contains(offset)) return FoundPage(p, placedInside);
      unsigned long long d = r.calcDistanceFrom(offset);
      // On a tie the page met first stays. Between pages 0 to 100 and 200 to 300, offset 150 is 50
      // away from the upper page and 51 from the lower, as distances above a range count from its
      // last position.
      if (d < bestDistance) {
        best = p;
        bestDistance = d;
      }
      // Pages lie in order, so once one ends at or below the offset, those before it are further
      // away still.
      if (r.getEnd() <= offset) {
        // A container whose end is not known yet may still grow over it.
        if (unit == streamBytes && !p->streamEndKnown()) return FoundPage(p, placedInside);
        break;
      }
    }
  } else {
    for (MxfPagingInfo const* p = page; p; p = p->getNext()) {
      PosRange r = p->getRange(unit);
      if (r.contains(offset)) return FoundPage(p, placedInside);
      unsigned long long d = r.calcDistanceFrom(offset);
      if (d < bestDistance) {
        best = p;
        bestDistance = d;
      }
    }
    // Only a reader gets this answer here, after no page was found to hold the offset: the last
    // page may yet turn out to cover it. Writers get the last page below in any case.
    if (usage == usageRead && mxfsparselist_detail::tailMayReach(*tail, offset, unit))
      return FoundPage(tail, placedInside);
  }
  // New edit units go to the last page.
  if (usage == usageWrite) return FoundPage(tail, placedInside);
  // The offset lies in a gap or outside the pages, and the nearest page describes where.
  return best ? best->describeThis(offset, unit) : FoundPage();
}

// Finds the page that holds the offset, or else the nearest one before it, and null when the pages
// looked at all start beyond it. Unlike in findPage, a hint is taken as the starting point however
// far away it is.
MxfPagingInfo* MxfSparseNodeList::findNearestPageBelow(unsigned long long offset, MxfPagingInfo const* hint,
                                                       OffsetUnitType unit) const {
  if (isEmpty()) return nullptr;
  MxfPagingInfo const* start = hint;
  if (!start) start = size() > 1 && getUnitLength(unit) / 2 < offset ? getLastPage() : getFirstPage();
  if (unit == ownUnits) unit = start->getOffsetUnitType();
  if (start->getRange(unit).getStart() > offset) {
    for (MxfPagingInfo const* p = start; p; p = p->getPrev()) {
      PosRange r = p->getRange(unit);
      if (r.contains(offset) || r.getEnd() <= offset) return p->nonConst();
    }
    return nullptr;
  }
  MxfPagingInfo const* below = nullptr;
  for (MxfPagingInfo const* p = start; p; p = p->getNext()) {
    PosRange r = p->getRange(unit);
    if (r.contains(offset)) return p->nonConst();
    if (r.getStart() > offset + 1) break;
    // A later page that still starts at or below the offset replaces the earlier one. With pages
    // of length 50 at 0, 100 and 200, offset 170 ends with the page at 100.
    if (r.getStart() <= offset) below = p;
  }
  return below ? below->nonConst() : nullptr;
}

// ---- lengths ----

void MxfSparseNodeList::updateStreamLength(MxfPagingInfo& page) {
  // The stream is as long as the end of its last page; changes to other pages leave the length
  // alone.
  if (getLastPage() == &page) streamLength_ = page.getStreamEndOffset();
}

// Passes a page's new end on to the pages behind it whose start is not known. The walk stops at a
// page with a known start or one that already begins at this end.
void MxfSparseNodeList::updateEuLength(MxfPagingInfo& page) {
  using namespace mxfsparselist_detail;
  if (!pages_.isLinked(page.getListNode())) return;
  unsigned long long end = page.getEuEnd();
  bool trace = klvDebug.on(kStreamOff);
  unsigned changed = 0;
  MxfPagingInfo const* before = &page;
  MxfPagingInfo* p = page.getNext();
  for (; p && !p->euStartKnown() && p->getEuOffset() != end; p = p->getNext()) {
    if (trace && changed == 0) debugMsg("upEuLen-->");
    // The new start is only as sure as the end of the page directly before, which is why before
    // moves along with the walk.
    p->setEuOffset(end, before->euEndKnown() ? certain : uncertain, callerList);
    ++changed;
    before = p;
  }
  if (trace && changed > 1) debugMsg("-->upEuLen %d times\n", static_cast<int>(changed));
  // The duration changes only when the walk ran off the list; if it stopped earlier, the pages
  // from there on decide it.
  if (!p) euDuration_ = end;
}

// ---- paging ----

void MxfSparseNodeList::endFlush() {
  // While this flag is off, purgeOldPages returns at once, so pages that piled up meanwhile are
  // dealt with now.
  purgeAllowed_ = true;
  purgeOldPages();
}

// Counts the pages in the age list only, so it is as current as the last updateFreeableMem.
unsigned MxfSparseNodeList::getTotalFreeableMem() const {
  unsigned total = 0;
  for (MxfPagingInfo* p = ages_.getHeadClient(); p; p = p->getNextAge()) total += p->getFreeableMemSize();
  return total;
}

// Brings the age list in line with the pages: it holds those that have memory to free. New entries
// are not placed by age here; sortAgedPages does that before the order matters.
void MxfSparseNodeList::updateFreeableMem() {
  using namespace mxfsparselist_detail;
  unsigned inPages = 0, inBytes = 0, outPages = 0;
  for (MxfPagingInfo* p = getFirstPage(); p; p = p->getNext()) {
    bool aged = ages_.isLinked(p->getAgeNode());
    if (p->hasFreeableMem() && !aged) {
      ages_.insert(p->getAgeNode());
      ++inPages;
      inBytes += p->getFreeableMemSize();
    } else if (!p->hasFreeableMem() && aged) {
      ages_.isolate(p->getAgeNode());
      ++outPages;
    }
  }
  if ((inPages || outPages) && klvDebug.on(kPaging1)) {
    FormatStr s("%s: page ", getMoviePath());
    if (inPages) s.format("in={%dp,%db},", static_cast<int>(inPages), static_cast<int>(inBytes));
    if (outPages) s.format("out={%dp},", static_cast<int>(outPages));
    s.format("now={%dp tot,%dp w/mem=%db}\n", static_cast<int>(size()), static_cast<int>(ages_.size()),
             static_cast<int>(getTotalFreeableMem()));
    debugMsg("%s", s.get());
  }
  // Pages that left only lower the count, so they give no reason to purge.
  if (inPages) purgeOldPages();
}

void MxfSparseNodeList::purgeOldPages() {
  using namespace mxfsparselist_detail;
  if (!purgeAllowed_) return;
  // The loop below takes pages from the tail, which is the oldest page only after this sort.
  unsigned held = sortAgedPages();
  unsigned allowance = std::max(getMaxFilledPages(), 1u);
  if (!mxfrecordcalls::hasRip(root_)) return;
  unsigned outPages = 0, outBytes = 0, refusedPages = 0, refusedBytes = 0;
  MxfPagingInfo* p = ages_.getTailClient();
  // Both limits must be exceeded. With 9 loaded partitions, an allowance of 8 and 11 aged pages,
  // the three oldest go, unless the partitions drop to 5 before that. The partition count is asked
  // anew each round, as a release may change it.
  while (p && mxfrecordcalls::loadedPartitionCount(root_) > kLoadedPartitionLimit && ages_.size() > allowance) {
    // Fetched before the release, because unlinking the page loses its neighbours.
    MxfPagingInfo* younger = p->getPrevAge();
    unsigned size = p->getFreeableMemSize();
    unsigned freed = p->releaseFreeableMem();
    // A page that frees nothing stays in the age list, and the walk moves on to the next younger
    // one, so refusals cannot keep the loop going.
    if (freed) {
      ages_.isolate(p->getAgeNode());
      ++outPages;
      outBytes += freed;
      // The min keeps the unsigned total from wrapping when a page frees more than it had
      // reported.
      held -= std::min(held, freed);
    } else {
      ++refusedPages;
      refusedBytes += size;
    }
    p = younger;
  }
  if ((outPages || refusedPages) && klvDebug.on(kPaging1)) {
    FormatStr refused;
    if (refusedPages) refused.format("refused={%dp,%db},", static_cast<int>(refusedPages), static_cast<int>(refusedBytes));
    debugMsg("%s: page out={%dp,%db},%snow={%dp tot,%dp w/mem=%db}\n", getMoviePath(), static_cast<int>(outPages),
             static_cast<int>(outBytes), refused.get(), static_cast<int>(size()), static_cast<int>(ages_.size()),
             static_cast<int>(held));
  }
}

// Ages count down, so a smaller number means a younger page. The value 0 is not given out:
// reaching it renumbers the aged pages.
unsigned MxfSparseNodeList::getNextAge() {
  if (--ageCounter_ == 0) return resetAgeCounter();
  return ageCounter_;
}

unsigned MxfSparseNodeList::resetAgeCounter() {
  sortAgedPages();
  ageCounter_ = 0xFFFFFFFFu;
  // From the oldest page to the youngest, so that their order survives. Three pages get
  // 0xFFFFFFFE, 0xFFFFFFFD and 0xFFFFFFFC, and the caller gets 0xFFFFFFFB, younger than all three.
  for (MxfPagingInfo* p = ages_.getTailClient(); p; p = p->getPrevAge()) p->setAge(--ageCounter_);
  return --ageCounter_;
}

// Empties the age list and links it again with the youngest page at the head and the oldest at the
// tail. The sum of freeable bytes is taken on the way, for purgeOldPages to report.
unsigned MxfSparseNodeList::sortAgedPages() {
  std::vector<MxfPagingInfo*> aged;
  aged.reserve(ages_.size());
  unsigned total = 0;
  while (MxfPagingInfo* p = ages_.popClient()) {
    aged.push_back(p);
    total += p->getFreeableMemSize();
  }
  // Stable, so pages of equal age keep their order.
  std::stable_sort(aged.begin(), aged.end(),
                   [](MxfPagingInfo const* a, MxfPagingInfo const* b) { return a->getAge() < b->getAge(); });
  for (MxfPagingInfo* p : aged) ages_.append(p->getAgeNode());
  if (!isEmpty() && klvDebug.on(mxfsparselist_detail::kSparseDump)) dumpList(ageOrder);
  return total;
}

// ---- text ----

void MxfSparseNodeList::dumpList(ListOrder order) const {
  using namespace mxfsparselist_detail;
  ++dumpCount_;
  debugMsg("-------- %s,v%d,%s order,%s ------------\n", getName(), static_cast<int>(dumpCount_), getName(order),
           toString().get());
  debugMsg("age,foff,soff,slen,slen?,send,euoff,euoff?,eulen,eulen?,euend\n");
  bool byOffset = order == offsetOrder;
  // In age order only pages with an entry in the age list appear, so there may be fewer rows than
  // the size in the heading.
  for (MxfPagingInfo* p = byOffset ? getFirstPage() : ages_.getHeadClient(); p;
       p = byOffset ? p->getNext() : p->getNextAge()) {
    FormatStr line("%d,%lld", static_cast<int>(p->getAge()), static_cast<long long>(p->getFileOffset()));
    line.format(",%lld", static_cast<long long>(p->getStreamOffset()));
    line.format(",%lld,%c", static_cast<long long>(p->getStreamLength()), yesNo(p->streamLengthKnown()));
    line.format(",%lld", static_cast<long long>(p->getStreamEndOffset()));
    line.format(",%lld,%c", static_cast<long long>(p->getEuOffset()), yesNo(p->euStartKnown()));
    line.format(",%lld,%c", static_cast<long long>(p->getEuLength()), yesNo(p->euLengthKnown()));
    line.format(",%lld\n", static_cast<long long>(p->getEuEnd()));
    debugMsg("%s", line.get());
  }
  debugMsg("-------------------------------------------------------------\n");
}
