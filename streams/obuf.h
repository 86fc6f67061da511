/* Buffer descriptors over pooled memory blocks.
 *
 * A vendrix_OBUF is a byte count and a chain of segments; each segment is a
 * window onto one fixed-size block of a memory pool. Descriptors share blocks
 * instead of copying bytes: dup, copy, carve and insert take one more
 * reference on each block involved, and a block returns to its pool when the
 * last segment that names it is released. Only blocks are counted, never
 * descriptors: whoever holds a descriptor pointer owns it and frees it with
 * obufFree or hands it on.
 *
 * Every function is plain C and never throws. Results are 1 or 0, a count,
 * or a pointer that is null on failure. Each descriptor argument is checked
 * by its marker, so null, freed or foreign pointers count as "no descriptor"
 * and give 0 or null.
 *
 * Threads: a descriptor must not be used by two threads at once, but
 * different descriptors that share blocks may be used and freed on any
 * thread (block counts are atomic; records come from a locked allocator).
 */
#ifndef VX_STREAMS_OBUF_H
#define VX_STREAMS_OBUF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identifiers --------------------------------------------------------
 * source id:     pool number 0..15 (0 is the generic pool).
 * allocation id: bits 28-31 source, bits 16-25 reservation index, 0-15 zero;
 *                0 means pool 0 without a reservation.
 * block id:      the allocation id the block was taken under, with the
 *                block's index in its pool in bits 0-15.
 */
typedef uint32_t vendrix_obSourceId_t;
typedef uint32_t vendrix_obAllocationId_t;

#define VX_OB_MAX_POOLS 16u        /* pool numbers fit in 4 bits */
#define VX_OB_MAX_BLOCKS 65536u    /* block indices fit in 16 bits */
#define VX_OB_RESERVATIONS 256u    /* reservation entries per pool (0 = none) */

/* ---- Records ------------------------------------------------------------ */

/* One window onto one pool block. */
typedef struct vendrix_obufSeg_s {
  struct vendrix_obufSeg_s* next; /* following segment, null for the last */
  uint32_t blockId;               /* block that holds the bytes */
  int32_t offset;                 /* start of the visible bytes in the block */
  int32_t length;                 /* visible bytes */
  int32_t hiddenBefore;           /* obscured bytes just before offset */
  int32_t hiddenAfter;            /* obscured bytes just after offset+length */
} vendrix_obufSeg_t;

/* The descriptor. Fields may be read for diagnostics; change them only
 * through the functions below. */
typedef struct vendrix_OBUF_s {
  uint32_t marker;          /* VX_OBUF_MARKER while live */
  int32_t size;             /* visible bytes = sum of segment lengths */
  vendrix_obufSeg_t* first; /* null when there are no segments */
  vendrix_obufSeg_t* last;  /* null when there are no segments */
  int32_t source;           /* pool of all segments, -1 when mixed */
} vendrix_OBUF;

/* The live marker; 0 once freed. Its low bits are nonzero, so a record that
 * was handed out again as a segment (whose first word is an aligned
 * pointer) can never look like a live descriptor. */
#define VX_OBUF_MARKER 0x4F627566u

/* One run of bytes as the translation functions write it: a 64-bit address
 * and a 64-bit length, 16 bytes in all. Any record with this layout (struct
 * iovec, simpleSgl_s) may be passed as the pair array. */
typedef struct vendrix_obufPair_s {
  uint64_t addr;
  uint64_t length;
} vendrix_obufPair_t;

/* A copy function of memcpy's form: destination, source, byte count. */
typedef void* (*vendrix_obufCopyFn_t)(void* dst, void const* src, size_t n);

/* ---- Descriptor life cycle and queries ---------------------------------- */

/* While nonzero (default 1), a fresh descriptor's neighbouring blocks are laid
 * out in swapped pairs, so no two neighbouring segments are contiguous. */
extern int32_t obufMaxFrag;

vendrix_OBUF* obufAllocate(vendrix_obAllocationId_t id, int size);
void obufFree(vendrix_OBUF* ob);
vendrix_OBUF* obufDup(vendrix_OBUF* ob);
int obufSize(vendrix_OBUF* ob);
/* Number of address-contiguous runs of segments; 0 for none. */
int obufSegmentCount(vendrix_OBUF* ob);
int obufGetUniformSource(vendrix_OBUF* ob, vendrix_obSourceId_t* source);
int obufGetASource(vendrix_OBUF* ob, vendrix_obSourceId_t* source);

