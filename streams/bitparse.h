// Bit reader over a byte stream that lies in pieces.
//
// BitChunkParser reads a list of scatter-gather segments (simpleSgl_s) as
// one stream of bits, most significant bit first, through a 64-bit cache:
// the common reload is one unaligned big-endian load wherever the parse
// pointer stands (64 bits for decode, 32 for nextBits), and the slow path,
// taken only near a segment's end, loads single bytes. Reading past the end is no error: zero bits are delivered
// and counted as zero fill.
//
// Besides bits it hands out raw runs of the current segment for fast
// scanning (getSegment/discard), moves bytes to another parser by reference
// (extract), copies them out (extractTo), and reports the stream and file
// offsets of any bit. Derived parsers that own and refill their input
// override the virtual operations; the fields are theirs to use.
//
// Also here: simpleSglList_t, the growable segment array the parser keeps;
// BitCache, a look-ahead of up to 32 bits taken from a parser; and
// BitOffsetInfo, a bit position with its text forms for bit-level dumps.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/bitset.h"
#include "foundation/simplesgl.h"
#include "streams/obuf.h"

// A segment array that borrows the caller's elements or owns its own.
struct simpleSglList_t {
  enum Ownership { kNone = 0, kOwned = 1, kBorrowed = 2 };

  int ownership = kBorrowed;
  unsigned allocated = 0;
  unsigned count = 0;
  simpleSgl_s* array = nullptr;

  simpleSglList_t() { set(0, nullptr); }
  simpleSglList_t(unsigned n, simpleSgl_s* a) { set(n, a); }
  explicit simpleSglList_t(vendrix_OBUF* b) { set(b); }
  ~simpleSglList_t() { release(); }
  simpleSglList_t(const simpleSglList_t&) = delete;
  simpleSglList_t& operator=(const simpleSglList_t&) = delete;

  // One element per address-contiguous run of the descriptor; false (and an
  // empty list) when the descriptor has no runs or cannot be translated.
  bool set(vendrix_OBUF* b);
  // Borrows the caller's n elements.
  void set(unsigned n, simpleSgl_s* a);
  // Room for n elements: an owned array of the next power of two above n,
  // keeping the elements in use. False when n is too large.
  bool reserveSgl(unsigned n);
  // reserveSgl(n), then n elements in use.
  bool allocSgl(unsigned n);
  unsigned nAllocated() const { return allocated; }

  // Wrapping 32-bit sum over bytes [start, start + len) of e (len 0: to its
  // end): whole 4-byte groups as little-endian words, then the 1 to 3 bytes
  // left as one little-endian partial word.
  static uint32_t getChecksum(const simpleSgl_s& e, unsigned start, unsigned len);
  // The element checksums over the window [start, start + len) of the list
  // (len 0: to its end).
  uint32_t getChecksum(unsigned start, unsigned len) const;

private:
  void release();
};

class BitChunkParser {
public:
  BitChunkParser();
  // Borrows the caller's n segments and loads the cache.
  BitChunkParser(unsigned n, simpleSgl_s* a);
  BitChunkParser(const BitChunkParser&) = delete;
  BitChunkParser& operator=(const BitChunkParser&) = delete;

