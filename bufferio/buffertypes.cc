// Value types of the buffered I/O layer: names, segments, buffers, chunks,
// fractions, occupancy, the scatter copy, descriptor translation and the
// diagnostic texts.
#include "bufferio/buffertypes.h"

#include <atomic>
#include <cstring>

#include "bufferio/bufferioknobs.h"
#include "foundation/clock.h"
#include "foundation/enummap.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"

namespace {

// The row count is deduced from the array, so a table can gain or lose rows without touching its
// callers. A value without a row yields the fallback, and since the getName methods pass literals,
// they never hand a null pointer to a format string.
template <class E, int N>
char const* nameOf(EnumPair<E> const (&table)[N], E value, char const* fallback) {
  char const* name = EnumMap<E>(table, N).mapValue(value);
  return name ? name : fallback;
}

EnumPair<BufferTypes::MemoryType> const kMemoryNames[] = {
    {"unspec", BufferTypes::memUnspec}, {"heap", BufferTypes::memHeap}, {"obuf", BufferTypes::memObuf}};

EnumPair<BufferTypes::ReqState> const kReqStateNames[] = {
    {"notLocated", BufferTypes::notLocated},         {"zeroLengthReq", BufferTypes::zeroLengthReq},
    {"inLocalCache", BufferTypes::inLocalCache},     {"inForeignCache", BufferTypes::inForeignCache},
    {"req1FromDisk", BufferTypes::req1FromDisk},     {"reqNFromDisk", BufferTypes::reqNFromDisk}};

EnumPair<BufferTypes::DataCharacter> const kDataNames[] = {
    {"unk", BufferTypes::dcUnk}, {"mty", BufferTypes::dcEmpty},  {"zro", BufferTypes::dcZero},
    {"rnd", BufferTypes::dcRandom}, {"KLV", BufferTypes::dcKlv}, {"4cc", BufferTypes::dcFourCC},
    {"mpg", BufferTypes::dcMpeg},   {"dv", BufferTypes::dcDv}};

// Writes issued to the operating system (1) have no row and print as the
// fallback.
EnumPair<BufferTypes::StatSelection> const kSelectionNames[] = {
    {"osRead", BufferTypes::selOsRead}, {"read", BufferTypes::selRead},       {"write", BufferTypes::selWrite},
    {"flush", BufferTypes::selFlush},   {"deliver", BufferTypes::selDeliver}};

// The texts are padded or cut to five characters so that log columns line up; a new row should
// keep that width. Both kinds of open print the same text, so a log line does not tell them apart
// by name.
EnumPair<BufferTypes::LogOpName> const kLogOpNames[] = {
    {"unkno", BufferTypes::opUnknown}, {"open ", BufferTypes::opOpen},   {"rdSyn", BufferTypes::rdSyn},
    {"rdAsn", BufferTypes::rdAsn},     {"wrObf", BufferTypes::wrObf},    {"wrMem", BufferTypes::wrMem},
    {"open ", BufferTypes::opOpenId},  {"close", BufferTypes::opClose},  {"osrd ", BufferTypes::osRd},
    {"oswr ", BufferTypes::osWr},      {"osfls", BufferTypes::osFls}};

EnumPair<BasicIOTypes::SizeAdvice> const kShortAdviceNames[] = {
    {"ls", BasicIOTypes::lgStripe}, {"ss", BasicIOTypes::smStripe}, {"ns", BasicIOTypes::noStripe}};

// Atomic because reports may come from several threads at once and bioBkptCount reads it without a
// lock.
std::atomic<unsigned long long> g_bkptCount{0};

// While this debug flag is on, Buffer::toString prints a fixed word in place of each pointer, so
// its text does not vary with where memory was allocated.
bool suppressAddresses() { return bufferIoDebug.on(bioDbgValidate); }

}  // namespace

// ---- Names ------------------------------------------------------------------

char const* BufferTypes::getName(MemoryType t) { return nameOf(kMemoryNames, t, "unspec"); }
char const* BufferTypes::getName(ReqState s) { return nameOf(kReqStateNames, s, "reqState?"); }
char const* BufferTypes::getName(DataCharacter c) { return nameOf(kDataNames, c, "?"); }
char const* BufferTypes::getName(StatSelection s) { return nameOf(kSelectionNames, s, "sel?"); }
char const* BufferTypes::getName(LogOpName op) { return nameOf(kLogOpNames, op, "?"); }
char const* BufferTypes::getShortName(BasicIOTypes::SizeAdvice a) { return nameOf(kShortAdviceNames, a, "?s"); }

