// Rewriting the movie atom of a growing movie so that the file never holds
// a half written one a reader could take: a process killed at any moment,
// or a reader looking at a recording while its header is rewritten, always
// finds a whole movie atom first, and the one a reader has found stays as
// it is while it is read.
//
// The movie atom and a free skip atom of its size set aside for it (its
// backup slot) take turns. The new movie atom is made in the slot under
// the name "skip": a copy of the stored one byte for byte (nothing in a
// movie atom names its own place, and the copy brings the paged tables
// along), then the atoms changed since the last write. Once it and the
// samples it lists have landed it is named "moov", and then the old one
// "skip": each rename is one 4-byte write in a header, and each step is
// with the system before the next starts, so at every instant the first
// atom stored as "moov" is a whole movie atom, old or new. The old one's
// bytes stay untouched until the next rewrite makes the new movie atom in
// them, or the owner's close cuts them off the file's end: a reader that
// found it has that long to read it.
#include <climits>
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtidname.h"

namespace qtatomguard_detail {

constexpr unsigned copyBlock = 1u << 20;

void putBe32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Writes n bytes at offset and, with wait, hands everything written so far
// to the system: the step is done before the next one starts.
bool put(BasicFileIO& f, unsigned long long offset, unsigned char const* bytes, int n, bool wait = true) {
  return f.write(offset, bytes, n) == n && (!wait || f.flush(true) >= 0);
}

bool putId(BasicFileIO& f, unsigned long long atom, QtAtomIdType id) {
  unsigned char b[4];
  putBe32(b, id);
  return put(f, atom + 4, b, 4);
}

bool putHeader(BasicFileIO& f, unsigned long long atom, unsigned long long size, QtAtomIdType id,
               bool wait = true) {
  unsigned char b[8];
  putBe32(b, static_cast<uint32_t>(size));
  putBe32(b + 4, id);
  return put(f, atom, b, 8, wait);
}

// The size of the atom stored at offset under a 32-bit header with the
// given id; 0 when another id, a 64-bit header or nothing is there.
unsigned long long storedSize(BasicFileIO& f, unsigned long long offset, QtAtomIdType id) {
  unsigned char b[8];
  if (f.read(offset, b, 8) != 8) return 0;
  uint32_t const size = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  uint32_t const found = (uint32_t(b[4]) << 24) | (uint32_t(b[5]) << 16) | (uint32_t(b[6]) << 8) | b[7];
  return found == id && size >= 8 ? size : 0;
}

// Copies n bytes from one place of the file to another, the first block
// with its id replaced: the copy never shows the original's name while it
// is partial.
bool copyAs(BasicFileIO& f, unsigned long long from, unsigned long long to, unsigned long long n, QtAtomIdType id) {
  std::vector<unsigned char> buf(n < copyBlock ? static_cast<size_t>(n) : copyBlock);
  for (unsigned long long done = 0; done < n;) {
    int const want = static_cast<int>(n - done < buf.size() ? n - done : buf.size());
    if (f.read(from + done, buf.data(), want) != want) return false;
    if (done == 0) putBe32(buf.data() + 4, id);
    if (f.write(to + done, buf.data(), want) != want) return false;
    done += static_cast<unsigned long long>(want);
  }
  return true;
}

}  // namespace qtatomguard_detail

using namespace qtatomguard_detail;

QtAtomSkip const* QtAtomRoot::backupSlot(unsigned long long needed) const {
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
    auto const* s = dynamic_cast<QtAtomSkip const*>(a);
    if (s && s->isBackupSlot() && !s->isReserved() && !s->isDirty() && s->getDiskId() == qtFourCC("skip") &&
        s->getSize() <= 0xFFFFFFFFull && (s->getSize() == needed || s->getSize() >= needed + 8))
      return s;
    // A reader walking the top level never gets past an atom that runs
    // to the end of the file.
    if (a->isOpenEnded()) break;
  }
  return nullptr;
}

QtAtomSkip const* QtAtomRoot::appendBackupSlot(unsigned long long size) const {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  auto* slot = new QtAtomSkip(qtFourCC("skip"), size, 0ull);
  appendChild(slot);
  slot->setBackupSlot();
  slot->write();
  return slot;
}

QtAtomSkip const* QtAtomRoot::adoptBackupSlot(QtAtomMoov const& moov, unsigned long long needed) const {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  for (BaseQtAtom const* a = getChild(); a && a != &moov; a = a->getSibling()) {
    auto const* s = dynamic_cast<QtAtomSkip const*>(a);
    if (s && !s->isReserved() && !s->isDirty() && s->getDiskId() == qtFourCC("skip") &&
        s->getSize() <= 0xFFFFFFFFull && (s->getSize() == needed || s->getSize() >= needed + 8)) {
      s->setBackupSlot();
      return s;
    }
    if (a->isOpenEnded()) break;
  }
  return nullptr;
}

