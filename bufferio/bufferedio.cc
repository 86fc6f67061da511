// The buffered file object as a whole: the knobs of the layer, class-wide
// state, construction, open and close, reference counting, cache settings
// and diagnostic texts.
#include "bufferio/bufferedio.h"

#include <cerrno>

#include <cstdint>
#include <cstring>
#include <new>

#include "bufferio/biorecords.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/diagnostics.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "foundation/thread.h"

// ---- Knobs, registered in this order when the library loads ---------------------

DebuggerOn bufferIoFilter("bufferIoFilter", 0, DebuggerTypes::Init());
DebuggerOn bufferIoDebug("bufferIoDebug", 31, "flush", "obuf", "error", "open", "close", "osread", "read",
                         "oswrite", "write", "cache1", "cache2", "ophistory", "background", "state",
                         "request segments", "chunkop", "obufaddr", "obufop", "list0", "list1", "list2", "list3",
                         "refcount", "relatch", "check overlap", "stack trace", "logging enabled",
                         "validate debug", "registry", "flatten", "op times");
DebuggerOn bufferIoPerf("bufferIoPerf", 25, "fastMqxMemcpy", "validate pos", "flushPerf", "readPerf", "writePerf",
                        "osReadPerf", "osWritePerf", "delivery", "ls read rate", "ss read rate", "ns read rate",
                        "ls write rate", "ss write rate", "ns write rate", "fail read sync", "fail read async",
                        "fail write sync", "fail write async", "join as obuf", "nostripe reads w/ obuf",
                        "tag obufs", "mqx ptr emu", "rmw dump", "wait sync flush", "no wait sync flush");
DebuggerOn bufferIoLookAhead("bufferIoLookAhead", 1, DebuggerTypes::Init());
DebuggerOn bufferIoCacheMult("bufferIoCacheMult", 6, DebuggerTypes::Init());
DebuggerOn bufferIoResvAbsorb("bufferIoResvAbsorb", 0, DebuggerTypes::Init());
DebuggerOn bufferIoMaxStall("bufferIoMaxStall", 0, DebuggerTypes::Init());
DebuggerOn bufferIoMinThrashSz("bufferIoMinThrashSz", 6291456, DebuggerTypes::Init());
DebuggerOn bufferIoMaxCharacteriz("bufferIoMaxCharacteriz", 64, DebuggerTypes::Init());
DebuggerOn bufferIoFragAccnt("bufferIoFragAccnt", 0, DebuggerTypes::Init());
DebuggerOn bufferIoMinAsync("bufferIoMinAsync", 1000, DebuggerTypes::Init());

namespace {
// The registry may be made by a back end's static initialiser before the
// knobs above exist; it hooks its callback to them once they do.
struct KnobsReady {
  KnobsReady() { BufferedIORegistry::knobsReady(); }
} const g_knobsReady;
}  // namespace

// ---- Class-wide state ----------------------------------------------------------------

namespace {

// The shared zero descriptors live for the whole process (never destroyed,
// so no descriptor goes back to a pool during static destruction).
BufferTypes::ObufAllocInfo* makeZeroInfos() {
  BufferTypes::ObufAllocInfo* infos = new BufferTypes::ObufAllocInfo[BufferedIO::kZeroSources];
  for (unsigned i = 0; i < BufferedIO::kZeroSources; ++i) {
    char name[BufferTypes::ObufAllocInfo::kNameSize];
    snprintf(name, sizeof name, "BIO:zero(%d)", static_cast<int>(i));
    infos[i].setName(name);
  }
  return infos;
}

char const* modeName(BasicIOTypes::Mode m) {
  static char const* const kNames[] = {"cr", "rw", "ro"};
  return static_cast<unsigned>(m) < 3 ? kNames[m] : "?mode";
}

// The last element of a path ("" for none); trailing separators are skipped.
void lastElement(char const* path, char (&out)[BufferTypes::ObufAllocInfo::kNameSize]) {
  out[0] = '\0';
  if (!path) return;
  size_t end = strlen(path);
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  size_t n = end - start;
  if (n >= sizeof out) n = sizeof out - 1;
  memcpy(out, path + start, n);
  out[n] = '\0';
}

}  // namespace

