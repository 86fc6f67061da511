// How a stream being recorded grows: the room its index table segment
// reserves for the file's index size, the growable filler behind a new
// segment, the step by which its containers grow, and what happens when the
// segment is full: it grows in place, or the stream moves on to a new body
// partition with a cloned segment and a container that continues the last
// one. Also the container that holds an edit unit being written, closing
// off a stream's recording, and a reopened recording without index that
// becomes one of constant-size edit units.
#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "mxf/mxfgcwriter.h"
#include "mxf/mxfindexary.h"
#include "mxf/mxfindexer.h"
#include "mxf/smpte377filler.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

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
  long long const start = segment->getStartPos();
  if (eu < static_cast<unsigned long long>(segment->endPos())) return true;
  MxfIndexAryValue* ary = segment->getIndexAry(true);
  if (!ary) return false;
  if (eu - static_cast<unsigned long long>(start) < ary->getCapacity()) return true;

  // The segment is full: the file's layout changes, so no other stream
  // may write meanwhile.
  lockIndexersFrom(root_, lock_);
  VexmarPosix::lockRanked(objLock, objectLockRank(root_));
  bool ok = true;
  state_ = 3;
  // The file's only stream, its container ending inside an edit unit,
  // cannot move on to a new partition now: the emergency part of the
  // filler gives it an entry. (Without a container nothing is unaligned.)
  bool const urgent = root_.hasOneInternalGc() && getLastGc() && !gcList_.endIsAligned();
  if (!segment->addCapacity(ary, urgent)) ok = moveToNewPartition(*segment);
  VexmarPosix::unlockRanked(objLock);
  root_.unlockIndexers();
  return ok;
}

bool MxfIndexer::moveToNewPartition(MxfIndexTableNode& segment) {
  using namespace mxfindexgrow_detail;
  cauterize();
  MxfPartPackNode* p = segment.getThisPartition();
  if (!p) return false;

  // Everything up to the last partition before the footer is fixed in
  // place; the new one goes after it.
  MxfPartPackNode* last = p->getPrevPartition() ? p->getPrevPartition() : p;
  for (;;) {
    last->clearFloating();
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
  if (leftToRight) {
    t = p;
    b->setFloating();
  }

  SizeReserve const reserve = getIndexPartitionResv(segment);
  MxfIndexTableNode* s = segment.clone(b, reserve);
  if (!s) return false;
  // With a KAG a filler to the grid follows the segment, whichever way the
  // file is written: it gets no pad, so a container right behind it would
  // lie off the grid and would have to move when closing off shrinks the
  // segment's entries, by then holding essence.
  b->addKagFillerNode();

  if (auto* w = dynamic_cast<MxfGcWriterNode*>(gcList_.getLastGcWriter())) {
    if (MxfDynFillerNode* filler = growableAfter(w)) deleteNode(filler);
    if (w->uniquePartitionUse()) t = new MxfBodyPartNode(t);
    auto* next = new MxfGcWriterNode(*t, *this, w);
    if (!leftToRight) new MxfDynFillerNode(t, 0);
    next->createComplete(getGcSizeIncrement());
  }
  return initIndexPad(*s, reserve);
}

MxfGcWriterNode* MxfIndexer::findWriterGc(unsigned long long eu) {
  FoundPage found = gcList_.findPage(eu, usageWrite, static_cast<MxfPagingInfo const*>(nullptr), editUnits);
  if (found.getPlacement() != placedInside || !isEncoding()) return nullptr;
  return dynamic_cast<MxfGcWriterNode*>(MxfSparseGcList::getGc(found.getPage()));
}

// ---- closing off ----

void MxfIndexer::cauterize() {
  using namespace mxfindexgrow_detail;
  if (MxfDynFillerNode* filler = growableAfter(getLastGc())) deleteNode(filler);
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
  if (indexList_.getFirstAvailableIndex()) return;
  unsigned size = 0;
  for (unsigned i = 0; i < elems_.size(); ++i) {
    ElemInfoXtra const& e = elems_[i];
    if (!e.id.isSystemElem() && !e.isCbe()) return;
    size += e.size() + 20;
  }
  gcList_.setEditUnitSize(size);
  gcList_.setCbe();
  findStrategy_ = &MxfIndexer::findLokdCbe;
  indexList_.setAllCbe(true);
  root_.recalcScanning();
}
