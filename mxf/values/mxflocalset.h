// The local-set layer: the map entry of a set item and a set class's item
// table, the base of item values (MxfSetValue) with its compound wrapper,
// and the item list of a set (MxfLocalSet) with its typed accessors. The
// id registries and label pairs live in mxf/klv/mxfregistry.h and
// mxf/klv/mxfulpair.h, the strings in mxf/values/mxfstrings.h, all included here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxfregistry.h"
#include "mxf/values/mxfstrings.h"
#include "mxf/klv/mxftypes.h"
#include "mxf/klv/mxfulpair.h"

class MxfNode;
class MxfSmdNode;
class MxfDmsNode;
class MxfGcNode;
class MxfDeltaAryValue;
class MxfTagMap;
class MxfPrimerPackNode;
class MxfUuidValue;
class Mxf405MTimecodeValue;
template <unsigned N> class MxfBinaryValue;
template <class T> class MxfMultiElem;
template <class T> class MxfPrimitiveValue;
template <class T> class MxfCompoundSetVal;

// One entry of a set class's item table: the item's name (static text, may
// be null), its static local tag (0 when the primer assigns one) and its
// label, whose dictionary entry gives the value type.
class MxfTypes::LocalSetMap {
public:
  LocalSetMap() : name_(nullptr), tag_(0), id_(keyUnknown) {}
  LocalSetMap(char const* name, unsigned tag, KnownLabel id)
      : name_(name), tag_(static_cast<uint16_t>(tag)), id_(id) {}
  LocalSetMap& set(char const* name, unsigned tag, KnownLabel id) {
    name_ = name;
    tag_ = static_cast<uint16_t>(tag);
    id_ = id;
    return *this;
  }
  static LocalSetMap create(char const* name, unsigned tag, KnownLabel id) { return LocalSetMap(name, tag, id); }
  char const* getName() const { return name_; }
  unsigned getTag() const { return tag_; }
  KnownLabel getId() const { return id_; }
  TypeId getType() const { return MxfDataInit::getType(id_); }
  unsigned getTypeSize() const { return MxfTypes::getTypeSize(getType()); }
  // "name=0x%04x,type=<size>b,label" ("?" without a name, no tag when 0).
  AutoPtr<char> toString() const;

private:
  char const* name_;
  uint16_t tag_;
  KnownLabel id_;
};

// A set class's item table: built once per class and kept for the whole
// run.
class MxfTypes::LocalSetMapList {
public:
  LocalSetMapList(LocalSetMap const* entries, unsigned count) : entries_(entries), count_(count) {}
  unsigned size() const { return count_; }
  LocalSetMap const& operator[](unsigned i) const { return entries_[i]; }
  // A new list (never freed) of this list's entries followed by count
  // more; a derived set class extends its base class's table this way.
  LocalSetMapList* append(LocalSetMap const* more, unsigned count) const;

private:
  LocalSetMap const* entries_;
  uint32_t count_;
};

// ---- set values ----

// The base of local-set item values: the last mark, name, tag, value size
// and the dictionary node of the item's label. The factory (create) picks
// the value class of a decoded item; clone copies a value into a new one
// of the class that its label's type selects.
class MxfSetValue : public MxfTypes {
public:
  // Name, tag, the type's fixed size and the label's node from the entry;
  // all empty without one.
  explicit MxfSetValue(LocalSetMap const* map);
  // Name from the entry; tag, value size and node from the other value.
  MxfSetValue(LocalSetMap const& map, MxfSetValue const& other);
  virtual ~MxfSetValue() {}

  virtual unsigned getValueSize() const { return size_; }
  virtual unsigned getEncodeSize() const { return getValueSize() + 4; }
  // The item's own text: name (and tag at full detail) or "tag=0x%04x",
  // the type's name, and at full detail or without name or type the size
  // and the label's name.
  virtual AutoPtr<char> toString(DetailLevel level) const;
  virtual AutoPtr<char> toString() const { return toString(detailBrief); }
  virtual bool decode(KlvBuffer& b, unsigned length);
  virtual bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  // Writes the tag and the value size; false (nothing written) for a value
  // of 65,536 bytes or more, which the 16-bit length cannot carry.
  virtual bool encode(KlvBuffer& b) const;
  // Whether a decoded value may be encoded on trial, to compare with the
  // bytes it was read from (not an index entry array's: the trial would
  // move the file offset it pages its entries in from).
  virtual bool allowsTrialEncode() const { return true; }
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

