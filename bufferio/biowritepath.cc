// The write path of a buffered file: a write waits for overlapping I/O in
// flight, updates the bytes other readers of the file have cached, and is
// merged into the own cache as dirty data; bytes that fall on a chunk whose
// I/O is in flight wait as replay writes. Write-behind starts from
// flushAndPurge at the end of every write.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/thread.h"

namespace {

// Walks the non-empty pieces of a segment vector.
class PieceWalk {
public:
  explicit PieceWalk(FixedMinVector<BufferTypes::DiskSegment, 2u> const& v) : pieces(v) { advance(); }
  bool more() const { return have; }
  BufferTypes::DiskSegment& cur() { return piece; }
  // Takes the next non-empty piece; false when none is left.
  bool advance() {
    have = false;
    while (next < pieces.size()) {
      piece = pieces[next++];
      if (piece.size != 0) return have = true;
    }
    return false;
  }

private:
  FixedMinVector<BufferTypes::DiskSegment, 2u> const& pieces;
  unsigned next = 0;
  bool have = false;
  BufferTypes::DiskSegment piece;
};

}  // namespace

// ---- Pieces of a range -----------------------------------------------------------------------

void BufferedIO::getSegVec(FixedMinVector<DiskSegment, 2u>& out, DiskSegment seg, bool alignToBlocks,
                           bool clampToSize) {
  BlockSz bs = readFrag ? fragSize : blockSize;
  uint64_t s = bs.blockOffsetOf(seg.offset);
  uint64_t lead = seg.offset - s;
  if (alignToBlocks) {
    uint64_t end = bs.blockEndOffsetOf(seg.end());
    if (clampToSize && end > fileSize) end = fileSize > s ? fileSize : s;
    seg.set(s, end - s);
    lead = 0;
  }
  unsigned n = static_cast<unsigned>(bs.nextBlockOf(seg.size + lead));
  out.reset();
  out.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    uint64_t boundary = s + static_cast<uint64_t>(i + 1) * bs.get();
    uint64_t end = std::min(boundary, seg.end());
    uint64_t size = end > seg.offset ? end - seg.offset : 0;
    out[i] = DiskSegment(seg.offset, size);
    seg.trimLeft(size);
  }
}

// ---- Writes ---------------------------------------------------------------------------------------

bool BufferedIO::write(unsigned long long offset, void const* buffer, int size) {
  unsigned bytes = size > 0 && buffer ? static_cast<unsigned>(size) : 0;
  LogReference ref = bytes ? logIoOp(wrMem, DiskSegment(offset, bytes), buffer) : logIoOp(wrMem, DiskSegment(offset, 0));
  long long stat = bufferIoPerf.on(bioPerfWrite) ? BufferedIORegistry::startReq(sizeAdvice, selWrite) : 0;
  Guard guard(lock);
  char const* error = nullptr;
  if (mode == BasicIOTypes::ro)
    error = "read-only";
  else if (osFd == -1)
    error = "no fd";
  else if (!buffer)
    error = "buf nil";
  else if (size < 0)
    error = "size oob";
  else if (size > 0 && static_cast<long long>(offset) < 0)
    error = "offset oob";
  if (!error && size > 0) {
    Chunk chunk(offset, MemSegment(const_cast<void*>(buffer), static_cast<unsigned>(size)), false);
    if (occupancy.pendRead + occupancy.pendWrite != 0) waitForIoLokd(chunk.getSeg());
    if (!waitForBuffersLokd(offset, static_cast<unsigned>(size)))
      error = "no buffer";
    else if (!write(chunk, ref))
      error = "cache insertion";
  }
  if (bufferIoDebug.on(bioDbgWrite) || (error && bufferIoDebug.on(bioDbgError)))
    debugMsg("BIO(#%d)::write(%db@%lld,heap)==>%s\n", static_cast<int>(instanceId), size,
             static_cast<long long>(offset), error ? error : "ok");
  osProcessAsync();
  if (stat) BufferedIORegistry::endReq(sizeAdvice, selWrite, stat);
  finish(ref, !error);
  guard.unlock();
  releaseDeferred();
  if (error) logIfFalse(false, error, __FILE__, __LINE__);
  return !error;
}

