// The simple back end's operation records: the pool's job record, the
// record that carries one chunk I/O to a worker and back, and the history
// hook its state changes call.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "bufferio/bufferioknobs.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

// Moves one chunk I/O through a record from borrowing to reuse, with the record's position held in
// atomic state bits. setInUse borrows a record, set ties it to a pending I/O, and setComplete
// marks the job finished and wakes the watch thread. deliverIfComplete then claims the completion
// and checkIo accounts for it; ioDone and ioError are the direct routes to the same end. Records
// of one chunk share the pending I/O's lock, under which completions are counted. A record is free
// again only when its state is zero and its pending pointer is null.
BioHistSimple bioHistSimple;

namespace {

struct OpName {
  BioOpSimple op;
  char const* name;
};
// Searched by value, so the order is free; an operation without an entry prints as "?op".
OpName const kOpNames[] = {
    {bioOpUnk, "unk"},         {bioOpReadStart, "readStart"}, {bioOpRead, "read"},
    {bioOpWriteStart, "writeStart"}, {bioOpWrite, "write"},   {bioOpIoDone, "ioDone"},
    {bioOpIoAvoided, "ioAvoided"},   {bioOpIoError, "ioError"}, {bioOpCheckIo, "checkIo"},
    {bioOpResetIop, "resetIop"}, {bioOpComplete, "complete"},
};

// Indexed directly by the state's value, so the order must match the enumerators.
char const* const kDoneStateNames[] = {"doneAlreadyHandled", "doneHandled", "doneNotify"};

// The names of the state bits in the order their text lists them.
struct BitName {
  uint32_t bit;
  char const* name;
};
BitName const kStateBits[] = {
    {IOParamSimple::State::inUse, "inUse"}, {IOParamSimple::State::issued, "issued"},
    {IOParamSimple::State::cmplt, "cmplt"}, {IOParamSimple::State::handled, "handled"},
    {IOParamSimple::State::wait, "wait"},   {IOParamSimple::State::asyncDone, "asyncDone"},
};

constexpr uint32_t kIssuedBits = IOParamSimple::State::inUse | IOParamSimple::State::issued;

// Bounce buffers of chunks of several memory segments, for back ends
// without vectored calls: kept for the next job instead of being made and
// freed per job (a fresh buffer page-faults on first touch, and freeing it
// trims the heap). Sizes are rounded up to 64 KiB; at most kKeep buffers
// and kKeepBytes bytes wait in the pool.
class BouncePool {
public:
  static constexpr unsigned kGrain = 65536;
  static constexpr unsigned kKeep = 32;
  static constexpr unsigned long long kKeepBytes = 64ull << 20;

  unsigned char* take(unsigned size, unsigned& capacity) {
    // Rounds up to whole grains: 1 gives 65536, 65537 gives 131072.
    unsigned want = (size + kGrain - 1) / kGrain * kGrain;
    // The rounding wraps for sizes near the top of unsigned: 4294967295 would give 0. Such a
    // request fails here instead of getting a buffer that is too small.
    if (want < size) return nullptr;
    {
      std::lock_guard<std::mutex> guard(mutex);
      size_t best = kept.size();
      // Smallest fit; among equal sizes the one given back last, whose
      // pages are the likeliest still to be in the cache.
      for (size_t i = kept.size(); i-- > 0;)
        if (kept[i].size >= want && (best == kept.size() || kept[i].size < kept[best].size)) best = i;
      if (best != kept.size()) {
        Entry e = kept[best];
        // The last entry fills the hole, so nothing has to be shifted; e was copied first because
        // this overwrites it.
        kept[best] = kept.back();
        kept.pop_back();
        keptBytes -= e.size;
        // The real size, possibly more than was asked for. The caller must hand this value back to
        // give, or keptBytes would drift.
        capacity = e.size;
        return e.mem;
      }
    }
    // Allocated outside the lock, so other threads can use the pool meanwhile. Failure gives null
    // with capacity 0 rather than an exception.
    unsigned char* mem = new (std::nothrow) unsigned char[want];
    capacity = mem ? want : 0;
    return mem;
  }
  void give(unsigned char* mem, unsigned capacity) {
    if (!mem) return;
    {
      std::lock_guard<std::mutex> guard(mutex);
      // Both limits apply: 32 buffers of 2 MiB fill the pool exactly, while one buffer above 64
      // MiB is freed even when the pool is empty.
      if (kept.size() < kKeep && keptBytes + capacity <= kKeepBytes) {
        kept.push_back(Entry{mem, capacity});
        keptBytes += capacity;
        return;
      }
    }
    delete[] mem;
  }

private:
  struct Entry {
    unsigned char* mem;
    // The capacity in bytes, not the size a job asked for.
    unsigned size;
  };
  std::mutex mutex;
  std::vector<Entry> kept;
  // Equals the sum of the sizes in kept; both change together under the mutex.
  unsigned long long keptBytes = 0;
};

// Never destroyed: records of the watch thread may give buffers back while
// the program ends.
BouncePool& bouncePool() {
  // C++ runs this initialisation once even when several threads make the first call together.
  static BouncePool* pool = new BouncePool;
  return *pool;
}

}  // namespace

