// Cached chunk records, deferred writes and the names of the engine's
// enumerations.
#include "bufferio/intbuffertypes.h"

#include <new>

#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/clock.h"
#include "foundation/enummap.h"
#include "foundation/messages.h"

namespace {

// The array reference lets the compiler deduce N, so a table can gain entries without a count
// being kept beside it. A value missing from the table maps to null and yields the fallback, so
// callers can print the result unchecked.
template <class E, int N>
char const* intNameOf(EnumPair<E> const (&table)[N], E value, char const* fallback) {
  char const* name = EnumMap<E>(table, N).mapValue(value);
  return name ? name : fallback;
}

EnumPair<IntBufferTypes::JoinOp> const kJoinNames[] = {{"dstRight", IntBufferTypes::dstRight},
                                                        {"dstLeft", IntBufferTypes::dstLeft}};
EnumPair<IntBufferTypes::CopyType> const kCopyNames[] = {{"byRef", IntBufferTypes::byRef},
                                                          {"byValue", IntBufferTypes::byValue}};
EnumPair<IntBufferTypes::PendingIoOp> const kPioNames[] = {{"read", IntBufferTypes::ioRead},
                                                            {"write", IntBufferTypes::ioWrite}};

// Names of the state values 0..15, indexed by value.
char const* const kStateNames[16] = {
    "clean",      "dirty",      "purgable",      "dirty,Purgable",      "pend",      "pend,dirty",
    "pend,purgable", "pend,dirty,purgable", "hole,clean", "hole,dirty", "hole,purgable", "hole,dirty,Purgable",
    "hole,pend",  "hole,pend,dirty", "hole,pend,purgable", "hole,pend,dirty,purgable"};

}  // namespace

char const* IntBufferTypes::getName(JoinOp op) { return intNameOf(kJoinNames, op, "dst?"); }
char const* IntBufferTypes::getName(CopyType t) { return intNameOf(kCopyNames, t, "copyBy?"); }
char const* IntBufferTypes::getName(PendingIoOp op) { return intNameOf(kPioNames, op, "?op"); }
// The index is a sum of flag bits: 5 is pend (4) plus dirty (1) and gives "pend,dirty". Values of
// 16 and up have no entry and must not reach the table.
char const* IntBufferTypes::getName(ChunkState s) { return s < 16 ? kStateNames[s] : "?state"; }

uint64_t IntBufferTypes::getSize(FixedMinVector<DiskSegment, 2u> const& segs) {
  uint64_t n = 0;
  for (unsigned i = 0; i < segs.size(); ++i) n += segs[i].size;
  return n;
}

// ---- IntChunk -------------------------------------------------------------------

IntBufferTypes::IntChunk::IntChunk()
    : state(IntBufferTypes::free),
      ioStart(0),
      ioEnd(0),
      age(0),
      pendIo(nullptr),
      addrLink(*this),
      ageLink(*this),
      version(0),
      pendVersion(0),
      replayWrites("IntChunk::replayWrites", 0) {}

IntBufferTypes::IntChunk::~IntChunk() { deleteReplayWrites(); }

// Each call on a chunk that is not a hole raises version, even when it is already dirty;
// clearDirty() relies on this to notice a change made after setPending(). For a hole the count
// waits until clearHole().
void IntBufferTypes::IntChunk::setDirty() {
  if (isnt(dirty)) {
    // Neither a free chunk nor one that requests still wait on may turn dirty; addRequest() checks
    // the same rule from its side.
    if (is(IntBufferTypes::free) || hasNotifyPending()) BIO_BKPT();
    set(dirty);
  }
  if (isnt(hole)) ++version;
}

// Drops the dirty flag only if nothing changed since setPending(). With version 4 at setPending()
// and a setDirty() during the I/O, version is 5 and pendVersion 4, so the result is false and the
// chunk stays dirty.
bool IntBufferTypes::IntChunk::clearDirty() {
  // An empty chunk has no bytes left to write, so a version difference must not keep it dirty.
  if (pendVersion != version && getSize() == 0) pendVersion = version;
  if (pendVersion != version) return false;
  clear(dirty);
  return true;
}

void IntBufferTypes::IntChunk::setPending() {
  // Records which version the I/O covers; clearDirty() and clearPending() compare against it.
  pendVersion = version;
  set(pend);
}

