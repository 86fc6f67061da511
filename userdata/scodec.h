// The codecs of the simple user-data stream: big-endian encoders and
// decoders (SCodecSerial), the 8-byte markers, the value record codecs and
// the key record codecs. Every serialize and deserialize is bounded by the
// bytes left in the buffer it is given and checks them before each fixed
// read or write.
//
// Value codecs hold no state: one shared instance per class, created on
// first use and kept for the whole run; release() does nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/autoptr.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatastream.h"
#include "userdata/userdatavalue.h"

// Big-endian encoding and decoding; the base of the value codecs.
class SCodecSerial : public UserDataSerial {
public:
  SCodecSerial() : UserDataSerial(simpleStreamType) {}

  // Each writes the value most significant byte first and returns its width.
  static unsigned encode(unsigned char* p, signed char v) { return put(p, uint8_t(v)); }
  static unsigned encode(unsigned char* p, unsigned char v) { return put(p, uint8_t(v)); }
  static unsigned encode(unsigned char* p, short v) { return put(p, uint16_t(v)); }
  static unsigned encode(unsigned char* p, unsigned short v) { return put(p, uint16_t(v)); }
  static unsigned encode(unsigned char* p, int v) { return put(p, uint32_t(v)); }
  static unsigned encode(unsigned char* p, unsigned v) { return put(p, uint32_t(v)); }
  static unsigned encode(unsigned char* p, long long v) { return put(p, uint64_t(v)); }
  static unsigned encode(unsigned char* p, unsigned long long v) { return put(p, uint64_t(v)); }
  static unsigned encode(unsigned char* p, float v) { return put(p, bitsOf<uint32_t>(v)); }
  static unsigned encode(unsigned char* p, double v) { return put(p, bitsOf<uint64_t>(v)); }

  template <class T> static constexpr unsigned encodeSize(T) { return sizeof(T); }

  static uint8_t decodeUint8(unsigned char const* p) { return take<uint8_t>(p); }
  static int8_t decodeInt8(unsigned char const* p) { return int8_t(take<uint8_t>(p)); }
  static uint16_t decodeUint16(unsigned char const* p) { return take<uint16_t>(p); }
  static int16_t decodeInt16(unsigned char const* p) { return int16_t(take<uint16_t>(p)); }
  static uint32_t decodeUint32(unsigned char const* p) { return take<uint32_t>(p); }
  static int32_t decodeInt32(unsigned char const* p) { return int32_t(take<uint32_t>(p)); }
  static uint64_t decodeUint64(unsigned char const* p) { return take<uint64_t>(p); }
  static int64_t decodeInt64(unsigned char const* p) { return int64_t(take<uint64_t>(p)); }
  static float decodeFloat(unsigned char const* p) { return valueOf<float>(take<uint32_t>(p)); }
  static double decodeDouble(unsigned char const* p) { return valueOf<double>(take<uint64_t>(p)); }

  // Stores the value read at p and returns its width.
  static unsigned decode(unsigned char const* p, signed char* v) { *v = decodeInt8(p); return 1; }
  static unsigned decode(unsigned char const* p, unsigned char* v) { *v = decodeUint8(p); return 1; }
  static unsigned decode(unsigned char const* p, short* v) { *v = decodeInt16(p); return 2; }
  static unsigned decode(unsigned char const* p, unsigned short* v) { *v = decodeUint16(p); return 2; }
  static unsigned decode(unsigned char const* p, int* v) { *v = decodeInt32(p); return 4; }
  static unsigned decode(unsigned char const* p, unsigned* v) { *v = decodeUint32(p); return 4; }
  static unsigned decode(unsigned char const* p, long long* v) { *v = decodeInt64(p); return 8; }
  static unsigned decode(unsigned char const* p, unsigned long long* v) {
    *v = decodeUint64(p);
    return 8;
  }
  static unsigned decode(unsigned char const* p, float* v) { *v = decodeFloat(p); return 4; }
  static unsigned decode(unsigned char const* p, double* v) { *v = decodeDouble(p); return 8; }

  // The shared codecs are never given back.
  void release() const override {}

private:
  template <class U> static unsigned put(unsigned char* p, U v) {
    for (unsigned i = 0; i < sizeof(U); ++i)
      p[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * (sizeof(U) - 1 - i)));
    return sizeof(U);
  }
  template <class U> static U take(unsigned char const* p) {
    uint64_t v = 0;
    for (unsigned i = 0; i < sizeof(U); ++i) v = (v << 8) | p[i];
    return static_cast<U>(v);
  }
  template <class U, class F> static U bitsOf(F f) {
    U u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  }
  template <class F, class U> static F valueOf(U u) {
    F f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
};

