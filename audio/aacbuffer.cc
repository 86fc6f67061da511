// The growable byte window of the ADTS scan.
#include "audio/aacbuffer.h"

#include <cstring>
#include <new>

AacBuffer::~AacBuffer() {
  if (owned) delete[] storage;
}

void AacBuffer::reset() {
  length = 0;
  start = 0;
  total = 0;
}

uint64_t AacBuffer::append(unsigned n) {
  unsigned room = capacity - start - length;
  if (n > room) n = room;   // bytes beyond the storage were never written
  length += n;
  total += n;
  return total;
}

bool AacBuffer::allowFor(unsigned n) {
  if (static_cast<uint64_t>(start) + length + n > capacity) return realloc(n);
  return true;
}

bool AacBuffer::realloc(unsigned n) {
  uint64_t need = static_cast<uint64_t>(length) + n;
  if (need <= capacity) {
    if (start) std::memmove(storage, storage + start, length);
    start = 0;
    return true;
  }
  uint64_t size = (need + kStep) / kStep * kStep;
  if (size > kMaxCapacity) return false;
  unsigned char* grown = new (std::nothrow) unsigned char[size];
  if (!grown) return false;
  if (length) std::memcpy(grown, storage + start, length);
  if (owned) delete[] storage;
  storage = grown;
  capacity = static_cast<uint32_t>(size);
  start = 0;
  owned = true;
  return true;
}

uint64_t AacBuffer::encode(char const* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 255) n = 255;   // the length byte holds no more
  if (!allowFor(static_cast<unsigned>(n) + 2)) return total;
  *ptrEnd() = static_cast<unsigned char>(n);
  append(1);
  if (n) std::memcpy(ptrEnd(), text, n);
  append(static_cast<unsigned>(n));
  return total;
}