// ---- Consistency report -------------------------------------------------------

void BufferTypes::bioBkpt(char const* file, unsigned line) {
  // One clamp serves every call site, since it is static to this function and not kept per file or
  // line.
  static MsgClamp clamp;
  // Counted before the warning is passed to the clamp, so the total does not depend on what the
  // clamp does with the message.
  ++g_bkptCount;
  AutoPtr<char> stack = getStackTrace();
  clamp.warning("BIO error: %s:%d,%s\n", file, static_cast<int>(line), stack.get());
  debugBkpt();
}

unsigned long long BufferTypes::bioBkptCount() { return g_bkptCount.load(); }

// ---- DiskSegment ----------------------------------------------------------------

uint64_t BufferTypes::DiskSegment::nonNeg(uint64_t bytes) {
  // The top bit is read as a sign, which catches a subtraction that went below zero: 4 - 10 is
  // stored as 2^64 - 6, reads as -6, and becomes 0 after a report.
  if (static_cast<int64_t>(bytes) >= 0) return bytes;
  debugMsg("BufferTypes::DiskSegment::set: size %lld is negative, taken as 0\n", static_cast<long long>(bytes));
  BIO_BKPT();
  return 0;
}

// Limits a trim to the bytes there are: 12 of 10 becomes 10, with a report, while an amount equal
// to the size passes silently. The kind only chooses the word in the message.
uint64_t BufferTypes::DiskSegment::fixNum(NumberType kind, uint64_t amount, uint64_t bytes) {
  if (amount <= bytes) return amount;
  debugMsg("BufferTypes::DiskSegment::trim%s(%lld) of %lld bytes, trimmed to the size\n",
           kind == leftTrim ? "Left" : "Right", static_cast<long long>(amount), static_cast<long long>(bytes));
  BIO_BKPT();
  return bytes;
}

BufferTypes::DiskSegment BufferTypes::DiskSegment::intersect(DiskSegment const& other) const {
  DiskSegment r = *this;
  DiskSegment o = other;
  // The unsigned difference wraps when the other segment starts first; the cast turns it into a
  // signed distance. For 10b@0 and 10b@4 it is 4, so the first is trimmed to 6b@4 and the result
  // is 6b@4.
  int64_t d = static_cast<int64_t>(other.offset - r.offset);
  if (d > 0) {
    // Segments that only touch pass this test and give an empty segment at the meeting point, such
    // as 0b@4 for 4b@0 and 10b@4. Segments with a gap between them give a default one instead.
    if (r.size >= static_cast<uint64_t>(d))
      r.trimLeft(static_cast<uint64_t>(d));
    else
      return DiskSegment();
  } else if (d < 0) {
    if (o.size >= static_cast<uint64_t>(-d))
      o.trimLeft(static_cast<uint64_t>(-d));
    else
      return DiskSegment();
  }
  // Both copies start at the same offset by now, so the shorter one decides where the common part
  // ends.
  if (r.size > o.size) r.size = o.size;
  return r;
}

// Keeps the bytes that lie before the other segment's start; the other's size plays no part. For
// 10b@0 and a start of 4, the overhang is 6 and 4b@0 remains.
BufferTypes::DiskSegment BufferTypes::DiskSegment::leftOf(DiskSegment const& other) const {
  DiskSegment r = *this;
  int64_t over = static_cast<int64_t>(r.end() - other.offset);
  if (over <= 0) return r;
  // An overhang larger than the size means that this segment starts beyond the other's start, so
  // nothing lies to the left and a default segment is returned.
  if (static_cast<uint64_t>(over) <= r.size) {
    r.trimRight(static_cast<uint64_t>(over));
    return r;
  }
  return DiskSegment();
}

AutoPtr<char> BufferTypes::DiskSegment::toString() const {
  return FormatStr("%lldb@%lld", static_cast<long long>(size), static_cast<long long>(offset));
}

// ---- Memory segments -------------------------------------------------------------

