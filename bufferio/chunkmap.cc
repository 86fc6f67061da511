// The chunk map of a buffered file object: the address, age and free lists,
// taking and returning records, inserting (with the zero-filled gap behind a
// write past the end), joining across non-block boundaries, carving,
// splitting request pieces, ageing, the occupancy totals and their check.
//
// Every operation runs with the file object's lock held by the caller.
#include <cstring>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/pathparser.h"
#include "foundation/diagnostics.h"
#include "foundation/messages.h"

namespace {
// The state bits a record may be born with. allocChunk breaks on others, and carve masks the
// parent's state with them before it makes a piece.
uint32_t const kAllocBits = IntBufferTypes::hole | IntBufferTypes::dirty | IntBufferTypes::pend;
}

// ---- Records -------------------------------------------------------------------

IntBufferTypes::IntChunk* BufferedIO::allocChunk(uint64_t offset, uint64_t size, uint32_t state) {
  // A recycled record is preferred, and the pool is asked when the free list is empty. The result
  // is null when neither has one, so callers must be ready to go on without a record.
  IntChunk* c = freeChunks.popClient();
  if (!c) c = IntChunk::create(*chunkPool);
  if (!c) {
    errorMsg("BIO(#%d)::allocChunk(%lldb@%lld): no chunk record can be had\n", static_cast<int>(instanceId),
             static_cast<long long>(size), static_cast<long long>(offset));
    return nullptr;
  }
  // Recycled or new, a record must arrive in the free state. That state is cleared before the
  // range and the requested bits are set.
  if (c->getState() != IntBufferTypes::free) BIO_BKPT();
  c->clearFree();
  c->set(offset, size);
  if (state & hole) c->setHole();
  if (state & dirty) c->setDirty();
  if (state & pend) c->setPending();
  if (state & ~kAllocBits) BIO_BKPT();
  return c;
}

// Takes the record off both lists and keeps it for allocChunk. The occupancy totals are not
// touched, so the caller must have settled them: join moves the bytes to the surviving chunk
// first, and carve hands in a piece that was never counted.
void BufferedIO::freeChunk(IntChunk& chunk) {
  chunk.reset();
  // The write records go with the data: a recycled record starts without any.
  chunk.clearOps();
  // The free list links through the address node, so that node has to leave the address list
  // before it is appended there.
  addrList.isolate(chunk.addrNode());
  ageList.isolate(chunk.ageNode());
  freeChunks.append(chunk.addrNode());
}

// Puts a filled-in record on both lists. The address list stays sorted only if next is the first
// chunk behind the new range; null means the new chunk goes last.
void BufferedIO::insertChunk(IntChunk& chunk, IntChunk* next) {
  // A chunk reaching past the end makes the file longer. insertNewChunk therefore has to read the
  // old size before it calls here.
  if (mode != BasicIOTypes::ro && chunk.getEnd() > fileSize) fileSize = chunk.getEnd();
  if (next)
    addrList.insert(chunk.addrNode(), next->addrNode());
  else
    addrList.append(chunk.addrNode());
  // Appending keeps the age list ascending as long as opTime is not below the age of the last
  // entry.
  chunk.setAge(opTime);
  ageList.append(chunk.ageNode());
  // Holes have no memory and count in no total. Their bytes are added later, when join or
  // convertTo gives them memory.
  if (chunk.isnt(hole)) adjustOcc(static_cast<long long>(chunk.getSize()), chunk.is(dirty));
  showCacheDebug("insert");
}