void QtAtomRoot::dropTrailingBackupSlot() const {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  if (!m_file.get()) return;
  // The free atoms that end the file, slots and the places movie atoms
  // left, go with it: the file ends with the movie atom or the media.
  QtAtomSkip const* first = nullptr;
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
    auto const* skip = dynamic_cast<QtAtomSkip const*>(a);
    bool const free = skip && !skip->isReserved() && skip->getDiskId() == qtFourCC("skip");
    if (!free)
      first = nullptr;
    else if (!first)
      first = skip;
  }
  if (!first) return;
  // A slot may be the movie atom the last rewrite replaced, which a
  // reader that found it just before may still be reading. Cutting it off
  // gives that reader no less time than a rewrite following at once, and
  // is kinder: its reads come up short (an error it reports) where a
  // rewrite would hand it the bytes of another movie atom.
  unsigned long long const end = first->getFileOffset();
  if (!m_file->truncate(end)) {
    errorMsg("%s: cannot truncate the file to %lld bytes\n", getMoviePath(), end);
    return;
  }
  while (BaseQtAtom const* last = getLastChild()) {
    last->removeSelf(false);
    bool const done = last == first;
    delete last;
    if (done) break;
  }
  recalcOffset(QtTreeSize(true));
  setSavedSize(getSize());
  // The file and the tree end at the same place again: the cut asks no
  // header write of its own.
  clearDirty();
}

unsigned BaseQtAtom::entriesLeftBehind(unsigned count) const {
  QtAtomRoot const* root = findRoot();
  return root && root->tablesMoveWhole() ? 0 : count;
}

QtAtomSkip const* QtAtomRoot::moveMovieIntoSlot(QtAtomMoov const& moov, QtAtomSkip const& slot) const {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  unsigned long long const size = moov.getSize(), room = slot.getSize(), from = moov.getFileOffset(),
                           to = slot.getFileOffset();
  if (moov.getParent() != this || slot.getParent() != this || room < size || (room > size && room < size + 8))
    return nullptr;
  auto* left = new QtAtomSkip(qtFourCC("skip"), size, from);
  left->setBackupSlot();
  moov.insertSibling(left);
  moov.removeSelf(false);
  slot.insertSibling(&moov);
  if (room > size) slot.insertSibling(new QtAtomSkip(qtFourCC("skip"), room - size, to + size));
  slot.removeSelf(false);
  delete &slot;
  me()->m_tablesMoveWhole = true;
  recalcOffset(QtTreeSize(true));
  me()->m_tablesMoveWhole = false;
  // What the slot held is on disk: the skip atoms written so far are
  // written, and the one left behind is named when the new movie atom is.
  for (BaseQtAtom const* a = moov.getSibling(); a && a->getFileOffset() < to + room; a = a->getSibling())
    a->clearDirty();
  left->clearDirty();
  left->setLeftAtMove(++me()->m_moovMoves);
  if (moov.getFileOffset() != to || left->getFileOffset() != from) {
    errorMsg("%s: the movie atom moved into its slot at %lld lies at %lld\n", getMoviePath(), to,
             moov.getFileOffset());
    return nullptr;
  }
  return left;
}

unsigned long long QtAtomIO::storedMovieAtom(QtAtomMoov const& moov) {
  BasicFileIO* f = m_file.get();
  if (!f || moov.getDiskId() != qtFourCC("moov")) return 0;
  return storedSize(*f, moov.getFileOffset(), qtFourCC("moov"));
}

bool QtAtomIO::writeTreeGuarded(QtAtomRoot const* root, std::function<bool()> const& landFirst) {
  BasicFileIO* f = m_file.get();
  QtAtomMoov const* moov = root ? findMovieAtom(*root) : nullptr;
  auto land = [&] {
    if (landFirst) return landFirst();
    if (f && f->flush(true) < 0) {
      errorMsg("%s: cannot flush before rewriting the movie atom\n", getPath());
      return false;
    }
    return true;
  };
  if (!f || !moov) return land() && writeTree(root);
  // Only a movie atom that is stored whole under its name, and keeps its
  // size, takes turns with a slot. Reads go through the file's cache: what
  // it holds is what was written.
  unsigned long long const stored = storedMovieAtom(*moov);
  QtAtomSkip const* slot = stored && stored == moov->getSize() ? root->backupSlot(stored) : nullptr;
  // Without a slot the tree is written where it stands, and lands before
  // the write returns: a first movie atom named before its body is there
  // would be taken half written.
  if (!slot) return land() && writeTree(root) && f->flush(true) >= 0;
  if (moov->isReserved() || anyTableInTransit(*moov)) return rewriteInPlace(root, *moov, *slot, stored, land);

  // The samples the new header lists land first: a failure leaves the
  // tree and the file as they were.
  if (!land()) return false;
  unsigned long long const at = moov->getFileOffset(), to = slot->getFileOffset(), room = slot->getSize();
  QtAtomIdType const moovId = qtFourCC("moov"), skipId = qtFourCC("skip");
  // The copy takes the stored bytes with every table page written out;
  // only then are the tables mapped at the copy's place, so that no page
  // is read from there before it holds them.
  moov->flushVirtualChildren();
  char const* step = nullptr;
  QtAtomSkip const* left = nullptr;
  if (!copyAs(*f, at, to, stored, skipId) ||
      (room > stored && !putHeader(*f, to + stored, room - stored, skipId, false)))
    step = "copy";
  else if (!(left = root->moveMovieIntoSlot(*moov, *slot)))
    step = "move";
  if (!step) {
    moov->encodeAs(skipId);
    left->holdCopy(true);
    m_landsItself = true;
    bool const written = writeTree(root);
    m_landsItself = false;
    left->holdCopy(false);
    moov->encodeAs(0);
    if (!written) step = "write";
  }
  if (step) {
    errorMsg("%s: cannot %s the movie atom %lldb@%lld at %lld\n", getPath(), step, stored, at, to);
    return false;
  }
  // The new movie atom lands whole before it is named. Its landing is
  // the movie atom's flush: no other is asked for it.
  if (f->flush(true) < 0)
    step = "land";
  else if (!putId(*f, to, moovId))
    step = "name";
  else if (!putHeader(*f, at, stored, skipId))
    step = "hide the old";
  if (step) {
    errorMsg("%s: cannot %s movie atom %lldb@%lld\n", getPath(), step, stored, to);
    return false;
  }
  if (!root->landed(moov)) root->flush(moov);
  return true;
}

