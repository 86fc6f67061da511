// The cache engine's internal types: the record of one cached chunk
// (IntChunk) with its state bits, list links, ages, waiting read requests,
// write-behind versions and deferred writes (ReplayWrite), and the name
// tables of the engine's enumerations.
//
// Chunk records have no lock of their own: the engine reads and changes one
// only with the owning file object's lock held. The one exception is
// setIoEnd, which a back end's completion may call before it takes that
// lock; it writes only ioEnd, and only while ioEnd is 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "bufferio/buffertypes.h"
#include "fileio/mempoolalloc.h"
#include "foundation/diagnostics.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"

class BufferedIO;

class IntBufferTypes : public BufferTypes {
public:
  using BufferTypes::getName;

  // State bits of a chunk. Any combination of the four low bits is legal;
  // free stands alone (the record is on the free list).
  enum ChunkState : uint32_t { clean = 0, dirty = 1, purgable = 2, pend = 4, hole = 8, free = 16 };
  // Which chunk of a pair survives a join.
  enum JoinOp { dstRight = 0, dstLeft = 1 };
  enum CopyType { byRef = 0, byValue = 1 };
  enum PendingIoOp { ioRead = 1, ioWrite = 2 };
  // A chunk's edge: its end or its offset.
  enum Edge { rightEdge = 0, leftEdge = 1 };
  // How a flush locks and waits: value bit 4 waits for the lock, bit 2 for
  // the flush to complete.
  enum FlushType { flushUnspec = 0, flushSyncIfUnlocked = 1, flushIgnored = 4, flushAsync = 5, flushSync = 7 };
  // Detail of a dump: 2 the file object, 3 also the address list, 4 also
  // the age list.
  typedef unsigned DumpLevel;

  static char const* getName(JoinOp op);
  static char const* getName(ChunkState s);     // values 0..15; others "?state"
  static char const* getName(CopyType t);
  static char const* getName(PendingIoOp op);
  static uint64_t getSize(FixedMinVector<DiskSegment, 2u> const& segs);

  // Records defined with the read path, the flush engine and the registry.
  class PendingReq;
  class PendingIO;
  class PendingFlush;
  class IoSet;
  struct IoDoneInfo;
  struct ExportedFd;

  class IntChunk;

  // The notice from a chunk to a request waiting on it: the valid bytes from
  // the chunk's offset, or the error of its read.
  struct ReqDoneInfo {
    ReqDoneInfo(int err, IntChunk* c, unsigned long long bytes) : chunk(c), error(err), size(bytes) {}
    IntChunk* chunk;
    int32_t error;
    uint64_t size;
  };

  // One chunk state value.
  struct StateOf {
    explicit StateOf(ChunkState s) : state(s) {}
    bool is(uint32_t bits) const { return (state & bits) == bits; }
    ChunkState state;
  };

  class ReplayWrite;

  // One cached chunk: its range, memory and cache state.
  class IntChunk : public Chunk {
  public:
    IntChunk();
    ~IntChunk() override;

    using Chunk::toString;
    // The range and memory, the state, the time since its age (or
    // "<suppressed>" while bufferIoDebug "validate debug" is on), the
    // operation in flight and the waiting requests.
    virtual AutoPtr<char> toString(long long now, unsigned blockSize) const;

    // ---- State bits
    ChunkState set(uint32_t bits) { return state = ChunkState(state | bits); }
    ChunkState clear(uint32_t bits) { return state = ChunkState(state & ~bits); }
    bool is(uint32_t bits) const { return (state & bits) == bits; }
    bool isnt(uint32_t bits) const { return (state & bits) == 0; }
    ChunkState getState() const { return state; }
    void setDirty();
    // False (the chunk stays dirty) when data arrived after setPending.
    bool clearDirty();
    void setPending();
    void clearPending();
    void setHole() { set(hole); }
    void clearHole();
    void setPurgable() { set(purgable); }
    void clearFree() { clear(IntBufferTypes::free); }
    void setLatestVersion(IntChunk const& other) {
      if (other.version > version) version = other.version;
    }
    uint32_t getVersion() const { return version; }
    uint32_t getPendVersion() const { return pendVersion; }