  unsigned getTag() const { return tag_; }
  KnownLabel getId() const { return node_ ? static_cast<KnownLabel>(node_->getId()) : keyUnknown; }
  TypeId getType() const { return node_ ? static_cast<TypeId>(node_->getType()) : typeUnknown; }
  char const* getItemName() const { return name_; }
  ULNode const* getDictUL() const { return node_; }
  bool isLast() const { return last_; }
  void setLast() { last_ = true; }

  // On the decode prototype: reads the item's tag and length, resolves the
  // tag's label through the primer (may be null), and cuts a length beyond
  // the bytes left in the set, with a message. The item's full size.
  unsigned decodePrefix(MxfNode const* primer, KlvBuffer& b, unsigned left);
  // On the decode prototype: a new value of the item's class, owned by the
  // caller and not yet decoded.
  MxfSetValue* create(MxfNode* owner, MxfNode const* primer, LocalSetMapList const* maps);
  // A new value of the same content, of the class that the label's type
  // selects; null for values without label and for the types that cannot
  // be copied (index arrays, AVC parameter sets, raw items other than
  // "binaryString").
  MxfSetValue* clone() const;
  // The 8-bit text of a string value; the empty text for other values.
  char const* getString8() const;
  UuidPair* getUuid();
  MxfMultiElem<UuidPair>* getUuidList();
  // The value's tag or size contradicts the entry.
  static bool sizeMismatch(LocalSetMap const& map, MxfSetValue const& value);
  static LocalSetMap const& getUnknownMap();

protected:
  bool last_ = false;
  char const* name_ = nullptr;
  uint16_t tag_ = 0;
  uint16_t size_ = 0;
  ULNode const* node_ = nullptr;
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
// The label of the Identification set's platform text, whose value the
// "no ids" bit keeps out of texts.
constexpr MxfTypes::KnownLabel kPlatformLabel = MxfTypes::ApplicationPlatform_UTF16;
constexpr unsigned kNoIdsBit = 7;
}  // namespace mxflocalset_detail

// An item holding one value of type T; the item's wire form is T's.
template <class T> class MxfCompoundSetVal : public MxfSetValue {
public:
  explicit MxfCompoundSetVal(LocalSetMap const* map) : MxfSetValue(map) {}
  MxfCompoundSetVal(LocalSetMap const* map, T const& value) : MxfSetValue(map), value_(value) {}
  // Copies the value of another item of this class (or a derived one).
  MxfCompoundSetVal(LocalSetMap const& map, MxfSetValue const& other) : MxfSetValue(map, other) {
    if (auto const* same = dynamic_cast<MxfCompoundSetVal const*>(&other)) value_ = same->value_;
  }
  using MxfSetValue::toString;
  static unsigned getStaticValueSize() { return T::getStaticSize(); }
  // The full size of a label item.
  static unsigned getStaticEncodeize()
    requires std::is_same_v<T, ULPair>
  {
    return getStaticValueSize() + 4;
  }
  bool operator==(UuidPair const& id) const
    requires std::is_same_v<T, UuidPair>
  {
    return value_ == id;
  }
  unsigned getValueSize() const override { return value_.getEncodeSize() & 0xFFFF; }
  unsigned getEncodeSize() const override { return value_.getEncodeSize() + 4; }
  bool decode(KlvBuffer& b, unsigned length) override { return decode(b, length, emptyIdRegistry); }
  bool decode(KlvBuffer& b, unsigned length, IdRegistry& r) override {
    MxfItemWindow w(b, length);
    return w.finish(w.held() && value_.decode(b, length, r));
  }
  bool encode(KlvBuffer& b) const override { return MxfSetValue::encode(b) && value_.encode(b); }
  AutoPtr<char> toString() const override {
    AutoPtr<char> s = MxfSetValue::toString();
    if (!T::isArray()) s += "=";
    if constexpr (!std::is_same_v<T, ULPair>) {
      if (klvDebug.on(mxflocalset_detail::kNoIdsBit) && getId() == mxflocalset_detail::kPlatformLabel)
        return s + "<suppressed for validation>";
    }
    return s + value_.toString();
  }
  T& getValue() { return value_; }
  T const& getValue() const { return value_; }

protected:
  T value_;
};

