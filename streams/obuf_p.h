// Descriptor and segment records and their fast allocator, shared by the
// descriptor sources. Not part of the public interface.
#pragma once

#include <cstdint>

#include "streams/recordalloc.h"
#include "streams/obuf.h"

extern "C" {

// The one allocator of descriptor and segment records (32-byte elements,
// grown by 1024); null until first use. Records are taken and given back
// through obObufTakeRecords and obObufReturnRecords.
extern obFA_t* obObufFastpool;

// Takes n records: all of them, or none (false) when memory runs out. A
// thread takes those it gave back lately first.
bool obObufTakeRecords(void** records, unsigned n);
// Gives back n records (none null); the thread keeps a few for itself.
void obObufReturnRecords(void* const* records, unsigned n);
// Empty descriptor record (marker 0, no segments); null when out of memory.
vendrix_OBUF* obObufGetObuf(void);
// Segment over a block with no hidden bytes. Takes over the caller's block
// reference.
vendrix_obufSeg_t* obObufGetSeg(uint32_t blockId, int offset, int length);
// Copy of a segment with all its fields and one more block reference.
vendrix_obufSeg_t* obObufCopySeg(vendrix_obufSeg_t const* seg);
// Drops the segment's block reference and returns the record.
void obObufFreeSeg(vendrix_obufSeg_t* seg);
// Clears the marker, frees every segment and returns the record.
void obObufFreeObuf(vendrix_OBUF* ob);
// Hook for failed allocations; does nothing.
void obufAllocationFailure(vendrix_obAllocationId_t id, unsigned blocks);
// The shared body of obufCut and obufObscure.
int obufCutSUB(vendrix_OBUF* ob, int offset, int length, int obscure, int keepWithPrevious);

}  // extern "C"

// Creates the record allocator on first use (safe from any thread).
obFA_t* obObufPoolCreate();
// The record allocator, made on first use; its check in line, since every
// descriptor's life asks for it.
inline obFA_t* obObufPool() {
  obFA_t* fa = __atomic_load_n(&obObufFastpool, __ATOMIC_ACQUIRE);
  return fa != nullptr ? fa : obObufPoolCreate();
}

inline bool obufLive(vendrix_OBUF const* ob) { return ob != nullptr && ob->marker == VX_OBUF_MARKER; }

// Host address of a segment's first visible byte, or null.
inline char* obufSegHost(vendrix_obufSeg_t const* seg) {
  char* block = static_cast<char*>(obPoolManagerBlockPtrHost(seg->blockId));
  return block != nullptr ? block + seg->offset : nullptr;
}

// Appends a segment (whose next is null) to a descriptor's chain.
inline void obufAppendSeg(vendrix_OBUF* ob, vendrix_obufSeg_t* seg) {
  seg->next = nullptr;
  if (ob->last != nullptr) ob->last->next = seg;
  else ob->first = seg;
  ob->last = seg;
}
