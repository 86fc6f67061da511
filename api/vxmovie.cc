// The public movie: construction on either side, the operations that
// address a host or the library rather than a movie, open, the state
// queries and close, the last error, and the C functions with their handle
// test.
#include "vxmovie.h"

#include <cstring>
#include <optional>
#include <string>

#include "api/liveobjects.h"
#include "api/movieimpl.h"
#include "api/replacedmovie.h"
#include "api/savetask.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "api/zirozidsuffixmap.h"
#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediatrackdesc.h"

// Stores a code with the location of the caller and a message.
#define VX_STORE(code, ...) impl_->setLastError(code, __func__, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Keeps null pointers out of the %s formats of the log, where they are not valid.
char const* orEmpty(char const* s) { return s ? s : ""; }
char const* boolName(bool b) { return b ? "true" : "false"; }

// The cast goes by way of void (*)(), the type that GCC's warning about casts between function
// types exempts.
template <class F> xdrproc_t xdrRoutine(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

// Internal video rate to the public rate of equal frequency.
VxFrameRate publicRate(MediaVideoRate r) {
  // Indexed by the internal rate's own number, so the entries have to follow the order of that
  // enumeration. Index 4 gives vxFrmRate24 here, while 24 stands at index 1 in the table of
  // internalRate.
  static VxFrameRate const table[] = {vxFrmRateInvalid, vxFrmRate25, vxFrmRate2997, vxFrmRate23976,
                                      vxFrmRate24,      vxFrmRate30, vxFrmRate50,   vxFrmRate5994,
                                      vxFrmRate60};
  // The comparison is made unsigned, so a negative number fails it just as one past the end does.
  return r < sizeof table / sizeof table[0] ? table[r] : vxFrmRateInvalid;
}

// The inverse of publicRate, indexed by the public number. A new rate needs an entry in both
// tables, each at the position its own enumeration gives it; a number outside the table becomes
// videoRateUnknown.
MediaVideoRate internalRate(VxFrameRate r) {
  static MediaVideoRate const table[] = {videoRateUnknown, videoRate24, videoRate25, videoRate2997, videoRate30,
                                         videoRate50,      videoRate5994, videoRate60, videoRate23976};
  return r < sizeof table / sizeof table[0] ? table[r] : videoRateUnknown;
}

// Containment and size advice of a new movie file by wrap mode.
void wrapAdvice(VxWrapMode wrap, MediaContainment& containment, BasicIOTypes::SizeAdvice& advice) {
  // Discrete and referenced wraps both leave the media in files of their own. The default takes
  // the remaining modes, vxWrapPreserve among them, but open refuses that one before it comes
  // here.
  switch (wrap) {
    case vxWrapDiscrete:
    case vxWrapReferenced:
      containment = containmentByRef;
      advice = BasicIOTypes::noStripe;
      break;
    case vxWrapEmbeddedLowBitrate:
      containment = containmentEmbedded;
      advice = BasicIOTypes::smStripe;
      break;
    default:
      containment = containmentEmbedded;
      advice = BasicIOTypes::lgStripe;
      break;
  }
}

// A reference on the native object, released with the holder.
class NativeHold {
public:
  // Null when there is no native object, so callers test the holder before they use the arrow.
  // With the holder on the stack, every early return in the methods below gives the reference
  // back.
  explicit NativeHold(MovieImpl* impl) : obj_(impl->getNativeObj()) {}
  ~NativeHold() {
    if (obj_) obj_->release();
  }
  // A copy would release the same single reference a second time.
  NativeHold(NativeHold const&) = delete;
  NativeHold& operator=(NativeHold const&) = delete;
  MediaObj* get() const { return obj_; }
  MediaObj* operator->() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

private:
  MediaObj* obj_;
};

}  // namespace

// ---- Construction ----

VxMovie::VxMovie(MovieImpl* impl) : impl_(impl) { liveObjectAdd(this, LiveKind::movie); }

// The delegated constructor is complete before this body runs, so construct finds impl_ set and
// the object already entered as live. Should construct throw, the language runs the destructor,
// which undoes both.
VxMovie::VxMovie() : VxMovie(new MovieImpl(this, 0, nullptr)) { construct(nullptr, 0, false); }

VxMovie::VxMovie(VxMovieVersion version) : VxMovie(new MovieImpl(this, version, nullptr)) {
  construct(nullptr, version, true);
}

VxMovie::VxMovie(char const* host) : VxMovie(new MovieImpl(this, 0, host)) { construct(host, 0, false); }

VxMovie::VxMovie(char const* host, VxMovieVersion version) : VxMovie(new MovieImpl(this, version, host)) {
  construct(host, version, true);
}

