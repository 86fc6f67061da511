/*
 * Reads bits, most significant first, from a list of separate byte segments as if they were one
 * stream. reloadSlow moves bytes from m_ptr into a 64-bit cache, and moveToNextPair steps between
 * segments; past the last one the cache can be filled with zero bits, counted in m_zeroPad.
 * m_segOffset is the stream offset where the current segment starts and m_endOffset that of the
 * stream's end, so a step between segments must change m_pair, m_ptr, m_pend and m_segOffset
 * together. extract and consumeBytes work on whole bytes and first return the cache through
 * pushBackCache. The rest keeps the segment lists and formats bit fields for the log.
 */
#include "streams/bitparse.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/messages.h"

namespace {
// Checks the parser's invariants at the end of each mutating operation when
// switched on while debugging; off in every build.
const bool kValidateParsers = false;

inline bool isAligned4Ptr(const unsigned char* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }
}  // namespace

// ---- simpleSglList_t --------------------------------------------------------

void simpleSglList_t::release() {
  // Only an owned array is deleted. Count, capacity and ownership keep their old values, so the
  // caller must set them.
  if (ownership == kOwned) delete[] array;
  array = nullptr;
}

void simpleSglList_t::set(unsigned n, simpleSgl_s* a) {
  release();
  ownership = kBorrowed;
  array = a;
  count = allocated = a ? n : 0;
}

bool simpleSglList_t::set(vendrix_OBUF* b) {
  release();
  count = allocated = 0;
  ownership = kNone;
  int runs = obufSegmentCount(b);
  if (runs <= 0) return false;
  simpleSgl_s* a = new (std::nothrow) simpleSgl_s[runs];
  if (!a) return false;
  // The array was sized by the segment count; a different number of translated segments is a
  // failure and leaves the list empty.
  if (obufNTranslateHost(b, a, runs) != runs) {
    delete[] a;
    return false;
  }
  array = a;
  ownership = kOwned;
  count = allocated = static_cast<unsigned>(runs);
  return true;
}

bool simpleSglList_t::reserveSgl(unsigned n) {
  if (allocated >= n) return true;
  if (n >= (1u << 30)) {
    errorMsg("%s::%s: %u segments are too many\n", "simpleSglList_t", "reserveSgl", n);
    return false;
  }
  // n is at least 1 here, as 0 has returned above. The power-of-two size leaves room to spare, so
  // appendFrom, which asks for one more entry at a time, does not reallocate at every call.
  unsigned size = 1u << (Bitset::findLastSet(n) + 1);
  simpleSgl_s* a = new (std::nothrow) simpleSgl_s[size];
  if (!a) {
    errorMsg("%s::%s: can't allocate %u segments\n", "simpleSglList_t", "reserveSgl", size);
    return false;
  }
  unsigned keep = count < size ? count : size;
  // The entries are copied before release, which may delete the array they come from. The rest is
  // zeroed and so reads as empty segments.
  if (keep) memcpy(a, array, keep * sizeof(simpleSgl_s));
  memset(a + keep, 0, (size - keep) * sizeof(simpleSgl_s));
  release();
  array = a;
  allocated = size;
  ownership = kOwned;
  return true;
}

bool simpleSglList_t::allocSgl(unsigned n) {
  if (!reserveSgl(n)) return false;
  count = n;
  return true;
}

// Adds the bytes as little-endian 32-bit words, modulo 2^32, a short last word being filled up
// with zeros. The bytes 01 02 03 04 05 give 0x04030201 + 0x05 = 0x04030206. A start at or past the
// end gives 0.
uint32_t simpleSglList_t::getChecksum(const simpleSgl_s& e, unsigned start, unsigned len) {
  if (start >= e.length) return 0;
  uint64_t avail = e.length - start;
  if (len == 0 || len > avail) len = static_cast<unsigned>(avail);
  const unsigned char* p = e.start + start;
  uint32_t sum = 0;
  unsigned i = 0;
  for (; i + 4 <= len; i += 4)
    sum += uint32_t(p[i]) | (uint32_t(p[i + 1]) << 8) | (uint32_t(p[i + 2]) << 16) |
           (uint32_t(p[i + 3]) << 24);
  uint32_t partial = 0;
  for (unsigned k = 0; i < len; ++i, ++k) partial |= uint32_t(p[i]) << (8 * k);
  return sum + partial;
}

