// Flush, purge and truncate: when cached data goes to the back end and when
// cached chunks leave memory.
#include <cerrno>

#include "bufferio/biorecords.h"
#include "bufferio/bufferedio.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/thread.h"

// ---- The engine -----------------------------------------------------------------------------

void BufferedIO::flushAndPurge(int maxTotal, int maxDirty, long long) {
  int dirtyBytes = static_cast<int>(occupancy.dirty);
  int total = static_cast<int>(occupancy.total);
  if (dirtyBytes <= maxDirty && total <= maxTotal) return;
  osProcessAsync();
  dirtyBytes = static_cast<int>(occupancy.dirty);
  total = static_cast<int>(occupancy.total);
  if (bufferIoDebug.on(bioDbgState)) {
    AutoPtr<char> occ = occupancy.toString();
    infoMsg("BIO(#%d)::F&P: fileSz=%lld,reqOcc tot/dirty=%d/%d,occ=%s\n", static_cast<int>(instanceId),
            static_cast<long long>(fileSize), maxTotal, maxDirty, occ.get());
    if (dirtyBytes > maxDirty || total > maxTotal) dumpLists(3);
  }
  // After a failed back-end write, only a flush or close pass writes again.
  if (maxDirty == 0) writeHold = false;
  if (dirtyBytes > maxDirty && !writeHold) flushPhase(maxDirty, dirtyBytes);
  if (total > maxTotal) purgePhase(maxTotal, total);
}

// A back end that takes the file as one stream cannot go back to the
// start, where formats complete their header at close. Until the stream has
// begun, an asynchronous flush therefore writes only what too many dirty
// bytes force out, as a write would: the file's first block, and with it
// everything behind it, stays in the cache until the close writes it all
// in order. A close, a synchronous flush (whose caller waits to hear that
// the bytes arrived), too many dirty bytes or too few free buffers start
// the stream, always in address order. An asynchronous flush that held
// back loses nothing: the bytes stay cached, and a close that cannot write
// them says so.
bool BufferedIO::holdsStreamHead(bool sync) const { return !sync && !streamBegun && osWritesInOrder(); }

int BufferedIO::flushDirtyFor(bool sync) const { return holdsStreamHead(sync) ? static_cast<int>(maxDirtySize) : 0; }

// A waited flush still begins the stream: its caller hears whether the
// bytes reached the back end, and a copy or a close counts on that answer.
// A writer that completes its file's start later asks first.
bool BufferedIO::streamWaiting() {
  Guard guard(lock);
  return osWritesInOrder() && !streamBegun;
}

void BufferedIO::flushPhase(int maxDirty, int dirtyBytes) {
  bool byAddress = writeL2R || osWritesInOrder();
  IntChunk* c = byAddress ? addrList.getHeadClient() : ageList.getHeadClient();
  while (c) {
    IntChunk* next = byAddress ? c->getNextAddr() : c->getNextAge();
    if (c->is(hole)) {
      c = next;
      continue;
    }
    if (c->is(dirty) && c->isnt(pend)) {
      uint64_t size = c->getSize();
      long long age = mergeDirtyFragments(*c);
      if (c->getSize() != size) next = byAddress ? addrList.getHeadClient() : ageList.getHeadClient();
      scheduleWrite(*c);
      if (age != 0 && c->isnt(IntBufferTypes::free)) setNewAge(*c, age);
    }
    if (c->is(dirty)) dirtyBytes -= static_cast<int>(c->getSize());
    if (maxDirty != 0 && dirtyBytes <= maxDirty) break;
    c = next;
  }
}

void BufferedIO::purgePhase(int maxTotal, int total) {
  bool purged = false;
  IntChunk* c = ageList.getHeadClient();
  while (c) {
    IntChunk* next = c->getNextAge();
    if (c->is(hole)) {
      IntChunk* prev = c->getPrevAddr();
      IntChunk* after = c->getNextAddr();
      bool touches = (prev && prev->getEnd() == c->getOffset()) || (after && after->getOffset() == c->getEnd());
      if (maxTotal == 0 || !touches) purge(*c);
    } else {
      total -= static_cast<int>(c->getSize());
      if (c->isnt(dirty) && c->isnt(pend)) {
        purge(*c);
        purged = true;
      }
    }
    if (fillWhileUnpurged && purged) fillWhileUnpurged = false;
    if (maxTotal != 0 && total <= maxTotal) break;
    c = next;
  }
}

void BufferedIO::purge(IntChunk& chunk) {
  if (chunk.is(IntBufferTypes::free)) {
    AutoPtr<char> text = toString(chunk);
    debugMsg("BIO(#%d):purge(%s)\n", static_cast<int>(instanceId), text.get());
    BIO_BKPT();
    return;
  }
  if (chunk.is(pend) || (chunk.isnt(hole) && chunk.hasNotifyPending())) {
    chunk.setPurgable();
    return;
  }
  if (chunk.is(hole) && chunk.hasNotifyPending()) {
    AutoPtr<char> text = toString(chunk);
    debugMsg("BIO(#%d):purge(%s): hole has pending requests?\n", static_cast<int>(instanceId), text.get());
    BIO_BKPT();
  }
  if (chunk.isnt(hole)) adjustOcc(-static_cast<long long>(chunk.getSize()), chunk.is(dirty));
  bool traced = bufferIoDebug.on(bioDbgCache1) && !bufferIoDebug.on(bioDbgValidate);
  AutoPtr<char> text;
  if (traced) {
    text = toString(chunk);
    debugMsg("BIO(#%d)::purge(%s)\n", static_cast<int>(instanceId), text.get());
    dumpState(3);
  }
  freeChunk(chunk);
  if (traced) {
    AutoPtr<char> me = toString(cacheString);
    debugMsg("BIO(#%d)::purge(%s) done, %s\n", static_cast<int>(instanceId), text.get(), me.get());
  }
}

