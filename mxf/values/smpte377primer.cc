// The primer pack: its table codec, tag lookups both ways, and dynamic
// tag allocation.
#include "mxf/values/smpte377primer.h"

#include "foundation/formatstr.h"

namespace smpte377primer_detail {
constexpr unsigned kMaskBits = 0x8000;   // one bit per dynamic tag
constexpr unsigned kCodecDetailBit = 5;
}  // namespace smpte377primer_detail

MxfPrimerPackNode::MxfPrimerPackNode(MxfPartPackBase* partition) : MxfNode(partition, PrimerPack, 8) {}

MxfPrimerPackNode::MxfPrimerPackNode(MxfNode* parent, MxfNode const& probe) : MxfNode(parent, probe) {}

bool MxfPrimerPackNode::decode(KlvBuffer& b) {
  unsigned long long length = getValueLength();
  // The length is compared at its full 64 bits before it is narrowed for decodeTable; the test
  // guarantees that the value fits.
  if (length > b.nOccupied()) return false;
  return decodeTable(b, static_cast<unsigned>(length));
}

MxfNode::EncodeResult MxfPrimerPackNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(smpte377primer_detail::kCodecDetailBit)) debugMsg("enode: %s\n", toString().get());
  // Room for the whole pack is checked first, so that no key and length are written without the
  // table they announce.
  if (b.nUnoccupied() < getParts12Size()) {
    b.append(nullptr, static_cast<unsigned>(getParts12Size()));   // logs the refusal
    return encodeFailed;
  }
  return getKlv().encode(b) && encodeTable(b) ? encodeDone : encodeFailed;
}

AutoPtr<char> MxfPrimerPackNode::toString() const { return MxfNode::toString() + tableText(); }

bool MxfPrimerPackNode::decodeTable(KlvBuffer& b, unsigned length) { return table_.decode(b, length, emptyIdRegistry); }

bool MxfPrimerPackNode::encodeTable(KlvBuffer& b) const { return table_.encode(b); }

void MxfPrimerPackNode::addEntry(unsigned tag, KnownLabel label) {
  table_.addItem(MxfTagMap(tag, label));
  // The value length must follow each table change. Passing the present size of the BER field
  // keeps its width, so only the number in it changes.
  setValueLength(BER(table_.getEncodeSize(), getBER().getEncodeSize()));
  setDirty();
}

// Returns the tag of the first entry with this label; 0 means that the table has none.
unsigned short MxfPrimerPackNode::lookupTag(KnownLabel label) const {
  for (unsigned i = 0; i < table_.size(); ++i)
    if (table_[i].getId() == label) return static_cast<unsigned short>(table_[i].getTag());
  return 0;
}

SmpteTypes::ULNode const* MxfPrimerPackNode::lookupTag(unsigned short tag) const {
  for (unsigned i = 0; i < table_.size(); ++i)
    if (table_[i].getTag() == tag) return table_[i].getDictUL();
  return nullptr;
}

void MxfPrimerPackNode::registerTag(unsigned tag, KnownLabel label) {
  // The first registration of a tag wins: a second call with another label changes nothing.
  for (unsigned i = 0; i < table_.size(); ++i)
    if (table_[i].getTag() == tag) return;
  addEntry(tag, label);
  addDynList(tag, label);
}

MxfTypes::LocalSetMap* MxfPrimerPackNode::registerTag(KnownLabel label) {
  // Only dynamic entries are searched, so a label held under a tag below kFirstDynamicTag is not
  // found and gets a dynamic tag as well. The result is null when no tag is left.
  if (LocalSetMap* m = findMapForKey(label)) return m;
  return allocMapForKey(label);
}

MxfTypes::LocalSetMap* MxfPrimerPackNode::findMapForKey(KnownLabel label) {
  // Zero in nextDynTag_ means that the dynamic list has not been built from the table yet.
  if (nextDynTag_ == 0) buildDynList();
  for (unsigned i = 0; i < dynList_.size(); ++i)
    if (dynList_[i].getId() == label) return &dynList_[i];
  return nullptr;
}

MxfTypes::LocalSetMap* MxfPrimerPackNode::allocMapForKey(KnownLabel label) {
  // The list must exist before a tag is allocated, or allocDynTag would count up from 0 and hand
  // out tags already in use.
  if (nextDynTag_ == 0) buildDynList();
  unsigned tag = allocDynTag();
  if (tag >= kNoTag) return nullptr;
  dynList_.push_back(LocalSetMap::create(nullptr, tag, label));
  // Calls addEntry directly and not registerTag, because the map is already in the list and a
  // second one would be added.
  addEntry(tag, label);
  return &dynList_.back();
}

void MxfPrimerPackNode::addDynList(unsigned tag, KnownLabel label) {
  // Before the list is built there is nothing to update: buildDynList will find the entry in the
  // table, and adding it now would list it twice.
  if (tag < kFirstDynamicTag || nextDynTag_ == 0) return;
  dynList_.push_back(LocalSetMap::create(nullptr, tag, label));
  if (nextDynTag_ <= tag) nextDynTag_ = tag + 1;
  if (tag < kNoTag && dynMask_.size()) dynMask_.set(tag - kFirstDynamicTag);
}

unsigned MxfPrimerPackNode::allocDynTag() {
  // Tags are counted upwards until kNoTag is reached; only then are gaps searched through the
  // mask. The mask can be built that late because allocMapForKey puts each tag it hands out into
  // the table.
  if (nextDynTag_ < kNoTag) return nextDynTag_++;
  if (dynMask_.size() == 0) buildDynMask();
  unsigned tag = kFirstDynamicTag + dynMask_.findFirstClear();
  // A tag at or past kNoTag is returned unmarked, and allocMapForKey takes it as failure.
  if (tag < kNoTag) dynMask_.set(tag - kFirstDynamicTag);
  return tag;
}

void MxfPrimerPackNode::buildDynList() {
  // Setting the counter also marks the list as built, even if the table has no dynamic tags.
  nextDynTag_ = kFirstDynamicTag;
  for (unsigned i = 0; i < table_.size(); ++i) {
    unsigned tag = table_[i].getTag();
    if (tag < kFirstDynamicTag) continue;
    dynList_.push_back(LocalSetMap::create(nullptr, tag, table_[i].getId()));
    // Keeps the counter one past the highest tag. With kFirstDynamicTag and kFirstDynamicTag + 3
    // in the table, the next is kFirstDynamicTag + 4, and the two between wait for the mask.
    if (nextDynTag_ <= tag) nextDynTag_ = tag + 1;
  }
  // A table that uses tag 0xFFFF leaves nothing to count up to, so the mask is needed at once.
  if (nextDynTag_ > 0xFFFF) buildDynMask();
}

void MxfPrimerPackNode::buildDynMask() {
  // Starts from a clear mask and marks what the table holds. Bit 0 is kFirstDynamicTag, the same
  // offset that allocDynTag adds back.
  dynMask_ = Bitset(static_cast<int>(smpte377primer_detail::kMaskBits), false);
  for (unsigned i = 0; i < table_.size(); ++i) {
    unsigned tag = table_[i].getTag();
    if (tag >= kFirstDynamicTag) dynMask_.set(tag - kFirstDynamicTag);
  }
}

AutoPtr<char> MxfPrimerPackNode::tableText() const { return table_.toString(); }
