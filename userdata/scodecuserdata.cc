/*
 * Turns a list of values into one block of bytes and back, one length-prefixed record per value.
 * For writing, each value's key is copied into a scratch key that can encode itself, and a codec
 * cached on the value or found in the registry encodes the value. getSerialSize adds up the same
 * sizes the writer checks. For reading, the marker picks a new key object, the key read from the
 * bytes picks the codec, and the value that codec builds takes over the key. A cursor that cannot
 * pass the end of the buffer drives both directions.
 */
#include "userdata/scodecuserdata.h"

#include <cstring>

#include "foundation/messages.h"

DebuggerOn showUdvSerial("showUdvSerial", 0, DebuggerTypes::Init());
DebuggerOn showSerialStream("showSerialStream", 0, DebuggerTypes::Init());
DebuggerOn showUdvDeserial("showUdvDeserial", 0, DebuggerTypes::Init());

namespace {

constexpr unsigned headerSize = 12;   // stream marker and total length
constexpr unsigned lengthSize = 4;    // a record's length field
constexpr unsigned dumpWidth = 80;

void dumpBuffer(char const* tag, unsigned char const* p, unsigned n) {
  DebuggerOn::dump(DebuggerTypes::DumpTag(tag, 0), dumpWidth, p, n);
}

// A new, empty key codec for the key marker at p, or null when the marker
// is none of the three (or fewer than 8 bytes are left).
UserDataKey* newKeyCodec(unsigned char const* p, unsigned left) {
  // The comparisons below read 8 bytes at p, so the length is tested first.
  if (left < SudMarker::size()) return nullptr;
  if (SudMarker::keyMarker[UserDataEnum::knownKeyClass] == p) return new SCodecKnownKey;
  if (SudMarker::keyMarker[UserDataEnum::stringKeyClass] == p) return new SCodecStringKey;
  if (SudMarker::keyMarker[UserDataEnum::binaryKeyClass] == p) return new SCodecBinaryKey;
  return nullptr;
}

// The text of the marker bytes at p; missing bytes count as zero.
AutoPtr<char> markerText(unsigned char const* p, unsigned left) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, p, left < 8 ? left : 8);
  return SudMarker(bytes).toString();
}

}  // namespace

UserDataSerial* SCodecUserDataStream::getCodec(UserDataValue const* value) const {
  if (!value) return nullptr;
  // A codec cached on the value is returned without asking the registry. A failed lookup is not
  // cached, so the next call tries again.
  if (UserDataSerial* codec = value->getCodec()) return codec;
  UserDataKey const* key = value->getKey();
  if (!key) return nullptr;
  UserDataSerial* codec = UserDataStream::getCodec(simpleStreamType, *key);
  if (codec) value->setCodec(codec);
  return codec;
}

// The result points into this stream object and holds only until the next call for a key of the
// same class overwrites it.
UserDataKey* SCodecUserDataStream::toSCodec(UserDataKey const* key) const {
  if (!key) return nullptr;
  UserDataKey* scratch = nullptr;
  if (KnownKey const* known = key->getKnownKey()) {
    knownScratch_.setKind(known->getKind());
    scratch = &knownScratch_;
  } else if (StringKey const* name = key->getStringKey()) {
    stringScratch_.copyName(*name);
    scratch = &stringScratch_;
  } else if (BinaryKey const* bytes = dynamic_cast<BinaryKey const*>(key)) {
    binaryScratch_.setKey(bytes->getKey());
    scratch = &binaryScratch_;
  }
  // The value kind is part of the encoded key record, so it is copied along with the key's
  // contents.
  if (scratch) scratch->setValueKind(key->getValueKind());
  return scratch;
}

unsigned SCodecUserDataStream::getSerialSize(
    hiddenVector<UserDataValue const*> const& values) const {
  uint64_t total = headerSize;
  for (UserDataValue const* value : values) {
    if (!value) continue;
    UserDataSerial* codec = getCodec(value);
    if (!codec) {
      if (showUdvSerial.on()) {
        AutoPtr<char> text = value->toString();
        debugMsg("SCodecUserDataStream: Warning: no serializer for %s\n", text.get());
      }
      continue;
    }
    UserDataKey* key = toSCodec(value->getKey());
    if (!key) continue;
    // A known key with a uint32 value takes 4 + 13 + 5 = 22 bytes, so a list of just that value
    // needs 12 + 22 = 34. The sum is 64 bits wide, which lets the return below cap it instead of
    // wrapping.
    total += lengthSize + uint64_t(key->getSerialSize()) + codec->getSerialSize(value);
  }
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(total);
}

