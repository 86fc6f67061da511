// The node factory: the class of every KLV item, chosen by its key's
// dictionary label and, for keys the table does not name, by the
// structure of the key itself.
//
// The first essence or system element of a partition that carries a body
// stream starts the partition's generic container, which stands for the
// whole run of essence up to the next partition. Elements met anywhere
// else are preserved items: their bytes are carried as they are.
#include "mxf/index/smpte377factory.h"

#include "foundation/messages.h"
#include "mxf/gc/mxfpartitiongc.h"
#include "mxf/values/mxfnode.h"
#include "mxf/gc/mxfesfiller.h"
#include "mxf/index/mxfgcreader.h"
#include "mxf/gc/mxfsysitem.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/sets/smpte377locator.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377preserved.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377factory_detail {

constexpr unsigned kKlvErrors = 4;

// The labels of essence and system elements that a container holds.
bool isElementLabel(MxfTypes::KnownLabel id) {
  return (id >= MxfTypes::cpVideoEsElem && id <= MxfTypes::cpSysMetaSet) || id == MxfTypes::gcSysMetaSet;
}

bool isPlainSetLabel(MxfTypes::KnownLabel id) {
  return id == MxfTypes::EssenceContainerData || id == MxfTypes::DMSegment ||
         (id >= MxfTypes::PackageMarkerObject && id <= MxfTypes::TextLocator && id != MxfTypes::waveUnkChunk) ||
         id == MxfTypes::smpteDmsSet || id == MxfTypes::vxDmsSet;
}

// A standard key of a local set with 2-byte tags and 2-byte lengths.
bool isDarkSetKey(SmpteTypes::UL const& ul) {
  return ul.isStandardKlv() && ul.octet(4) == 0x02 && ul.octet(5) == 0x53 && ul.octet(6) == 0x01;
}

bool isFillLabel(MxfTypes::KnownLabel id) { return id == MxfTypes::fillerDataV2 || id == MxfTypes::fillerDataV1; }

// A partition with a body stream and no container yet.
bool startsContainer(MxfNode* parent) {
  auto* part = dynamic_cast<MxfPartPackNode*>(parent);
  return part && part->getBodySid() && !getPartitionGc(*part);
}

void logInvalidUl(MxfNode const* place, MxfNode const& probe) {
  if (!klvDebug.on(kKlvErrors)) return;
  debugMsg("%s: invalid UL=%s @%lld\n", place ? place->getMoviePath() : "", probe.getUL()->toString().get(),
           static_cast<long long>(probe.getFileOffset()));
}

}  // namespace smpte377factory_detail

MxfNode* MxfNodeFactory::createActual(MxfNode const& probe, MxfNode* parent) {
  using namespace smpte377factory_detail;
  KnownLabel id = probe.getId();
  switch (id) {
  case headerPart:
  case bodyPart:
  case footerPart: return new MxfPartPackNode(parent, probe);
  case randomIndex: return new MxfRandomIdxNode(parent, probe);
  case PrimerPack: return new MxfPrimerPackNode(parent, probe);
  case Preface: return new MxfPrefaceNode(parent, probe);
  case Identification: return new MxfIdentNode(parent, probe);
  case ContentStorage: return new MxfContentStoreNode(parent, probe);
  case MaterialPackage: return new MxfMaterialPkgNode(parent, probe);
  case SourcePackage: return new MxfSourcePkgNode(parent, probe);
  case TimeTrack:
  case EventTrack:
  case StaticTrack: return new MxfTimeTrackNode(parent, probe);
  case Sequence: return new MxfSequenceNode(parent, probe);
  case SourceClip: return new MxfSourceClipNode(parent, probe);
  case Timecode: return new MxfTcClipNode(parent, probe);
  case MultipleDescriptor: return new MxfMultiDescNode(parent, probe);
  case NetworkLocator: return new MxfNetworkLocatorNode(parent, probe);
  case TextLocator: return new MxfTextLocatorNode(parent, probe);
  case DMSegment: return new MxfDmSegmentNode(parent, probe);
  case PackageMarkerObject: return new MxfPackageMarkerNode(parent, probe);
  case smpteDmsSet:
  case vxDmsSet: return new MxfDmsNode(parent, probe);
  case EssenceContainerData: return new MxfEsContainerInfoNode(parent, probe);
  case indexTable:
  case kl62: return new MxfIndexTableNode(parent, probe);
  default: break;
  }
  // Fill items: growable in a partition, of fixed size elsewhere.
  if (isFillLabel(id)) {
    if (parent && parent->isPartition()) return new MxfDynFillerNode(parent, probe);
    return new MxfFillerNode(parent, probe);
  }
  // Essence descriptors and sub-descriptors.
  if (MxfNode* desc = MxfFileDescNode::createActual(id, parent, probe)) return desc;
  // A structural or descriptive set of a kind that no class above takes
  // is decoded and written back as a plain set, its references followed.
  if (isPlainSetLabel(id)) return new MxfSmdNode(parent, probe, MxfSmdNode::getMapList());
  // The first item of a container starts it, even a system item coded as
  // a local set (the generic container's system metadata set).
  if (probe.isEsContainerElem() && startsContainer(parent)) return new MxfGcReaderNode(parent, probe);
  // A local set that no class takes.
  if (isDarkSetKey(*probe.getUL())) return new MxfDarkSetNode(parent, probe);
  if (isElementLabel(id) || probe.getUL()->isStandardKlv()) return new MxfPreservedNode(parent, probe);
  logInvalidUl(parent, probe);
  return new MxfBadULNode(parent, probe);
}

MxfNode* MxfNodeFactory::createActualEsElem(MxfNode const& probe, MxfGcNode* container) {
  using namespace smpte377factory_detail;
  KnownLabel id = probe.getId();
  switch (id) {
  case cpAudioEsElem: return new MxfCpAudioEsElemNode(container, probe);
  case cpSysMetaPack: return new MxfCpSysMetadataPack(container, probe);
  case cpSysMetaSet: return new MxfCpSysMetaSetNode(container, probe);
  case gcSysMetaSet: return new MxfGcSysMetaSetNode(container, probe);
  default: break;
  }
  if (isElementLabel(id)) return new MxfContentElemNode(container, probe);
  if (isFillLabel(id)) return new MxfEsFillerNode(container, probe);
  logInvalidUl(container, probe);
  return nullptr;
}
