/*
 * Feeds a bit parser from a list of buffers that can grow while it is being parsed. The segment
 * list m_list and the ring of Buf records run in parallel, with the same index for the same
 * buffer: alloc appends to both, garbageCollect drops consumed entries from the front of both.
 * When getUnparsedSegs reports 0, loadNextPair asks the low-water callback for more, and the
 * callback adds buffers through alloc. Records are reference counted: the ring holds one
 * reference, and a record that appendFrom makes in another parser holds one more on the record
 * whose bytes it shares.
 */
#include "streams/dynamicbcp.h"

#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "foundation/messages.h"
#include "streams/circularvector.h"

namespace {
// Checks each new buffer against the parse pointer and warns about zero
// fill without a refill callback when switched on while debugging.
const bool kValidateDynamic = false;
// Records per ring chunk: the default and the largest accepted.
const unsigned kDefaultChunk = 128;
const unsigned kMaxChunk = 1u << 16;
// How often a low-water callback may answer "more" without adding a
// buffer, and how many refills in a row may add no bytes, before the parser
// gives up instead of spinning.
const unsigned kMaxIdleRefills = 64;

// Compares addresses as integers, since ordering pointers into different arrays is unspecified.
// Both ends are included, so an end pointer or an empty piece at the end passes.
inline bool within(unsigned char const* p, unsigned char const* lo, unsigned char const* hi) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a >= reinterpret_cast<uintptr_t>(lo) && a <= reinterpret_cast<uintptr_t>(hi);
}
}  // namespace

// ---- DynamicBcp::Buf ----------------------------------------------------------

void DynamicBcp::Buf::freeBytes() {
  if (m_owned) delete[] m_data;
  m_data = nullptr;
  m_owned = false;
}

void DynamicBcp::Buf::reset() {
  freeBytes();
  m_size = 0;
  m_refCount = 0;
  m_capacity = 0;
  m_orig = nullptr;
  m_offset = 0;
}

// Takes one of three ways: borrow data when given, keep the present block when it is large enough,
// or allocate an owned one. m_orig is cleared without being released, so a caller that still holds
// a reference there has to save it first, as resize does.
bool DynamicBcp::Buf::setBuf(unsigned n, unsigned char* data, unsigned long long offset) {
  m_offset = offset;
  m_orig = nullptr;
  if (data) {
    freeBytes();
    m_data = data;
    m_size = m_capacity = n;
    return true;
  }
  if (m_capacity >= n) {
    m_size = n;
    return true;
  }
  unsigned char* p = new (std::nothrow) unsigned char[n];
  if (!p) {
    errorMsg("DynamicBcp::Buf: can't allocate %u bytes\n", n);
    return false;
  }
  // Old contents move along, which resize relies on: growing from 100 to 150 bytes copies 100 and
  // leaves the last 50 uninitialised.
  unsigned keep = m_size < n ? m_size : n;
  if (keep) memcpy(p, m_data, keep);
  freeBytes();
  m_data = p;
  m_owned = true;
  m_size = m_capacity = n;
  return true;
}

bool DynamicBcp::Buf::resize(unsigned n) {
  // Within the capacity the bytes stay where they are, so this is allowed however many references
  // there are.
  if (m_capacity >= n) {
    m_size = n;
    return true;
  }
  // Growing moves owned bytes, which records of other parsers may still
  // point into.
  if (m_owned && m_refCount > 1) {
    errorMsg("DynamicBcp::Buf: buffer {%p,%u} is referenced %d times; not grown to %u bytes\n",
             static_cast<void*>(m_data), m_size, m_refCount, n);
    return false;
  }
  // Growing past borrowed bytes makes an owned copy: the reference on the
  // source record is no longer needed.
  Buf* orig = m_orig;
  // setBuf clears m_orig even when it fails; the borrowed bytes are then still in use, so the link
  // is put back.
  if (!setBuf(n, nullptr, m_offset)) {
    m_orig = orig;
    return false;
  }
  // Comes after the copy, because giving up the last reference on the source record frees the
  // bytes that were copied from.
  if (orig) orig->release();
  return true;
}

