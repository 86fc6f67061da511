// The minimal registry and the engine operations that belong with the
// registry, the read path, the flush engine and the I/O log, in the form the
// cache engine is built and tested against until those exist: nothing is
// written behind, nothing is logged, and a closed object is deleted.
#include "bufferio/bufferedioregistry.h"

#include "bufferio/bufferioknobs.h"
#include "foundation/messages.h"

FragAcctManager fragAcctManager;

// ---- Registry ------------------------------------------------------------------

BufferedIORegistry& BufferedIORegistry::instance() {
  static BufferedIORegistry* registry = new BufferedIORegistry();
  return *registry;
}

BufferTypes::StatSetPtr* BufferedIORegistry::getStats(BasicIOTypes::SizeAdvice) { return &idle; }

BufferTypes::StatSetPtr* BufferedIORegistry::getEmptyStats() { return &idle; }

void BufferedIORegistry::free(BufferedIO& bio) { delete &bio; }

bool BufferedIORegistry::releaseBio(BufferedIO&, BioInstance, OsPathId const&) { return false; }

// ---- Records ----------------------------------------------------------------------

bool IntBufferTypes::PendingReq::references(DiskSegment const& seg) const {
  for (ReqChunk* p = list.getHead(); p; p = p->getNext()) {
    DiskSegment both = p->req.intersect(seg);
    if (both.size != 0) return true;
  }
  return false;
}

void IntBufferTypes::PendingReq::notify(ReqDoneInfo const& info) {
  ++notices;
  if (info.error) err = info.error;
  if (info.chunk) info.chunk->removeRequest(*this);
}

AutoPtr<char> IntBufferTypes::PendingReq::toString() const {
  AutoPtr<char> pieces = list.toString();
  return FormatStr("preq(err=%d,%s)", err, pieces.get());
}

AutoPtr<char> IntBufferTypes::PendingIO::toString() const { return FormatStr("pio"); }

// ---- Flush and purge ---------------------------------------------------------------

int BufferedIO::flush(FlushType) { return 0; }

// Drops clean chunks down to maxTotal (every clean chunk for 0); holes go
// when the limit is 0 or when they touch no neighbour. Dirty chunks stay:
// nothing is written behind here.
void BufferedIO::flushAndPurge(int maxTotal, int maxDirty, long long) {
  int total = static_cast<int>(occupancy.total);
  int dirtyBytes = static_cast<int>(occupancy.dirty);
  if (dirtyBytes <= maxDirty && total <= maxTotal) return;
  osProcessAsync();
  total = static_cast<int>(occupancy.total);
  if (total <= maxTotal) return;
  IntChunk* next = nullptr;
  for (IntChunk* c = ageList.getHeadClient(); c && (maxTotal == 0 || total > maxTotal); c = next) {
    next = c->getNextAge();
    if (c->is(hole)) {
      IntChunk* prev = c->getPrevAddr();
      IntChunk* after = c->getNextAddr();
      bool touches = (prev && prev->getEnd() == c->getOffset()) || (after && after->getOffset() == c->getEnd());
      if (maxTotal == 0 || !touches) purge(*c);
      continue;
    }
    total -= static_cast<int>(c->getSize());
    if (c->isnt(dirty) && c->isnt(pend)) {
      purge(*c);
      fillWhileUnpurged = false;
    }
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
  freeChunk(chunk);
}

// ---- Completion --------------------------------------------------------------------

void BufferedIO::addPendingRead() {
  ++occupancy.pendRead;
  if (static_cast<int32_t>(occupancy.pendRead) < 0) fixOcc();
}

void BufferedIO::delPendingRead() {
  --occupancy.pendRead;
  if (static_cast<int32_t>(occupancy.pendRead) < 0) fixOcc();
  if (occupancy.overlap) wakePendingOverlap();
}

void BufferedIO::wakePendingOverlap() {
  for (uint32_t i = 0; i < occupancy.overlap; ++i) overlapSem.post();
}

void BufferedIO::notifyError(IntChunk& chunk, unsigned error) {
  if (chunk.is(dirty)) {
    chunk.clearPending();
    if (chunk.clearDirty()) occupancy.dirty -= chunk.getSize();
    return;
  }
  chunk.clearPending();
  delPendingRead();
  chunk.setHole();
  adjustOcc(-static_cast<long long>(chunk.getSize()), false);
  chunk.deleteReplayWrites();
  chunk.notify(static_cast<int>(error), chunk.getSize());
  purge(chunk);
}

// ---- I/O log -------------------------------------------------------------------------

BufferTypes::LogReference BufferedIO::logOpen(OsPathId const&, Mode, SizeAdvice) { return LogReference(); }
BufferTypes::LogReference BufferedIO::logOpen(char const*, Mode, SizeAdvice) { return LogReference(); }
BufferTypes::LogReference BufferedIO::logClose() { return LogReference(); }
void BufferedIO::finish(LogReference, bool) {}
