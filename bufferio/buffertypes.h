// Value types of the buffered I/O layer: byte ranges of a file and of memory,
// the memory that holds a range (heap or buffer descriptor), block
// arithmetic, cache occupancy, the pieces of a read request, log references,
// descriptor reservations and the position pattern used to validate data.
//
// The types are nested in BufferTypes, an empty class whose only role is to
// scope them; the I/O classes derive from it and use the types unqualified.
// None of them locks anything: each instance belongs to one buffered file
// (or one pending request) and is used under that file's lock.
//
// Consistency checks report through bioBkpt (a rate-limited warning with the
// source position and a stack trace) and the operation goes on as described
// at each function.
#pragma once

#include <cstdint>

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "streams/obuf.h"

// Reports a failed consistency check at the caller's source position.
#define BIO_BKPT() BufferTypes::bioBkpt(__FILE__, __LINE__)

class BufferTypes {
public:
  // Number printed as "BIO(#%d)"; new on every reuse of a file object.
  typedef uint32_t BioInstance;

  // ---- Enumerations with their name tables (getName) ----------------------

  enum MemoryType { memUnspec = 0, memHeap = 1, memObuf = 2 };
  enum ReqState {
    notLocated = 0,
    zeroLengthReq = 1,
    inLocalCache = 2,
    inForeignCache = 3,
    req1FromDisk = 4,
    reqNFromDisk = 5
  };
  enum DataCharacter { dcUnk = 0, dcEmpty = 1, dcZero = 2, dcRandom = 3, dcKlv = 4, dcFourCC = 5, dcMpeg = 6, dcDv = 7 };
  enum StatSelection { selOsRead = 0, selOsWrite = 1, selRead = 2, selWrite = 3, selFlush = 4, selDeliver = 5 };
  enum LogOpName {
    opUnknown = 0,
    opOpen = 1,
    rdSyn = 2,
    rdAsn = 3,
    wrObf = 4,
    wrMem = 5,
    opOpenId = 6,
    opClose = 7,
    osRd = 8,
    osWr = 9,
    osFls = 10
  };
  // The operation named in a descriptor trace (showObufOp).
  enum ObufOp { obAlloc = 0, obDup = 1, obCopy = 2, obInsert = 3, obFree = 4, obReplace = 5 };

  static char const* getName(MemoryType t);
  static char const* getName(ReqState s);
  static char const* getName(DataCharacter c);
  static char const* getName(StatSelection s);
  static char const* getName(LogOpName op);   // five characters wide
  static char const* getShortName(BasicIOTypes::SizeAdvice a);

  // Request statistics of one size advice: defined with the registry.
  class StatSet;
  class StatSetPtr;

  // ---- DiskSegment: a byte range of a file ---------------------------------

  struct DiskSegment {
    enum NumberType { leftTrim = 1, rightTrim = 2 };

    DiskSegment() : offset(0), size(0) {}
    DiskSegment(uint64_t atOffset, uint64_t bytes) : offset(atOffset), size(bytes) {}

    void reset() { offset = size = 0; }
    void set(uint64_t atOffset, uint64_t bytes) {
      offset = atOffset;
      size = nonNeg(bytes);
    }
    uint64_t end() const { return offset + size; }
    // Both return the new size. An amount beyond the size is reported and
    // taken as the size, so the segment never wraps.
    uint64_t trimLeft(uint64_t n) {
      n = fixNum(leftTrim, n, size);
      offset += n;
      size -= n;
      return size;
    }
    uint64_t trimRight(uint64_t n) {
      size -= fixNum(rightTrim, n, size);
      return size;
    }

    // The overlap [max(starts), min(ends)); two segments that only touch give
    // an empty segment at the touching offset, disjoint ones offset 0, size 0.
    DiskSegment intersect(DiskSegment const& other) const;
    // The part of this segment before other's offset: unchanged when it lies
    // wholly before, empty (0, 0) when it starts at or after other's offset.
    DiskSegment leftOf(DiskSegment const& other) const;

    bool operator==(DiskSegment const& o) const { return offset == o.offset && size == o.size; }
    bool operator!=(DiskSegment const& o) const { return !(*this == o); }

