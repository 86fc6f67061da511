// Index table segments of a file being written: new segments take their
// stream's indexer's settings and join it, and a segment out of room grows
// or is followed by a clone that joins the same indexer. The indexer is the
// index floor's: a segment asks it through the tree's calls
// (mxf/tree/mxftreecalls.h).
#include "mxf/tree/smpte377index.h"

#include <algorithm>

#include "foundation/messages.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/mxftreecalls.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"

// ---- new segments ----

MxfIndexTableNode::MxfIndexTableNode(MxfPartPackNode& part, MxfIndexer& indexer)
    : MxfSmdNode(&part, indexTable, getMapList()) {
  makePage();
  initWriter(indexer, mxftreecalls::indexerDuration(indexer));
}

MxfIndexTableNode::MxfIndexTableNode(MxfNode& left, NodeIsLeftSibling tag, MxfIndexer& indexer)
    : MxfSmdNode(&left, tag, indexTable, getMapList()) {
  makePage();
  initWriter(indexer, 0);
}

MxfIndexTableNode::MxfIndexTableNode(MxfIndexTableNode& prev, MxfIndexer& indexer)
    : MxfSmdNode(&prev, NodeIsLeftSibling(), indexTable, getMapList()) {
  makePage();
  initWriter(indexer, prev.endPos());
}

void MxfIndexTableNode::initWriter(MxfIndexer& indexer, long long start) {
  mxftreecalls::SegmentStyle const style = mxftreecalls::segmentStyle(indexer);
  encodeZeroDuration_ = style.zeroDuration;
  encodeExtStart_ = style.extStart;
  encodeVbeByteCount_ = style.vbeByteCount;
  setEditRate(Rational(1, 1));
  setStartPos(start);
  setDuration(0);
  setSid(style.indexSid, style.bodySid);
  mxftreecalls::addSegment(indexer, *this);
  MxfPartPackNode* part = getThisPartition();
  if (part && !part->getIndexSid() && style.indexSid) part->setIndexSid(style.indexSid->getSid());
}

// ---- growth and cloning ----

bool MxfIndexTableNode::addCapacity(MxfIndexAryValue*& ary, bool smallest) {
  unsigned long long before = getParts123Size();
  if (!ary) ary = getIndexAry(true);
  if (!logIfFalse(ary != nullptr, "MxfIndexTableNode::addCapacity", __FILE__, __LINE__)) return false;
  // A growable filler after the segment lends its reserve (less what a new
  // array item took already); without one the segment grows as far as
  // what follows it can move.
  auto* filler = dynamic_cast<MxfDynFillerNode*>(getSibling());
  bool extendable = canBeExtended();
  unsigned long long reserve = 0;
  if (filler) {
    unsigned long long taken = getParts123Size() - before;
    reserve = filler->getReserve() > taken ? filler->getReserve() - taken : 0;
    unsigned long long entry = ary->getItemSize();
    if (smallest && reserve < entry && (extendable || filler->getEmergencyReserve() >= taken + entry)) reserve = entry;
  } else if (extendable) {
    reserve = ~0ull;
  }
  MxfIndexTableNode* next = nullptr;
  if (ary->addCapacity(reserve)) {
    updateFreeableMem();
    setCheckForPurge();
  } else {
    unsigned long long minClone = getMinCloneSize();
    if (minClone > reserve && !(smallest && extendable)) return false;
    next = clone(static_cast<MxfPartPackNode*>(nullptr), SizeReserve(std::max(reserve, minClone), 0));
    if (!logIfFalse(next != nullptr, "MxfIndexTableNode::addCapacity", __FILE__, __LINE__)) return false;
    ary = next->getIndexAry(false);
  }
  // The bytes the segment (and its clone) took beyond its size before come
  // out of the filler.
  unsigned long long after = getParts123Size() + (next ? next->getParts123Size() : 0);
  if (filler && after > before &&
      !logIfFalse(filler->reserve(after - before, false), "MxfIndexTableNode::addCapacity", __FILE__, __LINE__))
    return false;
  return true;
}

MxfIndexTableNode* MxfIndexTableNode::clone(MxfPartPackNode* part, SizeReserve reserve) {
  MxfIndexer* indexer = getIndexer(getIndexSidInst());
  MxfPartPackNode* home = getThisPartition();
  if (!part) part = home;
  if (!part || !indexer) return nullptr;
  MxfIndexTableNode* c =
      part == home ? new MxfIndexTableNode(*this, *indexer) : new MxfIndexTableNode(*part, *indexer);
  return cloneInternal(c, reserve);
}

MxfIndexTableNode* MxfIndexTableNode::clone(MxfNode* left, NodeIsLeftSibling tag, SizeReserve reserve) {
  MxfIndexer* indexer = getIndexer(getIndexSidInst());
  if (!left || !indexer) return nullptr;
  return cloneInternal(new MxfIndexTableNode(*left, tag, *indexer), reserve);
}
