// The implementation object behind a public movie: the open media object
// and its change state, the last error with its four ways of being set, the
// call log, the names of the public enumerations that the call log shows,
// and, for a movie of a remote host, the connection and the one path every
// remote request takes.
#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/fixedpoint.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/opresult.h"
#include "media/medianamer.h"
#include "media/mediapersist.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediatypes.h"
#include "vxmovietypes.h"

class VxMovie;
class UserDataSet;
class UserDataValue;
class MediaMovieDesc;
namespace Timeline {
class TlMediaObj;
}
struct opaqueAndErrCode_out;
struct stringAndErrCode_out;

class MovieImpl {
public:
  // owner: the public movie this implements; null for the temporary
  // objects of static remote operations.
  explicit MovieImpl(VxMovie* owner = nullptr, VxMovieVersion version = 0, char const* host = nullptr);
  MovieImpl(MovieImpl const&) = delete;
  MovieImpl& operator=(MovieImpl const&) = delete;
  virtual ~MovieImpl();

  VxMovie* getOwner() const { return owner_; }
  VxMovieVersion getVersion() const { return version_; }
  bool isRemote() const { return remote_; }
  char const* getHost() const { return host_.c_str(); }
  // Whether this object carries the word of a live movie implementation.
  bool isLive() const { return magic_ == kMagic; }

  // Ends the media object and the timeline, and sets every field back to
  // its first value; with destroyRemote the server's movie and client are
  // ended too and the connection is closed.
  void reset(bool destroyRemote);

  // ---- Remote calls ----

  // One remote request: call sends it on the connection and answers the
  // decoded reply, or null. On success resultSize bytes of the reply are
  // copied to result (when not null) and 0 is returned; on failure the
  // code, with the reason as the last error text (the code is left to the
  // caller). retries < 0 takes mediaApiRpcRetries.
  VxMovieErr rpcCall(std::function<void*(CLIENT*)> const& call, void* result, size_t resultSize, int retries,
                     bool logRetries);
  template <class A, class R>
  VxMovieErr rpcCall(R* (*proc)(A*, CLIENT*), A* argument, R* result, int retries = -1, bool logRetries = true) {
    return rpcCall([proc, argument](CLIENT* c) -> void* { return proc(argument, c); }, result, sizeof(R),
                   retries, logRetries);
  }
  // The same after storing the failure as the last error.
  template <class A, class R>
  VxMovieErr remoteCall(R* (*proc)(A*, CLIENT*), A* argument, R* result, char const* function, unsigned line) {
    VxMovieErr const code = rpcCall(proc, argument, result);
    if (code) storeRpcFailure(code, function, line);
    return code;
  }
  // The last error of a failed remote call: its code with the call's text.
  VxMovieErr storeRpcFailure(VxMovieErr code, char const* function, unsigned line);
  // Makes the server's movie; 0 at once for a local movie.
  VxMovieErr createRemoteObject();
  VxMovieErr initializeRemoteHost();
  unsigned getClientId() const { return clientId_; }
  unsigned getRemoteHandle() const { return remoteHandle_; }
  bool hasConnection() const { return clnt_ != nullptr; }

  // Variable-size results of a reply: into the caller's buffer (3 for a
  // null buffer or size, 5 with the size needed when it is too small), or
  // into the internal buffer (false without data). The reply's storage is
  // freed in every case.
  static VxMovieErr copyRpcToExternalBuf(opaqueAndErrCode_out& reply, char* buffer, int* size);
  static VxMovieErr copyRpcToExternalBuf(stringAndErrCode_out& reply, char* buffer, int* size);
  bool copyRpcToInternalBuf(opaqueAndErrCode_out& reply);
  bool copyRpcToInternalBuf(stringAndErrCode_out& reply);
  std::vector<char> const& getInternalBuf() const { return internalBuf_; }

  // ---- The open movie ----

  // A new reference on the timeline when there is one, else on the media
  // object; null when nothing is open.
  MediaObj* getNativeObj();
  MediaObj::Persist& mediaObj() { return mediaObj_; }
  Timeline::TlMediaObj* getTimeline() const { return timeline_.get(); }
  // The timeline that structural edits go to (null: none); takes a
  // reference of its own.
  void setTimeline(Timeline::TlMediaObj* timeline);
  // Sets the time scale and units per frame from the native object.
  void updateMovieRate();
  // The same from obj, the native object the caller already holds (a frame
  // read takes no second reference for it).
  void updateMovieRate(MediaObj const& obj);
  // The first frame plus the description's select-in (or select-out)
  // point in frames, by the units per frame last set.
  int selectedFrame(MediaMovieDesc const& desc, bool out) const;
  // Ends a media object's morph and closes its files for the agent.
  static void closeObj(MediaObj* obj, MediaAgent agent);
  // Drops a reference on the media object, ending its writer when this
  // movie opened it as one.
  void releaseMedia(MediaObj* obj);