// versionGiven and version serve the log line only; the version that open tests is the one handed
// to MovieImpl by the constructors.
void VxMovie::construct(char const* host, VxMovieVersion version, bool versionGiven) {
  SwVersion const v = MediaObj::getThisSwVersion();
  // With the validate bit set, version numbers and remote ids are left out of the texts, as they
  // differ between builds and runs.
  bool const validate = mediaApiDbg.on(mediaApiDbgValidate);
  if (!impl_->isRemote()) {
    if (validate)
      impl_->logFunc("VxMovie", "version <suppressed for validation>");
    else
      impl_->logFunc("VxMovie", "version %d.%d.%d.%d, VxMovie API v%d (client requested v%d)",
                     static_cast<int>(v.getMajor()), static_cast<int>(v.getMinor()),
                     static_cast<int>(v.getService()), static_cast<int>(v.getHotfix()),
                     static_cast<int>(vxMovieThisApiVersion), static_cast<int>(version));
    return;
  }
  if (validate)
    impl_->logFunc("VxMovie", "version <suppressed for validation>, host=%s", orEmpty(host));
  else
    impl_->logFunc("VxMovie", "version %d.%d.%d.%d, VxMovie API v%d (client requested v%d), host=%s",
                   static_cast<int>(v.getMajor()), static_cast<int>(v.getMinor()),
                   static_cast<int>(v.getService()), static_cast<int>(v.getHotfix()),
                   static_cast<int>(vxMovieThisApiVersion), static_cast<int>(versionGiven ? version : 0),
                   orEmpty(host));
  // A constructor has no return value, so a failed creation on the host is kept as the last error
  // and the object exists all the same. Callers have to ask for the last error to learn of it.
  VxMovieErr const code = impl_->createRemoteObject();
  if (code) {
    impl_->storeRpcFailure(code, "VxMovie", __LINE__);
  } else if (validate) {
    VX_STORE(vxMovieErrOk, "Created remote movie object (id=<suppressed for validation>)");
  } else {
    VX_STORE(vxMovieErrOk, "Created remote movie object (id=%u)", impl_->getRemoteHandle());
  }
}

VxMovie::~VxMovie() {
  // The order matters. The object leaves the live table first, so castFrom refuses its handle from
  // here on. Then the saves are ended, because each task keeps a pointer to this movie, and only
  // after that may impl_ go.
  liveObjectRemove(this);
  impl_->logFunc("~VxMovie", nullptr);
  saveTableForgetMovie(this);
  delete impl_;
}

VxMovieEx::VxMovieEx(VxMovieVersion version) : VxMovie(version) {}
VxMovieEx::VxMovieEx(char const* host, VxMovieVersion version) : VxMovie(host, version) {}
VxMovieEx::~VxMovieEx() = default;

VxMovie* VxMovie::castFrom(void* p) {
  // The live table is asked before p is cast or read, so a stale or foreign pointer gives null
  // instead of an access to memory that is no movie. The C functions rely on this for their handle
  // test.
  if (!liveObjectIs(p, LiveKind::movie)) return nullptr;
  VxMovie* movie = static_cast<VxMovie*>(p);
  return movie->impl_ && movie->impl_->isLive() ? movie : nullptr;
}

// ---- Library and debug settings ----

VxSwVersion VxMovie::getThisSwVersion() {
  SwVersion const v = MediaObj::getThisSwVersion();
  return VxSwVersion(v.getMajor(), v.getMinor(), v.getService(), v.getHotfix());
}

bool VxMovie::init() { return MediaObj::init(); }
bool VxMovie::shutdown() { return MediaObj::shutdown(); }

bool VxMovie::setDebug(char const* name, unsigned value) { return name && DebuggerOn::set(name, value); }

bool VxMovie::setDebug(char const* name, char const* bitName) {
  return name && bitName && DebuggerOn::set(name, bitName);
}

// One call sets both the log's destination and its switch. A path names the file and then turns
// mediaApiDbg on; null or an empty path goes back to no file and turns it off. The answer is that
// of setting the variable, as the result for the file is dropped.
bool VxMovie::setDebug(char const* logPath) {
  if (logPath && *logPath) {
    (void)setDebugFile(logPath);
    return DebuggerOn::set("mediaApiDbg", 1u);
  }
  (void)setDebugFile(nullptr);
  return DebuggerOn::set("mediaApiDbg", 0u);
}

// ---- Operations addressed to a host ----

VxMovieErr VxMovie::setRemoteDebug(char const* host, char const* name, unsigned value) {
  // There is no movie here, so a temporary MovieImpl lends the host, the log and the RPC call. It
  // is made before the arguments are tested so that refused calls are logged too. Its last error
  // vanishes with it, which leaves the return value as the caller's only report.
  MovieImpl tmp(nullptr, 0, host);
  tmp.logFunc("setRemoteDebug", "\"%s\",\"%s\",0x%x", orEmpty(host), orEmpty(name), value);
  // Written out in full because VX_STORE needs impl_, which a static function does not have.
  if (!host) return tmp.setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "hostname");
  if (!name) return tmp.setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "debugvar");
  // A null host is an invalid argument, an empty one an internal error; pingRemoteHost answers
  // invalid argument for both.
  if (!*host) return tmp.setLastError(vxMovieErrInternal);
  // The generated records have plain char pointers. The stub only reads them to encode the call,
  // so dropping const changes nothing for the caller.
  setDebugValue_data args = {const_cast<char*>(name), value};
  unsigned reply = 0;
  VxMovieErr const code = tmp.remoteCall(&vxmoviesetdebugvalue_1, &args, &reply, __func__, __LINE__);
  // Two results are folded into one here and in the other remote branches: code tells whether the
  // call itself worked, and only when it is 0 does reply hold the host's own answer.
  return code ? code : static_cast<VxMovieErr>(reply);
}

