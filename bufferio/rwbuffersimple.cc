// The simple back end's file engine: open and close, one queued job per
// chunk read or write, completion under the file lock or through the queue
// of waiting completions, flushes that wait behind the writes in flight and
// end with an fsync, size advice, and the emulated copy between files.
#include "bufferio/rwbuffersimple.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "bufferio/biostats.h"
#include "bufferio/bufferioknobs.h"
#include "bufferio/fsfileio.h"
#include "fileio/basicfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

DebuggerOn bufferIoNsFragSz("bufferIoNsFragSz", 16384, DebuggerTypes::Init());
DebuggerOn bufferIoSsFragSz("bufferIoSsFragSz", 61440, DebuggerTypes::Init());
DebuggerOn bufferIoLsFragSz("bufferIoLsFragSz", 61440, DebuggerTypes::Init());
DebuggerOn bufferIoNsBlockMult("bufferIoNsBlockMult", 1, DebuggerTypes::Init());
DebuggerOn bufferIoSsBlockMult("bufferIoSsBlockMult", 2, DebuggerTypes::Init());
DebuggerOn bufferIoLsBlockMult("bufferIoLsBlockMult", 8, DebuggerTypes::Init());
DebuggerOn bufferIoStripeType("bufferIoStripeType", 0, DebuggerTypes::Init());
DebuggerOn bufferIoObufPoolSize("bufferIoObufPoolSize", 0, DebuggerTypes::Init());
DebuggerOn bufferIoEmulateWriteFrom("bufferIoEmulateWriteFrom", 0, DebuggerTypes::Init());
DebuggerOn bufferIoAllowStdio("bufferIoAllowStdio", 0, DebuggerTypes::Init());

unsigned MediaPlatform::getDefaultBIOCacheMult() { return 6; }

std::atomic<SimpleIOThreadPool*> BufferedIOSimple::s_simpleIOPool{nullptr};
VexmarPosix::JMutex BufferedIOSimple::s_poolLock;

namespace {

constexpr size_t kSimplePathTextSize = 260;
constexpr long long kCloseReportUs = 60000000;  // 60 s
constexpr long long kSlowAllocUs = 500000;
// The longest single wait for a free operation record.
constexpr unsigned kSlotWaitSliceMs = 20;
constexpr unsigned kMinFragSize = 8192;

void simpleBkpt(unsigned line) { BufferTypes::bioBkpt("rwbuffersimple", line); }

AutoPtr<char> simpleElapsedText(long long start) {
  if (!start) return FormatStr("%s", "");
  return FormatStr(",elapsed=%s", BufferTypes::timeString(Clock::nowRelative() - start).get());
}

AutoPtr<char> simpleShown(char const* path) { return PathParser::masked(path ? path : "(null)"); }

unsigned long long segmentBytes(BufferTypes::SegVec const& segs) {
  unsigned long long n = 0;
  for (unsigned i = 0; i < segs.size(); ++i) n += segs[i].getSize();
  return n;
}

}  // namespace

// ---- PendingIOSimple --------------------------------------------------------------------------------

PendingIOSimple::PendingIOSimple() : fd(0) {}

PendingIOSimple::~PendingIOSimple() {}

void PendingIOSimple::set(BufferedIO& bio, int descriptor, IntChunk& chunk, DoneHook& hook, PendingIoOp op,
                          bool oneSegment) {
  fd = descriptor;
  segs.reset();
  unsigned n = 1;
  if (!oneSegment) n = chunk.getMemSeg(segs);
  PendingIO::set(bio, chunk, n, &hook, op);
  bioHistSimple.add(op == IntBufferTypes::ioRead ? bioOpReadStart : bioOpWriteStart, this, n, static_cast<unsigned>(chunk.getSize()),
                    static_cast<unsigned>(chunk.getOffset()), 0);
}

void PendingIOSimple::reset() {
  fd = 0;
  PendingIO::reset();
  segs.reset();
}

// The counters change under lok on the watch thread; a text asked for while
// a delivery holds it says so instead of reading them.
AutoPtr<char> PendingIOSimple::toString() const {
  AutoPtr<char> base;
  if (lok.trylock()) {
    base = PendingIO::toString();
    lok.unlock();
  } else {
    base = FormatStr("%s", "<in delivery>");
  }
  FormatStr s("%s,fd=0x%x", base.get(), static_cast<unsigned>(fd));
  if (bufferIoDebug.on(bioDbgObufAddr)) {
    s.cat(",{");
    for (unsigned i = 0; i < segs.size(); ++i)
      s.format("%s%ub@%p", i ? "," : "", segs[i].getSize(), static_cast<void*>(segs[i].base));
    s.cat("}");
  }
  return s;
}

// ---- PendingFlushSimple -------------------------------------------------------------------------------

PendingFlushSimple::PendingFlushSimple(BufferedIO& bio) : PendingFlush(bio), firstError(0), fsyncQueued(false) {}

PendingFlushSimple::~PendingFlushSimple() {}

void PendingFlushSimple::add(IntChunk const& chunk) { chunks.push_back(&chunk); }

bool PendingFlushSimple::clear(IntChunk const* chunk, int error) {
  bool present = false;
  unsigned others = 0;
  for (unsigned i = 0; i < chunks.size(); ++i) {
    if (chunks[i] == chunk) {
      chunks[i] = nullptr;
      present = true;
    } else if (chunks[i]) {
      ++others;
    }
  }
  if (!present) return false;
  if (error && !firstError) firstError = error;
  if (bufferIoDebug.on(bioDbgFlush))
    debugMsg("PF(%p)::clear(%s)\n", static_cast<void*>(this), chunk ? chunk->Chunk::toString(0).get() : "-");
  if (others) return false;
  chunks.reset();
  return true;
}

