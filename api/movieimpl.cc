/*
 * Holds the life cycle, frame arithmetic, error reporting and call logging of a movie
 * implementation. The constructor and destructor both go through reset, which closes the media
 * object and the timeline before the fields return to their defaults. A timeline takes precedence
 * over the media object wherever the native object is asked for, and the rate taken from that
 * object is what later turns select points into frames. The error setters store a code through one
 * virtual hook, compose the text and hand it to the log, where debug switches decide whether
 * anything is printed.
 */
#include "api/movieimpl.h"

#include <cstdarg>
#include <cstring>

#include "api/vxmovieerror.h"
#include "foundation/thread.h"
#include "api/vxmedia.h"
#include "mediaagent.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "timeline/tlmediaobj.h"
#include "userdata/userdatavalue.h"

namespace {

// In these tables a name's position is the numeric value of its enumerator, so an entry inserted
// in the middle would rename all that follow it.
constexpr char const* kAccessModeNames[] = {"create", "truncate", "read-only", "read-write"};
constexpr char const* kWrapModeNames[] = {"preserve", "embedded", "discrete", "referenced",
                                          "embedded_low_bitrate"};
constexpr char const* kDirtyModeNames[] = {"none", "needs flush", "needs save"};
constexpr char const* kFrameRateNames[] = {"invalid", "24hz",    "25hz", "29.97hz", "30hz",
                                           "50hz",    "59.94hz", "60hz", "23.976hz"};
constexpr char const* kFrameStructNames[] = {"invalid", "interlaced", "progressive"};
constexpr char const* kSequenceCodingNames[] = {"intracoded", "non intracoded"};
constexpr char const* kSampleRatioNames[] = {"none", "4:2:0", "4:1:1", "4:2:2", "4:4:4"};
constexpr char const* kAspectRatioNames[] = {"none", "4:3", "16:9", "other"};
constexpr char const* kAudioFormatNames[] = {"unknown", "pcm", "raw", "ac3", "alaw", "aac"};
constexpr char const* kSampleCodingNames[] = {"unknown", "intracoded", "intracoded partial", "predictive",
                                              "bidirectional"};
constexpr char const* kClipDataTypeNames[] = {
    "unknown",     "cc field1",     "cc field2",     "cc",          "timecode",
    "user bits",   "timecode + user bits", "vxtcdata", "raw vbi",   "436m vbi",
    "436m vanc",   "emb vanc",      "cc a53",        "rp186",       "clip vxtcdata",
    "essence vxtcdata", "wrapper vbi", "wrapper vanc", "emb vbi",   "a72 afd",
    "reserved",
};
// The two "unused" entries hold positions 13 and 14, which keeps "tc" at 15.
constexpr char const* kZiRozidTypeNames[] = {
    "unknown",        "mpeg video", "mpeg audio", "ac3",          "aac",      "pcm",
    "dv video",       "dv audio",   "rec601",     "hdcam",        "vbi",      "jpeg2000 video",
    "data",           "unused",     "unused",     "tc",           "dnxhd",    "prores video",
    "avc",            "alaw",       "436m vbi",   "436m anc",     "mpeg1 system", "display",
};

// N is deduced from the table, so the bound follows its length. A negative enumerator converted to
// uint32_t becomes a large value and also gets the outside text.
template <size_t N>
char const* nameIn(char const* const (&table)[N], uint32_t v, char const* outside = "unknown") {
  return v < N ? table[v] : outside;
}

}  // namespace

// A null or empty host makes a local movie. No connection exists yet, so reset has nothing remote
// to end here.
MovieImpl::MovieImpl(VxMovie* owner, VxMovieVersion version, char const* host)
    : namer("media.dir", nullptr, 50), version_(version), owner_(owner), magic_(kMagic),
      host_(host ? host : ""), remote_(host && *host) {
  unitsPerFrame = FixedPoint<16u>(1);
  reset(false);
}

// Clearing the magic word last makes isLive() false once the teardown is done.
MovieImpl::~MovieImpl() {
  reset(true);
  magic_ = 0;
}

