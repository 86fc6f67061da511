// The AS-02 manifest and shim documents: their exact text, the element order
// and attributes as a parser reads them back, xmllint's verdict, the file
// identifier forms, the log texts and the writer cases that fail.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xmlhelper.h"
#include "mxf/media/mxfmanifest.h"
#include "vxtest.h"

namespace mxfmanifest_test {

using Element = MxfManifestFile::FileElement;

// The namespace texts serve twice: as the values nsDecl() must find on a root, and as the first
// half of the expected schemaLocation, which is the namespace, a space and the schema file name.
constexpr char kManifestNs[] = "http://www.amwa.tv/as-02/1.0/manifest";
constexpr char kShimNs[] = "http://www.amwa.tv/as-02/1.0/shim";
constexpr char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";

// Octets 0-15 of identifiers: the label of UMIDs whose material number is a
// UUID, the same label with another number-creation method, and with a
// non-zero instance number.
constexpr unsigned char kUuidLabel[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                          0x01, 0x01, 0x0f, 0x20, 0x13, 0x00, 0x00, 0x00};
// This label departs from kUuidLabel at octet 11 alone (0x23 for 0x20), and kInstanceLabel departs
// at octet 15 alone (0x01 for 0x00). A case that changes its identifier form between them
// therefore depends on that single octet.
constexpr unsigned char kOtherLabel[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                           0x01, 0x01, 0x0f, 0x23, 0x13, 0x00, 0x00, 0x00};
constexpr unsigned char kInstanceLabel[16] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05,
                                              0x01, 0x01, 0x0f, 0x20, 0x13, 0x00, 0x00, 0x01};

// A UMID of a label and the material number 00 11 22 ... ff.
GenericUmid umid(unsigned char const* label) {
  // A UMID here is 32 octets: the label in 0-15 and the material number in 16-31. Octet 16 + i
  // holds i * 0x11, so i = 1 gives 0x11 and i = 15 gives 0xff, which still fits a byte. Sixteen
  // different values make a swapped or shifted octet show in the text.
  unsigned char bytes[32];
  for (unsigned i = 0; i < 16; ++i) bytes[i] = label[i];
  for (unsigned i = 0; i < 16; ++i) bytes[16 + i] = static_cast<unsigned char>(i * 0x11);
  GenericUmid id;
  id.decode(bytes, 32);
  return id;
}
// The UUID form carries octets 16-31 alone, so identifiers with different labels give this same
// text.
constexpr char kMaterialUrn[] = "urn:uuid:00112233-4455-6677-8899-aabbccddeeff";
// The UMID form keeps all 32 octets, in dotted groups of four. The label argument is already
// dotted text, and the rest is the material number that umid() fills in.
std::string umidUrn(char const* label) {
  return std::string("urn:smpte:umid:") + label + ".00112233.44556677.8899aabb.ccddeeff";
}
constexpr char kOtherLabelText[] = "060a2b34.01010105.01010f23.13000000";
constexpr char kInstanceLabelText[] = "060a2b34.01010105.01010f20.13000001";

// All 64 bits set, 18446744073709551615: the largest size an element can be given.
constexpr unsigned long long kMaxSize = ~0ull;

// The one-digit day, hour, minute and second show zero padding. The 999 milliseconds show that the
// fraction is dropped and not rounded up: the expected text is 2026-12-04T09:07:05, not 09:07:06.
Clock::Calendar calendar() {
  Clock::Calendar c;
  c.year = 2026;
  c.month = 11;   // December: the calendar counts months from 0
  c.day = 4;
  c.hour = 9;
  c.minute = 7;
  c.second = 5;
  c.milliseconds = 999;
  return c;
}

// The octets count down from 0xf0 to 0xe1 (0xf0 - 15), all different, so kBundleUrn also fixes the
// octet order within each group.
GenericUuid bundleId() {
  unsigned char b[16];
  for (unsigned i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(0xf0 - i);
  return GenericUuid(b);
}
constexpr char kBundleUrn[] = "urn:uuid:f0efeeed-eceb-eae9-e8e7-e6e5e4e3e2e1";

// Gives the writer's document as it stands now. A test may call it, add more to the same writer
// and call it again. A buffer without data becomes an empty string, since a std::string must not
// be built from a null pointer.
std::string saved(XmlWriter& w) {
  XmlBuffer b = w.saveTree();
  return b.getData() ? std::string(b.getData(), b.getLength()) : std::string();
}

// xmlFreeDoc releases the whole tree, so the xmlNode pointers that elements() and child() hand out
// are valid only while the Doc they came from lives.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
// The result is null when the text is not well-formed, so tests assert the Doc before reading from
// it. XML_PARSE_NONET keeps the parser from fetching anything over the network.
Doc parse(std::string const& text) {
  return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr, XML_PARSE_NONET));
}

