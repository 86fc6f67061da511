// Opening and creating media objects by format: readers chosen by hint,
// suffix or priority and shared through the cache of open objects, writers
// by type or style, memory-only writers, translation objects, and the raw
// header that readers test their signatures on.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <climits>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "ftp/backend/rwftpinit.h"
#include "media/cachedmediaobj.h"
#include "media/derivedmedia.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrarutil.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "media/mediaregistrar.h"
#include "mediatrackdesc.h"

namespace {

// The note names paths, which may be URLs with passwords: it is shown to
// users (getLastErrorString) and logged, so every password is masked.
OpResult openWarning(int code, char const* function, unsigned line, char const* text = nullptr) {
  AutoPtr<char> shown = text ? PathParser::masked(text) : AutoPtr<char>();
  return OpResult(OpResult::WarningType, code, mediaCoreOpSubsystem, OpCodeLocation("mediautil", function, line),
                  shown.get());
}

// The path without one trailing "/".
std::string trimmed(char const* path) {
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

// Whether a cached reader still reflects its file: its version against the
// current version of its first media file. Without that file nothing is
// known, and the reader is not shared on this ground. The object may be in
// use by its other openers: a format may bring what its readers found up
// to date when asked for its version, so it is asked under the lock of
// that state.
bool versionMatches(MediaObj* obj) {
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = obj->getFp(r, MediaFileList::toId(0), MediaAgent());
  r.discard();
  if (!fp.get()) return false;
  unsigned long long version = 0;
  {
    VexmarPosix::ScopeLock<MediaObjImpl::ReadStateLock> hold(obj->getImpl().getReadStateLock());
    version = obj->getVersion();
  }
  return version == fp->getVersion();
}

void waitForMorph(MediaObj* obj) {
  AtomicCounter& morphs = obj->getImpl().getMorphCount();
  if (morphs.getCount() <= 0) return;
  bool trace = mediaObjDbg.on(mediaObjBits::morph);
  if (trace)
    debugMsg("MO::openReader(%s): wait for morph, now=%d\n", PathParser::masked(obj->getPath(nullptr)).get(),
             morphs.getCount());
  long long since = Clock::nowRelative();
  while (morphs.getCount() > 0) waitMsec(1);
  if (trace)
    debugMsg("MO::openReader(%s): morph wait done after %lldus\n", PathParser::masked(obj->getPath(nullptr)).get(),
             Clock::nowRelative() - since);
}

// Tries the readers of the listed types, or, when the list is empty, every
// reader that knows its files by their bytes, by priority; the object the
// first of them made, or null.
// A reader of a type the name or hint gave that refuses the file with a
// text says why in why (the first such text).
MediaObj* tryReaders(AutoRefPtr<BasicFileIO> const& file, std::vector<MediaFileType> const& types,
                     OpResult& result, std::string& why) {
  Registrar<MediaReaderDesc> const& reg = MediaObjImpl::getReaderReg();
  if (!types.empty()) {
    for (MediaFileType t : types) {
      MediaReaderDesc desc;
      if (!reg.lookup(MediaNames::get(t), desc) || !desc.open) continue;
      if (MediaObj* obj = desc.open(file, result)) return obj;
      char const* text = result.getNote() ? result.getNote()->getText() : nullptr;
      if (why.empty() && text && *text) {
        why = text;
        while (!why.empty() && why.back() == '\n') why.pop_back();
      }
    }
    return nullptr;
  }
  int n = reg.countElem();
  for (int i = 0; i < n; ++i) {
    MediaReaderDesc const* desc = reg.getElem(static_cast<unsigned>(i));
    // Headerless essence would take any bytes: only a name says it is one.
    if (!desc || !desc->open || desc->byTypeOnly) continue;
    if (MediaObj* obj = desc->open(file, result)) return obj;
    // A reader that does not know the file is no error of the open.
    if (result.getType() == OpResult::ErrorType) result.downgradeTo(OpResult::InfoType);
    result = OpResult();
  }
  return nullptr;
}

// An ISO base media file (its first box the file type box) is a movie
// whatever its name says (an ".m4v" of an iPod muxer is no raw MPEG-4
// stream): the QuickTime reader is asked first.
void offerIsoFirst(BasicFileIO& file, std::vector<MediaFileType>& types) {
  if (types.empty() || types.front() == fileTypeMov) return;
  unsigned char head[8] = {};
  if (!file.open() || file.read(0ull, head, static_cast<int>(sizeof head)) != static_cast<int>(sizeof head)) return;
  if (std::memcmp(head + 4, "ftyp", 4) != 0) return;
  std::vector<MediaFileType> ordered{fileTypeMov};
  for (MediaFileType t : types)
    if (t != fileTypeMov) ordered.push_back(t);
  types.swap(ordered);
}

// After a new reader entered the cache: warn of missing media files, and
// stripe large embedded essence.
void checkNewReader(MediaObj* obj) {
  if (mediaObjDbg.on(mediaObjBits::ignoreMissingMedia)) return;
  unsigned n = obj->getMediaCount();
  for (unsigned i = 0; i < n; ++i) {
    char const* path = obj->getPath(obj->getMediaId(i));
    if (!FsFileIO::exists(path))
      warningMsg("%s missing, clip may be unusable\n", path ? PathParser::masked(path).get() : "(nil)");
  }
  MediaFileList& files = obj->getMediaFileList();
  if (obj->getContainment() > containmentByRef && files.size() > 0 &&
      files.getSizeAdvice(0) == BasicIOTypes::noStripe)
    files.advise(0, BasicIOTypes::lgStripe);
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers.

MediaObj* MediaObj::openReader(char const* path, ReadMode mode, OpResult& result, MediaFileType hint, bool reread) {
  if (!path) {
    result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::openReader", __LINE__, "null path");
    return nullptr;
  }
  std::string p = trimmed(path);
  // A file that exists but may not be written (a read-only file system, a
  // file without write permission) is refused for writing with its cause,
  // before any reader tries it and reports a type it does not take.
  if (mode != readOnlyMode && access(p.c_str(), F_OK) == 0 && access(p.c_str(), W_OK) != 0) {
    int const cause = errno;
    FormatStr why("%s cannot be opened for writing: %s", PathParser::masked(p.c_str()).get(), strerror(cause));
    result = openWarning(MediaCoreOpSubsystem::fileNotWritable, "MediaObj::openReader", __LINE__, why.get());
    return nullptr;
  }
  AutoRefPtr<BasicFileIO> file(
      new FsFileIO("MO::opnRdr", p.c_str(), mode == readOnlyMode ? BasicIOTypes::ro : BasicIOTypes::rw));
  return openReader(file, result, hint, reread);
}

MediaObj* MediaObj::openReader(OsPathId id, ReadMode mode, OpResult& result, MediaFileType hint, bool reread) {
  AutoRefPtr<BasicFileIO> file(
      new FsFileIO("MO::opnRdr", id, mode == readOnlyMode ? BasicIOTypes::ro : BasicIOTypes::rw));
  return openReader(file, result, hint, reread);
}

MediaObj* MediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result, MediaFileType hint, bool reread) {
  if (!file.get()) {
    result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::openReader", __LINE__, "no file");
    return nullptr;
  }
  // The FTP back end uploads; it reads nothing. Said as such, rather than
  // as a file no reader takes.
  if (BufferedIORwFtpInit::validPath(file->getPath())) {
    FormatStr why("%s cannot be opened: files are not read over FTP (FTP paths are only written)",
                  file->getPath());
    result = openWarning(MediaCoreOpSubsystem::operationUnsupported, "MediaObj::openReader", __LINE__, why.get());
    return nullptr;
  }
  if (!file->exists()) {
    FormatStr why("%s: no such file", file->getPath() ? file->getPath() : "(nil)");
    result = openWarning(MediaCoreOpSubsystem::fileNonExistant, "MediaObj::openReader", __LINE__, why.get());
    return nullptr;
  }
  return openReaderInt(file, hint, result, reread);
}

MediaObj* MediaObj::openReaderInt(AutoRefPtr<BasicFileIO> file, MediaFileType hint, OpResult& result, bool reread) {
  result = OpResult();
  if (!file.get()) {
    result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::openReaderInt", __LINE__, "no file");
    return nullptr;
  }
  CachedMediaObj* cache = CachedMediaObj::getRef();
  if (file->getSizeAdvice(true) == BasicIOTypes::noStripe) file->advise(BasicIOTypes::smStripe);
  bool writable = file->writable();
  bool reserved = false;
  OsPathId id;
  MediaObj* found = nullptr;
  bool foundHasWriter = false;
  AutoReleasePtr<MediaObj> writersView;
  // Openers of one file meet here: one reserves and reads it, the others
  // retry until its object is installed or its reservation is gone.
  for (;;) {
    id = file->getPathId();
    if (id == 0) {
      result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::openReaderInt", __LINE__,
                       file->getPath() ? file->getPath() : "(nil)");
      return nullptr;
    }
    found = cache->find(id, writable, &foundHasWriter);
    if (found) break;
    if (cache->reserve(id)) {
      reserved = true;
      break;
    }
    waitMsec(1);
  }
  if (found) {
    // A writer whose bytes never reached its file (its version is all
    // ones, as it stored it) holds what the file does not: the file is read
    // instead. A writer this process closed holds its own view of what it
    // wrote: the file is read, and the reading takes its place; a file no
    // reader takes keeps the writer's view serving.
    bool const lost = found->getImpl().getVersion() == ~0ull;
    bool const stale = !lost && !foundHasWriter && found->getImpl().isWritersView();
    if (stale) reread = true;
    bool share = !lost && !stale &&
                 (foundHasWriter || (!writable && CachedMediaObj::isFileOf(found, *file) &&
                                     ((!reread && versionMatches(found)) || found->hasState(shareableState))));
    if (share) {
      waitForMorph(found);
      result = found->getImpl().getOpenNote();
      return found;
    }
    if (mediaObjDbg.on(mediaObjBits::cacheActivity))
      debugMsg("CMO::openRdr: ignore %s\n", found->toString(true).get());
    if (stale)
      writersView = found;
    else
      found->release();
  }

  CachedMediaObj::AutoCancel guard(*cache, id, reserved);
  unsigned long long version = file->getVersion();
  std::vector<MediaFileType> types;
  if (hint != fileTypeUnknown) types.push_back(hint);
  else types = MediaSuffix::mapSuffixToFileTypes(file->getPath());
  if (hint == fileTypeUnknown) offerIsoFirst(*file, types);
  std::string why;
  MediaObj* obj = tryReaders(file, types, result, why);
  if (!obj && writersView.get()) {
    waitForMorph(writersView.get());
    result = writersView->getImpl().getOpenNote();
    return writersView.forget();
  }
  if (!obj) {
    // The reader of the file's own type said why it refused: the caller
    // hears that, not just the name (its note is logged as before).
    if (why.empty())
      why = std::string(file->getPath() ? file->getPath() : "(nil)") +
            ": no reader takes it (no movie of a format read here)";
    result = openWarning(MediaCoreOpSubsystem::unsupportedMediaType, "MediaObj::openReaderInt", __LINE__, why.c_str());
    return nullptr;
  }
  obj->setVersion(version, false);
  obj->getImpl().setOpenNote(result);
  CachedMediaObj::rememberFileOf(obj, *file);
  MediaObj* served = cache->replace(obj, id, writable, reread);
  if (!served) {
    // The cache turned the reading away (an object under the identity of
    // its first media file refused it): the reader's OK is no success.
    if (result)
      result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::openReaderInt", __LINE__,
                       file->getPath() ? file->getPath() : "(nil)");
    return nullptr;
  }
  if (served == obj) checkNewReader(served);
  if (mediaObjDbg.on(mediaObjBits::wrapInTlmo) && !served->getDesc().writable) {
    AutoRefPtr<MediaObj> timeline = Timeline::wrapInTimeline(AutoRefPtr<MediaObj>(served));
    if (timeline.get()) {
      served->release();   // the timeline holds the movie now
      return timeline.forget();
    }
  }
  return served;
}

