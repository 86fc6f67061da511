/* A fast allocator of small fixed-size records.
 *
 * Elements are carved from heap chunks of "growth" elements and kept on one
 * free chain under the allocator's own mutex; growth allocates outside it.
 * A free element's link is its second pointer-sized word: the first word is
 * left as the owner left it, so a freed descriptor keeps its cleared marker. Memory taken from the
 * heap is never returned, so a stale pointer to a freed element stays
 * readable.
 */
#ifndef VX_STREAMS_RECORDALLOC_H
#define VX_STREAMS_RECORDALLOC_H

#include <stdint.h>

#include "foundation/osmutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct obFA_s {
  uint32_t elemSize;  /* bytes, a multiple of 16 */
  uint32_t growth;    /* elements per heap chunk */
  void* freeHead;     /* chain of free elements */
  umutex_t lock;
  uint32_t handedOut; /* elements currently handed out; changed atomically, since
                       * a user may count elements it keeps aside as free */
} obFA_t;

/* A new allocator, grown once; null when memory runs out. */
obFA_t* obFAgetpool(unsigned elemSize, unsigned growth);
/* Adds a chunk and hands out its first element (null when the heap fails). */
void* obFAallocMore(obFA_t* fa);
void* obFAalloc(obFA_t* fa);
void obFAfree(obFA_t* fa, void* element);
/* Takes up to n elements off the free chain under one hold of the lock, in
 * the order n calls of obFAalloc would hand them out; returns how many
 * (fewer when the chain runs short: the caller grows with obFAalloc). */
unsigned obFAallocSome(obFA_t* fa, void** elements, unsigned n);
/* Returns n elements (none null) under one hold of the lock, as n calls of obFAfree in
 * array order would (the last one ends up first on the chain). */
void obFAfreeSome(obFA_t* fa, void* const* elements, unsigned n);

#ifdef __cplusplus
}
#endif

#endif