int DynamicBcp::Buf::preserve() {
  if (m_refCount++ == -1) badRefCount();
  return m_refCount;
}

// The last release also gives back the reference on the source record, which may end that one in
// turn, and resets this record for reuse. The count is returned from a local because reset zeroes
// m_refCount.
int DynamicBcp::Buf::release() {
  int count = --m_refCount;
  if (count == 0) {
    Buf* orig = m_orig;
    m_orig = nullptr;
    if (orig) orig->release();
    reset();
  } else if (count < 0) {
    badRefCount();
    reset();
  }
  return count;
}

void DynamicBcp::Buf::badRefCount() const { errorMsg("DynamicBcp::Buf: ref=%d\n", m_refCount); }

// ---- DynamicBcpImpl -------------------------------------------------------------

class DynamicBcpImpl {
public:
  typedef DynamicBcp::Buf Buf;

  // noFreeWarning starts m_warned as true, so the missing-callback warning counts as already
  // given.
  DynamicBcpImpl(DynamicBcp& owner, char const* name, bool noFreeWarning)
      : m_owner(owner), m_name(name ? name : ""), m_warned(noFreeWarning) {}
  ~DynamicBcpImpl() { delete m_bufs; }

  Buf* alloc(unsigned size, unsigned char* data, unsigned long long offset);
  void garbageCollect();
  void enableGC() { m_gc = true; }
  void disableGC() { m_gc = false; }
  void warnMissingFreeCb() {
    m_warned = true;
    warningMsg("%s:DynamicBcp: private buffer w/ no callback for free\n", m_name.c_str());
  }
  unsigned size() const { return m_bufs ? m_bufs->size() : 0; }

  CircularVector<Buf>* m_bufs = nullptr;
  DynamicBcp& m_owner;
  std::string m_name;
  DynamicBcp::LowHook const* m_lowCb = nullptr;
  DynamicBcp::FreeHook const* m_freeCb = nullptr;
  bool m_warned;
  unsigned m_chunkSize = kDefaultChunk;
  bool m_gc = true;
  bool m_zeroFillWarned = false;
  unsigned long long m_allocs = 0;   // records ever appended
};

// Appends one record and its list entry, making the ring on first use. Collection runs before the
// pair index is taken, because it shifts m_pair and the list. With null data the record gets bytes
// of its own.
DynamicBcp::Buf* DynamicBcpImpl::alloc(unsigned size, unsigned char* data, unsigned long long offset) {
  if (!m_bufs)
    m_bufs = new CircularVector<Buf>(m_chunkSize);
  else
    garbageCollect();
  DynamicBcp& p = m_owner;
  bool started = p.m_pair != nullptr;
  unsigned index = p.getPairIndex();
  // Room in the list first, so that a failure leaves list and ring alike.
  if (!p.m_list.reserveSgl(m_bufs->size() + 1)) return nullptr;
  // m_pair points into the list's array, which may have moved while making room, so it is rebuilt
  // from the saved index.
  if (started) p.m_pair = p.m_list.array + index;
  Buf& b = m_bufs->append();
  if (b.getRefCount() != 0)
    errorMsg("%s:DynamicBcp: reused buffer {%p,%u} still referenced %d times\n", m_name.c_str(),
             static_cast<void*>(b.getBuf()), b.size(), b.getRefCount());
  // A reused slot still holds its former record; it is cleared before preserve takes the ring's
  // own reference, which garbageCollect or releaseAll gives back later.
  b.reset();
  b.preserve();
  b.setBuf(size, data, offset);
  ++m_allocs;
  p.m_list.count = m_bufs->size();
  p.m_list.array[p.m_list.count - 1] = simpleSgl_s{b.getBuf(), b.size()};
  // The first buffer makes the base start over on the new list; a later one only moves the end of
  // the stream, leaving the parse position alone.
  if (!started) {
    p.BitChunkParser::reset(false);
  } else {
    p.m_endOffset += b.size();
    if (kValidateDynamic && !within(p.m_ptr, p.m_pair->start, p.m_pair->end())) p.validate();
  }
  return &b;
}

