// Bringing a written movie's header to disk, closing the movie, and the
// small operations around them: the tree built on first use, the red zone
// of a file being written, the movie's file handle, the select points and
// length notification.
#include <cstdio>
#include <cstring>

#include "bufferio/bufferedioregistry.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "media/mediacoreerror.h"
#include "mediatrackdesc.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"

DebuggerOn qtCloseWaitMsec("qtCloseWaitMsec", 100, DebuggerTypes::Init());

namespace qtflushclose_detail {

// Passes of a blocking flush, and waits of a close for its writers.
unsigned const maxFlushPasses = 20;
unsigned const maxCloseWaits = 200;

char const* fileNamePart(char const* path) {
  if (!path) return "";
  char const* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

OpResult selectResult(uint32_t code, char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line));
}

}  // namespace qtflushclose_detail

bool QuicktimeMediaObj::flushInternalLocked(MediaIdRec* id, MediaAgent agent, bool block) {
  using namespace qtflushclose_detail;
  char const* const mode = block ? "block" : "async";
  if (quicktimeDbg.on(qtDbgFlush0))
    debugMsg("%s: start flushInternalLocked(id0x%x,agent=%p,%s)\n", fileNamePart(messagePath()),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)), agent.getToken(), mode);
  unsigned passes = 1;
  unsigned writes = 0;
  bool final = false;
  // Only this flush's own update tells whether the header is refused.
  m_headerRefused = false;
  if (m_desc.writable && (!id || id == getMediaId(0))) {
    for (;;) {
      if (!m_headerDirty && m_tree) m_headerDirty = m_tree->checkForDirty();
      writes += m_headerDirty ? 1 : 0;
      if (m_headerDirty) {
        OpResult const updated = updateHeaderLocked(nullptr);
        m_headerRefused = updated.getType() == OpResult::ErrorType;
        if (!updated) break;
      } else {
        final = !m_tree || m_tree->hasFinalForm(block);
      }
      if (final || !block || passes >= maxFlushPasses) break;
      ++passes;
    }
    MediaObj::flush(getMediaId(0));
  }
  if ((quicktimeDbg.on(qtDbgFlush0, qtDbgFlush1) && writes) || quicktimeDbg.on(qtDbgFlush1))
    debugMsg("%s: flush(id0x%x,agent=%p,%s) %sdone,%d passes,%d writes\n", fileNamePart(messagePath()),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)), agent.getToken(), mode, final ? "" : "not ",
             passes, writes);
  return m_tree && m_tree->hasFinalForm(false);
}

void QuicktimeMediaObj::flush(MediaTrackDesc const* track, bool media) {
  using namespace qtflushclose_detail;
  if (isMorphing()) return;
  unsigned long long const length = track ? track->getLength() : 0;
  if (track && length <= m_lastFlushDuration) return;
  // A file that is removed unless it is closed whole gains nothing from an
  // interim header: whatever a reader or a crash would find in it is taken
  // away. Its header goes to disk before the first sample and at the close.
  if (!m_unfinishedDiscarded) {
    VexmarPosix::ScopeLock<Lock> hold(m_lock);
    bool final = flushInternalLocked(nullptr, MediaAgent(), !track);
    if (!track) {
      // A flush the host waits for ends with the header in its final form.
      // While a writer holds a reservation in the movie atom (a table still
      // being copied to its place), a moved movie atom cannot take the name
      // "moov" and each pass rewrites it in vain: the flush waits for the
      // writers with the lock released, as the close does, and tries again.
      for (unsigned waits = 0; !final && m_desc.writable && waits < maxCloseWaits; ++waits) {
        if (m_tree && m_tree->file() && m_tree->file()->peekWriteError() != 0) break;
        if (m_headerRefused) break;
        m_lock.unlock();
        waitMsec(qtCloseWaitMsec.get());
        m_lock.lock();
        final = flushInternalLocked(nullptr, MediaAgent(), true);
      }
      if (!final && m_desc.writable)
        warningMsg("%s: flush gave up before the header reached its final form\n",
                   PathParser::masked(messagePath()).get());
      landHeaderLocked();
    }
  }
  if (media && m_containment == containmentByRef) {
    if (quicktimeDbg.on(qtDbgFlush0)) {
      char index[16] = "=nil";
      if (track) std::snprintf(index, sizeof index, "%d", static_cast<int>(track->indexOf()));
      debugMsg("%s: start flush(track%s,media=%c)\n", fileNamePart(messagePath()), index, 't');
    }
    MediaObj::flush(track, media);
  }
  if (track) m_lastFlushDuration = length;
}

void QuicktimeMediaObj::setUnfinishedDiscarded(bool on) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  m_unfinishedDiscarded = on;
  // Nor is any of it brought to the disk before the close: a killed
  // process leaves what it wrote, in the order written, whether or not the
  // system has put it on the disk yet, and after a crash of the system the
  // unfinished file is not kept. The close makes the finished file durable.
  if (m_file.get()) m_file->setDurableFlushes(!on);
}