// ---- BioHistSimple --------------------------------------------------------------------------

char const* BioHistSimple::getName(BioOpSimple op) {
  for (OpName const& n : kOpNames)
    if (n.op == op) return n.name;
  return "?op";
}

char const* BioHistSimple::getName(BioStateSimple state) {
  return state <= doneNotify ? kDoneStateNames[state] : "?op";
}

AutoPtr<char> BioHistSimple::HistEntry::toString() const {
  FormatStr s("%s,%s", BufferTypes::timeString(time).get(), getName(op));
  switch (op) {
    case bioOpReadStart:
    case bioOpWriteStart:
      s.format(",pio=%p,nSeg=%d,%db@%d", object, a, b, c);
      break;
    case bioOpRead:
    case bioOpWrite:
      // The count is printed from one and directly after the name, so d = 0 reads "read1".
      s.format("%d,iop=%p,pio=%x,%db@%d", d + 1, object, a, b, c);
      break;
    case bioOpIoDone:
    case bioOpIoError:
    case bioOpCheckIo:
      s.format(",iop=%p,%s,op%d", object, getName(static_cast<BioStateSimple>(a)), b);
      break;
    case bioOpResetIop:
      s.format(",iop=%p,elapsed=%dus", object, a);
      break;
    case bioOpComplete:
      s.format(",iop=%p", object);
      break;
    default:
      // Starts the text again instead of appending, as the prefix above already holds the time and
      // name.
      s.reformat("%s,op=%s,%p,%x,%x,%x", BufferTypes::timeString(time).get(), getName(op), object, a, b, c);
      break;
  }
  if (s.size() > 255) return FormatStr("%.255s", s.get());
  return s;
}

// ---- SimpleIOStruct -----------------------------------------------------------------------------

SimpleIOStruct::SimpleIOStruct()
    : op(opRead), error(0), offset(0), numBytes(0), buffer(nullptr), obuf(nullptr), result(0), bio(nullptr),
      iov(nullptr), iovCount(0), param(nullptr) {}

SimpleIOStruct::~SimpleIOStruct() {}

// Jobs of one file that must keep their order: its writes and fsyncs. Its
// reads run side by side, with each other and with its writes (the cache
// never has a read and a write of the same bytes in flight at once), so
// that read-ahead keeps several reads in flight.
bool SimpleIOStruct::isSameHandle(AsyncIOStruct* other) {
  // A job of another type gives null here and so imposes no order.
  SimpleIOStruct* o = dynamic_cast<SimpleIOStruct*>(other);
  return o && AsyncIOStruct::isSameHandle(other) && o->bio == bio && op != opRead && o->op != opRead && op != opHint &&
         o->op != opHint;
}

// ---- IOParamSimple ------------------------------------------------------------------------------

IOParamSimple::IOParamSimple()
    : owner(nullptr), pio(nullptr), numDone(0), node(*this), state(0), startTime(0), op(bioOpUnk),
      tempBuffer(nullptr), tempSize(0), orphan(false) {
  // Lets whoever holds only the job find the record it belongs to.
  aio.param = this;
}

// Records live as long as the watch thread; one that still holds a bounce
// buffer at its end no longer has a job that could use it.
IOParamSimple::~IOParamSimple() { freeTempBuffer(); }

// The file argument is ignored: reports carry the fixed name and the caller's line.
void IOParamSimple::bioBkpt(char const*, int line) { BufferTypes::bioBkpt("rwbuffersimple", static_cast<unsigned>(line)); }

// Gives the set bits joined by "|", for example "inUse|issued|wait" for a record just set up. Zero
// and 63, with all six bits set, have words of their own.
AutoPtr<char> IOParamSimple::State::toString() const {
  if (value == 0) return FormatStr("recycled");
  if (value == 63) return FormatStr("done");
  FormatStr s;
  for (BitName const& b : kStateBits) {
    if (!(value & b.bit)) continue;
    if (!s.empty()) s.cat("|");
    s.cat(b.name);
  }
  if (s.empty()) return FormatStr("recycled");
  return s;
}

