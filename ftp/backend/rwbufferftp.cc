/*
 * Carries a buffered file's chunk reads and writes to an FTP session through one pool of worker
 * threads shared by the files. osRead and osWrite take a record from the file's lists, fill the
 * job inside it and queue it; readDone or writeDone turns the job's result into an arrival, and
 * ioDone then updates the chunk and recycles the record. ioDone needs the file's lock: when it is
 * taken, the record is parked in asyncFin and finished later by whoever next gets the lock.
 * Flushes keep a list of the chunks they wait for, and the completions of those chunks move them
 * on. osClose ends jobs and completions before it closes any handle, because jobs carry the
 * descriptor they were queued with.
 */
#include "ftp/backend/rwbufferftp.h"

#include <cstring>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "ftp/backend/rwftpinit.h"
#include "ftp/backend/rwftppathtable.h"
#include "ftp/backend/rwftpsessions.h"
#include "ftp/client/ftpclientint.h"
#include "ftp/client/rwftpclient.h"

// Counts parked completions over the files together. park() pushes the record before it adds one,
// so the count can trail the queues for a moment.
std::atomic<int> BufferedIORwFtp::s_asyncPending{0};

namespace {

// Held only while the pool is made; getPool() reads the pointer without it once the pool exists.
std::mutex s_poolLock;
std::atomic<RwFtpIOThreadPool*> s_rwFtpIOPool{nullptr};

inline void marker(unsigned line) {
  if (rwFtpDebug.on(kRwFtpMarkers)) infoMsg("[RwFtp]: marker@%i\n", static_cast<int>(line));
}

// A start of 0 means that timing was off when the operation began, and gives an empty text the
// callers can print as it is.
AutoPtr<char> ftpElapsed(long long start) {
  if (!start) return FormatStr("%s", "");
  return FormatStr(",elapsed=%s", BufferTypes::timeString(Clock::nowRelative() - start).get());
}

}  // namespace

// ---- Records ---------------------------------------------------------------------------------------

bool PendingFlushRwFtp::clear(IntBufferTypes::IntChunk const* chunk) {
  // Entries are nulled, not removed, and the answer is true only for the call that clears the last
  // one, so the caller readies the flush once. With chunks A and B, clear(A) finds A but counts B
  // as another and returns false; clear(B) finds no other and returns true. A chunk that is not in
  // the list gives false, even when the list is empty.
  bool found = false;
  unsigned others = 0;
  for (unsigned i = 0; i < chunks.size(); ++i) {
    if (chunks[i] == chunk) {
      chunks[i] = nullptr;
      found = true;
    } else if (chunks[i]) {
      ++others;
    }
  }
  if (found && bufferIoDebug.on(bioDbgFlush)) errorMsg("[RwFtp]: PF(%p)::clear(%p)\n", static_cast<void*>(this), chunk);
  if (!found || others) return false;
  chunks.reset();
  return true;
}

PendingIORwFtp::PendingIORwFtp() {}

PendingIORwFtp::~PendingIORwFtp() {
  used.store(false);
  // A buffer still here was never handed to a chunk, since ioDone takes it out of the record when
  // it does that.
  if (obuf) {
    errorMsg("PIO::dtor - m_obuf %p\n", static_cast<void*>(obuf));
    BufferTypes::obufFree(obuf);
  }
}

// Runs both when a record is taken and when it is given back, and the generation moves on each
// time. A record at 4 becomes 5 when taken, and its job carries 5; recycling makes it 6, so a late
// completion with 5 is turned away by current().
void PendingIORwFtp::reset() {
  job.resetJob();
  used.store(false, std::memory_order_release);
  generation.fetch_add(1, std::memory_order_acq_rel);
  if (obuf) BufferTypes::obufFree(obuf);
  obuf = nullptr;
  PendingIO::reset();
}

void PendingIORwFtp::set(BufferedIO& bio, IntBufferTypes::IntChunk& chunk, DoneHook* hook,
                         IntBufferTypes::PendingIoOp op) {
  // The 1 is the number of operations the record waits for, which readDone checks. The in-use mark
  // is stored after this call, when the chunk and the hook are in place.
  PendingIO::set(bio, chunk, 1, hook, op);
  used.store(true, std::memory_order_release);
}

// Both tests are needed: a record may be free, or in use again for another chunk under a newer
// generation.
bool PendingIORwFtp::current(uint64_t gen, char const* what) {
  if (inUse() && gen == getGeneration()) return true;
  errorMsg("PIORwFtp(%p)::%s: not in use\n", static_cast<void*>(this), what);
  return false;
}

