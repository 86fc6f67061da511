// BufferedIO: the cache engine behind one open file.
//
// Every file object reads and writes through one BufferedIO, which keeps
// cached chunks of the file in an address list, an age list and a free list
// of spare records (the chunk map), in memory that is heap or buffer
// descriptors from a pool the object latches to. The class is abstract: a
// back end derives from it and implements the operating-system operations
// (the virtual operations named os...), whose slot order is kept stable for
// back ends built elsewhere. Objects are made, shared, recycled and destroyed
// only by the registry (BufferedIORegistry).
//
// Locking: lock serialises all work on the cached data of one object; the
// operations named ...Lokd and the chunk-map and memory operations expect it
// held. open, close, setIoSet, copyAlignedSeg and the public reads, writes,
// flushes, purge, truncate and ping take it themselves.
// refCount is atomic. The class-wide s_mutex guards only the shared zero
// descriptors; the s_... settings are 32-bit values written whole by the
// registry's knob callback and read without a lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "bufferio/intbuffertypes.h"
#include "fileio/basicio.h"
#include "fileio/mempoolalloc.h"
#include "foundation/atomiccounter.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "foundation/msgclamp.h"

class BufferedIORegistry;
class BufferedIOInit;

class BufferedIO : public IntBufferTypes {
public:
  typedef VexmarPosix::JTrackLock<VexmarPosix::JMutex> Lock;
  typedef VexmarPosix::ScopeLock<Lock> Guard;
  typedef BasicIOTypes::Mode Mode;
  typedef BasicIOTypes::SizeAdvice SizeAdvice;
  typedef BasicIOTypes::PrioAdvice PrioAdvice;
  typedef BasicIOTypes::CacheFillAdvice CacheFillAdvice;

  // Every back-end descriptor reports 2; the object only stores it.
  enum CachePolicy : uint32_t { cachePolicyDefault = 2 };
  enum StringTypes { fullString = 0, cacheString = 1 };

  static constexpr unsigned kDefaultBlockSize = 131072;
  static constexpr unsigned kDefaultFragSize = 32768;
  static constexpr unsigned kChunkArenaSize = 8192;
  static constexpr unsigned kDefaultMaxDirtyAge = 2000000;
  static constexpr long long kDefaultMaxStall = 20000000;
  static constexpr unsigned kZeroSources = 16;
  // A synchronous read of at least this many bytes is read straight into
  // the caller's memory where the cache does not hold it.
  static constexpr unsigned kDirectReadMin = 32768;
  // ... and so is a read of at least this many bytes in a stream of reads
  // of a file that only this object reads, with no read-ahead asked for:
  // from about this size on, one system read of the request's own bytes
  // costs less than reading a block and copying the request out of it (at
  // 8 KiB the block still wins; at 16 KiB and more it loses by a quarter).
  static constexpr unsigned kStreamDirectMin = 10240;
  // A small read among sparse reads brings this many aligned bytes around it
  // into the cache.
  static constexpr unsigned kSparsePiece = 4096;
  // ... or, when it reads the start of an item the caller reads next whole,
  // the item, up to this many bytes from the read.
  static constexpr unsigned kSparseItemMax = 32768;

  BufferedIO(BufferedIORegistry& registry, BioInstance instance, CachePolicy policy);

