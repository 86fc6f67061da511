// The simple back end's operation records: the pool's job record, the
// record that carries one chunk I/O to a worker and back, and the history
// hook its state changes call.
#include <cstring>

#include "bufferio/bufferioknobs.h"
#include "bufferio/rwbuffersimple.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

BioHistSimple bioHistSimple;

namespace {

struct OpName {
  BioOpSimple op;
  char const* name;
};
OpName const kOpNames[] = {
    {bioOpUnk, "unk"},         {bioOpReadStart, "readStart"}, {bioOpRead, "read"},
    {bioOpWriteStart, "writeStart"}, {bioOpWrite, "write"},   {bioOpIoDone, "ioDone"},
    {bioOpIoAvoided, "ioAvoided"},   {bioOpIoError, "ioError"}, {bioOpCheckIo, "checkIo"},
    {bioOpResetIop, "resetIop"}, {bioOpComplete, "complete"},
};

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
      s.reformat("%s,op=%s,%p,%x,%x,%x", BufferTypes::timeString(time).get(), getName(op), object, a, b, c);
      break;
  }
  if (s.size() > 255) return FormatStr("%.255s", s.get());
  return s;
}

// ---- SimpleIOStruct -----------------------------------------------------------------------------

SimpleIOStruct::SimpleIOStruct()
    : op(opRead), error(0), offset(0), numBytes(0), buffer(nullptr), obuf(nullptr), result(0), bio(nullptr) {}

SimpleIOStruct::~SimpleIOStruct() {}

bool SimpleIOStruct::isSameHandle(AsyncIOStruct* other) {
  SimpleIOStruct* o = dynamic_cast<SimpleIOStruct*>(other);
  return o && AsyncIOStruct::isSameHandle(other) && o->bio == bio;
}

// ---- IOParamSimple ------------------------------------------------------------------------------

IOParamSimple::IOParamSimple()
    : owner(nullptr), pio(nullptr), numDone(0), node(*this), state(0), startTime(0), op(bioOpUnk),
      tempBuffer(nullptr), orphan(false) {}

// Records live as long as the watch thread; one that still holds a bounce
// buffer at its end no longer has a job that could use it.
IOParamSimple::~IOParamSimple() { freeTempBuffer(); }

void IOParamSimple::bioBkpt(char const*, int line) { BufferTypes::bioBkpt("rwbuffersimple", static_cast<unsigned>(line)); }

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

bool IOParamSimple::requireIssued(int line) const {
  if (getPio() && has(kIssuedBits)) return true;
  bioBkpt(__FILE__, line);
  return false;
}

void IOParamSimple::setInUse() {
  if (getState() != 0 || getPio()) {
    bioBkpt(__FILE__, __LINE__);
    return;
  }
  startTime = Clock::nowRelative();
  state.store(State::inUse, std::memory_order_release);
}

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
  aio.clearComplete();
  op = o;
  pio.store(p, std::memory_order_release);
  setBits(State::issued | State::wait);
  bioHistSimple.add(o, this, 0, numBytes, static_cast<unsigned>(offset), tag);
}

void IOParamSimple::setComplete() {
  if (!requireIssued(__LINE__)) return;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*getPio()->getLok());
    setBits(State::cmplt);
    bioHistSimple.add(bioOpComplete, this, 0, 0, 0, 0);
  }
  SimpleWatchThread::getRef()->wakeUp();
}

void IOParamSimple::scatterTempBuffer() {
  PendingIOSimple* p = getPio();
  if (!tempBuffer || !p || isOrphan()) return;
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

void IOParamSimple::freeTempBuffer() {
  delete[] tempBuffer;
  tempBuffer = nullptr;
}

void IOParamSimple::setTempBuffer(unsigned char* p) {
  freeTempBuffer();
  tempBuffer = p;
  aio.buffer = p;
}

void IOParamSimple::ioDone(unsigned n) {
  if (!requireIssued(__LINE__)) return;
  PendingIOSimple* p = getPio();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  setBits(State::cmplt);
  if (has(State::handled)) {
    bioHistSimple.add(bioOpIoDone, this, doneAlreadyHandled, p->nComplete(), 0, 0);
    return;
  }
  bool bounced = tempBuffer != nullptr;
  numDone = n;
  if (bounced && op == bioOpRead) scatterTempBuffer();
  freeTempBuffer();
  startTime = Clock::nowRelative() - startTime;
  p->arrivalOk(n);
  if (bounced || p->complete()) {
    bioHistSimple.add(bioOpIoDone, this, doneNotify, p->nComplete(), 0, 0);
    p->notify(true);
  } else {
    bioHistSimple.add(bioOpIoDone, this, doneHandled, p->nComplete(), 0, 0);
  }
  clearBits(State::wait);
  setBits(State::handled);
}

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
}