    // "%lldb@%lld" (size, offset).
    AutoPtr<char> toString() const;

    // Guards of set and the trims: a size that reads as negative becomes 0,
    // a trim beyond the size is cut to the size; both are reported.
    static uint64_t nonNeg(uint64_t bytes);
    static uint64_t fixNum(NumberType kind, uint64_t amount, uint64_t bytes);

    uint64_t offset;
    uint64_t size;
  };

  // ---- Memory segments ------------------------------------------------------

  struct MemSegment;

  // A byte range of memory, laid out as a POSIX I/O vector element so that
  // arrays of segments go to vectored I/O as they are, and the descriptor
  // translation fills them directly. No constructor, so it can live in raw
  // arrays and unions. The size is kept in 64 bits and used as a 32-bit count.
  struct MemSegmentRaw {
    unsigned char* base;
    uint64_t size;

    void set(void* at, unsigned bytes) {
      base = static_cast<unsigned char*>(at);
      size = bytes;
    }
    void reset() {
      base = nullptr;
      size = 0;
    }
    unsigned getSize() const { return static_cast<unsigned>(size); }
    // Both return the new size; an amount beyond the size is reported with
    // a debug message and trims the whole segment.
    unsigned trimLeft(unsigned n);
    unsigned trimRight(unsigned n);
    // Shortens to n bytes; a larger n is reported and the size stays.
    void setSize(unsigned n);
    // The segment starting n bytes in (an n beyond the size is reported and
    // gives the empty segment at the end).
    MemSegment operator+(unsigned n) const;
    // Copy n bytes (or all of src) from src.base; refused and reported when
    // they do not fit both segments.
    bool copyFrom(MemSegmentRaw const& src, unsigned n);
    bool copyFrom(MemSegmentRaw const& src);
    void zero();
    bool zero(unsigned n);

  private:
    unsigned trimError(unsigned n);
  };

  // The same range with constructors.
  struct MemSegment : MemSegmentRaw {
    MemSegment() : MemSegmentRaw{nullptr, 0} {}
    MemSegment(MemSegmentRaw const& raw) : MemSegmentRaw(raw) {}
    MemSegment(void* at, unsigned bytes) : MemSegmentRaw{static_cast<unsigned char*>(at), bytes} {}
    MemSegment(MemSegmentRaw const& raw, unsigned bytes) : MemSegmentRaw(raw) { setSize(bytes); }
  };

  typedef FixedMinVector<MemSegment, 2u> SegVec;

  // ---- Buffer: the memory of a chunk ---------------------------------------

  // Heap memory that an owning buffer frees is released with delete[]; give
  // owning buffers memory from heapAlloc (new unsigned char[]).
  static unsigned char* heapAlloc(unsigned bytes);
  static void heapFree(unsigned char* p);

  class Buffer {
  public:
    Buffer() : mem{nullptr, 0}, type(memUnspec), owner(false) {}
    Buffer(MemSegment const& seg, bool own) : Buffer() { set(seg, own); }
    Buffer(vendrix_OBUF* ob, bool own) : Buffer() { set(ob, own); }
    ~Buffer() { freeMem(); }
    Buffer(Buffer const&) = delete;
    Buffer& operator=(Buffer const&) = delete;

    void set(MemSegment const& seg, bool own);
    void set(vendrix_OBUF* ob, bool own);
    // Frees owned memory, then empties the buffer.
    void freeMem();
    // Copies the three fields: both buffers then name the same memory, and
    // only one of them may own it (see takeFrom).
    void shareFrom(Buffer const& other);
    // Takes the other's memory and ownership; the other keeps naming the
    // memory but no longer owns it.
    void takeFrom(Buffer& other);

    MemoryType getType() const { return type; }
    bool isOwner() const { return owner; }
    void unsetOwner() { owner = false; }
    MemSegment getMem() const { return type == memHeap ? MemSegment(mem) : MemSegment(); }
    vendrix_OBUF* getObuf() const {
      return type == memObuf ? reinterpret_cast<vendrix_OBUF*>(mem.base) : nullptr;
    }
    unsigned size() const;
    void trimLeft(unsigned n);
    void trimRight(int n);
    AutoPtr<char> toString() const;

