// Descriptor services of a buffered file object: allocations carved from
// the file's reservation, the zero-filled descriptors shared by all file
// objects, the traced descriptor operations with their common failure
// report, pool questions, and latching to a caller's source or allocation.
#include "bufferio/bufferedio.h"
#include "bufferio/bufferedioregistry.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"

namespace {

// Lowest free size of a pool reported so far by obufAllocate.
std::atomic<unsigned> g_lastLowWater{0xFFFFFFFFu};

// Clears the memory behind the descriptor segment by segment; one without segments is left as it
// is, since &segs[0] needs at least one.
void zeroFill(vendrix_OBUF* ob) {
  BufferTypes::SegVec segs;
  unsigned n = BufferTypes::getMemSeg(ob, segs);
  if (n) BufferTypes::zeroSeg(&segs[0], n);
}

}  // namespace

// ---- Failure report ------------------------------------------------------------------

std::nullptr_t BufferedIO::obufOpFailed(BufferedIO* bio, char const* op, unsigned size,
                                        vendrix_obSourceId_t source, ObufAllocInfo const& info) {
  // One clamp serves the failures of all file objects, as it is static. bio is null for the shared
  // zero descriptors, which belong to no file object, and the instance then prints as "-".
  static MsgClamp obufAlloc;
  char instance[16];
  if (bio)
    snprintf(instance, sizeof instance, "%d", static_cast<int>(bio->instanceId));
  else
    snprintf(instance, sizeof instance, "-");
  AutoPtr<char> alloc = info.toString();
  obufAlloc.error("BIO(#%s): %s(%d) failed;src=%d,alloc=%s,free=%d\n", instance, op, static_cast<int>(size),
                  static_cast<int>(source), alloc.get(), static_cast<int>(getObufFree(source)));
  BIO_BKPT();
  // Returning nullptr lets a caller that yields a descriptor report and fail in one return
  // statement.
  return nullptr;
}

std::nullptr_t BufferedIO::obufOpFailed(char const* op, unsigned size) {
  return obufOpFailed(this, op, size, sourceId, allocInfo);
}

// ---- Pool questions --------------------------------------------------------------------

unsigned BufferedIO::getObufFree(vendrix_obSourceId_t source) {
  // Stays 0 if the pool query fills nothing in.
  unsigned freeBytes = 0;
  ::obufPoolStat(source, nullptr, &freeBytes, nullptr, 0);
  return freeBytes;
}

unsigned BufferedIO::getObufLowWater() const {
  unsigned low = 0;
  ::obufPoolStat(sourceId, nullptr, nullptr, &low, 0);
  return low;
}

// The highest unsigned value lies above any real low-water mark, so the next lower reading is
// reported again.
void BufferedIO::resetObufLowWaterReport() { g_lastLowWater.store(0xFFFFFFFFu); }

unsigned BufferedIO::getObufBlockSz() {
  // Answers from the reservation when there is one. Otherwise it may choose a source id, which
  // then stays with the object, but it reserves no memory.
  if (allocInfo.initialized()) return allocInfo.getBlockSize();
  if (sourceId == kNoSource) sourceId = allocSourceId();
  return ::obufSourceBlockSize(sourceId);
}

// ---- Allocation ------------------------------------------------------------------------------

bool BufferedIO::obufInit() {
  // The common case, with source and reservation both in place, skips the slow path.
  if (sourceId != kNoSource && allocInfo.initialized()) return true;
  return obufInitSlow();
}

// Chooses the source first, because the reservation is made against it. A failed reservation
// leaves the chosen source set, so a later call retries only the reservation.
bool BufferedIO::obufInitSlow() {
  if (sourceId == kNoSource) {
    sourceId = allocSourceId();
    if (sourceId == kNoSource) {
      obufOpFailed("allocSourceId", 0);
      return false;
    }
  }
  if (!allocInfo.reserveMemory(sourceId)) {
    obufOpFailed("obufReserveMemory", 0);
    return false;
  }
  return true;
}

