// BER lengths and the KLV byte window.
#include "mxf/klv/klvbuffer.h"

#include <climits>
#include <cstring>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"

namespace klvbuffer_detail {

// Big-endian bytes of v, width bytes at p.
void putBig(unsigned long long v, unsigned width, unsigned char* p) {
  // Filling runs from the last byte back, so v = 0x1234 with width 2 gives 12 34, and bits above
  // the width are dropped.
  for (unsigned i = width; i-- > 0; v >>= 8) p[i] = static_cast<unsigned char>(v);
}

}  // namespace klvbuffer_detail

// ---- BER ----

SmpteTypes::BER::BER(unsigned long long v) { store(v, getEncodeSize(v, 0, 0)); }

SmpteTypes::BER::BER(unsigned long long v, EncodeSize s) { store(v, getEncodeSize(v, s, 0)); }

// The word keeps the encoded size in its top four bits, above the value.
void SmpteTypes::BER::store(unsigned long long v, unsigned size) {
  // A value that does not fit the 60 bits stays the largest one, unencodable.
  if (v > kMaxValue) {
    word_ = kMaxValue;
    return;
  }
  // A mask can ask for up to 32 bytes, and 16 would shift out of the word and read back as 0.
  // Capped at 15, it is still above the 9 bytes that encode accepts.
  if (size > 15) size = 15;
  word_ = v | static_cast<uint64_t>(size) << 60;
}

// Without a mask the present size acts as a minimum, so a 4-byte length set to 5 still takes 4
// bytes. With a mask the present size is ignored.
void SmpteTypes::BER::set(unsigned long long v, unsigned mask) { store(v, getEncodeSize(v, getEncodeSize(), mask)); }

void SmpteTypes::BER::setNoEncode(unsigned long long v) { store(v, 0); }

unsigned SmpteTypes::BER::calcEncodeSize(unsigned long long v) {
  if (v < 0x80) return 1;
  // One prefix byte plus n value bytes: 0x80 takes 2 bytes, 0x1234 takes 3. Stopping at n = 8
  // keeps the shift below 64 bits.
  unsigned n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return 1 + n;
}

unsigned SmpteTypes::BER::getEncodeSize(unsigned long long v, EncodeSize requested, unsigned mask) {
  unsigned need = calcEncodeSize(v);
  if (mask == 0) return requested > need ? requested : need;
  // Bit size - 1 of the mask permits that size. With mask 0x108 (4 or 9 bytes) the value 200 needs
  // 2 and gets 4. If no permitted size is large enough, the needed size is used despite the mask.
  for (unsigned size = need; size <= 32; ++size)
    if (mask >> (size - 1) & 1) return size;
  return need;
}

unsigned char* SmpteTypes::BER::encode(unsigned char* p) const {
  unsigned size = getEncodeSize();
  // An unchanged pointer is the only sign that nothing was written.
  if (size == 0 || size > 9) return p;
  if (size == 1) {
    *p = static_cast<unsigned char>(get() & 0x7F);
    return p + 1;
  }
  // The prefix counts the value bytes after it: 200 in 4 bytes becomes 83 00 00 C8.
  p[0] = static_cast<unsigned char>(0x80 + size - 1);
  klvbuffer_detail::putBig(get(), size - 1, p + 1);
  return p + size;
}

// There is no bounds check here: the caller must hold the prefix and all value bytes it announces.
// On null the object keeps its former value.
unsigned char const* SmpteTypes::BER::decode(unsigned char const* p) {
  unsigned first = p[0];
  if (first < 0x80) {
    store(first, 1);
    return p + 1;
  }
  unsigned k = first - 0x80;
  // The prefix 0x80, BER's indefinite form, is taken as a length of zero in one byte.
  if (k == 0) {
    store(0, 1);
    return p + 1;
  }
  if (k > 8) return nullptr;
  unsigned long long v = 0;
  for (unsigned i = 1; i <= k; ++i) v = v << 8 | p[i];
  if (v > kMaxValue) return nullptr;
  // Storing the width as read lets a later set without a mask keep the field's size.
  store(v, k + 1);
  return p + k + 1;
}

bool SmpteTypes::BER::encode(KlvBuffer& b) const {
  unsigned size = getEncodeSize();
  if (size == 0 || size > 9) return false;
  unsigned char bytes[9];
  encode(bytes);
  return b.append(bytes, size);
}

