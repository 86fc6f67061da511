// Turning the I/O log on and off, the "bio logger" thread that writes dumps,
// and the recording calls of the file objects.
#include "bufferio/biolog.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"

// Recorders and dumps share one storage of log entries, held by shared pointers. enableLogging
// creates, replaces or removes it; the log calls of a file object fetch it through getLog, add an
// entry and return a reference, which finish later completes with the outcome. requestDump copies
// the storage and queues the copy, and logThread writes it to CSV files. logMutex orders switching
// against the copying for a dump, while logPtrLock covers just the pointers. The two knobs are
// created by the first enableLogging.
std::atomic<DebuggerOn*> BufferedIORegistry::s_logSizePow2{nullptr};
std::atomic<DebuggerOn*> BufferedIORegistry::s_logDumpSeconds{nullptr};

namespace {

// Holds a spin lock for a scope; it guards only a few pointer copies.
class SpinGuard {
public:
  explicit SpinGuard(std::atomic<bool>& flag) : flag_(flag) {
    while (flag_.exchange(true, std::memory_order_acquire)) {
      // Waiting on a plain load keeps the cache line shared between waiters; the exchange, which
      // takes the line for writing, is tried again once the flag reads false.
      while (flag_.load(std::memory_order_relaxed)) {
      }
    }
  }
  ~SpinGuard() { flag_.store(false, std::memory_order_release); }
  SpinGuard(SpinGuard const&) = delete;
  SpinGuard& operator=(SpinGuard const&) = delete;

private:
  std::atomic<bool>& flag_;
};

}  // namespace

// ---- The current storage ---------------------------------------------------------------------

std::shared_ptr<LogStorage> BufferedIORegistry::getLog() const {
  // With logging off this costs one flag test and no lock. The flag may change before the lock is
  // taken, so callers test the pointer they get.
  if (!isLogging()) return std::shared_ptr<LogStorage>();
  SpinGuard guard(logPtrLock);
  return currentLog;
}

// The replaced storage is kept as the previous one; whoever still records
// into it keeps it alive until done.
void BufferedIORegistry::setLog(std::shared_ptr<LogStorage> const& log) {
  // Declared outside the guarded scope so that, if this is the last reference, the storage is
  // freed after the spin lock is released and nobody spins meanwhile.
  std::shared_ptr<LogStorage> dropped;
  {
    SpinGuard guard(logPtrLock);
    dropped = previousLog;
    previousLog = currentLog;
    currentLog = log;
    logOn.store(log != nullptr, std::memory_order_relaxed);
  }
}

void BufferedIORegistry::enableLogging() {
  // The exchange lets one caller only create the knobs and start the thread; later calls just read
  // the size knob again.
  if (s_firstLogEnable.exchange(false)) {
    DebuggerOn* size = new DebuggerOn("bioLogSizePow2", 16, DebuggerTypes::Init());
    DebuggerOn* dump = new DebuggerOn("bioLogDumpSeconds", 0, DebuggerTypes::Init());
    s_logSizePow2.store(size);
    s_logDumpSeconds.store(dump);
    size->set(&debugAnchor);
    dump->set(&debugAnchor);
    if (!logger.running()) logger.start();
  }
  DebuggerOn* size = logSizeKnob();
  // The value is a power of two: 16 asks for 1u << 16 = 65536 entries. The knob itself is lowered,
  // so it shows the size really used.
  if (size->get() > LogStorage::kMaxPow2) size->setValue(LogStorage::kMaxPow2);
  unsigned n = size->get();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(logMutex);
  if (n) {
    std::shared_ptr<LogStorage> log = std::make_shared<LogStorage>(n);
    if (!log->valid()) {
      errorMsg("BIO: can't create bio log of %u entries\n", 1u << n);
      // The storage in use before, if any, stays current, since setLog has not been called.
      return;
    }
    setLog(log);
    debugMsg("created bio log: %d*%d=%d bytes\n", static_cast<int>(log->size()), static_cast<int>(sizeof(LogEntry)),
             static_cast<int>(log->size() * sizeof(LogEntry)));
  } else if (isLogging()) {
    setLog(std::shared_ptr<LogStorage>());
    debugMsg("freed bio log (this could crash if bio is active)\n");
  } else {
    // Logging is off already, but the last storage may still be held as the previous one. Setting
    // null again moves the null current pointer there and lets that storage go.
    setLog(std::shared_ptr<LogStorage>());
  }
}

