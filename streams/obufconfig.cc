// Start-up of the descriptor layer and the generic pool (pool 0).
#include <sys/mman.h>

#include <cerrno>
#include <mutex>

#include "foundation/messages.h"
#include "streams/obpool_p.h"
#include "streams/obuf_p.h"

namespace {

// Configuring pool 0 happens under this lock, so a caller arriving while
// the first one builds it waits and then finds it complete, and two growths
// never swap the region at once. Never destroyed: descriptors may be freed
// during static destruction.
std::mutex& configLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The size and region under configLock.
unsigned genericPoolSize = VX_OB_GENERIC_POOL_SIZE;
bool genericConfigured = false;
// The region this file allocated for pool 0 and its size; only that one is
// ever freed.
void* genericRegion = nullptr;
unsigned long long genericRegionSize = 0;

// Pool 0's blocks hold essence bytes, never the only pointer to an object,
// so the region is mapped straight from the system rather than taken from
// the heap: a leak checker does not scan it for pointers, and its pages are
// only touched when blocks are used.
void* mapRegion(unsigned long long bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmapRegion(void* p, unsigned long long bytes) {
  if (p != nullptr && munmap(p, bytes) != 0) errorMsg("obufConfigGenericPool: unmapping the old region failed\n");
}

// Whether any block or reservation of a pool is in use.
bool poolBusy(obPool_t* p) {
  bool busy = false;
  obPoolLock(p);
  busy = obFreelistFreeCount(p->freelist) != p->blockCount;
  for (unsigned i = 1; i < VX_OB_RESERVATIONS && !busy; ++i) {
    int used = 0, left = 0;
    obReservationUse(p->resv, i, &used, &left);
    busy = obReservationInUse(p->resv, i) || used != 0;
  }
  obPoolUnlock(p);
  return busy;
}

int configGenericPoolLocked(unsigned long long bytes, int* error);

int fail(int* error, int code) {
  if (error != nullptr) *error = code;
  return 0;
}

}  // namespace

extern "C" {

void obufInit(unsigned nPools) {
  obObufPool();
  obPoolManagerInit(nPools);
}

unsigned obufSetGenericPoolSize(unsigned bytes) {
  std::lock_guard<std::mutex> guard(configLock());
  genericPoolSize = bytes;
  return bytes;
}

int obufConfigGeneric(void) {
  std::lock_guard<std::mutex> guard(configLock());
  if (genericConfigured) return 1;
  genericConfigured = true;
  obufInit(VX_OB_MAX_POOLS);
  return configGenericPoolLocked(genericPoolSize, nullptr);
}

int obufConfigGenericPool(unsigned long long bytes, int* error) {
  std::lock_guard<std::mutex> guard(configLock());
  return configGenericPoolLocked(bytes, error);
}

}  // extern "C"

namespace {

int configGenericPoolLocked(unsigned long long bytes, int* error) {
  unsigned total = 0;
  void* host = nullptr;
  obufGetPoolConfig(0, &total, nullptr, nullptr, &host, nullptr);
  if (total >= bytes) {
    if (error != nullptr) *error = 0;
    return 1;
  }
  unsigned long long limit = static_cast<unsigned long long>(VX_OB_MAX_BLOCKS) * VX_OB_GENERIC_BLOCK_SIZE;
  unsigned long long rounded = (bytes + VX_OB_GENERIC_BLOCK_SIZE - 1) & ~(VX_OB_GENERIC_BLOCK_SIZE - 1ull);
  if (rounded > limit) {
    errorMsg("obufConfigGenericPool: %llu bytes exceed the %llu a pool of %u-byte blocks can hold\n",
             bytes, limit, VX_OB_GENERIC_BLOCK_SIZE);
    return fail(error, EINVAL);
  }
  if (obPool_t* p = obPoolFind(0)) {
    // Freeing the old region under live descriptors would corrupt them.
    if (poolBusy(p)) {
      errorMsg("obufConfigGenericPool: pool 0 has blocks or reservations in use; "
               "not grown to %llu bytes\n",
               bytes);
      return fail(error, EBUSY);
    }
  }
  void* region = mapRegion(rounded);
  if (region == nullptr) {
    errorMsg("obufConfigGenericPool: no memory for %llu bytes\n", rounded);
    return fail(error, ENOMEM);
  }
  obufSetPoolConfig(0, static_cast<unsigned>(rounded), VX_OB_GENERIC_BLOCK_SIZE, nullptr, region,
                    nullptr);
  unsigned now = 0;
  obufGetPoolConfig(0, &now, nullptr, nullptr, nullptr, nullptr);
  if (now < bytes) {  // no pool manager, or the tables could not be made
    unmapRegion(region, rounded);
    return fail(error, ENOMEM);
  }
  if (host != nullptr && host == genericRegion) unmapRegion(genericRegion, genericRegionSize);
  genericRegion = region;
  genericRegionSize = rounded;
  if (error != nullptr) *error = 0;
  return 1;
}

}  // namespace
