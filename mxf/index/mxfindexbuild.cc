// Setting up the index of a stream being written: where each element lies
// in an edit unit (its slot), which slice holds it, the delta entries that
// say so, whether every edit unit has one size (then the index is a
// constant edit-unit size and nothing per edit unit), and the first index
// segment with room reserved for the entries of the file's index size.
#include "foundation/messages.h"
#include "mxf/values/mxfdeltaary.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/gc/mxfelemnode.h"

namespace mxfindexbuild_detail {

using M = MxfTypes;

// Failed consistency checks of this layer name this source.
constexpr char const* kSource = "container";
// A padded element without a slot size of its own gets this much room
// beyond its value for its filler.
constexpr unsigned kPadRoom = 40;
// A padded element's slot always ends in a filler KLV, and the smallest one
// (a 16-byte key and a 1-byte length) is 17 bytes.
constexpr unsigned kMinFiller = 17;

// Logs a failed check only when asked to.
bool check(bool ok, bool log, char const* fn, unsigned line) {
  return log ? logIfFalse(ok, fn, kSource, line) : ok;
}

// The entry array of a new VBE segment, grown to the reserve of the file's
// index size, so that entries are added without reallocating while
// recording; then the growable filler behind the segment.
bool reserveEntries(MxfIndexer& ix, MxfIndexTableNode& segment, bool log) {
  char const* fn = "reserveEntries";
  MxfIndexAryValue* ary = segment.getIndexAry(true);
  if (!check(ary != nullptr, log, fn, __LINE__)) return false;
  M::SizeReserve const reserve = ix.getIndexPartitionResv(segment);
  unsigned long long const own = segment.getParts12Size();
  if (!check(reserve.reserve > own, log, fn, __LINE__)) return false;
  if (!check(ary->addCapacity(reserve.reserve - own), log, fn, __LINE__)) return false;
  if (MxfPagingInfo* page = segment.getPageInfo()) {
    page->setFreeableMem(ary->getFreeableMemSize());
    ix.getRoot().setCheckForPurge();
  }
  return check(ix.initIndexPad(segment, reserve), log, fn, __LINE__);
}

}  // namespace mxfindexbuild_detail

bool MxfIndexer::initInternalIndex() {
  using namespace mxfindexbuild_detail;
  char const* fn = "initInternalIndex";
  unsigned const n = elems_.size();
  deltaSummaries_.resize(n);
  // The edit-unit buffer serves the element table from construction on:
  // nothing more to hand it for frame wrapping.

  // Slots in table order. A slice runs up to and including the first
  // element whose size varies; the next slice starts right after it.
  bool const padToCbe = root_.padToCbe() && elems_.shouldPadToCbe();
  unsigned const kag = root_.getKagSize();
  unsigned long long end = 0, start = 0;
  unsigned long long sliceOffset = 0;
  unsigned slice = 0, delta = 0, constant = 0;
  bool newSlice = true;
  for (unsigned i = 0; i < n; ++i) {
    ElemInfoXtra& e = elems_[i];
    sliceOffset = newSlice ? 0 : sliceOffset + (end - start);
    e.offset = static_cast<uint32_t>(end);
    e.deltaIdx = delta;
    deltaSummaries_[i].set(delta, slice, newSlice, static_cast<unsigned>(sliceOffset));

    bool isConstant;
    if (e.affinity == alwaysCbe) {
      isConstant = true;
    } else if (!padToCbe && !e.pad() && e.affinity != forceCbeIfPadded) {
      isConstant = false;
    } else {
      isConstant = e.padable();
      if (isConstant) {
        e.setPad(true);
        e.padded = true;
      }
    }
    if (isConstant) ++constant;
    if (e.pad() && !e.padSizeFixed() && e.padSize == 0) e.padSize = e.size() + kPadRoom;
    newSlice = !isConstant;
    if (!isConstant) ++slice;

    MxfContentElemNode const* node = e.node.get();
    delta += node ? node->getDeltaCount() : 1;
    unsigned long long length = e.pad() && (e.padSize != 0 || e.padSizeFixed())
                                    ? e.padSize
                                    : e.size() + (node ? node->getFrameWrapEssenceOffset() : 20u);
    start = end;
    end += length;
    // A padded slot ends on the file's KLV grid.
    if (e.pad() && e.padSize != 0 && kag > 1) {
      unsigned long long pad = getPadding(end, kag);
      if (!e.padSizeFixed()) {
        // A slot planned from the value alone (sound in RDD 9 files) may
        // reach the grid with no room for the key and length and the filler
        // after the value: whole KAGs more give it that room, where the
        // element would otherwise not fit its slot when it is written.
        unsigned long long const least =
            static_cast<unsigned long long>(e.size()) + (node ? node->getFrameWrapEssenceOffset() : 20u) + kMinFiller;
        if (e.padSize + pad < least) pad += (least - e.padSize - pad + kag - 1) / kag * kag;
      }
      if (!logIfFalse(e.padSize + pad <= 0xFFFFFFFFull, fn, kSource, __LINE__)) return false;
      end += pad;
      e.padSize += static_cast<uint32_t>(pad);
    }
  }
  indexList_.setAllCbe(constant == n);

  MxfGcNode* gc = getLastGc();
  MxfIndexTableNode* segment = getLastIndex();
  MxfFileDescNode* desc = gc && containerInfo_ ? gc->getDescriptor(containerInfo_->getIndexSid()) : nullptr;
  if (!logIfFalse(gc && segment && containerInfo_ && desc, fn, kSource, __LINE__)) return false;
  segment->setEditRate(desc->getSampleRate());
  segment->setStartPos(0);
  segment->setDuration(0);
  if (!logIfFalse(createDeltaAry(segment), fn, kSource, __LINE__)) return false;

  if (isAllCbe()) {
    if (!logIfFalse(initUnitSize(), fn, kSource, __LINE__)) return false;
    unsigned const size = segment->getEditUnitSize();
    gcList_.setEditUnitSize(size);
    if (MxfPagingInfo* page = gc->getPageInfo()) page->setEditUnitSize(size, callerNode);
  } else {
    segment->setSliceCount(getSliceCount());
    // The segment's end so far is certain: nothing is indexed yet.
    segment->setVbeEndOffset(segment->getVbeEndOffset());
    segment->setEditUnitSize(0);
    if (!reserveEntries(*this, *segment, true)) return false;
  }
  indexList_.setStateKnown(true);
  return true;
}