  // ---- Operating-system operations, in slot order ---------------------------
  virtual bool osOpen(char const* path) = 0;
  virtual bool osOpen(OsPathId id) = 0;
  virtual void osClose() = 0;
  virtual bool osRead(IntChunk& chunk) = 0;
  virtual bool osWrite(IntChunk& chunk) = 0;
  virtual uint64_t osGetSize() const = 0;
  virtual void osProcessAsync() = 0;
  virtual bool osTruncate(uint64_t size) = 0;
  virtual void osFlushFsCache() = 0;
  virtual PendingFlush* osFlush(bool wait) = 0;
  virtual PendingFlush* osFlush(BasicIOTypes::FlushReq const& req) = 0;
  virtual void osLatchSourceId(vendrix_obSourceId_t source) = 0;
  virtual void osReset() = 0;
  virtual AutoPtr<char> osGetPath() const = 0;
  virtual bool osGetInfo(BasicIOTypes::Info& info) const = 0;
  virtual bool osSetProtection(bool on);
  virtual bool osGetProtection(bool& isProtected) const;
  // True once no progress was made for longer than maxStall since start.
  virtual bool osAbandonIO(long long start);
  virtual bool osValidateWriteFromSrc(OsFileRec* src);
  virtual bool osWriteFrom(OsFileRec* src, uint64_t srcOffset, uint64_t dstOffset, int size);
  virtual bool osExportFd(ExportedFd& fd);
  // A back-end read or write of chunk failed (with the file lock held). A
  // failed read makes the chunk a hole and fails the requests waiting on
  // it; a failed write keeps the bytes dirty and remembers the error.
  virtual void notifyError(IntChunk& chunk, unsigned error);
  virtual ~BufferedIO();
  virtual bool setProtection(bool on);
  virtual bool getProtection(bool& isProtected) const;
  // Returns the advice in force; a back end may take the new one.
  virtual SizeAdvice advise(SizeAdvice advice);
  virtual void dumpState(DumpLevel level);
  virtual void addFragAccnt();
  virtual char const* getType() const = 0;
  // Whether the back end reads a file range straight into the caller's
  // memory on the calling thread (osReadDirect); the base does not.
  virtual bool osReadsDirect() const { return false; }
  // Reads the file from offset on the calling thread into count memory
  // segments, in order: the bytes read (fewer at the end of the file), or
  // -1 with error set.
  virtual long osReadDirect(uint64_t offset, MemSegment const* segs, unsigned count, int& error);
  // Whether the back end can read a file range on the calling thread when
  // the system holds its bytes in memory (osReadAtHand); the base cannot.
  virtual bool osReadsAtHand() const { return false; }
  // Reads the file from offset into count memory segments on the calling
  // thread, only when the system holds every byte in memory: it never
  // waits for the disk. True when all the bytes were read; false leaves the
  // read to the back end's usual path (the segments may hold some bytes).
  virtual bool osReadAtHand(uint64_t offset, MemSegment const* segs, unsigned count);
  // Whether the system reads ahead of a stream when told where it goes
  // (osHintReadAhead); the base cannot tell it.
  virtual bool osHintsReadAhead() const { return false; }
  // Tells the system that [offset, offset + size) will be read soon; it
  // starts reading without the caller waiting. False when the range was
  // not taken yet (earlier hints are still being given): the caller asks
  // again later, with the range grown.
  virtual bool osHintReadAhead(uint64_t offset, uint64_t size);
  // Called without the lock right after a thread let it go: completions
  // that found the lock busy meanwhile and queued themselves are run now
  // (when the lock can be had at once) rather than at the next pass.
  virtual void osDrainAsync() {}
  // Whether the back end takes a file's bytes as one stream from its first
  // byte on, each write starting where the previous one ended (an upload):
  // it can never go back to rewrite what it was given.
  virtual bool osWritesInOrder() const { return false; }

  // ---- Opening and closing ------------------------------------------------------
  bool open(char const* path, Mode mode, SizeAdvice size, PrioAdvice prio);
  bool open(OsPathId const& id, Mode mode, SizeAdvice size, PrioAdvice prio);
  void close();
  // With lock held. Drains the cache, closes the handle, resets the object
  // and hands it to the registry; it releases lock before that hand-over,
  // since the registry may destroy the object. The caller must not touch
  // the object afterwards.
  void closeLokd();
  void reset(bool fromConstructor);

  // ---- Reference counting ----------------------------------------------------------
  int preserve();
  int release();
  void renew(BioInstance instance);
  int getRefCount() const { return refCount.getCount(); }
  // The back end whose descriptor made the object through the registry
  // (null for one constructed directly): an idle object is reused only for
  // a path of that back end, since its operations are that back end's.
  void setMaker(BufferedIOInit const* desc) { maker = desc; }
  BufferedIOInit const* getMaker() const { return maker; }
  // For the registry's release: drops the set's reference when it is the
  // only one left (count 1 to 0); false otherwise.
  bool takeLastReference() {
    if (refCount.getCount() != 1) return false;
    refCount.setCount(0);
    return true;
  }
  // Reports "BIO(#%d): refcount=%d\n" and goes on.
  void refCountError(int count);

  // ---- Settings ------------------------------------------------------------------------
  void setBlockSize(unsigned block, unsigned frag);
  unsigned getBlockSize() const { return blockSize.get(); }
  unsigned getFragSize() const { return fragSize.get(); }
  void resetCacheSize();
  unsigned addCacheBlock();
  unsigned setCacheBlockCount(unsigned n);
  unsigned getMinCacheBlocks() const;
  unsigned getCacheMult() const { return cacheBlocks; }
  unsigned getMaxCacheSize() const { return maxCacheSize; }
  unsigned getMaxDirtySize() const { return maxDirtySize; }
  void setLookAhead(unsigned n);
  bool setLookAhead(unsigned num, unsigned den);
  unsigned getLookAheadBytes() const { return lookAheadBytes; }
  Fraction getLookAhead() const { return lookAhead; }
  bool setWriteL2R(bool on);
  void advise(CacheFillAdvice advice) { cacheFillAdvice = advice; }
  void flushFsCache() { osFlushFsCache(); }
  void enableLatchMessages(bool on) { latchMessages = on; }
  void setIoSet(IoSet& set);
  void clearIoSet() { ioSet = nullptr; }
  int flush(bool wait) { return flush(wait ? flushSync : flushAsync); }
  // flush(type) when the object is open for writing (decided under the
  // lock, which the type says whether to wait for).
  void flushIfWriter(FlushType type);
  // References of other file objects taken while this object's lock is held
  // are let go only after it is released (releaseDeferred), since a last
  // release reaches the registry's lock.
  void releaseLater(BufferedIO* other);
  void releaseDeferred();
  // Threads inside the registry's release of this object; an idle object
  // is not destroyed while one is.
  std::atomic<int> releasing{0};
  std::atomic<bool> durableFlushes{true};
  void setMaxSegs(int n) { maxSegs = n; }

