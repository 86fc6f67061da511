// The tree's answers to a node's reach into the header-metadata sets: the
// preface and packages of the header metadata, sets of a kind by instance
// UID, the essence container data and descriptor of a stream, the indexer
// of a clip's essence, the material package's timecode track and video
// rate.
#include "mxf/values/mxfnode.h"
#include "mxf/tree/mxfnodeanswers.h"
#include "mxf/values/mxfrational.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377navsets_detail {
using M = MxfTypes;

// The data definitions whose track rate stands in when the material
// package has no picture track.
bool isRateFallback(M::KnownLabel l) {
  // The labels are weighed equally here; when several tracks match, videoRate decides between them
  // by their order.
  return l == M::kl1207 || l == M::kl1208 || l == M::kl1209 || l == M::dataEssenceTrack ||
         l == M::compoundEssenceTrack;
}
}  // namespace smpte377navsets_detail

// ---- the header metadata ----

MxfPrefaceNode* mxfnodeanswers::preface(MxfNode& n) {
  // The cast turns both a missing preface and a node of another class into null, so callers have
  // one case to test.
  return dynamic_cast<MxfPrefaceNode*>(n.getSmdNode(MxfTypes::Preface));
}

MxfMaterialPkgNode* mxfnodeanswers::materialPkg(MxfNode& n) {
  // A node outside any partition gets null here, the same answer as a partition without a material
  // package.
  MxfPartPackNode* p = n.getSmdPartition();
  return p ? p->getMaterialPkg() : nullptr;
}

MxfContentStoreNode* mxfnodeanswers::contentStore(MxfNode& n) {
  MxfPartPackNode* p = n.getSmdPartition();
  return p ? p->getContentStore() : nullptr;
}

// The pointer goes on to the partition unchanged, null included, so what a null UMID selects is
// decided there and not here.
MxfSourcePkgNode* mxfnodeanswers::sourcePkg(MxfNode& n, UmidPair const* umid) {
  MxfPartPackNode* p = n.getSmdPartition();
  return p ? p->getSourcePkg(umid) : nullptr;
}

// ---- sets by instance UID ----

MxfIdentNode* mxfnodeanswers::ident(MxfNode& n, UuidPair const& id) {
  // The lookup is given the kind as well as the UID, and the cast then settles the class. A miss
  // gives null and is not reported, unlike in fileDesc and packageMarker.
  return dynamic_cast<MxfIdentNode*>(n.getPartitionNode(MxfTypes::Identification, id));
}

MxfContentStoreNode* mxfnodeanswers::contentStoreById(MxfNode& n, UuidPair const& id) {
  return dynamic_cast<MxfContentStoreNode*>(n.getPartitionNode(MxfTypes::ContentStorage, id));
}

MxfEsContainerInfoNode* mxfnodeanswers::esBox(MxfNode& n, UuidPair const& id) {
  return dynamic_cast<MxfEsContainerInfoNode*>(n.getPartitionNode(MxfTypes::EssenceContainerData, id));
}

MxfMaterialPkgNode* mxfnodeanswers::materialPkgById(MxfNode& n, UuidPair const& id) {
  return dynamic_cast<MxfMaterialPkgNode*>(n.getPartitionNode(MxfTypes::MaterialPackage, id));
}

MxfSourcePkgNode* mxfnodeanswers::sourcePkgById(MxfNode& n, UuidPair const& id) {
  return dynamic_cast<MxfSourcePkgNode*>(n.getPartitionNode(MxfTypes::SourcePackage, id));
}

MxfSequenceNode* mxfnodeanswers::sequence(MxfNode& n, UuidPair const& id) {
  return dynamic_cast<MxfSequenceNode*>(n.getPartitionNode(MxfTypes::Sequence, id));
}

MxfFileDescNode* mxfnodeanswers::fileDesc(MxfNode& n, UuidPair const& id) {
  // No kind is passed, since a descriptor may be of any class derived from MxfFileDescNode; the
  // cast alone decides. A UID that finds nothing and one that finds another sort of set both end
  // in badReference and null.
  if (auto* d = dynamic_cast<MxfFileDescNode*>(n.getPartitionNode(id))) return d;
  n.badReference(id);
  return nullptr;
}

MxfTimeTrackNode* mxfnodeanswers::track(MxfNode& n, UuidPair const& id) {
  // Searches by UID alone as fileDesc does, but a miss stays silent, so a caller for whom it is an
  // error must report it.
  return dynamic_cast<MxfTimeTrackNode*>(n.getPartitionNode(id));
}

