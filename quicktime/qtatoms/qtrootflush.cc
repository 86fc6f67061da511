// The root's flush requests of a growing movie and their completions, the
// wait for the movie atom's final form, and the check that exactly one
// top-level atom is stored as "moov".
#include <chrono>

#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtidname.h"

// Tracks flush requests in m_pending under m_flushLock: flush() lists an entry and hands its
// address to the file as a tag, and flushCb() finds the entry by that tag, records the flushed
// offset and wakes the waiters. hasFinalForm() can block until a completion arrives, for at most
// this many milliseconds, and then judges the top-level atoms as they stand. Waiters are counted
// under m_flushLock and woken through posts under m_waitMutex; where both locks are held,
// m_flushLock is taken first.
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
    // With the final form reached no request is made: the present offset is recorded as flushed,
    // and the false tells the caller that no completion will follow.
    if (moov->hasFinalForm()) {
      moov->flushDone(moov->getFileOffset());
      return false;
    }
    // The same movie atom at another offset is not redundant, since a move needs a flush of its
    // own.
    for (FlushElem const& e : m_pending)
      if (e.moov == moov && e.offset == moov->getFileOffset()) {
        if (dbg) debugMsg("%s: flush moov@%lld is redundant\n", PathParser::masked(getMoviePath()).get(), e.offset);
        return false;
      }
    if (dbg) debugMsg("%s: flush moov@%lld\n", PathParser::masked(getMoviePath()).get(), moov->getFileOffset());
    // Listed before the file is asked: a completion that comes at once,
    // even on this thread, finds it.
    me()->m_pending.emplace_front(*moov);
    // The element's address is its identity until the completion comes, so m_pending must be a
    // container that doesn't move its elements.
    tag = &me()->m_pending.front();
  }
  // Called without m_flushLock, which flushCb() takes itself when the completion comes.
  m_file->flush(BasicIOTypes::FlushReq(*m_flushAnchor, tag));
  return true;
}

// The caller holds m_flushLock. One post is left per waiter, so with two waiting m_posts grows by
// 2 and each takes one; resetting the count keeps the next completion from posting for them again.
void QtAtomRoot::releaseWaitersLocked() {
  if (!m_waiters) return;
  {
    std::lock_guard<std::mutex> l(m_waitMutex);
    m_posts += m_waiters;
  }
  m_waiters = 0;
  m_flushDone.notify_all();
}

bool QtAtomRoot::landed(QtAtomMoov const* moov) const {
  if (!moov) return false;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
  // A pending entry at whatever offset counts, even one from before a move.
  for (FlushElem const& e : m_pending)
    if (e.moov == moov) return false;
  moov->flushDone(moov->getFileOffset());
  return true;
}

bool QtAtomRoot::flushCb(BasicIOTypes::FlushNotify const& n) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> l(m_flushLock);
  bool matched = false, done = false;
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    // The tag is only compared as an address, never followed, so one without an entry does no harm
    // here.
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
      // Records the offset of the request, not the present one. If the movie atom moved from 4096
      // to 9000 meanwhile, 4096 is recorded, and updateDiskId() still refuses the switch at 9000.
      it->moov->flushDone(it->offset);
      done = true;
    }
    m_pending.erase(it);
    break;
  }
  // Runs after a failed or unmatched completion too, so that waiters look at the state again
  // rather than sit out the time limit.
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
      // Counted in the same locked section that saw the pending entry; otherwise a completion in
      // between would miss this waiter.
      if (pending) ++me->m_waiters;
    }
    if (pending) {
      if (quicktimeDbg.on(qtDbgReservations))
        debugMsg("%s: hasFinalForm() blocked on flush\n", PathParser::masked(getMoviePath()).get());
      std::unique_lock<std::mutex> w(me->m_waitMutex);
      // Testing m_posts covers a completion that came before the wait began, as well as spurious
      // wake-ups.
      bool posted = me->m_flushDone.wait_for(w, std::chrono::milliseconds(flushWaitMs), [me] { return me->m_posts > 0; });
      if (posted) {
        --me->m_posts;
      } else {
        // m_waitMutex has to go first: releaseWaitersLocked() takes it while holding m_flushLock,
        // and the opposite order here could deadlock.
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
  // Reached after a timeout as well, so the answer rests on the atoms and not on how the wait
  // ended.
  for (BaseQtAtom const* a = getChild(); a; a = a->getSibling()) {
    if (a->isDirty()) return false;
    if (auto const* moov = dynamic_cast<QtAtomMoov const*>(a)) {
      if (!moov->hasFinalForm() || moov->getDiskId() != qtFourCC("moov")) return false;
    } else if (a->getId() == qtFourCC("moov")) {
      // Another class of atom under this name, such as the skip atom relocate() leaves at the old
      // place, means that the switch is not finished.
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
    // The last one wins, because relocate() appends the movie atom behind its old place.
    if (a->getId() == qtFourCC("moov")) last = a;
  }
  // Reported once per root, unless atom error debugging is on.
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
    // Passed through "%s" so that a percent sign in the path is not read as a format.
    debugMsg("%s", line.get());
    me()->m_structureReported = true;
  }
  return dynamic_cast<QtAtomMoov const*>(last);
}
