// The copier object: settings, sources and destination, transfer records,
// the start of each track's copy, user-data merge and progress.
#include "copier/mediacopier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "copier/copierfiles.h"
#include "copier/defaultcopierloop.h"
#include "copier/mediacopierimpl.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

// Keeps what a copy needs: settings, the open source and destination, and one transfer record per
// source track. MediaCopier is the outer interface and MediaCopierImpl holds the state behind it.
// A caller names a source, which sizes the transfer list, then a destination; getDstObj creates a
// named destination file when it is first asked for. initCopyState then works out where each track
// must start reading. The running loop is shared with threads that cancel or read progress, so it
// is used and swapped under one lock. At the end, keepMade or discardMade settles what happens to
// the files the copy made.
DebuggerOn mediaCopierDbg("mediaCopierDbg", 9, "trace level, bit 0",
                          "trace level, bit 1 (bits 0,1==> values 0,1,2,3)", "too close", "performance",
                          "validate debug", "flush essence", "real time", "sync io", "memory usage");
DebuggerOn mediaCopierFollowBehind("mediaCopierFollowBehind", 600, DebuggerTypes::Init());
DebuggerOn mediaCopierSameHostFollowBehind("mediaCopierSameHostFollowBehind", 600, DebuggerTypes::Init());
DebuggerOn mediaCopierFlushInterval("mediaCopierFlushInterval", 4, DebuggerTypes::Init());
DebuggerOn mediaCopierSameHostMaxAge("mediaCopierSameHostMaxAge", 20, DebuggerTypes::Init());
DebuggerOn mediaCopierMaxAge("mediaCopierMaxAge", 20, DebuggerTypes::Init());

namespace {
char const* copierCodeText(int code) {
  // A code is its position in this table, so an entry put in the middle would shift the text of
  // each code after it. Codes 0, 8 and 9 have no text of their own and, like a code outside the
  // table, get the subsystem's unknown-error name.
  static char const* const kTexts[] = {nullptr,
                                       "Internal error",
                                       "Unknown error",
                                       "Destination not writable",
                                       "Destination not specified",
                                       "Invalid source",
                                       "Movie already exists",
                                       "Copy cancelled",
                                       nullptr,
                                       nullptr,
                                       "Out of range",
                                       "I/O error",
                                       "Unsupported operation"};
  if (code < 0 || code >= static_cast<int>(sizeof kTexts / sizeof kTexts[0]) || !kTexts[code])
    return OpSubsystemDecl::getUnknownErrorName(code);
  return kTexts[code];
}

OpSubsystemDecl const& copierDecl() {
  // Built on first use, so code that runs while other static objects are being set up can already
  // ask for the subsystem id, whatever the order of initialization.
  static OpSubsystemDecl const decl("MediaCopier", &copierCodeText);
  return decl;
}
// Declared when the library loads, like every error subsystem.
OpSubsystem const mediaCopierOpSubsystem = copierDecl().getId();

char const* const kSource = "mediacopy";

OpResult warn(int code, char const* function, unsigned line, char const* text = nullptr) {
  return copierNote(OpResult::WarningType, code, function, line, kSource, text);
}

// The clip properties' first word: the writing style they ask for.
std::string styleOf(std::string const& props) { return props.substr(0, props.find(',')); }

// One lock for the whole process, shared by all copiers. It guards the use of a loop pointer as
// well as its exchange: a thread that reads copierLoop and calls into it must hold this until the
// call returns.
std::mutex& loopSwapLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

OpSubsystem MediaCopier::getSubsystemId() { return copierDecl().getId(); }

OpResult copierNote(OpResult::Type type, int code, char const* function, unsigned line, char const* file,
                    char const* text) {
  return OpResult(type, code, MediaCopier::getSubsystemId(), OpCodeLocation(file, function, line), text);
}

OpResult copierNotef(OpResult::Type type, int code, char const* function, unsigned line, char const* file,
                     char const* format, ...) {
  // Messages are cut at 1023 characters; a long path in the text can lose its end but cannot
  // overrun the buffer.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return copierNote(type, code, function, line, file, text);
}

std::atomic<unsigned> MediaCopierImpl::globalCopierId{0};

// ---- Records ----

void MediaCopier::Xfer::setSrcTrack(MediaTrackDesc* track) {
  srcTrack = track;
  // The index is kept beside the pointer because setSrcObj uses it to find the same track again
  // when the object is replaced or has changed.
  srcTrackIndex = track->indexOf();
}

void MediaCopier::Xfer::setSrcClip(MediaClipDesc* clip) {
  srcClip = clip;
  srcClipIndex = clip->indexOf();
}

void MediaCopier::Xfer::setSrcObj(MediaObj* obj) {
  // The same object with the same serial number still has the tracks and clips looked up before,
  // so the pointers stay. Another serial means they may be stale, and they are looked up afresh
  // from the stored indexes.
  if (obj && obj == srcObj && obj->getSerialNum() == srcSerial) return;
  srcObj = obj;
  if (obj && srcTrackIndex < obj->getNumTracks()) {
    srcSerial = obj->getSerialNum();
    srcTrack = obj->getTrack(srcTrackIndex);
    // A clip index past the end of the track gives a null clip while the track stays set, so users
    // must test the two separately.
    srcClip = srcTrack && srcClipIndex < srcTrack->getNumClips() ? srcTrack->getClip(srcClipIndex) : nullptr;
    return;
  }
  // Reached for a null object or one with too few tracks. Pointers into the former object must not
  // remain, but the indexes do, so a later object can still be matched to them.
  srcSerial = 0;
  srcTrack = nullptr;
  srcClip = nullptr;
}

bool MediaCopier::XferList::setRange(unsigned in, unsigned out) {
  // An empty or reversed range is refused before anything is written, so the list and its entries
  // keep their old ranges. Only in and out are set below; the precharge that takeWholeSource
  // stored in each entry is left alone.
  if (in >= out) return false;
  range_.in = in;
  range_.out = out;
  for (XferState& st : entries_) {
    st.range.in = in;
    st.range.out = out;
  }
  return true;
}

bool MediaCopier::XferList::setTrackRange(unsigned i, unsigned in, unsigned out) {
  // Changes one entry only; the list's own range, which getProgress uses to limit its total, is
  // not touched.
  if (i >= size() || out <= in) return false;
  entries_[i].range.in = in;
  entries_[i].range.out = out;
  return true;
}

MediaCopierLoop::~MediaCopierLoop() {}

// ---- Construction ----

MediaCopierImpl::MediaCopierImpl(MediaCopier& o, MediaCopier::NameHook const* cb, bool adjust)
    : owner(o), ownerToken(&o), adjustLongGopRange(adjust), srcMask(128, false), nameCb(cb) {
  // The mask has room for 128 tracks, and all of them are selected until the caller sets another
  // mask.
  srcMask.setAll(true);
  copierId = ++globalCopierId;
}

// After an explicit release() the source and destination are already null, so this second pass
// closes nothing again.
MediaCopierImpl::~MediaCopierImpl() {
  if (copierTraceLevel() >= 1) debugMsg("copier #%d: dtor\n", copierId);
  release(MediaAgent(NullMediaAgent(this)));
}

MediaCopier::MediaCopier(NameHook const* nameCb, bool adjustLongGopRange)
    : impl_(new MediaCopierImpl(*this, nameCb, adjustLongGopRange)) {
  setMaxRecordAge(mediaCopierMaxAge.get());
}

MediaCopier::~MediaCopier() {
  if (copierTraceLevel() >= 1) debugMsg("MediaCopier::dtor\n");
  delete impl_;
}

void MediaCopier::release() {
  if (copierTraceLevel() >= 1) debugMsg("copier #%d: dst=%s: release\n", impl_->copierId, impl_->getDstPath());
  impl_->release(impl_->agent());
}

char const* MediaCopier::getCopyTypeName(CopyType type) {
  switch (type) {
    case flattenedDiscrete: return "flattened,discrete";
    case flattenedEmbedded: return "flattened,embedded";
    case reference: return "reference";
    case referenceHardLink: return "reference,hardLink";
    case referenceEmbedded: return "reference&embedded?";
  }
  return "?";
}

// ---- Settings ----

unsigned MediaCopier::getCopierId() const { return impl_->copierId; }
void MediaCopier::setCopyType(CopyType type) { impl_->copyType = type; }
MediaCopier::CopyType MediaCopier::getCopyType() const { return impl_->copyType; }

void MediaCopier::setFlatten(bool flatten) {
  // Bit 0 of the copy type is flatten and bit 1 is set for embedded, that is, not discrete. Each
  // setter changes its own bit only, so setFlatten and setDiscrete can be called in either order.
  impl_->copyType = static_cast<CopyType>(flatten ? impl_->copyType | 1u : impl_->copyType & ~1u);
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: dst=%s: flatten==>%s\n", impl_->copierId, impl_->getDstPath(), flatten ? "true" : "false");
}

bool MediaCopier::getFlatten() const { return (impl_->copyType & 1u) != 0; }

void MediaCopier::setDiscrete(bool discrete) {
  impl_->copyType = static_cast<CopyType>(discrete ? impl_->copyType & ~2u : impl_->copyType | 2u);
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: dst=%s: discrete==>%s\n", impl_->copierId, impl_->getDstPath(),
             discrete ? "true" : "false");
}

