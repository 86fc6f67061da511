// The simple back end's I/O machinery: the job record of its worker pool
// (SimpleIOStruct), the operation record that carries one chunk I/O from a
// file to a worker and back (IOParamSimple) with its history hook
// (BioHistSimple), the worker pool and its workers (SimpleIOThreadPool,
// SimpleIOThread), and the watch thread (SimpleWatchThread) that owns the
// fixed table of 512 operation records, delivers finished jobs and lets the
// open files recycle records and run completions that waited for their lock.
//
// Thread model: the file's own thread (under the file lock) sets a record
// up and queues its job; a worker performs it and marks it done, waking the
// watch thread; the watch thread delivers the result into the chunk I/O,
// which calls the file back; the file completes the chunk at once when it
// can take its lock without waiting, else the completion waits in the
// file's queue of waiting completions.
//
// Locking: all state changes of a record after setInUse happen under the
// lock of its PendingIOSimple (PendingIOSimple::getLok). The file's thread
// takes that lock while it holds the file lock; the watch thread holds it
// while it delivers, and then only tries the file lock, so the two cannot
// deadlock. The watch thread tests isPending and the job's complete flag
// without the lock (both atomic); a record it misses is delivered by its
// next pass.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bufferio/asyncio.h"
#include "bufferio/bufferedio.h"
#include "foundation/atomiccounter.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "foundation/msgqueue.h"
#include "foundation/subsystem.h"
#include "foundation/thread.h"
#include "streams/obuf.h"

class BufferedIOSimple;
class IOParamSimple;
class PendingIOSimple;
class PendingFlushSimple;

// Operations and delivery outcomes recorded in the operation history.
enum BioOpSimple : uint32_t {
  bioOpUnk = 0,
  bioOpReadStart = 1,
  bioOpRead = 2,
  bioOpWriteStart = 3,
  bioOpWrite = 4,
  bioOpIoDone = 5,
  bioOpIoAvoided = 6,
  bioOpIoError = 7,
  bioOpCheckIo = 8,
  bioOpResetIop = 9,
  bioOpComplete = 10,
};
enum BioStateSimple : uint32_t { doneAlreadyHandled = 0, doneHandled = 1, doneNotify = 2 };

// The operation history: a hook that every state change calls. It keeps
// nothing in this system; the events are trace points.
class BioHistSimple {
public:
  struct HistEntry {
    HistEntry() : time(0), op(bioOpUnk), object(nullptr), a(0), b(0), c(0), d(0) {}
    AutoPtr<char> toString() const;
    long long time;
    BioOpSimple op;
    void* object;
    uint32_t a, b, c, d;
  };

  void add(BioOpSimple, void*, unsigned, unsigned, unsigned, unsigned) {}
  void dumpState() {}
  static char const* getName(BioOpSimple op);
  static char const* getName(BioStateSimple state);

private:
  HistEntry table[1];
  AtomicCounter next{0};
};
extern BioHistSimple bioHistSimple;

// One job of the simple pool: a read, a write or an fsync of one file, or
// a read-ahead hint for it (the system is told a range will be read soon).
class SimpleIOStruct : public AsyncIOStruct {
public:
  enum Op : uint32_t { opRead = 0, opWrite = 1, opFlush = 2, opHint = 3 };

  SimpleIOStruct();
  ~SimpleIOStruct() override;
  // Same handle and same file, and neither a read nor a hint: a file's
  // writes and fsyncs run in order, its reads and hints side by side.
  bool isSameHandle(AsyncIOStruct* other) override;

  uint32_t op;
  int32_t error;          // errno at the end of the job, 0 on success
  uint64_t offset;
  uint32_t numBytes;
  unsigned char* buffer;  // the memory of the transfer, or null
  vendrix_OBUF* obuf;     // used instead of buffer when set
  int32_t result;         // bytes moved (fsync: its result); 0 when error
  BufferedIO* bio;
  // The memory segments of the transfer (used instead of buffer when
  // iovCount is not 0); the worker advances them as bytes move.
  struct iovec* iov;
  unsigned iovCount;
  // The operation record the job belongs to (null for an fsync job): the
  // worker that finished the job delivers it.
  IOParamSimple* param;
};