  private:
    MemSegmentRaw mem;
    MemoryType type;
    bool owner;
  };

  // ---- Chunk: a byte range of a file with the memory that holds it ---------

  class Chunk {
  public:
    Chunk() {}
    Chunk(uint64_t offset, unsigned size) : seg(offset, size) {}
    explicit Chunk(DiskSegment const& s) : seg(s) {}
    Chunk(uint64_t offset, MemSegment const& m, bool owner) : seg(offset, m.getSize()), buffer(m, owner) {}
    Chunk(uint64_t offset, vendrix_OBUF* ob, bool owner);
    Chunk(uint64_t offset, unsigned size, vendrix_OBUF* ob, bool owner)
        : seg(offset, size), buffer(ob, owner) {}
    virtual ~Chunk() {}
    Chunk(Chunk const&) = delete;
    Chunk& operator=(Chunk const&) = delete;

    MemoryType getType() const { return buffer.getType(); }
    uint64_t getOffset() const { return seg.offset; }
    uint64_t getSize() const { return seg.size; }
    uint64_t getEnd() const { return seg.end(); }
    DiskSegment const& getSeg() const { return seg; }
    Buffer& getBuffer() { return buffer; }
    Buffer const& getBuffer() const { return buffer; }
    vendrix_OBUF* getObuf() const { return buffer.getObuf(); }
    MemSegment getHeapSeg() const { return buffer.getMem(); }
    bool isOwner() const { return buffer.isOwner(); }
    void unsetOwner() { buffer.unsetOwner(); }

    void set(uint64_t offset, uint64_t size);
    void set(MemSegment const& m, bool owner);
    void set(uint64_t offset, MemSegment const& m, bool owner);
    void set(vendrix_OBUF* ob, bool owner);
    // Trim buffer and range together; an amount beyond the size is reported
    // and changes nothing.
    void trimLeft(uint64_t n);
    void trimRight(uint64_t n);

    // The memory of the chunk, or of [off, off + len) from its start, as
    // segments; the count, 0 on error (reported).
    unsigned getMemSeg(SegVec& out) const;
    unsigned getMemSeg(SegVec& out, unsigned off, unsigned len) const;

    void reset() {
      buffer.freeMem();
      seg.reset();
    }
    void freeMem() { buffer.freeMem(); }

    // Buffer text, range text and, with a block size, the block text.
    virtual AutoPtr<char> toString(unsigned blockSize) const;

    // Position pattern: fill the memory with the pattern of the chunk's
    // range (then validate), or check it and report a mismatch.
    void fillValid() const;
    void validateData() const;

    DiskSegment seg;
    Buffer buffer;
  };

  // ---- Block arithmetic -----------------------------------------------------

  class BlockSz {
  public:
    static constexpr unsigned kDefault = 32768;
    BlockSz() : size(kDefault) {}
    BlockSz(unsigned n) : size(n) {}
    void set(unsigned n) { size = n ? n : kDefault; }
    unsigned get() const { return size; }
    // All with a nonzero size and truncating division.
    uint64_t blockOf(uint64_t off) const { return off / size; }
    uint64_t blockOffsetOf(uint64_t off) const { return blockOf(off) * size; }
    uint64_t nextBlockOf(uint64_t off) const { return (off + size) / size; }
    uint64_t nextBlockOffsetOf(uint64_t off) const { return nextBlockOf(off) * size; }
    uint64_t blockEndOffsetOf(uint64_t off) const { return ((off + size) / size) * size; }

  private:
    uint32_t size;
  };

  // ---- Fraction: numerator in bits 16-31, denominator in bits 0-15 ----------

