// Chunk memory forms and copying: conversions between no memory, heap
// memory and buffer descriptors, flattening a descriptor for the back end,
// copies between chunks and into request pieces, resizing and zeroing.
//
// Descriptors move between chunks by reference wherever possible; bytes are
// copied only where the memory forms differ, where a destination already has
// memory of its own, or where flatten gathers a fragment. Every operation
// answers whether the bytes are in place, so that a failure (no descriptor
// memory) reaches its caller instead of leaving unset memory behind.
#include <cstring>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/clock.h"
#include "foundation/messages.h"

namespace {

// The last comparison rejects a range whose offset plus size wraps around, which could otherwise
// pass the end test.
bool inside(BufferTypes::DiskSegment const& range, BufferTypes::DiskSegment const& outer) {
  return range.offset >= outer.offset && range.end() <= outer.end() && range.end() >= range.offset;
}

bool validating() { return bufferIoPerf.on(bioPerfValidatePos); }

// Copies the bytes of a heap range into a whole descriptor of the same size.
bool heapIntoObuf(vendrix_OBUF* ob, BufferTypes::MemSegment const& from) {
  // The descriptor's memory may be scattered over several segments, so the heap range is spread
  // over them in order.
  BufferTypes::SegVec segs;
  unsigned n = BufferTypes::getMemSeg(ob, segs);
  return BufferTypes::copySeg(n ? &segs[0] : nullptr, n, &from, 1);
}

// Copies [off, off + len) of a descriptor into heap memory.
bool obufIntoHeap(BufferTypes::MemSegment const& to, vendrix_OBUF* ob, unsigned off, unsigned len) {
  BufferTypes::SegVec segs;
  unsigned n = BufferTypes::getMemSeg(ob, segs, off, len);
  // No segments for a non-empty range means that the descriptor does not cover it.
  if (n == 0 && len != 0) {
    BIO_BKPT();
    return false;
  }
  // The target is narrowed to len, so the heap segment handed in may be larger than the copy.
  BufferTypes::MemSegment dst(to, len);
  return BufferTypes::copySeg(&dst, 1, n ? &segs[0] : nullptr, n);
}

}  // namespace

// The dynamic type separates the map's own records from plain chunks, whose data is not checked
// here. The result is true in both cases.
bool BufferedIO::validateIfListed(Chunk const& chunk) const {
  if (dynamic_cast<IntChunk const*>(&chunk)) chunk.validateData();
  return true;
}

// ---- Memory forms ------------------------------------------------------------------

bool BufferedIO::inlineConvertTo(Chunk& chunk, MemoryType to) {
  // Changes the form of the memory and nothing else: state bits and totals are left to the
  // callers. On false the chunk keeps the memory it had.
  MemoryType from = chunk.getType();
  if (from == to) return true;
  unsigned size = static_cast<unsigned>(chunk.getSize());
  // Going to no memory drops the bytes.
  if (to == memUnspec) {
    chunk.freeMem();
  } else if (to == memObuf) {
    vendrix_OBUF* ob;
    if (from == memHeap) {
      // The new descriptor is filled before the chunk is switched over to it, so a failed copy
      // costs only the new descriptor.
      ob = obufAllocate(size, false);
      if (!ob) return false;
      if (!heapIntoObuf(ob, chunk.getHeapSeg())) {
        BufferTypes::obufFree(ob);
        return false;
      }
    } else {
      // A chunk without memory stands for zeros, so its new descriptor starts out zeroed.
      ob = obufAllocZero(size, chunk.getOffset());
      if (!ob) return false;
    }
    chunk.buffer.set(ob, true);
  } else if (to == memHeap) {
    unsigned char* p = heapAlloc(size);
    MemSegment m(p, size);
    if (from == memObuf) {
      if (!obufIntoHeap(m, chunk.getObuf(), 0, size)) {
        heapFree(p);
        return false;
      }
    } else {
      // As in the descriptor case, a chunk that had no memory reads as zeros.
      m.zero();
    }
    chunk.buffer.set(m, true);
  } else {
    BIO_BKPT();
    return false;
  }
  if (validating()) chunk.validateData();
  return true;
}

// A plain chunk counts in no total, so changing its memory is the whole job. joinInt relies on
// this overload for listed chunks too.
bool BufferedIO::convertTo(Chunk& chunk, MemoryType to) { return inlineConvertTo(chunk, to); }

