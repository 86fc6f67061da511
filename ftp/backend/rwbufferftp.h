// The FTP back end's file object and the threads that carry its I/O.
//
// BufferedIORwFtp is the cache engine's file over the FTP client. Opening
// and closing call the client on the caller's thread; every read, write
// and flush becomes a job of the process-wide pool RwFtpIOThreadPool, 64
// workers that make the blocking client calls, one job of a file at a time
// and in queue order. A finished read or write goes to the completion
// thread RwFtpWatchThread, which counts it on the file's pending record and
// completes the chunk when it can take the file's lock at once; otherwise
// the completion is parked in the file's queue, and whoever next holds the
// lock (or the completion thread's next collection pass) finishes it.
//
// Lock order, outermost first: the completion thread's callback-list
// mutex -> a file's lock (only ever tried there, never waited for) -> the
// file's parked-completion mutex, or -> the pool's mutex (queuing a job,
// waiting for a file's jobs) -> the completion thread's queue mutex (a
// finished job is handed over inside the pool's completion call). The path table and the session manager have mutexes of
// their own, taken last and never while another back-end lock is wanted.
// Records are handed from the file thread to a worker through the pool's
// queue, and from the worker to the completion thread through its message
// queue, so each record is touched by one thread at a time; a record is
// recycled only under the file's lock, after its completion arrived.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "bufferio/asyncio.h"
#include "bufferio/biorecords.h"
#include "bufferio/bufferedio.h"
#include "fileio/ospathid.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedminvector.h"
#include "foundation/locks.h"
#include "foundation/thread.h"
#include "streams/obuf.h"

class BufferedIORwFtp;
class PendingIORwFtp;

// One job of the FTP pool: a read, a write or a flush of one file.
class RwFtpIOStruct : public AsyncIOStruct {
public:
  enum Command : uint32_t { cmdRead = 0, cmdWrite = 1, cmdFlush = 2 };

  RwFtpIOStruct();
  // Offset and size from the chunk.
  void set(IntBufferTypes::IntChunk const& chunk);
  // Every field but the serial number back to 0.
  void resetJob();
  uint32_t getID() const { return id; }
  char getLetter() const { return command < 3 ? "rwf"[command] : '?'; }

  uint32_t command = cmdRead;
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t allocId = 0;
  // A write's duplicate descriptor to send; a read's slot for what arrives.
  vendrix_OBUF* buffer = nullptr;
  PendingIORwFtp* record = nullptr;
  uint32_t result = 0;
  BufferedIORwFtp* file = nullptr;
  // The record's generation when the job was queued.
  uint64_t generation = 0;
  // A waited flush's record, posted with the job's result.
  IntBufferTypes::PendingFlush* flush = nullptr;

private:
  uint32_t id;
};

// One read or write of a chunk in flight.
class PendingIORwFtp : public IntBufferTypes::PendingIO {
public:
  PendingIORwFtp();
  ~PendingIORwFtp() override;
  // Back to idle; the generation moves on, so that a completion still on
  // its way for the old use is recognised and dropped.
  void reset() override;

  void set(BufferedIO& bio, IntBufferTypes::IntChunk& chunk, DoneHook* hook, IntBufferTypes::PendingIoOp op);
  RwFtpIOStruct& getIos() { return job; }
  bool inUse() const { return used.load(std::memory_order_acquire); }
  uint64_t getGeneration() const { return generation.load(std::memory_order_acquire); }
  vendrix_OBUF* getObuf() const { return obuf; }
  void clearObuf() { obuf = nullptr; }
  IntBufferTypes::PendingIoOp getOpType() const { return getOp(); }
  // The completion thread's part: counts the arrival of the job queued
  // with generation gen and calls the file's hook once complete.
  void readDone(uint64_t gen);
  void writeDone(uint64_t gen);

private:
  bool current(uint64_t gen, char const* what);

  RwFtpIOStruct job;
  std::atomic<bool> used{false};
  std::atomic<uint64_t> generation{1};
  vendrix_OBUF* obuf = nullptr;
};

