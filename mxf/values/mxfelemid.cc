// Element identifiers handed out per file, and the element placement
// notice.
#include "mxf/values/mxfelemid.h"

#include "foundation/formatstr.h"
#include "mxf/klv/mxfklv.h"

MxfTypes::ElemId::ElemId(SystemSchemeId scheme, int elemId, unsigned number) {
  if (scheme == cpScheme1) setCpSystemId(elemId, number);
  else if (scheme == gcScheme1) setGcSystemId(elemId, number);
}

// The new element's number is how many of its item type came before it, and its count includes
// itself. A second element of a type gets n = 2, so count 2 and number 1, and the first one's
// count is raised to 2.
MxfElemIdInfo* MxfElemIdSet::registerId(GcItemType item, EssenceElemType clipType, EssenceElemType frameType) {
  unsigned n = 1;
  for (auto const& i : infos_)
    if (i->getId().getItemType() == item) ++n;
  // A 256th element would wrap the one-octet count and number.
  if (n > kMaxPerItemType) return nullptr;
  // Elements registered earlier lose their clip-wrapped type code once another joins them. This
  // follows the limit test, so a refused registration changes no identifier.
  for (auto const& i : infos_) {
    i->setFrameWrap();
    if (n > 1 && i->getId().getItemType() == item) i->setCount(n);
  }
  infos_.emplace_back(new MxfElemIdInfo(item, clipType, frameType, static_cast<uint8_t>(n - 1)));
  MxfElemIdInfo* info = infos_.back().get();
  // Only a lone element with a nonzero clip type keeps the clip-wrapped code that its constructor
  // stored.
  if (clipType == 0 || infos_.size() >= 2) {
    info->setFrameWrap();
    wrap_ = frameWrap;
  } else {
    wrap_ = clipWrap;
  }
  return info;
}

// Items are numbered from 0 within one element id, and the set keeps to a single system scheme.
// setFrameWrap passes over system items, so here it alters essence elements only.
MxfElemIdInfo* MxfElemIdSet::registerSysId(int elemId, SystemSchemeId scheme) {
  unsigned n = 1;
  for (auto const& i : infos_) {
    i->setFrameWrap();
    ElemId const& id = i->getId();
    if (!id.isSystemElem()) continue;
    if (id.getSysSchemeId() != scheme) return nullptr;
    // The mask matches the single octet an id stores, so 0x101 counts together with 0x01.
    if (id.getControlId() == static_cast<unsigned>(elemId & 0xFF)) ++n;
  }
  if (n > kMaxPerItemType) return nullptr;
  infos_.emplace_back(new MxfElemIdInfo(scheme, elemId, n - 1));
  wrap_ = infos_.size() > 1 ? frameWrap : clipWrap;
  return infos_.back().get();
}

MxfElemIdInfo* MxfElemIdSet::registerIdVerbatim(MxfElemIdInfo* info) {
  // Ownership is taken before the duplicate search, so the early return deletes info.
  std::unique_ptr<MxfElemIdInfo> held(info);
  if (!info) return nullptr;
  // Equality ignores the number of CP system items, so one that differs only in its number is
  // refused as a duplicate.
  for (auto const& i : infos_)
    if (i->getId() == info->getId()) return nullptr;
  infos_.push_back(std::move(held));
  wrap_ = frameWrap;
  return info;
}

// Reaches only the identifiers registered so far. On an empty set it does not last: registering
// one element with a clip type sets wrap_ back to clipWrap.
void MxfElemIdSet::forceFrameWrap() {
  wrap_ = frameWrap;
  for (auto const& i : infos_) i->setFrameWrap();
}

AutoPtr<char> MxfTypes::GcOffsetEvent::toString() const {
  return FormatStr("gc(%p),foff=%llu,sz=%u+%u,e=%llu/%u,n=%u", static_cast<void*>(node_), fileOffset_, klSize_,
                   valueSize_, editUnit_, elemIndex_, sampleCount_)
      .releaseString();
}

// A KLV key's last four octets from an element id: the id's, as the KLV
// floor below knows ids only by name.
void MxfTypes::ElemId::writeKey(MxfKlv& klv) const {
  for (unsigned i = 0; i < 4; ++i) klv.setOctet(12 + i, octets[i]);
}