void BufferedIORegistry::requestDump(unsigned seconds) {
  if (seconds == 0 || !isLogging()) return;
  logDumpKnob()->set(0u);
  LogStorage* copy = nullptr;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(logMutex);
    std::shared_ptr<LogStorage> log = getLog();
    if (!log) return;
    // The thread writes from this private copy, so recording can go on during the slow file
    // output. logMutex keeps enableLogging from switching storages during the copy.
    copy = new LogStorage(*log);
  }
  // Counted before sending: the thread may finish the dump and count it down before send returns.
  ++pendingDumps;
  // The request now belongs to the logger thread, which deletes it. The time is taken here so that
  // the look-back counts from the request, not from when the thread gets to it.
  logQueue.send(new LogRequest(copy, seconds, Clock::nowRelative()));
}

// ---- The "bio logger" thread -------------------------------------------------------------------

AutoPtr<char> BufferedIORegistry::createLogFile(unsigned type, Clock::Calendar const& cal) {
  char const* prefix = type == 0 ? "bioreq" : type == 1 ? "bioids" : "??";
  // Calendar months count from 0, hence the + 1: type 0 with month 2, day 5, 14:07:09 in 2024
  // gives bioreq_2024_03_05_14_07_09.csv.
  return FormatStr("%s_%04d_%02d_%02d_%02d_%02d_%02d.csv", prefix, static_cast<int>(cal.year),
                   static_cast<int>(cal.month) + 1, static_cast<int>(cal.day), static_cast<int>(cal.hour),
                   static_cast<int>(cal.minute), static_cast<int>(cal.second));
}

bool BufferedIORegistry::writeLogFiles(LogRequest& req) {
  long long elapsed = Clock::nowRelative() - req.eventTime;
  // The event time is on the relative clock. Taking its age from the wall clock dates the files by
  // the event: a request that waited 3 seconds is stamped 3 seconds ago.
  long long wall = Clock::now() - elapsed;
  // tzOffset is in seconds and the clock in microseconds. Shifting the time first makes the GMT
  // calendar give local time: an offset of 3600 yields one hour before GMT.
  Clock::Calendar cal = Clock::getGmtCal(wall - static_cast<long long>(Clock::tzOffset()) * 1000000);
  char const* dir = osGetLogDir();
  AutoPtr<char> reqName = createLogFile(0, cal), idName = createLogFile(1, cal);
  AutoPtr<char> reqPath = FormatStr("%s/%s", dir, reqName.get());
  BioLogFile reqFile(reqPath.get());
  if (!reqFile.isOpen()) {
    errorMsg("BIO logger: can't create %s\n", PathParser::masked(reqPath.get()).get());
    return false;
  }
  infoMsg("BIO log,serial=%d,event@%04d-%02d-%02d %02d:%02d:%02d(%lldus),look=-%dsec,log=%s,id=%s,dir=%s\n",
          static_cast<int>(req.log->getSerial()), static_cast<int>(cal.year), static_cast<int>(cal.month) + 1,
          static_cast<int>(cal.day), static_cast<int>(cal.hour), static_cast<int>(cal.minute),
          static_cast<int>(cal.second), static_cast<long long>(req.eventTime), static_cast<int>(req.lookBack), reqName.get(), idName.get(),
          dir);
  // The window ends at the event; a lookBack of 5 starts it 5000000 microseconds earlier.
  req.log->writeLines(reqFile, req.eventTime, req.eventTime - static_cast<long long>(req.lookBack) * 1000000);
  // The identity list of a dump is empty: its file holds the header only.
  AutoPtr<char> idPath = FormatStr("%s/%s", dir, idName.get());
  BioLogFile idFile(idPath.get());
  char const header[] = "id#,pathId,path\n";
  // The - 1 leaves out the terminating zero byte. A failure here is only reported, as the request
  // file is already written.
  if (!idFile.isOpen() || !idFile.write(header, sizeof header - 1))
    errorMsg("BIO logger: can't create %s\n", PathParser::masked(idPath.get()).get());
  return true;
}