bool BufferedIO::write(unsigned long long offset, vendrix_OBUF* ob) {
  Guard guard(lock);
  int size = ob ? ::obufSize(ob) : 0;
  LogReference ref = logIoOp(wrObf, DiskSegment(offset, size > 0 ? static_cast<unsigned>(size) : 0u), ob);
  if (ob) obufTag(ob);
  bool ok = false;
  vendrix_obSourceId_t sid = kNoSource;
  if (osFd == -1 || !ob || static_cast<long long>(offset) < 0 || mode == BasicIOTypes::ro) {
    if (ob) {
      sid = obufUniformSource(ob);
      BufferTypes::obufFree(ob);
    }
  } else if (size <= 0) {
    sid = obufUniformSource(ob);
    ok = size == 0;
    BufferTypes::obufFree(ob);
  } else {
    sid = obufUniformSource(ob);
    Chunk chunk(offset, static_cast<unsigned>(size), ob, true);
    if (occupancy.pendRead + occupancy.pendWrite != 0) waitForIoLokd(chunk.getSeg());
    if (sid == kNoSource) {
      if (latchMessages || bufferIoDebug.on(bioDbgRelatch))
        debugMsg("BIO(#%d)::write(%db@%lld,obuf) relatched from multi to sid%d\n", static_cast<int>(instanceId), size,
                 static_cast<long long>(offset), static_cast<int>(sourceId));
      if (convertSourceId(chunk))
        sid = sourceId;
      else
        BIO_BKPT();
    } else {
      latchSourceId(sid);
    }
    if (sid != kNoSource) ok = write(chunk, ref);
  }
  if (bufferIoDebug.on(bioDbgWrite) || (!ok && bufferIoDebug.on(bioDbgError)))
    debugMsg("BIO(#%d)::write(%db@%lld,obuf,sid=%d)==>%s\n", static_cast<int>(instanceId), size,
             static_cast<long long>(offset), static_cast<int>(sid), ok ? "ok" : "fail");
  osProcessAsync();
  finish(ref, ok);
  guard.unlock();
  releaseDeferred();
  if (!ok) logIfFalse(false, "write", __FILE__, __LINE__);
  return ok;
}

bool BufferedIO::write(Chunk& chunk, LogReference ref) {
  if (ioSet) {
    uint64_t newSize = std::max(fileSize, chunk.getEnd());
    BufferedIO* reader = ioSet->getRead(nullptr).forget();
    while (reader) {
      if (reader != this) reader->updateCleanChunk(chunk, newSize, ref);
      BufferedIO* next = ioSet->getRead(reader).forget();
      releaseLater(reader);
      reader = next;
    }
  }
  return addDirtyChunk(chunk, ref);
}

// ---- Merging into the own cache -----------------------------------------------------------------

// A new dirty chunk for [offset, offset + size) before next, holding the
// bytes of src; null when no record or memory could be had.
IntBufferTypes::IntChunk* BufferedIO::insertDirtyCopy(IntChunk* next, Chunk const& src, uint64_t offset,
                                                      uint64_t size) {
  IntChunk* fresh = insertNewChunk(next, offset, size, dirty);
  if (!fresh) return nullptr;
  if (!copy(*fresh, src, offset, size, byValue)) {
    // Without its bytes the chunk would write zeros: it goes again.
    purge(*fresh);
    return nullptr;
  }
  return fresh;
}

// Gives c (the walk's chunk) the survivor of a join that may have taken it.
IntBufferTypes::IntChunk* BufferedIO::survivor(IntChunk* c, IntChunk* updated) {
  return c && c->is(IntBufferTypes::free) ? updated : c;
}

