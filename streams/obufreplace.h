// A held descriptor given back and a fresh one taken in one step of the
// block pool, for the owner of a spare descriptor that has grown too small.
#pragma once

#include "streams/obuf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* obufFree(old) and then obufAllocate(id, size): the same blocks and records
 * in the same order, with the block pool's lock taken once for both when
 * old's blocks and the new ones are of one pool. */
vendrix_OBUF* obufFreeThenAllocate(vendrix_OBUF* old, vendrix_obAllocationId_t id, int size);

#ifdef __cplusplus
}
#endif
