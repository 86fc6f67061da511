// Reading and writing one PCM sample of 1 to 4 bytes in either byte order.
//
// Samples are signed two's-complement integers; a load sign-extends from the
// sample's width, a store keeps the value's low bytes.
#pragma once

#include <cstdint>

#include "audio/audiostreamdesc.h"

namespace PcmSample {

// The signed value of the bytes-wide sample at p.
inline int32_t load(unsigned char const* p, unsigned bytes, AudioEndianness order) {
  uint32_t v = 0;
  if (order == AudioLsbFirst)
    for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  else
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  if (bytes == 0 || bytes >= 4) return static_cast<int32_t>(v);
  unsigned shift = 32 - 8 * bytes;
  return static_cast<int32_t>(v << shift) >> shift;
}

// Stores the low bytes of v as a bytes-wide sample at p.
inline void store(unsigned char* p, unsigned bytes, AudioEndianness order, uint32_t v) {
  if (order == AudioLsbFirst)
    for (unsigned i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
  else
    for (unsigned i = bytes; i-- > 0; v >>= 8) p[i] = static_cast<unsigned char>(v);
}

}  // namespace PcmSample
