// The file descriptor and the multiple descriptor, and the choice of a
// descriptor's class by its key.
#include "foundation/messages.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"

namespace smpte377desc_detail {
using M = MxfTypes;
// Debug channel that must be on for the reports about several network locators and about a linked
// track id on a multiple descriptor.
constexpr unsigned kKlvErrors = 4;

// Each row gives a name, the local tag and the value type. The row count is passed by hand in
// getMapList, so a new row needs that number raised too.
M::LocalSetMap const kFileRows[] = {
    {"linkedTrack", 0x3006, M::essenceTrackId}, {"sampleRate", 0x3001, M::sampleRate},
    {"containerLen", 0x3002, M::length},        {"esnceContainer", 0x3004, M::essenceFormat},
    {"codec", 0x3005, M::codecDef},             {"locator", 0x2F01, M::essenceLoc},
};
M::LocalSetMap const kMultiRows[] = {{"subDesc", 0x3F01, M::fileDesc}};

// Decides in crossRef and addSmdChild which nodes count as locators.
bool isLocator(M::KnownLabel l) { return l == M::NetworkLocator || l == M::TextLocator; }
bool isSubDescriptor(M::KnownLabel l) { return l == M::Jpeg2000SubDescriptor || l == M::AvcSubDescriptor; }
}  // namespace smpte377desc_detail

// ---- file descriptor ----

MxfFileDescNode::MxfFileDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfSmdNode(parent, NodeIsSmdParent(), key, list, false) {
  // The parent takes the descriptor as one.
  if (parent) parent->addSmdChild(this);
}

MxfFileDescNode::MxfFileDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfSmdNode(parent, proto, list) {}

MxfTypes::LocalSetMapList const* MxfFileDescNode::getMapList() {
  // Built once, on the first call, by extending the parent class's list, and then shared by every
  // later caller.
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377desc_detail::kFileRows, 6);
  return list;
}

// Picks the class by id alone and builds it from proto under parent. An id without a class here
// gives null, which the caller has to expect.
MxfNode* MxfFileDescNode::createActual(KnownLabel id, MxfNode* parent, MxfNode const& proto) {
  switch (id) {
    case FileDescriptor: return new MxfFileDescNode(parent, proto);
    case GenericPictureEssenceDescriptor: return new MxfPictDescNode(parent, proto);
    case CDCIEssenceDescriptor: return new MxfYcDescNode(parent, proto);
    case MpegEssenceDescriptor: return new MxfMpegDescNode(parent, proto);
    case RGBAEssenceDescriptor: return new MxfRgbaDescNode(parent, proto);
    case GenericSoundEssenceDescriptor: return new MxfSoundDescNode(parent, proto);
    case aesEssence: return new MxfAesDescNode(parent, proto);
    case waveEssence: return new MxfWaveDescNode(parent, proto);
    case mpegAudioEssence: return new MxfMpegAudioDescNode(parent, proto);
    case wavePhysical: return new MxfWavPhysicalDescNode(parent, proto);
    case GenericDataEssenceDescriptor: return new MxfDataDescNode(parent, proto);
    case VbiDataDescriptor:
    case AncPacketDataDescriptor: return new Mxf436mDescNode(parent, proto);
    case MultipleDescriptor: return new MxfMultiDescNode(parent, proto);
    case Jpeg2000SubDescriptor: return new MxfJpeg2000SubDescNode(parent, proto);
    case AvcSubDescriptor: return new MxfAvcSubDescNode(parent, proto);
    default: return nullptr;
  }
}

bool MxfFileDescNode::isDescriptorLabel(KnownLabel l) {
  // A range test on the order of the enumerators: a label added between the two ends counts as a
  // descriptor unless it is excluded by name, as waveUnkChunk is.
  return l >= FileDescriptor && l <= MultipleDescriptor && l != waveUnkChunk;
}

MxfFileDescNode* MxfFileDescNode::getTrackDesc(unsigned trackId) {
  // The presence test comes first, so a descriptor without a linked track id matches no track, not
  // even track 0.
  return hasLinkedTrackId() && getLinkedTrackId() == trackId ? this : nullptr;
}

