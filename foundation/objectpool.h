// JObjectPoolBase: a fixed-capacity pool of equal-sized elements carved from
// one block, with a free bitmap and a one-element hint, under a light
// semaphore used as a lock. After construction it allocates nothing: the
// element freed last is handed out first, otherwise the lowest free one.
// Offered to hosts; the library itself does not use it.
#pragma once

#include <cstdint>

#include "foundation/locks.h"

class JObjectPoolBase {
public:
  // A pool of capacity elements of elementSize bytes each. A non-positive
  // argument, or storage that cannot be had, gives an empty pool (reported).
  JObjectPoolBase(int capacity, int elementSize);
  // Frees the storage and the bitmap under the lock.
  ~JObjectPoolBase();
  JObjectPoolBase(JObjectPoolBase const&) = delete;
  JObjectPoolBase& operator=(JObjectPoolBase const&) = delete;

  // A free element, now in use; null when the pool is full.
  void* alloc();
  // Gives an element back; null does nothing. A pointer that is not an
  // element of this pool, or an element not in use, is reported and left
  // alone.
  void dealloc(void* p);
  // Element i, in use or not; null when i is outside the pool.
  void* getElement(int i);

private:
  unsigned char* storage = nullptr;
  int32_t elementSize;
  int32_t used = 0;
  int32_t capacity = 0;
  uint32_t* bitmap = nullptr;   // bit i % 32 of word i / 32 set while in use
  int32_t hint = -1;            // an element known to be free, or -1
  VexmarPosix::JLWSemaphore lock{1};
};
