// Partition packs: the offset fields kept in step with the layout, the
// partition's size, its links to the previous partition and the footer,
// and the children it looks after.
#include <vector>

#include "foundation/bitset.h"
#include "foundation/messages.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

namespace smpte377partoff_detail {
// More partitions than a file can sensibly hold: a previous-pointer walk
// that goes on longer has met a loop.
constexpr unsigned kMaxChain = 32768;

bool isIndexLabel(MxfTypes::KnownLabel id) { return id == MxfTypes::indexTable || id == MxfTypes::kl62; }
}  // namespace smpte377partoff_detail

// ---- sizes ----

unsigned long long MxfPartPackNode::getPartitionSize() const {
  // The stored size is final once setPartitionEnd or setSizeAndOffset has set the bit. Until then
  // each call works the size out again from the layout, because the next partition may still move.
  if (state_ & sizeKnown) return partitionSize_;
  return getPartitionSizeSlow();
}

unsigned long long MxfPartPackNode::getPartitionSizeSlow() const {
  unsigned long long off = getFileOffset();
  // A first estimate, made only while nothing is stored: the pack itself, stretched to the end of
  // the last child. During a resize the children's places are in flux, so the pack size alone is
  // used and that estimate is returned.
  if (partitionSize_ == 0) {
    partitionSize_ = getParts12Size();
    MxfNode const* last = getLastChild();
    if (!isResizing() && last && last->getNodeEnd() > off) partitionSize_ = last->getNodeEnd() - off;
  }
  if (isResizing()) return partitionSize_;
  MxfRootNode const* root = getRoot();
  if (!root) return 0;
  // With a root, the start of the next partition decides. A pack at 1000 with the next one at 5000
  // gives 4000; a next offset at or below 1000 gives 0, which is then raised to the pack's own
  // size.
  unsigned long long next = root->getNextPartitionOffset(this);
  // A partition ends no sooner than its own pack.
  partitionSize_ = next > off ? next - off : 0;
  if (partitionSize_ < getParts12Size()) partitionSize_ = getParts12Size();
  return partitionSize_;
}

unsigned long long MxfPartPackNode::getPart3Size() const {
  unsigned long long size = getPartitionSize();
  unsigned long long pack = getParts12Size();
  // The comparison keeps the unsigned subtraction from wrapping when the partition is no larger
  // than its pack.
  return size > pack ? size - pack : 0;
}

void MxfPartPackNode::setPartitionEnd(unsigned long long end) {
  unsigned long long off = getFileOffset();
  // An end at or before the pack's offset is stored as 0. Since the bit is set as well, that 0 is
  // then taken as the known size and is not worked out again.
  partitionSize_ = end > off ? end - off : 0;
  state_ |= sizeKnown;
}

// ---- offsets ----

void MxfPartPackNode::getHeaderByteCountSlow() {
  using smpte377partoff_detail::isIndexLabel;
  // One pass over the children serves both counts: lastMeta stops moving at the first body item,
  // primer marks where the header metadata starts, and runs of index segments are summed on the
  // way.
  bool inBody = false, indexSeen = false;
  MxfNode* lastMeta = nullptr;
  MxfNode* primer = nullptr;
  for (MxfNode* c = getChild(); c;) {
    bool bodyItem = isIndexLabel(c->getId()) || c->isIndex() || c->isContainer() || c->isEsContainerElem() ||
                    c->getId() == randomIndex;
    // Only a body item need be asked whether it is header metadata (a
    // filler's answer walks the partition).
    if (bodyItem && !c->isSmdNode()) inBody = true;
    // Children that are not body items count as header, so a filler that pads the metadata ahead
    // of the body is included in the header byte count.
    if (!inBody) lastMeta = c;
    if (!primer && c->getId() == PrimerPack) primer = c;
    if (c->getId() == indexTable) {
      indexSeen = true;
      unsigned long long count = 0;
      MxfNode* last = c;
      // Adjacent segments form one run, and a filler right behind them belongs to the index bytes.
      // Segments of 200 and 300 bytes with a filler of 12 give 512.
      for (MxfNode* r = c; r && r->getId() == indexTable; r = r->getSibling()) {
        count += r->getParts123Size();
        last = r;
      }
      MxfNode* after = last->getSibling();
      if (after && after->isFiller()) count += after->getParts123Size();
      if (updateValue(proto_.indexByteCount, count)) setDirty();
      // Leaving the loop here still runs the header count below, which must be computed even when
      // the partition ends in index segments.
      if (!after) break;
      // Steps past the whole run and the node behind it. That node is no further segment, or the
      // run would have taken it in.
      c = after->getSibling();
      continue;
    }
    c = c->getSibling();
  }
  // A partition without index table segments counts no index bytes (one
  // whose segments moved away must not keep claiming them).
  if (!indexSeen && updateValue(proto_.indexByteCount, 0ull)) setDirty();
  unsigned long long header = 0;
  if (primer && lastMeta && lastMeta->getNodeEnd() > primer->getFileOffset())
    header = lastMeta->getNodeEnd() - primer->getFileOffset();
  // The header count runs from the start of the primer to the end of the last metadata child: 136
  // to 4096 gives 3960. Without a primer it is 0, whatever other children there are.
  if (updateValue(proto_.headerByteCount, header)) setDirty();
  state_ |= headerCountKnown;
}

