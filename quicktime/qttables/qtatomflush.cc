// The move of a growing movie's movie atom to the end of the file, which
// pads the media data it passes to the disk's alignment (the switch of
// identifiers once the moved copy is on disk, the merging of free skip atoms
// and the closing of open-ended media data are the root's own, in
// qtatoms/qttoplevel.cc, as are the flush requests and the check of the top
// level, in qtatoms/qtrootflush.cc).
#include <algorithm>
#include <chrono>

#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qttables/qtchunkalloc.h"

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
      if (auto const* mdat = dynamic_cast<QtAtomMdat const*>(next)) mdat->grow(align - end % align);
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
