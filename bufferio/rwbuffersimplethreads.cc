// The simple back end's threads: the worker pool with its workers, which
// call pread, pwrite and fsync with retries, and the watch thread, which
// owns the 512 operation records, delivers finished jobs and lets the open
// files recycle records and run waiting completions.
#include <limits.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "bufferio/bufferioknobs.h"
#include "bufferio/rwbuffersimple.h"
#include "fileio/writeseam.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "streams/obuf.h"

std::atomic<bool> bioShowStateSimple{false};

namespace {

constexpr unsigned kWatchStack = 16384;
constexpr unsigned kThreadDefaultPriority = static_cast<unsigned>(-1);
constexpr int kMaxRetries = 9;
// The longest sleep of the watch thread between passes while files hold
// lent records: every finished job wakes it at once anyway.
constexpr unsigned kLentPassMs = 10;

// The retry delay, 100 to 600 ms, drawn anew for every retry from a
// generator of the calling thread.
unsigned retryDelayMs() {
  thread_local std::minstd_rand gen(static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())) ^
                                    static_cast<unsigned>(Clock::nowRelative()));
  return 100 + static_cast<unsigned>(gen() % 501);
}

}  // namespace

// ---- SimpleIOThreadPool ---------------------------------------------------------------------------

SimpleIOThreadPool::SimpleIOThreadPool() {}

SimpleIOThreadPool::~SimpleIOThreadPool() { stopAll(); }

// A read or a write is handed on by the worker that did it (mainLoop),
// which wakes the watch thread itself when it defers the hand-over:
// woken here too, the watch thread would take nearly every one from it on
// an idle machine, one thread switch more per read.
void SimpleIOThreadPool::wakeWatcher(AsyncIOStruct* done) {
  auto const* job = static_cast<SimpleIOStruct const*>(done);
  bool const workerDelivers = (job->op == SimpleIOStruct::opRead || job->op == SimpleIOStruct::opWrite) && job->param;
  if (!workerDelivers && SimpleWatchThread::exists()) SimpleWatchThread::getRef()->wakeUp();
}

AsyncIOThread* SimpleIOThreadPool::createThread(int index) { return new SimpleIOThread(this, index); }

bool SimpleIOThreadPool::asyncRead(SimpleIOStruct* job) {
  job->op = SimpleIOStruct::opRead;
  job->error = 0;
  return addAsyncOp(job);
}

bool SimpleIOThreadPool::asyncWrite(SimpleIOStruct* job) {
  job->op = SimpleIOStruct::opWrite;
  job->error = 0;
  return addAsyncOp(job);
}

bool SimpleIOThreadPool::asyncFlush(BufferedIO* bio, PendingFlushSimple* pf, int priorError) {
  SimpleFlushStruct* job = new SimpleFlushStruct(pf, priorError);
  job->op = SimpleIOStruct::opFlush;
  job->error = 0;
  job->bio = bio;
  job->offset = 0;
  job->numBytes = 0;
  job->setHandle(static_cast<BufferedIOSimple*>(bio)->getIoFd());
  if (pf) pf->setFsyncQueued(true);
  return addAsyncOp(job);
}

bool SimpleIOThreadPool::asyncHint(BufferedIO* bio, uint64_t offset, uint32_t size) {
  SimpleIOStruct* job = new SimpleIOStruct;
  job->op = SimpleIOStruct::opHint;
  job->error = 0;
  job->bio = bio;
  job->offset = offset;
  job->numBytes = size;
  job->setHandle(static_cast<BufferedIOSimple*>(bio)->getIoFd());
  return addAsyncOp(job);
}

void SimpleIOThreadPool::waitForFd(BufferedIO* bio) {
  waitForJobs([bio](AsyncIOStruct& job) { return static_cast<SimpleIOStruct&>(job).bio == bio; }, 0);
}

void SimpleIOThreadPool::dump() {
  FormatStr s;
  forEachJob([&](AsyncIOStruct& job) {
    SimpleIOStruct& j = static_cast<SimpleIOStruct&>(job);
    s.format("%c%d%s/", "rwfh"[j.op < 4 ? j.op : 0], j.getHandle(), j.isBlocked() ? "*" : "");
  });
  debugMsg("%send\n", s.get());
}

// ---- SimpleIOThread -------------------------------------------------------------------------------

SimpleIOThread::SimpleIOThread(SimpleIOThreadPool* p, int i)
    : AsyncIOThread(p, i, "SimpleIOThread", static_cast<int>(kThreadDefaultPriority)) {}