// ---- local sets ----

// The items of one header-metadata set in file order, each an owned value.
// The local set writes only the concatenated items (tag, length, value);
// its owner writes the set's key and length. Lookups answer the first
// matching item; tags are not unique by construction.
class MxfLocalSet : public MxfTypes {
public:
  // The set class's item table (not owned, may be null).
  explicit MxfLocalSet(LocalSetMapList const* maps = nullptr) : maps_(maps) {}
  virtual ~MxfLocalSet() {}
  MxfLocalSet(MxfLocalSet const&) = delete;
  MxfLocalSet& operator=(MxfLocalSet const&) = delete;

  unsigned size() const { return items_.size(); }
  // The index is not tested: callers stay below size().
  MxfSetValue& operator[](unsigned i) { return *items_[i]; }
  MxfSetValue const& operator[](unsigned i) const { return *items_[i]; }
  MxfSetValue* getValue(unsigned tag);
  MxfSetValue* getValue(KnownLabel label);
  MxfSetValue const* getValue(unsigned tag) const { return nonConst().getValue(tag); }
  MxfSetValue const* getValue(KnownLabel label) const { return nonConst().getValue(label); }
  bool hasTag(unsigned tag) const { return getValue(tag) != nullptr; }
  bool hasTag(KnownLabel label) const { return getValue(label) != nullptr; }
  // The first entry of the item table with this static tag (or label).
  LocalSetMap const* getMap(unsigned tag) const;
  LocalSetMap const* getMap(KnownLabel label) const;
  LocalSetMapList const* getMapList() const { return maps_; }
  // The length of the set's value field.
  unsigned getEncodeSize() const;
  // "set[%d]={" with the items' texts in tag order, "}".
  AutoPtr<char> toString() const;
  MxfLocalSet& nonConst() const { return const_cast<MxfLocalSet&>(*this); }

  // Appends the items of the next length bytes of the buffer. Tags resolve
  // through the primer (a primer pack, or a node that answers for its own
  // tags; null: none); identifiers go to the registry, which the owner's
  // partition keeps. Every item is read from its declared place; a value
  // that would not write its item back as it was read is kept as raw
  // bytes. True when every item decoded.
  bool decode(MxfNode const* primer, IdRegistry& registry, MxfNode* owner, KlvBuffer& b, unsigned length);
  // Writes the items in set order, using at most limit bytes; false at the
  // first item that does not fit or fails (the items before it stay).
  bool encode(KlvBuffer& b, unsigned limit) const;

  // Takes the value in place of the first item with its tag, or adds it
  // (before the final item while an item carries the last mark).
  void replace(MxfSetValue* value);
  // A primitive number goes into an existing item of the same type in
  // place; anything else is stored as the value's clone.
  void replace(MxfSetValue const& value);
  bool setLast(MxfSetValue* value);
  // Adds clones of the other set's items whose tags this set lacks, except
  // identifiers and references.
  void copyFrom(MxfLocalSet const& other);
  void moveFrom(MxfLocalSet& other);
  void moveTo(MxfLocalSet& other) { other.moveFrom(*this); }
  void removeItem(unsigned index);
  bool removeTag(unsigned tag);
  bool remove(KnownLabel label);
  void reset() { items_.reset(); }

  // ---- typed access (mxf/values/mxfaccessors.cc) ----
  // Getters answer the default (0, false, null, 1/1) for a missing item
  // and for an item of another value class.

  // The entry to build an item from: the item table's entry of the static
  // tag, registered in the primer; or the primer's entry of the label,
  // with a dynamic tag when it has none yet (null without primer or when
  // no tag is left).
  LocalSetMap const* registerTag(MxfPrimerPackNode* primer, unsigned tag);
  LocalSetMap* registerTag(MxfPrimerPackNode* primer, KnownLabel label);