  // ---- Getters -------------------------------------------------------------------------------
  long long getOsFd() const { return osFd; }
  OsPathId const& getPathId() const { return pathId; }
  Mode getMode() const { return mode; }
  SizeAdvice getSizeAdvice() const { return sizeAdvice; }
  AutoPtr<char> getPath() const { return osGetPath(); }
  BufferedIORegistry& getRegistry() const { return registry; }
  BioInstance getInstanceId() const { return instanceId; }
  StatSetPtr* getStats() const { return stats; }
  BasicIOTypes::Info getInfo() const;
  BasicIOTypes::IoOpSummary getIoOpSummary() const { return ioOps; }
  unsigned getTotalOccupancy() const { return static_cast<unsigned>(occupancy.total); }
  unsigned getDirtyOccupancy() const { return static_cast<unsigned>(occupancy.dirty); }
  Occupancy const& getOccupancy() const { return occupancy; }
  uint64_t getFileSize() const { return fileSize; }
  DLinkNode<BufferedIO>& getNode() { return ioNode; }
  IoSet* getIoSet() const { return ioSet; }
  BufferedIO* getNextIo() const { return ioNode.getNextClient(); }
  bool isLocked() const { return lock.isLocked(); }
  Lock& getLock() { return lock; }
  bool validateWriteFromSrc(OsFileRec* src) { return osValidateWriteFromSrc(src); }
  bool validateWriteFromSrc(OsFileRec src) { return osValidateWriteFromSrc(&src); }
  // A writer's view: fileSize; a reader's (or a closed object's): the back end's.
  long long size() const;
  vendrix_obSourceId_t getSourceId() const { return sourceId; }
  ObufAllocInfo const& getAllocInfo() const { return allocInfo; }
  IntChunk* getFirstChunk() const { return addrList.getHeadClient(); }
  IntChunk* getOldestChunk() const { return ageList.getHeadClient(); }
  unsigned getChunkCount() const { return addrList.size(); }
  unsigned getFreeChunkCount() const { return freeChunks.size(); }
  long long getOpTime() const { return opTime; }
  void setOpTime(long long t) { opTime = t; }
  static unsigned getStaticLookAhead() { return s_lookAhead.load(std::memory_order_relaxed); }
  static unsigned getStaticCacheMult() { return s_cacheMult.load(std::memory_order_relaxed); }
  static vendrix_obSourceId_t allocSourceId() { return 0; }

  // ---- Diagnostics ---------------------------------------------------------------------------
  AutoPtr<char> toString(StringTypes kind) const;
  AutoPtr<char> toString(IntChunk const& chunk) const;
  static AutoPtr<char> toString(vendrix_OBUF* ob) { return BufferTypes::toString(ob); }
  void showCacheDebug(char const* label) const;
  AutoPtr<char> simulateMqxWrite(IntChunk const& chunk, uint64_t end);

  // ---- Chunk map (the caller holds lock) -------------------------------------------------
  // A record for [offset, offset + size) with the hole, dirty and pend bits
  // of state; null when no record can be had.
  IntChunk* allocChunk(uint64_t offset, uint64_t size, uint32_t state);
  void freeChunk(IntChunk& chunk);
  void insertChunk(IntChunk& chunk, IntChunk* next);
  // Null when no record can be had (nothing is inserted then).
  IntChunk* insertNewChunk(IntChunk* next, uint64_t offset, uint64_t size, uint32_t state);
  IntChunk* insertNewChunk(IntChunk* next, DiskSegment const& seg, uint32_t state) {
    return insertNewChunk(next, seg.offset, seg.size, state);
  }
  bool joinable(IntChunk& chunk, uint32_t state) const;
  bool joinable(IntChunk& chunk, Edge edge, uint32_t state) const;
  bool canContain(IntChunk& chunk, uint32_t state) const;
  // The joins answer whether the memory was joined. When it was not, both
  // parts stay listed with their own data and the occupancy matches them.
  bool join(JoinOp op, IntChunk& left, IntChunk& right);
  bool join(JoinOp op, Chunk& left, uint32_t state, IntChunk& right);
  bool join(JoinOp op, IntChunk& left, Chunk& right, uint32_t state);
  bool joinInt(JoinOp op, Chunk& left, Chunk& right);
  void joinError(JoinOp op, Chunk& left, Chunk& right);
  IntChunk* carveLeft(IntChunk& chunk, uint64_t n);
  IntChunk* carveRight(IntChunk& chunk, uint64_t n);
  IntChunk* carveLeftFragFromHole(IntChunk& chunk);
  IntChunk* carveRightFragFromHole(IntChunk& chunk);
  void trimLeft(IntChunk& chunk, uint64_t n);
  ReqChunk* split(ReqChunkList& list, ReqChunk* piece, uint64_t at);
  void setNewAge(IntChunk& chunk, long long age);
  // In line: every chunk that comes or goes moves the totals.
  void adjustOcc(long long delta, bool isDirty) {
    occupancy.total += static_cast<uint64_t>(delta);
    if (isDirty) occupancy.dirty += static_cast<uint64_t>(delta);
    if (static_cast<int32_t>(occupancy.total) < 0 || static_cast<int32_t>(occupancy.dirty) < 0) fixOcc();
  }
  void fixOcc();
  // Verifies the map; true when it found no fault.
  bool checkLists();
  void dumpLists(DumpLevel level) const;