// An fsync job that completes a flush: it carries the flush record and the
// first error of the writes the flush waited for. The worker posts the
// flush and deletes the job.
class SimpleFlushStruct : public SimpleIOStruct {
public:
  SimpleFlushStruct(PendingFlushSimple* pf, int priorError) : flush(pf), priorError(priorError) {}
  PendingFlushSimple* flush;
  int priorError;
};

// The operation record of one chunk I/O.
class IOParamSimple : public IntraProcMsg {
public:
  // The state bits.
  struct State {
    enum Bits : uint32_t { inUse = 1, issued = 2, handled = 4, cmplt = 8, wait = 16, asyncDone = 32 };
    explicit State(uint32_t v) : value(v) {}
    // 15 (finished without the pool) and 63 (finished through it).
    bool done() const { return value == 15 || value == 63; }
    // "recycled", "done", or the set bits' names joined by "|".
    AutoPtr<char> toString() const;
    uint32_t value;
  };

  IOParamSimple();
  ~IOParamSimple() override;

  void setInUse();
  void set(PendingIOSimple* pio, BioOpSimple op, unsigned long long offset, unsigned numBytes, unsigned tag);
  void setComplete();
  void ioDone(unsigned n);
  void ioError(unsigned err);
  void checkIo();
  bool isPending() const;
  bool recyclable();
  void reset();
  void resetLocked();
  // A record borrowed (inUse) but never set up goes back to state 0.
  void cancelUse();
  // A record lent to a file that was destroyed: it and its PendingIOSimple
  // stay alive until its job is delivered; the watch thread then takes the
  // record back and deletes the PendingIOSimple.
  void setOrphan() { orphan.store(true, std::memory_order_release); }
  bool isOrphan() const { return orphan.load(std::memory_order_acquire); }
  // Watch thread: true when the record was an orphan whose job has been
  // delivered; it is then reset, and *kept is the PendingIOSimple it kept
  // alive (or null), which the caller deletes.
  bool reclaimOrphan(PendingIOSimple** kept);

  // The bounce buffer of a chunk of several segments (owned); it also
  // becomes the job's address.
  void setTempBuffer(unsigned char* p);
  // A bounce buffer of at least size bytes from the process-wide pool of
  // bounce buffers (back again when the record lets it go); null when no
  // memory can be had.
  unsigned char* usePooledTempBuffer(unsigned size);
  // The job moves the bytes straight into (out of) these segments.
  void setSegments(BufferTypes::SegVec const& segs);
  // Delivers the job when this thread is the first to take its completion
  // (the worker that finished it, or the watch thread).
  bool deliverIfComplete();
  // A thread is inside deliverIfComplete for this record (its owner's
  // destructor waits for that rather than leaving the record behind).
  bool isDelivering() const { return delivering.load(std::memory_order_acquire); }
  unsigned char* getTempBuffer() const { return tempBuffer; }
  void setFileHandle(int fd) { aio.setHandle(fd); }
  void setOffset(unsigned long long off) { aio.offset = off; }
  void setNumBytes(unsigned n) { aio.numBytes = n; }
  void setBuffer(unsigned char* p) { aio.buffer = p; }
  void setObuf(vendrix_OBUF* ob) { aio.obuf = ob; }
  void setBio(BufferedIO* bio) { aio.bio = bio; }
  void setOwner(BufferedIOSimple const* o) { owner.store(o, std::memory_order_relaxed); }
  BufferedIOSimple const* getOwner() const { return owner.load(std::memory_order_relaxed); }
  SimpleIOStruct& getAio() { return aio; }
  PendingIOSimple* getPio() const { return pio.load(std::memory_order_acquire); }
  uint32_t getState() const { return state.load(std::memory_order_acquire); }
  unsigned getNumDone() const { return numDone; }
  DLinkNode<IOParamSimple>& getNode() { return node; }
  IOParamSimple* getNext() const { return node.getNextClient(); }