// Creates and lists a chunk, and for a dirty one behind the file end also fills the space in
// between. The joins below all use dstRight in such a way that the new chunk survives, so the
// returned pointer stays valid; its offset and size may have changed. Null means no record could
// be had and nothing was listed.
IntBufferTypes::IntChunk* BufferedIO::insertNewChunk(IntChunk* next, uint64_t offset, uint64_t size,
                                                     uint32_t state) {
  // This walk compares the range with the whole address list, so it runs only under its debug
  // switch. The cheaper test below looks at the two neighbours.
  if (bufferIoDebug.on(bioDbgCheckOverlap)) {
    DiskSegment range(offset, size);
    for (IntChunk* c = addrList.getHeadClient(); c; c = c->getNextAddr())
      if (c->getSeg().intersect(range).size != 0) BIO_BKPT();
  }
  IntChunk* chunk = allocChunk(offset, size, state);
  if (!chunk) return nullptr;
  if (chunk->is(dirty) && mode == BasicIOTypes::ro) BIO_BKPT();
  // The list is sorted, so an overlap would show at next or at its predecessor. An overlap is
  // reported here but does not stop the insertion.
  if (next) {
    IntChunk* prev = next->getPrevAddr();
    bool overNext = offset + size > next->getOffset();
    bool overPrev = prev && prev->getEnd() > offset;
    if (overNext || overPrev) {
      AutoPtr<char> text = toString(*chunk);
      errorMsg("BIO(#%d):insNewChk({%s},%lld@%lld)...\n", static_cast<int>(instanceId), text.get(),
               static_cast<long long>(size), static_cast<long long>(offset));
      if (overNext) {
        AutoPtr<char> n = toString(*next);
        errorMsg("BIO(#%d):...overlaps next={%s}\n", static_cast<int>(instanceId), n.get());
      }
      if (overPrev) {
        AutoPtr<char> p = toString(*prev);
        errorMsg("BIO(#%d):...overlaps prev={%s}\n", static_cast<int>(instanceId), p.get());
      }
    }
  }
  // Must be read before insertChunk, which raises fileSize to the end of the new chunk. Read
  // afterwards, it would never lie below offset and no gap would be found.
  uint64_t oldEnd = fileSize;
  if (state & pend) addPendingRead();
  insertChunk(*chunk, next);
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> text = toString(*chunk);
    debugMsg("insert(%s)\n", text.get());
  }
  // A clean chunk brings no new bytes to the file, so there is no gap to fill.
  if (chunk->isnt(dirty)) return chunk;
  if (mode == BasicIOTypes::ro) {
    BIO_BKPT();
    return chunk;
  }
  // A write that starts at or before the old end leaves no gap. With an old end of 1000 and a
  // write at 5000, the gap becomes a dirty hole of 4000 bytes at 1000.
  if (offset <= oldEnd) return chunk;
  // The bytes between the old end and the write reach the file as zeros.
  IntChunk* gap = allocChunk(oldEnd, offset - oldEnd, hole | dirty);
  if (!gap) {
    BIO_BKPT();
    return chunk;
  }
  // The gap goes directly before the chunk. It is still a hole here, so its bytes enter the totals
  // only when it is joined or gets memory.
  insertChunk(*gap, chunk);
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> text = toString(*gap);
    debugMsg("insert(%s)\n", text.get());
  }
  // If the write starts inside a block, the part of the gap in that block is merged into it. With
  // 4096-byte blocks and a gap from 1000 to 5000, join first carves off 1000 to 4096, and the
  // chunk then grows to start at 4096.
  if (joinable(*chunk, leftEdge, dirty)) join(dstRight, *gap, *chunk);
  // The predecessor is read again because the join may have changed it: it is now the rest of the
  // gap, or the former last chunk if the gap was swallowed whole.
  IntChunk* p = chunk->getPrevAddr();
  if (p && p->getEnd() == chunk->getOffset() && joinable(*p, rightEdge, clean)) {
    join(dstRight, *p, *chunk);
  } else if (p) {
    // Here p is usually the rest of the gap and q the former last chunk. If they meet inside a
    // block, p takes q's bytes: with q ending at 1000 and p running from 1000 to 4096, p then ends
    // on the boundary with q's data in front.
    IntChunk* q = p->getPrevAddr();
    // p takes q's bytes only while no write of its own is in flight: one
    // that grew under its write would come back short.
    if (q && q->getEnd() == p->getOffset() && joinable(*q, rightEdge, clean) && joinable(*p, leftEdge, clean))
      join(dstRight, *q, *p);
  }
  return chunk;
}

