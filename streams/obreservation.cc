// Reservation tables and the reservation calls of the pools.
#include "streams/obreservation.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "streams/obpool_p.h"

namespace {

// Entry 0 passes: it carries the blocks allocated without a reservation. Functions that must not
// touch it test for index 0 themselves.
bool counted(obReservationTable_t const* t, unsigned index) {
  return t != nullptr && index < VX_OB_RESERVATIONS;
}

// Idle entries queue first in, first out, so an index just given up is reused after those already
// waiting. An entry must not be queued twice, as that would break the links.
void appendIdle(obReservationTable_t* t, obReservationEntry_t* e) {
  e->nextIdle = nullptr;
  if (t->idleTail != nullptr) t->idleTail->nextIdle = e;
  else t->idleHead = e;
  t->idleTail = e;
}

int clampInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

extern "C" {

obReservationTable_t* obReservationCreate(unsigned totalBlocks, unsigned pool) {
  auto* t = static_cast<obReservationTable_t*>(std::calloc(1, sizeof(obReservationTable_t)));
  if (t == nullptr) return nullptr;
  t->entries = static_cast<obReservationEntry_t*>(
      std::calloc(VX_OB_RESERVATIONS, sizeof(obReservationEntry_t)));
  if (t->entries == nullptr) {
    std::free(t);
    return nullptr;
  }
  // Entry 0 stays in use and out of the idle queue, so obReservationReserve never hands it out and
  // can return 0 for failure.
  t->entries[0].inUse = 1;
  for (unsigned i = 1; i < VX_OB_RESERVATIONS; ++i) appendIdle(t, &t->entries[i]);
  t->totalBlocks = t->availBlocks = totalBlocks;
  t->pool = pool;
  return t;
}

void obReservationDestroy(obReservationTable_t* t) {
  if (t == nullptr) return;
  std::free(t->entries);
  std::free(t);
}

// availBlocks counts blocks not yet promised to a reservation, not free blocks: allocations leave
// it alone. A request for 0 blocks succeeds while an entry is idle.
unsigned obReservationReserve(obReservationTable_t* t, unsigned blocks) {
  if (t == nullptr || blocks > t->availBlocks || t->idleHead == nullptr) return 0;
  obReservationEntry_t* e = t->idleHead;
  t->idleHead = e->nextIdle;
  // An emptied queue must drop its tail too, or appendIdle would link the next entry behind one
  // that has left.
  if (t->idleHead == nullptr) t->idleTail = nullptr;
  e->nextIdle = nullptr;
  t->availBlocks -= blocks;
  e->inUse = 1;
  e->reserved = static_cast<int32_t>(blocks);
  e->allocated = 0;
  e->highWater = 0;
  return static_cast<unsigned>(e - t->entries);
}

// Raises the reservation to cover what is already allocated under it. With 4 reserved, 10
// allocated and 8 available, 6 move over, 2 stay available and the result is 1.
int obReservationUpdate(obReservationTable_t* t, unsigned index) {
  if (!counted(t, index) || index == 0 || !t->entries[index].inUse) return 0;
  obReservationEntry_t* e = &t->entries[index];
  if (e->reserved >= e->allocated) return 1;
  unsigned shortfall = static_cast<unsigned>(e->allocated - e->reserved);
  if (shortfall <= t->availBlocks) {
    e->reserved += static_cast<int32_t>(shortfall);
    t->availBlocks -= shortfall;
    return 1;
  }
  // Takes what there is although the call returns 0: with 4 reserved, 10 allocated and 3
  // available, the reservation grows to 7 and none is left.
  e->reserved += static_cast<int32_t>(t->availBlocks);
  t->availBlocks = 0;
  return 0;
}

void obReservationCancel(obReservationTable_t* t, unsigned index) {
  if (!counted(t, index) || index == 0 || !t->entries[index].inUse) return;
  obReservationEntry_t* e = &t->entries[index];
  // The whole reservation goes back at once, even while blocks allocated under it are still out.
  if (e->reserved > 0) t->availBlocks += static_cast<unsigned>(e->reserved);
  e->reserved = 0;
  e->inUse = 0;
  // Blocks still allocated under the entry carry its index and will be
  // discharged against it; it is reused only after the last of them.
  if (e->allocated <= 0) appendIdle(t, e);
}

void obReservationAllocated(obReservationTable_t* t, unsigned index, unsigned n) {
  if (!counted(t, index)) return;
  obReservationEntry_t* e = &t->entries[index];
  e->allocated += static_cast<int32_t>(n);
  if (e->allocated > e->highWater) e->highWater = e->allocated;
}

void obReservationFreed(obReservationTable_t* t, unsigned index, unsigned n) {
  if (!counted(t, index)) return;
  obReservationEntry_t* e = &t->entries[index];
  int32_t before = e->allocated;
  e->allocated -= static_cast<int32_t>(n);
  // Queues an ended entry when its last block comes back. The test of before keeps it from being
  // queued twice, since obReservationCancel has already queued an entry with no blocks out.
  if (!e->inUse && before > 0 && e->allocated <= 0) appendIdle(t, e);
}

int obReservationInUse(obReservationTable_t const* t, unsigned index) {
  return counted(t, index) && t->entries[index].inUse ? 1 : 0;
}

// left turns negative when more is allocated than reserved: 4 reserved and 6 allocated give used 6
// and left -2.
void obReservationUse(obReservationTable_t const* t, unsigned index, int* used, int* left) {
  int u = 0, l = 0;
  if (counted(t, index)) {
    u = t->entries[index].allocated;
    l = t->entries[index].reserved - t->entries[index].allocated;
  }
  if (used != nullptr) *used = u;
  if (left != nullptr) *left = l;
}

void obReservationDebugDump(obReservationTable_t const* t, obPrintFn_t print) {
  if (t == nullptr || print == nullptr) return;
  print("reservation dump, pool %u, %d/%d reservable:\n", t->pool,
        static_cast<int>(t->availBlocks), static_cast<int>(t->totalBlocks));
  char line[128];
  int len = 0;
  int inUse = 1;  // entry 0
  for (unsigned i = 1; i < VX_OB_RESERVATIONS; ++i) {
    obReservationEntry_t const* e = &t->entries[i];
    // Ended entries still show, with '-' in place of ':', until their blocks are back.
    if (!e->inUse && e->allocated <= 0) continue;
    if (e->inUse) ++inUse;
    len += std::snprintf(line + len, sizeof line - len, " %d%c%d", e->reserved,
                         e->inUse ? ':' : '-', e->allocated);
    // An item takes at most 24 characters, so flushing at 60 keeps the text within line: 59 + 24
    // still leaves room for the newline.
    if (len >= 60) {
      std::snprintf(line + len, sizeof line - len, "\n");
      print("%s", line);
      len = 0;
    }
  }
  if (len > 0) {
    std::snprintf(line + len, sizeof line - len, "\n");
    print("%s", line);
  }
  print("in use count %d/%u\n", inUse, VX_OB_RESERVATIONS);
}

// ---- Reservation calls of the pools ----------------------------------------

vendrix_obAllocationId_t obufReserveMemory(vendrix_obSourceId_t source, int bytes) {
  obPool_t* p = obPoolFind(source);
  if (p == nullptr || bytes < 0) return 0;
  // Like obufAllocate, refuse byte counts whose rounding up to whole blocks
  // would overflow.
  long long rounded = static_cast<long long>(bytes) + p->blockSize - 1;
  if (rounded > INT_MAX) return 0;
  // With 4096-byte blocks, 5000 bytes round to 9095, and 9095 >> 12 is 2 blocks.
  unsigned blocks = static_cast<unsigned>(rounded >> p->blockShift);
  obPoolLock(p);
  unsigned index = obReservationReserve(p->resv, blocks);
  obPoolUnlock(p);
  // The pool goes in the top 4 bits and the index starts at bit 16: pool 2 with index 5 gives
  // 0x20050000. The low 16 bits stay clear for the block index.
  return index == 0 ? 0 : (source << 28) | (index << 16);
}

vendrix_obAllocationId_t obufReserveMemoryWithDesc(vendrix_obSourceId_t source, int bytes,
                                                   char const*) {
  return obufReserveMemory(source, bytes);
}

void obufReservationSetDesc(vendrix_obAllocationId_t, char const*) {}

int obufUpdateReservation(vendrix_obAllocationId_t id) {
  obPool_t* p = id == 0 ? nullptr : obPoolFind(id >> 28);
  unsigned index = (id >> 16) & 0x3FFu;
  if (p == nullptr || index == 0 || index >= VX_OB_RESERVATIONS) return 0;
  obPoolLock(p);
  int ok = obReservationUpdate(p->resv, index);
  obPoolUnlock(p);
  return ok;
}

void obufCancelReservation(vendrix_obAllocationId_t id) {
  obPool_t* p = id == 0 ? nullptr : obPoolFind(id >> 28);
  unsigned index = (id >> 16) & 0x3FFu;
  if (p == nullptr || index == 0 || index >= VX_OB_RESERVATIONS) return;
  obPoolLock(p);
  obReservationCancel(p->resv, index);
  obPoolUnlock(p);
}

void obPoolManagerReservationUse(vendrix_obAllocationId_t id, int* used, int* left) {
  long long u = 0, l = 0;
  obPool_t* p = id == 0 ? nullptr : obPoolFind(id >> 28);
  unsigned index = (id >> 16) & 0x3FFu;
  if (p != nullptr && index < VX_OB_RESERVATIONS) {
    int ub = 0, lb = 0;
    obPoolLock(p);
    obReservationUse(p->resv, index, &ub, &lb);
    obPoolUnlock(p);
    // Computed in 64 bits because a pool may hold up to UINT_MAX bytes, more than an int can; the
    // results are clamped on output.
    u = static_cast<long long>(ub) * p->blockSize;
    l = static_cast<long long>(lb) * p->blockSize;
  }
  if (used != nullptr) *used = clampInt(u);
  if (left != nullptr) *left = clampInt(l);
}

int obufReservationLeft(vendrix_obAllocationId_t id) {
  int left = 0;
  obPoolManagerReservationUse(id, nullptr, &left);
  return left;
}

int obufReservationSize(vendrix_obAllocationId_t id) {
  int used = 0, left = 0;
  obPoolManagerReservationUse(id, &used, &left);
  // left is reserved minus used, so the sum is the reserved size even when left is negative, as
  // long as neither was clamped.
  return clampInt(static_cast<long long>(used) + left);
}

int obufReservationHasAvail(vendrix_obAllocationId_t id, int bytes) {
  // obufReservationLeft gives 0 for an unconfigured pool, which would otherwise satisfy a request
  // of 0 bytes.
  if (obPoolFind(id >> 28) == nullptr) return 0;
  return obufReservationLeft(id) >= bytes ? 1 : 0;
}

}  // extern "C"
