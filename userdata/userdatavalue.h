// User-data values: a key together with typed data. Text (UserDataString),
// bytes (UserDataBinary), one number (ElemUdv<T>) or one fixed record
// (ComplexUdv<T>: the expiry time, a window location, two QuickTime
// records). Every value owns its key, shows its data as bytes for the
// codecs, copies itself, prints one line for logs and can be made from four
// words (key type, key text, value type, value text).
//
// The value kind of a value is the one recorded in its key. Values have no
// lock; the set that owns a value serialises changes to it.
#pragma once

#include <type_traits>

#include "userdata/expirytime.h"
#include "foundation/autoptr.h"
#include "foundation/formatstr.h"
#include "userdata/udbytes.h"
#include "userdata/userdatakey.h"

class UserDataSerial;

class UserDataValue : public UserDataEnum {
public:
  // Takes the key (null allowed); a new serial number, no codec.
  explicit UserDataValue(UserDataKey* key);
  UserDataValue(UserDataValue const&) = delete;
  UserDataValue& operator=(UserDataValue const&) = delete;
  // Destroys the key and releases the cached codec.
  virtual ~UserDataValue();

  virtual void const* getData() const = 0;
  virtual unsigned getDataSize() const = 0;
  // A new value of the same class with a clone of the key (none stays
  // none), a copy of the data and a new serial number; no codec.
  virtual UserDataValue* clone() const = 0;
  // Gives the value a new key, which it then owns. A key the value had
  // passes its value kind on to the new one and is destroyed.
  virtual void setKey(UserDataKey* key);
  // One line of text; the caller owns it.
  virtual AutoPtr<char> toString() const;

  UserDataKey* getKey() { return key_; }
  UserDataKey const* getKey() const { return key_; }
  // The key's value kind and class; 0 without a key.
  ValueKind getKind() const { return key_ ? key_->getValueKind() : privateValueKind; }
  KeyClass getKeyClass() const { return key_ ? key_->getClass() : unknownKeyClass; }
  unsigned getSerialNum() const { return serialNum_; }

  // The codec cached by the stream that last served this value. setCodec
  // releases the one cached before.
  void setCodec(UserDataSerial* codec) const;
  UserDataSerial* getCodec() const { return codec_; }

  // The common text: "<key>,<kind>=<data>", the data shown by value kind.
  static AutoPtr<char> toString(UserDataValue const* value);

  // A new value from text, or null with an error logged (see the .cc).
  static UserDataValue* create(char const* keyType, char const* keyText, char const* valueType,
                               char const* valueText);

protected:
  // Selects the constructors of clone, which leave the key's kind alone.
  struct KeepKind {};

  // "UDV(#n)," while the "value.ctor" bit of userDataChanges is on.
  void addSerialPrefix(FormatStr& text) const;
  UserDataKey* cloneKey() const { return key_ ? key_->clone() : nullptr; }
  // Writes kind into the key, when there is one.
  static UserDataKey* withKind(UserDataKey* key, ValueKind kind) {
    if (key) key->setValueKind(kind);
    return key;
  }

private:
  UserDataKey* key_;
  mutable UserDataSerial* codec_ = nullptr;
  unsigned serialNum_;
};

// A zero-terminated text (value kind "string").
class UserDataString : public UserDataValue {
public:
  UserDataString(UserDataKey* key, char const* text)
      : UserDataValue(withKind(key, stringValueKind)) {
    setValue(text);
  }
  UserDataString(BinaryKey::Key const& key, char const* text)
      : UserDataString(new BinaryKey(key), text) {}
  UserDataString(char const* name, char const* text) : UserDataString(new StringKey(name), text) {}
  UserDataString(KeyKind kind, char const* text) : UserDataString(new KnownKey(kind), text) {}

  char const* getValue() const { return text_.c_str(); }
  // A copy of text; null gives the empty text.
  void setValue(char const* text) { text_.assignText(text); }

  void const* getData() const override { return text_.data(); }
  unsigned getDataSize() const override { return text_.size(); }
  UserDataValue* clone() const override;
  // "<key>,\"<text>\"" (the value kind is not shown).
  AutoPtr<char> toString() const override;

private:
  UserDataString(KeepKind, UserDataKey* key, char const* text) : UserDataValue(key) {
    setValue(text);
  }

  UdBytes<64> text_;
};