// ---- Joining ------------------------------------------------------------------------

bool BufferedIO::joinable(IntChunk& chunk, uint32_t) const { return chunk.isnt(pend); }

// An edge may be joined when it lies inside a block, so chunks grow towards block boundaries and
// stop there. With 4096-byte blocks an end at 5000 leaves a remainder of 904 and is joinable,
// while an end at 8192 is not.
bool BufferedIO::joinable(IntChunk& chunk, Edge edge, uint32_t) const {
  if (chunk.is(pend)) return false;
  uint64_t at = edge == leftEdge ? chunk.getOffset() : chunk.getEnd();
  return at % blockSize.get() != 0;
}

// Tells whether data of the given state may go into the chunk's memory. A hole has no memory to
// take it, and a dirty chunk refuses clean data; a clean chunk accepts both. Range and pending I/O
// are not looked at.
bool BufferedIO::canContain(IntChunk& chunk, uint32_t state) const {
  if (chunk.is(hole)) return false;
  if (chunk.is(dirty) && !(state & dirty)) return false;
  return true;
}

// Merges two listed neighbours into the one named by op and recycles the other, so the caller must
// not use the losing record after a true result. On false both are still listed, though a hole may
// already have been cut in two.
bool BufferedIO::join(JoinOp op, IntChunk& left, IntChunk& right) {
  if (op != dstRight && op != dstLeft) {
    joinError(op, left, right);
    return false;
  }
  // A chunk with I/O in flight keeps its size and memory until it is done.
  if (left.is(pend) || right.is(pend)) return false;
  // Joining gives a hole real memory, so it is first cut down to the fragment in the block next to
  // the seam. The rest stays a hole with a record of its own.
  if (left.is(hole)) carveLeftFragFromHole(left);
  if (right.is(hole)) carveRightFragFromHole(right);
  // States and sizes are saved now because joinInt changes the survivor's size and strips the
  // other of its memory.
  bool lHole = left.is(hole), rHole = right.is(hole);
  bool lDirty = left.is(dirty), rDirty = right.is(dirty);
  uint64_t lSize = left.getSize(), rSize = right.getSize();
  // The memory first: when it cannot be joined both records stay listed
  // with their own data, and nothing below has run.
  if (!joinInt(op, left, right)) return false;
  IntChunk& keep = op == dstRight ? right : left;
  IntChunk& gone = op == dstRight ? left : right;
  bool joinedDirty = lDirty || rDirty;
  // Bytes of a former hole are new to the total. Dirty bytes are new where a side was clean or a
  // hole: a clean left of 300 joined to a dirty right of 100 adds 0 to the total and 300 to dirty.
  uint64_t addTotal = (lHole ? lSize : 0) + (rHole ? rSize : 0);
  uint64_t addDirty = 0;
  if (joinedDirty) addDirty = ((!lDirty || lHole) ? lSize : 0) + ((!rDirty || rHole) ? rSize : 0);
  // Dirty is raised on its own because its increase can differ from that of the total, while
  // adjustOcc takes one amount.
  occupancy.dirty += addDirty;
  adjustOcc(static_cast<long long>(addTotal), false);
  if (joinedDirty && keep.isnt(dirty)) keep.setDirty();
  // The version is taken over while gone still has its contents; freeChunk resets that record
  // below.
  if (keep.is(dirty)) keep.setLatestVersion(gone);
  if (keep.is(hole)) keep.clearHole();
  keep.validateOwner();
  freeChunk(gone);
  showCacheDebug("join");
  return true;
}