  class Fraction {
  public:
    Fraction() : raw(0x00010001u) {}
    Fraction(unsigned num, unsigned den) { set(num, den); }
    void set(unsigned num, unsigned den) { raw = createNum(num) | createDenom(den); }
    uint32_t getRaw() const { return raw; }
    void setRaw(uint32_t r) { raw = r; }
    unsigned getNumerator() const { return extractNum(raw); }
    unsigned getDenominator() const { return extractDenom(raw); }
    // 0 for numerator 0, else numerator * x / denominator (32-bit). A zero
    // denominator with a nonzero numerator gives 0 rather than trapping.
    // Inline: every synchronous read asks whether read-ahead is on.
    unsigned operator*(unsigned x) const {
      unsigned num = getNumerator(), den = getDenominator();
      if (num == 0 || den == 0) return 0;
      return static_cast<unsigned>((static_cast<uint64_t>(num) * x) / den);
    }

    static uint32_t createNum(unsigned num) { return num << 16; }
    static uint32_t createDenom(unsigned den) { return den & 0xFFFFu; }
    static unsigned extractNum(uint32_t r) { return r >> 16; }
    static unsigned extractDenom(uint32_t r) { return r & 0xFFFFu; }

  private:
    uint32_t raw;
  };

  // ---- Occupancy of one file's cache ---------------------------------------

  struct Occupancy {
    Occupancy() { reset(); }
    void reset() {
      total = dirty = 0;
      pendRead = pendWrite = overlap = 0;
    }
    AutoPtr<char> toString() const;

    uint64_t total;       // bytes held (holes excluded)
    uint64_t dirty;       // of those, bytes not yet written
    uint32_t pendRead;    // reads pending
    uint32_t pendWrite;   // writes pending
    uint32_t overlap;     // waits for overlapping pending I/O
  };

  // ---- ReqChunk: one piece of a user read request --------------------------

  class ReqChunk {
  public:
    ReqChunk() : state(notLocated), copied(false), link(*this) {}
    ~ReqChunk() { buffer.freeMem(); }
    ReqChunk(ReqChunk const&) = delete;
    // Copies the ranges, the buffer, the state and the flag, not the list
    // link. An owning buffer hands its ownership to this piece, so the memory
    // is freed exactly once.
    ReqChunk& operator=(ReqChunk& other);
    ReqChunk& operator=(ReqChunk const&) = delete;

    void reset();
    ReqChunk* getNext() const { return link.getNextClient(); }
    // Trim the aligned range (and with it the requested range and buffer);
    // signed 32-bit amounts.
    void trimLeft(int n);
    void trimRight(int n);
    // "{align=%s,req=%s,buf=%s,%s,cpy=%c}"
    AutoPtr<char> toString() const;

    DiskSegment req;
    DiskSegment align;
    Buffer buffer;
    ReqState state;
    bool copied;
    DLinkNode<ReqChunk> link;
  };

  // ---- ReqChunkList: the pieces of one request, in file order ---------------

  class ReqChunkList {
  public:
    static constexpr unsigned kPoolSize = 8;

    ReqChunkList() : used(0), list("ReqChunkList", 0), found(0) {}
    ~ReqChunkList() { reset(); }
    ReqChunkList(ReqChunkList const&) = delete;
    ReqChunkList& operator=(ReqChunkList const&) = delete;

    // The next built-in piece while any is left, else a heap piece; unlinked.
    ReqChunk* alloc();
    void addElem(unsigned n);
    // A new piece linked right after after (at the end when after is null).
    ReqChunk* append(ReqChunk* after);
    ReqChunk* getHead() const { return list.getHeadClient(); }
    unsigned size() const { return list.size(); }
    unsigned getCount(ReqState s) const;
    DiskSegment getReqSeg() const;
    unsigned nFound() const { return found; }
    void markOneFound() { ++found; }
    bool foundSome() const { return found != 0; }
    bool hasUnprocessed() const { return found != size(); }
    // Unlinks every piece: built-in pieces are reset, heap pieces destroyed.
    void reset();
    AutoPtr<char> toString() const;
    AutoPtr<char> toString(ReqState s) const;
    ReqChunkList& nonConst() const { return const_cast<ReqChunkList&>(*this); }

  private:
    bool isPoolPiece(ReqChunk const* p) const { return p >= pool && p < pool + kPoolSize; }