void IntBufferTypes::IntChunk::clearPending() {
  if (is(IntBufferTypes::free)) BIO_BKPT();
  // A clean chunk whose version moved on during the I/O would mean a change that no flag records
  // any more.
  if (isnt(dirty) && pendVersion != version) BIO_BKPT();
  clear(pend);
}

void IntBufferTypes::IntChunk::clearHole() {
  clear(hole);
  // Makes up for the increment setDirty() skipped while this was a hole. However many such calls
  // came, one step is enough to make version differ from pendVersion.
  if (is(dirty)) ++version;
}

// Without statistics the times of a chunk's read serve only the cache
// trace, which tells how long it took: the clock is read for it alone.
void IntBufferTypes::IntChunk::setIoStart(ReqestStats* stats) {
  ioStart = stats ? stats->startRequest() : bufferIoDebug.on(bioDbgCache1) ? Clock::nowRelative() : 0;
}

void IntBufferTypes::IntChunk::setIoEnd(ReqestStats* stats) {
  // Zero means no end time yet, so the first time recorded stays until reset() or renewPending()
  // clears it.
  if (ioEnd.load(std::memory_order_relaxed) != 0) return;
  if (!stats && !bufferIoDebug.on(bioDbgCache1)) return;
  ioEnd.store(stats ? stats->endRequest(ioStart) : Clock::nowRelative(), std::memory_order_relaxed);
}

// Only a clean, pending chunk takes requests, and only those that refer to its segment. Slots
// emptied by removeRequest() are reused before the list grows.
void IntBufferTypes::IntChunk::addRequest(PendingReq& req) {
  if (isnt(pend) || is(dirty) || is(IntBufferTypes::free) || !req.references(seg)) BIO_BKPT();
  for (unsigned i = 0; i < notifyList.size(); ++i) {
    if (notifyList[i] == nullptr) {
      notifyList[i] = &req;
      return;
    }
  }
  notifyList.push_back(&req);
}

// Empties the slot instead of erasing it, because notify() may be walking the list. With [A, B], A
// removing itself leaves [null, B] and B is still reached at index 1; erasing would move B to
// index 0 and skip it. The list is reset once no request is left.
void IntBufferTypes::IntChunk::removeRequest(PendingReq& req) {
  bool any = false;
  for (unsigned i = 0; i < notifyList.size(); ++i) {
    if (notifyList[i] == &req) notifyList[i] = nullptr;
    if (notifyList[i] != nullptr) any = true;
  }
  if (!any) notifyList.reset();
}

bool IntBufferTypes::IntChunk::isListed(PendingReq& req) const {
  for (unsigned i = 0; i < notifyList.size(); ++i)
    if (notifyList[i] == &req) return true;
  return false;
}

void IntBufferTypes::IntChunk::notify(int error, unsigned long long value) {
  // A request removes itself while it is told, so the size is read anew.
  for (unsigned i = 0; i < notifyList.size(); ++i) {
    PendingReq* req = notifyList[i];
    if (req) req->notify(ReqDoneInfo(error, this, value));
  }
}

// The chunk must be pending. A record still queued when the chunk is destroyed is deleted with it;
// one taken by getNextReplayWrite() is no longer the chunk's to delete.
void IntBufferTypes::IntChunk::addReplayWrite(ReplayWrite* rw) {
  if (is(IntBufferTypes::free) || isnt(pend)) BIO_BKPT();
  replayWrites.append(rw->getNode());
}

IntBufferTypes::ReplayWrite* IntBufferTypes::IntChunk::getNextReplayWrite() { return replayWrites.popClient(); }

void IntBufferTypes::IntChunk::deleteReplayWrites() {
  while (ReplayWrite* rw = replayWrites.popClient()) delete rw;
}

void IntBufferTypes::IntChunk::validateOwner() const {
  if (!isOwner()) BIO_BKPT();
}

// Returns null when the pool has no memory. The object is built in pool storage, so it must go
// back through free() with the same pool, never through delete.
IntBufferTypes::IntChunk* IntBufferTypes::IntChunk::create(MemPoolAlloc& pool) {
  unsigned char* mem = pool.alloc(sizeof(IntChunk));
  if (!mem) return nullptr;
  return new (mem) IntChunk();
}