SimpleIOThread::~SimpleIOThread() { stop(true); }

void SimpleIOThread::describe(SimpleIOStruct const* job) {
  if (!job) {
    busy.store(false, std::memory_order_relaxed);
    return;
  }
  curOp.store(job->op, std::memory_order_relaxed);
  curBio.store(job->bio, std::memory_order_relaxed);
  curFd.store(job->getHandle(), std::memory_order_relaxed);
  curBytes.store(job->numBytes, std::memory_order_relaxed);
  curOffset.store(job->offset, std::memory_order_relaxed);
  busy.store(true, std::memory_order_relaxed);
}

AutoPtr<char> SimpleIOThread::toString() const {
  if (!busy.load(std::memory_order_relaxed)) return FormatStr("[%d]:idle", index);
  void* bio = curBio.load(std::memory_order_relaxed);
  int fd = curFd.load(std::memory_order_relaxed);
  switch (curOp.load(std::memory_order_relaxed)) {
    case SimpleIOStruct::opRead:
      return FormatStr("[%d]:read,bio=%p,fd=%d,%d@%lld", index, bio, fd, curBytes.load(std::memory_order_relaxed),
                       static_cast<long long>(curOffset.load(std::memory_order_relaxed)));
    case SimpleIOStruct::opWrite:
      return FormatStr("[%d]:write,bio=%p,fd=%d,%d@%lld", index, bio, fd, curBytes.load(std::memory_order_relaxed),
                       static_cast<long long>(curOffset.load(std::memory_order_relaxed)));
    case SimpleIOStruct::opHint:
      return FormatStr("[%d]:hint,bio=%p,fd=%d,%u@%lld", index, bio, fd, curBytes.load(std::memory_order_relaxed),
                       static_cast<long long>(curOffset.load(std::memory_order_relaxed)));
    default:
      return FormatStr("[%d]:flush,bio=%p,fd=%d", index, bio, fd);
  }
}

// The worker hands the result of a job on itself, rather than waiting for
// the watch thread. When the next job of the same file is already waiting (a
// file's writes run one after another), that job starts first, so that the
// file's I/O goes on without a hand-over to another thread, and the
// delivery follows it.
void SimpleIOThread::mainLoop() {
  AsyncIOStruct* next = nullptr;
  IOParamSimple* undelivered = nullptr;
  while (next || !stopRequested()) {
    if (!next) next = pool->getNextJob();
    if (!next) {
      if (undelivered) {
        undelivered->deliverIfComplete();
        undelivered = nullptr;
        continue;
      }
      pool->sleep();
      continue;
    }
    SimpleIOStruct* job = static_cast<SimpleIOStruct*>(next);
    next = nullptr;
    BufferedIOSimple* bio = static_cast<BufferedIOSimple*>(job->bio);
    int fd = bio->takeIoFd();
    job->setHandle(fd);
    describe(job);
    int err = EBADF;
    if (fd == -1) {
      job->result = -1;
      err = bio->getIoFdError();
    } else {
      err = perform(*job);
      bio->giveIoFd();
    }
    job->error = err;
    if (job->error != 0) job->result = 0;
    bool isFlush = job->op == SimpleIOStruct::opFlush;
    bool isHint = job->op == SimpleIOStruct::opHint;
    // Before the job leaves the pool: the file waits for its jobs to go
    // before it goes itself.
    if (isHint) bio->hintDone();
    if (isFlush) {
      // The flush is reported once its fsync is done: with the first error
      // of the writes it waited for, or else the fsync's.
      SimpleFlushStruct* f = static_cast<SimpleFlushStruct*>(job);
      if (f->flush) {
        int err = f->priorError ? f->priorError : job->error;
        f->flush->post(err);
        f->flush->setFsyncQueued(false);
      }
    }
    describe(nullptr);
    IOParamSimple* record = isFlush || isHint ? nullptr : job->param;
    pool->jobDone(job, index);
    if (isFlush || isHint) delete job;
    if (undelivered) {
      undelivered->deliverIfComplete();
      undelivered = nullptr;
    }
    if (!record) continue;
    next = pool->getNextJob();
    if (next && static_cast<SimpleIOStruct*>(next)->bio == bio) {
      // The watch thread may hand it on while the next job runs.
      undelivered = record;
      if (SimpleWatchThread::exists()) SimpleWatchThread::getRef()->wakeUp();
    } else {
      record->deliverIfComplete();
    }
  }
  if (undelivered) undelivered->deliverIfComplete();
}

