// The GXF byte window.
#include "gxf/packets/gxfbuffer.h"

#include <climits>
#include <new>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "gxf/packets/gxftypes.h"

namespace GxfTypes {

void GxfBuffer::reset(DataState state, unsigned long long offset) {
  // Only NoStorage touches the storage; with Empty or Full the same bytes stay in place, still
  // owned or borrowed as before, for the next fill.
  if (state == NoStorage) {
    freeStorage();
    owns_ = true;
  }
  begin_ = 0;
  occupied_ = 0;
  base_ = offset;
  short_ = false;
}

void GxfBuffer::replaceWith(GxfBuffer& other) {
  // Without this test, the reset below would free the very storage that is about to be taken over.
  if (&other == this) return;
  reset(NoStorage, 0);
  agent_ = other.agent_;
  storage_ = other.storage_;
  capacity_ = other.capacity_;
  occupied_ = other.occupied_;
  begin_ = other.begin_;
  base_ = other.base_;
  owns_ = other.owns_;
  short_ = other.short_;
  other.storage_ = nullptr;
  other.capacity_ = 0;
  other.occupied_ = 0;
  // With the pointer null and ownership dropped, other's destructor has nothing to free, so the
  // storage has one owner. A later allowFor on other allocates afresh and sets the flag again.
  other.owns_ = false;
  other.short_ = false;
}

bool GxfBuffer::addOccupiedSlow(unsigned n) {
  errorMsg("KlvBuffer::append(%u) w/ %u available\n", n, nUnoccupied());
  return false;
}

void GxfBuffer::removeInput(unsigned long long n) {
  if (n <= occupied_) {
    occupied_ -= static_cast<uint32_t>(n);
    begin_ += static_cast<uint32_t>(n);
    return;
  }
  // beginOffset() has to be read before begin_ is cleared. With base 100, begin 10, 20 bytes held
  // and n = 50, the empty window lands at offset 160, so a following read() continues there.
  base_ = beginOffset() + n;
  begin_ = 0;
  occupied_ = 0;
}

void GxfBuffer::seekInput(unsigned long long offset) {
  unsigned long long begin = beginOffset();
  // Consumed bytes stay in storage until allowFor compacts or replaces it, so the test starts at
  // base_, not at begin. With base 1000, begin 40 and 60 held, seeking to 1010 gives back 30
  // bytes: begin 10, 90 held. Offset 1100, the end, falls through and empties the window.
  if (offset >= base_ && offset < endOffset()) {
    if (offset < begin) {
      uint32_t d = static_cast<uint32_t>(begin - offset);
      begin_ -= d;
      occupied_ += d;
    } else {
      uint32_t d = static_cast<uint32_t>(offset - begin);
      begin_ += d;
      occupied_ -= d;
    }
    return;
  }
  base_ = offset;
  begin_ = 0;
  occupied_ = 0;
}

bool GxfBuffer::allowFor(unsigned n, bool limit) {
  if (limit && n > kMaxRequest) return false;
  if (nUnoccupied() >= n) return true;
  // Summed in 64 bits, since two 32-bit counts could wrap and pass for a small need.
  unsigned long long need = static_cast<unsigned long long>(occupied_) + n;
  if (capacity_ < need) {
    // A capacity is 32 bits: a need beyond that cannot be met.
    if (need > UINT32_MAX) return false;
    // Growth is exact above the minimum: 100 held plus 200 asked gives 32768, while 30000 plus
    // 10000 gives 40000.
    uint32_t size = need <= kMinAlloc - 1 ? kMinAlloc : static_cast<uint32_t>(need);
    unsigned char* fresh = new (std::nothrow) unsigned char[size];
    // Nothing has been changed yet, so a failed allocation leaves the window as it was.
    if (!fresh) return false;
    if (occupied_) memcpy(fresh, ptrBegin(), occupied_);
    // This must follow the copy out of the old storage and precede the new capacity, because
    // freeStorage zeroes capacity_. A caller's array is merely let go.
    freeStorage();
    storage_ = fresh;
    capacity_ = size;
    owns_ = true;
  } else if (begin_ && occupied_) {
    // The ranges may overlap, hence memmove.
    memmove(storage_, ptrBegin(), occupied_);
  }
  // The first held byte is now at index 0, so base_ absorbs begin_ and beginOffset() stays the
  // same. Bytes consumed earlier can no longer be reached by seekInput, and pointers taken from
  // ptrBegin() or ptrEnd() before the call are stale.
  base_ += begin_;
  begin_ = 0;
  return true;
}

OpResult GxfBuffer::moveFrom(GxfBuffer& src, unsigned n) {
  if (src.nOccupied() < n) {
    FormatStr text("GxfBuffer: request to move %d, found %d", static_cast<int>(n),
                   static_cast<int>(src.nOccupied()));
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  if (!allowFor(n, false)) {
    FormatStr text("GxfBuffer: cannot allocate %d", static_cast<int>(n));
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  if (n) memcpy(ptrEnd(), src.ptrBegin(), n);
  occupied_ += n;
  // Makes beginOffset() equal to src's; it has to run before removeInput advances src.
  base_ = src.beginOffset() - begin_;
  src.removeInput(n);
  return OpResult();
}

unsigned GxfBuffer::read(BasicFileIO& file, unsigned n) {
  if (nUnoccupied() < n) {
    errorMsg("KlvBuffer::read(%d) w/ %d available\n", static_cast<int>(n), static_cast<int>(nUnoccupied()));
    return 0;
  }
  if (n == 0) return 0;
  int want = n > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  // The file call counts in int, hence the clamp above. A short read adds just what arrived, and
  // end of file and an error both come back as 0.
  int got = file.read(endOffset(), ptrEnd(), want);
  if (got <= 0) return 0;
  occupied_ += static_cast<uint32_t>(got);
  return static_cast<unsigned>(got);
}

bool GxfBuffer::write(AutoRefPtr<BasicFileIO> file) const {
  if (!file.get()) return false;
  if (occupied_ > static_cast<unsigned>(INT_MAX)) return false;
  int n = static_cast<int>(occupied_);
  return file->write(beginOffset(), ptrBegin(), n) == n;
}

// ---- Readers ---------------------------------------------------------------

float GxfBuffer::decodeFloatLsbf() {
  uint32_t bits = static_cast<uint32_t>(take<4, false>());
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

double GxfBuffer::decodeFloat64Lsbf() {
  uint64_t bits = take<8, false>();
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

AutoArrayPtr<char> GxfBuffer::decodeString(unsigned n) {
  if (!holds(n)) return AutoArrayPtr<char>();
  // Widened before adding 1, so the largest n cannot wrap to a zero-sized array. For n = 0 the
  // result is an empty text, not null, which keeps null as the sign of a short buffer.
  char* text = new char[static_cast<size_t>(n) + 1];
  if (n) memcpy(text, ptrBegin(), n);
  text[n] = '\0';
  removeInput(n);
  return AutoArrayPtr<char>(text);
}

AutoArrayPtr<unsigned char> GxfBuffer::decodeBlob(unsigned n) {
  if (!holds(n)) return AutoArrayPtr<unsigned char>();
  unsigned char* bytes = new unsigned char[n ? n : 1];
  if (n) memcpy(bytes, ptrBegin(), n);
  removeInput(n);
  return AutoArrayPtr<unsigned char>(bytes);
}

// ---- Writers ---------------------------------------------------------------

bool GxfBuffer::putBits(unsigned long long v, unsigned n, bool lsbFirst) {
  if (nUnoccupied() < n) return false;
  unsigned char* p = ptrEnd();
  // Takes the low byte of v each round and places it from the front or the back: 0x0102 in 2 bytes
  // becomes 02 01 with lsbFirst, else 01 02.
  for (unsigned i = 0; i < n; ++i, v >>= 8) p[lsbFirst ? i : n - 1 - i] = static_cast<unsigned char>(v);
  return addOccupied(n);
}

bool GxfBuffer::encodeBlob(void const* bytes, unsigned n) {
  if (!bytes || nUnoccupied() < n) return false;
  if (n) memcpy(ptrEnd(), bytes, n);
  return addOccupied(n);
}

bool GxfBuffer::encodeString(char const* text) {
  if (!text) return false;
  size_t len = strlen(text);
  // Compared as size_t, so the narrowing below cannot lose bits.
  if (len + 1 > nUnoccupied()) return false;
  return encodeBlob(text, static_cast<unsigned>(len + 1));
}

bool GxfBuffer::encodePaddedString(char const* text, unsigned width, char pad) {
  if (!text || nUnoccupied() < width) return false;
  size_t len = strlen(text);
  // The zero byte counts toward width, so a field of 32 takes at most 31 characters. "abc" in a
  // width of 8 gives 3 characters, the zero and 4 pad bytes.
  if (len + 1 > width) return false;
  unsigned char* p = ptrEnd();
  memcpy(p, text, len + 1);
  memset(p + len + 1, static_cast<unsigned char>(pad), width - len - 1);
  return addOccupied(width);
}

bool GxfBuffer::addOutputZeros(unsigned n) {
  if (n == 0) return true;
  if (!addOccupied(n)) return false;
  // addOccupied has already moved ptrEnd() past the new bytes, so the fill starts n before it.
  memset(ptrEnd() - n, 0, n);
  return true;
}

// ---- Encode check ----------------------------------------------------------

void EncodeChecker::check() const {
  // Holds only if nothing was consumed from the buffer since construction, as that would lower the
  // count. Too many bytes show as a negative "missing": 284 added against 282 expected prints -2.
  unsigned added = buf_.nOccupied() - start_;
  if (added == expected_) return;
  infoMsg("<<<<<<<\nEncoded %ub != dataLen of %ub (missing %db)\n>>>>>>>\n", added, expected_,
          static_cast<int>(expected_ - added));
  debugBkpt();
}

}  // namespace GxfTypes
