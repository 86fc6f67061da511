// The read path of a buffered file: a read becomes one pending request whose
// range is cut into block pieces; each piece is found in the own cache, in
// the cache of the object that writes the same file, in another reader's
// cache, or read from the back end into a new pending chunk.
#include <algorithm>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/messages.h"

namespace {

AutoPtr<char> stackIfWanted() {
  return bufferIoDebug.on(bioDbgStackTrace) ? getStackTrace() : AutoPtr<char>(FormatStr("%s", ""));
}

}  // namespace

// ---- Cutting a request into pieces -------------------------------------------------------

void BufferedIO::getSegVec(ReqChunkList& list, DiskSegment seg, bool isRead) {
  BlockSz bs = readFrag ? fragSize : blockSize;
  uint64_t start = bs.blockOffsetOf(seg.offset);
  uint64_t end = seg.end() % bs.get() == 0 ? seg.end() : bs.blockEndOffsetOf(seg.end());
  uint64_t extent = end - start;
  unsigned lookBytes = getLookAheadBytes();
  if (isRead && readFrag && extent / bs.get() == 2) {
    bs = BlockSz(bs.get() * 2);
  } else if (isRead && readL2R && !readFrag && lookBytes != 0) {
    uint64_t t = seg.end() + lookBytes;
    if (end < t) end = bs.blockEndOffsetOf(t);
  }
  if (fileSize < end) end = fileSize;
  long long span = static_cast<long long>(end) - static_cast<long long>(start);
  long long blocks = span <= 0 ? (span < 0 ? -1 : 0) : (span + bs.get() - 1) / bs.get();
  int nb = static_cast<int>(blocks);
  if (nb < 0) {
    AutoPtr<char> r = seg.toString();
    DiskSegment ext(start, static_cast<uint64_t>(span));
    AutoPtr<char> e = ext.toString();
    errorMsg("BIO(%p)::getSegVec(%s,%s);nb=%d,cm=%d,aext=%s,blkSz=%d\n", static_cast<void*>(this), r.get(),
             isRead ? "rd" : "wr", nb, static_cast<int>(cacheBlocks), e.get(), static_cast<int>(bs.get()));
    BIO_BKPT();
    nb = static_cast<int>(cacheBlocks);
    end = start + static_cast<uint64_t>(nb) * bs.get();
  }
  ReqChunk* first = list.getHead();
  while (first && first->getNext()) first = first->getNext();
  list.addElem(static_cast<unsigned>(nb));
  ReqChunk* p = first ? first->getNext() : list.getHead();
  for (; p; p = p->getNext()) {
    uint64_t pieceEnd = start + bs.get() < end ? start + bs.get() : end;
    p->align.set(start, pieceEnd - start);
    if (p->align.offset >= seg.end()) {
      p->req.set(p->align.offset, 0);
    } else {
      p->req = p->align;
      if (seg.offset > p->req.offset) p->req.trimLeft(static_cast<uint32_t>(seg.offset - p->req.offset));
      if (p->req.end() > seg.end()) p->req.trimRight(static_cast<uint32_t>(p->req.end() - seg.end()));
    }
    start = pieceEnd;
  }
}

// Whether [offset, offset + size) reaches past the cached file size; an
// offset from outside data may lie so near 2^64 that the sum wraps.
bool BufferedIO::endsBeyondFile(uint64_t offset, unsigned size) const {
  return offset >= fileSize || size > fileSize - offset;
}

bool BufferedIO::fillSegVec(ReqChunkList& list, unsigned char* buffer, unsigned long long size) {
  unsigned long long at = 0;
  for (ReqChunk* p = list.getHead(); p; p = p->getNext()) {
    if (p->req.size == 0) continue;
    if (p->req.size > size - at) {
      BIO_BKPT();
      return false;
    }
    p->buffer.set(MemSegment(buffer + at, static_cast<unsigned>(p->req.size)), false);
    at += p->req.size;
  }
  return true;
}

void BufferedIO::latchId(BasicIOTypes::ReadReq const& req) { latchAllocId(req.allocId); }

// ---- Locating the pieces -------------------------------------------------------------------

// Starts the back-end read of a new pending chunk; a refusal fails it at once.
void BufferedIO::startRead(IntChunk& chunk) {
  uint64_t bytes = chunk.getSize();
  if (!osRead(chunk)) {
    if (chunk.isnt(IntBufferTypes::free)) notifyError(chunk, 3);
    return;
  }
  ++ioOps.os.reads;
  ioOps.os.readBytes += bytes;
}

// While a synchronous reader locates its pieces, a new chunk that holds
// bytes it wants is kept for it to read on its own thread (it would only
// wait for a worker); its other chunks (read-ahead) go to the back end's
// workers. An asynchronous reader keeps every new chunk, read-ahead too,
// to be read at hand: a worker would copy the same bytes only later, after
// a hand-over between threads for every chunk, and a request would wait
// for the read-ahead queued before it; what the system does not hold goes
// to the workers all the same.
void BufferedIO::startOrKeepRead(IntChunk& chunk, bool wanted) {
  if ((directRead && wanted) || keepAtHand)
    inlineChunks.push_back(&chunk);
  else
    startRead(chunk);
}

// Read-ahead of a stream of synchronous reads: the blocks from the end of
// the latest read up to the look-ahead beyond it that no chunk holds yet
// become pending chunks read by the back end's workers, while the reader
// goes on with what it has. Blocks are asked for once a whole block of
// look-ahead is due (or the rest of the file), so that most reads only
// compare two numbers here.
void BufferedIO::readAheadLokd(uint64_t from) {
  unsigned look = getLookAheadBytes();
  uint64_t bs = blockSize.get();
  if (look == 0 || bs == 0) return;
  uint64_t start = std::max(aheadEnd, blockSize.blockOffsetOf(from + bs - 1));
  uint64_t target = std::min(fileSize, blockSize.blockOffsetOf(from + look + bs - 1));
  if (target <= start || (target - start < bs && target != fileSize)) return;
  IntChunk* c = addrList.getHeadClient();
  while (c && c->getEnd() <= start) c = c->getNextAddr();
  for (uint64_t at = start; at < target;) {
    if (c && c->getOffset() <= at) {
      at = std::max(at, c->getEnd());
      c = c->getNextAddr();
      continue;
    }
    uint64_t end = std::min(target, std::min(c ? c->getOffset() : target, blockSize.nextBlockOffsetOf(at)));
    IntChunk* fresh = insertNewChunk(c, at, end - at, pend);
    if (!fresh) break;
    startRead(*fresh);
    at = end;
  }
  aheadEnd = target;
  flushAndPurge(static_cast<int>(maxCacheSize), static_cast<int>(maxDirtySize), opTime - maxDirtyAge);
}

bool BufferedIO::lookAheadDue(uint64_t from, uint64_t& start, uint64_t& target) const {
  start = std::max(aheadEnd, from);
  target = std::min<uint64_t>(fileSize, from + getLookAheadBytes());
  return target > start && (target - start >= blockSize.get() || target == fileSize);
}

// The system's read-ahead of a stream of synchronous reads: the bytes from
// the end of what was told before (or of the latest read) up to the
// look-ahead beyond the latest read, once a block of them is due (or the
// rest of the file). While the stream is warm and the system answers reads
// at hand, the range is told only when its last byte is not in memory
// (which makes the stream cold): telling the system of pages it holds
// costs a worker's hand-over and a walk over them, for nothing. The last
// byte is the one the system would read last; the range's first bytes
// follow those the previous look found.
void BufferedIO::hintAheadLokd(uint64_t from) {
  uint64_t start, target;
  if (!lookAheadDue(from, start, target)) return;
  if (!aheadCold && osReadsAtHand()) {
    if (byteAtHand(target - 1)) {
      aheadEnd = target;
      return;
    }
    aheadCold = true;
  }
  if (!osHintReadAhead(start, target - start)) return;
  aheadEnd = target;
}

// Whether the system holds the byte at offset in memory: a read of it at
// hand, into scratch memory, that nothing counts.
bool BufferedIO::byteAtHand(uint64_t offset) {
  unsigned char byte;
  MemSegment seg(&byte, 1);
  return osReadAtHand(offset, &seg, 1);
}

