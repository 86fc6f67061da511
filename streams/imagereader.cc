/*
 * Moves a byte cursor and a one-byte bit cache over the sections of a scatter-gather list, so that
 * reads, writes and seeks see a single image. Set-up goes through Initialize, which puts the
 * cursor in the first section. From there the transfer loops call moveOn to step over spent
 * sections, handle at most what sectionLeft reports, and advance the cursor. bitCount_ has two
 * meanings: while reading it counts the unread bits of a cached byte the cursor has already
 * passed, while writing it counts the bits gathered for the byte still under the cursor. One mode
 * must therefore be finished before the other starts.
 */
#include "streams/imagereader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/messages.h"
#include "foundation/osmem.h"

const char ImageReader::gClassName[] = "ImageReader";

namespace {
// Capacity of internal_, passed to extractSgl as the limit for a window's section list.
const unsigned kInternalSections = 60;

// Stores into the image end here; a cache flush would go here on hardware
// whose bus masters do not snoop.
inline void miniCachedFlushLines(void*, unsigned) {}
// The mask test works only for an alignment that is a power of two: 4 gives mask 3, so the two
// lowest address bits must be zero.
inline bool isAlignedA(const void* p, unsigned alignment) {
  return (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0;
}
// Mask of the n lowest bits, for example 7 for n = 3. Widths of 32 and up are answered separately
// because shifting a 32-bit value by 32 is undefined in C++.
inline unsigned lowBits(unsigned n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }
}  // namespace

ImageReader::ImageReader(const simpleSgl_s* list, unsigned count, bool pciAddresses) {
  // A count of 0 is turned into one section of length 0, because Initialize refuses an empty list
  // and would leave the reader invalid.
  if (count == 0) SetSgList(static_cast<const unsigned char*>(nullptr), 0);
  else Initialize(list, count, false, pciAddresses);
}

ImageReader::ImageReader(const unsigned char* data, unsigned length) { SetSgList(data, length); }
ImageReader::ImageReader(unsigned char* data, unsigned length) {
  SetSgList(static_cast<const unsigned char*>(data), length);
}
ImageReader::ImageReader() { SetSgList(static_cast<const unsigned char*>(nullptr), 0); }

// The arguments are fetched as void* and unsigned, so callers must pass exactly such pairs; a
// 64-bit length would be read wrongly. The early returns skip Initialize, so marker_ stays null
// and IsValid is false.
ImageReader::ImageReader(unsigned count, ...) {
  own_.start = nullptr;
  own_.length = 0;
  if (count == 0) return;
  va_list ap;
  va_start(ap, count);
  // A single pair fits in own_, which saves allocating a list.
  if (count == 1) {
    own_.start = static_cast<unsigned char*>(va_arg(ap, void*));
    own_.length = va_arg(ap, unsigned);
    va_end(ap);
    Initialize(&own_, 1, false, false);
    return;
  }
  unsigned long bytes = static_cast<unsigned long>(count) * sizeof(simpleSgl_s);
  simpleSgl_s* list = bytes <= 0xFFFFFFFFul
      ? static_cast<simpleSgl_s*>(memAlloc(static_cast<unsigned>(bytes), 0)) : nullptr;
  if (!list) {
    va_end(ap);
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    list[i].start = static_cast<unsigned char*>(va_arg(ap, void*));
    list[i].length = va_arg(ap, unsigned);
  }
  va_end(ap);
  // Passing true hands the allocated list to the reader, which frees it in the destructor or when
  // another list is set.
  Initialize(list, count, true, false);
}

ImageReader::~ImageReader() {
  if (ownsList_) memFree(const_cast<simpleSgl_s*>(begin_));
  delete[] internal_;
}

// The window is described by a fresh section list in internal_, which is allocated on first use
// and kept for later calls. Only the description is built here; the bytes stay where the caller
// has them, so that memory must outlive the reader's use of it.
bool ImageReader::SetSgList(const simpleSgl_s* list, unsigned count, unsigned offset,
                            unsigned length) {
  if (!internal_) internal_ = new (std::nothrow) simpleSgl_s[kInternalSections];
  if (!internal_) {
    errorMsg("%s::%s: Failed to alloc memory for internal SGL.\n", gClassName, "SetSgList");
    return false;
  }
  unsigned n = 0;
  if (!extractSgl(list, count, internal_, kInternalSections, offset, length, &n, false))
    return false;
  return Initialize(internal_, n, false, false);
}

bool ImageReader::SetSgList(const simpleSgl_s* list, unsigned count, bool pciAddresses) {
  return Initialize(list, count, false, pciAddresses);
}

bool ImageReader::SetSgList(const unsigned char* data, unsigned length) {
  // The const is dropped because sections hold plain pointers. Write calls on this reader store
  // into the caller's data, so a reader over constant memory must only be read.
  own_.start = const_cast<unsigned char*>(data);
  own_.length = length;
  return Initialize(&own_, 1, false, false);
}

// Resets the whole cursor state for a new list. marker_ is cleared early and set only at the end,
// so a reader whose set-up fails reports itself invalid and has null cursors.
bool ImageReader::Initialize(const simpleSgl_s* list, unsigned count, bool ownsList,
                             bool pciAddresses) {
  // own_ describes a list only when it is the list being installed; otherwise its old address and
  // length are wiped.
  if (list != &own_) {
    own_.start = nullptr;
    own_.length = 0;
  }
  // This has to come before begin_ is overwritten, or the old list would be lost. The comparison
  // keeps a list that is being installed again from being freed.
  if (ownsList_ && begin_ != list) memFree(const_cast<simpleSgl_s*>(begin_));
  marker_ = nullptr;
  if (!list) count = 0;
  begin_ = list;
  count_ = count;
  end_ = list ? list + count : nullptr;
  ownsList_ = ownsList;
  pci_ = pciAddresses;
  bitCount_ = 0;
  bitCache_ = 0;
  errorsMasked_ = false;
  if (count == 0) {
    errorMsg("%s::%s: empty sgl\n", gClassName, "InitCurrentSection");
    current_ = nullptr;
    cursor_ = sectionEnd_ = nullptr;
    return false;
  }
  enterSection(begin_);
  marker_ = gClassName;
  return true;
}

void ImageReader::report(const char* op, const char* fmt, int value) const {
  if (!errorsMasked_) errorMsg(fmt, gClassName, op, value);
}

// With pci_ set, the list holds bus addresses, which must be converted before the processor can
// use them. Cursor arithmetic has to start from this result and not from s->start.
unsigned char* ImageReader::sectionStart(const simpleSgl_s* s) const {
  return pci_ ? static_cast<unsigned char*>(pciAddrToCpuAddr(s->start)) : s->start;
}

void ImageReader::enterSection(const simpleSgl_s* s) {
  current_ = s;
  cursor_ = sectionStart(s);
  sectionEnd_ = cursor_ + s->length;
}

// Makes sure at least one byte lies under the cursor. It is a loop because the following sections
// may be empty too. False means the image is used up, and the cursor then rests at the end of the
// last section entered. After a seek to the total length current_ equals end_, which also gives
// false.
bool ImageReader::moveOn() {
  while (cursor_ == sectionEnd_) {
    if (!current_ || current_ + 1 >= end_) return false;
    enterSection(current_ + 1);
  }
  return true;
}

unsigned ImageReader::sectionLeft(unsigned most) const {
  // The difference is taken in 64 bits before it is limited, so a section of 5 GiB asked for at
  // most 100 bytes gives 100 and not a truncated remainder.
  uint64_t left = static_cast<uint64_t>(sectionEnd_ - cursor_);
  return left < most ? static_cast<unsigned>(left) : most;
}

unsigned ImageReader::GetNumBytes() const {
  unsigned sum = 0;
  for (const simpleSgl_s* s = begin_; s && s < end_; ++s) sum += static_cast<unsigned>(s->length);
  return sum;
}

// Subtracts section lengths from the offset until the rest falls inside a section. With lengths
// 10, 0 and 5, offset 10 leaves 0, passes the empty section because 0 < 0 is false, and lands at
// the start of the third. Offset 15 gives end_, and 16 gives null.
const simpleSgl_s* ImageReader::GetSection(unsigned offset, unsigned* within) const {
  uint64_t left = offset;
  for (const simpleSgl_s* s = begin_; s && s < end_; ++s) {
    if (left < s->length) {
      if (within) *within = static_cast<unsigned>(left);
      return s;
    }
    left -= s->length;
  }
  if (left == 0 && begin_) {
    if (within) *within = 0;
    return end_;
  }
  return nullptr;
}

unsigned char* ImageReader::GetBlock(unsigned offset, unsigned* length) const {
  unsigned within = 0;
  const simpleSgl_s* s = GetSection(offset, &within);
  if (!s || s == end_) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = static_cast<unsigned>(s->length - within);
  return s->start + within;
}

// Shows the data in place and does not consume it: a caller that uses bytes must advance the
// cursor itself, as Write from another reader does.
unsigned char* ImageReader::GetCurrentBlock(unsigned* length) {
  if (!moveOn() || !cursor_) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = sectionLeft(~0u);
  return cursor_;
}

unsigned ImageReader::GetOffset(unsigned* bits) const {
  unsigned off = 0;
  if (current_ == end_) {
    off = GetNumBytes();
  } else if (current_) {
    for (const simpleSgl_s* s = begin_; s < current_; ++s) off += static_cast<unsigned>(s->length);
    off += static_cast<unsigned>(cursor_ - sectionStart(current_));
    // While reading, the cursor is already past the byte in the cache. After 3 bits of byte 5 the
    // cursor is at 6 and bitCount_ is 5, so the result is offset 5 with 8 - 5 = 3 bits consumed.
    if (bitCount_ != 0) --off;
  }
  if (bits) *bits = bitCount_ != 0 ? 8 - bitCount_ : 0;
  return off;
}

const simpleSgl_s* ImageReader::GetSgList(unsigned* count) const {
  if (count) *count = count_;
  return begin_;
}

// ---- Reading ---------------------------------------------------------------

bool ImageReader::ReadRaw(unsigned char* out) {
  // The bit cache is not consulted, so bits still waiting in it are neither used nor dropped. A
  // null out skips a byte.
  if (!moveOn() || !cursor_) return false;
  unsigned char b = *cursor_++;
  if (out) *out = b;
  return true;
}

unsigned char ImageReader::ReadUint8() {
  unsigned char b = 0;
  return ReadRaw(&b) ? b : 0;
}

unsigned short ImageReader::ReadUint16() {
  // Two statements fix the order of the reads; inside one expression C++ would leave it open which
  // byte is fetched first. A byte beyond the end counts as 0, so a lone last byte 34 hex yields
  // 0034 hex, with no sign of failure.
  unsigned lo = ReadUint8();
  unsigned hi = ReadUint8();
  return static_cast<unsigned short>(lo | (hi << 8));
}

unsigned int ImageReader::ReadUint32() {
  unsigned v = 0;
  for (unsigned i = 0; i < 4; ++i) v |= static_cast<unsigned>(ReadUint8()) << (8 * i);
  return v;
}

bool ImageReader::ReadBe(unsigned int* out) {
  unsigned char b[4];
  // Unlike ReadUint32, a short image is reported as false and out is left untouched.
  if (!ReadBlock(b, 4)) return false;
  if (out) *out = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | b[3];
  return true;
}

bool ImageReader::ReadBe(unsigned short* out) {
  unsigned char b[2];
  if (!ReadBlock(b, 2)) return false;
  if (out) *out = static_cast<unsigned short>((b[0] << 8) | b[1]);
  return true;
}

// Copies section by section. When the image ends early the result is false, but the bytes found so
// far are already in dst and the cursor stands at the end.
bool ImageReader::ReadBlock(void* dst, unsigned n) {
  if (!dst) return false;
  unsigned char* d = static_cast<unsigned char*>(dst);
  while (n != 0) {
    if (!moveOn() || !cursor_) return false;
    unsigned take = sectionLeft(n);
    memcpy(d, cursor_, take);
    cursor_ += take;
    d += take;
    n -= take;
  }
  return true;
}

bool ImageReader::ReadBlockAtOffset(unsigned offset, void* dst, unsigned n) {
  return Seek(offset, 0, true) && ReadBlock(dst, n);
}

// Takes bits from the top of the cached byte and appends them to value. Reading 12 bits from AB CD
// hex first takes all of AB, then the upper half of CD, giving ABC hex with bitCount_ at 4. If the
// image ends midway, out is not written although the earlier bits are consumed.
bool ImageReader::ReadBits(unsigned n, unsigned int* out) {
  if (!out) return false;
  if (n > 32) {
    report("ReadBits", "%s::%s: too many bits (%d)\n", static_cast<int>(n));
    return false;
  }
  unsigned value = 0;
  while (n != 0) {
    if (bitCount_ == 0) {
      if (!ReadRaw(&bitCache_)) return false;
      bitCount_ = 8;
    }
    if (bitCount_ == 8 && n == 8) {
      value = (value << 8) | bitCache_;
      bitCount_ = 0;
      break;
    }
    // The field ends inside this byte: the wanted bits are shifted down past those that remain for
    // the next call.
    if (n < bitCount_) {
      value = (value << n) | ((bitCache_ >> (bitCount_ - n)) & lowBits(n));
      bitCount_ -= n;
      break;
    }
    // The rest of the byte is used up whole. The mask removes its upper bits, which earlier calls
    // have already delivered.
    value = static_cast<unsigned>((static_cast<uint64_t>(value) << bitCount_) |
                                  (bitCache_ & lowBits(bitCount_)));
    n -= bitCount_;
    bitCount_ = 0;
  }
  *out = value;
  return true;
}

bool ImageReader::ReadBits(unsigned n, unsigned char* out) {
  if (!out) return false;
  if (n > 8) {
    report("ReadBits", "%s::%s: too many bits (%d)\n", static_cast<int>(n));
    return false;
  }
  unsigned v = 0;
  if (!ReadBits(n, &v)) return false;
  *out = static_cast<unsigned char>(v);
  return true;
}

bool ImageReader::Read(unsigned char* out) {
  if (!out) return false;
  // With bits pending, the next 8 bits straddle two bytes and must come through the cache;
  // otherwise a plain byte read gives the same result.
  if (bitCount_ != 0) return ReadBits(8, out);
  return ReadRaw(out);
}

bool ImageReader::Read(bool* out) {
  if (!out) return false;
  unsigned v = 0;
  if (!ReadBits(1, &v)) return false;
  *out = v != 0;
  return true;
}

// Compares from the cursor on. After a match the cursor is behind the compared bytes; after a
// mismatch it stays at the start of the piece that differed. An image that ends before length
// bytes does not match.
bool ImageReader::BlocksMatch(const void* data, unsigned length) {
  if (!data) return false;
  const unsigned char* d = static_cast<const unsigned char*>(data);
  while (length != 0) {
    if (!moveOn() || !cursor_) return false;
    unsigned take = sectionLeft(length);
    // Word steps need both pointers aligned and a piece that is a multiple of 4 bytes. Only
    // equality is tested, so byte order has no influence.
    if (isAlignedA(cursor_, 4) && isAlignedA(d, 4) && (take & 3) == 0) {
      for (unsigned i = 0; i < take; i += 4) {
        uint32_t a, b;
        memcpy(&a, cursor_ + i, 4);
        memcpy(&b, d + i, 4);
        if (a != b) return false;
      }
    } else if (memcmp(cursor_, d, take) != 0) {
      return false;
    }
    cursor_ += take;
    d += take;
    length -= take;
  }
  return true;
}

// ---- Writing ---------------------------------------------------------------

bool ImageReader::WriteUint8(unsigned char v) {
  if (!moveOn() || !cursor_) return false;
  *cursor_ = v;
  miniCachedFlushLines(cursor_, 1);
  ++cursor_;
  return true;
}

bool ImageReader::WriteUint16(unsigned short v) {
  return WriteUint8(static_cast<unsigned char>(v)) && WriteUint8(static_cast<unsigned char>(v >> 8));
}

bool ImageReader::WriteUint16Be(unsigned short v) {
  return WriteUint8(static_cast<unsigned char>(v >> 8)) && WriteUint8(static_cast<unsigned char>(v));
}

bool ImageReader::WriteUint32(unsigned int v) {
  // The shortcut stores all four bytes at once when they lie inside this section. Any other
  // position, including exactly 4 bytes left, takes the byte loop, which can cross sections and
  // stores the same little-endian bytes.
  if (moveOn() && cursor_ && isAlignedA(cursor_, 4) && sectionEnd_ - cursor_ > 4) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    memcpy(cursor_, b, 4);
    miniCachedFlushLines(cursor_, 4);
    cursor_ += 4;
    return true;
  }
  for (unsigned i = 0; i < 4; ++i)
    if (!WriteUint8(static_cast<unsigned char>(v >> (8 * i)))) return false;
  return true;
}