  // ---- Overridable operations ----
  // Fills the cache byte by byte across segments; with pad, zero bytes past
  // the end of the data.
  virtual void reloadSlow(unsigned n, bool pad);
  // Steps to the next non-empty segment; false at the end of the data.
  virtual bool moveToNextPair();
  // Counts zero fill (8 bits per call).
  virtual void addZeroPad(unsigned n);
  // Reports each broken invariant; changes nothing.
  virtual void validate();
  // Appends piece as the new last segment (src and srcIndex are for
  // derived parsers that track where the bytes came from).
  virtual void appendFrom(BitChunkParser& src, unsigned srcIndex, const simpleSgl_s& piece);
  virtual ~BitChunkParser();
  // Borrows the caller's segments, clears all state and loads the cache.
  virtual void setList(unsigned n, simpleSgl_s* a);
  // Whether at least n bytes are unparsed.
  virtual bool reserveInputBytes(unsigned n);
  // Back to the first segment; with load, the cache is filled at once.
  virtual void reset(bool load);
  // Relabels offsets so that the next unread byte has stream offset off.
  virtual bool setStreamOffset(unsigned long long off);
  // i = 0: file offset of the parse pointer; i > 0: of the first byte of the
  // i-th segment after the current one.
  virtual long long getSegFileOffset(unsigned i, bool quiet) const;
  virtual long long getSegStreamOffset(unsigned i, bool quiet) const;
  // Forgets spent segments, keeping 8 before the current one.
  virtual void garbageCollect();
  // Moves n bytes of src into this parser by reference; returns the bytes moved.
  virtual unsigned extract(BitChunkParser& src, unsigned n);
  // Copies n bytes out and consumes them; returns the bytes copied.
  virtual unsigned extractTo(unsigned char* dst, unsigned n);
  // Skips n bytes; returns the bytes skipped.
  virtual unsigned discard(unsigned n);

  // ---- Reading ----
  // The next n bits (0 to 32), most significant first.
  // A field the cache cannot serve tops the cache up to 56 to 63 bits with
  // one unaligned big-endian 64-bit load, taking as many whole bytes as fit,
  // and is taken straight from the cache just made. Refilling to well over
  // 32 bits leaves most fields of widths that vary from call to call served
  // from the cache without a reload, so the reload's branch is taken less
  // often and is easier to predict. The bits of the last field read stay in
  // the cache (at most 63 bits before it), so they can be pushed back. The
  // last 7 bytes of a segment go to decodeSlow, out of line, so that the
  // loop a caller runs holds only the common steps.
  unsigned decode(unsigned n) {
    if (__builtin_expect(n - 1 > 31, 0)) return n ? tooManyBits(n) : 0;
    unsigned const mask = kLowBits[n];
    unsigned c = m_cacheSize;
    uint64_t cache = m_cache;
    if (__builtin_expect(c < n, 0)) {
      unsigned char* p = m_ptr;
      // Compared as a distance: an empty parser holds no bytes and null
      // pointers, which admit no offset.
      if (__builtin_expect(m_pend - p < 8, 0)) return decodeSlow(n);
      uint64_t w;
      __builtin_memcpy(&w, p, 8);
      // c < n <= 32: 4 to 7 whole bytes, so that 56 + (c & 7) bits (c | 56)
      // are cached.
      unsigned const in = ~c & 56;
      cache = shiftIn(cache, __builtin_bswap64(w), in);
      m_cache = cache;
      m_ptr = p + (in >> 3);
      c |= 56;
    }
    c -= n;
    m_cacheSize = c;
    return static_cast<unsigned>(cache >> c) & mask;
  }
  unsigned decodeBit() {
    if (m_cacheSize == 0) reload(1, true);
    --m_cacheSize;
    return static_cast<unsigned>(m_cache >> m_cacheSize) & 1u;
  }
  unsigned decodeByte() {
    if (m_cacheSize < 8) reloadSlow(8, true);
    m_cacheSize -= 8;
    return static_cast<unsigned>(m_cache >> m_cacheSize) & 0xFFu;
  }
  // The next n bits without consuming them.
  unsigned nextBits(unsigned n) {
    if (__builtin_expect(n > 32, 0)) return tooManyBits(n);
    if (n == 0) return 0;
    if (m_cacheSize < n) reload(n, true);
    return static_cast<unsigned>(m_cache >> (m_cacheSize - n)) & bitmask(n);
  }
  // Called only with fewer than n <= 32 bits cached: one big-endian 32-bit
  // load wherever the parse pointer stands (so at most 63 bits are cached);
  // the slow path only within a segment's last 3 bytes.
  void reload(unsigned n, bool pad) {
    if (__builtin_expect(reinterpret_cast<uintptr_t>(m_ptr) + 4 <= reinterpret_cast<uintptr_t>(m_pend), 1)) {
      uint32_t w;
      __builtin_memcpy(&w, m_ptr, 4);
      m_cache = (m_cache << 32) | __builtin_bswap32(w);
      m_cacheSize += 32;
      m_ptr += 4;
    } else {
      reloadSlow(n, pad);
    }
  }
  // kLowBits[n]: the n lowest bits set, n from 0 to 32. One load from a
  // table in the first level cache costs less than making the mask with a
  // variable shift (three micro-ops on x86-64 without BMI2), and a width
  // that stays the same from call to call still has its mask kept out of
  // the caller's loop.
  static constexpr uint32_t kLowBits[33] = {
      0x00000000u, 0x00000001u, 0x00000003u, 0x00000007u, 0x0000000Fu, 0x0000001Fu,
      0x0000003Fu, 0x0000007Fu, 0x000000FFu, 0x000001FFu, 0x000003FFu, 0x000007FFu,
      0x00000FFFu, 0x00001FFFu, 0x00003FFFu, 0x00007FFFu, 0x0000FFFFu, 0x0001FFFFu,
      0x0003FFFFu, 0x0007FFFFu, 0x000FFFFFu, 0x001FFFFFu, 0x003FFFFFu, 0x007FFFFFu,
      0x00FFFFFFu, 0x01FFFFFFu, 0x03FFFFFFu, 0x07FFFFFFu, 0x0FFFFFFFu, 0x1FFFFFFFu,
      0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu,
  };
  // (cache << n) | the top n bits of next, n from 0 to 63: one double
  // shift on x86-64 (4 micro-ops) where the compiler would otherwise make
  // two variable shifts and an or of it.
  static uint64_t shiftIn(uint64_t cache, uint64_t next, unsigned n) {
#if defined(__x86_64__)
    __asm__("shldq %%cl, %1, %0" : "+r"(cache) : "r"(next), "c"(n) : "cc");
    return cache;
#else
    return n ? (cache << n) | (next >> (64 - n)) : cache;
#endif
  }
  // Drops the unread bits of a partly read byte.
  void alignByte() { m_cacheSize &= ~7u; }