bool BufferedIO::extractSegs(PendingReq& req, bool local) {
  Guard guard(!local, lock);
  if (local) opTime = Clock::nowRelative();
  ReqState found = local ? inLocalCache : inForeignCache;
  ReqChunkList& list = req.getList();
  ReqChunk* p = list.getHead();
  IntChunk* c = addrList.getHeadClient();
  while (p && c) {
    DiskSegment s = c->getSeg();
    while (p && c->isnt(IntBufferTypes::free)) {
      if (p->state != notLocated) {
        p = p->getNext();
        continue;
      }
      DiskSegment left = p->align.leftOf(s);
      if (left.size != 0) {
        if (!local) {
          if (left != p->align) {
            split(list, p, left.end());
            if (p->state != notLocated) list.markOneFound();
          }
          p = p->getNext();
          continue;
        }
        if (directRead) {
          if (left != p->align) split(list, p, left.end());
          if (directCandidate(*p)) {
            p->state = req1FromDisk;
            list.markOneFound();
            directPieces.push_back(p);
            continue;
          }
          if (skipUnwanted && p->req.size == 0) {
            p->state = zeroLengthReq;
            p->copied = true;
            list.markOneFound();
            continue;
          }
        }
        IntChunk* fresh = insertNewChunk(c, left, pend);
        if (c->is(IntBufferTypes::free) || (fresh && fresh->is(dirty))) BIO_BKPT();
        if (fresh && p->req.intersect(left).size != 0) req.addChunk(*fresh);
        list.markOneFound();
        if (left != p->align) split(list, p, left.end());
        p->state = req1FromDisk;
        if (fresh)
          startOrKeepRead(*fresh, p->req.size != 0);
        else
          req.failPiece(*p, 3);
        continue;
      }
      DiskSegment inside = p->align.intersect(s);
      if (inside.size == 0) break;
      DiskSegment wanted = inside.intersect(p->req);
      if (wanted.size == 0) {
        if (inside == p->align) {
          p->state = found;
          p->copied = true;
          list.markOneFound();
          p = p->getNext();
        } else {
          p->trimLeft(static_cast<int>(inside.end() - p->align.offset));
        }
        break;
      }
      if (wanted.end() < p->req.end()) split(list, p, wanted.end());
      if (c->is(pend) && c->isnt(dirty)) {
        if (local) {
          p->state = reqNFromDisk;
          list.markOneFound();
          if (p->req.size != 0) req.addChunk(*c);
        }
        p = p->getNext();
        continue;
      }
      p->state = found;
      list.markOneFound();
      bool ok = c->is(hole) ? zero(*p) : copy(*p, *c);
      if (local && c->getOffset() == sparsePieceAt) pieceUsed = true;
      if (ok)
        p->copied = true;
      else
        req.failPiece(*p, 3);
      if (local) setNewAge(*c, opTime);
      p = p->getNext();
    }
    c = c->is(IntBufferTypes::free) ? addrList.getHeadClient() : c->getNextAddr();
  }
  bool checks = local && bufferIoDebug.on(bioDbgError);
  if (checks && list.nFound() + list.getCount(notLocated) != list.size()) {
    AutoPtr<char> text = list.toString();
    errorMsg("BIO(#%d).extractSegs: (fnd=%d)+(!fnd=%d)!=(rclsz=%d): %s\n", static_cast<int>(instanceId),
             static_cast<int>(list.nFound()), static_cast<int>(list.getCount(notLocated)),
             static_cast<int>(list.size()), text.get());
  }
  if (local) {
    for (p = list.getHead(); p; p = p->getNext()) {
      if (p->state != notLocated) continue;
      p->state = req1FromDisk;
      list.markOneFound();
      if (directRead && directCandidate(*p)) {
        directPieces.push_back(p);
        continue;
      }
      if (directRead && skipUnwanted && p->req.size == 0) {
        p->state = zeroLengthReq;
        p->copied = true;
        continue;
      }
      IntChunk* fresh = insertNewChunk(nullptr, p->align, pend);
      if (!fresh) {
        req.failPiece(*p, 3);
        continue;
      }
      if (p->req.size != 0) req.addChunk(*fresh);
      startOrKeepRead(*fresh, p->req.size != 0);
    }
    if (checks && list.getCount(notLocated) != 0) {
      AutoPtr<char> text = list.toString();
      errorMsg("BIO(#%d).extractSegs: !fnd=%d: %s\n", static_cast<int>(instanceId),
               static_cast<int>(list.getCount(notLocated)), text.get());
    }
    flushAndPurge(static_cast<int>(maxCacheSize), static_cast<int>(maxDirtySize), opTime - maxDirtyAge);
  }
  return list.foundSome();
}

// ---- Copying from other readers -------------------------------------------------------------

void BufferedIO::fillCache(Guard& guard, PendingReq& req) {
  if (!ioSet || ioSet->getNReaders() == 1) return;
  for (ReqChunk* p = req.getList().getHead(); p; p = p->getNext()) {
    if (p->state != notLocated) continue;
    DiskSegment align = p->align;
    IntChunk* record = allocChunk(align.offset, align.size, clean);
    if (!record) continue;
    bool got = false;
    BufferedIO* reader = ioSet->getRead(nullptr).forget();
    while (reader && !got) {
      BufferedIO* next = nullptr;
      if (reader != this && reader->fileVersion >= fileVersion) {
        guard.unlock();
        got = reader->copyAlignedSeg(*record, align);
        if (got && bufferIoDebug.on(bioDbgCache1)) {
          AutoPtr<char> text = req.getList().toString();
          debugMsg("BIO(#%d)::read(%lldb@%lld)<--BIO(#%d):%s\n", static_cast<int>(instanceId),
                   static_cast<long long>(align.size), static_cast<long long>(align.offset),
                   static_cast<int>(reader->getInstanceId()), text.get());
        }
        if (!got) next = ioSet->getRead(reader).forget();
        reader->release();
        guard.lock();
      } else {
        next = ioSet->getRead(reader).forget();
        guard.unlock();
        reader->release();
        guard.lock();
      }
      reader = next;
    }
    if (reader) {
      guard.unlock();
      reader->release();
      guard.lock();
    }
    IntChunk* successor = nullptr;
    bool overlaps = false;
    if (got) {
      for (IntChunk* c = addrList.getHeadClient(); c; c = c->getNextAddr()) {
        if (c->getSeg().intersect(align).size != 0) {
          overlaps = true;
          break;
        }
        if (c->getOffset() >= align.end()) {
          successor = c;
          break;
        }
      }
    }
    if (got && !overlaps) {
      if (bufferIoDebug.on(bioDbgCache1)) {
        AutoPtr<char> r = toString(*record);
        AutoPtr<char> n = successor ? toString(*successor) : AutoPtr<char>(FormatStr("end"));
        debugMsg("BIO(#%d)::inserting %s before %s\n", static_cast<int>(instanceId), r.get(), n.get());
      }
      insertChunk(*record, successor);
    } else {
      freeChunk(*record);
    }
  }
}

// Asks the writer of the file (another object) for what its cache holds.
void BufferedIO::searchWriter(Guard& guard, PendingReq& req, uint64_t offset, unsigned size) {
  if (mode != BasicIOTypes::ro || !ioSet) return;
  BufferedIO* writer = ioSet->getWrite().forget();
  if (!writer) return;
  if (writer == this) {
    writer->release();
    return;
  }
  guard.unlock();
  bool any = writer->extractSegs(req, false);
  if (any && bufferIoDebug.on(bioDbgCache1)) {
    AutoPtr<char> text = req.getList().toString(inForeignCache);
    debugMsg("BIO(#%d)::read(%db@%lld)<--BIO(#%d):%s\n", static_cast<int>(instanceId), static_cast<int>(size),
             static_cast<long long>(offset), static_cast<int>(writer->getInstanceId()), text.get());
  }
  writer->release();
  guard.lock();
}

// Whether a read of size bytes is refused as thrashing the cache; a large
// read that is not refused is reported under "error". An asynchronous
// request's size is unsigned: one of 2 GiB or more is compared as it is, not
// as a negative int that would slip under the thrash size.
bool BufferedIO::refusedAsThrash(unsigned size, uint64_t offset, bool sync) {
  if (size <= maxCacheSize) return false;
  long long thrash = s_minThrashSz.load(std::memory_order_relaxed);
  bool refused = static_cast<long long>(size) > thrash && static_cast<uint64_t>(size) >= 2ull * maxCacheSize;
  // The text carries a stack trace, which is costly: it is made only when
  // it is printed, never for every large read.
  if (!refused && !bufferIoDebug.on(bioDbgError)) return false;
  AutoPtr<char> path = osGetPath();
  AutoPtr<char> where = PathParser::masked(path.get() ? path.get() : "");
  AutoPtr<char> stack = getStackTrace();
  AutoPtr<char> text = FormatStr("read(%db@%lld,%s): size(%d)>cache sz(%d),%s\n%s", static_cast<int>(size),
                                 static_cast<long long>(offset), sync ? "sync" : "async", static_cast<int>(size),
                                 static_cast<int>(maxCacheSize), where.get(), stack.get());
  if (refused)
    errorMsg("Canceled: %s\n", text.get());
  else
    warningMsg("%s\n", text.get());
  return refused;
}

// ---- Synchronous read: cache hits, read-ahead, reads into the caller's memory ------------------

// Whether another object writes this file (its cache then comes first).
bool BufferedIO::hasForeignWriter() {
  if (mode != BasicIOTypes::ro || !ioSet || !ioSet->hasWriter()) return false;
  BufferedIO* writer = ioSet->getWrite().forget();
  if (!writer) return false;
  bool foreign = writer != this;
  releaseLater(writer);
  return foreign;
}