bool ImageReader::WriteUint32Be(unsigned int v) {
  for (int i = 3; i >= 0; --i)
    if (!WriteUint8(static_cast<unsigned char>(v >> (8 * i)))) return false;
  return true;
}

bool ImageReader::copyBlock(const unsigned char* src, unsigned n, const char* op) {
  while (n != 0) {
    if (!moveOn() || !cursor_) {
      report(op, "%s::%s: eof\n", 0);
      return false;
    }
    unsigned take = sectionLeft(n);
    // memcpy requires that src and the destination section do not overlap.
    memcpy(cursor_, src, take);
    miniCachedFlushLines(cursor_, take);
    cursor_ += take;
    src += take;
    n -= take;
  }
  return true;
}

bool ImageReader::fill(unsigned char value, unsigned count) {
  while (count != 0) {
    if (!moveOn() || !cursor_) {
      report("WritePriv", "%s::%s: eof\n", 0);
      return false;
    }
    unsigned take = sectionLeft(count);
    memset(cursor_, value, take);
    miniCachedFlushLines(cursor_, take);
    cursor_ += take;
    count -= take;
  }
  return true;
}

bool ImageReader::Write(const unsigned char* data, unsigned n) {
  if (!data) return false;
  // Whole sections can be copied only on a byte boundary. With, say, 3 bits pending, each data
  // byte is split 5 and 3 across two image bytes, so it goes through WriteBits.
  if (bitCount_ == 0) return copyBlock(data, n, "WritePriv");
  for (unsigned i = 0; i < n; ++i)
    if (!WriteBits(8, data[i])) return false;
  return true;
}