// A flush the host waits for returns once the file holds the header it
// wrote. A movie atom rewritten over itself leaves its last step, freeing
// the copy that stood in for it, to the cache: until that lands the copy,
// which may lie before the new movie atom, is the first whole movie atom a
// reader finds, with the length of the header before. So what the file's
// cache still holds is handed to the system here and waited for, unless
// the file is an upload not begun yet, which keeps its bytes for the
// close to write in order. A file with nothing open has nothing to hand
// on, and a write that fails shows in the header's next write and in the
// close, as after the tree writer's own waits.
void QuicktimeMediaObj::landHeaderLocked() {
  BasicFileIO* const file = m_file.get();
  if (!m_desc.writable || !file || BufferedIORegistry::instance().streamWaiting(file->getPathId())) return;
  (void)file->flush(true);
}

OpResult QuicktimeMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  if (isMorphing()) return OpResult();
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  return closeInternalLocked(id, agent);
}

// The owner's final close waits, with the lock released, for the writers
// to hand back their reservations in the movie atom and for the header to
// reach its final form; it gives up after a bounded wait and closes anyway.
OpResult QuicktimeMediaObj::closeInternalLocked(MediaIdRec* id, MediaAgent agent) const {
  using namespace qtflushclose_detail;
  if (!m_tree && agent == nullptr && m_writer && m_desc.writable && m_tracks.empty() && m_file.get()) {
    // A writer closed without media leaves a movie that opens and says it
    // is empty, not a file no reader takes for a movie.
    QuicktimeMediaObj& self = const_cast<QuicktimeMediaObj&>(*this);
    self.m_buildingEmpty = true;
    OpResult const written = self.updateHeaderLocked(nullptr);
    self.m_buildingEmpty = false;
    if (!written) {
      OpResult closed = MediaObj::close(id, agent);
      closed.discard();
      return written;
    }
  }
  // The owner's close makes the finished file durable on disk (a movie with a
  // header once its last header is written, below).
  bool const durableAtClose = agent == nullptr && m_unfinishedDiscarded && m_file.get();
  if (!m_tree) {
    if (durableAtClose) m_file->setDurableFlushes(true);
    return MediaObj::close(id, agent);
  }
  if (agent == nullptr) {
    QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*m_tree);
    if (!moov) {
      errorMsg("%s: couldn't find moov atom when closing object\n", PathParser::masked(messagePath()).get());
    } else {
      QuicktimeMediaObj& self = const_cast<QuicktimeMediaObj&>(*this);
      // Nothing is recorded after the owner's close: the media data ends
      // with the last sample.
      if (m_desc.writable) self.trimMediaData();
      // Nor does any table grow: the header written now lists the movie
      // and carries no room for more.
      if (m_desc.writable && m_ownLayout) {
        self.fitTablesToEntries();
        self.endSoundWherePresented();
        self.m_closing = true;
        // A movie atom that moves now goes right behind the media: no
        // media follows it that its place would need to be aligned for.
        m_tree->setDiskAlignment(0);
      }
      // Changed user data goes into this header: the file closes next, and
      // nothing may write it after that.
      if (m_desc.writable && anyUserDataDirty()) self.m_headerDirty = true;
      for (unsigned attempts = 0;;) {
        bool const reserved = moov->getReservations().isReserved();
        if (!reserved && (!m_desc.writable || self.flushInternalLocked(id, agent, false))) break;
        if (++attempts >= maxCloseWaits) {
          warningMsg("%s: flush timeout with reservation count=%d, giving up.\n",
                     PathParser::masked(messagePath()).get(), static_cast<int>(moov->getReservations().size()));
          break;
        }
        // A write the file refused (a full disk) is refused again: the
        // header cannot reach its final form, however long the close waits.
        if (m_tree->file() && m_tree->file()->peekWriteError() != 0) break;
        // Nor is a header the update refuses (a layout this writer cannot
        // write) ever written: this attempt's flush said so.
        if (!reserved && m_desc.writable && m_headerRefused) break;
        // A header whose landing is on its way moves on when it lands (it
        // is final then, or has its name still to take): the close waits
        // for that completion (which takes no lock of this object), not
        // for a fixed time, and a header with something left to write is
        // written again at once. Otherwise the close waits a while with
        // the lock released, so that writers can hand back their
        // reservations.
        bool moving = false;
        if (!reserved && m_tree->pendingFlushes()) {
          (void)m_tree->hasFinalForm(true);
          moving = true;
        } else if (!reserved) {
          moving = m_tree->checkForDirty();
        }
        if (!moving) {
          m_lock.unlock();
          waitMsec(qtCloseWaitMsec.get());
          m_lock.lock();
        }
      }
    }
  }
  // A movie closed whole is not rewritten again: the backup slot and the
  // places earlier movie atoms left at its end go (those between media
  // data have to stay: a file shrinks only at its end).
  // A movie removed unless closed whole keeps no backup slot while it is
  // written (see prepareSafeRewrite): its final header, written behind the
  // media, takes the place its first one held in front of them.
  if (agent == nullptr && m_ownLayout && m_desc.writable && m_tree->hasFinalForm(false) &&
      !m_atomIo->dropBackupSlot(m_tree, m_unfinishedDiscarded))
    errorMsg("%s: the movie atom kept its place before the end at close\n", PathParser::masked(messagePath()).get());
  m_tree->closeVirtualChildren(agent);
  if (agent == nullptr) m_tree->closeAllChildren();
  if (durableAtClose) m_file->setDurableFlushes(true);
  return MediaObj::close(id, agent);
}

