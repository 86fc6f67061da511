// Reading a file into an atom tree and writing the dirty atoms back.
#include "quicktime/qtatoms/qtatomio.h"

#include <climits>

#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"

QtAtomIO::QtAtomIO(AutoRefPtr<BasicFileIO> file) : m_file(std::move(file)) {}

QtAtomIO::~QtAtomIO() = default;

char const* QtAtomIO::getPath() const { return m_file.get() ? m_file->getPath() : ""; }

bool QtAtomIO::fillBuf(BasicFileIO* io, unsigned n, BaseQtAtom const* atom) {
  if (m_buf.nOccupied() >= n) return true;
  unsigned amount = n - m_buf.nOccupied();
  if (amount < QtAtomBuffer::defaultSize) amount = QtAtomBuffer::defaultSize;
  if (!m_buf.allowFor(amount, true, atom)) return false;
  unsigned room = m_buf.nFree();
  int want = room > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(room);
  int got = io ? io->read(m_buf.fileOffset() + m_buf.nOccupied(), m_buf.ptrEnd(), want) : -1;
  if (got > 0)
    m_buf.append(static_cast<unsigned>(got > want ? want : got), false);
  else
    m_eof = true;
  if (m_buf.nOccupied() >= n) return true;
  if (quicktimeDbg.on(qtDbgAtomErrors))
    debugMsg("%s: partial chunk (%d of %d) at end of file.\n", PathParser::masked(getPath()).get(), m_buf.nOccupied(),
             n);
  return false;
}

QtAtomRoot* QtAtomIO::readTree() {
  if (!m_file.get()) return nullptr;
  long long size = m_file->size();
  QtAtomRoot* root = new QtAtomRoot(m_file, size > 0 ? static_cast<unsigned long long>(size) : 0);
  root->clearDirty();
  m_buf.reset(QtAtomBuffer::Empty);
  m_eof = false;
  m_depth = 0;
  m_refusal.clear();
  bool ok = readSubTree(m_file.get(), root);
  if (quicktimeDbg.on(qtDbgShowAtoms)) showTree(root);
  root->setSavedSize(root->getSize());
  if (ok) return root;
  if (quicktimeDbg.on(qtDbgAtomErrors)) debugMsg("QtAtomIO: %s not readable.\n", PathParser::masked(getPath()).get());
  delete root;
  return nullptr;
}

