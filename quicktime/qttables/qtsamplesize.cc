// The sample size atom.
#include "quicktime/qttables/qtsamplesize.h"

#include "foundation/formatstr.h"

// Stores the sizes of a track's samples either as one number or as a paged table with an entry per
// sample, and keeps the sample count for both. Two sizes are held: the coded one goes to the file,
// while the one in effect decides how lookups and additions work, and zero in it means that the
// table is used. Additions past the table's capacity are refused with a resize request, and the
// caller repeats them after setCapacity. Changes to the sizes or the count also raise m_writes, by
// which holders of copied sizes can notice them.
QtAtomSampleSize::QtAtomSampleSize(BaseQtAtom const* parent)
    : BaseQtAtom(qtFourCC("stsz"), parent, headerBytes), m_sizes("stsz", &BaseQtAtom::ioPrepUint32) {
  m_sizes.attach(*this);
  resetSize();
}

bool QtAtomSampleSize::decode(QtAtomBuffer& buf) {
  // Raised before anything can fail, since a failed decode also replaces the count and the table.
  ++m_writes;
  bool ok = decodeHeader(buf);
  if (getSize() < headerBytes || buf.nOccupied() < headerBytes - 8) {
    m_count = 0;
    m_sizes.drop(*this);
    buf.removeInput(bytesLeft(buf));
    return false;
  }
  m_vf.decode(buf);
  m_codedSize = m_sampleSize = decodeUint32(buf);
  m_count = decodeUint32(buf);
  if (m_codedSize) {
    m_sizes.drop(*this);
  } else {
    // Entries take 4 bytes: an atom of 60 bytes holds (60 - 20) / 4 = 10 sizes, so a count of 12
    // is cut to 10.
    unsigned long long cap = (getSize() - headerBytes) / 4;
    if (cap > 0xFFFFFFFFull) cap = 0xFFFFFFFFull;
    if (m_count > cap) {
      // Sizes the atom does not hold are never made up: the table keeps
      // the sizes that are there, and the samples past them have none.
      warningMsg("%s: the sample-size table counts %u sizes, its atom holds %llu: the track ends with those\n",
                 getMoviePath(), m_count, cap);
      m_count = static_cast<uint32_t>(cap);
    }
    m_sizes.decode(*this, buf, static_cast<unsigned>(cap), m_count, headerBytes, false, "decode", 8065);
    m_sizes.reportZeroTail(*this, m_count);
  }
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

bool QtAtomSampleSize::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_codedSize));
  BaseQtAtom::encode(buf, static_cast<unsigned>(m_count));
  // With one size for all samples, bytes after the count stay in the file.
  if (m_codedSize) return getSize() <= headerBytes;
  // The header fields are in the buffer by now; false reports that the sizes of a paged or large
  // table were not added.
  if (m_sizes.isPaged() || m_count > QtPagedTable<unsigned>::memoryEntries) return false;
  unsigned long long room = getSize() > headerBytes ? getSize() - headerBytes : 0;
  if (!m_sizes.encode(buf, m_count, room)) {
    // Writing on would overwrite the atom that follows: the sizes stay
    // dirty for a later write into a larger atom.
    errorMsg("%s: byte overflow error stsz::encode(): %d bytes written, atom size is %d\n", getMoviePath(),
             static_cast<int>(headerBytes + 4ull * m_count), static_cast<int>(getSize()));
    me()->dirty();
    return false;
  }
  return true;
}

unsigned long long QtAtomSampleSize::getVariableSize() const {
  return m_sampleSize ? 0 : 4ull * m_sizes.capacity();
}

unsigned QtAtomSampleSize::getEncodeSize() const {
  if (m_codedSize || m_sizes.isPaged()) return headerBytes;
  return getSize() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getSize());
}

void QtAtomSampleSize::setVariable() const {
  // Returning before write() leaves the dirty flag and m_writes as they are when a table is
  // already in use.
  if (!m_sampleSize && m_sizes.capacity()) return;
  QtAtomSampleSize* w = write();
  w->m_codedSize = w->m_sampleSize = 0;
  if (!m_sizes.capacity())
    m_sizes.setCapacity(*this, QtPagedTable<unsigned>::memoryEntries, headerBytes, false, "setVariable", 7960);
}

void QtAtomSampleSize::setFixed(unsigned size) const {
  // A leftover table has to be dropped even when the size matches, so both conditions are needed
  // to skip the change.
  if (!m_sizes.capacity() && m_sampleSize == size) return;
  QtAtomSampleSize* w = write();
  m_sizes.drop(*this);
  w->m_codedSize = w->m_sampleSize = size;
}

void QtAtomSampleSize::setFixed(unsigned size, unsigned count) const {
  if (!m_sizes.capacity() && m_sampleSize == size && m_count == count) return;
  QtAtomSampleSize* w = write();
  m_sizes.drop(*this);
  w->m_codedSize = w->m_sampleSize = size;
  w->m_count = count;
}

