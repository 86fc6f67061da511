/*
 * Holds named, typed property values and lists of them, and fills such lists from the user data of
 * a movie or track. A property keeps its name and its value in one heap block, so one pointer owns
 * both. The public list class logs each call and forwards it to its implementation, which owns the
 * properties and searches them one by one. Filling goes from the movie to its user-data set, then
 * value by value through the kind table into new properties.
 */
#include <cstring>

#include "api/vxmovieerror.h"
#include "api/zirozidpropertylistimpl.h"
#include "foundation/fixedminvector.h"
#include "foundation/messages.h"
#include "mediaobj.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

namespace {

bool logCalls() { return mediaApiDbg.on(mediaApiDbgCalls); }

// The property type of each user-data value kind that has one.
struct KindType {
  UserDataEnum::ValueKind kind;
  ZiRozidPropertyType type;
};

// A kind without a row here makes typeOfKind fail, and values of that kind are then left out when
// a list is filled with all kinds.
constexpr KindType kKindTypes[] = {
    {UserDataEnum::privateValueKind, ziRozidPropPrivate}, {UserDataEnum::uint8ValueKind, ziRozidPropUint8},
    {UserDataEnum::uint16ValueKind, ziRozidPropUint16},   {UserDataEnum::uint32ValueKind, ziRozidPropUint32},
    {UserDataEnum::uint64ValueKind, ziRozidPropUint64},   {UserDataEnum::int8ValueKind, ziRozidPropInt8},
    {UserDataEnum::int16ValueKind, ziRozidPropInt16},     {UserDataEnum::int32ValueKind, ziRozidPropInt32},
    {UserDataEnum::int64ValueKind, ziRozidPropInt64},     {UserDataEnum::float32ValueKind, ziRozidPropFloat32},
    {UserDataEnum::float64ValueKind, ziRozidPropFloat64}, {UserDataEnum::stringValueKind, ziRozidPropString},
    {UserDataEnum::binaryValueKind, ziRozidPropBinary},
};

bool typeOfKind(UserDataEnum::ValueKind kind, ZiRozidPropertyType& type) {
  for (KindType const& k : kKindTypes)
    if (k.kind == kind) {
      type = k.type;
      return true;
    }
  return false;
}

}  // namespace

// --- ZiRozidProperty

ZiRozidProperty::ZiRozidProperty(char const* name, void const* value, unsigned int length,
                                 ZiRozidPropertyType type) {
  set(name, value, length, type);
}

ZiRozidProperty::ZiRozidProperty(char const* name, char const* value) { set(name, value); }

ZiRozidProperty::ZiRozidProperty(char const* name, int value) { setInt32(name, value); }

ZiRozidProperty::ZiRozidProperty(ZiRozidProperty const& other) {
  set(other.name_, other.value_, other.length_, other.type_);
}

ZiRozidProperty& ZiRozidProperty::operator=(ZiRozidProperty const& other) {
  if (this != &other) {
    // The other's block is copied before this one is freed, since set
    // frees first.
    ZiRozidProperty copy(other);
    release();
    name_ = copy.name_;
    value_ = copy.value_;
    length_ = copy.length_;
    type_ = copy.type_;
    // The copy must give up the block here, or its destructor would free the memory this object
    // now points into.
    copy.name_ = nullptr;
    copy.value_ = nullptr;
  }
  return *this;
}

ZiRozidProperty::~ZiRozidProperty() { release(); }

// value_ points into the block that starts at name_, so the one delete[] frees both and value_
// must not be freed by itself.
void ZiRozidProperty::release() {
  delete[] name_;
  name_ = nullptr;
  value_ = nullptr;
}

// Lays out the block as name, NUL, value, and one more NUL for a string. For the name "ab" and a
// 3-byte string, n is 3 and valuePart 4: the block has 7 bytes, the value starts at offset 3, the
// added NUL sits at offset 6 and length_ stays 3.
void ZiRozidProperty::set(char const* name, void const* value, unsigned int length, ZiRozidPropertyType type) {
  if (logCalls()) infoMsg("ZiRozidProperty::set name=%s binary value length=%d\n", name, static_cast<int>(length));
  // A null value has no bytes to copy, whatever length the caller gave.
  if (!value) length = 0;
  if (!name) name = "";
  size_t const n = std::strlen(name) + 1;
  size_t const valuePart = static_cast<size_t>(length) + (type == ziRozidPropString ? 1 : 0);
  char* block = new char[n + valuePart];
  std::memcpy(block, name, n);
  if (length) std::memcpy(block + n, value, length);
  if (type == ziRozidPropString) block[n + length] = '\0';
  // The old block goes only after the new one is filled, so name and value may point into this
  // property's own block, and a throwing new leaves the property as it was.
  release();
  name_ = block;
  value_ = reinterpret_cast<unsigned char*>(block + n);
  length_ = length;
  type_ = type;
}

