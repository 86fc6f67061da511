// Blocks of the GXF media packet index: 32 slots of one track's packets.
#include "gxf/index/gxfindex.h"

#include "foundation/messages.h"

namespace gxfindexblock_detail {

using namespace GxfTypes;

constexpr int kSlotCount = static_cast<int>(GxfIndexer::kSlots);

// Walks the slots of a block outwards from a start slot s: s, s+1, s-1,
// s+2, s-2 ... Positions outside the block are handed out too, so that the
// walker can tell on which side it left the block; the walk is done when
// both sides have left it.
class EntryIterator {
public:
  // The start slot must lie within the block. From slot 30 the walk hands out 30, 31, 29, 32, 28
  // and so on, and it ends after slot 0, when the next step would leave the block on both sides.
  explicit EntryIterator(int start) : start_(start) {}
  bool next(int& pos) {
    int steps = static_cast<int>((taken_ + 1) / 2);
    if (start_ - steps < 0 && start_ + steps >= kSlotCount) return false;
    pos = taken_ % 2 ? start_ + steps : start_ - steps;
    ++taken_;
    return true;
  }
  static bool below(int pos) { return pos < 0; }
  static bool above(int pos) { return pos >= kSlotCount; }

private:
  int start_;
  unsigned taken_ = 0;
};

bool isAnchorPicture(IndexEntry const& e) {
  MpegPicType t = e.getHeader().getMpegPicType();
  return t == mpegPicI || t == mpegPicP;
}

}  // namespace gxfindexblock_detail

namespace GxfTypes {

using namespace gxfindexblock_detail;

// The first field should come from blockFieldOf with the same detail, since lookups by key and the
// test for adjoining blocks both rely on that alignment.
GxfIndexer::IndexBlock::IndexBlock(unsigned char track, unsigned firstField, TrackDetail const& td)
    : track_(track), firstField_(firstField), detail_(td) {}

unsigned GxfIndexer::IndexBlock::getPacketNumber(unsigned field, TrackDetail const& td) {
  return td.packetOfField(field);
}

unsigned GxfIndexer::IndexBlock::getPacketField(unsigned field, TrackDetail const& td) {
  return td.firstFieldOfPacket(field);
}

unsigned GxfIndexer::IndexBlock::strideOf(TrackDetail const& td) {
  return td.fieldStrideFloor ? td.fieldStrideFloor : 1u;
}

// Where a track's packets do not all span the same number of fields, the floor places packets in
// slots and the ceiling tells how far one packet may reach. The result is never below strideOf, so
// both stay at least 1.
unsigned GxfIndexer::IndexBlock::ceilingOf(TrackDetail const& td) {
  unsigned s = strideOf(td);
  return td.fieldStrideCeiling > s ? td.fieldStrideCeiling : s;
}

// Rounds down to a multiple of 32 strides. With a stride of 2 a block spans 64 fields, so field
// 130 belongs to the block that starts at 128.
unsigned GxfIndexer::IndexBlock::blockFieldOf(unsigned field, TrackDetail const& td) {
  unsigned span = kSlots * strideOf(td);
  return field / span * span;
}

void GxfIndexer::IndexBlock::setAnchor(IndexEntry& e, IndexEntry const& anchor) {
  // A distance that does not fit (an anchor after the picture included)
  // is stored as the largest.
  unsigned d = e.getHeader().getMediaField() - anchor.getHeader().getMediaField();
  // The subtraction is unsigned: a picture at field 10 with an anchor at field 12 gives
  // 4294967294, which is how an anchor after the picture ends up as the largest distance.
  e.getHeader().setAnchorOffset(d);
}

// Computed in 64 bits, so that a block at the top of the 32-bit field range does not wrap round
// and seem to adjoin block 0.
unsigned long long GxfIndexer::IndexBlock::getOutField() const {
  return firstField_ + static_cast<unsigned long long>(kSlots) * strideOf(detail_);
}

unsigned GxfIndexer::IndexBlock::getSlot(unsigned field) const {
  if (field < firstField_) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    return 0;
  }
  // There is no upper limit here, so a caller must compare the result with kSlots before it passes
  // it to getEntry.
  return (field - firstField_) / strideOf(detail_);
}

int GxfIndexer::IndexBlock::getFirstFilled() const {
  for (int i = 0; i < kSlotCount; ++i)
    if (slots_[i].isValid()) return i;
  return -1;
}

int GxfIndexer::IndexBlock::getLastFilled() const {
  for (int i = kSlotCount; i-- > 0;)
    if (slots_[i].isValid()) return i;
  return -1;
}