// One number: the width byte, then the value, most significant byte first.
template <class T>
class SCodecElemUds : public SCodecSerial {
public:
  static UserDataSerial* create() {
    static SCodecElemUds* const codec = new SCodecElemUds;
    return codec;
  }

  // Only an ElemUdv<T> of exactly this T (a boolean under int32 is refused).
  bool serialize(UserDataValue const* value, unsigned char* p, unsigned size) const override {
    ElemUdv<T> const* elem = dynamic_cast<ElemUdv<T> const*>(value);
    if (!elem || size < 1 + sizeof(T)) return false;
    p[0] = static_cast<unsigned char>(sizeof(T));
    encode(p + 1, elem->getDataRef());
    return true;
  }

  // The width byte is not compared with T's width; both must fit.
  UserDataValue* deserialize(unsigned char const* p, unsigned size) const override {
    if (size < 1) return nullptr;
    uint64_t width = p[0];
    if (width + 1 > size || 1 + sizeof(T) > size) return nullptr;
    T v;
    decode(p + 1, &v);
    return new ElemUdv<T>(static_cast<UserDataKey*>(nullptr), v);
  }

  unsigned getSerialSize(UserDataValue const*) const override { return 1 + sizeof(T); }

private:
  SCodecElemUds() = default;
};

// A text: a 4-byte count c (length + 1), then the text and a zero byte.
class SCodecString : public SCodecSerial {
public:
  static UserDataSerial* create();
  bool serialize(UserDataValue const* value, unsigned char* p, unsigned size) const override;
  UserDataValue* deserialize(unsigned char const* p, unsigned size) const override;
  unsigned getSerialSize(UserDataValue const* value) const override;

private:
  SCodecString() = default;
};

// Bytes: a 4-byte count c, then c bytes. A count of 0 is written but never
// read back.
class SCodecBinary : public SCodecSerial {
public:
  static UserDataSerial* create();
  bool serialize(UserDataValue const* value, unsigned char* p, unsigned size) const override;
  UserDataValue* deserialize(unsigned char const* p, unsigned size) const override;
  unsigned getSerialSize(UserDataValue const* value) const override;

private:
  SCodecBinary() = default;
};

// An 8-byte marker: up to seven characters padded with zero bytes.
class SudMarker {
public:
  constexpr explicit SudMarker(char const* text) : bytes_{} {
    for (unsigned i = 0; i < 8 && text[i]; ++i) bytes_[i] = static_cast<unsigned char>(text[i]);
  }
  // The 8 bytes at data, as read from a stream.
  explicit SudMarker(unsigned char const* data) { std::memcpy(bytes_, data, 8); }

  static constexpr unsigned size() { return 8; }
  void encode(unsigned char* p) const { std::memcpy(p, bytes_, 8); }
  // All 8 bytes compared.
  bool operator==(unsigned char const* data) const { return std::memcmp(bytes_, data, 8) == 0; }
  bool operator!=(unsigned char const* data) const { return !(*this == data); }
  static bool isAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
  // Printable bytes as themselves, others as "<%x>".
  AutoPtr<char> toString() const;

  // "UdvMark", and the key markers by key class: "Unknown" (never written
  // or accepted), "KnownKy", "StrngKy", "BinryKy".
  static SudMarker const globalMarker;
  static SudMarker const keyMarker[4];

private:
  unsigned char bytes_[8];
};

// Key records. A new key codec is empty: kind 0, empty name or key, value
// kind 0. Records longer than 65535 bytes cannot be described by the 16-bit
// size field and are refused.
class SCodecKnownKey : public KnownKey {
public:
  SCodecKnownKey() : KnownKey(unknownKeyKind) {}
  // "KnownKy\0", size byte 13, value kind (2), kind (2).
  bool serialize(unsigned char* p, unsigned size) const override;
  bool deserialize(unsigned char const* p, unsigned size) override;
  unsigned getSerialSize() const override { return 13; }
};

class SCodecStringKey : public StringKey {
public:
  SCodecStringKey() : StringKey(nullptr) {}
  // "StrngKy\0", size (2) = 13 + name length, value kind (2), name, zero.
  bool serialize(unsigned char* p, unsigned size) const override;
  bool deserialize(unsigned char const* p, unsigned size) override;
  unsigned getSerialSize() const override { return 13 + getNameLength(); }
  void copyName(StringKey const& key) { setName(key.getName(), key.getNameLength()); }
};

class SCodecBinaryKey : public BinaryKey {
public:
  SCodecBinaryKey() : BinaryKey(nullptr, 0) {}
  // "BinryKy\0", size (2) = 12 + key length, value kind (2), key bytes.
  bool serialize(unsigned char* p, unsigned size) const override;
  bool deserialize(unsigned char const* p, unsigned size) override;
  unsigned getSerialSize() const override { return 12 + getKey().size; }
};