bool BufferedIO::mergeDirtyChunk(Chunk const& src, LogReference ref) {
  FixedMinVector<DiskSegment, 2u> pieces;
  getSegVec(pieces, src.getSeg(), false, false);
  opTime = Clock::nowRelative();
  PieceWalk walk(pieces);
  IntChunk* c = addrList.getHeadClient();
  IntChunk* last = addrList.getTailClient();
  if (last && walk.more() && last->getEnd() > walk.cur().offset) {
    while (c && walk.more()) {
      DiskSegment& cur = walk.cur();
      if (cur.size == 0) {
        walk.advance();
        continue;
      }
      if (cur.end() < c->getOffset()) {
        IntChunk* fresh = insertDirtyCopy(c, src, cur.offset, cur.size);
        if (!fresh) return false;
        update(*fresh, true);
        fresh->addWriteOp(ref);
        c = survivor(c, fresh);
        cur.trimLeft(cur.size);
        continue;
      }
      if (cur.offset < c->getOffset()) {
        uint64_t n = c->getOffset() - cur.offset;
        bool joined = false;
        if (joinable(*c, leftEdge, dirty)) {
          Chunk front(cur.offset, static_cast<unsigned>(n));
          joined = copy(front, src, cur.offset, n, byRef) && join(dstRight, front, dirty, *c);
          if (joined) {
            update(*c, true);
            c->addWriteOp(ref);
          }
        }
        if (!joined) {
          IntChunk* fresh = insertDirtyCopy(c, src, cur.offset, n);
          if (!fresh) return false;
          update(*fresh, true);
          fresh->addWriteOp(ref);
          c = survivor(c, fresh);
        }
        cur.trimLeft(n);
        continue;
      }
      if (cur.offset < c->getEnd()) {
        uint64_t n = cur.intersect(c->getSeg()).size;
        if (!mergeInto(c, src, cur.offset, n, ref)) return false;
        cur.trimLeft(n);
        continue;
      }
      c = c->getNextAddr();
    }
  }
  bool madeNew = false;
  for (; walk.more(); walk.advance()) {
    DiskSegment& cur = walk.cur();
    if (cur.size == 0) continue;
    IntChunk* tail = addrList.getTailClient();
    if (!madeNew && tail && cur.offset == tail->getEnd() && joinable(*tail, rightEdge, dirty)) {
      Chunk back(cur.offset, static_cast<unsigned>(cur.size));
      if (copy(back, src, cur.offset, cur.size, byRef) && join(dstLeft, *tail, back, dirty)) {
        update(*tail, true);
        tail->addWriteOp(ref);
        continue;
      }
    }
    IntChunk* fresh = insertDirtyCopy(nullptr, src, cur.offset, cur.size);
    if (!fresh) return false;
    fresh->addWriteOp(ref);
    madeNew = true;
  }
  return true;
}

// Puts the n bytes of src at offset into the listed chunk c, which covers
// them; c may be replaced by the chunk that took the bytes.
bool BufferedIO::mergeInto(IntChunk*& c, Chunk const& src, uint64_t offset, uint64_t n, LogReference ref) {
  if (c->is(pend)) {
    if (!canContain(*c, dirty)) BIO_BKPT();
    if (!addReplayWrite(c, src, offset, static_cast<unsigned>(n), true, ref)) {
      logIfFalse(false, "addDirtyChunk", __FILE__, __LINE__);
      return false;
    }
    return true;
  }
  if (!canContain(*c, dirty)) {
    if (offset > c->getOffset()) carveLeft(*c, offset - c->getOffset());
    if (c->getSize() == n) {
      c->setDirty();
      if (!copy(*c, src, offset, n, byValue)) return false;
      update(*c, true);
      c->addWriteOp(ref);
      return true;
    }
    trimLeft(*c, n);
    IntChunk* fresh = insertDirtyCopy(c, src, offset, n);
    if (!fresh) return false;
    update(*fresh, true);
    fresh->addWriteOp(ref);
    c = survivor(c, fresh);
    return true;
  }
  if (c->getType() == memHeap && src.getType() == memObuf) {
    bool whole = offset == src.getOffset() && n == src.getSize() && offset == c->getOffset() && n == c->getSize();
    if (whole)
      c->freeMem();
    else if (!convertTo(*c, memObuf))
      return false;
  }
  if (!copy(*c, src, offset, n, byValue)) return false;
  if (c->isnt(dirty)) occupancy.dirty += c->getSize();
  c->setDirty();
  update(*c, true);
  c->addWriteOp(ref);
  return true;
}