/* ---- Range operations --------------------------------------------------- */

vendrix_OBUF* obufCarve(vendrix_OBUF* ob, int count);
vendrix_OBUF* obufCopy(vendrix_OBUF* ob, int offset, int length);
/* On success src is consumed (freed). A negative offset appends. */
int obufInsert(vendrix_OBUF* dst, vendrix_OBUF* src, int offset);
int obufInsert2(vendrix_OBUF* dst, vendrix_OBUF* src, int offset, vendrix_obufCopyFn_t copy);
int obufReplace(vendrix_OBUF* dst, vendrix_OBUF* src, int offset);
int obufCut(vendrix_OBUF* ob, int offset, int length);
/* flag nonzero keeps the bytes behind the front part (reveal with +length),
 * zero keeps them before the back part (reveal with -length). */
int obufObscure(vendrix_OBUF* ob, int offset, int length, int flag);
void* obufReveal(vendrix_OBUF* ob, int offset, int count);
int obufCoalesce(vendrix_OBUF* ob);

/* ---- Data access ---------------------------------------------------------
 * The translations fill pairs (an array of capacity vendrix_obufPair_t
 * records or records of the same layout) with one pair per address-contiguous
 * run and return the number filled; 0 when the descriptor is not live, the
 * array is null or too small, or a block has no address in that view. */
int obufTranslateHost(vendrix_OBUF* ob, void* pairs, int capacity);
int obufTranslateIop(vendrix_OBUF* ob, void* pairs, int capacity);
int obufTranslatePci(vendrix_OBUF* ob, void* pairs, int capacity);
int obufNTranslateHost(vendrix_OBUF* ob, void* pairs, int capacity);
int obufNTranslateIop(vendrix_OBUF* ob, void* pairs, int capacity);
int obufNTranslatePci(vendrix_OBUF* ob, void* pairs, int capacity);
/* Note the order: the source comes first. */
int obufCopyData(vendrix_OBUF* src, vendrix_OBUF* dst);
int obufCopyData2(vendrix_OBUF* dst, vendrix_OBUF* src, vendrix_obufCopyFn_t copy);

/* ---- Tags, fragmentation accounting, import/export: fixed answers -------- */

typedef struct vendrix_obufFragAccnt_s vendrix_obufFragAccnt_t;

unsigned obufCreateTag(char const* name);
void obufDestroyTag(unsigned tag);
void obufTag(vendrix_OBUF* ob, unsigned tag);
void obufClearTag(vendrix_OBUF* ob);
unsigned obufGetTag(vendrix_OBUF* ob);
char* obufTagName(unsigned tag, char* buf, unsigned size);
vendrix_obufFragAccnt_t* obufFragAccntCreate(vendrix_obSourceId_t source);
void obufFragAccntDestroy(vendrix_obufFragAccnt_t* fa);
void obufFragAccntAdd(vendrix_obufFragAccnt_t* fa, vendrix_OBUF* ob);
void obufFragAccntStat(vendrix_obufFragAccnt_t* fa, unsigned long* referenced, unsigned long* used);
int obufAwaitImport(vendrix_OBUF* ob);
int obufExport(vendrix_OBUF* ob);

/* ---- Pool configuration ---------------------------------------------------
 * Configuration happens before other threads use a pool. Block sizes are
 * rounded up to a power of two (with a message); a pool may hold at most
 * VX_OB_MAX_BLOCKS blocks. The memory regions belong to the configurer. */

void obufInit(unsigned nPools);
void obufSetPoolConfig(unsigned pool, unsigned size, unsigned blockSize,
                       void* iop, void* host, void* pci);
void obufNSetPoolConfig(unsigned pool, unsigned size, unsigned blockSize,
                        void* iop, void* host, void* pci);
void obufSetPoolConfigSpec(unsigned pool, unsigned size, unsigned blockSize,
                           void* iop, void* host, void* pci, uint32_t spec);
void obufNSetPoolConfigSpec(unsigned pool, unsigned size, unsigned blockSize,
                            void* iop, void* host, void* pci, uint32_t spec);
void obufSetPoolConfig2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                        void* iop1, void* host1, void* pci1,
                        void* iop2, void* host2, void* pci2);
void obufNSetPoolConfig2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                         void* iop1, void* host1, void* pci1,
                         void* iop2, void* host2, void* pci2);
void obufSetPoolConfigSpec2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                            void* iop1, void* host1, void* pci1,
                            void* iop2, void* host2, void* pci2, uint32_t spec);
