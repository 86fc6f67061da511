// Named, typed values of a movie or of one of its tracks, as the public API
// hands them out, and lists of them.
#pragma once

#include <cstdint>

enum ZiRozidPropertyType : uint32_t {
  ziRozidPropString = 0,    // text; the stored value always ends in a NUL
  ziRozidPropPrivate = 1,
  ziRozidPropUint8 = 2,
  ziRozidPropUint16 = 3,
  ziRozidPropUint32 = 4,
  ziRozidPropUint64 = 5,
  ziRozidPropInt8 = 6,
  ziRozidPropInt16 = 7,
  ziRozidPropInt32 = 8,
  ziRozidPropInt64 = 9,
  ziRozidPropFloat32 = 10,
  ziRozidPropFloat64 = 11,
  ziRozidPropBinary = 12,
};

// One property. Name and value share one heap block that the property
// owns: the name with its NUL, then the value bytes (and for a text one
// more NUL, not counted in the length).
class ZiRozidProperty {
public:
  ZiRozidProperty() = default;
  ZiRozidProperty(char const* name, void const* value, unsigned int length, ZiRozidPropertyType type);
  ZiRozidProperty(char const* name, char const* value);
  ZiRozidProperty(char const* name, int value);
  ZiRozidProperty(ZiRozidProperty const& other);
  ZiRozidProperty& operator=(ZiRozidProperty const& other);
  ~ZiRozidProperty();

  // A null name or value counts as the empty text; a null value gives
  // length 0 whatever length says.
  void set(char const* name, void const* value, unsigned int length, ZiRozidPropertyType type);
  // A text value; the length counts its NUL, and the type stays as it was.
  void set(char const* name, char const* value);
  void setInt32(char const* name, int value);

  char const* getName() const { return name_; }
  void const* getValue() const { return value_; }
  unsigned int getValueLength() const { return length_; }
  ZiRozidPropertyType getType() const { return type_; }

private:
  void release();

  char* name_ = nullptr;
  unsigned char* value_ = nullptr;
  unsigned int length_ = 0;
  ZiRozidPropertyType type_ = ziRozidPropString;
};

class ZiRozidPropertyListImpl;

// A list of properties in insertion order, at most one of each name. A
// property pointer it hands out stays valid until the list changes.
class ZiRozidPropertyList {
public:
  ZiRozidPropertyList();
  ZiRozidPropertyList(ZiRozidPropertyList const&) = delete;
  ZiRozidPropertyList& operator=(ZiRozidPropertyList const&) = delete;
  ~ZiRozidPropertyList();

  ZiRozidProperty const* get(unsigned int index) const;
  ZiRozidProperty const* get(char const* name) const;
  unsigned int getPropertyCount() const;
  // Appends a copy; false, and nothing changed, when the name is in the
  // list already.
  bool set(ZiRozidProperty const& prop);

  ZiRozidPropertyListImpl* getImpl() const { return impl_; }

private:
  ZiRozidPropertyListImpl* impl_;
};