VxMovieErr VxMovie::setRemoteDebug(char const* host, char const* name, char const* bitName) {
  MovieImpl tmp(nullptr, 0, host);
  tmp.logFunc("setRemoteDebug", "\"%s\",\"%s\",\"%s\"", orEmpty(host), orEmpty(name), orEmpty(bitName));
  if (!host) return tmp.setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "hostname");
  if (!name) return tmp.setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "debugvar");
  if (!bitName) return tmp.setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "debugbit");
  // Comes after the three null tests, so an empty host together with a null name reports the name.
  if (!*host) return tmp.setLastError(vxMovieErrInternal);
  setDebugBit_data args = {const_cast<char*>(name), const_cast<char*>(bitName)};
  unsigned reply = 0;
  VxMovieErr const code = tmp.remoteCall(&vxmoviesetdebugbitname_1, &args, &reply, __func__, __LINE__);
  return code ? code : static_cast<VxMovieErr>(reply);
}

VxMovieErr VxMovie::pingRemoteHost(char const* host) {
  if (!host || !*host) return vxMovieErrInvalidArgument;
  MovieImpl tmp(nullptr, 0, host);
  unsigned reply = 0;
  // The procedure has no arguments; the cast gives the null a pointer type, which a bare nullptr
  // lacks.
  VxMovieErr const code = tmp.rpcCall(&vxmoviepingremotehost_1, static_cast<void*>(nullptr), &reply, 10, false);
  return code ? code : static_cast<VxMovieErr>(reply);
}

VxSwVersion VxMovie::getRemoteSwVersion(char const* host) {
  MovieImpl tmp(nullptr, 0, host);
  tmp.logFunc("getRemoteSwVersion", "\"%s\"", orEmpty(host));
  // A missing host and a failed call both give a default VxSwVersion, so the caller cannot tell
  // them apart by the answer.
  if (!host || !*host) return VxSwVersion();
  unsigned reply = 0;
  if (tmp.rpcCall(&vxmoviegetthisswversion_1, static_cast<void*>(nullptr), &reply)) return VxSwVersion();
  // The tag argument selects the constructor that takes the whole version as one number, the form
  // in which the host sends it.
  return VxSwVersion(reply, VxSwVersion::Scalar());
}

VxMovieErr VxMovie::initializeRemoteHost() {
  impl_->logFunc("initializeRemoteHost", nullptr);
  return impl_->initializeRemoteHost();
}

// ---- Open, state and close ----

