// Settling a header update: the tree is built or brought up to date, then
// a dry run of the layout decides whether the movie atom is rewritten in
// place, grown, or moved behind the media; the header write that follows
// stops all later updates of the file when it fails.
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediacoreerror.h"
#include "media/mediafilelist.h"
#include "mediatimecode.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtframes/qtuseratoms.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"

namespace qtwriteheader_detail {

OpResult qtNote(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, qtOpSubsystem, OpCodeLocation("qtmediafile", where, line), text);
}

}  // namespace qtwriteheader_detail

using namespace qtwriteheader_detail;

OpResult QuicktimeMediaObj::updateHeader(MediaTrackDesc const* track) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  return updateHeaderLocked(track);
}

OpResult QuicktimeMediaObj::updateHeaderLocked(MediaTrackDesc const* track) {
  if (!m_desc.okToWrite(track)) return qtNote(OpResult::WarningType, 5, "updateHeaderLocked", __LINE__);
  OpResult result = updateAllLocked();
  if (result && m_headerDirty) result = writeHeader();
  m_desc.writingDone();
  return result;
}

OpResult QuicktimeMediaObj::updateAllLocked() {
  OpResult result = m_tree ? updateTree() : createTree();
  if (!result) return result;
  QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*m_tree);
  if (!moov) return qtNote(OpResult::WarningType, 1, "updateAllLocked", __LINE__);
  QtTreeSize dry = m_tree->recalcOffset(QtTreeSize(false));
  QtResizeAction action;
  // A new movie's tracks have no header on disk yet: their tables may
  // take any place in the tree, and moving the movie atom behind the media
  // would only leave its first place unused in front of them.
  bool const notStored = m_ownLayout && !m_headerOnDisk;
  if (dry.moved && notStored) {
    moov->addResizeNeeded(QtResizeReq::reszNoFlush);
  } else if (dry.moved) {
    if (moov->getFlushedSize() && quicktimeDbg.on(qtDbgAtomErrors) && !quicktimeDbg.on(qtDbgMoveReason)) {
      debugMsg("%s: relocation without flush\n", messagePath());
      quicktimeDbg.setValue(quicktimeDbg.get() | 1u << qtDbgMoveReason);
      m_tree->recalcOffset(QtTreeSize(false));
      quicktimeDbg.setValue(quicktimeDbg.get() & ~(1u << qtDbgMoveReason));
    }
    moov->addResizeNeeded(QtResizeReq::reszNoFlush);
    action = QtResizeAction::relocate;
  } else if (m_tree->needsResize(dry.size)) {
    moov->addResizeNeeded(QtResizeReq::reszNoFlush);
  }
  QtResizeReq const request(moov->getResizeNeeded());
  action += checkForResize();
  if (request.isSet(QtResizeReq::ud)) {
    for (unsigned i = 0; i < m_tracks.size(); ++i) {
      QtMediaTrackDesc& t = *m_tracks[i];
      if (auto* set = dynamic_cast<QtUserDataSet*>(t.getUserData(false))) {
        if (QtAtomVexmar const* vxud = set->getVexmarLocked(true)) vxud->setSizeToMinimum();
      } else if (auto* made = dynamic_cast<QtUserDataSet*>(t.getUserData(true))) {
        if (BaseQtAtom const* udta = made->getUdtaLocked(true)) {
          if (BaseQtAtom const* vxud = QtUserDataSet::createUserAtom(udta, qtFourCC("Vxud"))) {
            vxud->updateUserData(made);
            if (auto const* v = dynamic_cast<QtAtomVexmar const*>(vxud)) v->setSizeToMinimum();
          }
        }
      }
    }
  }
  if (action.any()) {
    if (quicktimeDbg.on(qtDbgRelocate))
      debugMsg("reloc %s started, moov %lldb@%lld\n", FsFileIO::filePart(messagePath()),
               static_cast<long long>(moov->getSize()), static_cast<long long>(moov->getFileOffset()));
    result = updateTree();
    m_headerDirty = true;
  }
  if (!result) {
    errorMsg("QT %s: update failed!\n", messagePath());
    return result;
  }
  dry = m_tree->recalcOffset(QtTreeSize(false));
  if (dry.moved && !notStored)
    action = QtResizeAction::relocate;
  else if (dry.moved || dry.size != m_tree->getSize() || m_tree->needsResize(dry.size))
    // Atoms added since the last write grow the tree's size with them; the
    // size the file holds tells that their offsets must be laid out.
    action += QtResizeAction::resize;
  if (!(action == QtResizeAction::relocate) && mustMoveToRewrite(*moov)) action = QtResizeAction::relocate;
  if (notStored && action == QtResizeAction::relocate) action = QtResizeAction::resize;
  if (action.any()) {
    if (action == QtResizeAction::relocate) {
      // The movie atom goes behind the media data, which then stops
      // growing: what its chunks left unused is cut off first, so that no
      // gap stays behind in it.
      if (m_desc.writable) trimMediaData();
      // The header of a movie of known length (a copy, a recording told
      // its length) moves only when a table outgrew what was advised,
      // mostly near its end: the media it passes is not padded to the
      // cache block for it, which would leave up to a block unused.
      if (m_unfinishedDiscarded || lengthAdvised()) m_tree->setDiskAlignment(0);
      moov->relocate();
      m_tree->checkStructure("relocate");
      unsigned long long const length = m_desc.getLength();
      if (!m_relocStart) {
        m_relocStart = length;
      } else if (quicktimeDbg.on(qtDbgRelocate)) {
        unsigned const scale = m_desc.timeScale ? m_desc.timeScale : 600;
        AutoPtr<char> const from = timeToString(FixedPoint<16u>(m_relocStart) / scale);
        AutoPtr<char> const now = timeToString(FixedPoint<16u>(length) / scale);
        debugMsg("reloc %s @%s overtaken by reloc @%s\n", FsFileIO::filePart(messagePath()), from.get(), now.get());
      }
    }
    m_tree->recalcOffset(QtTreeSize(true));
    m_headerDirty = true;
  }
  return OpResult();
}

