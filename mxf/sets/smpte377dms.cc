// Descriptive metadata sets, DM segments, package markers and the lookups
// that find them: the n-th set of a DMS type, a sequence's segments, the
// material package's marker.
#include "mxf/sets/smpte377dms.h"

#include <algorithm>
#include <vector>

#include "foundation/messages.h"
#include "mxf/values/smpte377partbase.h"

namespace smpte377dms_detail {
using M = MxfTypes;
// The mask handed to klvDebug.on; addSmdChild logs a child it cannot place only while this is
// switched on.
constexpr unsigned kKlvErrors = 4;
// Deeper than any scheme nests its sets; a file that chains more is not
// printed further.
constexpr unsigned kMaxShownDepth = 256;

// The number of rows is repeated as a literal in MxfDmSegmentNode::getMapList, so a row added here
// needs that 4 raised too.
M::LocalSetMap const kSegmentRows[] = {
    {"startPos", 0x0601, M::startPos},
    {"comment", 0x0602, M::EditingEventComment_UTF16},
    {"trackIds", 0x6102, M::dmTrackIds},
    {"framework", 0x6101, M::dmFramework},
};
// The rows with tag 0 have no fixed local tag; the marker class reads and sets those items by
// label instead.
M::LocalSetMap const kMarkerRows[] = {
    {"instanceUUID", 0x3C0A, M::guid},          {"generationUUID", 0x0102, M::genBase},
    {"trackId", 0, M::trackId},                 {"pkgMarkInPos", 0, M::PackageMarkInPos},
    {"pkgMarkOutPos", 0, M::PackageMarkOutPos},
};

// Calls fn(node) for each resolved strong reference of the set, in item and
// batch order.
template <class Fn>
void forEachChild(MxfSmdNode const& set, Fn fn) {
  // A reference that is absent or does not resolve to a node is skipped, so fn never gets null. A
  // node named by two items is passed twice, and callers that need it once must filter.
  for (unsigned i = 0; i < set.getSetSize(); ++i) {
    MxfSetValue* v = const_cast<MxfSetValue*>(set.getSetValue(i));
    if (v->getType() == M::typeStrongRef) {
      if (M::UuidPair* u = v->getUuid())
        if (MxfSmdNode* n = u->getNode()) fn(n);
    } else if (v->getType() == M::typeStrongRefs) {
      if (MxfMultiElem<M::UuidPair>* l = v->getUuidList())
        for (unsigned j = 0; j < l->size(); ++j)
          if (MxfSmdNode* n = (*l)[j].getNode()) fn(n);
    }
  }
}

// Children whose parent link names the set go back to their partition, so
// that none keeps a pointer to it once it is gone.
void releaseChildren(MxfSmdNode& set) {
  // The parent test matters because sets may share a child: one that has another set as its parent
  // keeps it.
  forEachChild(set, [&set](MxfSmdNode* n) {
    if (n->getSmdParent() == &set) n->setSmdParent(nullptr);
  });
}
}  // namespace smpte377dms_detail

// ---- descriptive metadata sets ----

MxfDmsNode::MxfDmsNode(MxfNode* parent, KnownLabel key, unsigned dmsType)
    : MxfSmdNode(parent, NodeIsDmsParent(), key, dmsType, getMapList()) {
  // Every set of a scheme has the same key label, so the alias is built from the type as well, and
  // messages can tell a scene from a shot.
  klv().setAlias(getDmsName(key, dmsType));
}

MxfDmsNode::MxfDmsNode(MxfNode* parent, MxfNode const& proto) : MxfSmdNode(parent, proto, getMapList()) {
  klv().setAlias(getDmsName(getId(), getDmsType()));
}

char const* MxfDmsNode::nameOf(MxfNode const* n) {
  return isDmsLabel(n->getId()) ? getDmsName(n->getId(), n->getDmsType()) : n->getName();
}

void MxfDmsNode::addSmdChild(MxfSmdNode* child) {
  if (!child) return;
  KnownLabel item = getChildItem(getId(), getDmsType(), child->getId(), child->getDmsType());
  TypeId type = item == keyUnknown ? typeUnknown : MxfDataInit::getType(item);
  if (type == typeStrongRefs) {
    appendUuidList(item, child->getInstance());
    return;
  }
  // A single reference holds one child, so a second child of this kind replaces the first in the
  // item, whereas the list above keeps both.
  if (type == typeStrongRef) {
    set(item, child->getInstance());
    return;
  }
  if (klvDebug.on(smpte377dms_detail::kKlvErrors))
    debugMsg("%s::addSmdChild(%s %02x.%02x.%02x.%02x, %s)not handled\n", nameOf(this), nameOf(child), child->octet(12),
             child->octet(13), child->octet(14), child->octet(15), MxfTypes::getName(type));
}

void MxfDmsNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  // The check follows the set's own output, so a set at level 256 is still printed but its
  // children are not. It also bounds the recursion however the sets are linked.
  if (level >= smpte377dms_detail::kMaxShownDepth) return;
  std::vector<MxfSmdNode const*> shown;
  smpte377dms_detail::forEachChild(*this, [&](MxfSmdNode* n) {
    // A set named twice is shown once.
    if (n->getSmdParent() != this || std::find(shown.begin(), shown.end(), n) != shown.end()) return;
    shown.push_back(n);
    n->showStructure(level + 1);
  });
}

void MxfDmsNode::removeSelf() {
  // The children are found through this set's own items, so they are released before the base call
  // removes the set.
  smpte377dms_detail::releaseChildren(*this);
  MxfSmdNode::removeSelf();
}

MxfDmsNode* MxfSmdNode::getDmsChild(unsigned dmsType, unsigned n) {
  return dynamic_cast<MxfDmsNode*>(getSmdChild(DmsSearchParam(dmsType, n)));
}