// Precondition of the completion methods: a pending I/O is attached and the record was issued. On
// failure it reports the caller's line, and the caller returns without touching the record.
bool IOParamSimple::requireIssued(int line) const {
  if (getPio() && has(kIssuedBits)) return true;
  bioBkpt(__FILE__, line);
  return false;
}

// Borrows a free record; one that still has state bits or a pending I/O is reported and left as it
// is.
void IOParamSimple::setInUse() {
  if (getState() != 0 || getPio()) {
    bioBkpt(__FILE__, __LINE__);
    return;
  }
  startTime = Clock::nowRelative();
  // A leftover segment array would make the completion count this job as the whole chunk's and
  // notify too early.
  aio.iov = nullptr;
  aio.iovCount = 0;
  state.store(State::inUse, std::memory_order_release);
}

// Attaches a borrowed record to its pending I/O and makes it visible as pending. Buffers or
// segments are chosen separately, through usePooledTempBuffer, setTempBuffer or setSegments.
void IOParamSimple::set(PendingIOSimple* p, BioOpSimple o, unsigned long long offset, unsigned numBytes,
                        unsigned tag) {
  if (!p) {
    bioBkpt(__FILE__, __LINE__);
    return;
  }
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  if (getState() != State::inUse) bioBkpt(__FILE__, __LINE__);
  aio.offset = offset;
  aio.numBytes = numBytes;
  // Drops the completion mark of the previous use before the record becomes pending, or
  // deliverIfComplete could claim the old one.
  aio.clearComplete();
  op = o;
  // Stored before the bits, so a thread that sees the record as issued also finds its pending I/O.
  pio.store(p, std::memory_order_release);
  setBits(State::issued | State::wait);
  // The history keeps only the low 32 bits of the offset: 4 GiB + 4096 is shown as 4096.
  bioHistSimple.add(o, this, 0, numBytes, static_cast<unsigned>(offset), tag);
}

void IOParamSimple::setComplete() {
  if (!requireIssued(__LINE__)) return;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*getPio()->getLok());
    setBits(State::cmplt);
    bioHistSimple.add(bioOpComplete, this, 0, 0, 0, 0);
  }
  // Called after the lock is released, since the watch thread takes the same lock in checkIo.
  SimpleWatchThread::getRef()->wakeUp();
}

// Spreads the bounce buffer over the chunk's segments in order. With numDone = 6000 and two
// segments of 4096 bytes, the first gets 4096 and the second 1904. An orphan's segments are left
// alone.
void IOParamSimple::scatterTempBuffer() {
  PendingIOSimple* p = getPio();
  if (!tempBuffer || !p || isOrphan()) return;
  // Callers must set numDone first, as it limits the copy.
  unsigned left = numDone;
  unsigned char const* from = tempBuffer;
  for (unsigned i = 0; i < p->getSegCount() && left > 0; ++i) {
    BufferTypes::MemSegment* seg = p->getSeg(i);
    unsigned n = seg->getSize() < left ? seg->getSize() : left;
    if (n) memcpy(seg->base, from, n);
    from += n;
    left -= n;
  }
}

// A non-zero tempSize marks a buffer from the pool, which goes back there; zero means a plain
// array or null, which delete[] accepts.
void IOParamSimple::freeTempBuffer() {
  if (tempSize)
    bouncePool().give(tempBuffer, tempSize);
  else
    delete[] tempBuffer;
  tempBuffer = nullptr;
  tempSize = 0;
}

// Takes ownership of p, which must come from new[] because tempSize stays 0. The segment array is
// cleared so that the job has one target only.
void IOParamSimple::setTempBuffer(unsigned char* p) {
  freeTempBuffer();
  tempBuffer = p;
  aio.buffer = p;
  aio.iov = nullptr;
  aio.iovCount = 0;
}

// Returns null when no memory could be had; the record then has no buffer, so the caller must
// check before queueing the job.
unsigned char* IOParamSimple::usePooledTempBuffer(unsigned size) {
  freeTempBuffer();
  unsigned capacity = 0;
  unsigned char* p = bouncePool().take(size, capacity);
  tempBuffer = p;
  tempSize = p ? capacity : 0;
  aio.buffer = p;
  aio.iov = nullptr;
  aio.iovCount = 0;
  return p;
}

