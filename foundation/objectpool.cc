/*
 * Hands out fixed-size slots from one block, with a bitmap recording which are in use. alloc
 * prefers the slot freed last, through hint, and otherwise scans for the lowest clear bit; dealloc
 * turns an address back into an index, clears its bit and sets hint. Both work under one lock
 * because bitmap and hint must agree: the slot hint names has a clear bit.
 */
#include "foundation/objectpool.h"

#include <climits>
#include <cstdint>

#include "foundation/messages.h"
#include "foundation/osmem.h"

namespace {
using PoolLock = VexmarPosix::ScopeLock<VexmarPosix::JLWSemaphore>;
uint32_t const fullWord = 0xffffffffu;
}  // namespace

JObjectPoolBase::JObjectPoolBase(int nElements, int bytesEach) : elementSize(bytesEach) {
  if (nElements <= 0 || bytesEach <= 0) {
    if (nElements < 0 || bytesEach <= 0)
      errorMsg("JObjectPoolBase(%p): %d elements of %d bytes refused\n", static_cast<void*>(this),
               nElements, bytesEach);
    return;
  }
  // Multiplied in 64 bits so the limit check sees the true product: 100000 elements of 50000 bytes
  // need 5000000000, more than the unsigned size memAlloc is given can hold.
  uint64_t bytes = static_cast<uint64_t>(nElements) * static_cast<uint64_t>(bytesEach);
  unsigned words = (static_cast<unsigned>(nElements) + 31) / 32;
  if (bytes > UINT_MAX) {
    errorMsg("JObjectPoolBase(%p): %d elements of %d bytes is too large\n", static_cast<void*>(this),
             nElements, bytesEach);
    return;
  }
  storage = static_cast<unsigned char*>(memAlloc(static_cast<unsigned>(bytes), 0));
  bitmap = static_cast<uint32_t*>(memAlloc(words * 4u, 0));
  if (!storage || !bitmap) {
    errorMsg("JObjectPoolBase(%p): no memory for %d elements of %d bytes\n", static_cast<void*>(this),
             nElements, bytesEach);
    memFree(storage);
    memFree(bitmap);
    storage = nullptr;
    bitmap = nullptr;
    return;
  }
  for (unsigned w = 0; w < words; ++w) bitmap[w] = 0;
  // Bits beyond the capacity in the last word count as in use, so they are
  // never handed out.
  unsigned tail = static_cast<unsigned>(nElements) % 32;
  // With 40 elements, tail is 8 and the second word starts as 0xffffff00, leaving bits 0 to 7 for
  // elements 32 to 39.
  if (tail) bitmap[words - 1] = fullWord << tail;
  capacity = nElements;
  hint = 0;
}

JObjectPoolBase::~JObjectPoolBase() {
  PoolLock held(lock);
  memFree(storage);
  memFree(bitmap);
  storage = nullptr;
  bitmap = nullptr;
  capacity = 0;
}

void* JObjectPoolBase::alloc() {
  PoolLock held(lock);
  int32_t index = -1;
  if (hint >= 0) {
    index = hint;
    // Cleared at once, or the next call would hand out the same element again.
    hint = -1;
  } else {
    int32_t words = (capacity + 31) / 32;
    for (int32_t w = 0; w < words; ++w) {
      if (bitmap[w] == fullWord) continue;
      // The lowest clear bit: 0xffffff07 in word 1 gives 3, so index 35. Full words were skipped
      // because __builtin_ctz is undefined for zero.
      index = w * 32 + __builtin_ctz(~bitmap[w]);
      break;
    }
    if (index < 0) return nullptr;
  }
  bitmap[index / 32] |= 1u << (index % 32);
  ++used;
  return storage + static_cast<int64_t>(index) * elementSize;
}

void JObjectPoolBase::dealloc(void* p) {
  if (!p) return;
  PoolLock held(lock);
  if (!storage) {
    errorMsg("%s: Invalid index => %d\n", __PRETTY_FUNCTION__, -1);
    return;
  }
  // Addresses are compared as numbers: p may come from anywhere.
  intptr_t offset = reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(storage);
  // Rounds down for negative offsets: with 16-byte elements, offset -1 gives index -1, where plain
  // division would give 0 and pass the range check.
  intptr_t index = offset >= 0 ? offset / elementSize : -((-offset + elementSize - 1) / elementSize);
  if (index < 0 || index >= capacity) {
    errorMsg("%s: Invalid index => %d\n", __PRETTY_FUNCTION__,
             static_cast<int>(index < INT_MIN ? INT_MIN : index > INT_MAX ? INT_MAX : index));
    return;
  }
  uint32_t bit = 1u << (index % 32);
  if (offset % elementSize != 0 || !(bitmap[index / 32] & bit)) {
    errorMsg("%s: %p is not an element in use (index %d)\n", __PRETTY_FUNCTION__, p,
             static_cast<int>(index));
    return;
  }
  bitmap[index / 32] &= ~bit;
  --used;
  hint = static_cast<int32_t>(index);
}

void* JObjectPoolBase::getElement(int i) {
  if (i < 0 || i >= capacity) return nullptr;
  return storage + static_cast<int64_t>(i) * elementSize;
}