MxfPackageMarkerNode* mxfnodeanswers::packageMarker(MxfNode& n, UuidPair const& id) {
  MxfNode* m = n.getPartitionNode(id);
  // The cast also fails on a null m, so one test covers both the unknown UID and the set of the
  // wrong class.
  if (auto* marker = dynamic_cast<MxfPackageMarkerNode*>(m)) return marker;
  n.badReference(id);
  return nullptr;
}

// ---- streams, descriptors and indexers ----

MxfIndexer* mxfnodeanswers::indexerOfClip(MxfNode&, MxfSourceClipNode& clip) {
  // The answer rests on the clip alone: its UMID picks the essence container data from the content
  // store of the clip's own partition, and that set names the stream. The node argument is not
  // used.
  UmidPair const* umid = clip.getClipUmid();
  MxfPartPackNode* part = clip.getThisPartition();
  MxfContentStoreNode* store = part ? part->getContentStore() : nullptr;
  MxfEsContainerInfoNode* ecd = umid && store ? store->getEsContainerInfoNode(*umid) : nullptr;
  if (!ecd) return nullptr;
  // The index stream is preferred and the body stream is the fallback, so a clip whose container
  // data names no index stream can still reach an indexer.
  StreamInstance* stream = ecd->getIndexSid() ? ecd->getIndexSid() : ecd->getBodySid();
  return stream ? ecd->getIndexer(stream) : nullptr;
}

MxfEsContainerInfoNode* mxfnodeanswers::esContainerInfoNode(MxfNode& n, StreamInstance* stream) {
  MxfContentStoreNode* store = contentStore(n);
  return store ? store->getEsContainerInfoNode(stream) : nullptr;
}

MxfFileDescNode* mxfnodeanswers::descriptorOfStream(MxfNode const& n, StreamInstance* stream) {
  // Goes from the stream to its essence container data, from there to the UMID of the linked
  // package, and leaves the rest to descriptorOfPackage. A break at either step gives null.
  MxfEsContainerInfoNode const* ecd = esContainerInfoNode(*n.nonConst(), stream);
  UmidPair const* umid = ecd ? ecd->getLinkedPackage() : nullptr;
  return umid ? descriptorOfPackage(n, *umid) : nullptr;
}

MxfFileDescNode* mxfnodeanswers::descriptorOfPackage(MxfNode const& n, UmidPair const& umid) {
  MxfSourcePkgNode const* src = sourcePkg(*n.nonConst(), &umid);
  // A source package whose descriptor is not a file descriptor answers null, just as one without a
  // descriptor does.
  return src ? dynamic_cast<MxfFileDescNode*>(src->getDescriptor()) : nullptr;
}

MxfTypes::ULPair const* mxfnodeanswers::gcLabel(MxfNode const& n, UmidPair const& umid) {
  MxfFileDescNode const* d = descriptorOfPackage(n, umid);
  return d ? d->getUL(0x3004u) : nullptr;
}

MxfTimeTrackNode* mxfnodeanswers::materialTcTrack(MxfNode& n) {
  MxfMaterialPkgNode* mat = materialPkg(n);
  // The test of mat sits in the loop condition, so a missing material package skips the loop and
  // falls through to null. The first timecode track in track order wins.
  for (unsigned i = 0; mat && i < mat->getTrackCount(); ++i)
    if (mat->getTrackByIndex(i)->isTimecodeTrack()) return mat->getTrackByIndex(i);
  return nullptr;
}

MxfTypes::Rational mxfnodeanswers::videoRate(MxfNode const& n) {
  MxfMaterialPkgNode* mat = materialPkg(*n.nonConst());
  if (!mat) return MxfTypes::Rational();
  MxfTimeTrackNode* fallback = nullptr;
  // A picture track ends the search at once, wherever it stands. The other accepted tracks only
  // replace fallback, so without a picture track the last of them counts: with fallback tracks at
  // index 1 and 2, the rate comes from index 2.
  for (unsigned i = 0; i < mat->getTrackCount(); ++i) {
    MxfTimeTrackNode* t = mat->getTrackByIndex(i);
    MxfTypes::KnownLabel def = t->getDataDef();
    if (def == MxfTypes::pictEssenceTrack) return t->getEditRate();
    if (smpte377navsets_detail::isRateFallback(def)) fallback = t;
  }
  // A default-constructed rate means no usable track, the same answer as for a missing material
  // package.
  return fallback ? fallback->getEditRate() : MxfTypes::Rational();
}

