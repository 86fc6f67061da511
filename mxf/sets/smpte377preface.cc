// Preface, identification and content storage: the top of a header's
// structural tree and the creation of a new file's structural metadata.
#include <string>

#include "foundation/messages.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/values/smpte377partbase.h"
#include "mxf/sets/smpte377struct.h"

namespace smpte377preface_detail {
using M = MxfTypes;

// Holds the upper levels of the structural tree: the preface leads to identifications and one
// content storage, which leads to packages and essence container data. For a file that was read,
// crossRef on each node turns stored UUIDs into pointers and gives the children their way back up.
// For a new file, createSmd on the preface builds an identification and the storage, which in turn
// creates the material package. Package lookups on the preface are passed on to the storage.
M::LocalSetMap const kPrefaceRows[] = {
    {"lastModTime", 0x3B02, M::boxModTime},   {"version", 0x3B05, M::version},
    {"objModelVersion", 0x3B07, M::objMdlVer}, {"primaryPkg", 0x3B08, M::primaryPkg},
    {"identifications", 0x3B06, M::idList},   {"contentStore", 0x3B03, M::content},
    {"opPattern", 0x3B09, M::op},             {"esncContainer", 0x3B0A, M::esnceBox},
    {"dmScheme", 0x3B0B, M::dmSchemes},
};

M::LocalSetMap const kIdentRows[] = {
    {"instanceUUID", 0x3C0A, M::guid},
    {"thisGenerationUUID", 0x3C09, M::thisGen},
    {"companyName", 0x3C01, M::ApplicationSupplierName_UTF16},
    {"productName", 0x3C02, M::ApplicationName_UTF16},
    {"productVersion", 0x3C03, M::kl766},
    {"versionString", 0x3C04, M::ApplicationVersionString_UTF16},
    {"productUid", 0x3C05, M::appProduct},
    {"lastModTime", 0x3C06, M::modTime},
    {"toolkitVersion", 0x3C07, M::sdkVer},
    {"platform", 0x3C08, M::ApplicationPlatform_UTF16},
};

M::LocalSetMap const kStoreRows[] = {
    {"packages", 0x1901, M::packages},
    {"essenceData", 0x1902, M::essenceData},
};

// The platforms whose product UIDs mark the maker's own files, in the
// order they are tried.
M::KnownLabel const kPlatforms[] = {M::ziRozidMqx, M::ziRozidWindows, M::ziRozidLinux, M::ziRozidMach};

// Entry i is made from kPlatforms[i]. getProductUL relies on this shared index, so a new platform
// needs the array size and the loops changed together.
struct PlatformUuids {
  GenericUuid uuid[4];
  PlatformUuids() {
    for (unsigned i = 0; i < 4; ++i) uuid[i] = M::genericUuidFromProductId(kPlatforms[i]);
  }
};
PlatformUuids const& platformUuids() {
  // Made on first use and kept, so the UUIDs are derived once and not during static
  // initialisation.
  static PlatformUuids const p;
  return p;
}

// Compares the node part alone; UUIDs that differ in their other fields still match.
bool sameNode(GenericUuid const& a, GenericUuid const& b) { return a.getNode() == b.getNode(); }
}  // namespace smpte377preface_detail

// ---- preface ----

MxfPrefaceNode::MxfPrefaceNode(MxfPartPackBase* part) : MxfSmdNode(part, Preface, getMapList()) {
  set(0x3B02u, Timestamp(Timestamp::Now));
  set(0x3B05u, Version(1, 2));
}

// Leaves the links to children empty until crossRef runs.
MxfPrefaceNode::MxfPrefaceNode(MxfNode* parent, MxfNode const& proto) : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfPrefaceNode::getMapList() {
  // The 9 must equal the number of rows in kPrefaceRows, which are packed two to a line.
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377preface_detail::kPrefaceRows, 9);
  return list;
}

