// The simple back end's file engine: BufferedIOSimple is the file side of
// the cache engine for every back end that reaches its files through a
// table of POSIX-like calls (BufferedIOSimplePrimitives): local files, the
// size-only null file system and the transport-stream file system.
//
// A read or write never waits for the disk: each chunk becomes one job of
// the process-wide simple pool (a chunk of several memory segments goes
// through one bounce buffer). The watch thread delivers the finished job,
// and the file completes the chunk under its lock, or queues the completion
// ("async pio") when its lock is busy. A flush waits behind the writes in
// flight, then runs an fsync, and is reported once the fsync is done, with
// its error or the first error of the writes it waited for.
//
// Locking: the cache engine calls the os operations with the file lock
// held. Completions arriving on the watch thread only try the file lock.
// Every thread that calls a primitive with the file's descriptor (a
// worker's job, a read on the caller's thread, a truncation) takes it for
// those calls and gives it back after them (takeIoFd, giveIoFd), without
// the file lock. After an error that is not retried the file forgets the
// descriptor (forgetOsFd): from then on no new read or write starts, jobs
// still queued fail with the error that made the descriptor go (EBADF
// would hide the cause), and osClose finds nothing left to close. The
// number itself is closed (never standard input or output, which belong
// to the process) by the last thread to give it back, not while another
// may still call with it: an open elsewhere would be given the same number
// and that thread's bytes would go to another file. osFd keeps its value
// until osClose, so the object stays open (and reports the failure) until
// it is closed.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "bufferio/biorecords.h"
#include "bufferio/bufferedio.h"
#include "bufferio/rwbuffersimpleio.h"
#include "fileio/ospathid.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "foundation/msgqueue.h"

class BufferedIORegistry;

// Knobs of the simple back end.
extern DebuggerOn bufferIoNsFragSz;          // fragment size, no stripe: 16384
extern DebuggerOn bufferIoSsFragSz;          // small stripe: 61440
extern DebuggerOn bufferIoLsFragSz;          // large stripe: 61440
extern DebuggerOn bufferIoNsBlockMult;       // fragments per block: 1
extern DebuggerOn bufferIoSsBlockMult;       // 2
extern DebuggerOn bufferIoLsBlockMult;       // 8
extern DebuggerOn bufferIoStripeType;        // size advice at open in "rw"/"ro" when below 3: 0
extern DebuggerOn bufferIoObufPoolSize;      // generic pool size given at watch-thread creation: 0
extern DebuggerOn bufferIoEmulateWriteFrom;  // non-zero: osWriteFrom copies through memory: 0
// Non-zero: the path "-" means standard input ("ro") or output. Off, "-" is
// an ordinary relative name, so that a name from a remote caller cannot
// reach the host's standard streams.
extern DebuggerOn bufferIoAllowStdio;

// What the platform of this library chooses for the cache.
struct MediaPlatform {
  // The default of bufferIoCacheMult: 6 blocks.
  static unsigned getDefaultBIOCacheMult();
};

// The calls through which the engine reaches a back end's files. Every call
// sets errno (0 when the system call did not fail). The vectored calls are
// optional (null: a chunk of several memory segments goes through a bounce
// buffer).
struct BufferedIOSimplePrimitives {
  bool readUsesObuf;   // reads go into the chunk's descriptor through preadObuf
  bool writeUsesObuf;  // writes come from it through pwriteObuf
  int (*open)(char const* path, int flags, int mode);
  int (*close)(int fd);
  long (*pread)(int fd, void* buf, size_t n, unsigned long long offset);
  long (*preadObuf)(int fd, vendrix_OBUF* obuf, unsigned long long offset);
  long (*pwrite)(int fd, void const* buf, size_t n, unsigned long long offset);
  long (*pwriteObuf)(int fd, vendrix_OBUF* obuf, unsigned long long offset);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, unsigned long long size);
  bool (*getInfo)(char const* path, BasicIOTypes::Info& info);
  // As pread and pwrite, straight into (out of) n memory segments.
  long (*preadv)(int fd, struct iovec const* iov, int n, unsigned long long offset);
  long (*pwritev)(int fd, struct iovec const* iov, int n, unsigned long long offset);
  // As preadv, but only as far as the system holds the bytes in memory: it
  // never waits for the disk (fewer bytes, or -1 with EAGAIN, where it
  // would). Optional: null, every read goes to the workers.
  long (*preadvAtHand)(int fd, struct iovec const* iov, int n, unsigned long long offset);
  // Asks the system to bring [offset, offset + n) into memory ahead of the
  // reads that will want it, without waiting for it. Optional: null, the
  // workers read ahead into the cache instead.
  int (*readAhead)(int fd, unsigned long long offset, unsigned long long n);
  // Asks the system to start taking [offset, offset + n), just written, to
  // the disk, without waiting for it: the flush that must wait for those
  // bytes later finds most of them there. Optional: null, the bytes go to
  // the disk when the system or a flush takes them.
  int (*writeBehind)(int fd, unsigned long long offset, unsigned long long n);
};