BufferTypes::ObufAllocInfo* const BufferedIO::s_zeroObuf = makeZeroInfos();
VexmarPosix::JMutex BufferedIO::s_mutex;
std::atomic<unsigned> BufferedIO::s_lookAhead{1};
std::atomic<unsigned> BufferedIO::s_cacheMult{6};
std::atomic<int> BufferedIO::s_resvAbsorb{0};
std::atomic<int> BufferedIO::s_minThrashSz{6291456};
MsgClamp BufferedIO::bioLatchClamp;

// ---- Construction -----------------------------------------------------------------------

BufferedIO::BufferedIO(BufferedIORegistry& reg, BioInstance instance, CachePolicy policy)
    : maxDirtySize(0),
      maxCacheSize(0),
      cacheBlocks(0),
      blockSize(kDefaultBlockSize),
      fragSize(kDefaultFragSize),
      maxSegs(0),
      maxDirtyAge(kDefaultMaxDirtyAge),
      cachePolicy(policy),
      latchMessages(true),
      chunkPool(nullptr),
      ageList("BufferedIO::ageList", 0),
      freeChunks("BufferedIO::freeChunk", 0),
      ioNode(*this),
      refCount(1),
      instanceId(instance),
      fileVersion(0),
      opTime(0),
      sourceId(kNoSource),
      sourceLatched(false),
      sizeAdvice(BasicIOTypes::noStripe),
      prioAdvice(BasicIOTypes::prNone),
      cacheFillAdvice(BasicIOTypes::allowCacheFill),
      pathId(0),
      readFrag(false),
      readL2R(false),
      writeL2R(false),
      maxStall(kDefaultMaxStall),
      defaultMaxStall(kDefaultMaxStall),
      overlapSem(0),
      fillWhileUnpurged(true),
      lastWriteEnd(-1),
      rmwCount(0),
      writtenEnd(0),
      registry(reg),
      stats(reg.getEmptyStats()),
      fileSize(0),
      osFd(-1),
      ioSet(nullptr),
      mode(BasicIOTypes::ro),
      addrList("BufferedIO::addrList", 0) {
  // The pool record sits at the start of its own arena; the rest of the
  // arena is its first block, further blocks come from the heap.
  chunkPool = new (chunkArena) MemPoolAlloc(chunkArena, kChunkArenaSize, kChunkArenaSize);
  reset(true);
  registry.countIn();
}

BufferedIO::~BufferedIO() {
  reset(true);
  // An object is destroyed drained; records still listed are returned too.
  while (IntChunk* c = addrList.getHeadClient()) {
    addrList.isolate(c->addrNode());
    ageList.isolate(c->ageNode());
    c->free(*chunkPool);
  }
  while (IntChunk* c = ageList.popClient()) c->free(*chunkPool);
  while (IntChunk* c = freeChunks.popClient()) c->free(*chunkPool);
  chunkPool->~MemPoolAlloc();
  registry.countOut();
}

void BufferedIO::reset(bool fromConstructor) {
  if (!fromConstructor) osReset();
  allocInfo.reset();
  cacheBlocks = s_cacheMult.load(std::memory_order_relaxed);
  latchMessages = true;
  setBlockSize(kDefaultBlockSize, kDefaultFragSize);
  maxDirtyAge = kDefaultMaxDirtyAge;
  opTime = 0;
  sourceId = kNoSource;
  sourceLatched = readFrag = readL2R = writeL2R = false;
  streamBegun = false;
  mode = BasicIOTypes::ro;
  sizeAdvice = BasicIOTypes::noStripe;
  prioAdvice = BasicIOTypes::prNone;
  cacheFillAdvice = BasicIOTypes::allowCacheFill;
  osFd = -1;
  fileSize = 0;
  ioSet = nullptr;
  lookAhead.setRaw(s_lookAhead.load(std::memory_order_relaxed));
  settleLookAheadBytes();
  long long stall = bufferIoMaxStall.get();
  if (stall == 0) stall = defaultMaxStall;
  maxStall = stall < 2 ? 1 : stall;
  ioOps.reset();
  fileVersion = 0;
  lastWriteEnd = -1;
  rmwCount = 0;
  maxSegs = 0;
  writtenEnd = 0;
  fillWhileUnpurged = true;
  seqStart = 0;
  seqEnd = 0;
  lastNear = true;
  aheadEnd = 0;
  aheadCold = false;
  runStart = runEnd = runAsked = runFilled = 0;
  fillStart = fillEnd = 0;
  runReads = 0;
  sparseReads = false;
  sparsePieceAt = ~uint64_t(0);
  pieceBehind = pieceUsed = skipPieceBehind = false;
  aloneEnd = ~uint64_t(0);
  ownEnd = ~uint64_t(0);
  heapFree(spareMem);
  spareMem = nullptr;
  spareSize = 0;
  // A reused object starts clean: a failed write of the file it held before
  // must neither hold back this file's write-behind nor be reported for it.
  writeHold = false;
  writeError.store(0);
  if (!addrList.empty() || !ageList.empty() || allocInfo.anyInitialized()) {
    if (bufferIoDebug.on(bioDbgError)) {
      AutoPtr<char> alloc = allocInfo.toString();
      debugMsg("BIO(#%d)::reset: ioset=%p,addr=%d,age=%d,sid=%d,alloc=%s\n", static_cast<int>(instanceId),
               static_cast<void*>(ioSet), static_cast<int>(addrList.size()), static_cast<int>(ageList.size()),
               static_cast<int>(sourceId), alloc.get());
    }
    BIO_BKPT();
  }
}