  bool getBool(unsigned tag) const;
  unsigned char getUint8(unsigned tag) const;
  unsigned char getUint8(KnownLabel label) const;
  unsigned short getUint16(unsigned tag) const;
  unsigned short getUint16(KnownLabel label) const;
  unsigned getUint32(unsigned tag) const;
  unsigned getUint32(KnownLabel label) const;
  unsigned long long getUint64(unsigned tag) const;
  long long getInt64(unsigned tag) const;
  long long getInt64(KnownLabel label) const;
  FrameLayout getFrameLayout(unsigned tag) const;
  SignalStd getSignalStd(unsigned tag) const;
  MpegContentType getMpegContentType(KnownLabel label) const;
  J2KCapability getJ2KCapability(KnownLabel label) const;
  Rational getRational(unsigned tag) const;
  ULPair* getUL(unsigned tag);
  ULPair* getUL(KnownLabel label);
  ULPair const* getUL(unsigned tag) const { return nonConst().getUL(tag); }
  ULPair const* getUL(KnownLabel label) const { return nonConst().getUL(label); }
  KnownLabel getKnownUL(unsigned tag) const;
  UmidPair* getUmid(unsigned tag);
  UmidPair const* getUmid(unsigned tag) const { return nonConst().getUmid(tag); }
  UuidPair* getUuid(unsigned tag);
  UuidPair* getUuid(KnownLabel label);
  UuidPair const* getUuid(unsigned tag) const { return nonConst().getUuid(tag); }
  UuidPair const* getUuid(KnownLabel label) const { return nonConst().getUuid(label); }
  MxfSmdNode* getUuidNode(unsigned tag) const;
  unsigned getSid(unsigned tag) const;
  StreamInstance* getSidInst(unsigned tag) const;
  ProductVersion* getProductVer(unsigned tag);
  ProductVersion const* getProductVer(unsigned tag) const { return nonConst().getProductVer(tag); }
  VideoLineMap* getVideoLineMap(unsigned tag);
  VideoLineMap const* getVideoLineMap(unsigned tag) const { return nonConst().getVideoLineMap(tag); }
  MxfCompoundSetVal<Timestamp>* getTimestamp(unsigned tag);
  MxfCompoundSetVal<Timestamp> const* getTimestamp(unsigned tag) const { return nonConst().getTimestamp(tag); }
  MxfCompoundSetVal<MxfMultiElem<ULPair>>* getULList(unsigned tag);
  MxfCompoundSetVal<MxfMultiElem<ULPair>>* getULList(KnownLabel label);
  MxfCompoundSetVal<MxfMultiElem<ULPair>> const* getULList(unsigned tag) const { return nonConst().getULList(tag); }
  MxfCompoundSetVal<MxfMultiElem<ULPair>> const* getULList(KnownLabel label) const {
    return nonConst().getULList(label);
  }
  // Non-const forms: the batch; const forms: the value object.
  MxfMultiElem<UuidPair>* getUuidList(unsigned tag);
  MxfMultiElem<UuidPair>* getUuidList(KnownLabel label);
  MxfCompoundSetVal<MxfMultiElem<UuidPair>> const* getUuidList(unsigned tag) const;
  MxfCompoundSetVal<MxfMultiElem<UuidPair>> const* getUuidList(KnownLabel label) const;
  MxfMultiElem<MxfPrimitiveValue<unsigned int>>* getUint32Ary(unsigned tag);
  MxfMultiElem<MxfPrimitiveValue<unsigned int>>* getUint32Ary(KnownLabel label);
  MxfMultiElem<MxfPrimitiveValue<unsigned char>>* getUint8Ary(unsigned tag);
  MxfMultiElem<MxfPrimitiveValue<unsigned char>>* getUint8Ary(KnownLabel label);
  MxfMultiElem<MxfBinaryValue<24>>* get24ByteAry(unsigned tag);
  MxfMultiElem<MxfBinaryValue<24>>* get24ByteAry(KnownLabel label);
  MxfMultiElem<PictureComponent>* getJ2KComponentSizingAry(unsigned tag);
  MxfMultiElem<PictureComponent>* getJ2KComponentSizingAry(KnownLabel label);
  Mxf405MTimecodeValue* get405MTc(unsigned tag);
  // The delta-entry array of an index table segment (its index entry
  // array is the tree's: mxf/tree/mxfindexary.h).
  MxfDeltaAryValue* getDeltaAry(unsigned tag);
  BaseString const* getString(unsigned tag) const { return getString(getValue(tag)); }
  BaseString const* getString(KnownLabel label) const { return getString(getValue(label)); }
  static BaseString const* getString(MxfSetValue const* value);
  char const* getString8(unsigned tag) const;
  char const* getString8(KnownLabel label) const;