bool ImageReader::Write(unsigned char value, unsigned count) {
  if (bitCount_ == 0) return fill(value, count);
  for (unsigned i = 0; i < count; ++i)
    if (!WriteBits(8, value)) return false;
  return true;
}

// Gathers the low n bits of value, highest first, and stores a byte whenever 8 are together. After
// writing 3 bits of value 5 the cache is A0 hex. Writing 8 bits of FF then fills it with five
// ones, stores BF, and leaves E0 with bitCount_ at 3.
bool ImageReader::WriteBits(unsigned n, unsigned value) {
  if (n > 32) {
    report("WriteBits", "%s::%s: too many bits (%d)\n", static_cast<int>(n));
    return false;
  }
  unsigned remaining = n;
  while (remaining != 0) {
    unsigned take = 8 - bitCount_;
    if (take > remaining) take = remaining;
    bitCount_ += take;
    // bitCount_ already includes the new bits, so 8 - bitCount_ is the room left below them. The
    // OR relies on that part of the cache being zero, hence the clearing after each stored byte.
    bitCache_ |= static_cast<unsigned char>(((value >> (remaining - take)) & lowBits(take))
                                            << (8 - bitCount_));
    remaining -= take;
    if (bitCount_ > 7) {
      if (!moveOn() || !cursor_) {
        report("WriteBits", "%s::%s: eof\n", 0);
        return false;
      }
      *cursor_ = bitCache_;
      miniCachedFlushLines(cursor_, 1);
      ++cursor_;
      bitCache_ = 0;
      bitCount_ = 0;
    }
  }
  return true;
}