void PendingFlushSimple::restart() {
  chunks.reset();
  firstError = 0;
  fsyncQueued.store(false, std::memory_order_release);
}

// ---- Message pool and the queue of waiting completions ------------------------------------------------

IntraProcMsgPoolBase::~IntraProcMsgPoolBase() {
  while (IntraProcMsg* m = freeList.popClient()) delete m;
}

IntraProcMsg* IntraProcMsgPoolBase::allocLocked() { return freeList.popClient(); }

void IntraProcMsgPoolBase::free(IntraProcMsg* msg) {
  if (!msg) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(mutex);
  freeList.append(msg->getNode());
}

BufferedIOSimple::MsgQ::~MsgQ() {
  while (IntraProcMsg* m = queue.poll()) pool.free(m);
}

void BufferedIOSimple::MsgQ::send(PendingIOSimple* pio) {
  FinPioMsg* m = pool.alloc();
  m->setPio(pio);
  queue.send(m);
}

// ---- Construction and destruction ---------------------------------------------------------------------

SimpleIOThreadPool* BufferedIOSimple::getPool() {
  SimpleIOThreadPool* p = s_simpleIOPool.load(std::memory_order_acquire);
  if (p) return p;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_poolLock);
  p = s_simpleIOPool.load(std::memory_order_acquire);
  if (!p) {
    p = new SimpleIOThreadPool;
    p->initThreads(-1);
    s_simpleIOPool.store(p, std::memory_order_release);
  }
  return p;
}

BufferedIOSimple::BufferedIOSimple(BufferedIOSimplePrimitives* p, BufferedIORegistry& reg, BioInstance instance,
                                   CachePolicy policy)
    : BufferedIO(reg, instance, policy), pendingIO("BufferedIOSimple::pendingIO", 0),
      pendingFree("BufferedIOSimple::pendingFree", 0), flushList("BufferedIOSimple::flushList", 0),
      freeFlush("BufferedIOSimple::freeFlush", 0), ioDoneHook(*this, &BufferedIOSimple::ioDone),
      gcHook(*this, &BufferedIOSimple::garbageCollect), ioParamWait("BufferedIOSimple::ioParamWait", 0),
      primitives(p), lentCount(0), stdioFd(false) {
  getPool();
  SimpleWatchThread::getRef()->addCb(&gcHook);
}

BufferedIOSimple::~BufferedIOSimple() {
  // First, so that no collection pass calls into this object any more.
  if (SimpleWatchThread::exists()) SimpleWatchThread::getRef()->removeCb(&gcHook);
  if (!pendingIO.empty()) errorMsg("BufferedIOSimple::dtor: %d pending\n", static_cast<int>(pendingIO.size()));
  // No worker may still use this object's memory.
  if (SimpleIOThreadPool* pool = s_simpleIOPool.load(std::memory_order_acquire)) pool->waitForFd(this);
  // Records go back to the watch thread that lent them; once it has been
  // released (its records with it) there is nothing to give back.
  SimpleWatchThread* watch = SimpleWatchThread::exists() ? SimpleWatchThread::getRef() : nullptr;
  unsigned lent = ioParamWait.size();
  unsigned kept = 0;
  while (IOParamSimple* r = ioParamWait.popClient()) {
    if (!watch) continue;
    // A worker may be just handing the record's result on (the chunk I/O
    // is complete, the record not yet marked so): that takes moments.
    for (int i = 0; i < 100000 && r->isDelivering() && !r->recyclable(); ++i) std::this_thread::yield();
    if (r->recyclable()) {
      watch->freeIoParam(r);
      continue;
    }
    // Its job still has to be delivered: the watch thread takes the record
    // back then, and deletes the chunk I/O it keeps alive until then.
    ++kept;
    if (PendingIOSimple* pio = r->getPio()) pendingIO.isolate(pio->getNode());
    watch->adoptOrphan(r);
  }
  if (kept) errorMsg("BufferedIOSimple::dtor: %d waiting, %d dropped\n", static_cast<int>(lent), static_cast<int>(kept));
  if (!flushList.empty()) errorMsg("BufferedIOSimple::dtor: %d pending flush\n", static_cast<int>(flushList.size()));
  while (PendingIOSimple* p = pendingIO.popClient()) delete p;
  while (PendingIOSimple* p = pendingFree.popClient()) delete p;
  while (PendingFlushSimple* f = flushList.popClient()) delete f;
  while (PendingFlushSimple* f = freeFlush.popClient()) delete f;
  pathPair = nullptr;
}

void BufferedIOSimple::osShutdown() {
  if (SimpleWatchThread::exists()) SimpleWatchThread::getRef()->shutdown();
}

// ---- Open and close -------------------------------------------------------------------------------------