void PendingIORwFtp::readDone(uint64_t gen) {
  if (!current(gen, "readDone")) return;
  IntBufferTypes::IntChunk* chunk = getChunk();
  bool failed = job.result != rwFtpOk || !chunk;
  if (nOps() != 1 || obuf) {
    errorMsg("PIO(%p)::readDone: invalid nops %d or OBUF %p\n", static_cast<void*>(this), static_cast<int>(nOps()),
             static_cast<void*>(obuf));
    return;
  }
  vendrix_OBUF* got = job.buffer;
  // The buffer leaves the job here, and this function must either free it or store it in obuf.
  job.buffer = nullptr;
  unsigned size = got ? static_cast<unsigned>(obufSize(got)) : 0;
  // A read that reports success but brings no buffer counts as failed.
  if (!failed && !got) failed = true;
  if (failed) {
    if (got) BufferTypes::obufFree(got);
    // A failure found here and not by the transfer leaves the job's result at 0, which would read
    // as no error, so rwFtpInternal is reported in its place.
    arrivalErr(job.result ? job.result : static_cast<unsigned>(rwFtpInternal));
  } else {
    // A size other than the chunk's is not an error: the real size goes on to arrivalOk, and
    // ioDone deals with a chunk that came back shorter.
    if (chunk && size != chunk->getSize() && bufferIoDebug.on(bioDbgError))
      errorMsg("[RwFtp]: PIORwFtp(%p)::readDone: obuf=%p,sz=%llu,expected=%llu\n", static_cast<void*>(this),
               static_cast<void*>(got), static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(chunk->getSize()));
    obuf = got;
    BufferedIO::obufTag(obuf);
    arrivalOk(size);
  }
  if (bufferIoDebug.on(bioDbgBackground) || (failed && bufferIoDebug.on(bioDbgError)))
    errorMsg("[RwFtp]: PIORwFtp(%p)::readDone: err=%s,sz=%llu\n", static_cast<void*>(this),
             rwFtpErrorString(job.result), static_cast<unsigned long long>(size));
  // This stays the last step: the completion recycles the record, which resets the job that the
  // log line above reads.
  if (complete()) notify(false);
}

void PendingIORwFtp::writeDone(uint64_t gen) {
  if (!current(gen, "writeDone")) return;
  IntBufferTypes::IntChunk* chunk = getChunk();
  bool failed = job.result != rwFtpOk || !chunk;
  if (failed) {
    arrivalErr(job.result ? job.result : static_cast<unsigned>(rwFtpInternal));
  } else {
    unsigned size = job.size;
    if (size != chunk->getSize()) {
      if (bufferIoDebug.on(bioDbgError))
        errorMsg("[RwFtp]: PIORwFtp(%p)::writeDone: sz=%llu,expected=%llu\n", static_cast<void*>(this),
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(chunk->getSize()));
      // The arrival is given the chunk's own size when the job reports another; the difference
      // shows only in the log.
      size = static_cast<unsigned>(chunk->getSize());
    }
    arrivalOk(size);
  }
  if (bufferIoDebug.on(bioDbgBackground) || (failed && bufferIoDebug.on(bioDbgError)))
    errorMsg("[RwFtp]: PIORwFtp(%p)::writeDone: err=%s,sz=%llu\n", static_cast<void*>(this),
             rwFtpErrorString(job.result), static_cast<unsigned long long>(job.size));
  if (complete()) notify(false);
}

// ---- The file object ----------------------------------------------------------------------------------

RwFtpIOThreadPool* BufferedIORwFtp::getPool() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees a pool whose threads are set up. The second load, under the lock, finds a pool that
  // another thread made in between; without it two pools could be made.
  RwFtpIOThreadPool* pool = s_rwFtpIOPool.load(std::memory_order_acquire);
  if (pool) return pool;
  std::lock_guard<std::mutex> hold(s_poolLock);
  pool = s_rwFtpIOPool.load(std::memory_order_relaxed);
  if (!pool) {
    pool = new RwFtpIOThreadPool;
    pool->initThreads(RwFtpIOThreadPool::kWorkers);
    s_rwFtpIOPool.store(pool, std::memory_order_release);
  }
  return pool;
}

uint32_t BufferedIORwFtp::openFlags(Mode m) {
  switch (m) {
    case BasicIOTypes::cr: return 0x17;
    case BasicIOTypes::rw: return 6;
    default: return 2;
  }
}

BufferedIORwFtp::BufferedIORwFtp(BufferedIORegistry& reg, BioInstance instance, CachePolicy policy)
    : BufferedIO(reg, instance, policy), pendingIO("BufferedIORwFtp::pendingIO", 0),
      pendingFree("BufferedIORwFtp::pendingFree", 0), flushList("BufferedIORwFtp::flushList", 0),
      freeFlush("BufferedIORwFtp::freeFlush", 0), ioDoneHook(*this, &BufferedIORwFtp::ioDone),
      gcHook(*this, &BufferedIORwFtp::garbageCollect) {
  getPool();
  // Registered last, when the lists and locks exist, because the watch thread may call
  // garbageCollect() from here on.
  RwFtpWatchThread::getRef()->addCb(&gcHook);
}