// A running morph is ended before the close. The result of the close is dropped, so callers learn
// nothing of a failure.
void MovieImpl::closeObj(MediaObj* obj, MediaAgent agent) {
  if (!obj) return;
  if (obj->isMorphing()) obj->endMorph();
  (void)obj->close(nullptr, agent);
}

void MovieImpl::reset(bool destroyRemote) {
  // preserve() hands out a reference of its own, which releaseMedia drops again after the close.
  if (MediaObj* obj = mediaObj_.preserve()) {
    closeObj(obj, MediaAgent());
    releaseMedia(obj);
  }
  if (timeline_.get()) {
    closeObj(timeline_.get(), MediaAgent());
    timeline_ = nullptr;
  }
  changeState = 0;
  modified = false;
  timeScale = 0;
  unitsPerFrame = FixedPoint<16u>(1);
  firstFrame = 0;
  accessMode = vxAccessReadOnly;
  wrapMode = vxWrapPreserve;
  recordingBegun = false;
  trackParams.clear();
  longGop = false;
  propertyCaches.clear();
  propertyVersion = ~0ull;
  propertyListVersions.clear();
  resetLastError();
  // Swapping with an empty vector gives the memory back, which clear() would not do. Pointers into
  // the buffer are invalid from here on.
  std::vector<char>().swap(internalBuf_);
  trimmedAudio = false;
  maxRecordAge = 20;
  // The order matters: both requests travel over clnt_, so the movie goes first, then the client
  // it was made under, and the connection last. Nulling clnt_ makes a repeated reset skip this
  // block.
  if (destroyRemote && remote_ && clnt_) {
    // Straight to the stubs: the server ends what it holds for us; the
    // replies do not matter.
    if (remoteHandle_) {
      vxMovieDestroy_data d = {clientId_, remoteHandle_};
      (void)vxmoviedestroy_1(&d, clnt_);
    }
    if (clientId_) {
      clientDestroy_data d = {clientId_};
      (void)vxmovieclientdestroy_1(&d, clnt_);
    }
    clnt_destroy(clnt_);
    clnt_ = nullptr;
  }
}

void MovieImpl::setTimeline(Timeline::TlMediaObj* timeline) { timeline_ = timeline; }

void MovieImpl::releaseMedia(MediaObj* obj) {
  if (!obj) return;
  // The writer flag belongs to the movie, not to obj, and serves for one release: it is cleared
  // below, so the next release takes the plain form.
  if (mediaIsWriter)
    obj->release(MediaAgent(), true);
  else
    obj->release();
  mediaIsWriter = false;
}

MediaObj* MovieImpl::getNativeObj() {
  if (timeline_.get()) {
    // The reference is added for the caller, who must release it, as updateMovieRate() does.
    timeline_->preserve();
    return timeline_.get();
  }
  return mediaObj_.preserve();
}

void MovieImpl::updateMovieRate() {
  MediaObj* obj = getNativeObj();
  if (!obj) return;
  updateMovieRate(*obj);
  obj->release();
}

void MovieImpl::updateMovieRate(MediaObj const& obj) {
  timeScale = obj.getDesc().timeScale;
  FixedPoint<16u> const rate = obj.getRealVideoRate();
  // A rate of zero would divide by zero, so the previous units per frame stay. For example, a time
  // scale of 600 at a rate of 25 gives 24 units per frame.
  if (rate != FixedPoint<16u>(0)) unitsPerFrame = timeScale / rate;
}

// Depends on a preceding updateMovieRate; with the initial value of 1, units count directly as
// frames. With 24 units per frame, a first frame of 10 and a select-in of 55, 55 / 24 is about
// 2.29, rounds to 2 and gives frame 12.
int MovieImpl::selectedFrame(MediaMovieDesc const& desc, bool out) const {
  int frame = static_cast<int>(firstFrame);
  // Zero units per frame cannot be divided by, so the answer falls back to the first frame.
  if (unitsPerFrame == FixedPoint<16u>()) return frame;
  unsigned long long const units = out ? desc.getSelectOut() : desc.getSelectIn();
  return frame + static_cast<int>((FixedPoint<16u>(units) / unitsPerFrame).round().int64Value());
}

