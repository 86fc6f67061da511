// Movie metadata, morphing and edits: properties, styles, timecode, the
// clip-property list, UMIDs, morph, writer, read-only and recording state,
// tracks and clips made from other movies' tracks, flushing, the one-line
// description and writing an XML document to a new file.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "foundation/xmlhelper.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"

namespace {

// Gives a movie's base answers for metadata and the shared steps for morphing, writer counts,
// track copying, flushing and XML output. Property reads and updates go through the list
// getProperties() returns, and the clip properties are one comma-separated string stored in it.
// Morph and writer counts live in the implementation record; the endMorph() that brings the morph
// count to 0 runs the finishing steps. Writer and read-only changes are passed on to externally
// referenced movies before this one changes. Most refusals are reported as an OpResult built by
// this helper, which carries the function name and line given to it.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mediaCoreOpSubsystem, OpCodeLocation("mediautil", function, line), text);
}

char const* metaOrNil(char const* path) { return path && *path ? path : "(nil)"; }

// Whether name is one of the comma-separated items of list (an empty list
// is one empty item). Exact, case-sensitive.
bool listHas(char const* list, char const* name) {
  // Lengths are compared before the text, so "ab" does not match the item "abc". In "a,bc" a
  // search for "bc" skips the first item on length and matches the second. An empty name matches
  // an empty list, since both have length 0.
  size_t n = strlen(name);
  char const* item = list;
  for (;;) {
    char const* comma = strchr(item, ',');
    size_t len = comma ? static_cast<size_t>(comma - item) : strlen(item);
    if (len == n && strncmp(item, name, n) == 0) return true;
    if (!comma) return false;
    item = comma + 1;
  }
}

// Each flag limits its message to one per process, whichever object or thread triggers it first.
std::atomic<bool> tooManyEndMorphsReported{false};
std::atomic<bool> notMorphingReported{false};

}  // namespace

// ---- Properties, styles, timecode, red zone ----

MediaPropertyList const& MediaObj::getProperties() const { return EmptyMediaProperties::getRef(); }

// An update lands in the very list that getProperties() returns, so reads and writes of properties
// cannot end up in different lists.
MediaPropertyList& MediaObj::getPropertiesForUpd() { return const_cast<MediaPropertyList&>(getProperties()); }

OpResult MediaObj::setProperty(MediaProperty const& property) { return getPropertiesForUpd().set(property); }

MediaProperty const* MediaObj::getProperty(MediaPropertyEnum::Name name) const { return getProperties().get(name); }

MediaPropertyList::ClipPropsProp MediaObj::get(MediaPropertyEnum::ClipProps tag) const {
  return getProperties().get(tag);
}

MediaPropertyList::PrechargeCountProp MediaObj::get(MediaPropertyEnum::PrechargeCount tag) const {
  return getProperties().get(tag);
}

MediaPropertyList::FirstFrameProp MediaObj::get(MediaPropertyEnum::FirstFrame tag) const {
  return getProperties().get(tag);
}

OpResult MediaObj::requestStyle(char const* style, bool) {
  // A null style asks for nothing and succeeds; a named one gets a warning, in keeping with
  // getStyles(), which offers none here.
  return style ? note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "requestStyle", __LINE__)
               : OpResult();
}

char const* MediaObj::getStyle() const { return nullptr; }

char const* const* MediaObj::getStyles(unsigned& count) const {
  count = 0;
  return nullptr;
}

OpResult MediaObj::setTimecode(MediaTimecode const&) {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "setTimecode", __LINE__);
}

OpResult MediaObj::setTimecode(MediaAgent, unsigned long long, MediaTimecode const&) {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setTimecode", __LINE__);
}

MediaTimecode MediaObj::getTimecode() const {
  static MediaTimecode const none;
  return none;
}

MediaRedZone MediaObj::getRedZone(bool) const { return MediaRedZone::okToCopy(); }

// ---- Clip properties ----