// For a chunk of the map, a change between memory and no memory must also be reflected in the hole
// bit and the totals. The old form is saved first because the conversion overwrites it.
bool BufferedIO::convertTo(IntChunk& chunk, MemoryType to) {
  MemoryType from = chunk.getType();
  if (!inlineConvertTo(chunk, to)) return false;
  char const* word = nullptr;
  long long size = static_cast<long long>(chunk.getSize());
  if (from == memUnspec && to != memUnspec) {
    // A hole counts in no total; a listed chunk that merely had no memory
    // yet is counted already.
    if (chunk.is(hole)) adjustOcc(size, chunk.is(dirty));
    // Cleared after the test above, which needs the old bit to decide whether the bytes are new to
    // the totals.
    chunk.clearHole();
    word = "hole-->mem";
  } else if (from != memUnspec && to == memUnspec) {
    // A listed chunk is not expected to lose its memory this way, hence the breakpoint. The totals
    // and the hole bit are still brought into line, the totals first because they depend on the
    // old bit.
    BIO_BKPT();
    if (chunk.isnt(hole)) adjustOcc(-size, chunk.is(dirty));
    chunk.setHole();
    word = "mem-->hole";
  }
  if (word && bufferIoDebug.on(bioDbgCache2)) {
    AutoPtr<char> c = toString(chunk), self = toString(fullString);
    debugMsg("BIO(#%d)::convert %s (%s), %s\n", static_cast<int>(instanceId), word, c.get(), self.get());
  }
  return true;
}

// Rewrites badly scattered fragments into fresh memory so that the back end gets fewer pieces. The
// bytes stay the same, and since this only saves work the result is true even when it gives up
// early.
bool BufferedIO::flatten(Chunk& chunk) {
  unsigned frag = fragSize.get();
  int limit = maxSegs;
  // A back end that takes one segment at a time gains nothing from larger fragments, so the
  // descriptor block size is used with a limit of one segment.
  if (maxSegs <= 1) {
    frag = getObufBlockSz();
    limit = 1;
  }
  // frag is a divisor below and must not be zero.
  if (frag == 0) frag = BlockSz::kDefault;
  bool trace = bufferIoDebug.on(bioDbgFlatten);
  long long start = trace ? Clock::nowRelative() : 0;
  FormatStr text;
  if (trace) {
    AutoPtr<char> c = chunk.toString(0);
    text.format("BIO(#%d) %s,frag=%d: ", static_cast<int>(instanceId), c.get(), static_cast<int>(frag));
  }
  vendrix_OBUF* ob = chunk.getObuf();
  int sgc = ob ? ::obufSegmentCount(ob) : 0;
  // If the whole descriptor is within the limit, no fragment of it can need work.
  if (!ob || sgc <= limit) {
    if (trace) debugMsg("%ssrcSgc=%d,max=%d\n", text.get(), sgc, limit);
    return true;
  }
  if (trace) text.cat("{");
  unsigned rewritten = 0;
  uint64_t off = chunk.getOffset(), end = chunk.getEnd();
  while (off < end) {
    // Fragments are aligned to file positions, not to the chunk's start. With frag 65536 and a
    // chunk at 100000, the first one ends at 131072 and has 31072 bytes; the last is cut at the
    // chunk's end.
    uint64_t fragEnd = (off / frag + 1) * static_cast<uint64_t>(frag);
    if (fragEnd > end) fragEnd = end;
    unsigned size = static_cast<unsigned>(fragEnd - off);
    int pos = static_cast<int>(off - chunk.getOffset());
    int index = static_cast<int>((off - chunk.getOffset()) / frag);
    if (trace) text.cat(",");
    vendrix_OBUF* part = obufCopy(ob, pos, static_cast<int>(size));
    // Without a descriptor for the fragment the loop ends, and the rest of the chunk stays as
    // scattered as it was.
    if (!part) break;
    int partSgc = ::obufSegmentCount(part);
    bool stop = false;
    if (partSgc > limit) {
      // Fewer pieces only save calls: when the pool is short (a writer
      // waiting for buffers), the chunk is written as it is, unreported.
      bool room = obufInit() && (allocInfo.getObufSize() >= size || allocInfo.setObufSize(size));
      vendrix_OBUF* fresh = room ? obufAllocate(size, false) : nullptr;
      if (!fresh) {
        // The fresh memory is used only if it has fewer segments than the fragment; otherwise
        // copying would gain nothing.
        stop = true;
      } else if (::obufSegmentCount(fresh) < partSgc) {
        // A successful replacement hands fresh over to ob, so it is freed here only on failure. It
        // has the fragment's length, so the positions of later fragments remain right.
        if (!::obufCopyData(part, fresh) || !obufReplace(ob, fresh, pos)) {
          BufferTypes::obufFree(fresh);
          stop = true;
        } else {
          rewritten += size;
          if (trace) text.format("%d->%d,", index, partSgc);
        }
      } else {
        BufferTypes::obufFree(fresh);
        if (trace) text.format("%d", partSgc);
      }
    }
    BufferTypes::obufFree(part);
    // Stopping midway is harmless to the data, since a rewritten fragment holds the same bytes as
    // the one it replaced.
    if (stop) break;
    off = fragEnd;
  }
  if (trace)
    debugMsg("%s%d bytes,%lldus\n", text.get(), static_cast<int>(rewritten), Clock::nowRelative() - start);
  return true;
}