bool ImageReader::FlushWrite() {
  if (bitCount_ == 0) return true;
  // This must come first: the byte to be completed may be the first of the next section, and its
  // present value is read below.
  if (!moveOn() || !cursor_) {
    report("FlushWrite", "%s::%s: eof\n", 0);
    return false;
  }
  // Completes the byte with the low bits already in the image, so those after the written field
  // keep their value. With 3 bits pending, the 5 lowest bits of the old byte are put back.
  return WriteBits(8 - bitCount_, *cursor_);
}

// Copies straight from the source's sections, moving the source's cursor along. The source
// therefore ends up behind the copied range, and its pending bits are dropped by the seek.
bool ImageReader::Write(ImageReader* source, unsigned offset, unsigned length) {
  if (!source || !source->Seek(offset, 0, true)) return false;
  while (length != 0) {
    unsigned avail = 0;
    unsigned char* block = source->GetCurrentBlock(&avail);
    if (!block) return false;
    unsigned take = avail < length ? avail : length;
    if (!Write(block, take)) return false;
    source->cursor_ += take;
    length -= take;
  }
  return true;
}

bool ImageReader::Write(ImageReader* source) {
  return source && Write(source, 0, source->GetNumBytes());
}

bool ImageReader::Write(const simpleSgl_s* list, unsigned count) {
  ImageReader source(list, count, false);
  return Write(&source);
}

