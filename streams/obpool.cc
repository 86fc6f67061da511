// The block pool manager: up to 16 pools of equal power-of-two blocks in one
// or two memory regions, each with a free list, per-block reference counts
// and a reservation table.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/messages.h"
#include "foundation/osmem.h"
#include "streams/obpool_p.h"

namespace {

// Set once by obPoolManagerInit; configuration happens before other threads
// use a pool, so lookups need no lock.
unsigned poolSlots = 0;
obPool_t* pools = nullptr;

obPool_t* slot(unsigned pool) {
  return pools != nullptr && pool < poolSlots ? &pools[pool] : nullptr;
}

void destroyTables(obPool_t* p) {
  p->lock.~JMutex();
  obFreelistDestroy(p->freelist);
  obReservationDestroy(p->resv);
  std::free(p->counts);
  // All zero again: an unconfigured slot, whose lock is made anew with its
  // tables.
  std::memset(static_cast<void*>(p), 0, sizeof *p);
}

// Fills in the missing views of a region from the ones given.
void calcPointers(unsigned pool, void*& iop, void*& host, void*& pci) {
  if (pci == nullptr) {
    if (host != nullptr) pci = cpuAddrToPciAddr(host);
    else if (iop != nullptr) pci = iopAddrToPciAddr(iop, pool);
  }
  if (pci != nullptr) {
    if (host == nullptr) host = pciAddrToCpuAddr(pci);
    if (iop == nullptr) iop = pciAddrToIopAddr(pci, pool);
  }
}

enum class View { Host, Iop, Pci };

void* blockPtr(uint32_t blockId, View view) {
  obPool_t* p = obPoolFind(blockId >> 28);
  if (p == nullptr) return nullptr;
  uint32_t index = blockId & 0xFFFFu;
  if (index >= p->blockCount) return nullptr;
  switch (view) {
    case View::Host: return obPoolBlockHost(p, index);
    case View::Iop: return obPoolBlockAt(p, index, p->iop1, p->iop2);
    case View::Pci: return obPoolBlockAt(p, index, p->pci1, p->pci2);
  }
  return nullptr;
}

// The pool and index of a block id, or null when it names no block.
obPool_t* blockPool(uint32_t blockId, uint32_t& index) {
  obPool_t* p = obPoolFind(blockId >> 28);
  index = blockId & 0xFFFFu;
  return p != nullptr && index < p->blockCount ? p : nullptr;
}

}  // namespace

obPool_t* obPoolFind(unsigned source) {
  obPool_t* p = slot(source);
  return p != nullptr && p->totalSize != 0 ? p : nullptr;
}

extern "C" {

void obPoolManagerInit(unsigned nPools) {
  if (poolSlots != 0 || nPools == 0) return;
  // Block ids carry the pool number in 4 bits, so more slots could not be
  // named.
  poolSlots = nPools < VX_OB_MAX_POOLS ? nPools : VX_OB_MAX_POOLS;
  pools = static_cast<obPool_t*>(std::calloc(poolSlots, sizeof(obPool_t)));
  if (pools == nullptr) errorMsg("obPoolManagerInit: no memory for %u pool records\n", poolSlots);
}

void obPoolManagerSetPoolConfig2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                                 void* iop1, void* host1, void* pci1,
                                 void* iop2, void* host2, void* pci2, uint32_t spec) {
  if (pools == nullptr) return;
  obPool_t* p = slot(pool);
  if (p == nullptr) {
    errorMsg("OBUF pool config: pool %u is not below the %u pool slots; not configured\n", pool,
             poolSlots);
    return;
  }
  if (blockSize > 0x80000000u) {
    errorMsg("OBUF pool config: pool %u block size %u is above 2^31; not configured\n", pool,
             blockSize);
    return;
  }
  unsigned shift = 0;
  while ((1u << shift) < blockSize) ++shift;
  unsigned size = 1u << shift;
  if (size != blockSize)
    errorMsg("OBUF pool config: pool config block size changed to %u vs non power-of-two %u\n", size,
             blockSize);
  size1 &= ~(size - 1);
  size2 &= ~(size - 1);
  if (size1 == 0 && size2 != 0) {  // only region 2 holds blocks: it is the one region
    size1 = size2;
    size2 = 0;
    iop1 = iop2, host1 = host2, pci1 = pci2;
  }
  unsigned long long total = static_cast<unsigned long long>(size1) + size2;
  unsigned long long blocks = total >> shift;
  if (total == 0 || total > UINT_MAX || blocks > VX_OB_MAX_BLOCKS) {
    // A block id names at most 65536 blocks of a pool; more would alias.
    errorMsg("OBUF pool config: pool %u of %llu bytes in %u-byte blocks has %llu blocks, "
             "not 1 to %u; not configured\n",
             pool, total, size, blocks, VX_OB_MAX_BLOCKS);
    return;
  }

  obFreelist_t* freelist = obFreelistCreate(static_cast<unsigned>(blocks));
  obReservationTable_t* resv = obReservationCreate(static_cast<unsigned>(blocks), pool);
  auto* counts = static_cast<vxAtomic_t*>(std::calloc(blocks, sizeof(vxAtomic_t)));
  if (freelist == nullptr || resv == nullptr || counts == nullptr) {
    errorMsg("OBUF pool config: pool %u: no memory for the tables of %llu blocks; not configured\n",
             pool, blocks);
    obFreelistDestroy(freelist);
    obReservationDestroy(resv);
    std::free(counts);
    return;
  }
  if (p->totalSize != 0) destroyTables(p);

  p->blockSize = size;
  p->blockShift = shift;
  p->spec = spec;
  calcPointers(pool, iop1, host1, pci1);
  p->iop1 = iop1, p->host1 = host1, p->pci1 = pci1;
  if (size2 != 0) {
    calcPointers(pool, iop2, host2, pci2);
    p->iop2 = iop2, p->host2 = host2, p->pci2 = pci2;
    p->region1Blocks = size1 >> shift;
  } else {
    p->iop2 = p->host2 = p->pci2 = nullptr;
    p->region1Blocks = 0;
  }
  new (&p->lock) VexmarPosix::JMutex;
  p->blockCount = static_cast<uint32_t>(blocks);
  p->freelist = freelist;
  p->counts = counts;
  p->resv = resv;
  p->totalSize = static_cast<uint32_t>(total);
}

