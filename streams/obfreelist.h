/* LIFO free lists of block indices with a low-water mark.
 *
 * One entry per block index, doubly linked so that any entry can be taken
 * out of the chain. The chain is last-in first-out: a freed index is handed
 * out next. At creation it holds every index in ascending order, 0 first.
 * No lock: the pool that owns a list serialises access to it.
 */
#ifndef VX_STREAMS_OBFREELIST_H
#define VX_STREAMS_OBFREELIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct obFreelistEntry_s {
  struct obFreelistEntry_s* next;
  struct obFreelistEntry_s* prev; /* points at the entry itself while taken */
} obFreelistEntry_t;

typedef struct obFreelist_s {
  uint32_t total;             /* entries */
  uint32_t freeCount;         /* entries in the chain */
  uint32_t lowWater;          /* smallest free count since creation or reset */
  obFreelistEntry_t* entries; /* one per index */
  obFreelistEntry_t* head;    /* head of the free chain */
} obFreelist_t;

/* Null when memory runs out. */
obFreelist_t* obFreelistCreate(unsigned n);
void obFreelistDestroy(obFreelist_t* list);
/* 1 with n indices popped from the head into out, or 0 taking none. */
int obFreelistAllocateEntries(obFreelist_t* list, uint32_t* out, unsigned n);
/* Pushes a taken index on the front; out-of-range or already free indices
 * are ignored, so a stray second free cannot corrupt the chain. */
void obFreelistFreeEntry(obFreelist_t* list, unsigned index);
/* Takes a free index out of the chain wherever it is. */
void obFreelistRemove(obFreelist_t* list, unsigned index);
unsigned obFreelistFreeCount(obFreelist_t const* list);
/* Outputs may be null; reset != 0 restarts the low-water mark. */
void obFreelistGetStats(obFreelist_t* list, unsigned* total, unsigned* freeCount,
                        unsigned* lowWater, unsigned reset);

#ifdef __cplusplus
}
#endif

#endif