  // ---- Pushing back ----
  // Gives back n bits just read (at most 64 in the cache).
  void pushBackCacheBits(unsigned n);
  // Returns the cached whole bytes to the stream and empties the cache; the
  // parse pointer is then at the first unread whole byte.
  void pushBackCache();
  // Moves the read position back n bytes, into earlier segments as needed.
  bool pushBackBytes(unsigned n);

  // ---- Segments ----
  // At the end of the current segment, moves to the next non-empty one.
  void skipEmptySegment();
  // i = 0: the unread rest of the current segment; i > 0: the i-th segment
  // after it; length 0 when there is none.
  simpleSgl_s getSegment(unsigned i, bool quiet = false);
  // The unread rest of the current segment and every later one (cached bits
  // not included); owned by the parser, valid until the next call.
  const simpleSglList_t& getUnparsedList();
  unsigned getUnparsedSegs() const;
  unsigned getUnparsedBytes() const;
  unsigned getUnparsedIndex(unsigned i) const;
  unsigned getPairIndex() const;

  // ---- Positions ----
  unsigned getCacheSize() const { return m_cacheSize; }
  unsigned getZeroPad() const { return m_zeroPad; }
  unsigned getRightBitOffset() const { return m_cacheSize & 7; }
  // Bit position (0 = most significant) of the first of n bits just read.
  unsigned getLeftBitOffset(unsigned n) const { return (0u - n - m_cacheSize) & 7; }
  // Offset of the byte holding the first of the n bits just read (n = 0:
  // the next unread bit). Zero fill counts as bytes after the end.
  long long getFileOffset(unsigned n) const;
  long long getStreamOffset(unsigned n) const;

