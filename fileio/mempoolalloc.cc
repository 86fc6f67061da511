// Pool of small pieces carved from large blocks.
#include "fileio/mempoolalloc.h"

#include <cstdlib>
#include <new>

#include "fileio/fileiodebug.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {
// Regions are kept 8-byte aligned so that pieces can hold pointers.
unsigned roundDown8(unsigned n) { return n & ~7u; }
unsigned roundUp8(unsigned n) { return (n + 7u) & ~7u; }
// Larger requests cannot be rounded or held in a chunk's signed size.
unsigned const kMaxRequest = 0x7fff0000u;
}  // namespace

// Writes the header into the free region itself, so the region must be 8-byte aligned. The size
// leaves the header out: with a 24-byte header, a region of 1024 bytes gives a chunk of 1000.
MemPoolAlloc::Chunk* MemPoolAlloc::Chunk::build(unsigned char* at, unsigned regionSize, Chunk* next) {
  Chunk* c = reinterpret_cast<Chunk*>(at);
  c->memory = at + sizeof(Chunk);
  long size = static_cast<long>(regionSize) - static_cast<long>(sizeof(Chunk));
  if (size < 0) {
    errorMsg("MemPoolAlloc::Chunk(%p): size=%d\n", static_cast<void*>(c), static_cast<int>(size));
    size = 0;
  }
  c->size = static_cast<int32_t>(size);
  c->next = next;
  return c;
}

// The whole space behind the block header starts as one free chunk, whose own header counts as
// free bytes because an exact fit can hand it out too.
MemPoolAlloc::Block* MemPoolAlloc::Block::build(unsigned char* at, unsigned regionSize) {
  Block* b = reinterpret_cast<Block*>(at);
  b->size = regionSize - sizeof(Block);
  b->memory = at + sizeof(Block);
  b->chunkCount = 1;
  b->freeBytes = b->size;
  b->next = nullptr;
  b->firstFree = Chunk::build(b->memory, b->size, nullptr);
  return b;
}

// A target of 0 selects each pool; another value is compared with the low 32 bits of the pool's
// address.
bool MemPoolAlloc::traced() const {
  unsigned target = memPoolDbgTarget.get();
  bool mine = target == 0 || target == static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
  return mine && memPoolDbg.on(0);
}

MemPoolAlloc::MemPoolAlloc(unsigned firstSize, unsigned blockSize) : blockSize(blockSize) {
  perf.reset();
  if (traced()) debugMsg("pool(%p) ctor\n", static_cast<void*>(this));
  addHeapBlock(firstSize);
}

MemPoolAlloc::MemPoolAlloc(unsigned char* mem, unsigned size, unsigned blockSize) : blockSize(blockSize) {
  perf.reset();
  if (traced()) debugMsg("pool(%p) ctor\n", static_cast<void*>(this));
  if (mem != reinterpret_cast<unsigned char*>(this)) {
    errorMsg("MemPoolAlloc: internal error mem(%p) != this(%p)\n", static_cast<void*>(mem),
             static_cast<void*>(this));
    inPlace = reinterpret_cast<Block*>(mem);   // never freed, never used
    addHeapBlock(size);
    return;
  }
  // The pool record lies at the start of mem, so the block begins behind it. With 64-bit pointers
  // the record takes 56 bytes: a size of 1024 leaves a region of 968, a block size of 928 and a
  // first chunk of 904.
  unsigned own = roundUp8(sizeof(MemPoolAlloc));
  if (size < own + sizeof(Block) + sizeof(Chunk)) {
    // Too small to hold a block: work from the heap alone.
    inPlace = nullptr;
    addHeapBlock(blockSize);
    return;
  }
  Block* b = Block::build(mem + own, roundDown8(size - own));
  first = inPlace = b;
  totalSize = b->size;
}

MemPoolAlloc::~MemPoolAlloc() {
  Block* b = first;
  while (b) {
    Block* next = b->next;
    // The in-place block lies in the owner's memory and must not go to operator delete. Pieces
    // still in use die with their heap block.
    if (b != inPlace) ::operator delete(static_cast<void*>(b));
    b = next;
  }
  first = nullptr;
}

unsigned MemPoolAlloc::getBlockCount() const {
  unsigned n = 0;
  for (Block* b = first; b; b = b->next) ++n;
  return n;
}

// Adds room for both headers, so the first chunk offers at least chunkBytes: 1000 asked gives a
// region of 1064 and a chunk of 1000. The new block goes to the front, where alloc() looks first.
MemPoolAlloc::Block* MemPoolAlloc::addHeapBlock(unsigned chunkBytes) {
  chunkBytes = roundUp8(chunkBytes);
  unsigned region = chunkBytes + sizeof(Block) + sizeof(Chunk);
  void* mem = ::operator new(region, std::nothrow);
  if (!mem) return nullptr;
  Block* b = Block::build(static_cast<unsigned char*>(mem), region);
  b->next = first;
  first = b;
  totalSize += b->size;
  return b;
}