// Releases consumed buffers from the front and stops at the first one that another record still
// refers to, since ring and list can only be cut at the front. With the current segment at index
// 3, segments 0 and 1 go, 2 and 3 stay, and the current one becomes index 1.
void DynamicBcpImpl::garbageCollect() {
  DynamicBcp& p = m_owner;
  if (!m_gc || !m_bufs || m_bufs->size() == 0 || !p.m_pair) return;
  unsigned k = p.getPairIndex();
  if (k < 2 || m_bufs->elemAt(0).getRefCount() >= 2) return;
  if (k >= 3) debugBkpt();
  unsigned released = 0;
  // Up to, not including, the segment just before the current one.
  while (released + 1 < k && m_bufs->size()) {
    Buf& b = m_bufs->elemAt(0);
    if (b.getRefCount() > 1) break;
    logIfFalse(b.getBuf() == p.m_list.array[released].start, "buf.getBuf() == pSglSrc->start", __FILE__,
               __LINE__);
    // The callback has to run before release, which wipes the address and size it needs. Without a
    // callback, the warning concerns only non-empty borrowed bytes that no source record accounts
    // for.
    if (m_freeCb)
      m_freeCb->callCb(b);
    else if (!m_warned && !b.isOwned() && !b.getOriginal() && b.size())
      warnMissingFreeCb();
    b.release();
    m_bufs->trimFront();
    ++released;
  }
  if (!released) return;
  simpleSglList_t& list = p.m_list;
  // The list moves down by as many entries as the ring lost, and m_pair with it, so equal indexes
  // keep naming the same buffer and m_pair the same segment.
  memmove(list.array, list.array + released, (list.count - released) * sizeof(simpleSgl_s));
  list.count -= released;
  p.m_pair -= released;
}

// ---- DynamicBcp -------------------------------------------------------------------

DynamicBcp::DynamicBcp(char const* name, bool noFreeWarning)
    : m_impl(new DynamicBcpImpl(*this, name, noFreeWarning)) {}

DynamicBcp::~DynamicBcp() {
  // References on other parsers' records go back as on reset, so that their
  // buffers are not kept until the source ends.
  releaseAll();
  delete m_impl;
}

char const* DynamicBcp::getName() const { return m_impl->m_name.c_str(); }
unsigned DynamicBcp::getBufCount() const { return m_impl->size(); }

void DynamicBcp::reloadSlow(unsigned n, bool pad) {
  // The refill precedes the base call so that the base already finds the new segment in the list.
  // If none arrives, the base deals with the end of the data itself.
  if (getUnparsedSegs() == 0) loadNextPair();
  BitChunkParser::reloadSlow(n, pad);
}

bool DynamicBcp::moveToNextPair() {
  if (getUnparsedSegs() == 0) {
    bool started = m_pair != nullptr;
    loadNextPair();
    // The first buffer of an empty parser is already current, at its start:
    // stepping on would pass over it.
    if (!started && m_pair && m_ptr != m_pend) return true;
  }
  return BitChunkParser::moveToNextPair();
}

void DynamicBcp::addZeroPad(unsigned n) {
  m_zeroPad += n;
  if (kValidateDynamic && !m_impl->m_lowCb && !m_impl->m_zeroFillWarned) {
    m_impl->m_zeroFillWarned = true;
    warningMsg("Warning: %s:dbcp: zero fill\n", getName());
  }
}