// Collects the direct child elements in document order. The line breaks and indentation between
// elements are text nodes in the tree, and these are skipped. A null parent gives an empty list,
// so a failed child() lookup can be passed straight in.
std::vector<xmlNode*> elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}
std::string name(xmlNode* n) { return n ? reinterpret_cast<char const*>(n->name) : "(none)"; }
std::vector<std::string> names(xmlNode* parent) {
  std::vector<std::string> out;
  for (xmlNode* e : elements(parent)) out.push_back(name(e));
  return out;
}
// xmlNodeGetContent returns a copy with entities resolved (&amp;amp; reads as &amp;), which the
// caller must release with xmlFree. A null node also gives "", so an absent element and an empty
// one read alike here.
std::string content(xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<char const*>(c) : "";
  xmlFree(c);
  return s;
}
// Finds the first direct child by its local name, whatever its namespace, or null when there is
// none.
xmlNode* child(xmlNode* parent, char const* n) {
  for (xmlNode* e : elements(parent))
    if (name(e) == n) return e;
  return nullptr;
}
// An attribute in a namespace (null ns: none), as the parser reads it.
std::string attr(xmlNode* n, char const* local, char const* ns) {
  // The value is an allocated copy to be freed with xmlFree. An absent attribute gives "(none)",
  // which keeps it apart from one that is present but empty.
  xmlChar* v = xmlGetNsProp(n, reinterpret_cast<xmlChar const*>(local), reinterpret_cast<xmlChar const*>(ns));
  std::string s = v ? reinterpret_cast<char const*>(v) : "(none)";
  xmlFree(v);
  return s;
}
// The namespace a prefix (null: the default) declares on the element itself.
std::string nsDecl(xmlNode* n, char const* prefix) {
  // nsDef lists the declarations written on this very element, so one inherited from an ancestor
  // is not found.
  for (xmlNs* d = n->nsDef; d; d = d->next) {
    // The default declaration has a null prefix in libxml2, so the pointer is tested before a
    // string is made from it.
    bool match = prefix ? d->prefix && std::string(reinterpret_cast<char const*>(d->prefix)) == prefix : !d->prefix;
    if (match) return reinterpret_cast<char const*>(d->href);
  }
  return "(none)";
}

// What xmllint says about a document ("" when it is well-formed and
// namespace-clean); "skipped" without xmllint.
std::string xmllint(std::string const& text) {
  // A non-zero status means the shell could not run xmllint. Callers accept "skipped" as well as
  // "", so the suite passes on machines without the tool.
  if (system("xmllint --version >/dev/null 2>&1") != 0) return "skipped";
  vxtest::TempDir dir;
  std::string path = dir.file("doc.xml", text);
  // --noout suppresses the echo of the document and 2>&1 adds the error stream, so whatever text
  // comes back is a complaint. No schema is given: the verdict covers syntax and namespaces, not
  // the content of elements.
  return vxtest::run("xmllint --noout --nonet " + path + " 2>&1");
}

// ---- file elements ----