// ---- Open and close ----------------------------------------------------------------------

bool BufferedIO::open(char const* path, Mode m, SizeAdvice size, PrioAdvice prio) {
  return openCommon(false, path, OsPathId(), m, size, prio);
}

bool BufferedIO::open(OsPathId const& id, Mode m, SizeAdvice size, PrioAdvice prio) {
  return openCommon(true, nullptr, id, m, size, prio);
}

bool BufferedIO::openCommon(bool byId, char const* path, OsPathId const& id, Mode m, SizeAdvice size,
                            PrioAdvice prio) {
  Guard guard(lock);
  if (osFd != -1) return true;
  LogReference ref = byId ? logOpen(id, m, size) : logOpen(path, m, size);
  mode = m;
  sizeAdvice = size;
  prioAdvice = prio;
  bool ok = byId ? osOpen(id) : osOpen(path);
  if (ok) {
    AutoPtr<char> opened = osGetPath();
    char name[ObufAllocInfo::kNameSize];
    lastElement(opened.get(), name);
    allocInfo.setName(name);
    ++ioOps.opens;
    BasicIOTypes::Info info;
    if (osGetInfo(info)) fileVersion = info.version;
  }
  stats = registry.getStats(sizeAdvice);
  occupancy.reset();
  fileSize = ok ? osGetSize() : 0;
  if (byId) writtenEnd = fileSize;
  finish(ref, ok);
  return ok;
}

void BufferedIO::close() {
  lock.lock();
  closeLokd();
}

void BufferedIO::closeLokd() {
  LogReference ref = logClose();
  long long start = Clock::nowRelative();
  int changes = 0, passes = 1;
  uint32_t previous = static_cast<uint32_t>(occupancy.total) + 1;
  // A close that gives up with data unwritten says so once, after the file
  // is closed, in one line: when, and the cache's state then.
  bool abandoned = false;
  AutoPtr<char> abandonedAfter, abandonedState;
  while (occupancy.total != 0) {
    long long now = Clock::nowRelative();
    if (static_cast<uint32_t>(occupancy.total) != previous) {
      start = now;
      ++changes;
    } else if (osAbandonIO(start) || addrList.empty() || (peekWriteError() != 0 && occupancy.pendWrite == 0)) {
      // A write that failed again with nothing left in flight will not
      // succeed by waiting: the bytes are lost now, not after the stall limit.
      abandoned = true;
      abandonedAfter = timeString(now - start);
      abandonedState = toString(fullString);
      // The buffers themselves are shown only to whoever debugs the cache.
      if (bufferIoDebug.on(bioDbgError, bioDbgClose)) dumpState(3);
      break;
    } else {
      lock.unlock();
      waitMsec(1);
      lock.lock();
    }
    opTime = Clock::nowRelative();
    previous = static_cast<uint32_t>(occupancy.total);
    flushAndPurge(0, 0, opTime);
    ++passes;
  }
  osClose();
  int const lost = takeWriteError();
  if (abandoned || lost != 0) {
    // Files on a full disk close in floods: one limiter for them all.
    static MsgClamp closeClamp;
    AutoPtr<char> path = osGetPath();
    AutoPtr<char> shown = PathParser::masked(path.get() ? path.get() : "");
    FormatStr loss("%s%s%s", lost != 0 ? "written data lost: " : "", lost != 0 ? BasicFileIO::getErrorName(lost) : "",
                   abandoned && lost != 0 ? "; " : "");
    if (abandoned)
      closeClamp.error("BIO(#%d)::close(%s): %sclose abandoned @%s after %d changes, %d loops: %s\n",
                       static_cast<int>(instanceId), shown.get(), loss.get(), abandonedAfter.get(), changes, passes,
                       abandonedState.get());
    else
      closeClamp.error("BIO(#%d)::close(%s): %s\n", static_cast<int>(instanceId), shown.get(), loss.get());
  }
  bool reported = false;
  while (IntChunk* c = addrList.getHeadClient()) {
    if (c->isnt(hole)) {
      // Buffers a close gave up on are the loss said above, not orphans.
      if (bufferIoDebug.on(bioDbgError, bioDbgClose) || (c->is(pend) && !abandoned && lost == 0)) {
        if (!reported) {
          AutoPtr<char> text = toString(fullString);
          errorMsg("closeLokd: residual buffs: %s\n", text.get());
          reported = true;
        }
        AutoPtr<char> text = toString(*c);
        errorMsg("BIO(#%d)::close: orphan %s\n", static_cast<int>(instanceId), text.get());
      }
    }
    c->clear(pend);
    purge(*c);
    if (addrList.getHeadClient() == c) {
      // Still busy in the map's eyes (requests waiting): dropped all the
      // same, so that the walk ends.
      if (c->isnt(hole)) adjustOcc(-static_cast<long long>(c->getSize()), c->is(dirty));
      freeChunk(*c);
    }
  }
  if (bufferIoPerf.on(bioPerfRmw) && ioOps.os.writes != 0) {
    AutoPtr<char> opened = osGetPath();
    AutoPtr<char> path = PathParser::masked(opened.get() ? opened.get() : "");
    errorMsg("BIO(#%d,%s) read-modify-write: %lld/%d\n", static_cast<int>(instanceId), path.get(),
             static_cast<long long>(rmwCount), static_cast<int>(ioOps.os.writes));
  }
  finish(ref, true);
  reset(false);
  lock.unlock();
  registry.free(*this);
}