void QtAtomSampleSize::setCapacity(unsigned long long n) const {
  if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  // A capacity below the recorded sizes would drop them.
  if (!m_sampleSize && n < m_count) {
    errorMsg("QtAtomSampleSize::setCapacity(%lld) < nEntries==%d\n", n, m_count);
    n = m_count;
  }
  // Counted here by hand because this method does not go through write().
  ++me()->m_writes;
  if (!m_sampleSize) {
    if (quicktimeDbg.on(qtDbgResize1)) {
      AutoPtr<char> path = getAtomPath();
      debugMsg("%s::setCap(%lld)@cap=%d, head=%d, n=%d\n", path.get(), n, getCapacity(), getHeadroom(), m_count);
    }
    m_sizes.setCapacity(*this, static_cast<unsigned>(n), headerBytes, false, "setCapacity", 7979);
  }
  me()->m_pending = 0;
}

bool QtAtomSampleSize::addSamples(unsigned long long index, unsigned count, unsigned size) const {
  if (!logIfFalse(index + count <= 0xFFFFFFFFull, "addSamples", "quicktimeutil", 7993)) return false;
  QtAtomSampleSize* w = write();
  if (!m_sampleSize) {
    // Only the entry at index is set below, so a count above 1 suits only the fixed size.
    if (index >= m_sizes.capacity()) {
      // At a capacity of 100, index 100 asks for 101 entries; the sample count stays, so the
      // caller can repeat the same call.
      w->m_pending = static_cast<uint32_t>(index + 1);
      addMovieResizeNeeded(QtResizeReq::smpl);
      return false;
    }
    m_sizes.set(static_cast<unsigned>(index), size);
  }
  // The count is set, not added to: index 5 with count 1 leaves 6 samples even if there were 10
  // before.
  w->m_count = static_cast<uint32_t>(index + count);
  return true;
}

void QtAtomSampleSize::rewind(unsigned count) const {
  if (count >= m_count) return;
  QtAtomSampleSize* w = write();
  // The old count bounds the loop, so it may be lowered only afterwards. A fixed size has no
  // entries to clear.
  if (!m_sampleSize)
    for (unsigned i = count; i < m_count && i < m_sizes.capacity(); ++i) m_sizes.set(i, 0);
  w->m_count = count;
}

unsigned QtAtomSampleSize::getSampleSize(unsigned first, unsigned n, FileIoClientRec* client) const {
  if (m_sampleSize) return m_sampleSize * n;
  unsigned sum = 0;
  // In 64 bits, so that first 10 with n 0xFFFFFFFF is cut at the count and does not wrap to 9.
  unsigned long long end = static_cast<unsigned long long>(first) + n;
  if (end > m_count) end = m_count;
  for (unsigned long long i = first; i < end; ++i) {
    unsigned s = m_sizes.get(static_cast<unsigned>(i), client);
    // Sizes of 100, 200, 0 and 50 sum to 300: the first zero ends the sum.
    if (!s) {
      if (quicktimeDbg.on(qtDbgAtomErrors)) debugMsg("%s: stsz[%d]=0\n", getMoviePath(), static_cast<int>(i));
      break;
    }
    sum += s;
  }
  return sum;
}

unsigned QtAtomSampleSize::getSampleSizes(unsigned first, unsigned n, unsigned* out, FileIoClientRec* client) const {
  if (m_sampleSize || first >= m_count) return 0;
  unsigned const left = m_count - first;
  return m_sizes.get(first, n < left ? n : left, out, client);
}

unsigned QtAtomSampleSize::getSizeNeeded() const {
  if (m_sampleSize) return 0;
  return m_pending ? m_pending : m_count;
}

void QtAtomSampleSize::setSizeAndOffset(QtTreeSize const& t) const {
  m_sizes.move(*this, t.offset, m_count, headerBytes);
  BaseQtAtom::setSizeAndOffset(t);
}

void QtAtomSampleSize::show() const {
  AutoPtr<char> text = toString(m_vf);
  if (m_sampleSize) {
    if (m_sampleSize == m_codedSize)
      infoMsg("%s,%u samples,sampleSize=%d\n", text.get(), m_count, m_codedSize);
    else
      infoMsg("%s,%u samples,sampleSize=%d,%d actual\n", text.get(), m_count, m_codedSize, m_sampleSize);
    return;
  }
  // The capacity shown comes from the atom's size, which can differ from the table's own.
  unsigned long long room = getSize() > headerBytes ? (getSize() - headerBytes) / 4 : 0;
  FormatStr line("%s,cap=%d,sizes[%d]={", text.get(), static_cast<int>(room), m_count);
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2);
  for (unsigned i = 0; i < m_count; ++i) {
    if (!all && i == 3 && m_count > 4) {
      line.format(",...");
      i = m_count - 1;
    }
    if (all && i % 8 == 0) line.format("\n%*s%d:", indent, "", i);
    line.format("%s%u", i && !(all && i % 8 == 0) ? "," : "", m_sizes.get(i, nullptr));
  }
  infoMsg("%s}\n", line.get());
}
