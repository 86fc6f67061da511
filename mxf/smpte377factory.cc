// The node factory: the class of every KLV item, chosen by its key's
// dictionary label and, for keys the table does not name, by the
// structure of the key itself.
//
// Classes that later parts of the library bring (header-metadata sets,
// fillers, index table segments, dark sets, and the generic-container
// elements) are made as preserved items until then:
// their bytes are carried as they are and the file still parses item by
// item.
#include "foundation/messages.h"
#include "mxf/container.h"
#include "mxf/mxfnode.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377preserved.h"
#include "mxf/smpte377primer.h"
#include "mxf/smpte377rip.h"

namespace smpte377factory_detail {

constexpr unsigned kKlvErrors = 4;

// The labels of essence and system elements that a container holds.
bool isElementLabel(MxfTypes::KnownLabel id) {
  return (id >= MxfTypes::cpVideoEsElem && id <= MxfTypes::cpSysMetaSet) || id == MxfTypes::gcSysMetaSet;
}

bool isFillLabel(MxfTypes::KnownLabel id) { return id == MxfTypes::fillerDataV2 || id == MxfTypes::fillerDataV1; }

void logInvalidUl(MxfNode const* place, MxfNode const& probe) {
  if (!klvDebug.on(kKlvErrors)) return;
  debugMsg("%s: invalid UL=%s @%lld\n", place ? place->getMoviePath() : "", probe.getUL()->toString().get(),
           static_cast<long long>(probe.getFileOffset()));
}

}  // namespace smpte377factory_detail

MxfNode* MxfNode::createActual(MxfNode* parent) const {
  using namespace smpte377factory_detail;
  KnownLabel id = getId();
  switch (id) {
  case headerPart:
  case bodyPart:
  case footerPart: return new MxfPartPackNode(parent, *this);
  case randomIndex: return new MxfRandomIdxNode(parent, *this);
  case PrimerPack: return new MxfPrimerPackNode(parent, *this);
  default: break;
  }
  // The header-metadata and dark sets, index table segments, elements and
  // fill items keep their bytes until their classes are part of the tree.
  if (isElementLabel(id) || isFillLabel(id) || getUL()->isStandardKlv()) return new MxfPreservedNode(parent, *this);
  logInvalidUl(parent, *this);
  return new MxfBadULNode(parent, *this);
}

MxfNode* MxfNode::createActualEsElem(MxfGcNode* container) const {
  using namespace smpte377factory_detail;
  KnownLabel id = getId();
  if (isElementLabel(id) || isFillLabel(id)) return new MxfPreservedNode(container, *this);
  logInvalidUl(container, *this);
  return nullptr;
}