bool ImageReader::Write(const simpleSgl_s* list, unsigned count, unsigned offset, unsigned length) {
  ImageReader source(list, count, false);
  return Write(&source, offset, length);
}

// ---- Positioning -----------------------------------------------------------

bool ImageReader::Seek(unsigned offset, unsigned bits, bool forReading) {
  // Pending bits are discarded even when the offset turns out to be bad; the byte cursor is
  // unchanged in that case.
  bitCount_ = 0;
  bitCache_ = 0;
  unsigned within = 0;
  const simpleSgl_s* s = GetSection(offset, &within);
  if (!s) {
    report("Seek", "%s::%s: bad offset %d\n", static_cast<int>(offset));
    return false;
  }
  if (s == end_) {
    // The total length is a legal target. Equal cursor and section end make moveOn fail, so the
    // next read or write sees the end of the image.
    current_ = end_;
    cursor_ = sectionEnd_;
    return true;
  }
  enterSection(s);
  cursor_ += within;
  if (bits == 0) return true;
  if (forReading) {
    unsigned skipped = 0;
    // Reading the skipped bits loads the cache, so the next ReadBits continues within the byte.
    return ReadBits(bits, &skipped);
  }
  if (bits > 7) {
    report("Seek", "%s::%s: too many bits (%d)\n", static_cast<int>(bits));
    return false;
  }
  // Puts the byte's first bits into the cache without storing anything. For bits = 3 that is the
  // old byte shifted right by 5, so when the byte is finally stored its leading 3 bits are
  // unchanged.
  return WriteBits(bits, *cursor_ >> (8 - bits));
}