  static unsigned swap(unsigned v) { return __builtin_bswap32(v); }
  unsigned char* fixBadPointer(unsigned char* p);
  // Prints a debugging line for a field of n bits just decoded.
  void show(unsigned value, unsigned n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

protected:
  unsigned tooManyBits(unsigned n);
  // decode(n) when fewer than n bits are cached and fewer than 8 bytes are
  // left in the segment: one 32-bit load while 4 bytes are left, else
  // single bytes.
  unsigned decodeSlow(unsigned n);
  void badPushBack(unsigned n);
  // Cached bits that hold data (not zero fill).
  unsigned dataCacheBits() const {
    return m_cacheSize > m_zeroPad ? m_cacheSize - m_zeroPad : 0;
  }
  void dropCachedZeroPad();
  // Passes n bytes after returning the cache to the stream, copying them to
  // dst unless it is null; returns the bytes passed.
  unsigned consumeBytes(unsigned char* dst, unsigned n);
  simpleSgl_s* lastPair() const { return m_list.array + m_list.count - 1; }

  simpleSglList_t m_list;
  simpleSgl_s* m_pair = nullptr;
  unsigned char* m_ptr = nullptr;
  unsigned char* m_pend = nullptr;
  uint64_t m_cache = 0;
  unsigned m_cacheSize = 0;
  unsigned m_zeroPad = 0;
  long long m_segOffset = 0;
  long long m_endOffset = 0;
  simpleSglList_t m_unparsed;
};

// Up to 32 bits taken ahead from a parser.
class BitCache {
public:
  BitCache(BitChunkParser& p, unsigned n) : m_parser(p) { fill(n); }

  void fill(unsigned n) {
    if (n > 32) { badFill(n); n = 32; }
    m_value = m_parser.decode(n);
    m_size = n;
  }
  // The bits not yet taken are given back to the parser and read again
  // with the new ones in one field: the parser keeps only the last field's
  // bits for pushing back, so the bits this cache holds must always come
  // from one decode.
  void refill(unsigned n) {
    if (m_size >= n) return;
    if (n > 32) { badFill(n); return; }
    m_parser.pushBackCacheBits(m_size);
    m_value = m_parser.decode(n);
    m_size = n;
  }
  unsigned decode(unsigned n) {
    if (n > m_size) { underflow(n); n = m_size; }
    m_size -= n;
    return static_cast<unsigned>(static_cast<uint64_t>(m_value) >> m_size) & bitmask(n);
  }
  unsigned decodeBit() { return decode(1); }
  unsigned nextBits(unsigned n) const {
    if (n > m_size) n = m_size;
    return static_cast<unsigned>(static_cast<uint64_t>(m_value) >> (m_size - n)) & bitmask(n);
  }
  unsigned getCacheSize() const { return static_cast<int>(m_size) > 0 ? m_size : 0; }
  long long getFileOffset(unsigned n) const { return m_parser.getFileOffset(n + m_size); }
  unsigned getLeftBitOffset(unsigned n) const {
    return (0u - n - m_size - m_parser.getCacheSize()) & 7;
  }
  unsigned getRightBitOffset() const { return (m_parser.getCacheSize() + m_size) & 7; }
  void show(unsigned value, unsigned n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

  void underflow(unsigned n) const;
  void badPushBack(unsigned n) const;
  void badFill(unsigned n) const;

private:
  BitChunkParser& m_parser;
  uint32_t m_value = 0;
  unsigned m_size = 0;
};

// Keeps the cache's operations in a static link.
unsigned forceBitCacheLink(BitCache& c);

// A bit position: byte offset * 8 + bit (0 = most significant).
class BitOffsetInfo {
public:
  explicit BitOffsetInfo(unsigned long long bitOffset = 0) : m_bitOffset(bitOffset) {}

  // "%4lld+%d: " with the byte offset and the bit; buf holds at least 64 bytes.
  char* getAddr(char* buf) const;
  AutoPtr<char> getAddr() const;
  // The low n bits of value (n up to 32) as '0'/'1' digits in groups of 4;
  // with pad, blanks fill it to the width of 16 bits. buf holds at least 40.
  static char* getValue(char* buf, unsigned value, unsigned n, bool pad);
  static AutoPtr<char> getValue(unsigned value, unsigned n, bool pad);
  unsigned getRightBitOffset(unsigned n) const {
    return static_cast<unsigned>(0 - m_bitOffset - n) & 7;
  }
  AutoPtr<char> getAddrValue(unsigned value, unsigned n) const;

private:
  unsigned long long m_bitOffset;
};