// Whether a read of a stream, too small to be read straight into the
// caller's memory as a large one, is still read so, in one system read of
// its own bytes (kStreamDirectMin): reading its block into the cache and
// copying it out would cost more than the system read saved. Only where
// the cache has nothing to give such reads: the file is only read, by this
// object alone (another reader's cache and a writer's, and a file growing
// under a writer, are met through the cache), no read-ahead is asked for,
// the caller tells of no item around the read, and the read ends within
// the file as known (a read cut at its end reads up to it, as its block
// would). The last bytes of the file read right behind such a read are
// read so whatever their number: their block would read again what the
// stream's reads took.
bool BufferedIO::streamDirect(uint64_t offset, unsigned size, uint64_t itemEnd) {
  if (itemEnd != 0 || mode != BasicIOTypes::ro || getLookAheadBytes() != 0 || endsBeyondFile(offset, size))
    return false;
  if (size < kStreamDirectMin && !(offset == ownEnd && size == fileSize - offset)) return false;
  // A writer of the file keeps every read of an object only reading from
  // here (hasForeignWriter).
  return !ioSet || ioSet->readersNow() <= 1;
}

// A read that one cached chunk holds whole is copied out at once, without
// a request record, a waiter or the piece walk: the bytes, or -1 when no
// single chunk holds them (nothing was done then).
int BufferedIO::readCached(uint64_t offset, unsigned char* buffer, unsigned size, bool stamped) {
  IntChunk* c = addrList.getHeadClient();
  while (c && c->getEnd() <= offset) c = c->getNextAddr();
  if (!c || c->getOffset() > offset || c->getEnd() < offset + size) return -1;
  return copyCached(*c, offset, buffer, size, stamped);
}

// c holds the read's bytes by its range: the first chunk of the address
// list that ends after offset.
inline int BufferedIO::copyCached(IntChunk& chunk, uint64_t offset, unsigned char* buffer, unsigned size,
                                  bool stamped) {
  IntChunk* const c = &chunk;
  if (c->is(IntBufferTypes::free) || (c->is(pend) && c->isnt(dirty))) return -1;
  // Bytes in a chunk's own heap memory are copied straight out, as copy()
  // copies them, without a request's descriptor made and freed round them;
  // anything else (a hole, descriptor memory, memory short of the chunk,
  // the copy traced) goes through copy() or zero().
  MemSegment const heap = c->getHeapSeg();
  uint64_t const pos = offset - c->getOffset();
  if (size != 0 && c->isnt(hole) && heap.base && pos <= heap.size && size <= heap.size - pos &&
      offset + size > offset && !bufferIoDebug.on(bioDbgChunkOp)) {
    memCopy(buffer, heap.base + pos, size);
  } else if (!copyThroughPiece(*c, offset, buffer, size)) {
    return -1;
  }
  if (c->getOffset() == sparsePieceAt) pieceUsed = true;
  if (stamped) opTime = Clock::nowRelative();
  // The youngest chunk (the usual one: the latest piece) keeps its place
  // in the age list; setNewAge would find the same.
  IntChunk const* const younger = c->getNextAge();
  if (c->getAge() <= opTime && (!younger || younger->getAge() >= opTime))
    c->setAge(opTime);
  else
    setNewAge(*c, opTime);
  return static_cast<int>(size);
}

// copyCached's copy of anything but a chunk's own heap memory: through a
// request's piece, by copy() or zero().
bool BufferedIO::copyThroughPiece(IntChunk& c, uint64_t offset, unsigned char* buffer, unsigned size) {
  ReqChunk piece;
  piece.req.set(offset, size);
  piece.align = piece.req;
  piece.buffer.set(MemSegment(buffer, size), false);
  return c.is(hole) ? zero(piece) : copy(piece, c);
}

// A missing piece read straight into the caller's memory rather than into
// a new chunk: every piece the caller wants bytes of when directAll (a large
// read, or one far from the previous), else a piece the caller wants whole
// (caching it would only add a copy).
bool BufferedIO::directCandidate(ReqChunk const& piece) const {
  if (piece.req.size == 0 || piece.buffer.getType() != memHeap) return false;
  return directAll || piece.req == piece.align;
}

// One read straight into the caller's memory, with the file lock released
// meanwhile; counted, timed and logged as a back-end read. The bytes read,
// or -1 with error set.
long BufferedIO::directRun(Guard& guard, uint64_t offset, unsigned char* mem, unsigned n, int& error) {
  ReqestStats* timing = stats ? stats->getStats(selOsRead) : nullptr;
  LogReference ref = logIoOp(osRd, DiskSegment(offset, n));
  guard.unlock();
  long long start = timing ? timing->startRequest() : 0;
  error = 0;
  MemSegment seg(mem, n);
  long got = osReadDirect(offset, &seg, 1, error);
  if (timing) timing->endRequest(start);
  guard.lock();
  ++ioOps.os.reads;
  ioOps.os.readBytes += n;
  finish(ref, got >= 0);
  if (got < 0) {
    if (error == 0) error = 3;
    if (bufferIoDebug.on(bioDbgError)) {
      AutoPtr<char> range = DiskSegment(offset, n).toString();
      debugMsg("BIO(#%d)::notifyError %s: %s\n", static_cast<int>(instanceId), range.get(),
               BasicFileIO::getErrorName(error));
    }
  }
  return got;
}

bool BufferedIO::chunkInTheWay(uint64_t offset, uint64_t end, bool matching, IntChunk** next) {
  IntChunk* c = addrList.getHeadClient();
  for (; c && c->getOffset() < end; c = c->getNextAddr())
    if (c->getEnd() > offset && !(matching && matchesFile(*c))) return true;
  if (next) *next = c;
  return false;
}

// Whether a back-end read is timed or logged (directRun then records it).
inline bool BufferedIO::recordsOsReads() const {
  return registry.isLogging() || (stats && stats->getStats(selOsRead) != nullptr);
}

// A stream's read of its own bytes (streamDirect) that nothing times or
// logs, as readUncached and directRun would do it with the end of read,
// but with the file lock let go only once: before the system read, the
// object's state is set as a read of every byte leaves it (the back-end
// read counted, the stream's and, for an own read, the own reads' ends
// moved); a read that gets fewer bytes takes the lock again to set them as
// for what it got (a failed one leaves them as they were, unless another
// read moved them meanwhile). A large read (kDirectReadMin bytes or more,
// which read takes straight into the caller's memory whatever the stream)
// goes the same way but is no own read: the end of the own reads stays.
// A cached chunk that matches the file stands in the way of neither: the
// system read gives the same bytes, and going through the cache for the
// part of a stream's read past such a chunk would fill a block, and then
// the next and the next, for a reader that never asks for them again.
// The bytes or -1 with the lock released, or -2 with the lock held and
// nothing done when another chunk stands in the way.
int BufferedIO::readStreamAlone(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, int want) {
  if (chunkInTheWay(offset, offset + size, true)) return -2;
  return readStreamClear(guard, offset, buffer, size, want);
}

// readStreamAlone once it is known that no chunk stands in the way. In
// line in the one-look read; a read short of its bytes is seen to apart.
inline __attribute__((always_inline)) int BufferedIO::readStreamClear(Guard& guard, uint64_t offset,
                                                                      unsigned char* buffer, unsigned size,
                                                                      int want) {
  uint64_t const end = offset + size;
  bool const own = size < kDirectReadMin;
  uint64_t const ownWas = ownEnd, seqStartWas = seqStart, seqEndWas = seqEnd;
  ++ioOps.os.reads;
  ioOps.os.readBytes += size;
  if (own) ownEnd = end;
  seqEnd = end;
  seqStart = offset;
  bool const drop = deferredReleases.size() != 0;
  guard.unlock();
  int error = 0;
  MemSegment seg(buffer, size);
  long const got = osReadDirect(offset, &seg, 1, error);
  if (got != static_cast<long>(size))
    return readStreamShort(guard, offset, size, want, got, error, drop, StreamEnds{ownWas, seqStartWas, seqEndWas});
  if (drop) releaseDeferred();
  if (bufferIoDebug.on(bioDbgError) && static_cast<int>(size) != want)
    debugMsg("BIO(#%d)::read(%db@%lld,sync)==>%d\n", static_cast<int>(instanceId), want,
             static_cast<long long>(offset), static_cast<int>(size));
  return static_cast<int>(size);
}

// readStreamClear's system read got fewer bytes than asked for (got: the
// bytes, or -1 with error): the lock is taken again to set the ends as for
// what it got, or back to what they were (was) for nothing.
int BufferedIO::readStreamShort(Guard& guard, uint64_t offset, unsigned size, int want, long got, int error,
                                bool drop, StreamEnds was) {
  uint64_t const end = offset + size;
  bool const own = size < kDirectReadMin;
  guard.lock();
  if (got > 0) {
    seqStart = offset;
    seqEnd = offset + static_cast<unsigned long>(got);
    if (own) ownEnd = seqEnd;
  } else {
    if (own && ownEnd == end) ownEnd = was.own;
    if (seqStart == offset && seqEnd == end) {
      seqStart = was.seqStart;
      seqEnd = was.seqEnd;
    }
  }
  if (got < 0 && bufferIoDebug.on(bioDbgError)) {
    AutoPtr<char> range = DiskSegment(offset, size).toString();
    debugMsg("BIO(#%d)::notifyError %s: %s\n", static_cast<int>(instanceId), range.get(),
             BasicFileIO::getErrorName(error == 0 ? 3 : error));
  }
  int const r = got < 0 ? -1 : static_cast<int>(got);
  if (bufferIoDebug.on(bioDbgError) && r != want)
    debugMsg("BIO(#%d)::read(%db@%lld,sync)==>%d\n", static_cast<int>(instanceId), want,
             static_cast<long long>(offset), r);
  if (r == -1) logIfFalse(false, "read", __FILE__, __LINE__);
  bool const dropNow = drop || deferredReleases.size() != 0;
  guard.unlock();
  if (dropNow) releaseDeferred();
  return r;
}