  AutoPtr<char> toString() const;
  static void bioBkpt(char const* file, int line);

private:
  void setBits(uint32_t bits) { state.fetch_or(bits, std::memory_order_acq_rel); }
  void clearBits(uint32_t bits) { state.fetch_and(~bits, std::memory_order_acq_rel); }
  bool has(uint32_t bits) const { return (getState() & bits) == bits; }
  bool requireIssued(int line) const;
  void scatterTempBuffer();
  void freeTempBuffer();

  std::atomic<BufferedIOSimple const*> owner;
  std::atomic<PendingIOSimple*> pio;
  SimpleIOStruct aio;
  uint32_t numDone;
  DLinkNode<IOParamSimple> node;
  std::atomic<uint32_t> state;
  long long startTime;
  BioOpSimple op;
  unsigned char* tempBuffer;
  unsigned tempSize;     // capacity of a pooled bounce buffer; 0: owned
  std::vector<struct iovec> iovs;
  std::atomic<bool> orphan;
  std::atomic<bool> delivering{false};
};

// The process-wide pool of the simple back end.
class SimpleIOThreadPool : public AsyncIOThreadPool {
public:
  SimpleIOThreadPool();
  ~SimpleIOThreadPool() override;
  void wakeWatcher(AsyncIOStruct* job) override;
  AsyncIOThread* createThread(int index) override;

  bool asyncRead(SimpleIOStruct* job);
  bool asyncWrite(SimpleIOStruct* job);
  // Queues an fsync of the file that posts pf (with priorError when the
  // fsync itself succeeds) once it is done; null pf queues a bare fsync.
  bool asyncFlush(BufferedIO* bio, PendingFlushSimple* pf, int priorError);
  // Queues a read-ahead hint of [offset, offset + size) of the file; the
  // worker that gives it deletes the job and lets the file know
  // (BufferedIOSimple::hintDone).
  bool asyncHint(BufferedIO* bio, uint64_t offset, uint32_t size);
  // Returns once no job of bio is queued or running.
  void waitForFd(BufferedIO* bio);
  void dump();
};

class SimpleIOThread : public AsyncIOThread {
public:
  SimpleIOThread(SimpleIOThreadPool* pool, int index);
  ~SimpleIOThread() override;
  void mainLoop() override;
  AutoPtr<char> toString() const override;

  // The answer of a job's first call that the calling thread made itself
  // (the bytes, or -1, and errno after it).
  struct FirstCall {
    long last;
    int err;
  };

  // Runs the job's calls with retries; sets result, returns the error. On
  // a worker (self), or with self null on the calling thread; the caller
  // has taken the file's descriptor (the job's handle) for it. With first,
  // the job's first call was made already and answered so: the job goes
  // on from there as if it had made that call here.
  static int transfer(SimpleIOStruct& job, SimpleIOThread* self, FirstCall const* first = nullptr);

private:
  int perform(SimpleIOStruct& job);
  void describe(SimpleIOStruct const* job);

  // What toString prints, kept apart from the job, which its owner may
  // reuse as soon as it is done.
  std::atomic<bool> busy{false};
  std::atomic<uint32_t> curOp{0};
  std::atomic<void*> curBio{nullptr};
  std::atomic<int> curFd{0};
  std::atomic<uint32_t> curBytes{0};
  std::atomic<unsigned long long> curOffset{0};
};

class SimpleWatchThread : public IntBufferTypes {
public:
  static constexpr unsigned kRecords = 512;

  // The instance, built on first use.
  static SimpleWatchThread* getRef();
  static bool exists();

