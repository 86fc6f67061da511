// The local-set layer as far as the MXF values need it: the map entry of a
// set item, the base of item values (MxfSetValue) with its compound
// wrapper, the registries that give every distinct UUID, UMID and stream
// id of a file tree one shared instance, label pairs with their name
// cache, and the two string values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "mxf/klvbuffer.h"
#include "mxf/mxftypes.h"

class MxfSmdNode;
class MxfDmsNode;
class MxfGcNode;
class MxfTagMap;
template <unsigned N> class MxfBinaryValue;

// One entry of a set's map: name, static tag and label id.
class MxfTypes::LocalSetMap {
public:
  LocalSetMap(char const* name, unsigned tag, KnownLabel id)
      : name_(name), tag_(static_cast<uint16_t>(tag)), id_(id) {}
  char const* getName() const { return name_; }
  unsigned getTag() const { return tag_; }
  KnownLabel getId() const { return id_; }
  TypeId getType() const { return MxfDataInit::getType(id_); }
  unsigned getTypeSize() const { return MxfTypes::getTypeSize(getType()); }

private:
  char const* name_;
  uint16_t tag_;
  KnownLabel id_;
};

// ---- registered ids ----

class MxfTypes::Instance {
public:
  typedef InstanceType Type;
  Instance(Type t, unsigned number) : type_(t), number_(number) {}
  virtual ~Instance() {}
  Type getType() const { return type_; }
  unsigned getNumber() const { return number_; }
  // "<kind>#<number>".
  AutoPtr<char> toString() const;

private:
  Type type_;
  unsigned number_;
};

class MxfTypes::UuidInstance : public Instance {
public:
  UuidInstance(GenericUuid const& id, unsigned number) : Instance(uuidInstance, number), id_(id) {}
  GenericUuid const& getId() const { return id_; }
  MxfSmdNode* getNode() const { return node_; }
  void setNode(MxfSmdNode* n) { node_ = n; }

private:
  GenericUuid id_;
  MxfSmdNode* node_ = nullptr;
};

class MxfTypes::UmidInstance : public Instance {
public:
  UmidInstance(GenericUmid const& id, unsigned number) : Instance(umidInstance, number), id_(id) {}
  GenericUmid const& getId() const { return id_; }

private:
  GenericUmid id_;
};

class MxfTypes::StreamInstance : public Instance {
public:
  StreamInstance(unsigned sid, unsigned number) : Instance(sidInstance, number), sid_(sid) {}
  unsigned getSid() const { return sid_; }

private:
  uint32_t sid_;
};

// The stream ids of one file.
class MxfTypes::StreamRegistry {
public:
  StreamRegistry() {}
  virtual ~StreamRegistry() {}
  StreamRegistry(StreamRegistry const&) = delete;
  StreamRegistry& operator=(StreamRegistry const&) = delete;
  // The instance of sid, made when new; null for 0.
  virtual StreamInstance* registerStream(unsigned sid);
  virtual StreamInstance* findStream(unsigned sid);
  // Registers the smallest id from 1 upward not yet held.
  virtual StreamInstance* createStream();

private:
  std::vector<std::unique_ptr<StreamInstance>> streams_;
};

// The UUIDs and UMIDs of one file tree; stream ids go to its stream
// registry (none: null).
class MxfTypes::IdRegistry {
public:
  explicit IdRegistry(StreamRegistry* streams = nullptr) : streams_(streams) {}
  virtual ~IdRegistry() {}
  IdRegistry(IdRegistry const&) = delete;
  IdRegistry& operator=(IdRegistry const&) = delete;
  void setRegistry(StreamRegistry& r) { streams_ = &r; }

  // The one instance of the id, made when new. A known id with complain
  // set is reported as an error and shared.
  virtual UuidInstance* registerValue(GenericUuid id, bool complain);
  virtual UmidInstance* registerValue(GenericUmid id, bool complain);
  virtual StreamInstance* registerStream(unsigned sid) { return streams_ ? streams_->registerStream(sid) : nullptr; }
  virtual StreamInstance* findStream(unsigned sid) { return streams_ ? streams_->findStream(sid) : nullptr; }
  virtual StreamInstance* createStream() { return streams_ ? streams_->createStream() : nullptr; }

private:
  std::vector<std::unique_ptr<UuidInstance>> uuids_;
  std::vector<std::unique_ptr<UmidInstance>> umids_;
  StreamRegistry* streams_;
};

// Stands in where a value is decoded outside any file tree: registers
// nothing.
class MxfTypes::InvalidIdRegistry : public IdRegistry {
public:
  UuidInstance* registerValue(GenericUuid, bool) override { return nullptr; }
  UmidInstance* registerValue(GenericUmid, bool) override { return nullptr; }
  StreamInstance* registerStream(unsigned) override { return nullptr; }
  StreamInstance* createStream() override { return nullptr; }
};

// ---- label pairs ----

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

// ---- strings ----

