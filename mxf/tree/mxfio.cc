// The MXF reader and writer driver: the file, the window and its filling,
// the search for a key, and the bookkeeping of the file's end.
#include "mxf/tree/mxfio.h"

#include <cstring>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"

namespace mxfio_detail {
constexpr unsigned kKlvErrors = 4;
constexpr unsigned char kKeyPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
// The run-in search reads at most this much at a time.
constexpr unsigned kScanStep = 0x8000;
}  // namespace mxfio_detail

MxfIo::MxfIo(char const* path) {
  if (path) fp_ = AutoRefPtr<BasicFileIO>(new FsFileIO("KlvIO", path, BasicIOTypes::ro));
}

MxfIo::MxfIo(AutoRefPtr<BasicFileIO> fp, MediaAgent agent) : fp_(fp), buf_(agent) {}

MxfIo::~MxfIo() { buf_.reset(KlvBuffer::noData, 0); }

void MxfIo::setFp(AutoRefPtr<BasicFileIO> fp, MediaAgent agent) {
  fp_ = fp;
  buf_.setAgent(agent);
}

BasicIOTypes::IoOpSummary MxfIo::getIoOpSummary() const {
  return fp_.get() ? fp_->getIoOpSummary() : BasicIOTypes::IoOpSummary();
}

char const* MxfIo::getPath() const { return fp_.get() ? fp_->getPath() : "<no file>"; }

// ---- the window ----

bool MxfIo::fillBuf(KlvBuffer& b, unsigned n, unsigned minRead, unsigned maxRead) {
  // The request counts only the missing bytes, raised to minRead so that small requests share one
  // read, or cut to maxRead. With an empty window and the default limits, n = 100 reads 1024
  // bytes, while n = 100000 reads 73728 and the call answers false, since no second read follows.
  if (b.nOccupied() >= n) return true;
  unsigned size = n - b.nOccupied();
  if (size < minRead) {
    size = minRead;
  } else if (size > maxRead) {
    debugMsg("%s: fillBuf() request for %ub@%lld, trunc to %u\n", getPath(), size,
             static_cast<long long>(b.endOffset()), maxRead);
    size = maxRead;
  }
  if (!b.allowFor(size)) return false;
  if (!fp_.get()) {
    debugMsg("\nMxfIo(%p).fillBuf(n=%u,rdsz=%u),fd=0\n", static_cast<void*>(this), n, size);
    return false;
  }
  unsigned got = b.read(*fp_, size);
  // Nothing read may mean the recorded end is out of date, so the size is asked again; a changed
  // size also forgets the last edit unit.
  if (got == 0) eofHasChanged(true);
  if (b.nOccupied() >= n) return true;
  if (got && klvDebug.on(mxfio_detail::kKlvErrors))
    debugMsg("%s: partial chunk (%u of %u) at end of file.\n", getPath(), b.nOccupied(), n);
  return false;
}

bool MxfIo::scanForStart(unsigned long long limit, unsigned long long start) {
  if (!fp_.get()) return false;
  long long s = fp_->size();
  unsigned long long size = s > 0 ? static_cast<unsigned long long>(s) : 0;
  // Past this test size - start - 20 is at least 1, so the clamp of limit below cannot wrap
  // around.
  if (start + 20 >= size) return false;
  if (limit == 0) limit = 0xFFFF;
  if (limit > size - start - 20) limit = size - start - 20;
  buf_.reset(KlvBuffer::emptyData, start);
  for (;;) {
    unsigned n = limit < mxfio_detail::kScanStep ? static_cast<unsigned>(limit) : mxfio_detail::kScanStep;
    // A window must hold more than 4 bytes: a pass without a match keeps 4, so only then does
    // limit shrink and the loop end.
    if (n <= 4 || !fillBuf(n)) return false;
    unsigned char const* p = buf_.ptrBegin();
    unsigned held = buf_.nOccupied();
    unsigned at = 0;
    bool found = false;
    for (; at + 4 <= held; ++at)
      if (p[at] == 0x06 && memcmp(p + at, mxfio_detail::kKeyPrefix, 4) == 0) {
        found = true;
        break;
      }
    // The 4 bytes kept let a prefix split between two reads be found whole in the next pass: of
    // 32768 bytes held, 32764 go.
    unsigned removed = found ? at : held - 4;
    buf_.removeInput(removed);
    if (removed >= limit) return found;
    limit -= removed;
    if (found) return true;
  }
}

// ---- the end of the file ----

bool MxfIo::eofHasChanged(bool force) {
  // With a size on record and no last edit unit to check against it, the file is not asked.
  if (!force && lastEu_ == ~0ull && eof_ != ~0ull) return true;
  long long s = fp_.get() ? fp_->size() : 0;
  unsigned long long size = s > 0 ? static_cast<unsigned long long>(s) : 0;
  if (size != eof_) {
    eof_ = size;
    lastEu_ = lastEuOffset_ = ~0ull;
  }
  return lastEu_ == ~0ull;
}

// The first call asks the file; later ones answer the recorded size until a forced eofHasChanged()
// renews it.
unsigned long long MxfIo::getEof() {
  if (lastEu_ == ~0ull) eofHasChanged(false);
  return eof_;
}

// Nodes that can decode without their whole value ask for part 2 alone, which keeps large values
// out of the window.
unsigned long long MxfIo::neededFor(MxfNode const& node) {
  return node.needsAllData() ? node.getValueLength() : node.getPart2Size();
}