void MxfFileDescNode::setEsContainer(ULPair const& label) {
  set(0x3004u, label);
  // The label is also entered in the container map of the partition this node belongs to, if there
  // is one, so that both name the same containers.
  if (MxfPartPackBase* part = MxfPartPackBase::of(*this)) part->addContainerMap(label);
  // A multiple descriptor above has to sum up its children's containers, so the label is handed up
  // and merged there.
  if (auto* multi = dynamic_cast<MxfMultiDescNode*>(getSmdParent())) multi->setEsContainer(label);
}

void MxfFileDescNode::crossRef() {
  setCrossRef();
  // Both lists are rebuilt from the stored references, so running crossRef again does not enter a
  // child twice.
  locators_.clear();
  subDescs_.clear();
  int network = 0;
  for (unsigned i = 0; i < getListSize(0x2F01u); ++i) {
    auto* loc = dynamic_cast<MxfSmdNode*>(getNode(0x2F01u, i));
    // References that resolve to nothing or to another kind of node are skipped. So is a node that
    // already stands above this one, since adopting it would close a loop in the tree.
    if (!loc || !smpte377desc_detail::isLocator(loc->getId()) || loc->isSmdAncestorOf(this)) continue;
    locators_.push_back(loc);
    loc->setSmdParent(this);
    if (loc->getId() == NetworkLocator) ++network;
  }
  if (network > 1 && klvDebug.on(smpte377desc_detail::kKlvErrors))
    debugMsg("%s: desciptor has %d network locators: %s\n", getMoviePath(), network, toString().get());
  for (unsigned i = 0; i < getListSize(essenceSubDesc); ++i) {
    auto* sub = dynamic_cast<MxfSmdNode*>(getNode(essenceSubDesc, i));
    if (!sub || sub->isSmdAncestorOf(this)) continue;
    subDescs_.push_back(sub);
    sub->setSmdParent(this);
  }
}

// A child is recorded twice: as a pointer for use in memory, and by its instance id in the set's
// reference list, from which crossRef can find it again.
void MxfFileDescNode::addSmdChild(MxfSmdNode* child) {
  if (!child) return;
  if (smpte377desc_detail::isLocator(child->getId())) {
    locators_.push_back(child);
    appendUuidList(0x2F01u, child->getInstance());
  } else if (smpte377desc_detail::isSubDescriptor(child->getId())) {
    subDescs_.push_back(child);
    appendUuidList(essenceSubDesc, child->getInstance());
  } else {
    debugMsg("addSmdChild: %s:%s unexpected node %p\n", getMoviePath(), getAtomPath().get(), static_cast<void*>(child));
  }
}

void MxfFileDescNode::removeSmdChild(MxfSmdNode* child) {
  MxfSmdNode::removeSmdChild(child);
  // The child's label is not consulted; it is simply dropped from both lists.
  mxfDropFromList(locators_, child);
  mxfDropFromList(subDescs_, child);
}

// Locators are numbered first, then sub-descriptors. With 2 locators and 3 sub-descriptors, index
// 3 becomes 1 and gives the second sub-descriptor, and index 5 gives null.
MxfNode* MxfFileDescNode::getSmdChild(unsigned i) {
  if (i < locators_.size()) return locators_[i];
  i -= static_cast<unsigned>(locators_.size());
  return i < subDescs_.size() ? subDescs_[i] : nullptr;
}

MxfSmdNode* MxfFileDescNode::getSubDesc(KnownLabel key, unsigned n) {
  for (MxfSmdNode* s : subDescs_)
    if (s->getId() == key && n-- == 0) return s;
  return nullptr;
}

unsigned MxfFileDescNode::indexOf() const {
  auto const* multi = dynamic_cast<MxfMultiDescNode const*>(getSmdParent());
  // Also 0 without a multiple descriptor above, so 0 does not tell a lone descriptor from a first
  // child.
  return multi ? multi->indexOf(this) : 0;
}

void MxfFileDescNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  for (MxfSmdNode* s : subDescs_) s->showStructure(level + 1);
  for (MxfSmdNode* l : locators_) l->showStructure(level + 1);
}

// ---- multiple descriptor ----

MxfMultiDescNode::MxfMultiDescNode(MxfSourcePkgNode* parent)
    : MxfFileDescNode(parent, MultipleDescriptor, getMapList()) {}