// ---------------------------------------------------------------------------
// Writers.

MediaObj* MediaObj::openWriter(char const* path, bool morph, OpResult& result, MediaContainment containment,
                               MediaFileType type, char const* style, BasicIOTypes::SizeAdvice advice) {
  if (!path) {
    result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::openWriter", __LINE__, "null path");
    return nullptr;
  }
  std::string p = trimmed(path);
  if (type == fileTypeUnknown) type = MediaSuffix::mapSuffixToFileType(p.c_str());
  MediaWriterDesc desc;
  result = MediaObjImpl::lookup(type, desc, style);
  if (!result) return nullptr;
  if (!desc.createFile) {
    result = openWarning(MediaCoreOpSubsystem::unsupportedMediaType, "MediaObj::openWriter", __LINE__,
                     "the writer makes no files");
    return nullptr;
  }
  bool existed = FsFileIO::exists(p.c_str());
  if (!existed) PathParser(p.c_str()).mkdirs(true);
  // Always a new file: the morph flag says only whether the caller gets the
  // object morphing, never whether an existing file is taken up.
  MediaObj* writer = desc.createFile(p.c_str(), result, containment, type, true, advice, style);
  if (!writer) {
    // Leave nothing where there was nothing.
    if (!existed && FsFileIO::exists(p.c_str())) FsFileIO::remove(p.c_str());
    return nullptr;
  }
  MediaFileList& files = writer->getMediaFileList();
  if (containment > containmentByRef && files.size() > 0 && files.getSizeAdvice(0) == BasicIOTypes::noStripe)
    files.advise(0, BasicIOTypes::lgStripe);
  if (morph) writer->beginMorph();
  writer->setRecording(true).discard();
  return CachedMediaObj::getRef()->replace(writer, OsPathId(0), true, false);
}