// Puts an unlisted chunk in front of a listed one. The listed record has to survive, hence
// dstRight only. The left chunk loses its memory, but its record stays with the caller.
bool BufferedIO::join(JoinOp op, Chunk& left, uint32_t state, IntChunk& right) {
  if (op != dstRight) {
    joinError(op, left, right);
    return false;
  }
  if (right.is(hole)) carveRightFragFromHole(right);
  bool rHole = right.is(hole), rDirty = right.is(dirty);
  uint64_t lSize = left.getSize(), rSize = right.getSize();
  // The left bytes were in no total, so they count in full. The right ones are added only if they
  // were a hole.
  uint64_t added = lSize + (rHole ? rSize : 0);
  if (!joinInt(op, left, right)) return false;
  right.validateOwner();
  // Growing to the left leaves the end where it was, so the file size must already cover it.
  if (right.getEnd() > fileSize) BIO_BKPT();
  // When a clean chunk turns dirty, its old bytes become dirty along with the new ones. With 200
  // dirty bytes before 300 clean ones, dirty rises by 500 and the total by 200. If the right side
  // was dirty already, adjustOcc adds the new bytes to both.
  if ((state & dirty) && !rDirty) occupancy.dirty += lSize + rSize;
  adjustOcc(static_cast<long long>(added), rDirty);
  if (rDirty || (state & dirty)) right.setDirty();
  if (rHole) right.clearHole();
  showCacheDebug("join");
  return true;
}

// The mirror case: an unlisted chunk is added behind a listed one, which survives.
bool BufferedIO::join(JoinOp op, IntChunk& left, Chunk& right, uint32_t state) {
  if (op != dstLeft) {
    joinError(op, left, right);
    return false;
  }
  if (left.is(hole)) carveLeftFragFromHole(left);
  bool lHole = left.is(hole), lDirty = left.is(dirty);
  uint64_t lSize = left.getSize(), rSize = right.getSize();
  uint64_t added = rSize + (lHole ? lSize : 0);
  if (!joinInt(op, left, right)) return false;
  left.validateOwner();
  // Growing to the right can move the end of the file, unlike the join at the left edge.
  if (left.getEnd() > fileSize) fileSize = left.getEnd();
  if ((state & dirty) && !lDirty) occupancy.dirty += lSize + rSize;
  adjustOcc(static_cast<long long>(added), lDirty);
  if (lDirty || (state & dirty)) left.setDirty();
  if (lHole) left.clearHole();
  showCacheDebug("join");
  return true;
}

// Joins the memory and sets the surviving range, but leaves state bits, lists and totals to the
// join overloads. Adjacency is checked here on behalf of all of them.
bool BufferedIO::joinInt(JoinOp op, Chunk& left, Chunk& right) {
  if (left.getEnd() != right.getOffset()) {
    joinError(op, left, right);
    return false;
  }
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> l = left.toString(0), r = right.toString(0);
    debugMsg("join(%s,{%s},{%s})\n", getName(op), l.get(), r.get());
  }
  // The parameters are plain Chunks, so this picks the convertTo overload without accounting. The
  // hole bits and totals stay untouched until join has settled them from its saved values.
  if (left.getType() != memObuf && !convertTo(left, memObuf)) return false;
  if (right.getType() != memObuf && !convertTo(right, memObuf)) return false;
  Chunk& keep = op == dstRight ? right : left;
  Chunk& gone = op == dstRight ? left : right;
  // The inserted descriptor is consumed; one the part does not own is
  // duplicated first, so its owner keeps it.
  vendrix_OBUF* moved = gone.getObuf();
  bool ownMoved = gone.isOwner();
  if (!ownMoved) {
    moved = ::obufDup(moved);
    if (!moved) {
      obufOpFailed("dup", static_cast<unsigned>(gone.getSize()));
      return false;
    }
  }
  // The joined range is worked out before either chunk is changed. It starts at the left chunk's
  // offset whichever side survives.
  uint64_t offset = left.getOffset();
  uint64_t total = left.getSize() + right.getSize();
  // Position 0 puts the left bytes before those of a surviving right chunk; otherwise the right
  // bytes go behind the left ones.
  int pos = op == dstRight ? 0 : static_cast<int>(left.getSize());
  // When the insertion fails, only the duplicate made here is freed. An owned descriptor still
  // belongs to gone, which keeps its data.
  if (!::obufInsert2(keep.getObuf(), moved, pos, memcpy)) {
    if (!ownMoved) ::obufFree(moved);
    AutoPtr<char> l = left.toString(0), r = right.toString(0);
    errorMsg("IntBufferTypes::join: can't %s & %s\n", l.get(), r.get());
    BIO_BKPT();
    return false;
  }
  // The descriptor now belongs to keep, so ownership is dropped first; otherwise freeMem would
  // release memory that keep is using.
  gone.unsetOwner();
  gone.freeMem();
  keep.set(offset, total);
  if (bufferIoPerf.on(bioPerfValidatePos)) {
    left.validateData();
    right.validateData();
  }
  return true;
}