  // Fields the movie's operations keep up to date.
  unsigned changeState = 0;   // 0 nothing, 1 flush, 2 save, 3 recording
  bool modified = false;
  DefaultMediaNamer namer;
  unsigned timeScale = 0;
  FixedPoint<16u> unitsPerFrame;
  unsigned firstFrame = 0;
  VxAccessMode accessMode = vxAccessReadOnly;
  VxWrapMode wrapMode = vxWrapPreserve;
  bool recordingBegun = false;
  std::vector<MediaClipParam> trackParams;
  bool longGop = false;
  // Property caches of the movie and of each track, and the versions they
  // were taken at.
  std::vector<std::vector<AutoPtr<UserDataValue>>> propertyCaches;
  unsigned long long propertyVersion = ~0ull;
  std::vector<unsigned long long> propertyListVersions;
  bool wasGrowing = false;
  // The media object was opened as a writer by this movie: letting it go
  // also ends the writer's hold on the cache.
  bool mediaIsWriter = false;
  bool trimmedAudio = false;
  unsigned maxRecordAge = 20;

  // ---- Frame reads, properties, frame data and identity ----

  // The buffer that the pointer forms of the reads answer with; valid
  // until the next call that fills it.
  std::vector<char>& internalBuf() { return internalBuf_; }
  // Brings every cached property list up to date with obj: list 0 holds
  // copies of the movie's string-keyed values, list i + 1 those of track i.
  void updateUserData(MediaObj const* obj);
  void updateUserDataList(MediaObj const* obj, UserDataSet const* set, unsigned index);
  void resetUdvList(unsigned index);

  // The last error: code 0 and an empty text after construction and reset.
  VxMovieErr getLastErrorCode() const { return lastErrorCode_; }
  // Valid until the next call that sets the last error.
  char const* getLastErrorText() const { return lastErrorText_.get(); }
  void resetLastError();
  // Replaces the text alone (a text the server gave).
  void setLastErrorTextOnly(char const* text) { lastErrorText_.reformat("%s", text ? text : ""); }

  // 1: the table text of the code.
  VxMovieErr setLastError(VxMovieErr code);
  // 2: "<text>: (<function>[<file>:<line>])"; the line is left out under
  // "validate".
  VxMovieErr setLastError(VxMovieErr code, char const* function, char const* file, unsigned line);
  // 3: "<text>: <message>"; the log line adds the location.
  VxMovieErr setLastError(VxMovieErr code, char const* function, char const* file, unsigned line,
                          char const* format, ...) VX_PRINTF(6, 7);
  // 4: the code of the result; its note (delivered first unless quiet) gives
  // the message, and its own location when it has one.
  VxMovieErr setLastError(OpResult const& result, char const* function, char const* file, unsigned line,
                          bool quiet);

  // One line of the call log: "[task=<id> this=<owner>] " (left out under
  // "validate"), the formatted text and a newline.
  void logMsg(char const* format, ...) const VX_PRINTF(2, 3);
  // Under "api calls": the prefix, "<function>(", the formatted arguments
  // and ")". A null format stands for a call without arguments.
  void logFunc(char const* function, char const* format, ...) const VX_PRINTF(3, 4);

  // The part of a qualified function name after its last ':'.
  static char const* shortFunctionName(char const* function);
  // The part of a source path after its last '/', else after its last '\'.
  static char const* shortFileName(char const* file);

  // Names of the public enumeration values for the call log; "unknown" for
  // a value without one ("i" for an access mode).
  static char const* accessModeName(uint32_t v);
  static char const* wrapModeName(uint32_t v);
  static char const* dirtyModeName(uint32_t v);
  static char const* dataTypeName(uint32_t v);
  static char const* frameRateName(uint32_t v);
  static char const* ziRozidTypeName(uint32_t v);
  static char const* vxFrameStructName(uint32_t v);
  static char const* vxSequenceCodingTypeName(uint32_t v);
  static char const* vxVideoSampleRatioName(uint32_t v);
  static char const* vxVideoAspectRatioName(uint32_t v);
  static char const* vxAudioFormatName(uint32_t v);
  static char const* vxSampleCodingTypeName(uint32_t v);

  // The internal file type a new movie file is created with: QuickTime and
  // MXF pass; every other value gives 0, letting the writer choose by the
  // file name's suffix.
  static MediaFileType getMediaFileType(ZiRozidFileType t);

protected:
  // Stores the code; remote movies latch their invalid-handle state here.
  virtual void _setErrorCode(VxMovieErr code);

private:
  static uint32_t const kMagic = 0x564D4F56u;

  // Writes "-- <line>" when "api calls" is on, or "errors" is on and the
  // code is neither 0 nor 6.
  void logError(VxMovieErr code, char const* line) const;
  // Appends the "[task=... this=...] " prefix unless "validate" is on.
  void appendPrefix(FormatStr& line) const;
  // Operation 3 with the message taken literally.
  VxMovieErr setLastErrorText(VxMovieErr code, char const* function, char const* file, unsigned line,
                              char const* message);

  // Sets the text of a failed remote call, taken literally.
  void setRpcText(char const* format, char const* text);

  VxMovieVersion version_;
  VxMovie* owner_;
  MediaObj::Persist mediaObj_;
  AutoRefPtr<Timeline::TlMediaObj> timeline_;
  VxMovieErr lastErrorCode_ = vxMovieErrOk;
  FormatStr lastErrorText_{128};
  std::vector<char> internalBuf_;
  uint32_t magic_ = 0;
  std::string host_;
  bool remote_ = false;
  CLIENT* clnt_ = nullptr;
  unsigned clientId_ = 0;
  unsigned remoteHandle_ = 0;
  bool timedOut_ = false;
  bool fatal_ = false;
  bool invalidHandle_ = false;
};