bool MediaCopier::getDiscrete() const { return (impl_->copyType & 2u) == 0; }
void MediaCopier::setTrimmedAudio(bool trimmed) { impl_->trimmedAudio = trimmed; }
bool MediaCopier::getTrimmedAudio() const { return impl_->trimmedAudio; }
void MediaCopier::setRealTimeTransfer(bool realTime) { impl_->realTimeTransfer = realTime; }

void MediaCopier::setFirstFrame(unsigned frame) {
  impl_->firstFrame = frame;
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: dst=%s: ff==>%d\n", impl_->copierId, impl_->getDstPath(), static_cast<int>(frame));
}

unsigned MediaCopier::getFirstFrame() const { return impl_->firstFrame; }
void MediaCopier::setNameCb(NameHook const* hook) { impl_->nameCb = hook; }

void MediaCopier::setClient(char const* name) {
  // A copy is kept: the caller's text need not outlive the call.
  if (name) impl_->client = name;
  if (mediaCopierDbg.on(copierBits::validateDebug) && impl_->client.compare(0, 11, "McApp:XXXXX") != 0)
    impl_->client = "<supressed for validation>";
}

char const* MediaCopier::getClient() const { return impl_->client.c_str(); }
bool MediaCopier::setMaxRecordAge(unsigned seconds) { return impl_->setMaxRecordAge(seconds); }
void MediaCopier::setSrcTrackMask(Bitset& mask) { impl_->srcMask = mask; }
Bitset MediaCopier::getSrcTrackMask() const { return impl_->srcMask; }
// This and the next two getters hand out pointers into the copier's own state: writes through them
// take effect at once, and they must not be used after the copier is deleted.
Bitset* MediaCopier::getSrcMask() { return &impl_->srcMask; }
MediaCopier::CopyRange* MediaCopier::getMovieRange() { return &impl_->movieRange; }
MediaCopier::XferList* MediaCopier::getXferList() { return &impl_->xferList; }

bool MediaCopier::getRange(unsigned* in, unsigned* out) const {
  if (in) *in = impl_->movieRange.in;
  if (out) *out = impl_->movieRange.out;
  return true;
}

