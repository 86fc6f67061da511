// The local-set layer as far as the MXF values need it: the map entry of a
// set item, the base of item values (MxfSetValue) with its compound
// wrapper, and the two string values. The id registries and label pairs
// live in mxf/mxfregistry.h and mxf/mxfulpair.h, included here.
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
#include "mxf/mxfregistry.h"
#include "mxf/mxfulpair.h"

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