// A stream's read on a file of which this object caches nothing (for a
// small read: nothing the read overlaps), which read would take straight
// into the caller's memory whatever came between: one of its own bytes
// (from kStreamDirectMin bytes on) without read-ahead as streamDirect lets
// it, or with read-ahead while the stream is warm and the system answers
// reads at hand; a large one (kDirectReadMin bytes or more) with or
// without read-ahead. Tried before the rest of read looks at the request,
// with the same questions asked first and without a side effect until all
// are answered, so that a read it leaves is read as before. With
// read-ahead the system is told of the look-ahead as read tells it
// (hintAheadLokd, the first thing read changes); a small read that this
// makes cold is left to the rest of read then (-3), which does not tell it
// again. The state it moves is what read moves on that way:
// the run of the reads (which stay unsparse), the user counters, the small
// read just behind a large one read alone and, for a small read, the end
// of the own reads. Not for a small read that names an item, a read too
// small for such reads or larger than the cache, one that reaches the end
// of the file, comes where the reads are sparse or a writer's cache comes
// first, is traced, timed or logged, or goes with read-ahead the workers
// do.
// The two sizes are told apart before the call (large: kDirectReadMin bytes
// or more), so that each asks only its own questions.
template <bool large>
inline __attribute__((always_inline)) int BufferedIO::readOwnStreamed(Guard& guard, uint64_t offset,
                                                                      unsigned char* buffer, unsigned size,
                                                                      uint64_t itemEnd) {
  if (large ? size < kDirectReadMin : itemEnd != 0 || size < kStreamDirectMin || size >= kDirectReadMin) return -2;
  if (size > maxCacheSize) return -2;
  if (mode != BasicIOTypes::ro || endsBeyondFile(offset, size)) return -2;
  // A small read that no chunk overlaps finds nothing in the cache on the
  // full path either; a chunk elsewhere (the file's last block, read
  // through the cache for its last bytes) would otherwise keep every read
  // of the stream off this path for as long as it stays.
  if (addrList.getHeadClient() != nullptr && (large || chunkInTheWay(offset, offset + size, false))) return -2;
  if (bufferIoDebug.on(bioDbgRead) || osFd == -1) return -2;
  uint64_t const bs = blockSize.get();
  uint64_t const nearFrom = seqStart > bs ? seqStart - bs : 0;
  if (!lastNear || offset < nearFrom || offset > seqEnd + bs) return -2;
  uint64_t const end = offset + size;
  // A large read passes the cache by, which ends the run as noteSparse
  // does; where that leaves the reads sparse it brings a piece behind it.
  // A small one is sparse as noteSparse answers for it: not where its run
  // is dense, as a stream's run of its own reads is, whatever earlier runs
  // left the reads.
  // Whether this small read makes the reads sparse, asked once: the run's
  // update below sets what it answers.
  bool const turns = !large && !sparseReads && turnsSparse(offset, end);
  if (large ? sparseAfterRun() : (sparseReads || turns) && !denseWith(offset, end)) return -2;
  if (ioSet && ioSet->hasWriter()) return -2;
  if (!osReadsDirect() || recordsOsReads()) return -2;
  bool const ahead = getLookAheadBytes() != 0;
  if (!ahead) {
    // streamDirect's other questions (no item, read-only, no look-ahead,
    // within the file, kStreamDirectMin bytes or more) are answered above.
    if (!large && ioSet && ioSet->readersNow() > 1) return -2;
  } else if (large) {
    if (!osHintsReadAhead()) return -2;
    hintAheadLokd(end);
  } else {
    uint64_t start, target;
    if (aheadCold || !osHintsReadAhead() || !osReadsAtHand()) return -2;
    if (lookAheadDue(end, start, target)) {
      hintAheadLokd(end);
      if (aheadCold || !osReadsAtHand()) return -3;
    }
  }
  if (large) {
    noteSparse(offset, size, true, true);
  } else {
    // noteSparse of a near read, with what it asks answered above.
    if (turns) sparseReads = true;
    joinRun(offset, end, size);
  }
  ++ioOps.user.reads;
  ioOps.user.readBytes += size;
  if (!large && skipPieceBehind && offset >= aloneEnd && offset - aloneEnd < kSparsePiece) skipPieceBehind = false;
  // No chunk overlaps the read (asked above), so none stands in its way.
  return readStreamClear(guard, offset, buffer, size, static_cast<int>(size));
}

// Whether the file holds every byte the chunk caches: nothing written to it
// waits in memory (dirty, or queued behind a read in flight) and it is no
// hole of bytes the file does not have.
bool BufferedIO::matchesFile(IntChunk const& c) {
  return c.isnt(dirty) && c.isnt(hole) && c.isnt(IntBufferTypes::free) && !c.hasReplayWrites();
}

// A read straight into the caller's memory without a request record: one
// that nothing in the cache overlaps, or one of at least kDirectReadMin
// bytes whose overlapping chunks all match the file (copying their part out
// of the cache and reading the rest would only split one system read into
// many and fill the cache with bytes nobody asks for again). While small
// reads come between such reads (withPiece), the same system read also
// brings the piece behind it into the cache: the items the reader takes
// next (a key and length, the system item before it) lie there; once such
// a piece went unread (a reader of one track's pictures only), large reads
// come alone, each in a read of its own bytes. The bytes,
// -1 on failure, -2 when a chunk stands in the way (nothing was done then:
// written bytes still in memory go through the cache, which lays them over
// the file's), or, for a read at hand only, -3 when the system did not hold
// every byte in memory.
int BufferedIO::readUncached(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size, bool atHand,
                             bool withPiece) {
  uint64_t end = offset + size;
  bool const large = size >= kDirectReadMin;
  IntChunk* c = nullptr;
  if (chunkInTheWay(offset, end, large, &c)) return -2;
  if (atHand) return readAtHand(guard, offset, buffer, size) ? static_cast<int>(size) : -3;
  int error = 0;
  long got;
  if (withPiece && large && end < fileSize && skipPieceBehind) {
    // The unread piece has told what it could.
    pieceBehind = false;
    aloneEnd = end;
    got = directRun(guard, offset, buffer, size, error);
  } else if (withPiece && large && end < fileSize) {
    uint64_t const pieceEnd = std::min<uint64_t>(std::min<uint64_t>(fileSize, end + kSparsePiece),
                                                 c ? c->getOffset() : ~uint64_t(0));
    got = pieceEnd > end ? readWithPiece(guard, offset, buffer, size, pieceEnd - end, error)
                         : directRun(guard, offset, buffer, size, error);
  } else {
    got = directRun(guard, offset, buffer, size, error);
  }
  return got < 0 ? -1 : static_cast<int>(got);
}

// The previous piece read for small sparse reads, still as read and wanted
// by nobody, goes: the reader has moved on.
void BufferedIO::dropSparsePiece() {
  if (sparsePieceAt != ~uint64_t(0) && pieceBehind) skipPieceBehind = !pieceUsed;
  pieceBehind = pieceUsed = false;
  for (IntChunk* c = addrList.getHeadClient(); c && c->getOffset() <= sparsePieceAt; c = c->getNextAddr()) {
    if (c->getOffset() != sparsePieceAt) continue;
    if (c->getSize() <= kSparseItemMax && c->getState() == clean && !c->hasNotifyPending() && !c->hasReplayWrites()) {
      // Nothing waits on the piece, so its memory goes with it at once and
      // may be kept for the next piece.
      MemSegment const mem = c->getType() == memHeap && c->isOwner() ? c->getHeapSeg() : MemSegment();
      if (mem.base && !spareMem) {
        c->unsetOwner();
        spareMem = mem.base;
        spareSize = mem.getSize();
      }
      purge(*c);
    }
    break;
  }
  sparsePieceAt = ~uint64_t(0);
}

