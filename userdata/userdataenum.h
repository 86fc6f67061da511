// The vocabulary of user data: value kinds, key classes, stream types, known
// key kinds and attribute bits, with their names.
//
// The codes of the value kinds and the known key kinds are written into
// files by the simple user-data stream, so they never change.
//
// The name tables are built once, on first use, and are safe to reach from
// several threads at once; every lookup only reads them afterwards.
#pragma once

#include <cstdint>

#include "foundation/debugger.h"
#include "foundation/enummap.h"

class UserDataEnum {
public:
  // What a value holds. The high nibble names the family (1 signed, 2
  // unsigned, 3 floating point, 4 text, 5 bytes, 6 expiry); in the numeric
  // families the low nibble is the width in bytes.
  enum ValueKind : uint32_t {
    privateValueKind = 0x00,
    uint8ValueKind = 0x21,
    uint16ValueKind = 0x22,
    uint32ValueKind = 0x24,
    uint64ValueKind = 0x28,
    int8ValueKind = 0x11,
    int16ValueKind = 0x12,
    int32ValueKind = 0x14,
    int64ValueKind = 0x18,
    float32ValueKind = 0x34,
    float64ValueKind = 0x38,
    stringValueKind = 0x41,
    binaryValueKind = 0x51,
    expiryValueKind = 0x60,
  };

  // Class 0 is never given to a key; it is what a name that matches nothing
  // looks up to.
  enum KeyClass : uint32_t {
    unknownKeyClass = 0,
    knownKeyClass = 1,
    stringKeyClass = 2,
    binaryKeyClass = 3,
  };

  enum StreamType : uint32_t {
    unspecifiedStreamType = 0,
    simpleStreamType = 1,
    smpteKlvStreamType = 2,  // no codec exists for it
  };

  // The kinds of known key. Kind 0 is not a usable key.
  enum KeyKind : uint32_t {
    unknownKeyKind = 0,
    expiryKeyKind = 1,
    firstFrameKeyKind = 2,
    vbiMaskKeyKind = 3,
    blackCountKeyKind = 4,
    prechargeCountKeyKind = 5,
    bPictCountKeyKind = 6,
    pPictCountKeyKind = 7,
    swVersionKeyKind = 8,
    codePageKeyKind = 9,
    clipPropsKeyKind = 10,
    afdKeyKind = 11,
    umidKeyKind = 12,
    levelAndProfileKeyKind = 13,
    dvcproKeyKind = 14,
    mediaLayerVersionKeyKind = 15,
    avcNalUnitPrefixKeyKind = 16,
    decodeDelayKeyKind = 17,
    dnxhdCompressionIDKeyKind = 18,
    compressedAudioTypeKeyKind = 19,
    compressedAudioFormatKeyKind = 20,
    compressedAudioChannelCountKeyKind = 21,
    proresCompressionIDKeyKind = 22,
  };

  // Bits that mark keys inside one user-data set. Queries take a mask:
  // anyAttributes selects every value, hardAttributes the values not marked
  // soft.
  enum Attributes : uint32_t {
    noAttributes = 0,
    softAttribute = 1,
    hardAttributes = 0xFFFFFFFEu,
    anyAttributes = 0xFFFFFFFFu,
  };

  // Tags that pick the stream object of one stream type.
  enum SimpleUdsType { simpleUdsType = 1 };
  enum SmpteKlvUdsType { smpteKlvUdsType = 2 };

  // Names. A value kind missing from the table gives "?(0x%x)" in a buffer
  // of the calling thread, valid until that thread's next such call; the
  // other lookups give "?".
  static char const* get(ValueKind kind);
  static char const* get(KeyClass keyClass);
  static char const* get(KeyKind kind);
  static char const* get(StreamType type);

  // The code whose name equals text exactly (case-sensitive); 0 for a text
  // that names nothing, and for null.
  static ValueKind getValueKind(char const* text);
  static StreamType getStreamType(char const* text);
  static KeyClass getKeyClass(char const* text);
  static KeyKind getKeyKind(char const* text);

  // The value kind of a C type. There is no bool form: a bool takes the int
  // form and gives int32.
  static ValueKind makeValueKind(unsigned char) { return uint8ValueKind; }
  static ValueKind makeValueKind(unsigned short) { return uint16ValueKind; }
  static ValueKind makeValueKind(unsigned int) { return uint32ValueKind; }
  static ValueKind makeValueKind(unsigned long long) { return uint64ValueKind; }
  static ValueKind makeValueKind(signed char) { return int8ValueKind; }
  static ValueKind makeValueKind(short) { return int16ValueKind; }
  static ValueKind makeValueKind(int) { return int32ValueKind; }
  static ValueKind makeValueKind(long long) { return int64ValueKind; }
  static ValueKind makeValueKind(float) { return float32ValueKind; }
  static ValueKind makeValueKind(double) { return float64ValueKind; }
  static ValueKind makeValueKind(char const*) { return stringValueKind; }

  // The name tables, built on first use and kept for the whole run.
  static EnumMap<ValueKind> const& getValueKindMap();
  static EnumMap<StreamType> const& getStreamTypeMap();
  static EnumMap<KeyClass> const& getKeyClassMap();
  static EnumMap<KeyKind> const& getKnownKeyKindMap();
};

// Log lines of user data, off at start: bit 0 "remove", 1 "replace",
// 2 "dirty", 3 "dataset.ctor", 4 "value.ctor".
extern DebuggerOn userDataChanges;

namespace UserDataChangeBits {
enum : unsigned { remove = 0, replace = 1, dirty = 2, datasetCtor = 3, valueCtor = 4 };
}
