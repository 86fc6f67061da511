/*
 * Runs the FTP back end's reads, writes and flushes away from the calling threads. A job is queued
 * on the pool, a worker takes it and makes the blocking client call in perform, and jobDone leads
 * to wakeWatcher. From there a flush wakes its waiter directly, while reads and writes are queued
 * for the single completion thread, which calls readDone or writeDone on their record. Between
 * messages that thread also runs the registered hooks while any asynchronous work is pending.
 */
#include <algorithm>
#include <atomic>
#include <chrono>

#include "bufferio/bufferioknobs.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "ftp/backend/rwbufferftp.h"
#include "ftp/backend/rwftppathtable.h"
#include "ftp/backend/rwftpsessions.h"
#include "ftp/client/rwftpclient.h"

namespace {

// Serial numbers of jobs, for traces; never reset.
std::atomic<uint32_t> trackerCount{0};

// The thread layer's priorities of the workers and the completion thread.
constexpr int kWorkerPriority = -1;
constexpr unsigned kWatchPriority = static_cast<unsigned>(-2);
constexpr unsigned kWatchStack = 16384;
// Bounds how long an idle completion thread sleeps, and so how late it notices a stop request or
// runs the hooks again.
constexpr unsigned kWatchWaitMs = 100;

inline bool ftpOn(unsigned bit) { return rwFtpDebug.on(bit); }

}  // namespace

// ---- Jobs -------------------------------------------------------------------------------------------

RwFtpIOStruct::RwFtpIOStruct() : id(trackerCount.fetch_add(1, std::memory_order_relaxed)) {}

// The size is narrowed to 32 bits, so a chunk has to be smaller than 4 GiB.
void RwFtpIOStruct::set(IntBufferTypes::IntChunk const& chunk) {
  offset = chunk.getOffset();
  size = static_cast<uint32_t>(chunk.getSize());
}

// The id is left alone: a job object that is used again keeps its serial number in the traces.
void RwFtpIOStruct::resetJob() {
  reset();
  command = cmdRead;
  offset = 0;
  size = 0;
  allocId = 0;
  buffer = nullptr;
  record = nullptr;
  result = 0;
  file = nullptr;
  generation = 0;
}

// ---- Pool -------------------------------------------------------------------------------------------

RwFtpIOThreadPool::RwFtpIOThreadPool() {}

// Workers must be stopped while this object is still complete, because a job finishing later would
// call wakeWatcher on a partly destroyed pool.
RwFtpIOThreadPool::~RwFtpIOThreadPool() { stopAll(); }

AsyncIOThread* RwFtpIOThreadPool::createThread(int index) { return new RwFtpIOThread(this, index); }

bool RwFtpIOThreadPool::asyncRead(RwFtpIOStruct* job) {
  job->command = RwFtpIOStruct::cmdRead;
  if (ftpOn(kRwFtpInfo))
    infoMsg("[RwFtp]: asyncRead: fd=%d offset=%lld size=%d\n", job->getHandle(), static_cast<long long>(job->offset),
            static_cast<int>(job->size));
  return addAsyncOp(job);
}

bool RwFtpIOThreadPool::asyncWrite(RwFtpIOStruct* job) {
  job->command = RwFtpIOStruct::cmdWrite;
  if (ftpOn(kRwFtpWrites))
    debugMsg("[RwFtp: asyncWrite(%u): fd=%d offset=%lld size=%d\n", job->getID(), job->getHandle(),
             static_cast<long long>(job->offset), static_cast<int>(job->size));
  return addAsyncOp(job);
}

// The job is allocated here and deleted by wakeWatcher once the flush has run, so the caller keeps
// no pointer to it. The handle set on it serves the log lines; perform asks the file for its
// descriptor again.
bool RwFtpIOThreadPool::asyncFlush(BufferedIORwFtp* file, IntBufferTypes::PendingFlush* flush) {
  RwFtpIOStruct* job = new RwFtpIOStruct;
  job->command = RwFtpIOStruct::cmdFlush;
  job->file = file;
  job->flush = flush;
  job->setHandle(static_cast<int>(file->getOsFd()));
  if (ftpOn(kRwFtpInfo)) infoMsg("[RwFtp]: asyncFlush: fd=%d\n", job->getHandle());
  return addAsyncOp(job);
}

