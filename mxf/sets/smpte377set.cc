// The header-metadata set base: coding through the local set, the
// structural tree built from strong references, item access and the
// reference lookups.
#include "mxf/sets/smpte377set.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/values/smpte377primer.h"

namespace smpte377set_detail {
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kCodecDetail = 5;
// Every set keeps its own UID under this tag. The first row of kRows and getInstance() in the
// class repeat the number, so the three must agree.
constexpr unsigned kInstanceTag = 0x3C0A;

// The row count is given by hand as 2 in getMapList, so a new row here also needs that number
// changed.
MxfTypes::LocalSetMap const kRows[] = {
    MxfTypes::LocalSetMap("instanceUUID", 0x3C0A, MxfTypes::guid),
    MxfTypes::LocalSetMap("generationUUID", 0x0102, MxfTypes::genBase),
};

// Calls fn(uuid) for each reference of the set in item and batch order
// until fn answers true.
template <class Fn>
bool forEachRef(MxfLocalSet& set, Fn fn) {
  // References whose set is not resolved are passed on too, so fn has to test getNode() itself.
  // Neither fn may remove items, since the walk holds a position in the set.
  for (unsigned i = 0; i < set.size(); ++i) {
    MxfSetValue& v = set[i];
    if (v.getType() == MxfTypes::typeStrongRef) {
      if (MxfTypes::UuidPair* u = v.getUuid())
        if (fn(*u)) return true;
    } else if (v.getType() == MxfTypes::typeStrongRefs) {
      if (MxfMultiElem<MxfTypes::UuidPair>* l = v.getUuidList())
        for (unsigned j = 0; j < l->size(); ++j)
          if (fn((*l)[j])) return true;
    }
  }
  return false;
}
}  // namespace smpte377set_detail

// ---- construction ----

MxfSmdNode::MxfSmdNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfNode(parent, proto), set_(list) {}

MxfSmdNode::MxfSmdNode(MxfPartPackBase* part, KnownLabel key, LocalSetMapList const* list)
    : MxfNode(part, key, 0), set_(list) {
  makeInstance();
}

MxfSmdNode::MxfSmdNode(MxfNode* smdParent, NodeIsSmdParent tag, KnownLabel key, LocalSetMapList const* list)
    : MxfSmdNode(smdParent, tag, key, list, true) {}

// With announce false the parent is not told. While this constructor runs, the derived part does
// not exist yet and virtual calls reach only the versions of this class, so a parent that needs
// the whole object must be told later by the derived constructor.
MxfSmdNode::MxfSmdNode(MxfNode* smdParent, NodeIsSmdParent tag, KnownLabel key, LocalSetMapList const* list,
                       bool announce)
    : MxfNode(smdParent, tag, key, 0), set_(list) {
  makeInstance();
  if (smdParent && announce) smdParent->addSmdChild(this);
}

MxfSmdNode::MxfSmdNode(MxfNode* smdParent, NodeIsDmsParent, KnownLabel key, unsigned setId,
                       LocalSetMapList const* list)
    : MxfNode(smdParent, NodeIsSmdParent(), key, 0), set_(list) {
  // The id goes in with its high octet first: 0x01020304 puts 01 in octet 12 and 04 in octet 15.
  // This comes before addSmdChild, so the parent already sees the final key.
  for (unsigned i = 0; i < 4; ++i) klv().setOctet(12 + i, (setId >> (24 - 8 * i)) & 0xFF);
  makeInstance();
  if (smdParent) smdParent->addSmdChild(this);
}

MxfSmdNode::MxfSmdNode(MxfNode* leftSibling, NodeIsLeftSibling tag, KnownLabel key, LocalSetMapList const* list)
    : MxfNode(leftSibling, tag, key, 0), set_(list) {
  makeInstance();
}

void MxfSmdNode::makeInstance() {
  // The new UID is tied to this node from the start, so a reference to it can resolve without a
  // decode or a later bindInstance.
  UuidPair id(getIdRegistry(), this);
  set_.set(getPrimer(), smpte377set_detail::kInstanceTag, id);
  setDirty();
}

