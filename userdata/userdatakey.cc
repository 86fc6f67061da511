/*
 * Makes user-data keys from a type word and a text, prints them for logs, and copies and compares
 * them. create() picks the class by the type word and turns the text into content, through
 * getHexData() for binary keys and the kind-name lookup for known ones. toString() prints by the
 * class tag set at construction, with a prefix that create() does not read back. Equality ignores
 * that tag and relies on the run-time type.
 */
#include "userdata/userdatakey.h"

#include <cstring>
#include <string>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

UserDataKey::~UserDataKey() {}

KnownKey* UserDataKey::getKnownKey() {
  // The tag is tested first, so the run-time cast is spent only on keys that carry this class; a
  // failed cast still ends in null.
  return class_ == knownKeyClass ? dynamic_cast<KnownKey*>(this) : nullptr;
}

KnownKey const* UserDataKey::getKnownKey() const {
  return class_ == knownKeyClass ? dynamic_cast<KnownKey const*>(this) : nullptr;
}

StringKey* UserDataKey::getStringKey() {
  return class_ == stringKeyClass ? dynamic_cast<StringKey*>(this) : nullptr;
}

StringKey const* UserDataKey::getStringKey() const {
  return class_ == stringKeyClass ? dynamic_cast<StringKey const*>(this) : nullptr;
}

AutoPtr<char> UserDataKey::toString() const {
  FormatStr text;
  switch (class_) {
    case knownKeyClass: {
      KnownKey const* known = dynamic_cast<KnownKey const*>(this);
      char const* name = known ? getKnownKeyKindMap().mapValue(known->getKind()) : nullptr;
      text.format("%sKey", name ? name : "?");
      break;
    }
    case stringKeyClass: {
      StringKey const* key = dynamic_cast<StringKey const*>(this);
      text.format("stringKey=%s", key ? key->getName() : "???");
      break;
    }
    case binaryKeyClass: {
      BinaryKey const* key = dynamic_cast<BinaryKey const*>(this);
      text.cat("binaryKey=");
      if (!key) {
        text.cat("???");
        break;
      }
      BinaryKey::Key bytes = key->getKey();
      for (unsigned i = 0; i < bytes.size; ++i) text.format("%02x", bytes.data[i]);
      break;
    }
    default:
      text.format("keyClass=%d?", static_cast<int>(class_));
      break;
  }
  return text.releaseString();
}

unsigned UserDataKey::getHexNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

namespace {
// The text after an optional leading "0x" (lower-case x only).
char const* skipHexPrefix(char const* text) {
  if (!text) return "";
  return text[0] == '0' && text[1] == 'x' ? text + 2 : text;
}
}  // namespace

unsigned long long UserDataKey::getHexBytes(char const* text) {
  unsigned long long value = 0;
  // "0x1F" gives 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31. With more than 16 digits the leading ones
  // are shifted out and the low 64 bits remain.
  for (char const* p = skipHexPrefix(text); *p; ++p) value = value * 16 + getHexNibble(*p);
  return value;
}

std::vector<unsigned char> UserDataKey::getHexData(char const* text) {
  char const* p = skipHexPrefix(text);
  size_t n = std::strlen(p);
  // Rounded up for an odd digit count: "abc" has n = 3 and gets 2 bytes, ab and c0. The vector
  // starts zeroed, which the |= below depends on.
  std::vector<unsigned char> bytes((n + 1) / 2);
  for (size_t i = 0; i < n; ++i) {
    unsigned nibble = getHexNibble(p[i]);
    bytes[i / 2] |= static_cast<unsigned char>(i % 2 ? nibble : nibble << 4);
  }
  return bytes;
}

UserDataKey* UserDataKey::create(char const* type, char const* text) {
  if (!text) text = "";
  if (type && std::strcmp(type, "string") == 0) {
    // A leading backslash and at sign stand for the copyright sign 0xA9 that
    // QuickTime's own names begin with.
    if (text[0] == '\\' && text[1] == '@') {
      // The text \@nam becomes the four bytes A9 6E 61 6D, and \@ alone becomes the single byte
      // A9.
      std::string name = "\xA9";
      name += text + 2;
      return new StringKey(name.c_str());
    }
    return new StringKey(text);
  }
  if (type && std::strcmp(type, "known") == 0) {
    KeyKind kind = getKeyKind(text);
    // A name without a kind stops here, so create() does not hand out a known key of unknown kind.
    if (kind == unknownKeyKind) {
      errorMsg("no known key type \"%s\"\n", text);
      return nullptr;
    }
    return new KnownKey(kind);
  }
  if (type && std::strcmp(type, "binary") == 0) {
    std::vector<unsigned char> bytes = getHexData(text);
    return new BinaryKey(bytes.data(), static_cast<unsigned>(bytes.size()));
  }
  errorMsg("unknown key type: %s\n", type);
  return nullptr;
}

UserDataKey* KnownKey::clone() const { return new KnownKey(kind_, getValueKind()); }

bool KnownKey::operator==(UserDataKey const& other) const {
  KnownKey const* known = dynamic_cast<KnownKey const*>(&other);
  return known && known->kind_ == kind_;
}

UserDataKey* StringKey::clone() const {
  StringKey* key = new StringKey(nullptr, getValueKind());
  // The stored bytes are assigned whole rather than through getName(), because a name set with an
  // explicit length may hold zero bytes, where a C string would end.
  key->name_ = name_;
  return key;
}

bool StringKey::operator==(UserDataKey const& other) const {
  StringKey const* key = dynamic_cast<StringKey const*>(&other);
  // The sizes are compared first, which keeps memcmp inside both buffers and makes "ab" differ
  // from "abc". Zero bytes within a name count like any others.
  return key && key->name_.size() == name_.size() &&
         std::memcmp(key->name_.data(), name_.data(), name_.size()) == 0;
}

UserDataKey* BinaryKey::clone() const { return new BinaryKey(getKey(), getValueKind()); }

bool BinaryKey::operator==(UserDataKey const& other) const {
  BinaryKey const* key = dynamic_cast<BinaryKey const*>(&other);
  return key && key->bytes_.size() == bytes_.size() &&
         std::memcmp(key->bytes_.data(), bytes_.data(), bytes_.size()) == 0;
}