// Points the job straight at the chunk's memory. The array lives in the record because the job
// keeps only a pointer to it, so it must not be rebuilt while the job runs.
void IOParamSimple::setSegments(BufferTypes::SegVec const& segs) {
  iovs.resize(segs.size());
  for (unsigned i = 0; i < segs.size(); ++i) {
    iovs[i].iov_base = segs[i].base;
    iovs[i].iov_len = segs[i].getSize();
  }
  aio.buffer = nullptr;
  aio.iov = iovs.data();
  aio.iovCount = static_cast<unsigned>(iovs.size());
}

// Returns true only when this call claimed the completion and ran checkIo.
bool IOParamSimple::deliverIfComplete() {
  if (!isPending()) return false;
  // Raised before the claim and lowered after checkIo, so the flag covers the whole delivery.
  delivering.store(true, std::memory_order_release);
  bool claimed = aio.claimComplete();
  if (claimed) checkIo();
  delivering.store(false, std::memory_order_release);
  return claimed;
}

// Completes the operation directly with n bytes, without reading the job's result. If it was
// handled before, only cmplt is added and nothing is counted twice.
void IOParamSimple::ioDone(unsigned n) {
  if (!requireIssued(__LINE__)) return;
  PendingIOSimple* p = getPio();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  setBits(State::cmplt);
  if (has(State::handled)) {
    bioHistSimple.add(bioOpIoDone, this, doneAlreadyHandled, p->nComplete(), 0, 0);
    SimpleWatchThread::notifySlotEvent();
    return;
  }
  // One job for all the chunk's segments (a bounce buffer or a vectored
  // call) completes the chunk I/O although only one operation arrived.
  bool bounced = tempBuffer != nullptr || aio.iov != nullptr;
  numDone = n;
  if (tempBuffer && op == bioOpRead) scatterTempBuffer();
  freeTempBuffer();
  // From here startTime holds the elapsed time, no longer a moment; the handled bit tells toString
  // which one it is.
  startTime = Clock::nowRelative() - startTime;
  p->arrivalOk(n);
  if (bounced || p->complete()) {
    bioHistSimple.add(bioOpIoDone, this, doneNotify, p->nComplete(), 0, 0);
    p->notify(true);
  } else {
    bioHistSimple.add(bioOpIoDone, this, doneHandled, p->nComplete(), 0, 0);
  }
  // Without wait the record is no longer pending, so deliverIfComplete passes over it.
  clearBits(State::wait);
  setBits(State::handled);
  SimpleWatchThread::notifySlotEvent();
}

// Fails the chunk at once: the pending I/O is notified without waiting for its other operations.
void IOParamSimple::ioError(unsigned err) {
  if (!requireIssued(__LINE__)) return;
  PendingIOSimple* p = getPio();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  startTime = Clock::nowRelative() - startTime;
  freeTempBuffer();
  p->arrivalErr(err);
  p->notify(true);
  clearBits(State::wait);
  setBits(State::handled | State::cmplt);
  bioHistSimple.add(bioOpIoError, this, doneNotify, p->nComplete(), 0, 0);
  SimpleWatchThread::notifySlotEvent();
}

void IOParamSimple::checkIo() {
  if (!requireIssued(__LINE__)) return;
  PendingIOSimple* p = getPio();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  setBits(State::wait);
  // ioDone or ioError got here first and has counted and notified, so only the asynchronous side
  // is marked as over.
  if (has(State::handled)) {
    bioHistSimple.add(bioOpCheckIo, this, doneAlreadyHandled, p->nComplete(), 0, 0);
    setBits(State::asyncDone);
    SimpleWatchThread::notifySlotEvent();
    return;
  }
  startTime = Clock::nowRelative() - startTime;
  numDone = static_cast<unsigned>(aio.result);
  // Zero bytes count as a failure and are reported with the job's error.
  bool ok = numDone != 0;
  // A debugging knob that fails one successful operation, then clears itself so that later ones
  // pass.
  if (ok && bufferIoPerf.on(bioPerfFailReadAsync)) {
    bufferIoPerf.clearBit(bioPerfFailReadAsync);
    ok = false;
  }
  if (ok)
    p->arrivalOk(numDone);
  else
    p->arrivalErr(static_cast<unsigned>(aio.error));
  // Must be worked out before freeTempBuffer, which clears the pointer it tests.
  bool bounced = tempBuffer != nullptr || aio.iov != nullptr;
  // The data has to reach the segments before the notification below, after which the chunk may be
  // used.
  if (tempBuffer && ok && op == bioOpRead) scatterTempBuffer();
  freeTempBuffer();
  bool orphaned = isOrphan();
  if (bufferIoDebug.on(bioDbgChunkOp) && !orphaned) {
    BufferedIOSimple const* o = getOwner();
    IntBufferTypes::IntChunk* c = p->getChunk();
    debugMsg("idDone(%s),%dof%d==>%s,%lldus\n", o && c ? o->toString(*c).get() : "-", p->nComplete(), p->nOps(),
             ok ? "ok" : "fail", startTime);
  }
  // An orphan has nobody to notify, yet it still gets its final bits below so that it can be
  // recycled.
  if ((bounced || p->complete()) && !orphaned) {
    bioHistSimple.add(bioOpCheckIo, this, doneNotify, p->nComplete(), 0, 0);
    p->notify(false);
  } else {
    bioHistSimple.add(bioOpCheckIo, this, doneHandled, p->nComplete(), 0, 0);
  }
  setBits(State::asyncDone | State::handled);
  SimpleWatchThread::notifySlotEvent();
}