// Words start afresh in each segment, so the sum depends on where the segments are cut: 01 02 03
// 04 in one piece gives 0x04030201, in two pieces of 2 bytes 0x0201 + 0x0403 = 0x0604. start and
// len count over the whole list, and a len of 0 means up to its end.
uint32_t simpleSglList_t::getChecksum(unsigned start, unsigned len) const {
  uint64_t left = len ? len : UINT64_MAX;
  uint64_t skip = start;
  uint32_t sum = 0;
  for (unsigned i = 0; i < count && left != 0; ++i) {
    const simpleSgl_s& e = array[i];
    if (skip >= e.length) {
      skip -= e.length;
      continue;
    }
    uint64_t n = e.length - skip;
    if (n > left) n = left;
    sum += getChecksum(e, static_cast<unsigned>(skip), static_cast<unsigned>(n));
    left -= n;
    skip = 0;
  }
  return sum;
}

// ---- BitChunkParser: set-up -------------------------------------------------

BitChunkParser::BitChunkParser() {}

BitChunkParser::BitChunkParser(unsigned n, simpleSgl_s* a) : m_list(n, a) {
  BitChunkParser::reset(true);
}

BitChunkParser::~BitChunkParser() {}

void BitChunkParser::setList(unsigned n, simpleSgl_s* a) {
  m_list.set(n, a);
  // Without a current segment, reset takes the list as new and measures it from offset 0 instead
  // of rewinding.
  m_pair = nullptr;
  m_ptr = m_pend = nullptr;
  m_cache = 0;
  m_cacheSize = m_zeroPad = 0;
  m_segOffset = m_endOffset = 0;
  reset(true);
}

void BitChunkParser::reset(bool load) {
  if (m_list.array && m_list.count) {
    // With a current segment this is a rewind: m_segOffset loses the lengths before it, and the
    // end offset stays. With lengths 10, 20 and 30 and the third segment current at offset 30, it
    // returns to 0. Otherwise the list is new and starts at the m_segOffset already set.
    if (m_pair) {
      uint64_t before = 0;
      for (simpleSgl_s* s = m_list.array; s < m_pair; ++s) before += s->length;
      m_segOffset -= static_cast<long long>(before);
    } else {
      uint64_t total = 0;
      for (unsigned i = 0; i < m_list.count; ++i) total += m_list.array[i].length;
      m_endOffset = m_segOffset + static_cast<long long>(total);
    }
    m_pair = m_list.array;
    m_ptr = m_pair->start;
    m_pend = m_pair->end();
  } else {
    m_pair = nullptr;
    m_ptr = m_pend = nullptr;
    m_endOffset = m_segOffset;
  }
  m_cache = 0;
  m_cacheSize = 0;
  m_zeroPad = 0;
  if (load) reload(32, true);
  if (kValidateParsers) validate();
}

bool BitChunkParser::reserveInputBytes(unsigned n) { return getUnparsedBytes() >= n; }

// ---- Loading ----------------------------------------------------------------

unsigned BitChunkParser::tooManyBits(unsigned n) {
  errorMsg("BitChunkParser::decode: %u bits asked, 32 at most\n", n);
  return 0;
}

// n must be 1 to 32: for 0 the mask would need a shift by 32, which C++ leaves undefined.
__attribute__((noinline)) unsigned BitChunkParser::decodeSlow(unsigned n) {
  reload(n, true);
  m_cacheSize -= n;
  return static_cast<unsigned>(m_cache >> m_cacheSize) & (0xFFFFFFFFu >> (32 - n));
}