int SimpleIOThread::perform(SimpleIOStruct& job) { return transfer(job, this); }

namespace {

// One read or write call of a job: from its address, or from its memory
// segments (at most IOV_MAX of them at a time; one by one when the back end
// has no vectored call).
long oneCall(BufferedIOSimplePrimitives* prim, bool isWrite, int fd, SimpleIOStruct& job, unsigned char* addr,
             unsigned remaining, unsigned long long offset) {
  if (isWrite) {
    if (int refused = WriteSeam::before(fd, remaining, offset)) {
      errno = refused;
      return -1;
    }
  }
  if (job.obuf)
    return isWrite ? prim->pwriteObuf(fd, job.obuf, offset) : prim->preadObuf(fd, job.obuf, offset);
  if (!job.iov)
    return isWrite ? prim->pwrite(fd, addr, remaining, offset) : prim->pread(fd, addr, remaining, offset);
  if (job.iovCount == 0) return 0;   // the segments hold no more bytes
  int n = static_cast<int>(job.iovCount < IOV_MAX ? job.iovCount : IOV_MAX);
  auto vectored = isWrite ? prim->pwritev : prim->preadv;
  if (vectored) return vectored(fd, job.iov, n, offset);
  return isWrite ? prim->pwrite(fd, job.iov->iov_base, job.iov->iov_len, offset)
                 : prim->pread(fd, job.iov->iov_base, job.iov->iov_len, offset);
}

// Moves the job's segments on by n bytes.
void advanceSegments(SimpleIOStruct& job, unsigned n) {
  while (n > 0 && job.iovCount > 0) {
    size_t step = job.iov->iov_len < n ? job.iov->iov_len : n;
    job.iov->iov_base = static_cast<unsigned char*>(job.iov->iov_base) + step;
    job.iov->iov_len -= step;
    n -= static_cast<unsigned>(step);
    if (job.iov->iov_len == 0) {
      ++job.iov;
      --job.iovCount;
    }
  }
  while (job.iovCount > 0 && job.iov->iov_len == 0) {
    ++job.iov;
    --job.iovCount;
  }
}

}  // namespace