void MxfSmdNode::rehomeInstance() {
  UuidPair* old = set_.getUuid(smpte377set_detail::kInstanceTag);
  // A set without an instance item, or with one that has no UUID, has nothing to move and stays
  // unchanged.
  if (!old || !old->getUuid()) return;
  IdRegistry& here = getIdRegistry();
  UuidPair moved(here, *old->getUuid());
  if (moved == *old) return;
  // old points into the local set, so the old binding is released before set() below replaces that
  // item.
  old->releaseNode(this);
  moved.setNode(this);
  set_.set(getPrimer(), smpte377set_detail::kInstanceTag, moved);
  setDirty();
}

MxfTypes::LocalSetMapList const* MxfSmdNode::getMapList() {
  // Built on the first call and shared by all callers, which get its address and must not delete
  // it.
  static LocalSetMapList const list(smpte377set_detail::kRows, 2);
  return &list;
}

// ---- coding ----

bool MxfSmdNode::isInstance(UuidPair const& id) const {
  UuidPair const* mine = getInstance();
  return mine && *mine == id;
}

void MxfSmdNode::bindInstance() {
  if (UuidPair* id = set_.getUuid(smpte377set_detail::kInstanceTag)) id->setNode(this);
}

bool MxfSmdNode::decode(KlvBuffer& b) {
  if (klvDebug.on(smpte377set_detail::kCodecDetail)) debugMsg("decode set: %s\n", toString().get());
  unsigned long long length = getValueLength();
  // The length is compared with the buffered octets first, so a set that is not wholly in the
  // buffer fails before any item is read.
  if (length > b.nOccupied() || !set_.decode(getPrimer(), getIdRegistry(), this, b, static_cast<unsigned>(length))) {
    if (klvDebug.on(smpte377set_detail::kKlvErrors))
      debugMsg("%s:%s set decode failure\n", getMoviePath(), getAtomPath().get());
    return false;
  }
  // Reached only after the whole set has decoded. crossRef and the child lookups go from UID to
  // node through this binding.
  bindInstance();
  return true;
}

MxfNode::EncodeResult MxfSmdNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(smpte377set_detail::kCodecDetail)) debugMsg("encode set: %s\n", toString().get());
  unsigned long long length = getValueLength();
  // A length above 32 bits is capped, not cut: 0x100000000 becomes 0xFFFFFFFF, where a plain cast
  // would give 0 and leave no room for the items.
  unsigned limit = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(length);
  if (!getKlv().encode(b) || !set_.encode(b, limit)) return encodeFailed;
  // The value length in the key may exceed what the items take. With a length of 200 and 150
  // octets of items the answer is encodeSkipValue, which tells the caller that the value is not
  // filled; equal sizes give encodeDone.
  return length > set_.getEncodeSize() ? encodeSkipValue : encodeDone;
}

AutoPtr<char> MxfSmdNode::toString() const {
  FormatStr s(256);
  s.format("%s,%s", MxfNode::toString().get(), set_.toString().get());
  return s.releaseString();
}

AutoPtr<char> MxfDarkSetNode::toString() const {
  FormatStr s(256);
  s.format("dark:%s", MxfSmdNode::toString().get());
  return s.releaseString();
}

void MxfSmdNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  MxfSmdNode* self = const_cast<MxfSmdNode*>(this);
  for (unsigned i = 0;; ++i) {
    MxfNode* c = self->getSmdChild(i);
    if (!c) break;
    // A child that is also an ancestor would print without end.
    if (c->isSmdAncestorOf(this)) continue;
    c->showStructure(level + 1);
  }
}

// ---- structure ----

void MxfSmdNode::crossRef() {
  setCrossRef();
  smpte377set_detail::forEachRef(set_, [this](UuidPair const& u) {
    MxfSmdNode* n = u.getNode();
    // The ancestor test keeps parent links free of loops. If A names B and B names A, and A is
    // handled first, A becomes the parent of B; B then finds A above itself and leaves it alone.
    // When several sets name one child, the last to run this becomes its parent.
    if (n && !n->isSmdAncestorOf(this)) n->setSmdParent(this);
    return false;
  });
}

MxfNode* MxfSmdNode::getSmdChild(unsigned index) {
  MxfNode* found = nullptr;
  unsigned seen = 0;
  smpte377set_detail::forEachRef(set_, [&](UuidPair const& u) {
    MxfSmdNode* n = u.getNode();
    if (!n) return false;
    // Only resolved references are counted. For the references x, unresolved, y, index 1 gives y,
    // and null therefore means the end of the children, which showStructure relies on to stop.
    if (seen++ == index) found = n;
    return found != nullptr;
  });
  return found;
}