bool BufferedIO::addDirtyChunk(Chunk const& src, LogReference ref) {
  bool ok = mergeDirtyChunk(src, ref);
  flushAndPurge(static_cast<int>(maxCacheSize), static_cast<int>(maxDirtySize), opTime - maxDirtyAge);
  return ok;
}

// ---- Keeping readers current ----------------------------------------------------------------------

bool BufferedIO::updateCleanChunk(Chunk const& src, uint64_t newSize, LogReference ref) {
  Guard guard(lock);
  fileSize = newSize;
  FixedMinVector<DiskSegment, 2u> pieces;
  getSegVec(pieces, src.getSeg(), false, false);
  opTime = Clock::nowRelative();
  FormatStr note;
  bool noting = bufferIoDebug.on(bioDbgCache2);
  PieceWalk walk(pieces);
  IntChunk* c = addrList.getHeadClient();
  while (c && walk.more()) {
    DiskSegment& cur = walk.cur();
    if (cur.size == 0) {
      walk.advance();
      continue;
    }
    if (cur.offset < c->getOffset()) {
      if (cur.end() <= c->getOffset()) {
        cur.trimLeft(cur.size);
        continue;
      }
      cur.trimLeft(c->getOffset() - cur.offset);
    }
    if (cur.offset >= c->getEnd()) {
      c = c->getNextAddr();
      continue;
    }
    uint64_t n = cur.intersect(c->getSeg()).size;
    if (c->is(pend)) {
      if (!canContain(*c, clean)) BIO_BKPT();
      if (!addReplayWrite(c, src, cur.offset, static_cast<unsigned>(n), false, ref)) {
        logIfFalse(false, "updateCleanChunk", __FILE__, __LINE__);
        return false;
      }
    } else if (canContain(*c, clean) && c->getType() != memUnspec) {
      if (c->getType() == memHeap && src.getType() == memObuf) convertTo(*c, memObuf);
      copy(*c, src, cur.offset, n, byValue);
      update(*c, false);
    } else {
      // A hole (or dirty bytes, which a reader never has): the bytes go into
      // a new clean chunk in front of what is left of c.
      if (cur.offset > c->getOffset()) carveLeft(*c, cur.offset - c->getOffset());
      IntChunk* next = c;
      if (c->getSize() == n) {
        next = c->getNextAddr();
        purge(*c);
      } else {
        trimLeft(*c, n);
      }
      IntChunk* fresh = insertNewChunk(next, cur.offset, n, clean);
      if (fresh && !copy(*fresh, src, cur.offset, n, byValue)) {
        purge(*fresh);
        fresh = nullptr;
      }
      if (fresh) update(*fresh, false);
      c = fresh ? fresh : next;
    }
    if (noting) {
      DiskSegment done(cur.offset, n);
      AutoPtr<char> t = done.toString();
      note.format("%s%s", note.empty() ? "" : ",", t.get());
    }
    cur.trimLeft(n);
    if (cur.size == 0) {
      walk.advance();
    } else if (c) {
      c = c->getNextAddr();
    }
  }
  if (!note.empty()) debugMsg("BIO(#%d):update(%s)\n", static_cast<int>(instanceId), note.get());
  return true;
}

// ---- After a chunk received bytes -----------------------------------------------------------------

