// Buffer descriptors: records, life cycle, queries, translation and data
// copies. The range operations are in obufrange.cc.
#include <climits>
#include <cstring>
#include <mutex>

#include "streams/obpool_p.h"
#include "streams/obuf_p.h"
#include "streams/obufreplace.h"

extern "C" {

int32_t obufMaxFrag = 1;
obFA_t* obObufFastpool = nullptr;

}  // extern "C"

obFA_t* obObufPoolCreate() {
  obFA_t* fa = nullptr;
  static std::mutex creating;
  std::lock_guard<std::mutex> guard(creating);
  fa = __atomic_load_n(&obObufFastpool, __ATOMIC_RELAXED);
  if (fa == nullptr) {
    static_assert(sizeof(vendrix_OBUF) <= 32 && sizeof(vendrix_obufSeg_t) <= 32,
                  "records must fit the 32-byte elements");
    fa = obFAgetpool(32, 1024);
    __atomic_store_n(&obObufFastpool, fa, __ATOMIC_RELEASE);
  }
  return fa;
}

namespace {

// Records a thread gave back lately, which it takes again without the
// allocator's lock: a descriptor's records mostly come and go on one
// thread, the reader's. They count as free (the allocator's handedOut
// leaves them out). Trivially destructible, so that it serves a thread to
// its very end; the flusher gives them back to the allocator as the thread
// ends, and from then on the thread keeps none.
constexpr unsigned kKeptRecords = 64;

struct KeptRecords {
  void* items[kKeptRecords];
  unsigned count;
  bool armed;    // the flusher of this thread exists
  bool closed;   // the flusher has run
};

thread_local KeptRecords threadRecords;

struct KeptFlusher {
  void arm() {}
  ~KeptFlusher() {
    KeptRecords& k = threadRecords;
    k.closed = true;
    obFA_t* fa = obObufFastpool;
    if (fa != nullptr && k.count != 0) {
      // Free already in the count, they join the allocator's chain.
      __atomic_add_fetch(&fa->handedOut, k.count, __ATOMIC_RELAXED);
      obFAfreeSome(fa, k.items, k.count);
    }
    k.count = 0;
  }
};

thread_local KeptFlusher threadRecordsFlusher;

// Segments given back in one batch when a descriptor is freed.
constexpr unsigned kFreeBatch = 64;

// Takes ob's segments off it, leaving it unmarked and empty, and writes
// each one's block and record, in order, to blocks and records (room for
// kFreeBatch). A full batch with more to come goes to full() first and is
// written over; returns the count of the last batch.
template <class Full>
unsigned takeApart(vendrix_OBUF* ob, uint32_t* blocks, void** records, Full full) {
  ob->marker = 0;
  vendrix_obufSeg_t* seg = ob->first;
  ob->first = ob->last = nullptr;
  ob->size = 0;
  unsigned n = 0;
  while (seg != nullptr) {
    vendrix_obufSeg_t* next = seg->next;
    blocks[n] = seg->blockId;
    records[n++] = seg;
    seg = next;
    if (n == kFreeBatch && seg != nullptr) {
      full();
      n = 0;
    }
  }
  return n;
}

// One pair of the caller's array, written bytewise: the array may be any
// record type with the pair layout.
struct Pairs {
  unsigned char* base;
  vendrix_obufPair_t get(int i) const {
    vendrix_obufPair_t p;
    std::memcpy(&p, base + i * sizeof p, sizeof p);
    return p;
  }
  void set(int i, vendrix_obufPair_t p) { std::memcpy(base + i * sizeof p, &p, sizeof p); }
};

// The host view of a block, as obPoolManagerBlockPtrHost gives it, with
// the pool of the block before looked up once for the blocks of a
// descriptor, which are mostly of one pool.
struct HostView {
  obPool_t* pool = nullptr;
  uint32_t poolId = ~0u;
  void* operator()(uint32_t blockId) {
    if (blockId >> 28 != poolId) {
      poolId = blockId >> 28;
      pool = obPoolFind(poolId);
    }
    uint32_t const index = blockId & 0xFFFFu;
    return pool != nullptr && index < pool->blockCount ? obPoolBlockHost(pool, index) : nullptr;
  }
};

template <class View>
int translateGen(vendrix_OBUF* ob, void* pairs, int capacity, View view) {
  if (!obufLive(ob) || pairs == nullptr || capacity <= 0) return 0;
  Pairs out{static_cast<unsigned char*>(pairs)};
  int n = 0;
  for (vendrix_obufSeg_t* seg = ob->first; seg != nullptr; seg = seg->next) {
    auto block = reinterpret_cast<uintptr_t>(view(seg->blockId));
    if (block == 0) return 0;
    uint64_t start = block + static_cast<uint32_t>(seg->offset);
    if (n > 0) {
      vendrix_obufPair_t last = out.get(n - 1);
      if (last.addr + last.length == start) {
        last.length += static_cast<uint32_t>(seg->length);
        out.set(n - 1, last);
        continue;
      }
    }
    if (n == capacity) return 0;
    out.set(n++, vendrix_obufPair_t{start, static_cast<uint32_t>(seg->length)});
  }
  return n;
}

// obufCopyData moves rather than copies: descriptors that share blocks may
// hand it overlapping ranges, which memcpy must not see.
void* moveBytes(void* dst, void const* src, size_t n) { return std::memmove(dst, src, n); }

}  // namespace

