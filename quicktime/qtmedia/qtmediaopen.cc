// Opening QuickTime movies: the reader and file-writer entry points, the
// media files handed to readers with their cache sized from the bit rates,
// the file types a movie may reference, and the object's small accessors.
#include <string>

#include "audio/audiomediautil.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"

namespace qtmediaopen_detail {

OpResult warning(unsigned code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line), text);
}

// Movie fragments ("mvex" in the movie, "moof" beside it) hold samples that
// the sample tables do not list: such a movie would read as empty.
bool isFragmented(QtAtomRoot const& root) {
  return root.findAtom("moof") || root.findAtom("moov.mvex");
}

// The files a movie accepts as its by-reference media, by data type.
MediaFileType const anyTypes[] = {fileTypeM2v, fileTypeHdcam, fileType601, fileTypeDnxhd, fileTypeVbi, fileType436,
                                  fileTypeWav, fileTypeAiff,  fileTypeAc3, fileTypeData,  fileTypeDv,  fileTypeProres};
MediaFileType const videoTypes[] = {fileTypeM2v,  fileTypeHdcam, fileType601, fileTypeDnxhd, fileTypeData,
                                    fileTypeDv,   fileTypeVbi,   fileType436, fileTypeAvc,   fileTypeProres};
MediaFileType const audioTypes[] = {fileTypeWav, fileTypeAiff, fileTypeAc3, fileTypeDv, fileTypeAac};

struct AllowedTypes {
  MediaDataType type;
  MediaFileType const* begin;
  MediaFileType const* end;
};
AllowedTypes const allowedTypes[] = {
    {dataTypeUnknown, std::begin(anyTypes), std::end(anyTypes)},
    {dataTypeVideo, std::begin(videoTypes), std::end(videoTypes)},
};

// The file's size advice by the movie's containment: small for a movie of
// references, large for one that holds its media; none otherwise.
void adviseSize(BasicFileIO& file, MediaContainment containment) {
  if (containment == containmentByRef) file.advise(BasicIOTypes::smStripe);
  else if (containment == containmentEmbedded) file.advise(BasicIOTypes::lgStripe);
}

}  // namespace qtmediaopen_detail

// ---- Reading ----

MediaObj* QuicktimeMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using qtmediaopen_detail::warning;
  // A folder is refused before anything is read from it.
  if (!file.get() || file->getType() == BasicIOTypes::directoryType) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openReader", __LINE__);
    return nullptr;
  }
  file->advise(BasicIOTypes::noCacheFill);
  file->seek(0, BasicIOTypes::atPoint);
  unsigned long long const version = file->getVersion();
  QtAtomIO io(file);
  QtAtomRoot* root = io.readTree();
  if (!root || !root->getChild()) {
    delete root;
    // A structure refused for a reason (nesting, sizes past their
    // container) is damage worth naming; other files are simply not movies.
    if (!io.refusal().empty()) {
      std::string const text = std::string(file->getPath()) + ": " + io.refusal();
      errorMsg("%s\n", text.c_str());
      result = warning(MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__, text.c_str());
      return nullptr;
    }
    result = warning(MediaCoreOpSubsystem::unknownError, "openReader", __LINE__);
    return nullptr;
  }
  // Atoms without a movie are another format's (raw ProRes frames are
  // atoms too): refused quietly, so that the next reader gets them.
  if (!root->findAtom("moov")) {
    // A file type atom and media data say this is a movie: one without its
    // movie atom (cut before it, or an atom size that runs past the end of
    // the file) is named.
    bool const movie = root->findAtom("ftyp") && root->findAtom("mdat");
    delete root;
    if (movie) {
      std::string const text = std::string(file->getPath()) + ": no movie atom (\"moov\") found";
      errorMsg("%s\n", text.c_str());
      result = warning(MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__, text.c_str());
      return nullptr;
    }
    result = warning(MediaCoreOpSubsystem::internalError, "openReader", __LINE__);
    return nullptr;
  }
  if (qtmediaopen_detail::isFragmented(*root)) {
    delete root;
    std::string const text =
        std::string(file->getPath()) + ": fragmented movie (\"mvex\" or \"moof\" atoms): movie fragments are not read";
    errorMsg("%s\n", text.c_str());
    result = warning(MediaCoreOpSubsystem::unsupportedMediaType, "openReader", __LINE__, text.c_str());
    return nullptr;
  }
  QuicktimeMediaObj* obj = new QuicktimeMediaObj(file, root, version, OpenAsReader());
  if (!obj->m_assembled) {
    std::string const text = std::string(file->getPath()) + ": " + obj->m_refusal;
    AudioMediaUtil::discardUncached(obj);
    result = warning(MediaCoreOpSubsystem::internalError, "openReader", __LINE__, text.c_str());
    return nullptr;
  }
  result = OpResult();
  return obj;
}

