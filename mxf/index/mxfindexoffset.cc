// Offsets on read: the file offset of a stream offset through the generic
// containers, the index segment of an edit unit (partitions loaded on
// demand), where an edit unit begins in the stream, and the byte ranges
// worth reading ahead of a request.
#include <string>

#include "bufferio/bufferioposix.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "mxf/gc/mxfpartitiongc.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfpartsearch.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/gc/mxfgcnode.h"

namespace mxfindexoffset_detail {

constexpr unsigned kKlvErrors = 4;
// A system item before edit unit 0 in the two-segment layout.
constexpr unsigned kP2Lead = 512;
// How far beyond a known position the end of the last edit unit may be
// taken from container ends or the external file's size.
constexpr unsigned long long kEndReach = 0x500000;
// The read-ahead of a partition whose place is only predicted.
constexpr unsigned kPackLookahead = 80;
// How many edit units back the read-ahead of a scanned stream guesses.
constexpr unsigned long long kGuessBack = 20;

unsigned ripEntries(MxfRootNode const& root) {
  MxfRandomIdxNode const* rip = root.getRip();
  return rip ? rip->size() : 0;
}

bool contains(MxfPagingInfo const& page, unsigned long long streamOffset) {
  return streamOffset >= page.getStreamOffset() && streamOffset < page.getStreamEndOffset();
}

bool loaded(MxfTypes::FoundPage const& f) {
  return f.getPage() && f.getPlacement() == MxfTypes::placedInside && f.getPage()->getMxfNode() != nullptr;
}

// The size of the file that holds external essence, -1 when there is none
// to ask. The place comes from the file being read, which may be hostile:
// only a relative path (resolved beside the movie) or a local absolute
// path, for a movie that is itself a local file, is asked. A URL of any
// other scheme, and any place beside a movie opened through another back
// end, counts as no external file: nothing is ever opened from a URL that
// a file names.
long long sizeOfLocatedFile(char const* located, char const* moviePath) {
  if (!located || !*located || !moviePath) return -1;
  std::string movie;
  if (!posixPathPart(moviePath, movie)) return -1;
  PathParser place(located);
  std::string local;
  if (place.getProtocol()) {
    if (!posixPathPart(located, local)) return -1;
  } else if (place.absolute()) {
    local = located;
  } else {
    PathParser beside = (PathParser(movie.c_str()) - 1) + place;
    local = beside.getPath(true);
  }
  return FsFileIO::size(local.c_str());
}

}  // namespace mxfindexoffset_detail

// ---- stream offsets to file offsets ----

unsigned long long MxfIndexer::getFileOffset(unsigned long long s, MediaAgent agent, OffsetType type) {
  using namespace mxfindexoffset_detail;
  if (gcList_.isEmpty()) return s;
  MxfNode const* hint = nullptr;
  MxfPartitionSearch search(ripEntries(root_));
  for (;;) {
    FoundPage found = gcList_.findPage(s, usageRead, hint, ownUnits);
    MxfPagingInfo const* page = found.getPage();
    bool use = false;
    if (page) {
      bool const endKnown = page->streamEndKnown();
      bool const holds = contains(*page, s);
      if (type == estimatedOffset && isAllCbe() && !endKnown) use = true;
      else if (type == exactOffset) use = isAllCbe() ? holds : endKnown && holds;
      else use = !(endKnown && !holds);
      // A page that begins after s cannot place it.
      if (use && s < page->getStreamOffset()) use = false;
      if (use && type == estimatedOffset && s - page->getStreamOffset() <= 2ull * getEuSizeEstimate())
        s = page->getStreamOffset();
    }
    if (use)
      return page->getFileOffset() + (isP2() ? kP2Lead : 0) + (s - page->getStreamOffset()) + page->getKlOffset();
    unsigned long long const predicted = predictPartitionOffset(gcList_, s, found);
    if (!search.next(predicted)) return 0;
    MxfPartPackNode* partition = nullptr;
    ScanResult r = scanPartition(partition, predicted, agent);
    if (!partition || r.hasError()) return 0;
    if (page && page->getMxfNode()) hint = page->getMxfNode();
  }
}

// ---- the segment of an edit unit ----

MxfIndexTableNode* MxfIndexer::getIndex(unsigned long long eu, MediaAgent agent, MxfIndexTableNode const* hint) const {
  return const_cast<MxfIndexer*>(this)->findIndex(eu, usageRead, hint, agent);
}