MxfNode* MxfSmdNode::getSmdChild(SearchParam const& p) {
  MxfNode* found = nullptr;
  smpte377set_detail::forEachRef(set_, [&](UuidPair const& u) {
    MxfSmdNode* n = u.getNode();
    // The walk ends at the first match, so a predicate that counts its calls is not asked again
    // afterwards.
    if (n && p.match(n)) found = n;
    return found != nullptr;
  });
  return found;
}

// The search parameter carries a running count, so each call makes a new one.
MxfNode* MxfSmdNode::getSmdChild(KnownLabel label, unsigned n) { return getSmdChild(SmdSearchParam(label, n)); }

bool SmdSearchParam::match(MxfSmdNode const* node) const {
  if (!node || node->getId() != label_) return false;
  // With index 1, the first node of the label raises count_ to 1 and is refused, and the second is
  // accepted. The count is not reset, so one object serves one walk only.
  if (count_ == index_) return true;
  ++count_;
  return false;
}

void MxfSmdNode::removeSmdChild(MxfSmdNode* child) {
  // Every set of a partition is asked when one is removed, so only a set
  // that really named the child becomes dirty.
  bool removed = false;
  // The index advances only at the foot of the loop. After removeItem the next item stands at i,
  // and stepping on would skip it.
  for (unsigned i = 0; i < set_.size();) {
    MxfSetValue& v = set_[i];
    if (v.getType() == typeStrongRef) {
      UuidPair* u = v.getUuid();
      if (u && u->getNode() == child) {
        set_.removeItem(i);
        removed = true;
        continue;
      }
    } else if (v.getType() == typeStrongRefs) {
      if (MxfMultiElem<UuidPair>* l = v.getUuidList())
        for (unsigned j = 0; j < l->size();) {
          if ((*l)[j].getNode() == child) {
            // Only the element goes; the list item stays in the set even when this was its last
            // element. j is kept for the same reason as i above.
            l->removeItem(j);
            removed = true;
          } else {
            ++j;
          }
        }
    }
    ++i;
  }
  if (removed) setDirty();
}

void MxfSmdNode::removeSelf() {
  // A set without an instance UID cannot be named by a reference, so there is nothing to drop and
  // only the base removal remains.
  if (UuidPair* id = set_.getUuid(smpte377set_detail::kInstanceTag)) {
    MxfNode* p = getSmdParent();
    // A partition names no sets; only a set can hold references to this.
    if (p && p->isSmdNode()) p->removeSmdChild(this);
    // A file may name one set from several owners; only the last one to
    // take it is its SMD parent, and the others list it too. Sets are
    // children of their partition, so asking them all leaves no typed list
    // with a pointer to this.
    if (MxfPartPackBase* part = MxfPartPackBase::of(*this))
      for (MxfNode* n = part->getChild(); n; n = n->getSibling())
        if (n != p && n != this && n->isSmdNode()) n->removeSmdChild(this);
    // The binding is released only after the owners have been asked, because removeSmdChild
    // recognises this set by comparing getNode() with it.
    id->releaseNode(this);
  }
  // Unlinking comes last: the partition and the SMD parent used above are found through this
  // node's place in the tree.
  MxfNode::removeSelf();
}

// The node stays where it is; the call only logs an error.
void MxfSmdNode::reparent(MxfNode&) { errorMsg("%s not allowed\n", "reparent"); }

SmpteTypes::ULNode const* MxfSmdNode::lookupTag(unsigned short tag) const {
  // When there is a primer its answer is final, even a null one. The item table is consulted only
  // without a primer, and then only for static tags.
  if (MxfPrimerPackNode const* primer = getPrimer()) return primer->lookupTag(tag);
  if (!MxfPrimerPackNode::tagIsStatic(tag)) return nullptr;
  LocalSetMap const* row = set_.getMap(tag);
  return row ? ULPair(row->getId()).getDictUL() : nullptr;
}

unsigned short MxfSmdNode::getTagOf(KnownLabel label) const {
  LocalSetMap const* row = set_.getMap(label);
  return row ? static_cast<unsigned short>(row->getTag()) : 0;
}

bool MxfSmdNode::hasSmdAncestor(KnownLabel label) const {
  unsigned steps = 0;
  // The walk starts at this node, so a package counts as being inside itself. The limit of 4096
  // steps ends it even if the parent links form a loop.
  for (MxfNode const* n = this; n && steps < 4096; n = n->getSmdParent(), ++steps)
    if (n->getId() == label) return true;
  return false;
}