// Reports a call that breaks the join rules, with the object's state and the address list. Dump
// level 3 leaves the age list out.
void BufferedIO::joinError(JoinOp op, Chunk& left, Chunk& right) {
  AutoPtr<char> l = left.toString(0), r = right.toString(0);
  errorMsg("IntBufferTypes::join(%s,{%s},{%s}) mismatch\n", getName(op), l.get(), r.get());
  AutoPtr<char> self = toString(fullString);
  infoMsg("%s\n", self.get());
  dumpLists(3);
  BIO_BKPT();
}

// ---- Cutting ----------------------------------------------------------------------------

IntBufferTypes::IntChunk* BufferedIO::carve(IntChunk& chunk, uint64_t n, bool left) {
  // The cut must fall strictly inside the chunk, and a chunk with I/O in flight cannot be cut. A
  // refusal returns the chunk itself, which is how callers tell it from a new piece.
  if (n == 0 || n >= chunk.getSize() || chunk.is(pend)) {
    AutoPtr<char> text = toString(chunk);
    errorMsg(left ? "BufferedIO::split({%s},%lld)\n" : "BufferedIO::splitRight({%s},%lld)\n", text.get(),
             static_cast<long long>(n));
    BIO_BKPT();
    return &chunk;
  }
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> text = toString(chunk);
    debugMsg(left ? "split({%s},%lld)\n" : "splitRight({%s},%lld)\n", text.get(), static_cast<long long>(n));
  }
  // Offsets are file positions: cutting 200 bytes off the right of a chunk from 0 to 1000 gives a
  // piece at 800.
  uint64_t at = left ? chunk.getOffset() : chunk.getEnd() - n;
  IntChunk* piece = allocChunk(at, n, chunk.getState() & kAllocBits);
  if (!piece) return &chunk;
  // The bytes are copied before the trim, while the chunk still covers them. A hole has none to
  // copy.
  if (chunk.isnt(hole) && !copy(*piece, chunk, at, n, byValue)) {
    // Without its bytes the piece would lose data: the carve is refused.
    freeChunk(*piece);
    return &chunk;
  }
  // The base-class trim is called directly and no total is adjusted: the bytes only move from one
  // listed record to another of the same state.
  if (left)
    chunk.Chunk::trimLeft(n);
  else
    chunk.Chunk::trimRight(n);
  // The piece goes directly before or behind the chunk, which keeps the address list sorted
  // without a search.
  if (left)
    addrList.insert(piece->addrNode(), chunk.addrNode());
  else
    addrList.append(piece->addrNode(), chunk.addrNode());
  // The piece counts as used now and goes to the young end of the age list. The chunk keeps its
  // age and place.
  piece->setAge(opTime);
  ageList.append(piece->ageNode());
  return piece;
}

IntBufferTypes::IntChunk* BufferedIO::carveLeft(IntChunk& chunk, uint64_t n) { return carve(chunk, n, true); }

IntBufferTypes::IntChunk* BufferedIO::carveRight(IntChunk& chunk, uint64_t n) { return carve(chunk, n, false); }

// Cuts off what lies behind the first block boundary, so the chunk itself keeps the leading
// fragment. With 4096-byte blocks a hole from 5000 to 20000 keeps 5000 to 8192, and the piece is
// 8192 to 20000. Null means nothing was cut.
IntBufferTypes::IntChunk* BufferedIO::carveRightFragFromHole(IntChunk& chunk) {
  uint64_t e = blockSize.nextBlockOffsetOf(chunk.getOffset());
  if (chunk.getEnd() <= e) return nullptr;
  IntChunk* piece = carveRight(chunk, chunk.getEnd() - e);
  return piece == &chunk ? nullptr : piece;
}