// Reads the state without the lock. True between set and the handling of the completion: inUse,
// issued and wait are all present, handled and asyncDone both absent.
bool IOParamSimple::isPending() const {
  if (!getPio()) return false;
  uint32_t s = getState();
  uint32_t need = State::inUse | State::issued | State::wait;
  return (s & need) == need && (s & (State::handled | State::asyncDone)) == 0;
}

// Besides answering, resets a record that has finished. One that is borrowed but not set up has no
// pending I/O to lock and gives false.
bool IOParamSimple::recyclable() {
  PendingIOSimple* p = getPio();
  if (!p) return getState() == 0;
  // The lock belongs to the pending I/O, not the record, so it stays valid when resetLocked drops
  // the record's pointer.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  if (State(getState()).done()) resetLocked();
  return getState() == 0;
}

// Does nothing to a record that is already free; one still in use is reported and left unchanged.
void IOParamSimple::reset() {
  if (!recyclable()) bioBkpt(__FILE__, __LINE__);
}

// The caller holds the pending I/O's lock.
void IOParamSimple::resetLocked() {
  bioHistSimple.add(bioOpResetIop, this, static_cast<unsigned>(Clock::nowRelative() - startTime), 0, 0, 0);
  numDone = 0;
  state.store(0, std::memory_order_release);
  startTime = 0;
  op = bioOpUnk;
  freeTempBuffer();
  aio.iov = nullptr;
  aio.iovCount = 0;
  // The descriptor outlasts the completion and is released only here, unlike the bounce buffer.
  if (aio.obuf) {
    obufFree(aio.obuf);
    aio.obuf = nullptr;
  }
  // Cleared last: setInUse refuses a record with a pending I/O, so nobody can borrow it while its
  // fields are still being reset.
  pio.store(nullptr, std::memory_order_release);
}

// Undoes setInUse for a record that set was not called on; any other state is reported and kept.
void IOParamSimple::cancelUse() {
  if (getPio() || getState() != State::inUse) {
    bioBkpt(__FILE__, __LINE__);
    return;
  }
  state.store(0, std::memory_order_release);
}

// Frees an orphan once its job is over. False means it is no orphan or is still busy, so the
// caller can try again later. On success kept receives the pending I/O it was attached to, or null
// when there was none.
bool IOParamSimple::reclaimOrphan(PendingIOSimple** kept) {
  *kept = nullptr;
  if (!isOrphan()) return false;
  // Read before recyclable, which clears the record's pointer when it resets.
  PendingIOSimple* p = getPio();
  if (p) {
    if (!recyclable()) return false;
    *kept = p;
  } else if (getState() != 0) {
    // Borrowed but never set up.
    state.store(0, std::memory_order_release);
  }
  // Dropped only after the reset, so a late completion still finds the mark and leaves the chunk
  // alone.
  orphan.store(false, std::memory_order_release);
  return true;
}

AutoPtr<char> IOParamSimple::toString() const {
  uint32_t s = getState();
  FormatStr t("iop@%p,pio=%p,n=%d,%s,%s,aio={off=%lld}", static_cast<void const*>(this),
              static_cast<void*>(getPio()), static_cast<int>(numDone), State(s).toString().get(),
              BioHistSimple::getName(op), static_cast<long long>(aio.offset));
  // A handled record already stores its duration, one in use stores its start, and a free one has
  // no age to print.
  long long age = 0;
  if (s & State::handled)
    age = startTime;
  else if (s & State::inUse)
    age = Clock::nowRelative() - startTime;
  if (age != 0) t.format(",age=%s", BufferTypes::timeString(age).get());
  return t;
}
