// A movie's identity: its UMID and the version of the library that wrote
// it, kept in the movie user data; whether this library family wrote it;
// the alias records of media files that are renamed; and the switch of a
// moved movie atom to its final identity on disk.
#include <cstdio>

#include "bufferio/fsfileio.h"
#include "fileio/basicfileio.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

namespace qtidentity_detail {

OpResult warning(int code, char const* where, unsigned line, char const* text) {
  return OpResult(OpResult::WarningType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", where, line), text);
}

void dropUmid(QtUserDataSet& user) { user.remove(KnownKey(UserDataEnum::umidKeyKind)).discard(); }

OpResult storeUmid(QtUserDataSet& user, GenericUmid const& umid) {
  OpResult result;
  user.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umid.getStringValue())), result);
  return result;
}

// The bytes of the UMID prefix that a new UMID takes over.
constexpr unsigned umidPrefixBytes = 14;

}  // namespace qtidentity_detail

char const* QuicktimeMediaObj::messagePath() const {
  char const* path = getPath(nullptr);
  if (path && *path) return path;
  return m_tree ? m_tree->getMoviePath() : "?";
}

void QuicktimeMediaObj::mergeUserData(bool clean) {
  m_userData.merge();
  if (clean) m_userData.setDirty(false);
}

unsigned char const* QuicktimeMediaObj::getUmidPrefix() const {
  GenericUmidLabel label;
  for (MediaTrackDesc const* t : m_tracks) {
    if (!t) continue;
    MediaContainment const c = t->getContainment();
    if (c == containmentEmbedded || (c == containmentByRef && !t->isSlave())) label.add(t->getType());
  }
  return GenericUmidLabel::getUmidPrefix(label.getLabelType());
}

OpResult QuicktimeMediaObj::generateUmid() {
  using namespace qtidentity_detail;
  dropUmid(m_userData);
  if (quicktimeDbg.on(qtDbgSuppressUmid) || m_tracks.empty()) return OpResult();
  GenericUmid const umid(getUmidPrefix(), umidPrefixBytes);
  return storeUmid(m_userData, umid);
}

OpResult QuicktimeMediaObj::setProxyUmid(MediaObj const& source) {
  using namespace qtidentity_detail;
  char const* const where = "QuicktimeMediaObj::setProxyUmid";
  if (&source == this)
    return warning(MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, "can't use proxy as source");
  char const* text = source.getUmid();
  GenericUmid umid = text ? GenericUmid::createFromString(text) : GenericUmid();
  // A text that is no UMID is as good as none.
  if (!text || !umid.isValid()) return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__, "no source umid");
  if (!umid.incrementInstance())
    return warning(MediaCoreOpSubsystem::unknownError, where, __LINE__, "umid instance rollover");
  dropUmid(m_userData);
  return storeUmid(m_userData, umid);
}

void QuicktimeMediaObj::endMorph() {
  MediaObj::endMorph();
  if (isMorphing() || !m_writer || !m_desc.writable) return;
  if (!quicktimeDbg.on(qtDbgSuppressUmid) && !getUmid()) generateUmid().discard();
  // The tracks of a recording are set: the header reaches the file now, so
  // that a writer killed before its first frame leaves a movie a reader
  // recognises, not an empty file. A failure here is met again, and
  // reported, by the first frame's write.
  if (m_tracks.empty() || !m_desc.recording) return;
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  // A copy, whose tracks know their length, sets its user data next and
  // its header goes out with them: one written now would be outgrown at
  // once, and every place a header leaves stays ahead of the media.
  if (lengthAdvised()) return;
  writeHeaderBeforeFirstSample().discard();
}

