/*
 * Packs values of up to 32 bits, most significant bit first, into byte buffers and reads them
 * back. The encoders collect bits at the low end of a 64-bit cache, m_cacheSize of them pending,
 * and encodeSlow moves whole bytes from there to memory. BitChunkEncoder gets further chunks
 * through moveToNextChunk, while BitEncoder keeps to its one buffer and counts what does not fit.
 * Pending bits are not in memory until flush, which setEof, fillZero and the seeks therefore run
 * first. BitDecoder fills its cache in reloadSlow, with zero bits once the declared bytes run out.
 */
#include "streams/bitcoder.h"

#include <cstring>

#include "foundation/messages.h"

namespace {
inline bool isAligned4(const unsigned char* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// The 64-bit cache as two big-endian 32-bit words.
inline void storeCache8(unsigned char* p, uint64_t cache) {
  uint32_t hi = __builtin_bswap32(static_cast<uint32_t>(cache >> 32));
  uint32_t lo = __builtin_bswap32(static_cast<uint32_t>(cache));
  memcpy(p, &hi, 4);
  memcpy(p + 4, &lo, 4);
}
}  // namespace

// ---- BitChunkEncoder ----------------------------------------------------------

BitChunkEncoder::BitChunkEncoder(unsigned char* buf, unsigned n) {
  if (n != 0 && buf) allocChunk(buf, n);
}

BitChunkEncoder::~BitChunkEncoder() {
  if (m_cacheSize) flush();
  delete m_head;
  delete m_free;
}

void BitChunkEncoder::tooManyBits(unsigned n) {
  errorMsg("BitChunkEncoder::encode: %u bits given, 32 at most\n", n);
}

void BitChunkEncoder::setChunkSize(unsigned n) {
  if (n == 0) {
    errorMsg("BitChunkEncoder::setChunkSize: chunk size 0 refused\n");
    return;
  }
  m_chunkSize = n;
}

void BitChunkEncoder::linkChunk(DataChunk* c) {
  if (m_tail) m_tail->setNextChunk(c);
  else m_head = c;
  m_tail = c;
}

// Chunks over borrowed bytes are still owned by the chain, so that deleting
// the chain from its head releases every record.
void BitChunkEncoder::allocChunk(unsigned char* buf, unsigned n) {
  DataChunk* c = m_free;
  if (c) {
    m_free = c->releaseNext();
    c->setData(buf, n);
  } else {
    c = new DataChunk(buf, n, DataChunk::Owned);
  }
  linkChunk(c);
}

void BitChunkEncoder::allocChunk() {
  DataChunk* c = m_free;
  if (c) {
    m_free = c->releaseNext();
    c->setCount(m_chunkSize);
  } else {
    c = DataChunk::create(m_chunkSize);
  }
  linkChunk(c);
}

// Steps to the next linked chunk, allocating one when the current chunk is the last. m_outOffset
// counts the bytes of the chunks before the current one, so the chunk being left is added before
// m_current moves. False means that the new chunk has no room.
bool BitChunkEncoder::moveToNextChunk() {
  if (!m_head || m_current == m_tail) allocChunk();
  DataChunk* next = m_current ? m_current->getNext() : m_head;
  if (!next) return false;
  if (m_current) m_outOffset += m_current->getSize();
  m_current = next;
  m_wp = next->getData();
  m_wend = m_wp + next->getSize();
  return m_wp != m_wend;
}

void BitChunkEncoder::freeList(DataChunk* c) {
  while (c) {
    DataChunk* next = c->releaseNext();
    if (c->getDataAllocType() == 0) c->setData(nullptr, 0);
    c->setNextChunk(m_free);
    m_free = c;
    c = next;
  }
}

bool BitChunkEncoder::storeByte(unsigned char b) {
  if (m_wp == m_wend && !moveToNextChunk()) {
    errorMsg("BitChunkEncoder::encodeSlow: no chunk to write to at offset %llu\n", m_outOffset);
    return false;
  }
  *m_wp++ = b;
  return true;
}

void BitChunkEncoder::encodeSlow(unsigned n, unsigned v) {
  if (!m_current) moveToNextChunk();
  // The value does not fit: its top k bits fill the cache, the cache is stored, and the rest
  // follows. With 50 bits pending and n = 32, k is 14, so v >> 18 goes first and the low 18 bits
  // start the new cache.
  if (n + m_cacheSize > 64) {
    unsigned k = 64 - m_cacheSize;
    if (k) encode(k, v >> (n - k));
    encodeSlow(0, 0);
    encode(n - k, v & bitmask(n - k));
    return;
  }
  if (n) encodeFast(n, v);
  unsigned b = m_cacheSize / 8;
  if (b == 8 && isAligned4(m_wp) && m_wend - m_wp >= 8) {
    storeCache8(m_wp, m_cache);
    m_wp += 8;
    m_cache = 0;
    m_cacheSize = 0;
    return;
  }
  while (b) {
    // The oldest pending bits are the highest. With 20 pending, shifts of 12 and 4 give two bytes,
    // and 4 bits stay cached.
    storeByte(static_cast<unsigned char>(m_cache >> (m_cacheSize - 8)));
    m_cacheSize -= 8;
    --b;
    // Stopping at a 4-byte boundary lets a later full cache take the 8-byte store. With n = 0
    // every whole byte must go out, as flush relies on it.
    if (n && isAligned4(m_wp)) break;
  }
}

void BitChunkEncoder::flush() {
  alignByte();
  encodeSlow(0, 0);
}

void BitChunkEncoder::fillZero(unsigned n) {
  flush();
  while (n) {
    if (m_wp == m_wend && !moveToNextChunk()) {
      errorMsg("BitChunkEncoder::fillZero: no chunk to write to at offset %llu\n", m_outOffset);
      return;
    }
    unsigned take = static_cast<unsigned>(m_wend - m_wp);
    if (take > n) take = n;
    memset(m_wp, 0, take);
    m_wp += take;
    n -= take;
  }
}

// With 100 bytes in earlier chunks, 20 in this one, 5 bits pending and n = 4, the result is 100 +
// 20 + (4 + 5 + 7) / 8 = 122.
unsigned long long BitChunkEncoder::getFileOffset(unsigned n) const {
  if (!m_current) return 0;
  return m_outOffset + (m_wp - m_current->getData()) + (n + m_cacheSize + 7) / 8;
}

void BitChunkEncoder::setEof() {
  flush();
  if (!m_current) return;
  m_current->setCount(static_cast<unsigned>(m_wp - m_current->getData()));
  // Without room left, the next store opens a new chunk instead of writing past the trimmed end.
  m_wend = m_wp;
  freeList(m_current->releaseNext());
  m_tail = m_current;
}

// The free list and the chunk size survive, so the next chain can reuse recycled chunks.
DataChunk* BitChunkEncoder::getList() {
  setEof();
  DataChunk* head = m_head;
  m_head = m_current = m_tail = nullptr;
  m_wp = m_wend = nullptr;
  m_cache = 0;
  m_cacheSize = 0;
  m_outOffset = 0;
  return head;
}

void BitChunkEncoder::copyByReference(BitChunkParser& p, unsigned n) {
  // What was written ends here, so the referenced bytes follow it directly.
  setEof();
  for (unsigned i = 0; n != 0 && i < p.getUnparsedSegs(); ++i) {
    simpleSgl_s seg = p.getSegment(i, false);
    unsigned take = seg.length < n ? static_cast<unsigned>(seg.length) : n;
    if (take == 0) continue;
    allocChunk(seg.start, take);
    n -= take;
    m_outOffset += m_current->getSize();
    m_current = m_tail;
    // The chunk counts as full, so later output goes into another chunk and not over the
    // referenced bytes.
    m_wp = m_wend = m_current->getData() + take;
  }
}

// ---- BitEncoder -------------------------------------------------------------

BitEncoder::BitEncoder(unsigned char* buf, unsigned n)
    : m_start(buf), m_capacity(buf ? n : 0), m_end(buf ? buf + n : buf) {}

void BitEncoder::reset() {
  m_occupied = m_offset = 0;
  m_cache = 0;
  m_cacheSize = 0;
  m_overflow = 0;
}

void BitEncoder::tooManyBits(unsigned n) {
  errorMsg("BitEncoder::encode: %u bits given, 32 at most\n", n);
}

// A store past the end of the buffer is refused: callers that mis-measure
// their output lose the excess instead of overwriting memory.
void BitEncoder::storeByte(unsigned char b) {
  if (m_offset >= m_capacity) {
    if (m_overflow++ == 0)
      errorMsg("BitEncoder::encodeSlow: buffer of %u bytes is full, output dropped\n", m_capacity);
    return;
  }
  m_start[m_offset++] = b;
  ++m_occupied;
}

// The split and the early stop work as in BitChunkEncoder::encodeSlow. A refused byte leaves the
// cache like a stored one, so the loop ends even when the buffer is full.
void BitEncoder::encodeSlow(unsigned n, unsigned v) {
  if (n + m_cacheSize > 64) {
    unsigned k = 64 - m_cacheSize;
    if (k) encode(k, v >> (n - k));
    encodeSlow(0, 0);
    encode(n - k, v & bitmask(n - k));
    return;
  }
  if (n) encodeFast(n, v);
  unsigned b = m_cacheSize / 8;
  unsigned char* wp = m_start + m_offset;
  // The offset is compared with the capacity before the unsigned subtraction, which would wrap if
  // the offset were larger.
  if (b == 8 && m_offset <= m_capacity && isAligned4(wp) && m_capacity - m_offset >= 8) {
    storeCache8(wp, m_cache);
    m_offset += 8;
    m_occupied += 8;
    m_cache = 0;
    m_cacheSize = 0;
    return;
  }
  while (b) {
    storeByte(static_cast<unsigned char>(m_cache >> (m_cacheSize - 8)));
    m_cacheSize -= 8;
    --b;
    if (n && isAligned4(m_start + m_offset)) break;
  }
}

void BitEncoder::flush() {
  alignByte();
  encodeSlow(0, 0);
}

// Raises the count of written bytes without moving the write position; copyBlock and setBlock pair
// it with seekForward to move both.
bool BitEncoder::addOccupied(unsigned n) {
  flush();
  if (spaceAvailable() < n) return false;
  m_occupied += n;
  return true;
}

bool BitEncoder::seekForward(unsigned n) {
  flush();
  if (static_cast<unsigned long long>(m_offset) + n > m_capacity) return false;
  m_offset += n;
  return true;
}

bool BitEncoder::seekToPos(unsigned pos) {
  flush();
  if (pos > m_offset) return false;
  m_offset = pos;
  return true;
}

bool BitEncoder::copyBlock(const unsigned char* src, unsigned n) {
  if (!src && n) return false;
  if (isByteAligned()) {
    flush();
    // m_occupied and m_offset can differ after a seek, so both the free count and the room behind
    // the write position are checked.
    if (n > spaceAvailable() || static_cast<unsigned long long>(m_offset) + n > m_capacity)
      return false;
    if (n) memcpy(m_start + m_offset, src, n);
    return addOccupied(n) && seekForward(n);
  }
  if (n > spaceAvailable()) return false;
  for (unsigned i = 0; i < n; ++i) encode(8, src[i]);
  return true;
}

bool BitEncoder::setBlock(unsigned char v, unsigned n) {
  if (isByteAligned()) {
    flush();
    if (n > spaceAvailable() || static_cast<unsigned long long>(m_offset) + n > m_capacity)
      return false;
    if (n) memset(m_start + m_offset, v, n);
    return addOccupied(n) && seekForward(n);
  }
  if (n > spaceAvailable()) return false;
  for (unsigned i = 0; i < n; ++i) encode(8, v);
  return true;
}

// ---- BitDecoder -------------------------------------------------------------

BitDecoder::BitDecoder(unsigned char* buf, unsigned n)
    : m_start(buf), m_capacity(buf ? n : 0), m_endBound(buf ? buf + n : buf),
      m_offsetLimit((buf ? n : 0) + 1ull) {}

unsigned BitDecoder::tooManyBits(unsigned n) {
  errorMsg("BitDecoder::decode: %u bits asked, 32 at most\n", n);
  return 0;
}

bool BitDecoder::addOccupied(unsigned n) {
  if (spaceAvailable() < n) return false;
  m_occupied += n;
  return true;
}

// Once m_offset reaches the end of the declared bytes, zero bytes are shifted in and counted, and
// the offset stays. Asking 16 bits of an empty cache with only the byte 0xAB left gives 0xAB00 and
// a zero pad of 8.
void BitDecoder::reloadSlow(unsigned n) {
  bool reported = false;
  while (m_cacheSize < n) {
    if (m_offset < m_occupied) {
      m_cache = (m_cache << 8) | m_start[m_offset++];
    } else {
      if (m_start + m_offset > m_endBound && !reported) {
        errorMsg("%s: bad pointer\n", "reloadSlow");
        reported = true;
      }
      m_cache <<= 8;
      addZeroPad(8);
    }
    m_cacheSize += 8;
  }
}

bool BitDecoder::pushBackBytes(unsigned n) {
  if (m_offset < n) return false;
  m_offset -= n;
  return true;
}

// Zero fill never advanced the offset, so it is dropped (and no longer
// counted) before the cached bytes go back.
void BitDecoder::pushBackCache() {
  if (!m_cacheSize) return;
  // With 20 bits cached, 8 of them zero fill, 12 remain: one byte goes back, and the 4 bits of a
  // partly read byte are dropped.
  unsigned pad = (m_zeroPad < m_cacheSize ? m_zeroPad : m_cacheSize) & ~7u;
  m_cacheSize -= pad;
  m_zeroPad -= pad;
  pushBackBytes(m_cacheSize / 8);
  m_cacheSize = 0;
}

bool BitDecoder::skipCacheBits(unsigned n) {
  if (m_cacheSize < n) return false;
  m_cacheSize -= n;
  return true;
}

// The skip counts from m_offset, not from the bit being read, and cached bits are thrown away even
// when the answer is false. Call pushBackCache first to count from the first unread whole byte.
bool BitDecoder::skipBytes(unsigned long long n) {
  m_cacheSize = 0;
  // Subtracting from the limit avoids an overflow of m_offset + n. The limit lets the offset reach
  // one byte past the capacity.
  if (n > m_offsetLimit || m_offset > m_offsetLimit - n) return false;
  m_offset += n;
  return true;
}

// Counted zero fill means that a read has already run past the declared bytes, so the answer is
// false whatever n is.
bool BitDecoder::hasAvailableBytes(unsigned n) const {
  if (m_zeroPad) return false;
  return m_cacheSize / 8 + getUnparsedBytes() >= n;
}

// The declared bytes are forgotten too: addOccupied must be called again before data can be read.
void BitDecoder::reset() {
  m_cache = 0;
  m_cacheSize = 0;
  m_zeroPad = 0;
  m_offset = 0;
  m_occupied = 0;
}
