// Bit writers and a flat bit reader, most significant bit first, through a
// 64-bit cache that touches memory only when it is full (one aligned 8-byte
// big-endian store where possible).
//
// BitChunkEncoder writes into a chain of DataChunk blocks that grows as
// needed (32768-byte chunks by default, recycled through a free list);
// getList hands the finished chain out, each chunk trimmed to the bytes
// written. BitEncoder and BitDecoder work over one caller buffer.
#pragma once

#include <cstdint>

#include "foundation/bitset.h"
#include "streams/bitparse.h"
#include "streams/datachunk.h"

class BitChunkEncoder {
public:
  static const unsigned kDefaultChunkSize = 32768;

  // With n not 0, buf (borrowed) is the first chunk.
  BitChunkEncoder(unsigned char* buf = nullptr, unsigned n = 0);
  ~BitChunkEncoder();
  BitChunkEncoder(const BitChunkEncoder&) = delete;
  BitChunkEncoder& operator=(const BitChunkEncoder&) = delete;

  // Size of the chunks allocated from now on (0 is refused).
  void setChunkSize(unsigned n);

  // Appends the low n bits (0 to 32) of v.
  void encode(unsigned n, unsigned v) {
    if (__builtin_expect(n > 32, 0)) { tooManyBits(n); return; }
    if (n + m_cacheSize <= 64) encodeFast(n, v);
    else encodeSlow(n, v);
  }
  void encodeFast(unsigned n, unsigned v) {
    m_cache = n == 0 ? m_cache : (m_cache << n) | (v & bitmask(n));
    m_cacheSize += n;
  }
  void encodeBit(bool b) {
    if (m_cacheSize + 1 < 64) {
      m_cache = (m_cache << 1) | (b ? 1u : 0u);
      ++m_cacheSize;
    } else {
      encodeSlow(1, b ? 1u : 0u);
    }
  }
  // Spills pending whole bytes to memory.
  void encodeSlow(unsigned n, unsigned v);
  // Zero bits up to the next byte boundary.
  void alignByte() { encode((0u - m_cacheSize) & 7, 0); }
  // Every pending byte reaches memory.
  void flush();
  void fillZero(unsigned n);
  unsigned getRightBitOffset() const { return m_cacheSize & 7; }
  // The output offset reached after n more bits, in whole bytes (0 before
  // the first write).
  unsigned long long getFileOffset(unsigned n) const;
  // Ends the output: the current chunk is trimmed and later chunks recycled.
  void setEof();
  // The finished chain, owned by the caller (deleted from its head); the
  // encoder starts again from an empty chain.
  DataChunk* getList();
  // Links chunks that reference the next n unread bytes of p (not copied,
  // p not advanced) after what was written; later output follows them.
  void copyByReference(BitChunkParser& p, unsigned n);

  static unsigned swap(unsigned v) { return __builtin_bswap32(v); }

private:
  void tooManyBits(unsigned n);
  void allocChunk(unsigned char* buf, unsigned n);
  void allocChunk();
  void linkChunk(DataChunk* c);
  bool moveToNextChunk();
  void freeList(DataChunk* c);
  bool storeByte(unsigned char b);

  DataChunk* m_head = nullptr;
  DataChunk* m_current = nullptr;
  DataChunk* m_tail = nullptr;
  DataChunk* m_free = nullptr;
  unsigned char* m_wp = nullptr;
  unsigned char* m_wend = nullptr;
  uint64_t m_cache = 0;
  unsigned m_cacheSize = 0;
  unsigned long long m_outOffset = 0;
  unsigned m_chunkSize = kDefaultChunkSize;
};

// Bit writer over one caller buffer. Stores past the end of the buffer are
// refused: the bytes are dropped, counted (nOverflow) and reported once.
class BitEncoder {
public:
  BitEncoder(unsigned char* buf, unsigned n);
  virtual ~BitEncoder() {}

  unsigned char* getBufferStart() const { return m_start; }
  unsigned nOccupied() const { return m_occupied; }
  unsigned getOffset() const { return m_offset; }
  unsigned char* ptrBegin() const { return m_start + m_offset; }
  unsigned spaceAvailable() const { return m_occupied < m_capacity ? m_capacity - m_occupied : 0; }
  bool isByteAligned() const { return (m_cacheSize & 7) == 0; }
  // Bytes refused because they would have passed the end of the buffer.
  unsigned nOverflow() const { return m_overflow; }
  void reset();