    ReqChunk pool[kPoolSize];
    uint32_t used;
    DLinkedList<ReqChunk> list;
    uint32_t found;
  };

  // ---- LogReference: one entry of one I/O-log storage -----------------------

  class LogReference {
  public:
    LogReference() : value(0) {}
    LogReference(unsigned serial, unsigned number) : value((serial & 0xFu) | (number << 4)) {}
    LogReference operator++(int) {
      LogReference old = *this;
      value += 0x10u;
      return old;
    }
    unsigned getSerial() const { return value & 0xFu; }
    unsigned getNumber() const { return value >> 4; }
    uint32_t getRaw() const { return value; }
    bool isValid() const { return getSerial() != 0 && getNumber() != 0; }
    bool operator==(LogReference const& o) const { return value == o.value; }

  private:
    uint32_t value;
  };

  // ---- Descriptor reservations ----------------------------------------------

  // The reservation and spare descriptor of one open file (or of one shared
  // zero descriptor).
  class ObufAllocInfo {
  public:
    static constexpr unsigned kNameSize = 64;

    ObufAllocInfo();
    ~ObufAllocInfo();
    ObufAllocInfo(ObufAllocInfo const&) = delete;
    ObufAllocInfo& operator=(ObufAllocInfo const&) = delete;

    char* getName() { return name; }
    char const* getName() const { return name; }
    void setName(char const* text);
    vendrix_obAllocationId_t getAllocId() const { return allocId; }
    vendrix_OBUF* getObuf() const { return obuf; }
    unsigned getBlockSize() const { return blockSize; }
    unsigned getObufSize() const;
    bool isLatched() const { return latched; }
    bool initialized() const { return allocId != 0 && blockSize != 0; }
    bool anyInitialized() const { return allocId != 0 || blockSize != 0 || obuf != nullptr || latched; }

    // A one-block reservation in the source under this info's name.
    bool reserveMemory(vendrix_obSourceId_t sourceId);
    // Takes over a caller's allocation id; true when it was already latched
    // to a different one.
    bool relatchAllocId(vendrix_obAllocationId_t id);
    // Grows the held descriptor to at least n bytes in whole blocks.
    bool setObufSize(unsigned n);
    bool allocBlock() { return setObufSize(blockSize); }
    void reset();
    // Hands the held descriptor out (the caller owns it); null when none.
    vendrix_OBUF* takeObuf() {
      vendrix_OBUF* ob = obuf;
      obuf = nullptr;
      return ob;
    }
    // Replaces the held descriptor (freeing the old one).
    void putObuf(vendrix_OBUF* ob);
    AutoPtr<char> toString() const;

  private:
    char name[kNameSize];
    bool latched;
    vendrix_obAllocationId_t allocId;
    vendrix_OBUF* obuf;
    uint32_t blockSize;
  };

  // Sole ownership of one descriptor.
  class AutoObuf {
  public:
    explicit AutoObuf(vendrix_OBUF* ob = nullptr) : obuf(ob) {}
    ~AutoObuf() { free(); }
    AutoObuf(AutoObuf const&) = delete;
    AutoObuf& operator=(AutoObuf const&) = delete;
    void free();
    vendrix_OBUF* forget() {
      vendrix_OBUF* ob = obuf;
      obuf = nullptr;
      return ob;
    }
    vendrix_OBUF* operator*() const { return obuf; }
    bool nil() const { return obuf == nullptr; }

  private:
    vendrix_OBUF* obuf;
  };

  // ---- Position pattern ------------------------------------------------------

  // The file reads as the little-endian 64-bit numbers 0, 8, 16, ..., each at
  // its own offset. Filling and checking memory with it catches data that
  // moved to the wrong file position.
  class PosValidate {
  public:
    // For memory address a holding file position p: both misalignments and
    // the eight pattern bytes of the aligned word at a - (a mod 8).
    struct ValueInfo {
      ValueInfo(uint64_t p, uintptr_t a);
      uint8_t memMisalign;
      uint8_t posMisalign;
      union {
        uint64_t value;
        uint8_t bytes[8];
      };
    };

