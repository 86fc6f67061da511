// The essence container data set, and the content storage's and preface's
// operations that make and find such sets.
#include "mxf/sets/smpte377esdata.h"

#include "foundation/messages.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377esdata_detail {
using M = MxfTypes;

M::LocalSetMap const kRows[] = {
    {"instanceUUID", 0x3C0A, M::guid},        {"linkedPackage", 0x2701, M::assocPkg},
    {"generationUUID", 0x0102, M::genBase},   {"indexSID", 0x3F06, M::indexStreamID},
    {"bodySID", 0x3F07, M::essenceStreamID},
};

// These tags must agree with kRows and with the getters in the header, which spell out the same
// numbers.
constexpr unsigned kLinkedPackage = 0x2701;
constexpr unsigned kIndexSid = 0x3F06;
constexpr unsigned kBodySid = 0x3F07;
// An item of the content storage, not of this set: its list of essence container data sets.
constexpr unsigned kEssenceData = 0x1902;

// Logs and answers null when the preface has no content storage.
MxfContentStoreNode* storeOrWarn(MxfContentStoreNode* store) {
  if (!store) warningMsg("MxfPrefaceNode: error: content=0\n");
  return store;
}
}  // namespace smpte377esdata_detail

// ---- essence container data ----

MxfEsContainerInfoNode::MxfEsContainerInfoNode(MxfContentStoreNode* store)
    : MxfSmdNode(store, NodeIsSmdParent(), EssenceContainerData, getMapList()), store_(store) {}

// A set that is read starts with store_ null. Until setContentStore is called, getSmdParent falls
// back to the base's answer and getPackageDuration gives 0.
MxfEsContainerInfoNode::MxfEsContainerInfoNode(MxfNode* parent, MxfNode const& proto)
    : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfEsContainerInfoNode::getMapList() {
  static LocalSetMapList const list(smpte377esdata_detail::kRows, 5);
  return &list;
}

MxfNode* MxfEsContainerInfoNode::getSmdParent() {
  return store_ ? static_cast<MxfNode*>(store_) : MxfSmdNode::getSmdParent();
}

void MxfEsContainerInfoNode::crossRef() {
  setCrossRef();
  addContainerInfo(*this);
}

void MxfEsContainerInfoNode::setSid(KnownLabel kind, StreamInstance* index, StreamInstance* body) {
  set(smpte377esdata_detail::kIndexSid, index);
  set(smpte377esdata_detail::kBodySid, body);
  set(smpte377esdata_detail::kLinkedPackage, UmidPair(getIdRegistry(), kind));
}

void MxfEsContainerInfoNode::setExtPkgUmid(GenericUmid umid) {
  set(smpte377esdata_detail::kBodySid, static_cast<StreamInstance*>(nullptr));
  set(smpte377esdata_detail::kLinkedPackage, UmidPair(getIdRegistry(), umid));
}

long long MxfEsContainerInfoNode::getPackageDuration() const {
  if (!store_) return 0;
  MxfSourcePkgNode* src = store_->getSourcePkg(getLinkedPackage());
  if (!src) return 0;
  for (unsigned i = 0; MxfTimeTrackNode* t = src->getTrackByIndex(i); ++i) {
    // Only the first clip of each track is looked at. If track 0 starts with a clip that names no
    // package and track 1 with one that does and lasts 250, the result is 250, counted in edit
    // units of track 1.
    MxfSourceClipNode* clip = t->getSourceClip(0);
    if (clip && clip->getPackageUmid()) return clip->getDuration();
  }
  return 0;
}

// ---- content storage ----

MxfEsContainerInfoNode* MxfContentStoreNode::newContainerInfo(KnownLabel kind, StreamInstance* indexSid,
                                                              StreamInstance* bodySid) {
  auto* e = new MxfEsContainerInfoNode(this);
  e->setSid(kind, indexSid, bodySid);
  // The lookups below walk esData_ alone, while item 0x1902 carries the reference in the set
  // itself, so a new set has to enter both.
  esData_.push_back(e);
  appendUuidList(smpte377esdata_detail::kEssenceData, e->getInstance());
  return e;
}

MxfEsContainerInfoNode* MxfContentStoreNode::addExtContainerInfo(MxfSourcePkgNode*, GenericUmid umid) {
  auto* e = new MxfEsContainerInfoNode(this);
  e->setExtPkgUmid(umid);
  esData_.push_back(e);
  appendUuidList(smpte377esdata_detail::kEssenceData, e->getInstance());
  return e;
}

// UMIDs are compared by value, and sets without a linked package are passed over. If two sets link
// the same package, the earlier one is found.
MxfEsContainerInfoNode* MxfContentStoreNode::getEsContainerInfoNode(UmidPair const& umid) {
  for (MxfEsContainerInfoNode* e : esData_)
    if (e->getLinkedPackage() && *e->getLinkedPackage() == umid) return e;
  return nullptr;
}

// Streams are compared by address, so sid must be the very instance the set holds, not another
// with an equal number. A null sid finds the first set whose getIndexSid is null.
MxfEsContainerInfoNode* MxfContentStoreNode::getEsContainerInfoNode(StreamInstance* sid) {
  for (MxfEsContainerInfoNode* e : esData_)
    if (e->getIndexSid() == sid) return e;
  return nullptr;
}

// ---- preface ----

MxfEsContainerInfoNode* MxfPrefaceNode::newContainerInfo(KnownLabel kind, StreamInstance* indexSid,
                                                         StreamInstance* bodySid) {
  // Without a content storage there is nothing to own the set: the call logs and returns null,
  // which callers must expect.
  MxfContentStoreNode* store = smpte377esdata_detail::storeOrWarn(content_);
  return store ? store->newContainerInfo(kind, indexSid, bodySid) : nullptr;
}

MxfEsContainerInfoNode* MxfPrefaceNode::addExtContainerInfo(MxfSourcePkgNode* src, GenericUmid umid) {
  // As in newContainerInfo, null means that the preface has no content storage and no set was
  // made.
  MxfContentStoreNode* store = smpte377esdata_detail::storeOrWarn(content_);
  return store ? store->addExtContainerInfo(src, umid) : nullptr;
}