void MxfPrefaceNode::crossRef() {
  setCrossRef();
  // Cleared so that a repeated run does not list an identification twice.
  idents_.clear();
  for (unsigned i = 0; i < getListSize(0x3B06u); ++i)
    if (auto* id = dynamic_cast<MxfIdentNode*>(getNode(0x3B06u, i, Identification))) {
      idents_.push_back(id);
      id->setPreface(this);
    }
  // A reference that is missing or leads to another kind of node leaves content_ null, and the
  // methods below allow for that.
  content_ = dynamic_cast<MxfContentStoreNode*>(getNode(0x3B03u, 0, ContentStorage));
  if (content_) content_->setPreface(this);
  // The primary package is optional; getMaterialPkg has a fallback for null.
  primary_ = dynamic_cast<MxfMaterialPkgNode*>(getNode(0x3B08u, 0, MaterialPackage));
}

MxfNode* MxfPrefaceNode::getSmdChild(unsigned i) {
  // Identifications come first and the content storage follows: with two identifications it is
  // child 2, and from 3 on the answer is null.
  if (i < idents_.size()) return idents_[i];
  return i == idents_.size() ? content_ : nullptr;
}

void MxfPrefaceNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  for (MxfIdentNode* id : idents_) id->showStructure(level + 1);
  if (content_) content_->showStructure(level + 1);
}

void MxfPrefaceNode::removeSmdChild(MxfSmdNode* child) {
  MxfSmdNode::removeSmdChild(child);
  mxfDropFromList(idents_, child);
  // The pointers are compared and cleared so that no later call follows a removed node. Once
  // primary_ is null, getMaterialPkg asks the storage instead.
  if (static_cast<MxfNode*>(content_) == child) content_ = nullptr;
  if (static_cast<MxfNode*>(primary_) == child) primary_ = nullptr;
}

// Meant to run once on a new preface. A second call would add another identification and replace
// content_ and its reference, leaving the first storage out of reach from here.
void MxfPrefaceNode::createSmd() {
  MxfIdentNode* id = new MxfIdentNode(this);
  idents_.push_back(id);
  appendUuidList(0x3B06u, id->getInstance());
  content_ = new MxfContentStoreNode(this);
  set(0x3B03u, content_->getInstance());
  ULPair const* op = getOp();
  // The pattern is written only if its label is known.
  if (op && op->getId() != keyUnknown) set(0x3B09u, *op);
  // Writes the scheme list even though it is still empty, which is why hasDMSScheme looks at the
  // size and not just at the presence of the item.
  createULList(0x3B0Bu);
  // The storage has to exist and be referenced before it can create its material package.
  content_->createSmd();
}

MxfSourcePkgNode* MxfPrefaceNode::createSourcePkg() {
  // Without createSmd or a successful crossRef there is no storage to hold the package.
  if (!content_) {
    warningMsg("MxfPrefaceNode: error: content=0\n");
    return nullptr;
  }
  return content_->createSourcePkg();
}

MxfMaterialPkgNode* MxfPrefaceNode::getMaterialPkg() {
  // The package named by the preface wins; otherwise the first material package in the storage is
  // taken.
  if (primary_) return primary_;
  return content_ ? content_->getMaterialPkg() : nullptr;
}

MxfSourcePkgNode* MxfPrefaceNode::getSourcePkg(UmidPair const* umid) {
  return content_ ? content_->getSourcePkg(umid) : nullptr;
}

void MxfPrefaceNode::setOp(ULPair const& op) { set(0x3B09u, op); }
void MxfPrefaceNode::addContainerMap(ULPair const& label) { appendULList(0x3B0Au, label); }
void MxfPrefaceNode::addDMSScheme(KnownLabel label) { appendULList(0x3B0Bu, label); }

bool MxfPrefaceNode::hasDMSScheme() const {
  auto const* l = getULList(0x3B0Bu);
  return l && l->getValue().size() > 0;
}