void BufferedIO::update(IntChunk& chunk, bool touch) {
  if (touch) {
    chunk.setAge(opTime);
    if (chunk.getNextAge()) {
      ageList.isolate(chunk.ageNode());
      ageList.append(chunk.ageNode());
    }
  }
  if (chunk.is(hole) && chunk.getType() != memUnspec) {
    chunk.clearHole();
    adjustOcc(static_cast<long long>(chunk.getSize()), chunk.is(dirty));
    if (bufferIoDebug.on(bioDbgCache1)) {
      AutoPtr<char> me = toString(fullString), c = toString(chunk);
      debugMsg("BIO(#%d)::update hole-->mem(%s), %s\n", static_cast<int>(instanceId), me.get(), c.get());
    }
  }
  uint32_t state = chunk.getState() & dirty;
  IntChunk* pred = chunk.getPrevAddr();
  if (pred && pred->getEnd() == chunk.getOffset() && joinable(*pred, rightEdge, state) &&
      joinable(chunk, leftEdge, state))
    join(dstRight, *pred, chunk);
  IntChunk* succ = chunk.getNextAddr();
  if (succ && chunk.getEnd() == succ->getOffset() && joinable(chunk, rightEdge, state) &&
      joinable(*succ, leftEdge, state))
    join(dstLeft, chunk, *succ);
}

long long BufferedIO::mergeDirtyFragments(IntChunk& chunk) {
  long long age = chunk.getAge();
  uint64_t b = blockSize.blockOffsetOf(chunk.getOffset());
  for (IntChunk* p = chunk.getPrevAddr(); p && p->is(dirty) && p->isnt(pend) && p->getOffset() >= b &&
                                          p->getEnd() == chunk.getOffset();
       p = chunk.getPrevAddr()) {
    if (p->getType() != memObuf && !convertTo(*p, memObuf)) break;
    age = std::max(age, p->getAge());
    if (!join(dstRight, *p, chunk)) break;
  }
  uint64_t e = blockSize.nextBlockOffsetOf(chunk.getOffset());
  for (IntChunk* s = chunk.getNextAddr(); s && s->is(dirty) && s->isnt(pend) && s->getEnd() <= e &&
                                          s->getOffset() == chunk.getEnd();
       s = chunk.getNextAddr()) {
    if (s->getType() != memObuf && !convertTo(*s, memObuf)) break;
    age = std::max(age, s->getAge());
    if (!join(dstLeft, chunk, *s)) break;
  }
  return age != chunk.getAge() ? age : 0;
}

// ---- Back-end writes --------------------------------------------------------------------------------

void BufferedIO::scheduleWrite(IntChunk& chunk) {
  if (chunk.is(pend)) return;
  if (chunk.is(hole)) BIO_BKPT();
  chunk.setPending();
  addPendingWrite();
  streamBegun = true;
  uint64_t bytes = chunk.getSize(), end = chunk.getEnd();
  // A back end that refuses names the reason in errno; it is reported as
  // the write's error, so it must be a system error number (EIO when none).
  errno = 0;
  if (!osWrite(chunk)) {
    int refused = errno;
    notifyError(chunk, static_cast<unsigned>(refused > 0 ? refused : EIO));
    return;
  }
  ++ioOps.os.writes;
  ioOps.os.writeBytes += bytes;
  if (bufferIoPerf.on(bioPerfRmw)) lastWriteEnd = end % blockSize.get() == 0 ? -1 : static_cast<long long>(end);
}

void BufferedIO::addPendingWrite() {
  ++occupancy.pendWrite;
  if (static_cast<int32_t>(occupancy.pendWrite) < 0) fixOcc();
}

void BufferedIO::delPendingWrite() {
  --occupancy.pendWrite;
  if (static_cast<int32_t>(occupancy.pendWrite) < 0) fixOcc();
  if (occupancy.overlap) wakePendingOverlap();
  writesDone.fetch_add(1, std::memory_order_release);
  if (writeDoneWaiters) {
    std::lock_guard<std::mutex> hold(writeDoneLock);
    writeDoneCv.notify_all();
  }
}

