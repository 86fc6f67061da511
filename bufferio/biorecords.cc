// Outstanding reads and their delivery, the synchronous waiter, and the
// records of back-end I/O and flushes.
#include "bufferio/biorecords.h"

#include <new>

#include "bufferio/biostats.h"
#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/clock.h"
#include "foundation/enummap.h"
#include "foundation/messages.h"
#include "foundation/thread.h"

namespace {

// Atomic, so requests can be numbered without a lock. getNextSerial() adds one to the value it
// fetched, so the first request gets serial 2.
std::atomic<unsigned> g_reqSerial{1};

// Looks up the statistics for one kind of operation. False means there is no table or no entry;
// stats is then null and callers time with the plain clock instead.
bool timingOf(BufferedIO& io, BufferTypes::StatSelection sel, ReqestStats*& stats) {
  BufferTypes::StatSetPtr* table = io.getStats();
  stats = table ? table->getStats(sel) : nullptr;
  return stats != nullptr;
}

// getName() passes the length of this table as a literal 5, so an entry added or removed here must
// be matched there.
EnumPair<IntBufferTypes::FlushType> const kFlushNames[] = {{"unspec", IntBufferTypes::flushUnspec},
                                                            {"syncIfUnlocked", IntBufferTypes::flushSyncIfUnlocked},
                                                            {"ignored", IntBufferTypes::flushIgnored},
                                                            {"async", IntBufferTypes::flushAsync},
                                                            {"sync", IntBufferTypes::flushSync}};

}  // namespace

// ---- PendingReq: lifecycle ---------------------------------------------------------

unsigned IntBufferTypes::PendingReq::getNextSerial() { return g_reqSerial.fetch_add(1) + 1; }

// The count starts at zero, so whoever keeps the request must take a reference first. A time of
// zero means the clock has not been started, which setStartTime() relies on.
IntBufferTypes::PendingReq::PendingReq(BufferedIO& owner)
    : LifeProbeOn<PendingReq>(getNextSerial()),
      io(&owner),
      waitHook(nullptr),
      readHook(nullptr),
      tag(nullptr),
      sz(0),
      nchk(0),
      nerr(0),
      err(0),
      time(0),
      node(*this),
      filled(false),
      cbCalled(false),
      refs(0) {}

IntBufferTypes::PendingReq::~PendingReq() { list.reset(); }

// Builds the request in pool memory, so it must go back through free(), never through delete.
// Returns null when the pool has no memory to give.
IntBufferTypes::PendingReq* IntBufferTypes::PendingReq::create(BufferedIO& owner, MemPoolAlloc& pool) {
  unsigned char* mem = pool.alloc(sizeof(PendingReq));
  return mem ? new (mem) PendingReq(owner) : nullptr;
}

// A request destroyed without the file lock, or still waited for by a
// chunk, is reported and kept: freeing it could leave a chunk pointing at
// freed memory.
bool IntBufferTypes::PendingReq::destroyable() const {
  if (!io->isLocked()) {
    AutoPtr<char> stack = getStackTrace();
    errorMsg("PendReq(%p).dtor: BIO(#%d),tsk=0x%x not locked! %s\n", static_cast<void const*>(this),
             static_cast<int>(io->getInstanceId()), taskGetId(), stack.get());
    return false;
  }
  // The text returned doubles as the answer: a non-null string means some list still holds the
  // request. The check comes second because it needs the file lock tested above.
  AutoPtr<char> listed = io->isListedLokd(const_cast<PendingReq&>(*this));
  if (listed.get()) {
    errorMsg("PendReq(%p).dtor: BIO(#%d),tsk=0x%x still listed:\n%s\n", static_cast<void const*>(this),
             static_cast<int>(io->getInstanceId()), taskGetId(), listed.get());
    io->dumpLists(2);
    return false;
  }
  return true;
}

// Runs the destructor by hand and returns the same size that create() asked for. If destroyable()
// refuses, nothing is released and the request stays intact.
void IntBufferTypes::PendingReq::free(MemPoolAlloc& pool) {
  if (!destroyable()) return;
  this->~PendingReq();
  pool.free(reinterpret_cast<unsigned char*>(this), sizeof(PendingReq));
}

// Returns the references left. At zero the request goes back to the registry, so a caller must not
// touch it after giving up its own reference.
int IntBufferTypes::PendingReq::release() {
  int c = --refs;
  if (c < 0) {
    BIO_BKPT();
    return 0;
  }
  if (c == 0) io->getRegistry().freePending(*this);
  return c;
}