MediaObj* MediaObj::openObj(MediaFileType type, OpResult& result) {
  MediaWriterDesc desc;
  result = MediaObjImpl::lookup(type, desc, nullptr);
  if (!result) return nullptr;
  if (!desc.createMemory) {
    result = openWarning(MediaCoreOpSubsystem::unsupportedMediaType, "MediaObj::openObj", __LINE__,
                     "the writer has no memory form");
    return nullptr;
  }
  MediaObj* obj = desc.createMemory(type, result);
  // No file object is no failure for an object without files.
  if (!result && OpSubsystemDecl::belongsTo(result.getSubsystem(), "MediaCore") &&
      result.getCode() == MediaCoreOpSubsystem::noFileObject) {
    result.discard();
    result = OpResult();
  }
  // Built with the cache's reference, which this object never enters.
  if (obj) obj->getRefCount().release();
  return obj;
}

MediaObj* MediaObj::openTranslationObj(MediaFileType type, OpResult& result) {
  MediaWriterDesc desc;
  result = MediaObjImpl::lookup(type, desc, nullptr);
  if (!result) return nullptr;
  MediaObj* obj = TranslationMediaObj::create(type);
  if (obj) obj->getRefCount().release();
  return obj;
}

MediaObj* MediaObj::createTranslationObj(OpResult& result) const {
  MediaObj* obj = TranslationMediaObj::createWriter();
  if (!obj) {
    result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::createTranslationObj", __LINE__,
                     "no translation object");
    return nullptr;
  }
  obj->getRefCount().release();
  obj->beginMorph();
  unsigned n = getNumTracks();
  for (unsigned i = 0; i < n; ++i)
    if (MediaTrackDesc const* track = getTrack(i)) obj->copyClips(*track, result);
  obj->setDefaultVideoRate(getVideoRate());
  obj->endMorph();
  return obj;
}

