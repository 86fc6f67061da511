// Label pairs: a label, its dictionary node and its cached names.
#include "mxf/klv/mxfulpair.h"

#include "foundation/formatstr.h"
#include "foundation/textutil.h"

// Only the pointer is stored, so the alias text must outlive its use here. Both cached names are
// dropped because they were built from the former base name.
MxfTypes::ULPair::Name& MxfTypes::ULPair::Name::operator=(char const* alias) {
  alias_ = alias;
  reset();
  return *this;
}

MxfTypes::ULPair::Name& MxfTypes::ULPair::Name::operator=(Name const& other) {
  if (this == &other) return *this;
  // The alias pointer is shared, but each built text is duplicated, since either side may drop its
  // own at any time.
  alias_ = other.alias_;
  for (unsigned i = 0; i < 2; ++i)
    text_[i] = other.text_[i].get() ? System::copy(other.text_[i].get()) : nullptr;
  return *this;
}

void MxfTypes::ULPair::Name::reset() {
  text_[0] = nullptr;
  text_[1] = nullptr;
}

MxfTypes::ULPair::ULPair(KnownLabel id) : sortId_(id) {
  // For keyUnknown the dictionary is not touched: the octets stay zero and the node null.
  if (id != keyUnknown) setUL(id);
}

// A copy starts without alias or cached names; assignment carries both over.
MxfTypes::ULPair::ULPair(ULPair const& o) : sortId_(o.sortId_), ul_(o.ul_), node_(o.node_) {}

MxfTypes::ULPair& MxfTypes::ULPair::operator=(ULPair const& o) {
  if (this == &o) return *this;
  sortId_ = o.sortId_;
  ul_ = o.ul_;
  node_ = o.node_;
  name_ = o.name_;
  return *this;
}

void MxfTypes::ULPair::setUL(KnownLabel id) {
  MxfDataInit::ensureInit();
  sortId_ = id;
  node_ = MxfDataInit::getNode(id);
  // An id without a node still replaces the sort id and clears the node; only the octets survive.
  if (node_) ul_ = node_->ulRef();
  name_.reset();
}

void MxfTypes::ULPair::setUL(ULPair const& o) {
  MxfDataInit::ensureInit();
  sortId_ = o.sortId_;
  node_ = MxfDataInit::getNode(sortId_);
  // The octets come from o, not from the node, so a version differing from the dictionary's is
  // kept.
  ul_ = o.ul_;
  name_.reset();
}

bool MxfTypes::ULPair::updateVersionFromDictionary() {
  UL probe(ul_);
  ULNode* node = SmpteTypes::lookupUL(probe);
  if (!node) {
    debugMsg("UL error: Unable to find key %s in dictionary.\n", ul_.toString().get());
    return false;
  }
  if (ul_.version() != node->version()) {
    ul_.setVersion(node->version());
    name_.resetDebug();
  }
  return true;
}

namespace mxfulpair_detail {
// Standard, and octets 8 to 11 are 0D.01.03.01 (a generic-container key).
bool isGcKey(SmpteTypes::UL const& ul) {
  return ul.isStandardKlv() && ul.octet(8) == 0x0D && ul.octet(9) == 0x01 && ul.octet(10) == 0x03 &&
         ul.octet(11) == 0x01;
}
// Octets 4 to 6: 02.xx.01 (a set or pack) or 01.02.01 (an essence element).
bool isPackOrElem(SmpteTypes::UL const& ul) {
  // Octet 5 is left open for category 02, where it gives the coding of the group.
  return (ul.octet(4) == 0x02 && ul.octet(6) == 0x01) ||
         (ul.octet(4) == 0x01 && ul.octet(5) == 0x02 && ul.octet(6) == 0x01);
}
}  // namespace mxfulpair_detail

bool MxfTypes::ULPair::isContentElem() const {
  return mxfulpair_detail::isGcKey(ul_) && mxfulpair_detail::isPackOrElem(ul_);
}

bool MxfTypes::ULPair::isSystemElem() const {
  unsigned item = gcItemType();
  return mxfulpair_detail::isGcKey(ul_) && ul_.octet(4) == 0x02 && ul_.octet(6) == 0x01 &&
         (item == cpSystemItem || item == gcSystemItem);
}

bool MxfTypes::ULPair::isEssenceElem() const {
  unsigned item = gcItemType();
  bool essence = item == cpPictureItem || item == cpSoundItem || item == cpDataItem || item == gcPictureItem ||
                 item == gcSoundItem || item == gcDataItem || item == gcCompoundItem;
  return mxfulpair_detail::isGcKey(ul_) && ul_.octet(4) == 0x01 && ul_.octet(5) == 0x02 && ul_.octet(6) == 0x01 &&
         essence;
}

bool MxfTypes::ULPair::decode(KlvBuffer& b, unsigned length) {
  // Checked before decodeUL, which would mark a short buffer as failed.
  if (length < 16 || b.nOccupied() < 16) return false;
  UL ul;
  ULNode* node = SmpteTypes::decodeUL(b, ul);
  if (!node) {
    // decodeUL has consumed the key by now; stepping back lets the caller read the same 16 bytes
    // again.
    b.seekBackward(16);
    return false;
  }
  ul_ = ul;
  node_ = node;
  int id = node->getId();
  // A node has id 0 unless one was set; such an id leaves the former sort id in place.
  if (id >= 1 && id < knownLabelCount) sortId_ = static_cast<KnownLabel>(id);
  name_.reset();
  return true;
}

AutoPtr<char> MxfTypes::ULPair::makeName(NameType type, unsigned index) const {
  if (!name_.alias() && !node_) return ul_.toString();
  char const* base = name_.alias() ? name_.alias() : node_->getName();
  if (!base) base = "?";
  FormatStr s;
  // A nonzero index is shown less one: base "Track" with index 3 gives "Track2".
  if (index == 0) s.format("%s", base);
  else s.format("%s%d", base, static_cast<int>(index) - 1);
  if (type == debugName) {
    // The dictionary's version is shown only when it differs; the label's own is in the dotted
    // text.
    if (node_ && node_->version() != ul_.version()) s.format("(v!=0x%X)", node_->version());
    s.format("(%s)", ul_.toString().get());
  }
  return s.releaseString();
}

char const* MxfTypes::ULPair::getName(NameType type, unsigned index) const {
  // The cache is mutable, so this const method fills it on first use. The returned pointer lasts
  // until that text is reset or the pair is destroyed.
  AutoPtr<char>& slot = name_.text(type);
  if (!slot.get()) slot = makeName(type, index);
  return slot.get();
}

char const* MxfTypes::ULPair::getName(unsigned index) const {
  return getName(klvDebug.on(14) ? debugName : plainName, index);
}

// The caller owns this copy, which outlives later resets of the cache.
AutoPtr<char> MxfTypes::ULPair::toString() const { return System::copy(getName(0u)); }