// Called with the pool's mutex held: reads and writes travel on to the
// completion thread; a flush job ends here, waking its waiter with the
// upload's outcome.
void RwFtpIOThreadPool::wakeWatcher(AsyncIOStruct* done) {
  RwFtpIOStruct* job = static_cast<RwFtpIOStruct*>(done);
  if (job->command == RwFtpIOStruct::cmdFlush) {
    // The result has to be posted before the job is deleted, since it is stored in the job.
    if (job->flush) job->flush->post(static_cast<int>(job->result));
    delete job;
    return;
  }
  // The generation is copied now, so the message carries the value the job had when it finished.
  RwFtpWatchThread::getRef()->addMsg(job->record, job->generation);
}

// Jobs are matched by file object and not by descriptor, so jobs whose descriptor has been
// withdrawn still count, as do flushes.
bool RwFtpIOThreadPool::waitForFd(BufferedIORwFtp const* file, unsigned limitSeconds) {
  return waitForJobs([file](AsyncIOStruct& job) { return static_cast<RwFtpIOStruct&>(job).file == file; },
                     limitSeconds);
}

void RwFtpIOThreadPool::dump() {
  if (!ftpOn(kRwFtpInfo)) return;
  forEachJob([](AsyncIOStruct& job) {
    RwFtpIOStruct& j = static_cast<RwFtpIOStruct&>(job);
    infoMsg("[RwFtp]: %c%d%s\n", j.getLetter(), j.getHandle(), j.isBlocked() ? "*" : "");
  });
  infoMsg("[RwFtp]: dump end\n");
}

// ---- Workers -----------------------------------------------------------------------------------------

RwFtpIOThread::RwFtpIOThread(AsyncIOThreadPool* p, int i) : AsyncIOThread(p, i, "RwFtpIOThread", kWorkerPriority) {}

// Stopped here because mainLoop belongs to this class and must not run once its destructor has
// finished.
RwFtpIOThread::~RwFtpIOThread() { stop(true); }

void RwFtpIOThread::mainLoop() {
  while (!stopRequested()) {
    AsyncIOStruct* next = pool->getNextJob();
    if (!next) {
      pool->sleep();
      continue;
    }
    RwFtpIOStruct* job = static_cast<RwFtpIOStruct*>(next);
    if (ftpOn(kRwFtpDebugBit))
      infoMsg("[RwFtp]: [%d] job %p: ID:%u fd=%d offset=%lld size=%d cmd=%u\n", index, static_cast<void*>(job),
              job->getID(), job->getHandle(), static_cast<long long>(job->offset), static_cast<int>(job->size),
              job->command);
    perform(*job);
    // The job must not be touched after this call: wakeWatcher may have deleted it, or the
    // completion thread may already be working on its record.
    pool->jobDone(job, index);
  }
}