// ---- identification ----

MxfIdentNode::MxfIdentNode(MxfPrefaceNode* preface)
    : MxfSmdNode(preface, NodeIsSmdParent(), Identification, getMapList()), preface_(preface) {
  UuidPair generation(getIdRegistry());
  set(0x3C09u, generation);
  set(0x3C01u, "Vexmar Inc.", typeUtf16String);
  set(0x3C02u, "Vexmar Media Subsystem", typeUtf16String);
  set(0x3C06u, Timestamp(Timestamp::Now));
  set(0x3C04u, getThisVersion().toString().get(), typeUtf16String);
  set(0x3C03u, getThisVersion());
  set(0x3C08u, "Vexmar Media Api (mach)   ", typeUtf16String);
  // The product UID comes from a label that is also in kPlatforms, so getProductUL recognises
  // files written here.
  UuidPair product(getIdRegistry(), genericUuidFromProductId(ziRozidMach));
  set(0x3C05u, product);
}

// The link to the preface is set later, by the preface's crossRef.
MxfIdentNode::MxfIdentNode(MxfNode* parent, MxfNode const& proto) : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfIdentNode::getMapList() {
  // This list does not extend the base's, so the table carries its own instanceUUID row. The 10
  // must follow the row count.
  static LocalSetMapList const list(smpte377preface_detail::kIdentRows, 10);
  return &list;
}

SwVersion MxfIdentNode::getThisSwVersion() { return mxfThisSwVersion(); }

MxfTypes::ProductVersion MxfIdentNode::getThisVersion() { return ProductVersion(getThisSwVersion(), releaseRelease); }

// Tries the platforms in table order by node only, so the first match decides if several share a
// node.
MxfTypes::KnownLabel MxfIdentNode::getProductUL(GenericUuid const& id) {
  auto const& p = smpte377preface_detail::platformUuids();
  for (unsigned i = 0; i < 4; ++i)
    if (smpte377preface_detail::sameNode(p.uuid[i], id)) return smpte377preface_detail::kPlatforms[i];
  return keyUnknown;
}

MxfTypes::KnownLabel MxfIdentNode::getProductUL() const {
  UuidPair const* u = getProductUid();
  // A missing product UID, or one without a value, counts as unknown.
  return u && u->getUuid() ? getProductUL(*u->getUuid()) : keyUnknown;
}

bool MxfIdentNode::isVexmar() const {
  // The maker's product UIDs are those made from its platform labels.
  UuidPair const* u = getProductUid();
  // Unlike getProductUL, the test below needs the whole UUID to be equal to a platform's, not just
  // its node.
  if (!u || !u->getUuid()) return false;
  bool match = false;
  for (GenericUuid const& p : smpte377preface_detail::platformUuids().uuid) match |= p == *u->getUuid();
  if (!match) return false;
  char const* company = getString8(0x3C01u);
  // A matching product UID suffices when no company name is stored; if there is one, it must
  // differ from this literal.
  return !company || std::string(company) != "Vexm";
}

// ---- content storage ----

MxfContentStoreNode::MxfContentStoreNode(MxfPrefaceNode* preface)
    : MxfSmdNode(preface, NodeIsSmdParent(), ContentStorage, getMapList()), preface_(preface) {}

MxfContentStoreNode::MxfContentStoreNode(MxfNode* parent, MxfNode const& proto)
    : MxfSmdNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfContentStoreNode::getMapList() {
  static LocalSetMapList const* list = MxfSmdNode::getMapList()->append(smpte377preface_detail::kStoreRows, 2);
  return list;
}