// The samples a header lists reach the file before it does: a reader of the
// recording, or what a killed writer leaves, never finds a listed sample
// that is not there. The media files' buffered bytes are handed to the
// system and waited for before anything of the new header can be taken
// for the movie (see QtAtomIO::writeTreeGuarded).
// The write-behind of the cache, which may take the header's blocks before
// younger sample blocks, then has nothing to reorder. The completions of
// that wait take no lock of this object. When bytes were lost the header
// stays unwritten (and dirty): it would list samples the file does not
// hold.
OpResult QuicktimeMediaObj::writeHeader() {
  OpResult lost;
  bool landed = false;
  auto landFirst = [&] {
    lost = getMediaFileList().flushWritten();
    landed = true;
    return static_cast<bool>(lost);
  };
  m_tree->flushVirtualChildren();
  if (m_ownLayout) prepareSafeRewrite();
  if (!m_tree->closeOpenEndedAtom()) {
    m_desc.setWritable(false);
    m_headerDirty = false;
    FormatStr text("could not close open ended atom in %s, canceling further updates", messagePath());
    m_cancelled = text.get();
    return qtNote(OpResult::ErrorType, 1, "writeHeader", __LINE__, text.get());
  }
  bool const written =
      m_ownLayout ? m_atomIo->writeTreeGuarded(m_tree, landFirst) : landFirst() && m_atomIo->writeTree(m_tree);
  if (landed && !lost) return lost;
  if (!written) {
    m_desc.setWritable(false);
    m_headerDirty = false;
    std::string const& why = m_atomIo->bufferRefusal();
    FormatStr text("canceling further updates to %s%s%s", messagePath(), why.empty() ? "" : ": ", why.c_str());
    m_cancelled = text.get();
    OpResult result = qtNote(OpResult::WarningType, 2, "writeHeader", __LINE__, text.get());
    result.deliverNote(true);
    return result;
  }
  m_headerDirty = false;
  m_userData.setDirty(false);
  for (QtMediaTrackDesc* t : m_tracks) t->userDataSetDirty(false);
  ++m_headerWrites;
  m_headerOnDisk = true;
  m_placeholder = false;
  m_headerLengths.resize(m_tracks.size());
  for (size_t i = 0; i < m_tracks.size(); ++i) m_headerLengths[i] = m_tracks[i]->getLength();
  return OpResult();
}

OpResult QuicktimeMediaObj::writeHeaderBeforeFirstSample() {
  // A writer whose header could not be written takes no samples: the
  // cause goes with the refusal of each.
  if (m_writer && !m_desc.writable && !m_cancelled.empty())
    return qtNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, "addSamples", __LINE__,
                  m_cancelled.c_str());
  if (m_headerOnDisk || !m_writer || !m_file.get() || !m_desc.writable || isMorphing()) return OpResult();
  OpResult result = updateHeaderLocked(nullptr);
  if (!result) return result;
  // Handed to the system before the first sample is placed: a writer killed
  // from here on leaves this header, not a part of it.
  if (m_file->flush(true) < 0) {
    m_desc.setWritable(false);
    FormatStr text("%s: the first header did not reach the file, canceling further updates", messagePath());
    return qtNote(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "writeHeader", __LINE__, text.get());
  }
  return result;
}

