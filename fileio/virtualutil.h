// File-backed virtual arrays.
//
// A virtual array is a resizable array of fixed-size elements whose contents
// live either only in memory or in a region of a file, brought into memory
// in segments of consecutive elements on demand. Until it has both a backing
// file and a mapping the array lives in memory; from then on blocks of
// 256 elements (4096 for read-only files with "force large reads") are
// paged from the file, each client keeps at most two resident segments, and
// the one farthest from the wanted element is written back and released.
//
// Every access names a client (FileIoClientRec*, only its address is used;
// null for none). Where elements lie in the file, and the background copy
// that moves a table to a new place, belong to the map (VirtToPhys,
// virtualutilmap.h); each array owns one.
//
// Locks: the array lock, then the map lock. Operations named ...Lokd expect
// the array lock held. A reservation hook is called with the array lock
// held (or on the migrator thread): it must not call back into the array.
#pragma once

#include <atomic>
#include <cstdint>

#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"

class FileIoClientRec;
class VirtToPhys;

// Bits of virtualArrayDbg.
enum VirtualArrayDbgBit {
  vaDbgForceLargeReads = 0,
  vaDbgDiagnostics = 1,
  vaDbgPagingActivity = 2,
  vaDbgPagingData = 3,
  vaDbgAlloc = 4,
  vaDbgChanges = 5,
  vaDbgMigrateRequests = 6,
  vaDbgMigrateCopies = 7,
  vaDbgDelayCopies = 8,
  vaDbgThrash = 9
};
extern DebuggerOn virtualArrayDbg;

class VirtualBase {
public:
  // The state of a segment.
  enum SegDirtiness {
    segWriteBlocked = 0,   // "write blocked": still dirty, written by the next flush
    segIsDirty = 1,        // "isDirty"
    segAbandoned = 2,      // "abandoned": the owner wrote the table itself
    segWriteFailed = 3,    // "write failed"
    segUntouched = 4,      // "untouched"
    segClean = 5           // "clean"
  };
  enum WriteResult { writeFailed = 0, writeBlocked = 1, writeDone = 2 };
  // 0: after a read, convert in place from file order to memory order;
  // 1: before a write, convert from memory order into a scratch buffer.
  enum IoPrepType { ioPrepAfterRead = 0, ioPrepBeforeWrite = 1 };
  enum ReserveType { reserveHold = 0, reserveRelease = 1 };

  static char const* getName(SegDirtiness s);
  static bool isDirty(SegDirtiness s) { return s == segWriteBlocked || s == segIsDirty; }
  static bool isGood(SegDirtiness s) { return s == segUntouched || s == segClean; }
  static WriteResult degrade(WriteResult a, WriteResult b) { return a < b ? a : b; }

  // A file byte range that the array starts to hold or gives up.
  struct Reservation {
    uint64_t offset;
    uint32_t n;
    ReserveType type;
    static Reservation hold(uint64_t offset, uint32_t n) { return Reservation{offset, n, reserveHold}; }
    static Reservation release(uint64_t offset, uint32_t n) { return Reservation{offset, n, reserveRelease}; }
    // "{off=%lld,n=%d,hold}" or ",release}"
    AutoPtr<char> toString() const;
  };
  typedef BridgeHook<Reservation const&, bool> ReservationHook;

  // name is held by pointer and must outlive the array.
  VirtualBase(char const* name, unsigned int elemSz, unsigned int count);
  // The other's name, element size and count: no file, mappings or contents.
  VirtualBase(VirtualBase const& other);
  VirtualBase& operator=(VirtualBase const&) = delete;
  virtual ~VirtualBase();

  virtual bool setBackingStore(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client);
  virtual void close(FileIoClientRec* client);
  virtual WriteResult flush(bool wait);
  virtual void ioPrep(unsigned char const* src, unsigned char* dst, unsigned int n, IoPrepType t) = 0;

  // Maps the whole array to the file region whose element 0 lies at offset.
  void setMap(unsigned long long offset);
  // The hook that receives reservation notices; kept by address.
  void setCallback(ReservationHook const* hook);
  void setName(char const* name);
  AutoPtr<char> getName() const;
  FileIoClientRec* getFileAgent() const;
  // A backing file is set and at least one mapping exists.
  bool isVirtual() const;
  bool isSplit() const;

protected:
  virtual void closeLokd(FileIoClientRec* client);
  virtual WriteResult flushLokd(FileIoClientRec* client, bool wait);
  virtual bool setFileLokd(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client);

  VirtToPhys* phys;
  unsigned elemSz;
  unsigned count;
  VexmarPosix::JMutex mutex;
};

class VirtualArrayBase : public VirtualBase {
public:
  // A run of consecutive elements in memory.
  class Segment {
  public:
    Segment(unsigned capacity, unsigned elemSz, FileIoClientRec* agent, bool temporary);
    ~Segment();
    Segment(Segment const&) = delete;
    Segment& operator=(Segment const&) = delete;

    bool contains(unsigned i) const { return i >= index && uint64_t(i) < uint64_t(index) + size; }
    bool couldContain(unsigned i) const { return i >= index && uint64_t(i) < uint64_t(index) + capacity; }
    unsigned getNthIndex() const { return index + size; }
    bool isLowUsage() const { return useCount < size / 8; }
    bool isDirty() const { return VirtualBase::isDirty(state); }
    bool isGood() const { return VirtualBase::isGood(state); }
    // Holds changes the file lacks: dirty, or its last write-back failed.
    bool unwritten() const { return isDirty() || state == segWriteFailed; }
    void setDirty() {
      if (!isDirty()) state = segIsDirty;
    }
    void setState(WriteResult r) { state = r == writeDone ? segClean : r == writeBlocked ? segWriteBlocked : segWriteFailed; }
    // A dirty segment becomes "abandoned" in a file-backed array, "clean"
    // otherwise; any other segment "untouched".
    void forceClean(bool fileBacked);
    bool canReclaimUse(unsigned i, FileIoClientRec* client) const;