// The destructor runs by hand because the pool only takes back raw bytes. The chunk must not be
// touched afterwards.
void IntBufferTypes::IntChunk::free(MemPoolAlloc& pool) {
  this->~IntChunk();
  pool.free(reinterpret_cast<unsigned char*>(this), sizeof(IntChunk));
}

void IntBufferTypes::IntChunk::reset() {
  Chunk::reset();
  ioStart = 0;
  ioEnd.store(0, std::memory_order_relaxed);
  age = 0;
  // Must come before the state and the list are cleared, since resetError() prints both.
  if (is(pend) || hasNotifyPending()) resetError();
  state = IntBufferTypes::free;
  notifyList.reset();
}

// Turns the chunk directly into a pending one over the caller's memory, without passing through
// the free state. Requests still listed are logged and dropped, not notified.
void IntBufferTypes::IntChunk::renewPending(uint64_t offset, MemSegment const& mem) {
  if (is(pend) || hasNotifyPending()) resetError();
  buffer.unsetOwner();
  ioStart = 0;
  ioEnd.store(0, std::memory_order_relaxed);
  age = 0;
  notifyList.reset();
  ops.reset();
  // Assigning the state wipes every old flag, so this has to precede setPending(), whose pend flag
  // it would otherwise erase.
  state = IntBufferTypes::clean;
  // The caller's memory is never empty.
  buffer.set(mem, true);
  seg.offset = offset;
  seg.size = mem.size;
  setPending();
}

// Only logs; the caller goes on with its reset. Empty slots are printed as nil so that the indexes
// match the list.
void IntBufferTypes::IntChunk::resetError() const {
  debugMsg("IntChunk::reset: pending=%c,notify=%d%s\n", is(pend) ? 't' : 'f', static_cast<int>(notifyList.size()),
           pendIo ? ",pio" : "");
  for (unsigned i = 0; i < notifyList.size(); ++i) {
    if (notifyList[i]) {
      AutoPtr<char> text = notifyList[i]->toString();
      debugMsg("notify[%d]=%s", static_cast<int>(i), text.get());
    } else {
      debugMsg("notify[%d]=nil", static_cast<int>(i));
    }
  }
  if (pendIo) {
    AutoPtr<char> text = pendIo->toString();
    debugMsg("pio=%s", text.get());
  }
}

AutoPtr<char> IntBufferTypes::IntChunk::toString(long long now, unsigned blockSize) const {
  AutoPtr<char> base = Chunk::toString(blockSize);
  FormatStr text("%s,%s,age=", base.get(), getName(state));
  // Validation output leaves the age out, as it would differ with the clock from run to run.
  if (bufferIoDebug.on(bioDbgValidate)) {
    text.cat("<suppressed>");
  } else {
    // The age field holds a point in time, not a duration: with now 500 and age 200 the text shows
    // 300.
    AutoPtr<char> t = timeString(now - age);
    text.cat(t.get());
  }
  if (pendIo) {
    AutoPtr<char> t = pendIo->toString();
    text.format(",%s", t.get());
  }
  if (notifyList.size()) {
    // The bracketed number counts slots, including empty ones that the loop skips: [A, null, B]
    // prints as notify[3]=A,B.
    text.format(",notify[%d]=", static_cast<int>(notifyList.size()));
    bool first = true;
    for (unsigned i = 0; i < notifyList.size(); ++i) {
      if (!notifyList[i]) continue;
      AutoPtr<char> t = notifyList[i]->toString();
      text.format("%s%s", first ? "" : ",", t.get());
      first = false;
    }
  }
  return text.releaseString();
}

// ---- ReplayWrite --------------------------------------------------------------------

IntBufferTypes::ReplayWrite::ReplayWrite(Chunk* c, CopyType type, bool isDirty, LogReference op)
    : node(*this), chunk(c), copyType(type), dirty(isDirty), writeOp(op) {}

// The record owns its chunk whatever the copy type, so the chunk passed to the constructor must
// not be deleted elsewhere.
IntBufferTypes::ReplayWrite::~ReplayWrite() {
  delete chunk;
  chunk = nullptr;
}

AutoPtr<char> IntBufferTypes::ReplayWrite::toString() const {
  AutoPtr<char> c = chunk ? chunk->toString(0) : AutoPtr<char>(FormatStr("nil"));
  return FormatStr("%s,%s,%s", c.get(), getName(copyType), dirty ? "dirty" : "clean");
}