// ---- Flushes ----------------------------------------------------------------------------------

int BufferedIO::flush(FlushType type) {
  if (isBlockOnMutex(type)) {
    lock.lock();
  } else if (!lock.trylock()) {
    return 0;
  }
  opTime = Clock::nowRelative();
  flushAndPurge(static_cast<int>(maxCacheSize), flushDirtyFor(isSynchronous(type)), opTime);
  PendingFlush* pf = osFlush(isSynchronous(type));
  lock.unlock();
  if (!isSynchronous(type)) return 0;
  int error = pf ? pf->wait() : 0;
  // A write that failed before this flush failed first: its error is the
  // one to report, not a later one it caused.
  int remembered = takeWriteError();
  return remembered ? remembered : error;
}

void BufferedIO::flush(BasicIOTypes::FlushReq const& req) {
  Guard guard(lock);
  opTime = Clock::nowRelative();
  flushAndPurge(static_cast<int>(maxCacheSize), flushDirtyFor(false), opTime);
  osFlush(req);
}

int BufferedIO::purge(bool all) {
  Guard guard(lock);
  opTime = Clock::nowRelative();
  flushAndPurge(all ? 0 : static_cast<int>(maxCacheSize), static_cast<int>(maxDirtySize), opTime);
  return 0;
}

int BufferedIO::takeWriteError() { return writeError.exchange(0); }

// The first error since the last report is kept: later writes often fail
// only because of it (the back end gave up the file).
void BufferedIO::noteWriteError(unsigned error) {
  int none = 0;
  writeError.compare_exchange_strong(none, error ? static_cast<int>(error) : EIO);
  writeHold = true;
}

// ---- Truncate ----------------------------------------------------------------------------------

bool BufferedIO::truncate(unsigned long long newSize) {
  Guard guard(lock);
  int passes = 0;
  int lastPending = -1;
  long long stallStart = 0;
  bool ok = false;
  for (;;) {
    ++passes;
    osProcessAsync();
    if (osFd == -1 || mode == BasicIOTypes::ro || fileSize < newSize) break;
    int pending = 0;
    for (IntChunk* c = addrList.getHeadClient(); c;) {
      IntChunk* next = c->getNextAddr();
      if (c->is(pend)) {
        ++pending;
      } else if (c->getEnd() <= newSize) {
      } else if (c->getOffset() >= newSize) {
        if (c->isnt(purgable)) purge(*c);
      } else {
        uint32_t cut = static_cast<uint32_t>(c->getEnd() - newSize);
        if (c->isnt(hole)) adjustOcc(-static_cast<long long>(cut), c->is(dirty));
        c->Chunk::trimRight(cut);
        if (bufferIoDebug.on(bioDbgCache1)) {
          AutoPtr<char> t = toString(*c), me = toString(cacheString);
          debugMsg("BIO(#%d)::trunc(%s) by %d, %s\n", static_cast<int>(instanceId), t.get(), static_cast<int>(cut),
                   me.get());
        }
      }
      c = next;
    }
    if (pending == 0) {
      ok = osTruncate(newSize);
      if (ok) truncated(newSize);
      break;
    }
    if (pending != lastPending) {
      lastPending = pending;
      stallStart = Clock::nowRelative();
      continue;
    }
    if (osAbandonIO(stallStart)) {
      AutoPtr<char> since = timeString(Clock::nowRelative() - stallStart), me = toString(fullString);
      errorMsg("truncate abandoned @%s: %s\n", since.get(), me.get());
      break;
    }
    guard.unlock();
    waitMsec(1);
    guard.lock();
  }
  if (bufferIoDebug.on(bioDbgOsWrite) || (!ok && bufferIoDebug.on(bioDbgError)))
    debugMsg("BIO(#%d)::truncate(%lx,%lld==>%lld)==>%s,%d pass,%lldus\n", static_cast<int>(instanceId),
             static_cast<unsigned long>(osFd), static_cast<long long>(fileSize), static_cast<long long>(newSize),
             ok ? "ok" : "fail", passes, stallStart ? Clock::nowRelative() - stallStart : 0LL);
  return ok;
}

// The file is now newSize bytes long: the cache says so, and chunks beyond
// it leave (those marked purgable earlier included) once they are idle.
void BufferedIO::truncated(uint64_t newSize) {
  fileSize = newSize;
  for (IntChunk* c = addrList.getHeadClient(); c;) {
    IntChunk* next = c->getNextAddr();
    if (c->getOffset() >= newSize && c->isnt(pend) && !c->hasNotifyPending()) purge(*c);
    c = next;
  }
}