void QuicktimeMediaObj::writeHeaderAtBound(unsigned trackIndex) {
  unsigned const frames = qtHeaderFrames.get(), seconds = qtHeaderSeconds.get();
  if ((!frames && !seconds) || !m_writer || !m_file.get() || isMorphing()) return;
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  if (!m_headerOnDisk || !m_desc.writable || m_unfinishedDiscarded || trackIndex >= m_tracks.size()) return;
  QtMediaTrackDesc const& t = *m_tracks[trackIndex];
  MediaClipDesc const* clip = t.getNumClips() ? t.getClip(0) : nullptr;
  unsigned long long const length = t.getLength();
  unsigned long long const at = trackIndex < m_headerLengths.size() ? m_headerLengths[trackIndex] : 0;
  if (!clip || length <= at) return;
  // A track's length and what it grew by count the movie's time scale;
  // the bounds count frames (a frame lasts ticks per sample of the clip's
  // rate) and seconds, both taken to that scale.
  long double const grown = static_cast<long double>(length - at);
  long double const scale = m_desc.timeScale ? m_desc.timeScale : 600u;
  unsigned const ticks = clip->getTicksPerSample(), rate = clip->getSampleRate();
  bool const due = (frames && t.getType() == dataTypeVideo && ticks && rate &&
                    grown * rate >= static_cast<long double>(frames) * ticks * scale) ||
                   (seconds && grown >= static_cast<long double>(seconds) * scale);
  // A failed write is reported by the write itself and ends the recording.
  if (due) updateHeaderLocked(nullptr).discard();
}

void QuicktimeMediaObj::writePlaceholder() {
  if (!m_writer || !m_file.get() || !m_desc.writable || m_tree || !m_tracks.empty()) return;
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  m_buildingEmpty = true;
  OpResult written = updateHeaderLocked(nullptr);
  m_buildingEmpty = false;
  // Written where nothing was before, the tree lands before the write
  // returns (see QtAtomIO::writeTreeGuarded).
  if (written) m_placeholder = true;
  written.discard();
  // The tracks' header is laid out anew, over the empty movie's place; the
  // empty one counts as no header of theirs.
  dropTree();
  m_headerOnDisk = false;
  m_headerDirty = true;
}

// A movie atom takes turns with its backup slot (see
// QtAtomIO::writeTreeGuarded). One of a new movie that is stored
// under its name and has no slot of its size, or that would change size
// (which would rewrite it, and shift what follows it, in place), is
// written behind the media instead, where the old one stays the movie
// until the new one is whole.
bool QuicktimeMediaObj::mustMoveToRewrite(QtAtomMoov const& moov) {
  if (!m_ownLayout || m_placeholder) return false;
  unsigned long long const stored = m_atomIo->storedMovieAtom(moov);
  if (!stored) return false;
  unsigned long long const size = moov.recalcOffset(QtTreeSize(false, 0, moov.getFileOffset())).size;
  bool const move = size != stored || !m_tree->backupSlot(stored);
  if (move && quicktimeDbg.on(qtDbgRelocate))
    debugMsg("reloc %s for a whole rewrite, moov %lldb@%lld -> %lldb\n", FsFileIO::filePart(messagePath()),
             static_cast<long long>(stored), static_cast<long long>(moov.getFileOffset()),
             static_cast<long long>(size));
  return move;
}

// A movie atom about to be stored at the end of a new movie gets a backup
// slot of its size behind it, for the rewrites to come. The first header
// of a movie removed unless it is closed whole gets none: its media
// follows it, and its next header is written at the close, behind the
// media, from where it takes the place the first one held (see
// closeInternalLocked); a slot would stay between header and media.
void QuicktimeMediaObj::prepareSafeRewrite() {
  if (m_unfinishedDiscarded && !m_headerOnDisk) return;
  QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*m_tree);
  if (!moov || (!m_placeholder && m_atomIo->storedMovieAtom(*moov)) || m_tree->getLastChild() != moov) return;
  m_tree->appendBackupSlot(moov->getSize());
  m_tree->recalcOffset(QtTreeSize(true));
}