    // The buffer when it holds n elements (one use), else null after a report.
    unsigned char* getData(unsigned n);
    // Element i when n elements from it are held (one use), else null.
    unsigned char* getElem(unsigned i, unsigned elemSz, unsigned n);
    // n elements: kept ones stay, new ones are zeroed when asked.
    bool resize(unsigned n, unsigned elemSz, bool zeroFill);
    void reset(unsigned first, FileIoClientRec* client, bool temporary);
    // "%d:%d" of first and n, then ",tmp" or ",s=%u,u=%d[,ag=%p]", then
    // "," and the state.
    AutoPtr<char> toString(unsigned first, unsigned n) const;
    AutoPtr<char> toString() const { return toString(index, size); }
    // "={v,v,...}" of the elements [first, first + n), or "=nil".
    AutoPtr<char> valuesText(unsigned first, unsigned n, unsigned elemSz, bool pairs) const;

    static std::atomic<unsigned> s_serial;

    unsigned serial;
    FileIoClientRec* agent;
    uintptr_t prevAgent;
    DLinkNode<Segment> node;
    unsigned index;
    unsigned char* data;
    unsigned capacity;
    unsigned size;
    bool temporary;
    unsigned useCount;
    SegDirtiness state;
  };

  struct Stats {
    unsigned pageIns;      // segments read from the file
    unsigned pageOuts;     // write-back attempts
    unsigned segCount;     // resident segments
    unsigned segHiwat;
    unsigned lowUseFrees;  // releases of little-used segments
    unsigned thrashAt;     // lowUseFrees of the next thrash report
    void reset() { pageIns = pageOuts = segCount = segHiwat = lowUseFrees = thrashAt = 0; }
  };

  VirtualArrayBase(char const* name, unsigned int elemSz);
  ~VirtualArrayBase() override;
  VirtualArrayBase(VirtualArrayBase const&) = delete;

  // Gives n elements their initial value; copies n elements; whether
  // ioPrep converts anything.
  virtual void initPhys(unsigned char* dst, unsigned int n) = 0;
  virtual void copyPhys(unsigned char* dst, unsigned char* src, unsigned int n) = 0;
  virtual bool hasIoPrep() const = 0;

  unsigned getVirtualSize() const { return count; }
  unsigned getStorageByteCount() const { return elemSz * count; }
  bool setVirtualSize(unsigned int n);
  // Elements from index to the end live in the file region whose element 0
  // lies at offset; false (after an error) when index is beyond the end.
  bool mapIndex(unsigned int index, unsigned long long offset);

  // The element inside its segment (or the zeroed spare element when it
  // cannot be had); valid until the next operation on the array.
  unsigned char* getElem(unsigned int i, bool dirty, FileIoClientRec* client);
  // Copies the element into out.
  unsigned char* getElem(unsigned int i, unsigned char* out, bool dirty, FileIoClientRec* client);
  // Copies up to n elements from first on into out, holding the lock once
  // and touching each segment once; returns how many were copied, fewer
  // at the end of the array or at an element that cannot be had (which
  // getElem then answers one by one).
  unsigned getElems(unsigned first, unsigned n, unsigned char* out, FileIoClientRec* client);
  // False, with nothing written, when the element cannot be had.
  bool setElem(unsigned int i, unsigned char const* in, FileIoClientRec* client);

  WriteResult flush(bool wait) override;
  bool setBackingStore(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client) override;
  // After the owner wrote the whole table itself: dirty segments are no
  // longer written.
  void setClean();
  unsigned long long getIndexOffset(unsigned int i);
  // "%s[%d*%d]": name, element size, count.
  AutoPtr<char> toString() const;
  Stats getStats();
  unsigned getSegSize();

protected:
  WriteResult flushLokd(FileIoClientRec* client, bool wait) override;
  Segment* getSegmentLokd(unsigned i, bool dirty, FileIoClientRec* client);
  unsigned char* getElemLokd(unsigned i, bool dirty, FileIoClientRec* client);

  DLinkedList<Segment> allocList;
  DLinkedList<Segment> freeList;

private:
  Segment* allocSeg(unsigned n, unsigned first, FileIoClientRec* client, bool zeroFill, bool temporary);
  void insertSeg(Segment& seg);
  void freeSeg(Segment& seg);
  bool readSegment(Segment& seg, unsigned j, FileIoClientRec* client);
  WriteResult flushSeg(Segment& seg);
  void invalidate(unsigned n);
  unsigned char* allocSpare(unsigned i);
  Segment* growFromAbove(Segment& above, unsigned lowIdx, FileIoClientRec* client);

  AutoArrayPtr<unsigned char> spare;
  unsigned segSize;
  bool spareWarned;
  Stats stats;
  // Whether the derived array converts between file and memory order, as
  // learnt while it was alive: the destructor may no longer ask.
  enum { ioPrepUnknown, ioPrepNone, ioPrepUsed } ioPrepKnown = ioPrepUnknown;
};

// An array of elements of any size, copied out element by element.
class VirtualUnalignedArray : public VirtualArrayBase {
public:
  using VirtualArrayBase::VirtualArrayBase;
  // Copies the elements [first, first + n) (cut at the end) into dst,
  // bringing segments in as for a read; the number copied.
  unsigned copyPhysOut(unsigned char* dst, unsigned int first, unsigned int n, FileIoClientRec* client);
  VirtualArrayBase& nonConst() const { return const_cast<VirtualUnalignedArray&>(*this); }
};