BufferedIORwFtp::~BufferedIORwFtp() {
  // First, so that no collection pass calls into this object any more.
  RwFtpWatchThread::getRef()->removeCb(&gcHook);
  if (!pendingIO.empty()) {
    errorMsg("BufferedIORwFtp::dtor: %d pending\n", static_cast<int>(pendingIO.size()));
    // No job or completion may still reach this object's records.
    getPool()->waitForFd(this, 0);
    // The lock is taken only after waitForFd has returned; osClose, in contrast, is entered with
    // it held.
    Guard guard(lock);
    while (!pendingIO.empty()) {
      processAsync();
      if (pendingIO.empty()) break;
      lock.unlock();
      waitMsec(1);
      lock.lock();
    }
  }
  while (completing.load(std::memory_order_acquire) != 0) waitMsec(1);
  if (!flushList.empty()) errorMsg("BufferedIORwFtp::dtor: %d pending flush\n", static_cast<int>(flushList.size()));
  while (PendingIORwFtp* p = pendingFree.popClient()) delete p;
  while (PendingIORwFtp* p = pendingIO.popClient()) delete p;
  while (PendingFlushRwFtp* f = freeFlush.popClient()) delete f;
  while (PendingFlushRwFtp* f = flushList.popClient()) delete f;
  if (session) BufferedIORwFtpInit::releaseSession(session, true);
  session = 0;
}

char const* BufferedIORwFtp::getType() const { return kRwFtpType; }

void BufferedIORwFtp::setOsFd(long long fd) {
  // The two descriptors change together here. Setting osFd alone would leave the old value in
  // ioFd.
  osFd = fd;
  ioFd.store(fd, std::memory_order_release);
}

unsigned BufferedIORwFtp::getParkedCount() {
  // Needs only asyncLock, so it can be asked without the file's lock, as garbageCollect and
  // osDrainAsync do.
  std::lock_guard<std::mutex> hold(asyncLock);
  return static_cast<unsigned>(asyncFin.size());
}

// ---- Open and close ---------------------------------------------------------------------------------

bool BufferedIORwFtp::osOpen(char const* path) {
  marker(__LINE__);
  if (!path || osFd != -1) return false;
  long long start = bufferIoDebug.on(bioDbgOpTimes) ? Clock::nowRelative() : 0;
  uint32_t s = BufferedIORwFtpInit::getSession(path);
  if (!s) {
    errorMsg("[RwFtp]: session is null\n");
    return false;
  }
  session = s;
  uint32_t handle = 0;
  FtpPathParser parser(path);
  rwFtpError_t result = rwFtpOk;
  // Opening sends nothing to the server. A file opened read-only must be
  // there: one that is not is an error, not an empty file.
  if (mode == BasicIOTypes::ro) {
    rwFtpStatInfo_t stat;
    memset(&stat, 0, sizeof stat);
    result = rwFtpGetFileInfo(session, parser.getPath(false), &stat);
    // The query can succeed for a name that is not there; flags of 0 tell that case.
    if (result == rwFtpOk && stat.flags == 0) result = rwFtpFileNotExist;
  }
  if (result == rwFtpOk) result = rwFtpOpenFile(session, parser.getPath(false), openFlags(mode), &handle);
  // The session is given back once the file is open, but its number stays in the object for the
  // calls that follow. After rwFtpBadHandle it is forgotten, so neither osReset nor the destructor
  // releases it again.
  BufferedIORwFtpInit::releaseSession(session, result == rwFtpBadHandle);
  if (result == rwFtpBadHandle) session = 0;
  if (result == rwFtpOk) {
    // osFd is a number from the path table and not the client's handle; calls to the client
    // translate it with fdToHandle first.
    setOsFd(RwFtpPathTable::addHandle(path, handle));
    setBlockSize(kUploadBlock, getFragSize());
    // What an earlier open left must not leak into this one: l2rEnd and wroteAny decide whether a
    // truncate is refused, and wroteAny whether closing creates an empty file.
    hiddenFd = -1;
    l2rEnd = 0;
    wroteAny = false;
    if (!pathPair.get()) pathPair = OsPathSet::getRef().add(path);
    if (pathPair.get() && pathPair->getCurrentId() == 0ull) OsPathSet::getRef().updateId(pathPair.get(), OsPathId(0));
    // Kept apart from pathPair because flushes, protection calls and osGetPath work from the id.
    pathId = pathPair.get() ? pathPair->getCurrentId() : OsPathId(0);
    if (pathId == 0ull) BufferTypes::bioBkpt(__FILE__, __LINE__);
  }
  if (bufferIoDebug.on(bioDbgOpen) || (result != rwFtpOk && bufferIoDebug.on(bioDbgError))) {
    debugMsg("[RwFtp]: BIORwFtp(%p)::open(%s,%s,%s)==>%s,fd=0x%lx,ref=%d,blkSz=%d/%d%s\n", static_cast<void*>(this),
             PathParser::masked(path).get(), BasicFileIO::getName(mode), BasicFileIO::getName(sizeAdvice),
             rwFtpErrorString(result), static_cast<long>(osFd), getRefCount(), static_cast<int>(blockSize.get()),
             static_cast<int>(fragSize.get()), ftpElapsed(start).get());
    if (bufferIoDebug.on(bioDbgStackTrace))
      debugMsg("[RwFtp]: BIORwFtp(%p)::open() %s\n", static_cast<void*>(this), getStackTrace().get());
  }
  return result == rwFtpOk;
}