extern "C" {

// ---- Records ----------------------------------------------------------------------

bool obObufTakeRecords(void** records, unsigned n) {
  obFA_t* fa = obObufPool();
  if (fa == nullptr) return false;
  KeptRecords& k = threadRecords;
  unsigned got = 0;
  while (got < n && k.count != 0) records[got++] = k.items[--k.count];
  if (got != 0) __atomic_add_fetch(&fa->handedOut, got, __ATOMIC_RELAXED);
  if (got < n) got += obFAallocSome(fa, records + got, n - got);
  for (void* e; got < n && (e = obFAalloc(fa)) != nullptr;) records[got++] = e;
  if (got == n) return true;
  obObufReturnRecords(records, got);
  return false;
}

void obObufReturnRecords(void* const* records, unsigned n) {
  obFA_t* fa = obObufFastpool;
  if (fa == nullptr || n == 0) return;
  KeptRecords& k = threadRecords;
  unsigned i = 0;
  if (!k.closed) {
    if (!k.armed) {
      k.armed = true;
      threadRecordsFlusher.arm();
    }
    while (i < n && k.count < kKeptRecords) k.items[k.count++] = records[i++];
    if (i != 0) __atomic_sub_fetch(&fa->handedOut, i, __ATOMIC_RELAXED);
  }
  if (i < n) obFAfreeSome(fa, records + i, n - i);
}

vendrix_OBUF* obObufGetObuf(void) {
  void* e;
  if (!obObufTakeRecords(&e, 1)) return nullptr;
  auto* ob = static_cast<vendrix_OBUF*>(e);
  std::memset(ob, 0, sizeof *ob);
  return ob;
}

vendrix_obufSeg_t* obObufGetSeg(uint32_t blockId, int offset, int length) {
  void* e;
  if (!obObufTakeRecords(&e, 1)) return nullptr;
  auto* seg = static_cast<vendrix_obufSeg_t*>(e);
  *seg = vendrix_obufSeg_t{nullptr, blockId, offset, length, 0, 0};
  return seg;
}

vendrix_obufSeg_t* obObufCopySeg(vendrix_obufSeg_t const* seg) {
  void* e;
  if (!obObufTakeRecords(&e, 1)) return nullptr;
  auto* copy = static_cast<vendrix_obufSeg_t*>(e);
  *copy = *seg;
  copy->next = nullptr;
  obPoolManagerRefBlock(seg->blockId);
  return copy;
}

void obObufFreeSeg(vendrix_obufSeg_t* seg) {
  obPoolManagerDerefBlock(seg->blockId);
  void* e = seg;
  obObufReturnRecords(&e, 1);
}

void obObufFreeObuf(vendrix_OBUF* ob) {
  // As freeing segment after segment and then the record would, but with
  // the block pool's lock taken once per batch of segments rather than once
  // per segment.
  uint32_t blocks[kFreeBatch];
  void* records[kFreeBatch + 1];
  unsigned n = takeApart(ob, blocks, records, [&] {
    obPoolManagerDerefBlocks(blocks, kFreeBatch);
    obObufReturnRecords(records, kFreeBatch);
  });
  obPoolManagerDerefBlocks(blocks, n);
  records[n] = ob;
  obObufReturnRecords(records, n + 1);
}

void obufAllocationFailure(vendrix_obAllocationId_t, unsigned) {}

// ---- Life cycle -------------------------------------------------------------------

}  // extern "C"