void MxfPartPackNode::updateOffsets() const {
  bool changed = false;
  MxfRootNode const* root = getRoot();
  // Previous Partition is left alone unless previousIsLoaded holds, so a link to a partition not
  // in memory keeps its value. That test compares this very field with the neighbour's offset, so
  // a neighbour that moves must carry its new offset over itself, as setOffset does.
  if (prev_ && isEncoding() && previousIsLoaded()) changed |= updateValue(proto_.prevPartition, prev_->getFileOffset());
  // A header gets its footer's offset only when the output can be written out of order, and only
  // when the field was already filled or the file is being recorded. Otherwise a 0, meaning that
  // the footer is not known, stays 0.
  if (getType() == typeHeader && footer_ && root && !root->isLeftToRight() &&
      (proto_.footerPartition != 0 || root->isRecording()))
    changed |= updateValue(proto_.footerPartition, footer_->getFileOffset());
  // Body Offset follows the container's place in its stream. A partition without a container keeps
  // the value it has.
  if (MxfNode const* gc = getContainerChild()) changed |= updateValue(proto_.bodyOffset, gc->getStreamOffset());
  if (changed) setDirty();
}

bool MxfPartPackNode::setOffset(unsigned long long off) {
  // Read before the base class overwrites it; the test on the following partition needs the old
  // place to recognise a link to this one.
  unsigned long long const was = getFileOffset();
  MxfNode::setOffset(off);
  state_ &= ~headerCountKnown;
  // The next partition of a file being written that named this one as its
  // previous goes on naming it when it moves: both are in memory. Otherwise
  // a partition made right after another, before a relayout placed either,
  // would take the other's move for a gap of unread partitions and keep its
  // old place.
  MxfPartPackNode* following = getType() == typeFooter ? nullptr : getNextPartition();
  // If this pack moves from 1000 to 1200, a following pack that names 1000 is changed to 1200. One
  // that names 700 refers to something else and is left as it is.
  if (following && following->prev_ == this && isEncoding() && was != off &&
      following->proto_.prevPartition == was && updateValue(following->proto_.prevPartition, off))
    following->setDirty();
  // A pack with nothing to write keeps its decoded offset fields, even though the node itself has
  // been given its new offset.
  if (!isDirty()) return true;
  updateValue(proto_.thisPartition, off);
  if (getType() == typeFooter) {
    updateValue(proto_.footerPartition, off);
    // A footer passes its place back only during closing, when the layout is final. The walk then
    // lets each earlier pack refresh its links, up to and including the header's Footer Partition,
    // and is capped in case the chain loops.
    if (!(state_ & closing)) return true;
    unsigned steps = 0;
    for (MxfPartPackNode const* p = this; p && steps < smpte377partoff_detail::kMaxChain; p = p->prev_, ++steps)
      p->updateOffsets();
  } else if (MxfPartPackNode* next = getNextPartition()) {
    // The next pack's Previous Partition depends on this offset, so it is refreshed as soon as
    // this one is placed.
    next->updateOffsets();
  }
  updateRip(this);
  return true;
}

bool MxfPartPackNode::setSizeAndOffset(MxfTreeSize const& ts) {
  state_ |= sizeKnown;
  // The size is stored before the offset is set and the children are counted, so a size asked for
  // during those steps comes from the new layout. If the length cannot be encoded, the new size
  // stays but the offset is not changed.
  partitionSize_ = ts.size;
  if (!klv().setEncodeSize(100 + proto_.containers.getEncodeSize())) return false;
  setOffset(ts.offset);
  getHeaderByteCountSlow();
  updateRip(this);
  return true;
}

MxfTreeSize MxfPartPackNode::adjustForDecode(MxfTreeSize const& ts) {
  // When the partition before this one has not been read, a place worked out from the preceding
  // nodes would ignore the gap. The pack then keeps its own file offset and takes only the size.
  if (getRoot() && getType() != typeHeader && !previousIsLoaded()) {
    MxfTreeSize out(ts);
    out.offset = getFileOffset();
    return out;
  }
  return ts;
}

void MxfPartPackNode::close(MediaAgent agent) const {
  if (agent == nullptr) {
    // Closing without an agent marks the pack so that the footer's setOffset walks back through
    // the chain; encode clears the mark. Offsets are refreshed only when the root has a file open
    // for writing.
    state_ |= closing;
    MxfRootNode const* root = getRoot();
    if (root && root->getWritableFp().get()) updateOffsets();
  }
  MxfNode::close(agent);
}

// ---- links ----