char const* MediaObj::getClipProperties() const {
  MediaProperty const* p = getProperty(MediaPropertyEnum::propClipProps);
  char const* text = p ? p->stringValue() : nullptr;
  // A missing property and one without text both become "", so listHas() and the other users of
  // the list need no null check.
  return text ? text : "";
}

bool MediaObj::addClipProperty(char const* name) {
  if (!name) return false;
  char const* list = getClipProperties();
  // A name already on the list leaves it untouched, and false tells the caller that nothing was
  // added. On an empty list an empty name counts as present too.
  if (listHas(list, name)) return false;
  // Works on a copy, because list points at text held by the property that setProperty() is about
  // to replace. Adding "b" to "a" gives "a,b"; the comma is left out for the first name.
  std::string grown(list);
  if (!grown.empty()) grown += ',';
  grown += name;
  // On a movie that cannot be written, the added name must not count as a change to save, so the
  // list is marked soft before it grows.
  if (!getDesc().writable) markClipPropertiesSoft(*this);
  MediaProperty property(MediaPropertyEnum::propClipProps);
  property.set(grown.c_str(), true);
  setProperty(property).discard();
  return true;
}

OpResult MediaObj::isClipSupported(char const* accepted) const {
  // Tested ahead of the debug bit below, so a caller without a list gets the warning even when
  // clip properties are being ignored.
  if (!accepted)
    return note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "isClipSupported", __LINE__,
                "no list of accepted clip properties");
  if (mediaObjDbg.on(mediaObjBits::ignoreClipProps)) return OpResult();
  char const* list = getClipProperties();
  // A clip without properties is supported everywhere. Without this exit the loop would see one
  // empty item and look for it in accepted.
  if (!*list) return OpResult();
  std::string mine(list);
  size_t start = 0;
  // Each of the clip's names must be among the accepted ones, and the first that is not ends the
  // search and is named in the warning. For "ab,c" the first pass takes characters 0 to 1 and
  // moves start to 3; the second finds no comma and takes the rest. With "ab,d" accepted, "ab"
  // passes and "c" is reported.
  for (;;) {
    size_t comma = mine.find(',', start);
    std::string name = mine.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!listHas(accepted, name.c_str())) {
      FormatStr text("unknown property: %s", name.c_str());
      return note(OpResult::WarningType, MediaCoreOpSubsystem::unknownProperty, "isClipSupported", __LINE__,
                  text.get());
    }
    if (comma == std::string::npos) return OpResult();
    start = comma + 1;
  }
}

void MediaObj::resetClipProperties() {
  // Stores an empty text instead of removing the property; getClipProperties() returns "" either
  // way, which isClipSupported() accepts.
  setProperty(MediaProperty(MediaPropertyEnum::propClipProps, "")).discard();
}

OpResult MediaObj::requestClipProperties(char const*) {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "requestClipProperties", __LINE__);
}

void MediaObj::setClipProperties(bool) {}

// ---- UMIDs ----

namespace {
// Null until the user data layer installs its table. The release store and the acquire loads pair
// up, so a thread that sees the pointer also sees the filled-in table behind it.
std::atomic<MovieUserDataCalls const*> g_movieUserDataCalls{nullptr};
}  // namespace

void installMovieUserDataCalls(MovieUserDataCalls const* calls) {
  g_movieUserDataCalls.store(calls, std::memory_order_release);
}

// A set that exists was made by the user data, which installed its calls.
char const* MediaObj::getUmid() const {
  UserDataSet const* user = getUserDataMovie();
  MovieUserDataCalls const* calls = g_movieUserDataCalls.load(std::memory_order_acquire);
  return user && calls ? calls->umid(*user) : nullptr;
}

void markClipPropertiesSoft(MediaObj& obj) {
  // The set is requested before the calls are loaded: making the first set is what installs them,
  // so in the other order the first use could find null and skip the marking.
  UserDataSet* user = obj.getUserDataMovie(true);
  MovieUserDataCalls const* calls = g_movieUserDataCalls.load(std::memory_order_acquire);
  if (user && calls) calls->markClipPropertiesSoft(*user);
}

OpResult MediaObj::generateUmid() {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "generateUmid", __LINE__);
}