QuicktimeMediaObj::QuicktimeMediaObj(AutoRefPtr<BasicFileIO> file, QtAtomRoot* root, unsigned long long,
                                     OpenAsReader)
    : MediaObj(file->getVersion(), cacheRef), m_desc(*this, file->getMode() != BasicIOTypes::ro), m_tree(root),
      m_headerDirty(false), m_assembled(false), m_writer(false), m_userData(m_rootProxy, m_desc.writable),
      m_atomIo(new QtAtomIO(file)), m_file(file), m_containment(static_cast<MediaContainment>(0)),
      m_createTime(file->getCreateTime()), m_modTime(file->getModTime()) {
  allocMediaId(file);
  mergeUserData(true);
  if (QtAtomMvhd const* mvhd = QtAtomIO::findMovieHeader(*root)) {
    m_createTime = mvhd->getCreateTime();
    m_modTime = mvhd->getModTime();
    __atomic_store_n(&m_desc.length, static_cast<uint64_t>(mvhd->getDuration()), __ATOMIC_RELEASE);
    m_desc.setSelectPoints(mvhd->getSelectionTime(),
                        static_cast<uint32_t>(mvhd->getSelectionTime() + mvhd->getSelectionDuration()));
    // A header without a time scale: the movie is read at the scale its
    // tracks are cut at, not left without a time.
    unsigned const scale = mvhd->getTimeScale();
    if (!scale)
      warningMsg("%s: movie time scale is 0; taken as %d\n", file->getPath(),
                 static_cast<int>(qtDefaultMovieTimeScale));
    m_desc.timeScale = scale ? scale : qtDefaultMovieTimeScale;
  }
  m_assembled = assembleTracks(root);
  getTimecode();
  if (!m_assembled) {
    m_refusal = "can't assemble movie from atoms";
  } else if (!isClipSupported("qt6,qt7,pre-qt7mpeg,qt7mpeg").success()) {
    m_assembled = false;
    m_refusal = "unrecognized movie format";
  }
  if (!m_refusal.empty()) {
    errorMsg("%s: %s\n", file->getPath(), m_refusal.c_str());
    m_headerDirty = false;
    // The tracks made so far let go of the tree with it.
    dropTree();
    return;
  }
  finishReader();
}

void QuicktimeMediaObj::finishReader() {
  // The clip properties are read from the movie's layout: finding them is
  // no change of the movie, and a movie opened read-write and left alone
  // must close unwritten.
  bool const wasDirty = m_userData.isDirty();
  setClipProperties(true);
  if (!wasDirty) m_userData.setDirty(false);
  if (quicktimeDbg.on(qtDbgFixWrongDuration)) fixIncorrectClipDuration(true);
  if (!m_qt7) {
    // The selection of old QuickTime MPEG movies counts the precharge and
    // one frame more.
    unsigned long long frame = 1;
    for (QtMediaTrackDesc const* t : m_tracks) {
      MediaClipDesc const* c = t->getNumClips() ? t->getClip(0) : nullptr;
      if (t->getType() != dataTypeVideo || t->getEncoding() != encodingMpeg || !c) continue;
      if (c->getSampleRate() == m_desc.timeScale) frame = c->getTicksPerSample();
      else if (c->getSampleRate())
        frame = (FixedPoint<16u>(static_cast<unsigned long long>(c->getTicksPerSample()) * m_desc.timeScale) /
                 c->getSampleRate())
                    .round()
                    .uint64Value();
      break;
    }
    uint32_t const p = static_cast<uint32_t>((getMoviePrecharge() + 1ull) * frame);
    unsigned long long const in = m_desc.getSelectIn(), out = m_desc.getSelectOut();
    m_desc.setSelectPoints(in < p ? 0 : in - p, out == 0 ? 0 : out < p ? 0 : out - p);
  }
  m_mediaInHeader = m_tree->findAtom("mdat") != nullptr;
  m_headerDirty = false;
  m_frameNPlayableKnown = false;
  clearDirty(m_tree);
  m_tree->checkForDirty();
}

MediaObj* QuicktimeMediaObj::badParse(BasicFileIO* file, char const* reason) {
  errorMsg("%s: %s.\n", file && file->getPath() ? file->getPath() : "<null>", reason ? reason : "");
  return nullptr;
}

void QuicktimeMediaObj::clearDirty(BaseQtAtom const* atom) {
  for (BaseQtAtom const* a = atom; a; a = a->getSibling()) {
    a->clearDirty();
    if (a->getChild()) clearDirty(a->getChild());
  }
}

// ---- Writing ----