// ---- Copies ------------------------------------------------------------------------------

bool BufferedIO::addZeroEdges(Chunk& dst, vendrix_OBUF*& ob, uint64_t offset, uint64_t size) {
  // Pads a descriptor for part of dst with zeros until it spans the whole chunk. For data from
  // 1000 to 1500 in a chunk from 0 to 4096, that is 1000 zeros in front and 2596 behind. On
  // failure ob is freed and nulled here, so the caller must not free it again.
  if (dst.getOffset() < offset) {
    vendrix_OBUF* z = obufAllocZero(static_cast<unsigned>(offset - dst.getOffset()), dst.getOffset());
    if (!z || !obufInsert(ob, z, 0)) {
      if (z) BufferTypes::obufFree(z);
      BufferTypes::obufFree(ob);
      ob = nullptr;
      return false;
    }
  }
  if (dst.getEnd() > offset + size) {
    // Position -1 adds the zeros at the end, where 0 above put them in front.
    vendrix_OBUF* z = obufAllocZero(static_cast<unsigned>(dst.getEnd() - (offset + size)), offset + size);
    if (!z || !obufInsert(ob, z, -1)) {
      if (z) BufferTypes::obufFree(z);
      BufferTypes::obufFree(ob);
      ob = nullptr;
      return false;
    }
  }
  return true;
}