// Here length_ counts the terminator: "abc" gives 4, and a null value becomes an empty text of
// length 1. The typed set keeps the length its caller gave.
void ZiRozidProperty::set(char const* name, char const* value) {
  if (logCalls()) infoMsg("ZiRozidProperty::set name=%s value=%s\n", name, value);
  if (!name) name = "";
  if (!value) value = "";
  size_t const n = std::strlen(name) + 1;
  size_t const v = std::strlen(value) + 1;
  char* block = new char[n + v];
  std::memcpy(block, name, n);
  std::memcpy(block + n, value, v);
  release();
  name_ = block;
  value_ = reinterpret_cast<unsigned char*>(block + n);
  length_ = static_cast<unsigned int>(v);
}

void ZiRozidProperty::setInt32(char const* name, int value) { set(name, &value, 4, ziRozidPropInt32); }

// --- ZiRozidPropertyList

ZiRozidPropertyList::ZiRozidPropertyList() : impl_(new ZiRozidPropertyListImpl) {
  if (logCalls()) infoMsg("ZiRozidPropertyList::ZiRozidPropertyList() constructor\n");
}

ZiRozidPropertyList::~ZiRozidPropertyList() {
  if (logCalls()) infoMsg("ZiRozidPropertyList::ZiRozidPropertyList destructor\n");
  delete impl_;
}

// The list keeps ownership of the result. The pointer survives later additions, since the list
// holds pointers and not the properties themselves, but not a refill or the end of the list.
ZiRozidProperty const* ZiRozidPropertyList::get(unsigned int index) const {
  if (logCalls()) infoMsg("ZiRozidPropertyList::get(%d)\n", static_cast<int>(index));
  return impl_->at(index);
}

ZiRozidProperty const* ZiRozidPropertyList::get(char const* name) const {
  if (logCalls()) infoMsg("ZiRozidPropertyList::get(%s)\n", name);
  return impl_->find(name);
}

unsigned int ZiRozidPropertyList::getPropertyCount() const {
  if (logCalls()) infoMsg("ZiRozidPropertyList::getPropertyCount\n");
  return impl_->size();
}

bool ZiRozidPropertyList::set(ZiRozidProperty const& prop) {
  if (logCalls()) infoMsg("ZiRozidPropertyList::set\n");
  return impl_->add(prop);
}

// --- ZiRozidPropertyListImpl

ZiRozidProperty const* ZiRozidPropertyListImpl::find(char const* name) const {
  if (!name) return nullptr;
  for (AutoPtr<ZiRozidProperty> const& p : props_)
    if (std::strcmp(p->getName(), name) == 0) return p.get();
  return nullptr;
}

// A null name is looked up as an empty one because that is how ZiRozidProperty::set stores it.
bool ZiRozidPropertyListImpl::add(ZiRozidProperty const& prop) {
  if (find(prop.getName() ? prop.getName() : "")) return false;
  append(new ZiRozidProperty(prop));
  return true;
}

// Clearing comes first, so every earlier property pointer is dead even when the set is null or the
// enumeration fails. Values go in through append and not add, so names are not checked for
// duplicates here.
void ZiRozidPropertyListImpl::set(UserDataSet const* set, bool stringsOnly) {
  props_.clear();
  if (!set) return;
  hiddenVector<UserDataValue const*> values;
  if (!set->enumerate(UserDataEnum::stringKeyClass, values, UserDataEnum::anyAttributes)) return;
  for (UserDataValue const* v : values) {
    UserDataKey const* key = v->getKey();
    if (!key || !key->isStringKey()) continue;
    char const* name = static_cast<StringKey const*>(key)->getName();
    if (stringsOnly) {
      UserDataString const* text = dynamic_cast<UserDataString const*>(v);
      if (v->getKind() != UserDataEnum::stringValueKind || !text) continue;
      append(new ZiRozidProperty(name, text->getValue()));
      continue;
    }
    // The AutoPtr keeps the new property until propertyFromValue accepts the value; a refused one
    // is freed at the end of the pass.
    AutoPtr<ZiRozidProperty> prop(new ZiRozidProperty);
    if (propertyFromValue(v, *prop, false)) append(prop.forget());
  }
}

// With countNul a text of 3 data bytes is copied as 4, so the byte behind the counted data must be
// readable as its terminator.
bool propertyFromValue(UserDataValue const* value, ZiRozidProperty& prop, bool countNul) {
  UserDataKey const* key = value ? value->getKey() : nullptr;
  if (!key || !key->isStringKey()) return false;
  ZiRozidPropertyType type;
  if (!typeOfKind(value->getKind(), type)) return false;
  unsigned const extra = countNul && value->getKind() == UserDataEnum::stringValueKind ? 1 : 0;
  prop.set(static_cast<StringKey const*>(key)->getName(), value->getData(), value->getDataSize() + extra, type);
  return true;
}

void ZiRozidPropertyListImpl::set(MediaObj* movie, unsigned int track, bool stringsOnly) {
  set(movie ? movie->getUserDataTrack(track) : nullptr, stringsOnly);
}

void ZiRozidPropertyListImpl::set(MediaObj* movie, bool stringsOnly) {
  set(movie ? static_cast<MediaObj const*>(movie)->getUserDataMovie() : nullptr, stringsOnly);
}

int getPropValue(MediaPropertyList const& props, MediaPropertyEnum::Name name) {
  MediaProperty const* p = props.get(name);
  return p ? p->intValue() : 0;
}