// count_ is the number of fitting sets already passed over. With index_ 2, the first two fitting
// sets raise it to 1 and 2 and are refused, and the third is accepted. It is not set back, hence a
// new object for each search.
bool DmsSearchParam::match(MxfSmdNode const* node) const {
  if (!node || node->getDmsType() != type_) return false;
  if (count_ == index_) return true;
  ++count_;
  return false;
}

// ---- DM segments ----

MxfDmSegmentNode::MxfDmSegmentNode(MxfSequenceNode* parent) : MxfSeqComponentNode(parent, DMSegment, getMapList()) {}

MxfDmSegmentNode::MxfDmSegmentNode(MxfNode* parent, MxfNode const& proto)
    : MxfSeqComponentNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfDmSegmentNode::getMapList() {
  // The segment rows extend the component's list, and the static pointer makes this happen once
  // for all segments.
  static LocalSetMapList const* list = MxfSeqComponentNode::getMapList()->append(smpte377dms_detail::kSegmentRows, 4);
  return list;
}

MxfSmdNode* MxfDmSegmentNode::framework() const {
  UuidPair const* u = getUuid(0x6101u);
  return u ? u->getNode() : nullptr;
}

void MxfDmSegmentNode::crossRef() {
  setCrossRef();
  MxfSmdNode* f = framework();
  // A file may name as framework a set that already holds this segment. Making that set a child of
  // the segment would close a loop of parents, so it keeps the parent it has.
  if (f && !f->isSmdAncestorOf(this)) f->setSmdParent(this);
}

void MxfDmSegmentNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  MxfSmdNode* f = framework();
  // The same ancestor test as in crossRef: printing a set that holds the segment would lead back
  // here.
  if (f && !f->isSmdAncestorOf(this)) f->showStructure(level + 1);
}

void MxfDmSegmentNode::addSmdChild(MxfSmdNode* framework) {
  if (framework) set(0x6101u, framework->getInstance());
}

MxfNode* MxfDmSegmentNode::getSmdChild(unsigned i) { return i == 0 ? framework() : nullptr; }

void MxfDmSegmentNode::removeSelf() {
  MxfSmdNode* f = framework();
  // The framework is let go only if this segment is its parent; crossRef may have left it with
  // another one.
  if (f && f->getSmdParent() == this) f->setSmdParent(nullptr);
  MxfSmdNode::removeSelf();
}

bool MxfDmSegmentNode::hasTrackId(unsigned id) const {
  auto* ids = const_cast<MxfDmSegmentNode*>(this)->getUint32Ary(0x6102u);
  // False here covers a missing item too, which means all tracks; matchesTrack therefore asks
  // hasTrackIds first.
  if (!ids) return false;
  for (unsigned i = 0; i < ids->size(); ++i)
    if ((*ids)[i].getValue() == id) return true;
  return false;
}

bool MxfDmSegmentNode::matchesTrack(MxfTimeTrackNode const* track) const {
  if (!track) return !hasTrackIds();
  MxfNode const* pkg = getThisPackage();
  // Track ids are unique only within one package, so equal numbers in two packages must not match.
  if (!pkg || const_cast<MxfTimeTrackNode*>(track)->getPkg() != pkg) return false;
  // With ids 2 and 3 listed, track 3 matches and track 4 does not. Without the item every track of
  // the package matches.
  return !hasTrackIds() || hasTrackId(track->getTrackId());
}

MxfDmSegmentNode* MxfSequenceNode::createDmSegment() {
  auto* s = new MxfDmSegmentNode(this);
  // The constructor does not list the segment. Both the node list and item 0x1001 need the entry,
  // in the same order.
  clips_.push_back(s);
  appendUuidList(0x1001u, s->getInstance());
  return s;
}

MxfDmSegmentNode* MxfSequenceNode::getSegment(unsigned i) {
  return dynamic_cast<MxfDmSegmentNode*>(getTypedClip(DMSegment, i));
}

// ---- package markers ----

MxfPackageMarkerNode::MxfPackageMarkerNode(MxfMaterialPkgNode* parent)
    : MxfSmdNode(parent, NodeIsSmdParent(), PackageMarkerObject, getMapList()) {}

MxfPackageMarkerNode::MxfPackageMarkerNode(MxfNode* parent, MxfNode const& proto)
    : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfPackageMarkerNode::getMapList() {
  // The list stands alone instead of extending the base's, which is why kMarkerRows has its own
  // identifier rows.
  static LocalSetMapList const list(smpte377dms_detail::kMarkerRows, 5);
  return &list;
}

MxfPackageMarkerNode* MxfSmdNode::getPackageMarker(KnownLabel label) {
  UuidPair const* u = refAt(getValue(label), 0);
  // The qualified call reaches the base overload that takes a UUID pair, which the overloads of
  // this class hide.
  return u ? MxfNode::getPackageMarker(*u) : nullptr;
}

MxfPackageMarkerNode* MxfMaterialPkgNode::getPackageMarker() { return MxfSmdNode::getPackageMarker(PackageMarker); }

MxfPackageMarkerNode const* MxfMaterialPkgNode::getPackageMarker() const {
  return const_cast<MxfMaterialPkgNode*>(this)->getPackageMarker();
}

MxfPackageMarkerNode* MxfMaterialPkgNode::addPackageMarker() {
  // The item holds one reference, so a later call makes the package name the newer marker.
  auto* m = new MxfPackageMarkerNode(this);
  set(PackageMarker, m->getInstance());
  return m;
}

void MxfMaterialPkgNode::showStructure(unsigned level) const {
  MxfGenericPkgNode::showStructure(level);
  if (MxfPackageMarkerNode const* m = getPackageMarker()) m->showStructure(level + 1);
}