MxfIndexTableNode* MxfIndexer::findIndex(unsigned long long eu, EuUsage usage, MxfIndexTableNode const* hint,
                                         MediaAgent agent) {
  using namespace mxfindexoffset_detail;
  // A hint whose own page holds the edit unit is the segment the page
  // search would find, starting from it: a reader in order asks for the
  // next edit unit with the segment of the last one.
  if (hint && !indexList_.isEmpty()) {
    MxfPagingInfo const* page = hint->getPageInfo();
    if (page && page->getParentList() == &indexList_ && page->getMxfNode() == hint &&
        page->getRange(ownUnits).contains(eu))
      return const_cast<MxfIndexTableNode*>(hint);
  }
  MxfNode const* nodeHint = hint;
  MxfPartitionSearch search(ripEntries(root_));
  for (;;) {
    FoundPage found = indexList_.findPage(eu, usage, nodeHint, ownUnits);
    MxfPagingInfo const* page = found.getPage();
    unsigned long long predicted;
    if (page && found.getPlacement() == placedInside) {
      if (MxfIndexTableNode* seg = MxfSparseIndexList::getIndex(page)) return seg;
      // Known but not in memory: its partition is the pack's entry nearest
      // to where the segment was.
      MxfRandomIdxNode const* rip = root_.getRip();
      MxfRandomIdxNode::Entry const* entry = rip ? rip->getPartitionEntryOf(page->getFileOffset()) : nullptr;
      if (!entry) return nullptr;
      predicted = entry->offset;
    } else {
      predicted = predictPartitionOffset(indexList_, eu, found);
    }
    if (!search.next(predicted)) return nullptr;
    MxfPartPackNode* partition = nullptr;
    ScanResult r = scanPartition(partition, predicted, agent);
    if (!partition || r.hasError()) return nullptr;
    if (page && page->getMxfNode()) nodeHint = page->getMxfNode();
  }
}

// ---- where an edit unit begins ----

unsigned long long MxfIndexer::getVbeEuStreamOffsetLokd(unsigned long long s, unsigned long long eu,
                                                        MxfIndexTableNode const* hint, MediaAgent agent) {
  using namespace mxfindexoffset_detail;
  unsigned long long const duration = indexList_.getEuDuration();
  if (eu > duration) return s;
  if (eu < duration) {
    MxfIndexTableNode* seg = findIndex(eu, usageRead, hint, agent);
    IndexEntryCodec const* entry = seg ? seg->getIndexEntry(agent, static_cast<long long>(eu), permRead) : nullptr;
    if (!entry) return s;
    if (entry->getStreamOff() >= s) return entry->getStreamOff();
    if (eu > 0 && klvDebug.on(kKlvErrors))
      debugMsg("idxSeg@%lld %lldeu@%lld; eu%lld=%s\n", static_cast<long long>(seg->getFileOffset()),
               seg->getDuration(), seg->getStartPos(), static_cast<long long>(eu),
               entry->toString(IndexEntry::valueText).get());
    return s;
  }
  // The end of the indexed essence.
  if (eu == 0) return s;
  unsigned long long answer = s;
  if (MxfIndexTableNode* seg = findIndex(eu - 1, usageRead, hint, agent)) {
    if (seg->hasVbeEndOffset()) {
      answer = seg->getVbeEndOffset();
    } else if (!gcList_.isEmpty()) {
      IndexEntryCodec const* last = seg->getIndexEntry(agent, static_cast<long long>(eu - 1), permRead);
      FoundPage found;
      if (last) found = gcList_.findPage(last->getStreamOff(), usageRead, static_cast<MxfNode const*>(nullptr),
                                         streamBytes);
      MxfPagingInfo const* page = found.getPage();
      if (page && contains(*page, last->getStreamOff()) && page->streamLengthKnown()) {
        unsigned long long end = page->getStreamEndOffset();
        if (end > s && end - s < kEndReach) answer = end;
      }
    }
  }
  if (answer == s) {
    if (gcList_.isEmpty()) {
      long long size = sizeOfLocatedFile(locatorPath_.get(), getMoviePath());
      if (size > 0 && static_cast<unsigned long long>(size) > answer) answer = static_cast<unsigned long long>(size);
    } else if (gcList_.getStreamLength() > answer) {
      answer = gcList_.getStreamLength();
    }
  }
  return answer > s && answer - s > kEndReach ? s : answer;
}