namespace {

// obObufReturnRecords(back, nBack) and then obObufTakeRecords(records, n):
// when the records the thread keeps serve both, the same records change
// hands with the allocator's count changed once.
bool exchangeRecords(void* const* back, unsigned nBack, void** records, unsigned n) {
  KeptRecords& k = threadRecords;
  obFA_t* fa = obObufFastpool;
  if (fa == nullptr || !k.armed || k.closed || k.count + nBack > kKeptRecords || k.count + nBack < n) {
    obObufReturnRecords(back, nBack);
    return obObufTakeRecords(records, n);
  }
  for (unsigned i = 0; i < nBack; ++i) k.items[k.count++] = back[i];
  for (unsigned i = 0; i < n; ++i) records[i] = k.items[--k.count];
  if (n != nBack) __atomic_add_fetch(&fa->handedOut, n - nBack, __ATOMIC_RELAXED);
  return true;
}

// obufAllocate; with drop (the blocks of a descriptor already taken apart,
// whose records are oldRecords), its first blocks are taken by
// obPoolManagerDerefThenAllocate as those blocks are dropped, and the
// records are returned before any are taken.
vendrix_OBUF* allocateAfter(vendrix_obAllocationId_t id, int size, uint32_t const* drop, unsigned nDrop,
                            void* const* oldRecords, unsigned nOldRecords) {
  bool dropped = drop == nullptr;
  auto dropOld = [&] {
    if (dropped) return;
    dropped = true;
    obPoolManagerDerefBlocks(drop, nDrop);
    obObufReturnRecords(oldRecords, nOldRecords);
  };
  if (size < 0) {
    dropOld();
    return nullptr;
  }
  obFA_t* fa = obObufPool();
  if (size == 0) {
    dropOld();
    vendrix_OBUF* ob = obObufGetObuf();
    if (ob == nullptr) return nullptr;
    ob->source = static_cast<int32_t>(id >> 28);
    ob->marker = VX_OBUF_MARKER;
    return ob;
  }
  unsigned shift = 0;
  unsigned blockSize = obPoolManagerBlockSize(id >> 28, &shift);
  // Sizes whose rounding up to whole blocks overflows are refused.
  long long rounded = static_cast<long long>(size) + blockSize - 1;
  if (fa == nullptr || blockSize == 0 || rounded > INT_MAX) {
    dropOld();
    return nullptr;
  }
  unsigned total = static_cast<unsigned>(rounded >> shift);
  // The descriptor's record and those of each run of segments are taken
  // together once the run's blocks are there.
  vendrix_OBUF* ob = nullptr;
  uint32_t ids[256];
  void* records[257];
  for (unsigned done = 0; done < total;) {
    unsigned n = total - done < 256 ? total - done : 256;
    bool got;
    // The old records go back before the run's are taken; when the blocks
    // came, both in one exchange.
    bool exchange = false;
    if (!dropped) {
      dropped = true;
      got = obPoolManagerDerefThenAllocate(drop, nDrop, id, ids, n) != 0;
      if (got) exchange = true;
      else obObufReturnRecords(oldRecords, nOldRecords);
    } else {
      got = obPoolManagerAllocateBlocks(id, ids, n) != 0;
    }
    if (!got) {
      if (ob != nullptr) obObufFreeObuf(ob);
      obufAllocationFailure(id, total);
      return nullptr;
    }
    unsigned const want = n + (ob == nullptr ? 1 : 0);
    if (!(exchange ? exchangeRecords(oldRecords, nOldRecords, records, want) : obObufTakeRecords(records, want))) {
      obPoolManagerDerefBlocks(ids, n);
      if (ob != nullptr) obObufFreeObuf(ob);
      return nullptr;
    }
    unsigned r = 0;
    if (ob == nullptr) {
      ob = static_cast<vendrix_OBUF*>(records[r++]);
      std::memset(ob, 0, sizeof *ob);
      ob->size = size;
    }
    for (unsigned i = 0; i < n; ++i) {
      // Ascending neighbours are laid out as swapped pairs, so that no
      // two neighbouring segments of a fresh descriptor are contiguous.
      if (obufMaxFrag != 0 && i + 1 < n && (ids[i] & 0xFFFFu) + 1 == (ids[i + 1] & 0xFFFFu)) {
        uint32_t t = ids[i];
        ids[i] = ids[i + 1];
        ids[i + 1] = t;
      }
      auto* seg = static_cast<vendrix_obufSeg_t*>(records[r++]);
      *seg = vendrix_obufSeg_t{nullptr, ids[i], 0, static_cast<int>(blockSize), 0, 0};
      obufAppendSeg(ob, seg);
    }
    done += n;
  }
  ob->last->length = size - static_cast<int>((total - 1) << shift);
  ob->source = static_cast<int32_t>(id >> 28);
  ob->marker = VX_OBUF_MARKER;
  return ob;
}

}  // namespace