void IntBufferTypes::PendingReq::notValid(LifeProbeOn<PendingReq> const& probe) {
  AutoPtr<char> stack = getStackTrace();
  errorMsg("PendReq(%p).notValid: t=%lld,serial=%d,tsk=0x%x,%s\n", static_cast<void*>(this), Clock::nowRelative(),
           static_cast<int>(probe.getSerial()), taskGetId(), stack.get());
}

// ---- PendingReq: setting up -----------------------------------------------------------

void IntBufferTypes::PendingReq::set(BridgeHookVoid<bool> const* hook) {
  waitHook = hook;
  setStartTime();
}

void IntBufferTypes::PendingReq::set(BasicIOTypes::ReadReq const& req) {
  readHook = req.hook;
  tag = req.tag;
  setStartTime();
}

void IntBufferTypes::PendingReq::setStartTime() {
  if (time != 0) return;
  ReqestStats* stats;
  time = timingOf(*io, selDeliver, stats) ? stats->startRequest() : Clock::nowRelative();
}

// Turns time from a start point into a duration, so it may run only once per request; a second
// call would subtract a duration from a clock reading.
void IntBufferTypes::PendingReq::setElapsedTime() {
  ReqestStats* stats;
  long long end = timingOf(*io, selDeliver, stats) ? stats->endRequest(time) : Clock::nowRelative();
  time = end - time;
  io->finish(logRef, true);
}

// Links both ways: the request counts the chunk and the chunk records the request. notify() undoes
// the chunk's side with removeRequest().
void IntBufferTypes::PendingReq::addChunk(IntChunk& chunk) {
  ++nchk;
  chunk.addRequest(*this);
}

bool IntBufferTypes::PendingReq::references(DiskSegment const& seg) const {
  for (ReqChunk* p = list.getHead(); p; p = p->getNext())
    if (p->req.intersect(seg).size != 0) return true;
  return false;
}

// ---- PendingReq: completion -------------------------------------------------------------

void IntBufferTypes::PendingReq::failPiece(ReqChunk& piece, int error) {
  err = error;
  if (isFailed(&piece)) return;
  failed.push_back(&piece);
  ++nerr;
}

bool IntBufferTypes::PendingReq::isFailed(ReqChunk const* piece) const {
  for (unsigned i = 0; i < failed.size(); ++i)
    if (failed[i] == piece) return true;
  return false;
}

void IntBufferTypes::PendingReq::notify(ReqDoneInfo const& info) {
  if (!validate()) return;
  IntChunk* chunk = info.chunk;
  if (info.error) {
    // Every piece this chunk carried fails with it, so that a request whose
    // pieces share one chunk still completes.
    unsigned before = nerr;
    for (ReqChunk* p = list.getHead(); p; p = p->getNext()) {
      if (p->state == notLocated || p->copied || p->req.size == 0 || isFailed(p)) continue;
      // Without a chunk there is nothing to narrow the error down, so every located piece still
      // outstanding fails.
      if (chunk && p->req.intersect(chunk->getSeg()).size == 0) continue;
      failPiece(*p, info.error);
    }
    // An error that matched no piece is counted all the same, so nerr can exceed the number of
    // entries in failed.
    if (nerr == before) ++nerr;
    err = info.error;
  } else if (chunk) {
    // Covers only the bytes that really arrived, which may be fewer than the chunk spans.
    DiskSegment d(chunk->getOffset(), info.size);
    unsigned copies = 0;
    for (ReqChunk* p = list.getHead(); p; p = p->getNext()) {
      if (p->state == notLocated || p->copied || isFailed(p)) continue;
      DiskSegment i = p->req.intersect(d);
      if (i.size == 0) continue;
      i = i.intersect(chunk->getSeg());
      // For example, a piece of 4096 bytes at offset 8192, in a chunk starting there that received
      // 1000 bytes, shrinks to 1000. The smaller size is what gets copied and later added to sz.
      if (i.size < p->req.size) p->req.size = i.size;   // a short read at the end of the file
      if (p->req.size != 0 && !io->copy(*p, *chunk)) {
        failPiece(*p, 3);
        continue;
      }
      p->copied = true;
      ++copies;
    }
    if (copies == 0 && bufferIoDebug.on(bioDbgError)) {
      AutoPtr<char> c = io->toString(*chunk), me = toString();
      errorMsg("BIO(#%d):PendingReq:notify(%s)\n", static_cast<int>(io->getInstanceId()), c.get());
      errorMsg("==>0 copies for %s\n", me.get());
    }
  }
  // The chunk must let go before the completion check, because that check may drop the last
  // reference and free this request.
  if (chunk) chunk->removeRequest(*this);
  callCbIfComplete(false);
}