// directRun of size bytes at offset into buffer, followed in the same
// system read by a new chunk of at most pieceSize bytes behind them (it is
// pending meanwhile, so that others wait for it as for a back-end read).
// The caller's bytes read, or -1 with error set; the chunk keeps what came
// of it, and goes when nothing did.
long BufferedIO::readWithPiece(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size,
                               uint64_t pieceSize, int& error) {
  dropSparsePiece();
  uint64_t const end = offset + size;
  IntChunk* next = addrList.getHeadClient();
  for (; next && next->getOffset() < end; next = next->getNextAddr())
    // The bytes behind the read are cached already.
    if (next->getEnd() > end) return directRun(guard, offset, buffer, size, error);
  if (next && next->getOffset() < end + pieceSize) pieceSize = next->getOffset() - end;
  IntChunk* piece = pieceSize ? insertNewChunk(next, end, pieceSize, pend) : nullptr;
  vendrix_OBUF* ob = piece ? obufAllocate(static_cast<unsigned>(pieceSize), false) : nullptr;
  SegVec own;
  if (piece && ob) piece->set(ob, true);
  unsigned const n = piece && ob ? piece->getMemSeg(own) : 0;
  if (n == 0) {
    if (piece) notifyError(*piece, 3);
    return directRun(guard, offset, buffer, size, error);
  }
  sparsePieceAt = end;
  pieceBehind = true;
  SegVec segs;
  segs.push_back(MemSegment(buffer, size));
  for (unsigned i = 0; i < n; ++i) segs.push_back(own[i]);
  ReqestStats* timing = stats ? stats->getStats(selOsRead) : nullptr;
  LogReference ref = logIoOp(osRd, DiskSegment(offset, static_cast<unsigned>(size + pieceSize)));
  piece->setIoStart(timing);
  guard.unlock();
  long long start = timing ? timing->startRequest() : 0;
  error = 0;
  long got = osReadDirect(offset, &segs[0], n + 1, error);
  if (timing) timing->endRequest(start);
  guard.lock();
  ++ioOps.os.reads;
  ioOps.os.readBytes += size + pieceSize;
  piece->setIoEnd(timing);
  finish(ref, got >= 0);
  if (got < 0 && error == 0) error = 3;
  unsigned long long const pieceGot = got > static_cast<long>(size) ? static_cast<unsigned long long>(got) - size : 0;
  if (piece->isnt(IntBufferTypes::free)) {
    if (pieceGot == 0) {
      notifyError(*piece, static_cast<unsigned>(error ? error : 3));
    } else {
      if (pieceGot < pieceSize) {
        piece->trimRight(pieceSize - pieceGot);
        adjustOcc(-static_cast<long long>(pieceSize - pieceGot), false);
      }
      notifyComplete(*piece, pieceGot);
    }
  }
  if (got < 0 && bufferIoDebug.on(bioDbgError)) {
    AutoPtr<char> range = DiskSegment(offset, size).toString();
    debugMsg("BIO(#%d)::notifyError %s: %s\n", static_cast<int>(instanceId), range.get(),
             BasicFileIO::getErrorName(error));
  }
  return got < 0 ? got : std::min<long>(got, static_cast<long>(size));
}

// A small read while the reads are sparse: the aligned piece of
// kSparsePiece bytes that holds it comes into the cache as a chunk of its
// own, read on this thread, rather than its whole block or only its own
// bytes. The few items a reader takes between the values it passes by (a
// key and length, the system item before it) mostly share such a piece, so
// one system read serves them. Only the latest piece is kept: the reader
// has moved on. A read of the start of an item that the caller reads next
// (a key and length, then their value), which ends beyond the aligned
// piece but within kSparseItemMax of the read, brings the item from the
// read on instead: the value would take a system read of its own. A read
// of a whole item (itemEnd not beyond it), or of the start of a longer
// one (its value is read straight into the caller's memory, and the
// piece's bytes after the read would be read twice), brings no piece. The
// bytes, or -2 when a chunk lies in the piece, the read reaches beyond it,
// or it could not be read (nothing was done then but the read, whose
// failure the caller's next attempt meets again).
int BufferedIO::readSparsePiece(Guard& guard, uint64_t offset, unsigned char* buffer, unsigned size,
                                uint64_t itemEnd) {
  if (itemEnd != 0 && (itemEnd <= offset + size || itemEnd - offset > kSparseItemMax)) return -2;
  uint64_t start = offset / kSparsePiece * kSparsePiece;
  uint64_t end = std::min<uint64_t>(fileSize, start + kSparsePiece);
  // Within kSparseItemMax of the read, as checked above.
  if (itemEnd > end) {
    start = offset;
    end = std::min<uint64_t>(fileSize, itemEnd);
  }
  if (offset + size > end) return -2;
  IntChunk* fresh = renewSparsePiece(start, end);
  if (!fresh) fresh = insertSparsePiece(start, end);
  if (!fresh) return -2;
  sparsePieceAt = start;
  readPieceHere(guard, *fresh);
  // Its completion has just taken the time. The piece, unless it went or
  // came short meanwhile, is the chunk readCached would find.
  int got = fresh->isnt(IntBufferTypes::free) && fresh->getOffset() <= offset && fresh->getEnd() >= offset + size
                ? copyCached(*fresh, offset, buffer, size, false)
                : readCached(offset, buffer, size, false);
  return got < 0 ? -2 : got;
}

// The previous piece goes (dropSparsePiece) and the new one, from start to
// end, comes into the cache in memory of its own; null, with the previous
// piece gone, when a chunk lies in its way or no record can be had.
IntBufferTypes::IntChunk* BufferedIO::insertSparsePiece(uint64_t start, uint64_t end) {
  dropSparsePiece();
  IntChunk* next = addrList.getHeadClient();
  while (next && next->getEnd() <= start) next = next->getNextAddr();
  if (next && next->getOffset() < end) return nullptr;
  IntChunk* fresh = insertNewChunk(next, start, end - start, pend);
  if (!fresh) return nullptr;
  // The piece lives only until the reader's next one: plain memory freed
  // and taken again at each piece is the same warm memory every time,
  // where descriptor memory would move on through the pool, and the system
  // read and the copy out of it would meet cold memory.
  unsigned const pieceSize = static_cast<unsigned>(end - start);
  unsigned char* mem = spareMem;
  if (!mem || spareSize < pieceSize) {
    heapFree(mem);
    mem = heapAlloc(pieceSize);
  }
  spareMem = nullptr;
  spareSize = 0;
  fresh->set(MemSegment(mem, pieceSize), true);
  return fresh;
}

// What dropSparsePiece, the search for the new piece's place, insertNewChunk
// and the taking of the spare memory do for the next piece, where the
// previous one goes at once with its memory kept (the usual case: a reader
// of one track's items) and the traces those would write are off: its
// record, left where it is in the address list when the new piece comes
// in the same place, as the youngest chunk, and its memory serve the new
// piece. The occupancy and the counts are moved as purge and the insert
// move them; the free list is left as it is, as taking the record that
// purge put on it would leave it. Null, with nothing done, where the
// general way is to be taken.
IntBufferTypes::IntChunk* BufferedIO::renewSparsePiece(uint64_t start, uint64_t end) {
  uint32_t const traced = 1u << bioDbgCache1 | 1u << bioDbgCache2 | 1u << bioDbgChunkOp | 1u << bioDbgCheckOverlap;
  if (sparsePieceAt == ~uint64_t(0) || spareMem || (bufferIoDebug.get() & traced) != 0) return nullptr;
  IntChunk* old = addrList.getHeadClient();
  while (old && old->getOffset() < sparsePieceAt) old = old->getNextAddr();
  if (!old || old->getOffset() != sparsePieceAt) return nullptr;
  if (old->getSize() > kSparseItemMax || old->getState() != clean || old->hasNotifyPending() ||
      old->hasReplayWrites() || old->getType() != memHeap || !old->isOwner())
    return nullptr;
  MemSegment const had = old->getHeapSeg();
  if (!had.base) return nullptr;
  // The chunks before a piece that ends by the new one's start end before
  // it too: the search for its place goes on from there.
  IntChunk* next = old->getEnd() <= start ? old->getNextAddr() : addrList.getHeadClient();
  while (next && (next == old || next->getEnd() <= start)) next = next->getNextAddr();
  if (next && next->getOffset() < end) return nullptr;
  // dropSparsePiece.
  if (pieceBehind) skipPieceBehind = !pieceUsed;
  pieceBehind = pieceUsed = false;
  sparsePieceAt = ~uint64_t(0);
  adjustOcc(-static_cast<long long>(old->getSize()), false);
  // The new piece's memory: the old piece's where it is large enough.
  unsigned const pieceSize = static_cast<unsigned>(end - start);
  unsigned char* mem = had.base;
  if (had.getSize() < pieceSize) {
    heapFree(mem);
    mem = heapAlloc(pieceSize);
  }
  old->renewPending(start, MemSegment(mem, pieceSize));
  // insertNewChunk.
  if (old->getNextAddr() != next) {
    addrList.isolate(old->addrNode());
    if (next)
      addrList.insert(old->addrNode(), next->addrNode());
    else
      addrList.append(old->addrNode());
  }
  addPendingRead();
  if (mode != BasicIOTypes::ro && end > fileSize) fileSize = end;
  old->setAge(opTime);
  if (ageList.getTailClient() != old) {
    ageList.isolate(old->ageNode());
    ageList.append(old->ageNode());
  }
  adjustOcc(static_cast<long long>(pieceSize), false);
  return old;
}