// Loads bytes until n bits are cached, then goes on to a 4-byte boundary or the end of the
// segment. With n = 32, 3 bits cached and m_ptr one past a boundary, four bytes make 35 bits, and
// three more reach the boundary with 59. When the stream ends first, pad decides between zero fill
// and a cache that stays short of n.
void BitChunkParser::reloadSlow(unsigned n, bool pad) {
  for (;;) {
    if (m_ptr >= m_pend) {
      if (m_ptr > m_pend) m_ptr = fixBadPointer(m_ptr);
      // Once enough bits are cached, never step into another segment: the
      // alignment bytes below must not push the cache past 64 bits.
      if (m_cacheSize >= n) return;
      if (!moveToNextPair()) {
        if (pad) {
          while (m_cacheSize < n) {
            m_cache <<= 8;
            m_cacheSize += 8;
            addZeroPad(8);
          }
        }
        return;
      }
      continue;
    }
    if (m_cacheSize >= n && isAligned4Ptr(m_ptr)) return;
    m_cache = (m_cache << 8) | *m_ptr++;
    m_cacheSize += 8;
  }
}

// On the last segment it moves m_ptr to the end, and answers false if it was there already.
// Otherwise it adds the length of the segment left behind to m_segOffset and passes over empty
// ones; false then means that only empty segments followed.
bool BitChunkParser::moveToNextPair() {
  if (!m_pair) return false;
  simpleSgl_s* last = lastPair();
  if (m_pair >= last) {
    if (m_ptr == m_pend) return false;
    m_ptr = m_pend;
    return true;
  }
  do {
    m_segOffset += static_cast<long long>(m_pair->length);
    ++m_pair;
    m_ptr = m_pair->start;
    m_pend = m_pair->end();
  } while (m_pair->length == 0 && m_pair < last);
  return m_pair->length != 0;
}

void BitChunkParser::addZeroPad(unsigned) { m_zeroPad += 8; }

unsigned char* BitChunkParser::fixBadPointer(unsigned char* p) {
  errorMsg("Bcp::reload: internal error ptr(%p) >= pend(%p)\n", static_cast<void*>(p),
           static_cast<void*>(m_pend));
  for (unsigned i = 0; i < m_list.count; ++i)
    errorMsg("sgl %d: %d @%p\n", i, static_cast<int>(m_list.array[i].length),
             static_cast<void*>(m_list.array[i].start));
  return m_pend;
}

// ---- Pushing back -----------------------------------------------------------

void BitChunkParser::badPushBack(unsigned n) {
  errorMsg("BitChunkParser::pushBack: error %d+%d>64bits\n", m_cacheSize, n);
}

// Bits already read still stand in m_cache above the unread ones, so raising the count makes them
// unread again: 35 cached and 5 pushed back give 40. The cache holds no more than 64, so the count
// stops there.
void BitChunkParser::pushBackCacheBits(unsigned n) {
  if (m_cacheSize + n <= 64) {
    m_cacheSize += n;
    return;
  }
  badPushBack(n);
  m_cacheSize = 64;
}

// Zero fill in the cache never came from the stream: it is dropped (and no
// longer counted) before cached bytes are returned to the stream.
void BitChunkParser::dropCachedZeroPad() {
  // Only the count is corrected; the bits in m_cache are not shifted down. That is enough because
  // pushBackBytes uses the count alone and then empties the cache.
  unsigned pad = (m_zeroPad < m_cacheSize ? m_zeroPad : m_cacheSize) & ~7u;
  m_cacheSize -= pad;
  m_zeroPad -= pad;
}

void BitChunkParser::pushBackCache() {
  if (m_cacheSize) pushBackBytes(0);
}

// The read position is the first unread whole byte: the parse pointer less
// the whole bytes still cached. The cache is returned to the stream (the
// bits of a partly read byte are dropped, as by pushBackCache) and the parse
// pointer moves back n more bytes, so that the next bytes read are the n
// bytes before that position.
bool BitChunkParser::pushBackBytes(unsigned n) {
  if (m_cacheSize) {
    dropCachedZeroPad();
    // With 20 bits cached, 8 of them zero fill, 12 count as data and hold one whole byte, so n = 3
    // moves the pointer back 4 bytes.
    n += m_cacheSize / 8;
    m_cacheSize = 0;
  }
  if (!m_pair) return n == 0;
  unsigned remaining = n;
  // Walks back through earlier segments while the bytes before m_ptr do not suffice. With 2 bytes
  // before it and 5 to go, 3 are left for the previous segment; if that has 10 bytes, m_ptr ends
  // at its byte 7. At the start of the list it stops and answers false.
  for (;;) {
    size_t before = static_cast<size_t>(m_ptr - m_pair->start);
    if (before >= remaining) {
      m_ptr -= remaining;
      break;
    }
    remaining -= static_cast<unsigned>(before);
    m_ptr = m_pair->start;
    if (m_pair == m_list.array) {
      errorMsg("Bcp::pushBackBytes(%d): at start w/ %d remaining\n", n, remaining);
      return false;
    }
    --m_pair;
    m_segOffset -= static_cast<long long>(m_pair->length);
    m_ptr = m_pend = m_pair->end();
  }
  if (kValidateParsers) validate();
  return true;
}