void obufNSetPoolConfigSpec2(unsigned pool, unsigned size1, unsigned size2, unsigned blockSize,
                             void* iop1, void* host1, void* pci1,
                             void* iop2, void* host2, void* pci2, uint32_t spec);
void obufClearPoolConfig(unsigned pool);
/* Outputs may be null; bases are 0 for a two-region pool. */
void obufGetPoolConfig(unsigned pool, unsigned* totalSize, unsigned* blockSize,
                       void** iop, void** host, void** pci);
void obufNGetPoolConfig(unsigned pool, unsigned* totalSize, unsigned* blockSize,
                        void** iop, void** host, void** pci);

/* ---- Block and source queries (0 for a pool that is not configured) ----- */

unsigned obufBlockSize(vendrix_obAllocationId_t id);
unsigned obufBlockSizeShift(vendrix_obAllocationId_t id);
unsigned obufSourceBlockSize(vendrix_obSourceId_t source);
unsigned obufSourceBlockSizeShift(vendrix_obSourceId_t source);
vendrix_obSourceId_t obufSourceFromAllocationId(vendrix_obAllocationId_t id);
unsigned obufCpuFromSource(vendrix_obSourceId_t source);
vendrix_obSourceId_t obufSourceChoose(unsigned hint, unsigned mask);
unsigned obPoolManagerBlockSize(vendrix_obSourceId_t source, unsigned* shift);
void* obPoolManagerBlockPtrHost(uint32_t blockId);
void* obPoolManagerBlockPtrIop(uint32_t blockId);
void* obPoolManagerBlockPtrPci(uint32_t blockId);

/* ---- Blocks (used by the descriptors) ----------------------------------- */

/* 1 with n block ids written (each with one reference), or 0 taking none. */
int obPoolManagerAllocateBlocks(vendrix_obAllocationId_t id, uint32_t* blockIds, unsigned n);
void obPoolManagerRefBlock(uint32_t blockId);
void obPoolManagerDerefBlock(uint32_t blockId);
/* Flushes a block from the data cache before it is reused: nothing to do on
 * this platform. */
void obufCacheFlushBlock(uint32_t blockId);

/* ---- Reservations --------------------------------------------------------
 * Clients set blocks aside before they allocate; an allocation id carrying a
 * reservation index charges its blocks to that reservation. Reservations
 * are not enforced by obufAllocate: ask obufReservationHasAvail first. */

vendrix_obAllocationId_t obufReserveMemory(vendrix_obSourceId_t source, int bytes);
vendrix_obAllocationId_t obufReserveMemoryWithDesc(vendrix_obSourceId_t source, int bytes,
                                                   char const* description);
void obufReservationSetDesc(vendrix_obAllocationId_t id, char const* description);
int obufUpdateReservation(vendrix_obAllocationId_t id);
void obufCancelReservation(vendrix_obAllocationId_t id);
int obufReservationLeft(vendrix_obAllocationId_t id);
int obufReservationSize(vendrix_obAllocationId_t id);
int obufReservationHasAvail(vendrix_obAllocationId_t id, int bytes);
/* Bytes used (allocated) and left (reserved - allocated) under an id. */
void obPoolManagerReservationUse(vendrix_obAllocationId_t id, int* used, int* left);

/* ---- Statistics ----------------------------------------------------------- */

/* 1 for a configured pool with total, free and low-water bytes (outputs may
 * be null); else 0 with the outputs 0. reset != 0 restarts the low-water
 * mark at the current free count. */
int obufPoolStat(vendrix_obSourceId_t source, unsigned* total, unsigned* freeBytes,
                 unsigned* lowWater, unsigned reset);

/* ---- The generic pool (pool 0) ------------------------------------------- */

#define VX_OB_GENERIC_POOL_SIZE 0x0A800000u  /* 168 MiB */
#define VX_OB_GENERIC_BLOCK_SIZE 0x8000u     /* 32 KiB */

/* Stores the size pool 0 gets on the first obufConfigGeneric; returns it. */
unsigned obufSetGenericPoolSize(unsigned bytes);
/* First call: obufInit(16) and configures pool 0 (1 or 0); later calls: 1. */
int obufConfigGeneric(void);
/* 1 when pool 0 now holds at least bytes. Growing a pool 0 that has blocks or
 * reservations in use is refused (0, *error set). */
int obufConfigGenericPool(unsigned long long bytes, int* error);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VX_STREAMS_OBUF_H */