unsigned BufferTypes::MemSegmentRaw::trimError(unsigned n) {
  debugMsg("BufferTypes::MemSegment(%db@%p)::trim(%d)\n", static_cast<int>(size), static_cast<void*>(base),
           static_cast<int>(n));
  // The callers put this value in place of the excessive amount, so the segment ends up empty
  // instead of its size wrapping below zero. This case is only logged and does not raise the
  // bioBkpt count.
  return getSize();
}

unsigned BufferTypes::MemSegmentRaw::trimLeft(unsigned n) {
  if (n > size) n = trimError(n);
  base += n;
  size -= n;
  return getSize();
}

unsigned BufferTypes::MemSegmentRaw::trimRight(unsigned n) {
  if (n > size) n = trimError(n);
  size -= n;
  return getSize();
}

// A segment can only shrink, because it does not know whether the memory behind its end belongs to
// it. A larger value is reported and the old size stays.
void BufferTypes::MemSegmentRaw::setSize(unsigned n) {
  if (n > size) {
    BIO_BKPT();
    return;
  }
  size = n;
}

BufferTypes::MemSegment BufferTypes::MemSegmentRaw::operator+(unsigned n) const {
  // Stepping past the end is reported and gives an empty segment at the end, never one with a
  // wrapped size.
  if (n > size) {
    BIO_BKPT();
    n = getSize();
  }
  return MemSegment(base + n, getSize() - n);
}

bool BufferTypes::MemSegmentRaw::copyFrom(MemSegmentRaw const& src, unsigned n) {
  // Both sides are checked before the first byte moves, so a refused copy leaves the destination
  // untouched.
  if (n > size || n > src.size) {
    BIO_BKPT();
    return false;
  }
  memCopy(base, src.base, n);
  return true;
}

// The destination may be larger than the source; its remaining bytes keep their old contents.
bool BufferTypes::MemSegmentRaw::copyFrom(MemSegmentRaw const& src) {
  if (src.size > size) {
    BIO_BKPT();
    return false;
  }
  memCopy(base, src.base, src.getSize());
  return true;
}

void BufferTypes::MemSegmentRaw::zero() {
  if (base && size) memset(base, 0, size);
}

bool BufferTypes::MemSegmentRaw::zero(unsigned n) {
  if (n > size) {
    BIO_BKPT();
    return false;
  }
  if (n) memset(base, 0, n);
  return true;
}

// ---- Free functions ------------------------------------------------------------------

void BufferTypes::memCopy(void* dst, void const* src, unsigned n) {
  // memcpy must not be given null pointers even for a length of zero, so empty segments are
  // filtered out here. The two ranges must not overlap.
  if (n) memcpy(dst, src, n);
}

// The memory is not initialised and has to go back through heapFree, because new[] must be paired
// with delete[].
unsigned char* BufferTypes::heapAlloc(unsigned bytes) { return new unsigned char[bytes ? bytes : 1]; }

void BufferTypes::heapFree(unsigned char* p) { delete[] p; }

// Walks both lists at once, copying the smaller of the two current remainders each round. Sources
// of 4 and 4 bytes into destinations of 3 and 5 move 3, 1 and 4 bytes. True needs both lists to be
// used up together; after a mismatch the bytes already copied stay in the destination.
bool BufferTypes::copySeg(MemSegment const* dst, unsigned nDst, MemSegment const* src, unsigned nSrc) {
  unsigned si = 0, di = 0;
  MemSegment s = nSrc ? src[0] : MemSegment();
  MemSegment d = nDst ? dst[0] : MemSegment();
  while (si < nSrc) {
    // Source bytes remain but no destination does. Without this exit the loop would go on copying
    // zero bytes forever.
    if (s.size != 0 && d.size == 0 && di >= nDst) break;
    unsigned n = static_cast<unsigned>(s.size < d.size ? s.size : d.size);
    if (n > 0) {
      d.copyFrom(s, n);
      s.trimLeft(n);
      d.trimLeft(n);
    }
    // An element of size zero is passed over here too, so each round either copies bytes or moves
    // on in a list. After the last element the remainder stays empty, which the final test relies
    // on.
    if (s.size == 0 && ++si < nSrc) s = src[si];
    if (d.size == 0 && di < nDst && ++di < nDst) d = dst[di];
  }
  if (si >= nSrc && di >= nDst && s.size == 0 && d.size == 0) return true;
  if (bufferIoDebug.on(bioDbgError))
    debugMsg("BIO::copySeg(): dst[%dof%d]=%d,src[%dof%d]=%d\n", static_cast<int>(di), static_cast<int>(nDst),
             static_cast<int>(d.size), static_cast<int>(si), static_cast<int>(nSrc), static_cast<int>(s.size));
  BIO_BKPT();
  return false;
}