// ---- Segments ---------------------------------------------------------------

void BitChunkParser::skipEmptySegment() {
  if (!m_pair) return;
  simpleSgl_s* last = lastPair();
  while (m_ptr == m_pend && m_pair < last) {
    m_segOffset += static_cast<long long>(m_pair->length);
    ++m_pair;
    m_ptr = m_pair->start;
    m_pend = m_pair->end();
  }
}

simpleSgl_s BitChunkParser::getSegment(unsigned i, bool quiet) {
  simpleSgl_s none = {nullptr, 0};
  if (!m_pair || i >= getUnparsedSegs()) return none;
  // Whole bytes in the cache lie before m_ptr and so are missing from segment 0; pushBackCache
  // brings them back.
  if (i == 0 && !quiet && m_cacheSize > 7)
    errorMsg("BitChunkParser::getSegment(0) called w/ cacheSize=%d\n", m_cacheSize);
  skipEmptySegment();
  if (i == 0) return simpleSgl_s{m_ptr, static_cast<uint64_t>(m_pend - m_ptr)};
  // More than one empty segment may have been passed, so i is checked again against those that
  // remain.
  if (i > static_cast<unsigned>(lastPair() - m_pair)) return none;
  return m_pair[i];
}

// The result is the parser's own m_unparsed, refilled by each call, and its entries point at the
// same bytes. The first entry is cut to start at m_ptr, so at the end of the stream it has length
// 0. Without a segment, or when memory runs out, the list is empty.
const simpleSglList_t& BitChunkParser::getUnparsedList() {
  skipEmptySegment();
  unsigned n = m_pair ? static_cast<unsigned>(lastPair() - m_pair) + 1 : 0;
  if (!m_unparsed.allocSgl(n)) n = 0;
  m_unparsed.count = n;
  for (unsigned k = 0; k < n; ++k) m_unparsed.array[k] = m_pair[k];
  if (n) {
    m_unparsed.array[0].start = m_ptr;
    m_unparsed.array[0].length = static_cast<uint64_t>(m_pend - m_ptr);
  }
  return m_unparsed;
}

unsigned BitChunkParser::getUnparsedSegs() const {
  if (!m_pair) return 0;
  return static_cast<unsigned>(lastPair() - m_pair) + (m_ptr < m_pend ? 1 : 0);
}

// More than an unsigned counts reads as the largest unsigned, so that a
// check for n bytes never fails on a stream of 4 GiB or more.
unsigned BitChunkParser::getUnparsedBytes() const {
  long long left = m_endOffset - m_segOffset;
  // Cached data bytes are still unread. With 100 bytes from the segment's start to the end of the
  // stream, 12 of them loaded and 2 still cached, 90 are left.
  if (m_pair) left += dataCacheBits() / 8 - (m_ptr - m_pair->start);
  if (left < 0) return 0;
  return left > static_cast<long long>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(left);
}

// i must not lie before the current segment, as the subtraction is unsigned.
unsigned BitChunkParser::getUnparsedIndex(unsigned i) const {
  return m_pair ? i - getPairIndex() : i;
}

unsigned BitChunkParser::getPairIndex() const {
  return m_pair ? static_cast<unsigned>(m_pair - m_list.array) : 0;
}

// ---- Offsets ----------------------------------------------------------------