bool BufferedIORwFtp::osOpen(OsPathId id) {
  marker(__LINE__);
  if (osFd != -1) return false;
  // Storing the pair first makes osOpen(path) use it and not add the path to the set again.
  pathPair = OsPathSet::getRef().find(id);
  if (!pathPair.get()) return false;
  return osOpen(pathPair->getCurrentPath());
}

// The handle is looked up before removeFd drops the entry that maps to it. The caller's variable
// becomes -1, so a second call on it does nothing and answers rwFtpOk.
uint32_t BufferedIORwFtp::closeHandle(long long& fd) {
  if (fd == -1) return rwFtpOk;
  uint32_t result = rwFtpCloseFile(RwFtpPathTable::fdToHandle(static_cast<int>(fd)));
  RwFtpPathTable::removeFd(static_cast<int>(fd));
  fd = -1;
  return result;
}

// Waits for this file's jobs, then for their completions (parked ones are
// finished here), so that no record is recycled while a completion for it
// is still on its way; then closes the live and the withdrawn handle.
void BufferedIORwFtp::osClose() {
  marker(__LINE__);
  long long start = bufferIoDebug.on(bioDbgOpTimes) ? Clock::nowRelative() : 0;
  getPool()->waitForFd(this, 0);
  for (;;) {
    processAsync();
    if (pendingIO.empty()) break;
    // A completion still on its way needs this lock in ioDone. Letting it go for a moment lets
    // that call finish by itself; if it parks its record instead, the next round picks it up.
    lock.unlock();
    waitMsec(1);
    lock.lock();
  }
  updateFlush(nullptr);
  if (!flushList.empty()) BufferTypes::bioBkpt(__FILE__, __LINE__);
  long long fd = osFd;
  // Withdrawn before the slow calls below, so that nothing finds the descriptor through the object
  // while it is being closed.
  setOsFd(-1);
  uint32_t made = rwFtpOk;
  if (fd != -1 && mode == BasicIOTypes::cr && !wroteAny) {
    // An upload of nothing: the created file exists, empty, as a local
    // file opened to be created would.
    uint32_t written = 0;
    made = rwFtpWriteFileAt(RwFtpPathTable::fdToHandle(static_cast<int>(fd)), nullptr, 0, &written, 0);
    if (made != rwFtpOk) {
      AutoPtr<char> path = osGetPath();
      errorMsg("[RwFtp]: BIORwFtp(%p)::close(%s): the empty file cannot be created: %s\n", static_cast<void*>(this),
               PathParser::masked(path.get()).get(), rwFtpErrorString(made));
    }
  }
  uint32_t result = closeHandle(fd);
  // The first failure in this order is the one reported: the close, then the creation of the empty
  // file, then the close of the withdrawn handle. Both handles are closed whatever the earlier
  // results were.
  if (result == rwFtpOk) result = made;
  uint32_t hidden = closeHandle(hiddenFd);
  if (result == rwFtpOk) result = hidden;
  // The close ends the upload: a failure there (the server's final reply
  // included) is data lost, said here since a close answers nothing.
  if (result != rwFtpOk && result != rwFtpFileNotExist) {
    AutoPtr<char> path = osGetPath();
    errorMsg("[RwFtp]: BIORwFtp(%p)::close(%s): the upload failed, written data lost: %s\n", static_cast<void*>(this),
             PathParser::masked(path.get()).get(), rwFtpErrorString(result));
  }
  if (bufferIoDebug.on(bioDbgClose) || (result != rwFtpOk && bufferIoDebug.on(bioDbgError))) {
    AutoPtr<char> path = osGetPath();
    debugMsg("[RwFtp]: BIORwFtp(%p)::close(%s,%s)==>%s %s\n", static_cast<void*>(this),
             PathParser::masked(path.get()).get(), BasicFileIO::getName(mode), rwFtpErrorString(result),
             ftpElapsed(start).get());
  }
  pathPair = nullptr;
}

void BufferedIORwFtp::osReset() {
  marker(__LINE__);
  // Counted afresh from the two lists that hold this file's records.
  recordCount = pendingFree.size() + pendingIO.size();
  l2rEnd = 0;
  long long fd = osFd;
  setOsFd(-1);
  // Unlike osClose, this neither waits for jobs nor reports what the closes return.
  closeHandle(fd);
  closeHandle(hiddenFd);
  if (session) BufferedIORwFtpInit::releaseSession(session, true);
  session = 0;
}

// Takes the handle out of use without closing it. With osFd at -1 new reads and writes fail at
// once, while jobs already queued keep a valid descriptor until osClose or osReset closes it. The
// early return keeps a second call from overwriting hiddenFd with -1.
void BufferedIORwFtp::hideFd() {
  if (osFd == -1) return;
  hiddenFd = osFd;
  setOsFd(-1);
}