MediaObj* QuicktimeMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                            MediaFileType, bool create, BasicIOTypes::SizeAdvice, char const*) {
  using qtmediaopen_detail::warning;
  if (!path) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openFileWriter", __LINE__);
    return nullptr;
  }
  AutoRefPtr<BasicFileIO> file(new FsFileIO("QTMO", path, BasicIOTypes::rw));
  file->setMode(create ? BasicIOTypes::cr : BasicIOTypes::rw);
  qtmediaopen_detail::adviseSize(*file, containment);
  // Checked before the open: a create-mode open empties a file that is
  // there.
  if (file->exists()) {
    result = MediaWriterFile::refusal(qtOpSubsystem, OpCodeLocation("qtmediafile", "openFileWriter", __LINE__),
                                      path, true);
    return nullptr;
  }
  // The file layer has no second diagnostic mode of its own; the request
  // is passed on as asked.
  if (quicktimeDbg.on(qtDbgShadowWrites)) file->setDiagnostic(static_cast<BasicIOTypes::Diagnostic>(1));
  if (!file->open()) {
    result = create ? MediaWriterFile::refusal(qtOpSubsystem, OpCodeLocation("qtmediafile", "openFileWriter", __LINE__),
                                               path, false)
                    : warning(MediaCoreOpSubsystem::fileNotWritable, "openFileWriter", __LINE__,
                              FormatStr("%s: the movie cannot be opened for writing",
                                        PathParser::masked(path).get())
                                  .get());
    return nullptr;
  }
  result = OpResult();
  auto* obj = new QuicktimeMediaObj(file, OpenAsWriter(), containment, create);
  if (create) obj->writePlaceholder();
  return obj;
}

// ---- Media files ----

AutoRefPtr<BasicFileIO> QuicktimeMediaObj::getFp(OpResult& result, MediaIdRec* id, bool writable,
                                                 MediaAgent agent) const {
  AutoRefPtr<BasicFileIO> file = MediaObj::getFp(result, id, writable, agent);
  if (writable || !file.get() || !file->getCacheBlockSize() || agent == nullptr ||
      getContainment() == containmentByRef)
    return file;
  unsigned blocks = m_mediaCacheBlocks.load(std::memory_order_relaxed);
  if (blocks && file->getCacheBlockCount() >= blocks) return file;
  std::string note;
  if (!blocks) {
    unsigned long long bitrate = 0;
    unsigned streams = 1;
    for (QtMediaTrackDesc const* track : m_tracks) {
      MediaClipDesc const* first = track->getNumClips() ? track->getClip(0) : nullptr;
      if (!first) continue;
      bitrate += first->getBitrate();
      streams += 2;
    }
    FixedPoint<16u> const seconds = FixedPoint<16u>(static_cast<long long>(mediaCacheDuration.get()), FixedPoint<16u>::AlreadyFixed);
    unsigned long long const bytes = (seconds * bitrate / 8).round().uint64Value();
    if (!file->isOpen()) file->open();
    if (unsigned const blockSize = file->getCacheBlockSize())
      blocks = static_cast<unsigned>((bytes + blockSize - 1) / blockSize + 1);
    if (blocks < streams) blocks = streams;
    m_mediaCacheBlocks.store(blocks, std::memory_order_relaxed);
    if (mediaObjDbg.on(mediaObjBits::mediaCache)) {
      AutoPtr<char> text = seconds.toString(3);
      note = FormatStr(" (%ss @ %dbits/s)", text.get(), static_cast<int>(bitrate)).get();
    }
  }
  unsigned const now = file->getCacheBlockCount();
  if (now < blocks) {
    if (mediaObjDbg.on(mediaObjBits::mediaCache))
      debugMsg("%s: change media cache from %d to %d blocks%s\n", getPath(nullptr), static_cast<int>(now),
               static_cast<int>(blocks), note.c_str());
    file->setCacheBlockCount(blocks);
  }
  return file;
}

void QuicktimeMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  for (qtmediaopen_detail::AllowedTypes const& a : qtmediaopen_detail::allowedTypes) {
    if (a.type != type) continue;
    types.assign(a.begin, a.end);
    return;
  }
  types.assign(std::begin(qtmediaopen_detail::audioTypes), std::end(qtmediaopen_detail::audioTypes));
}

// ---- Small operations ----

void QuicktimeMediaObj::setReadOnly() {
  MediaObj::setReadOnly();
  m_headerDirty = false;
}

void QuicktimeMediaObj::setSampleRate(MediaClipParam const& param) {
  if (m_tree || param.dataType != dataTypeVideo) return;
  if (param.sampleRate > m_desc.timeScale) m_desc.timeScale = param.sampleRate;
}

void QuicktimeMediaObj::setNumTracks(unsigned n) {
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  for (QtMediaTrackDesc* t : m_tracks) delete t;
  m_tracks.clear();
  m_tracks.reserve(n);
  for (unsigned i = 0; i < n; ++i) m_tracks.push_back(new QtMediaTrackDesc(i, *this));
}