  // A free record for owner, or null (the caller retries). Starts the thread
  // when it is not running; wakes it when no record is free.
  IOParamSimple* allocIoParam(BufferedIOSimple const* owner);
  void freeIoParam(IOParamSimple* record);
  // A record may have become free: one went back to the free records, or a
  // job finished so that its file can recycle the record it lent. Wakes
  // the threads waiting in waitSlotEvent.
  void signalSlotEvent() {
    slotEvents.fetch_add(1, std::memory_order_seq_cst);
    if (slotWaiters.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard<std::mutex> hold(slotLock);
    slotCv.notify_all();
  }
  // The count of slot events so far; a waiter takes it before it looks for
  // a record, so that an event between the look and the wait is not lost.
  // signalSlotEvent of the instance, when there is one (a record made
  // outside the table builds none).
  static void notifySlotEvent() {
    if (exists()) getRef()->signalSlotEvent();
  }
  unsigned slotEventCount() const { return slotEvents.load(std::memory_order_seq_cst); }
  // Waits until the count of slot events differs from seen, at most ms
  // milliseconds; true when it did.
  bool waitSlotEvent(unsigned seen, unsigned ms) {
    std::unique_lock<std::mutex> hold(slotLock);
    slotWaiters.fetch_add(1, std::memory_order_seq_cst);
    bool moved = slotCv.wait_for(hold, std::chrono::milliseconds(ms),
                                 [&] { return slotEvents.load(std::memory_order_seq_cst) != seen; });
    slotWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return moved;
  }
  // A record of a destroyed file whose job is still to be delivered; it
  // comes back to the free records once delivered.
  void adoptOrphan(IOParamSimple* record);
  void addCb(BridgeHookVoid<bool>* hook);
  void removeCb(BridgeHookVoid<bool>* hook);
  void wakeUp() {
    {
      std::lock_guard<std::mutex> hold(sleepLock);
      ++wakeCount;
    }
    sleepCv.notify_one();
  }
  void goToSleep() {
    std::unique_lock<std::mutex> hold(sleepLock);
    sleepCv.wait(hold, [this] { return wakeCount != 0; });
    --wakeCount;
  }
  // Sleeps until woken or ms milliseconds passed.
  void goToSleepFor(unsigned ms) {
    std::unique_lock<std::mutex> hold(sleepLock);
    if (sleepCv.wait_for(hold, std::chrono::milliseconds(ms), [this] { return wakeCount != 0; })) --wakeCount;
  }
  // One pass over the open files; 1 when a file still has lent records,
  // else 10.
  int garbageCollect();
  // Stops the thread when it runs and waits for it.
  void shutdown();
  void dumpState(DumpLevel level);

  bool checkFinishedCb(bool report);
  bool stopThreadsCb();
  bool releaseMemCb();

  bool running() const { return method.running(); }
  unsigned freeCount() const { return freeQueue.size(); }
  // Passes the thread has started (diagnostics).
  unsigned getPassCount() const { return passes.load(std::memory_order_relaxed); }
  IOParamSimple* record(unsigned i) { return i < kRecords ? &ioParams[i] : nullptr; }

private:
  SimpleWatchThread();
  ~SimpleWatchThread();
  void watchThread();
  void reclaimOrphans();

  ThreadMethod<SimpleWatchThread> method;
  IntraProcMsgQueue freeQueue;
  std::atomic<bool> started;
  VexmarPosix::JMutex cbLock;
  std::vector<BridgeHookVoid<bool>*> callbacks;
  // The thread's wake-ups: each wakeUp lets one sleep end at once.
  std::mutex sleepLock;
  std::condition_variable sleepCv;
  unsigned wakeCount = 0;
  // Slot events: records freed or jobs finished (see signalSlotEvent).
  std::mutex slotLock;
  std::condition_variable slotCv;
  std::atomic<unsigned> slotEvents{0};
  std::atomic<unsigned> slotWaiters{0};
  VexmarPosix::JMutex listLock;
  IOParamSimple ioParams[kRecords];
  std::atomic<bool> hasOrphans;
  std::atomic<unsigned> passes{0};
  Subsystem::Signals<SimpleWatchThread>* signals;

  static std::atomic<SimpleWatchThread*> s_debugThis;
};

// True from outside only (a debugger): the next completion pass or
// collection of each simple file dumps that file's state once.
extern std::atomic<bool> bioShowStateSimple;