void BufferTypes::zeroSeg(MemSegment const* segs, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    // The list is const and zero is applied to a copy of the element; the copy points to the same
    // memory, so the real bytes are cleared.
    MemSegment s = segs[i];
    s.zero();
  }
}

namespace {

// The host address runs of ob, in order, as the elements of out; 0 (out
// empty) when there are none or a block has no host address. The runs of
// almost every descriptor (a large read's included) fit a local array,
// which one walk fills; only more runs than it holds are counted first,
// to make room.
unsigned translateRuns(vendrix_OBUF* ob, BufferTypes::SegVec& out) {
  // The runs are copied byte by byte into MemSegment elements, which works only while both types
  // have the same size.
  static_assert(sizeof(BufferTypes::MemSegment) == sizeof(vendrix_obufPair_t),
                "segments must have the I/O vector layout");
  constexpr int kLocal = 64;
  vendrix_obufPair_t local[kLocal];
  int got = ::obufNTranslateHost(ob, local, kLocal);
  if (got > 0) {
    out.resize(static_cast<unsigned>(got));
    // The vector's resize gives no result, so a failed allocation shows only in the size. The list
    // is then emptied, so that callers see the same answer as for a descriptor without runs.
    if (out.size() != static_cast<unsigned>(got)) {   // no room could be had
      out.resize(0);
      return 0;
    }
    std::memcpy(static_cast<void*>(&out[0]), local, sizeof local[0] * static_cast<unsigned>(got));
    return static_cast<unsigned>(got);
  }
  // Not live, no segments, a block without an address, or more runs than
  // the array holds: the count tells which.
  int n = ::obufSegmentCount(ob);
  // A count of 1 to 64 can still come here when the first walk failed for another reason, such as
  // a block without an address; the second walk then decides.
  if (n <= 0) {
    out.resize(0);
    return 0;
  }
  out.resize(static_cast<unsigned>(n));
  if (out.size() != static_cast<unsigned>(n)) {
    out.resize(0);
    return 0;
  }
  got = ::obufNTranslateHost(ob, &out[0], n);
  // Shrinks the list to what was really translated, so a failed second walk leaves it empty and
  // not filled with unset elements.
  out.resize(got > 0 ? static_cast<unsigned>(got) : 0);
  return got > 0 ? static_cast<unsigned>(got) : 0;
}

}  // namespace

// The whole descriptor: its runs as they are (the trim of the ranged form
// keeps every one of them whole).
unsigned BufferTypes::getMemSeg(vendrix_OBUF* ob, SegVec& out) { return translateRuns(ob, out); }

// Skips whole runs up to the offset, trims the one it falls in and cuts the last one to length.
// For runs of 100, 200 and 300 bytes, an offset of 150 and a length of 250, the result is 150 and
// 100 bytes. Callers must accept elements of size zero.
unsigned BufferTypes::getMemSeg(vendrix_OBUF* ob, SegVec& out, unsigned off, unsigned len) {
  unsigned count = translateRuns(ob, out);
  if (count == 0) return 0;
  // A range past the end is only reported; the result then covers fewer bytes than were asked for.
  if (static_cast<uint64_t>(off) + len > static_cast<uint64_t>(::obufSize(ob))) BIO_BKPT();
  unsigned i = 0;
  // The comparison is strict, so an offset equal to a run's size stops at that run, which the trim
  // below then leaves with size zero.
  while (i < count && off > out[i].size) {
    off -= out[i].getSize();
    ++i;
  }
  if (i < count) out[i].trimLeft(off);
  // The list is compacted in place. The write index never passes the read index, so no run is
  // overwritten before it has been read.
  unsigned kept = 0;
  for (; i < count; ++i) {
    MemSegment seg = out[i];
    if (seg.size > len) {
      seg.setSize(len);
      out[kept++] = seg;
      len = 0;
      break;
    }
    out[kept++] = seg;
    len -= seg.getSize();
  }
  out.resize(kept);
  return kept;
}

