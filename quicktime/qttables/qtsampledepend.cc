// The sample dependency atom.
#include "quicktime/qttables/qtsampledepend.h"

#include "foundation/formatstr.h"
#include "quicktime/qttables/qtsamplesize.h"

// Keeps one byte of flags per sample in a paged table and leaves the number of samples to the
// sibling stsz, which is looked up on first use and then remembered. Decoding and setCapacity give
// the table its room; addSamples writes only inside that room and otherwise records the capacity
// it needs and asks for a movie resize. After the resize the caller has to add the flags again,
// since a refused value is not stored.
QtAtomSampleDepend::QtAtomSampleDepend(BaseQtAtom const* parent)
    : BaseQtAtom(qtFourCC("sdtp"), parent, headerBytes), m_deps("sdtp", nullptr) {
  m_deps.attach(*this);
  resetSize();
}

QtAtomSampleSize const* QtAtomSampleDepend::getStsz() const { return m_stsz ? m_stsz : getStszSlow(); }

// A failed lookup leaves m_stsz null, so the search is repeated on the next call and an stsz that
// joins the parent later is still found.
QtAtomSampleSize const* QtAtomSampleDepend::getStszSlow() const {
  BaseQtAtom const* parent = getParent();
  if (!parent) return nullptr;
  me()->m_stsz = dynamic_cast<QtAtomSampleSize const*>(parent->findAtom("stsz"));
  return m_stsz;
}

unsigned QtAtomSampleDepend::getNumEntries() const {
  QtAtomSampleSize const* stsz = getStsz();
  return stsz ? stsz->getNumEntries() : 0;
}

bool QtAtomSampleDepend::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  if (getSize() < headerBytes || buf.nOccupied() < 4) {
    m_deps.drop(*this);
    buf.removeInput(bytesLeft(buf));
    return false;
  }
  m_vf.decode(buf);
  unsigned long long payload = getSize() - headerBytes;
  unsigned n = getNumEntries();
  // A table with fewer bytes than there are samples is dropped whole, not used in part: an atom of
  // 112 bytes has a payload of 100, which serves 100 samples but not 101.
  if (payload < n || payload > 0xFFFFFFFFull)
    m_deps.drop(*this);
  else
    m_deps.decode(*this, buf, static_cast<unsigned>(payload), n, headerBytes, true, "decode", 8230);
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

bool QtAtomSampleDepend::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  m_vf.encode(buf);
  unsigned n = getNumEntries();
  // Such a table is not written through this buffer: only the header and the version have gone in,
  // and false tells the caller that the flags did not.
  if (m_deps.isPaged() || n > QtPagedTable<unsigned char>::memoryEntries) return false;
  unsigned long long room = getSize() > headerBytes ? getSize() - headerBytes : 0;
  if (!m_deps.encode(buf, n, room)) {
    errorMsg("%s: byte overflow error sdtp::encode(): %d bytes written, atom size is %d\n", getMoviePath(),
             static_cast<int>(headerBytes + n), static_cast<int>(getSize()));
    me()->dirty();
    return false;
  }
  return true;
}

unsigned QtAtomSampleDepend::getEncodeSize() const {
  if (m_deps.isPaged()) return headerBytes;
  return getSize() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getSize());
}

unsigned char QtAtomSampleDepend::getSampleDepend(unsigned sample, FileIoClientRec* client) const {
  return m_deps.get(sample, client);
}

bool QtAtomSampleDepend::addSamples(unsigned long long sample, unsigned char value) const {
  if (sample + 1 > 0xFFFFFFFFull) return false;
  QtAtomSampleDepend* w = write();
  if (sample < m_deps.capacity()) return m_deps.set(static_cast<unsigned>(sample), value);
  // With a capacity of 100, sample 100 sets a need of 101, which getSizeNeeded reports until
  // setCapacity clears it.
  w->m_pending = static_cast<uint32_t>(sample + 1);
  addMovieResizeNeeded(QtResizeReq::smpl);
  return false;
}

void QtAtomSampleDepend::clear(unsigned from, unsigned to) const {
  if (from >= to) return;
  write();
  for (unsigned i = from; i < to && i < m_deps.capacity(); ++i) m_deps.set(i, 0);
}

void QtAtomSampleDepend::setCapacity(unsigned long long n) const {
  if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
  // A capacity below the recorded flags would drop them.
  if (n < getNumEntries()) {
    errorMsg("QtAtomSampleDepend::setCapacity(%lld) < nEntries==%d\n", n, getNumEntries());
    n = getNumEntries();
  }
  if (quicktimeDbg.on(qtDbgResize1)) {
    AutoPtr<char> path = getAtomPath();
    debugMsg("%s::setCap(%lld)@cap=%d, head=%d, n=%d\n", path.get(), n, getCapacity(), getHeadroom(),
             getNumEntries());
  }
  m_deps.setCapacity(*this, static_cast<unsigned>(n), headerBytes, false, "setCapacity", 8245);
  me()->m_pending = 0;
}

unsigned QtAtomSampleDepend::getHeadroom() const {
  unsigned n = getNumEntries();
  return getCapacity() > n ? getCapacity() - n : 0;
}

void QtAtomSampleDepend::setSizeAndOffset(QtTreeSize const& t) const {
  // The table moves first, while the atom still has its former size and offset; the base call then
  // replaces them.
  m_deps.move(*this, t.offset, getNumEntries(), headerBytes);
  BaseQtAtom::setSizeAndOffset(t);
}

void QtAtomSampleDepend::show() const {
  AutoPtr<char> text = toString(m_vf);
  unsigned n = getNumEntries();
  unsigned long long room = getSize() > headerBytes ? getSize() - headerBytes : 0;
  FormatStr line("%s,cap=%d,dep[%d]={", text.get(), static_cast<int>(room), n);
  bool all = quicktimeDbg.on(qtDbgAllSizes);
  int indent = static_cast<int>(numGeneration() * 2);
  for (unsigned i = 0; i < n; ++i) {
    // Shortens the list: of 10 flags, those of samples 0, 1, 2 and 9 are printed, while a list of
    // 4 is printed in full.
    if (!all && i == 3 && n > 4) {
      line.format(",...");
      i = n - 1;
    }
    if (all && i % 16 == 0) line.format("\n%*s%d:", indent, "", i);
    line.format("%s%d", i && !(all && i % 16 == 0) ? "," : "", m_deps.get(i, nullptr));
  }
  infoMsg("%s}\n", line.get());
}
