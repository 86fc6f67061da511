/*
 * Implements the shared behaviour of user-data values: serial numbers, ownership of key and codec,
 * log text, copies, and construction from four words. For printing, the key's value kind decides
 * how the raw bytes are read, so a wrong kind in the key gives wrong text even when the data is
 * right. For construction, create builds the key first, then parses the value text by its type
 * word and hands the key to the new value. The helpers at the top serve these two paths.
 */
#include "userdata/userdatavalue.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/atomiccounter.h"
#include "foundation/messages.h"
#include "foundation/textutil.h"
#include "userdata/userdatastream.h"

namespace {

// Serial numbers of values: unique in the process, the first one 1.
AtomicCounter& serialCounter() {
  // The constructor of a value takes the number with a post-increment, so the starting value
  // itself is handed out first.
  static AtomicCounter counter(1);
  return counter;
}

// Returns an owned string in both cases, so callers can free the result the same way with or
// without a key.
AutoPtr<char> keyText(UserDataKey const* key, char const* none) {
  return key ? key->toString() : AutoPtr<char>(System::copy(none));
}

bool logValueLife() { return userDataChanges.on(UserDataChangeBits::valueCtor); }

// Printable as text: 0x20 to 0x7E, carriage return and line feed; no data
// at all counts as printable.
bool printable(unsigned char const* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if ((p[i] < 0x20 || p[i] > 0x7E) && p[i] != '\r' && p[i] != '\n') return false;
  return true;
}

void appendBytes(FormatStr& text, unsigned char const* p, unsigned n) {
  if (printable(p, n)) {
    // The data has no terminating zero, so the precision n is what stops the read. Zero bytes
    // print as an empty pair of quotes.
    text.format("\"%.*s\"", static_cast<int>(n), reinterpret_cast<char const*>(p));
    return;
  }
  // Limits the hex form to 32 bytes, or 64 digits, to keep log lines short.
  unsigned shown = n < 32 ? n : 32;
  text.cat("0x");
  for (unsigned i = 0; i < shown; ++i) text.format("%02x", p[i]);
  text.cat(shown == 32 ? "...0" : "0");
}

// A number of the value kind's width from the data; false when the data is
// too short for it. A one-byte datum (a boolean under int32) is its byte.
bool readInteger(UserDataEnum::ValueKind kind, unsigned char const* p, unsigned n,
                 long long& out) {
  // The low four bits of the kind are the width in bytes and the high four bits tell signed from
  // unsigned: 0x12 would mean two bytes, signed.
  unsigned width = kind & 0x0F;
  bool isSigned = (kind & 0xF0) == 0x10;
  if (n < width) {
    // For a four-byte kind, one byte is accepted, but zero, two or three bytes are refused.
    if (n != 1) return false;
    out = p[0];
    return true;
  }
  switch (width) {
    // The cast to the signed type of the same width must come before widening: the byte 0xFF
    // becomes -1 when signed and 255 when unsigned.
    case 1: out = isSigned ? static_cast<long long>(static_cast<int8_t>(p[0])) : p[0]; break;
    case 2: {
      uint16_t v;
      // Copied rather than read through a cast pointer, since the data may not be aligned. The
      // bytes are taken in the machine's own order.
      std::memcpy(&v, p, 2);
      out = isSigned ? static_cast<long long>(static_cast<int16_t>(v)) : v;
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      out = isSigned ? static_cast<long long>(static_cast<int32_t>(v)) : v;
      break;
    }
    default: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      out = static_cast<long long>(v);
      break;
    }
  }
  return true;
}