// One chunk's I/O in flight.
class PendingIOSimple : public IntBufferTypes::PendingIO {
public:
  typedef IntBufferTypes::IntChunk IntChunk;
  typedef IntBufferTypes::PendingIoOp PendingIoOp;
  typedef BufferTypes::MemSegment MemSegment;
  typedef BufferTypes::SegVec SegVec;

  PendingIOSimple();
  ~PendingIOSimple() override;
  void reset() override;
  // The PendingIO text, ",fd=0x%x", and with bufferIoDebug "obufaddr" the
  // segments.
  AutoPtr<char> toString() const override;

  // Takes the chunk's memory segments (unless one segment is forced) and
  // sets the record up with one operation per segment.
  void set(BufferedIO& bio, int fd, IntChunk& chunk, DoneHook& hook, PendingIoOp op, bool oneSegment);
  MemSegment* getSeg(unsigned i) { return i < segs.size() ? &segs[i] : nullptr; }
  unsigned getSegCount() const { return segs.size(); }
  SegVec const& getSegs() const { return segs; }
  VexmarPosix::JMutex* getLok() { return &lok; }

private:
  SegVec segs;
  int32_t fd;
  mutable VexmarPosix::JMutex lok;
};

// One flush: the dirty chunks whose writes were in flight when it began.
class PendingFlushSimple : public IntBufferTypes::PendingFlush {
public:
  typedef IntBufferTypes::IntChunk IntChunk;

  explicit PendingFlushSimple(BufferedIO& bio);
  ~PendingFlushSimple() override;

  void add(IntChunk const& chunk);
  // The chunk's write ended (with error, 0 for success): its entries become
  // null. True when it was listed and no other entry remains.
  bool clear(IntChunk const* chunk, int error);
  bool isClear() const { return chunks.size() == 0; }
  // The first error of the writes it waited for.
  int getFirstError() const { return firstError; }
  // Readies the record for a new flush.
  void restart();
  // While its fsync job runs the record is not reused.
  void setFsyncQueued(bool on) { fsyncQueued.store(on, std::memory_order_release); }
  bool isFsyncQueued() const { return fsyncQueued.load(std::memory_order_acquire); }

private:
  FixedMinVector<IntChunk const*, 2u> chunks;
  int firstError;
  std::atomic<bool> fsyncQueued;
};

// A reusable pool of messages: a free list under a mutex.
class IntraProcMsgPoolBase {
public:
  explicit IntraProcMsgPoolBase(char const* name) : freeList(name, 0) {}
  virtual ~IntraProcMsgPoolBase();
  IntraProcMsgPoolBase(IntraProcMsgPoolBase const&) = delete;
  IntraProcMsgPoolBase& operator=(IntraProcMsgPoolBase const&) = delete;
  void free(IntraProcMsg* msg);

protected:
  IntraProcMsg* allocLocked();
  VexmarPosix::JMutex mutex;
  DLinkedList<IntraProcMsg> freeList;
};

// N messages held inline; more come from the heap and are kept for reuse.
template <class T, unsigned N> class IntraProcMsgPool : public IntraProcMsgPoolBase {
public:
  explicit IntraProcMsgPool(char const* name) : IntraProcMsgPoolBase(name) {
    for (unsigned i = 0; i < N; ++i) freeList.append(inlineMsgs[i].getNode());
  }
  ~IntraProcMsgPool() override {
    while (IntraProcMsg* m = freeList.popClient())
      if (!isInline(m)) delete m;
  }
  virtual T* alloc() {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
    IntraProcMsg* m = allocLocked();
    return m ? static_cast<T*>(m) : new T;
  }
  bool isInline(IntraProcMsg const* m) const { return m >= inlineMsgs && m < inlineMsgs + N; }
  unsigned freeCount() {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
    return freeList.size();
  }

private:
  T inlineMsgs[N];
};

