// Start-up of the descriptor layer and the generic pool (pool 0).
#include <atomic>
#include <cerrno>

#include "foundation/messages.h"
#include "foundation/osmem.h"
#include "streams/obpool_p.h"
#include "streams/obuf_p.h"

namespace {

unsigned genericPoolSize = VX_OB_GENERIC_POOL_SIZE;
std::atomic<bool> genericConfigured{false};
// The region this file allocated for pool 0; only that one is ever freed.
void* genericRegion = nullptr;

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
  genericPoolSize = bytes;
  return bytes;
}

int obufConfigGeneric(void) {
  if (genericConfigured.exchange(true)) return 1;
  obufInit(VX_OB_MAX_POOLS);
  return obufConfigGenericPool(genericPoolSize, nullptr);
}

int obufConfigGenericPool(unsigned long long bytes, int* error) {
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
  void* region = memAlloc(static_cast<unsigned>(rounded), 0);
  if (region == nullptr) {
    errorMsg("obufConfigGenericPool: no memory for %llu bytes\n", rounded);
    return fail(error, ENOMEM);
  }
  obufSetPoolConfig(0, static_cast<unsigned>(rounded), VX_OB_GENERIC_BLOCK_SIZE, nullptr, region,
                    nullptr);
  unsigned now = 0;
  obufGetPoolConfig(0, &now, nullptr, nullptr, nullptr, nullptr);
  if (now < bytes) {  // no pool manager, or the tables could not be made
    memFree(region);
    return fail(error, ENOMEM);
  }
  if (host != nullptr && host == genericRegion) memFree(genericRegion);
  genericRegion = region;
  if (error != nullptr) *error = 0;
  return 1;
}

}  // extern "C"
