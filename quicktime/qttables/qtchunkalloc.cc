// Media data atoms, the chunk allocator and the sample allocators.
#include "quicktime/qttables/qtchunkalloc.h"

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomroot.h"

// ---- Media data atom ----

QtAtomMdat::QtAtomMdat(BaseQtAtom const* parent, unsigned long long bytes)
    : QtAtomUnknown(parent, qtFourCC("mdat"), bytes + dataStart) {}

// Starts with size 0 and unplaced, so the first offset it is given counts as its placement and not
// as a move to report.
QtAtomMdat::QtAtomMdat(BaseQtAtom const* parent) : QtAtomUnknown(parent, qtFourCC("mdat"), 0), m_placed(false) {}

namespace qtchunkalloc_detail {

// A move of the movie atom pads the media data it passes to the disk's
// alignment (QtAtomMoov::relocate, on the atom floor).
void padMediaData(BaseQtAtom const& atom, unsigned long long n) {
  if (auto const* mdat = dynamic_cast<QtAtomMdat const*>(&atom)) mdat->grow(n);
}

struct PadInstall {
  PadInstall() { QtAtomMoov::installPadMediaData(padMediaData); }
} const padInstall;

}  // namespace qtchunkalloc_detail

// Growth only changes the recorded size, so it is allowed only for the last child of the parent:
// with an atom behind it, the larger size would reach into that atom. On false nothing has
// changed.
bool QtAtomMdat::grow(unsigned long long n) const {
  BaseQtAtom const* parent = getParent();
  if (!parent || parent->getLastChild() != this) return false;
  setSize(getSize() + n);
  return true;
}

// Reports an unexpected move but does not prevent it. The first offset given to an unplaced atom,
// a repeated offset and an atom of size 0 pass silently, since no media data is displaced by them.
void QtAtomMdat::badMove(unsigned long long offset) const {
  if (!m_placed) {
    const_cast<QtAtomMdat*>(this)->m_placed = true;
    return;
  }
  if (getSize() == 0 || offset == getFileOffset()) return;
  AutoPtr<char> path = getAtomPath();
  errorMsg("%s:%s offset change %lld->%lld\n", getMoviePath(), path.get(), getFileOffset(), offset);
}

void QtAtomMdat::setSizeAndOffset(QtTreeSize const& t) const {
  // Must come before the base call, which stores the new offset: the check compares against the
  // old one.
  badMove(t.offset);
  QtAtomUnknown::setSizeAndOffset(t);
}

void QtAtomMdat::setOffset(unsigned long long offset) const {
  badMove(offset);
  QtAtomUnknown::setOffset(offset);
}

// ---- Chunk allocator ----