// Carves size bytes from the descriptor held by allocInfo, growing that one first when it is too
// small. With zero false the contents are whatever the memory held, so the caller must fill them.
vendrix_OBUF* BufferedIO::obufAllocate(unsigned size, bool zero) {
  if (!obufInit()) return nullptr;
  // The pool's calls take int sizes; a larger value would turn negative in the casts below.
  if (size > 0x7FFFFFFFu) return obufOpFailed("obufAllocate", size);
  vendrix_OBUF* ob;
  // An empty descriptor is allocated directly, as there is nothing to carve.
  if (size == 0) {
    ob = BufferTypes::obufAllocate(allocInfo.getAllocId(), 0);
    return ob ? ob : obufOpFailed("obufAllocate", size);
  }
  if (allocInfo.getObufSize() < size) {
    if (!allocInfo.setObufSize(size)) return obufOpFailed("obufAllocate", size);
    if (bufferIoDebug.on(bioDbgObuf)) {
      unsigned low = getObufLowWater();
      unsigned last = g_lastLowWater.load(std::memory_order_relaxed);
      // Lowers the shared mark without losing another thread's lower value. A successful exchange
      // leaves last at the old mark, so low < last still holds below and this thread reports. A
      // failed one reloads last: with low = 300 and another thread having stored 200, the loop
      // ends and nothing is printed.
      while (low < last && !g_lastLowWater.compare_exchange_weak(last, low)) {
      }
      if (low < last) debugMsg("obuf srcId %d: low=%d\n", static_cast<int>(sourceId), static_cast<int>(low));
    }
  }
  ob = ::obufCarve(allocInfo.getObuf(), static_cast<int>(size));
  if (!ob) return obufOpFailed("obufCarve", size);
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obAlloc, ob, nullptr);
  obufTag(ob);
  if (zero) {
    // segScratch is not local to this call, so a caller must not rely on segments it left there
    // earlier.
    unsigned n = BufferTypes::getMemSeg(ob, segScratch);
    if (n) zeroSeg(&segScratch[0], n);
  }
  return ob;
}

// Returns a descriptor for the first size bytes of the source's shared zero descriptor, which is
// grown when needed and kept for later calls. Callers must treat the bytes as read-only, since
// other file objects use the same zeros.
vendrix_OBUF* BufferedIO::obufAllocZero(vendrix_obSourceId_t source, unsigned size, uint64_t) {
  // source indexes s_zeroObuf, so it must be checked before the reference is taken; the report
  // uses entry 0 merely to have an info to print.
  if (source >= kZeroSources || size > 0x7FFFFFFFu)
    return obufOpFailed(nullptr, "obufAllocZero", size, source, s_zeroObuf[0]);
  ObufAllocInfo& z = s_zeroObuf[source];
  vendrix_OBUF* prefix;
  {
    // Growth and the prefix both under the mutex: another thread may be
    // appending to the same descriptor.
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
    if (z.getObufSize() < size) {
      if (!z.reserveMemory(source))
        return obufOpFailed(nullptr, "obufReserveMemory", z.getBlockSize(), source, z);
      if (!z.getObuf()) {
        if (!z.allocBlock()) return obufOpFailed(nullptr, "obufAllocZero", size, source, z);
        // Only the first block is ever cleared; growth repeats it.
        zeroFill(z.getObuf());
      }
      // Each round appends a duplicate of the whole descriptor and so doubles it: from 4096 bytes,
      // a request for 10000 goes through 8192 to 16384.
      while (z.getObufSize() < size) {
        vendrix_OBUF* twin = ::obufDup(z.getObuf());
        if (!twin || !::obufInsert(z.getObuf(), twin, -1)) {
          ::obufFree(twin);
          return obufOpFailed(nullptr, "obufAllocZero", size, source, z);
        }
      }
    }
    // The prefix has exactly the requested size, however far the shared descriptor has grown.
    prefix = ::obufCopy(z.getObuf(), 0, static_cast<int>(size));
  }
  if (!prefix) return obufOpFailed(nullptr, "obufAllocZero", size, source, z);
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obAlloc, prefix, nullptr);
  return prefix;
}

vendrix_OBUF* BufferedIO::obufAllocZero(unsigned size, uint64_t offset) {
  if (!obufInit()) return nullptr;
  vendrix_OBUF* ob = obufAllocZero(sourceId, size, offset);
  if (ob && bufferIoPerf.on(bioPerfValidatePos)) {
    // Zero regions then carry the position pattern, so that validation of
    // the data around them succeeds.
    BufferTypes::obufFree(ob);
    // The pattern needs memory of its own: written through the shared descriptor, it would spoil
    // the zeros of the other users.
    ob = obufAllocate(size, false);
    if (ob) {
      Chunk pattern(offset, size, ob, false);
      pattern.fillValid();
    }
  }
  return ob;
}

// ---- Traced operations ---------------------------------------------------------------------

vendrix_OBUF* BufferedIO::obufCopy(vendrix_OBUF* ob, int offset, int size) {
  vendrix_OBUF* r = ::obufCopy(ob, offset, size);
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obCopy, ob, r);
  if (!r) return obufOpFailed("copy", static_cast<unsigned>(size));
  // A result of the wrong size is reported but still returned, so a non-null result does not prove
  // that the size matched. A request for 0 bytes is reported as well.
  if (size == 0 || ::obufSize(r) != size) {
    AutoPtr<char> from = toString(ob), to = toString(r);
    errorMsg("BIO(#%d)::obufCopy(%s,off=%d,sz=%d)==>%s\n", static_cast<int>(instanceId), from.get(), offset, size,
             to.get());
    BIO_BKPT();
  }
  return r;
}