QtAtomRoot const* QuicktimeMediaObj::getRootLocked() const {
  // A refused reader has tracks but no tree of its own; one built from
  // them would be invented. A failed build leaves no tree, and the next
  // header update reports why.
  if (!m_tree && m_assembled && !isMorphing()) {
    VexmarPosix::ScopeLock<Lock> hold(m_lock);
    if (!m_tree) const_cast<QuicktimeMediaObj&>(*this).updateAllLocked().discard();
  }
  return m_tree;
}

OpResult QuicktimeMediaObj::updateAll() {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  return updateAllLocked();
}

MediaRedZone QuicktimeMediaObj::getRedZone(bool flag) const {
  if (flag || m_desc.writable) return MediaRedZone::notReady();
  // An object without media files (one in memory) has nothing to copy
  // from and nobody writing it.
  if (!getMediaCount()) return MediaRedZone::okToCopy();
  OpResult result;
  AutoRefPtr<BasicFileIO> file = getFp(result, nullptr, true, MediaAgent());
  if (file.get()) {
    BasicIOTypes::Info const info = file->getInfo();
    if (info.exists && info.openForWrite) return MediaRedZone::notReady();
  }
  return MediaRedZone::okToCopy();
}

bool QuicktimeMediaObj::getFinalFrameLength(unsigned long long& length) const {
  length = ~0ull;
  {
    VexmarPosix::ScopeLock<Lock> hold(m_lock);
    if (m_desc.writable || !m_tree || !m_tree->file()) return false;
    long long const fileSize = m_tree->file()->size();
    unsigned long long end = 0;
    bool movie = false;
    for (BaseQtAtom const* a = m_tree->getChild(); a; a = a->getSibling()) {
      QtAtomIdType const id = a->getDiskId();
      // Fragments may follow, and an atom that runs to the end of the file
      // grows with it.
      if (id == qtFourCC("moof") || a->isOpenEnded() || a->getSize() == 0) return false;
      if (id == qtFourCC("moov")) movie = true;
      unsigned long long const atomEnd = a->getFileOffset() + a->getSize();
      if (atomEnd > end) end = atomEnd;
    }
    if (!movie || fileSize <= 0 || end != static_cast<unsigned long long>(fileSize)) return false;
  }
  length = getFrameLength();
  return true;
}

AutoRefPtr<BasicFileIO> QuicktimeMediaObj::getMovieFp() {
  OpResult result;
  return open(getMediaId(0), MediaAgent(), m_desc.writable ? readWriteMode : readOnlyMode, result);
}

OpResult QuicktimeMediaObj::setSelectIn(unsigned long long in) {
  using namespace qtflushclose_detail;
  if (!m_desc.writable) return selectResult(MediaCoreOpSubsystem::fileNotWritable, "setSelectIn", __LINE__);
  unsigned long long const length = m_desc.getLength();
  unsigned long long const out = m_desc.getSelectOut();
  if ((out == 0 || out >= in) && in < length) {
    if (in != m_desc.getSelectIn()) {
      markModified();
      m_desc.setSelectPoints(in, in && !out ? length : out);
    }
    return OpResult();
  }
  return selectResult(MediaCoreOpSubsystem::outOfRange, "setSelectIn", __LINE__);
}

OpResult QuicktimeMediaObj::setSelectOut(unsigned long long out) {
  using namespace qtflushclose_detail;
  unsigned long long const length = m_desc.getLength();
  if (out > length) out = length;
  if (!m_desc.writable) return selectResult(MediaCoreOpSubsystem::fileNotWritable, "setSelectOut", __LINE__);
  if (m_desc.getSelectIn() < out) {
    if (out != m_desc.getSelectOut()) {
      markModified();
      m_desc.setSelectPoints(m_desc.getSelectIn(), out);
    }
    return OpResult();
  }
  return selectResult(MediaCoreOpSubsystem::outOfRange, "setSelectOut", __LINE__);
}

bool QuicktimeMediaObj::notifyLength(MediaTrackDesc& track) {
  if (!MediaObj::notifyLength(track)) return false;
  return markModified();
}