bool SmpteTypes::BER::decode(KlvBuffer& b) {
  if (!b.holds(1)) return false;
  unsigned first = *b.ptrBegin();
  unsigned size = first > 0x80 ? first - 0x80 + 1 : 1;
  // This test precedes the wait for the whole length, so a malformed prefix consumes nothing.
  if (first > 0x88) {   // more value bytes than a length can have
    b.markFailed();
    return false;
  }
  if (!b.holds(size)) return false;
  // Decoding into a temporary leaves this object untouched when the value exceeds 60 bits.
  BER read;
  if (!read.decode(b.ptrBegin())) {
    b.markFailed();
    return false;
  }
  *this = read;
  b.removeInput(size);
  return true;
}

// ---- encoders ----

bool SmpteTypes::encode(unsigned char v, KlvBuffer& b) { return b.append(&v, 1); }

bool SmpteTypes::encode(unsigned short v, KlvBuffer& b) {
  unsigned char bytes[2];
  klvbuffer_detail::putBig(v, 2, bytes);
  return b.append(bytes, 2);
}

// The argument's type alone picks the width written, so changing a variable's type changes the
// file layout.
bool SmpteTypes::encode(unsigned int v, KlvBuffer& b) {
  unsigned char bytes[4];
  klvbuffer_detail::putBig(v, 4, bytes);
  return b.append(bytes, 4);
}

bool SmpteTypes::encode(unsigned long long v, KlvBuffer& b) {
  unsigned char bytes[8];
  klvbuffer_detail::putBig(v, 8, bytes);
  return b.append(bytes, 8);
}

// ---- KlvBuffer ----

KlvBuffer::KlvBuffer(MediaAgent a) : agent_(a) {}

KlvBuffer::KlvBuffer(unsigned char* mem, unsigned n, DataState s, MediaAgent a)
    : agent_(a), storage_(mem), capacity_(mem ? n : 0), occupied_(s == filledData && mem ? n : 0), owned_(false) {}

KlvBuffer::KlvBuffer(unsigned char const* src, unsigned n, DataState s, MediaAgent a) : agent_(a) {
  if (n) {
    storage_ = new unsigned char[n];
    if (src) memcpy(storage_, src, n);
    else memset(storage_, 0, n);
    capacity_ = n;
    occupied_ = s == filledData ? n : 0;
  }
}

KlvBuffer::~KlvBuffer() { freeStorage(); }

// The start, the occupied count and the ownership flag are left for the caller to settle.
void KlvBuffer::freeStorage() {
  if (owned_) delete[] storage_;
  storage_ = nullptr;
  capacity_ = 0;
}

void KlvBuffer::seekInput(unsigned long long off) {
  unsigned long long begin = beginOffset();
  // Consumed bytes from base_ on are still in storage and can be held again. With base 100, start
  // 20 and 30 occupied, seeking to 105 gives start 5 and 45 occupied; seeking to 150, the end,
  // empties the window.
  if (off >= base_ && off < begin + occupied_) {
    if (off < begin) {
      unsigned d = static_cast<unsigned>(begin - off);
      start_ -= d;
      occupied_ += d;
    } else {
      unsigned d = static_cast<unsigned>(off - begin);
      start_ += d;
      occupied_ -= d;
    }
    return;
  }
  base_ = off;
  start_ = 0;
  occupied_ = 0;
}

void KlvBuffer::seekBackward(unsigned n) {
  if (n <= start_) {
    start_ -= n;
    occupied_ += n;
    return;
  }
  // With base 100 and start 10, going back 30 leaves 20 beyond the window, so the base becomes 80.
  unsigned long long back = n - start_;
  base_ = back > base_ ? 0 : base_ - back;
  start_ = 0;
  occupied_ = 0;
}

void KlvBuffer::removeInput(unsigned long long n) {
  if (n <= occupied_) {
    occupied_ -= static_cast<unsigned>(n);
    start_ += static_cast<unsigned>(n);
    return;
  }
  base_ += start_ + n;
  start_ = 0;
  occupied_ = 0;
}

void KlvBuffer::skipOutput(unsigned long long n) {
  base_ += occupied_ + n;
  occupied_ = 0;
  start_ = 0;
}