bool BufferedIORwFtp::osAbandonIO(long long since) {
  marker(__LINE__);
  // Before kAbandonUs has passed since the given time the answer is false and nothing changes.
  if (Clock::nowRelative() - since < kAbandonUs) return false;
  hideFd();
  return true;
}

// ---- Records ---------------------------------------------------------------------------------------

// Parked completions are not run here, nor is the lock let go to wait for
// a record: the engine calls osRead and osWrite while it walks its chunk
// lists, which a completion may change. The engine's own limits on dirty
// and cached bytes bound the records in flight; a file keeps the records
// it made for reuse.
PendingIORwFtp* BufferedIORwFtp::allocPendingIO(IntChunk& chunk, PendingIoOp op) {
  PendingIORwFtp* pio = pendingFree.popClient();
  if (!pio) {
    pio = new PendingIORwFtp;
    ++recordCount;
  }
  // Gives the record a fresh generation, which takeJob then copies into the job.
  pio->reset();
  pendingIO.append(pio->getNode());
  pio->set(*this, chunk, ioDoneHook, op);
  chunk.setPendIo(pio);
  return pio;
}

void BufferedIORwFtp::recycle(PendingIORwFtp* pio) {
  // The reset clears the record's link to its chunk, so a caller that still needs the chunk must
  // have fetched it before, as ioDone does.
  pio->reset();
  pendingIO.isolate(pio->getNode());
  pendingFree.append(pio->getNode());
}

// ---- Reads and writes ------------------------------------------------------------------------------

RwFtpIOStruct& BufferedIORwFtp::takeJob(IntChunk& chunk, PendingIoOp op, uint32_t allocId, vendrix_OBUF* buffer) {
  // The job is part of the record, so nothing is allocated for it, and the reference is good until
  // the record is recycled.
  PendingIORwFtp* pio = allocPendingIO(chunk, op);
  RwFtpIOStruct& job = pio->getIos();
  job.set(chunk);
  job.record = pio;
  job.setHandle(static_cast<int>(osFd));
  job.file = this;
  job.allocId = allocId;
  job.buffer = buffer;
  // The completion hands this number back, and current() compares it with the record's own.
  job.generation = pio->getGeneration();
  return job;
}

bool BufferedIORwFtp::osRead(IntChunk& chunk) {
  marker(__LINE__);
  if (osFd == -1) return false;
  if (!obufInit()) {
    BufferTypes::bioBkpt(__FILE__, __LINE__);
    return false;
  }
  BufferedIORegistry::addReadBytes(sizeAdvice, static_cast<unsigned>(chunk.getSize()));
  // The start is noted before the job is queued, because a worker may finish it and note the end
  // before asyncRead returns.
  chunk.setIoStart(stats ? stats->getStats(selOsRead) : nullptr);
  RwFtpIOStruct& job = takeJob(chunk, ioRead, allocInfo.getAllocId(), nullptr);
  getPool()->asyncRead(&job);
  if (bufferIoDebug.on(bioDbgOsRead))
    debugMsg("[RwFtp]: BIORwFtp(%p)::osRead(fd=0x%lx,aid=0x%x{%s})==>success\n", static_cast<void*>(this),
             static_cast<long>(osFd), static_cast<unsigned>(job.allocId), toString(chunk).get());
  return true;
}

// The duplicate descriptor is made before a record is taken, so that a
// failure leaves no record behind.
bool BufferedIORwFtp::osWrite(IntChunk& chunk) {
  marker(__LINE__);
  if (osFd == -1) return false;
  BufferedIORegistry::addWriteBytes(sizeAdvice, static_cast<unsigned>(chunk.getSize()));
  vendrix_OBUF* dup = nullptr;
  // The job writes from its own duplicate of the descriptor, so the chunk keeps its own. A chunk
  // in another kind of memory is converted first.
  if (chunk.getType() == memObuf || convertTo(chunk, memObuf)) dup = obufDup(chunk.getObuf());
  if (!dup) {
    errorMsg("BIORwFtp(%p)::osWrite failed to convert or dup obuf\n", static_cast<void*>(this));
    return false;
  }
  chunk.setIoStart(stats ? stats->getStats(selOsWrite) : nullptr);
  RwFtpIOStruct& job = takeJob(chunk, ioWrite, 0, dup);
  // Set when the write is queued, not when it succeeds: from here on osClose no longer creates an
  // empty file, and osTruncate checks against l2rEnd.
  wroteAny = true;
  // The old end is kept for the comparison below, since l2rEnd may move past this chunk first.
  uint64_t const end = l2rEnd;
  getPool()->asyncWrite(&job);
  FormatStr note;
  bool gap = false;
  // The end of what the upload was given, kept whether or not the writer
  // asked for left-to-right notes: a truncate checks against it.
  if (chunk.getEnd() > l2rEnd) l2rEnd = chunk.getEnd();
  if (writeL2R) {
    if (chunk.getOffset() != end) {
      long long delta = static_cast<long long>(chunk.getOffset()) - static_cast<long long>(end);
      // Writes should follow each other without a break. With an end of 1000 and a block size of
      // 500, an offset of 1200 passes without a note, 1500 is a gap and also dumps the lists, and
      // 800 is noted with a gap of -200 but dumps nothing.
      gap = chunk.getOffset() >= end + blockSize.get();
      if (gap || delta < 0)
        note.format(",not left-to-right,eof=%lld,gap=%lld", static_cast<long long>(end), delta);
    }
  }
  bool noted = note.get() && *note.get();
  if (noted || bufferIoDebug.on(bioDbgOsWrite)) {
    FormatStr line("BIOFtp(%p)::osWrite.%s(0x%lx,%s)==>success%s %c\n", static_cast<void*>(this),
                   BufferTypes::getShortName(sizeAdvice), static_cast<long>(osFd), toString(chunk).get(),
                   noted ? note.get() : "", writeL2R ? 'l' : 'r');
    if (noted)
      errorMsg("%s", line.get());
    else
      debugMsg("%s", line.get());
    if (gap) dumpLists(4);
  }
  return true;
}