void BufferedIO::awaitWriteDoneLokd(uint64_t seen, unsigned ms) {
  ++writeDoneWaiters;
  lock.unlock();
  {
    std::unique_lock<std::mutex> hold(writeDoneLock);
    writeDoneCv.wait_for(hold, std::chrono::milliseconds(ms),
                         [&] { return writesDone.load(std::memory_order_acquire) != seen; });
  }
  lock.lock();
  --writeDoneWaiters;
}

// ---- Deferred writes ----------------------------------------------------------------------------------

bool BufferedIO::addReplayWrite(IntChunk* chunk, Chunk const& src, uint64_t offset, unsigned size, bool isDirty,
                                LogReference ref) {
  Chunk* bytes = copyChunk(src, offset, size);
  if (!bytes) return logIfFalse(false, "addReplayWrite", __FILE__, __LINE__);
  ReplayWrite* rw = new ReplayWrite(bytes, byValue, isDirty, ref);
  chunk->addReplayWrite(rw);
  if (bufferIoDebug.on(bioDbgBackground)) {
    AutoPtr<char> r = rw->toString(), c = toString(*chunk);
    debugMsg("BIO(#%d): Deferring replay write %s for c=%s\n", static_cast<int>(instanceId), r.get(), c.get());
  }
  return true;
}

bool BufferedIO::replayWritesLocked(IntChunk& chunk) {
  bool anyDirty = false;
  while (ReplayWrite* rw = chunk.getNextReplayWrite()) {
    if (bufferIoDebug.on(bioDbgBackground)) {
      AutoPtr<char> r = rw->toString(), c = toString(chunk);
      debugMsg("BIO(#%d): Replaying write %s on c=%s\n", static_cast<int>(instanceId), r.get(), c.get());
    }
    Chunk* bytes = rw->getChunk();
    if (chunk.is(pend) || !bytes || bytes->getSize() > chunk.getSize()) BIO_BKPT();
    if (bytes && chunk.getSeg().intersect(bytes->getSeg()).size == bytes->getSize())
      copy(chunk, *bytes, byValue);
    chunk.addWriteOp(rw->getWriteOp());
    setNewAge(chunk, opTime);
    anyDirty = anyDirty || rw->isDirty();
    delete rw;
  }
  return anyDirty;
}

// A chunk whose replayed writes were dirty holds data not yet written.
void BufferedIO::markReplayedDirty(IntChunk& chunk) {
  if (chunk.isnt(dirty)) occupancy.dirty += chunk.getSize();
  chunk.setDirty();
}

// ---- Waiting for overlapping I/O ---------------------------------------------------------------------

void BufferedIO::waitForIoLokd(DiskSegment seg) {
  int waits = 0;
  long long waited = 0;
  bool waitedLastPass = true;
  while (occupancy.pendRead + occupancy.pendWrite != 0 && waitedLastPass) {
    waitedLastPass = false;
    unsigned expected = occupancy.pendRead + occupancy.pendWrite;
    bool allSeen = false;
    for (IntChunk* c = addrList.getHeadClient(); c; c = c->getNextAddr()) {
      if (c->isnt(pend)) continue;
      if (c->getSeg().intersect(seg).size != 0) {
        long long t0 = Clock::nowRelative();
        ++occupancy.overlap;
        lock.unlock();
        overlapSem.wait();
        lock.lock();
        ++waits;
        waited += Clock::nowRelative() - t0;
        --occupancy.overlap;
        waitedLastPass = true;
        break;
      }
      if (--expected == 0) {
        allSeen = true;
        break;
      }
    }
    if (allSeen) break;
  }
  if (waits && bufferIoDebug.on(bioDbgCache1)) {
    AutoPtr<char> s = seg.toString(), t = timeString(waited);
    debugMsg("BIO(#%d): block write(%s) %d times over %s\n", static_cast<int>(instanceId), s.get(), waits, t.get());
  }
}

// ---- Waiting for buffers -------------------------------------------------------------------------------

namespace {

void writePoolBytes(vendrix_obSourceId_t source, unsigned& total, unsigned& freeBytes) {
  total = freeBytes = 0;
  ::obufPoolStat(source, &total, &freeBytes, nullptr, 0);
}

}  // namespace

