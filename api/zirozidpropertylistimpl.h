// The implementation of a property list, and its filling from the user data
// of a movie or of one of its tracks.
#pragma once

#include <vector>

#include "foundation/autoptr.h"
#include "mediaproperty.h"
#include "zirozidproperty.h"

class MediaObj;
class UserDataSet;
class UserDataValue;

class ZiRozidPropertyListImpl {
public:
  ZiRozidPropertyListImpl() = default;
  ZiRozidPropertyListImpl(ZiRozidPropertyListImpl const&) = delete;
  ZiRozidPropertyListImpl& operator=(ZiRozidPropertyListImpl const&) = delete;

  // Refills the list with the string-keyed values of set, in its order:
  // with stringsOnly only texts (as text properties), else every value of a
  // kind that has a property type. A null set leaves the list empty.
  void set(UserDataSet const* set, bool stringsOnly);
  // The same with the user data of a track, or of the movie; empty for a
  // null movie or one without such user data.
  void set(MediaObj* movie, unsigned int track, bool stringsOnly);
  void set(MediaObj* movie, bool stringsOnly);

  void clear() { props_.clear(); }
  unsigned size() const { return static_cast<unsigned>(props_.size()); }
  ZiRozidProperty const* at(unsigned index) const { return index < props_.size() ? props_[index].get() : nullptr; }
  ZiRozidProperty const* find(char const* name) const;
  // Appends a copy unless the name is taken.
  bool add(ZiRozidProperty const& prop);

private:
  void append(ZiRozidProperty* prop) { props_.emplace_back(prop); }

  std::vector<AutoPtr<ZiRozidProperty>> props_;
};

// The value of a property of the media model as a signed 32-bit integer;
// 0 when the list has no such property.
int getPropValue(MediaPropertyList const& props, MediaPropertyEnum::Name name);

// The property of a string-keyed user-data value: its key's name, bytes
// and the type of its kind; false, the property untouched, for a value of
// another key class or of a kind without a type. With countNul a text's
// length counts its terminating NUL.
bool propertyFromValue(UserDataValue const* value, ZiRozidProperty& prop, bool countNul);
// A new user-data value under a string key of the property's name, the
// caller's to own; null when the type is unknown or a number's bytes are
// not the type's width.
UserDataValue* valueFromProperty(ZiRozidProperty const& prop);