extern "C" {

vendrix_OBUF* obufAllocate(vendrix_obAllocationId_t id, int size) {
  return allocateAfter(id, size, nullptr, 0, nullptr, 0);
}

void obufFree(vendrix_OBUF* ob) {
  if (obufLive(ob)) obObufFreeObuf(ob);
}

vendrix_OBUF* obufFreeThenAllocate(vendrix_OBUF* old, vendrix_obAllocationId_t id, int size) {
  // Taken apart as obObufFreeObuf does; a longer chain than one batch is
  // freed on its own first.
  unsigned segs = 0;
  if (obufLive(old))
    for (vendrix_obufSeg_t* seg = old->first; seg != nullptr && segs <= kFreeBatch; seg = seg->next) ++segs;
  if (!obufLive(old) || segs > kFreeBatch) {
    obufFree(old);
    return obufAllocate(id, size);
  }
  uint32_t blocks[kFreeBatch];
  void* records[kFreeBatch + 1];
  unsigned n = takeApart(old, blocks, records, [] {});
  records[n] = old;
  return allocateAfter(id, size, blocks, n, records, n + 1);
}

vendrix_OBUF* obufDup(vendrix_OBUF* ob) {
  if (!obufLive(ob)) return nullptr;
  vendrix_OBUF* dup = obObufGetObuf();
  if (dup == nullptr) return nullptr;
  for (vendrix_obufSeg_t* seg = ob->first; seg != nullptr; seg = seg->next) {
    vendrix_obufSeg_t* copy = obObufCopySeg(seg);
    if (copy == nullptr) {
      obObufFreeObuf(dup);
      return nullptr;
    }
    obufAppendSeg(dup, copy);
  }
  dup->size = ob->size;
  dup->source = ob->source;
  dup->marker = VX_OBUF_MARKER;
  return dup;
}

// ---- Queries ----------------------------------------------------------------------

int obufSize(vendrix_OBUF* ob) { return obufLive(ob) ? ob->size : 0; }

int obufSegmentCount(vendrix_OBUF* ob) {
  if (!obufLive(ob) || ob->first == nullptr) return 0;
  int runs = 0;
  uintptr_t end = 0;
  HostView host;
  for (vendrix_obufSeg_t* seg = ob->first; seg != nullptr; seg = seg->next) {
    uintptr_t start = reinterpret_cast<uintptr_t>(host(seg->blockId)) +
                      static_cast<uint32_t>(seg->offset);
    if (runs == 0 || start != end) ++runs;
    end = start + static_cast<uint32_t>(seg->length);
  }
  return runs;
}

int obufGetUniformSource(vendrix_OBUF* ob, vendrix_obSourceId_t* source) {
  if (!obufLive(ob) || ob->first == nullptr) return 0;
  if (ob->source < 0) {
    uint32_t s = ob->first->blockId >> 28;
    for (vendrix_obufSeg_t* seg = ob->first->next; seg != nullptr; seg = seg->next)
      if (seg->blockId >> 28 != s) return 0;
    ob->source = static_cast<int32_t>(s);
  }
  if (source != nullptr) *source = static_cast<vendrix_obSourceId_t>(ob->source);
  return 1;
}

int obufGetASource(vendrix_OBUF* ob, vendrix_obSourceId_t* source) {
  if (!obufLive(ob) || ob->first == nullptr) return 0;
  if (source != nullptr) *source = ob->first->blockId >> 28;
  return 1;
}

// ---- Translation --------------------------------------------------------------------

int obufTranslateHost(vendrix_OBUF* ob, void* pairs, int capacity) {
  return translateGen(ob, pairs, capacity, HostView());
}
int obufTranslateIop(vendrix_OBUF* ob, void* pairs, int capacity) {
  return translateGen(ob, pairs, capacity, obPoolManagerBlockPtrIop);
}
int obufTranslatePci(vendrix_OBUF* ob, void* pairs, int capacity) {
  return translateGen(ob, pairs, capacity, obPoolManagerBlockPtrPci);
}
int obufNTranslateHost(vendrix_OBUF* ob, void* pairs, int capacity) {
  return translateGen(ob, pairs, capacity, HostView());
}
int obufNTranslateIop(vendrix_OBUF* ob, void* pairs, int capacity) {
  return translateGen(ob, pairs, capacity, obPoolManagerBlockPtrIop);
}
int obufNTranslatePci(vendrix_OBUF* ob, void* pairs, int capacity) {
  return translateGen(ob, pairs, capacity, obPoolManagerBlockPtrPci);
}

// ---- Data copies ------------------------------------------------------------------------

int obufCopyData2(vendrix_OBUF* dst, vendrix_OBUF* src, vendrix_obufCopyFn_t copy) {
  if (!obufLive(dst) || !obufLive(src) || copy == nullptr || dst->size != src->size) return 0;
  if (dst->size < 1) return 1;
  vendrix_obufSeg_t* d = nullptr;
  vendrix_obufSeg_t* s = nullptr;
  char* dp = nullptr;
  char* sp = nullptr;
  int dLeft = 0, sLeft = 0;
  for (int remaining = dst->size; remaining > 0;) {
    while (dLeft == 0) {
      d = d == nullptr ? dst->first : d->next;
      if (d == nullptr || (dp = obufSegHost(d)) == nullptr) return 0;
      dLeft = d->length;
    }
    while (sLeft == 0) {
      s = s == nullptr ? src->first : s->next;
      if (s == nullptr || (sp = obufSegHost(s)) == nullptr) return 0;
      sLeft = s->length;
    }
    int n = dLeft < sLeft ? dLeft : sLeft;
    if (dp != sp) copy(dp, sp, static_cast<size_t>(n));  // shared bytes are already equal
    dp += n, sp += n;
    dLeft -= n, sLeft -= n, remaining -= n;
  }
  return 1;
}

int obufCopyData(vendrix_OBUF* src, vendrix_OBUF* dst) { return obufCopyData2(dst, src, moveBytes); }

// ---- Fixed answers ------------------------------------------------------------------------

unsigned obufCreateTag(char const*) { return 0; }
void obufDestroyTag(unsigned) {}
void obufTag(vendrix_OBUF*, unsigned) {}
void obufClearTag(vendrix_OBUF*) {}
unsigned obufGetTag(vendrix_OBUF*) { return 0; }
char* obufTagName(unsigned, char* buf, unsigned size) {
  if (buf != nullptr && size != 0) buf[0] = '\0';
  return buf;
}
vendrix_obufFragAccnt_t* obufFragAccntCreate(vendrix_obSourceId_t) { return nullptr; }
void obufFragAccntDestroy(vendrix_obufFragAccnt_t*) {}
void obufFragAccntAdd(vendrix_obufFragAccnt_t*, vendrix_OBUF*) {}
void obufFragAccntStat(vendrix_obufFragAccnt_t*, unsigned long* referenced, unsigned long* used) {
  // No accounting is kept; callers still get defined figures.
  if (referenced != nullptr) *referenced = 0;
  if (used != nullptr) *used = 0;
}
int obufAwaitImport(vendrix_OBUF*) { return 0; }
int obufExport(vendrix_OBUF*) { return 0; }

}  // extern "C"
