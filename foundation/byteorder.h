// Byte-order helpers for reading and writing file structures.
#pragma once

#include <cstdint>

inline unsigned short swap(unsigned short v) { return __builtin_bswap16(v); }
inline unsigned int swap(unsigned int v) { return __builtin_bswap32(v); }
inline unsigned long long swap(unsigned long long v) { return __builtin_bswap64(v); }
// uint64_t is unsigned long here; without this it would match none of the above exactly.
inline unsigned long swap(unsigned long v) { return __builtin_bswap64(v); }

// Reverses the byte order of a 32-bit value.
inline uint32_t flip4(uint32_t v) { return __builtin_bswap32(v); }

// Host to big-endian (network) order and back.
inline uint32_t hton_u32(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}
inline uint32_t ntoh_u32(uint32_t v) { return hton_u32(v); }

// Three bytes holding a big-endian 24-bit value, laid over file data.
struct uint_24 {
  unsigned char bytes[3];
  uint_24() : bytes{0, 0, 0} {}
  operator unsigned int() const {
    return (unsigned(bytes[0]) << 16) | (unsigned(bytes[1]) << 8) | bytes[2];
  }
};
static_assert(sizeof(uint_24) == 3, "uint_24 overlays three file bytes");