unsigned MediaCopier::getUserDataMode() const { return impl_->userDataMode; }
char const* MediaCopier::getClipProperties() const { return impl_->clipProperties.c_str(); }
char const* MediaCopier::getDstPathSetting() const { return impl_->dstPath.c_str(); }
void MediaCopier::requestClipProperties(char const* props) { impl_->clipProperties = props ? props : ""; }

bool MediaCopier::setRange(unsigned in, unsigned out) {
  // Any range other than the whole movie switches the user-data mode to 2. A later call for the
  // whole movie does not switch it back.
  if (!(in == 0 && out == kToEnd)) impl_->userDataMode = 2;
  return impl_->xferList.setRange(in, out);
}

bool MediaCopier::setTrackRange(unsigned track, unsigned in, unsigned out) {
  // The source must be set first: its coding decides the adjustment, and its track count sizes the
  // list that is written to.
  MediaObj::ScopeHold src(impl_->source);
  if (src.null()) return false;
  if (impl_->adjustLongGopRange && src->getVideoSequenceCoding() == sequenceLongGop) {
    // For a long-GOP source with the adjustment on, both ends move back by one: 10 to 20 becomes 9
    // to 19. An in point of 0 has nothing before it, and kToEnd is a marker, not a frame number,
    // so neither is moved.
    if (in > 0) --in;
    if (out != 0 && out != kToEnd) --out;
  }
  return impl_->xferList.setTrackRange(track, in, out);
}

void MediaCopier::cancel() {
  // The lock is held through cancel(), so replaceCopierLoop cannot delete the loop during the
  // call. With no loop in place there is nothing to cancel, and the request is not remembered for
  // a later one.
  std::lock_guard<std::mutex> hold(loopSwapLock());
  if (MediaCopierLoop* loop = impl_->copierLoop.load()) loop->cancel();
}

MediaCopierLoop* MediaCopier::createCopierLoop() { return createDefaultCopierLoop(); }

MediaCopierLoop* MediaCopier::createDefaultCopierLoop() {
  return new DefaultCopierLoop(*this, !impl_->usesTranslation, impl_->realTimeTransfer);
}

// Puts a new loop in place of the old one, which is deleted; progress
// readers on other threads never see a deleted loop.
void replaceCopierLoop(MediaCopierImpl& impl, MediaCopierLoop* loop) {
  MediaCopierLoop* old;
  {
    std::lock_guard<std::mutex> hold(loopSwapLock());
    old = impl.copierLoop.exchange(loop);
  }
  // Deleted outside the lock, so other threads do not wait for the destructor. That is sound
  // because readers use the pointer only while they hold the lock, so after the exchange nobody
  // can still have the old loop.
  delete old;
}

// ---- Sources and destination ----

char const* MediaCopierImpl::getSrcPath() {
  MediaObj::ScopeHold src(source);
  char const* p = src.valid() ? src->getPath(nullptr) : nullptr;
  // Copied into a member so that the returned text does not depend on the source staying open. The
  // pointer is good until the next call, which overwrites the member.
  srcPathText = p ? p : "<no src>";
  return srcPathText.c_str();
}

char const* MediaCopierImpl::getDstPath() const {
  char const* p = destination ? destination->getPath(nullptr) : nullptr;
  return p ? p : "<no dst>";
}

unsigned MediaCopierImpl::nSrcFrames() {
  MediaObj::ScopeHold src(source);
  return src.valid() ? static_cast<unsigned>(src->getFrameLength()) : 0;
}

unsigned MediaCopierImpl::getSrcTrackCount() {
  MediaObj::ScopeHold src(source);
  return src.valid() ? src->getNumTracks() : 0;
}