OpResult MediaObj::setProxyUmid(MediaObj const&) {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "setProxyUmid", __LINE__);
}

char const* MediaObj::getSourceUmid(OpResult& result) {
  char const* umid = getUmid();
  // result is written only on the failure paths; on success the caller's value stays as it was.
  if (!umid) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "getSourceUmid", __LINE__,
                  "object has no umid");
    return nullptr;
  }
  GenericUmid source = GenericUmid::createFromString(umid);
  // A text that is no UMID gives no source UMID (resetting the instance
  // byte of nothing would make one up).
  if (source.isValid()) source.resetInstance();
  char const* text = source.isValid() ? source.getStringValue() : nullptr;
  if (!text) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "getSourceUmid", __LINE__);
    return nullptr;
  }
  // One byte more for the terminator, so a text of 64 characters needs 65.
  unsigned n = static_cast<unsigned>(strlen(text)) + 1;
  // The text belongs to the local source, which is gone after the return, so it is copied into a
  // buffer the object owns. The next call may overwrite or replace that buffer: a caller that
  // needs the text longer must copy it.
  char* buffer = impl_->sourceUmidBuffer(n);
  memcpy(buffer, text, n);
  return buffer;
}

// ---- Morphing, writers, access ----

void MediaObj::beginMorph() {
  // Morphs nest: each call needs its own endMorph(), and only the one that returns the count to 0
  // finishes the work.
  int n = ++impl_->getMorphCount();
  if (mediaObjDbg.on(mediaObjBits::morph))
    debugMsg("MO::beginMorph(%s)-->%d\n", PathParser::masked(getPath(nullptr)).get(), n);
}

void MediaObj::endMorph() {
  int n = --impl_->getMorphCount();
  if (mediaObjDbg.on(mediaObjBits::morph))
    debugMsg("MO::endMorph(%s)-->%d\n", PathParser::masked(getPath(nullptr)).get(), n);
  // The flag is touched only when the count is negative, so balanced calls do not use up the
  // single report.
  if (n < 0 && !tooManyEndMorphsReported.exchange(true))
    errorMsg("MO::endMorph: too many calls for %s\n", PathParser::masked(metaOrNil(getPath(nullptr))).get());
  // After two beginMorph() calls the first endMorph() leaves 1 and returns here, and the second
  // reaches 0 and goes on. A negative count returns too, so surplus calls do not repeat the steps
  // below.
  if (n != 0) return;
  // The movies referenced once the morph is over are told of a writer here, with one addWriter()
  // per listed object however many writers this one has.
  if (impl_->isWritable())
    for (MediaObj* o : filterDupObjects(getExternalRefMediaObj())) o->addWriter();
  if (getDesc().writable) setClipProperties(false);
  computeSyncAdjustments();
}

bool MediaObj::isMorphing() const { return impl_->getMorphCount().getCount() > 0; }

bool MediaObj::ensureMorphing(char const* caller) const {
  if (isMorphing()) return true;
  // The flag is shared by all callers, so only the first offender in the process is named; later
  // ones just get false.
  if (!notMorphingReported.exchange(true)) warningMsg("%s: morphing not set.\n", caller ? caller : "(nil)");
  return false;
}

void MediaObj::addWriter() {
  // Referenced movies are counted first, and the call recurses through their own references.
  // dropWriter() walks the list in the same way, so the counts balance as long as the references
  // are the same at both calls.
  for (MediaObj* o : filterDupObjects(getExternalRefMediaObj())) o->addWriter();
  int before = impl_->getWriterCount();
  impl_->incWriterCnt();
  // With a writer at work again, the object no longer counts as the view left behind by a departed
  // one. dropWriter() does not set the mark again.
  impl_->setWritersView(false);
  if (mediaObjDbg.on(mediaObjBits::writerCount))
    debugMsg("%s:inc W %u->%u\n", PathParser::masked(getPath(nullptr)).get(), static_cast<unsigned>(before),
             static_cast<unsigned>(impl_->getWriterCount()));
}