  // ---- Chunk memory (the caller holds lock, except for copyAlignedSeg) ----------------
  // The conversions, copies and zeroing answer whether the bytes are in
  // place; false leaves the destination as it was (or without the bytes).
  bool convertTo(IntChunk& chunk, MemoryType to);
  bool convertTo(Chunk& chunk, MemoryType to);
  bool inlineConvertTo(Chunk& chunk, MemoryType to);
  bool flatten(Chunk& chunk);
  bool copy(Chunk& dst, Chunk const& src, uint64_t offset, uint64_t size, CopyType type);
  bool copy(Chunk& dst, Chunk const& src, CopyType type);
  bool copy(Chunk& dst, Chunk const& src, DiskSegment const& seg, CopyType type);
  bool copy(ReqChunk& piece, Chunk const& src);
  bool copyAlignedSeg(IntChunk& chunk, DiskSegment const& seg);
  Chunk* copyChunk(Chunk const& src, uint64_t offset, unsigned size);
  bool resize(Chunk& chunk, uint64_t offset, unsigned size);
  bool zero(Chunk& chunk, DiskSegment const& seg);
  bool zero(ReqChunk& piece);

  // ---- Descriptor services (the caller holds lock, except the static ones) ---------
  bool obufInit();
  bool obufInitSlow();
  vendrix_OBUF* obufAllocate(unsigned size, bool zero);
  vendrix_OBUF* obufAllocZero(unsigned size, uint64_t offset);
  static vendrix_OBUF* obufAllocZero(vendrix_obSourceId_t source, unsigned size, uint64_t offset);
  vendrix_OBUF* obufCopy(vendrix_OBUF* ob, int offset, int size);
  vendrix_OBUF* obufDup(vendrix_OBUF* ob);
  bool obufReplace(vendrix_OBUF* dst, vendrix_OBUF* src, int pos);
  bool obufInsert(vendrix_OBUF* dst, vendrix_OBUF* src, int pos);
  bool obufCut(vendrix_OBUF* ob, unsigned pos, unsigned size);
  bool obufExtend(vendrix_OBUF* ob, unsigned size, bool atFront);
  static void obufTag(vendrix_OBUF* ob);
  static void obufClearTag(vendrix_OBUF* ob);
  std::nullptr_t obufOpFailed(char const* op, unsigned size);
  // The failure report; without a file object the instance prints as "-".
  static std::nullptr_t obufOpFailed(BufferedIO* bio, char const* op, unsigned size, vendrix_obSourceId_t source,
                                     ObufAllocInfo const& info);
  unsigned getObufBlockSz();
  unsigned getObufLowWater() const;
  static unsigned getObufFree(vendrix_obSourceId_t source);
  // Forgets the lowest pool level reported so far, so that the next
  // allocation that grows the reservation reports its level (tests).
  static void resetObufLowWaterReport();

  // ---- Sources and allocations ------------------------------------------------------
  void latchSourceId(vendrix_obSourceId_t source) {
    if (source != sourceId) latchSourceIdSlow(source, 0);
  }
  void latchAllocId(vendrix_obAllocationId_t alloc) {
    if (alloc != 0 && alloc != allocInfo.getAllocId()) latchAllocIdSlow(alloc);
  }
  void latchSourceIdSlow(vendrix_obSourceId_t source, vendrix_obAllocationId_t alloc);
  void latchAllocIdSlow(vendrix_obAllocationId_t alloc);
  bool convertSourceId(Chunk& chunk);
  bool resetCacheFromAllocId(vendrix_obAllocationId_t alloc);