void MxfContentStoreNode::crossRef() {
  setCrossRef();
  // Both lists are rebuilt from the stored references, so pointers from an earlier run do not
  // linger.
  packages_.clear();
  esData_.clear();
  for (unsigned i = 0; i < getListSize(0x1901u); ++i) {
    // The list mixes two kinds of package, so the node is fetched without a label and its id is
    // tested afterwards.
    auto* p = dynamic_cast<MxfGenericPkgNode*>(getNode(0x1901u, i));
    if (!p || (p->getId() != MaterialPackage && p->getId() != SourcePackage)) continue;
    packages_.push_back(p);
    // copyFromSrcPkgs needs this link to find the source packages.
    p->setContentStore(this);
  }
  for (unsigned i = 0; i < getListSize(0x1902u); ++i)
    if (auto* e = dynamic_cast<MxfEsContainerInfoNode*>(getNode(0x1902u, i, EssenceContainerData))) {
      esData_.push_back(e);
      e->setContentStore(this);
    }
}

MxfNode* MxfContentStoreNode::getSmdChild(unsigned i) {
  if (i < packages_.size()) return packages_[i];
  // Cannot wrap, as i is at least the package count here. With two packages, child 2 becomes
  // essence data 0.
  i -= static_cast<unsigned>(packages_.size());
  return i < esData_.size() ? esData_[i] : nullptr;
}

void MxfContentStoreNode::showStructure(unsigned level) const {
  MxfNode::showStructure(level);
  for (MxfGenericPkgNode* p : packages_) p->showStructure(level + 1);
  for (MxfEsContainerInfoNode* e : esData_) e->showStructure(level + 1);
}

void MxfContentStoreNode::removeSmdChild(MxfSmdNode* child) {
  MxfSmdNode::removeSmdChild(child);
  // The child can be of either kind, so both lists are tried.
  mxfDropFromList(packages_, child);
  mxfDropFromList(esData_, child);
}

// A new file starts with one material package; source packages are added later through
// createSourcePkg.
void MxfContentStoreNode::createSmd() {
  MxfMaterialPkgNode* p = new MxfMaterialPkgNode(this);
  packages_.push_back(p);
  appendUuidList(0x1901u, p->getInstance());
}

MxfSourcePkgNode* MxfContentStoreNode::createSourcePkg() {
  MxfSourcePkgNode* p = new MxfSourcePkgNode(this);
  packages_.push_back(p);
  // Keeps the stored list in step with packages_, so that a later crossRef finds the same packages
  // in the same order.
  appendUuidList(0x1901u, p->getInstance());
  return p;
}

MxfMaterialPkgNode* MxfContentStoreNode::getMaterialPkg() {
  for (MxfGenericPkgNode* p : packages_)
    if (p->getId() == MaterialPackage) return dynamic_cast<MxfMaterialPkgNode*>(p);
  return nullptr;
}

// A null umid asks for the first source package. Otherwise the UMIDs must be equal, and a package
// without one is passed over.
MxfSourcePkgNode* MxfContentStoreNode::getSourcePkg(UmidPair const* umid) {
  for (MxfGenericPkgNode* p : packages_) {
    if (p->getId() != SourcePackage) continue;
    UmidPair const* own = p->getPackageUmid();
    if (!umid || (own && *own == *umid)) return dynamic_cast<MxfSourcePkgNode*>(p);
  }
  return nullptr;
}

// The first source package with an answer wins. As a package with a single descriptor answers for
// whatever track is asked, the order of packages_ matters. The static_cast relies on the
// SourcePackage label being carried only by objects of that class.
MxfFileDescNode* MxfContentStoreNode::getTrackDesc(unsigned trackId) {
  for (MxfGenericPkgNode* p : packages_)
    if (p->getId() == SourcePackage)
      if (MxfFileDescNode* d = static_cast<MxfSourcePkgNode*>(p)->getTrackDesc(trackId)) return d;
  return nullptr;
}

// ---- the set base's content-storage lookup ----

MxfContentStoreNode* MxfSmdNode::getContentStore() {
  // Gives null when no such node is found or when it is of another class.
  return dynamic_cast<MxfContentStoreNode*>(getSmdNode(ContentStorage));
}