void MovieImpl::resetLastError() {
  lastErrorCode_ = vxMovieErrOk;
  lastErrorText_.resetString();
}

void MovieImpl::_setErrorCode(VxMovieErr code) {
  lastErrorCode_ = code;
  // This is a latch: storing a later code, even success, does not clear it.
  if (remote_ && code == vxMovieErrInvalidHandle) invalidHandle_ = true;
}

VxMovieErr MovieImpl::setLastError(VxMovieErr code) {
  _setErrorCode(code);
  // Every successful read ends here: the table text is copied, not
  // formatted.
  char const* const name = VxMovieOpSubsystem::getErrorName(code);
  if (name && *name) {
    // cat appends, so the previous text has to be emptied first.
    lastErrorText_.resetString();
    lastErrorText_.cat(name);
  } else {
    lastErrorText_.reformat("%s", name);
  }
  logError(code, lastErrorText_.get());
  return code;
}

VxMovieErr MovieImpl::setLastError(VxMovieErr code, char const* function, char const* file, unsigned line) {
  _setErrorCode(code);
  lastErrorText_.reformat("%s: (%s[%s", VxMovieOpSubsystem::getErrorName(code), shortFunctionName(function),
                          shortFileName(file));
  if (mediaApiDbg.on(mediaApiDbgValidate))
    lastErrorText_.cat("])");
  else
    lastErrorText_.format(":%u])", line);
  logError(code, lastErrorText_.get());
  return code;
}

VxMovieErr MovieImpl::setLastError(VxMovieErr code, char const* function, char const* file, unsigned line,
                                   char const* format, ...) {
  // The message is built in its own buffer before lastErrorText_ is rewritten, so an argument may
  // point into the current error text. A null format leaves the message empty.
  FormatStr message;
  va_list args;
  va_start(args, format);
  if (format) message.vformat(format, args);
  va_end(args);
  return setLastErrorText(code, function, file, line, message.get());
}

VxMovieErr MovieImpl::setLastError(OpResult const& result, char const* function, char const* file,
                                   unsigned line, bool quiet) {
  VxMovieErr const code = mapErrorCode(result);
  OpResult::Note const* note = result.getNote();
  // Without a note there is no message to show, so the text carries the caller's location instead.
  if (!note) return setLastError(code, function, file, line);
  if (!quiet) note->deliver(false);
  OpCodeLocation const& at = note->getLocation();
  // The string is owned here and freed on return; setLastErrorText has formatted it into the
  // stored text by then.
  AutoPtr<char> const bare = note->toBareString();
  // The place recorded in the note is preferred to the caller's, which only reports the result.
  if (at)
    return setLastErrorText(code, at.getFunction(), at.getFile(), at.getLine(), bare.get());
  return setLastErrorText(code, function, file, line, bare.get());
}

VxMovieErr MovieImpl::setLastErrorText(VxMovieErr code, char const* function, char const* file, unsigned line,
                                       char const* message) {
  _setErrorCode(code);
  lastErrorText_.reformat("%s: %s", VxMovieOpSubsystem::getErrorName(code), message ? message : "");
  // The same test as in logError, made early so that the longer line is not built when nothing
  // would be printed. The location goes into the log line only, and the stored text stays without
  // it.
  if (mediaApiDbg.on(mediaApiDbgCalls) || (mediaApiDbg.on(mediaApiDbgErrors) && code != 0 && code != 6)) {
    FormatStr logLine;
    logLine.format("%s (%s[%s", lastErrorText_.get(), shortFunctionName(function), shortFileName(file));
    if (mediaApiDbg.on(mediaApiDbgValidate))
      logLine.cat("])");
    else
      logLine.format(":%u])", line);
    logError(code, logLine.get());
  }
  return code;
}

void MovieImpl::logError(VxMovieErr code, char const* text) const {
  // Under "errors" alone, codes 0 and 6 stay silent; "api calls" prints them too.
  if (!mediaApiDbg.on(mediaApiDbgCalls) && !(mediaApiDbg.on(mediaApiDbgErrors) && code != 0 && code != 6))
    return;
  // The text may hold '%' from a note: it is never used as a format.
  FormatStr line;
  appendPrefix(line);
  line.cat("-- ");
  line.cat(text);
  line.cat("\n");
  messageText(MsgInfo, line.get());
}

