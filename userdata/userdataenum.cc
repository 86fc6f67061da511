/*
 * Translates the user-data codes to names and back. Four constant tables of name and code pairs
 * each feed a map that is built on first use, and both directions of lookup go through that same
 * map. A code without a name still yields printable text, and a name without a code yields 0, so
 * callers get a usable result in either case.
 */
#include "userdata/userdataenum.h"

#include <cstdio>

// The names stand in the bit order of UserDataChangeBits: "dirty" is third and so belongs to bit
// 2. Keep the two lists and the count of 5 in step.
DebuggerOn userDataChanges("userDataChanges", 5, "remove", "replace", "dirty", "dataset.ctor",
                           "value.ctor");

namespace {

typedef UserDataEnum E;

// The row count here is checked below. A changed name also changes the text that getValueKind
// accepts.
EnumPair<E::ValueKind> const valueKindPairs[] = {
    {"private", E::privateValueKind}, {"uint8", E::uint8ValueKind},
    {"uint16", E::uint16ValueKind},   {"uint32", E::uint32ValueKind},
    {"uint64", E::uint64ValueKind},   {"int8", E::int8ValueKind},
    {"int16", E::int16ValueKind},     {"int32", E::int32ValueKind},
    {"int64", E::int64ValueKind},     {"float32", E::float32ValueKind},
    {"float64", E::float64ValueKind}, {"string", E::stringValueKind},
    {"binary", E::binaryValueKind},   {"expiry", E::expiryValueKind},
};

EnumPair<E::StreamType> const streamTypePairs[] = {
    {"unspecified", E::unspecifiedStreamType},
    {"simple", E::simpleStreamType},
    {"smpteKlv", E::smpteKlvStreamType},
};

EnumPair<E::KeyClass> const keyClassPairs[] = {
    {"unknown", E::unknownKeyClass},
    {"known", E::knownKeyClass},
    {"string", E::stringKeyClass},
    {"binary", E::binaryKeyClass},
};

// One row for each kind from 0 to 22, which gives the 23 rows asserted below.
EnumPair<E::KeyKind> const knownKeyKindPairs[] = {
    {"unknown", E::unknownKeyKind},
    {"expiry", E::expiryKeyKind},
    {"firstFrame", E::firstFrameKeyKind},
    {"vbiMask", E::vbiMaskKeyKind},
    {"blackCount", E::blackCountKeyKind},
    {"prechargeCount", E::prechargeCountKeyKind},
    {"bPictCount", E::bPictCountKeyKind},
    {"pPictCount", E::pPictCountKeyKind},
    {"swVersion", E::swVersionKeyKind},
    {"codePage", E::codePageKeyKind},
    {"clipProps", E::clipPropsKeyKind},
    {"afd", E::afdKeyKind},
    {"umid", E::umidKeyKind},
    {"levelAndProfile", E::levelAndProfileKeyKind},
    {"dvcpro", E::dvcproKeyKind},
    {"mediaLayerVersion", E::mediaLayerVersionKeyKind},
    {"avcNalUnitPrefix", E::avcNalUnitPrefixKeyKind},
    {"decodeDelay", E::decodeDelayKeyKind},
    {"dnxhdCompressionID", E::dnxhdCompressionIDKeyKind},
    {"compressedAudioType", E::compressedAudioTypeKeyKind},
    {"compressedAudioFormat", E::compressedAudioFormatKeyKind},
    {"compressedAudioChannelCount", E::compressedAudioChannelCountKeyKind},
    {"proresCompressionID", E::proresCompressionIDKeyKind},
};

// Takes the array by reference so that its length is deduced at compile time; a plain pointer
// would not compile here.
template <class T, unsigned N> constexpr int rows(T const (&)[N]) { return static_cast<int>(N); }

// Adding or dropping a row stops the build until the count is updated. A new enumerator without a
// row is not noticed here.
static_assert(rows(valueKindPairs) == 14 && rows(streamTypePairs) == 3 &&
              rows(keyClassPairs) == 4 && rows(knownKeyKindPairs) == 23);

// The code of the first row named text, or 0.
template <class T> T lookupName(EnumMap<T> const& map, char const* text) {
  T value = static_cast<T>(0);
  // Returning 0 explicitly keeps the result independent of what a failed mapString leaves in
  // value. Code 0 has a name in each table, such as "private", so a result of 0 does not tell a
  // miss from that name.
  if (!map.mapString(text, value)) return static_cast<T>(0);
  return value;
}

}  // namespace

// Function-local statics: built once, and callers that arrive while the
// first one builds the map wait for it.
EnumMap<E::ValueKind> const& UserDataEnum::getValueKindMap() {
  static EnumMap<ValueKind> const map(valueKindPairs, rows(valueKindPairs));
  return map;
}

EnumMap<E::StreamType> const& UserDataEnum::getStreamTypeMap() {
  static EnumMap<StreamType> const map(streamTypePairs, rows(streamTypePairs));
  return map;
}

EnumMap<E::KeyClass> const& UserDataEnum::getKeyClassMap() {
  static EnumMap<KeyClass> const map(keyClassPairs, rows(keyClassPairs));
  return map;
}

EnumMap<E::KeyKind> const& UserDataEnum::getKnownKeyKindMap() {
  static EnumMap<KeyKind> const map(knownKeyKindPairs, rows(knownKeyKindPairs));
  return map;
}

char const* UserDataEnum::get(ValueKind kind) {
  if (char const* name = getValueKindMap().mapValue(kind)) return name;
  // One buffer per thread keeps threads from overwriting each other's text. The longest result,
  // "?(0xffffffff)", has 13 characters and a terminating zero, which fits in 16 bytes.
  static thread_local char unknown[16];
  snprintf(unknown, sizeof unknown, "?(0x%x)", static_cast<unsigned>(kind));
  return unknown;
}

char const* UserDataEnum::get(KeyClass keyClass) {
  return getKeyClassMap().mapValueForced(keyClass);
}

char const* UserDataEnum::get(KeyKind kind) { return getKnownKeyKindMap().mapValueForced(kind); }

char const* UserDataEnum::get(StreamType type) { return getStreamTypeMap().mapValueForced(type); }

// For example, "uint32" gives 0x24, while "UINT32" matches no row and gives 0.
UserDataEnum::ValueKind UserDataEnum::getValueKind(char const* text) {
  return lookupName(getValueKindMap(), text);
}

UserDataEnum::StreamType UserDataEnum::getStreamType(char const* text) {
  return lookupName(getStreamTypeMap(), text);
}

UserDataEnum::KeyClass UserDataEnum::getKeyClass(char const* text) {
  return lookupName(getKeyClassMap(), text);
}

UserDataEnum::KeyKind UserDataEnum::getKeyKind(char const* text) {
  return lookupName(getKnownKeyKindMap(), text);
}