TEST(MxfManifestElement, IdentifierFormByRoleAndLabel) {
  struct Case {
    Element::Role role;
    unsigned char const* label;
    std::string fileId;
    std::string roleText;
  };
  // The UMID form needs both conditions: the role is version or essenceComponent, and the label is
  // not kUuidLabel. With kOtherLabel, version gives the full UMID while file gives the plain UUID.
  // The last two rows use values that name no role: they fall back to the UUID form and an empty
  // role text.
  Case const cases[] = {
      {Element::version, kUuidLabel, kMaterialUrn, "version"},
      {Element::essenceComponent, kUuidLabel, kMaterialUrn, "essencecomponent"},
      {Element::version, kOtherLabel, umidUrn(kOtherLabelText), "version"},
      {Element::essenceComponent, kInstanceLabel, umidUrn(kInstanceLabelText), "essencecomponent"},
      {Element::file, kOtherLabel, kMaterialUrn, "file"},
      {Element::shim, kInstanceLabel, kMaterialUrn, "shim"},
      {Element::folder, kUuidLabel, kMaterialUrn, "folder"},
      {static_cast<Element::Role>(5), kOtherLabel, kMaterialUrn, ""},
      {static_cast<Element::Role>(0xFFFFFFFFu), kOtherLabel, kMaterialUrn, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.roleText + " " + c.fileId);
    Element e("media/v.mxf", umid(c.label), c.role, 42);
    // The expected form is derived from the expected text, so the two columns of a row cannot
    // disagree.
    EXPECT_EQ(e.getIdForm(), c.fileId == kMaterialUrn ? Element::uuidForm : Element::umidForm);
    EXPECT_EQ(vxtest::str(e.getString(c.role)), c.roleText);
    // The log line puts the path first, while the XML entry below puts it last. The two orders are
    // independent and each is fixed here.
    EXPECT_EQ(vxtest::str(e.toString()),
              "Path=media/v.mxf,FileId=" + c.fileId + ",Role=" + c.roleText + ",Size=42\n");

    // An element writes itself under a parent node, so the test supplies a bare FileList root in
    // place of a manifest.
    std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
    std::unique_ptr<XmlNode> root(w->createRootNode("FileList"));
    ASSERT_TRUE(e.serialize(w.get(), root.get()));
    std::string text = saved(*w);
    std::string lint = xmllint(text);
    EXPECT_TRUE(lint == "" || lint == "skipped") << lint;
    Doc doc = parse(text);
    ASSERT_TRUE(doc);
    std::vector<xmlNode*> files = elements(xmlDocGetRootElement(doc.get()));
    // This must stop the test on failure, because files[0] is read on the lines after it.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(name(files[0]), "File");
    EXPECT_EQ(files[0]->properties, nullptr);   // no attributes
    EXPECT_EQ(names(files[0]), (std::vector<std::string>{"FileID", "Role", "Size", "Path"}));
    EXPECT_EQ(content(child(files[0], "FileID")), c.fileId);
    EXPECT_EQ(content(child(files[0], "Role")), c.roleText);
    EXPECT_EQ(content(child(files[0], "Size")), "42");
    EXPECT_EQ(content(child(files[0], "Path")), "media/v.mxf");
  }
}

TEST(MxfManifestElement, SizesInFullDecimal) {
  struct Case {
    unsigned long long size;
    char const* text;
  };
  // 4294967296 is 2 to the power 32, which would print as 0 if the size were cut to 32 bits. The
  // largest value would print as -1 if it were taken as signed.
  Case const cases[] = {{0, "0"}, {1, "1"}, {4294967296ull, "4294967296"}, {kMaxSize, "18446744073709551615"}};
  for (Case const& c : cases) {
    Element e("shim.xml", umid(kUuidLabel), Element::shim, c.size);
    EXPECT_EQ(e.getSize(), c.size);
    // The leading ",Size=" and the closing newline pin the whole number, so "1" cannot match the
    // start of a longer one. The tags do the same in the XML check below.
    EXPECT_NE(vxtest::str(e.toString()).find(std::string(",Size=") + c.text + "\n"), std::string::npos);
    std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
    std::unique_ptr<XmlNode> root(w->createRootNode("FileList"));
    ASSERT_TRUE(e.serialize(w.get(), root.get()));
    EXPECT_NE(saved(*w).find(std::string("<Size>") + c.text + "</Size>"), std::string::npos) << c.text;
  }
}

TEST(MxfManifestElement, RefusedWritersAndTexts) {
  Element e("a", umid(kUuidLabel), Element::file, 1);
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  std::unique_ptr<XmlNode> root(w->createRootNode("FileList"));
  // Either argument being null is enough for a refusal, and the writer that was passed stays
  // usable for the calls that follow.
  EXPECT_FALSE(e.serialize(nullptr, root.get()));
  EXPECT_FALSE(e.serialize(w.get(), nullptr));
  // A path the document cannot hold (not UTF-8) leaves the entry out whole.
  Element bad("extra/\xff\xfe.bin", umid(kUuidLabel), Element::file, 1);
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text. The path is the last child of an entry,
  // so the parse below checks that no File with the earlier children stays behind.
  EXPECT_FALSE(bad.serialize(w.get(), root.get()));
  EXPECT_TRUE(elements(nullptr).empty());
  Doc doc = parse(saved(*w));
  ASSERT_TRUE(doc);
  EXPECT_TRUE(elements(xmlDocGetRootElement(doc.get())).empty());
  // An identifier without a value writes an empty text in the UMID form.
  Element empty("take1.mxf", GenericUmid(), Element::version, 1);
  EXPECT_EQ(empty.getIdForm(), Element::umidForm);
  EXPECT_EQ(vxtest::str(empty.toString()), "Path=take1.mxf,FileId=,Role=version,Size=1\n");
  EXPECT_TRUE(empty.serialize(w.get(), root.get()));
  // The same writer accepts this entry after the refusals above. The empty identifier comes out as
  // an opening and closing tag pair, not as a self-closing tag.
  EXPECT_NE(saved(*w).find("<FileID></FileID>"), std::string::npos) << saved(*w);
}