  // Setters. A primitive is stored by copy (an item of its type keeps its
  // object and place); every other value replaces the item of its tag.
  // Those that can refuse answer false: a text or byte string whose item
  // would reach 65,536 bytes, or no entry to build the item from.
  void set(MxfPrimerPackNode* primer, unsigned tag, bool v);
  void set(MxfPrimerPackNode* primer, unsigned tag, unsigned char v);
  void set(MxfPrimerPackNode* primer, unsigned tag, signed char v);
  void set(MxfPrimerPackNode* primer, unsigned tag, unsigned short v);
  void set(MxfPrimerPackNode* primer, unsigned tag, short v);
  void set(MxfPrimerPackNode* primer, unsigned tag, unsigned int v);
  void set(MxfPrimerPackNode* primer, unsigned tag, int v);
  void set(MxfPrimerPackNode* primer, unsigned tag, long long v);
  void set(MxfPrimerPackNode* primer, unsigned tag, unsigned long long v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, bool v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, unsigned char v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, signed char v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, unsigned short v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, short v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, unsigned int v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, int v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, long long v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, unsigned long long v);
  void set(MxfPrimerPackNode* primer, unsigned tag, UmidPair const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, Rational const& v);
  bool set(MxfPrimerPackNode* primer, unsigned tag, char const* text, TypeId type);
  bool set(MxfPrimerPackNode* primer, KnownLabel label, char const* text, TypeId type);
  void set(MxfPrimerPackNode* primer, unsigned tag, KnownLabel v);
  void set(MxfPrimerPackNode* primer, unsigned tag, UuidPair const& v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, UuidPair const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, Timestamp const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, StreamInstance* v);
  void set(MxfPrimerPackNode* primer, unsigned tag, ProductVersion const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, Version const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, ULPair const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, VideoLineMap const& v);
  void set(MxfPrimerPackNode* primer, unsigned tag, SignalStd v);
  void set(MxfPrimerPackNode* primer, KnownLabel label, MpegContentType v);
  bool setBinary(MxfPrimerPackNode* primer, KnownLabel label, unsigned char const* bytes, unsigned count);
  MxfCompoundSetVal<MxfMultiElem<ULPair>>* createULList(MxfPrimerPackNode* primer, unsigned tag);
  // A new, empty delta-entry array item in place of any item of the tag;
  // null when no entry builds the item.
  MxfDeltaAryValue* createDeltaAry(MxfPrimerPackNode* primer, unsigned tag);

  // Appenders: add one element to the batch item, made empty first when
  // missing. False when there is no entry to build the item from or when
  // the item would reach 65,536 bytes.
  bool appendUintList(MxfPrimerPackNode* primer, unsigned tag, unsigned v);
  bool appendUintList(MxfPrimerPackNode* primer, KnownLabel label, unsigned v);
  bool appendUint8List(MxfPrimerPackNode* primer, unsigned tag, unsigned char v);
  bool appendUint8List(MxfPrimerPackNode* primer, KnownLabel label, unsigned char v);
  bool appendUuidList(MxfPrimerPackNode* primer, unsigned tag, UuidPair const& v);
  bool appendUuidList(MxfPrimerPackNode* primer, KnownLabel label, UuidPair const& v);
  bool append24ByteList(MxfPrimerPackNode* primer, unsigned tag, unsigned char const* bytes);
  bool append24ByteList(MxfPrimerPackNode* primer, KnownLabel label, unsigned char const* bytes);
  bool appendJ2KComponentSizingList(MxfPrimerPackNode* primer, unsigned tag, PictureComponent const& v);
  bool appendJ2KComponentSizingList(MxfPrimerPackNode* primer, KnownLabel label, PictureComponent const& v);
  // Adds the label once, and only a label the dictionary knows; the batch
  // item is made even when nothing is added.
  bool appendULList(MxfPrimerPackNode* primer, unsigned tag, ULPair const& v);
  bool appendULList(MxfPrimerPackNode* primer, KnownLabel label, ULPair const& v);
  bool appendULList(MxfPrimerPackNode* primer, unsigned tag, KnownLabel v);

private:
  FixedMinVector<AutoPtr<MxfSetValue>, 16u> items_;
  LocalSetMapList const* maps_;
};
