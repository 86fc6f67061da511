// Pool of small pieces in multiples of 32 bytes, carved from large blocks.
//
// A piece carries no header while it is in use: the caller hands its size
// back on free. Free regions of a block form an address-ordered list of
// chunks; a freed piece merges with its neighbours at once, and a request of
// exactly a free region's size takes the whole region back. The pool has no
// lock of its own: each owner serialises its calls.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"

class MemPoolAlloc {
public:
  // The header at the start of every free region.
  struct Chunk {
    unsigned char* memory;   // the free bytes behind the header
    int32_t size;            // number of free bytes behind the header
    Chunk* next;             // next free chunk of the block, ascending addresses

    unsigned allocSize() const { return static_cast<unsigned>(size) + sizeof(Chunk); }
    unsigned char* getEnd() const { return memory + size; }
    unsigned char* begin() { return reinterpret_cast<unsigned char*>(this); }
    // Builds a chunk over the region [at, at + regionSize).
    static Chunk* build(unsigned char* at, unsigned regionSize, Chunk* next);
  };

  // The header at the start of every block.
  struct Block {
    uint32_t size;           // bytes behind the block header
    unsigned char* memory;   // start of those bytes
    uint32_t chunkCount;     // free chunks
    uint32_t freeBytes;      // bytes not handed out, chunk headers included
    Block* next;
    Chunk* firstFree;

    bool holds(unsigned char const* p, unsigned n) const {
      return p >= memory && n <= size && p - memory <= static_cast<long>(size - n);
    }
    // Builds a block over the region [at, at + regionSize).
    static Block* build(unsigned char* at, unsigned regionSize);
  };

  struct Perf {
    uint64_t allocs, frees, allocTime, freeTime;
    void reset() { allocs = frees = allocTime = freeTime = 0; }
  };

  // First block of firstSize free bytes from the heap; later blocks offer at
  // least blockSize.
  MemPoolAlloc(unsigned firstSize, unsigned blockSize);
  // Built in place at mem, which must be this object's own address, over size
  // bytes: the rest behind the pool record becomes the first block.
  MemPoolAlloc(unsigned char* mem, unsigned size, unsigned blockSize);
  ~MemPoolAlloc();
  MemPoolAlloc(MemPoolAlloc const&) = delete;
  MemPoolAlloc& operator=(MemPoolAlloc const&) = delete;

  // quantizeUp(n) bytes, or null when no memory can be had.
  unsigned char* alloc(unsigned n);
  // Returns a piece; n is the size given to alloc. Null is ignored.
  void free(unsigned char* p, unsigned n);

  AutoPtr<char> toString() const;

  static unsigned quantizeUp(unsigned n) { return (n + 31u) & ~31u; }
  // Pool record plus one block header, rounded up: the overhead of a pool
  // placed in its owner's memory.
  static unsigned initSize() { return quantizeUp(sizeof(MemPoolAlloc) + sizeof(Block)); }

  // Diagnostics for tests and debug commands.
  unsigned getTotalSize() const { return totalSize; }
  unsigned getBlockCount() const;
  Block const* getFirstBlock() const { return first; }

private:
  bool traced() const;
  Block* addHeapBlock(unsigned chunkBytes);
  unsigned char* carve(Block& b, Chunk& c, unsigned q);
  void putBack(Block& b, unsigned char* p, unsigned q);

  Block* first = nullptr;
  uint32_t blockSize = 0;
  uint32_t totalSize = 0;
  Block* inPlace = nullptr;
  Perf perf;
};