// As readInlineChunks reads such a chunk when not at hand.
void BufferedIO::readPieceHere(Guard& guard, IntChunk& c) {
  MemSegment seg = c.getHeapSeg();
  if (c.is(IntBufferTypes::free) || c.isnt(pend) || c.getType() != memHeap || seg.getSize() != c.getSize() ||
      seg.getSize() == 0) {
    InlineChunks one;
    one.push_back(&c);
    readInlineChunks(guard, one, false);
    return;
  }
  ReqestStats* timing = stats ? stats->getStats(selOsRead) : nullptr;
  unsigned const size = seg.getSize();
  // Untimed and untraced, the times stay 0, as the new piece's record has
  // them.
  if (timing || bufferIoDebug.on(bioDbgCache1)) c.setIoStart(timing);
  LogReference const ref = registry.isLogging() ? logIoOp(osRd, c) : LogReference();
  ++ioOps.os.reads;
  ioOps.os.readBytes += size;
  uint64_t const offset = c.getOffset();
  guard.unlock();
  int error = 0;
  long const got = osReadDirect(offset, &seg, 1, error);
  guard.lock();
  if (timing || bufferIoDebug.on(bioDbgCache1)) c.setIoEnd(timing);
  finish(ref, got >= 0);
  completeReadHere(c, got, error, size);
}

// A read straight into the caller's memory of bytes the system holds in
// memory, which never waits for the disk, with the file lock released
// meanwhile; counted, timed and logged as a back-end read when every byte
// came. False when they were not all at hand (nothing is counted then).
bool BufferedIO::readAtHand(Guard& guard, uint64_t offset, unsigned char* mem, unsigned n) {
  ReqestStats* timing = stats ? stats->getStats(selOsRead) : nullptr;
  guard.unlock();
  long long start = timing ? timing->startRequest() : 0;
  MemSegment seg(mem, n);
  bool got = osReadAtHand(offset, &seg, 1);
  if (got && timing) timing->endRequest(start);
  guard.lock();
  if (!got) return false;
  finish(logIoOp(osRd, DiskSegment(offset, n)), true);
  ++ioOps.os.reads;
  ioOps.os.readBytes += n;
  return true;
}

// An asynchronous read of at least kDirectReadMin bytes of a file only
// read, that nothing in the cache overlaps and no other object writes,
// without read-ahead asked for: when the system holds all its bytes in
// memory, they are read at once on the caller's thread into new memory of
// their own and delivered, rather than through chunks of whole blocks in
// the cache, which would read the bytes around the request only for them
// to be passed over or copied once more. False when that did not happen
// (nothing was done then).
bool BufferedIO::readAsyncAtHand(Guard& guard, BasicIOTypes::ReadReq const& rr, unsigned n) {
  if (n < kDirectReadMin || rr.fragmentary || !rr.hook || mode != BasicIOTypes::ro || !osReadsAtHand() ||
      getLookAheadBytes() != 0)
    return false;
  // A set without a writer answers without its lock (see hasWriter).
  if (BufferedIO* writer = ioSet && ioSet->hasWriter() ? ioSet->getWrite().forget() : nullptr) {
    bool const other = writer != this;
    guard.unlock();
    writer->release();
    guard.lock();
    if (other) return false;
  }
  if (chunkInTheWay(rr.offset, rr.offset + n, false)) return false;
  vendrix_OBUF* ob = obufAllocate(n, false);
  if (!ob) return false;
  SegVec segs;
  unsigned const count = getMemSeg(ob, segs);
  ReqestStats* timing = stats ? stats->getStats(selOsRead) : nullptr;
  guard.unlock();
  long long const start = timing ? timing->startRequest() : 0;
  bool const got = count != 0 && osReadAtHand(rr.offset, &segs[0], count);
  if (got && timing) timing->endRequest(start);
  guard.lock();
  if (!got) {
    BufferTypes::obufFree(ob);
    return false;
  }
  finish(logIoOp(osRd, DiskSegment(rr.offset, n)), true);
  ++ioOps.os.reads;
  ioOps.os.readBytes += n;
  obufClearTag(ob);
  rr.hook->callCb(BasicIOTypes::ReadNotify(ob, rr.tag));
  return true;
}

// Reads the chunks kept by extractSegs, each into its own new memory (or
// the memory its caller gave it), on the reader's thread with the file
// lock released meanwhile (the chunk is pending, so that others wait for
// it as for a back-end read), and
// completes them as a back end's completion would. For an asynchronous
// read (atHand) only bytes that the system holds in memory are read so,
// which never waits for the disk: a chunk whose bytes are not all at hand
// goes to the back end's workers as any other, and a chunk read at hand is
// logged once it is read. Every request waiting only on chunks read at
// hand is then complete when its reader marks it filled, on its thread.
unsigned BufferedIO::readInlineChunks(Guard& guard, InlineChunks& chunks, bool atHand) {
  ReqestStats* timing = stats ? stats->getStats(selOsRead) : nullptr;
  unsigned toWorkers = 0;
  for (unsigned i = 0; i < chunks.size(); ++i) {
    IntChunk& c = *chunks[i];
    if (c.is(IntBufferTypes::free) || c.isnt(pend)) continue;
    unsigned size = static_cast<unsigned>(c.getSize());
    if (c.getType() == memUnspec) {
      vendrix_OBUF* ob = obufAllocate(size, false);
      if (!ob) {
        notifyError(c, 3);
        continue;
      }
      c.set(ob, true);
    }
    SegVec segs;
    unsigned n = c.getMemSeg(segs);
    if (n == 0) {
      notifyError(c, 3);
      continue;
    }
    c.setIoStart(timing);
    LogReference ref;
    if (!atHand) {
      ref = logIoOp(osRd, c);
      ++ioOps.os.reads;
      ioOps.os.readBytes += size;
    }
    uint64_t offset = c.getOffset();
    guard.unlock();
    int error = 0;
    long got = atHand ? (osReadAtHand(offset, &segs[0], n) ? static_cast<long>(size) : -1)
                      : osReadDirect(offset, &segs[0], n, error);
    guard.lock();
    if (atHand) {
      if (c.is(IntBufferTypes::free)) continue;
      if (got < 0) {
        startRead(c);
        ++toWorkers;
        continue;
      }
      ref = logIoOp(osRd, c);
      ++ioOps.os.reads;
      ioOps.os.readBytes += size;
    }
    c.setIoEnd(timing);
    finish(ref, got >= 0);
    completeReadHere(c, got, error, size);
  }
  return toWorkers;
}

// A chunk read on the reader's thread, got bytes of size (or failed with
// error), completed as a back end's completion would complete it: failed,
// trimmed at the end of the file, or whole. Nothing is done for a chunk
// freed meanwhile.
void BufferedIO::completeReadHere(IntChunk& c, long got, int error, unsigned size) {
  if (c.is(IntBufferTypes::free)) return;
  if (got < 0) {
    notifyError(c, static_cast<unsigned>(error ? error : 3));
    return;
  }
  if (static_cast<unsigned long long>(got) < size) {
    unsigned long long missing = size - static_cast<unsigned long long>(got);
    if (bufferIoDebug.on(bioDbgError))
      debugMsg("BIO(#%d): wanted %lld,got%d,fsz=%lld,c=%s\n", static_cast<int>(instanceId),
               static_cast<long long>(size), static_cast<int>(got), static_cast<long long>(fileSize),
               toString(c).get());
    c.trimRight(missing);
    adjustOcc(-static_cast<long long>(missing), false);
  }
  notifyComplete(c, size);
}

// Reads the pieces chosen by extractSegs into the caller's memory, one call
// per run of adjacent pieces; each piece is then done (trimmed at the end
// of the file) or failed.
void BufferedIO::readDirectPieces(Guard& guard, PendingReq& req, DirectPieces& pieces) {
  unsigned i = 0;
  while (i < pieces.size()) {
    ReqChunk* first = pieces[i];
    uint64_t offset = first->req.offset;
    unsigned char* mem = first->buffer.getMem().base;
    unsigned size = static_cast<unsigned>(first->req.size);
    unsigned count = 1;
    while (i + count < pieces.size()) {
      ReqChunk* p = pieces[i + count];
      if (offset + size != p->req.offset || mem + size != p->buffer.getMem().base || size + p->req.size < size) break;
      size += static_cast<unsigned>(p->req.size);
      ++count;
    }
    int error = 0;
    long got = directRun(guard, offset, mem, size, error);
    unsigned long long left = got > 0 ? static_cast<unsigned long long>(got) : 0;
    for (unsigned k = i; k < i + count; ++k) {
      ReqChunk* p = pieces[k];
      if (got < 0) {
        req.failPiece(*p, error);
        continue;
      }
      if (left < p->req.size) p->req.size = left;   // a short read at the end of the file
      left -= p->req.size;
      p->copied = true;
    }
    i += count;
  }
}

// ---- Synchronous read ------------------------------------------------------------------------

bool BufferedIO::turnsSparse(uint64_t offset, uint64_t end) const {
  return runFilled >= blockSize.get() && (offset >= fillEnd || end <= fillStart) && runAsked * 4 < runFilled;
}

bool BufferedIO::sparseAfterRun() const { return runFilled ? runAsked * 4 < runFilled : sparseReads; }

bool BufferedIO::denseWith(uint64_t offset, uint64_t end) const {
  uint64_t const from = offset < runStart ? offset : runStart;
  uint64_t const to = end > runEnd ? end : runEnd;
  return runReads + 1 >= 4 && (runAsked + (end - offset)) * 2 >= to - from;
}