// The data as the value kind says.
void appendData(FormatStr& text, UserDataEnum::ValueKind kind, unsigned char const* p,
                unsigned n) {
  typedef UserDataEnum E;
  switch (kind) {
    case E::privateValueKind:
    case E::binaryValueKind:
      appendBytes(text, p, n);
      return;
    case E::expiryValueKind:
      if (n >= sizeof(ExpiryTime)) {
        ExpiryTime t;
        std::memcpy(&t, p, sizeof t);
        text.format("%d/%d/%d %d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
        return;
      }
      break;
    case E::int8ValueKind:
    case E::int16ValueKind:
    case E::int32ValueKind:
    case E::int64ValueKind:
    case E::uint8ValueKind:
    case E::uint16ValueKind:
    case E::uint32ValueKind:
    case E::uint64ValueKind: {
      long long v;
      if (readInteger(kind, p, n, v)) {
        text.format("%lld", v);
        return;
      }
      break;
    }
    case E::float32ValueKind:
      if (n >= sizeof(float)) {
        float f;
        std::memcpy(&f, p, sizeof f);
        text.format("%g", static_cast<double>(f));
        return;
      }
      break;
    case E::float64ValueKind:
      if (n >= sizeof(double)) {
        double d;
        std::memcpy(&d, p, sizeof d);
        text.format("%g", d);
        return;
      }
      break;
    default:
      break;
  }
  text.format("???%lld", 0LL);
}

// scanf's "%d": blanks, an optional sign and decimal digits, clamped to int.
bool scanInt(char const*& p, int& out) {
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  // strtol leaves end at the start when it finds no digits, which separates a missing number from
  // a real 0.
  if (end == p) return false;
  // Where long is wider than int, strtol alone would let larger values through: 99999999999
  // becomes INT_MAX here.
  out = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
  p = end;
  return true;
}

// Reads count decimal numbers separated by the characters of seps (a blank
// in seps matches any run of blanks, as in a scanf format).
bool scanInts(char const* text, char const* seps, int* out, unsigned count) {
  char const* p = text;
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) {
      char sep = seps[i - 1];
      if (sep == ' ') {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      } else if (*p++ != sep) {
        return false;
      }
    }
    if (!scanInt(p, out[i])) return false;
  }
  return true;
}

template <class T> UserDataValue* makeElem(UserDataKey* key, unsigned long long v) {
  // The cast keeps the low bits that fit T: 0x1FF becomes 255 as unsigned char, and 0xFF becomes
  // -1 as signed char.
  return new ElemUdv<T>(key, static_cast<T>(v));
}

struct NumberType {
  char const* word;
  UserDataValue* (*make)(UserDataKey*, unsigned long long);
};

NumberType const numberTypes[] = {
    {"uint_8", makeElem<unsigned char>},   {"int_8", makeElem<signed char>},
    {"uint_16", makeElem<unsigned short>}, {"int_16", makeElem<short>},
    {"uint_32", makeElem<unsigned int>},   {"int_32", makeElem<int>},
    {"uint_64", makeElem<unsigned long long>}, {"int_64", makeElem<long long>},
};

// A null a matches nothing; b must not be null.
bool same(char const* a, char const* b) { return a && std::strcmp(a, b) == 0; }

}  // namespace

// Narrows without checking the calendar: month 13 stays 13, while month 257 becomes 1.
ExpiryTime makeExpiryTime(unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second) {
  ExpiryTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint8_t>(month);
  t.day = static_cast<uint8_t>(day);
  t.hour = static_cast<uint8_t>(hour);
  t.minute = static_cast<uint8_t>(minute);
  t.second = static_cast<uint8_t>(second);
  return t;
}

UserDataValue::UserDataValue(UserDataKey* key) : key_(key), serialNum_(serialCounter()++) {
  if (logValueLife()) {
    AutoPtr<char> k = keyText(key_, "nil");
    debugMsg("UDV(#%d),ctor,%s\n", serialNum_, k.get());
  }
}

UserDataValue::~UserDataValue() {
  // Logging comes before the key is deleted, because the line contains the key's text.
  if (logValueLife()) {
    AutoPtr<char> k = keyText(key_, "nil");
    debugMsg("UDV(#%d),dtor,%s\n", serialNum_, k.get());
  }
  delete key_;
  // Released instead of deleted, since the codec may be a shared object that ignores the call.
  if (codec_) codec_->release();
}

void UserDataValue::setKey(UserDataKey* key) {
  // Without this test, setting the same key again would delete it and leave key_ pointing at freed
  // memory.
  if (key == key_) return;
  if (key_) {
    // The old kind describes the data, which does not change with the key, so it must be copied
    // before the old key is destroyed. A value that had no key leaves the new key's kind alone.
    if (key) key->setValueKind(key_->getValueKind());
    delete key_;
  }
  key_ = key;
}

// Const because the cached codec is mutable and not part of the value's content. Null empties the
// cache.
void UserDataValue::setCodec(UserDataSerial* codec) const {
  if (codec_) codec_->release();
  codec_ = codec;
}

void UserDataValue::addSerialPrefix(FormatStr& text) const {
  if (logValueLife()) text.format("UDV(#%d),", serialNum_);
}

AutoPtr<char> UserDataValue::toString() const { return toString(this); }