  // ---- Read path (the public reads and ping take the lock themselves) ---------------
  // Synchronous: the bytes read, 0 at or after the end of the file, -1 on
  // failure. itemEnd, when beyond the read: the end of the item whose start
  // it reads, which the caller reads next; else, when not 0, the read takes
  // a whole item and nothing around it is wanted (0: none told).
  int read(unsigned long long offset, void* buffer, int size, uint64_t itemEnd = 0);
  // Asynchronous: true when accepted; the request's hook then runs exactly
  // once (inside this call when everything was cached).
  bool read(BasicIOTypes::ReadReq const& req);
  // Whether the range is covered by cached or in-flight chunks.
  bool ping(unsigned long long offset, unsigned size, bool touch);
  void getSegVec(ReqChunkList& list, DiskSegment seg, bool isRead);
  bool fillSegVec(ReqChunkList& list, unsigned char* buffer, unsigned long long size);
  bool extractSegs(PendingReq& req, bool local);
  void fillCache(Guard& guard, PendingReq& req);
  void latchId(BasicIOTypes::ReadReq const& req);

  // ---- Write path (the public writes take the lock themselves) -----------------------
  bool write(unsigned long long offset, void const* buffer, int size);
  // The descriptor belongs to the file object from the call on.
  bool write(unsigned long long offset, vendrix_OBUF* ob);
  bool writeFrom(OsFileRec* src, uint64_t srcOffset, uint64_t dstOffset, int size);
  bool writeFrom(OsFileRec src, uint64_t srcOffset, uint64_t dstOffset, int size) {
    return writeFrom(&src, srcOffset, dstOffset, size);
  }
  void getSegVec(FixedMinVector<DiskSegment, 2u>& out, DiskSegment seg, bool alignToBlocks, bool clampToSize);
  bool write(Chunk& chunk, LogReference ref);
  bool addDirtyChunk(Chunk const& src, LogReference ref);
  // addDirtyChunk without the write-behind at its end.
  bool mergeDirtyChunk(Chunk const& src, LogReference ref);
  // On a reader, by the writer; takes the reader's lock.
  bool updateCleanChunk(Chunk const& src, uint64_t newSize, LogReference ref);
  bool dropDirtyChunk(Chunk const& range);
  bool dropCleanChunk(Chunk const& range, uint64_t newSize);
  void update(IntChunk& chunk, bool touch);
  long long mergeDirtyFragments(IntChunk& chunk);
  void scheduleWrite(IntChunk& chunk);
  bool addReplayWrite(IntChunk* chunk, Chunk const& src, uint64_t offset, unsigned size, bool dirty, LogReference ref);
  // Applies the writes deferred on chunk; true when any of them was dirty.
  bool replayWritesLocked(IntChunk& chunk);
  // Waits, releasing and retaking lock, until no pending chunk overlaps seg.
  void waitForIoLokd(DiskSegment seg);
  // Waits, releasing and retaking lock, while the buffer pool cannot hold a
  // write of size bytes at offset and write-behind may free buffers; false
  // (reported) when it gave up.
  bool waitForBuffersLokd(uint64_t offset, unsigned size);
  // Releases lock and sleeps until a back-end write of this file finishes
  // after seen (writesDone's value under lock), at most ms milliseconds.
  void awaitWriteDoneLokd(uint64_t seen, unsigned ms);
  void addPendingWrite();
  void delPendingWrite();

  // ---- Flush, purge, truncate and completion --------------------------------------------
  int flush(FlushType type);
  void flush(BasicIOTypes::FlushReq const& req);
  int purge(bool all);
  bool truncate(unsigned long long newSize);
  void flushAndPurge(int maxTotal, int maxDirty, long long when);
  void purge(IntChunk& chunk);
  // The error of a failed back-end write not yet reported (0 when none);
  // taking it clears it.
  int takeWriteError();
  int peekWriteError() const { return writeError.load(); }
  // Whether a flush ends by asking the system to put the file on the disk
  // (an fsync); without, a flush still waits until every write before it
  // is handed to the system, which keeps what a killed process leaves in
  // the order it was written. On by default.
  void setDurableFlushes(bool on) { durableFlushes.store(on, std::memory_order_relaxed); }
  bool flushesAreDurable() const { return durableFlushes.load(std::memory_order_relaxed); }
  // An in-order back end not yet given the file's first write (takes the
  // file's lock).
  bool streamWaiting();
  // A back-end read or write of chunk finished (with the file lock held).
  void notifyComplete(IntChunk& chunk, unsigned long long size);
  void addPendingRead() {
    ++occupancy.pendRead;
    if (static_cast<int32_t>(occupancy.pendRead) < 0) fixOcc();
  }
  void delPendingRead();
  void wakePendingOverlap();
  // The chunks whose waiting list holds req, or null.
  AutoPtr<char> isListedLokd(PendingReq& req);