bool MxfIndexer::initExternalIndex(MxfTimeTrackNode* track, unsigned long long extStartOffset) {
  if (elems_.size() != 1) return false;
  indexList_.setAllCbe(elems_.getCbeCount() == 1);
  MxfIndexTableNode* segment = getLastIndex();
  if (!segment || !track) return false;
  segment->setEditRate(track->getEditRate());
  segment->setStartPos(0);
  segment->setDuration(0);
  if (!createDeltaAry(segment)) return false;
  if (isAllCbe()) {
    if (!initUnitSize()) return false;
    segment->setExternalStartOffset(extStartOffset);
  } else {
    segment->setVbeEndOffset(extStartOffset);
    if (!mxfindexbuild_detail::reserveEntries(*this, *segment, false)) return false;
  }
  indexList_.setStateKnown(true);
  return true;
}

bool MxfIndexer::createDeltaAry(MxfIndexTableNode* segment) {
  using namespace mxfindexbuild_detail;
  // One constant-size element needs no delta entry.
  if (isAllCbe() && elems_.size() == 1) return true;
  MxfDeltaAryValue* ary = segment ? segment->getDeltaAry(true) : nullptr;
  if (!logIfFalse(ary != nullptr, "createDeltaAry", kSource, __LINE__)) return false;

  // The array is filled afresh, so that a repeated set-up does not append
  // a second set of entries.
  MxfMultiElem<DeltaEntry> entries;
  unsigned long long sliceOffset = 0, prev = 0;
  for (unsigned i = 0; i < elems_.size(); ++i) {
    ElemInfoXtra const& e = elems_[i];
    DeltaSummary const summary = i < deltaSummaries_.size() ? deltaSummaries_[i] : DeltaSummary();
    sliceOffset = summary.newSlice ? 0 : sliceOffset + (e.offset - prev);
    prev = e.offset;
    MxfContentElemNode const* node = e.node.get();
    unsigned const count = node ? node->getDeltaCount() : 1;
    for (unsigned j = 0; j < count; ++j) {
      bool const reordered = node ? node->isReordered(j, e.reordered) : e.reordered;
      unsigned long long const offset = (node ? node->getDeltaOffset(j) : 0) + sliceOffset;
      entries.addItem(DeltaEntry(summary.slice, reordered, static_cast<unsigned>(offset)));
    }
  }
  ary->getValue() = entries;
  return true;
}
