// Descriptor wrappers of the buffered I/O layer, the reservation of one open
// file (ObufAllocInfo) and sole ownership of a descriptor (AutoObuf).
#include <cstring>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferioknobs.h"
#include "foundation/messages.h"
#include "streams/obufreplace.h"

namespace {

// One line per operation; the formats by ObufOp value.
char const* const kObufOpFormats[] = {"alloc %s\n", "dup %s-->%s\n",    "copy %s-->%s\n",
                                      "insert %s-->%s\n", "free %s\n", "replace %s-->%s\n"};

// Builds the trace text of one descriptor in the caller's fixed buffer: "nil" for null, otherwise
// its address and its number of memory segments. Tracing therefore allocates nothing for the text.
void obufText(char (&text)[64], vendrix_OBUF* ob) {
  if (!ob) {
    snprintf(text, sizeof text, "nil");
    return;
  }
  BufferTypes::SegVec segs;
  unsigned n = BufferTypes::getMemSeg(ob, segs);
  snprintf(text, sizeof text, "obuf@%p[%d]", static_cast<void*>(ob), static_cast<int>(n));
}

}  // namespace

// ---- Wrappers -------------------------------------------------------------------

vendrix_OBUF* BufferTypes::obufAllocate(vendrix_obAllocationId_t id, int size) {
  vendrix_OBUF* ob = ::obufAllocate(id, size);
  // A failed allocation is traced too, as "nil"; obufTag ignores null, so the result needs no test
  // before it is returned.
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obAlloc, ob, nullptr);
  BufferedIO::obufTag(ob);
  return ob;
}

void BufferTypes::obufFree(vendrix_OBUF* ob) {
  // The trace must come before the free, because obufText still reads the descriptor's segments.
  if (bufferIoDebug.on(bioDbgObufOp)) showObufOp(obFree, ob, nullptr);
  ::obufFree(ob);
}

vendrix_obAllocationId_t BufferTypes::obufReserveMemory(vendrix_obSourceId_t source, int size,
                                                        char const* description) {
  return ::obufReserveMemoryWithDesc(source, size, description);
}

vendrix_obSourceId_t BufferTypes::obufUniformSource(vendrix_OBUF* ob) {
  vendrix_obSourceId_t source = kNoSource;
  // kNoSource stands for a failed lookup; latchSourceIdSlow leaves chunks with that answer alone.
  return ::obufGetUniformSource(ob, &source) ? source : kNoSource;
}

vendrix_obSourceId_t BufferTypes::obufGetASource(vendrix_OBUF* ob) {
  vendrix_obSourceId_t source = kNoSource;
  return ::obufGetASource(ob, &source) ? source : kNoSource;
}

void BufferTypes::showObufOp(ObufOp op, vendrix_OBUF* a, vendrix_OBUF* b) {
  // Keeps an op outside the enumeration from indexing past the format table.
  if (static_cast<unsigned>(op) >= sizeof kObufOpFormats / sizeof kObufOpFormats[0]) {
    debugMsg("obufOp?\n");
    return;
  }
  char ta[64], tb[64];
  obufText(ta, a);
  obufText(tb, b);
  // Both texts are passed for each operation; a format with a single %s ignores the second, as
  // with alloc and free.
  debugMsg(kObufOpFormats[op], ta, tb);
}

AutoPtr<char> BufferTypes::toString(vendrix_OBUF* ob) {
  return FormatStr("o={%p,sz=%db/%dseg}", static_cast<void*>(ob), ::obufSize(ob), ::obufSegmentCount(ob));
}

// ---- ObufAllocInfo ------------------------------------------------------------------

BufferTypes::ObufAllocInfo::ObufAllocInfo() : latched(false), allocId(0), obuf(nullptr), blockSize(0) {
  setName("BIO:?");
}

BufferTypes::ObufAllocInfo::~ObufAllocInfo() { reset(); }

void BufferTypes::ObufAllocInfo::setName(char const* text) {
  // A null name becomes the empty string, and a long one is cut to kNameSize - 1 characters so
  // that the terminator fits.
  if (!text) text = "";
  size_t n = strnlen(text, kNameSize - 1);
  memcpy(name, text, n);
  name[n] = '\0';
}