// ---- Completion ---------------------------------------------------------------------------------------

void BufferedIORwFtp::park(PendingIORwFtp* pio) {
  {
    // Called without the file's lock, so the queue has a lock of its own, held just for the push.
    std::lock_guard<std::mutex> hold(asyncLock);
    asyncFin.push_back(pio);
  }
  s_asyncPending.fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// Counts the ioDone calls that arrive without the file's lock. Such a call still touches the
// object after it has recycled its record, so an empty pendingIO is not enough for the destructor,
// which also waits for this count to reach 0. With a null counter nothing is counted: then the
// caller holds the lock and is itself working on the object.
struct Completing {
  explicit Completing(std::atomic<int>* c) : count(c) {
    if (count) count->fetch_add(1, std::memory_order_acq_rel);
  }
  ~Completing() {
    if (count) count->fetch_sub(1, std::memory_order_acq_rel);
  }
  std::atomic<int>* count;
};
}  // namespace

bool BufferedIORwFtp::ioDone(IoDoneInfo& info) {
  Completing inCall(info.lockHeld ? nullptr : &completing);
  PendingIORwFtp* pio = static_cast<PendingIORwFtp*>(info.pio);
  IntChunk* chunk = pio ? pio->getChunk() : nullptr;
  if (!chunk) {
    BufferTypes::bioBkpt(__FILE__, __LINE__);
    return true;
  }
  chunk->setIoEnd(stats ? stats->getStats(pio->getOp() == ioRead ? selOsRead : selOsWrite) : nullptr);
  pio->finishLog(*this);
  bool locked = false;
  if (!info.lockHeld) {
    // A completion must not block here. osClose waits for the file's jobs with the lock held, so a
    // worker that waited for the lock in turn could leave both stuck.
    if (!lock.trylock()) {
      park(pio);
      // The holder may have let the lock go meanwhile.
      osDrainAsync();
      return true;
    }
    locked = true;
  }
  // Read before the received buffer is set, because that can change the chunk's size.
  unsigned long long const wanted = chunk->getSize();
  if (pio->getOp() == ioRead && pio->getObuf()) {
    if (chunk->getType() != memUnspec)
      warningMsg("BIO(#%d)::ioDone dropping memory for chunk=%s\n", static_cast<int>(instanceId),
                 toString(*chunk).get());
    chunk->set(pio->getObuf(), true);
    // The buffer now belongs to the chunk; if the record kept it, the reset in recycle() would
    // free it under the chunk.
    pio->clearObuf();
  }
  chunk->setPendIo(nullptr);
  if (pio->hasError()) {
    notifyError(*chunk, pio->getError());
    // After one failed transfer the file accepts no more reads or writes; the handle is closed
    // later.
    hideFd();
  } else {
    if (chunk->getSize() < wanted) {
      if (bufferIoDebug.on(bioDbgError))
        debugMsg("BIO(#%d): wanted %lld,got%lld,fsz=%lld,c=%s\n", static_cast<int>(instanceId),
                 static_cast<long long>(wanted), static_cast<long long>(chunk->getSize()),
                 static_cast<long long>(fileSize), toString(*chunk).get());
      // A short read gives back the space it did not fill: with 65536 bytes wanted and 1000
      // received, the occupancy changes by -64536.
      adjustOcc(static_cast<long long>(chunk->getSize()) - static_cast<long long>(wanted), false);
    }
    notifyComplete(*chunk, wanted);
  }
  recycle(pio);
  // A failed write has ended too, so flushes stop waiting for the chunk in either case. The
  // pointer serves only to find the entry.
  if (!flushList.empty()) updateFlush(chunk);
  if (locked) {
    // osDrainAsync takes the lock itself, so this one goes first. The drain then finishes
    // completions that were parked while this call held it.
    lock.unlock();
    osDrainAsync();
  }
  return true;
}