// Called with true once all pieces have been added, and with false on each arrival. Until filled
// is set, arrivals only leave their marks on the pieces, so a half-built list cannot look
// complete. The mutex and cbCalled together ensure that the callback runs once.
void IntBufferTypes::PendingReq::callCbIfComplete(bool filledNow) {
  if (!validate()) return;
  mutex.lock();
  if (filledNow) {
    filled = true;
  } else if (!filled) {
    mutex.unlock();
    return;
  }
  if (!cbCalled) {
    unsigned done = 0, total = 0;
    uint64_t bytes = 0;
    for (ReqChunk* p = list.getHead(); p; p = p->getNext()) {
      ++total;
      // Empty pieces need no data and count as done at once.
      if (p->copied || p->req.size == 0) {
        ++done;
        bytes += p->req.size;
      }
    }
    // Set before callCb(), which may wake a thread waiting for the outcome.
    sz = static_cast<uint32_t>(bytes);
    // With three pieces of 4096 bytes, two copied and one failed, 2 + 1 reaches 3 and sz is 8192.
    // An empty list completes as soon as it is filled. The test is >= because nerr may run past
    // the number of pieces.
    if (done + nerr >= total) {
      cbCalled = true;
      callCb();
      // The order matters: callCb() may wake a waiter that drops its own reference, so the one
      // released below keeps the request, and the mutex inside it, alive until the unlock is over.
      mutex.unlock();
      release();
      return;
    }
  }
  mutex.unlock();
}

// Wakes the synchronous waiter first, then serves the read hook, if there is one, by gathering the
// pieces in list order into one obuf chain. Any failure on the way turns the whole read into an
// error notification. It runs with the request's mutex held.
void IntBufferTypes::PendingReq::callCb() {
  if (waitHook) waitHook->get();
  if (!readHook) return;
  int e = err;
  vendrix_OBUF* chain = nullptr;
  if (e == 0) {
    for (ReqChunk* p = list.getHead(); p && e == 0; p = p->getNext()) {
      if (p->req.size == 0) continue;
      vendrix_OBUF* ob = nullptr;
      // Heap data is copied into a new obuf, while data already in an obuf is passed to obufDup()
      // instead.
      if (p->buffer.getType() == memHeap) {
        ob = io->obufAllocate(static_cast<unsigned>(p->req.size), false);
        if (ob) {
          SegVec to;
          unsigned n = getMemSeg(ob, to);
          MemSegment from = p->buffer.getMem();
          if (n == 0 || !copySeg(&to[0], n, &from, 1)) {
            BufferTypes::obufFree(ob);
            ob = nullptr;
          }
        }
      } else if (p->buffer.getType() == memObuf) {
        ob = io->obufDup(p->buffer.getObuf());
      } else {
        BIO_BKPT();
      }
      if (!ob) {
        BIO_BKPT();
        e = 3;
        break;
      }
      if (!chain) {
        chain = ob;
      } else if (!io->obufInsert(chain, ob, -1)) {
        // A buffer that could not be joined is not part of the chain, so it has to be freed
        // separately. Setting e then ends the loop.
        BufferTypes::obufFree(ob);
        e = 3;
      }
    }
  }
  if (chain && e == 0) {
    if (bufferIoDebug.on(bioDbgError)) {
      DiskSegment whole = list.getReqSeg();
      int got = ::obufSize(chain);
      if (static_cast<uint64_t>(got) != whole.size)
        errorMsg("BIO(#%d)::callCb: req=%lldb@%lld vs obuf sz=%d\n", static_cast<int>(io->getInstanceId()),
                 static_cast<long long>(whole.size), static_cast<long long>(whole.offset), got);
    }
    BufferedIO::obufClearTag(chain);
    setElapsedTime();
    // On success the chain is left to the hook and is not freed here.
    readHook->callCb(BasicIOTypes::ReadNotify(chain, tag));
    return;
  }
  // Reached with no error when no chain was built, as when all pieces have size zero; the hook
  // then gets code 3 and no data.
  if (e == 0) e = 3;
  readHook->callCb(BasicIOTypes::ReadNotify(tag, e));
  // A partly built chain was never handed to the hook, so it is still owned here.
  if (chain) BufferTypes::obufFree(chain);
}

// ---- PendingReq: text ----------------------------------------------------------------------