long long BitChunkParser::getSegFileOffset(unsigned i, bool quiet) const {
  if (!m_pair) return m_segOffset;
  if (i == 0) {
    if (!quiet && m_cacheSize > 7)
      errorMsg("BitChunkParser::getSegFileOffset(0, true): w/ %d cache bits\n", m_cacheSize);
    return m_segOffset + (m_ptr - m_pair->start);
  }
  long long off = m_segOffset;
  simpleSgl_s* last = lastPair();
  for (unsigned k = 0; k < i && m_pair + k <= last; ++k) off += static_cast<long long>(m_pair[k].length);
  return off;
}

long long BitChunkParser::getSegStreamOffset(unsigned i, bool quiet) const {
  return getSegFileOffset(i, quiet);
}

// Gives the offset of the byte that holds the first of the n bits just read. With the parse
// pointer at offset 10, 12 bits cached and n = 4, it is 10 - (4 + 12 + 7) / 8 = 8. Zero fill never
// moved the pointer, so its bytes are added back.
long long BitChunkParser::getFileOffset(unsigned n) const {
  return getSegFileOffset(0, true) + m_zeroPad / 8 - (n + m_cacheSize + 7) / 8;
}

long long BitChunkParser::getStreamOffset(unsigned n) const {
  return getSegStreamOffset(0, true) + m_zeroPad / 8 - (n + m_cacheSize + 7) / 8;
}

// Renumbers the stream without moving the read position: both offsets shift by the same amount, so
// the unread byte count stays. An offset smaller than the bytes already passed is refused, as the
// list would then start below 0. Without a segment the value is kept as the start for the first
// piece appended.
bool BitChunkParser::setStreamOffset(unsigned long long off) {
  if (!m_pair) {
    m_segOffset = m_endOffset = static_cast<long long>(off);
    return true;
  }
  unsigned long long consumed = static_cast<unsigned long long>(m_ptr - m_pair->start);
  for (simpleSgl_s* s = m_list.array; s < m_pair; ++s) consumed += s->length;
  if (off < consumed) return false;
  long long delta = static_cast<long long>(off) - getStreamOffset(0);
  m_segOffset += delta;
  m_endOffset += delta;
  return true;
}

// ---- Growing and moving bytes -----------------------------------------------

void BitChunkParser::garbageCollect() {
  if (!m_pair) return;
  unsigned k = getPairIndex();
  if (k <= 8) return;
  // The 8 segments before the current one stay so that the cache (up to 8
  // bytes) can be pushed back into them; empty or short ones hold fewer
  // bytes, so more stay until the kept bytes behind the parse pointer cover
  // a full cache.
  unsigned keep = 8;
  uint64_t kept = static_cast<uint64_t>(m_ptr - m_pair->start);
  for (unsigned i = 1; i <= keep; ++i) kept += m_pair[-static_cast<int>(i)].length;
  while (keep < k && kept < 8) {
    ++keep;
    kept += m_pair[-static_cast<int>(keep)].length;
  }
  // Only list entries go, not the bytes they point at. With the current segment at index 12 and 8
  // kept, 4 are dropped and it moves to index 8; m_segOffset belongs to that segment and stays.
  unsigned drop = k - keep;
  if (!drop) return;
  memmove(m_list.array, m_list.array + drop, (m_list.count - drop) * sizeof(simpleSgl_s));
  m_list.count -= drop;
  m_pair -= drop;
}

void BitChunkParser::appendFrom(BitChunkParser&, unsigned, const simpleSgl_s& piece) {
  if (m_list.allocated == m_list.count) garbageCollect();
  bool started = m_pair != nullptr;
  // allocSgl may replace the array and leave m_pair dangling, so the position is kept as an index,
  // taken after garbageCollect has moved the entries.
  unsigned index = getPairIndex();
  if (!m_list.allocSgl(m_list.count + 1)) return;
  m_list.array[m_list.count - 1] = piece;
  if (started) {
    m_pair = m_list.array + index;
    m_endOffset += static_cast<long long>(piece.length);
  } else {
    // The first piece sets up the position and offsets. Nothing is loaded yet, so a short piece
    // causes no zero fill before more is appended.
    reset(false);
  }
  if (kValidateParsers) validate();
}