// ---- the manifest ----

// The manifest of a bundle with elements added A, B, C: the document exactly,
// its reading by a parser and xmllint's verdict.
TEST(MxfManifestFileDoc, DocumentTextOrderAndAttributes) {
  // Each addFileElement puts the new element at the front of the list, so adding A, B, C gives C,
  // B, A in the document and in the log text. The manifest takes over the elements made with new,
  // which is why the test does not delete them.
  MxfManifestFile m;
  m.init("take1", bundleId(), "Vexmar & Co <test>", calendar());
  m.addFileElement(new Element("take1.mxf", umid(kUuidLabel), Element::version, 0));            // A
  m.addFileElement(new Element("media/v.mxf", umid(kOtherLabel), Element::essenceComponent, kMaxSize));  // B
  m.addFileElement(new Element("shim.xml", umid(kOtherLabel), Element::shim, 123));            // C
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  // With a null parent and an empty writer, the manifest makes its own root element.
  ASSERT_TRUE(m.serialize(w.get(), nullptr));
  std::string text = saved(*w);
  // The text is compared byte for byte, indentation and final newline included. The shim entry has
  // kOtherLabel yet shows the UUID form, because its role decides; the essence component with the
  // same label shows the full UMID.
  std::string expect =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Manifest xmlns=\"http://www.amwa.tv/as-02/1.0/manifest\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.amwa.tv/as-02/1.0/manifest AS-02Manifest.xsd\">\n"
      "  <BundleName>take1</BundleName>\n"
      "  <BundleID>" + std::string(kBundleUrn) + "</BundleID>\n"
      "  <Creator>Vexmar &amp; Co &lt;test&gt;</Creator>\n"
      "  <CreationDate>2026-12-04T09:07:05</CreationDate>\n"
      "  <FileList>\n"
      "    <File>\n"
      "      <FileID>" + std::string(kMaterialUrn) + "</FileID>\n"
      "      <Role>shim</Role>\n"
      "      <Size>123</Size>\n"
      "      <Path>shim.xml</Path>\n"
      "    </File>\n"
      "    <File>\n"
      "      <FileID>" + umidUrn(kOtherLabelText) + "</FileID>\n"
      "      <Role>essencecomponent</Role>\n"
      "      <Size>18446744073709551615</Size>\n"
      "      <Path>media/v.mxf</Path>\n"
      "    </File>\n"
      "    <File>\n"
      "      <FileID>" + std::string(kMaterialUrn) + "</FileID>\n"
      "      <Role>version</Role>\n"
      "      <Size>0</Size>\n"
      "      <Path>take1.mxf</Path>\n"
      "    </File>\n"
      "  </FileList>\n"
      "</Manifest>\n";
  EXPECT_EQ(text, expect);
  std::string lint = xmllint(text);
  EXPECT_TRUE(lint == "" || lint == "skipped") << lint;

  // Reading the text back proves what a consumer sees: the creator written as &amp;amp; and
  // &amp;lt; must return as the plain characters given to init().
  Doc doc = parse(text);
  ASSERT_TRUE(doc);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(name(root), "Manifest");
  EXPECT_EQ(nsDecl(root, nullptr), kManifestNs);
  EXPECT_EQ(nsDecl(root, "xsi"), kXsiNs);
  EXPECT_EQ(attr(root, "schemaLocation", kXsiNs), std::string(kManifestNs) + " AS-02Manifest.xsd");
  // Asserted, not just expected, because the next line reads through the pointer.
  ASSERT_NE(root->ns, nullptr);   // the elements are in the manifest namespace, unprefixed
  EXPECT_EQ(root->ns->prefix, nullptr);
  EXPECT_EQ(names(root), (std::vector<std::string>{"BundleName", "BundleID", "Creator", "CreationDate", "FileList"}));
  EXPECT_EQ(content(child(root, "Creator")), "Vexmar & Co <test>");
  std::vector<std::string> paths;
  for (xmlNode* f : elements(child(root, "FileList"))) paths.push_back(content(child(f, "Path")));
  EXPECT_EQ(paths, (std::vector<std::string>{"shim.xml", "media/v.mxf", "take1.mxf"}));   // C, B, A

  // The log text is not escaped, unlike the XML. Each entry is indented by four spaces, and its
  // own newline is followed by one from the manifest, which leaves a blank line after it.
  EXPECT_EQ(vxtest::str(m.toString()),
            "BundleName=take1,BundleID=" + std::string(kBundleUrn) +
                ",Creator=Vexmar & Co <test>,CreateTime=2026-12-04T09:07:05,FileListSize=3\n"
                "    Path=shim.xml,FileId=" + kMaterialUrn + ",Role=shim,Size=123\n\n"
                "    Path=media/v.mxf,FileId=" + umidUrn(kOtherLabelText) +
                ",Role=essencecomponent,Size=18446744073709551615\n\n"
                "    Path=take1.mxf,FileId=" + kMaterialUrn + ",Role=version,Size=0\n\n");
}