QtChunkAllocator::Available& QtChunkAllocator::find(unsigned long long n, QtAtomRoot const* root) {
  // First fit. An entry that is spent and cannot grow is erased, and the index then stays put
  // because the next entry has slid into its place.
  for (size_t i = 0; i < m_list.size();) {
    if (bigEnough(m_list[i], n, root)) return m_list[i];
    if (m_list[i].size == 0) {
      m_list.erase(m_list.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
  m_list.push_back(Available());
  Available& a = m_list.back();
  // The entry is returned even on failure, so the caller has to check its size, as alloc does.
  if (!bigEnough(a, n, root))
    errorMsg("QtChunkAllocator::find: failed for %s\n", root && root->file() ? root->file()->getPath() : "?");
  return a;
}

// Tries the free bytes at hand, then a new atom for an entry without one, then growing the atom by
// the shortfall: with 300 bytes free and 1000 asked for, it grows by 700. The free range ends its
// atom, so the added bytes join it directly. Without a root no atom can be created.
bool QtChunkAllocator::bigEnough(Available& a, unsigned long long n, QtAtomRoot const* root) {
  if (a.size >= n) return true;
  std::unique_lock<std::recursive_mutex> hold;
  if (root) hold = root->lockTop();
  if (!a.mdat && root) {
    a.mdat = new QtAtomMdat(root, n);
    a.set(0, n);
    return true;
  }
  if (a.mdat && a.mdat->grow(n - a.size)) {
    a.size = n;
    return true;
  }
  return false;
}

QtChunkAllocator::Chunk QtChunkAllocator::alloc(unsigned long long n, QtAtomRoot const* root,
                                                QtSampleAllocator* by) {
  // A one-off chunk asked for by no allocator (a timecode sample) leaves
  // the open chunks as they are.
  for (Available& a : m_list) {
    if (!by || !a.mdat || !a.holder || a.holder == by) continue;
    QtSampleAllocator* const holder = a.holder;
    // Cleared before the call so that one holder is asked only once; it registers again with its
    // next chunk.
    a.holder = nullptr;
    // The holder's samples so far stay where they are; its next ones open
    // a chunk of their own.
    Chunk const tail = holder->yieldTail(a.mdat->getDataOffset() + a.offset);
    if (tail.size && a.offset >= tail.size) {
      a.offset -= tail.size;
      a.size += tail.size;
    }
  }
  Available& a = find(n, root);
  // An empty chunk signals failure; getSampleOffset turns it into an empty sample offset.
  if (a.size < n || !a.mdat) return Chunk();
  Chunk c(a.mdat->getDataOffset() + a.offset, n);
  a -= n;
  a.holder = by;
  return c;
}

// The list keeps plain pointers to the allocators, and alloc calls through them, so a dying
// allocator must be removed here first.
void QtChunkAllocator::forget(QtSampleAllocator const* allocator) {
  for (Available& a : m_list)
    if (a.holder == allocator) a.holder = nullptr;
}

// Works only when the tail ends exactly where a free range begins: a tail of 200 bytes at 4800
// rejoins a range starting at 5000, which then starts at 4800. The caller's chunk is left as is
// and must be replaced, or its bytes would be handed out twice.
bool QtChunkAllocator::giveBack(Chunk const& tail) {
  if (!tail.size) return false;
  for (Available& a : m_list) {
    if (!a.mdat || a.offset < tail.size || a.mdat->getDataOffset() + a.offset != tail.offset + tail.size) continue;
    a.offset -= tail.size;
    a.size += tail.size;
    return true;
  }
  return false;
}

// Counts only bytes in the free ranges; what a sample allocator still holds of its chunk is not
// cut until given back.
unsigned long long QtChunkAllocator::trimEnds() {
  unsigned long long cut = 0;
  for (Available& a : m_list) {
    if (!a.mdat || !a.size) continue;
    BaseQtAtom const* parent = a.mdat->getParent();
    // Only the atom that ends the file shrinks; the free range is always
    // the end of its atom.
    if (!parent || parent->getLastChild() != a.mdat) continue;
    unsigned long long const size = a.mdat->getSize();
    if (size < QtAtomMdat::dataStart + a.offset + a.size) continue;
    a.mdat->setSize(size - a.size);
    cut += a.size;
    a.size = 0;
  }
  return cut;
}

// ---- Sample allocators ----

QtSampleAllocator::QtSampleAllocator(QtChunkSize size)
    : m_samplesInChunk(size.samplesPerChunk), m_samplesPerChunk(size.samplesPerChunk),
      m_framesPerChunk(size.framesPerChunk), m_bytesPerSample(size.bytesPerSample) {}

AutoPtr<char> QtSampleAllocator::toString() const {
  return FormatStr("C={%lld@%lld},%ds,pers={%dB/s,%df,%ds},rate=%f", m_chunk.size, m_chunk.offset,
                   m_samplesInChunk, m_bytesPerSample, m_framesPerChunk, m_samplesPerChunk, m_rate.doubleValue())
      .releaseString();
}

// Gives up the unused rest only if it borders the free range at end. The amount is remembered so
// that allocChunk does not take it for used bytes.
QtChunkAllocator::Chunk QtSampleAllocator::yieldTail(unsigned long long end) {
  if (m_closed || !m_chunk.size || m_chunk.offset + m_chunk.size != end) return QtChunkAllocator::Chunk();
  QtChunkAllocator::Chunk const tail = m_chunk;
  m_yielded = tail.size;
  newChunk(m_chunk.offset);
  return tail;
}

QtSampleOffset QtSampleAllocator::getSampleOffset(QtSampleLocation const& where, QtAtomRoot const* root) {
  bool opened = m_reopen;
  m_reopen = false;
  if (m_closed || m_chunk.size < where.size ||
      static_cast<unsigned long long>(m_samplesInChunk) + where.count > m_samplesPerChunk) {
    ++m_chunkCount;
    // A chunk closed on purpose took all it was meant to.
    bool closedEarly = !m_closed && m_samplesInChunk < m_samplesPerChunk;
    m_closed = false;
    // The rate moves by 1/16 per chunk, down after an early close and up otherwise, and stays
    // between 0 and 1.
    FixedPoint<16u> const step = FixedPoint<16u>(1) / 16;
    if (closedEarly && m_rate >= step)
      m_rate -= step;
    else if (!closedEarly && m_rate < FixedPoint<16u>(1))
      m_rate += step;
    // allocChunk still reads the old chunk and its sample count, so both are replaced only
    // afterwards.
    m_chunk = allocChunk(where, root, closedEarly);
    m_samplesInChunk = 0;
    opened = true;
  }
  if (m_chunk.size < where.size || m_chunk.size == 0) return QtSampleOffset();
  QtSampleOffset r(m_chunk.offset, where.size, opened);
  m_chunk -= where.size;
  m_samplesInChunk += where.count;
  return r;
}

namespace qtchunkalloc_detail {
// Rounds the period up to a power of two and returns its exponent: 5 gives 3, 8 gives 3, 0 and 1
// give 0.
unsigned periodShift(unsigned period) {
  unsigned shift = 0;
  for (unsigned p = period; p > 1; p >>= 1) ++shift;
  if ((1ull << shift) < period) ++shift;
  return shift;
}
}  // namespace qtchunkalloc_detail

QtVarSampleAllocator::QtVarSampleAllocator(QtChunkAllocator& chunks, QtChunkSize size, unsigned pad, unsigned period)
    : QtSampleAllocator(size), m_chunks(chunks), m_average(size.bytesPerSample * size.samplesPerChunk), m_pad(pad),
      m_shift(qtchunkalloc_detail::periodShift(period)) {}

QtChunkAllocator::Chunk QtVarSampleAllocator::allocChunk(QtSampleLocation const& where, QtAtomRoot const* root,
                                                         bool) {
  unsigned long long c = getChunkSize();
  // What another track's chunk took back was never used.
  unsigned long long const left = m_chunk.size + m_yielded;
  m_yielded = 0;
  unsigned long long used = c > left ? c - left : 0;
  unsigned long long s = where.size;
  // A chunk closed short, or too small for this sample, replaces the estimate outright: 900 bytes
  // used by 6 samples plus a new one of 100 make 143 per sample, so 1430 for 10 per chunk.
  if (m_samplesInChunk < m_samplesPerChunk || s > c) {
    unsigned long long n = static_cast<unsigned long long>(m_samplesInChunk) + where.count;
    if (n == 0) n = 1;
    m_average = static_cast<uint32_t>(((s + used + n - 1) / n) * m_samplesPerChunk);
    if (m_average < s) m_average = static_cast<uint32_t>(s);
    used = m_average;
  }
  // A full chunk only nudges the average: with shift 3, an average of 1600 and 800 used give 1600
  // - 200 + 100 = 1500. After an outright replacement both terms cancel.
  m_average = static_cast<uint32_t>(m_average - (m_average >> m_shift) + (used >> m_shift));
  // What the closed chunk did not use is free again when no other chunk
  // was cut behind it: this track's chunks then follow each other.
  m_chunks.giveBack(m_chunk);
  return m_chunks.alloc(static_cast<unsigned long long>(m_average) + m_pad, root, this);
}

// The chunk allocator is held by reference and must outlive this object.
QtVarSampleAllocator::~QtVarSampleAllocator() { m_chunks.forget(this); }

bool QtVarSampleAllocator::closeChunk() {
  // Before newChunk, which replaces the chunk whose rest is returned.
  bool const back = m_chunks.giveBack(m_chunk);
  newChunk(m_chunk.offset);
  return back;
}

AutoPtr<char> QtVarSampleAllocator::toString() const {
  AutoPtr<char> base = QtSampleAllocator::toString();
  return FormatStr("var=%s,avg=%d,pad=%d,per=%d,min=%d", base.get(), m_average, m_pad, 1 << m_shift, m_minimum)
      .releaseString();
}