// In line: the one-look read's call, near and not passing, is then the
// run's update alone.
inline __attribute__((always_inline)) bool BufferedIO::noteSparse(uint64_t offset, unsigned size, bool near,
                                                                  bool passing) {
  uint64_t end = offset + size;
  if (!near || passing) {
    sparseReads = sparseAfterRun();
    runStart = offset;
    runEnd = end;
    runAsked = runFilled = 0;
    fillStart = fillEnd = 0;
    runReads = 0;
  }
  // A read that passes the cache by takes nothing of the blocks the small
  // reads before it filled: it ends their run like a far read, and the run
  // of the small reads after it starts behind it.
  if (passing) {
    runStart = runEnd = end;
    return false;
  }
  // A run whose reads left the blocks it filled having asked for less than
  // a quarter of them makes the reads sparse at once, without waiting for
  // the run to end: a reader of one track of interleaved essence never
  // jumps far (the other tracks' elements between its own are smaller than
  // a block), and would fill every block of the file, passing over most of
  // their bytes.
  if (!sparseReads && turnsSparse(offset, end)) sparseReads = true;
  bool const dense = denseWith(offset, end);
  joinRun(offset, end, size);
  return sparseReads && !dense;
}

inline __attribute__((always_inline)) void BufferedIO::joinRun(uint64_t offset, uint64_t end, unsigned size) {
  runStart = offset < runStart ? offset : runStart;
  runEnd = end > runEnd ? end : runEnd;
  runAsked += size;
  ++runReads;
}

void BufferedIO::noteFill(uint64_t offset, unsigned size) {
  uint64_t start = blockSize.blockOffsetOf(offset);
  uint64_t end = blockSize.blockEndOffsetOf(offset + size - 1);
  // The blocks of the last fill that this one takes again are not counted.
  uint64_t from = start >= fillStart && start < fillEnd ? fillEnd : start;
  if (end > from) runFilled += end - from;
  fillStart = start;
  fillEnd = end;
}

int BufferedIO::read(unsigned long long offset, void* buffer, int size, uint64_t itemEnd) {
  if (size <= 0) {
    debugMsg("BIO(#%d)::read(%db@%lld,sync)==>#1 invalid sz\n", static_cast<int>(instanceId), size,
             static_cast<long long>(offset));
    return -1;
  }
  // Without logging nothing is recorded, which the registry tells at once.
  LogReference ref =
      registry.isLogging() ? logIoOp(rdSyn, DiskSegment(offset, static_cast<unsigned>(size))) : LogReference();
  long long stat = bufferIoPerf.on(bioPerfRead) ? BufferedIORegistry::startReq(sizeAdvice, selRead) : 0;
  Guard guard(lock);
  bool hinted = false;   // readOwnStreamed told the system of the look-ahead
  if (stat == 0 && ref.getRaw() == 0) {
    unsigned char* const to = static_cast<unsigned char*>(buffer);
    unsigned const n = static_cast<unsigned>(size);
    int const got = n >= kDirectReadMin ? readOwnStreamed<true>(guard, offset, to, n, itemEnd)
                                        : readOwnStreamed<false>(guard, offset, to, n, itemEnd);
    if (got > -2) return got;
    hinted = got == -3;
  }
  return readThroughCache(guard, ref, stat, hinted, offset, buffer, size, itemEnd);
}

// The rest of read, for a request the one-look read left (or did not look
// at): kept apart so that the one-look read's callers do not set up its
// frame and save what it keeps.
int BufferedIO::readThroughCache(Guard& guard, LogReference ref, long long stat, bool hinted,
                                 unsigned long long offset, void* buffer, int size, uint64_t itemEnd) {
  int want = size;
  int r = 0;
  int clampedFrom = 0;   // for the trace
  bool readTrace = bufferIoDebug.on(bioDbgRead);
  if (endsBeyondFile(offset, static_cast<unsigned>(size))) fileSize = static_cast<uint64_t>(this->size());
  bool empty = false;
  if (endsBeyondFile(offset, static_cast<unsigned>(size))) {
    int n = offset < fileSize ? static_cast<int>(fileSize - offset) : 0;
    if (n < 1) {
      if (readTrace)
        debugMsg("BIO(#%d)::read(%db@%lld,sync)==>clamped to 0\n", static_cast<int>(instanceId), size,
                 static_cast<long long>(offset));
      empty = true;
    } else {
      clampedFrom = size;
      size = n;
    }
  }
  // A back end that reads straight into the caller's memory serves a read
  // larger than the cache without passing it through the cache, so that
  // only reads that would thrash it are refused.
  bool direct = osReadsDirect();
  if (!empty) {
    r = size;
    if (osFd == -1)
      r = -1;
    else if (!direct && refusedAsThrash(static_cast<unsigned>(size), offset, true))
      r = -1;
  }
  // Reads from the back end: a small read near the previous one (within a
  // block of it: a stream, or a parser stepping through a structure), when
  // that one was near its own predecessor too, goes through the cache, whose
  // block is read once and serves the reads that follow; a large read, or
  // one of reads that jump about, goes straight into the caller's memory
  // (caching it would only add a copy; two near reads in a row seldom
  // happen by chance), and so does a small read while the reads are sparse
  // (their blocks were left almost unread).
  uint64_t nearFrom = seqStart > blockSize.get() ? seqStart - blockSize.get() : 0;
  bool near = offset >= nearFrom && offset <= seqEnd + blockSize.get();
  bool stream = near && lastNear;
  lastNear = near;
  bool large = static_cast<unsigned>(size) >= kDirectReadMin || static_cast<unsigned>(size) > maxCacheSize;
  // Read-ahead (asked for with a look-ahead) serves a stream of reads where
  // a plain reader would wait for the disk: while the system holds the
  // stream's bytes in memory, its reads go as without read-ahead, but only
  // as far as they need not wait (reads at hand); the first read that
  // would wait makes the stream cold, and from then on it is served from
  // the cache, which the back end's workers fill ahead of the reader. A
  // read that jumps away starts a new stream, warm.
  bool ahead = stream && !empty && getLookAheadBytes() != 0 && static_cast<unsigned>(size) <= maxCacheSize;
  if (!near) {
    aheadEnd = 0;
    aheadCold = false;
  }
  // A system that reads ahead when told where the stream goes does it
  // better than the workers: its pages come in while the reader goes on,
  // and the reader's own reads find them, as without read-ahead (large ones
  // straight into its memory, small ones through its own blocks), so each
  // byte is copied once less and no hand-over between threads is waited
  // for. The look-ahead beyond this read is told before it is read (while
  // the system holds the stream's bytes in memory, hintAheadLokd only looks
  // whether it does).
  bool hinting = ahead && direct && osHintsReadAhead();
  if (hinting) {
    if (!hinted) hintAheadLokd(offset + static_cast<unsigned>(size));
    ahead = false;
  }
  if (ahead && !osReadsAtHand()) aheadCold = true;
  bool warmAhead = ahead && !aheadCold;
  bool sparse = !empty && noteSparse(offset, static_cast<unsigned>(size), near, large && direct && !ahead);
  bool intoCaller = direct && (ahead ? large && warmAhead : !stream || large || sparse);
  // While such a stream's bytes are all in memory (it was told nothing), a
  // read of kStreamDirectMin bytes or more of it goes as without
  // read-ahead, in one system read of its own bytes: its block would cost a
  // copy more, and there is nothing to wait for.
  bool ownWarm = hinting && !aheadCold && osReadsAtHand() && !intoCaller &&
                 static_cast<unsigned>(size) >= kStreamDirectMin && itemEnd == 0;
  // A stream's read of kStreamDirectMin bytes or more that no chunk holds
  // may go straight into the caller's memory too (streamDirect), and so may
  // one that only chunks matching the file overlap; one that another chunk
  // overlaps goes through the cache.
  bool ownBytes = direct && stream && !intoCaller && !empty;
  if (!empty && r == size) {
    ++ioOps.user.reads;
    ioOps.user.readBytes += static_cast<unsigned>(size);
    bool quiet = !readTrace && !(size != want && bufferIoDebug.on(bioDbgError));
    if (quiet && !hasForeignWriter()) {
      unsigned char* to = static_cast<unsigned char*>(buffer);
      int got = readCached(offset, to, static_cast<unsigned>(size));
      if (got == size && ahead && aheadCold) readAheadLokd(offset + static_cast<unsigned>(size));
      // A small read just behind a large one read alone: the reader does
      // take items between its large reads again.
      if (got != size && !large && skipPieceBehind && offset >= aloneEnd && offset - aloneEnd < kSparsePiece)
        skipPieceBehind = false;
      if (got != size && intoCaller && sparse && !large && !ahead)
        got = readSparsePiece(guard, offset, to, static_cast<unsigned>(size), itemEnd);
      if (got != size && (ownWarm || (ownBytes && streamDirect(offset, static_cast<unsigned>(size), itemEnd)))) {
        // One system read of the request's own bytes; where nothing times
        // or logs it, with the file lock let go once.
        if (stat == 0 && ref.getRaw() == 0 && !recordsOsReads()) {
          got = readStreamAlone(guard, offset, to, static_cast<unsigned>(size), want);
          if (got != -2) return got;
        } else {
          got = readUncached(guard, offset, to, static_cast<unsigned>(size), false, false);
          if (got > 0) ownEnd = offset + static_cast<unsigned>(got);
        }
      } else if (got != size) {
        got = intoCaller ? readUncached(guard, offset, to, static_cast<unsigned>(size), warmAhead,
                                        sparseReads && !ahead)
                         : -2;
      }
      if (got == -3) {
        // Not all at hand: the stream is cold from here.
        aheadCold = true;
        warmAhead = intoCaller = false;
        got = -2;
      }
      if (got != -2) {
        if (bufferIoDebug.on(bioDbgError) && got != want)
          debugMsg("BIO(#%d)::read(%db@%lld,sync)==>%d\n", static_cast<int>(instanceId), want,
                   static_cast<long long>(offset), got);
        if (got > 0) {
          seqStart = offset;
          seqEnd = offset + static_cast<unsigned>(got);
        }
        if (stat) BufferedIORegistry::endReq(sizeAdvice, selRead, stat);
        finish(ref, got > 0);
        if (got == -1) logIfFalse(false, "read", __FILE__, __LINE__);
        bool drop = deferredReleases.size() != 0;
        guard.unlock();
        if (drop) releaseDeferred();
        return got;
      }
    }
    if (readTrace) {
      AutoPtr<char> stack = stackIfWanted();
      FormatStr note;
      if (clampedFrom != 0) note.format(",clamped from %db", clampedFrom);
      debugMsg("BIO(#%d)::read(%db@%lld%s,sync)%s...\n", static_cast<int>(instanceId), size,
               static_cast<long long>(offset), note.get(), stack.get());
    }
    BufferedReadWait waiter(*this, registry);
    PendingReq* req = waiter.getPendingReq();
    if (!req) {
      r = -1;
    } else {
      getSegVec(req->getList(), DiskSegment(offset, static_cast<unsigned>(size)), true);
      fillSegVec(req->getList(), static_cast<unsigned char*>(buffer), static_cast<unsigned>(size));
      searchWriter(guard, *req, offset, static_cast<unsigned>(size));
      if (mode == BasicIOTypes::ro && cacheFillAdvice == BasicIOTypes::allowCacheFill && fillWhileUnpurged)
        fillCache(guard, *req);
      if (!intoCaller && !large) noteFill(offset, static_cast<unsigned>(size));
      // A warm stream with read-ahead reads its missing blocks on this
      // thread, at hand only.
      directRead = direct && !warmAhead;
      directAll = intoCaller;
      skipUnwanted = intoCaller && sparse;
      keepAtHand = warmAhead;
      extractSegs(*req, true);
      directRead = keepAtHand = skipUnwanted = false;
      // Queued before this read's own chunks are read on this thread, so
      // that a worker reads the next blocks meanwhile.
      if (ahead && aheadCold) readAheadLokd(offset + static_cast<unsigned>(size));
      // Taken before the lock is let go: another reader of this object
      // fills the lists anew.
      InlineChunks chunks = inlineChunks;
      DirectPieces pieces = directPieces;
      inlineChunks.reset();
      directPieces.reset();
      if (chunks.size() && readInlineChunks(guard, chunks, warmAhead) != 0) {
        aheadCold = true;
        readAheadLokd(offset + static_cast<unsigned>(size));
      }
      if (pieces.size()) readDirectPieces(guard, *req, pieces);
      waiter.markFilled();
      if (readTrace) {
        AutoPtr<char> text = req->getList().toString();
        debugMsg("BIO(#%d)::read(%db@%lld,sync)==>%s\n", static_cast<int>(instanceId), size,
                 static_cast<long long>(offset), text.get());
      }
      osProcessAsync();
      guard.unlock();
      osDrainAsync();
      r = waiter.wait();
      guard.lock();
      if (r > 0) {
        seqStart = offset;
        seqEnd = offset + static_cast<unsigned>(r);
      }
    }
  }
  if (bufferIoDebug.on(bioDbgError) && r != want && !empty)
    debugMsg("BIO(#%d)::read(%db@%lld,sync)==>%d\n", static_cast<int>(instanceId), want,
             static_cast<long long>(offset), r);
  if (stat) BufferedIORegistry::endReq(sizeAdvice, selRead, stat);
  finish(ref, r > 0);
  if (r == -1) logIfFalse(false, "read", __FILE__, __LINE__);
  bool drop = deferredReleases.size() != 0;
  guard.unlock();
  if (drop) releaseDeferred();
  return r;
}