    // ---- Links, age and time
    DLinkNode<IntChunk>& addrNode() { return addrLink; }
    DLinkNode<IntChunk>& ageNode() { return ageLink; }
    IntChunk* getNextAddr() const { return addrLink.getNextClient(); }
    IntChunk* getPrevAddr() const { return addrLink.getPrevClient(); }
    IntChunk* getNextAge() const { return ageLink.getNextClient(); }
    IntChunk* getPrevAge() const { return ageLink.getPrevClient(); }
    long long getAge() const { return age; }
    void setAge(long long a) { age = a; }
    void setIoStart(ReqestStats* stats);
    void setIoEnd(ReqestStats* stats);
    long long getElapsed() const { return ioEnd.load(std::memory_order_relaxed) - ioStart; }
    void setPendIo(PendingIO* pio) { pendIo = pio; }
    PendingIO* getPendIo() const { return pendIo; }

    // ---- Waiting requests
    void addRequest(PendingReq& req);
    void removeRequest(PendingReq& req);
    bool isListed(PendingReq& req) const;
    bool hasNotifyPending() const { return notifyList.size() != 0; }
    unsigned getNotifySlots() const { return notifyList.size(); }
    void notify(int error, unsigned long long value);

    // ---- Deferred writes and write records
    void addReplayWrite(ReplayWrite* rw);
    ReplayWrite* getNextReplayWrite();
    void deleteReplayWrites();
    bool hasReplayWrites() const { return !replayWrites.empty(); }
    void addWriteOp(LogReference ref) {
      if (ref.isValid()) ops.push_back(ref);
    }
    FixedMinVector<LogReference, 16u> const& getOps() const { return ops; }
    // Drops the write records (when the record returns to the free list).
    void clearOps() { ops.reset(); }

    // ---- Memory and range (the range and memory setters of Chunk)
    using Chunk::set;
    void validateOwner() const;

    // ---- Lifecycle
    static IntChunk* create(MemPoolAlloc& pool);
    void free(MemPoolAlloc& pool);
    void reset();
    void resetError() const;
    // A record that leaves the cache (clean, with nothing waiting on it or
    // queued behind it) taken at once for a new pending read of
    // [offset, offset + mem's size) into mem, which it then owns: as reset,
    // clearOps, clearFree, set and setPending leave a record taken from the
    // free list. Its own memory, when it owned any, is the caller's now.
    void renewPending(uint64_t offset, MemSegment const& mem);

  private:
    ChunkState state;
    long long ioStart;
    std::atomic<long long> ioEnd;
    long long age;
    FixedMinVector<PendingReq*, 8u> notifyList;
    PendingIO* pendIo;
    DLinkNode<IntChunk> addrLink;
    DLinkNode<IntChunk> ageLink;
    uint32_t version;
    uint32_t pendVersion;
    DLinkedList<ReplayWrite> replayWrites;
    FixedMinVector<LogReference, 16u> ops;
  };

  // A write that arrived while its chunk's I/O was in flight; applied after.
  class ReplayWrite {
  public:
    // Takes ownership of chunk (a private copy of the written bytes).
    ReplayWrite(Chunk* chunk, CopyType type, bool dirty, LogReference writeOp);
    virtual ~ReplayWrite();
    ReplayWrite(ReplayWrite const&) = delete;
    ReplayWrite& operator=(ReplayWrite const&) = delete;
    // "%s,%s,%s": the chunk's text, the copy type, "dirty" or "clean".
    virtual AutoPtr<char> toString() const;

    DLinkNode<ReplayWrite>& getNode() { return node; }
    LogReference getWriteOp() const { return writeOp; }
    Chunk* getChunk() const { return chunk; }
    CopyType getCopyType() const { return copyType; }
    bool isDirty() const { return dirty; }

  private:
    DLinkNode<ReplayWrite> node;
    Chunk* chunk;
    CopyType copyType;
    bool dirty;
    LogReference writeOp;
  };
};