// ---- Reference counting ---------------------------------------------------------------------

int BufferedIO::preserve() {
  int c = ++refCount;
  if (c == 1) refCountError(1);
  if (bufferIoDebug.on(bioDbgRefCount)) {
    AutoPtr<char> stack = getStackTrace();
    debugMsg("BIO(#%d)::preserve:%d,%s\n", static_cast<int>(instanceId), c, stack.get());
  }
  return c;
}

int BufferedIO::release() {
  OsPathId id = pathId;
  BioInstance instance = instanceId;
  // Counted as releasing from before the decrement: another thread's last
  // release may close the object meanwhile, and the registry does not
  // destroy an idle object that a thread is still releasing.
  ++releasing;
  int c = --refCount;
  if (c < 0) {
    --releasing;
    refCountError(c);
    return 0;
  }
  if (c > 0 && bufferIoDebug.on(bioDbgRefCount)) {
    AutoPtr<char> stack = getStackTrace();
    debugMsg("BIO(#%d)::release:%d,%s\n", static_cast<int>(instance), c, stack.get());
  }
  if (c == 1) {
    bool closed = registry.releaseBio(*this, instance, id);
    --releasing;
    return closed ? 0 : c;
  }
  --releasing;
  if (c == 0) close();
  return c;
}

void BufferedIO::renew(BioInstance instance) {
  int c = ++refCount;
  if (c != 1) refCountError(c);
  instanceId = instance;
}

void BufferedIO::refCountError(int count) {
  // Reported, and the thread goes on: parking it for a debugger would hang
  // the caller for good.
  errorMsg("BIO(#%d): refcount=%d\n", static_cast<int>(instanceId), count);
  BIO_BKPT();
}

// ---- Cache settings -----------------------------------------------------------------------

// The sizes are 32-bit and compared as int by the flush and purge passes: a
// block count whose bytes would pass that is held at the largest that fits.
void BufferedIO::resetCacheSize() {
  uint32_t most = static_cast<uint32_t>(INT32_MAX / blockSize.get());
  if (cacheBlocks > most) cacheBlocks = most;
  maxCacheSize = maxDirtySize = cacheBlocks * blockSize.get();
  settleLookAheadBytes();
}

void BufferedIO::settleLookAheadBytes() { lookAheadBytes = lookAhead * maxCacheSize; }

void BufferedIO::setBlockSize(unsigned block, unsigned frag) {
  blockSize.set(block);
  fragSize.set(frag);
  resetCacheSize();
}