AutoPtr<char> IntBufferTypes::PendingReq::toString() const {
  FormatStr text("PReq(%p)={io=%p,sz=%d,nchk=%d,nerr=%d,", static_cast<void const*>(this),
                 static_cast<void*>(io), static_cast<int>(sz), static_cast<int>(nchk), static_cast<int>(nerr));
  unsigned n = list.size();
  text.format("%sfilled,%scbcall,req[%d]={", filled ? "" : "!", cbCalled ? "" : "!", static_cast<int>(n));
  bool segs = bufferIoDebug.on(bioDbgRequestSegments);
  // Up to three pieces stay on one line; from four on, or with segment debugging, each piece gets
  // its own line.
  char const* first = segs ? "\n  req=" : n >= 4 ? "\n  " : "";
  char const* next = segs ? ",\n  req=" : n >= 4 ? ",\n  " : ",";
  bool isFirst = true;
  for (ReqChunk* p = list.getHead(); p; p = p->getNext()) {
    text.format("%s%lldb@%lld", isFirst ? first : next, static_cast<long long>(p->req.size),
                static_cast<long long>(p->req.offset));
    if (segs)
      text.format("/algn=%lldb@%lld", static_cast<long long>(p->align.size), static_cast<long long>(p->align.offset));
    text.format("/%s/%scpy", getName(p->state), p->copied ? "" : "!");
    isFirst = false;
  }
  text.cat("}}");
  return text.releaseString();
}

// ---- BufferedReadWait -------------------------------------------------------------------------

BufferedReadWait::BufferedReadWait(BufferedIO& io, BufferedIORegistry& registry)
    : BridgeAnchorVoid<BufferedReadWait, bool>(*this, &BufferedReadWait::notify),
      pending(registry.allocPending(io)),
      sem(0) {
  // The registry may return no request. The waiter then stays inert: wait() returns -1 and the
  // destructor releases nothing.
  if (!pending) return;
  pending->preserve();
  // The request keeps a plain pointer to this object, so the waiter must outlive the completion
  // callback.
  pending->set(this);
}

BufferedReadWait::~BufferedReadWait() {
  if (pending) pending->release();
}

bool BufferedReadWait::notify() {
  sem.post();
  return true;
}

// Blocks until the request's callback posts the semaphore. There is one post per request, so a
// second call would block.
int BufferedReadWait::wait() {
  if (!pending) return -1;
  sem.wait();
  return result();
}

// ---- PendingIO ----------------------------------------------------------------------------------

IntBufferTypes::IoDoneInfo::IoDoneInfo(PendingIO* p, bool held) : pio(p), lockHeld(held) {}

IntBufferTypes::PendingIO::PendingIO()
    : op(PendingIoOp(0)), chunk(nullptr), ops(0), nOk(0), nErr(0), error(0), bytes(0), hook(nullptr), node(*this) {}

IntBufferTypes::PendingIO::~PendingIO() {}

void IntBufferTypes::PendingIO::reset() {
  op = PendingIoOp(0);
  chunk = nullptr;
  hook = nullptr;
  ops = nOk = nErr = error = bytes = 0;
  logRef = LogReference();
}

BufferTypes::LogOpName IntBufferTypes::PendingIO::getLogOp(PendingIoOp o) {
  return o == ioWrite ? osWr : o == ioRead ? osRd : opUnknown;
}

// Starts a new round of n back-end operations and overwrites what the previous round left, so
// reset() is not needed first. Writes are logged through their own call, other operations by the
// name from getLogOp().
void IntBufferTypes::PendingIO::set(BufferedIO& bio, IntChunk& c, unsigned n, DoneHook* h, PendingIoOp o) {
  op = o;
  chunk = &c;
  ops = n;
  hook = h;
  nOk = nErr = error = bytes = 0;
  logRef = o == ioWrite ? bio.logOsWriteOp(c) : bio.logIoOp(getLogOp(o), c);
}

void IntBufferTypes::PendingIO::arrivalOk(unsigned n) {
  ++nOk;
  bytes += n;
  coherent();
}

// Only the latest code is kept, while nErr tells how many operations failed.
void IntBufferTypes::PendingIO::arrivalErr(unsigned code) {
  ++nErr;
  error = code;
  coherent();
}

// Arrivals may never outnumber the operations started: with ops at 3, a fourth arrival of either
// kind trips the breakpoint.
bool IntBufferTypes::PendingIO::coherent() const {
  if (nOk + nErr <= ops) return true;
  BIO_BKPT();
  return false;
}

void IntBufferTypes::PendingIO::notify(bool lockHeld) {
  IoDoneInfo info(this, lockHeld);
  if (hook) hook->callCb(info);
}

void IntBufferTypes::PendingIO::finishLog(BufferedIO& bio) { bio.finish(logRef, !hasError()); }

AutoPtr<char> IntBufferTypes::PendingIO::toString() const {
  FormatStr text("%d%s,%dok,%derr", static_cast<int>(ops), getName(op), static_cast<int>(nOk), static_cast<int>(nErr));
  if (complete())
    text.format(",fin,nb=%d", static_cast<int>(bytes));
  else
    text.cat(",!fin");
  return text.releaseString();
}