// The time is in microseconds. Values under 24 hours are split as a duration: 3725042000 prints as
// "1:02:05;042". Larger ones are taken as a point in time, of which only the GMT time of day is
// shown. Leading units that are zero are left out.
AutoPtr<char> BufferTypes::timeString(long long t) {
  long long h, m, s, ms, us;
  if (t <= 86399999999LL) {
    h = t / 3600000000LL;
    t -= h * 3600000000LL;
    m = t / 60000000LL;
    t -= m * 60000000LL;
    s = t / 1000000LL;
    t -= s * 1000000LL;
    ms = t / 1000;
    us = t - ms * 1000;
  } else {
    Clock::Calendar cal = Clock::getGmtCal(t);
    h = cal.hour;
    m = cal.minute;
    s = cal.second;
    ms = cal.milliseconds;
    us = 0;
  }
  if (h) return FormatStr("%d:%02d:%02d;%03d", int(h), int(m), int(s), int(ms));
  if (m) return FormatStr("%d:%02d;%03d", int(m), int(s), int(ms));
  if (s) return FormatStr("%d;%03ds", int(s), int(ms));
  // Reached only below one second, where microseconds are worth showing: 1500 prints as "1.500ms".
  if (us) return FormatStr("%d.%03dms", int(ms), int(us));
  return FormatStr("%dms", int(ms));
}

// Describes how a segment lies on block boundaries: L and R mark an aligned start and end, "+" the
// bytes skipped in the first block and "-" those unused in the last. With 4096-byte blocks,
// 5000b@1000 spans 0 to 8192, giving +1000 and -2192.
AutoPtr<char> BufferTypes::blockString(DiskSegment const& seg, unsigned blockSize) {
  if (blockSize == 0) return FormatStr("align=?");
  BlockSz b(blockSize);
  uint64_t firstOff = b.blockOffsetOf(seg.offset);
  // Adding one less than a block before rounding down rounds the end up, and an end already on a
  // boundary stays where it is.
  uint64_t endOff = b.blockOffsetOf(seg.end() + blockSize - 1);
  FormatStr text("align=");
  if (seg.offset == firstOff) text.cat("L");
  if (seg.end() == b.blockOffsetOf(seg.end())) text.cat("R");
  text.format(",b=%lld", static_cast<long long>(b.blockOf(seg.offset)));
  if (seg.offset != firstOff) text.format("+%lld", static_cast<long long>(seg.offset - firstOff));
  // One byte is taken off because the rounded end is the first offset after the last block, not a
  // part of it.
  if (endOff - firstOff > blockSize) text.format(" thru %lld", static_cast<long long>(b.blockOf(endOff - 1)));
  if (seg.end() != endOff) text.format("-%lld", static_cast<long long>(endOff - seg.end()));
  return text.releaseString();
}

// ---- Buffer ------------------------------------------------------------------------

void BufferTypes::Buffer::set(MemSegment const& seg, bool own) {
  // The old memory goes first, so the new segment must not point into memory this buffer owns.
  freeMem();
  type = memHeap;
  mem = seg;
  owner = own;
}

void BufferTypes::Buffer::set(vendrix_OBUF* ob, bool own) {
  freeMem();
  type = memObuf;
  // The descriptor's pointer is kept in the base field and the size stays 0; the true size is
  // asked of the descriptor when needed. The type must therefore be tested before mem is read as
  // plain memory.
  mem.base = reinterpret_cast<unsigned char*>(ob);
  mem.size = 0;
  owner = own;
}

void BufferTypes::Buffer::freeMem() {
  // Only an owner releases memory, each type in its own way; a reference merely forgets it. The
  // reset below makes a second call harmless.
  if (owner) {
    if (type == memHeap)
      heapFree(mem.base);
    else if (type == memObuf && mem.base)
      BufferTypes::obufFree(getObuf());
  }
  mem.reset();
  type = memUnspec;
  owner = false;
}

void BufferTypes::Buffer::shareFrom(Buffer const& other) {
  if (&other == this) return;
  freeMem();
  mem = other.mem;
  type = other.type;
  // The ownership flag is copied as well, so after this call on an owner both buffers would free
  // the memory. One of them has to give it up, as takeFrom arranges.
  owner = other.owner;
}