void obPoolManagerSetPoolConfig(unsigned pool, unsigned size, unsigned blockSize,
                                void* iop, void* host, void* pci, uint32_t spec) {
  obPoolManagerSetPoolConfig2(pool, size, 0, blockSize, iop, host, pci, nullptr, nullptr, nullptr,
                              spec);
}

void obufSetPoolConfig(unsigned pool, unsigned size, unsigned blockSize,
                       void* iop, void* host, void* pci) {
  obPoolManagerSetPoolConfig(pool, size, blockSize, iop, host, pci, 0);
}
void obufNSetPoolConfig(unsigned pool, unsigned size, unsigned blockSize,
                        void* iop, void* host, void* pci) {
  obPoolManagerSetPoolConfig(pool, size, blockSize, iop, host, pci, 0);
}
void obufSetPoolConfigSpec(unsigned pool, unsigned size, unsigned blockSize,
                           void* iop, void* host, void* pci, uint32_t spec) {
  obPoolManagerSetPoolConfig(pool, size, blockSize, iop, host, pci, spec);
}
void obufNSetPoolConfigSpec(unsigned pool, unsigned size, unsigned blockSize,
                            void* iop, void* host, void* pci, uint32_t spec) {
  obPoolManagerSetPoolConfig(pool, size, blockSize, iop, host, pci, spec);
}
void obufSetPoolConfig2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                        void* iop1, void* host1, void* pci1,
                        void* iop2, void* host2, void* pci2) {
  obPoolManagerSetPoolConfig2(pool, size1, size2, blockSize, iop1, host1, pci1, iop2, host2, pci2, 0);
}
void obufNSetPoolConfig2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                         void* iop1, void* host1, void* pci1,
                         void* iop2, void* host2, void* pci2) {
  obPoolManagerSetPoolConfig2(pool, size1, size2, blockSize, iop1, host1, pci1, iop2, host2, pci2, 0);
}
void obufSetPoolConfigSpec2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                            void* iop1, void* host1, void* pci1,
                            void* iop2, void* host2, void* pci2, uint32_t spec) {
  obPoolManagerSetPoolConfig2(pool, size1, size2, blockSize, iop1, host1, pci1, iop2, host2, pci2,
                              spec);
}
void obufNSetPoolConfigSpec2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                             void* iop1, void* host1, void* pci1,
                             void* iop2, void* host2, void* pci2, uint32_t spec) {
  obPoolManagerSetPoolConfig2(pool, size1, size2, blockSize, iop1, host1, pci1, iop2, host2, pci2,
                              spec);
}

void obufClearPoolConfig(unsigned pool) {
  obPool_t* p = obPoolFind(pool);
  if (p != nullptr) destroyTables(p);
}

