// The byte window of the ADTS scan.
#include "audio/aacbuffer.h"

#include <cstring>

uint64_t AacBuffer::encode(char const* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 255) n = 255;   // the length byte holds no more
  if (!allowFor(static_cast<unsigned>(n) + 2)) return getTotal();
  *ptrEnd() = static_cast<unsigned char>(n);
  append(1);
  if (n) std::memcpy(ptrEnd(), text, n);
  return append(static_cast<unsigned>(n));
}
