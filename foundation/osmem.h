/* Heap memory and bus addresses for plain C callers.
 *
 * Host, PCI bus and I/O processor addresses are the same in this system, so
 * the four conversions return their argument unchanged. */
#ifndef VX_FOUNDATION_OSMEM_H
#define VX_FOUNDATION_OSMEM_H

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* size bytes of uncleared heap memory, or null when the heap is exhausted.
 * flags are accepted for the callers' sake and ignored. */
void* memAlloc(unsigned size, unsigned flags);
/* Returns memory from memAlloc (null is allowed); always true. */
bool memFree(void* p);

void* cpuAddrToPciAddr(void* addr);
void* pciAddrToCpuAddr(void* addr);
void* iopAddrToPciAddr(void* addr, unsigned pool);
void* pciAddrToIopAddr(void* addr, unsigned pool);

#ifdef __cplusplus
}
#endif

#endif