TEST(MxfManifestFileDoc, NeverInitialised) {
  // The second manifest is there to show that each object gets its own bundle identifier on
  // construction, not a shared default.
  MxfManifestFile m, other;
  AutoPtr<char> id = m.getBundleId().getUrnString();
  EXPECT_TRUE(m.getBundleId().isValid());
  EXPECT_NE(vxtest::str(id), "urn:uuid:00000000-0000-0000-0000-000000000000");
  EXPECT_NE(vxtest::str(id), vxtest::str(other.getBundleId().getUrnString()));
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  ASSERT_TRUE(m.serialize(w.get(), nullptr));
  std::string text = saved(*w);
  std::string lint = xmllint(text);
  EXPECT_TRUE(lint == "" || lint == "skipped") << lint;
  Doc doc = parse(text);
  ASSERT_TRUE(doc);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(content(child(root, "BundleName")), "");
  EXPECT_EQ(content(child(root, "Creator")), "");
  // The identifier stays the same across the getter, the document and the log text; it is not made
  // anew on each use.
  EXPECT_EQ(content(child(root, "BundleID")), vxtest::str(id));
  // A calendar of zeros gives month 01 but day 00: the month counts from 0 and is printed plus
  // one, while the day is printed as it is.
  EXPECT_EQ(content(child(root, "CreationDate")), "0000-01-00T00:00:00");
  ASSERT_NE(child(root, "FileList"), nullptr);
  EXPECT_TRUE(elements(child(root, "FileList")).empty());   // an empty list is still written
  EXPECT_EQ(vxtest::str(m.toString()), "BundleName=,BundleID=" + vxtest::str(id) +
                                           ",Creator=,CreateTime=0000-01-00T00:00:00,FileListSize=0\n");
}

// A writer that already has a document: both files add to its root and make
// no second one.
TEST(MxfManifestFileDoc, ExistingRootIsExtended) {
  MxfManifestFile m;
  m.init("b", bundleId(), "c", calendar());
  m.addFileElement(new Element("f", umid(kUuidLabel), Element::file, 1));
  MxfShimFile shim;
  // Both files are driven through their common Serializable interface, so one loop covers them.
  struct Case {
    Serializable* object;
    std::vector<std::string> children;
  };
  Case const cases[] = {
      {&m, {"Old", "BundleName", "BundleID", "Creator", "CreationDate", "FileList"}},
      {&shim, {"Old", "ShimName"}},
  };
  for (Case const& c : cases) {
    std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
    std::unique_ptr<XmlNode> root(w->createRootNode("Existing"));
    // The root gets an attribute and a child of its own first, so the checks below can tell
    // whether serializing keeps them and adds after them.
    ASSERT_TRUE(w->addProperty(root.get(), "keep", "1"));
    std::unique_ptr<XmlNode> old(w->addChildElement(root.get(), "Old"));
    ASSERT_TRUE(c.object->serialize(w.get(), nullptr));
    std::string text = saved(*w);
    Doc doc = parse(text);
    // A document with two root elements is not well-formed, so the parser would return null for
    // it.
    ASSERT_TRUE(doc) << text;
    xmlNode* r = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(name(r), "Existing");
    EXPECT_EQ(r->next, nullptr);
    EXPECT_EQ(attr(r, "keep", nullptr), "1");
    EXPECT_EQ(names(r), c.children);
    // The closing tag starts with "</", so it does not add to this count.
    EXPECT_EQ(vxtest::countOf(text, "<Existing"), 1u);   // the one root
    // The namespace declaration lands on the existing root, after the attribute that was already
    // there.
    EXPECT_NE(text.find("keep=\"1\" xmlns=\""), std::string::npos) << text;
  }
}

