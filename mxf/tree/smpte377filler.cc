// Fill items: fixed fillers and growable fillers of a partition with their
// reserve; the partition's lookups of its growable fillers.
#include "mxf/tree/smpte377filler.h"

#include "foundation/messages.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace smpte377filler_detail {
// Levels tested with klvDebug.on(): the first shows relayouts that fail, the second each encoded
// filler, the third shifts and reserve requests. They change the output only, not the layout.
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kCodecDetail = 5;
constexpr unsigned kGrowth = 10;
// Key and a four-byte length: the header a growable filler reckons with.
constexpr unsigned long long kFillHeader = 20;

// Tests the id as well as the class, so a node that only carries the key of an index table counts
// too.
bool isIndexItem(MxfNode const* n) {
  return n->isIndex() || n->getId() == MxfTypes::indexTable || n->getId() == MxfTypes::kl62;
}

// The grid must not be zero. With a grid of 512, 1000 becomes 1024 and 1024 stays as it is.
unsigned long long roundUp(unsigned long long v, unsigned grid) { return (v + grid - 1) / grid * grid; }
}  // namespace smpte377filler_detail

// ---- fixed fillers ----

MxfFillerNode::MxfFillerNode(MxfPartPackNode* partition)
    : MxfNode(partition, partition ? partition->getFillerKey() : fillerDataV2, 0) {}

// Without a root the key falls back to fillerDataV2.
MxfFillerNode::MxfFillerNode(MxfRootNode* root) : MxfNode(root, root ? root->getFillerKey() : fillerDataV2, 0) {}

MxfFillerNode::MxfFillerNode(unsigned long long size, KnownLabel key) : MxfNode(key, 0) {
  // The width is taken from the whole size, which is never less than the value, so the length
  // field is wide enough for the value too.
  unsigned width = BER::calcEncodeSize(size);
  if (width < 4) width = 4;
  // 16 bytes of key and the length field come off: size 100 with a width of 4 leaves a value of
  // 80. The test keeps a small size from wrapping round to a huge length.
  unsigned long long value = size >= 16 + width ? size - 16 - width : 0;
  setValueLength(BER(value, width));
}

MxfFillerNode::MxfFillerNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded) {}

bool MxfFillerNode::decode(KlvBuffer& b) {
  b.removeInput(getValueLength());
  return true;
}

MxfNode::EncodeResult MxfFillerNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(smpte377filler_detail::kCodecDetail)) debugMsg("encode: %s\n", toString().get());
  return encodeParts12(b) ? encodeSkipValue : encodeFailed;
}

// ---- growable fillers ----

MxfDynFillerNode::MxfDynFillerNode(MxfPartPackNode* partition, unsigned reserve)
    : MxfFillerNode(partition), reserveBytes_(reserve) {}

MxfDynFillerNode::MxfDynFillerNode(MxfNode& anchor, SiblingPlacement where, unsigned reserve)
    : MxfDynFillerNode(anchor.getThisPartition(), reserve) {
  // The delegated constructor has already appended the filler as the last child, so only another
  // placement needs it unlinked and inserted again.
  if (where == placeLast) return;
  MxfNode::removeSelf();
  anchor.addSibling(this, where);
}

MxfDynFillerNode::MxfDynFillerNode(MxfNode* parent, MxfNode const& decoded)
    : MxfFillerNode(parent, decoded), pinnedOffset_(decoded.getFileOffset()) {}

bool MxfDynFillerNode::decode(KlvBuffer& b) {
  // All fill bytes found on disk become ordinary reserve; the emergency part stays zero.
  reserveBytes_ = getValueLength();
  return MxfFillerNode::decode(b);
}

void MxfDynFillerNode::setFloating() {
  if (isFloating()) return;
  MxfNode::setFloating();
  makeMovable();
}

// The filler stays movable for now: the next setOffset(), finding it no longer floating, pins it
// at the offset it is given.
void MxfDynFillerNode::clearFloating() {
  if (!isFloating()) return;
  MxfNode::clearFloating();
  makeMovable();
}

