// User-data keys: a known key (one of the kinds the library understands), a
// string key (a name) and a binary key (a byte string such as a universal
// label). Keys compare by class and content, never by value kind; they
// copy themselves (clone), print themselves for logs and can be made from a
// key type word and a key text.
//
// Keys are not locked: each key has one owner, which serialises access.
#pragma once

#include <vector>

#include "foundation/autoptr.h"
#include "userdata/udbytes.h"
#include "userdata/userdataenum.h"

class KnownKey;
class StringKey;

class UserDataKey : public UserDataEnum {
public:
  virtual ~UserDataKey();
  // The record form of a key belongs to a stream codec; the plain keys
  // cannot write or read themselves (false, and size 0xFFFFFFFF).
  virtual bool serialize(unsigned char* buffer, unsigned size) const = 0;
  virtual bool deserialize(unsigned char const* data, unsigned size) = 0;
  virtual unsigned getSerialSize() const = 0;
  // A new key of the same class, content and value kind; the caller owns it.
  virtual UserDataKey* clone() const = 0;
  // "<kind>Key", "stringKey=<name>", "binaryKey=<hex>"; the caller owns it.
  virtual AutoPtr<char> toString() const;
  // Same class (by run-time type) and same content; value kinds are not
  // compared.
  virtual bool operator==(UserDataKey const& other) const = 0;

  KeyClass getClass() const { return class_; }
  ValueKind getValueKind() const { return valueKind_; }
  void setValueKind(ValueKind kind) { valueKind_ = kind; }

  // The key itself when it has that class, else null.
  KnownKey* getKnownKey();
  KnownKey const* getKnownKey() const;
  StringKey* getStringKey();
  StringKey const* getStringKey() const;
  bool isStringKey() const { return class_ == stringKeyClass; }

  // A new key from a type word ("string", "known", "binary") and a text, with
  // value kind 0; null, with an error logged, for an unknown type word or a
  // known-key name that gives kind 0.
  static UserDataKey* create(char const* type, char const* text);

  // Hexadecimal helpers of the text forms. A character that is not a hex
  // digit counts as 0 without complaint.
  static unsigned getHexNibble(char c);
  // The text as one hex number (optional leading "0x"), wrapping on overflow.
  static unsigned long long getHexBytes(char const* text);
  // The text as hex bytes, first character the high nibble (optional leading
  // "0x"); an odd last character is the high nibble of a last byte.
  static std::vector<unsigned char> getHexData(char const* text);

protected:
  UserDataKey(KeyClass keyClass, ValueKind kind) : class_(keyClass), valueKind_(kind) {}
  UserDataKey(UserDataKey const&) = default;
  UserDataKey& operator=(UserDataKey const&) = default;

private:
  KeyClass class_;
  ValueKind valueKind_;
};

class KnownKey : public UserDataKey {
public:
  explicit KnownKey(KeyKind kind, ValueKind valueKind = privateValueKind)
      : UserDataKey(knownKeyClass, valueKind), kind_(kind) {}

  KeyKind getKind() const { return kind_; }
  void setKind(KeyKind kind) { kind_ = kind; }

  bool serialize(unsigned char*, unsigned) const override { return false; }
  bool deserialize(unsigned char const*, unsigned) override { return false; }
  unsigned getSerialSize() const override { return 0xFFFFFFFFu; }
  UserDataKey* clone() const override;
  bool operator==(UserDataKey const& other) const override;

private:
  KeyKind kind_;
};

class StringKey : public UserDataKey {
public:
  // Copies the name; null gives the empty name. The bytes are taken as they
  // are (they need not be ASCII).
  explicit StringKey(char const* name, ValueKind valueKind = privateValueKind)
      : UserDataKey(stringKeyClass, valueKind) {
    name_.assignText(name);
  }

  char const* getName() const { return name_.c_str(); }
  unsigned getNameLength() const { return name_.size(); }
  void setName(char const* name) { name_.assignText(name); }

  bool serialize(unsigned char*, unsigned) const override { return false; }
  bool deserialize(unsigned char const*, unsigned) override { return false; }
  unsigned getSerialSize() const override { return 0xFFFFFFFFu; }
  UserDataKey* clone() const override;
  bool operator==(UserDataKey const& other) const override;

protected:
  // Takes n bytes as the name (the stream codec's reader).
  void setName(char const* name, unsigned n) { name_.assign(name, n, true); }

private:
  UdBytes<32> name_;
};

class BinaryKey : public UserDataKey {
public:
  // A description of key bytes that the describer keeps.
  struct Key {
    Key() = default;
    Key(unsigned char const* data, unsigned size) : data(data), size(size) {}
    unsigned char const* data = nullptr;
    unsigned size = 0;
  };

  BinaryKey(unsigned char const* data, unsigned size, ValueKind valueKind = privateValueKind)
      : UserDataKey(binaryKeyClass, valueKind) {
    setKey(data, size);
  }
  explicit BinaryKey(Key const& key, ValueKind valueKind = privateValueKind)
      : BinaryKey(key.data, key.size, valueKind) {}

  // The stored bytes; the key keeps them.
  Key getKey() const { return Key(bytes_.data(), bytes_.size()); }
  void setKey(unsigned char const* data, unsigned size) { bytes_.assign(data, size, false); }
  void setKey(Key const& key) { setKey(key.data, key.size); }

  bool serialize(unsigned char*, unsigned) const override { return false; }
  bool deserialize(unsigned char const*, unsigned) override { return false; }
  unsigned getSerialSize() const override { return 0xFFFFFFFFu; }
  UserDataKey* clone() const override;
  bool operator==(UserDataKey const& other) const override;

private:
  UdBytes<32> bytes_;
};