// The reach is the ceiling: with a ceiling of 4, a packet starting at zero-based field 95 holds
// fields 95 to 98. The 64-bit sum cannot wrap.
bool GxfIndexer::IndexBlock::holds(IndexEntry const& e, unsigned field) const {
  unsigned long long zero = e.getHeader().getMediaFieldZero();
  return zero <= field && field < zero + ceilingOf(detail_);
}

// This counts from getMediaField, whereas holds counts from getMediaFieldZero, so the two are not
// exact opposites. Callers must allow for an entry that passes neither test.
bool GxfIndexer::IndexBlock::precedes(IndexEntry const& e, unsigned field) const {
  return field >= static_cast<unsigned long long>(e.getHeader().getMediaField()) + ceilingOf(detail_);
}

// ---- Filing ----------------------------------------------------------------

OpResult GxfIndexer::IndexBlock::addPacket(IndexEntry const& e) {
  unsigned f = e.getHeader().getMediaFieldZero();
  // A field below the block gets slot kSlots, which avoids an unsigned wrap and lets one test
  // refuse both sides. With first field 64 and stride 2, field 70 goes to slot 3, while field 128
  // gives slot 32 and is refused.
  unsigned slot = f < firstField_ ? kSlots : (f - firstField_) / strideOf(detail_);
  if (slot >= kSlots) {
    FormatStr text("addPacket(%s) at index=%d outside blk %u", e.toString().get(),
                   f < firstField_ ? -1 : static_cast<int>(slot), firstField_);
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  IndexEntry& held = slots_[slot];
  if (held.isValid()) {
    if (held == e) return OpResult();
    // The held entry can give way by one slot only, and slot 0 has none below it. After the move,
    // the displaced entry no longer sits in the slot its field gives, so a lookup by slot must
    // compare entries before trusting what it finds.
    if (slot == 0 || slots_[slot - 1].isValid()) {
      FormatStr text("addPacket(%s) at index=%d overwriting %s", e.toString().get(), static_cast<int>(slot),
                     held.toString().get());
      return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
    }
    if (gxfDebug.on(debugErrors))
      debugMsg("addPacket(%s) at index=%d: move %s to empty index=%d\n", e.toString().get(), static_cast<int>(slot),
               held.toString().get(), static_cast<int>(slot - 1));
    slots_[slot - 1] = held;
  }
  // The entry has to be stored before the search, because findAnchor works on the slot itself. The
  // result can be ignored: an entry still without an anchor is taken up by TrackSet::addPacket,
  // which can also look in the block before.
  held = e;
  if (detail_.sequenceCoding != sequenceIntra && held.getHeader().needsAnchor())
    findAnchor(static_cast<int>(slot), nullptr);
  return OpResult();
}

// ---- Anchors ---------------------------------------------------------------

GxfIndexer::IndexBlock::AnchorResult GxfIndexer::IndexBlock::findAnchor(int slot, MediaPacketHdr* out) {
  if (slot < 0 || slot >= kSlotCount) return anchorNotInBlock;
  AnchorResult r = findAnchorFor(slot, slots_[slot]);
  if (r == anchorFound && out) *out = slots_[slot].getHeader();
  return r;
}

// An empty slot ends the walk, because the unknown packet there might be a nearer anchor. For slot
// 5, a B picture in slot 4 and a P picture in slot 3 give anchorFound; with slot 4 empty the
// result is anchorGap. Only anchorNotInBlock tells the caller that the block before is worth a
// look.
GxfIndexer::IndexBlock::AnchorResult GxfIndexer::IndexBlock::findAnchorFor(int slot, IndexEntry& e) const {
  if (slot > kSlotCount) slot = kSlotCount;
  for (int i = slot - 1; i >= 0; --i) {
    IndexEntry const& a = slots_[i];
    if (!a.isValid()) return anchorGap;
    if (isAnchorPicture(a)) {
      setAnchor(e, a);
      return anchorFound;
    }
  }
  return anchorNotInBlock;
}

IndexEntry const* GxfIndexer::IndexBlock::getLastAnchor() const {
  for (int i = kSlotCount; i-- > 0;) {
    // As in findAnchorFor, a gap hides what lies below it, so an empty slot 31 already means that
    // no anchor is known.
    if (!slots_[i].isValid()) break;
    if (isAnchorPicture(slots_[i])) return &slots_[i];
  }
  return nullptr;
}

// ---- Brackets --------------------------------------------------------------

GxfIndexer::IndexBlock::BracketResult GxfIndexer::IndexBlock::getIndex(unsigned field, IndexBracket& b) const {
  unsigned slot = field < firstField_ ? 0 : (field - firstField_) / strideOf(detail_);
  // The field can lie past the block when TrackSet::blockFor fell back to an earlier one. Starting
  // at slot 30 visits 30, 31 and then 29, so both top slots are seen before the walk leaves the
  // block.
  if (slot >= kSlots) slot = kSlots - 2;
  EntryIterator it(static_cast<int>(slot));
  int pos = 0;
  while (it.next(pos)) {
    if (EntryIterator::below(pos)) {
      // One side is used up. If the other side's bound is already known, slots farther out cannot
      // be nearer to the field, so the walk ends; otherwise it goes on for that bound alone.
      if (b.upper.isValid()) break;
      continue;
    }
    if (EntryIterator::above(pos)) {
      if (b.lower.isValid()) break;
      continue;
    }
    IndexEntry const& e = slots_[pos];
    if (!e.isValid()) continue;
    if (holds(e, field)) {
      // The bracket may arrive with a middle entry already set. When the block has a different
      // packet for the field, the earlier one is kept as the lower bound.
      if (b.middle.isValid() && !(b.middle == e)) b.lower = b.middle;
      b.middle = e;
      return bracketDone;
    }
    if (precedes(e, field)) {
      if (!b.lower.isValid() || e >= b.lower) b.lower = e;
    } else if (e.getHeader().followsField(field)) {
      if (!b.upper.isValid() || e <= b.upper) b.upper = e;
    } else {
      continue;
    }
    if (b.middle.isValid() && b.upper.isValid()) return bracketDone;
  }
  // The upper bound is tested first, so a bracket lacking both bounds reports bracketNoUpper, and
  // findPacket then asks only the next block.
  if (!b.upper.isValid()) return bracketNoUpper;
  return b.lower.isValid() ? bracketDone : bracketNoLower;
}

// Adds to what the bracket already has: a valid middle is never replaced, and a bound gives way
// only to an entry strictly nearer to the field.
void GxfIndexer::IndexBlock::improve(IndexEntry const& e, unsigned field, IndexBracket& b) const {
  if (!e.isValid()) return;
  if (holds(e, field)) {
    if (!b.middle.isValid()) b.middle = e;
  } else if (precedes(e, field)) {
    if (!b.lower.isValid() || e > b.lower) b.lower = e;
  } else if (e.getHeader().followsField(field)) {
    if (!b.upper.isValid() || e < b.upper) b.upper = e;
  }
}

void GxfIndexer::IndexBlock::checkFirstIndex(unsigned field, IndexBracket& b) const { improve(slots_[0], field, b); }

void GxfIndexer::IndexBlock::checkLastIndex(unsigned field, IndexBracket& b) const {
  IndexEntry const& last = slots_[kSlots - 1];
  improve(last.isValid() ? last : slots_[kSlots - 2], field, b);
}

// ---- Skipping --------------------------------------------------------------

bool GxfIndexer::IndexBlock::advance(unsigned char track, unsigned field, unsigned long long& offset) const {
  unsigned slot = field < firstField_ ? 0 : (field - firstField_) / strideOf(detail_);
  if (slot >= kSlots) slot = kSlots - 2;
  for (unsigned i = slot; i < kSlots; ++i) {
    IndexEntry const& e = slots_[i];
    if (!e.isValid() || e.isMissing()) continue;
    // This relies on file offsets rising with the slots: once a packet starts beyond offset, no
    // later slot can start at it.
    if (e.getFileOffset() > offset) break;
    // The wanted packet (one that holds the field or lies after it) is
    // where the caller's read must begin.
    if (e.getHeader().getTrackNum() == track && !precedes(e, field)) break;
    // Requiring the end to lie beyond offset makes every move a step forward, and the loop in
    // TrackSet::skipTo ends because of it. Each call passes one packet at most.
    if (e.getFileOffset() == offset && e.getPacketEnd() > offset) {
      offset = e.getPacketEnd();
      return true;
    }
  }
  return false;
}

// ---- Diagnostics -----------------------------------------------------------

void GxfIndexer::IndexBlock::toString(unsigned indent, FormatStr& s) const {
  s.format("blk %u={", firstField_);
  // An empty block stays on one line, for example "blk 64={}".
  if (getFirstFilled() >= 0) {
    s.cat("\n");
    for (unsigned i = 0; i < kSlots; ++i)
      if (slots_[i].isValid())
        s.format("%*s%d: %s\n", static_cast<int>(indent), "", static_cast<int>(i), slots_[i].toString().get());
    s.format("%*s", static_cast<int>(indent), "");
  }
  s.cat("}");
}

AutoPtr<char> GxfIndexer::IndexBlock::toString() const {
  FormatStr s(128);
  toString(0, s);
  return s.releaseString();
}

void GxfIndexer::IndexBlock::dump() const { debugMsg("%s\n", toString().get()); }

}  // namespace GxfTypes