bool QtAtomIO::dropBackupSlot(QtAtomRoot const* root, bool adoptFreePlace) {
  QtAtomMoov const* moov = root ? findMovieAtom(*root) : nullptr;
  bool turned = true;
  // Behind the movie atom only free space the cut below takes away.
  bool endsFile = moov && root->getLastChild() == moov;
  if (moov && adoptFreePlace && !endsFile) {
    endsFile = true;
    for (BaseQtAtom const* a = moov->getSibling(); a && endsFile; a = a->getSibling()) {
      auto const* skip = dynamic_cast<QtAtomSkip const*>(a);
      endsFile = skip && !skip->isReserved() && skip->getDiskId() == qtFourCC("skip");
    }
  }
  if (endsFile && storedMovieAtom(*moov) == moov->getSize() &&
      (adoptFreePlace ? root->adoptBackupSlot(*moov, moov->getSize()) : root->backupSlot(moov->getSize())))
    turned = writeTreeGuarded(root);
  if (root) root->dropTrailingBackupSlot();
  return turned;
}

bool QtAtomIO::anyTableInTransit(BaseQtAtom const& atom) {
  if (atom.tableInTransit()) return true;
  for (BaseQtAtom const* c = atom.getChild(); c; c = c->getSibling())
    if (anyTableInTransit(*c)) return true;
  return false;
}

// While a paged table is still being copied to its atom's place, the
// movie atom is rewritten over itself: it is first copied into the slot,
// the copy named "moov" and the original hidden, rewritten and named
// again. A reader that took the original just before it was hidden may
// read it while it is rewritten; the turns above leave no such moment.
bool QtAtomIO::rewriteInPlace(QtAtomRoot const* root, QtAtomMoov const& moov, QtAtomSkip const& slot,
                              unsigned long long stored, std::function<bool()> const& land) {
  BasicFileIO* f = m_file.get();
  unsigned long long const at = moov.getFileOffset(), to = slot.getFileOffset(), room = slot.getSize();
  QtAtomIdType const moovId = qtFourCC("moov"), skipId = qtFourCC("skip");
  // The copy is stored as a skip atom until the one wait below has landed
  // it whole, together with everything written before (the samples the
  // new header will list): a copy that lands early in part is free space.
  char const* step = nullptr;
  if (!copyAs(*f, at, to, stored, skipId) ||
      (room > stored && !putHeader(*f, to + stored, room - stored, skipId, false)))
    step = "copy";
  else if (!land())
    return false;
  else if (!putId(*f, to, moovId))
    step = "name the copy";
  else if (!putId(*f, at, skipId))
    step = "hide";
  if (step) {
    errorMsg("%s: cannot %s the movie atom %lldb@%lld at %lld\n", getPath(), step, stored, at, to);
    return false;
  }
  moov.encodeAs(skipId);
  slot.holdCopy(true);
  bool const written = writeTree(root) && f->flush(true) >= 0;
  slot.holdCopy(false);
  moov.encodeAs(0);
  // When the rewrite failed the copy stays the movie atom.
  if (!written) return false;
  if (!putId(*f, at, moovId))
    step = "name the rewritten";
  // Freeing the copy need not wait: until it lands the file holds two
  // whole movie atoms, and the next rewrite's copy, the next flush or the
  // close hands it over.
  else if (!putHeader(*f, to, room, skipId, false))
    step = "free the copy of the";
  if (step) {
    errorMsg("%s: cannot %s movie atom %lldb@%lld\n", getPath(), step, stored, at);
    return false;
  }
  return true;
}