void BufferTypes::Buffer::takeFrom(Buffer& other) {
  if (&other == this) return;
  shareFrom(other);
  // The other buffer still points to the memory, now as a plain reference, and may be used only as
  // long as the new owner keeps it.
  other.owner = false;
}

unsigned BufferTypes::Buffer::size() const {
  if (type == memHeap) return mem.getSize();
  if (type == memObuf) {
    // Asked afresh each time, because cuts change the descriptor's size. A result that is not
    // positive counts as empty.
    int n = ::obufSize(getObuf());
    return n > 0 ? static_cast<unsigned>(n) : 0;
  }
  return 0;
}

void BufferTypes::Buffer::trimLeft(unsigned n) {
  if (type == memUnspec) return;
  unsigned have = size();
  // Removing everything is treated as an error too: it is reported, and the buffer lets go of its
  // memory and becomes unspecified.
  if (n >= have) {
    BIO_BKPT();
    freeMem();
    return;
  }
  if (type == memObuf) {
    if (!::obufCut(getObuf(), 0, static_cast<int>(n))) BIO_BKPT();
  } else if (type == memHeap) {
    // Owned memory must be freed through the pointer heapAlloc returned, so the base cannot simply
    // move forward. The rest is copied to a new block first: trimming 100 of 1000 bytes allocates
    // 900. Pointers into the old block are invalid afterwards.
    if (owner) {
      unsigned char* p = heapAlloc(have - n);
      memCopy(p, mem.base + n, have - n);
      heapFree(mem.base);
      mem.base = p;
      mem.size = have - n;
    } else {
      mem.trimLeft(n);
    }
  } else {
    BIO_BKPT();
  }
}

void BufferTypes::Buffer::trimRight(int n) {
  if (type == memUnspec) return;
  if (n < 0) {
    BIO_BKPT();
    return;
  }
  if (type == memHeap) {
    // The base does not move, so an owned block needs no copy here and can still be freed later.
    // Unlike trimLeft, removing everything keeps the block attached.
    mem.trimRight(static_cast<unsigned>(n));
  } else if (type == memObuf) {
    int have = ::obufSize(getObuf());
    if (n > have) {
      BIO_BKPT();
      n = have;
    }
    if (n && !::obufCut(getObuf(), have - n, n)) BIO_BKPT();
  } else {
    BIO_BKPT();
  }
}

AutoPtr<char> BufferTypes::Buffer::toString() const {
  bool hide = suppressAddresses();
  if (type == memObuf) {
    SegVec segs;
    // The runs are collected even when no addresses are printed, because their number is part of
    // the text.
    unsigned n = getMemSeg(getObuf(), segs);
    FormatStr text("%s[%d]={sid=%d", getName(type), static_cast<int>(n),
                   static_cast<int>(obufGetASource(getObuf())));
    if (bufferIoDebug.on(bioDbgObufAddr)) {
      for (unsigned i = 0; i < n; ++i) {
        if (hide)
          text.format(",%db@<suppressed>", static_cast<int>(segs[i].size));
        else
          text.format(",%db@%p", static_cast<int>(segs[i].size), static_cast<void*>(segs[i].base));
      }
    }
    text.cat("}");
    return text.releaseString();
  }
  if (type == memHeap) {
    if (hide) return FormatStr("%s=%db@<suppressed>,%s", getName(type), static_cast<int>(mem.size), owner ? "owner" : "ref");
    return FormatStr("%s=%db@%p,%s", getName(type), static_cast<int>(mem.size), static_cast<void*>(mem.base),
                     owner ? "owner" : "ref");
  }
  return FormatStr("E");
}

// ---- Chunk ------------------------------------------------------------------------

BufferTypes::Chunk::Chunk(uint64_t offset, vendrix_OBUF* ob, bool owner) : buffer(ob, owner) {
  seg.offset = offset;
  // The size comes from the descriptor, so that the disk range and the buffer agree from the
  // start; getMemSeg refuses a chunk where they differ.
  seg.size = buffer.size();
}

void BufferTypes::Chunk::set(uint64_t offset, uint64_t size) {
  // With memory attached, the range must match the buffer's size and may only grow, at either end:
  // 100b@1000 may become 150 bytes at 1000 or at 950. A violation is reported, but the new values
  // are stored all the same.
  if (buffer.getType() != memUnspec) {
    if (buffer.size() != size) BIO_BKPT();
    if (size < seg.size) BIO_BKPT();
    if (offset != seg.offset && offset != seg.offset - (size - seg.size)) BIO_BKPT();
  }
  seg.offset = offset;
  seg.size = DiskSegment::nonNeg(size);
}