  // ---- I/O log recording; 0 while no log is kept ---------------------------------------------
  LogReference logOpen(OsPathId const& id, Mode m, SizeAdvice a);
  LogReference logOpen(char const* path, Mode m, SizeAdvice a);
  LogReference logClose();
  LogReference logIoOp(LogOpName op, DiskSegment const& seg);
  LogReference logIoOp(LogOpName op, DiskSegment const& seg, void const* bytes);
  LogReference logIoOp(LogOpName op, DiskSegment const& seg, vendrix_OBUF* ob);
  LogReference logIoOp(LogOpName op, Chunk const& chunk);
  LogReference logOsWriteOp(IntChunk const& chunk) { return logOsWriteOpSlow(chunk); }
  LogReference logOsWriteOpSlow(IntChunk const& chunk);
  LogReference logFlush();
  void finish(LogReference ref, bool ok);

  // ---- Class-wide state ----------------------------------------------------------------
  static std::atomic<unsigned> s_cacheMult;
  static std::atomic<unsigned> s_lookAhead;
  static std::atomic<int> s_resvAbsorb;
  static std::atomic<int> s_minThrashSz;
  static VexmarPosix::JMutex s_mutex;
  static ObufAllocInfo* const s_zeroObuf;   // kZeroSources entries, never freed
  static MsgClamp bioLatchClamp;

protected:
  uint32_t maxDirtySize;
  uint32_t maxCacheSize;
  uint32_t cacheBlocks;
  BlockSz blockSize;
  BlockSz fragSize;
  int32_t maxSegs;
  uint32_t maxDirtyAge;
  CachePolicy cachePolicy;
  bool latchMessages;
  MemPoolAlloc* chunkPool;
  alignas(16) unsigned char chunkArena[kChunkArenaSize];
  DLinkedList<IntChunk> ageList;
  DLinkedList<IntChunk> freeChunks;
  DLinkNode<BufferedIO> ioNode;
  AtomicCounter refCount;
  BioInstance instanceId;
  SegVec segScratch;
  uint64_t fileVersion;
  Occupancy occupancy;
  long long opTime;
  vendrix_obSourceId_t sourceId;
  bool sourceLatched;
  ObufAllocInfo allocInfo;
  SizeAdvice sizeAdvice;
  PrioAdvice prioAdvice;
  CacheFillAdvice cacheFillAdvice;
  OsPathId pathId;
  bool readFrag;
  bool readL2R;
  bool writeL2R;
  long long maxStall;
  long long defaultMaxStall;
  VexmarPosix::JLWSemaphore overlapSem;
  // Back-end writes of this file finished (successful or not); a writer
  // waiting for buffers sleeps on writeDoneCv until the count moves (or a
  // short time passes: other files free buffers of the pool too).
  std::atomic<uint64_t> writesDone{0};
  uint32_t writeDoneWaiters = 0;   // under lock
  std::mutex writeDoneLock;
  std::condition_variable writeDoneCv;
  bool fillWhileUnpurged;
  long long lastWriteEnd;
  uint64_t rmwCount;
  uint64_t writtenEnd;

