/* The reservation table of one pool.
 *
 * 256 entries. Entry 0 is always in use and counts the blocks allocated
 * without a reservation; entries 1 to 255 wait on an idle chain (oldest
 * first) until a client reserves blocks. No lock: the owning pool's lock
 * serialises every call.
 */
#ifndef VX_STREAMS_OBRESERVATION_H
#define VX_STREAMS_OBRESERVATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct obReservationEntry_s {
  struct obReservationEntry_s* nextIdle;
  int32_t inUse;
  int32_t reserved;  /* blocks */
  int32_t allocated; /* blocks */
  int32_t highWater; /* most blocks allocated at once */
} obReservationEntry_t;

typedef struct obReservationTable_s {
  obReservationEntry_t* entries; /* VX_OB_RESERVATIONS of them */
  obReservationEntry_t* idleHead;
  obReservationEntry_t* idleTail;
  uint32_t totalBlocks;
  uint32_t availBlocks; /* not reserved by anyone */
  uint32_t pool;
} obReservationTable_t;

typedef int (*obPrintFn_t)(char const* format, ...);

/* Null when memory runs out. */
obReservationTable_t* obReservationCreate(unsigned totalBlocks, unsigned pool);
void obReservationDestroy(obReservationTable_t* table);
/* Index 1..255 of a new reservation of blocks, or 0 (too few available
 * blocks or no idle entry). */
unsigned obReservationReserve(obReservationTable_t* table, unsigned blocks);
/* 1 when the reservation covers what is allocated under it, growing it from
 * the available blocks as far as they go; 0 otherwise. */
int obReservationUpdate(obReservationTable_t* table, unsigned index);
/* Returns the reserved blocks. The entry becomes reusable once nothing is
 * allocated under it any more. */
void obReservationCancel(obReservationTable_t* table, unsigned index);
/* Charge or discharge n blocks; indices above 255 are not counted. */
void obReservationAllocated(obReservationTable_t* table, unsigned index, unsigned n);
void obReservationFreed(obReservationTable_t* table, unsigned index, unsigned n);
/* Whether an entry may carry new allocations (in use). */
int obReservationInUse(obReservationTable_t const* table, unsigned index);
/* Blocks allocated and left (reserved - allocated); 0 and 0 above 255. */
void obReservationUse(obReservationTable_t const* table, unsigned index, int* used, int* left);
void obReservationDebugDump(obReservationTable_t const* table, obPrintFn_t print);

#ifdef __cplusplus
}
#endif

#endif