vendrix_OBUF* BufferedIO::obufDup(vendrix_OBUF* ob) {
  vendrix_OBUF* r = ::obufDup(ob);
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obDup, ob, r);
  if (!r) return obufOpFailed("dup", static_cast<unsigned>(::obufSize(ob)));
  // As in obufCopy, a size mismatch is reported and the duplicate is returned all the same.
  if (::obufSize(r) != ::obufSize(ob)) {
    AutoPtr<char> from = toString(ob), to = toString(r);
    errorMsg("BIO(#%d)::obufDup(%s)==>%s\n", static_cast<int>(instanceId), from.get(), to.get());
    BIO_BKPT();
  }
  return r;
}

bool BufferedIO::obufReplace(vendrix_OBUF* dst, vendrix_OBUF* src, int pos) {
  // Traced before the call, so the line appears even when the operation fails; the source is shown
  // first to suit the "from-->to" format.
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obReplace, src, dst);
  if (::obufReplace(dst, src, pos)) return true;
  obufOpFailed("replace", static_cast<unsigned>(pos));
  return false;
}

bool BufferedIO::obufInsert(vendrix_OBUF* dst, vendrix_OBUF* src, int pos) {
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obInsert, src, dst);
  if (::obufInsert(dst, src, pos)) return true;
  obufOpFailed("insert", static_cast<unsigned>(pos));
  return false;
}

// Unlike its neighbours, a cut leaves no trace line; only its failure is reported.
bool BufferedIO::obufCut(vendrix_OBUF* ob, unsigned pos, unsigned size) {
  if (::obufCut(ob, static_cast<int>(pos), static_cast<int>(size))) return true;
  obufOpFailed("cut", size);
  return false;
}

// Adds size zeroed bytes before or after the existing data. Position 0 inserts at the front and -1
// appends.
bool BufferedIO::obufExtend(vendrix_OBUF* ob, unsigned size, bool atFront) {
  vendrix_OBUF* fresh = obufAllocate(size, true);
  if (!fresh) return false;
  if (!::obufInsert(ob, fresh, atFront ? 0 : -1)) {
    errorMsg("BufferedIO::resize: can't insert obuf\n");
    // After a failed insert the new descriptor still belongs to this call, so it is freed here.
    BufferTypes::obufFree(fresh);
    BIO_BKPT();
    return false;
  }
  return true;
}

void BufferedIO::obufTag(vendrix_OBUF* ob) {
  // Tagging is off unless the knob is set, and null is accepted so that callers can pass an
  // unchecked allocation result.
  if (ob && bufferIoPerf.on(bioPerfTagObufs)) ::obufTag(ob, BufferedIORegistry::getObufTag());
}

void BufferedIO::obufClearTag(vendrix_OBUF* ob) {
  if (ob && bufferIoPerf.on(bioPerfTagObufs)) ::obufClearTag(ob);
}

// ---- Latching -------------------------------------------------------------------------------