// The caller must hold the file's lock, which is why ioDone is told so and cannot park the record
// again. Entries are taken one by one, with asyncLock released before ioDone runs, so workers can
// go on parking and their new entries are handled in the same loop.
void BufferedIORwFtp::processAsync() {
  for (;;) {
    PendingIORwFtp* pio = nullptr;
    {
      std::lock_guard<std::mutex> hold(asyncLock);
      if (asyncFin.empty()) break;
      pio = asyncFin.front();
      asyncFin.pop_front();
    }
    s_asyncPending.fetch_sub(1, std::memory_order_acq_rel);
    if (!pio) {
      BufferTypes::bioBkpt(__FILE__, __LINE__);
      continue;
    }
    IoDoneInfo info(pio, true);
    ioDone(info);
  }
  // Moves flushes that have been posted meanwhile to the free list.
  if (!flushList.empty()) updateFlush(nullptr);
}

void BufferedIORwFtp::osDrainAsync() {
  // The count is read again after each unlock, since a worker may have failed to get the lock and
  // parked its record just before it was released. If the lock is taken, the loop ends and the
  // entries wait for a later drain or for garbageCollect().
  while (getParkedCount() != 0 && lock.trylock()) {
    processAsync();
    lock.unlock();
  }
}

bool BufferedIORwFtp::garbageCollect() {
  // Flushes move on with the completions of their writes, so only a file
  // with parked completions needs a visit.
  if (getParkedCount() == 0) return false;
  // The watch thread does not wait for a busy file; true says that parked completions may remain.
  if (!lock.trylock()) return true;
  processAsync();
  bool busy = getParkedCount() != 0;
  lock.unlock();
  return busy;
}

// ---- Flush -------------------------------------------------------------------------------------------

PendingFlushRwFtp* BufferedIORwFtp::allocPendingFlush() {
  PendingFlushRwFtp* pf = freeFlush.popClient();
  if (!pf) pf = new PendingFlushRwFtp(*this);
  pf->restart();
  flushList.append(pf->getNode());
  return pf;
}

void BufferedIORwFtp::startFlush(PendingFlushRwFtp* pf) {
  // The list is fixed at this moment: chunks that become dirty later are not waited for by this
  // flush.
  for (IntChunk* c = ageList.getHeadClient(); c; c = c->getNextAge()) {
    if (c->is(hole) || !c->is(pend | dirty)) continue;
    pf->add(c);
    if (bufferIoDebug.on(bioDbgFlush))
      errorMsg("[RwFtp]: BIORwFtp(%p): PF(%p)::add(%s)\n", static_cast<void*>(this), static_cast<void*>(pf),
               toString(*c).get());
  }
  // With nothing to wait for, no completion would ever move the flush on, so it is readied here.
  if (pf->isClear()) flushReady(pf);
}

// Every write the flush waited for has ended. A waited flush hears the
// upload's outcome, which needs the upload completed (after the writes
// queued before it); any other flush has nothing to wait for.
void BufferedIORwFtp::flushReady(PendingFlushRwFtp* pf) {
  if (pf->getType() == flushSync)
    getPool()->asyncFlush(this, pf);
  else
    pf->post(0);
}

void BufferedIORwFtp::updateFlush(IntChunk const* chunk) {
  // The length is taken once because flushes still waiting go back to the end of the same list.
  // With one posted and one waiting flush, two rounds free the first and put the second back;
  // looping until the list is empty would never end.
  unsigned n = flushList.size();
  for (unsigned i = 0; i < n; ++i) {
    PendingFlushRwFtp* pf = flushList.popClient();
    if (!pf) break;
    // A null chunk only sorts out the posted flushes; passed to clear() it would match entries
    // already nulled. Readying comes before the test below, so a flush posted at once is freed in
    // the same pass.
    if (chunk && pf->clear(chunk)) flushReady(pf);
    if (pf->isPosted())
      freeFlush.append(pf->getNode());
    else
      flushList.append(pf->getNode());
  }
}

IntBufferTypes::PendingFlush* BufferedIORwFtp::osFlush(bool wait) {
  marker(__LINE__);
  // Sorting the list first gives allocPendingFlush a finished record to reuse.
  updateFlush(nullptr);
  PendingFlushRwFtp* pf = allocPendingFlush();
  // Must come before startFlush, which may ready the flush at once and then looks at its type.
  pf->init(pathId, wait);
  startFlush(pf);
  return pf;
}

IntBufferTypes::PendingFlush* BufferedIORwFtp::osFlush(BasicIOTypes::FlushReq const& req) {
  marker(__LINE__);
  updateFlush(nullptr);
  PendingFlushRwFtp* pf = allocPendingFlush();
  pf->init(pathId, req);
  startFlush(pf);
  return pf;
}