// One flush: the chunks whose writes were in flight when it began.
class PendingFlushRwFtp : public IntBufferTypes::PendingFlush {
public:
  explicit PendingFlushRwFtp(BufferedIO& bio) : PendingFlush(bio) {}
  void add(IntBufferTypes::IntChunk const* chunk) { chunks.push_back(chunk); }
  bool isClear() const { return chunks.size() == 0; }
  // The chunk's write ended: its entries go; true when it was listed and
  // nothing else is left (the set is then emptied).
  bool clear(IntBufferTypes::IntChunk const* chunk);
  void restart() { chunks.reset(); }

private:
  FixedMinVector<IntBufferTypes::IntChunk const*, 2u> chunks;
};

class RwFtpIOThreadPool;

class BufferedIORwFtp : public BufferedIO {
public:
  static constexpr long long kAbandonUs = 60000000;
  static constexpr unsigned kPathTextSize = 256;

  BufferedIORwFtp(BufferedIORegistry& registry, BioInstance instance, CachePolicy policy);
  ~BufferedIORwFtp() override;

  bool osOpen(char const* path) override;
  bool osOpen(OsPathId id) override;
  void osClose() override;
  bool osRead(IntChunk& chunk) override;
  bool osWrite(IntChunk& chunk) override;
  uint64_t osGetSize() const override;
  void osProcessAsync() override { processAsync(); }
  bool osTruncate(uint64_t size) override;
  void osFlushFsCache() override;
  PendingFlush* osFlush(bool wait) override;
  PendingFlush* osFlush(BasicIOTypes::FlushReq const& req) override;
  void osLatchSourceId(vendrix_obSourceId_t) override {}
  void osReset() override;
  AutoPtr<char> osGetPath() const override;
  bool osGetInfo(BasicIOTypes::Info& info) const override;
  bool osSetProtection(bool on) override;
  bool osGetProtection(bool& isProtected) const override;
  bool osAbandonIO(long long since) override;
  void notifyError(IntChunk& chunk, unsigned error) override;
  void dumpState(DumpLevel level) override;
  char const* getType() const override;
  void osDrainAsync() override;
  // The client uploads a file as one stream, in offset order.
  bool osWritesInOrder() const override { return true; }
  // The block size of an open FTP file. Every client write costs a fixed
  // wait (its caller looks for the answer in steps of 25 ms) and one file's
  // writes run one after another, so the engine hands the client blocks of
  // 1 MiB rather than its usual 128 KiB: an upload then runs at about eight
  // times the rate.
  static constexpr unsigned kUploadBlock = 1u << 20;

  // The completion hook (always true).
  bool ioDone(IoDoneInfo& info);
  // Completion thread: true while completions are parked or flushes wait.
  bool garbageCollect();
  // Finishes parked completions (file lock held).
  void processAsync();
  // Withdraws the descriptor: new I/O fails, queued jobs find none.
  void hideFd();

  // The descriptor as the workers see it (-1: none).
  long long getIoFd() const { return ioFd.load(std::memory_order_acquire); }
  uint32_t getSession() const { return session; }
  long long getHiddenFd() const { return hiddenFd; }
  unsigned getRecordCount() const { return recordCount; }
  // Records in flight (file lock held).
  unsigned getPendingCount() const { return pendingIO.size(); }
  unsigned getParkedCount();

  static bool anyAsyncPending() { return s_asyncPending.load(std::memory_order_acquire) > 0; }
  static int asyncPending() { return s_asyncPending.load(std::memory_order_acquire); }
  // The process-wide pool, made by the first file object.
  static RwFtpIOThreadPool* getPool();
  // Client open flags by access mode.
  static uint32_t openFlags(Mode mode);

private:
  PendingIORwFtp* allocPendingIO(IntChunk& chunk, PendingIoOp op);
  // A record for the chunk with its job filled in, ready to be queued.
  RwFtpIOStruct& takeJob(IntChunk& chunk, PendingIoOp op, uint32_t allocId, vendrix_OBUF* buffer);
  void recycle(PendingIORwFtp* pio);
  PendingFlushRwFtp* allocPendingFlush();
  void startFlush(PendingFlushRwFtp* pf);
  void flushReady(PendingFlushRwFtp* pf);
  void updateFlush(IntChunk const* chunk);
  // Closes the client handle of a descriptor, frees its entry, sets it to -1;
  // the client's result (0 when there was nothing to close).
  uint32_t closeHandle(long long& fd);
  void park(PendingIORwFtp* pio);
  void setOsFd(long long fd);