VxMovieErr VxMovie::open(char const* path, VxAccessMode access, VxWrapMode wrap, ZiRozidFileType fileType,
                         char const* style) {
  // Tested before anything else, on either side. Clients that state version 3 or later are
  // refused; 0, which the constructors without a version pass on, gets through.
  if (impl_->getVersion() >= 3)
    return VX_STORE(vxMovieErrApiVersion, "The client expects a newer version of the Media API (client=%d, this=%d)",
                    static_cast<int>(impl_->getVersion()), static_cast<int>(vxMovieThisApiVersion));
  // From here on style is a real string, which the log line and the remote record below both
  // depend on.
  if (!style) style = "";
  if (!path) return VX_STORE(vxMovieErrInvalidArgument, "filename");
  impl_->logFunc("open", "%s,%s,%s,%s %d", path, MovieImpl::accessModeName(access), MovieImpl::wrapModeName(wrap),
                 style, static_cast<int>(fileType));
  if (impl_->isRemote()) {
    vxMovieOpen_data args = {impl_->getClientId(), impl_->getRemoteHandle(), const_cast<char*>(path),
                             static_cast<unsigned>(access), static_cast<unsigned>(wrap),
                             static_cast<unsigned>(fileType), {}};
    // The record is a union told apart by isNull: FALSE selects the string arm, and XDR encodes by
    // that flag, so both have to be set together. The null arm is not needed since style was
    // replaced by an empty string above.
    args.style.isNull = FALSE;
    args.style.stringOrNull_u.str = const_cast<char*>(style);
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieopen_1, &args, &reply, __func__, __LINE__);
    // A remote open ends here. The fields set further down, such as accessMode and firstFrame,
    // stay as they were, because the state of a remote movie is kept by the host.
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  {
    // The inner braces end the hold at once, so no extra reference lasts through the rest of open.
    NativeHold native(impl_);
    if (native) return VX_STORE(vxMovieErrBadState, "already open");
  }
  OpResult result;
  MediaObj* obj = nullptr;
  switch (access) {
    case vxAccessCreate:
    case vxAccessTruncate: {
      // Preserve keeps the wrap a file already has, so it cannot describe a new one. The opening
      // modes below demand the reverse: preserve and nothing else.
      if (wrap == vxWrapPreserve) return VX_STORE(vxMovieErrInvalidArgument, "wrapMode");
      // The old file stays until the new movie has been made in its place.
      std::optional<ReplacedMovie> replaced;
      if (access == vxAccessTruncate) {
        // Only truncation sets a file aside. When openWriter fails, removeOld is not called, and
        // the break out of this block destroys the holder, which renames the old file back before
        // the failure is stored below.
        replaced.emplace(path);
        if (!replaced->ok()) return VX_STORE(vxMovieErrFileNotWritable, "cannot set the old file aside");
      }
      MediaContainment containment;
      BasicIOTypes::SizeAdvice advice;
      wrapAdvice(wrap, containment, advice);
      obj = MediaObj::openWriter(path, true, result, containment, MovieImpl::getMediaFileType(fileType), style,
                                 advice);
      // Only once the writer exists. After this the holder has nothing left to restore, and its
      // destructor does nothing.
      if (obj && replaced) replaced->removeOld();
      // isGrowing reads this: 0 makes it answer false, while the 1 set for opened files makes it
      // compare lengths.
      impl_->changeState = 0;
      break;
    }
    case vxAccessReadOnly:
    case vxAccessReadWrite:
      if (wrap != vxWrapPreserve) return VX_STORE(vxMovieErrInvalidArgument, "wrapMode");
      obj = MediaObj::openReader(path, access == vxAccessReadOnly ? MediaObj::readOnlyMode : MediaObj::readWriteMode,
                                 result);
      impl_->changeState = 1;
      break;
    default:
      // Nothing opens for a mode outside the four; say so rather than
      // report success without a movie.
      return VX_STORE(vxMovieErrInvalidArgument, "accessMode");
  }
  if (!obj) {
    // A failure without a note still must not read as success.
    if (result) return VX_STORE(vxMovieErrUnknown, "no movie opened");
    return impl_->setLastError(result, __func__, __FILE__, __LINE__, false);
  }
  // The movie's fields change only from here on, after success. The one exception is changeState,
  // which is set above even when the open fails.
  impl_->mediaObj() = obj;
  impl_->mediaIsWriter = access == vxAccessCreate || access == vxAccessTruncate;
  if (access == vxAccessReadOnly || access == vxAccessReadWrite) {
    impl_->updateMovieRate();
    int const first = obj->get(MediaPropertyEnum::firstFrame).value();
    // Frame numbers are unsigned in the public records: a first frame of -1 becomes 0 here, where
    // a plain cast would make it 4294967295.
    impl_->firstFrame = first > 0 ? static_cast<unsigned>(first) : 0;
  }
  impl_->modified = false;
  impl_->accessMode = access;
  impl_->wrapMode = wrap;
  // What the reader said of a movie it opened (the streams of a transport
  // stream it left out) is the text of the success: "OK: <what it said>".
  if (result.getNote()) {
    // Only this branch passes the note on; the plain success at the end stores the code alone.
    impl_->setLastError(result, __func__, __FILE__, __LINE__, true);
    result.discard();
    return vxMovieErrOk;
  }
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::close() {
  impl_->logFunc("close", nullptr);
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieclose_1, &h, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  MediaObj* obj = impl_->mediaObj().preserve();
  // It is a bad state only when there is neither a media object nor a timeline. A movie with a
  // timeline alone passes, skips the object's part and is reset.
  if (!obj && !impl_->getTimeline()) return impl_->setLastError(vxMovieErrBadState);
  // Has to come before the object is closed, since a running save works from this movie. It
  // cancels and waits, so close can block until the copy threads have ended.
  saveTableEndMovie(this);
  if (obj) {
    NullMediaAgent const agent(this);
    MovieImpl::closeObj(obj, impl_->accessMode == vxAccessReadOnly ? MediaAgent(agent) : MediaAgent());
    impl_->releaseMedia(obj);
    impl_->mediaObj() = nullptr;
  }
  impl_->reset(false);
  return impl_->setLastError(vxMovieErrOk);
}

namespace {

// The remote form of the four bool queries.
bool remoteBool(MovieImpl* impl, bool_t* (*proc)(handle_data*, CLIENT*), char const* function) {
  // function is the public query's name, so the last error points to that query and not to this
  // helper.
  handle_data h = {impl->getClientId(), impl->getRemoteHandle()};
  bool_t reply = FALSE;
  // A failed call reads as false. The caller can tell it from a real no only by the last error,
  // which the success path below sets to OK.
  if (impl->remoteCall(proc, &h, &reply, function, __LINE__)) return false;
  impl->setLastError(vxMovieErrOk, function, __FILE__, __LINE__, "%s", boolName(reply));
  return reply;
}

}  // namespace

bool VxMovie::isOpen() {
  impl_->logFunc("isOpen", nullptr);
  if (impl_->isRemote()) return remoteBool(impl_, &vxmovieisopen_1, __func__);
  NativeHold native(impl_);
  bool const open = static_cast<bool>(native);
  VX_STORE(vxMovieErrOk, "%s", boolName(open));
  return open;
}

bool VxMovie::isDirty() {
  impl_->logFunc("isDirty", nullptr);
  if (impl_->isRemote()) return remoteBool(impl_, &vxmovieisdirty_1, __func__);
  // The flag comes from this object alone; getDirtyMode reads the same flag and adds what has to
  // be done about it.
  VX_STORE(vxMovieErrOk, "%s", boolName(impl_->modified));
  return impl_->modified;
}

bool VxMovie::isWritable() {
  impl_->logFunc("isWritable", nullptr);
  if (impl_->isRemote()) return remoteBool(impl_, &vxmovieiswritable_1, __func__);
  NativeHold native(impl_);
  // The test comes first, as there is no description to ask without a native object; a closed
  // movie is not writable.
  bool const writable = native && native->getDesc().writable;
  VX_STORE(vxMovieErrOk, "%s", boolName(writable));
  return writable;
}

bool VxMovie::isGrowing() {
  impl_->logFunc("isGrowing", nullptr);
  if (impl_->isRemote()) return remoteBool(impl_, &vxmovieisgrowing_1, __func__);
  NativeHold native(impl_);
  bool growing = false;
  if (native) {
    // In states 1 and 2 the lengths decide, state 3 counts as growing without a look at the file,
    // and any other state as not growing.
    unsigned const state = impl_->changeState;
    if (state == 1 || state == 2) {
      // While a file is being recorded, frames may exist that cannot be read yet: 500 frames with
      // 480 safe to read means growing, 500 with 500 means finished.
      growing = native->getFrameLength() != native->getReadSafeFrameLength();
      // wasGrowing holds the answer of the call before, so the file is read again once, at the
      // change from growing to finished, and only if a caller asked while it still grew.
      if (!growing && impl_->wasGrowing) {
        // The recording has ended: read the finished file once more so
        // that the cache holds its final form.
        OpResult result;
        MediaObj* again = MediaObj::openReader(native->getPathId(), MediaObj::readOnlyMode, result,
                                               native->getDesc().fileType, true);
        // The new reader is let go immediately, as opening it was the whole purpose. A null answer
        // is accepted, since the result of this query is already settled.
        if (again) again->release();
      }
    } else if (state == 3) {
      growing = true;
    }
  }
  // Stored on every local call, also without a native object, when it becomes false and no re-read
  // follows later.
  impl_->wasGrowing = growing;
  VX_STORE(vxMovieErrOk, "%s", boolName(growing));
  return growing;
}

VxDirtyMode VxMovie::getDirtyMode() {
  impl_->logFunc("getDirtyMode", nullptr);
  VxDirtyMode mode = vxDirtyNone;
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    unsigned reply = 0;
    // 3 means that there is no answer; vxMovieGetDirtyMode gives the same value for a bad handle.
    if (impl_->remoteCall(&vxmoviegetdirtymode_1, &h, &reply, __func__, __LINE__)) return static_cast<VxDirtyMode>(3);
    mode = static_cast<VxDirtyMode>(reply);
  } else if (impl_->modified) {
    // Changes to a movie with a timeline need a save; without one a flush of the file is enough.
    mode = impl_->getTimeline() ? vxDirtyNeedsSave : vxDirtyNeedsFlush;
  }
  VX_STORE(vxMovieErrOk, "%s", MovieImpl::dirtyModeName(mode));
  return mode;
}