    static void generate(uint64_t pos, MemSegment const& seg);
    // Head and tail bytes must match exactly; inside aligned words a 0 byte
    // is accepted in place of the pattern byte.
    static bool check(uint64_t pos, MemSegment const& seg);
  };

  // ---- Free functions --------------------------------------------------------

  static void memCopy(void* dst, void const* src, unsigned n);
  // Copies the bytes of one segment list into the memory of another; both
  // lists must describe the same number of bytes (empty segments skipped).
  // A mismatch is reported and false.
  static bool copySeg(MemSegment const* dst, unsigned nDst, MemSegment const* src, unsigned nSrc);
  static void zeroSeg(MemSegment const* segs, unsigned n);
  // The memory of a descriptor, or of [off, off + len) of it, as segments.
  static unsigned getMemSeg(vendrix_OBUF* ob, SegVec& out);
  static unsigned getMemSeg(vendrix_OBUF* ob, SegVec& out, unsigned off, unsigned len);

  // "0ms", "1.500ms", "5;000s", "1:02;003", "1:02:03;004"; absolute times (a
  // day or more) as the UTC time of day.
  static AutoPtr<char> timeString(long long us);
  // "align=LR,b=%lld+%lld thru %lld-%lld" (parts as they apply).
  static AutoPtr<char> blockString(DiskSegment const& seg, unsigned blockSize);

  // The consistency report "BIO error: %s:%d,%s\n" through one shared rate
  // limiter, then the breakpoint hook.
  static void bioBkpt(char const* file, unsigned line);
  // How many consistency reports this process has made (diagnostics, tests).
  static unsigned long long bioBkptCount();

  // ---- Descriptor wrappers (traced with bufferIoDebug "obufop") -------------

  static vendrix_OBUF* obufAllocate(vendrix_obAllocationId_t id, int size);
  static void obufFree(vendrix_OBUF* ob);
  static vendrix_obAllocationId_t obufReserveMemory(vendrix_obSourceId_t source, int size,
                                                     char const* description);
  static void obufCancelReservation(vendrix_obAllocationId_t id) { ::obufCancelReservation(id); }
  static int obufReservationSize(vendrix_obAllocationId_t id) { return ::obufReservationSize(id); }
  static vendrix_obSourceId_t obufSourceFromAllocationId(vendrix_obAllocationId_t id) {
    return ::obufSourceFromAllocationId(id);
  }
  // The single source of all blocks, or 0xFFFFFFFF when several or none.
  static vendrix_obSourceId_t obufUniformSource(vendrix_OBUF* ob);
  // The source of the first block, or 0xFFFFFFFF when there is none.
  static vendrix_obSourceId_t obufGetASource(vendrix_OBUF* ob);
  static void showObufOp(ObufOp op, vendrix_OBUF* a, vendrix_OBUF* b);
  // "o={%p,sz=%db/%dseg}"
  static AutoPtr<char> toString(vendrix_OBUF* ob);

  static constexpr vendrix_obSourceId_t kNoSource = 0xFFFFFFFFu;
};

// "[n]=" and then each segment as {<size>b@<offset>}, separated by ",".
template <>
inline AutoPtr<char> FixedMinVector<BufferTypes::DiskSegment, 2u>::toString() const {
  FormatStr text("[%d]=", static_cast<int>(size()));
  for (unsigned i = 0; i < size(); ++i) {
    BufferTypes::DiskSegment const& seg = elemAt(i);
    text.format("%s{%lldb@%lld}", i ? "," : "", static_cast<long long>(seg.size),
                static_cast<long long>(seg.offset));
  }
  return text.releaseString();
}

// "[n]=" and then each segment as {<size>b@<address>}, separated by ",".
template <>
inline AutoPtr<char> FixedMinVector<BufferTypes::MemSegment, 2u>::toString() const {
  FormatStr text("[%d]=", static_cast<int>(size()));
  for (unsigned i = 0; i < size(); ++i) {
    BufferTypes::MemSegment const& seg = elemAt(i);
    text.format("%s{%db@%p}", i ? "," : "", static_cast<int>(seg.size),
                static_cast<void*>(seg.base));
  }
  return text.releaseString();
}
