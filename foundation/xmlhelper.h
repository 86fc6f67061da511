// Writing XML documents over the libxml2 tree.
//
// An XmlWriter builds one document element by element and serialises it as
// indented UTF-8 with its declaration. Texts given as element content or
// attribute values are always taken literally: "&", "<" and quotes are
// escaped on output and never read as markup or entity references, so file
// names and user data cannot change the document's structure. Content and
// values must be valid UTF-8 made of characters XML allows; anything else is
// refused (null or false) rather than written as a broken document.
#pragma once

#include <cstddef>

#include "foundation/autoptr.h"
#include "foundation/clock.h"

struct _xmlDoc;
struct _xmlNode;

// The bytes and length of a serialised document. It owns the bytes and frees
// them when it goes; it can be moved, not copied.
class XmlBuffer {
public:
  XmlBuffer() = default;
  XmlBuffer(XmlBuffer&& other) noexcept;
  XmlBuffer& operator=(XmlBuffer&& other) noexcept;
  XmlBuffer(XmlBuffer const&) = delete;
  XmlBuffer& operator=(XmlBuffer const&) = delete;
  ~XmlBuffer();

  // Null and 0 when there is no document.
  char const* getData() const { return reinterpret_cast<char const*>(data_); }
  unsigned getLength() const { return length_; }

private:
  friend class XmlWriter;
  unsigned char* data_ = nullptr;
  unsigned length_ = 0;
};

// One element of a writer's document. The caller owns and deletes it;
// deleting it leaves the element in the document. It stays usable as long
// as its writer lives.
class XmlNode {
public:
  ~XmlNode() = default;
  XmlNode(XmlNode const&) = delete;
  XmlNode& operator=(XmlNode const&) = delete;

private:
  friend class XmlWriter;
  explicit XmlNode(_xmlNode* node) : node_(node) {}
  _xmlNode* node_;
};

class XmlWriter {
public:
  // A new writer without a document; the caller owns and deletes it.
  static XmlWriter* createWriter();
  ~XmlWriter();
  XmlWriter(XmlWriter const&) = delete;
  XmlWriter& operator=(XmlWriter const&) = delete;

  // Names are checked as a namespace-aware reader reads them: a prefixed
  // name ("p:name") is refused unless "p" is "xml" or an "xmlns:p" attribute
  // on the element or an ancestor declares it, so a prefixed element needs
  // the declaration on an ancestor (and a root cannot be prefixed).
  //
  // Creates the document (version "1.0") when there is none and makes a new
  // element of that name its root. A root made earlier leaves the tree but
  // stays valid until the writer goes. Null for a null or invalid name.
  XmlNode* createRootNode(char const* name);
  // A new node for the root element, or null when there is none.
  XmlNode* getRootNode();
  // Appends an empty child element, or one with the text as its content.
  // Null when node or name is null, the name is not a valid XML name, or the
  // content is not valid XML text.
  XmlNode* addChildElement(XmlNode* node, char const* name);
  XmlNode* addChildElement(XmlNode* node, char const* name, char const* content);
  // Adds an attribute after the node's existing ones; a name the node
  // already carries gets the new value in place. False when an argument is
  // null, the name is not a valid XML name, or the value is not valid XML
  // text.
  bool addProperty(XmlNode* node, char const* name, char const* value);
  // The whole document as UTF-8 with the declaration
  // <?xml version="1.0" encoding="UTF-8"?> and one indented element per
  // line. An empty buffer when there is no document.
  XmlBuffer saveTree();

private:
  XmlWriter() = default;
  _xmlDoc* doc_ = nullptr;
  _xmlNode* oldRoots_ = nullptr;   // replaced roots, chained, freed with the writer
};

namespace XmlUtils {
// The XML Schema instance namespace URI.
inline constexpr char XmlSchemaLocationStr[] = "http://www.w3.org/2001/XMLSchema-instance";

// "YYYY-MM-DDThh:mm:ss" (xs:dateTime without a zone) as an owned text; the
// calendar counts months from 0, the text from 1.
AutoPtr<char> getXsDateTime(Clock::Calendar cal);

// True when text is valid UTF-8 holding only characters XML 1.0 allows.
bool isValidXmlText(char const* text);
}  // namespace XmlUtils