VxMovieErr VxMovie::getMovieInfo(VxMovieInfo& info) {
  impl_->logFunc("getMovieInfo", nullptr);
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    vxMovieInfo_out reply;
    std::memset(&reply, 0, sizeof reply);
    VxMovieErr const code = impl_->remoteCall(&vxmoviegetmovieinfo_1, &h, &reply, __func__, __LINE__);
    if (code) return code;
    // info is filled before the host's own code is looked at, so it may change even when that code
    // is a failure. Only a failed call leaves it untouched.
    vxWireGet(reply.info, info);
    return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
  }
  NativeHold native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  impl_->updateMovieRate();
  MediaMovieDesc const& desc = native->getDesc();
  VxMovieInfo out;
  // What is not set below stays 0, for example the creation and modification times, which only a
  // remote answer fills.
  std::memset(&out, 0, sizeof out);
  out.fileType = static_cast<int32_t>(ZiRozidSuffixMap::convert(desc.fileType));
  MediaContainment const c = native->getContainment();
  // A value outside the known range is reported as 0 and not passed on.
  out.containment = c >= containmentByRef && c <= containmentMixed ? static_cast<int32_t>(c) : 0;
  out.firstFrame = impl_->firstFrame;
  out.precharge = native->getMoviePrecharge();
  // The end lies one past the last frame: 250 frames from frame 100 on give 350.
  out.endFrame = out.firstFrame + static_cast<uint32_t>(native->getFrameLength());
  // In state 3 the object is not asked for its safe length, and both ends are the same.
  out.readSafeEndFrame = impl_->changeState == 3
                             ? out.endFrame
                             : out.firstFrame + static_cast<uint32_t>(native->getReadSafeFrameLength());
  // No out point, or one past the frames there are, ends at the last.
  out.defaultIn = static_cast<uint32_t>(impl_->selectedFrame(desc, false));
  out.defaultOut = static_cast<uint32_t>(impl_->selectedFrame(desc, true));
  // With frames 100 to 350, a selected out point of 100 or 400 becomes 350, while 200 stays.
  if (out.defaultOut == out.firstFrame || out.defaultOut > out.endFrame) out.defaultOut = out.endFrame;
  out.numTracks = native->getNumTracks();
  out.numMedia = desc.numMedia;
  out.frameRate = static_cast<int32_t>(publicRate(native->getVideoRate()));
  if (char const* props = native->getClipProperties()) {
    // strncpy adds no terminator when the text fills the space, so one byte is held back and set
    // to 0 explicitly; longer texts are cut.
    std::strncpy(out.clipProperties, props, sizeof out.clipProperties - 1);
    out.clipProperties[sizeof out.clipProperties - 1] = 0;
  }
  // The caller's record is written only now, so the bad-state return above leaves it as it was.
  info = out;
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::getMovieStatus(VxMovieStatus& status) {
  impl_->logFunc("getMovieStatus", nullptr);
  // Cleared before any test, so each failure leaves zeros and no old values.
  std::memset(&status, 0, sizeof status);
  // Only a host can give this status; a local movie has no counterpart.
  if (!impl_->isRemote()) return impl_->setLastError(vxMovieErrNotSupported);
  handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
  vxMovieStatus_out reply;
  std::memset(&reply, 0, sizeof reply);
  VxMovieErr const code = impl_->remoteCall(&vxmoviegetmoviestatus_1, &h, &reply, __func__, __LINE__);
  if (code) return code;
  status.status0 = reply.status.status0;
  status.status1 = reply.status.status1;
  // The copy takes its length from the destination, so a difference between the two arrays has to
  // stop the build.
  static_assert(sizeof reply.status.text == sizeof status.text);
  std::memcpy(status.text, reply.status.text, sizeof status.text);
  status.text[sizeof status.text - 1] = 0;
  return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
}