// ---- Flush types and PendingFlush ----------------------------------------------------------------

bool isSynchronous(IntBufferTypes::FlushType type) { return (type & 2) != 0; }
// Flush types are also read as bits: 4 here and 2 in isSynchronous(). Changing an enum value can
// therefore change how a flush behaves.
bool isBlockOnMutex(IntBufferTypes::FlushType type) { return (type & 4) != 0; }

char const* getName(IntBufferTypes::FlushType type) {
  char const* name = EnumMap<IntBufferTypes::FlushType>(kFlushNames, 5).mapValue(type);
  return name ? name : "?flush";
}

IntBufferTypes::PendingFlush::PendingFlush(BufferedIO& owner)
    : bio(owner), node(*this), id(0), type(flushUnspec), posted(false), error(0), sem(0), time(0) {}

IntBufferTypes::PendingFlush::~PendingFlush() {}

void IntBufferTypes::PendingFlush::init(OsPathId const& file, BasicIOTypes::FlushReq const& request) {
  // Zeroed first because setStartTime() leaves a nonzero time alone, and a reused record would
  // otherwise keep its old value.
  time = 0;
  setStartTime();
  type = flushAsync;
  req = request;
  error = 0;
  posted.store(false, std::memory_order_relaxed);
  id = file;
  logRef = bio.logFlush();
}

void IntBufferTypes::PendingFlush::init(OsPathId const& file, bool wait) {
  time = 0;
  setStartTime();
  // With wait set, the flush is finished by wait(); otherwise nobody collects the result and
  // post() finishes it alone.
  type = wait ? flushSync : flushIgnored;
  req = BasicIOTypes::FlushReq();
  error = 0;
  posted.store(false, std::memory_order_relaxed);
  id = file;
  logRef = bio.logFlush();
}

// Delivers the result and returns true if the flush is finished here. For a synchronous flush it
// returns false, since the waiting thread still has to finish it.
bool IntBufferTypes::PendingFlush::post(int e) {
  error = e;
  bool done = false;
  switch (type) {
    case flushSync:
      sem.post();
      // Returns straight after the post, because the waiter may already be running and finishing
      // this record.
      return false;
    case flushAsync: {
      // A nonzero write error held by the file replaces the flush's own result, so the requester
      // hears of it even if the flush itself succeeded.
      if (int first = bio.takeWriteError()) error = first;
      BasicIOTypes::FlushReq r = req;
      // The request is moved to a local copy, so the record no longer holds the hook by the time
      // it is called.
      req = BasicIOTypes::FlushReq();
      if (r.hook)
        r.hook->callCb(BasicIOTypes::FlushNotify(id, r.tag, error));
      else
        BIO_BKPT();
      done = true;
      break;
    }
    case flushIgnored:
      done = true;
      break;
    default:
      BIO_BKPT();
      break;
  }
  if (done) {
    setElapsedTime();
    // Stored last with release order, so that a thread which sees the flag with acquire order also
    // sees the final time and error.
    posted.store(true, std::memory_order_release);
  }
  return done;
}

int IntBufferTypes::PendingFlush::wait() {
  if (type != flushSync) BIO_BKPT();
  sem.wait();
  setElapsedTime();
  // Read before posted is set, since after that the record may be reused and init() would clear
  // the error.
  int e = error;
  posted.store(true, std::memory_order_release);
  return e;
}

// time has two meanings: the duration once posted, the start point before that.
long long IntBufferTypes::PendingFlush::elapsed() const { return isPosted() ? time : Clock::nowRelative() - time; }

void IntBufferTypes::PendingFlush::setStartTime() {
  if (time != 0) return;
  time = timingOf(bio, selFlush, timing) ? timing->startRequest() : Clock::nowRelative();
}

void IntBufferTypes::PendingFlush::setElapsedTime() {
  // Uses the statistics entry found at the start, so both ends of the measurement come from the
  // same source; null means the plain clock was used.
  long long end = timing ? timing->endRequest(time, 0) : Clock::nowRelative();
  time = end - time;
  bio.finish(logRef, true);
}

AutoPtr<char> IntBufferTypes::PendingFlush::toString() const {
  AutoPtr<char> t = timeString(elapsed());
  return FormatStr("PF(%p)={io=%p,id=%llx,%s,%s%s}", static_cast<void const*>(this), static_cast<void*>(&bio),
                   static_cast<unsigned long long>(id.getId()), ::getName(type), isPosted() ? "posted," : "", t.get());
}
