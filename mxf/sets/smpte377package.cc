// Material and source packages: their tracks, identity, times, marks and
// timecode, and the source package's essence descriptor.
#include "foundation/messages.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377package_detail {
using M = MxfTypes;

// Links packages to their tracks and descriptor, and copies tracks from source to material
// packages. In a file that was read, crossRef resolves the stored UUIDs into tracks_ and desc_; in
// a new one, createTrack and addSmdChild fill the pointers and the stored items together. Lookups
// then walk the pointers, so a change to one side must be made to the other as well.
M::LocalSetMap const kGenericRows[] = {
    {"instanceUUID", 0x3C0A, M::guid},
    {"packageUMID", 0x4401, M::packageId},
    {"generationUUID", 0x0102, M::genBase},
    {"name", 0x4402, M::PackageName_UTF16},
    {"packageCreateTime", 0x4405, M::createTimeAAF},
    {"packageModTime", 0x4404, M::packageModTime},
    {"tracks", 0x4403, M::tracks},
};
// Tag 0 means that the item has no fixed tag and is reached by its label.
M::LocalSetMap const kMaterialRows[] = {{"packageMarker", 0, M::PackageMarker}};
M::LocalSetMap const kSourceRows[] = {{"descriptor", 0x4701, M::essenceDesc}};
}  // namespace smpte377package_detail

// ---- generic package ----

MxfGenericPkgNode::MxfGenericPkgNode(MxfContentStoreNode* store, KnownLabel key, LocalSetMapList const* list)
    : MxfSmdNode(store, NodeIsSmdParent(), key, list), store_(store) {
  set(0x4405u, Timestamp(Timestamp::Now));
  set(0x4404u, Timestamp(Timestamp::Now));
}

// Stamps no times, unlike the constructor for a new package. The link to the content storage comes
// later, from the crossRef of that storage.
MxfGenericPkgNode::MxfGenericPkgNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfSmdNode(parent, proto, list) {}

MxfTypes::LocalSetMapList const* MxfGenericPkgNode::getMapList() {
  // The row count is given by hand and must follow kGenericRows.
  static LocalSetMapList const list(smpte377package_detail::kGenericRows, 7);
  return &list;
}

void MxfGenericPkgNode::crossRef() {
  setCrossRef();
  // Emptied first, so that a second run does not list a track twice.
  tracks_.clear();
  for (unsigned i = 0; i < getListSize(0x4403u); ++i) {
    MxfNode* n = getNode(0x4403u, i);
    auto* t = dynamic_cast<MxfTimeTrackNode*>(n);
    // References to anything but a track are skipped. A track that is already an ancestor of this
    // package would close a loop, and recursive walks such as showStructure would not end.
    if (!t || t->isSmdAncestorOf(this)) continue;
    tracks_.push_back(t);
    t->setPackage(this);
  }
}

MxfNode* MxfGenericPkgNode::getSmdChild(unsigned i) { return getTrackByIndex(i); }

bool MxfGenericPkgNode::setTimecode(SystemTimecode const& tc) {
  bool all = true;
  // The call stands before "&& all" so that a track which fails does not keep the later ones from
  // being set. A package without tracks answers true.
  for (MxfTimeTrackNode* t : tracks_) all = t->setTimecode(tc) && all;
  return all;
}

MxfTypes::SystemTimecode MxfGenericPkgNode::getSystemTimecode() {
  for (MxfTimeTrackNode* t : tracks_)
    if (t->isTimecodeTrack()) return t->getSystemTimecode();
  return SystemTimecode();
}

void MxfGenericPkgNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  for (MxfTimeTrackNode* t : tracks_) t->showStructure(level + 1);
}

void MxfGenericPkgNode::removeSmdChild(MxfSmdNode* child) {
  MxfSmdNode::removeSmdChild(child);
  // The pointer has to go as well, or lookups would still reach the removed track.
  mxfDropFromList(tracks_, child);
}

