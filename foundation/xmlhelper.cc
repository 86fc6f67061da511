#include "foundation/xmlhelper.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/messages.h"
#include "foundation/textutil.h"

namespace {
xmlChar const* xc(char const* s) { return reinterpret_cast<xmlChar const*>(s); }

bool validName(char const* name) {
  return name && *name && xmlValidateName(xc(name), 0) == 0;
}

// True when an "xmlns:prefix" attribute on node or one of its ancestors
// declares the prefix (n characters).
bool prefixDeclared(xmlNodePtr node, char const* prefix, size_t n) {
  for (; node && node->type == XML_ELEMENT_NODE; node = node->parent) {
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
      char const* name = reinterpret_cast<char const*>(a->name);
      if (strncmp(name, "xmlns:", 6) == 0 && strlen(name + 6) == n && strncmp(name + 6, prefix, n) == 0) return true;
    }
  }
  return false;
}

// A name a namespace-aware reader accepts where scope (the new item's
// parent, or the element of a new attribute; null for a root) puts it: a
// valid name with at most one ':' between two non-empty parts, whose prefix
// is "xml" or declared in scope. "xmlns:p" is a declaration, for attributes
// only.
bool validQualifiedName(char const* name, xmlNodePtr scope, bool attribute) {
  if (!validName(name) || xmlValidateQName(xc(name), 0) != 0) return false;
  char const* colon = strchr(name, ':');
  if (!colon) return true;
  size_t n = static_cast<size_t>(colon - name);
  if (n == 5 && strncmp(name, "xmlns", 5) == 0) return attribute;
  if (n == 3 && strncmp(name, "xml", 3) == 0) return true;
  return prefixDeclared(scope, name, n);
}

// A refused text is reported as a failed check (rate-limited).
bool checkText(char const* text, char const* function) {
  return logIfFalse(XmlUtils::isValidXmlText(text), function, __FILE__, __LINE__);
}
}  // namespace

// ---- XmlBuffer ----

XmlBuffer::XmlBuffer(XmlBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

XmlBuffer& XmlBuffer::operator=(XmlBuffer&& other) noexcept {
  if (&other != this) {
    if (data_) xmlFree(data_);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

XmlBuffer::~XmlBuffer() {
  if (data_) xmlFree(data_);
}

// ---- XmlWriter ----

XmlWriter* XmlWriter::createWriter() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  return new XmlWriter;
}

XmlWriter::~XmlWriter() {
  if (oldRoots_) xmlFreeNodeList(oldRoots_);
  if (doc_) xmlFreeDoc(doc_);
}

XmlNode* XmlWriter::createRootNode(char const* name) {
  if (!logIfFalse(validQualifiedName(name, nullptr, false), "XmlWriter::createRootNode", __FILE__, __LINE__))
    return nullptr;
  if (!doc_) {
    doc_ = xmlNewDoc(xc("1.0"));
    if (!logIfFalse(doc_ != nullptr, "XmlWriter::createRootNode", __FILE__, __LINE__)) return nullptr;
  }
  xmlNodePtr root = xmlNewDocNode(doc_, nullptr, xc(name), nullptr);
  if (!logIfFalse(root != nullptr, "XmlWriter::createRootNode", __FILE__, __LINE__)) return nullptr;
  // The replaced root may still be held through an XmlNode: keep it alive
  // (outside the tree) until the writer goes.
  xmlNodePtr old = xmlDocSetRootElement(doc_, root);
  if (old) {
    old->next = oldRoots_;
    oldRoots_ = old;
  }
  return new XmlNode(root);
}

XmlNode* XmlWriter::getRootNode() {
  xmlNodePtr root = doc_ ? xmlDocGetRootElement(doc_) : nullptr;
  return root ? new XmlNode(root) : nullptr;
}

XmlNode* XmlWriter::addChildElement(XmlNode* node, char const* name) {
  if (!node || !validQualifiedName(name, node->node_, false)) return nullptr;
  xmlNodePtr child = xmlNewTextChild(node->node_, nullptr, xc(name), nullptr);
  return child ? new XmlNode(child) : nullptr;
}

XmlNode* XmlWriter::addChildElement(XmlNode* node, char const* name, char const* content) {
  if (!node || !validQualifiedName(name, node->node_, false)) return nullptr;
  if (!content) return addChildElement(node, name);
  if (!checkText(content, "XmlWriter::addChildElement")) return nullptr;
  // xmlNewTextChild takes the content as plain text; xmlNewChild would read
  // "&" as the start of an entity reference.
  xmlNodePtr child = xmlNewTextChild(node->node_, nullptr, xc(name), xc(content));
  return child ? new XmlNode(child) : nullptr;
}

bool XmlWriter::addProperty(XmlNode* node, char const* name, char const* value) {
  if (!node || !validQualifiedName(name, node->node_, true) || !value) return false;
  if (!checkText(value, "XmlWriter::addProperty")) return false;
  // An element may carry a name once: xmlSetNsProp replaces the value of an
  // attribute of that name in place, else appends a new one after the
  // existing attributes. Either way the value is stored as plain text
  // (xmlNewDocProp would parse entity references).
  return xmlSetNsProp(node->node_, nullptr, xc(name), xc(value)) != nullptr;
}

XmlBuffer XmlWriter::saveTree() {
  XmlBuffer out;
  if (!doc_) return out;
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, "UTF-8", 1);
  if (!logIfFalse(mem != nullptr && size > 0, "XmlWriter::saveTree", __FILE__, __LINE__)) {
    if (mem) xmlFree(mem);
    return out;
  }
  out.data_ = mem;
  out.length_ = static_cast<unsigned>(size);
  return out;
}

// ---- XmlUtils ----

namespace XmlUtils {
AutoPtr<char> getXsDateTime(Clock::Calendar cal) {
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", cal.year, cal.month + 1, cal.day, cal.hour,
           cal.minute, cal.second);
  return AutoPtr<char>(System::copy(text));
}

bool isValidXmlText(char const* text) {
  if (!text) return false;
  auto const* p = reinterpret_cast<unsigned char const*>(text);
  while (*p) {
    unsigned c = *p++;
    unsigned cp, more, least;
    if (c < 0x80) { cp = c; more = 0; least = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; more = 1; least = 0x80; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; more = 2; least = 0x800; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; more = 3; least = 0x10000; }
    else return false;
    for (; more; --more) {
      // The terminating NUL fails this test, so a cut sequence is never
      // read past its end.
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p++ & 0x3F);
    }
    if (cp < least) return false;   // over-long form
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return false;
  }
  return true;
}
}  // namespace XmlUtils