  // What a synchronous read of a stream touches lies together from here to
  // ownEnd, in a few neighbouring cache lines rather than one apiece: the
  // lock, the settings and the state it reads, the counters it moves. The
  // lock starts a line, so that the lines are as few as the bytes allow.
  alignas(64) mutable Lock lock;
  BufferedIORegistry& registry;
  StatSetPtr* stats;
  uint64_t fileSize;
  long long osFd;
  IoSet* ioSet;
  Mode mode;
  Fraction lookAhead;
  // lookAhead * maxCacheSize, kept by settleLookAheadBytes wherever either
  // changes: every synchronous read asks for it, some twice, and the
  // product costs a division.
  uint32_t lookAheadBytes = 0;
  DLinkedList<IntChunk> addrList;
  BasicIOTypes::IoOpSummary ioOps;
  FixedMinVector<BufferedIO*, 4u> deferredReleases;   // under lock
  // Synchronous reads: the range of the last one (a read within a block of
  // it is near it).
  uint64_t seqStart = 0;
  uint64_t seqEnd = 0;
  bool lastNear = true;   // the last one was near its predecessor (or the first of the object)
  // The end of the blocks read ahead of a stream of synchronous reads (0:
  // none yet since the stream began).
  uint64_t aheadEnd = 0;
  // The stream met bytes the system did not hold in memory: read-ahead runs.
  bool aheadCold = false;
  // Runs of synchronous reads, each begun by a far read: where the run's
  // reads lie, the bytes they asked for, their number, and the bytes of the
  // blocks small near reads of the run filled (the last fill's range tells a
  // fill that continues it). A run that asked for less than a quarter of
  // the bytes it filled makes the reads sparse (a reader that takes a few
  // small items and jumps on, as a scan passing over the values between
  // them); one that asked for more makes them dense again. While they are
  // sparse, a small read near its predecessors goes straight into the
  // caller's memory too, unless its run is dense: four reads or more that
  // asked for at least half the bytes they span (a parser taking a
  // structure item by item).
  uint64_t runStart = 0;
  uint64_t runEnd = 0;
  uint64_t runAsked = 0;
  uint64_t runFilled = 0;
  uint64_t fillStart = 0;
  uint64_t fillEnd = 0;
  unsigned runReads = 0;
  bool sparseReads = false;
  // Where the latest piece read for a small sparse read starts (none: all
  // ones).
  uint64_t sparsePieceAt = ~uint64_t(0);
  // Whether that piece lies behind a large read (readWithPiece), and
  // whether a read took bytes of it since. A large read whose piece behind
  // went unread reads alone (skipPieceBehind: the reader takes nothing
  // between its large reads), until a small read comes just behind one
  // read so (within kSparsePiece of aloneEnd, where the latest one ended).
  bool pieceBehind = false;
  bool pieceUsed = false;
  bool skipPieceBehind = false;
  uint64_t aloneEnd = ~uint64_t(0);
  // Where the latest stream read of its own bytes (streamDirect) ended
  // (none: all ones).
  uint64_t ownEnd = ~uint64_t(0);
  // The memory of the latest item piece, kept when the piece goes for the
  // next one (a reader of one track's frame-wrapped sound takes one such
  // piece per edit unit, all of about one size): taking it again spares a
  // free and an allocation per item, and it is still warm.
  unsigned char* spareMem = nullptr;
  unsigned spareSize = 0;
  // While a synchronous read locates its pieces: which missing pieces are
  // read straight into the caller's memory (directAll: every one the caller
  // wants bytes of, for a large read or one far from the previous; else only
  // those it wants whole), and those pieces.
  bool directRead = false;
  bool directAll = false;
  // ... and whether the pieces of its blocks that it wants nothing of are
  // left unread: the reads are sparse, and the rest of a block around one
  // of them would be read only to be passed over.
  bool skipUnwanted = false;
  // While an asynchronous read locates its pieces: the new chunks it wants
  // bytes of are kept for it to read at hand (osReadAtHand).
  bool keepAtHand = false;
  typedef FixedMinVector<ReqChunk*, 8u> DirectPieces;
  typedef FixedMinVector<IntChunk*, 4u> InlineChunks;
  DirectPieces directPieces;
  // The new chunks such a read needs itself, read on its own thread.
  InlineChunks inlineChunks;