unsigned BufferedIO::addCacheBlock() {
  ++cacheBlocks;
  resetCacheSize();
  return cacheBlocks;
}

unsigned BufferedIO::getMinCacheBlocks() const { return bufferIoCacheMult.get(); }

unsigned BufferedIO::setCacheBlockCount(unsigned n) {
  if (n >= getMinCacheBlocks() || cacheBlocks < n) {
    cacheBlocks = n;
    resetCacheSize();
  }
  return cacheBlocks;
}

// The cache grows to twice the look-ahead plus the minimum, in one step (a
// caller's count may be huge). The look-ahead never exceeds what that cache
// holds, and its fraction keeps both parts within their 16 bits.
void BufferedIO::setLookAhead(unsigned n) {
  uint64_t want = 2ull * n + getMinCacheBlocks();
  if (want > cacheBlocks) {
    cacheBlocks = static_cast<uint32_t>(want < UINT32_MAX ? want : UINT32_MAX);
    resetCacheSize();
  }
  unsigned den = cacheBlocks;
  if (n > den / 2) n = den / 2;
  while (den > 0xFFFFu) {
    den >>= 1;
    n >>= 1;
  }
  lookAhead.set(n, den);
  settleLookAheadBytes();
}

bool BufferedIO::setLookAhead(unsigned num, unsigned den) {
  Fraction f(num, den);
  if (num >= den || f * maxCacheSize >= maxCacheSize) return false;
  if (static_cast<uint64_t>(maxCacheSize) > static_cast<uint64_t>(getMinCacheBlocks()) * blockSize.get())
    return false;
  lookAhead = f;
  settleLookAheadBytes();
  return true;
}

bool BufferedIO::setWriteL2R(bool on) {
  if (!on) {
    writeL2R = false;
    return true;
  }
  if (mode == BasicIOTypes::ro || osGetSize() > blockSize.get()) return false;
  writeL2R = true;
  return true;
}

void BufferedIO::setIoSet(IoSet& set) {
  // The writer's size is read under its own lock alone, and its reference
  // let go before this object's lock is taken: a thread holds at most one
  // file lock at a time here.
  bool haveWriter = false;
  uint64_t writerSize = 0;
  if (mode == BasicIOTypes::ro) {
    if (BufferedIO* writer = set.getWrite().forget()) {
      {
        Guard guard(writer->lock);
        writerSize = writer->fileSize;
      }
      haveWriter = true;
      writer->release();
    }
  }
  Guard guard(lock);
  ioSet = &set;
  if (haveWriter) fileSize = writerSize;
}

void BufferedIO::flushIfWriter(FlushType type) {
  if (isBlockOnMutex(type))
    lock.lock();
  else if (!lock.trylock())
    return;
  bool writer = osFd != -1 && mode != BasicIOTypes::ro;
  lock.unlock();
  if (writer) flush(type);
}

void BufferedIO::releaseLater(BufferedIO* other) {
  if (other) deferredReleases.push_back(other);
}

void BufferedIO::releaseDeferred() {
  FixedMinVector<BufferedIO*, 4u> drop;
  {
    Guard guard(lock);
    drop = deferredReleases;
    deferredReleases.reset();
  }
  for (unsigned i = 0; i < drop.size(); ++i) drop[i]->release();
}

long long BufferedIO::size() const {
  if (osFd != -1 && mode != BasicIOTypes::ro) return static_cast<long long>(fileSize);
  return static_cast<long long>(osGetSize());
}

BasicIOTypes::Info BufferedIO::getInfo() const {
  BasicIOTypes::Info info;
  osGetInfo(info);
  // The back ends report what the file system knows. Whether the file is
  // being written is known here: this object writes it, or another object
  // of this process has the same file open for writing.
  if (info.exists && !info.openForWrite)
    info.openForWrite = mode != BasicIOTypes::ro || (ioSet && ioSet->getWriterRef().get() != nullptr);
  return info;
}

// ---- Base behaviour of the virtual operations -----------------------------------------------

bool BufferedIO::osSetProtection(bool) { return false; }

bool BufferedIO::osGetProtection(bool& isProtected) const {
  isProtected = false;
  return true;
}

bool BufferedIO::osAbandonIO(long long start) { return Clock::nowRelative() - start > maxStall; }

bool BufferedIO::osValidateWriteFromSrc(OsFileRec*) { return false; }

bool BufferedIO::osWriteFrom(OsFileRec*, uint64_t, uint64_t, int) { return false; }