// ---- items ----

unsigned MxfSmdNode::getListSize(unsigned tag) const {
  auto const* l = set_.getUuidList(tag);
  return l ? l->getValue().size() : 0;
}

unsigned MxfSmdNode::getListSize(KnownLabel label) const {
  auto const* l = set_.getUuidList(label);
  return l ? l->getValue().size() : 0;
}

void MxfSmdNode::set(unsigned tag, UuidPair const* v) {
  if (v) set_.set(getPrimer(), tag, *v);
  setDirty();
}

void MxfSmdNode::set(KnownLabel label, UuidPair const* v) {
  if (v) set_.set(getPrimer(), label, *v);
  setDirty();
}

void MxfSmdNode::set(unsigned tag, void const* p) {
  debugMsg("%s:%s set(tag=0x%x,%p)\n", getMoviePath(), getAtomPath().get(), tag, p);
}

void MxfSmdNode::set(KnownLabel label, void const* p) {
  debugMsg("%s:%s set(key=%s,%p)\n", getMoviePath(), getAtomPath().get(), ULPair(label).getName(), p);
}

bool MxfSmdNode::setBinary(KnownLabel label, unsigned char const* bytes, unsigned count) {
  // The guard marks the node dirty on leaving, after the set call has run, whether or not that
  // call succeeded.
  DirtyOnExit d{this};
  return set_.setBinary(getPrimer(), label, bytes, count);
}

MxfCompoundSetVal<MxfMultiElem<MxfTypes::ULPair>>* MxfSmdNode::createULList(unsigned tag) {
  DirtyOnExit d{this};
  return set_.createULList(getPrimer(), tag);
}

bool MxfSmdNode::appendUint8List(unsigned tag, unsigned char v) {
  DirtyOnExit d{this};
  return set_.appendUint8List(getPrimer(), tag, v);
}

bool MxfSmdNode::appendUintList(unsigned tag, unsigned v) {
  DirtyOnExit d{this};
  return set_.appendUintList(getPrimer(), tag, v);
}

bool MxfSmdNode::append24ByteList(unsigned tag, unsigned char const* bytes) {
  // Tested before the guard exists, so a null pointer leaves the node clean.
  if (!bytes) return false;
  DirtyOnExit d{this};
  return set_.append24ByteList(getPrimer(), tag, bytes);
}

bool MxfSmdNode::remove(KnownLabel label) {
  if (!set_.remove(label)) return false;
  setDirty();
  return true;
}

bool MxfSmdNode::removeTag(unsigned tag) {
  if (!set_.removeTag(tag)) return false;
  setDirty();
  return true;
}

void MxfSmdNode::unset(KnownLabel label) {
  set_.remove(label);
  setDirty();
}

void MxfSmdNode::copyFrom(MxfSmdNode const* other) {
  if (!other) return;
  set_.copyFrom(other->set_);
  setDirty();
}

// ---- referenced sets ----

MxfTypes::UuidPair const* MxfSmdNode::refAt(MxfSetValue const* v, unsigned i) {
  if (!v) return nullptr;
  MxfSetValue* mv = const_cast<MxfSetValue*>(v);
  // The list form is tried first, then the single one. Here i counts raw elements, unresolved ones
  // included, unlike the index of getSmdChild.
  if (MxfMultiElem<UuidPair>* l = mv->getUuidList()) return i < l->size() ? &(*l)[i] : nullptr;
  return i == 0 ? mv->getUuid() : nullptr;
}

MxfNode* MxfSmdNode::getNode(unsigned tag, unsigned i) {
  UuidPair const* u = refAt(getValue(tag), i);
  return u ? getPartitionNode(*u) : nullptr;
}

MxfNode* MxfSmdNode::getNode(KnownLabel label, unsigned i) {
  UuidPair const* u = refAt(getValue(label), i);
  return u ? getPartitionNode(*u) : nullptr;
}

MxfNode* MxfSmdNode::getNode(unsigned tag, unsigned i, KnownLabel kind) {
  UuidPair const* u = refAt(getValue(tag), i);
  if (!u) return nullptr;
  if (MxfNode* n = getPartitionNode(kind, *u)) return n;
  // The second search, without the kind, separates two failures: a UUID that names a set of
  // another kind is reported, while one that names no set in the partition just gives null.
  if (getPartitionNode(*u)) badReference(*u);
  return nullptr;
}