bool BufferedIOSimple::osOpen(char const* path) {
  if (!path || osFd != -1) return false;
  long long start = bufferIoDebug.on(bioDbgOpTimes) ? Clock::nowRelative() : 0;
  int flags = mode == BasicIOTypes::cr ? (O_RDWR | O_CREAT | O_TRUNC) : mode == BasicIOTypes::rw ? O_RDWR : O_RDONLY;
  int fd;
  errno = 0;
  if (bufferIoAllowStdio.get() != 0 && strcmp(path, "-") == 0) {
    fd = mode == BasicIOTypes::ro ? 0 : 1;
    stdioFd = true;
  } else {
    fd = primitives->open(path, flags, 0666);
  }
  int err = errno;
  if (fd != -1) {
    osFd = fd;
    ioFdError.store(0, std::memory_order_relaxed);
    fdState.store(fdWord(fd), std::memory_order_release);
    if (!pathPair.get()) pathPair = OsPathSet::getRef().add(path);
    if (pathPair.get() && pathPair->getCurrentId() == 0ull) OsPathSet::getRef().updateId(pathPair.get(), OsPathId(0));
    pathId = pathPair.get() ? pathPair->getCurrentId() : OsPathId(0);
    if (pathId == 0ull)
      errorMsg("%s(%s,%s)==>fd=%d, but osPathId=0; path %sexists\n", "osOpen", simpleShown(path).get(),
               BasicFileIO::getName(mode), fd, FsFileIO::exists(path) ? "" : "!");
    if (mode != BasicIOTypes::cr && bufferIoStripeType.get() < 3)
      sizeAdvice = static_cast<SizeAdvice>(bufferIoStripeType.get());
    adviseLocked(sizeAdvice);
  }
  if (bufferIoDebug.on(bioDbgOpen) || (fd == -1 && bufferIoDebug.on(bioDbgError)))
    debugMsg("BIO(#%d)::open(%s,%s)==>%s,fd=%d,ref=%d,blkSz=%d/%d%s\n", static_cast<int>(instanceId),
             simpleShown(path).get(), BasicFileIO::getName(mode), BasicFileIO::getErrorName(err), fd, getRefCount(),
             static_cast<int>(blockSize.get()), static_cast<int>(fragSize.get()), simpleElapsedText(start).get());
  errno = err;
  return fd != -1;
}

bool BufferedIOSimple::osOpen(OsPathId id) {
  if (osFd != -1) return false;
  pathPair = OsPathSet::getRef().find(id);
  if (!pathPair.get()) return false;
  return osOpen(pathPair->getCurrentPath());
}

// ---- The descriptor's users --------------------------------------------------------------------------

int BufferedIOSimple::takeIoFd() {
  uint64_t s = fdState.load(std::memory_order_acquire);
  do {
    if (fdOf(s) == -1) return -1;
  } while (!fdState.compare_exchange_weak(s, s + kFdUser, std::memory_order_acq_rel, std::memory_order_acquire));
  return static_cast<int>(s & kFdBits);
}

void BufferedIOSimple::giveIoFd() {
  uint64_t s = fdState.load(std::memory_order_acquire);
  for (;;) {
    if (s < kFdUser) {
      simpleBkpt(__LINE__);
      return;
    }
    if ((s & kFdForgotten) && s < 2 * kFdUser) {
      // The last user of a forgotten number: nothing else changes the word
      // now (no thread takes a forgotten number, it is forgotten once, and
      // osClose waits for no user), so the number is closed before the word
      // says that nobody uses it, and osClose, once it finds no user, knows
      // the number is closed.
      int saved = errno;
      primitives->close(static_cast<int>(s & kFdBits));
      errno = saved;
      fdState.store(kNoFd, std::memory_order_release);
      return;
    }
    if (fdState.compare_exchange_weak(s, s - kFdUser, std::memory_order_acq_rel, std::memory_order_acquire)) return;
  }
}