void BufferTypes::Chunk::set(MemSegment const& m, bool owner) {
  if (m.size == 0) BIO_BKPT();
  buffer.set(m, owner);
  // Only the size follows the new memory; the disk offset stays as it was unless the overload with
  // an offset is used.
  seg.size = m.size;
}

void BufferTypes::Chunk::set(uint64_t offset, MemSegment const& m, bool owner) {
  set(m, owner);
  seg.offset = offset;
}

void BufferTypes::Chunk::set(vendrix_OBUF* ob, bool owner) {
  buffer.set(ob, owner);
  seg.size = buffer.size();
  if (seg.size == 0) BIO_BKPT();
}

void BufferTypes::Chunk::trimLeft(uint64_t n) {
  if (n > seg.size) {
    AutoPtr<char> text = toString(0);
    errorMsg("IntBufferTypes::trimLeft({%s},%lld)\n", text.get(), static_cast<long long>(n));
    BIO_BKPT();
    return;
  }
  // Returning early also spares an owned heap buffer the reallocation that its trimLeft would do
  // even for zero bytes.
  if (n == 0) return;
  // Buffer and disk range are cut by the same amount to keep their sizes equal. A chunk without
  // memory ignores the first call, and only its range shrinks.
  buffer.trimLeft(static_cast<unsigned>(n));
  seg.trimLeft(n);
}

void BufferTypes::Chunk::trimRight(uint64_t n) {
  if (n > seg.size) {
    AutoPtr<char> text = toString(0);
    errorMsg("IntBufferTypes::trimRight({%s},%lld)\n", text.get(), static_cast<long long>(n));
    BIO_BKPT();
    return;
  }
  if (n == 0) return;
  buffer.trimRight(static_cast<int>(n));
  seg.trimRight(n);
}

unsigned BufferTypes::Chunk::getMemSeg(SegVec& out) const {
  return getMemSeg(out, 0, static_cast<unsigned>(seg.size));
}

unsigned BufferTypes::Chunk::getMemSeg(SegVec& out, unsigned off, unsigned len) const {
  // The range must lie within the chunk, the buffer must exist and its size must match the disk
  // range. The sum is formed in 64 bits so that a large offset and length cannot wrap past the
  // check.
  if (buffer.size() != seg.size || static_cast<uint64_t>(off) + len > seg.size || buffer.getType() == memUnspec) {
    AutoPtr<char> text = seg.toString();
    errorMsg("getMemSeg({%s}, off=%d\n", text.get(), static_cast<int>(off));
    BIO_BKPT();
    out.resize(0);
    return 0;
  }
  if (buffer.getType() == memHeap) {
    // Heap memory is one contiguous piece, so the answer is a single segment. For 1000 bytes, an
    // offset of 200 and a length of 300, 800 bytes remain after the step and are cut to 300.
    MemSegment m = buffer.getMem() + off;
    if (m.size > len) m.setSize(len);
    out.resize(1);
    out[0] = m;
    return 1;
  }
  return BufferTypes::getMemSeg(buffer.getObuf(), out, off, len);
}

AutoPtr<char> BufferTypes::Chunk::toString(unsigned blockSize) const {
  AutoPtr<char> b = buffer.toString();
  AutoPtr<char> s = seg.toString();
  FormatStr text("%s,%s", b.get(), s.get());
  // A block size of 0 leaves the alignment out, as the error messages of the trims do.
  if (blockSize) {
    AutoPtr<char> bs = blockString(seg, blockSize);
    text.format(",%s", bs.get());
  }
  return text.releaseString();
}

// ---- Occupancy -------------------------------------------------------------

AutoPtr<char> BufferTypes::Occupancy::toString() const {
  FormatStr text("{tot=%d,dirty=%d,pend{r=%d,w=%d", static_cast<int>(total), static_cast<int>(dirty),
                 static_cast<int>(pendRead), static_cast<int>(pendWrite));
  // Either branch closes both braces opened above; the overlap is printed only when there is one.
  if (overlap)
    text.format("ovl=%d}}", static_cast<int>(overlap));
  else
    text.cat("}}");
  return text.releaseString();
}
