// Keeping the top level of a growing movie file valid: flush requests and
// their completions, the move of the movie atom to the end of the file, the
// switch of identifiers once the moved copy is on disk, the merging of free
// skip atoms, open-ended media data and the check that exactly one
// top-level atom is stored as "moov".
#include <algorithm>
#include <chrono>

#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qttables/qtchunkalloc.h"

unsigned QtAtomRoot::flushWaitMs = 30000;

QtAtomRoot::FlushElem::FlushElem(QtAtomMoov const& moov) : offset(moov.getFileOffset()), moov(&moov) {}

// ---- Flushes ----

bool QtAtomRoot::flush(QtAtomMoov const* moov) const {
  if (!moov || !m_file.get()) return false;
  bool const dbg = quicktimeDbg.on(qtDbgReservations);
  void const* tag = nullptr;
  {
    // The flushed offset is the completions' to set, under the flush lock.
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
    if (moov->hasFinalForm()) {
      moov->flushDone(moov->getFileOffset());
      return false;
    }
    for (FlushElem const& e : m_pending)
      if (e.moov == moov && e.offset == moov->getFileOffset()) {
        if (dbg) debugMsg("%s: flush moov@%lld is redundant\n", PathParser::masked(getMoviePath()).get(), e.offset);
        return false;
      }
    if (dbg) debugMsg("%s: flush moov@%lld\n", PathParser::masked(getMoviePath()).get(), moov->getFileOffset());
    // Listed before the file is asked: a completion that comes at once,
    // even on this thread, finds it.
    me()->m_pending.emplace_front(*moov);
    tag = &me()->m_pending.front();
  }
  m_file->flush(BasicIOTypes::FlushReq(*m_flushAnchor, tag));
  return true;
}

void QtAtomRoot::releaseWaitersLocked() {
  if (!m_waiters) return;
  {
    std::lock_guard<std::mutex> l(m_waitMutex);
    m_posts += m_waiters;
  }
  m_waiters = 0;
  m_flushDone.notify_all();
}

bool QtAtomRoot::flushCb(BasicIOTypes::FlushNotify const& n) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
  bool matched = false, done = false;
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (static_cast<void const*>(&*it) != n.tag) continue;
    matched = true;
    if (n.error) {
      // A failed flush is not on disk: the movie atom stays unflushed, so
      // no identifier switch can rely on it.
      errorMsg("%s: flush of moov@%lld failed: error %d\n", PathParser::masked(getMoviePath()).get(), it->offset,
               n.error);
    } else {
      if (quicktimeDbg.on(qtDbgReservations))
        debugMsg("moov@%p @%lld ready\n", static_cast<void const*>(it->moov), it->offset);
      it->moov->flushDone(it->offset);
      done = true;
    }
    m_pending.erase(it);
    break;
  }
  releaseWaitersLocked();
  if (!matched) errorMsg("QtAtomRoot::flushCb: can't find entry for %p\n", static_cast<void const*>(&n));
  return done;
}

unsigned QtAtomRoot::pendingFlushes() const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
  return static_cast<unsigned>(m_pending.size());
}

bool QtAtomRoot::hasFinalForm(bool wait) const {
  QtAtomRoot* me = this->me();
  if (wait) {
    bool pending;
    {
      VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
      pending = !m_pending.empty();
      if (pending) ++me->m_waiters;
    }
    if (pending) {
      if (quicktimeDbg.on(qtDbgReservations))
        debugMsg("%s: hasFinalForm() blocked on flush\n", PathParser::masked(getMoviePath()).get());
      std::unique_lock<std::mutex> w(me->m_waitMutex);
      bool posted = me->m_flushDone.wait_for(w, std::chrono::milliseconds(flushWaitMs), [me] { return me->m_posts > 0; });
      if (posted) {
        --me->m_posts;
      } else {
        w.unlock();
        // Withdraw; a completion that counted this waiter meanwhile left a
        // post behind, which is taken instead.
        VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
        if (me->m_waiters) {
          --me->m_waiters;
        } else {
          std::lock_guard<std::mutex> g(me->m_waitMutex);
          if (me->m_posts) --me->m_posts;
        }
        warningMsg("%s: no flush completed within %d ms\n", PathParser::masked(getMoviePath()).get(), flushWaitMs);
      }
    }
  }
  // Completions mark the movie atom flushed under the flush lock.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
    if (a->isDirty()) return false;
    if (auto const* moov = dynamic_cast<QtAtomMoov const*>(a)) {
      if (!moov->hasFinalForm() || moov->getDiskId() != qtFourCC("moov")) return false;
    } else if (a->getId() == qtFourCC("moov")) {
      return false;
    }
  }
  return true;
}

// ---- Structure ----

QtAtomMoov const* QtAtomRoot::checkStructure(char const* where) const {
  unsigned moovs = 0, skips = 0;
  BaseQtAtom const* last = nullptr;
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
    if (a->getDiskId() == qtFourCC("moov")) ++moovs;
    if (a->getDiskId() == qtFourCC("skip")) ++skips;
    if (a->getId() == qtFourCC("moov")) last = a;
  }
  if (moovs != 1 && (!m_structureReported || quicktimeDbg.on(qtDbgAtomErrors))) {
    FormatStr line("%s: %s: %d skip, %d moov:", PathParser::masked(getMoviePath()).get(), where ? where : "", skips,
                   moovs);
    for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
      line.format(" %s@%lld", QtIdName(a->getId()).render(), a->getFileOffset());
      if (auto const* m = dynamic_cast<QtAtomMoov const*>(a)) {
        AutoPtr<char> desk = m->getReservations().toString();
        line.format("={moov@%p,%s}", static_cast<void const*>(a), desk.get());
      } else if (auto const* s = dynamic_cast<QtAtomSkip const*>(a)) {
        AutoPtr<char> desk = s->getReservations().toString();
        line.format("={skip@%p,%s}", static_cast<void const*>(a), desk.get());
      }
    }
    debugMsg("%s", line.get());
    me()->m_structureReported = true;
  }
  return dynamic_cast<QtAtomMoov const*>(last);
}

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