bool ImageReader::Flush() {
  if (bitCount_ > 7) {
    unsigned off = GetOffset(nullptr);
    Seek(off ? off - 1 : 0, 0, true);
  }
  // In reading, the cursor is already past the cached byte, so forgetting its remaining bits is
  // enough to continue at the next byte boundary.
  bitCount_ = 0;
  return true;
}

bool ImageReader::DumpBytes(unsigned count, unsigned offset) {
  unsigned total = GetNumBytes();
  if (count > total) count = total;
  unsigned savedBits = 0;
  unsigned saved = GetOffset(&savedBits);
  bool ok = Seek(offset, 0, true);
  unsigned lineOffset = offset;
  while (ok && count != 0) {
    unsigned n = count < 32 ? count : 32;
    unsigned char bytes[32];
    if (!ReadBlock(bytes, n)) break;
    // A full line needs at most 9 characters for the offset and colon plus 32 times 3 for the
    // bytes, 105 in all, so it fits.
    char line[160];
    int len = snprintf(line, sizeof line, "%04x:", lineOffset);
    for (unsigned i = 0; i < n; ++i) {
      char sep = (i == 8 || i == 16 || i == 24) ? '-' : ' ';
      len += snprintf(line + len, sizeof line - len, "%c%02x", sep, bytes[i]);
    }
    debugMsg("%s\n", line);
    lineOffset += n;
    count -= n;
  }
  // Going back with the saved bit count rereads the partly consumed byte, which restores the cache
  // for a reader that was inside a bit field.
  Seek(saved, savedBits, true);
  return ok;
}