bool MxfDynFillerNode::isSmdNode() const {
  using smpte377filler_detail::isIndexItem;
  MxfNode const* next = getSibling();
  if (next && (next->isSmdNode() || isIndexItem(next))) return true;
  MxfNode const* parent = getParent();
  if (!parent) return false;
  // Only what stands in front of this filler matters: an index item or a container met first means
  // that the header metadata has already ended.
  for (MxfNode const* c = parent->getChild(); c; c = c->getSibling()) {
    if (c == this) return true;
    if (isIndexItem(c) || c->isContainer()) return false;
  }
  return true;
}

bool MxfDynFillerNode::setOffset(unsigned long long offset) {
  using namespace smpte377filler_detail;
  MxfNode::setOffset(offset);
  auto* part = dynamic_cast<MxfPartPackNode*>(getParent());
  bool movable = isMovable();
  // In a footer even a pinned filler keeps its reserve and moves along when everything behind it
  // can move, since no later offset has to be held.
  if (!movable && part && part->getType() == MxfPartPackNode::typeFooter && downstreamCanBeMoved()) movable = true;
  // A pinned filler pushed past its end by what grew in front of it, with
  // another filler right after it (the alignment fill in front of a pad,
  // read back from a file): it keeps only its key and length, and the one
  // after it takes up the change.
  bool const handsOn = !movable && dynamic_cast<MxfDynFillerNode const*>(getSibling()) &&
                       offset + kFillHeader > pinnedOffset_ + getParts123Size();
  unsigned long long end;
  if (movable) {
    // Offset 1000 with a reserve of 100 and no emergency part ends at 1120, or at 1536 on a grid
    // of 512. The rounding goes into the value but not into reserveBytes_, so repeated relayouts
    // do not pile it up.
    end = offset + reserveBytes_ + emergencyBytes_ + kFillHeader;
    if (part && part->getKagSize() > 1) end = roundUp(end, part->getKagSize());
  } else if (handsOn) {
    end = offset + getPart1Size();
    reserveBytes_ = 0;
    emergencyBytes_ = 0;
  } else {
    // The end stays where it was. Pinned at 1000 with 200 bytes in all, the end is 1200; pushed to
    // 1050, the filler has 130 bytes of space left after its header.
    end = pinnedOffset_ + getParts123Size();
    long long space = static_cast<long long>(end - offset - kFillHeader);
    long long shift = static_cast<long long>(pinnedOffset_ - offset);
    if ((space < 0 && klvDebug.on(kKlvErrors)) || (shift != 0 && klvDebug.on(kGrowth)))
      debugMsg("%s:%s: %lldb@%lld: change %s%lld to %lld: %s\n", getMoviePath(), getAtomPath().get(),
               static_cast<long long>(getParts123Size()), static_cast<long long>(pinnedOffset_),
               shift >= 0 ? "+" : "", shift, space, space < 0 ? "fail" : "ok");
    // The cast to signed makes a shortfall negative instead of huge. On this return the reserve,
    // the length and the pin are unchanged, but MxfNode::setOffset() has already taken the new
    // offset.
    if (space < 0) {
      if (klvDebug.on(kKlvErrors))
        if (MxfRootNode const* root = getRoot()) root->showStructure(0);
      return false;
    }
    unsigned long long left = static_cast<unsigned long long>(space);
    // Lost space comes out of the ordinary reserve first. With an emergency part of 50, 130 bytes
    // left give a reserve of 80, while 30 left give no reserve and an emergency part of 30.
    if (left <= emergencyBytes_) {
      reserveBytes_ = 0;
      emergencyBytes_ = left;
    } else {
      reserveBytes_ = left - emergencyBytes_;
    }
  }
  // The new pin and the new length together give the same end again, which the next relayout
  // relies on.
  if (!isFloating()) pinnedOffset_ = offset;
  unsigned long long span = end - offset;
  unsigned long long value = span > getPart1Size() ? span - getPart1Size() : 0;
  // An unchanged length leaves the node as it is, so it is not marked dirty for nothing.
  if (value != getValueLength()) {
    BER ber = getBER();
    ber.set(value, 0);
    // A wider length field leaves that much less value, so that the end
    // stays where it must.
    if (ber.getEncodeSize() > getBER().getEncodeSize()) {
      unsigned long long head = 16 + ber.getEncodeSize();
      ber.set(span >= head ? span - head : 0, 0);
    }
    setValueLength(ber);
    setDirty();
  }
  return true;
}