// The mirror case: the chunk keeps the fragment behind the last boundary. A hole from 1000 to 9000
// keeps 8192 to 9000, and the piece is 1000 to 8192. A hole that ends on a boundary has no such
// fragment and stays whole.
IntBufferTypes::IntChunk* BufferedIO::carveLeftFragFromHole(IntChunk& chunk) {
  uint64_t s = blockSize.blockOffsetOf(chunk.getEnd());
  if (s == chunk.getEnd() || chunk.getOffset() >= s) return nullptr;
  IntChunk* piece = carveLeft(chunk, s - chunk.getOffset());
  return piece == &chunk ? nullptr : piece;
}

// Drops bytes from the front for good, so unlike carve it takes them out of the totals. The caller
// must leave at least one byte, since the lists may not contain empty chunks.
void BufferedIO::trimLeft(IntChunk& chunk, uint64_t n) {
  if (chunk.isnt(hole)) adjustOcc(-static_cast<long long>(n), chunk.is(dirty));
  chunk.Chunk::trimLeft(n);
  if (chunk.getSize() == 0) BIO_BKPT();
  showCacheDebug("trimLeft");
}

namespace {

// A second piece with the same ranges, state and bytes: caller memory is
// shared, owned memory is duplicated, so each piece frees only its own.
void duplicatePiece(BufferTypes::ReqChunk& to, BufferTypes::ReqChunk const& from) {
  to.req = from.req;
  to.align = from.align;
  to.state = from.state;
  to.copied = from.copied;
  BufferTypes::Buffer const& b = from.buffer;
  // Owned heap memory gets a copy of its own, because both pieces would otherwise free the same
  // block.
  if (b.getType() == BufferTypes::memHeap && b.isOwner()) {
    BufferTypes::MemSegment m = b.getMem();
    unsigned char* p = BufferTypes::heapAlloc(m.getSize());
    BufferTypes::memCopy(p, m.base, m.getSize());
    to.buffer.set(BufferTypes::MemSegment(p, m.getSize()), true);
  } else if (b.getType() == BufferTypes::memObuf) {
    vendrix_OBUF* ob = ::obufDup(b.getObuf());
    if (ob) to.buffer.set(ob, true);
  } else {
    to.buffer.shareFrom(b);
  }
}

}  // namespace

// Cuts a request piece in two at a file position strictly inside its aligned range. The second
// half is linked in behind the first, and the first is returned.
BufferTypes::ReqChunk* BufferedIO::split(ReqChunkList& list, ReqChunk* piece, uint64_t at) {
  if (!piece || at <= piece->align.offset || at >= piece->align.end()) {
    BIO_BKPT();
    return nullptr;
  }
  ReqChunk* second = list.append(piece);
  duplicatePiece(*second, *piece);
  // Both halves begin as full duplicates and are then trimmed from opposite ends. For an aligned
  // range of 0 to 8192 cut at 4096, each loses 4096 bytes.
  uint64_t k = at - piece->align.offset;
  piece->trimRight(static_cast<int>(piece->align.size - k));
  second->trimLeft(static_cast<int>(k));
  // The requested range can lie wholly on one side of the cut. The other half then has nothing to
  // deliver and is marked as copied.
  if (piece->req.size == 0) {
    piece->state = zeroLengthReq;
    piece->copied = true;
  }
  if (second->req.size == 0) {
    second->state = zeroLengthReq;
    second->copied = true;
    list.markOneFound();
  }
  return piece;
}

// ---- Age and occupancy ----------------------------------------------------------------------