// A trackId of 0 asks the partition for the next number; any other value is taken as it is, so the
// caller must keep it unique within the package. Null is returned, with nothing created, when a
// number is needed but no partition is found.
MxfTimeTrackNode* MxfGenericPkgNode::createTrack(KnownLabel kind, int trackId) {
  unsigned id = static_cast<unsigned>(trackId);
  if (!id) {
    MxfPartPackBase* part = MxfPartPackBase::of(*this);
    if (!part) return nullptr;
    id = part->allocTrackId();
  }
  MxfTimeTrackNode* t = new MxfTimeTrackNode(this, kind);
  tracks_.push_back(t);
  // The UUID list is what crossRef reads, so it must name the same tracks in the same order as
  // tracks_.
  appendUuidList(0x4403u, t->getInstance());
  t->setTrackId(id);
  t->setTrackNum(0u);
  return t;
}

MxfTimeTrackNode* MxfGenericPkgNode::getTrackById(unsigned id) {
  for (MxfTimeTrackNode* t : tracks_)
    if (t->getTrackId() == id) return t;
  return nullptr;
}

MxfTimeTrackNode* MxfGenericPkgNode::getTypedTrack(KnownLabel kind, unsigned n) {
  // Only tracks of the right kind count n down. With n = 1 the first match lowers it to 0 and the
  // second is returned.
  for (MxfTimeTrackNode* t : tracks_)
    if (t->getId() == kind && n-- == 0) return t;
  return nullptr;
}

void MxfGenericPkgNode::setPackageUmid(UmidPair const* umid) {
  if (umid) set(0x4401u, *umid);
}

void MxfGenericPkgNode::setPackageUmid(GenericUmid const& umid) { set(0x4401u, UmidPair(getIdRegistry(), umid)); }

MxfTypes::Timestamp MxfGenericPkgNode::getCreateTime() const {
  auto const* t = MxfSmdNode::getTimestamp(0x4405u);
  return t ? t->getValue() : Timestamp();
}

MxfTypes::Timestamp MxfGenericPkgNode::getModTime() const {
  auto const* t = MxfSmdNode::getTimestamp(0x4404u);
  return t ? t->getValue() : Timestamp();
}

void MxfGenericPkgNode::setMark(KnownLabel l, long long v) {
  // A label that is not a mark is ignored without a message.
  if (isMark(l)) set(l, v);
}

void MxfGenericPkgNode::removeMark(KnownLabel l) {
  if (isMark(l)) remove(l);
}

// ---- material package ----

MxfMaterialPkgNode::MxfMaterialPkgNode(MxfContentStoreNode* store)
    : MxfGenericPkgNode(store, MaterialPackage, getMapList()) {}

MxfMaterialPkgNode::MxfMaterialPkgNode(MxfNode* parent, MxfNode const& proto)
    : MxfGenericPkgNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfMaterialPkgNode::getMapList() {
  static LocalSetMapList const* list = MxfGenericPkgNode::getMapList()->append(smpte377package_detail::kMaterialRows, 1);
  return list;
}

// Accepts tracks of source packages only. The new track takes over the source's track number, so
// source track 2 becomes material track 2; a source number of 0 makes createTrack allocate one.
bool MxfMaterialPkgNode::copyFrom(MxfTimeTrackNode* src) {
  if (!src || !src->getPkg() || src->getPkg()->getId() != SourcePackage) return false;
  MxfTimeTrackNode* t = createTrack(static_cast<int>(src->getTrackId()));
  if (!t) return false;
  t->copyFrom(src);
  return true;
}

void MxfMaterialPkgNode::copyFrom(MxfSourcePkgNode* src) {
  if (!src) return;
  for (unsigned i = 0; i < src->getTrackCount(); ++i) copyFrom(src->getTrackByIndex(i));
}

void MxfMaterialPkgNode::copyFromSrcPkgs() {
  if (!store_) return;
  // Adding tracks leaves the store's package list unchanged, so the index stays valid during the
  // loop.
  for (unsigned i = 0; i < store_->getPackageCount(); ++i)
    if (store_->getPackage(i)->getId() == SourcePackage)
      copyFrom(dynamic_cast<MxfSourcePkgNode*>(store_->getPackage(i)));
}