void MxfPartPackNode::setFooter(MxfPartPackNode* f) {
  // Starts at this partition and follows the previous links, so later partitions are not touched.
  // The step limit ends the walk if the links form a loop.
  unsigned steps = 0;
  for (MxfPartPackNode* p = this; p && steps < smpte377partoff_detail::kMaxChain; p = p->prev_, ++steps)
    p->footer_ = f;
}

bool MxfPartPackNode::previousIsLoaded() const {
  if (getFileOffset() == 0) return true;
  // The tree's neighbour counts as the real predecessor only if the pack names its offset. A pack
  // that names 3000 while its neighbour sits at 1000 has an unread partition in between, so the
  // answer is false. Without a neighbour, only a Previous Partition of 0 passes.
  if (prev_) return proto_.prevPartition == prev_->getFileOffset();
  return proto_.prevPartition == 0;
}

void MxfPartPackNode::removeSelf() {
  MxfRootNode* root = getRoot();
  if (root) {
    root->removePartPtr(this);
    // The root's partitions may still point to this node. Those that had it as their previous now
    // take its predecessor, so the chain closes over the gap, and those that had it as their
    // footer are left without one. The base class removes the node last, because the root is
    // needed until then.
    for (MxfNode* c = root->getChild(); c; c = c->getSibling())
      if (auto* p = dynamic_cast<MxfPartPackNode*>(c)) {
        if (p->prev_ == this) p->prev_ = prev_;
        if (p->footer_ == this) p->footer_ = nullptr;
      }
  }
  prev_ = nullptr;
  MxfNode::removeSelf();
}

bool MxfPartPackNode::checkPartPackLoop() const {
  std::vector<MxfPartPackNode const*> seen;
  for (MxfPartPackNode const* p = this; p; p = p->prev_) {
    // Each node is compared with all those before it, so the cost grows with the square of the
    // chain length.
    for (MxfPartPackNode const* s : seen)
      if (s == p) {
        errorMsg("checkPartPackLoop: Loop encountered when adding node %d, %p: %s\n", static_cast<int>(seen.size()),
                 static_cast<void const*>(p), p->toString().get());
        errorMsg("Nodes in array:\n");
        for (MxfPartPackNode const* q : seen) errorMsg(" %p: %s\n", static_cast<void const*>(q), q->toString().get());
        return false;
      }
    // A chain that reaches the limit without a repeat is not reported as a loop; the check stops
    // and answers true.
    if (seen.size() >= smpte377partoff_detail::kMaxChain) break;
    seen.push_back(p);
  }
  return true;
}

// ---- children ----

MxfNode* MxfPartPackNode::getContainerChild() {
  for (MxfNode* c = getChild(); c; c = c->getSibling())
    if (c->isContainer()) return c;
  return nullptr;
}

bool MxfPartPackNode::hasIndexTable() const {
  for (MxfNode const* c = getChild(); c; c = c->getSibling())
    if (c->isIndex() || smpte377partoff_detail::isIndexLabel(c->getId())) return true;
  return false;
}

// Counts only primer, preface and fillers that belong to the metadata. The counter drops only on a
// match, because the second operand is skipped otherwise: with a primer, a container and a
// preface, n = 1 gives the preface. Null marks the end for callers that count upwards.
MxfNode* MxfPartPackNode::getSmdChild(unsigned n) {
  for (MxfNode* c = getChild(); c; c = c->getSibling()) {
    bool smd = c->getId() == PrimerPack || c->getId() == Preface || (c->isFiller() && c->isSmdNode());
    if (smd && n-- == 0) return c;
  }
  return nullptr;
}

bool MxfPartPackNode::canBeUnloaded() const {
  if (getType() != typeBody) return false;
  for (MxfNode const* c = getChild(); c; c = c->getSibling())
    if (c->getId() == Preface) return false;
  MxfPartPackNode const* next = getNextPartition();
  // A partition with no successor can be unloaded too; only a floating one behind it forbids it.
  return !next || !next->isFloating();
}

bool MxfPartPackNode::addToUnloadList() {
  MxfRootNode* root = getRoot();
  return root && root->addToUnloadList(this);
}

MxfTypes::KnownLabel MxfPartPackNode::getFillerKey() const {
  MxfRootNode const* root = getRoot();
  // Without a root there is no file-wide choice of filler key, so fillerDataV2 stands in.
  return root ? root->getFillerKey() : fillerDataV2;
}

bool MxfPartPackNode::hasValidStructure() const {
  // Before cross-referencing the answer is a provisional true and nothing is stored, so the real
  // check still takes place later.
  if (!isCrossRefed()) return true;
  if ((state_ & (structureChecked | structureValid)) == (structureChecked | structureValid)) return true;
  if (state_ & structureChecked) return false;
  // The check is marked as done before the search, which makes a negative result stick as well. A
  // material package added after a failed check does not change the answer.
  state_ |= structureChecked;
  for (MxfNode const* c = getChild(); c; c = c->getSibling())
    if (c->getId() == MaterialPackage) {
      state_ |= structureValid;
      return true;
    }
  return false;
}