unsigned BufferTypes::ObufAllocInfo::getObufSize() const {
  int n = obuf ? ::obufSize(obuf) : 0;
  // No descriptor, or a size that is not positive, counts as 0, so that setObufSize sees nothing
  // held.
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

// Looks up the source's block size once and makes the reservation once; later calls return true
// until reset clears both. Fails when the source reports a block size of 0 or the pool gives no
// id.
bool BufferTypes::ObufAllocInfo::reserveMemory(vendrix_obSourceId_t sourceId) {
  if (blockSize == 0) {
    blockSize = ::obufSourceBlockSize(sourceId);
    if (blockSize == 0) return false;
  }
  if (allocId != 0) return true;
  latched = false;
  allocId = BufferTypes::obufReserveMemory(sourceId, static_cast<int>(blockSize), name);
  return allocId != 0;
}

// Switches to a caller's allocation id. A reservation made here is cancelled, but a latched id is
// only forgotten, since this object did not make it. Returns true only when one latched id
// replaces a different one.
bool BufferTypes::ObufAllocInfo::relatchAllocId(vendrix_obAllocationId_t id) {
  bool relatched = latched && allocId != id;
  if (allocId != 0 && !latched) BufferTypes::obufCancelReservation(allocId);
  allocId = id;
  // The held descriptor was allocated under the earlier id, so it goes even when the same id is
  // latched again.
  if (obuf) {
    ::obufFree(obuf);
    obuf = nullptr;
  }
  latched = true;
  return relatched;
}

namespace {

// BufferTypes::obufFree(old) and then BufferTypes::obufAllocate(id, size),
// shown and tagged as they would be, as one step of the pool.
vendrix_OBUF* freeThenAllocate(vendrix_OBUF* old, vendrix_obAllocationId_t id, int size) {
  if (bufferIoDebug.on(bioDbgObufOp)) BufferTypes::showObufOp(BufferTypes::obFree, old, nullptr);
  vendrix_OBUF* ob = ::obufFreeThenAllocate(old, id, size);
  if (bufferIoDebug.on(bioDbgObufOp)) BufferTypes::showObufOp(BufferTypes::obAlloc, ob, nullptr);
  BufferedIO::obufTag(ob);
  return ob;
}

}  // namespace

// Makes the held descriptor serve at least n bytes. Needs an allocation id and a known block size,
// and returns true at once when enough is already held. Old contents are not kept when n is a
// block or more.
bool BufferTypes::ObufAllocInfo::setObufSize(unsigned n) {
  if (allocId == 0 || n == 0 || blockSize == 0) return false;
  unsigned cur = getObufSize();
  if (static_cast<int>(n) <= static_cast<int>(cur)) return true;
  // A held descriptor too small to serve goes back with the pool's lock
  // taken once for it and the fresh one.
  vendrix_OBUF* old = nullptr;
  if (blockSize <= n) {
    old = obuf;
    obuf = nullptr;
    cur = 0;
  }
  // Rounds the shortfall up to whole blocks. With blocks of 4096, n = 10000 and 4096 bytes held,
  // the old descriptor was given up above, so cur is 0 and amount is 12288. With n = 3000 and 1000
  // held, the descriptor stays and one block of 4096 is added to it.
  unsigned amount = blockSize * ((n - cur + blockSize - 1) / blockSize);
  vendrix_OBUF* fresh = old ? freeThenAllocate(old, allocId, static_cast<int>(amount))
                            : BufferTypes::obufAllocate(allocId, static_cast<int>(amount));
  if (!fresh) return false;
  if (!obuf) {
    obuf = fresh;
    return true;
  }
  // Position -1 appends. If that fails, both descriptors are freed, leaving nothing held, and a
  // later call starts afresh.
  if (!::obufInsert(obuf, fresh, -1)) {
    BufferTypes::obufFree(fresh);
    BufferTypes::obufFree(obuf);
    obuf = nullptr;
    return false;
  }
  return true;
}

void BufferTypes::ObufAllocInfo::putObuf(vendrix_OBUF* ob) {
  // The object owns ob from here on; passing the descriptor it already holds must not free it.
  if (obuf && obuf != ob) ::obufFree(obuf);
  obuf = ob;
}

void BufferTypes::ObufAllocInfo::reset() {
  if (obuf) ::obufFree(obuf);
  obuf = nullptr;
  // Only a reservation made here is cancelled. Clearing blockSize as well makes the next
  // reserveMemory ask the new source for its own.
  if (allocId != 0 && !latched) BufferTypes::obufCancelReservation(allocId);
  allocId = 0;
  blockSize = 0;
  latched = false;
}

AutoPtr<char> BufferTypes::ObufAllocInfo::toString() const {
  FormatStr text;
  if (obuf) text.format("sid=%d,", static_cast<int>(BufferTypes::obufGetASource(obuf)));
  text.format("aid=0x%x,obf=%p", static_cast<unsigned>(allocId), static_cast<void*>(obuf));
  if (latched) text.cat(",latched");
  return text.releaseString();
}

// ---- AutoObuf ---------------------------------------------------------------------------

void BufferTypes::AutoObuf::free() {
  if (obuf) BufferTypes::obufFree(obuf);
  // Clearing the pointer makes a second call do nothing.
  obuf = nullptr;
}