unsigned VxMovie::getDuration(bool videoTracks) {
  impl_->logFunc("getDuration", "%d", videoTracks ? 1 : 0);
  if (impl_->isRemote()) {
    getDuration_data args = {impl_->getClientId(), impl_->getRemoteHandle(), videoTracks};
    int reply = 0;
    // 0 is also the length of an empty movie, so only the last error tells a failure from a true
    // zero.
    if (impl_->remoteCall(&vxmoviegetduration_1, &args, &reply, __func__, __LINE__)) return 0;
    impl_->setLastError(vxMovieErrOk);
    return static_cast<unsigned>(reply);
  }
  NativeHold native(impl_);
  if (!native) {
    impl_->setLastError(vxMovieErrBadState);
    return 0;
  }
  unsigned frames = 0;
  if (!videoTracks) {
    frames = static_cast<unsigned>(native->getFrameLength());
  } else {
    FixedPoint<16u> longest;
    // Marks that longest holds a real duration, so the first video track is taken without a
    // comparison. If none is found, the answer is 0 with an OK status.
    bool any = false;
    for (unsigned i = 0; i < native->getNumTracks(); ++i) {
      MediaTrackDesc const* track = static_cast<MediaObj const*>(native.get())->getTrack(i);
      if (!track || track->getType() != dataTypeVideo) continue;
      FixedPoint<16u> const d = track->getDuration();
      if (!any || longest < d) longest = d;
      any = true;
    }
    // Time multiplied by the rate gives frames: 10 s at 29.97 make 299.7, rounded to 300, where
    // cutting off would lose a frame.
    if (any) frames = (longest * native->getRealVideoRate()).round().uint32Value();
  }
  impl_->setLastError(vxMovieErrOk);
  return frames;
}

// Gives the same number as the other overload with false, and uses the same remote procedure with
// FALSE; only the log line differs.
unsigned VxMovie::getDuration() {
  impl_->logFunc("getDuration", nullptr);
  if (impl_->isRemote()) {
    getDuration_data args = {impl_->getClientId(), impl_->getRemoteHandle(), FALSE};
    int reply = 0;
    if (impl_->remoteCall(&vxmoviegetduration_1, &args, &reply, __func__, __LINE__)) return 0;
    impl_->setLastError(vxMovieErrOk);
    return static_cast<unsigned>(reply);
  }
  NativeHold native(impl_);
  if (!native) {
    impl_->setLastError(vxMovieErrBadState);
    return 0;
  }
  impl_->setLastError(vxMovieErrOk);
  return static_cast<unsigned>(native->getFrameLength());
}