// The calls of one job with the retries: on a worker (which brackets each
// call for the pool's watcher), or on the thread of a synchronous reader
// (worker null) that reads straight into its own memory.
int SimpleIOThread::transfer(SimpleIOStruct& job, SimpleIOThread* worker, FirstCall const* first) {
  BufferedIOSimple* bio = static_cast<BufferedIOSimple*>(job.bio);
  BufferedIOSimplePrimitives* prim = bio->getPrimitives();
  int fd = job.getHandle();
  unsigned remaining = job.numBytes;
  unsigned long long offset = job.offset;
  unsigned char* addr = job.buffer;
  auto text = [&]() -> AutoPtr<char> {
    if (worker) return worker->toString();
    return FormatStr("[caller]:%s,bio=%p,fd=%d,%d@%lld", job.op == SimpleIOStruct::opWrite ? "write" : "read",
                     static_cast<void*>(job.bio), fd, static_cast<int>(job.numBytes),
                     static_cast<long long>(job.offset));
  };
  if (job.op == SimpleIOStruct::opHint) {
    // A hint only: a refusal leaves the file to be read as without it.
    if (prim->readAhead) {
      if (worker) worker->beginBlockingIO();
      prim->readAhead(fd, offset, remaining);
      if (worker) worker->endBlockingIO();
    }
    job.result = 0;
    return 0;
  }
  if (job.op == SimpleIOStruct::opWrite && job.obuf) BufferedIO::obufClearTag(job.obuf);
  for (int attempt = 0;; ++attempt) {
    int err = 0;
    bool good = true;
    if (job.op == SimpleIOStruct::opFlush && !bio->flushesAreDurable()) {
      // The writes it waited for are with the system: that is all it asks.
      job.result = 0;
    } else if (job.op == SimpleIOStruct::opFlush) {
      if (worker) worker->beginBlockingIO();
      errno = 0;
      job.result = prim->fsync(fd);
      err = errno;
      if (worker) worker->endBlockingIO();
      good = job.result == 0;
    } else {
      bool isWrite = job.op == SimpleIOStruct::opWrite;
      long last = 0;
      while (remaining > 0) {
        if (first) {
          last = first->last;
          err = first->err;
          first = nullptr;
        } else {
          if (worker) worker->beginBlockingIO();
          errno = 0;
          last = oneCall(prim, isWrite, fd, job, addr, remaining, offset);
          err = errno;
          if (worker) worker->endBlockingIO();
        }
        if (last <= 0) break;
        unsigned moved = static_cast<unsigned long>(last) < remaining ? static_cast<unsigned>(last) : remaining;
        remaining -= moved;
        if (job.obuf) break;
        if (job.iov)
          advanceSegments(job, moved);
        else
          addr += moved;
        offset += moved;
      }
      job.result = static_cast<int32_t>(job.numBytes - remaining);
      // A short read at the end of the file is good; a write is good only
      // when every byte went out.
      good = isWrite ? remaining == 0 : !(last < 0 && remaining > 0);
      // Every file written is flushed before it is closed: its bytes start
      // for the disk at once, while the writer goes on, so that the flush
      // waits for what is left, not for all of them. A refusal changes
      // nothing.
      if (isWrite && good && job.numBytes && prim->writeBehind) {
        if (worker) worker->beginBlockingIO();
        prim->writeBehind(fd, job.offset, job.numBytes);
        if (worker) worker->endBlockingIO();
      }
    }
    if (good) return 0;
    // The descriptor went because another call failed: that call's error
    // is this one's, and the number is not tried again.
    if (err == EBADF && bio->getIoFd() == -1) return bio->getIoFdError();
    if (job.op == SimpleIOStruct::opFlush) {
      errorMsg("SimpleIOThread::mainLoop %s failed, ret=%d, errno=%d, will not retry\n", text().get(), job.result,
               err);
      return err ? err : EIO;
    }
    if (((err == 0 && job.result != 0) || err == EBADF) && attempt < kMaxRetries) {
      unsigned delay = retryDelayMs();
      errorMsg("SimpleIOThread::mainLoop %s failed, ret=%d, errno=%d, will retry in %dmsec\n", text().get(),
               job.result, err, delay);
      waitMsec(delay);
      continue;
    }
    errorMsg("SimpleIOThread::mainLoop %s failed, ret=%d, errno=%d, will not retry\n", text().get(), job.result,
             err);
    // A write that moved fewer bytes than asked is an error even when the
    // system named none, so that the bytes stay dirty.
    int failed = (err == 0 && job.op == SimpleIOStruct::opWrite) ? EIO : err;
    // Closed once no other thread calls with it (the caller gives it back).
    bio->forgetOsFd(failed);
    return failed;
  }
}

// ---- SimpleWatchThread -------------------------------------------------------------------------------

std::atomic<SimpleWatchThread*> SimpleWatchThread::s_debugThis{nullptr};

SimpleWatchThread* SimpleWatchThread::getRef() {
  SimpleWatchThread* w = s_debugThis.load(std::memory_order_acquire);
  if (w) return w;
  static std::mutex* creation = new std::mutex;
  std::lock_guard<std::mutex> guard(*creation);
  w = s_debugThis.load(std::memory_order_acquire);
  if (!w) {
    w = new SimpleWatchThread;
    s_debugThis.store(w, std::memory_order_release);
  }
  return w;
}

bool SimpleWatchThread::exists() { return s_debugThis.load(std::memory_order_acquire) != nullptr; }

SimpleWatchThread::SimpleWatchThread()
    : method(*this, &SimpleWatchThread::watchThread, "SimpleWatchThread", kThreadDefaultPriority, kWatchStack),
      freeQueue("SimpleWatchThread", nullptr), started(false), hasOrphans(false), signals(nullptr) {
  if (bufferIoObufPoolSize.get() != 0) obufSetGenericPoolSize(bufferIoObufPoolSize.get());
  obufConfigGeneric();
  signals = new Subsystem::Signals<SimpleWatchThread>("SimpleWatchThread", *this, nullptr, nullptr,
                                                      &SimpleWatchThread::checkFinishedCb,
                                                      &SimpleWatchThread::stopThreadsCb,
                                                      &SimpleWatchThread::releaseMemCb, 50);
  signals->markCheckExact();
  for (unsigned i = 0; i < kRecords; ++i) freeQueue.send(&ioParams[i]);
}

SimpleWatchThread::~SimpleWatchThread() {
  shutdown();
  delete signals;
  // The records belong to this object, not to the queue, which would
  // delete what it still holds.
  while (freeQueue.poll()) {
  }
}