SwVersion QuicktimeMediaObj::getMediaLayerVersion() const {
  if (!isVexmarMovie()) return SwVersion();
  UserDataValue const* value = m_userData.getValue(UserDataEnum::mediaLayerVersionKeyKind);
  if (!value || value->getKind() != UserDataEnum::stringValueKind) return SwVersion();
  int a = 0, b = 0, c = 0, d = 0;
  if (sscanf(static_cast<UserDataString const*>(value)->getValue(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4)
    return SwVersion();
  return SwVersion(a, b, c, d);
}

bool QuicktimeMediaObj::isVexmarMovie() const {
  if (!m_tree || m_desc.recording) return true;
  if (m_tree->findAtom("ftyp")) return false;
  if (isOldStyleQTMpeg()) return true;
  for (MediaTrackDesc const* t : m_tracks) {
    auto const* qt = dynamic_cast<QtMediaTrackDesc const*>(t);
    if (!qt || qt->getType() != dataTypeVideo || !qt->getTrak()) continue;
    BaseQtAtom const* mdia = QtAtomIO::findMedia(*qt->getTrak());
    QtAtomSampleDesc const* stsd = mdia ? QtDescPaths::findSampleDesc(*mdia) : nullptr;
    QtVideoSampleDesc const* video = stsd ? stsd->getVideoDesc(1) : nullptr;
    if (video && video->getVendor() == qtFourCC("Vexm")) return true;
  }
  return false;
}

OpResult QuicktimeMediaObj::renameMediaId(MediaIdRec* id, char const* path) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  char const* moviePath = m_file.get() ? m_file->getAbsolutePath() : getPath(nullptr);
  // Without a tree no alias names the file; the file itself still moves.
  if (!m_tree) return MediaObj::renameMediaId(id, path);
  for (MediaTrackDesc* t : m_tracks) {
    auto* qt = dynamic_cast<QtMediaTrackDesc*>(t);
    if (!qt) continue;
    bool uses = false;
    for (unsigned c = 0; c < qt->getNumClips() && !uses; ++c) uses = qt->getClip(c)->getMediaId() == id;
    if (!uses) continue;
    BaseQtAtom const* mdia = qt->getTrak() ? QtAtomIO::findMedia(*qt->getTrak()) : nullptr;
    QtAtomDataAlias const* alias = mdia ? QtDescPaths::findMediaAlias(*mdia, 1) : nullptr;
    if (!alias) {
      // Movies from other writers name their media by URL or not at all:
      // nothing to bring up to date, which is normal.
      if (quicktimeDbg.on(qtDbgAtomErrors))
        debugMsg("QT::renameMediaId: no alis for track %d in %s\n", static_cast<int>(qt->indexOf()),
                 moviePath ? moviePath : "?");
      continue;
    }
    if (!alias->isSelfReference()) alias->setPath(moviePath, path);
  }
  return MediaObj::renameMediaId(id, path);
}

bool QuicktimeMediaObj::updateIdSlow() {
  if (!m_tree || !m_tree->idUpdateNeeded()) return false;
  QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*m_tree);
  if (!moov || !moov->updateDiskId()) return false;
  BasicFileIO* file = m_file.get() ? m_file.get() : m_tree->file();
  if (file) {
    // The new header's bytes are with the system before its type makes it
    // the movie: the two writes could otherwise land in either order. When
    // they were lost the old header stays the movie's.
    if (file->flush(true) > 0) return false;
    static char const type[4] = {'m', 'o', 'o', 'v'};
    if (file->write(moov->getFileOffset() + 4, type, 4) != 4) {
      errorMsg("%s: cannot store the movie atom's type @%lld\n", m_tree->getMoviePath(), moov->getFileOffset());
      return false;
    }
    file->flush(false);
  }
  m_tree->setIdUpdateNeeded(false);
  if (quicktimeDbg.on(qtDbgRelocate)) {
    unsigned const scale = m_desc.timeScale ? m_desc.timeScale : 1;
    AutoPtr<char> from = timeToString(FixedPoint<16u>(m_relocStart) / scale);
    AutoPtr<char> to = timeToString(FixedPoint<16u>(m_desc.getLength()) / scale);
    debugMsg("reloc %s @%s finished @%s, moov %lldb@%lld\n", FsFileIO::filePart(m_tree->getMoviePath()), from.get(),
             to.get(), moov->getSize(), moov->getFileOffset());
  }
  m_relocStart = 0;
  m_headerDirty = true;
  return true;
}
