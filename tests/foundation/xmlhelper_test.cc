/*
 * Builds small documents with XmlWriter and reads the saved text back with independent parsers:
 * libxml2 in this process, and xmllint or python3 where they are installed. A test creates the
 * writer, then the root, then children and attributes through node objects that it owns, and calls
 * saveTree() at the end. What the writer refuses is checked twice, by the null or false result and
 * by its absence from the saved text. The last test needs no writer; it checks the date format and
 * the schema constant.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/xmlhelper.h"
#include "vxtest.h"

namespace {
// Takes the length from the buffer and does not look for a terminator; a buffer without data gives
// an empty text.
std::string bufferText(XmlBuffer const& b) { return b.getData() ? std::string(b.getData(), b.getLength()) : ""; }

// Runs the probe command through the shell. A missing program gives a status other than 0, and the
// caller then leaves out that part of its test.
bool haveTool(char const* probe) { return system(probe) == 0; }

// Returns what the command prints and adds a mark if it fails, so comparing with "" checks output
// and status together. The number is the raw wait status: an exit code of 1 usually shows as 256.
// Error output is included only if the command redirects it.
std::string run(std::string const& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  if (rc != 0) out += "<exit " + std::to_string(rc) + ">";
  return out;
}

std::string hex(std::string const& s) {
  static char const digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: with a signed char a byte such as 0xC3 would be negative and index
  // outside the digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The document as libxml2's parser reads it (strict: no entity
// substitution, no network), or null when it is not well-formed.
std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> parse(std::string const& text) {
  // The pointer calls xmlFreeDoc just for a document that was really parsed. The length is passed
  // along, so the text needs no terminator.
  return {xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", nullptr, XML_PARSE_NONET),
          xmlFreeDoc};
}

std::string textOf(xmlNodePtr n) {
  // libxml2 returns a new string here, which the caller has to free after copying it.
  xmlChar* s = xmlNodeGetContent(n);
  std::string out = s ? reinterpret_cast<char*>(s) : "";
  xmlFree(s);
  return out;
}

// The search begins with n itself, so callers pass c->next to move on. It steps over the white
// space that indentation leaves as text nodes between elements.
xmlNodePtr firstElement(xmlNodePtr n) {
  for (; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}
}  // namespace

TEST(Xml, SavedTreeIsDeclaredIndentedAndWellFormed) {
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->getRootNode(), nullptr);
  EXPECT_EQ(w->saveTree().getLength(), 0u);       // no document yet

  std::unique_ptr<XmlNode> root(w->createRootNode("Manifest"));
  ASSERT_TRUE(root);
  EXPECT_TRUE(w->addProperty(root.get(), "xmlns", "http://example.com/manifest"));
  // The prefix xsi has to be declared before xsi:schemaLocation can use it in the next call.
  EXPECT_TRUE(w->addProperty(root.get(), "xmlns:xsi", XmlUtils::XmlSchemaLocationStr));
  EXPECT_TRUE(w->addProperty(root.get(), "xsi:schemaLocation", "http://example.com/manifest AS-02Manifest.xsd"));
  std::unique_ptr<XmlNode> name(w->addChildElement(root.get(), "BundleName", "bundle1"));
  std::unique_ptr<XmlNode> list(w->addChildElement(root.get(), "FileList"));
  std::unique_ptr<XmlNode> last(w->addChildElement(root.get(), "Creator", ""));
  ASSERT_TRUE(name && list && last);
  std::unique_ptr<XmlNode> file(w->addChildElement(list.get(), "File"));
  // This is the largest 64-bit unsigned value; it is handed over as text, so no conversion can cut
  // it.
  std::unique_ptr<XmlNode> size(w->addChildElement(file.get(), "Size", "18446744073709551615"));
  ASSERT_TRUE(file && size);

  std::unique_ptr<XmlNode> again(w->getRootNode());   // the same root, a new node
  ASSERT_TRUE(again);
  std::unique_ptr<XmlNode> fourth(w->addChildElement(again.get(), "Extra", "x"));
  EXPECT_TRUE(fourth);

  XmlBuffer buf = w->saveTree();
  std::string text = bufferText(buf);
  // rfind with position 0 can match at the very start only, so this also proves that nothing comes
  // before the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Manifest ", 0), 0u) << text;
  EXPECT_NE(text.find("\n  <BundleName>bundle1</BundleName>\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  <FileList>\n    <File>\n      <Size>18446744073709551615</Size>\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""), std::string::npos);
  // Attributes keep their order.
  EXPECT_LT(text.find("xmlns="), text.find("xmlns:xsi="));
  EXPECT_LT(text.find("xmlns:xsi="), text.find("xsi:schemaLocation="));

  auto doc = parse(text);
  ASSERT_TRUE(doc) << text;
  xmlNodePtr r = xmlDocGetRootElement(doc.get());
  int children = 0;
  for (xmlNodePtr c = firstElement(r->children); c; c = firstElement(c->next)) ++children;
  // BundleName, FileList, Creator and Extra. The last one was added through the second node
  // object, which shows that both objects stand for the same root.
  EXPECT_EQ(children, 4);

  if (haveTool("xmllint --version >/dev/null 2>&1")) {
    vxtest::TempDir dir;
    std::string path = dir.file("doc.xml", text);
    EXPECT_EQ(run("xmllint --noout --nonet " + path + " 2>&1"), "");
  }
}

TEST(Xml, HostileTextRoundTripsUnchanged) {
  // These are plain texts, not markup: "&amp;" has to come back as the five characters "&amp;" and
  // not as "&". Tab, line feed and carriage return are the hard ones, since a parser turns them
  // into spaces in an attribute, and a carriage return into a line feed in an element, unless they
  // are written as character references.
  char const* const hostile[] = {
      "& < > \" '",
      "a&amp;b&lt;c&#60;&unknown;&#0;",
      "</Value><Injected attr=\"1\"/><Value>",
      "]]><![CDATA[x]]>",
      "<!DOCTYPE x [<!ENTITY e \"boom\">]>&e;",
      "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "tab\tline\ncr\r end",
      "",
  };
  vxtest::TempDir dir;
  std::vector<std::string> files;   // the documents, for python3's own parser
  std::string expect;
  for (char const* value : hostile) {
    std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
    std::unique_ptr<XmlNode> root(w->createRootNode("Root"));
    ASSERT_TRUE(w->addProperty(root.get(), "attr", value)) << value;
    std::unique_ptr<XmlNode> child(w->addChildElement(root.get(), "Value", value));
    ASSERT_TRUE(child) << value;
    std::string text = bufferText(w->saveTree());

    auto doc = parse(text);
    ASSERT_TRUE(doc) << text;
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    // xmlGetProp also returns a string that has to be freed; it is compared first.
    xmlChar* attr = xmlGetProp(r, reinterpret_cast<xmlChar const*>("attr"));
    ASSERT_TRUE(attr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(attr)), value) << text;
    xmlFree(attr);
    xmlNodePtr v = firstElement(r->children);
    ASSERT_TRUE(v);
    EXPECT_EQ(textOf(v), value) << text;
    EXPECT_EQ(firstElement(v->children), nullptr) << text;       // no injected element
    EXPECT_EQ(firstElement(v->next), nullptr) << text;

    // files and expect grow together, one document and one output line per value, because python3
    // below prints its lines in the order of its arguments.
    files.push_back(dir.file("doc" + std::to_string(files.size()) + ".xml", text));
    // Hex keeps line breaks and bytes beyond ASCII out of the comparison. True stands for at most
    // one child node in Value, so injected markup would print False even if the text matched.
    expect += hex(value) + " " + hex(value) + " True\n";
  }
  // python3's minidom, when present, reads every document the same way.
  if (haveTool("python3 -c 'import xml.dom.minidom' >/dev/null 2>&1")) {
    std::string script = dir.file("read.py",
        "import sys, xml.dom.minidom as m\n"
        "for f in sys.argv[1:]:\n"
        "    d = m.parse(f).documentElement\n"
        "    v = d.getElementsByTagName('Value')[0]\n"
        "    t = ''.join(n.data for n in v.childNodes)\n"
        "    print(d.getAttribute('attr').encode('utf-8').hex(), t.encode('utf-8').hex(), len(v.childNodes) <= 1)\n");
    std::string cmd = "python3 " + script;
    for (auto const& f : files) cmd += " " + f;
    EXPECT_EQ(run(cmd + " 2>&1"), expect);
  }
}

TEST(Xml, RefusesNullNamesAndInvalidText) {
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  EXPECT_EQ(w->createRootNode(nullptr), nullptr);
  // A refused root must leave the writer usable, because the next call creates the real one.
  EXPECT_EQ(w->createRootNode("bad name"), nullptr);
  std::unique_ptr<XmlNode> root(w->createRootNode("Root"));
  ASSERT_TRUE(root);

  EXPECT_EQ(w->addChildElement(nullptr, "a"), nullptr);
  EXPECT_EQ(w->addChildElement(nullptr, "a", "text"), nullptr);
  EXPECT_EQ(w->addChildElement(root.get(), nullptr), nullptr);
  EXPECT_EQ(w->addChildElement(root.get(), nullptr, "text"), nullptr);
  EXPECT_FALSE(w->addProperty(nullptr, "a", "v"));
  EXPECT_FALSE(w->addProperty(root.get(), nullptr, "v"));
  EXPECT_FALSE(w->addProperty(root.get(), "a", nullptr));

  // An empty name, a digit in first place, and a space, '<' or '"' inside a name are refused for
  // elements and attributes alike.
  char const* const badNames[] = {"", "1abc", "a b", "a<b", "a\"b"};
  for (char const* n : badNames) {
    EXPECT_EQ(w->addChildElement(root.get(), n, "x"), nullptr) << n;
    EXPECT_FALSE(w->addProperty(root.get(), n, "x")) << n;
  }
  char const* const badTexts[] = {
      "\xC3\x28",          // cut sequence
      "abc\xC3",           // cut at the end
      "\xC0\xAF",          // over-long "/"
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ctrl\x01",          // not an XML character
      "\xEF\xBF\xBF",      // U+FFFF
      "\xFF",
  };
  for (char const* t : badTexts) {
    EXPECT_EQ(w->addChildElement(root.get(), "a", t), nullptr) << hex(t);
    EXPECT_FALSE(w->addProperty(root.get(), "a", t)) << hex(t);
    // The writer and the public check have to agree on what counts as valid text.
    EXPECT_FALSE(XmlUtils::isValidXmlText(t)) << hex(t);
  }
  EXPECT_FALSE(XmlUtils::isValidXmlText(nullptr));
  // Nothing refused reached the document.
  std::string text = bufferText(w->saveTree());
  // The short form of the root shows that it has neither attributes nor children, so no refused
  // call left a part behind.
  EXPECT_NE(text.find("<Root/>"), std::string::npos) << text;
  EXPECT_TRUE(parse(text));
}

// What a namespace-aware reader (xmllint) would reject never reaches the
// document: an attribute name carried twice keeps one attribute with the
// last value, in its first place; a prefix needs a declaration in scope.
TEST(Xml, AttributesAreUniqueAndPrefixesDeclared) {
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  EXPECT_EQ(w->createRootNode("ns:Root"), nullptr);            // nothing can declare it
  std::unique_ptr<XmlNode> root(w->createRootNode("Root"));
  ASSERT_TRUE(root);
  EXPECT_TRUE(w->addProperty(root.get(), "a", "1"));
  EXPECT_TRUE(w->addProperty(root.get(), "b", "2"));
  EXPECT_TRUE(w->addProperty(root.get(), "a", "3 & <4>"));     // replaces, stays first

  struct Case {
    char const* what;
    bool element;       // else an attribute
    char const* name;
    bool accepted;
  };
  // The order matters: the row that declares xmlns:p comes last, so the prefix p is still unknown
  // in the rows that expect a refusal. The rows in after then use it.
  Case const before[] = {
      {"undeclared attribute prefix", false, "p:attr", false},
      {"undeclared element prefix", true, "p:Child", false},
      {"xml prefix", false, "xml:lang", true},
      {"empty prefix", false, ":attr", false},
      {"empty local part", false, "p:", false},
      {"two colons", false, "p:q:attr", false},
      {"xmlns prefix on an element", true, "xmlns:p", false},
      {"declaration", false, "xmlns:p", true},
  };
  Case const after[] = {
      {"declared attribute prefix", false, "p:attr", true},
      {"declared element prefix", true, "p:Child", true},
      {"still undeclared", false, "q:attr", false},
  };
  auto check = [&](Case const& c, XmlNode* node) {
    // A refused element gives null. The temporary pointer deletes the node object right after the
    // test, as the caller owns it. For the row xmlns:p the shared value serves as the namespace
    // name that p stands for.
    bool ok = c.element ? std::unique_ptr<XmlNode>(w->addChildElement(node, c.name, "x")) != nullptr
                        : w->addProperty(node, c.name, "urn:example:p");
    EXPECT_EQ(ok, c.accepted) << c.what;
  };
  for (Case const& c : before) check(c, root.get());
  std::unique_ptr<XmlNode> inner(w->addChildElement(root.get(), "Inner"));
  ASSERT_TRUE(inner);
  for (Case const& c : after) check(c, inner.get());   // declared on the parent

  std::string text = bufferText(w->saveTree());
  // The second value of a is in the first place, before b, and its special characters are escaped.
  EXPECT_NE(text.find("<Root a=\"3 &amp; &lt;4&gt;\" b=\"2\" xml:lang="), std::string::npos) << text;
  auto doc = parse(text);
  ASSERT_TRUE(doc) << text;
  if (haveTool("xmllint --version >/dev/null 2>&1")) {
    vxtest::TempDir dir;
    std::string path = dir.file("doc.xml", text);
    EXPECT_EQ(run("xmllint --noout --nonet " + path + " 2>&1"), "") << text;
  }
}

TEST(Xml, NewRootReplacesTheOldOneSafely) {
  std::unique_ptr<XmlWriter> w(XmlWriter::createWriter());
  std::unique_ptr<XmlNode> first(w->createRootNode("First"));
  // The first node object is still held here on purpose, to show that replacing the root does not
  // leave it dangling.
  std::unique_ptr<XmlNode> second(w->createRootNode("Second"));
  ASSERT_TRUE(first && second);
  // The old root's node stays usable; what is added to it is not saved.
  std::unique_ptr<XmlNode> orphan(w->addChildElement(first.get(), "Orphan", "x"));
  EXPECT_TRUE(orphan);
  std::string text = bufferText(w->saveTree());
  EXPECT_NE(text.find("<Second/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("First"), std::string::npos) << text;
  EXPECT_EQ(text.find("Orphan"), std::string::npos) << text;

  XmlBuffer a = w->saveTree();
  unsigned len = a.getLength();
  // Moving hands over the data and leaves the source with a null pointer; the assignment below
  // moves it back into that emptied buffer, which must accept it.
  XmlBuffer b(std::move(a));
  EXPECT_EQ(a.getData(), nullptr);
  EXPECT_EQ(b.getLength(), len);
  a = std::move(b);
  EXPECT_EQ(a.getLength(), len);
}

TEST(Xml, XsDateTimeCountsMonthsFromOne) {
  // month counts from 0, as in Clock::Calendar, while the text counts from 1: 0 gives "01" and 11
  // gives "12". The day is not shifted. Short numbers are filled with zeros, so the year 987
  // becomes "0987".
  struct Case { uint16_t year; uint8_t month, day, hour, minute, second; char const* expect; };
  Case const cases[] = {
      {2024, 0, 5, 7, 8, 9, "2024-01-05T07:08:09"},
      {1999, 11, 31, 23, 59, 59, "1999-12-31T23:59:59"},
      {987, 5, 1, 0, 0, 0, "0987-06-01T00:00:00"},
  };
  for (auto const& c : cases) {
    Clock::Calendar cal;
    cal.year = c.year;
    cal.month = c.month;
    cal.day = c.day;
    cal.hour = c.hour;
    cal.minute = c.minute;
    cal.second = c.second;
    cal.milliseconds = 999;                 // never shown
    // The text is allocated for the caller, and the AutoPtr frees it at the end of each pass.
    AutoPtr<char> s = XmlUtils::getXsDateTime(cal);
    ASSERT_TRUE(s.get());
    EXPECT_STREQ(s.get(), c.expect);
  }
  EXPECT_STREQ(XmlUtils::XmlSchemaLocationStr, "http://www.w3.org/2001/XMLSchema-instance");
}
