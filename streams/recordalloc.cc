// Fast allocator of fixed-size records.
#include "streams/recordalloc.h"

#include <cstdlib>
#include <cstring>

#include "foundation/osmutex.h"

namespace {

// The link of a free element lives in its second pointer-sized word, so that
// the first word of a freed record (a descriptor's marker) keeps the value
// its owner left there. It is read and written bytewise because the same
// memory holds other records while in use.
constexpr size_t kLinkAt = sizeof(void*);

void* next(void const* element) {
  void* p;
  std::memcpy(&p, static_cast<char const*>(element) + kLinkAt, sizeof p);
  return p;
}
void setNext(void* element, void* p) { std::memcpy(static_cast<char*>(element) + kLinkAt, &p, sizeof p); }

}  // namespace

extern "C" {

obFA_t* obFAgetpool(unsigned elemSize, unsigned growth) {
  if (growth == 0) return nullptr;
  auto* fa = static_cast<obFA_t*>(std::calloc(1, sizeof(obFA_t)));
  if (fa == nullptr) return nullptr;
  // Elements hold a link while free and stay 16-byte aligned.
  if (elemSize < kLinkAt + sizeof(void*)) elemSize = kLinkAt + sizeof(void*);
  fa->elemSize = (elemSize + 15u) & ~15u;
  fa->growth = growth;
  umutexInit(&fa->lock);
  void* first = obFAallocMore(fa);
  if (first == nullptr) {
    umutexDestroy(&fa->lock);
    std::free(fa);
    return nullptr;
  }
  obFAfree(fa, first);
  return fa;
}

void* obFAallocMore(obFA_t* fa) {
  size_t size = static_cast<size_t>(fa->elemSize) * fa->growth;
  char* chunk = static_cast<char*>(std::aligned_alloc(16, size));
  if (chunk == nullptr) return nullptr;
  // Elements 2..growth form a chain that goes in front of the free chain.
  void* head = nullptr;
  void* tail = nullptr;
  for (unsigned i = fa->growth; i-- > 1;) {
    void* e = chunk + static_cast<size_t>(i) * fa->elemSize;
    setNext(e, head);
    if (tail == nullptr) tail = e;
    head = e;
  }
  umutexLock(&fa->lock);
  if (tail != nullptr) {
    setNext(tail, fa->freeHead);
    fa->freeHead = head;
  }
  __atomic_add_fetch(&fa->handedOut, 1, __ATOMIC_RELAXED);
  umutexUnlock(&fa->lock);
  return chunk;
}

void* obFAalloc(obFA_t* fa) {
  if (fa == nullptr) return nullptr;
  umutexLock(&fa->lock);
  void* e = fa->freeHead;
  if (e != nullptr) {
    fa->freeHead = next(e);
    __atomic_add_fetch(&fa->handedOut, 1, __ATOMIC_RELAXED);
  }
  umutexUnlock(&fa->lock);
  return e != nullptr ? e : obFAallocMore(fa);
}

void obFAfree(obFA_t* fa, void* element) {
  if (fa == nullptr || element == nullptr) return;
  umutexLock(&fa->lock);
  setNext(element, fa->freeHead);
  fa->freeHead = element;
  __atomic_sub_fetch(&fa->handedOut, 1, __ATOMIC_RELAXED);
  umutexUnlock(&fa->lock);
}

unsigned obFAallocSome(obFA_t* fa, void** elements, unsigned n) {
  if (fa == nullptr || elements == nullptr) return 0;
  unsigned got = 0;
  umutexLock(&fa->lock);
  for (void* e = fa->freeHead; got < n && e != nullptr; e = next(e)) elements[got++] = e;
  if (got != 0) fa->freeHead = next(elements[got - 1]);
  __atomic_add_fetch(&fa->handedOut, got, __ATOMIC_RELAXED);
  umutexUnlock(&fa->lock);
  return got;
}

void obFAfreeSome(obFA_t* fa, void* const* elements, unsigned n) {
  if (fa == nullptr || elements == nullptr || n == 0) return;
  // The chain of the returned elements is built before the lock is taken;
  // only its splice onto the free chain happens under it.
  for (unsigned i = n - 1; i > 0; --i) setNext(elements[i], elements[i - 1]);
  umutexLock(&fa->lock);
  setNext(elements[0], fa->freeHead);
  fa->freeHead = elements[n - 1];
  __atomic_sub_fetch(&fa->handedOut, n, __ATOMIC_RELAXED);
  umutexUnlock(&fa->lock);
}

}  // extern "C"