void DynamicBcp::validate() {
  unsigned nAlloc = m_impl->size();
  if (m_list.count != nAlloc)
    errorMsg("DynamicBcp: nSgl(%d) != nAlloc(%d)\n", static_cast<int>(m_list.count), static_cast<int>(nAlloc));
  // Stops at the shorter of the two, so that differing counts are reported without reading past
  // either.
  unsigned n = m_list.count < nAlloc ? m_list.count : nAlloc;
  for (unsigned i = 0; i < n; ++i) {
    Buf const& b = m_impl->m_bufs->elemAt(i);
    simpleSgl_s const& s = m_list.array[i];
    if (b.getBuf() != s.start || b.size() != s.length)
      errorMsg("DynamicBcp: sgl[%d] {%p,%d} != {0x%p,%d}\n", static_cast<int>(i), static_cast<void*>(b.getBuf()),
               static_cast<int>(b.size()), static_cast<void*>(s.start), static_cast<int>(s.length));
    Buf const* o = b.getOriginal();
    if (o && !(within(b.getBuf(), o->getBuf(), o->getBufEnd()) && within(b.getBufEnd(), o->getBuf(), o->getBufEnd())))
      errorMsg("DynamicBcp: sgl[%d]={%p,%d} oob wrt orig={%p,%d}\n", static_cast<int>(i),
               static_cast<void*>(b.getBuf()), static_cast<int>(b.size()), static_cast<void*>(o->getBuf()),
               static_cast<int>(o->size()));
  }
  BitChunkParser::validate();
}

// Adds a piece of src without copying it. If the piece lies inside a record of src, the new record
// refers to that one, which keeps it from being collected or grown there, and the file offset
// follows: a piece 20 bytes into a record at offset 1000 gets 1020. Otherwise the bytes are
// borrowed with no reference, and they must stay in place as long as this parser uses them.
void DynamicBcp::appendFrom(BitChunkParser& src, unsigned srcIndex, simpleSgl_s const& piece) {
  if (piece.length > UINT_MAX) {
    errorMsg("%s:DynamicBcp::appendFrom: piece of %llu bytes is too large\n", getName(),
             static_cast<unsigned long long>(piece.length));
    return;
  }
  unsigned len = static_cast<unsigned>(piece.length);
  Buf* orig = nullptr;
  unsigned long long offset;
  DynamicBcp* dsrc = dynamic_cast<DynamicBcp*>(&src);
  if (dsrc && srcIndex < dsrc->m_impl->size()) {
    Buf& o = dsrc->m_impl->m_bufs->elemAt(srcIndex);
    if (within(piece.start, o.getBuf(), o.getBufEnd()) && within(piece.start + len, o.getBuf(), o.getBufEnd()))
      orig = &o;
  }
  if (orig)
    offset = orig->getOffset() + static_cast<unsigned long long>(piece.start - orig->getBuf());
  else
    offset = static_cast<unsigned long long>(src.getSegFileOffset(0, true));   // the piece starts there
  Buf* b = m_impl->alloc(len, piece.start, offset);
  if (b && orig) {
    b->setOriginal(orig);
    orig->preserve();
  }
}

// Rewinds to the oldest segment held, so that stream offsets go on from it,
// then releases every record, front first, and empties the list.
void DynamicBcp::releaseAll() {
  if (m_pair) BitChunkParser::reset(false);
  CircularVector<Buf>* bufs = m_impl->m_bufs;
  while (bufs && bufs->size()) {
    Buf& b = bufs->elemAt(0);
    // Read before the release, because the last one clears both and the message below needs them.
    unsigned char* data = b.getBuf();
    unsigned size = b.size();
    int left = b.release();
    if (left > 0)
      errorMsg("%s:DynamicBcp: buffer {%p,%u} still referenced %d times when released\n", getName(),
               static_cast<void*>(data), size, left);
    bufs->trimFront();
  }
  m_list.count = 0;
  m_pair = nullptr;
  m_ptr = m_pend = nullptr;
  m_cache = 0;
  m_cacheSize = m_zeroPad = 0;
  m_endOffset = m_segOffset;
}