bool BufferedIO::copy(Chunk& dst, Chunk const& src, uint64_t offset, uint64_t size, CopyType type) {
  // Between two chunks without memory there is nothing to move, and both read as zeros. This comes
  // before the range test, so that test does not apply to holes.
  if (dst.getType() == memUnspec && src.getType() == memUnspec) return true;
  DiskSegment range(offset, size);
  // The range must be non-empty and lie within both chunks, and the source needs memory to copy
  // from.
  if (size == 0 || !inside(range, dst.getSeg()) || !inside(range, src.getSeg()) ||
      (src.getType() == memUnspec && dst.getType() != memUnspec)) {
    AutoPtr<char> d = dst.toString(0), s = src.toString(0), r = range.toString();
    errorMsg("IntBufferTypes::copy({%s},{%s},%s) mismatch\n", d.get(), s.get(), r.get());
    BIO_BKPT();
    return false;
  }
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> d = dst.toString(0), s = src.toString(0);
    debugMsg("copy(dst={%s},src={%s},off=%lld,sz=%lld,%s)\n", d.get(), s.get(), static_cast<long long>(offset),
             static_cast<long long>(size), getName(type));
  }
  unsigned n = static_cast<unsigned>(size);
  // The range is given in file positions; each chunk needs its own distance from its start.
  unsigned sPos = static_cast<unsigned>(offset - src.getOffset());
  unsigned dPos = static_cast<unsigned>(offset - dst.getOffset());
  // When the range is the whole of dst, its buffer can be replaced outright with no old bytes to
  // keep.
  bool exact = dst.getSeg() == range;
  if (src.getType() == memHeap) {
    MemSegment from = src.getHeapSeg() + sPos;
    from.setSize(n);
    if (dst.getType() == memHeap) {
      MemSegment to = dst.getHeapSeg() + dPos;
      if (!to.copyFrom(from, n)) return false;
    } else if (dst.getType() == memObuf) {
      // The bytes go into a fresh descriptor that replaces the range in dst. The descriptor's
      // present blocks are not written to, as they may be shared.
      vendrix_OBUF* ob = obufAllocate(n, false);
      if (!ob) return false;
      heapIntoObuf(ob, from);
      if (!obufReplace(dst.getObuf(), ob, static_cast<int>(dPos))) {
        BufferTypes::obufFree(ob);
        AutoPtr<char> d = dst.toString(0), s = src.toString(0), r = range.toString();
        errorMsg("BufferedIO::copy({%s},{%s},%s): obufReplace failed\n", d.get(), s.get(), r.get());
        BIO_BKPT();
        return false;
      }
    } else if (type == byRef && exact) {
      // dst merely borrows the source's heap memory and does not free it, so that memory has to
      // outlive dst's use of it.
      dst.buffer.set(from, false);
    } else {
      // dst has no memory yet and gets a descriptor for its whole range, with zeros around the
      // copied bytes.
      vendrix_OBUF* ob = obufAllocate(n, false);
      if (!ob) return false;
      heapIntoObuf(ob, from);
      if (!addZeroEdges(dst, ob, offset, size)) return false;
      dst.buffer.set(ob, true);
    }
  } else {
    vendrix_OBUF* from = src.getObuf();
    if (dst.getType() == memHeap) {
      // Into memory the buffer owns, a descriptor covering both ranges
      // replaces it; memory it does not own (the caller's) gets the bytes.
      if (dst.isOwner() && exact && src.getSeg() == range) {
        // From here dst holds a descriptor instead of heap memory, so callers must look at its
        // type again after the copy.
        vendrix_OBUF* ob = obufDup(from);
        if (!ob) return false;
        dst.buffer.set(ob, true);
        return true;
      }
      return obufIntoHeap(dst.getHeapSeg() + dPos, from, sPos, n);
    }
    // The new descriptor covers just the wanted range of the source.
    vendrix_OBUF* ob = obufCopy(from, static_cast<int>(sPos), static_cast<int>(n));
    if (!ob) return false;
    // A partly covered descriptor keeps its other bytes, so only the range is replaced. Otherwise
    // dst has no memory or is covered whole, and it takes the new descriptor.
    if (dst.getType() == memObuf && !exact) {
      if (!obufReplace(dst.getObuf(), ob, static_cast<int>(dPos))) {
        BufferTypes::obufFree(ob);
        return false;
      }
    } else {
      if (!addZeroEdges(dst, ob, offset, size)) return false;
      dst.buffer.set(ob, true);
    }
  }
  if (validating()) {
    validateIfListed(dst);
    validateIfListed(src);
  }
  return true;
}

// Copies the whole source, so dst has to cover at least the source's range.
bool BufferedIO::copy(Chunk& dst, Chunk const& src, CopyType type) {
  return copy(dst, src, src.getOffset(), src.getSize(), type);
}

bool BufferedIO::copy(Chunk& dst, Chunk const& src, DiskSegment const& seg, CopyType type) {
  return copy(dst, src, seg.offset, seg.size, type);
}

// Fills the requested range of a piece, not its aligned range. A piece that already holds a
// descriptor is refused, since the code below can only fill heap memory or a piece with none.
bool BufferedIO::copy(ReqChunk& piece, Chunk const& src) {
  if (!inside(piece.req, src.getSeg()) || src.getType() == memUnspec || piece.buffer.getType() == memObuf) {
    AutoPtr<char> p = piece.toString(), s = src.toString(0);
    errorMsg("IntBufferTypes::copy({%s},{%s}) mismatch\n", p.get(), s.get());
    BIO_BKPT();
    return false;
  }
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> p = piece.toString(), s = src.toString(0);
    debugMsg("copy(dst={%s},src={%s})\n", p.get(), s.get());
  }
  unsigned pos = static_cast<unsigned>(piece.req.offset - src.getOffset());
  unsigned n = static_cast<unsigned>(piece.req.size);
  if (src.getType() == memHeap) {
    // A piece without memory gets a heap block of exactly the requested size and owns it.
    if (piece.buffer.getType() == memUnspec) piece.buffer.set(MemSegment(heapAlloc(n), n), true);
    MemSegment to = piece.buffer.getMem();
    MemSegment from = src.getHeapSeg() + pos;
    return to.copyFrom(from, n);
  }
  if (piece.buffer.getType() == memHeap) {
    MemSegment to = piece.buffer.getMem();
    // The heap memory may belong to the caller, so its size is checked before bytes are written
    // into it.
    if (to.size < n) {
      BIO_BKPT();
      return false;
    }
    return obufIntoHeap(to, src.getObuf(), pos, n);
  }
  // With no memory in the piece, it can take a descriptor for the range and no heap block is
  // needed.
  vendrix_OBUF* ob = obufCopy(src.getObuf(), static_cast<int>(pos), static_cast<int>(n));
  if (!ob) return false;
  piece.buffer.set(ob, true);
  return true;
}