void BufferedIO::latchSourceIdSlow(vendrix_obSourceId_t source, vendrix_obAllocationId_t alloc) {
  unsigned oldBlocks = cacheBlocks;
  vendrix_obAllocationId_t oldAlloc = allocInfo.getAllocId();
  vendrix_obSourceId_t oldSource = sourceId;
  bool relatched = sourceLatched;
  sourceLatched = true;
  sourceId = source;
  // A reservation belongs to its source, so it is dropped before anything is allocated from the
  // new one.
  if (source != oldSource) allocInfo.reset();
  if (alloc != 0) {
    relatched = allocInfo.relatchAllocId(alloc);
    resetCacheFromAllocId(alloc);
  }
  unsigned listed = addrList.size(), processed = 0, purged = 0, converted = 0;
  uint64_t purgedBytes = 0, convertedBytes = 0;
  if (mode != BasicIOTypes::ro && listed) {
    // Makes sure a reservation on the new source exists, because convertSourceId allocates from
    // it.
    obufInitSlow();
    IntChunk* next = nullptr;
    for (IntChunk* c = addrList.getHeadClient(); c; c = next) {
      // The successor is fetched first, since purge may take c off the list.
      next = c->getNextAddr();
      vendrix_OBUF* ob = c->getObuf();
      // A chunk with its write in flight keeps its memory: the back end's
      // worker may be writing straight from it.
      if (!ob || c->is(pend)) continue;
      vendrix_obSourceId_t from = obufUniformSource(ob);
      // Memory without one uniform source, or already from the new source, stays as it is.
      if (from == kNoSource || from == sourceId) continue;
      uint64_t size = c->getSize();
      // Dirty bytes are not yet written, so they are copied to memory of the new source; a clean
      // chunk can be read again and is simply purged. If the copy fails, the chunk keeps its old
      // memory and is not counted.
      if (c->is(dirty)) {
        if (convertSourceId(*c)) {
          ++processed;
          ++converted;
          convertedBytes += size;
        }
      } else {
        purge(*c);
        ++processed;
        ++purged;
        purgedBytes += size;
      }
    }
  }
  if (oldSource != kNoSource && mode != BasicIOTypes::ro) osLatchSourceId(source);
  if ((relatched && latchMessages) || bufferIoDebug.on(bioDbgRelatch)) {
    FormatStr text("BIO(#%d)::latch(sid=%d-->%d,aid=0x%x-->0x%x,cacheX=%d-->%d)", static_cast<int>(instanceId),
                   static_cast<int>(oldSource), static_cast<int>(sourceId), static_cast<unsigned>(oldAlloc),
                   static_cast<unsigned>(allocInfo.getAllocId()), static_cast<int>(oldBlocks),
                   static_cast<int>(cacheBlocks));
    if (purged || converted)
      text.format("proc=%d/%d,purge=%d/%lldb,cvt=%d/%lldb", static_cast<int>(processed), static_cast<int>(listed),
                  static_cast<int>(purged), static_cast<long long>(purgedBytes), static_cast<int>(converted),
                  static_cast<long long>(convertedBytes));
    if (relatched) text.cat(",relatched!");
    bioLatchClamp.debug("%s\n", text.get());
  }
}

// Derives the source from the allocation id. A different source needs the full walk over the
// cached chunks; with the same one their memory remains usable, and only the reservation and the
// cache size change.
void BufferedIO::latchAllocIdSlow(vendrix_obAllocationId_t alloc) {
  vendrix_obSourceId_t source = BufferTypes::obufSourceFromAllocationId(alloc);
  if (source != sourceId) {
    latchSourceIdSlow(source, alloc);
    return;
  }
  vendrix_obAllocationId_t oldAlloc = allocInfo.getAllocId();
  unsigned oldBlocks = cacheBlocks;
  bool relatched = allocInfo.relatchAllocId(alloc);
  resetCacheFromAllocId(alloc);
  if (relatched || bufferIoDebug.on(bioDbgRelatch))
    bioLatchClamp.debug("BIO(#%d)::latch(alloc=0x%x-->0x%x,cacheX=%d-->%d)%s\n", static_cast<int>(instanceId),
                        static_cast<unsigned>(oldAlloc), static_cast<unsigned>(alloc), static_cast<int>(oldBlocks),
                        static_cast<int>(cacheBlocks), relatched ? ",relatched!" : "");
}

// Sizes the cache from the caller's reservation, but only upwards; returns true when it grew. A
// reservation of 1048576 bytes with blocks of 65536 gives 16 blocks; with a minimum of 4 and
// s_resvAbsorb at 8 the cap is 12, so a cache of 4 blocks grows to 12.
bool BufferedIO::resetCacheFromAllocId(vendrix_obAllocationId_t alloc) {
  int bytes = BufferTypes::obufReservationSize(alloc);
  if (bytes <= 0 || blockSize.get() == 0) return false;
  unsigned count = static_cast<unsigned>(bytes) / blockSize.get();
  int resv = s_resvAbsorb.load(std::memory_order_relaxed);
  // A negative s_resvAbsorb counts as 0, which keeps the unsigned sum from wrapping.
  unsigned cap = getMinCacheBlocks() + static_cast<unsigned>(resv > 0 ? resv : 0);
  if (count > cap) count = cap;
  if (count < 1 || count <= cacheBlocks) return false;
  cacheBlocks = count;
  resetCacheSize();
  return true;
}

// Copies the chunk's bytes into memory from the current source. sourceId and the reservation must
// already be the new ones. On failure the chunk is untouched, as its buffer is replaced only after
// the copy succeeded.
bool BufferedIO::convertSourceId(Chunk& chunk) {
  vendrix_OBUF* old = chunk.getObuf();
  if (!old) return false;
  vendrix_OBUF* fresh = obufAllocate(static_cast<unsigned>(chunk.getSize()), false);
  if (!fresh) return false;
  if (!::obufCopyData(old, fresh)) {
    BufferTypes::obufFree(fresh);
    return false;
  }
  chunk.buffer.set(fresh, true);
  return true;
}