// ---- Asynchronous read ------------------------------------------------------------------------

bool BufferedIO::read(BasicIOTypes::ReadReq const& rr) {
  LogReference ref = logIoOp(rdAsn, DiskSegment(rr.offset, rr.size));
  Guard guard(lock);
  if (endsBeyondFile(rr.offset, rr.size)) fileSize = static_cast<uint64_t>(size());
  unsigned n = rr.size;
  FormatStr note;
  if (endsBeyondFile(rr.offset, n)) {
    if (bufferIoDebug.on(bioDbgError)) note.format(",clamped from %db\n", static_cast<int>(n));
    n = rr.offset < fileSize ? static_cast<unsigned>(fileSize - rr.offset) : 0;
  }
  readFrag = rr.fragmentary;
  readL2R = rr.fragmentary ? false : rr.cacheL2R;
  bool accepted = true;
  if (osFd == -1) {
    logIfFalse(false, "read", __FILE__, __LINE__);
    accepted = false;
  } else if (rr.offset >= fileSize) {
    accepted = false;
  } else if (refusedAsThrash(n, rr.offset, false)) {
    accepted = false;
  }
  if (accepted) {
    latchId(rr);
    ++ioOps.user.reads;
    ioOps.user.readBytes += n;
    bool const delivered = readAsyncAtHand(guard, rr, n);
    PendingReq* req = delivered ? nullptr : registry.allocPending(*this);
    if (delivered) {
      // Read and delivered already.
    } else if (!req) {
      accepted = false;
    } else {
      req->set(rr);
      req->setLogRef(ref);
      getSegVec(req->getList(), DiskSegment(rr.offset, n), true);
      if (bufferIoDebug.on(bioDbgRead) || !note.empty()) {
        AutoPtr<char> stack = stackIfWanted();
        debugMsg("BIO(#%d)::read(%db@%lld,async,sz=%lld%s)%s...\n", static_cast<int>(instanceId), static_cast<int>(n),
                 static_cast<long long>(rr.offset), static_cast<long long>(fileSize), note.get(), stack.get());
      }
      searchWriter(guard, *req, rr.offset, n);
      if (mode == BasicIOTypes::ro && cacheFillAdvice == BasicIOTypes::allowCacheFill && fillWhileUnpurged)
        fillCache(guard, *req);
      // The new chunks (those the request wants and its read-ahead) are
      // read at once on this thread when the system holds their bytes; the
      // others go to the back end's workers.
      keepAtHand = osReadsAtHand();
      extractSegs(*req, true);
      keepAtHand = false;
      InlineChunks chunks = inlineChunks;
      inlineChunks.reset();
      if (chunks.size()) readInlineChunks(guard, chunks, true);
      if (bufferIoDebug.on(bioDbgRead)) {
        AutoPtr<char> text = req->toString();
        debugMsg("BIO(#%d)-->%s\n", static_cast<int>(instanceId), text.get());
      }
      req->markFilled();
    }
  }
  if (!accepted && bufferIoDebug.on(bioDbgRead, bioDbgError))
    debugMsg("BIO(#%d)::read(%db@%lld%s%s,async,sz=%lld)==>%s\n", static_cast<int>(instanceId), static_cast<int>(n),
             static_cast<long long>(rr.offset), rr.fragmentary ? ",frag" : "", rr.cacheL2R ? ",l2r" : "",
             static_cast<long long>(fileSize), "fail");
  osProcessAsync();
  finish(ref, accepted);
  guard.unlock();
  osDrainAsync();
  return accepted;
}

// ---- Probe ---------------------------------------------------------------------------------------

bool BufferedIO::ping(unsigned long long offset, unsigned size, bool touch) {
  Guard guard(lock);
  opTime = Clock::nowRelative();
  DiskSegment r(offset, size);
  for (IntChunk* c = addrList.getHeadClient(); c && r.size != 0; c = c->getNextAddr()) {
    DiskSegment shared = c->getSeg().intersect(r);
    if (shared.size != 0) {
      if (touch) setNewAge(*c, opTime);
      if (shared.offset == r.offset) r.trimLeft(shared.size);
    } else if (c->getOffset() >= r.end()) {
      break;
    }
  }
  if (r.size == 0) return true;
  if (mode != BasicIOTypes::ro || !ioSet || !ioSet->hasWriter()) return false;
  BufferedIO* writer = ioSet->getWrite().forget();
  if (!writer) return false;
  guard.unlock();
  bool held = writer != this && writer->ping(r.offset, static_cast<unsigned>(r.size), false);
  writer->release();
  return held;
}