class BufferedIOSimple : public BufferedIO {
public:
  enum ParamOperation { giveAllBack = 0, keepOne = 1 };

  // A completion that waits for the file lock.
  class FinPioMsg : public IntraProcMsg {
  public:
    void setPio(PendingIOSimple* p) { pio = p; }
    PendingIOSimple* getPio() const { return pio; }

  private:
    PendingIOSimple* pio = nullptr;
  };

  // The queue of completions that found the file lock busy.
  class MsgQ {
  public:
    MsgQ() : queue("async pio", nullptr), pool("async pio") {}
    // Gives queued messages back to the pool, which owns them.
    ~MsgQ();
    void send(PendingIOSimple* pio);
    FinPioMsg* poll() { return static_cast<FinPioMsg*>(queue.poll()); }
    void free(FinPioMsg* msg) { pool.free(msg); }
    unsigned size() const { return queue.size(); }
    IntraProcMsgPool<FinPioMsg, 8u>& getPool() { return pool; }

  private:
    IntraProcMsgQueue queue;
    IntraProcMsgPool<FinPioMsg, 8u> pool;
  };

  BufferedIOSimple(BufferedIOSimplePrimitives* primitives, BufferedIORegistry& registry, BioInstance instance,
                   CachePolicy policy);
  ~BufferedIOSimple() override;

  bool osOpen(char const* path) override;
  bool osOpen(OsPathId id) override;
  void osClose() override;
  bool osRead(IntChunk& chunk) override;
  bool osWrite(IntChunk& chunk) override;
  uint64_t osGetSize() const override;
  void osProcessAsync() override { processAsync(); }
  bool osTruncate(uint64_t size) override;
  void osFlushFsCache() override {}
  PendingFlush* osFlush(bool wait) override;
  PendingFlush* osFlush(BasicIOTypes::FlushReq const& req) override;
  void osLatchSourceId(vendrix_obSourceId_t) override {}
  void osReset() override { writtenEnd = 0; }
  AutoPtr<char> osGetPath() const override;
  bool osGetInfo(BasicIOTypes::Info& info) const override;
  bool osValidateWriteFromSrc(OsFileRec* src) override;
  bool osWriteFrom(OsFileRec* src, uint64_t srcOffset, uint64_t dstOffset, int size) override;
  SizeAdvice advise(SizeAdvice advice) override;
  SizeAdvice adviseLocked(SizeAdvice advice);
  void dumpState(DumpLevel level) override;
  char const* getType() const override { return "simple"; }
  bool osReadsDirect() const override { return primitives->pread != nullptr; }
  void osDrainAsync() override;
  long osReadDirect(uint64_t offset, MemSegment const* segs, unsigned count, int& error) override;
  bool osReadsAtHand() const override {
    return primitives->preadvAtHand != nullptr && !atHandRefused.load(std::memory_order_relaxed);
  }
  bool osReadAtHand(uint64_t offset, MemSegment const* segs, unsigned count) override;
  bool osHintsReadAhead() const override { return primitives->readAhead != nullptr && primitives->pread != nullptr; }
  bool osHintReadAhead(uint64_t offset, uint64_t size) override;
  // A worker gave one of this file's hints.
  void hintDone() { hintsInFlight.fetch_sub(1, std::memory_order_acq_rel); }
  // The hints queued or being given now.
  unsigned getHintsInFlight() const { return hintsInFlight.load(std::memory_order_acquire); }

  // Completion of one chunk I/O; false when it was queued for later.
  bool ioDone(IoDoneInfo& info);
  // Watch thread: true while this file still has lent records.
  bool garbageCollect();
  // Completes every queued completion (file lock held).
  void processAsync();

  PendingIOSimple* allocPendingIO(IntChunk& chunk, PendingIoOp op);
  PendingFlushSimple* allocPendingFlush();
  void startFlush(PendingFlushSimple* pf);
  // The write of chunk ended with error; null chunk only recycles reported
  // flushes.
  void updateFlush(IntChunk const* chunk, int error);
  // A record for this file, or null once bufferIoMaxStall has passed.
  IOParamSimple* allocIOParam();
  IOParamSimple* findFinishedIoParam(ParamOperation op);