void IOParamSimple::checkIo() {
  if (!requireIssued(__LINE__)) return;
  PendingIOSimple* p = getPio();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  setBits(State::wait);
  if (has(State::handled)) {
    bioHistSimple.add(bioOpCheckIo, this, doneAlreadyHandled, p->nComplete(), 0, 0);
    setBits(State::asyncDone);
    return;
  }
  startTime = Clock::nowRelative() - startTime;
  numDone = static_cast<unsigned>(aio.result);
  bool ok = numDone != 0;
  if (ok && bufferIoPerf.on(bioPerfFailReadAsync)) {
    bufferIoPerf.clearBit(bioPerfFailReadAsync);
    ok = false;
  }
  if (ok)
    p->arrivalOk(numDone);
  else
    p->arrivalErr(static_cast<unsigned>(aio.error));
  bool bounced = tempBuffer != nullptr;
  if (bounced && ok && op == bioOpRead) scatterTempBuffer();
  freeTempBuffer();
  bool orphaned = isOrphan();
  if (bufferIoDebug.on(bioDbgChunkOp) && !orphaned) {
    BufferedIOSimple const* o = getOwner();
    IntBufferTypes::IntChunk* c = p->getChunk();
    debugMsg("idDone(%s),%dof%d==>%s,%lldus\n", o && c ? o->toString(*c).get() : "-", p->nComplete(), p->nOps(),
             ok ? "ok" : "fail", startTime);
  }
  if ((bounced || p->complete()) && !orphaned) {
    bioHistSimple.add(bioOpCheckIo, this, doneNotify, p->nComplete(), 0, 0);
    p->notify(false);
  } else {
    bioHistSimple.add(bioOpCheckIo, this, doneHandled, p->nComplete(), 0, 0);
  }
  setBits(State::asyncDone | State::handled);
}

bool IOParamSimple::isPending() const {
  if (!getPio()) return false;
  uint32_t s = getState();
  uint32_t need = State::inUse | State::issued | State::wait;
  return (s & need) == need && (s & (State::handled | State::asyncDone)) == 0;
}

bool IOParamSimple::recyclable() {
  PendingIOSimple* p = getPio();
  if (!p) return getState() == 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(*p->getLok());
  if (State(getState()).done()) resetLocked();
  return getState() == 0;
}

void IOParamSimple::reset() {
  if (!recyclable()) bioBkpt(__FILE__, __LINE__);
}

void IOParamSimple::resetLocked() {
  bioHistSimple.add(bioOpResetIop, this, static_cast<unsigned>(Clock::nowRelative() - startTime), 0, 0, 0);
  numDone = 0;
  state.store(0, std::memory_order_release);
  startTime = 0;
  op = bioOpUnk;
  freeTempBuffer();
  if (aio.obuf) {
    obufFree(aio.obuf);
    aio.obuf = nullptr;
  }
  pio.store(nullptr, std::memory_order_release);
}

void IOParamSimple::cancelUse() {
  if (getPio() || getState() != State::inUse) {
    bioBkpt(__FILE__, __LINE__);
    return;
  }
  state.store(0, std::memory_order_release);
}

bool IOParamSimple::reclaimOrphan(PendingIOSimple** kept) {
  *kept = nullptr;
  if (!isOrphan()) return false;
  PendingIOSimple* p = getPio();
  if (p) {
    if (!recyclable()) return false;
    *kept = p;
  } else if (getState() != 0) {
    // Borrowed but never set up.
    state.store(0, std::memory_order_release);
  }
  orphan.store(false, std::memory_order_release);
  return true;
}

AutoPtr<char> IOParamSimple::toString() const {
  uint32_t s = getState();
  FormatStr t("iop@%p,pio=%p,n=%d,%s,%s,aio={off=%lld}", static_cast<void const*>(this),
              static_cast<void*>(getPio()), static_cast<int>(numDone), State(s).toString().get(),
              BioHistSimple::getName(op), static_cast<long long>(aio.offset));
  long long age = 0;
  if (s & State::handled)
    age = startTime;
  else if (s & State::inUse)
    age = Clock::nowRelative() - startTime;
  if (age != 0) t.format(",age=%s", BufferTypes::timeString(age).get());
  return t;
}