// Looks for a chunk with exactly the given range and copies it into the one handed in. The lock is
// held through the copy, so the source cannot be joined or recycled meanwhile. False means there
// was no match or the copy failed.
bool BufferedIO::copyAlignedSeg(IntChunk& chunk, DiskSegment const& seg) {
  Guard guard(lock);
  IntChunk* source = nullptr;
  // The address list is sorted, so the search can end at the first chunk that starts at or behind
  // the end of seg.
  for (IntChunk* c = addrList.getHeadClient(); c && c->getOffset() < seg.end(); c = c->getNextAddr()) {
    // A larger chunk that contains the range does not count as a match. A pending one is passed
    // over because its I/O is not finished.
    if (c->getSeg() == seg && c->isnt(pend)) {
      source = c;
      break;
    }
  }
  if (!source) return false;
  if (bufferIoDebug.on(bioDbgCache1)) {
    AutoPtr<char> s = toString(*source), c = chunk.toString(0);
    debugMsg("BIO(#%d)::copying %s into %s\n", static_cast<int>(instanceId), s.get(), c.get());
  }
  return copy(chunk, *source, byValue);
}

// The caller owns the returned chunk, which is in neither list and counts in no total. Null means
// that the bytes could not be copied.
BufferTypes::Chunk* BufferedIO::copyChunk(Chunk const& src, uint64_t offset, unsigned size) {
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> s = src.toString(0);
    debugMsg("BIO(#%d)::copyChunk c=%s,%d@%lld\n", static_cast<int>(instanceId), s.get(), static_cast<int>(size),
             static_cast<long long>(offset));
  }
  Chunk* c = new Chunk(offset, size);
  if (!copy(*c, src, offset, size, byValue)) {
    delete c;
    return nullptr;
  }
  return c;
}

// ---- Resize and zero -----------------------------------------------------------------------

bool BufferedIO::resize(Chunk& chunk, uint64_t offset, unsigned size) {
  uint64_t oldOffset = chunk.getOffset(), oldSize = chunk.getSize();
  // How far the start moves: negative towards the file start, positive away from it.
  int64_t d = static_cast<int64_t>(offset - oldOffset);
  bool ok = true;
  // True when there is no memory or the ranges do not overlap, so no byte can be kept. Moving a
  // chunk from 1000 to 2000 to 400 bytes at 500 gives d = -500 and a sum of -100.
  if (chunk.getType() == memUnspec || d >= static_cast<int64_t>(oldSize) || static_cast<int64_t>(size) + d <= 0) {
    if (chunk.getType() != memUnspec && size == oldSize) {
      // Kept at its size, with zeros; descriptor blocks may be shared, so
      // they are replaced rather than cleared in place.
      if (chunk.getType() == memHeap) {
        chunk.getHeapSeg().zero();
      } else {
        vendrix_OBUF* z = obufAllocZero(size, offset);
        if (z)
          chunk.buffer.set(z, true);
        else
          ok = false;
      }
    } else {
      // At a different size the memory does not fit, so the chunk is left without any and reads as
      // zeros.
      chunk.freeMem();
    }
    chunk.seg = DiskSegment(offset, size);
  } else if (chunk.getType() == memHeap) {
    unsigned char* p = heapAlloc(size);
    // Cleared first, because the copy below fills only the part that the old and new ranges share.
    memset(p, 0, size);
    // The overlap runs from the later start to the earlier end. Going from 1000-2000 to 1500-3000,
    // the 500 bytes from 1500 to 2000 move to the front of the new block and 1000 zeros follow.
    uint64_t from = offset > oldOffset ? offset : oldOffset;
    uint64_t to = offset + size < oldOffset + oldSize ? offset + size : oldOffset + oldSize;
    memCopy(p + (from - offset), chunk.getHeapSeg().base + (from - oldOffset), static_cast<unsigned>(to - from));
    chunk.buffer.set(MemSegment(p, size), true);
    chunk.seg = DiskSegment(offset, size);
  } else {
    vendrix_OBUF* ob = chunk.getObuf();
    // These follow what the descriptor really holds after each step, so that a failed step still
    // leaves a range that matches the memory.
    uint64_t curOff = oldOffset, curSize = oldSize;
    // The front is settled before the end, since the length still wanted depends on where the
    // descriptor now starts.
    if (d < 0) {
      unsigned n = static_cast<unsigned>(-d < static_cast<int64_t>(size) ? -d : size);
      if (obufExtend(ob, n, true)) {
        curOff -= n;
        curSize += n;
      } else {
        ok = false;
      }
    } else if (d > 0) {
      // d is smaller than the old size here, so the cut leaves at least one byte.
      if (obufCut(ob, 0, static_cast<unsigned>(d))) {
        curOff += d;
        curSize -= d;
      } else {
        ok = false;
      }
    }
    // Counts from the actual start. Going from 1000-2000 to 500-1800, the front has grown to 500,
    // the descriptor has 1500 bytes, 1300 are wanted, and 200 are cut from the end.
    uint64_t wanted = offset + size > curOff ? offset + size - curOff : 0;
    if (curSize > wanted) {
      if (obufCut(ob, static_cast<unsigned>(wanted), static_cast<unsigned>(curSize - wanted)))
        curSize = wanted;
      else
        ok = false;
    } else if (curSize < wanted) {
      if (obufExtend(ob, static_cast<unsigned>(wanted - curSize), false))
        curSize = wanted;
      else
        ok = false;
    }
    // On failure this can differ from the requested range; the false result tells the caller so.
    chunk.seg = DiskSegment(curOff, curSize);
  }
  if (validating()) chunk.validateData();
  return ok;
}