  DLinkedList<PendingIORwFtp, PendingIO> pendingIO;
  DLinkedList<PendingIORwFtp, PendingIO> pendingFree;
  DLinkedList<PendingFlushRwFtp, PendingFlush> flushList;
  DLinkedList<PendingFlushRwFtp, PendingFlush> freeFlush;
  // Completions parked while the lock was busy; grows as needed, so that
  // no completion is ever lost.
  std::mutex asyncLock;
  std::deque<PendingIORwFtp*> asyncFin;
  BridgeAnchor<BufferedIORwFtp, IoDoneInfo&, bool> ioDoneHook;
  BridgeAnchorVoid<BufferedIORwFtp, bool> gcHook;
  AutoReleasePtr<OsPathPair> pathPair;
  unsigned recordCount = 0;
  uint32_t session = 0;
  long long hiddenFd = -1;
  uint64_t l2rEnd = 0;
  // Whether a write went to the client since the open: the client starts
  // an upload only with a first write, so a created file left empty is
  // uploaded empty at close.
  bool wroteAny = false;
  std::atomic<long long> ioFd{-1};
  // Completion-thread calls of ioDone under way: they may still touch the
  // object after their record went back (the unlock, the drain), so the
  // destructor waits for them.
  std::atomic<int> completing{0};

  static std::atomic<int> s_asyncPending;
};

// The pool's workers.
class RwFtpIOThread : public AsyncIOThread {
public:
  RwFtpIOThread(AsyncIOThreadPool* pool, int index);
  ~RwFtpIOThread() override;
  void mainLoop() override;

private:
  void perform(RwFtpIOStruct& job);
};

class RwFtpIOThreadPool : public AsyncIOThreadPool {
public:
  static constexpr int kWorkers = 64;

  RwFtpIOThreadPool();
  ~RwFtpIOThreadPool() override;
  void wakeWatcher(AsyncIOStruct* job) override;
  AsyncIOThread* createThread(int index) override;

  bool asyncRead(RwFtpIOStruct* job);
  bool asyncWrite(RwFtpIOStruct* job);
  // Completes the file's upload after the jobs queued before it and posts
  // flush (a waited flush) with the outcome.
  bool asyncFlush(BufferedIORwFtp* file, IntBufferTypes::PendingFlush* flush);
  // Until no job of the file is queued or running; false when a limit (in
  // seconds, 0 none) passed first.
  bool waitForFd(BufferedIORwFtp const* file, unsigned limitSeconds);
  void dump();
};

// The completion thread.
class RwFtpWatchThread {
public:
  static RwFtpWatchThread* getRef();

  // A finished read or write of record, queued with generation gen.
  void addMsg(PendingIORwFtp* record, uint64_t gen);
  void addCb(BridgeHookVoid<bool>* hook);
  void removeCb(BridgeHookVoid<bool>* hook);
  void garbageCollect();

private:
  RwFtpWatchThread();
  ~RwFtpWatchThread() = delete;
  void watchThread();

  struct Msg {
    PendingIORwFtp* record;
    uint64_t generation;
  };
  std::mutex queueLock;
  std::condition_variable queueCv;
  std::deque<Msg> queue;
  // Held for a whole collection pass, so that a callback is never removed
  // (its file destroyed) while the pass may call it.
  VexmarPosix::JMutex cbLock;
  std::vector<BridgeHookVoid<bool>*> callbacks;
  ThreadMethod<RwFtpWatchThread> method;
};