// The bytes of a write from memory go into buffers of the file's pool,
// carved from the file's own spare buffer. Before the write touches the
// cache, the spare is grown to hold all of its bytes: the pieces the write
// is cut into then take nothing more from the pool, so neither their
// rounding to whole buffers nor another file allocating meanwhile can
// leave a piece without memory halfway through the write. When the pool
// cannot give that much while write-behind is in flight (the writer
// outruns a slow disk, or the pool is small), the writer waits: dirty
// bytes go to the back end and clean ones leave the cache (both free
// buffers), and with the lock released it sleeps until a write of the file
// finishes (or a few milliseconds pass, as other files free buffers too),
// until the spare could be grown. It gives up after maxStall without
// progress (no write of the file completed and the pool grew no larger
// than it was), and at once when a write of the file failed and none is
// in flight, since then nothing frees a buffer: the write then fails with
// the reason in the log. A write larger than the whole pool is not held
// (it fails as it would have).
bool BufferedIO::waitForBuffersLokd(uint64_t offset, unsigned size) {
  if (!obufInit()) return true;   // the allocation reports it
  unsigned total = 0, freeBytes = 0;
  writePoolBytes(sourceId, total, freeBytes);
  if (static_cast<unsigned long long>(size) + allocInfo.getBlockSize() > total) return true;
  if (allocInfo.setObufSize(size)) return true;
  long long begin = Clock::nowRelative(), progress = begin;
  uint64_t done = writesDone.load(std::memory_order_acquire);
  unsigned most = freeBytes;
  char const* reason = nullptr;
  for (;;) {
    osProcessAsync();
    opTime = Clock::nowRelative();
    // Everything dirty goes out (unless a failed write holds writes back
    // until a flush), and the clean chunks leave.
    flushAndPurge(1, writeHold ? static_cast<int>(maxDirtySize) : 1, opTime - maxDirtyAge);
    if (allocInfo.setObufSize(size)) break;
    writePoolBytes(sourceId, total, freeBytes);
    uint64_t now = writesDone.load(std::memory_order_acquire);
    if (now != done || freeBytes > most) progress = opTime;
    done = now;
    if (freeBytes > most) most = freeBytes;
    int failed = peekWriteError();
    if (occupancy.pendWrite == 0 && failed) {
      reason = BasicFileIO::getErrorName(failed);
      break;
    }
    if (osAbandonIO(progress)) {
      reason = "write-behind made no progress";
      break;
    }
    awaitWriteDoneLokd(done, occupancy.pendWrite ? 20u : 2u);
  }
  long long waited = Clock::nowRelative() - begin;
  if (reason) {
    AutoPtr<char> path = osGetPath();
    AutoPtr<char> shown = PathParser::masked(path.get() ? path.get() : "");
    AutoPtr<char> t = timeString(waited);
    errorMsg("BIO(#%d)::write(%ub@%lld,%s): no buffer for the bytes after %s: %s\n", static_cast<int>(instanceId),
             size, static_cast<long long>(offset), shown.get(), t.get(), reason);
    return false;
  }
  if (bufferIoDebug.on(bioDbgCache1)) {
    AutoPtr<char> t = timeString(waited);
    debugMsg("BIO(#%d): write(%ub@%lld) waited %s for buffers\n", static_cast<int>(instanceId), size,
             static_cast<long long>(offset), t.get());
  }
  return true;
}

// ---- Copy from another file ------------------------------------------------------------------------------