void BufferedIORwFtp::osFlushFsCache() { marker(__LINE__); }

// ---- Status -------------------------------------------------------------------------------------------

bool BufferedIORwFtp::osGetInfo(BasicIOTypes::Info& info) const {
  marker(__LINE__);
  if (osFd == -1) return false;
  rwFtpStatInfo_t stat;
  memset(&stat, 0, sizeof stat);
  if (rwFtpStatFile(RwFtpPathTable::fdToHandle(static_cast<int>(osFd)), &stat) != rwFtpOk) return false;
  info.size = static_cast<int64_t>(stat.fileSize);
  info.modTime = Clock::secondsToTicks(stat.m);
  info.createTime = Clock::secondsToTicks(stat.cr);
  info.readOnly = stat.writable == 0;
  info.version = stat.modifyId;
  info.type = (stat.flags & 2) ? BasicIOTypes::directoryType : BasicIOTypes::fileType;
  info.exists = true;
  return true;
}

uint64_t BufferedIORwFtp::osGetSize() const {
  marker(__LINE__);
  if (osFd == -1) return 0;
  BasicIOTypes::Info info;
  osGetInfo(info);
  if (rwFtpDebug.on(kRwFtpInfo)) infoMsg("[RwFtp]: os_size = %llu\n", static_cast<unsigned long long>(info.size));
  return static_cast<uint64_t>(info.size);
}

bool BufferedIORwFtp::osTruncate(uint64_t size) {
  marker(__LINE__);
  if (osFd == -1) return false;
  // An upload only goes forward: bytes already handed to it stay on the
  // server, so a cut below them cannot be made and is not reported as made.
  if (wroteAny && size < l2rEnd) {
    errorMsg("[RwFtp]: BIORwFtp(%p)::truncate(%llu): %llu bytes are already uploaded, an upload cannot be cut back\n",
             static_cast<void*>(this), static_cast<unsigned long long>(size), static_cast<unsigned long long>(l2rEnd));
    return false;
  }
  // Reached when nothing was written or the cut is at or above the end of the upload: with 3000
  // bytes handed over, 2000 is refused above, while 3000 and 4096 are passed on.
  rwFtpError_t result = rwFtpTruncateFile(RwFtpPathTable::fdToHandle(static_cast<int>(osFd)), size);
  if (bufferIoDebug.on(bioDbgWrite) || (result != rwFtpOk && bufferIoDebug.on(bioDbgError)))
    errorMsg("[RwFtp]: BIORwFtp(%p)::truncate(0x%lx,%lld)==>%s\n", static_cast<void*>(this), static_cast<long>(osFd),
             static_cast<long long>(size), rwFtpErrorString(result));
  return result == rwFtpOk;
}

bool BufferedIORwFtp::osSetProtection(bool on) {
  if (osFd == -1) return false;
  AutoPtr<char> path = osGetPath();
  // Protection goes by path and id, not through the open handle, yet the file must be open.
  return BufferedIORwFtpInit::singleton()->setProtection(on, path.get(), pathId);
}

bool BufferedIORwFtp::osGetProtection(bool& isProtected) const {
  if (osFd == -1) return false;
  AutoPtr<char> path = osGetPath();
  return BufferedIORwFtpInit::singleton()->getProtection(isProtected, path.get(), pathId);
}

AutoPtr<char> BufferedIORwFtp::osGetPath() const {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(pathId));
  // An id without a pair still gives a printable text, so log lines need no special case.
  if (!pair.get()) return FormatStr("nonexist,id=0x%llx", pathId.getId());
  char const* path = pair->getCurrentPath();
  if (rwFtpDebug.on(kRwFtpDebugBit)) infoMsg("[RwFtp]: current path %s\n", PathParser::masked(path).get());
  // The path is copied, as the pair is released on return, and cut to kPathTextSize - 1
  // characters; a null path gives an empty text.
  return FormatStr("%.*s", static_cast<int>(kPathTextSize - 1), path ? path : "");
}

void BufferedIORwFtp::notifyError(IntChunk& chunk, unsigned error) {
  BufferedIO::notifyError(chunk, error);
  if (bufferIoDebug.on(bioDbgError))
    errorMsg("[RwFtp]: BIORwFtp(%p)::notifyError %s: %s\n", static_cast<void*>(this), toString(chunk).get(),
             rwFtpErrorString(error));
}

void BufferedIORwFtp::dumpState(DumpLevel level) {
  BufferedIO::dumpState(level);
  if (level < 4) return;
  // Parked records are counted in both figures, because they stay on pendingIO until ioDone
  // recycles them. The last figure also includes free records kept for reuse.
  infoMsg("[RwFtp]: pending=%d,asyncFin=%d,pio allocs=%d\n", static_cast<int>(pendingIO.size()),
          static_cast<int>(getParkedCount()), static_cast<int>(recordCount));
  for (PendingIO* p = pendingIO.getHeadClient(); p; p = p->getNext()) infoMsg("[RwFtp]: %s\n", p->toString().get());
}