// 16-bit code units; a text set from 8-bit text ends with a zero unit.
class MxfTypes::Utf16String {
public:
  Utf16String() {}
  // Units up to and including a zero unit; null gives an empty string.
  explicit Utf16String(unsigned short const* units);
  // The UTF-8 text (one- to three-byte sequences) and a zero unit.
  void set(char const* text);
  unsigned size() const { return static_cast<unsigned>(units_.size()); }
  unsigned short unit(unsigned i) const { return i < units_.size() ? units_[i] : 0; }
  static unsigned getStaticSize() { return 0; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return 2 * size(); }
  bool encode(KlvBuffer& b) const;
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  AutoPtr<char> toString() const;

private:
  std::vector<unsigned short> units_;
};

class MxfTypes::AsciiString {
public:
  AsciiString() {}
  void set(char const* text) { bytes_ = text ? text : ""; }
  char const* get() const { return bytes_.c_str(); }
  static unsigned getStaticSize() { return 0; }
  static bool isArray() { return false; }
  unsigned getEncodeSize() const { return static_cast<unsigned>(bytes_.size()); }
  bool encode(KlvBuffer& b) const { return b.append(bytes_.data(), getEncodeSize()); }
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  AutoPtr<char> toString() const;

private:
  std::string bytes_;
};

// ---- set values ----

// The base of local-set item values: name, tag, value size and the
// dictionary node of the item's label.
class MxfSetValue : public MxfTypes {
public:
  explicit MxfSetValue(LocalSetMap const* map);
  MxfSetValue(LocalSetMap const& map, MxfSetValue const& other);
  virtual ~MxfSetValue() {}

  virtual unsigned getValueSize() const { return size_; }
  virtual unsigned getEncodeSize() const { return getValueSize() + 4; }
  virtual AutoPtr<char> toString(DetailLevel) const { return toString(); }
  // The item's own text: its name (or the tag), its value type.
  virtual AutoPtr<char> toString() const;
  virtual bool decode(KlvBuffer& b, unsigned length);
  virtual bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  // Writes the tag and the value size.
  virtual bool encode(KlvBuffer& b);
  virtual bool getBool() const { return false; }
  virtual unsigned char getUint8() const { return 0; }
  virtual signed char getInt8() const { return 0; }
  virtual unsigned short getUint16() const { return 0; }
  virtual short getInt16() const { return 0; }
  virtual unsigned getUint32() const { return 0; }
  virtual int getInt32() const { return 0; }
  virtual long long getInt64() const { return 0; }
  virtual unsigned long long getUint64() const { return 0; }
  virtual void setValue(bool) { debugBkpt(); }
  virtual void setValue(unsigned char) { debugBkpt(); }
  virtual void setValue(signed char) { debugBkpt(); }
  virtual void setValue(unsigned short) { debugBkpt(); }
  virtual void setValue(short) { debugBkpt(); }
  virtual void setValue(unsigned int) { debugBkpt(); }
  virtual void setValue(int) { debugBkpt(); }
  virtual void setValue(long long) { debugBkpt(); }
  virtual void setValue(unsigned long long) { debugBkpt(); }

  TypeId getType() const { return node_ ? static_cast<TypeId>(node_->getType()) : typeUnknown; }
  KnownLabel getId() const { return node_ ? static_cast<KnownLabel>(node_->getId()) : keyUnknown; }
  char const* getItemName() const { return name_; }
  unsigned getTag() const { return tag_; }

protected:
  char const* name_ = nullptr;
  uint16_t tag_ = 0;
  uint16_t size_ = 0;
  ULNode* node_ = nullptr;
};

// Decoding a value inside an item: the window ends at the item's end when
// the value is taken and at its start when it is refused, so the next
// item is read from its own start whatever the value did.
class MxfItemWindow {
public:
  MxfItemWindow(KlvBuffer& b, unsigned length) : b_(b), start_(b.beginOffset()), length_(length) {}
  // Whether the whole item is held (otherwise the buffer is marked failed).
  bool held() { return b_.holds(length_); }
  bool finish(bool ok);

private:
  KlvBuffer& b_;
  unsigned long long start_;
  unsigned length_;
};

namespace mxflocalset_detail {
template <class T> concept ArrayValue = requires { T::isArray(); } && T::isArray();
}

// An item holding one value of type T.
template <class T> class MxfCompoundSetVal : public MxfSetValue {
public:
  explicit MxfCompoundSetVal(LocalSetMap const* map) : MxfSetValue(map) {}
  MxfCompoundSetVal(LocalSetMap const& map, MxfSetValue const& other) : MxfSetValue(map, other) {
    if (auto const* same = dynamic_cast<MxfCompoundSetVal const*>(&other)) value_ = same->value_;
  }
  unsigned getValueSize() const override { return value_.getEncodeSize(); }
  unsigned getEncodeSize() const override { return getValueSize() + 4; }
  bool decode(KlvBuffer& b, unsigned length) override {
    InvalidIdRegistry none;
    return decode(b, length, none);
  }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r) override {
    MxfItemWindow w(b, length);
    return w.finish(w.held() && value_.decode(b, length, r));
  }
  bool encode(KlvBuffer& b) override { return MxfSetValue::encode(b) && value_.encode(b); }
  AutoPtr<char> toString() const override {
    AutoPtr<char> s = MxfSetValue::toString();
    if (!T::isArray()) s += "=";
    if (klvDebug.on(7) && getId() == 599) return s + "<suppressed for validation>";
    return s + value_.toString();
  }
  T& getValue() { return value_; }
  T const& getValue() const { return value_; }

protected:
  T value_;
};
