// The manifest and the shim of an AS-02 bundle, serialized into an XML
// writer's document.
#include "mxf/media/mxfmanifest.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/textutil.h"
#include "foundation/xmlhelper.h"

namespace mxfmanifest_detail {

constexpr char kCheckFile[] = "mxfmanifest";

constexpr char kManifestNamespace[] = "http://www.amwa.tv/as-02/1.0/manifest";
constexpr char kManifestSchema[] = "AS-02Manifest.xsd";
constexpr char kShimNamespace[] = "http://www.amwa.tv/as-02/1.0/shim";
constexpr char kShimSchema[] = "AS-02Shim.xsd";
constexpr char kShimParameterNamespace[] = "Shim_Parameter";
constexpr char kShimName[] = "Vexmar Media Subsystem";

// Octets 0-15 of a UMID whose material number is a UUID: the basic UMID
// label with material type 0F and number creation 20, length 13 and
// instance 0.
constexpr char kUuidMethodUmidLabel[] = "0x060a2b340101010501010f2013000000";

using FileElement = MxfManifestFile::FileElement;

struct RoleText {
  FileElement::Role role;
  char const* text;
};
constexpr RoleText kRoleTexts[] = {
    {FileElement::file, "file"},
    {FileElement::essenceComponent, "essencecomponent"},
    {FileElement::version, "version"},
    {FileElement::shim, "shim"},
    {FileElement::folder, "folder"},
};

// The role's text; "" for a value outside the table.
char const* roleText(FileElement::Role role) {
  for (RoleText const& r : kRoleTexts)
    if (r.role == role) return r.text;
  return "";
}

// The UUID form writes the identifier's material number (octets 16-31); the
// UMID form all 32 octets. An identifier without a value gives "".
AutoPtr<char> identifierText(GenericUmid const& id, FileElement::IdForm form) {
  AutoPtr<char> text = form == FileElement::uuidForm ? id.getUuid().getUrnString() : id.getUrnString();
  if (!text.get()) text = System::copy("");
  return text;
}

// The writer's root element, or a new root of that name when the document
// has none.
AutoPtr<XmlNode> rootOf(XmlWriter* writer, char const* name) {
  AutoPtr<XmlNode> root(writer->getRootNode());
  if (!root.get()) root = writer->createRootNode(name);
  return root;
}

// Declares the document's namespace and schema location on its root.
void addSchemaAttributes(XmlWriter* writer, XmlNode* root, char const* ns, char const* schema) {
  FormatStr location("%s %s", ns, schema);
  writer->addProperty(root, "xmlns", ns);
  writer->addProperty(root, "xmlns:xsi", XmlUtils::XmlSchemaLocationStr);
  writer->addProperty(root, "xsi:schemaLocation", location.get());
}

// Appends a child element with text; the node the writer returns is freed.
void addTextChild(XmlWriter* writer, XmlNode* parent, char const* name, char const* text) {
  AutoPtr<XmlNode> child(writer->addChildElement(parent, name, text ? text : ""));
}

}  // namespace mxfmanifest_detail

Serializable::~Serializable() = default;

// ---- MxfManifestFile::FileElement ----

MxfManifestFile::FileElement::FileElement(char const* path, GenericUmid identifier, Role role,
                                          unsigned long long size)
    : path_(path ? path : ""), identifier_(identifier), role_(role), size_(size), form_(uuidForm) {
  using namespace mxfmanifest_detail;
  if (role == essenceComponent || role == version) {
    AutoPtr<char> label = identifier_.getComponent123().getStringValue();
    form_ = label.get() && strcmp(label.get(), kUuidMethodUmidLabel) == 0 ? uuidForm : umidForm;
  }
}

MxfManifestFile::FileElement::~FileElement() = default;

AutoPtr<char> MxfManifestFile::FileElement::getString(Role role) const {
  using namespace mxfmanifest_detail;
  return AutoPtr<char>(System::copy(roleText(role)));
}

bool MxfManifestFile::FileElement::serialize(XmlWriter* writer, XmlNode* parent) {
  using namespace mxfmanifest_detail;
  if (!logIfFalse(writer && parent, "MxfManifestFile::FileElement::serialize", kCheckFile, __LINE__)) return false;
  AutoPtr<char> id = identifierText(identifier_, form_);
  FormatStr size("%llu", size_);
  struct Child {
    char const* name;
    char const* text;
  };
  Child const children[] = {
      {"FileID", id.get()}, {"Role", roleText(role_)}, {"Size", size.get()}, {"Path", path_.c_str()}};
  // A text the writer refuses (a file name that is not UTF-8, say) would
  // leave an entry without it: the whole entry is left out instead.
  for (Child const& c : children)
    if (!logIfFalse(XmlUtils::isValidXmlText(c.text), "isValidXmlText", kCheckFile, __LINE__)) return false;
  AutoPtr<XmlNode> file(writer->addChildElement(parent, "File"));
  if (!logIfFalse(file.get() != nullptr, "addChildElement", kCheckFile, __LINE__)) return false;
  for (Child const& c : children) addTextChild(writer, file.get(), c.name, c.text);
  return true;
}

