// How a stream being recorded grows: the room its index table segment
// reserves for the file's index size, the growable filler behind a new
// segment, the step by which its containers grow, and what happens when the
// segment is full: it grows in place, or the stream moves on to a new body
// partition with a cloned segment and a container that continues the last
// one (once the last one's open edit units are complete). Also the
// container that holds an edit unit being written, closing off a stream's
// recording, and a reopened recording without index that becomes one of
// constant-size edit units.
#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxfindexgrow_detail {

// Failed consistency checks of this layer name this source.
constexpr char const* kSource = "container";
// The edit units a segment of a file that is not written left to right
// reserves beyond the index size, for the emergency part of its filler.
constexpr unsigned long long kExtraEditUnits = 64;
// A frame-wrapped element's rate counts 160 bits more: its own key and
// length of 20 bytes.
constexpr unsigned long long kFrameWrapBits = 160;

// The bytes of n entries of size e, in segments of at most m entries each
// with base bytes of their own.
unsigned long long segmentBytes(unsigned long long n, unsigned long long e, unsigned long long m,
                                unsigned long long base) {
  unsigned long long size = (n / m) * (e * m + base);
  if (unsigned long long r = n % m) size += r * e + base;
  return size;
}

// Takes the lock of every indexer of the root in the root's order while
// the caller holds its own stream's lock. Another stream that is growing
// at the same time holds its own lock and waits for ours: when a lock is
// busy, ours is let go altogether and every lock is taken in the root's
// order, so that two growing streams never wait for each other. The
// caller's own lock is held as often as before when this returns.
void lockIndexersFrom(MxfRootNode& root, MxfIndexer::Lock& own) {
  unsigned const n = root.getIndexerCount();
  unsigned taken = 0;
  while (taken < n && root.getIndexer(taken)->getLok().trylock()) ++taken;
  if (taken == n) return;
  while (taken > 0) root.getIndexer(--taken)->getLok().unlock();
  unsigned depth = 0;
  while (own.isLockedTask()) {
    own.unlock();
    ++depth;
  }
  root.lockIndexers();
  while (depth-- > 0) own.lock();
}

// The growable filler right after node, or null.
MxfDynFillerNode* growableAfter(MxfNode* node) {
  return node ? dynamic_cast<MxfDynFillerNode*>(node->getSibling()) : nullptr;
}

void deleteNode(MxfNode* node) {
  node->removeSelf();
  delete node;
}

// Whether partition comes after first in the file.
bool comesAfter(MxfPartPackNode const* partition, MxfPartPackNode const* first) {
  for (MxfPartPackNode const* q = first ? first->getNextPartition() : nullptr; q; q = q->getNextPartition())
    if (q == partition) return true;
  return false;
}

}  // namespace mxfindexgrow_detail

// ---- reserves ----

MxfTypes::SizeReserve MxfIndexer::getIndexPartitionResv(MxfIndexTableNode const& segment) const {
  using namespace mxfindexgrow_detail;
  unsigned const slices = segment.getNSlices(), positions = segment.getNPosEntries();
  unsigned long long const e = BaseIndexEntry::getEntrySize(slices, positions);
  unsigned long long const m = MxfIndexAryValue::calcMaxCapacity(slices, positions);
  if (m == 0) return SizeReserve(SizeReserve::empty);

  // The index size is a duration: as many edit units as the segment's rate
  // gives in it, at least one.
  FixedPoint<16u> const units = (FixedPoint<16u>(root_.getIndexSize()) * segment.getEditRate().getFixed16()).round();
  long long const whole = units.int64Value();
  unsigned long long f = whole > 0 ? static_cast<unsigned long long>(whole) : 0;
  if (f == 0) f = 1;
  f += mxfIndexSizeFrameAdd.get();

  unsigned long long const base = segment.getBaseCloneSize(0);
  unsigned long long const size = segmentBytes(f, e, m, base);
  unsigned long long extra = 0;
  if (!root_.isLeftToRight()) extra = segmentBytes(f + kExtraEditUnits, e, m, base) - size;
  return SizeReserve(size, extra);
}

bool MxfIndexer::initIndexPad(MxfIndexTableNode& segment, SizeReserve const& reserve) const {
  using namespace mxfindexgrow_detail;
  if (isAllCbe()) return true;
  MxfPartPackNode* partition = segment.getThisPartition();
  if (!logIfFalse(partition != nullptr, "initIndexPad", kSource, __LINE__)) return false;
  if (partition->getKagSize() > 1) return true;
  unsigned long long const u = segment.getParts123Size();
  auto* filler = new MxfDynFillerNode(segment, MxfNode::placeAfter, 0);
  if (reserve.reserve <= u && reserve.extra == 0) return true;
  // A segment that already holds more than the reserve's size (a clone
  // takes the whole reserve, emergency part included, as entries) leaves
  // the filler only the emergency part.
  unsigned long long const room = reserve.reserve > u ? reserve.reserve - u : 0;
  return logIfFalse(filler->resetSize(SizeReserve(room, reserve.extra)), "initIndexPad", kSource, __LINE__);
}