VxMovieErr VxMovie::setDefaultVideoRate(VxFrameRate rate) {
  impl_->logFunc("setDefaultVideoRate", "%s", MovieImpl::frameRateName(rate));
  if (impl_->isRemote()) {
    // The public number travels unconverted; internalRate is applied only on the local path.
    setDefaultFrameRate_data args = {impl_->getClientId(), impl_->getRemoteHandle(), static_cast<unsigned>(rate)};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmoviesetdefaultvideorate_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  // The rate can be set only on a movie that has a native object and no timeline.
  if (impl_->getTimeline()) return impl_->setLastError(vxMovieErrBadState);
  NativeHold native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  native->setDefaultVideoRate(internalRate(rate));
  return impl_->setLastError(vxMovieErrOk);
}

// ---- The last error ----

VxMovieErr VxMovie::getLastErrorCode() {
  impl_->logFunc("getLastErrorCode", nullptr);
  VxMovieErr const stored = impl_->getLastErrorCode();
  // A stored RPC error belongs to this side: the host knows nothing of it, and asking would hide
  // it behind the host's own last error. Other codes of a remote movie are fetched from the host.
  if (!impl_->isRemote() || (stored >= vxMovieErrRpcFatal && stored <= vxMovieErrRpcInternal)) return stored;
  handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
  unsigned reply = 0;
  VxMovieErr const code = impl_->rpcCall(&vxmoviegetlasterrorcode_1, &h, &reply);
  if (code) return impl_->storeRpcFailure(code, __func__, __LINE__);
  // Returned without being stored, so the code kept on this side stays as it was.
  return static_cast<VxMovieErr>(reply);
}

char const* VxMovie::getLastErrorString() {
  impl_->logFunc("getLastErrorString", nullptr);
  VxMovieErr const stored = impl_->getLastErrorCode();
  if (!impl_->isRemote() || (stored >= vxMovieErrRpcFatal && stored <= vxMovieErrRpcInternal))
    return impl_->getLastErrorText();
  handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
  // Starts as null so that the XDR decoder allocates the string itself; the xdr_free below gives
  // that memory back.
  char* reply = nullptr;
  VxMovieErr const code = impl_->rpcCall(&vxmoviegetlasterrorstring_1, &h, &reply);
  // Answers the name of the call's code without storing it, whereas getLastErrorCode stores such a
  // failure.
  if (code) return VxMovieOpSubsystem::getErrorName(code);
  // The text has to be taken over before the reply is freed, and the pointer returned is to the
  // movie's text, not to the reply.
  impl_->setLastErrorTextOnly(reply ? reply : "");
  xdr_free(xdrRoutine(&xdr_name_str), reinterpret_cast<char*>(&reply));
  return impl_->getLastErrorText();
}

// ---- C functions ----

#define VX_MOVIE_OR(handle, bad)                   \
  VxMovie* m = VxMovie::castFrom(handle);          \
  if (!m) return bad

extern "C" {

// The handle is the object's own address, which castFrom looks up on each later call. The caller
// owns the movie until vxMovieDestroy, and gets a handle even when the remote object could not be
// made.
VxMovieHandle vxMovieCreate(char const* host) { return new VxMovie(host); }
VxMovieHandle vxMovieCreateEx(char const* host, VxMovieVersion version) { return new VxMovie(host, version); }
// A handle that is not in the live table turns into null, and deleting null does nothing, so
// destroying the same handle again has no effect while its address is not in use by a new movie.
void vxMovieDestroy(VxMovieHandle movie) { delete VxMovie::castFrom(movie); }

int vxMovieGetThisSwVersion(unsigned char* major, unsigned char* minor, unsigned char* service,
                            unsigned char* hotfix) {
  // All four places are required; nothing is written when one is missing.
  if (!major || !minor || !service || !hotfix) return vxMovieErrInvalidArgument;
  VxSwVersion const v = VxMovie::getThisSwVersion();
  *major = static_cast<unsigned char>(v.getMajor());
  *minor = static_cast<unsigned char>(v.getMinor());
  *service = static_cast<unsigned char>(v.getService());
  *hotfix = static_cast<unsigned char>(v.getHotfix());
  return 0;
}
uint32_t vxMovieGetThisSwVersionAsScalar(void) { return VxMovie::getThisSwVersion().getScalar(); }
bool vxMovieSetDebugValue(char const* name, unsigned value) { return VxMovie::setDebug(name, value); }
bool vxMovieSetDebugBitName(char const* name, char const* bitName) { return VxMovie::setDebug(name, bitName); }
bool vxMovieSetDebugLog(char const* logPath) { return VxMovie::setDebug(logPath); }
VxMovieErr vxMovieSetRemoteDebugValue(char const* host, char const* name, unsigned value) {
  return VxMovie::setRemoteDebug(host, name, value);
}
VxMovieErr vxMovieSetRemoteDebugBitName(char const* host, char const* name, char const* bitName) {
  return VxMovie::setRemoteDebug(host, name, bitName);
}
VxMovieErr vxMoviePingRemoteHost(char const* host) { return VxMovie::pingRemoteHost(host); }
uint32_t vxMovieGetRemoteSwVersionAsScalar(char const* host) {
  return VxMovie::getRemoteSwVersion(host).getScalar();
}
int vxMovieGetRemoteSwVersion(char const* host, unsigned char* major, unsigned char* minor, unsigned char* service,
                              unsigned char* hotfix) {
  if (!major || !minor || !service || !hotfix) return vxMovieErrInvalidArgument;
  // A host that does not answer is not reported as an error: the bytes are then those of a default
  // VxSwVersion, and the function still returns 0.
  VxSwVersion const v = VxMovie::getRemoteSwVersion(host);
  *major = static_cast<unsigned char>(v.getMajor());
  *minor = static_cast<unsigned char>(v.getMinor());
  *service = static_cast<unsigned char>(v.getService());
  *hotfix = static_cast<unsigned char>(v.getHotfix());
  return 0;
}
VxMovieErr vxMovieInitializeRemoteHost(VxMovieHandle movie) {
  // The macro declares m, the checked movie used in the next line, and returns its second argument
  // when the handle is not live. Each function picks a second argument that fits its return type.
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->initializeRemoteHost();
}

VxMovieErr vxMovieOpen(VxMovieHandle movie, char const* path, VxAccessMode access, VxWrapMode wrap,
                       ZiRozidFileType fileType, char const* style) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->open(path, access, wrap, fileType, style);
}
VxMovieErr vxMovieClose(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->close();
}
bool vxMovieIsOpen(VxMovieHandle movie) {
  // A bad handle reads as not open, and no error is stored, because there is no movie to keep it.
  VX_MOVIE_OR(movie, false);
  return m->isOpen();
}
bool vxMovieIsDirty(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, false);
  return m->isDirty();
}
bool vxMovieIsWritable(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, false);
  return m->isWritable();
}
bool vxMovieIsGrowing(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, false);
  return m->isGrowing();
}
VxDirtyMode vxMovieGetDirtyMode(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, static_cast<VxDirtyMode>(3));
  return m->getDirtyMode();
}
VxMovieErr vxMovieGetMovieInfo(VxMovieHandle movie, VxMovieInfo* info) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  // Here the movie is known to be live, so the error goes into its last error, unlike that of a
  // bad handle.
  if (!info)
    return m->getImpl()->setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "info");
  return m->getMovieInfo(*info);
}
VxMovieErr vxMovieGetMovieStatus(VxMovieHandle movie, VxMovieStatus* status) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  if (!status)
    return m->getImpl()->setLastError(vxMovieErrInvalidArgument, __func__, __FILE__, __LINE__, "status");
  return m->getMovieStatus(*status);
}
unsigned vxMovieGetDuration(VxMovieHandle movie, int videoTracks) {
  VX_MOVIE_OR(movie, 0);
  // Only the low byte counts: 1 and -1 ask for the video tracks, 0 and 256 do not.
  return m->getDuration((videoTracks & 0xFF) != 0);
}
VxMovieErr vxMovieSetDefaultVideoRate(VxMovieHandle movie, VxFrameRate rate) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->setDefaultVideoRate(rate);
}