bool BufferedIO::writeFrom(OsFileRec* src, uint64_t srcOffset, uint64_t dstOffset, int size) {
  Guard guard(lock);
  bool ok = false;
  bool refused = osFd == -1 || static_cast<long long>(dstOffset) < 0 || mode == BasicIOTypes::ro || size < 0;
  if (refused) {
    logIfFalse(false, "writeFrom", __FILE__, __LINE__);
  } else {
    Chunk range(dstOffset, static_cast<unsigned>(size));
    // Write-behind still in flight over the range would land after the copy.
    waitForIoLokd(range.getSeg());
    if (ioSet) {
      uint64_t newSize = std::max(fileSize, range.getEnd());
      BufferedIO* reader = ioSet->getRead(nullptr).forget();
      while (reader) {
        if (reader != this) reader->dropCleanChunk(range, newSize);
        BufferedIO* next = ioSet->getRead(reader).forget();
        releaseLater(reader);
        reader = next;
      }
    }
    if (dropDirtyChunk(range)) ok = osWriteFrom(src, srcOffset, dstOffset, size);
    if (ok && range.getEnd() > fileSize) fileSize = range.getEnd();
  }
  if (bufferIoDebug.on(bioDbgWrite) || (!ok && bufferIoDebug.on(bioDbgError)))
    debugMsg("BIO(#%d)::writeFrom(%db@%lld,sFd=%d,sOff=%lld)==>%s\n", static_cast<int>(instanceId), size,
             static_cast<long long>(dstOffset), src ? static_cast<int>(*src) : -1, static_cast<long long>(srcOffset),
             ok ? "ok" : "fail");
  osProcessAsync();
  guard.unlock();
  releaseDeferred();
  if (!ok && !refused) logIfFalse(false, "writeFrom", __FILE__, __LINE__);
  return ok;
}

// ---- Dropping the cached bytes of a range ------------------------------------------------------------------

// Cuts the chunks that a range's pieces meet so that each cut part covers
// only bytes of the range, and hands each part to drop.
template <class Drop> void BufferedIO::forEachCutPart(DiskSegment const& range, bool keepDirty, Drop drop) {
  FixedMinVector<DiskSegment, 2u> pieces;
  getSegVec(pieces, range, false, false);
  IntChunk* tail = addrList.getTailClient();
  PieceWalk walk(pieces);
  if (!tail || !walk.more() || tail->getEnd() <= walk.cur().offset) return;
  for (; walk.more(); walk.advance()) {
    DiskSegment piece = walk.cur();
    IntChunk* c = addrList.getHeadClient();
    while (c && c->getOffset() < piece.end()) {
      DiskSegment part = c->getSeg().intersect(piece);
      if (part.size == 0) {
        c = c->getNextAddr();
        continue;
      }
      if (c->getOffset() < part.offset && c->isnt(pend)) carveLeft(*c, part.offset - c->getOffset());
      IntChunk* target = c;
      if (c->getEnd() > part.end() && c->isnt(pend)) target = carveLeft(*c, part.size);
      IntChunk* next = target == c ? c->getNextAddr() : c;
      // A chunk that could not be cut down to the range keeps its dirty
      // bytes: only bytes of the range may be dropped unwritten.
      bool cut = target->getSeg() == part;
      if (cut || !keepDirty || target->isnt(dirty)) drop(*target);
      c = next;
    }
  }
}

bool BufferedIO::dropDirtyChunk(Chunk const& range) {
  forEachCutPart(range.getSeg(), true, [this](IntChunk& c) {
    uint64_t noted = c.is(dirty) && c.isnt(hole) && c.clearDirty() ? c.getSize() : 0;
    purge(c);
    if (noted) {
      occupancy.dirty -= noted;
      if (static_cast<int32_t>(occupancy.dirty) < 0) fixOcc();
    }
  });
  return true;
}

bool BufferedIO::dropCleanChunk(Chunk const& range, uint64_t newSize) {
  Guard guard(lock);
  fileSize = newSize;
  FormatStr note;
  bool noting = bufferIoDebug.on(bioDbgCache2);
  forEachCutPart(range.getSeg(), false, [&](IntChunk& c) {
    if (noting) {
      AutoPtr<char> t = c.getSeg().toString();
      note.format("%s%s", note.empty() ? "" : ",", t.get());
    }
    purge(c);
  });
  if (!note.empty()) debugMsg("BIO(#%d):update(%s)\n", static_cast<int>(instanceId), note.get());
  return true;
}