  void encode(unsigned n, unsigned v) {
    if (__builtin_expect(n > 32, 0)) { tooManyBits(n); return; }
    if (n + m_cacheSize <= 64) encodeFast(n, v);
    else encodeSlow(n, v);
  }
  void encode(unsigned char v) { encode(8, v); }
  void encode(unsigned v) { encode(32, v); }
  void encodeFast(unsigned n, unsigned v) {
    m_cache = n == 0 ? m_cache : (m_cache << n) | (v & bitmask(n));
    m_cacheSize += n;
  }
  void encodeSlow(unsigned n, unsigned v);
  void alignByte() { encode((0u - m_cacheSize) & 7, 0); }
  void flush();
  // Declares n more bytes written; false when fewer than n are free.
  bool addOccupied(unsigned n);
  bool seekForward(unsigned n);
  // Moves the write position back to pos (not beyond the current one).
  bool seekToPos(unsigned pos);
  // n bytes (n copies of v) at the write position; false and nothing
  // written when they do not fit.
  bool copyBlock(const unsigned char* src, unsigned n);
  bool setBlock(unsigned char v, unsigned n);

  static unsigned swap(unsigned v) { return __builtin_bswap32(v); }

protected:
  void tooManyBits(unsigned n);
  void storeByte(unsigned char b);

  unsigned char* m_start;
  unsigned m_capacity;
  unsigned char* m_end;
  unsigned m_occupied = 0;
  unsigned m_offset = 0;
  uint64_t m_cache = 0;
  unsigned m_cacheSize = 0;
  unsigned m_overflow = 0;
};

// Bit reader over one caller buffer, of which the owner declares the first
// bytes valid (addOccupied). Reads past them give zero bits, counted.
class BitDecoder {
public:
  BitDecoder(unsigned char* buf, unsigned n);
  virtual ~BitDecoder() {}

  unsigned long long spaceAvailable() const { return m_capacity - m_occupied; }
  bool addOccupied(unsigned n);
  unsigned long long nOccupied() const { return m_occupied; }
  unsigned long long getOffset() const { return m_offset; }
  uint64_t getCache() const { return m_cache; }
  unsigned getCacheSize() const { return m_cacheSize; }
  unsigned char* ptrBegin() const { return m_start + m_offset; }

  unsigned decode(unsigned n) {
    if (__builtin_expect(n > 32, 0)) return tooManyBits(n);
    if (n == 0) return 0;
    if (m_cacheSize < n) reloadSlow(n);
    m_cacheSize -= n;
    return static_cast<unsigned>(m_cache >> m_cacheSize) & bitmask(n);
  }
  unsigned decodeBit() { return decode(1); }
  unsigned decodeUint8() { return decode(8); }
  static unsigned bitmask(unsigned n) { return n == 0 ? 0 : 0xFFFFFFFFu >> (32 - n); }
  void reloadSlow(unsigned n);
  void alignByte() { m_cacheSize &= ~7u; }
  void pushBackCacheBits(unsigned n) { m_cacheSize = m_cacheSize + n <= 64 ? m_cacheSize + n : 0; }
  bool pushBackBytes(unsigned n);
  void pushBackCache();
  bool skipCacheBits(unsigned n);
  bool skipBytes(unsigned long long n);
  unsigned getUnparsedBitsInCache() const {
    return m_cacheSize > m_zeroPad ? m_cacheSize - m_zeroPad : 0;
  }
  unsigned long long getUnparsedBytes() const {
    return m_occupied > m_offset ? m_occupied - m_offset : 0;
  }
  unsigned long long getUnparsedBits() const {
    return getUnparsedBitsInCache() + 8 * getUnparsedBytes();
  }
  bool hasAvailableBytes(unsigned n) const;
  // Buffer offset of the byte holding the first of the n bits just read.
  // Zero fill counts as bytes after the valid data.
  unsigned long long getStreamOffset(unsigned n) const {
    return m_offset + m_zeroPad / 8 - (n + m_cacheSize + 7) / 8;
  }
  void addZeroPad(unsigned n) { m_zeroPad += n; }
  unsigned getZeroPad() const { return m_zeroPad; }
  void reset();

protected:
  unsigned tooManyBits(unsigned n);

  unsigned char* m_start;
  unsigned long long m_capacity;
  unsigned char* m_endBound;
  unsigned long long m_occupied = 0;
  uint64_t m_cache = 0;
  unsigned m_cacheSize = 0;
  unsigned m_zeroPad = 0;
  unsigned long long m_offset = 0;
  unsigned long long m_offsetLimit;
};