VxMovieErr vxMovieFlush(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->flush();
}
unsigned vxMovieSave(VxMovieHandle movie) {
  // No save gets handle 0, so 0 is free to mean that no save was started.
  VX_MOVIE_OR(movie, 0);
  return m->save();
}
unsigned vxMovieSaveCopy(VxMovieHandle movie, char const* path, bool replace, VxWrapMode wrap, char const* style) {
  VX_MOVIE_OR(movie, 0);
  return m->saveCopy(path, replace, wrap, style);
}
VxMovieErr vxMovieAbortSave(VxMovieHandle movie, unsigned saveHandle) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->abortSave(saveHandle);
}
VxMovieErr vxMovieGetSaveProgress(VxMovieHandle movie, unsigned saveHandle, unsigned* total, unsigned* done) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  // Refused before the movie is asked, and returned without touching its last error.
  if (saveHandle == 0) return vxMovieErrInvalidHandle;
  return m->getSaveProgress(saveHandle, total, done);
}

VxMovieErr vxMovieGetLastErrorCode(VxMovieHandle movie) {
  VX_MOVIE_OR(movie, vxMovieErrInvalidHandle);
  return m->getLastErrorCode();
}
char const* vxMovieGetLastErrorString(VxMovieHandle movie) {
  // A constant text, since without a movie there is no stored error to show; callers never get
  // null for a bad handle.
  VX_MOVIE_OR(movie, "invalid movie handle");
  return m->getLastErrorString();
}

}  // extern "C"