  std::atomic<int> writeError{0};   // of a failed back-end write, until reported
  bool writeHold = false;             // write-behind waits for a flush or close pass
  bool streamBegun = false;           // an in-order back end was given the first write
  BufferedIOInit const* maker = nullptr;

private:
  bool openCommon(bool byId, char const* path, OsPathId const& id, Mode m, SizeAdvice size, PrioAdvice prio);
  // Read path.
  void startRead(IntChunk& chunk);
  void readAheadLokd(uint64_t from);
  void hintAheadLokd(uint64_t from);
  bool byteAtHand(uint64_t offset);
  void searchWriter(Guard& guard, PendingReq& req, uint64_t offset, unsigned size);
  bool refusedAsThrash(unsigned size, uint64_t offset, bool sync);
  // stamped: the time of the copy is read anew; false right after the
  // chunk's own completion, which has just read it.
  int readCached(uint64_t offset, unsigned char* buffer, unsigned size, bool stamped = true);
  // readCached's copy out of c, the chunk it found.
  int copyCached(IntChunk& c, uint64_t offset, unsigned char* buffer, unsigned size, bool stamped);
  __attribute__((noinline)) bool copyThroughPiece(IntChunk& c, uint64_t offset, unsigned char* buffer,
                                                  unsigned size);
  int readUncached(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, bool atHand,
                   bool withPiece);
  long readWithPiece(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, uint64_t pieceSize,
                     int& error);
  void dropSparsePiece();
  static bool matchesFile(IntChunk const& c);
  // Whether a cached chunk overlaps the bytes from offset to end, other
  // than, with matching, one that matches the file; next, when given,
  // gets the first chunk that starts at end or later (null: none).
  bool chunkInTheWay(uint64_t offset, uint64_t end, bool matching, IntChunk** next = nullptr);
  int readSparsePiece(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, uint64_t itemEnd);
  // The previous piece's record and memory taken for the next piece, from
  // start to end; null when that cannot be done (nothing was done then).
  IntChunk* renewSparsePiece(uint64_t start, uint64_t end);
  __attribute__((noinline)) IntChunk* insertSparsePiece(uint64_t start, uint64_t end);
  // readInlineChunks of one pending chunk in heap memory of its own size.
  void readPieceHere(Guard& guard, IntChunk& c);
  // The completion of a chunk read on the reader's thread, as a back end's.
  void completeReadHere(IntChunk& c, long got, int error, unsigned size);
  bool readAtHand(Guard& guard, uint64_t offset, unsigned char* mem, unsigned n);
  bool readAsyncAtHand(Guard& guard, BasicIOTypes::ReadReq const& rr, unsigned n);
  long directRun(Guard& guard, uint64_t offset, unsigned char* mem, unsigned n, int& error);
  bool recordsOsReads() const;
  int readStreamAlone(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, int want);
  int readStreamClear(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, int want);
  // The own reads' and the stream's ends before a stream read moved them.
  struct StreamEnds {
    uint64_t own, seqStart, seqEnd;
  };
  __attribute__((noinline)) int readStreamShort(Guard& guard, uint64_t offset, unsigned size, int want, long got,
                                                int error, bool drop, StreamEnds was);
  // The common case of a synchronous read, decided in one look with the
  // lock held: the bytes (or -1, the lock released), or -2 with nothing
  // done when the read is not that case, -3 when it is not and the
  // look-ahead was told (and nothing else done). Defined for the two sizes
  // (large: kDirectReadMin bytes or more) beside read, its only caller.
  template <bool large>
  int readOwnStreamed(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, uint64_t itemEnd);
  // read past the one-look read: with the lock held, hinted when the
  // one-look read told the look-ahead already.
  __attribute__((noinline)) int readThroughCache(Guard& guard, LogReference ref, long long stat, bool hinted,
                                                 unsigned long long offset, void* buffer, int size, uint64_t itemEnd);
  bool hasForeignWriter();
  bool streamDirect(uint64_t offset, unsigned size, uint64_t itemEnd);
  bool directCandidate(ReqChunk const& piece) const;
  void readDirectPieces(Guard& guard, PendingReq& req, DirectPieces& pieces);
  // The number of chunks that were not at hand and went to the workers.
  unsigned readInlineChunks(Guard& guard, InlineChunks& chunks, bool atHand);
  void startOrKeepRead(IntChunk& chunk, bool wanted);
  bool endsBeyondFile(uint64_t offset, unsigned size) const;
  // Counts a synchronous read in its run; whether it goes straight into the
  // caller's memory because the reads are sparse.
  bool noteSparse(uint64_t offset, unsigned size, bool near, bool passing);
  // A near read of [offset, end) joins the present run.
  void joinRun(uint64_t offset, uint64_t end, unsigned size);
  // Whether a read of [offset, end) in the present run makes the reads
  // sparse: the run filled a block or more, asked for under a quarter of
  // what it filled, and this read lies outside the last fill.
  bool turnsSparse(uint64_t offset, uint64_t end) const;
  // Whether the reads are sparse once the present run ends (a far read or
  // one that passes the cache by ends it).
  bool sparseAfterRun() const;
  // Whether the present run is dense once a near read of [offset, end)
  // joins it: four reads or more that asked for at least half the bytes
  // they span.
  bool denseWith(uint64_t offset, uint64_t end) const;
  // Whether read-ahead from `from` has a range due to tell, [start, target).
  bool lookAheadDue(uint64_t from, uint64_t& start, uint64_t& target) const;
  // lookAheadBytes anew, after lookAhead or maxCacheSize changed.
  void settleLookAheadBytes();
  // A small read near its predecessors fills the blocks of its range.
  void noteFill(uint64_t offset, unsigned size);
  // Write path.
  IntChunk* insertDirtyCopy(IntChunk* next, Chunk const& src, uint64_t offset, uint64_t size);
  static IntChunk* survivor(IntChunk* c, IntChunk* updated);
  bool mergeInto(IntChunk*& c, Chunk const& src, uint64_t offset, uint64_t n, LogReference ref);
  void markReplayedDirty(IntChunk& chunk);
  template <class Drop> void forEachCutPart(DiskSegment const& range, bool keepDirty, Drop drop);
  // Flush engine.
  void flushPhase(int maxDirty, int dirtyBytes);
  bool holdsStreamHead(bool sync) const;
  // The dirty bytes a flush leaves in the cache (0: it writes them all).
  int flushDirtyFor(bool sync) const;
  void purgePhase(int maxTotal, int total);
  void noteWriteError(unsigned error);
  void truncated(uint64_t newSize);
  IntChunk* carve(IntChunk& chunk, uint64_t n, bool left);
  bool addZeroEdges(Chunk& dst, vendrix_OBUF*& ob, uint64_t offset, uint64_t size);
  bool validateIfListed(Chunk const& chunk) const;
};

// For use from a debugger: prints the file object at the address and its
// address list; returns 0. Not to be offered as an interpreter command.
int dumpList(long address);
// For use from a debugger: the size of the descriptor at the address.
int dbgObufSize(long address);
