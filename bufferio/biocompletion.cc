// Completion of back-end chunk I/O: the entry points through which a back
// end reports a finished or failed read or write of a chunk, and the
// counters of reads and writes in flight.
#include "bufferio/biorecords.h"
#include "bufferio/bufferedio.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "foundation/clock.h"
#include "foundation/messages.h"

void BufferedIO::notifyComplete(IntChunk& chunk, unsigned long long size) {
  opTime = Clock::nowRelative();
  if (chunk.is(hole) || chunk.is(IntBufferTypes::free)) BIO_BKPT();
  if (chunk.is(dirty)) {
    if (chunk.clearDirty()) {
      occupancy.dirty -= chunk.getSize();
      if (static_cast<int32_t>(occupancy.dirty) < 0) fixOcc();
    }
    chunk.clearPending();
    delPendingWrite();
    if (chunk.hasReplayWrites() && replayWritesLocked(chunk)) markReplayedDirty(chunk);
    return;
  }
  chunk.clearPending();
  delPendingRead();
  // Writes that arrived while the read was in flight go on top of the read
  // data before any request sees it.
  bool replayedDirty = chunk.hasReplayWrites() && replayWritesLocked(chunk);
  if (chunk.hasNotifyPending()) chunk.notify(0, size);
  if (replayedDirty) markReplayedDirty(chunk);
  if (bufferIoDebug.on(bioDbgCache1)) {
    AutoPtr<char> range = chunk.getSeg().toString();
    AutoPtr<char> t = bufferIoDebug.on(bioDbgValidate) ? AutoPtr<char>(FormatStr("<suppressed>"))
                                                       : timeString(chunk.getElapsed());
    debugMsg("BIO(#%d)::read(%s) ready,t=%s\n", static_cast<int>(instanceId), range.get(), t.get());
  }
}

void BufferedIO::notifyError(IntChunk& chunk, unsigned error) {
  if (bufferIoDebug.on(bioDbgError)) {
    AutoPtr<char> text = toString(chunk);
    debugMsg("BIO(#%d)::notifyError %s: %s\n", static_cast<int>(instanceId), text.get(),
             BasicFileIO::getErrorName(static_cast<int>(error)));
  }
  if (chunk.is(dirty)) {
    // A failed write keeps its bytes dirty; the error is remembered for the
    // next synchronous flush, flush notice or close, which write them again.
    chunk.clearPending();
    delPendingWrite();
    noteWriteError(error);
    if (replayWritesLocked(chunk)) markReplayedDirty(chunk);
    return;
  }
  chunk.clearPending();
  delPendingRead();
  chunk.setHole();
  adjustOcc(-static_cast<long long>(chunk.getSize()), false);
  // Writes waiting on the chunk keep their bytes: the dirty ones enter the
  // cache again once the failed chunk is gone.
  DLinkedList<ReplayWrite> kept("BufferedIO::failedReplays", 0);
  while (ReplayWrite* rw = chunk.getNextReplayWrite()) {
    if (rw->isDirty() && rw->getChunk())
      kept.append(rw->getNode());
    else
      delete rw;
  }
  chunk.notify(static_cast<int>(error), chunk.getSize());
  purge(chunk);
  while (ReplayWrite* rw = kept.popClient()) {
    mergeDirtyChunk(*rw->getChunk(), rw->getWriteOp());
    delete rw;
  }
}

void BufferedIO::delPendingRead() {
  --occupancy.pendRead;
  if (static_cast<int32_t>(occupancy.pendRead) < 0) fixOcc();
  if (occupancy.overlap) wakePendingOverlap();
}

void BufferedIO::wakePendingOverlap() {
  for (uint32_t i = 0; i < occupancy.overlap; ++i) overlapSem.post();
}

AutoPtr<char> BufferedIO::isListedLokd(PendingReq& req) {
  FormatStr text;
  for (IntChunk* c = addrList.getHeadClient(); c; c = c->getNextAddr()) {
    if (!c->isListed(req)) continue;
    AutoPtr<char> t = toString(*c);
    if (!text.empty()) text.cat(",\n");
    text.cat(t.get());
  }
  return text.empty() ? AutoPtr<char>() : text.releaseString();
}
