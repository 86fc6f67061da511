/*
 * Writes user-data values and keys as byte records and reads them back. A value record is a
 * four-byte count and that many bytes; a key record is an eight-byte class marker, the record's
 * size, the value kind and the key itself. The value codecs are shared objects that take or return
 * a separate value, while a key codec writes from and reads into itself. Each serialize tests the
 * room first, so one that returns false has written nothing.
 */
#include "userdata/scodec.h"

#include <cstring>

#include "foundation/formatstr.h"

constexpr SudMarker SudMarker::globalMarker("UdvMark");
// The key codecs index this array by key class, so its order must follow those constants. The
// texts are part of the written format: after a change, records written earlier no longer match.
constexpr SudMarker SudMarker::keyMarker[4] = {
    SudMarker("Unknown"), SudMarker("KnownKy"), SudMarker("StrngKy"), SudMarker("BinryKy")};

AutoPtr<char> SudMarker::toString() const {
  FormatStr text;
  for (unsigned char c : bytes_) {
    if (isAscii(c))
      text += c;
    else
      text.format("<%x>", c);
  }
  return text.releaseString();
}

namespace {
// The largest key record the 16-bit size field can describe.
constexpr unsigned maxKeyRecord = 0xFFFF;
// The largest value kind a key record may carry ("expiry").
constexpr unsigned maxValueKind = UserDataEnum::expiryValueKind;
}  // namespace

// ---------------------------------------------------------------------------
// Value records.

UserDataSerial* SCodecString::create() {
  // Made on the first call, then shared by all callers and not freed here.
  static SCodecString* const codec = new SCodecString;
  return codec;
}

unsigned SCodecString::getSerialSize(UserDataValue const* value) const {
  return value ? value->getDataSize() + 5 : 5;
}

bool SCodecString::serialize(UserDataValue const* value, unsigned char* p, unsigned size) const {
  UserDataString const* text = dynamic_cast<UserDataString const*>(value);
  if (!text) return false;
  // The count includes the zero byte: a text of 3 bytes has count 4 and needs 8 bytes. It is
  // summed in 64 bits so that a huge size cannot wrap and pass the test.
  uint64_t count = uint64_t(text->getDataSize()) + 1;
  if (count + 4 > size) return false;
  encode(p, static_cast<unsigned>(count));
  std::memcpy(p + 4, text->getValue(), count);   // with its zero byte
  return true;
}

UserDataValue* SCodecString::deserialize(unsigned char const* p, unsigned size) const {
  if (size < 4) return nullptr;
  uint64_t count = decodeUint32(p);
  // Even an empty text has its zero byte, so a count of 0 is refused. The last byte must be zero
  // because the text is read up to its first zero, which must not lie past the record.
  if (count == 0 || count + 4 > size || p[4 + count - 1] != 0) return nullptr;
  // The text ends at its first zero byte, which may lie inside the record.
  return new UserDataString(static_cast<UserDataKey*>(nullptr),
                            reinterpret_cast<char const*>(p + 4));
}

UserDataSerial* SCodecBinary::create() {
  static SCodecBinary* const codec = new SCodecBinary;
  return codec;
}

unsigned SCodecBinary::getSerialSize(UserDataValue const* value) const {
  return value ? value->getDataSize() + 4 : 4;
}

bool SCodecBinary::serialize(UserDataValue const* value, unsigned char* p, unsigned size) const {
  UserDataBinary const* bytes = dynamic_cast<UserDataBinary const*>(value);
  if (!bytes) return false;
  UserDataBinary::Data data = bytes->getValue();
  if (uint64_t(data.size) + 4 > size) return false;
  encode(p, data.size);
  if (data.size) std::memcpy(p + 4, data.data, data.size);
  return true;
}

UserDataValue* SCodecBinary::deserialize(unsigned char const* p, unsigned size) const {
  if (size < 4) return nullptr;
  uint64_t count = decodeUint32(p);
  if (count == 0 || count + 4 > size) return nullptr;
  return new UserDataBinary(static_cast<UserDataKey*>(nullptr), p + 4,
                            static_cast<unsigned>(count));
}