// Looks for "qt7" at the start of each comma-separated entry, not anywhere in the text: "abc,qt7x"
// matches and "aqt7" does not. Null or empty text gives false.
bool MediaCopierImpl::listsQt7(char const* props) {
  for (char const* p = props; p && *p;) {
    if (std::strncmp(p, "qt7", 3) == 0) return true;
    char const* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return false;
}

// Common to both setSource forms. It makes one transfer record per track, stores each track's
// precharge for initCopyState to apply later, and takes the source's selected in and out points.
// It must run again for each new source, or the records would describe the tracks of the previous
// one.
void MediaCopierImpl::takeWholeSource(MediaObj* src) {
  if (!src->isRecording()) src->setLookAhead(agent(), 1);
  xferList.resize(src->getNumTracks());
  for (unsigned i = 0; i < src->getNumTracks(); ++i)
    if (MediaTrackDesc const* t = src->getTrack(i)) xferList[i].range.precharge = t->getPrecharge();
  owner.updateInOut(src->getDesc(), 0);
  if (listsQt7(src->getClipProperties())) qt7ClipProperties = true;
}

OpResult MediaCopier::setSource(char const* path, MediaObj::ReadMode mode) {
  if (!path) return warn(invalidSource, "setSource", __LINE__);
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: setSrc(%s,mode=%s)\n", impl_->copierId, path, mode == MediaObj::readOnlyMode ? "ro" : "rw");
  OpResult result;
  // The assignment replaces the former source even when the open fails. In that case the copier is
  // left without a source and the returned result tells why.
  impl_->source = MediaObj::openReader(path, mode, result, fileTypeUnknown, false);
  MediaObj::ScopeHold src(impl_->source);
  if (src.valid()) impl_->takeWholeSource(src.get());
  impl_->noteSourceCount();
  return result;
}

OpResult MediaCopier::setSource(AutoRefPtr<MediaObj> obj) {
  if (!obj.get()) return warn(invalidSource, "setSource", __LINE__, "no source movie given");
  if (copierTraceLevel() >= 1) debugMsg("copier #%d: setSrc(obj=%s)\n", impl_->copierId, obj->getPath(nullptr));
  obj->preserve();
  impl_->source = obj.get();
  impl_->takeWholeSource(obj.get());
  impl_->noteSourceCount();
  return OpResult();
}

// Safe to call with no destination. The member is cleared first, so the object is no longer
// reachable through the copier while it is being closed. A morph still under way is ended before
// the close. The results of closing and of leaving recording mode are dropped, so a failure in
// either does not stop the final release.
void MediaCopierImpl::releaseDestination(MediaAgent a, bool announce) {
  MediaObj* dst = destination;
  destination = nullptr;
  if (!dst) return;
  if (dst->isMorphing()) dst->endMorph();
  if (announce && copierTraceLevel() >= 1) {
    char const* p = dst->getPath(nullptr);
    debugMsg("copier #%d: release dst %s\n", copierId, p ? p : "");
  }
  OpResult r = dst->close(nullptr, a);
  r.discard();
  r = dst->setRecording(false);
  r.discard();
  dst->release(a, true);
}

OpResult MediaCopier::setDestination(char const* path, bool replace) {
  // The former destination goes before the new path is looked at, so a null path fails and also
  // leaves no open destination. With a good path nothing is created yet; that is left to
  // getDstObj.
  impl_->releaseDestination(impl_->agent(), false);
  if (!path) return warn(destinationNotSpecified, "setDestination", __LINE__);
  impl_->dstPath = path;
  impl_->replace = replace;
  impl_->destinationMade = false;
  impl_->destinationDiscarded = false;
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: setDst(%s,repl=%s)\n", impl_->copierId, path, replace ? "t" : "f");
  return OpResult();
}

OpResult MediaCopier::setDestination(AutoRefPtr<MediaObj> obj) {
  if (!obj.get()) return warn(destinationNotSpecified, "setDestination", __LINE__, "no destination movie given");
  // Checked before the current destination is released, so a refused object leaves the copier as
  // it was.
  if (!obj->getDesc().writable) {
    char const* path = obj->getPath(nullptr);
    AutoPtr<char> const shown = PathParser::masked(path ? path : "");
    return copierNotef(OpResult::WarningType, destinationNotWritable, "setDestination", __LINE__, kSource,
                       "copier #%d: the destination %s is not open for writing", impl_->copierId,
                       shown.get() ? shown.get() : "");
  }
  impl_->releaseDestination(impl_->agent(), false);
  obj->preserve();
  impl_->destination = obj.get();
  char const* p = obj->getPath(nullptr);
  impl_->dstPath = p ? p : "";
  impl_->replace = false;
  // The movie came from the caller, not from this copy, so it is not marked as made and
  // discardMade will neither close it nor prevent its further use.
  impl_->destinationMade = false;
  impl_->destinationDiscarded = false;
  if (copierTraceLevel() >= 1) debugMsg("copier #%d: setDst(obj=%s)\n", impl_->copierId, impl_->dstPath.c_str());
  return OpResult();
}

// Returns the open destination, or creates it on the first call for a named path. The path must be
// freed before the writer is opened, and the result is reset at the start, so an empty hold always
// comes with the reason from this call or from the writer's open.
MediaObj::ScopeHold MediaCopier::getDstObj(OpResult& result) const {
  result = OpResult();
  if (impl_->destination) return MediaObj::ScopeHold(impl_->destination);
  if (impl_->dstPath.empty()) {
    result = warn(destinationNotSpecified, "getDstObj", __LINE__);
    return MediaObj::ScopeHold();
  }
  if (impl_->destinationDiscarded) {
    // The failed copy's file was taken away; nothing is made there again
    // until a destination is named anew.
    result = copierNotef(OpResult::WarningType, destinationNotSpecified, "getDstObj", __LINE__, kSource,
                         "copier #%d: the copy to %s failed and its file was removed", impl_->copierId,
                         impl_->dstPath.c_str());
    return MediaObj::ScopeHold();
  }
  // A false return has two readings, told apart by the replace flag: either the existing file was
  // not to be replaced, or it was but could not be removed.
  if (!impl_->remove(impl_->dstPath.c_str())) {
    AutoPtr<char> const shown = PathParser::masked(impl_->dstPath.c_str());
    result = impl_->replace ? copierNotef(OpResult::WarningType, movieAlreadyExists, "getDstObj", __LINE__, kSource,
                                          "copier #%d: could not remove existing destination file %s",
                                          impl_->copierId, shown.get())
                            : copierNotef(OpResult::WarningType, movieAlreadyExists, "getDstObj", __LINE__, kSource,
                                          "copier #%d: the destination %s exists, and was not to be replaced",
                                          impl_->copierId, shown.get());
    return MediaObj::ScopeHold();
  }
  // Only the flattened and embedded type puts the media inside the movie file; the other types,
  // reference ones included, open the writer with media held by reference.
  MediaContainment const containment =
      impl_->copyType == flattenedEmbedded ? containmentEmbedded : containmentByRef;
  std::string style;
  char const* stylePtr = nullptr;
  MediaObj::ScopeHold src(impl_->source);
  // The style is chosen in order: the first word of the requested clip properties, then the source
  // movie's style, then none, which leaves a null pointer for the writer.
  if (!impl_->clipProperties.empty()) {
    style = styleOf(impl_->clipProperties);
    stylePtr = style.c_str();
    if (copierTraceLevel() >= 1)
      debugMsg("copier #%d: attempting to use clip properties style (%s)\n", impl_->copierId, stylePtr);
  } else if (src.valid()) {
    stylePtr = src->getStyle();
    // The text is copied into the local string, so the pointer given to openWriter does not rest
    // on storage owned by the source.
    if (stylePtr) style = stylePtr, stylePtr = style.c_str();
    if (copierTraceLevel() >= 1)
      debugMsg("copier #%d: attempting to use the src object's style (%s)\n", impl_->copierId,
               stylePtr ? stylePtr : "null");
  } else if (copierTraceLevel() >= 1) {
    debugMsg("copier #%d: no src object available, using generic style\n", impl_->copierId);
  }
  impl_->destination = MediaObj::openWriter(impl_->dstPath.c_str(), true, result, containment, fileTypeUnknown,
                                            stylePtr, BasicIOTypes::SizeAdvice(0));
  // Called before the null test because an open that fails may still have left a file at the path;
  // recording it here lets discardMade remove it.
  impl_->noteDestinationMade();
  if (!impl_->destination) return MediaObj::ScopeHold();
  OpResult r = impl_->destination->setRecording(true);
  r.discard();
  return MediaObj::ScopeHold(impl_->destination);
}

MediaObj::ScopeHold MediaCopier::getSrcObj() const { return MediaObj::ScopeHold(impl_->source); }

namespace {
// The folder of a path with links resolved; "" when it cannot be resolved.
std::string realFolderOf(std::string const& path) {
  // Only the folder is resolved, not the last part of the path, so a destination that is itself a
  // link is judged by where the link sits. "a.mov" gives ".", "/a.mov" gives "/", and "/x/a.mov"
  // gives "/x", each then resolved.
  size_t const slash = path.rfind('/');
  std::string const dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(dir.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  std::free(real);
  return out;
}

std::string realPathOf(char const* path) {
  char* real = path ? ::realpath(path, nullptr) : nullptr;
  if (!real) return "";
  std::string out = real;
  // realpath allocates its result when given no buffer, so it has to be freed here after the copy.
  std::free(real);
  return out;
}

bool insideFolder(std::string const& file, std::string const& folder) {
  // An empty string is how the two functions above report a path that could not be resolved, so it
  // must count as outside.
  if (file.empty() || folder.empty()) return false;
  if (folder == "/") return true;
  // The separator test keeps a folder from matching a longer name: "/a/bc/x" begins with "/a/b"
  // but is not inside it. The root is handled above because it already ends in the separator.
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

// Where a copy of MPEG-4 visual that is to show stored VOP `in` on must
// start: at the I-VOP at or before it. B-VOPs stored right after an I-VOP
// are shown before it and need the anchor before it too: when `in` is
// that I-VOP or one of them, the copy starts at the I-VOP before. The
// clip's first VOP is as far back as it can go; a VOP that cannot be
// looked up ends the walk.
long long mpeg4CopyStart(MediaClipDesc const& clip, long long in, MediaAgent const& agent) {
  MediaPlayReq req(in, 1, agent, false);
  auto typeOf = [&](long long frame) {
    req.sample = frame;
    req.setFrameNumber(frame);
    MediaSampleInMovie sample;
    OpResult r;
    bool const found = clip.getMediaOffset(req, sample, r);
    r.discard();
    return found ? sample.info.getEncoding() : codingUnknown;
  };
  bool leading = true;  // only B-VOPs between the I-VOP met and `in`
  bool again = false;   // one group further back
  long long start = in;
  // With stored VOPs I0 P1 B2 B3 I4 B5 B6 P7, a copy from 7 meets P7 first, which clears
  // `leading`, and stops at I4. A copy from 5 meets only B5 before I4, so it goes one group
  // further and starts at I0. A copy from 4 does the same, because B5 follows it.
  for (long long frame = in; frame >= 0; --frame) {
    SampleCodingType const type = typeOf(frame);
    if (type == codingUnknown) break;
    start = frame;
    if (type != codingI) {
      if (type != codingB) leading = false;
      continue;
    }
    if (again) break;
    if (!leading || typeOf(frame + 1) != codingB) break;
    again = true;
  }
  return start;
}
}  // namespace

// Returns true when the path is free for a new file, which includes a path where nothing existed.
// lstat looks at the link itself, so even a link that points nowhere counts as occupying the path.
bool MediaCopierImpl::remove(char const* path) {
  struct stat st;
  if (!path || ::lstat(path, &st) != 0) return true;
  if (!replace) return false;
  {
    // A file the copy is to read is never freed for its destination.
    MediaObj::ScopeHold src(source);
    if (!copierfiles::sourceFileAt(src.get(), path).empty()) return false;
  }
  // Only a flattened copy opens the old movie to remove its media files with it. For a reference
  // copy, or when the file cannot be opened as a movie, just the file at the path is unlinked.
  if (copyType & 1u) {
    OpResult r;
    MediaObj* old = MediaObj::openReader(path, MediaObj::readOnlyMode, r, fileTypeUnknown, false);
    r.discard();
    if (old) {
      // Removing a movie deletes every media file it names, and those names
      // come from the file: a movie that names files outside the
      // destination's folder, or the source's, loses only its own file.
      std::string const folder = realFolderOf(path);
      MediaObj::ScopeHold src(source);
      // Paths are compared after links are resolved, so a media file reached through a link or
      // another spelling is still recognized as the source's own or as lying outside the folder.
      std::string const srcPath = src.valid() ? realPathOf(src->getPath(nullptr)) : "";
      bool confined = !folder.empty();
      for (unsigned i = 0; confined && i < old->getMediaCount(); ++i) {
        char const* media = old->getPath(old->getMediaId(i));
        if (!media) continue;
        std::string const real = realPathOf(media);
        // A media file that is not there has nothing to delete.
        if (real.empty()) continue;
        if (!insideFolder(real, folder) || real == srcPath) confined = false;
        for (unsigned m = 0; confined && src.valid() && m < src->getMediaCount(); ++m)
          if (realPathOf(src->getPath(src->getMediaId(m))) == real) confined = false;
      }
      // Closed before removal, and released on both branches below. The removal outcome is kept in
      // a flag because the object is gone by the time it is needed.
      OpResult closed = old->close(nullptr, MediaAgent());
      closed.discard();
      bool removed = false;
      if (confined) {
        OpResult rr = old->remove();
        removed = rr.success();
        rr.discard();
      } else {
        // The old reading goes out of use as remove() would take it out.
        old->setReadOnly();
      }
      old->release();
      // The reading leaves the cache of open objects now, so that a new
      // movie can be made at its path at once.
      if (!confined) MediaObj::flushAll(old);
      if (removed) return true;
    }
  }
  // Reached when the old movie was not removed as a whole. Its file may be gone all the same,
  // which is success; otherwise unlink takes the directory entry, and for a link that is the link
  // and not its target.
  if (::lstat(path, &st) != 0) return true;
  return ::unlink(path) == 0;
}

// Puts the copier back to its starting state for most settings, but dstPath, the clip properties,
// the name hook and the user-data mode keep their values. Files already made stay on disk, since
// keepMade only forgets them.
void MediaCopierImpl::release(MediaAgent a) {
  {
    MediaObj::ScopeHold src(source);
    // The member is cleared while the local hold keeps the object alive, so the close below still
    // has a valid object to work on.
    source = static_cast<MediaObj*>(nullptr);
    if (src.valid()) {
      if (copierTraceLevel() >= 1) {
        char const* p = src->getPath(nullptr);
        debugMsg("copier #%d: release src %s\n", copierId, p ? p : "");
      }
      OpResult r = src->close(nullptr, a);
      r.discard();
    }
  }
  releaseDestination(a, true);
  // Must come before the two flags are cleared, so that the record of made files and the flags are
  // reset together and a later discardMade finds nothing from this copy.
  keepMade();
  destinationMade = false;
  destinationDiscarded = false;
  copyType = MediaCopier::flattenedDiscrete;
  replace = false;
  excludePrecharge = true;
  trimmedAudio = false;
  srcMask.setAll(true);
  firstFrame = 0xFFFFFFFFu;
  client.clear();
  xferList.clear();
  inOutConflict = false;
  srcIn = srcOut = 0;
  replaceCopierLoop(*this, nullptr);
}

void MediaCopierImpl::noteDestinationMade() {
  // The path was free before the writer's open (remove saw to that):
  // whatever is there now, the copy made.
  struct stat st;
  // The flag test keeps the path from being recorded twice. If nothing exists at the path, the
  // open made no file and there is nothing to take away later.
  if (destinationMade || ::lstat(dstPath.c_str(), &st) != 0) return;
  destinationMade = true;
  madeFiles.push_back(dstPath);
}

// Settles a copy whose files are to stay: the writers are let go and the list of paths is emptied
// without touching the disk. After this, discardMade has no files to remove.
void MediaCopierImpl::keepMade() {
  for (MediaObj* w : madeWriters) w->release(MediaAgent(), false);
  madeWriters.clear();
  madeFiles.clear();
}

// Undoes a failed copy. Writers are closed before any file is removed, and the source is held
// throughout so that removeMade can be given it together with each path.
void MediaCopierImpl::discardMade() {
  MediaObj::ScopeHold src(source);
  // The writers of discrete media files (each holds its own essence only)
  // go first, read-only, so that nothing they still hold (a header, an
  // index) is written after their files are removed.
  for (MediaObj* w : madeWriters) {
    w->setReadOnly();
    OpResult r = w->close(nullptr, MediaAgent());
    r.discard();
    w->release(MediaAgent(), false);
    MediaObj::flushAll(w);
  }
  madeWriters.clear();
  if (destinationMade && destination) {
    // Closed and let go before its file goes; not made read-only, which
    // would reach the movies a reference copy names (the source among them).
    MediaObj* dst = destination;
    releaseDestination(agent(), false);
    MediaObj::flushAll(dst);
  }
  // From here getDstObj refuses to create the file again until setDestination clears this flag. A
  // destination passed in as an object never sets it, as it was not made by the copy.
  if (destinationMade) destinationDiscarded = true;
  for (std::string const& path : madeFiles)
    if (!copierfiles::removeMade(src.get(), path))
      errorMsg("copier #%d: the incomplete copy %s could not be removed\n", copierId, path.c_str());
  madeFiles.clear();
}

// ---- The start of a track's copy ----

void MediaCopierImpl::clampInitRange(MediaCopier::XferState& st) {
  MediaTrackDesc* track = st.xfer.srcTrack;
  if (!track) return;
  unsigned long long const n = track->getFrameLength();
  // An in point past the end is pulled back to the last frame: with 100 frames, 250 becomes 99. An
  // empty track gives 0. The out point is not changed here.
  if (static_cast<long long>(static_cast<int>(st.range.in)) >= static_cast<long long>(n))
    st.range.in = n ? static_cast<unsigned>(n - 1) : 0;
  if (copierTraceLevel() >= 1) {
    MediaClipDesc* clip = st.xfer.srcClip;
    MediaObj* obj = clip ? clip->getObj() : nullptr;
    char const* p = obj ? obj->getPath(clip->getMediaId()) : nullptr;
    debugMsg("copier #%d: %s, track %d: range {%d-%d}\n", copierId, p ? p : "", track->indexOf(),
             static_cast<int>(st.range.in), static_cast<int>(st.range.out));
  }
}

// Turns a track's requested range into the range to read. `state.in` is the first frame read, and
// `state.precharge` is how many frames from there come before the first one asked for. Each branch
// that returns must set both, or the track would begin with pictures whose references were not
// copied.
void MediaCopierImpl::initCopyState(MediaCopier::XferState& st) const {
  unsigned const p = st.range.precharge;
  unsigned in = st.range.in;
  unsigned out = st.range.out;
  MediaTrackDesc* track = st.xfer.srcTrack;
  FixedPoint<16u> clipStart;
  // The clip is looked up by the in point before any precharge is added, and its encoding decides
  // which of the rules below applies. Without a clip, the range is taken over with no frames read
  // ahead, apart from the precharge shift.
  MediaClipDesc* clip = track ? track->clipAt(st.xfer.frameDuration * static_cast<unsigned long long>(in), clipStart)
                              : nullptr;
  MediaEncodingType const enc = clip ? clip->getEncoding() : encodingUnknown;
  bool const longGop = clip && (enc == encodingMpeg || enc == encodingMpeg4 || enc == encodingAvc);
  // AAC frames are found from the clip's edit, its priming with the first
  // frame: the track is copied at the movie's frames, whatever precharge.
  if (enc == encodingAac) {
    st.state = MediaCopier::CopyRange(in, out);
    st.state.precharge = 0;
    return;
  }
  // An intra clip's precharge is pictures no other picture needs: the
  // copy starts at its first shown one.
  bool const intra = clip && clip->getSequenceCoding() == sequenceIntra;
  // Movie frames are counted after the precharge, stored frames from the start of it. With a
  // precharge of 2, the range 0 to 10 becomes 2 to 12. kToEnd stays as it is, because adding to it
  // would destroy the marker.
  if (p != 0 && (longGop || excludePrecharge || intra)) {
    in += p;
    if (out != MediaCopier::kToEnd) out += p;
  }
  MediaObj* obj = clip ? clip->getObj() : nullptr;
  // MPEG-4 visual starts at the I-VOP its first pictures need, found from
  // the VOPs themselves whatever the movie says of its GOP.
  if (enc == encodingMpeg4 && clip->getSequenceCoding() != sequenceIntra) {
    NullMediaAgent token(this);
    long long const start = mpeg4CopyStart(*clip, in, MediaAgent(token));
    st.state = MediaCopier::CopyRange(in, out);
    // For a start at I-VOP 4 and an in point of 7, the precharge is 3 and reading begins at 4.
    st.state.precharge = static_cast<unsigned>(static_cast<long long>(in) - start);
    st.state.in = static_cast<unsigned>(start);
    st.state.cur = static_cast<int>(start);
    return;
  }
  // Codings without dependent pictures, and sources that cannot supply earlier frames, start
  // exactly at the in point.
  if (!longGop || !obj || !obj->canPrecharge()) {
    st.state = MediaCopier::CopyRange(in, out);
    st.state.precharge = 0;
    return;
  }
  NullMediaAgent token(this);
  MediaPlayReq req(static_cast<long long>(in), 1, MediaAgent(token), false);
  long long frame = in;
  unsigned refs = 0, intras = 0;
  bool const avc = enc == encodingAvc;
  for (;;) {
    req.sample = frame;
    req.setFrameNumber(frame);
    MediaSampleInMovie sample;
    OpResult r;
    if (!clip->getMediaOffset(req, sample, r)) {
      r.discard();
      break;
    }
    SampleCodingType const type = sample.info.getEncoding();
    if (type != codingB) {
      ++refs;
      if (type == codingI) {
        ++intras;
        if ((avc ? intras : refs) > 1) break;
      }
    }
    // When the picture's data belongs to an earlier sample, the walk jumps straight there and
    // examines that sample next. The jump is always backwards, so the loop still ends.
    if (static_cast<long long>(sample.dataSample) < frame) {
      frame = static_cast<long long>(sample.dataSample);
      continue;
    }
    // The clip's first frame is as far back as the copy can start.
    if (clip->getSequenceCoding() != sequenceIntra) {
      if (frame == 0) break;
      --frame;
      continue;
    }
    if (refs > 1 || frame == 0) break;
    --frame;
  }
  st.state = MediaCopier::CopyRange(in, out);
  st.state.precharge = static_cast<unsigned>(static_cast<long long>(in) - frame);
  st.state.in = static_cast<unsigned>(frame);
  st.state.cur = static_cast<int>(frame);
}

// ---- User data ----

void MediaCopierImpl::merge(UserDataSet const* src, UserDataSet* dst, bool wholeSource) {
  // Adds to the destination the source values it lacks. A key already there keeps the
  // destination's value, so settings made for the new movie are not overwritten.
  MediaObj::ScopeHold hold(source);
  if (!src || !dst) return;
  hiddenVector<UserDataValue const*> from, to;
  if (!src->enumerate(from)) return;
  if (!dst->enumerate(to)) to.clear();
  for (UserDataValue const* v : from) {
    UserDataKey const* key = v ? v->getKey() : nullptr;
    if (!key) continue;
    if (KnownKey const* known = key->getKnownKey()) {
      UserDataEnum::KeyKind const kind = known->getKind();
      // A UMID is carried over only when the whole source is copied, since a part of it is
      // different material.
      if (kind == UserDataEnum::umidKeyKind && !wholeSource) continue;
      // These counts describe the frames stored in the source's tracks; the copy works out its own
      // range and precharge, so the old numbers would not fit it.
      if (kind == UserDataEnum::prechargeCountKeyKind || kind == UserDataEnum::blackCountKeyKind) continue;
    }
    if (StringKey const* named = key->getStringKey())
      if (std::strcmp(named->getName(), "moov.trak.compressorName") == 0) continue;
    bool present = false;
    for (UserDataValue const* d : to)
      if (d && d->getKey() && *d->getKey() == *key) {
        present = true;
        break;
      }
    if (present) continue;
    OpResult r;
    // The destination gets a clone, so the source's value set stays untouched and keeps its own
    // values.
    dst->replace(AutoPtr<UserDataValue>(v->clone()), r);
    r.discard();
  }
}

// Source and destination must both be open already; unlike getDstObj, this does not create the
// destination. A destination that cannot have such files, or a source with none, counts as
// success.
OpResult MediaCopier::copySideBandFiles() {
  MediaObj::ScopeHold src(impl_->source);
  if (src.null()) return copierNote(OpResult::ErrorType, internalError, "copySideBandFiles", __LINE__, kSource, nullptr);
  if (!impl_->destination)
    return copierNote(OpResult::ErrorType, internalError, "copySideBandFiles", __LINE__, kSource, nullptr);
  MediaObj::ScopeHold dst(impl_->destination);
  if (!dst->canHaveSideBandFiles()) return OpResult();
  std::string name;
  std::list<std::string> files;
  src->getSideBandFiles(name, files);
  if (files.empty()) return OpResult();
  if (!dst->acceptSideBandFiles(name.c_str(), files))
    return copierNote(OpResult::ErrorType, internalError, "copySideBandFiles", __LINE__, kSource, nullptr);
  return OpResult();
}

// ---- In and out points of the sources ----

void MediaCopier::updateInOut(MediaMovieDesc& desc, unsigned offset) {
  // Gathers the selection shared by the sources. The first partial selection is stored, an
  // identical one changes nothing, and a different one clears it and sets the conflict flag, after
  // which later sources are ignored until release(). A stored pair of 0 and 0 means no selection.
  MediaCopierImpl& d = *impl_;
  if (d.inOutConflict) {
    d.srcIn = d.srcOut = 0;
    return;
  }
  MediaObj* obj = desc.getObj();
  MediaTrackDesc const* video = obj ? obj->getTrack(static_cast<MediaTrackEnum>(0x10000)) : nullptr;
  if (!video || !video->getNumClips()) return;
  FixedPoint<16u> const rate = video->getClip(0)->getMediaRate();
  if (rate == FixedPoint<16u>()) return;
  // Movie time units per video frame. With a time scale of 600 and a rate of 25 this is 24, so a
  // selection from 240 to 1200 becomes frames 10 to 50. A zero rate or a zero unit is turned away
  // because both are used as divisors.
  unsigned long long const unit = (FixedPoint<16u>(desc.timeScale) / rate).round().uint64Value();
  if (unit == 0) return;
  // An out point of 0 is none.
  unsigned long long const selIn = desc.getSelectIn();
  unsigned long long const selOut = desc.getSelectOut() ? desc.getSelectOut() : desc.getLength();
  unsigned long long const in = selIn / unit - offset;
  unsigned long long const out = selOut / unit - offset;
  unsigned long long const length = desc.getLength() / unit - offset;
  // A selection that covers the whole movie is not recorded, so it cannot conflict with a partial
  // one from another source.
  if (selIn / unit <= offset && out >= length) return;
  if (d.srcIn == 0 && d.srcOut == 0) {
    d.srcIn = in;
    d.srcOut = out;
  } else if (d.srcIn != in || d.srcOut != out) {
    d.srcIn = d.srcOut = 0;
    d.inOutConflict = true;
  }
}

// ---- Follow-behind and progress ----

unsigned MediaCopier::initFollowBehind() {
  MediaObj::ScopeHold src = getSrcObj();
  return impl_->lengthWatch.initFollowBehind(src.get());
}

bool MediaCopier::tooClose(int frame) {
  MediaObj::ScopeHold src = getSrcObj();
  return impl_->lengthWatch.tooClose(src.get(), static_cast<unsigned>(frame), impl_->destination);
}

MediaCopier::Progress MediaCopier::getProgress() const {
  // Held to the end of the function, because the loop is used on the last line and must not be
  // deleted by replaceCopierLoop in the meantime.
  std::lock_guard<std::mutex> hold(loopSwapLock());
  MediaCopierLoop* loop = impl_->copierLoop.load();
  if (!loop) return Progress(0, 0);
  MediaObj::ScopeHold src(impl_->source);
  if (src.valid()) {
    double const rate = src->getRealVideoRate().doubleValue();
    unsigned long long total = 0;
    for (unsigned t = 0; t < src->getNumTracks(); ++t) {
      MediaTrackDesc const* track = src->getTrack(t);
      if (!track) continue;
      unsigned long long sum = 0;
      for (unsigned c = 0; c < track->getNumClips(); ++c) {
        MediaClipDesc const* clip = track->getClip(c);
        // A clip without a sample rate has no frames to count.
        if (!clip || clip->getSampleRate() == 0) continue;
        // Converts the clip's length to video frames, so that audio and video tracks can be
        // compared. At 25 frames per second, 96000 audio samples of one tick each at 48000 per
        // second give 2400000, and dividing by 48000 gives 50. Adding half the sample rate first
        // rounds to the nearest frame.
        long long const p = static_cast<long long>(rate * clip->getTicksPerSample() * static_cast<double>(clip->getLength()));
        sum += static_cast<unsigned long long>((p + clip->getSampleRate() / 2) / clip->getSampleRate());
      }
      // The longest track sets the total, not the sum of the tracks, as they cover the same
      // stretch of time.
      if (sum > total) total = sum;
    }
    // The frames asked for; a long-GOP copy's wider movie range also holds
    // the pictures that decoding needs around them.
    CopyRange const& r = *impl_->xferList.getRange();
    // The requested range can only lower the total: 10 to 40 gives 30 frames, but a range longer
    // than the movie leaves the movie's length.
    if (r.out != kToEnd && static_cast<unsigned>(r.out - r.in) < total) total = r.out - r.in;
    loop->setProgressTotal(static_cast<unsigned>(total));
  }
  return loop->getProgress();
}