// Passes the next n bytes of src on by reference, so their memory must outlive this parser's use
// of them. Nothing moves when src has fewer than n. With n = 100 and unread segments of 60 and 80
// bytes, the pieces are 60 and 40, and src stands at byte 40 of the second.
unsigned BitChunkParser::extract(BitChunkParser& src, unsigned n) {
  if (&src == this) return 0;
  src.pushBackCache();
  if (!src.reserveInputBytes(n)) return 0;
  unsigned moved = 0;
  while (moved < n && src.m_pair) {
    simpleSgl_s piece = {src.m_ptr, static_cast<uint64_t>(src.m_pend - src.m_ptr)};
    bool cut = piece.length > n - moved;
    if (cut) piece.length = n - moved;
    if (piece.length) appendFrom(src, src.getPairIndex(), piece);
    moved += static_cast<unsigned>(piece.length);
    if (cut) {
      src.m_ptr += piece.length;
      break;
    }
    if (!src.moveToNextPair()) break;
  }
  return moved;
}

// Serves both extractTo and discard: a null dst only moves the position. The result is smaller
// than n when the stream ends first.
unsigned BitChunkParser::consumeBytes(unsigned char* dst, unsigned n) {
  pushBackCache();
  unsigned done = 0;
  while (done < n) {
    if (m_ptr == m_pend) {
      if (!moveToNextPair()) break;
      continue;
    }
    // Segments may be longer than an unsigned counts: compare before narrowing.
    uint64_t left = static_cast<uint64_t>(m_pend - m_ptr);
    unsigned take = left < n - done ? static_cast<unsigned>(left) : n - done;
    if (dst) memcpy(dst + done, m_ptr, take);
    m_ptr += take;
    done += take;
  }
  return done;
}

unsigned BitChunkParser::extractTo(unsigned char* dst, unsigned n) { return dst ? consumeBytes(dst, n) : 0; }

unsigned BitChunkParser::discard(unsigned n) { return consumeBytes(nullptr, n); }

// ---- Diagnostics --------------------------------------------------------------

void BitChunkParser::validate() {
  if (m_cacheSize > 64) errorMsg("Bcp::validate: invalid cache size=%d\n", m_cacheSize);
  if (m_segOffset < 0) errorMsg("Bcp::validate: negative offset=%lld\n", m_segOffset);
  if (m_segOffset > m_endOffset)
    errorMsg("Bcp::validate: offset=%lld > end offset=%lld\n", m_segOffset, m_endOffset);
  if (!m_pair) return;
  unsigned char* start = m_pair->start;
  unsigned char* end = m_pair->end();
  if (!start || !(start <= m_ptr && m_ptr <= m_pend && m_pend <= end))
    errorMsg("Bcp::validate: ptr error: curr seg start=%p <= parse ptr=%p <= parse ptr end=%p <= "
             "curr seg end=%p\n", static_cast<void*>(start), static_cast<void*>(m_ptr),
             static_cast<void*>(m_pend), static_cast<void*>(end));
  // The unread bytes are counted twice, here from the offsets and below from the segment lengths.
  // A difference shows that a step between segments left m_segOffset or m_endOffset behind.
  long long unparsed = (m_endOffset - m_segOffset) - (m_ptr - start) + dataCacheBits() / 8;
  if (unparsed < 0) {
    errorMsg("Bcp::validate: unparsed %d\n", static_cast<int>(unparsed));
    return;
  }
  long long after = m_pend - m_ptr;
  for (simpleSgl_s* s = m_pair + 1; s <= lastPair(); ++s) after += static_cast<long long>(s->length);
  after += dataCacheBits() / 8;
  if (unparsed != after)
    errorMsg("Bcp::validate: unparsed %d vs %d\n", static_cast<int>(unparsed), static_cast<int>(after));
}

namespace {
// "%4lld+%d: ", the digits padded to 16 bits and " (0x%02x) " into buf.
int formatField(char* buf, size_t size, long long byteOffset, unsigned leftBit, unsigned value,
                unsigned n, unsigned rightBit, bool withValue) {
  int len = snprintf(buf, size, "%4lld+%d: ", byteOffset, leftBit);
  if (!withValue) return len;
  char digits[40];
  BitOffsetInfo::getValue(digits, value, n, true);
  // The shift shows the value at its place within the byte: 5 with 2 bits to its right prints as
  // 0x14.
  len += snprintf(buf + len, size - len, "%s (0x%02x) ", digits, value << rightBit);
  return len;
}
}  // namespace

