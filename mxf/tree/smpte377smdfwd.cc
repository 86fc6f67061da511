// What the partition pack and the root node hand on to the header
// metadata: making a new file's structural metadata, the preface's
// lookups, timecode, the essence container data the indexers take (a new
// stream's set goes to its indexer through the tree's calls; the root hands
// read ones on to its set of indexers), and whether the file's
// system timecode can be trusted.
#include "foundation/swversion.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/mxftreecalls.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

// ---- partition pack ----

MxfPrefaceNode* MxfPartPackNode::createSmd() {
  if (MxfPrefaceNode* existing = getPreface()) return existing;
  if (!getChild(PrimerPack)) new MxfPrimerPackNode(this);
  auto* preface = new MxfPrefaceNode(this);
  preface->createSmd();
  return preface;
}

MxfSourcePkgNode* MxfPartPackNode::createSourcePkg() {
  MxfPrefaceNode* p = getPreface();
  return p ? p->createSourcePkg() : nullptr;
}

MxfEsContainerInfoNode* MxfPartPackNode::addContainerInfo(MxfSourcePkgNode*, KnownLabel kind, MxfIndexer& ix) {
  MxfPrefaceNode* p = getPreface();
  return p ? mxftreecalls::newIndexedContainerInfo(*p, kind, ix) : nullptr;
}

MxfEsContainerInfoNode* MxfPartPackNode::addExtContainerInfo(MxfSourcePkgNode* src, GenericUmid umid) {
  MxfPrefaceNode* p = getPreface();
  return p ? p->addExtContainerInfo(src, umid) : nullptr;
}

MxfContentStoreNode* MxfPartPackNode::getContentStore() {
  MxfPrefaceNode* p = getPreface();
  return p ? p->getContentStore() : nullptr;
}

MxfMaterialPkgNode* MxfPartPackNode::getMaterialPkg() {
  MxfPrefaceNode* p = getPreface();
  return p ? p->getMaterialPkg() : nullptr;
}

MxfIdentNode* MxfPartPackNode::getIdent(unsigned n) {
  MxfPrefaceNode* p = getPreface();
  return p ? p->getIdent(n) : nullptr;
}

MxfSourcePkgNode* MxfPartPackNode::getSourcePkg(UmidPair const* umid) {
  MxfPrefaceNode* p = getPreface();
  return p ? p->getSourcePkg(umid) : nullptr;
}

bool MxfPartPackNode::setTimecode(SystemTimecode const& tc) {
  MxfContentStoreNode* store = getContentStore();
  if (!store) return false;
  bool all = true;
  for (unsigned i = 0; i < store->getPackageCount(); ++i) {
    MxfGenericPkgNode* pkg = store->getPackage(i);
    if (pkg->getId() != SourcePackage) all = pkg->setTimecode(tc) && all;
  }
  return all;
}

MxfTypes::SystemTimecode MxfPartPackNode::getSystemTimecode() {
  MxfMaterialPkgNode* mat = getMaterialPkg();
  return mat ? mat->getSystemTimecode() : SystemTimecode();
}

void MxfPartPackNode::prefaceSetOp(ULPair const& op) {
  if (MxfPrefaceNode* p = getPreface()) p->setOp(op);
}

// ---- root ----

MxfMaterialPkgNode* MxfRootNode::getMaterialPkg() {
  MxfPartPackNode* p = getSmdPartition();
  return p ? p->getMaterialPkg() : nullptr;
}

MxfIdentNode* MxfRootNode::getIdent(unsigned n) {
  MxfPartPackNode* p = getSmdPartition();
  return p ? p->getIdent(n) : nullptr;
}

MxfTimeTrackNode* MxfRootNode::getMaterialTrack(unsigned n) {
  MxfMaterialPkgNode* m = getMaterialPkg();
  return m ? m->getTrackByIndex(n) : nullptr;
}

MxfTypes::Timestamp MxfRootNode::getModTime() const {
  MxfMaterialPkgNode const* m = getMaterialPkg();
  return m ? m->getModTime() : Timestamp();
}

MxfTypes::Timestamp MxfRootNode::getCreateTime() const {
  MxfMaterialPkgNode const* m = getMaterialPkg();
  return m ? m->getCreateTime() : Timestamp();
}

MxfPartPackNode* MxfRootNode::createSmd(unsigned kag) {
  auto* p = new MxfHeaderPartNode(*this);
  if (kag) p->setKagSize(kag);
  if (kag > 1) p->addKagFillerNode();
  if (leftToRight_) p->setFloating();
  p->createSmd();
  // A second growable filler after the metadata: the room it grows into,
  // and the end of the partition on the KLV alignment grid.
  if (kag > 1) p->addKagFillerNode();
  return p;
}

void MxfRootNode::checkSystemTcTrust() {
  MxfIdentNode* id = getIdent(0u);
  if (!id || !id->isVexmar()) return;
  ProductVersion const* pv = id->getProductVer();
  SwVersion v = pv ? pv->getSwVersion() : SwVersion();
  if (v.isNotValid() || v < SwVersion(4, 7, 2, 0) || (v >= SwVersion(4, 8, 0, 0) && v < SwVersion(4, 8, 2, 0)))
    suppressSysTc_ = true;
}