AutoPtr<char> UserDataValue::toString(UserDataValue const* value) {
  FormatStr text;
  if (!value) {
    text.cat("value:null");
    return text.releaseString();
  }
  value->addSerialPrefix(text);
  // Without a key there is no kind to read the data by, so it is shown as plain bytes after
  // "key:null,=".
  ValueKind kind = privateValueKind;
  if (UserDataKey const* key = value->getKey()) {
    kind = key->getValueKind();
    AutoPtr<char> k = key->toString();
    text.format("%s,%s", k.get(), get(kind));
  } else {
    text.cat("key:null,");
  }
  text.cat("=");
  appendData(text, kind, static_cast<unsigned char const*>(value->getData()),
             value->getDataSize());
  return text.releaseString();
}

UserDataValue* UserDataValue::create(char const* keyType, char const* keyText,
                                     char const* valueType, char const* valueText) {
  // The AutoPtr frees the key on every failing return below; forget passes ownership to the value
  // on success.
  AutoPtr<UserDataKey> key(UserDataKey::create(keyType, keyText));
  if (!key.get()) return nullptr;
  if (!valueText) valueText = "";
  if (same(valueType, "string")) return new UserDataString(key.forget(), valueText);
  // The text becomes a 64-bit number first, and the matching maker then cuts it to its type.
  for (NumberType const& t : numberTypes)
    if (same(valueType, t.word)) return t.make(key.forget(), UserDataKey::getHexBytes(valueText));
  if (same(valueType, "WLOC") || same(valueType, "wloc")) {
    int xy[2];
    // "12x34" gives x 12 and y 34. Each number is later cut to 16 bits, so 70000 ends up as 4464.
    if (!scanInts(valueText, "x", xy, 2)) {
      errorMsg("can't parse WLOC; should be x,y\n");
      return nullptr;
    }
    return new ComplexUdv<InternalWinLoc>(key.forget(), InternalWinLoc(xy[0], xy[1]));
  }
  if (same(valueType, "expiry")) {
    int f[6];
    if (!scanInts(valueText, "// ::", f, 6)) {
      errorMsg("can't parse expiry; should be y/m/d h:m:s\n");
      return nullptr;
    }
    // ComplexUdv does not touch the kind, so it is set here; otherwise the value would not print
    // as a date or be found by the expiry kind.
    key->setValueKind(expiryValueKind);
    ExpiryTime t = makeExpiryTime(static_cast<unsigned>(f[0]), static_cast<unsigned>(f[1]),
                                  static_cast<unsigned>(f[2]), static_cast<unsigned>(f[3]),
                                  static_cast<unsigned>(f[4]), static_cast<unsigned>(f[5]));
    return new ComplexUdv<ExpiryTime>(key.forget(), t);
  }
  if (same(valueType, "binary")) {
    std::vector<unsigned char> bytes = UserDataKey::getHexData(valueText);
    // The constructor copies the bytes, so the local vector may end with this call.
    return new UserDataBinary(key.forget(), bytes.data(), static_cast<unsigned>(bytes.size()));
  }
  errorMsg("unknown value type: %s\n", valueType);
  return nullptr;
}

UserDataValue* UserDataString::clone() const {
  // The public constructor would write the string kind into the cloned key; this one keeps
  // whatever kind the key has.
  return new UserDataString(KeepKind(), cloneKey(), getValue());
}

AutoPtr<char> UserDataString::toString() const {
  FormatStr text;
  addSerialPrefix(text);
  AutoPtr<char> k = keyText(getKey(), "key: null");
  // Runs with different UMIDs must log alike while UMIDs are validated.
  bool hide = genericUmidDbg.on(0) && std::strcmp(k.get(), "umidKey") == 0;
  text.format("%s,\"%s\"", k.get(), hide ? "<suppressed for validation>" : getValue());
  return text.releaseString();
}

UserDataValue* UserDataBinary::clone() const {
  // getValue only describes this object's bytes; the new value makes its own copy of them.
  return new UserDataBinary(KeepKind(), cloneKey(), getValue());
}

// Replaces the general text for this record, which would otherwise be printed according to the
// key's kind instead of as two coordinates.
template <> AutoPtr<char> ComplexUdv<InternalWinLoc>::toString() const {
  FormatStr text;
  addSerialPrefix(text);
  AutoPtr<char> k = keyText(getKey(), "key:null");
  text.format("%s,%dx%d", k.get(), data_.x, data_.y);
  return text.releaseString();
}
