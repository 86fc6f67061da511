/*
 * Keeps a table of pointers that grows by copying into a larger block, with element access and
 * growth serialised by the array's own mutex. Those public methods take it through a scoped Hold
 * and then call growLocked and putLocked, which assume it is held. The used count covers the
 * non-null slots, which lets Add tell a full table without scanning it.
 */
#include "foundation/carray.h"

#include <climits>

#include "foundation/locks.h"
#include "foundation/messages.h"
#include "foundation/osmem.h"

namespace {
// Holds the array's mutex for a scope; ok() is false when it could not be
// taken (no mutex), and the operation then fails.
class Hold {
public:
  explicit Hold(MutexHandle m) : mutex(m), held(m && takeMutex(m, -1)) {}
  ~Hold() { if (held) releaseMutex(mutex); }
  Hold(Hold const&) = delete;
  Hold& operator=(Hold const&) = delete;
  bool ok() const { return held; }

private:
  MutexHandle mutex;
  bool held;
};
}  // namespace

CArray::CArray(unsigned n) { Initialize(n); }

CArray::~CArray() { Cleanup(); }

bool CArray::Initialize(unsigned n) {
  Cleanup();
  if (n == 0) {
    warningMsg("%s: size 0 disallowed\n", "Initialize");
    n = 1;
  }
  // The mutex comes before the slots, because GrowTo fails when it cannot take one.
  mutex = createMutex();
  if (!mutex) {
    errorMsg("CArray(%p)::Initialize: no mutex\n", static_cast<void*>(this));
    return false;
  }
  return GrowTo(n);
}

bool CArray::Cleanup() {
  memFree(slots);
  slots = nullptr;
  used = 0;
  size = 0;
  if (mutex) deleteMutex(mutex);
  mutex = nullptr;
  return true;
}

bool CArray::GrowTo(unsigned n) {
  Hold hold(mutex);
  return hold.ok() && growLocked(n);
}

bool CArray::growLocked(unsigned n) {
  if (n <= size) return true;
  // The byte count is computed as unsigned, so the limit is tested before multiplying: with 8-byte
  // pointers at most 536870911 slots pass.
  if (n > UINT_MAX / sizeof(void*)) {
    errorMsg("CArray(%p)::GrowTo: %u slots is too many\n", static_cast<void*>(this), n);
    return false;
  }
  void** grown = static_cast<void**>(memAlloc(n * static_cast<unsigned>(sizeof(void*)), 0));
  if (!grown) {
    errorMsg("CArray(%p)::GrowTo: no memory for %u slots\n", static_cast<void*>(this), n);
    return false;
  }
  for (uint32_t i = 0; i < size; ++i) grown[i] = slots[i];
  for (uint32_t i = size; i < n; ++i) grown[i] = nullptr;
  memFree(slots);
  slots = grown;
  size = n;
  return true;
}

bool CArray::putLocked(unsigned i, void* p) {
  if (i >= size) return false;
  // The count moves only when a slot turns from empty to filled or back; replacing one pointer
  // with another leaves it alone.
  if (!slots[i] && p) ++used;
  if (slots[i] && !p) --used;
  slots[i] = p;
  return true;
}

bool CArray::PutAt(unsigned i, void* p) {
  Hold hold(mutex);
  return hold.ok() && putLocked(i, p);
}

bool CArray::PutAtGrow(unsigned i, void* p) {
  Hold hold(mutex);
  // UINT_MAX is refused because i + 1 would wrap to 0, which growLocked accepts without growing.
  if (!hold.ok() || i == UINT_MAX) return false;
  return growLocked(i + 1) && putLocked(i, p);
}

bool CArray::Add(void* p, unsigned* index) {
  if (index) *index = static_cast<unsigned>(-1);
  Hold hold(mutex);
  if (!hold.ok() || !p) return false;
  uint32_t i = 0;
  if (used < size) {
    while (i < size && slots[i]) ++i;
  } else {
    // With 4 slots all used, the table doubles to 8 and p goes to index 4, the first new slot.
    i = size;
    if (size > UINT_MAX / 2 || !growLocked(size ? size * 2 : 1)) return false;
  }
  if (!putLocked(i, p)) return false;
  if (index) *index = i;
  return true;
}

void* CArray::Remove(unsigned i) {
  Hold hold(mutex);
  if (!hold.ok() || i >= size) return nullptr;
  void* p = slots[i];
  putLocked(i, nullptr);
  return p;
}

bool CArray::RemoveAll() {
  Hold hold(mutex);
  if (!hold.ok()) return false;
  for (uint32_t i = 0; i < size; ++i) slots[i] = nullptr;
  used = 0;
  return true;
}

bool CArray::Lock() { return mutex && takeMutex(mutex, -1); }

bool CArray::Unlock() { return mutex && releaseMutex(mutex); }