void BufferedIO::setNewAge(IntChunk& chunk, long long age) {
  // Ages may only move forward. An older age is reported and ignored; an equal one passes.
  if (chunk.getAge() > age) {
    AutoPtr<char> opened = osGetPath();
    AutoPtr<char> path = PathParser::masked(opened.get() ? opened.get() : "");
    AutoPtr<char> text = toString(chunk);
    AutoPtr<char> from = timeString(chunk.getAge()), to = timeString(age);
    AutoPtr<char> stack = getStackTrace();
    errorMsg("BIO: %s,c%s: attempt to age %s --> %s. stk:%s\n", path.get(), text.get(), from.get(), to.get(),
             stack.get());
    return;
  }
  chunk.setAge(age);
  // The age list runs from old to young, so the chunk may stay where it is unless its successor is
  // now older than it.
  IntChunk* next = chunk.getNextAge();
  if (!next || next->getAge() >= age) return;
  // The successor is already known to be older, so the search starts one further on. In a list of
  // 5, 7, 9 and 12, raising 5 to 10 stops at 12 and puts the chunk before it.
  IntChunk* walk = next->getNextAge();
  ageList.isolate(chunk.ageNode());
  while (walk && walk->getAge() < age) walk = walk->getNextAge();
  if (walk)
    ageList.insert(chunk.ageNode(), walk->ageNode());
  else
    ageList.append(chunk.ageNode());
}

// Repairs totals that were taken below zero. Read as signed 32-bit numbers they show up negative;
// each such counter is noted and set back to zero before the breakpoint.
void BufferedIO::fixOcc() {
  FormatStr text;
  int32_t tot = static_cast<int32_t>(occupancy.total), drt = static_cast<int32_t>(occupancy.dirty);
  int32_t pr = static_cast<int32_t>(occupancy.pendRead), pw = static_cast<int32_t>(occupancy.pendWrite);
  int32_t ov = static_cast<int32_t>(occupancy.overlap);
  if (tot < 0) {
    text.format("tot=%d", tot);
    occupancy.total = 0;
  }
  if (drt < 0) {
    text.format("dirty=%d", drt);
    occupancy.dirty = 0;
  }
  if (pr < 0) {
    text.format("pendRd=%d", pr);
    occupancy.pendRead = 0;
  }
  if (pw < 0) {
    text.format("pendWr=%d", pw);
    occupancy.pendWrite = 0;
  }
  if (ov < 0) {
    text.format("pendOvl=%d", ov);
    occupancy.overlap = 0;
  }
  BIO_BKPT();
  AutoPtr<char> stack = getStackTrace();
  debugMsg("BIO(#%d)::occ: %s,%s\n", static_cast<int>(instanceId), text.get(), stack.get());
}

// ---- Checks and dumps ---------------------------------------------------------------------