// ---------------------------------------------------------------------------
// The raw header.

AutoArrayPtr<char> MediaObj::readRawHeader(AutoRefPtr<BasicFileIO> file, unsigned n, OpResult& result) {
  if (!file.get() || n == 0 || n > static_cast<unsigned>(INT_MAX)) {
    result = openWarning(MediaCoreOpSubsystem::internalError, "MediaObj::readRawHeader", __LINE__,
                     !file.get() ? "no file" : "bad byte count");
    return AutoArrayPtr<char>();
  }
  AutoArrayPtr<char> bytes(new char[n]());   // zero past a short read
  if (!file->open()) {
    result = openWarning(MediaCoreOpSubsystem::unknownError, "MediaObj::readRawHeader", __LINE__,
                     file->getPath() ? file->getPath() : "(nil)");
    return AutoArrayPtr<char>();
  }
  // Always from the start: the readers probe one file object in turn, and
  // none may see where another left the position.
  int got = file->read(0ull, bytes.get(), static_cast<int>(n));
  if (got < 1) {
    result = openWarning(MediaCoreOpSubsystem::readError, "MediaObj::readRawHeader", __LINE__,
                     file->getPath() ? file->getPath() : "(nil)");
    return AutoArrayPtr<char>();
  }
  result = OpResult();
  return bytes;
}