// ---- source package ----

MxfSourcePkgNode::MxfSourcePkgNode(MxfContentStoreNode* store)
    : MxfGenericPkgNode(store, SourcePackage, getMapList()) {}

MxfSourcePkgNode::MxfSourcePkgNode(MxfNode* parent, MxfNode const& proto)
    : MxfGenericPkgNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfSourcePkgNode::getMapList() {
  static LocalSetMapList const* list = MxfGenericPkgNode::getMapList()->append(smpte377package_detail::kSourceRows, 1);
  return list;
}

bool MxfSourcePkgNode::isEssenceDescriptor(KnownLabel l) { return MxfFileDescNode::isDescriptorLabel(l); }

// Asks the descriptor for one that is linked to the track. Without a match, a single descriptor
// serves whatever track was asked for, while a multiple descriptor gives null because none of its
// children can be assumed to fit.
MxfFileDescNode* MxfSourcePkgNode::getTrackDesc(unsigned trackId) {
  auto* d = dynamic_cast<MxfFileDescNode*>(desc_);
  if (!d) return nullptr;
  if (MxfFileDescNode* f = d->getTrackDesc(trackId)) return f;
  if (d->getId() != MultipleDescriptor) return d;
  if (klvDebug.on(4))
    debugMsg("%s:%s: linked track id missing from child descriptors\n", getMoviePath(), d->getAtomPath().get());
  return nullptr;
}

// Resolves the stored UUID within the partition. A missing item or an unresolved UUID gives null
// quietly; a node of the wrong kind is also reported through badReference.
MxfSmdNode* MxfSourcePkgNode::findDescriptor() {
  UuidPair const* u = getUuid(0x4701u);
  if (!u) return nullptr;
  auto* d = dynamic_cast<MxfSmdNode*>(getPartitionNode(*u));
  if (!d) return nullptr;
  if (!isEssenceDescriptor(d->getId())) {
    badReference(*u);
    return nullptr;
  }
  return d;
}

void MxfSourcePkgNode::crossRef() {
  MxfGenericPkgNode::crossRef();
  desc_ = findDescriptor();
  // A descriptor above this package in the tree is dropped, for the same reason as a looping
  // track.
  if (desc_ && !desc_->isSmdAncestorOf(this)) desc_->setSmdParent(this);
  else if (desc_) desc_ = nullptr;
}

void MxfSourcePkgNode::addSmdChild(MxfSmdNode* child) {
  if (!child || !isEssenceDescriptor(child->getId())) return;
  // The item may be present although desc_ is not yet set, so it is looked up before the child is
  // taken as the first descriptor.
  if (!desc_) desc_ = findDescriptor();
  // The first descriptor stays; a later one is only logged and is not recorded.
  if (desc_) {
    debugMsg("addDescriptor: %s:%s dropped descriptor %p\n", getMoviePath(), getAtomPath().get(),
             static_cast<void*>(child));
    return;
  }
  set(0x4701u, child->getInstance());
  desc_ = child;
}

void MxfSourcePkgNode::removeSmdChild(MxfSmdNode* child) {
  MxfGenericPkgNode::removeSmdChild(child);
  // The descriptor item is a plain UUID the base does not walk.
  if (child && child == desc_) {
    // With the item left in place, findDescriptor could bring the removed node back.
    removeTag(0x4701u);
    desc_ = nullptr;
  }
}

// Index 0 belongs to the descriptor even when there is none, so a null there does not mark the end
// of the children. Track 0 is child 1.
MxfNode* MxfSourcePkgNode::getSmdChild(unsigned i) { return i == 0 ? desc_ : getTrackByIndex(i - 1); }

void MxfSourcePkgNode::showStructure(unsigned level) const {
  MxfGenericPkgNode::showStructure(level);
  if (desc_) desc_->showStructure(level + 1);
}