// The descriptor is read afresh: one withdrawn after an error (or the file
// closed) fails the job without a client call.
void RwFtpIOThread::perform(RwFtpIOStruct& job) {
  long long const fd = job.file ? job.file->getIoFd() : -1;
  if (fd == -1) {
    if (ftpOn(kRwFtpWarnings)) warningMsg("[RwFtp]: file handle already closed\n");
    job.result = rwFtpBadHandle;
    // The client call that would consume the write's buffer is not made, so the buffer is freed
    // here.
    if (job.command == RwFtpIOStruct::cmdWrite && job.buffer) {
      BufferTypes::obufFree(job.buffer);
      job.buffer = nullptr;
    }
    return;
  }
  // The file's descriptor is an index into the path table; the client needs the handle stored
  // there.
  uint32_t const handle = RwFtpPathTable::fdToHandle(static_cast<int>(fd));
  beginBlockingIO();
  switch (job.command) {
    case RwFtpIOStruct::cmdRead:
      if (ftpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: RwFtpIOStruct::opRead, file:0x%x\n", handle);
      job.result = rwFtpReadFileAt(handle, job.allocId, job.size, job.offset, job.buffer);
      break;
    case RwFtpIOStruct::cmdWrite: {
      if (ftpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: RwFtpIOStruct::opWrite, file:0x%x\n", handle);
      obufClearTag(job.buffer);
      uint32_t written = 0;
      job.result = rwFtpWriteFileAt(handle, job.buffer, job.offset, &written, 0);
      // On success the client consumed the descriptor.
      if (job.result != rwFtpOk) BufferTypes::obufFree(job.buffer);
      // The buffer is gone in both cases, consumed or freed, so the pointer is cleared to keep it
      // from being freed twice.
      job.buffer = nullptr;
      break;
    }
    case RwFtpIOStruct::cmdFlush:
      if (ftpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: RwFtpIOStruct::opFlush, file:0x%x\n", handle);
      job.result = rwFtpFlushFile(handle);
      break;
    default:
      job.result = rwFtpInternal;
      break;
  }
  endBlockingIO();
}

// ---- Completion thread ----------------------------------------------------------------------------

RwFtpWatchThread* RwFtpWatchThread::getRef() {
  // Made once, started on first use and kept to the end of the process.
  static RwFtpWatchThread* const s_watchThread = new RwFtpWatchThread;
  return s_watchThread;
}

// The files' cached bytes live in buffer descriptors of the generic pool,
// set up here as the simple back end sets it up, for a process whose first
// buffered file is an FTP one.
RwFtpWatchThread::RwFtpWatchThread()
    : method(*this, &RwFtpWatchThread::watchThread, "RwFtpWatchThread", kWatchPriority, kWatchStack) {
  // The size has to be set before obufConfigGeneric sets the pool up; a knob of 0 leaves the size
  // untouched.
  if (bufferIoObufPoolSize.get() != 0) obufSetGenericPoolSize(bufferIoObufPoolSize.get());
  obufConfigGeneric();
  // Started last, when the queue, the locks and the buffer pool that the thread uses are all
  // ready.
  method.start();
}

void RwFtpWatchThread::addMsg(PendingIORwFtp* record, uint64_t gen) {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    queue.push_back(Msg{record, gen});
  }
  queueCv.notify_one();
}

void RwFtpWatchThread::addCb(BridgeHookVoid<bool>* hook) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(cbLock);
  // New hooks go to the front, so the one added last is called first.
  callbacks.insert(callbacks.begin(), hook);
}

void RwFtpWatchThread::removeCb(BridgeHookVoid<bool>* hook) {
  // The lock is held while the hooks run, so removal from another thread waits for a running
  // round; a hook that was added once is not called after this returns.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(cbLock);
  auto it = std::find(callbacks.begin(), callbacks.end(), hook);
  if (it != callbacks.end()) callbacks.erase(it);
}

void RwFtpWatchThread::garbageCollect() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(cbLock);
  int called = 0, busy = 0;
  for (BridgeHookVoid<bool>* hook : callbacks) {
    if (!hook) continue;
    ++called;
    // A hook answers true while it is still busy. The log line gives the others: with 5 called and
    // 2 busy it shows 3/5.
    if (hook->get()) ++busy;
  }
  if (called && bufferIoDebug.on(bioDbgBackground))
    infoMsg("[RwFtp]: BIORwFtp::garbageCollect: %d/%d\n", called - busy, called);
}

void RwFtpWatchThread::watchThread() {
  if (ftpOn(kRwFtpInfo)) infoMsg("[RwFtp]: starting watch thread\n");
  while (!method.stopRequested()) {
    if (BufferedIORwFtp::anyAsyncPending()) garbageCollect();
    Msg msg{nullptr, 0};
    {
      // The lock covers only the queue access. The completion calls below run without it, so
      // workers, which hold the pool's mutex in addMsg, are not kept waiting by them.
      std::unique_lock<std::mutex> hold(queueLock);
      if (!queueCv.wait_for(hold, std::chrono::milliseconds(kWatchWaitMs), [this] { return !queue.empty(); }))
        continue;
      msg = queue.front();
      queue.pop_front();
    }
    PendingIORwFtp* record = msg.record;
    // A null record is not followed; the value 3 sends it to the warning below.
    uint32_t const cmd = record ? record->getIos().command : 3u;
    if (cmd == RwFtpIOStruct::cmdRead)
      record->readDone(msg.generation);
    else if (cmd == RwFtpIOStruct::cmdWrite)
      record->writeDone(msg.generation);
    else
      warningMsg("RwFtpWatchThread: cmd=%d msg=%p,q=%p\n", static_cast<int>(cmd), static_cast<void*>(record),
                 static_cast<void*>(this));
  }
}