// ---------------------------------------------------------------------------
// Key records.

bool SCodecKnownKey::serialize(unsigned char* p, unsigned size) const {
  if (size < 13) return false;
  SudMarker::keyMarker[knownKeyClass].encode(p);
  // The size takes one byte here but two in the other key records, which puts the value kind at 9
  // instead of 10.
  p[8] = 13;
  SCodecSerial::encode(p + 9, static_cast<unsigned short>(getValueKind()));
  SCodecSerial::encode(p + 11, static_cast<unsigned short>(getKind()));
  return true;
}

bool SCodecKnownKey::deserialize(unsigned char const* p, unsigned size) {
  if (size < 13 || SudMarker::keyMarker[knownKeyClass] != p || p[8] != 13) return false;
  setValueKind(static_cast<ValueKind>(SCodecSerial::decodeUint16(p + 9)));
  // The value kind is already stored when it is checked, so a false return can leave it changed.
  if (getValueKind() > maxValueKind) return false;
  unsigned kind = SCodecSerial::decodeUint16(p + 11);
  if (kind < expiryKeyKind || kind > proresCompressionIDKeyKind) return false;
  setKind(static_cast<KeyKind>(kind));
  return true;
}

bool SCodecStringKey::serialize(unsigned char* p, unsigned size) const {
  uint64_t record = uint64_t(getNameLength()) + 13;
  // Twelve bytes of header and a zero byte surround the name: 5 letters make a record of 18, and
  // the 16-bit size allows at most 65522.
  if (record > maxKeyRecord || record > size) return false;
  SudMarker::keyMarker[stringKeyClass].encode(p);
  SCodecSerial::encode(p + 8, static_cast<unsigned short>(record));
  SCodecSerial::encode(p + 10, static_cast<unsigned short>(getValueKind()));
  std::memcpy(p + 12, getName(), getNameLength() + 1);   // with its zero byte
  return true;
}

bool SCodecStringKey::deserialize(unsigned char const* p, unsigned size) {
  // Cleared first, so a failed read leaves no earlier name behind.
  setName(nullptr);
  if (size < 12 || SudMarker::keyMarker[stringKeyClass] != p) return false;
  unsigned record = SCodecSerial::decodeUint16(p + 8);
  if (record > size || record < 13) return false;
  setValueKind(static_cast<ValueKind>(SCodecSerial::decodeUint16(p + 10)));
  if (getValueKind() > maxValueKind) return false;
  // The name fills the rest of the record, and its only zero byte is last.
  unsigned room = record - 12;
  void const* zero = std::memchr(p + 12, 0, room);
  if (!zero || static_cast<unsigned char const*>(zero) != p + 12 + room - 1) return false;
  setName(reinterpret_cast<char const*>(p + 12), room - 1);
  return true;
}

bool SCodecBinaryKey::serialize(unsigned char* p, unsigned size) const {
  Key key = getKey();
  uint64_t record = uint64_t(key.size) + 12;
  if (record > maxKeyRecord || record > size) return false;
  SudMarker::keyMarker[binaryKeyClass].encode(p);
  SCodecSerial::encode(p + 8, static_cast<unsigned short>(record));
  SCodecSerial::encode(p + 10, static_cast<unsigned short>(getValueKind()));
  if (key.size) std::memcpy(p + 12, key.data, key.size);
  return true;
}

bool SCodecBinaryKey::deserialize(unsigned char const* p, unsigned size) {
  setKey(nullptr, 0);
  if (size < 12 || SudMarker::keyMarker[binaryKeyClass] != p) return false;
  unsigned record = SCodecSerial::decodeUint16(p + 8);
  // No zero byte ends a binary key, so 12 is a whole record with an empty key, where a string key
  // needs 13.
  if (record > size || record < 12) return false;
  setValueKind(static_cast<ValueKind>(SCodecSerial::decodeUint16(p + 10)));
  if (getValueKind() > maxValueKind) return false;
  setKey(p + 12, record - 12);
  return true;
}