void obufGetPoolConfig(unsigned pool, unsigned* totalSize, unsigned* blockSize,
                       void** iop, void** host, void** pci) {
  obPool_t* p = obPoolFind(pool);
  bool oneRegion = p != nullptr && p->region1Blocks == 0;
  if (totalSize != nullptr) *totalSize = p != nullptr ? p->totalSize : 0;
  if (blockSize != nullptr) *blockSize = p != nullptr ? p->blockSize : 0;
  if (iop != nullptr) *iop = oneRegion ? p->iop1 : nullptr;
  if (host != nullptr) *host = oneRegion ? p->host1 : nullptr;
  if (pci != nullptr) *pci = oneRegion ? p->pci1 : nullptr;
}

void obufNGetPoolConfig(unsigned pool, unsigned* totalSize, unsigned* blockSize,
                        void** iop, void** host, void** pci) {
  obufGetPoolConfig(pool, totalSize, blockSize, iop, host, pci);
}

// ---- Queries -----------------------------------------------------------------

unsigned obPoolManagerBlockSize(vendrix_obSourceId_t source, unsigned* shift) {
  obPool_t* p = obPoolFind(source);
  if (shift != nullptr) *shift = p != nullptr ? p->blockShift : 0;
  return p != nullptr ? p->blockSize : 0;
}

unsigned obufBlockSize(vendrix_obAllocationId_t id) { return obPoolManagerBlockSize(id >> 28, nullptr); }
unsigned obufBlockSizeShift(vendrix_obAllocationId_t id) {
  unsigned shift = 0;
  obPoolManagerBlockSize(id >> 28, &shift);
  return shift;
}
unsigned obufSourceBlockSize(vendrix_obSourceId_t source) { return obPoolManagerBlockSize(source, nullptr); }
unsigned obufSourceBlockSizeShift(vendrix_obSourceId_t source) {
  unsigned shift = 0;
  obPoolManagerBlockSize(source, &shift);
  return shift;
}
vendrix_obSourceId_t obufSourceFromAllocationId(vendrix_obAllocationId_t id) { return id >> 28; }
unsigned obufCpuFromSource(vendrix_obSourceId_t source) { return source; }
vendrix_obSourceId_t obufSourceChoose(unsigned, unsigned) { return 0; }

void* obPoolManagerBlockPtrHost(uint32_t blockId) { return blockPtr(blockId, View::Host); }
void* obPoolManagerBlockPtrIop(uint32_t blockId) { return blockPtr(blockId, View::Iop); }
void* obPoolManagerBlockPtrPci(uint32_t blockId) { return blockPtr(blockId, View::Pci); }

// ---- Blocks --------------------------------------------------------------------

}  // extern "C"

namespace {

// The allocation of obPoolManagerAllocateBlocks with p's lock held; the
// lock is released on return.
int allocateHeld(obPool_t* p, vendrix_obAllocationId_t id, uint32_t* blockIds, unsigned n) {
  uint32_t prefix = id & 0xFFFF0000u;
  unsigned index = (id >> 16) & 0x3FFu;
  if (!obFreelistAllocateEntries(p->freelist, blockIds, n)) {
    obPoolUnlock(p);
    return 0;
  }
  // Blocks taken under an ended reservation count as unreserved: charging
  // them to the entry would corrupt whichever reservation reuses it.
  if (index < VX_OB_RESERVATIONS && !obReservationInUse(p->resv, index)) {
    index = 0;
    prefix &= 0xF0000000u;
  }
  obReservationAllocated(p->resv, index, n);
  obPoolUnlock(p);
  for (unsigned i = 0; i < n; ++i) {
    __atomic_store_n(&p->counts[blockIds[i]], 1, __ATOMIC_RELAXED);
    blockIds[i] |= prefix;
  }
  return 1;
}

// Blocks given back in one batch: one hold of a pool's lock for each run
// of them in the same pool.
constexpr unsigned kDropBatch = 64;

// Drops one reference of a block; true when it was the last. The holder of
// the only reference needs no atomic change: nobody else holds the block,
// so nobody else may change its count meanwhile (the load acquires what
// the holders that dropped theirs before wrote to the block).
inline bool dropReference(vxAtomic_t* count) {
  if (__atomic_load_n(count, __ATOMIC_ACQUIRE) == 1) {
    __atomic_store_n(count, 0, __ATOMIC_RELAXED);
    return true;
  }
  return atomicDec32(count) == 0;
}

// Drops one reference of each of the n blocks, in order, and writes those
// whose last reference went to dropped (room for n); returns their count.
unsigned dropReferences(uint32_t const* blockIds, unsigned n, uint32_t* dropped) {
  unsigned count = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint32_t index;
    obPool_t* p = blockPool(blockIds[i], index);
    if (p == nullptr || !dropReference(&p->counts[index])) continue;
    obufCacheFlushBlock(blockIds[i]);
    dropped[count++] = blockIds[i];
  }
  return count;
}