bool BufferedIO::checkLists() {
  // A link fault means the lists themselves disagree or are out of order; it raises the dump level
  // so that the age list is printed too.
  bool fault = false, linkFault = false;
  // Starting from fileSize lets the file be longer than what is buffered. Only a chunk reaching
  // beyond the recorded size causes a mismatch below.
  uint64_t total = 0, dirtyBytes = 0, maxEnd = fileSize;
  unsigned pendClean = 0, pendDirty = 0;
  IntChunk* prev = nullptr;
  for (IntChunk* c = addrList.getHeadClient(); c; prev = c, c = c->getNextAddr()) {
    if (c->isnt(hole)) {
      total += c->getSize();
      if (c->is(dirty)) dirtyBytes += c->getSize();
    }
    // Pending chunks are told apart by their dirty bit: a clean one is a read, a dirty one a
    // write.
    if (c->is(pend)) ++(c->is(dirty) ? pendDirty : pendClean);
    if (c->getEnd() > maxEnd) maxEnd = c->getEnd();
    if (c->getSize() == 0) {
      AutoPtr<char> t = toString(*c);
      infoMsg("BufferedIO::addr list zero sz: %s\n", t.get());
      fault = true;
    }
    if (prev && prev->getEnd() > c->getOffset()) {
      AutoPtr<char> p = toString(*prev), t = toString(*c);
      infoMsg("BufferedIO::addr list:\n    %s\nbefore\n    %s\n", p.get(), t.get());
      fault = true;
    }
    // Where the file is written from left to right, a gap is worth a message and a dump, but it
    // does not make the check fail.
    if (prev && mode != BasicIOTypes::ro && writeL2R && prev->getEnd() < c->getOffset()) {
      AutoPtr<char> p = toString(*prev), t = toString(*c);
      infoMsg("BufferedIO::addr gap: %s & %s\n", p.get(), t.get());
      dumpLists(3);
    }
    // A chunk without an older neighbour must be the head of the age list; otherwise it is not on
    // that list.
    if (!c->getPrevAge() && ageList.getHeadClient() != c) {
      AutoPtr<char> t = toString(*c);
      infoMsg("BufferedIO::addr: %s missing from age\n", t.get());
      fault = linkFault = true;
    }
  }
  // From here on the figures recomputed from the list are compared with the running totals that
  // the operations keep.
  if (pendClean != occupancy.pendRead || pendDirty != occupancy.pendWrite) {
    infoMsg("BufferedIO::checkLists: calc pending r/w=%d/%d vs intern r/w=%d/%d\n", static_cast<int>(pendClean),
            static_cast<int>(pendDirty), static_cast<int>(occupancy.pendRead),
            static_cast<int>(occupancy.pendWrite));
    fault = true;
  }
  if (maxEnd != fileSize) {
    infoMsg("BufferedIO::checkLists: calc sz=%lld vs intern sz=%lld\n", static_cast<long long>(maxEnd),
            static_cast<long long>(fileSize));
    fault = true;
  }
  if (total != occupancy.total) {
    infoMsg("BufferedIO::checkLists: calc occ=%lld vs intern occ=%lld\n", static_cast<long long>(total),
            static_cast<long long>(occupancy.total));
    fault = true;
  }
  if (dirtyBytes != occupancy.dirty) {
    infoMsg("BufferedIO::checkLists: calc dirty=%lld vs intern dirty=%lld\n", static_cast<long long>(dirtyBytes),
            static_cast<long long>(occupancy.dirty));
    fault = true;
  }
  prev = nullptr;
  // The second walk checks the age order and, in the other direction, that aged chunks are on the
  // address list as well.
  for (IntChunk* c = ageList.getHeadClient(); c; prev = c, c = c->getNextAge()) {
    if (prev && prev->getAge() > c->getAge()) {
      AutoPtr<char> p = toString(*prev), t = toString(*c);
      infoMsg("age list: %s\n", p.get());
      infoMsg("before %s\n", t.get());
      fault = linkFault = true;
    }
    if (!c->getPrevAddr() && addrList.getHeadClient() != c) {
      AutoPtr<char> t = toString(*c);
      infoMsg("age list: %s missing from addr\n", t.get());
      fault = linkFault = true;
    }
  }
  if (fault || bufferIoDebug.on(bioDbgState)) dumpState(linkFault ? 4 : 3);
  if (fault) BIO_BKPT();
  return !fault;
}

// Below level 3 nothing is printed, level 3 gives the address list, and level 4 adds the age list.
void BufferedIO::dumpLists(DumpLevel level) const {
  if (level < 3) return;
  uint64_t end = 0;
  int n = 0;
  for (IntChunk* c = addrList.getHeadClient(); c; c = c->getNextAddr()) {
    // Gaps are measured from file position 0 on. With chunks at 0 to 100 and 300 to 400, the line
    // reads gap 1: 200b@100.
    if (c->getOffset() > end)
      infoMsg("      gap %d: %lldb@%lld\n", n, static_cast<long long>(c->getOffset() - end),
              static_cast<long long>(end));
    AutoPtr<char> t = toString(*c);
    infoMsg("      adr %d: %s\n", ++n, t.get());
    end = c->getEnd();
  }
  if (level < 4) return;
  n = 0;
  for (IntChunk* c = ageList.getHeadClient(); c; c = c->getNextAge()) {
    AutoPtr<char> t = toString(*c);
    infoMsg("      age %d: %s\n", ++n, t.get());
  }
}
