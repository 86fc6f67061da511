// Pool records of the block pool manager, shared by the pool, reservation
// and generic-pool code. Not part of the public interface.
#pragma once

#include <cstdint>

#include "foundation/atomics.h"
#include "foundation/locks.h"
#include "streams/obfreelist.h"
#include "streams/obreservation.h"
#include "streams/obuf.h"

struct obPool_t {
  uint32_t totalSize;  // bytes of both regions; 0 = slot not configured
  uint32_t blockSize;  // a power of two
  uint32_t blockShift;
  void* iop1;
  void* host1;
  void* pci1;
  uint32_t region1Blocks;  // blocks in region 1 when region 2 exists, else 0
  void* iop2;
  void* host2;
  void* pci2;
  uint32_t spec;
  // Guards the free list and the reservation table. Priority-inheriting,
  // and taken and released in one compare-and-swap each when nobody waits:
  // a descriptor's life takes it at least twice. No holder takes it again.
  VexmarPosix::JMutex lock;
  uint32_t blockCount;
  obFreelist_t* freelist;
  vxAtomic_t* counts;  // one reference count per block, changed atomically
  obReservationTable_t* resv;
};

// The configured pool of a source (pool number), or null.
obPool_t* obPoolFind(unsigned source);

// The address of block index of p (below p->blockCount) in the view whose
// two regions start at base1 and base2, or null where that view has none.
inline void* obPoolBlockAt(obPool_t const* p, uint32_t index, void* base1, void* base2) {
  void* base = base1;
  if (p->region1Blocks != 0 && index >= p->region1Blocks) {
    base = base2;
    index -= p->region1Blocks;
  }
  return base != nullptr ? static_cast<char*>(base) + (static_cast<size_t>(index) << p->blockShift) : nullptr;
}
// The host address of block index of p: as obPoolManagerBlockPtrHost of
// its id, for a walk that has its pool.
inline void* obPoolBlockHost(obPool_t const* p, uint32_t index) { return obPoolBlockAt(p, index, p->host1, p->host2); }
inline void obPoolLock(obPool_t* p) { p->lock.lock(); }
inline void obPoolUnlock(obPool_t* p) { p->lock.unlock(); }

extern "C" {
void obPoolManagerInit(unsigned nPools);
void obPoolManagerSetPoolConfig2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                                 void* iop1, void* host1, void* pci1,
                                 void* iop2, void* host2, void* pci2, uint32_t spec);
void obPoolManagerSetPoolConfig(unsigned pool, unsigned size, unsigned blockSize,
                                void* iop, void* host, void* pci, uint32_t spec);
// n calls of obPoolManagerDerefBlock in array order, with the pool lock
// taken once for the blocks of one pool that drop their last reference.
void obPoolManagerDerefBlocks(uint32_t const* blockIds, unsigned n);
// obPoolManagerDerefBlocks(drop, nDrop) and then
// obPoolManagerAllocateBlocks(id, blockIds, n), with the same blocks in the
// same order, and the pool lock taken once for both when the dropped blocks
// that go back are all of id's pool. The drops happen whatever the result.
int obPoolManagerDerefThenAllocate(uint32_t const* drop, unsigned nDrop, vendrix_obAllocationId_t id,
                                   uint32_t* blockIds, unsigned n);
}