bool SCodecUserDataStream::serialize(hiddenVector<UserDataValue const*> const& values,
                                     unsigned char* buffer, unsigned size) const {
  if (!buffer || size <= headerSize) return false;
  bool log = showUdvSerial.on();
  Update cur(buffer, size);
  SudMarker::globalMarker.encode(buffer);
  cur += headerSize;
  bool complete = true;
  for (UserDataValue const* value : values) {
    UserDataKey* key = value ? toSCodec(value->getKey()) : nullptr;
    UserDataSerial* codec = key ? getCodec(value) : nullptr;
    if (!codec) continue;
    if (log) {
      AutoPtr<char> text = value->toString();
      debugMsg("SimpleUds::serialize %s\n", text.get());
    }
    // Kept for rolling back: when the key or the value codec refuses, the cursor returns here and
    // the next record overwrites the partial one.
    Update const start = cur;
    uint64_t keySize = key->getSerialSize();
    uint64_t need = lengthSize + keySize + codec->getSerialSize(value);
    if (need > cur.sizeLeft()) {
      // Writing stops here; the set must stay dirty, as this value and
      // those after it are not stored.
      if (log) {
        AutoPtr<char> text = value->toString();
        debugMsg("SimpleUds: can't serialize %s; have %d, need %d bytes\n", text.get(),
                 static_cast<int>(cur.sizeLeft()), static_cast<int>(need));
      }
      complete = false;
      break;
    }
    // The cast loses nothing, since need is at most sizeLeft(). The cursor exposes only const
    // bytes, so writes go through buffer + cur.used().
    SCodecSerial::encode(buffer + cur.used(), static_cast<unsigned>(need));
    cur += lengthSize;
    if (!key->serialize(buffer + cur.used(), cur.sizeLeft())) {
      if (log) debugMsg("SCodecUserDataStream: can't serialize key\n");
      cur = start;
      continue;
    }
    cur += keySize;
    if (!codec->serialize(value, buffer + cur.used(), cur.sizeLeft())) {
      cur = start;
      if (log) debugMsg("SCodecUserDataStream::serialize: can't serialize value\n");
      continue;
    }
    cur += codec->getSerialSize(value);
  }
  // Clears the rest of the buffer, including whatever a refused last record left there. The reader
  // stops at a zero length field.
  if (unsigned left = cur.sizeLeft()) {
    if (log) debugMsg("SCodecUserDataStream::serialize: %d bytes left over\n", left);
    std::memset(buffer + cur.used(), 0, left);
  }
  // Written last, when the used bytes are known. It counts the header but not the zero fill: one
  // 22-byte record in a 100-byte buffer stores 34 and leaves 66 zero bytes.
  SCodecSerial::encode(buffer + SudMarker::size(), cur.used());
  if (showSerialStream.on()) dumpBuffer("SimpleUds::serial", buffer, size);
  return complete;
}

bool SCodecUserDataStream::deserialize(hiddenVector<UserDataValue*>& values,
                                       unsigned char const* data, unsigned size) {
  if (showSerialStream.on() && data) dumpBuffer("SimpleUds::deserial", data, size);
  values.clear();
  // The size test must come before the marker comparison, which reads 8 bytes.
  if (!data || size < headerSize || SudMarker::globalMarker != data) return false;
  bool log = showUdvDeserial.on();
  Update cur(data, size);
  cur += headerSize;   // the total length is not used: the size given bounds the walk
  while (cur.sizeLeft() >= lengthSize) {
    uint64_t length = SCodecSerial::decodeUint32(cur.pos());
    // The length field and the smallest key record already take 4 + 12 bytes, so 12 or less cannot
    // be a record. Stopping here also means that each skip to recordEnd moves forward.
    if (length <= headerSize) break;
    Update recordEnd = cur;
    recordEnd += length;   // the end of the data when the record claims more
    cur += lengthSize;

    AutoPtr<UserDataKey> key(newKeyCodec(cur.pos(), cur.sizeLeft()));
    if (!key.get()) {
      if (log) {
        AutoPtr<char> text = markerText(cur.pos(), cur.sizeLeft());
        debugMsg("SCodecUserDataStream: unrecognized key: %s\n", text.get());
      }
      cur = recordEnd;
      continue;
    }
    if (!key->deserialize(cur.pos(), cur.sizeLeft())) {
      if (log) {
        AutoPtr<char> text = key->toString();
        debugMsg("SCodecUserDataStream: can't deserialize %s key: %s\n", get(key->getClass()),
                 text.get());
      }
      cur = recordEnd;
      continue;
    }
    cur += key->getSerialSize();

    // This codec comes straight from the registry and is not cached on the value, so both paths
    // that obtain one call release() on it.
    UserDataSerial* codec = UserDataStream::getCodec(simpleStreamType, *key);
    if (!codec) {
      if (log) {
        AutoPtr<char> text = key->toString();
        debugMsg("SCodecUserDataStream: no registered codec for key: %s, type %s\n", text.get(),
                 get(key->getValueKind()));
      }
      cur = recordEnd;
      continue;
    }
    UserDataValue* value = codec->deserialize(cur.pos(), cur.sizeLeft());
    if (!value) {
      if (log) debugMsg("SCodecUserDataStream: can't deserialize data\n");
      codec->release();
      cur = recordEnd;
      continue;
    }
    // The value takes over the key here; on the earlier exits the AutoPtr still holds it. The key
    // must not be used through the AutoPtr after this line.
    value->setKey(key.forget());
    cur += codec->getSerialSize(value);
    if (log) {
      AutoPtr<char> text = value->toString();
      debugMsg("SimpleUds::deserialize %s\n", text.get());
    }
    values.push_back(value);
    codec->release();
  }
  if (log && cur.sizeLeft())
    debugMsg("SCodecUserDataStream: %d bytes not deserialized at the end\n",
             static_cast<int>(cur.sizeLeft()));
  return true;
}
