// A universal label as MXF uses it: the 16 octets paired with the label
// dictionary's knowledge of them (label id and node) and cached printable
// names. It is the value of every label item of a set and the key of every
// node of a file's tree.
#pragma once

#include "foundation/autoptr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/klv/mxfregistry.h"

class MxfTypes::ULPair {
public:
  // The name cache: the plain and the debug name, built on first use, and
  // a borrowed alias that takes the place of the dictionary's name.
  class Name {
  public:
    Name() {}
    Name(Name const&) = delete;
    Name& operator=(char const* alias);
    Name& operator=(Name const& other);
    void reset();
    void resetDebug() { text_[debugName] = nullptr; }
    char const* alias() const { return alias_; }
    AutoPtr<char>& text(NameType t) { return text_[t & 1]; }

  private:
    AutoPtr<char> text_[2];
    char const* alias_ = nullptr;
  };

  explicit ULPair(KnownLabel id = keyUnknown);
  ULPair(ULPair const& o);
  ULPair& operator=(ULPair const& o);

  // The dictionary's label of id (none: the label stays as it was).
  void setUL(KnownLabel id);
  // o's label and sort id, with the dictionary node of that id.
  void setUL(ULPair const& o);
  UL const& getUL() const { return ul_; }
  ULNode* getDictUL() const { return node_; }
  KnownLabel getId() const { return node_ ? static_cast<KnownLabel>(node_->getId()) : keyUnknown; }
  int sortOrder() const { return sortId_; }
  unsigned octet(unsigned i) const { return ul_.octet(i); }
  // The node, the sort id and the plain name stay.
  void setOctet(unsigned i, unsigned v) {
    ul_.setOctet(i, static_cast<unsigned char>(v));
    name_.resetDebug();
  }
  // After octets were changed: the version octet becomes the dictionary's
  // for the label (also one found under another version). False, with a
  // debug message, when the dictionary has no such label. The node and the
  // sort id stay.
  bool updateVersionFromDictionary();

  // Generic-container keys: octets 12 to 14 of an element key.
  unsigned gcItemType() const { return ul_.octet(12); }
  unsigned systemSchemeId() const { return ul_.octet(13); }
  unsigned cpSysElemId() const { return ul_.octet(14); }
  // A content-package or generic-container element key (essence or
  // system); a system item key; an essence element key.
  bool isContentElem() const;
  bool isSystemElem() const;
  bool isEssenceElem() const;

  static unsigned getStaticSize() { return 16; }
  unsigned getEncodeSize() const { return 16; }
  static bool isArray() { return false; }
  bool encode(KlvBuffer& b) const { return ul_.encode(b); }
  // 16 bytes through the dictionary; false (nothing read) on fewer or for
  // a label that is not a standard key.
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }

  bool operator==(ULPair const& o) const { return ul_ == o.ul_; }
  bool operator!=(ULPair const& o) const { return !(*this == o); }

  void setAlias(char const* text) { name_ = text; }
  void resetName() { name_.reset(); }
  char const* getName(NameType type, unsigned index = 0) const;
  char const* getName(unsigned index = 0) const;
  char const* getDebugName(unsigned index = 0) const { return getName(debugName, index); }
  ULPair& nonConst() const { return const_cast<ULPair&>(*this); }
  AutoPtr<char> toString() const;
  AutoPtr<char> makeName(NameType type, unsigned index) const;

private:
  KnownLabel sortId_;
  UL ul_;
  ULNode* node_ = nullptr;
  mutable Name name_;
};