// Takes the piece from the chunk's tail, so the header and the list links stay where they are. A
// chunk of 1000 bytes asked for 64 shrinks to 936 and the piece starts at memory + 936.
unsigned char* MemPoolAlloc::carve(Block& b, Chunk& c, unsigned q) {
  if (c.size < static_cast<int32_t>(q)) {
    errorMsg("bad Chunk(%p,%db)::alloc(%p,%d)\n", static_cast<void*>(&c), c.size,
             static_cast<void*>(this), static_cast<int>(q));
    return nullptr;
  }
  b.freeBytes -= q;
  c.size -= static_cast<int32_t>(q);
  return c.getEnd();
}

// Rounds up to a multiple of 32 (40 becomes 64), then takes the first chunk in list order that
// fits, and adds a block only when none does.
unsigned char* MemPoolAlloc::alloc(unsigned n) {
  if (n > kMaxRequest) return nullptr;
  unsigned q = quantizeUp(n);
  // Fast path: the first chunk of the first block.
  if (first && first->firstFree && first->firstFree->size >= static_cast<int32_t>(q))
    return carve(*first, *first->firstFree, q);
  for (Block* b = first; b; b = b->next) {
    Chunk* prev = nullptr;
    for (Chunk* c = b->firstFree; c; prev = c, c = c->next) {
      // Without this case a region of 32 bytes, with 8 behind its 24-byte header, could not serve
      // a 32-byte request, since the size test below leaves the header out.
      if (c->allocSize() == q) {
        // Exact fit: the whole region, header included, goes out.
        b->freeBytes -= q;
        --b->chunkCount;
        (prev ? prev->next : b->firstFree) = c->next;
        return c->begin();
      }
      if (c->size >= static_cast<int32_t>(q)) return carve(*b, *c, q);
    }
  }
  Block* b = addHeapBlock(q > blockSize ? q : blockSize);
  if (!b || q == 0) return nullptr;
  return carve(*b, *b->firstFree, q);
}

// Keeps the list in ascending address order with no two chunks touching. The smallest piece has 32
// bytes, so a chunk header fits into each piece that comes back.
void MemPoolAlloc::putBack(Block& b, unsigned char* p, unsigned q) {
  b.freeBytes += q;
  unsigned char* end = p + q;
  Chunk* c = b.firstFree;
  if (!c || c->begin() > end) {
    b.firstFree = Chunk::build(p, q, c);
    ++b.chunkCount;
    return;
  }
  Chunk* prev = nullptr;
  for (; c; prev = c, c = c->next) {
    if (end == c->begin()) {
      // The piece and c become one chunk that begins at p.
      Chunk* merged = Chunk::build(p, q + c->allocSize(), c->next);
      (prev ? prev->next : b.firstFree) = merged;
      return;
    }
    if (c->getEnd() == p) {
      c->size += static_cast<int32_t>(q);
      Chunk* next = c->next;
      // The piece may have filled the gap between two chunks. If c covers 0 to 64, the piece 64 to
      // 96 and next starts at 96, all three become one chunk and the count falls by one.
      if (next && c->getEnd() == next->begin()) {
        c->size += static_cast<int32_t>(next->allocSize());
        c->next = next->next;
        --b.chunkCount;
      }
      return;
    }
    if (prev && prev->getEnd() < p && end < c->begin()) {
      prev->next = Chunk::build(p, q, c);
      ++b.chunkCount;
      return;
    }
  }
  // The loop ran past the last chunk, so the piece lies behind it; prev is set because the list
  // was not empty.
  prev->next = Chunk::build(p, q, nullptr);
  ++b.chunkCount;
}

void MemPoolAlloc::free(unsigned char* p, unsigned n) {
  if (!p || n > kMaxRequest) return;
  unsigned q = quantizeUp(n);
  if (q == 0) return;
  Block* prev = nullptr;
  Block* b = first;
  for (; b; prev = b, b = b->next)
    if (b->holds(p, q)) break;
  // No block contains the piece, so it is reported and left alone.
  if (!b) {
    warningMsg("pool(%p) leaks %db@%p\n", static_cast<void*>(this), static_cast<int>(q), static_cast<void*>(p));
    return;
  }
  putBack(*b, p, q);
  // A block that now has more free bytes than the first moves to the front, which gives the fast
  // path of alloc() a better chance.
  if (prev && b->freeBytes > first->freeBytes) {
    prev->next = b->next;
    b->next = first;
    first = b;
  }
}

AutoPtr<char> MemPoolAlloc::toString() const {
  return FormatStr("Pool(%p):sz=%d", static_cast<void const*>(this), static_cast<int>(totalSize));
}