// Zeroes part of a chunk, which must contain seg. The state bits are not changed.
bool BufferedIO::zero(Chunk& chunk, DiskSegment const& seg) {
  if (!inside(seg, chunk.getSeg()) || (chunk.getType() == memObuf && !chunk.getObuf())) {
    AutoPtr<char> c = chunk.toString(0), s = seg.toString();
    errorMsg("IntBufferTypes::zero({%s},%s) mismatch\n", c.get(), s.get());
    BIO_BKPT();
    return false;
  }
  if (bufferIoDebug.on(bioDbgChunkOp)) {
    AutoPtr<char> c = chunk.toString(0), s = seg.toString();
    debugMsg("zero(dst={%s},%s)\n", c.get(), s.get());
  }
  unsigned pos = static_cast<unsigned>(seg.offset - chunk.getOffset());
  bool whole = seg == chunk.getSeg();
  if (chunk.getType() == memHeap) {
    // Heap memory is cleared in place, so others that borrow the same block see the zeros too.
    MemSegment m = chunk.getHeapSeg() + pos;
    return m.zero(static_cast<unsigned>(seg.size));
  }
  if (chunk.getType() == memObuf) {
    vendrix_OBUF* z = obufAllocZero(static_cast<unsigned>(seg.size), seg.offset);
    if (!z) return false;
    // For the whole range the descriptor is exchanged; for a part, zeros replace that stretch and
    // the rest stays.
    if (whole) {
      chunk.buffer.set(z, true);
      return true;
    }
    if (!obufReplace(chunk.getObuf(), z, static_cast<int>(pos))) {
      BufferTypes::obufFree(z);
      return false;
    }
    return true;
  }
  // No memory: the whole range gets zeros, so the chunk keeps its range.
  vendrix_OBUF* z = obufAllocZero(static_cast<unsigned>(chunk.getSize()), chunk.getOffset());
  if (!z) return false;
  chunk.buffer.set(z, true);
  return true;
}

// Heap memory is cleared over its full length. In the other cases the piece gets a zeroed
// descriptor of the requested size, in place of one it may have held.
bool BufferedIO::zero(ReqChunk& piece) {
  if (piece.buffer.getType() == memHeap) {
    piece.buffer.getMem().zero();
    return true;
  }
  vendrix_OBUF* z = obufAllocZero(static_cast<unsigned>(piece.req.size), piece.req.offset);
  if (!z) return false;
  piece.buffer.set(z, true);
  return true;
}