TEST(MxfManifestFileDoc, DirtyFlagAndOwnership) {
  MxfManifestFile m;
  EXPECT_FALSE(m.isDirty());
  m.addFileElement(new Element("a", umid(kUuidLabel), Element::file, 1));
  // A null element is ignored: the size checked below stays 1. Adding to the list does not set the
  // dirty flag either.
  m.addFileElement(nullptr);
  EXPECT_FALSE(m.isDirty());
  EXPECT_EQ(m.getFileList().size(), 1u);
  m.init("x", bundleId(), "y", calendar());
  EXPECT_TRUE(m.isDirty());
  EXPECT_EQ(m.getFileList().size(), 1u);   // init leaves the list alone
  EXPECT_EQ(m.getBundleName(), "x");
  // The flag is lowered first, so the check after clearFileList() shows that emptying the list
  // does not raise it. init() and setBundleName() do.
  m.setDirty(false);
  m.clearFileList();
  EXPECT_FALSE(m.isDirty());
  EXPECT_TRUE(m.getFileList().empty());
  m.setBundleName("renamed");
  EXPECT_TRUE(m.isDirty());
  EXPECT_EQ(m.getBundleName(), "renamed");
  // Null texts are accepted and stored as empty strings.
  m.init(nullptr, bundleId(), nullptr, calendar());
  EXPECT_EQ(m.getBundleName(), "");
  m.addFileElement(new Element("b", umid(kUuidLabel), Element::file, 1));   // freed with the manifest

  MxfShimFile s;
  EXPECT_FALSE(s.isDirty());
  s.setDirty(true);
  EXPECT_TRUE(s.isDirty());
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  ASSERT_TRUE(s.serialize(w.get(), nullptr));
  EXPECT_TRUE(s.isDirty());   // only setDirty changes it
}

TEST(MxfManifestFileDoc, NullWriterIsRefused) {
  MxfManifestFile m;
  MxfShimFile s;
  // The writer is tested before any root is made, so the call returns false instead of reading
  // through the null pointer.
  EXPECT_FALSE(m.serialize(nullptr, nullptr));
  EXPECT_FALSE(s.serialize(nullptr, nullptr));
}

// ---- the shim ----

TEST(MxfShimFileDoc, FixedDocument) {
  // The shim needs no init(): its name and attributes are constants, so a fresh object already
  // gives the complete document.
  MxfShimFile s;
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  ASSERT_TRUE(s.serialize(w.get(), nullptr));
  std::string text = saved(*w);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Shim xmlns=\"http://www.amwa.tv/as-02/1.0/shim\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://www.amwa.tv/as-02/1.0/shim AS-02Shim.xsd\" "
            "xmlns:sp=\"Shim_Parameter\" sp:max_versions=\"1\">\n"
            "  <ShimName>Vexmar Media Subsystem</ShimName>\n"
            "</Shim>\n");
  std::string lint = xmllint(text);
  EXPECT_TRUE(lint == "" || lint == "skipped") << lint;
  Doc doc = parse(text);
  ASSERT_TRUE(doc);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(name(root), "Shim");
  EXPECT_EQ(nsDecl(root, nullptr), kShimNs);
  EXPECT_EQ(nsDecl(root, "xsi"), kXsiNs);
  EXPECT_EQ(nsDecl(root, "sp"), "Shim_Parameter");
  EXPECT_EQ(attr(root, "schemaLocation", kXsiNs), std::string(kShimNs) + " AS-02Shim.xsd");
  // The attribute is looked up by namespace and local name, so this holds whatever prefix the
  // document uses; the declaration of sp itself is checked above.
  EXPECT_EQ(attr(root, "max_versions", "Shim_Parameter"), "1");
  EXPECT_EQ(names(root), (std::vector<std::string>{"ShimName"}));
  xmlNode* shimName = child(root, "ShimName");
  EXPECT_EQ(content(shimName), "Vexmar Media Subsystem");
  EXPECT_EQ(shimName->properties, nullptr);   // max_versions is the root's
}

}  // namespace mxfmanifest_test