unsigned long long MxfIndexer::getGcSizeIncrement() const {
  using namespace mxfindexgrow_detail;
  bool const frameWrapped = getWrapType() == frameWrap;
  unsigned long long bits = 0;
  for (unsigned i = 0; i < elems_.size(); ++i) {
    bits += elems_[i].bitrate;
    if (frameWrapped) bits += kFrameWrapBits;
  }
  unsigned long long const seconds = root_.getContainerSize() ? root_.getContainerSize() : 1;
  return bits * seconds / 8;
}

// ---- growth ----

bool MxfIndexer::addCapacityLokd(unsigned long long eu, VexmarPosix::JMultiLock<VexmarPosix::JMutex>& objLock) {
  using namespace mxfindexgrow_detail;
  // The first edit unit fixes the header of a file written left to right
  // in place.
  if (eu == 0 && root_.clearInitialFloating()) state_ = 3;
  if (isAllCbe()) return true;
  MxfIndexTableNode* segment = getLastIndex();
  if (!segment) return false;
  // A move to a new partition left its container to later: it is made once
  // the last container's edit units are all complete.
  bool const continueGc = movedGcPartition_ && gcList_.endIsAligned();
  bool full = false;
  MxfIndexAryValue* ary = nullptr;
  long long const start = segment->getStartPos();
  if (eu >= static_cast<unsigned long long>(segment->endPos())) {
    ary = segment->getIndexAry(true);
    if (!ary) return false;
    full = eu - static_cast<unsigned long long>(start) >= ary->getCapacity();
  }
  if (!full && !continueGc) return true;

  // The file's layout changes, so no other stream may write meanwhile.
  lockIndexersFrom(root_, lock_);
  VexmarPosix::lockRanked(objLock, objectLockRank(root_));
  bool ok = true;
  state_ = 3;
  if (full) {
    // The file's only stream, its container ending inside an edit unit,
    // cannot move on to a new partition now: the emergency part of the
    // filler gives it an entry. (Without a container nothing is unaligned.)
    bool const urgent = root_.hasOneInternalGc() && getLastGc() && !gcList_.endIsAligned();
    if (!segment->addCapacity(ary, urgent)) ok = moveToNewPartition(*segment);
  }
  // Asked again: another thread of the stream may have made it, or opened
  // an edit unit, while this one waited for the locks.
  if (ok && movedGcPartition_ && gcList_.endIsAligned()) ok = continueMovedContainer();
  VexmarPosix::unlockRanked(objLock);
  root_.unlockIndexers();
  return ok;
}

bool MxfIndexer::moveToNewPartition(MxfIndexTableNode& segment) {
  using namespace mxfindexgrow_detail;
  auto* w = dynamic_cast<MxfGcWriterNode*>(gcList_.getLastGcWriter());
  // Edit units of the last container still wait for elements: it has to
  // grow until they are placed, and what follows it in the file moves
  // along. Its essence comes before that of any new container, so the
  // index moves on alone: the container keeps its growable filler, the
  // partitions after its own stay floating, and the new container is made
  // once the waiting edit units are complete (continueMovedContainer).
  MxfPartPackNode* const waiting = w && !w->endIsAligned() ? w->getThisPartition() : nullptr;
  if (waiting) cauterizeSegment();
  else cauterize();
  MxfPartPackNode* p = segment.getThisPartition();
  if (!p) return false;

  // Everything up to the last partition before the footer is fixed in
  // place; the new one goes after it.
  MxfPartPackNode* last = p->getPrevPartition() ? p->getPrevPartition() : p;
  for (;;) {
    if (!waiting || !comesAfter(last, waiting)) last->clearFloating();
    MxfPartPackNode* next = last->getNextPartition();
    if (!next || next->getType() == MxfPartPackNode::typeFooter) break;
    last = next;
  }
  MxfPartPackNode* b = new MxfBodyPartNode(last);
  b->addKagFillerNode();
  bool const leftToRight = root_.isLeftToRight();
  // Written left to right, the essence goes on in the partition it is in
  // and the index waits in a floating partition after it.
  MxfPartPackNode* t = b;
  if (leftToRight) t = p;
  if (leftToRight || waiting) b->setFloating();

  SizeReserve const reserve = getIndexPartitionResv(segment);
  MxfIndexTableNode* s = segment.clone(b, reserve);
  if (!s) return false;
  // With a KAG a filler to the grid follows the segment, whichever way the
  // file is written: it gets no pad, so a container right behind it would
  // lie off the grid and would have to move when closing off shrinks the
  // segment's entries, by then holding essence.
  b->addKagFillerNode();

  if (w) {
    if (waiting) {
      movedGcPartition_ = t;
    } else {
      // A container left to later by an earlier move is this one.
      movedGcPartition_ = nullptr;
      continueContainer(*w, *t);
    }
  }
  return initIndexPad(*s, reserve);
}