// Treats the segments as one contiguous file from 0: lengths 10, 20 and 5 get offsets 0, 10 and
// 30. A segment that is too large or cannot be added ends the loop, and the earlier ones stay. A
// null list just empties the parser.
void DynamicBcp::setList(unsigned n, simpleSgl_s* list) {
  releaseAll();
  unsigned long long offset = 0;
  for (unsigned i = 0; list && i < n; ++i) {
    if (list[i].length > UINT_MAX) {
      errorMsg("%s:DynamicBcp::setList: segment %u of %llu bytes is too large\n", getName(), i,
               static_cast<unsigned long long>(list[i].length));
      break;
    }
    unsigned len = static_cast<unsigned>(list[i].length);
    if (!m_impl->alloc(len, list[i].start, offset)) break;
    offset += len;
  }
}

bool DynamicBcp::reserveInputBytes(unsigned n) {
  unsigned idle = 0;
  for (unsigned have = getUnparsedBytes(); have < n;) {
    if (!loadNextPair()) return false;
    unsigned now = getUnparsedBytes();
    // loadNextPair gives up on callbacks that add no buffer; this count catches those that add
    // only empty ones. Progress sets it back to 0.
    if (now == have && ++idle >= kMaxIdleRefills) {
      errorMsg("%s:DynamicBcp: refills add no bytes\n", getName());
      return false;
    }
    if (now != have) idle = 0;
    have = now;
  }
  return true;
}

void DynamicBcp::reset(bool load) {
  setList(0, nullptr);
  m_ptr = m_pend = nullptr;
  m_cache = 0;
  m_cacheSize = m_zeroPad = 0;
  // setList alone lets stream offsets carry on from the rewound position; here they start again at
  // 0.
  m_segOffset = m_endOffset = 0;
  if (load) reload(32, true);
}

// Computes the offset from the records, so buffers may come from unrelated places in the file: 10
// bytes into a record at offset 4096 gives 4106. For i > 0 it is the start of that later segment,
// and an index past the last gives the end of the last buffer.
long long DynamicBcp::getSegFileOffset(unsigned i, bool quiet) const {
  unsigned nBufs = m_impl->size();
  if (nBufs == 0 || !m_pair) return 0;
  // Where skipEmptySegment would leave the parser.
  simpleSgl_s const* pair = m_pair;
  simpleSgl_s const* last = lastPair();
  unsigned char const* ptr = m_ptr;
  unsigned char const* pend = m_pend;
  // Steps over used-up and empty segments on local copies, so the query does not move the parser.
  while (ptr == pend && pair < last) {
    ++pair;
    ptr = pair->start;
    pend = pair->start + pair->length;
  }
  unsigned long long idx = static_cast<unsigned long long>(pair - m_list.array) + i;
  if (idx >= nBufs || idx >= m_list.count) {
    Buf const& b = m_impl->m_bufs->elemAt(nBufs - 1);
    return static_cast<long long>(b.getOffset() + b.size());
  }
  Buf const& b = m_impl->m_bufs->elemAt(static_cast<unsigned>(idx));
  if (i > 0) return static_cast<long long>(b.getOffset());
  // The offset is that of m_ptr, which is ahead of the parsed bits by whatever the cache holds;
  // from 8 bits on that is a whole byte or more.
  if (!quiet && m_cacheSize > 7) warningMsg("DynamicBcp::getSegFileOffset(0): w/ %d cache bits\n", m_cacheSize);
  return static_cast<long long>(b.getOffset() + static_cast<unsigned long long>(ptr - b.getBuf()));
}

long long DynamicBcp::getSegStreamOffset(unsigned i, bool quiet) const {
  return BitChunkParser::getSegFileOffset(i, quiet);
}

void DynamicBcp::garbageCollect() { m_impl->garbageCollect(); }