IOParamSimple* SimpleWatchThread::allocIoParam(BufferedIOSimple const* owner) {
  if (!method.running()) {
    method.start();
    while (!started.load(std::memory_order_acquire) && method.running()) waitMsec(1);
  }
  if (freeQueue.size() == 0) wakeUp();
  IOParamSimple* r = static_cast<IOParamSimple*>(freeQueue.poll());
  if (r) r->setOwner(owner);
  return r;
}

void SimpleWatchThread::freeIoParam(IOParamSimple* record) {
  if (!record) return;
  record->setOwner(nullptr);
  freeQueue.send(record);
  signalSlotEvent();
}

void SimpleWatchThread::addCb(BridgeHookVoid<bool>* hook) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> cb(cbLock);
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> list(listLock);
  callbacks.insert(callbacks.begin(), hook);
}

void SimpleWatchThread::removeCb(BridgeHookVoid<bool>* hook) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> cb(cbLock);
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> list(listLock);
  for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
    if (*it == hook) {
      callbacks.erase(it);
      return;
    }
  }
}

int SimpleWatchThread::garbageCollect() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> list(listLock);
  bool show = bioShowStateSimple.load();
  bool lent = false;
  for (BridgeHookVoid<bool>* hook : callbacks) {
    bioShowStateSimple.store(show);
    if (hook->get()) lent = true;
  }
  return lent ? 1 : 10;
}

// An orphan record (its file was destroyed while the record's job was in
// flight) comes back once its job has been delivered.
void SimpleWatchThread::reclaimOrphans() {
  if (!hasOrphans.load(std::memory_order_acquire)) return;
  bool left = false;
  for (IOParamSimple& r : ioParams) {
    if (!r.isOrphan()) continue;
    PendingIOSimple* kept = nullptr;
    if (r.reclaimOrphan(&kept)) {
      delete kept;
      freeIoParam(&r);
    } else {
      left = true;
    }
  }
  if (!left) hasOrphans.store(false, std::memory_order_release);
}

void SimpleWatchThread::watchThread() {
  while (!method.stopRequested()) {
    started.store(true, std::memory_order_release);
    passes.fetch_add(1, std::memory_order_relaxed);
    bool delivered = false;
    for (IOParamSimple& r : ioParams)
      if (r.deliverIfComplete()) delivered = true;
    reclaimOrphans();
    // Every pass lets the files take back their records and run the
    // completions that waited for their lock. While files hold lent
    // records, or a job was just delivered, passes go on after a short
    // sleep that any finished job (or a file that wants its records) cuts
    // short; then the thread sleeps until woken.
    bool lent = garbageCollect() == 1;
    if (delivered || lent) {
      goToSleepFor(kLentPassMs);
      continue;
    }
    if (!method.stopRequested()) goToSleep();
  }
}

void SimpleWatchThread::shutdown() {
  if (!method.running()) return;
  method.stop(false);
  wakeUp();
  method.wait();
}

bool SimpleWatchThread::checkFinishedCb(bool report) {
  garbageCollect();
  bool none = true;
  for (unsigned i = 0; i < kRecords; ++i) {
    if (!ioParams[i].isPending()) continue;
    if (report) {
      if (none) Subsystem::Registry::errMsg("SimpleWatchThread::releaseObjCb: detected pending IO:\n");
      Subsystem::Registry::errMsg("    ioParam[%i] %s\n", static_cast<int>(i), ioParams[i].toString().get());
    }
    none = false;
  }
  return none;
}

bool SimpleWatchThread::stopThreadsCb() {
  method.stop(false);
  wakeUp();
  method.wait();
  return true;
}

bool SimpleWatchThread::releaseMemCb() {
  SimpleWatchThread* self = s_debugThis.exchange(nullptr);
  delete self;
  return true;
}

void SimpleWatchThread::dumpState(DumpLevel) {
  debugMsg("SimpleWatchThread.iop[%d]\n", static_cast<int>(kRecords));
  for (unsigned i = 0; i < kRecords; ++i) debugMsg(" %d: %s\n", static_cast<int>(i), ioParams[i].toString().get());
  bioHistSimple.dumpState();
}

void SimpleWatchThread::adoptOrphan(IOParamSimple* record) {
  record->setOrphan();
  hasOrphans.store(true, std::memory_order_release);
  wakeUp();
}