// A byte string (value kind "binary").
class UserDataBinary : public UserDataValue {
public:
  // A description of bytes that the describer keeps.
  struct Data {
    Data() = default;
    Data(unsigned char const* data, unsigned size) : data(data), size(size) {}
    unsigned char const* data = nullptr;
    unsigned size = 0;
  };

  UserDataBinary(UserDataKey* key, unsigned char const* data, unsigned size)
      : UserDataValue(withKind(key, binaryValueKind)) {
    setValue(data, size);
  }
  UserDataBinary(UserDataKey* key, Data const& data) : UserDataBinary(key, data.data, data.size) {}
  UserDataBinary(BinaryKey::Key const& key, unsigned char const* data, unsigned size)
      : UserDataBinary(new BinaryKey(key), data, size) {}
  UserDataBinary(char const* name, unsigned char const* data, unsigned size)
      : UserDataBinary(new StringKey(name), data, size) {}
  UserDataBinary(KeyKind kind, unsigned char const* data, unsigned size)
      : UserDataBinary(new KnownKey(kind), data, size) {}

  Data getValue() const { return Data(bytes_.data(), bytes_.size()); }
  // A copy of the bytes; null or 0 gives the empty value.
  void setValue(unsigned char const* data, unsigned size) {
    bytes_.assign(data, data ? size : 0, false);
  }
  void setValue(Data const& data) { setValue(data.data, data.size); }

  void const* getData() const override { return bytes_.data(); }
  unsigned getDataSize() const override { return bytes_.size(); }
  UserDataValue* clone() const override;

private:
  UserDataBinary(KeepKind, UserDataKey* key, Data const& data) : UserDataValue(key) {
    setValue(data);
  }

  UdBytes<64> bytes_;
};

// One value of type T, its kind that of T (bool counts as int32, with one
// byte of data). ElemUdv<char const*> holds the pointer, not a copy: the
// text must outlive the value and its clones.
template <class T>
class ElemUdv : public UserDataValue {
public:
  ElemUdv(UserDataKey* key, T value) : UserDataValue(withKind(key, kindOfT())), value_(value) {}
  // A string key of that name.
  ElemUdv(char const* name, T value)
    requires std::is_integral_v<T>
      : UserDataValue(new StringKey(name, kindOfT())), value_(value) {}
  // A clone of the key, whose value kind stays as it was.
  ElemUdv(UserDataKey const& key, T value) : UserDataValue(key.clone()), value_(value) {}
  // A known key of that kind.
  ElemUdv(KeyKind kind, unsigned value)
    requires std::is_same_v<T, unsigned>
      : UserDataValue(new KnownKey(kind, uint32ValueKind)), value_(value) {}

  T& getDataRef() { return value_; }
  T const& getDataRef() const { return value_; }

  void const* getData() const override { return &value_; }
  unsigned getDataSize() const override { return sizeof(T); }
  UserDataValue* clone() const override { return new ElemUdv(KeepKind(), cloneKey(), value_); }

private:
  ElemUdv(KeepKind, UserDataKey* key, T value) : UserDataValue(key), value_(value) {}
  static ValueKind kindOfT() { return makeValueKind(T()); }

  T value_;
};

// A window location made from text ("12x34").
struct InternalWinLoc {
  InternalWinLoc(int x = 0, int y = 0) : x(static_cast<int16_t>(x)), y(static_cast<int16_t>(y)) {}
  int16_t x;
  int16_t y;
};

// An expiry time from its six fields, each cut to its field's width.
ExpiryTime makeExpiryTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second);

// One record of type T, copied in. The key's value kind is left as it is
// (the maker of an expiry value writes "expiry" into the key itself).
template <class T>
class ComplexUdv : public UserDataValue {
public:
  ComplexUdv(UserDataKey* key, T const& data) : UserDataValue(key), data_(data) {}
  // A string key of that name with kind "private".
  ComplexUdv(char const* name, T const& data) : UserDataValue(new StringKey(name)), data_(data) {}

  T& getDataRef() { return data_; }
  T const& getDataRef() const { return data_; }

  void const* getData() const override { return &data_; }
  unsigned getDataSize() const override { return sizeof(T); }
  UserDataValue* clone() const override { return new ComplexUdv(cloneKey(), data_); }
  AutoPtr<char> toString() const override { return UserDataValue::toString(this); }

private:
  T data_;
};

// "<key>,<x>x<y>".
template <> AutoPtr<char> ComplexUdv<InternalWinLoc>::toString() const;