void MediaObj::dropWriter() {
  for (MediaObj* o : filterDupObjects(getExternalRefMediaObj())) o->dropWriter();
  int before = impl_->getWriterCount();
  // Changes the count alone: the description's writable flag stays as it is until something such
  // as setReadOnly() clears it.
  impl_->decWriterCnt();
  if (mediaObjDbg.on(mediaObjBits::writerCount))
    debugMsg("%s:dec W %u->%u\n", PathParser::masked(getPath(nullptr)).get(), static_cast<unsigned>(before),
             static_cast<unsigned>(impl_->getWriterCount()));
}

void MediaObj::setUnfinishedDiscarded(bool) {}

void MediaObj::setReadOnly() {
  // References go first, then this movie's description and its files. The writer count is not
  // changed, so isWritable() of the record may still be true while the description says read-only.
  for (MediaObj* o : filterDupObjects(getExternalRefMediaObj())) o->setReadOnly();
  getDesc().setWritable(false);
  impl_->getFileList().setReadOnly();
}

OpResult MediaObj::setRecording(bool on) {
  // Applies to both directions: switching recording off on a read-only movie is refused as well.
  if (!getDesc().writable)
    return note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "setRecording", __LINE__);
  getDesc().setRecording(on);
  return OpResult();
}

bool MediaObj::isRecording() const { return getDesc().recording; }

OpResult MediaObj::beginRollout() {
  // Goes in track order and stops at the first result that tests false, which is returned. Tracks
  // before it have already begun their rollout; those after it are not asked.
  for (unsigned i = 0; i < getNumTracks(); ++i)
    if (MediaTrackDesc* t = getTrack(i))
      if (OpResult r = t->beginRollout(); !r) return r;
  return OpResult();
}

// ---- Tracks and clips from other movies ----

MediaTrackDesc* MediaObj::createTrack(MediaTrackDesc const& source, OpResult& result) {
  // Passes on only the source's parameters. Clips are added separately, by copyClips() or
  // createClip().
  return createTrack(source.getParam(), result);
}

MediaTrackDesc* MediaObj::copyClips(MediaTrackDesc const& source, OpResult& result) {
  MediaTrackDesc* track = createTrack(source, result);
  if (!track) return nullptr;
  for (unsigned i = 0; i < source.getNumClips(); ++i) {
    MediaClipDesc const* clip = source.getClip(i);
    // Copying is all or nothing for the caller: one missing or refused clip gives null, even when
    // earlier clips were copied.
    if (!clip || !track->copyClip(*clip, result)) return nullptr;
  }
  return track;
}

MediaTrackDesc* MediaObj::createClip(MediaTrackDesc const& source, MediaContainment containment, OpResult& result) {
  // Only the source's first clip serves as the model. It is checked before createTrack(), so a
  // source without clips does not leave an empty track in this movie.
  MediaClipDesc const* first = source.getNumClips() ? source.getClip(0) : nullptr;
  if (!first) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createClip", __LINE__,
                  "source track has no clips");
    return nullptr;
  }
  MediaTrackDesc* track = createTrack(source, result);
  if (!track) return nullptr;
  MediaClipDesc* clip = track->createClip(*first, containment, result);
  if (!clip) return nullptr;
  // The rate comes from this movie, not from the source track.
  track->setDefaultVideoRate(impl_->getVideoRate());
  // A clip by reference uses samples that already exist, so it takes over the source's offset
  // summary. Either clip may have no lookup, and then the step is skipped; a failed update does
  // not fail the clip.
  if (containment == containmentByRef && clip->getLookup() && first->getLookup())
    clip->getLookup()->update(first->getLookup()->getSummary()).discard();
  return track;
}

// ---- Flushing ----

void MediaObj::flush(MediaTrackDesc const* track, bool media) {
  // Only media files are flushed here, so a call with media false does nothing.
  if (!media) return;
  MediaFileList& files = impl_->getFileList();
  if (track) {
    // Maps each clip to its file through the media id. Clips that share a file flush it once each.
    for (unsigned i = 0; i < track->getNumClips(); ++i)
      if (MediaClipDesc const* c = track->getClip(i)) files.flush(MediaFileList::toIndex(c->getMediaId()));
    return;
  }
  unsigned n = files.size();
  for (unsigned i = 0; i < n; ++i) files.flush(i);
}

