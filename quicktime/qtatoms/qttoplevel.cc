// Keeping the top level of a growing movie file valid: the move of the
// movie atom to the end of the file, the switch of identifiers once the moved
// copy is on disk, the merging of free skip atoms and open-ended media data
// (the flush requests and the check of the top level are in qtrootflush.cc;
// the padding of the media data a move passes is the media data floor's,
// qttables/qtchunkalloc.cc, which installs it).
#include <algorithm>
#include <atomic>

#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtidname.h"

bool QtAtomRoot::coalesceSkip() const {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  bool merged = false;
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
    while (!a->isReserved() && a->getDiskId() == qtFourCC("skip") && dynamic_cast<QtAtomSkip const*>(a)) {
      BaseQtAtom const* next = a->getSibling();
      if (!next || dynamic_cast<QtAtomMoov const*>(next) || !dynamic_cast<QtAtomSkip const*>(next) ||
          next->getDiskId() != qtFourCC("skip") || next->isReserved())
        break;
      // A skip atom's header holds a 32-bit size: a pair reaching 4 GiB
      // stays apart.
      unsigned long long size = a->getSize() + next->getSize();
      if (size > 0xFFFFFFFFull) break;
      auto* joined = new QtAtomSkip(qtFourCC("skip"), size, a->getFileOffset());
      // A slot set aside for the movie atom stays one when free space
      // joins it: the movie atom keeps taking turns there rather than
      // moving behind the media.
      if (static_cast<QtAtomSkip const*>(a)->isBackupSlot() || static_cast<QtAtomSkip const*>(next)->isBackupSlot())
        joined->setBackupSlot();
      // Two written skip atoms side by side already are free space on disk.
      bool const written = !a->isDirty() && !next->isDirty();
      a->insertSibling(joined);
      a->removeSelf(false);
      next->removeSelf(false);
      delete a;
      delete next;
      if (written) joined->clearDirty();
      a = joined;
      merged = true;
    }
  }
  checkStructure("coalesce");
  return merged;
}

bool QtAtomRoot::closeOpenEndedAtom() const {
  std::unique_lock<std::recursive_mutex> hold = lockTop();
  BaseQtAtom const* before = nullptr;
  BaseQtAtom const* open = nullptr;
  for (BaseQtAtom const* a = getChild(); a; before = a, a = a->getSibling())
    if (a->isOpenEnded()) {
      open = a;
      break;
    }
  if (!open || !open->getSibling()) return true;
  open->clearOpenEnded();
  open->write();
  if (open->getSize() <= 0xFFFFFFFFull) return true;
  if (!before || before->getId() != qtFourCC("wide") || before->getSize() != 8) return false;
  // The 16-byte header takes the place of the "wide" atom: the media stays
  // where it is.
  before->removeSelf(true);
  delete before;
  open->setHeaderSize(16);
  return true;
}

// ---- Moving the movie atom ----

namespace {
std::atomic<QtAtomMoov::PadMediaData> g_padMediaData{nullptr};
}  // namespace

void QtAtomMoov::installPadMediaData(PadMediaData pad) { g_padMediaData.store(pad, std::memory_order_release); }

void QtAtomMoov::relocate() const {
  QtAtomRoot const* root = findRoot();
  if (!root) return;
  std::unique_lock<std::recursive_mutex> hold = root->lockTop();
  BaseQtAtom const* next = getSibling();
  unsigned long long span = next ? next->getFileOffset() - getFileOffset() : getFlushedSize();
  bool const paged = root->hasVirtualChildren();
  if (span == 0 && !paged) return;
  // Last in the file, a movie atom whose tables are paged from disk keeps
  // its whole present size: an earlier move may have put those tables here,
  // and they are still read from this place until the new copy is written.
  if (paged && (span == 0 || !next)) span = std::max<unsigned long long>(span, getSize());
  unsigned align = root->getDiskAlignment();
  if (next && align && next->getDiskId() == qtFourCC("mdat")) {
    unsigned long long end = next->getFileOffset() + next->getSize();
    if (end % align)
      if (PadMediaData pad = g_padMediaData.load(std::memory_order_acquire)) pad(*next, align - end % align);
  }
  QtIdName oldId(m_diskId == qtFourCC("skip") ? qtFourCC("skip") : qtFourCC("moov"));
  auto* skip = new QtAtomSkip(m_diskId == qtFourCC("skip") ? qtFourCC("skip") : qtFourCC("moov"), span, me()->m_desk);
  appendSibling(skip);
  removeSelf(false);
  root->appendChild(this);
  write();
  me()->m_diskId = qtFourCC("skip");
  if (quicktimeDbg.on(qtDbgReservations))
    debugMsg("%s: add skip(as %s)@%lld, relocate moov(as skip)@%lld\n", PathParser::masked(getMoviePath()).get(),
             oldId.render(), skip->getFileOffset(), getFileOffset());
}

bool QtAtomMoov::updateDiskId() const {
  if (isReserved() || m_diskId == qtFourCC("moov")) return false;
  bool const dbg = quicktimeDbg.on(qtDbgReservations);
  if (m_flushedOffset != getFileOffset()) {
    if (dbg)
      debugMsg("%s: update from 'skip' to 'moov' @%lld not ready\n", PathParser::masked(getMoviePath()).get(),
               getFileOffset());
    return false;
  }
  if (dbg)
    debugMsg("moov(%s)@%p ==> moov@%lld\n", QtIdName(m_diskId).render(), static_cast<void const*>(this),
             getFileOffset());
  QtAtomRoot const* root = findRoot();
  // The copy is stored as "moov" on disk before any old place gives that
  // name up: a process that dies in between leaves two complete movie
  // atoms, the old one first, never none.
  if (BasicFileIO* f = root ? root->file() : nullptr) {
    QtAtomBuffer b;
    b.allowFor(16, false, this);
    encodeHeader(b, qtFourCC("moov"));
    int n = static_cast<int>(b.nOccupied());
    if (f->write(getFileOffset(), b.ptrData(), n) != n || f->flush(true) < 0) {
      errorMsg("%s: cannot store moov@%lld as 'moov'\n", PathParser::masked(getMoviePath()).get(), getFileOffset());
      return false;
    }
  }
  me()->m_diskId = qtFourCC("moov");
  write();
  if (root)
    for (BaseQtAtom const* a = root->getChild(); a; a = a->getSibling()) a->resetDiskId();
  return true;
}