namespace {

// An atom's end, saturated: a 64-bit size near 2^64 must not wrap the end
// back before the atom's start (the reader would then read the same bytes
// again and again).
unsigned long long atomEndOf(BaseQtAtom const& atom) {
  unsigned long long const off = atom.getFileOffset(), size = atom.getSize();
  return size > ~0ull - off ? ~0ull : off + size;
}

struct DepthGuard {
  unsigned& depth;
  explicit DepthGuard(unsigned& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

}  // namespace

bool QtAtomIO::readSubTree(BasicFileIO* io, BaseQtAtom const* parent) {
  if (m_depth >= maxDepth) {
    AutoPtr<char> path = parent->getAtomPath();
    m_refusal = FormatStr("atom %s @%lld nests deeper than %u levels", path.get(),
                          static_cast<long long>(parent->getFileOffset()), maxDepth).get();
    return false;
  }
  DepthGuard depth(m_depth);
  unsigned long long const parentEnd = atomEndOf(*parent);
  unsigned long long remaining = parentEnd > m_buf.fileOffset() ? parentEnd - m_buf.fileOffset() : 0;
  bool result = true;
  while (remaining != 0) {
    // A container's last 4 bytes (the zero word that may end a "udta") can
    // be the file's last bytes too: they are looked at as they are.
    if (!fillBuf(io, remaining < 8 ? static_cast<unsigned>(remaining) : 8, parent)) break;
    if (m_buf.nOccupied() >= 8) {
      // A 64-bit size needs 16 bytes before the header can be read; at the
      // end of the file the container ends here.
      unsigned char const* p = m_buf.ptrData();
      uint32_t size32 = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
      uint32_t id = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
      if (size32 == 1 && QtIdName(id).valid() && !fillBuf(io, 16, parent)) break;
    }

    BaseQtAtom scratch;
    // The scratch atom finds the root through the parent for "mdat" sizes.
    scratch.m_parent = const_cast<BaseQtAtom*>(parent);
    scratch.decode(BaseQtAtom::DontConsume(), m_buf);
    scratch.m_parent = nullptr;
    BaseQtAtom* atom = scratch.createActual(parent);
    if (!atom) {
      BaseQtAtom const* last = parent->getLastChild();
      if (scratch.getId() != 0 && !(last && last->getId() == qtFourCC("mdat"))) result = false;
      break;
    }
    // An atom that claims more than its container holds is refused before
    // any of its body is read or allocated ("skip" and "mdat" may be cut
    // short or still growing).
    if (atomEndOf(*atom) > parentEnd && atom->getId() != qtFourCC("skip") && atom->getId() != qtFourCC("mdat")) {
      AutoPtr<char> path = atom->getAtomPath();
      // Bytes of other formats may look like a first atom: the reason is
      // given inside a movie's atoms (and for a cut movie atom) only.
      if (m_depth > 1 || atom->getId() == qtFourCC("moov"))
        m_refusal = FormatStr("atom %s @%lld of %llu bytes runs past its container's end @%llu", path.get(),
                              static_cast<long long>(atom->getFileOffset()), atom->getSize(), parentEnd).get();
      if (quicktimeDbg.on(qtDbgAtomErrors))
        debugMsg("%s: atom %s @%lld:%lld extends beyond end @%lld\n", PathParser::masked(atom->getMoviePath()).get(),
                 path.get(), atom->getFileOffset(), atom->getSize(), parentEnd);
      atom->removeSelf(false);
      delete atom;
      result = false;
      break;
    }
    unsigned long long needed = atom->needsAllData() ? atom->getSize() : atom->getFixedSize();
    unsigned long long fixedNow = atom->getFixedSize();
    if (fixedNow > needed) needed = fixedNow;
    // Look at the first bytes first: an atom too small for its class's
    // fixed part is kept opaque, never decoded over its neighbour.
    unsigned long long peek = fixedNow < atom->getSize() ? fixedNow : atom->getSize();
    if (peek > 0xFFFFFFFFull || !fillBuf(io, static_cast<unsigned>(peek), atom)) {
      atom->removeSelf(false);
      delete atom;
      break;
    }
    if (!atom->fitsAtom(m_buf)) {
      atom->removeSelf(false);
      delete atom;
      atom = scratch.createOpaque(parent);
      if (!atom) {
        result = false;
        break;
      }
    }
    needed = atom->needsAllData() ? atom->getSize() : atom->getFixedSize();
    if (needed > 0xFFFFFFFFull || !fillBuf(io, static_cast<unsigned>(needed), atom)) {
      atom->removeSelf(false);
      delete atom;
      break;
    }
    atom->readFrom(m_buf);
    atom->clearDirty();
    if (quicktimeDbg.on(qtDbgShowAtomsNow)) atom->show();
    if (atom->hasUntouchedData() && m_buf.nOccupied() == 0 && io)
      io->seek(static_cast<long long>(m_buf.fileOffset()), BasicIOTypes::atPoint);
    if (atom->hasEncodedChildren() && !readSubTree(io, atom)) {
      result = false;
      break;
    }
    unsigned long long atomEnd = atomEndOf(*atom);
    if (atomEnd > parentEnd || atom->getSize() < 4) {
      if (atom->getId() != qtFourCC("skip") && atom->getId() != qtFourCC("mdat")) {
        result = false;
        if (quicktimeDbg.on(qtDbgAtomErrors)) {
          AutoPtr<char> path = atom->getAtomPath();
          debugMsg("%s: atom %s @%lld:%lld extends beyond end @%lld\n", PathParser::masked(atom->getMoviePath()).get(),
                   path.get(), atom->getFileOffset(), atom->getSize(), parentEnd);
        }
      }
      remaining = 0;
    } else if (m_eof && m_buf.nOccupied() == 0) {
      remaining = 0;
    } else if (m_buf.fileOffset() > atomEnd) {
      // A child that may run past its container ("skip", "mdat") took the
      // buffer beyond this atom: go on reading at the atom's end.
      m_buf.reset(QtAtomBuffer::Empty);
      m_buf.setFileOffset(atomEnd);
      remaining = parentEnd - atomEnd;
    } else {
      if (m_buf.fileOffset() < atomEnd) {
        unsigned long long left = atomEnd - m_buf.fileOffset();
        skip(left);
        if (quicktimeDbg.on(qtDbgAtomErrors)) {
          AutoPtr<char> path = atom->getAtomPath();
          debugMsg("%s: atom %s %lldb@%lld didn't parse %lld bytes\n", PathParser::masked(atom->getMoviePath()).get(),
                   path.get(), atom->getSize(), atom->getFileOffset(), left);
        }
      }
      remaining = parentEnd - atomEnd;
    }
  }
  if (result && remaining) {
    if (quicktimeDbg.on(qtDbgAtomErrors)) {
      AutoPtr<char> path = parent->getAtomPath();
      debugMsg("%s: atom %s @%lld:%lld didn't parse %lld bytes\n", PathParser::masked(parent->getMoviePath()).get(),
               path.get(), parent->getFileOffset(), parent->getSize(), remaining);
    }
    skip(remaining);
  }
  return result;
}

bool QtAtomIO::writeBuffer(BasicFileIO* io) {
  unsigned n = m_buf.nOccupied();
  if (!n) return true;
  m_wrote = true;
  int wrote = io->write(m_buf.fileOffset(), m_buf.ptrData(), static_cast<int>(n));
  if (wrote != static_cast<int>(n)) {
    errorMsg("%s: wrote %d of %u bytes at %lld\n", PathParser::masked(getPath()).get(), wrote, n, m_buf.fileOffset());
    return false;
  }
  return true;
}

bool QtAtomIO::writeDirty(BasicFileIO* io, QtAtomRoot const* root, QtAtomIdType heldBack) {
  m_buf.reset(QtAtomBuffer::Empty);
  m_heldBack = heldBack;
  bool const ok = encodeTree(io, root);
  m_heldBack = 0;
  if (!ok) return false;
  if (m_buf.nOccupied()) {
    if (!writeBuffer(io)) return false;
    m_buf.removeOutput(m_buf.nOccupied());
  }
  return true;
}

bool QtAtomIO::writeTree(QtAtomRoot const* root) {
  BasicFileIO* io = m_file.get();
  if (!io || !root) return false;
  QtAtomMoov const* moov = root->checkStructure("write");
  if (moov && moov->isLive()) {
    // The movie atom readers take is rewritten over itself, and a writer
    // may die at any moment, its cache handing the blocks to the system
    // in any order. Each step lands before the next begins, so that no
    // stored header counts more than the file holds: the table pages
    // written before this call, then every count (sample sizes, chunk
    // offsets, times), then the chunk runs, whose last run names the
    // newest chunk and must never name one the chunk offsets lack.
    // A file with nothing open has nothing buffered to hand on; a failed
    // write-back of the pages shows in the movie atom's own flush.
    (void)io->flush(true);
    m_wrote = m_heldBackSeen = false;
    if (!writeDirty(io, root, qtFourCC("stsc"))) return false;
    if (m_heldBackSeen && m_wrote && io->flush(true) < 0) {
      errorMsg("%s: cannot bring the movie atom's counts to disk ahead of its chunk runs\n",
               PathParser::masked(getPath()).get());
      return false;
    }
  }
  if (!writeDirty(io, root, 0)) return false;
  unsigned long long end = m_buf.fileOffset();
  long long size = io->size();
  if (size >= 0 && static_cast<unsigned long long>(size) < end) {
    unsigned char zero = 0;
    if (io->write(end - 1, &zero, 1) != 1) {
      errorMsg("%s: cannot extend the file to %lld bytes\n", PathParser::masked(getPath()).get(), end);
      return false;
    }
  } else if (size >= 0 && static_cast<unsigned long long>(size) > end) {
    if (!io->truncate(end)) {
      errorMsg("%s: cannot truncate the file to %lld bytes\n", PathParser::masked(getPath()).get(), end);
      return false;
    }
  }
  // A caller that waits for the tree itself marks it landed then.
  if (moov && !m_landsItself) root->flush(moov);
  root->setSavedSize(root->getSize());
  root->clearDirty();
  return true;
}

bool QtAtomIO::encodeTree(BasicFileIO* io, BaseQtAtom const* atom) {
  if (!atom) return true;
  for (BaseQtAtom const* child = atom->getChild(); child; child = child->getSibling()) {
    if (quicktimeDbg.on(qtDbgShowAtoms)) child->show();
    unsigned before = m_buf.nOccupied();
    if (m_heldBack && child->getId() == m_heldBack && child->isDirty()) {
      // Left dirty for a later pass: what is buffered goes out, the atom's
      // bytes on disk stay as they are.
      if (before && !writeBuffer(io)) return false;
      m_buf.removeOutput(before + child->getSize());
      m_heldBackSeen = true;
    } else if (before == 0 && !child->isDirty()) {
      m_buf.removeOutput(child->getChild() ? child->getFixedSize() : child->getSize());
    } else {
      if (!m_buf.allowFor(child->getEncodeSize(), false, child)) return false;
      child->clearDirty();
      if (!child->encode(m_buf)) {
        unsigned put = m_buf.nOccupied() - before;
        unsigned written = m_buf.nOccupied();
        if (!writeBuffer(io)) return false;
        m_buf.removeOutput(written + child->getSize() - put);
      }
    }
    if (!encodeTree(io, child)) return false;
    unsigned long long expected = child->getFileOffset() + child->getSize();
    unsigned long long actual = m_buf.fileOffset() + m_buf.nOccupied();
    if (actual != expected) {
      // Going on would write the atoms that follow over their neighbours.
      AutoPtr<char> path = child->getAtomPath();
      errorMsg("%s:%s end moved %lld-->%lld\n", PathParser::masked(child->getMoviePath()).get(), path.get(), expected,
               actual);
      return false;
    }
  }
  return true;
}

void QtAtomIO::showTree(BaseQtAtom const* atom) {
  if (!atom) return;
  for (BaseQtAtom const* c = atom->getChild(); c; c = c->getSibling()) {
    c->show();
    showTree(c);
  }
}

// ---- Path helpers ----

QtAtomMoov const* QtAtomIO::findMovieAtom(BaseQtAtom const& root) {
  return dynamic_cast<QtAtomMoov const*>(root.findAtom("moov"));
}
QtAtomMvhd const* QtAtomIO::findMovieHeader(BaseQtAtom const& root) {
  return dynamic_cast<QtAtomMvhd const*>(root.findAtom("moov.mvhd"));
}
BaseQtAtom const* QtAtomIO::findTrackAtom(BaseQtAtom const& root, unsigned n) { return root.findAtom("moov.trak", n); }
BaseQtAtom const* QtAtomIO::findTrackAtom(BaseQtAtom const& mdia) { return mdia.getParent(); }
QtAtomTrakHdr const* QtAtomIO::findTrackHeader(BaseQtAtom const& trak) {
  return dynamic_cast<QtAtomTrakHdr const*>(trak.findAtom("tkhd"));
}
BaseQtAtom const* QtAtomIO::findEditTs(BaseQtAtom const& trak) { return trak.findAtom("edts"); }
BaseQtAtom const* QtAtomIO::findTapt(BaseQtAtom const& trak) { return trak.findAtom("tapt"); }
BaseQtAtom const* QtAtomIO::findCleanAperture(BaseQtAtom const& trak) { return trak.findAtom("tapt.clef"); }
BaseQtAtom const* QtAtomIO::findMedia(BaseQtAtom const& trak) { return trak.findAtom("mdia"); }
QtAtomMediaHdr const* QtAtomIO::findMediaHeader(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomMediaHdr const*>(mdia.findAtom("mdhd"));
}
QtAtomHandler const* QtAtomIO::findHandler(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomHandler const*>(mdia.findAtom("hdlr"));
}
QtAtomHintMediaHdr const* QtAtomIO::findHintMedia(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomHintMediaHdr const*>(mdia.findAtom("minf.hmhd"));
}