void MovieImpl::appendPrefix(FormatStr& line) const {
  // Task ids and object addresses differ from run to run, so "validate" output carries neither.
  if (mediaApiDbg.on(mediaApiDbgValidate)) return;
  line.format("[task=%x", static_cast<unsigned>(taskGetId()));
  if (owner_)
    line.format(" this=%x] ", static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner_)));
  else
    line.cat("] ");
}

// Tests no debug switch, unlike logFunc, so a caller that wants the line to be conditional must
// check first.
void MovieImpl::logMsg(char const* format, ...) const {
  FormatStr line;
  appendPrefix(line);
  va_list args;
  va_start(args, format);
  if (format) line.vformat(format, args);
  va_end(args);
  line.cat("\n");
  messageText(MsgInfo, line.get());
}

void MovieImpl::logFunc(char const* function, char const* format, ...) const {
  // Leaving before any formatting keeps a disabled call log cheap, though the caller has still
  // evaluated the arguments.
  if (!mediaApiDbg.on(mediaApiDbgCalls)) return;
  FormatStr line;
  appendPrefix(line);
  line.format("%s(", shortFunctionName(function));
  va_list args;
  va_start(args, format);
  if (format) line.vformat(format, args);
  va_end(args);
  line.cat(")\n");
  messageText(MsgInfo, line.get());
}

// The result points into the argument, or to a literal for null, so nothing is allocated and it
// lives as long as the argument does.
char const* MovieImpl::shortFunctionName(char const* function) {
  if (!function) return "";
  char const* colon = std::strrchr(function, ':');
  return colon ? colon + 1 : function;
}

char const* MovieImpl::shortFileName(char const* file) {
  if (!file) return "";
  char const* slash = std::strrchr(file, '/');
  // Backslashes count only when the path has no '/' at all: "a/b\c.cc" gives "b\c.cc".
  if (!slash) slash = std::strrchr(file, '\\');
  return slash ? slash + 1 : file;
}

char const* MovieImpl::accessModeName(uint32_t v) { return nameIn(kAccessModeNames, v, "i"); }
char const* MovieImpl::wrapModeName(uint32_t v) { return nameIn(kWrapModeNames, v); }
char const* MovieImpl::dirtyModeName(uint32_t v) { return nameIn(kDirtyModeNames, v); }
char const* MovieImpl::frameRateName(uint32_t v) { return nameIn(kFrameRateNames, v); }
char const* MovieImpl::ziRozidTypeName(uint32_t v) { return nameIn(kZiRozidTypeNames, v); }
char const* MovieImpl::vxFrameStructName(uint32_t v) { return nameIn(kFrameStructNames, v); }
char const* MovieImpl::vxSequenceCodingTypeName(uint32_t v) { return nameIn(kSequenceCodingNames, v); }
char const* MovieImpl::vxVideoSampleRatioName(uint32_t v) { return nameIn(kSampleRatioNames, v); }
char const* MovieImpl::vxVideoAspectRatioName(uint32_t v) { return nameIn(kAspectRatioNames, v); }
char const* MovieImpl::vxAudioFormatName(uint32_t v) { return nameIn(kAudioFormatNames, v); }
char const* MovieImpl::vxSampleCodingTypeName(uint32_t v) { return nameIn(kSampleCodingNames, v); }

char const* MovieImpl::dataTypeName(uint32_t v) {
  // The second reserved value lies outside the dense table.
  if (v == ziRozidClipDataReserved2) return "reserved";
  return nameIn(kClipDataTypeNames, v);
}

MediaFileType MovieImpl::getMediaFileType(ZiRozidFileType t) {
  // Switching on the plain number lets values outside the enumerators reach the default too.
  switch (static_cast<uint32_t>(t)) {
    case 2: return static_cast<MediaFileType>(2);
    case 3: return static_cast<MediaFileType>(3);
    default: return static_cast<MediaFileType>(0);
  }
}