// ---- Text ----

AutoPtr<char> MediaObj::toString(bool verbose) const {
  MediaMovieDesc const& desc = getDesc();
  FormatStr text(256);
  if (desc.recording) text.cat("rec,");
  text.cat(desc.writable ? "rw" : "ro");
  // The number is the writer count, so a writable movie with one writer starts with "rw(1),", or
  // "rec,rw(1)," while recording.
  text.format("(%d),", impl_->getWriterCount());
  char const* path = getPath(nullptr);
  text.cat(path && *path ? FsFileIO::filePart(path) : "");
  text.format(",%s", MediaNames::get(desc.standard));
  OsPathId fileId = impl_->getFileList().getPathId(0);
  OsPathId cacheId = impl_->getCacheId();
  // Addresses and ids differ from run to run, so for validation they are left out and only whether
  // the two ids agree is printed. This takes precedence over verbose.
  if (mediaObjDbg.on(mediaObjBits::validation)) {
    text.format(",@<suppressed for validation>,ref=%d,%d trk,%lld f,fileId%scacheId", getReferenceCount(),
                static_cast<int>(getNumTracks()), static_cast<long long>(getFrameLength()),
                fileId == cacheId ? "==" : "!=");
  } else if (verbose) {
    // getVersion() is more than a read for a writable movie: it fetches the version from the file
    // list and stores it in the record.
    text.format(",@%p,v%lld,ref=%d,%d trk,%lld f,fileId=%llx", static_cast<void const*>(this),
                static_cast<long long>(getVersion()), getReferenceCount(), static_cast<int>(getNumTracks()),
                static_cast<long long>(getFrameLength()), fileId.getId());
    // Printed only when it differs from the file id above, so its absence means that the two are
    // equal.
    if (fileId != cacheId) text.format(",cacheId=%llx", cacheId.getId());
  } else {
    text.format(",@%p,ref=%d", static_cast<void const*>(this), getReferenceCount());
  }
  return text.releaseString();
}

OpResult MediaObj::writeXmlToFile(XmlBuffer& document, char const* fileName) {
  if (!fileName)
    return note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "writeXmlToFile", __LINE__,
                "missing output filename");
  char const* data = document.getData();
  unsigned length = document.getLength();
  // An empty document is refused before the open, so no empty file is created for it.
  if (!data || length == 0)
    return note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "writeXmlToFile", __LINE__);
  char const* movie = metaOrNil(getPath(nullptr));
  // One step: nothing planted between a test and a create is overwritten,
  // and a link in the file's place is never followed.
  int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    // O_EXCL reports an existing name as EEXIST, and O_NOFOLLOW can report a link as ELOOP; both
    // mean the name is taken. errno is read first, before building the text can change it.
    bool exists = errno == EEXIST || errno == ELOOP;
    FormatStr text(exists ? "%s: output file %s exists" : "%s: failed to open %s", movie, fileName);
    return note(OpResult::ErrorType, exists ? MediaCoreOpSubsystem::fileExists : MediaCoreOpSubsystem::unknownError,
                "writeXmlToFile", __LINE__, text.get());
  }
  unsigned written = 0;
  // write() may take fewer bytes than offered. With 1000 bytes and a first write of 600, the next
  // one starts at offset 600 and offers 400. An interrupted call is repeated; another error, or a
  // write of 0 bytes, ends the loop and leaves written short of length.
  while (written < length) {
    ssize_t n = ::write(fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<unsigned>(n);
  }
  ::close(fd);
  // The one test for failure, whatever ended the loop. The partial file stays in place, so another
  // attempt under the same name gets fileExists until it is removed.
  if (written != length) {
    FormatStr text("%s XML write error: tried to write %ub, actually wrote %ub", movie, length, written);
    return note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "writeXmlToFile", __LINE__, text.get());
  }
  return OpResult();
}
