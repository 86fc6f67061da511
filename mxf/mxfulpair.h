// A 16-byte label with its dictionary node and a cache of its names.
#pragma once

#include "foundation/autoptr.h"
#include "mxf/klvbuffer.h"
#include "mxf/mxftypes.h"
#include "mxf/mxfregistry.h"

// A 16-byte label with its dictionary node and a cache of its names.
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

  void setUL(KnownLabel id);
  UL const& getUL() const { return ul_; }
  ULNode* getDictUL() const { return node_; }
  KnownLabel getId() const { return node_ ? static_cast<KnownLabel>(node_->getId()) : keyUnknown; }
  int sortOrder() const { return sortId_; }
  unsigned octet(unsigned i) const { return ul_.octet(i); }
  void setOctet(unsigned i, unsigned v) {
    ul_.setOctet(i, static_cast<unsigned char>(v));
    name_.resetDebug();
  }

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
  AutoPtr<char> toString() const;
  AutoPtr<char> makeName(NameType type, unsigned index) const;

private:
  KnownLabel sortId_;
  UL ul_;
  ULNode* node_ = nullptr;
  mutable Name name_;
};