DynamicBcp::Buf* DynamicBcp::allocBuf(unsigned size, unsigned char* data, unsigned long long offset) {
  return m_impl->alloc(size, data, offset);
}

// Resizes a buffer and keeps the parser consistent with it. The stream end shifts by the
// difference in each case; a buffer before the current one also shifts m_segOffset, while the
// current one needs its parse pointers rebuilt.
void DynamicBcp::setSize(Buf& b, unsigned n) {
  unsigned v = m_impl->m_bufs ? m_impl->m_bufs->getIndex(b) : UINT_MAX;
  if (v == UINT_MAX || v >= m_list.count) {
    errorMsg("%s:DynamicBcp::setSize: buffer %p is not one of its own\n", getName(), static_cast<void*>(&b));
    return;
  }
  unsigned char* oldData = b.getBuf();
  unsigned oldSize = b.size();
  bool current = m_pair && v == getPairIndex();
  // Taken as an offset before the resize, which may move the bytes.
  size_t ptrOff = current ? static_cast<size_t>(m_ptr - oldData) : 0;
  if (!b.resize(n)) return;
  m_endOffset += static_cast<long long>(n) - static_cast<long long>(oldSize);
  if (current) {
    // The parse pointer follows the bytes; bytes cached from beyond the new
    // end go back out of the cache, newest first.
    m_ptr = b.getBuf() + ptrOff;
    m_pend = b.getBufEnd();
    if (m_ptr > m_pend) {
      dropCachedZeroPad();
      // Zero padding was dropped first so that real bytes are the newest in the cache. Cutting 3
      // bytes with 4 cached gives back = 3: the cache shifts right by 24 and keeps 8 bits. A shift
      // by 64 is undefined for a 64-bit value, hence the separate case for 8 bytes.
      size_t excess = static_cast<size_t>(m_ptr - m_pend);
      unsigned cached = dataCacheBits() / 8;
      unsigned back = excess < cached ? static_cast<unsigned>(excess) : cached;
      m_cache = back >= 8 ? 0 : m_cache >> (8 * back);
      m_cacheSize -= 8 * back;
      m_ptr = m_pend;
    }
  } else if (m_pair && v < getPairIndex()) {
    m_segOffset += static_cast<long long>(n) - static_cast<long long>(oldSize);
  }
  m_list.array[v] = simpleSgl_s{b.getBuf(), b.size()};
}

bool DynamicBcp::loadNextPair() {
  if (!m_impl->m_lowCb) return false;
  for (unsigned attempt = 0; attempt < kMaxIdleRefills; ++attempt) {
    unsigned long long before = m_impl->m_allocs;
    bool more = m_impl->m_lowCb->callCb(*this);
    // Success is judged by the running count, not by size(): alloc may collect one old buffer
    // while adding a new one, leaving the size unchanged.
    if (m_impl->m_allocs != before) return true;
    if (!more) return false;
  }
  errorMsg("%s:DynamicBcp: low-water callback adds no buffer\n", getName());
  return false;
}

// Only the address is kept, here and in setFreeCb, so the hook must live as long as the parser may
// call it.
void DynamicBcp::setLowCb(LowHook const& h) { m_impl->m_lowCb = &h; }
void DynamicBcp::setFreeCb(FreeHook const& h) { m_impl->m_freeCb = &h; }
void DynamicBcp::enableGC() { m_impl->enableGC(); }
void DynamicBcp::disableGC() { m_impl->disableGC(); }

bool DynamicBcp::setChunkSize(unsigned n) {
  // The ring fixes its chunk size when the first buffer creates it, so later changes are refused.
  // The ring rounds up to a power of two: 100 gives 128 records.
  if (m_impl->m_bufs) return false;
  if (n > kMaxChunk) {
    errorMsg("%s:DynamicBcp::setChunkSize(%u): at most %u records per chunk\n", getName(), n, kMaxChunk);
    return false;
  }
  m_impl->m_chunkSize = n;
  return true;
}