  // The descriptor for the primitive calls of one thread, or -1 when the
  // file has none; one taken is given back once the calls are done.
  int takeIoFd();
  void giveIoFd();
  // giveIoFd where the word shows other users or a number not forgotten
  // (a whole read's common case): one step, else giveIoFd itself.
  void giveIoFdFast() {
    uint64_t s = fdState.load(std::memory_order_acquire);
    if (s >= kFdUser && (!(s & kFdForgotten) || s >= 2 * kFdUser) &&
        fdState.compare_exchange_strong(s, s - kFdUser, std::memory_order_acq_rel, std::memory_order_acquire))
      return;
    giveIoFd();
  }
  __attribute__((noinline)) long osReadDirectJob(int fd, uint64_t offset, MemSegment const* segs, unsigned count,
                                                 unsigned long long total, SimpleIOThread::FirstCall const* first,
                                                 int& error);
  // A thread that took the descriptor saw it fail with error: no new call
  // gets it, and it is closed when the last thread that took it gives it
  // back. The first such error stays the file's until it is opened again.
  void forgetOsFd(int error);
  // Why the workers have no descriptor: the error that made them drop it,
  // or EBADF when none did.
  int getIoFdError() const {
    int e = ioFdError.load(std::memory_order_acquire);
    return e ? e : EBADF;
  }
  // Worker: whether a failed descriptor is the file's to close.
  bool ownsIoFd() const { return !stdioFd.load(std::memory_order_acquire); }
  // The descriptor as the workers see it.
  int getIoFd() const { return fdOf(fdState.load(std::memory_order_acquire)); }
  BufferedIOSimplePrimitives* getPrimitives() const { return primitives; }
  unsigned getLentCount() const { return lentCount.load(std::memory_order_relaxed); }
  unsigned getPendingCount() const { return pendingIO.size(); }
  unsigned getQueuedCompletions() const { return msgQ.size(); }
  MsgQ& getMsgQ() { return msgQ; }

  static void osShutdown();
  // The process-wide pool, made by the first simple file.
  static SimpleIOThreadPool* getPool();

private:
  // Gives back a record that was borrowed but never set up.
  void releaseParam(IOParamSimple* iop);
  // Undoes allocPendingIO for an I/O that does not start.
  void dropPendingIO(PendingIOSimple* pio, IntChunk& chunk);
  void queueFsync(PendingFlushSimple* pf, int priorError);
  void writeTrace(IntChunk& chunk, bool ok, uint64_t endBefore);

  DLinkedList<PendingIOSimple, PendingIO> pendingIO;
  DLinkedList<PendingIOSimple, PendingIO> pendingFree;
  DLinkedList<PendingFlushSimple, PendingFlush> flushList;
  DLinkedList<PendingFlushSimple, PendingFlush> freeFlush;
  MsgQ msgQ;
  BridgeAnchor<BufferedIOSimple, IoDoneInfo&, bool> ioDoneHook;
  BridgeAnchorVoid<BufferedIOSimple, bool> gcHook;
  DLinkedList<IOParamSimple> ioParamWait;
  AutoReleasePtr<OsPathPair> pathPair;
  BufferedIOSimplePrimitives* primitives;
  // The descriptor and its users in one word, so that a thread takes and
  // gives it back with one atomic step each, and the users it counts are
  // always those of the number it holds: the number (kNoFd: none), whether
  // it was forgotten while threads still used it (new takers then get none,
  // and the last one to give it back closes it; the number stays in the
  // word until then) and, above, the number of users.
  static constexpr uint64_t kFdBits = 0xFFFFFFFFull;
  static constexpr uint64_t kNoFd = kFdBits;
  static constexpr uint64_t kFdForgotten = 1ull << 32;
  static constexpr uint64_t kFdUser = 1ull << 33;
  static uint64_t fdWord(int fd) { return static_cast<uint32_t>(fd); }
  static int fdOf(uint64_t word) {
    return (word & kFdForgotten) || (word & kFdBits) == kNoFd ? -1 : static_cast<int>(word & kFdBits);
  }
  std::atomic<uint64_t> fdState{kNoFd};
  std::atomic<int> ioFdError{0};
  std::atomic<unsigned> lentCount;
  std::atomic<bool> stdioFd;
  // The file's system refuses reads of what it holds in memory only.
  std::atomic<bool> atHandRefused{false};
  // Read-ahead hints queued or being given by the workers.
  std::atomic<unsigned> hintsInFlight{0};

  static std::atomic<SimpleIOThreadPool*> s_simpleIOPool;
  static VexmarPosix::JMutex s_poolLock;
};