// ---- read-ahead ----

FixedMinVector<MxfTypes::PosRange, 2u> MxfIndexer::predictOffset(SizeAndOffReq const& req) {
  FixedMinVector<PosRange, 2u> out;
  unsigned long long const eu = req.result.eu;
  unsigned const unitSize = getEditUnitSize();
  PosRange essence(0, unitSize), index;
  if (isScanned()) {
    index = getIndexLookahead(eu);
    essence = getVbeEssenceLookahead(req);
  } else if (unitSize != 0) {
    essence = PosRange(getCbeEuFileOffset(eu), unitSize);
  } else {
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    unsigned long long first = getVbeEuStreamOffsetLokd(0, eu, nullptr, req.agent);
    unsigned long long next = getVbeEuStreamOffsetLokd(0, eu + 1, nullptr, req.agent);
    unsigned long long at = next > first ? getFileOffset(first, req.agent) : 0;
    if (at != 0 || (next > first && gcList_.isEmpty())) essence = PosRange(at, next - first);
  }
  if (essence.getLength()) out.push_back(essence);
  if (index.getLength()) out.push_back(index);
  return out;
}

MxfTypes::PosRange MxfIndexer::getIndexLookahead(unsigned long long eu) {
  using namespace mxfindexoffset_detail;
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  FoundPage found = indexList_.findPage(eu, usageRead, static_cast<MxfNode const*>(nullptr), ownUnits);
  if (loaded(found)) return PosRange();
  MxfRandomIdxNode const* rip = root_.getRip();
  if (!rip) return PosRange();
  MxfPagingInfo const* page = found.getPage();
  if (page && found.getPlacement() == placedInside) {
    // The segment is known but not in memory: read its partition from the
    // pack up to it.
    MxfRandomIdxNode::Entry const* entry = rip->getPartitionEntryOf(page->getFileOffset());
    if (!entry || entry->partition) return PosRange();
    unsigned long long at = page->getFileOffset();
    return PosRange(entry->offset, at > entry->offset ? at - entry->offset : 0);
  }
  MxfRandomIdxNode::Entry const* entry = rip->getPartitionEntryOf(indexList_.predictPageFileOffset(eu, found));
  if (!entry || entry->partition) return PosRange();
  return PosRange(entry->offset, kPackLookahead);
}

MxfTypes::PosRange MxfIndexer::getVbeEssenceLookahead(SizeAndOffReq const& req) {
  return getVbeEssenceLookaheadWith(req, getEuSizeEstimate());
}

MxfTypes::PosRange MxfIndexer::getVbeEssenceLookaheadWith(SizeAndOffReq const& req, unsigned estimate) {
  using namespace mxfindexoffset_detail;
  if (estimate == 0) return PosRange();
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  SizeAndOff before(req.result);
  SzOffCache* cache = getCache(false);
  if (cache && cache->findOffsetBefore(req.agent, before)) return PosRange();
  unsigned long long const eu = req.result.eu;
  FoundPage found = indexList_.findPage(eu, usageRead, static_cast<MxfNode const*>(nullptr), ownUnits);
  if (loaded(found)) {
    // The entry gives a stream offset; callers read file positions.
    MxfIndexTableNode* seg = MxfSparseIndexList::getIndex(found.getPage());
    IndexEntryCodec const* entry = seg->getIndexEntry(req.agent, static_cast<long long>(eu), permRead);
    unsigned long long at = entry ? getFileOffsetEstimate(entry->getStreamOff(), req.agent) : 0;
    if (!entry || (at == 0 && !gcList_.isEmpty())) return PosRange();
    return PosRange(at, estimate);
  }
  unsigned long long guess = estimate * (eu - (eu < kGuessBack ? eu : kGuessBack));
  if (estimate < guess) guess -= estimate / 2;
  FoundPage gc = gcList_.findPage(guess, usageRead, static_cast<MxfNode const*>(nullptr), streamBytes);
  MxfPagingInfo const* page = gc.getPage();
  if (!page || gc.getPlacement() != placedInside || guess < page->getStreamOffset()) return PosRange();
  return PosRange(page->getFileOffset() + guess - page->getStreamOffset(), estimate);
}

// ---- partitions ----

unsigned long long MxfIndexer::getOffsetAfter(MxfPartPackNode& partition) const {
  MxfGcNode const* gc = getPartitionGc(partition);
  return gc ? gc->getFileOffset() : partition.getNodeEnd();
}