void BufferedIOSimple::forgetOsFd(int error) {
  int none = 0;
  ioFdError.compare_exchange_strong(none, error ? error : EIO, std::memory_order_relaxed);
  uint64_t s = fdState.load(std::memory_order_acquire);
  for (;;) {
    if (fdOf(s) == -1) return;
    // Standard input or output is only dropped, never closed; a number
    // still in use is closed by its last user.
    bool owned = ownsIoFd();
    uint64_t next = !owned ? (s & ~kFdBits) | kNoFd : s < kFdUser ? kNoFd : s | kFdForgotten;
    if (!fdState.compare_exchange_weak(s, next, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    if (owned && s < kFdUser) {
      int saved = errno;
      primitives->close(static_cast<int>(s & kFdBits));
      errno = saved;
    }
    return;
  }
}

// Waits for the I/O in flight and keeps its records and memory until every
// job is done and delivered, however long that takes: a worker still
// writing into a chunk or bounce buffer must never find it freed. The
// descriptor is closed once no thread calls with it any more.
void BufferedIOSimple::osClose() {
  long long start = bufferIoDebug.on(bioDbgOpTimes) ? Clock::nowRelative() : 0;
  long long waitStart = Clock::nowRelative();
  bool reported = false;
  for (;;) {
    processAsync();
    if (pendingIO.empty()) break;
    if (!reported && Clock::nowRelative() - waitStart > kCloseReportUs) {
      AutoPtr<char> path = osGetPath();
      debugMsg("BIO(#%d)::close(%s,0x%x,%s)==> i/o timeout\n", static_cast<int>(instanceId), simpleShown(path.get()).get(),
               static_cast<unsigned>(osFd), BasicFileIO::getName(mode));
      reported = true;
    }
    lock.unlock();
    waitMsec(1);
    lock.lock();
  }
  // The fsyncs of flushes end with the jobs of this file.
  if (SimpleIOThreadPool* pool = s_simpleIOPool.load(std::memory_order_acquire)) pool->waitForFd(this);
  updateFlush(nullptr, 0);
  if (!flushList.empty()) simpleBkpt(__LINE__);
  // A reader on its own thread may still be in its calls.
  long long fd = -1;
  for (;;) {
    uint64_t s = fdState.load(std::memory_order_acquire);
    if (s < kFdUser && !(s & kFdForgotten)) {
      if (!fdState.compare_exchange_strong(s, kNoFd, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      fd = (s & kFdBits) == kNoFd ? -1 : static_cast<long long>(s & kFdBits);
      break;
    }
    lock.unlock();
    waitMsec(1);
    lock.lock();
  }
  int result = 0;
  int closeErr = 0;
  if (fd != -1 && !stdioFd) {
    errno = 0;
    result = primitives->close(static_cast<int>(fd));
    closeErr = result ? (errno ? errno : EIO) : 0;
  }
  if (osFd != -1) osFd = -1;
  stdioFd = false;
  if (bufferIoDebug.on(bioDbgClose) || (result != 0 && bufferIoDebug.on(bioDbgError))) {
    AutoPtr<char> path = osGetPath();
    debugMsg("BIO(#%d)::close(%s,0x%x,%s)==>%s %s%s\n", static_cast<int>(instanceId), simpleShown(path.get()).get(),
             static_cast<unsigned>(osFd), BasicFileIO::getName(mode), BasicFileIO::getErrorName(closeErr),
             bufferIoDebug.on(bioDbgStackTrace) ? getStackTrace().get() : "", simpleElapsedText(start).get());
  }
  pathPair = nullptr;
}

// ---- Operation records ---------------------------------------------------------------------------------

IOParamSimple* BufferedIOSimple::findFinishedIoParam(ParamOperation op) {
  IOParamSimple* kept = nullptr;
  IOParamSimple* next = nullptr;
  for (IOParamSimple* r = ioParamWait.getHeadClient(); r; r = next) {
    next = r->getNext();
    if (!r->recyclable()) continue;
    ioParamWait.isolate(r->getNode());
    lentCount.fetch_sub(1, std::memory_order_relaxed);
    if (op == keepOne && !kept)
      kept = r;
    else
      SimpleWatchThread::getRef()->freeIoParam(r);
  }
  return kept;
}

// While every record is lent, waits for a record to come free (one goes
// back to the free records, or a job of this or another file finishes),
// but not longer than the file's stall limit: then the read or write fails
// (error 3) instead of hanging. The wait is cut into short slices so that a
// record freed without a signal is still found.
IOParamSimple* BufferedIOSimple::allocIOParam() {
  long long firstMiss = 0;
  SimpleWatchThread* watch = SimpleWatchThread::getRef();
  for (;;) {
    unsigned seen = watch->slotEventCount();
    IOParamSimple* r = findFinishedIoParam(keepOne);
    if (!r) r = watch->allocIoParam(this);
    long long now = Clock::nowRelative();
    if (r) {
      r->setInUse();
      ioParamWait.append(r->getNode());
      lentCount.fetch_add(1, std::memory_order_relaxed);
      if (firstMiss && now - firstMiss > kSlowAllocUs && !bufferIoDebug.on(bioDbgValidate))
        debugMsg("BIO(#%d)::allocIOParam %lldus delay\n", static_cast<int>(instanceId), now - firstMiss);
      return r;
    }
    if (!firstMiss) {
      firstMiss = now;
    } else if (now - firstMiss > maxStall) {
      errorMsg("BIO(#%d)::allocIOParam: no operation record after %s\n", static_cast<int>(instanceId),
               BufferTypes::timeString(now - firstMiss).get());
      return nullptr;
    }
    watch->waitSlotEvent(seen, kSlotWaitSliceMs);
  }
}

void BufferedIOSimple::releaseParam(IOParamSimple* iop) {
  ioParamWait.isolate(iop->getNode());
  lentCount.fetch_sub(1, std::memory_order_relaxed);
  iop->cancelUse();
  SimpleWatchThread::getRef()->freeIoParam(iop);
}

// Completions waiting in the queue are not run here: the engine calls
// osRead and osWrite while it walks its chunk lists, and a completion may
// purge chunks under that walk. They run at the next osProcessAsync or
// collection pass.
PendingIOSimple* BufferedIOSimple::allocPendingIO(IntChunk& chunk, PendingIoOp op) {
  PendingIOSimple* pio = pendingFree.popClient();
  if (!pio) pio = new PendingIOSimple;
  pendingIO.append(pio->getNode());
  pio->set(*this, getIoFd(), chunk, ioDoneHook, op, op == ioRead ? primitives->readUsesObuf : primitives->writeUsesObuf);
  chunk.setPendIo(pio);
  return pio;
}

void BufferedIOSimple::dropPendingIO(PendingIOSimple* pio, IntChunk& chunk) {
  chunk.setPendIo(nullptr);
  pio->finishLog(*this);
  pio->reset();
  pendingIO.isolate(pio->getNode());
  pendingFree.append(pio->getNode());
}

// ---- Reads and writes ------------------------------------------------------------------------------------

bool BufferedIOSimple::osRead(IntChunk& chunk) {
  int fd = getIoFd();
  if (fd == -1) return false;
  chunk.setIoStart(stats ? stats->getStats(selOsRead) : nullptr);
  unsigned size = static_cast<unsigned>(chunk.getSize());
  vendrix_OBUF* ob = obufAllocate(size, false);
  if (!ob) return false;
  chunk.set(ob, true);
  IOParamSimple* iop = allocIOParam();
  if (!iop) return false;
  PendingIOSimple* pio = allocPendingIO(chunk, ioRead);
  unsigned nSeg = pio->getSegCount();
  if (nSeg == 0 && !primitives->readUsesObuf) {
    simpleBkpt(__LINE__);
    dropPendingIO(pio, chunk);
    releaseParam(iop);
    return false;
  }
  iop->set(pio, bioOpRead, chunk.getOffset(), size, 0);
  iop->setFileHandle(fd);
  iop->setBio(this);
  iop->setObuf(nullptr);
  iop->setTempBuffer(nullptr);
  if (primitives->readUsesObuf) {
    iop->setObuf(obufDup(chunk.getObuf()));
  } else if (nSeg == 1) {
    MemSegment* seg = pio->getSeg(0);
    if (seg->getSize() == 0) {
      debugMsg("BIO(#%d)::osRead(0b@%lld,1of1) dropped\n", static_cast<int>(instanceId),
               static_cast<long long>(chunk.getOffset()));
      iop->ioDone(0);
      return true;
    }
    iop->setBuffer(seg->base);
  } else if (primitives->preadv && segmentBytes(pio->getSegs()) == size) {
    // One vectored read straight into the chunk's segments.
    iop->setSegments(pio->getSegs());
  } else if (!iop->usePooledTempBuffer(size)) {
    dropPendingIO(pio, chunk);
    releaseParam(iop);
    return false;
  }
  bool accepted = getPool()->asyncRead(&iop->getAio());
  int err = accepted ? 0 : errno;
  if (accepted)
    iop->setComplete();
  else
    iop->ioError(static_cast<unsigned>(err));
  if ((accepted && bufferIoDebug.on(bioDbgOsRead)) || (!accepted && bufferIoDebug.on(bioDbgError, bioDbgOsRead)))
    debugMsg("BIO(#%d)::osRead(%lldb@%lld,%d seg)==>%s\n", static_cast<int>(instanceId), static_cast<long long>(size),
             static_cast<long long>(chunk.getOffset()), static_cast<int>(nSeg), BasicFileIO::getErrorName(err));
  return accepted;
}

bool BufferedIOSimple::osWrite(IntChunk& chunk) {
  int fd = getIoFd();
  if (fd == -1) {
    errno = getIoFdError();   // the refusal's reason, for the engine
    return false;
  }
  flatten(chunk);
  chunk.setIoStart(stats ? stats->getStats(selOsWrite) : nullptr);
  IOParamSimple* iop = allocIOParam();
  if (!iop) return false;
  PendingIOSimple* pio = allocPendingIO(chunk, ioWrite);
  unsigned size = static_cast<unsigned>(chunk.getSize());
  unsigned pieces = primitives->writeUsesObuf ? 1 : pio->getSegCount();
  iop->setObuf(nullptr);
  iop->setTempBuffer(nullptr);
  if (pieces == 0) {
    simpleBkpt(__LINE__);
    dropPendingIO(pio, chunk);
    releaseParam(iop);
    return false;
  }
  if (pieces >= 2 && primitives->pwritev && segmentBytes(pio->getSegs()) == size) {
    // One vectored write straight out of the chunk's segments.
    iop->setSegments(pio->getSegs());
  } else if (pieces >= 2) {
    // One pwrite of the gathered bytes instead of one call per segment.
    unsigned char* bounce = iop->usePooledTempBuffer(size);
    if (!bounce) {
      dropPendingIO(pio, chunk);
      releaseParam(iop);
      return false;
    }
    unsigned at = 0;
    for (unsigned i = 0; i < pieces; ++i) {
      MemSegment* seg = pio->getSeg(i);
      unsigned n = seg->getSize();
      if (n == 0 || at + n > size) {
        debugMsg("BIO(#%d)::osWrite(0b@%lld,%dof%d) dropped\n", static_cast<int>(instanceId),
                 static_cast<long long>(chunk.getOffset()), static_cast<int>(i + 1), static_cast<int>(pieces));
        continue;
      }
      memcpy(bounce + at, seg->base, n);
      at += n;
    }
    if (at < size) memset(bounce + at, 0, size - at);
  } else if (primitives->writeUsesObuf) {
    iop->setObuf(obufDup(chunk.getObuf()));
  } else {
    MemSegment* seg = pio->getSeg(0);
    if (seg->getSize() == 0) {
      debugMsg("BIO(#%d)::osWrite(0b@%lld,1of1) dropped\n", static_cast<int>(instanceId),
               static_cast<long long>(chunk.getOffset()));
      iop->setFileHandle(fd);
      iop->setBio(this);
      iop->set(pio, bioOpWrite, chunk.getOffset(), size, 0);
      iop->ioDone(0);
      return true;
    }
    iop->setBuffer(seg->base);
  }
  iop->setFileHandle(fd);
  iop->setBio(this);
  iop->set(pio, bioOpWrite, chunk.getOffset(), size, 0);
  uint64_t endBefore = writtenEnd;
  bool accepted = getPool()->asyncWrite(&iop->getAio());
  if (accepted) {
    iop->setComplete();
    if (chunk.getEnd() > writtenEnd) writtenEnd = chunk.getEnd();
  } else {
    iop->ioError(static_cast<unsigned>(errno));
  }
  chunk.setIoEnd(stats ? stats->getStats(selOsWrite) : nullptr);
  writeTrace(chunk, accepted, endBefore);
  return true;
}

// A synchronous reader's read straight into its own memory, on its own
// thread (it would only wait for a worker), with the workers' retries and
// their handling of a failing descriptor.
long BufferedIOSimple::osReadDirect(uint64_t offset, MemSegment const* segs, unsigned count, int& error) {
  error = 0;
  int fd = takeIoFd();
  if (fd == -1) {
    error = EBADF;
    return -1;
  }
  // One segment, as nearly every read is: its size is the whole.
  unsigned long long total = count == 1 ? segs[0].getSize() : 0;
  for (unsigned i = 0; count != 1 && i < count; ++i) total += segs[i].getSize();
  if (total > 0x7FFFFFFFull) {
    giveIoFd();
    error = EINVAL;
    return -1;
  }
  // Into one segment the first call is made here, and one that brings
  // every byte is the whole read, as most are; any other answer is the
  // job's first call, and the job goes on from it with its retries.
  bool const oneSegment = count == 1 && total > 0;
  if (!oneSegment) return osReadDirectJob(fd, offset, segs, count, total, nullptr, error);
  errno = 0;
  SimpleIOThread::FirstCall first{primitives->pread(fd, segs[0].base, static_cast<size_t>(total), offset), errno};
  if (first.last > 0 && static_cast<unsigned long long>(first.last) >= total) {
    giveIoFdFast();
    return static_cast<long>(total);
  }
  return osReadDirectJob(fd, offset, segs, count, total, &first, error);
}

// The rest of osReadDirect, apart so that its whole read does not set up
// the job and its vector: the job with the workers' retries, from the first
// call when one was made; gives the descriptor back.
long BufferedIOSimple::osReadDirectJob(int fd, uint64_t offset, MemSegment const* segs, unsigned count,
                                       unsigned long long total, SimpleIOThread::FirstCall const* first, int& error) {
  SimpleIOStruct job;
  job.op = SimpleIOStruct::opRead;
  job.offset = offset;
  job.bio = this;
  job.setHandle(fd);
  job.numBytes = static_cast<unsigned>(total);
  FixedMinVector<struct iovec, 16u> iovs;
  if (count == 1) {
    job.buffer = segs[0].base;
  } else {
    for (unsigned i = 0; i < count; ++i) {
      struct iovec v;
      v.iov_base = segs[i].base;
      v.iov_len = segs[i].getSize();
      iovs.push_back(v);
    }
    job.iov = &iovs[0];
    job.iovCount = count;
  }
  int err = SimpleIOThread::transfer(job, nullptr, first);
  giveIoFd();
  if (err) {
    error = err;
    return -1;
  }
  return job.result;
}

// A read on the caller's thread of bytes the system holds in memory, which
// never waits for the disk. Anything short of every byte (not all at hand,
// the end of the file, an error) leaves the read to a worker, which reads
// it whole and handles a short read or a failure as for any other read; a
// system that refuses such reads altogether is not asked again.
bool BufferedIOSimple::osReadAtHand(uint64_t offset, MemSegment const* segs, unsigned count) {
  if (count == 0 || count > IOV_MAX) return false;
  // A few segments, as a descriptor of a frame has, are laid out in place;
  // only more go to a growing vector.
  constexpr unsigned kInPlace = 8;
  struct iovec inPlace[kInPlace];
  FixedMinVector<struct iovec, 16u> iovs;
  struct iovec* iov = inPlace;
  if (count > kInPlace) {
    iovs.resize(count);
    if (iovs.size() != count) return false;
    iov = &iovs[0];
  }
  unsigned long long total = 0;
  for (unsigned i = 0; i < count; ++i) {
    iov[i].iov_base = segs[i].base;
    iov[i].iov_len = segs[i].getSize();
    total += iov[i].iov_len;
  }
  int fd = takeIoFd();
  if (fd == -1) return false;
  errno = 0;
  long got = primitives->preadvAtHand(fd, iov, static_cast<int>(count), offset);
  int err = errno;
  giveIoFdFast();
  if (got < 0 && (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL))
    atHandRefused.store(true, std::memory_order_relaxed);
  return got >= 0 && static_cast<unsigned long long>(got) == total;
}

// A hint only, given by a worker: telling the system can take as long as
// starting the reads it asks for, which the caller's own reads would wait
// behind. At most kHintsInFlight of a file's hints are queued or being
// given at a time; a range that finds them all busy is asked for again by
// the caller's next read, grown, so that a slow system gets fewer, larger
// hints. A file that has lost its descriptor, or a pool that takes no job,
// is read as without hints.
bool BufferedIOSimple::osHintReadAhead(uint64_t offset, uint64_t size) {
  constexpr unsigned kHintsInFlight = 2;
  if (!primitives->readAhead || size == 0 || getIoFd() == -1) return true;
  if (hintsInFlight.load(std::memory_order_acquire) >= kHintsInFlight) return false;
  uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, 0x7FFFFFFFu));
  hintsInFlight.fetch_add(1, std::memory_order_acq_rel);
  if (!getPool()->asyncHint(this, offset, n)) hintsInFlight.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

// The write trace, and the left-to-right check: a write that starts a
// block or more beyond the end of what was written so far, or before the
// block that end lies in, is out of order; a smaller forward gap passes. A
// flush that must reach the disk writes the last block as far as it is
// filled, and the block goes out again from its start once more of it is
// filled, which is in order.
void BufferedIOSimple::writeTrace(IntChunk& chunk, bool ok, uint64_t endBefore) {
  FormatStr order;
  bool gap = false;
  uint64_t off = chunk.getOffset();
  uint64_t const bs = blockSize.get();
  uint64_t const lastBlock = bs ? endBefore - endBefore % bs : endBefore;
  if (writeL2R && off != endBefore && (off >= endBefore + bs || off < lastBlock)) {
    order.format(",not left-to-right,eof=%lld,gap=%lld", static_cast<long long>(endBefore),
                 static_cast<long long>(off - endBefore));
    gap = off > endBefore;
  }
  FormatStr rmw;
  if (bufferIoPerf.on(bioPerfRmw)) rmw.cat(simulateMqxWrite(chunk, writtenEnd).get());
  if ((!ok && bufferIoDebug.on(bioDbgError)) || bufferIoDebug.on(bioDbgOsWrite) || !order.empty()) {
    AutoPtr<char> text = static_cast<Chunk&>(chunk).toString(blockSize.get());
    FormatStr line("BIO(#%d)::osWrite.%s(%s)==>%s%s%s\n", static_cast<int>(instanceId),
                   BufferTypes::getShortName(sizeAdvice), text.get(), ok ? "ok" : "fail", order.get(), rmw.get());
    if (!order.empty())
      errorMsg("%s", line.get());
    else
      debugMsg("%s", line.get());
    if (gap) dumpLists(4);
  }
}

// ---- Completion -----------------------------------------------------------------------------------------

bool BufferedIOSimple::ioDone(IoDoneInfo& info) {
  PendingIOSimple* pio = static_cast<PendingIOSimple*>(info.pio);
  IntChunk* chunk = pio ? pio->getChunk() : nullptr;
  if (!chunk) {
    errorMsg("BIO(#%d):ioDone, pio=%p, chunk=0\n", static_cast<int>(instanceId), static_cast<void*>(pio));
    dumpState(4);
    waitMsec(1);
    return true;
  }
  chunk->setIoEnd(stats ? stats->getStats(pio->getOp() == ioRead ? selOsRead : selOsWrite) : nullptr);
  pio->finishLog(*this);
  bool locked = false;
  if (!info.lockHeld) {
    if (!lock.trylock()) {
      msgQ.send(pio);
      // The holder may have let the lock go between the try and the send:
      // try once more. A holder that still has it looks at the queue once
      // it has let it go (osDrainAsync), so that the completion does not
      // wait for the watch thread's next collection pass.
      osDrainAsync();
      return false;
    }
    locked = true;
  }
  chunk->setPendIo(nullptr);
  unsigned long long wanted = chunk->getSize();
  int error = 0;
  if (pio->hasError()) {
    error = static_cast<int>(pio->getError());
    notifyError(*chunk, static_cast<unsigned>(error));
  } else if (pio->nBytes() < wanted && pio->getOp() == ioWrite) {
    // A write that left bytes unwritten failed, so that they stay dirty.
    error = EIO;
    notifyError(*chunk, EIO);
  } else {
    if (pio->nBytes() < wanted) {
      unsigned long long missing = wanted - pio->nBytes();
      if (bufferIoDebug.on(bioDbgError))
        debugMsg("BIO(#%d): wanted %lld,got%d,fsz=%lld,c=%s\n", static_cast<int>(instanceId),
                 static_cast<long long>(wanted), static_cast<int>(pio->nBytes()), static_cast<long long>(fileSize),
                 toString(*chunk).get());
      chunk->trimRight(missing);
      adjustOcc(-static_cast<long long>(missing), false);
    }
    notifyComplete(*chunk, wanted);
  }
  pio->reset();
  pendingIO.isolate(pio->getNode());
  pendingFree.append(pio->getNode());
  if (!flushList.empty()) updateFlush(chunk, error);
  if (locked) {
    lock.unlock();
    osDrainAsync();
  }
  return true;
}

void BufferedIOSimple::osDrainAsync() {
  while (msgQ.size() != 0 && lock.trylock()) {
    processAsync();
    lock.unlock();
  }
}

void BufferedIOSimple::processAsync() {
  if (bioShowStateSimple.exchange(false)) dumpState(4);
  while (FinPioMsg* m = msgQ.poll()) {
    PendingIOSimple* pio = m->getPio();
    msgQ.free(m);
    if (!pio) {
      simpleBkpt(__LINE__);
      continue;
    }
    IoDoneInfo info(pio, true);
    ioDone(info);
  }
}

bool BufferedIOSimple::garbageCollect() {
  bool show = bioShowStateSimple.exchange(false);
  if (lentCount.load(std::memory_order_relaxed) == 0 && msgQ.size() == 0) {
    if (show && lock.trylock()) {
      dumpState(4);
      lock.unlock();
    }
    return false;
  }
  if (!lock.trylock()) {
    if (show) bioShowStateSimple.store(true);
    return true;
  }
  if (show) dumpState(4);
  findFinishedIoParam(giveAllBack);
  processAsync();
  bool lent = !ioParamWait.empty();
  lock.unlock();
  osDrainAsync();
  return lent;
}

// ---- Flush ---------------------------------------------------------------------------------------------

PendingFlushSimple* BufferedIOSimple::allocPendingFlush() {
  PendingFlushSimple* pf = freeFlush.popClient();
  if (!pf) pf = new PendingFlushSimple(*this);
  pf->restart();
  flushList.append(pf->getNode());
  return pf;
}

void BufferedIOSimple::queueFsync(PendingFlushSimple* pf, int priorError) {
  getPool()->asyncFlush(this, pf, priorError);
}

void BufferedIOSimple::startFlush(PendingFlushSimple* pf) {
  for (IntChunk* c = ageList.getHeadClient(); c; c = c->getNextAge()) {
    if (c->is(hole) || !c->is(pend | dirty)) continue;
    pf->add(*c);
    if (bufferIoDebug.on(bioDbgFlush))
      debugMsg("BIO(#%d): PF(%p)::add(%s)\n", static_cast<int>(instanceId), static_cast<void*>(pf),
               toString(*c).get());
  }
  if (pf->isClear()) queueFsync(pf, 0);
}

void BufferedIOSimple::updateFlush(IntChunk const* chunk, int error) {
  unsigned n = flushList.size();
  for (unsigned i = 0; i < n; ++i) {
    PendingFlushSimple* pf = flushList.popClient();
    if (!pf) break;
    if (chunk && pf->clear(chunk, error)) queueFsync(pf, pf->getFirstError());
    if (pf->isPosted() && !pf->isFsyncQueued())
      freeFlush.append(pf->getNode());
    else
      flushList.append(pf->getNode());
  }
}

IntBufferTypes::PendingFlush* BufferedIOSimple::osFlush(bool wait) {
  updateFlush(nullptr, 0);
  PendingFlushSimple* pf = allocPendingFlush();
  pf->init(pathId, wait);
  startFlush(pf);
  return pf;
}

IntBufferTypes::PendingFlush* BufferedIOSimple::osFlush(BasicIOTypes::FlushReq const& req) {
  updateFlush(nullptr, 0);
  PendingFlushSimple* pf = allocPendingFlush();
  pf->init(pathId, req);
  startFlush(pf);
  return pf;
}

// ---- Size, truncation, information -------------------------------------------------------------------------

bool BufferedIOSimple::osTruncate(uint64_t size) {
  int fd = takeIoFd();
  if (fd == -1) return false;
  bool done = primitives->ftruncate(fd, size) == 0;
  giveIoFd();
  return done;
}

uint64_t BufferedIOSimple::osGetSize() const {
  if (osFd == -1) return 0;
  BasicIOTypes::Info info;
  if (!osGetInfo(info)) return 0;
  return info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
}

bool BufferedIOSimple::osGetInfo(BasicIOTypes::Info& info) const {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(pathId));
  char const* path = pair.get() ? pair->getCurrentPath() : (pathPair.get() ? pathPair->getCurrentPath() : nullptr);
  if (!path) return false;
  return primitives->getInfo(path, info);
}

AutoPtr<char> BufferedIOSimple::osGetPath() const {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(pathId));
  if (!pair.get()) return FormatStr("nonexist,id=0x%llx", pathId.getId());
  char const* path = pair->getCurrentPath();
  return FormatStr("%.*s", static_cast<int>(kSimplePathTextSize - 1), path ? path : "");
}

// Advice from the file layer arrives without the object's lock; re-sizing blocks and the flush that
// follows touch chunk states and I/O records that the watch thread changes under it.
BasicIOTypes::SizeAdvice BufferedIOSimple::advise(SizeAdvice advice) {
  Guard guard(lock);
  return adviseLocked(advice);
}

BasicIOTypes::SizeAdvice BufferedIOSimple::adviseLocked(SizeAdvice advice) {
  if (mode == BasicIOTypes::cr) sizeAdvice = advice;
  unsigned frag, mult;
  switch (sizeAdvice) {
    case BasicIOTypes::lgStripe:
      frag = bufferIoLsFragSz.get();
      mult = bufferIoLsBlockMult.get();
      break;
    case BasicIOTypes::smStripe:
      frag = bufferIoSsFragSz.get();
      mult = bufferIoSsBlockMult.get();
      break;
    default:
      frag = bufferIoNsFragSz.get();
      mult = bufferIoNsBlockMult.get();
      break;
  }
  if (frag < kMinFragSize) frag = kMinFragSize;
  if (mult == 0) mult = 1;
  unsigned block = mult * frag;
  if (block == 0) block = frag;
  setCacheBlockCount((maxCacheSize + blockSize.get() - 1) / block);
  setBlockSize(block, frag);
  flushAndPurge(0, 0, Clock::nowRelative());
  return sizeAdvice;
}

// ---- Emulated copy ------------------------------------------------------------------------------------

bool BufferedIOSimple::osValidateWriteFromSrc(OsFileRec*) { return bufferIoEmulateWriteFrom.get() != 0; }

bool BufferedIOSimple::osWriteFrom(OsFileRec* src, uint64_t srcOffset, uint64_t dstOffset, int size) {
  if (bufferIoEmulateWriteFrom.get() == 0 || !src || size < 0) {
    simpleBkpt(__LINE__);
    return false;
  }
  if (getIoFd() == -1) return false;
  if (size == 0) return true;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
  if (!buf) return false;
  int srcFd = static_cast<int>(*src);
  if (primitives->pread(srcFd, buf.get(), static_cast<size_t>(size), srcOffset) != size) {
    simpleBkpt(__LINE__);
    return false;
  }
  int fd = takeIoFd();
  bool written = fd != -1 && primitives->pwrite(fd, buf.get(), static_cast<size_t>(size), dstOffset) == size;
  if (fd != -1) giveIoFd();
  if (!written) {
    simpleBkpt(__LINE__);
    return false;
  }
  if (bufferIoDebug.on(bioDbgOsWrite))
    debugMsg("BIO(#%d)::osWriteFrom(%db@%lld,sFd=%d,sOff=%lld)\n", static_cast<int>(instanceId), size,
             static_cast<long long>(dstOffset), srcFd, static_cast<long long>(srcOffset));
  return true;
}

// ---- Diagnostics ---------------------------------------------------------------------------------------

void BufferedIOSimple::dumpState(DumpLevel level) {
  BufferedIO::dumpState(level);
  if (level < 4) return;
  debugMsg("      ioParamWait=%d,pending=%d,asyncFin=%d\n", static_cast<int>(ioParamWait.size()),
           static_cast<int>(pendingIO.size()), static_cast<int>(msgQ.size()));
  for (IOParamSimple* r = ioParamWait.getHeadClient(); r; r = r->getNext()) debugMsg("      %s\n", r->toString().get());
  for (PendingIOSimple* p = pendingIO.getHeadClient(); p; p = DLinkedList<PendingIOSimple, PendingIO>::clientOf(p->getNode().getNext()))
    debugMsg("      %s\n", p->toString().get());
}