bool MxfDynFillerNode::reserve(unsigned long long bytes, bool force) {
  // Nothing is deducted here: a movable filler gives way at the next relayout anyway.
  if (pinnedOffset_ == kMovable && !force) return true;
  bool ok = true;
  if (reserveBytes_ + emergencyBytes_ < bytes) {
    MxfPartPackNode* part = getThisPartition();
    // The emergency part is left out of the sum, so a grant spares it: with 100 in reserve, 50 for
    // emergencies and 200 asked, 100 more are requested and the 50 remain. The test above ensures
    // that bytes exceeds reserveBytes_, so this cannot wrap.
    unsigned long long want = bytes - reserveBytes_;
    unsigned long long granted = part ? part->createPartitionSpace(want) : 0;
    if (granted < want) {
      ok = false;
    } else {
      // The filler stays where it stands and ends that much later: the
      // next relayout moves what follows, which the partition allowed.
      reserveBytes_ += granted;
      BER ber = getBER();
      ber.set(getValueLength() + granted, 0);
      setValueLength(ber);
      setDirty();
    }
  }
  if (klvDebug.on(smpte377filler_detail::kGrowth))
    debugMsg("%s:%s req %lld bytes, current=%lld of %lld: %s\n", getMoviePath(), getAtomPath(detailFull).get(),
             static_cast<long long>(bytes), static_cast<long long>(reserveBytes_),
             static_cast<long long>(getValueLength()), ok ? "ok" : "fail");
  // A refused request leaves both parts of the reserve untouched.
  if (!ok) return false;
  if (reserveBytes_ >= bytes) {
    reserveBytes_ -= bytes;
  } else {
    // Asking 120 of 100 and 50 leaves an emergency part of 30. The two parts together cover bytes
    // by now, so the subtraction cannot go below zero.
    emergencyBytes_ -= bytes - reserveBytes_;
    reserveBytes_ = 0;
  }
  return true;
}

bool MxfDynFillerNode::resetSize(SizeReserve size) {
  reserveBytes_ = size.reserve;
  emergencyBytes_ = size.extra;
  makeMovable();
  // This length is provisional: the next setOffset() works it out again from both parts and the
  // grid.
  setValueLength(BER(size.total(), 4));
  setDirty();
  return true;
}

// ---- a partition's growable fillers ----

MxfDynFillerNode* MxfPartPackNode::getThisPartitionPad() {
  MxfDynFillerNode* pad = nullptr;
  for (MxfNode* c = getChild(); c; c = c->getSibling()) {
    if (c->getId() == indexTable || c->isContainer()) break;
    if (!c->isFiller()) continue;
    // The last match wins, so an alignment fill in front of the pad is passed over; fixed fillers
    // fail the cast.
    if (auto* f = dynamic_cast<MxfDynFillerNode*>(c)) pad = f;
  }
  return pad;
}

MxfDynFillerNode* MxfPartPackNode::addKagFillerNode() {
  // A grid of 0 or 1 needs no alignment, hence null. A reserve of 0 leaves only the rounding to
  // the grid, and the new node is already the partition's last child.
  return getKagSize() >= 2 ? new MxfDynFillerNode(this, 0) : nullptr;
}

void MxfPartPackNode::resetDynFillers() {
  // Drops the old pins, so the next relayout sizes growable fillers from their reserve instead of
  // holding their former ends. Fixed fillers ignore the call, and only direct children are
  // reached.
  for (MxfNode* c = getChild(); c; c = c->getSibling())
    if (auto* f = dynamic_cast<MxfFillerNode*>(c)) f->makeMovable();
}