bool BufferedIO::osExportFd(ExportedFd&) { return false; }

long BufferedIO::osReadDirect(uint64_t, MemSegment const*, unsigned, int& error) {
  error = ENOTSUP;
  return -1;
}

bool BufferedIO::osReadAtHand(uint64_t, MemSegment const*, unsigned) { return false; }

bool BufferedIO::osHintReadAhead(uint64_t, uint64_t) { return true; }

bool BufferedIO::setProtection(bool on) { return osSetProtection(on); }

bool BufferedIO::getProtection(bool& isProtected) const { return osGetProtection(isProtected); }

BasicIOTypes::SizeAdvice BufferedIO::advise(SizeAdvice) { return sizeAdvice; }

void BufferedIO::addFragAccnt() {
  for (IntChunk* c = addrList.getHeadClient(); c; c = c->getNextAddr())
    if (vendrix_OBUF* ob = c->getObuf()) fragAcctManager.addObuf(ob);
}

// ---- Diagnostics -----------------------------------------------------------------------------

AutoPtr<char> BufferedIO::toString(StringTypes kind) const {
  AutoPtr<char> occ = occupancy.toString();
  if (kind == fullString)
    return FormatStr("BIO(#%d):fd=0x%lx,%s,sz=%lld,occ=%s,mult=%d,look=%d/%d,nchk=%d,sid=%d,ref=%d,maxsgc=%d",
                     static_cast<int>(instanceId), static_cast<unsigned long>(osFd), modeName(mode),
                     static_cast<long long>(fileSize), occ.get(), static_cast<int>(cacheBlocks),
                     static_cast<int>(lookAhead.getNumerator()), static_cast<int>(lookAhead.getDenominator()),
                     static_cast<int>(addrList.size()), static_cast<int>(sourceId), refCount.getCount(),
                     static_cast<int>(maxSegs));
  if (kind == cacheString) {
    if (bufferIoDebug.on(bioDbgCache2)) const_cast<BufferedIO*>(this)->checkLists();
    return FormatStr("occ=%s,mult=%d,look=%d/%d,nchk=%d", occ.get(), static_cast<int>(cacheBlocks),
                     static_cast<int>(lookAhead.getNumerator()), static_cast<int>(lookAhead.getDenominator()),
                     static_cast<int>(addrList.size()));
  }
  return FormatStr("BIO(#%d): ?", static_cast<int>(instanceId));
}

AutoPtr<char> BufferedIO::toString(IntChunk const& chunk) const { return chunk.toString(opTime, blockSize.get()); }

void BufferedIO::dumpState(DumpLevel level) {
  if (level < 2) return;
  AutoPtr<char> full = toString(fullString);
  infoMsg("    %s\n", full.get());
  if (level < 3) return;
  AutoPtr<char> occ = occupancy.toString();
  AutoPtr<char> pool = chunkPool->toString();
  infoMsg("      occ=%s,%s,{blk,frag}sz={%d,%d}\n", occ.get(), pool.get(), static_cast<int>(blockSize.get()),
          static_cast<int>(fragSize.get()));
  dumpLists(level);
}

void BufferedIO::showCacheDebug(char const* label) const {
  if (!bufferIoDebug.on(bioDbgCache2)) return;
  AutoPtr<char> text = toString(cacheString);
  debugMsg("BIO(#%d)::%s %s\n", static_cast<int>(instanceId), label, text.get());
}

AutoPtr<char> BufferedIO::simulateMqxWrite(IntChunk const& chunk, uint64_t end) {
  uint64_t b = blockSize.blockOf(chunk.getOffset());
  uint64_t o = blockSize.blockOffsetOf(chunk.getOffset());
  uint64_t l = blockSize.blockOf(static_cast<uint64_t>(lastWriteEnd));
  if (o < end && chunk.getEnd() != end && l != b && chunk.getSize() != blockSize.get()) {
    ++rmwCount;
    return FormatStr(",rmw");
  }
  return FormatStr(static_cast<unsigned>(0));
}

int dumpList(long address) {
  BufferedIO* bio = reinterpret_cast<BufferedIO*>(address);
  if (!bio) return 0;
  AutoPtr<char> text = bio->toString(BufferedIO::fullString);
  infoMsg("%s\n", text.get());
  bio->dumpLists(3);
  return 0;
}

int dbgObufSize(long address) { return ::obufSize(reinterpret_cast<vendrix_OBUF*>(address)); }