AutoPtr<char> MxfManifestFile::FileElement::toString() const {
  using namespace mxfmanifest_detail;
  FormatStr text("Path=%s,FileId=%s,Role=%s,Size=%llu\n", path_.c_str(), identifierText(identifier_, form_).get(),
                 roleText(role_), size_);
  return text.releaseString();
}

// ---- MxfManifestFile ----

MxfManifestFile::MxfManifestFile() : bundleId_(GenericUuid::Alloc) {}

MxfManifestFile::~MxfManifestFile() { clearFileList(); }

void MxfManifestFile::init(char const* bundleName, GenericUuid const& bundleId, char const* creator,
                           Clock::Calendar creationDate) {
  bundleName_ = bundleName ? bundleName : "";
  bundleId_ = bundleId;
  creator_ = creator ? creator : "";
  creationDate_ = creationDate;
  dirty_ = true;
}

void MxfManifestFile::setBundleName(char const* name) {
  bundleName_ = name ? name : "";
  dirty_ = true;
}

void MxfManifestFile::addFileElement(FileElement* element) {
  if (element) files_.push_front(element);
}

void MxfManifestFile::clearFileList() {
  for (FileElement* e : files_) delete e;
  files_.clear();
}

bool MxfManifestFile::serialize(XmlWriter* writer, XmlNode*) {
  using namespace mxfmanifest_detail;
  if (!logIfFalse(writer != nullptr, "MxfManifestFile::serialize", kCheckFile, __LINE__)) return false;
  AutoPtr<XmlNode> root = rootOf(writer, "Manifest");
  if (!logIfFalse(root.get() != nullptr, "createRootNode", kCheckFile, __LINE__)) return false;
  addSchemaAttributes(writer, root.get(), kManifestNamespace, kManifestSchema);
  AutoPtr<char> date = XmlUtils::getXsDateTime(creationDate_);
  addTextChild(writer, root.get(), "BundleName", bundleName_.c_str());
  addTextChild(writer, root.get(), "BundleID", bundleId_.getUrnString().get());
  addTextChild(writer, root.get(), "Creator", creator_.c_str());
  addTextChild(writer, root.get(), "CreationDate", date.get());
  AutoPtr<XmlNode> list(writer->addChildElement(root.get(), "FileList"));
  if (!logIfFalse(list.get() != nullptr, "addChildElement", kCheckFile, __LINE__)) return false;
  // A file that cannot be written is left out; the manifest still is.
  for (FileElement* e : files_) e->serialize(writer, list.get());
  return true;
}

AutoPtr<char> MxfManifestFile::toString() const {
  using namespace mxfmanifest_detail;
  AutoPtr<char> date = XmlUtils::getXsDateTime(creationDate_);
  FormatStr text("BundleName=%s,BundleID=%s,Creator=%s,CreateTime=%s,FileListSize=%d\n", bundleName_.c_str(),
                 bundleId_.getUrnString().get(), creator_.c_str(), date.get(), static_cast<int>(files_.size()));
  for (FileElement const* e : files_) {
    AutoPtr<char> line = e->toString();
    text.format("    %s\n", line.get());
  }
  return text.releaseString();
}

// ---- MxfShimFile ----

MxfShimFile::MxfShimFile() = default;
MxfShimFile::~MxfShimFile() = default;

bool MxfShimFile::serialize(XmlWriter* writer, XmlNode*) {
  using namespace mxfmanifest_detail;
  // A null writer is refused like the manifest refuses it.
  if (!logIfFalse(writer != nullptr, "MxfShimFile::serialize", kCheckFile, __LINE__)) return false;
  AutoPtr<XmlNode> root = rootOf(writer, "Shim");
  if (!logIfFalse(root.get() != nullptr, "createRootNode", kCheckFile, __LINE__)) return false;
  addSchemaAttributes(writer, root.get(), kShimNamespace, kShimSchema);
  writer->addProperty(root.get(), "xmlns:sp", kShimParameterNamespace);
  addTextChild(writer, root.get(), "ShimName", kShimName);
  writer->addProperty(root.get(), "sp:max_versions", "1");
  return true;
}