// Gives the n blocks of p back to its free list, p's lock held; each run
// of blocks charged to one reservation is given back to it at once. In
// line: its callers' batches are mostly of one or two blocks.
inline __attribute__((always_inline)) void returnHeld(obPool_t* p, uint32_t const* blockIds, unsigned n) {
  unsigned run = 0;
  for (unsigned i = 0; i < n; ++i) {
    obFreelistFreeEntry(p->freelist, blockIds[i] & 0xFFFFu);
    ++run;
    unsigned const resv = (blockIds[i] >> 16) & 0x3FFu;
    if (i + 1 == n || ((blockIds[i + 1] >> 16) & 0x3FFu) != resv) {
      obReservationFreed(p->resv, resv, run);
      run = 0;
    }
  }
}

// Gives the n blocks back (all named by valid ids), each run of one pool
// under one hold of its lock.
void returnByPool(uint32_t const* blockIds, unsigned n) {
  for (unsigned from = 0, to; from < n; from = to) {
    uint32_t index;
    obPool_t* p = blockPool(blockIds[from], index);
    for (to = from + 1; to < n && blockIds[to] >> 28 == blockIds[from] >> 28; ++to) {
    }
    obPoolLock(p);
    returnHeld(p, blockIds + from, to - from);
    obPoolUnlock(p);
  }
}

}  // namespace

extern "C" {

int obPoolManagerAllocateBlocks(vendrix_obAllocationId_t id, uint32_t* blockIds, unsigned n) {
  obPool_t* p = obPoolFind(id >> 28);
  if (p == nullptr || blockIds == nullptr) return 0;
  obPoolLock(p);
  return allocateHeld(p, id, blockIds, n);
}

int obPoolManagerDerefThenAllocate(uint32_t const* drop, unsigned nDrop, vendrix_obAllocationId_t id,
                                   uint32_t* blockIds, unsigned n) {
  obPool_t* p = obPoolFind(id >> 28);
  uint32_t dropped[kDropBatch];
  if (nDrop > kDropBatch || p == nullptr || blockIds == nullptr) {
    obPoolManagerDerefBlocks(drop, nDrop);
    return obPoolManagerAllocateBlocks(id, blockIds, n);
  }
  unsigned const count = dropReferences(drop, nDrop, dropped);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t index;
    if (blockPool(dropped[i], index) != p) {
      returnByPool(dropped, count);
      return obPoolManagerAllocateBlocks(id, blockIds, n);
    }
  }
  obPoolLock(p);
  returnHeld(p, dropped, count);
  return allocateHeld(p, id, blockIds, n);
}

void obPoolManagerRefBlock(uint32_t blockId) {
  uint32_t index;
  if (obPool_t* p = blockPool(blockId, index)) atomicInc32(&p->counts[index]);
}

void obPoolManagerDerefBlock(uint32_t blockId) {
  uint32_t index;
  obPool_t* p = blockPool(blockId, index);
  if (p == nullptr || !dropReference(&p->counts[index])) return;
  obufCacheFlushBlock(blockId);
  obPoolLock(p);
  obFreelistFreeEntry(p->freelist, index);
  obReservationFreed(p->resv, (blockId >> 16) & 0x3FFu, 1);
  obPoolUnlock(p);
}

void obPoolManagerDerefBlocks(uint32_t const* blockIds, unsigned n) {
  uint32_t dropped[kDropBatch];
  for (unsigned at = 0; at < n; at += kDropBatch) {
    unsigned const size = n - at < kDropBatch ? n - at : kDropBatch;
    returnByPool(dropped, dropReferences(blockIds + at, size, dropped));
  }
}

void obufCacheFlushBlock(uint32_t) {}

// ---- Statistics ------------------------------------------------------------------

int obufPoolStat(vendrix_obSourceId_t source, unsigned* total, unsigned* freeBytes,
                 unsigned* lowWater, unsigned reset) {
  obPool_t* p = obPoolFind(source);
  unsigned t = 0, f = 0, l = 0;
  if (p != nullptr) {
    obPoolLock(p);
    obFreelistGetStats(p->freelist, &t, &f, &l, reset);
    obPoolUnlock(p);
    t <<= p->blockShift, f <<= p->blockShift, l <<= p->blockShift;
  }
  if (total != nullptr) *total = t;
  if (freeBytes != nullptr) *freeBytes = f;
  if (lowWater != nullptr) *lowWater = l;
  return p != nullptr ? 1 : 0;
}

}  // extern "C"