void BufferedIORegistry::logThread() {
  while (!logger.stopRequested()) {
    IntraProcMsg* msg = logQueue.wait();
    LogRequest* req = dynamic_cast<LogRequest*>(msg);
    // A null message, one of another type or a request without a storage ends the thread. The stop
    // flag is looked at only between messages, so a thread blocked in wait needs such a message to
    // leave.
    if (!req || !req->log) {
      delete msg;
      break;
    }
    writeLogFiles(*req);
    delete req;
    // Counted down after the files are closed and the copy is freed, whether or not writing
    // succeeded.
    --pendingDumps;
  }
}

// ---- Recording calls of a file object ------------------------------------------------------------

BufferTypes::LogReference BufferedIO::logOpen(OsPathId const& id, Mode m, SizeAdvice a) {
  // The local shared pointer keeps the storage alive through the call even if setLog replaces it
  // meanwhile. With logging off the caller gets an empty reference, which finish ignores.
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addOpen(*this, id, m, a) : LogReference();
}

BufferTypes::LogReference BufferedIO::logOpen(char const* path, Mode m, SizeAdvice a) {
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addOpen(*this, path, m, a) : LogReference();
}

BufferTypes::LogReference BufferedIO::logClose() {
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addClose(*this) : LogReference();
}

BufferTypes::LogReference BufferedIO::logIoOp(LogOpName op, DiskSegment const& seg) {
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addUserIoOp(*this, op, seg) : LogReference();
}

BufferTypes::LogReference BufferedIO::logIoOp(LogOpName op, DiskSegment const& seg, void const* bytes) {
  std::shared_ptr<LogStorage> log = registry.getLog();
  if (!log) return LogReference();
  LogReference ref = log->addUserIoOp(*this, op, seg);
  // getEntry can give null for the reference; the entry then goes without a description of its
  // data.
  if (LogEntry* e = log->getEntry(ref)) e->characterize(bytes, static_cast<unsigned>(seg.size));
  return ref;
}

BufferTypes::LogReference BufferedIO::logIoOp(LogOpName op, DiskSegment const& seg, vendrix_OBUF* ob) {
  std::shared_ptr<LogStorage> log = registry.getLog();
  if (!log) return LogReference();
  LogReference ref = log->addUserIoOp(*this, op, seg);
  if (LogEntry* e = log->getEntry(ref)) e->characterize(ob);
  return ref;
}

BufferTypes::LogReference BufferedIO::logIoOp(LogOpName op, Chunk const& chunk) {
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addUserIoOp(*this, op, chunk) : LogReference();
}

BufferTypes::LogReference BufferedIO::logOsWriteOpSlow(IntChunk const& chunk) {
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addOsWriteOp(*this, chunk) : LogReference();
}

BufferTypes::LogReference BufferedIO::logFlush() {
  std::shared_ptr<LogStorage> log = registry.getLog();
  return log ? log->addFlush(*this, occupancy) : LogReference();
}

void BufferedIO::finish(LogReference ref, bool ok) {
  // Raw value 0 marks an operation that was not recorded, so callers can pass their reference on
  // without testing it.
  if (ref.getRaw() == 0) return;
  std::shared_ptr<LogStorage> log = registry.getLog();
  if (log) log->finish(ref, ok);
}
