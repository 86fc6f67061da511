// Navigation from any node to the header-metadata sets: the preface and
// packages of the header metadata, sets of a kind by instance UID, the
// essence container data and descriptor of a stream, the indexer of a
// clip's essence, the material package's timecode track and video rate.
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfrational.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377navsets_detail {
using M = MxfTypes;

// The data definitions whose track rate stands in when the material
// package has no picture track.
bool isRateFallback(M::KnownLabel l) {
  return l == M::kl1207 || l == M::kl1208 || l == M::kl1209 || l == M::dataEssenceTrack ||
         l == M::compoundEssenceTrack;
}
}  // namespace smpte377navsets_detail

// ---- the header metadata ----

MxfPrefaceNode* MxfNode::getPreface() { return dynamic_cast<MxfPrefaceNode*>(getSmdNode(Preface)); }

MxfMaterialPkgNode* MxfNode::getMaterialPkg() {
  MxfPartPackNode* p = getSmdPartition();
  return p ? p->getMaterialPkg() : nullptr;
}

MxfContentStoreNode* MxfNode::getContentStore() {
  MxfPartPackNode* p = getSmdPartition();
  return p ? p->getContentStore() : nullptr;
}

MxfSourcePkgNode* MxfNode::getSourcePkg(UmidPair const* umid) {
  MxfPartPackNode* p = getSmdPartition();
  return p ? p->getSourcePkg(umid) : nullptr;
}

// ---- sets by instance UID ----

MxfIdentNode* MxfNode::getIdent(UuidPair const& id) {
  return dynamic_cast<MxfIdentNode*>(getPartitionNode(Identification, id));
}

MxfContentStoreNode* MxfNode::getContentStore(UuidPair const& id) {
  return dynamic_cast<MxfContentStoreNode*>(getPartitionNode(ContentStorage, id));
}

MxfEsContainerInfoNode* MxfNode::getEsBox(UuidPair const& id) {
  return dynamic_cast<MxfEsContainerInfoNode*>(getPartitionNode(EssenceContainerData, id));
}

MxfMaterialPkgNode* MxfNode::getMaterialPkg(UuidPair const& id) {
  return dynamic_cast<MxfMaterialPkgNode*>(getPartitionNode(MaterialPackage, id));
}

MxfSourcePkgNode* MxfNode::getSourcePkg(UuidPair const& id) {
  return dynamic_cast<MxfSourcePkgNode*>(getPartitionNode(SourcePackage, id));
}

MxfSequenceNode* MxfNode::getSequence(UuidPair const& id) {
  return dynamic_cast<MxfSequenceNode*>(getPartitionNode(Sequence, id));
}

MxfFileDescNode* MxfNode::getFileDesc(UuidPair const& id) {
  if (auto* d = dynamic_cast<MxfFileDescNode*>(getPartitionNode(id))) return d;
  badReference(id);
  return nullptr;
}

MxfTimeTrackNode* MxfNode::getTrack(UuidPair const& id) {
  return dynamic_cast<MxfTimeTrackNode*>(getPartitionNode(id));
}

// ---- streams, descriptors and indexers ----

MxfIndexer* MxfNode::getIndexer(MxfSourceClipNode& clip) {
  UmidPair const* umid = clip.getClipUmid();
  MxfPartPackNode* part = clip.getThisPartition();
  MxfContentStoreNode* store = part ? part->getContentStore() : nullptr;
  MxfEsContainerInfoNode* ecd = umid && store ? store->getEsContainerInfoNode(*umid) : nullptr;
  if (!ecd) return nullptr;
  StreamInstance* stream = ecd->getIndexSid() ? ecd->getIndexSid() : ecd->getBodySid();
  return stream ? ecd->getIndexer(stream) : nullptr;
}

MxfEsContainerInfoNode* MxfNode::getEsContainerInfoNode(StreamInstance* stream) {
  MxfContentStoreNode* store = getContentStore();
  return store ? store->getEsContainerInfoNode(stream) : nullptr;
}

MxfFileDescNode* MxfNode::getDescriptor(StreamInstance* stream) const {
  MxfEsContainerInfoNode const* ecd = getEsContainerInfoNode(stream);
  UmidPair const* umid = ecd ? ecd->getLinkedPackage() : nullptr;
  return umid ? getDescriptor(*umid) : nullptr;
}

MxfFileDescNode* MxfNode::getDescriptor(UmidPair const& umid) const {
  MxfSourcePkgNode const* src = getSourcePkg(&umid);
  return src ? dynamic_cast<MxfFileDescNode*>(src->getDescriptor()) : nullptr;
}

MxfTypes::ULPair const* MxfNode::getGcLabel(UmidPair const& umid) const {
  MxfFileDescNode const* d = getDescriptor(umid);
  return d ? d->getUL(0x3004u) : nullptr;
}

MxfTimeTrackNode* MxfNode::getMaterialTcTrack() {
  MxfMaterialPkgNode* mat = getMaterialPkg();
  for (unsigned i = 0; mat && i < mat->getTrackCount(); ++i)
    if (mat->getTrackByIndex(i)->isTimecodeTrack()) return mat->getTrackByIndex(i);
  return nullptr;
}

MxfTypes::Rational MxfNode::getVideoRate() const {
  MxfMaterialPkgNode* mat = nonConst()->getMaterialPkg();
  if (!mat) return Rational();
  MxfTimeTrackNode* fallback = nullptr;
  for (unsigned i = 0; i < mat->getTrackCount(); ++i) {
    MxfTimeTrackNode* t = mat->getTrackByIndex(i);
    KnownLabel def = t->getDataDef();
    if (def == pictEssenceTrack) return t->getEditRate();
    if (smpte377navsets_detail::isRateFallback(def)) fallback = t;
  }
  return fallback ? fallback->getEditRate() : Rational();
}