MxfMultiDescNode::MxfMultiDescNode(MxfNode* parent, MxfNode const& proto)
    : MxfFileDescNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfMultiDescNode::getMapList() {
  static LocalSetMapList const* list = MxfFileDescNode::getMapList()->append(smpte377desc_detail::kMultiRows, 1);
  return list;
}

void MxfMultiDescNode::crossRef() {
  setCrossRef();
  descs_.clear();
  for (unsigned i = 0; i < getListSize(0x3F01u); ++i) {
    auto* d = dynamic_cast<MxfFileDescNode*>(getNode(0x3F01u, i));
    // Unresolved references leave no gap: if the second of three is missing, the third descriptor
    // gets index 1, which is what indexOf and getSmdChild then count by.
    if (!d) continue;
    if (d == this) {
      debugMsg("crossRef: %s:%s has a reference to itself\n", getMoviePath(), getAtomPath().get());
      continue;
    }
    // A descriptor that already holds this one (directly or further up)
    // would make the search and the structure dump go round for ever.
    if (d->isSmdAncestorOf(this)) continue;
    descs_.push_back(d);
    d->setSmdParent(this);
  }
}

MxfFileDescNode* MxfMultiDescNode::getTrackDesc(unsigned trackId) {
  if (klvDebug.on(smpte377desc_detail::kKlvErrors) && hasLinkedTrackId())
    debugMsg("%s:%s: should not have linked track id (377M, D.5)\n", getMoviePath(), getAtomPath().get());
  // Set while a search runs through this node. Should the descent come back here, it gets null
  // instead of recursing without end.
  if (busy_) return nullptr;
  busy_ = true;
  MxfFileDescNode* found = nullptr;
  for (MxfFileDescNode* d : descs_)
    if ((found = d->getTrackDesc(trackId))) break;
  // Cleared on a hit as well as on a miss, which is why the loop breaks instead of returning. A
  // flag left set would make every later search here fail.
  busy_ = false;
  return found;
}

// Merges the children's labels. The first label A is taken over, another A changes nothing, a
// differing B turns the value into genericMap, and from then on it stays. Writing through the base
// version also updates the partition and any multiple descriptor further up.
void MxfMultiDescNode::setEsContainer(ULPair const& label) {
  ULPair const* own = getUL(0x3004u);
  if (!own) MxfFileDescNode::setEsContainer(label);
  else if (*own != label && own->getId() != genericMap)
    MxfFileDescNode::setEsContainer(ULPair(genericMap));
}

void MxfMultiDescNode::addSmdChild(MxfSmdNode* child) {
  // A new descriptor arrives here from the body of its MxfFileDescNode constructor. The cast
  // succeeds because that class is already in place by then; a call from a base class constructor
  // would be refused as unexpected.
  auto* d = dynamic_cast<MxfFileDescNode*>(child);
  if (!d || !isDescriptorLabel(child->getId())) {
    debugMsg("addSmdChild: %s:%s unexpected node %p\n", getMoviePath(), getAtomPath().get(), static_cast<void*>(child));
    return;
  }
  descs_.push_back(d);
  appendUuidList(0x3F01u, child->getInstance());
}

void MxfMultiDescNode::removeSmdChild(MxfSmdNode* child) {
  MxfFileDescNode::removeSmdChild(child);
  mxfDropFromList(descs_, child);
}

MxfNode* MxfMultiDescNode::getSmdChild(unsigned i) {
  if (i < descs_.size()) return descs_[i];
  // Indexes past the descriptors go on into the base class's children: with 2 descriptors, index 2
  // is the base's child 0.
  return MxfFileDescNode::getSmdChild(i - static_cast<unsigned>(descs_.size()));
}

unsigned MxfMultiDescNode::indexOf(MxfFileDescNode const* d) const {
  for (unsigned i = 0; i < descs_.size(); ++i)
    if (descs_[i] == d) return i;
  // An unknown descriptor gives 0 too, the same answer as the first one.
  return 0;
}

void MxfMultiDescNode::showStructure(unsigned level) const {
  MxfFileDescNode::showStructure(level);
  // Shares the flag with getTrackDesc. The node's own part is already shown by now, so a repeated
  // visit prints that much but does not descend again.
  if (busy_) return;
  busy_ = true;
  for (MxfFileDescNode* d : descs_) d->showStructure(level + 1);
  busy_ = false;
}