void MxfIndexer::continueContainer(MxfGcWriterNode& previous, MxfPartPackNode& partition) {
  previous.removeGrowFiller();
  MxfPartPackNode* t = &partition;
  if (previous.uniquePartitionUse()) t = new MxfBodyPartNode(t);
  auto* next = new MxfGcWriterNode(*t, *this, &previous);
  if (!root_.isLeftToRight()) new MxfDynFillerNode(t, 0);
  next->createComplete(getGcSizeIncrement());
}

bool MxfIndexer::continueMovedContainer() {
  MxfPartPackNode* t = movedGcPartition_;
  movedGcPartition_ = nullptr;
  auto* w = dynamic_cast<MxfGcWriterNode*>(gcList_.getLastGcWriter());
  MxfPartPackNode* own = w ? w->getThisPartition() : nullptr;
  if (!logIfFalse(own && t, "continueMovedContainer", mxfindexgrow_detail::kSource, __LINE__)) return false;
  // The container's end is final: the partitions from its own to the new
  // container's are fixed in place.
  for (MxfPartPackNode* q = own; q; q = q->getNextPartition()) {
    q->clearFloating();
    if (q == t) break;
  }
  continueContainer(*w, *t);
  return true;
}

MxfGcWriterNode* MxfIndexer::findWriterGc(unsigned long long eu) {
  FoundPage found = gcList_.findPage(eu, usageWrite, static_cast<MxfPagingInfo const*>(nullptr), editUnits);
  if (found.getPlacement() != placedInside || !isEncoding()) return nullptr;
  return dynamic_cast<MxfGcWriterNode*>(MxfSparseGcList::getGc(found.getPage()));
}

// ---- closing off ----

void MxfIndexer::cauterize() {
  using namespace mxfindexgrow_detail;
  // The recording ends: a container left to later is not made.
  movedGcPartition_ = nullptr;
  MxfGcNode* gc = getLastGc();
  if (auto* w = dynamic_cast<MxfGcWriterNode*>(gc)) w->removeGrowFiller();
  else if (MxfDynFillerNode* filler = growableAfter(gc)) deleteNode(filler);
  cauterizeSegment();
}

void MxfIndexer::finishRecordingLokd() { correctTemporalLokd(MediaAgent(), temporal_.finishLokd()); }

void MxfIndexer::cauterizeSegment() {
  using namespace mxfindexgrow_detail;
  MxfIndexTableNode* segment = getLastIndex();
  if (!segment) return;
  MxfDynFillerNode* filler = growableAfter(segment);
  if (filler && segment->getKagSize() < 2 && filler->downstreamCanBeMoved()) deleteNode(filler);
  // The unused room of the entry array goes only when something takes it
  // up: a growable filler right behind the segment, or nodes behind it that
  // may move. Essence written right after it (a container with content
  // never moves) would otherwise have to move back.
  MxfNode const* next = segment->getSibling();
  if (!next || dynamic_cast<MxfDynFillerNode const*>(next) || next->downstreamCanBeMoved()) segment->cauterize();
}

void MxfIndexer::endMorphInternal() {
  // A clip-wrapped element is one item, whose size is no edit unit's; a
  // size known already stays.
  if (indexList_.getFirstAvailableIndex() || wrapType_ == clipWrap || getEditUnitSize() != 0) return;
  unsigned size = 0;
  for (unsigned i = 0; i < elems_.size(); ++i) {
    ElemInfoXtra const& e = elems_[i];
    if (!e.id.isSystemElem() && !e.isCbe()) return;
    size += e.size() + 20;
  }
  // Edit units of another size seen in the first container (fill between
  // the elements, as other writers lay them out) are found by scanning.
  if (MxfGcNode const* gc = MxfSparseGcList::getGc(gcList_.getFirstPage()))
    for (unsigned long long seen : gc->getScannedEuSizes())
      if (seen != size) return;
  gcList_.setEditUnitSize(size);
  gcList_.setCbe();
  setFindStrategy(&MxfIndexer::findLokdCbe);
  indexList_.setAllCbe(true);
  root_.recalcScanning();
}