void KlvBuffer::reset(DataState s, unsigned long long off) {
  if (s == noData) {
    freeStorage();
    // Borrowed memory is only forgotten, and whatever is allocated next belongs to the buffer.
    owned_ = true;
  }
  occupied_ = 0;
  start_ = 0;
  base_ = off;
  failed_ = false;
}

// The caller must have put the bytes at the very front of the storage, since the start returns to
// 0.
void KlvBuffer::resetFilled(unsigned n, unsigned long long off) {
  logIfFalse(n <= capacity_, "resetFilled", "klvbuffer", __LINE__);
  occupied_ = n <= capacity_ ? n : capacity_;
  start_ = 0;
  base_ = off;
  failed_ = false;
}

bool KlvBuffer::allowFor(unsigned long long n, bool) {
  if (n > kMaxRequest) return false;
  if (nUnoccupied() >= n) return true;
  unsigned long long size = occupied_ + n;
  // Consumed space counts as free here. With capacity 32768, start 30000 and 1000 held, a request
  // for 5000 needs 6000 in all and is met by moving bytes, not by allocating.
  if (capacity_ < size) {
    unsigned long long alloc = size < kMinAlloc ? kMinAlloc : size;
    if (alloc > UINT32_MAX) return false;
    unsigned char* fresh = new unsigned char[alloc];
    // The copy must come before freeStorage, which may delete the source.
    if (occupied_) memcpy(fresh, ptrBegin(), occupied_);
    freeStorage();
    storage_ = fresh;
    capacity_ = static_cast<uint32_t>(alloc);
    owned_ = true;
  } else if (start_ && occupied_) {
    memmove(storage_, ptrBegin(), occupied_);
  }
  // Storage byte 0 now stands for the old read point, so file offsets are unchanged. Pointers
  // taken earlier are stale, and seeking back before this point empties the window.
  base_ += start_;
  start_ = 0;
  return true;
}

bool KlvBuffer::addOccupied(unsigned n) {
  int room = static_cast<int>(nUnoccupied());
  if (room < 0 || static_cast<unsigned>(room) < n) {
    errorMsg("KlvBuffer::append(%d) w/ %d available\n", static_cast<int>(n), room);
    return false;
  }
  occupied_ += n;
  return true;
}

bool KlvBuffer::append(void const* p, unsigned n) {
  if (nUnoccupied() < n) return addOccupied(n);   // refused and reported
  // Skipping n = 0 keeps null pointers away from memcpy.
  if (n) memcpy(ptrEnd(), p, n);
  return addOccupied(n);
}

bool KlvBuffer::addOutputZeros(unsigned n) {
  if (nUnoccupied() < n) return addOccupied(n);
  if (n) memset(ptrEnd(), 0, n);
  return addOccupied(n);
}

unsigned KlvBuffer::read(BasicFileIO& f, unsigned n) {
  if (nUnoccupied() < n) {
    errorMsg("KlvBuffer::read(%d) w/ %d available\n", static_cast<int>(n), static_cast<int>(nUnoccupied()));
    return 0;
  }
  if (n == 0) return 0;
  int want = n > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  // The file position comes from the window itself, so successive reads continue where the held
  // bytes end. A short read is accepted and does not mark the buffer failed.
  int r = f.read(endOffset(), ptrEnd(), want);
  if (r <= 0) return 0;
  return addOccupied(static_cast<unsigned>(r)) ? static_cast<unsigned>(r) : 0;
}

unsigned long long KlvBuffer::decodeBig(unsigned n) {
  if (!holds(n)) return 0;
  unsigned long long v = 0;
  unsigned char const* p = ptrBegin();
  // Bytes 01 02 give 0x0102, or 258; n must not exceed 8, or the leading bytes would be shifted
  // out.
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  removeInput(n);
  return v;
}

unsigned char KlvBuffer::decodeUint8() { return static_cast<unsigned char>(decodeBig(1)); }
unsigned short KlvBuffer::decodeUint16() { return static_cast<unsigned short>(decodeBig(2)); }
unsigned int KlvBuffer::decodeUint32() { return static_cast<unsigned int>(decodeBig(4)); }
unsigned long long KlvBuffer::decodeUint64() { return decodeBig(8); }