void BitChunkParser::show(unsigned value, unsigned n, const char* fmt, ...) {
  char buf[1024];
  // Call this after the n bits have been read, as getFileOffset looks back over them.
  int len = formatField(buf, sizeof buf, getFileOffset(n), getLeftBitOffset(n), value, n,
                        getRightBitOffset(), true);
  va_list ap;
  va_start(ap, fmt);
  if (fmt) vsnprintf(buf + len, sizeof buf - len, fmt, ap);
  va_end(ap);
  infoMsg("%s\n", buf);
}

// ---- BitCache ---------------------------------------------------------------

void BitCache::show(unsigned value, unsigned n, const char* fmt, ...) {
  char buf[1024];
  int len = formatField(buf, sizeof buf, getFileOffset(n), getLeftBitOffset(n), value, n,
                        getRightBitOffset(), n != 0);
  va_list ap;
  va_start(ap, fmt);
  if (fmt) vsnprintf(buf + len, sizeof buf - len, fmt, ap);
  va_end(ap);
  infoMsg("%s\n", buf);
}

void BitCache::underflow(unsigned n) const {
  errorMsg("BitCache: bad decode(%d) w/ %d cache bits\n", n, m_size);
}
void BitCache::badPushBack(unsigned n) const {
  errorMsg("BitCache: bad pushBack(%d) w/ %d cache bits\n", n, m_size);
}
void BitCache::badFill(unsigned n) const {
  errorMsg("BitCache: bad fill(%d) w/ %d cache bits\n", n, m_size);
}

unsigned forceBitCacheLink(BitCache& c) { return c.nextBits(0); }

// ---- BitOffsetInfo ----------------------------------------------------------

char* BitOffsetInfo::getAddr(char* buf) const {
  // Bit offset 83 prints as byte 10, bit 3: "  10+3: ". The buffer must hold 64 characters.
  snprintf(buf, 64, "%4lld+%d: ", static_cast<long long>(m_bitOffset / 8),
           static_cast<int>(m_bitOffset & 7));
  return buf;
}

AutoPtr<char> BitOffsetInfo::getAddr() const {
  char* s = new char[64];
  getAddr(s);
  return AutoPtr<char>(s);
}

// Writes the low n bits as digits in groups of four from the top. With pad, shorter fields are
// widened so that columns line up: 22 in 5 bits gives "1011 0", then 3 blanks complete the group
// and 10 stand for two missing groups, 19 characters as for 16 bits. Without the limit of 32 the
// shift would leave the range of value.
char* BitOffsetInfo::getValue(char* buf, unsigned value, unsigned n, bool pad) {
  if (n > 32) n = 32;
  char* p = buf;
  for (unsigned i = 0; i < n; ++i) {
    *p++ = (value >> (n - 1 - i)) & 1 ? '1' : '0';
    if ((i + 1) % 4 == 0 && i + 1 < n) *p++ = ' ';
  }
  if (pad) {
    for (unsigned k = (0u - n) & 3; k; --k) *p++ = ' ';
    for (unsigned g = n < 16 ? (16 - n) / 4 : 0; g; --g) {
      memset(p, ' ', 5);
      p += 5;
    }
  }
  *p = '\0';
  return buf;
}

AutoPtr<char> BitOffsetInfo::getValue(unsigned value, unsigned n, bool pad) {
  // 32 digits and 7 blanks at most, or 20 characters when padded.
  char* s = new char[40];
  getValue(s, value, n, pad);
  return AutoPtr<char>(s);
}

AutoPtr<char> BitOffsetInfo::getAddrValue(unsigned value, unsigned n) const {
  char* s = new char[101];
  getAddr(s);
  size_t len = strlen(s);
  char digits[40];
  getValue(digits, value, n, true);
  len += snprintf(s + len, 101 - len, "%s", digits);
  if (n != 0) snprintf(s + len, 101 - len, " (0x%02x) ", value << getRightBitOffset(n));
  return AutoPtr<char>(s);
}
