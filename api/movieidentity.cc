// Identity and timing of a movie: its UMID and source UMID, a new or proxy
// UMID, the first frame's number, the start timecode, the default in and
// out points, cutting the movie down to a sub-clip, and the software that
// created it.
#include <cstring>
#include <string>

#include "api/moviecall.h"
#include "api/vxmedia.h"
#include "api/vxmovieerror.h"
#include "api/zirozidpropertylistimpl.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediatimecode.h"
#include "timeline/tlmediaobj.h"
#include "vxmovie.h"

namespace {

using Fixed = FixedPoint<16u>;

// Wording for the log and the last error's text; nothing is decided by it.
char const* dropName(bool drop) { return drop ? "drop frame" : "non drop frame"; }

// Refuses a change to a movie whose description is read-only.
bool writableOr(MovieImpl* impl, MediaObj const* obj, VxMovieErr& code, char const* fn) {
  // code is written only on refusal, so the callers start it at Ok and return it only when this
  // gives false.
  if (obj->getDesc().writable) return true;
  code = impl->setLastError(vxMovieErrBadState, fn, __FILE__, __LINE__, "can't write");
  return false;
}

// The movie's length in frames: the description counts time-scale units.
unsigned long long lengthInFrames(MovieImpl const* impl, MediaObj const* obj) {
  // With 250 units and 10 units per frame this gives 25 frames. A unitsPerFrame of 0 or 1 returns
  // the units as they are, which also avoids dividing by zero. Both callers run updateMovieRate
  // beforehand.
  unsigned long long const units = obj->getDesc().getLength();
  if (impl->unitsPerFrame == Fixed() || impl->unitsPerFrame == Fixed(1)) return units;
  return static_cast<unsigned long long>((Fixed(units) / impl->unitsPerFrame).round().int64Value());
}

// A UMID answer of the server: the text in the internal buffer on 0, else
// null with its code stored.
char const* remoteUmid(MovieImpl* impl, stringAndErrCode_out* (*proc)(getUmid_data*, CLIENT*), char const* fn) {
  // The size is 0 because the text goes to the movie's internal buffer and not to one of the
  // caller's.
  getUmid_data args = {impl->getClientId(), impl->getRemoteHandle(), 0};
  stringAndErrCode_out reply;
  // XDR decoding allocates for null pointers only, so the reply's string pointer must be null
  // before the call.
  std::memset(&reply, 0, sizeof reply);
  if (impl->remoteCall(proc, &args, &reply, fn, __LINE__)) return nullptr;
  VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
  if (code) {
    // The reply may own decoded memory, which is released before the error is stored and null
    // returned.
    xdr_free(movieXdr(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(&reply));
    impl->setLastError(code);
    return nullptr;
  }
  if (!impl->copyRpcToInternalBuf(reply)) {
    impl->setLastError(vxMovieErrUnknown);
    return nullptr;
  }
  impl->setLastError(vxMovieErrOk, fn, __FILE__, __LINE__, "%s", impl->getInternalBuf().data());
  // The text belongs to the movie's internal buffer: the caller must not free it, and it lasts
  // only until that buffer is used again.
  return impl->getInternalBuf().data();
}

// The buffer form of both UMID getters, after the text was fetched.
VxMovieErr copyUmid(MovieImpl* impl, char const* text, char* buffer, int bufferSize, int* umidSize, char const* fn) {
  // The length includes the terminating zero, so a UMID text of 64 characters needs 65 bytes.
  int const length = static_cast<int>(std::strlen(text)) + 1;
  // Set before the size is tested, so a caller whose buffer was too small learns how much to
  // provide.
  if (umidSize) *umidSize = length;
  // Testing the size before the pointer allows a size query: a null buffer with size 0 gets the
  // too-small code and the length in umidSize. A null buffer with a large enough size is an
  // invalid argument.
  if (length > bufferSize) return impl->setLastError(vxMovieErrBufferTooSmall);
  if (!buffer) return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "buffer");
  std::memcpy(buffer, text, static_cast<size_t>(length));
  return impl->setLastError(vxMovieErrOk, fn, __FILE__, __LINE__, "%s", text);
}

// The remote buffer form: the server is asked with the caller's size.
VxMovieErr remoteUmidInto(MovieImpl* impl, stringAndErrCode_out* (*proc)(getUmid_data*, CLIENT*), char* buffer,
                          int bufferSize, int* umidSize, char const* fn) {
  getUmid_data args = {impl->getClientId(), impl->getRemoteHandle(), bufferSize};
  stringAndErrCode_out reply;
  std::memset(&reply, 0, sizeof reply);
  if (VxMovieErr const failed = impl->remoteCall(proc, &args, &reply, fn, __LINE__)) return failed;
  VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
  // The needed size is taken from the reply only for this code, the one for which the server
  // supplies it.
  if (code == vxMovieErrBufferTooSmall && umidSize) *umidSize = reply.stringAndErrCode_out_u.needed;
  // The text is copied out because xdr_free below releases the string it came from. A null string
  // in a successful reply becomes an empty text.
  std::string text;
  if (code == 0 && reply.stringAndErrCode_out_u.str) text = reply.stringAndErrCode_out_u.str;
  xdr_free(movieXdr(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(&reply));
  if (code) return impl->setLastError(code);
  // copyUmid tests the size again on this side, so what is written stays within bufferSize
  // whatever the server sent.
  return copyUmid(impl, text.c_str(), buffer, bufferSize, umidSize, fn);
}

// The server's plain code for a request that carries only the handle.
VxMovieErr remoteCode(MovieImpl* impl, unsigned* (*proc)(handle_data*, CLIENT*), char const* fn) {
  // Enough for requests such as generateUmid, where the handle says everything the server needs.
  handle_data args = {impl->getClientId(), impl->getRemoteHandle()};
  return movieRemoteCode(impl, proc, args, fn);
}

// The value is sent unchecked; for a remote movie the range tests are left to the server.
VxMovieErr remoteSetInt(MovieImpl* impl, unsigned* (*proc)(setInt_data*, CLIENT*), int value, char const* fn) {
  setInt_data args = {impl->getClientId(), impl->getRemoteHandle(), value};
  return movieRemoteCode(impl, proc, args, fn);
}

VxMovieErr remoteGetInt(MovieImpl* impl, intAndErrCode_out* (*proc)(handle_data*, CLIENT*), int& value,
                        char const* fn) {
  // Cleared first, so a failed call or an error code from the server leaves the caller with 0.
  value = 0;
  handle_data args = {impl->getClientId(), impl->getRemoteHandle()};
  intAndErrCode_out reply;
  std::memset(&reply, 0, sizeof reply);
  if (VxMovieErr const failed = impl->remoteCall(proc, &args, &reply, fn, __LINE__)) return failed;
  if (reply.errCode == 0) value = reply.intAndErrCode_out_u.value;
  return impl->setLastError(static_cast<VxMovieErr>(reply.errCode));
}

}  // namespace

// ---- UMIDs ----

char const* VxMovie::getUmid() const {
  // The local text comes straight from the media object, while the remote text sits in the
  // internal buffer. In both cases it belongs to the movie's side, and null means the last error
  // holds the reason.
  impl_->logFunc("getUmid", nullptr);
  if (impl_->isRemote()) return remoteUmid(impl_, &vxmoviegetumid_1, __func__);
  MovieNativeRef native(impl_);
  if (!native) {
    impl_->setLastError(vxMovieErrBadState);
    return nullptr;
  }
  char const* umid = native->getUmid();
  if (!umid) {
    impl_->setLastError(vxMovieErrUnknown);
    return nullptr;
  }
  // Called with the Ok code, the macro records success and keeps the UMID as the last error's
  // text.
  VX_MOVIE_FAIL(impl_, vxMovieErrOk, "%s", umid);
  return umid;
}

// The remote case goes straight to the server with the caller's size. The local case fetches the
// text through the pointer form above and then copies it.
VxMovieErr VxMovie::getUmid(char* buffer, int bufferSize, int* umidSize) const {
  impl_->logFunc("getUmid", nullptr);
  if (impl_->isRemote()) return remoteUmidInto(impl_, &vxmoviegetumid_1, buffer, bufferSize, umidSize, __func__);
  char const* umid = getUmid();
  // The pointer form can only return null, so the reason is read back from the last error it
  // stored.
  if (!umid) return impl_->getLastErrorCode();
  return copyUmid(impl_, umid, buffer, bufferSize, umidSize, __func__);
}

char const* VxMovie::getSourceUmid() const {
  impl_->logFunc("getSourceUmid", nullptr);
  if (impl_->isRemote()) return remoteUmid(impl_, &vxmoviegetsourceumid_1, __func__);
  MovieNativeRef native(impl_);
  if (!native) {
    impl_->setLastError(vxMovieErrBadState);
    return nullptr;
  }
  OpResult result;
  char const* umid = native->getSourceUmid(result);
  if (!umid) {
    // A failed result supplies its own code. Null together with a good result leaves nothing to
    // map, so the unknown error is stored.
    if (!result)
      impl_->setLastError(result, __func__, __FILE__, __LINE__, true);
    else
      impl_->setLastError(vxMovieErrUnknown);
    return nullptr;
  }
  VX_MOVIE_FAIL(impl_, vxMovieErrOk, "%s", umid);
  return umid;
}

VxMovieErr VxMovie::getSourceUmid(char* buffer, int bufferSize, int* umidSize) const {
  impl_->logFunc("getSourceUmid", nullptr);
  // Unlike in getUmid, a null buffer is refused at once, so asking for the size needs a buffer
  // pointer here, even if bufferSize is 0.
  if (!buffer) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "buffer");
  if (impl_->isRemote())
    return remoteUmidInto(impl_, &vxmoviegetsourceumid_1, buffer, bufferSize, umidSize, __func__);
  char const* umid = getSourceUmid();
  if (!umid) return impl_->getLastErrorCode();
  return copyUmid(impl_, umid, buffer, bufferSize, umidSize, __func__);
}

// The order matters: the movie must be writable before a new UMID is made, and it is marked
// changed only once that succeeded.
VxMovieErr VxMovie::generateUmid() {
  impl_->logFunc("generateUmid", nullptr);
  if (impl_->isRemote()) return remoteCode(impl_, &vxmoviegenerateumid_1, __func__);
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  VxMovieErr code = vxMovieErrOk;
  if (!writableOr(impl_, native.get(), code, __func__)) return code;
  OpResult const r = native->generateUmid();
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  movieMarkChanged(impl_);
  return impl_->setLastError(vxMovieErrOk);
}

// Gives this movie a proxy UMID derived from sourceMovie. The source is only read; this movie is
// the one marked changed.
VxMovieErr VxMovie::setProxyUmid(VxMovie& sourceMovie) const {
  impl_->logFunc("setProxyUmid", nullptr);
  MovieImpl* source = sourceMovie.getImpl();
  if (impl_->isRemote()) {
    // The server knows the source by its remote handle only, so a remote movie cannot take a local
    // one as its source.
    if (!source->isRemote()) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "sourceMovie is not remote");
    setProxyUmid_data args = {impl_->getClientId(), impl_->getRemoteHandle(), source->getRemoteHandle()};
    return movieRemoteCode(impl_, &vxmoviesetproxyumid_1, args, __func__);
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  MovieNativeRef other(source);
  // A source without a native media object is reported as a bad argument, while the same lack in
  // this movie, tested above, is a bad state.
  if (!other) return impl_->setLastError(vxMovieErrInvalidArgument);
  // The source must already have a UMID, and the test comes before this movie is touched.
  if (!other->getUmid()) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "no umid on source");
  OpResult const r = native->setProxyUmid(*other.get());
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  movieMarkChanged(impl_);
  return impl_->setLastError(vxMovieErrOk);
}

// ---- First frame ----

VxMovieErr VxMovie::setFirstFrame(int firstFrame) {
  impl_->logFunc("setFirstFrame", "%d", firstFrame);
  if (impl_->isRemote()) return remoteSetInt(impl_, &vxmoviesetfirstframe_1, firstFrame, __func__);
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  VxMovieErr code = vxMovieErrOk;
  if (!writableOr(impl_, native.get(), code, __func__)) return code;
  // The property is set first, and the copy in impl_ follows only when the media object accepted
  // it, so the two do not drift apart on failure.
  OpResult const r = native->setProperty(MediaProperty(MediaPropertyEnum::propFirstFrame, firstFrame));
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  // The default in and out points are counted from this copy, so it has to follow the property.
  impl_->firstFrame = static_cast<unsigned>(firstFrame);
  movieMarkChanged(impl_);
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::getFirstFrame(int& firstFrame) const {
  impl_->logFunc("getFirstFrame", nullptr);
  if (impl_->isRemote()) return remoteGetInt(impl_, &vxmoviegetfirstframe_1, firstFrame, __func__);
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  // Reads the property itself and not the copy in impl_ that setFirstFrame keeps.
  firstFrame = getPropValue(native->getProperties(), MediaPropertyEnum::propFirstFrame);
  return VX_MOVIE_FAIL(impl_, vxMovieErrOk, "%d", firstFrame);
}

// ---- Sub-clip ----

VxMovieErr VxMovie::subClip(int frameNum, int numFrames) {
  impl_->logFunc("subClip", "%d,%d", frameNum, numFrames);
  if (impl_->isRemote()) {
    subClip_data args = {impl_->getClientId(), impl_->getRemoteHandle(), frameNum, numFrames};
    return movieRemoteCode(impl_, &vxmoviesubclip_1, args, __func__);
  }
  // A state of 2, as left by an earlier sub-clip or filter, still allows further edits; a higher
  // one does not.
  if (impl_->changeState > 2) return impl_->setLastError(vxMovieErrBadState);
  if (!impl_->getTimeline()) {
    // preserve() hands over a reference that is already counted, and PreReferenced makes the
    // pointer adopt it without counting it again.
    AutoRefPtr<MediaObj> media(impl_->mediaObj().preserve(), PreReferenced());
    if (!media.get()) return impl_->setLastError(vxMovieErrBadState);
    // A movie opened for creating or truncating gets a new virtual timeline. With any other access
    // mode the existing media is wrapped, so the timeline starts from its content.
    if (impl_->accessMode == vxAccessCreate || impl_->accessMode == vxAccessTruncate) {
      Timeline::TlMediaObj* fresh = new Timeline::TlMediaObj(Timeline::VirtualMode);
      impl_->setTimeline(fresh);
      // Gives up the reference held since new, after setTimeline has received the object; in the
      // other order the timeline could be gone before it was handed over.
      fresh->release();
    } else {
      AutoRefPtr<MediaObj> wrapped = Timeline::TlMediaObj::wrap(media);
      if (!wrapped.get()) return impl_->setLastError(vxMovieErrUnknown);
      impl_->setTimeline(static_cast<Timeline::TlMediaObj*>(wrapped.get()));
    }
  }
  Timeline::TlMediaObj* timeline = impl_->getTimeline();
  if (!timeline) return impl_->setLastError(vxMovieErrUnknown);
  int first = 0;
  // A nonzero code means the first frame could not be read, and frames are then counted from 0.
  // The error stored by that attempt is replaced by this method's own outcome.
  if (getFirstFrame(first)) first = 0;
  Fixed const rate = timeline->getRealVideoRate();
  // The rate is the divisor below, so a timeline without one has to stop here.
  if (rate == Fixed()) return impl_->setLastError(vxMovieErrUnknown);
  // With first frame 100 and 25 frames per second, frameNum 150 starts at (150 - 100) / 25 = 2
  // seconds, and a numFrames of 50 lasts another 2 seconds.
  Fixed const start = Fixed(frameNum - first) / rate;
  Fixed const duration = Fixed(numFrames) / rate;
  // The duration is passed only when numFrames is positive, so a zero duration is never sent in
  // place of "no end given".
  OpResult const r = timeline->subClip(&start, numFrames > 0 ? &duration : nullptr);
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// ---- Start timecode ----

VxMovieErr VxMovie::setStartTimecode(int hour, int min, int sec, int frame, bool drop) {
  impl_->logFunc("setStartTimecode", "%02d:%02d:%02d:%02d %s", hour, min, sec, frame, dropName(drop));
  if (impl_->isRemote()) {
    setTimecode_data args = {impl_->getClientId(), impl_->getRemoteHandle(), hour, min, sec, frame,
                             drop ? TRUE : FALSE};
    return movieRemoteCode(impl_, &vxmoviesetstarttimecode_1, args, __func__);
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  VxMovieErr code = vxMovieErrOk;
  if (!writableOr(impl_, native.get(), code, __func__)) return code;
  // Starting from the current timecode keeps its rate, as only the time fields and the drop flag
  // are replaced below.
  MediaTimecode tc = native->getTimecode();
  // An invalid timecode has no rate worth keeping, so it is first set to zero at the movie's video
  // rate, which tc.hz() then supplies to the next call.
  if (!tc.isValid()) (void)tc.set(0, 0, 0, 0, native->getRealVideoRate(), false);
  (void)tc.set(static_cast<unsigned>(hour), static_cast<unsigned>(min), static_cast<unsigned>(sec),
               static_cast<unsigned>(frame), tc.hz(), drop);
  OpResult const r = native->setTimecode(tc);
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  movieMarkChanged(impl_);
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::getStartTimecode(int& hour, int& min, int& sec, int& frame, bool& drop) const {
  impl_->logFunc("getStartTimecode", nullptr);
  if (impl_->isRemote()) {
    // The outputs are cleared up front, so a failed remote call leaves 00:00:00:00 non drop and
    // not the caller's old values.
    hour = min = sec = frame = 0;
    drop = false;
    handle_data args = {impl_->getClientId(), impl_->getRemoteHandle()};
    timecode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed = impl_->remoteCall(&vxmoviegetstarttimecode_1, &args, &reply, __func__, __LINE__))
      return failed;
    // The fields count only with a code of 0; otherwise the cleared values stay and the code is
    // returned.
    if (reply.errCode == 0) {
      hour = reply.hours;
      min = reply.minutes;
      sec = reply.seconds;
      frame = reply.frames;
      drop = reply.dropFrame != 0;
    }
    return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  MediaTimecode const tc = native->getTimecode();
  hour = static_cast<int>(tc.hour());
  min = static_cast<int>(tc.minute());
  sec = static_cast<int>(tc.second());
  frame = static_cast<int>(tc.frame());
  drop = tc.isDropFrame();
  return VX_MOVIE_FAIL(impl_, vxMovieErrOk, "%02d:%02d:%02d:%02d %s", hour, min, sec, frame, dropName(drop));
}

// ---- Default in and out points ----

namespace {

// Hands a point to the description's selection, in time-scale units.
VxMovieErr setSelectPoint(MovieImpl* impl, int point, bool out, char const* fn) {
  // Names the offending argument in the last error, since one function serves both points.
  char const* what = out ? "defaultOut" : "defaultIn";
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  VxMovieErr code = vxMovieErrOk;
  if (!writableOr(impl, native.get(), code, fn)) return code;
  // Has to run before firstFrame and unitsPerFrame are read, as the range test and the conversion
  // below depend on both.
  impl->updateMovieRate();
  int const first = static_cast<int>(impl->firstFrame);
  if (point < first) return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "%s", what);
  // One past the last frame is allowed, which lets an out point mark the movie's end. With first
  // frame 100 and 250 frames, 100 to 350 are accepted and 351 is refused.
  unsigned long long const last =
      static_cast<unsigned long long>(static_cast<long long>(first)) + lengthInFrames(impl, native.get());
  if (static_cast<unsigned long long>(static_cast<long long>(point)) > last)
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "%s", what);
  // The selection counts from the start of the media, so the first frame is subtracted before
  // scaling. Point 150 with first frame 100 and 1001 units per frame gives 50 * 1001 = 50050.
  Fixed const units = (Fixed(point - first) * impl->unitsPerFrame).round();
  unsigned long long const value = static_cast<unsigned long long>(units.int64Value());
  MediaMovieDesc& desc = native->getDesc();
  // The in and out points are set independently; nothing here compares one with the other.
  OpResult const r = out ? desc.setSelectOut(value) : desc.setSelectIn(value);
  if (!r) return impl->setLastError(r, fn, __FILE__, __LINE__, false);
  movieMarkChanged(impl);
  return impl->setLastError(vxMovieErrOk);
}

// An out point that lands on the first frame is unset: it reads as the
// end of the movie.
VxMovieErr getSelectPoint(MovieImpl* impl, int& point, bool out) {
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  // Refreshes the first frame and units per frame used to turn the stored selection back into a
  // frame number.
  impl->updateMovieRate();
  point = impl->selectedFrame(native->getDesc(), out);
  // With first frame 100, 250 frames and no out point set, 100 is read and 350 returned, the same
  // value setSelectPoint accepts as its upper limit.
  if (out && point == static_cast<int>(impl->firstFrame))
    point += static_cast<int>(static_cast<uint32_t>(lengthInFrames(impl, native.get())));
  return impl->setLastError(vxMovieErrOk, out ? "getDefaultOut" : "getDefaultIn", __FILE__, __LINE__, "%d", point);
}

}  // namespace

// Takes a number in the movie's own counting, not an offset from its start; setSelectPoint checks
// the range and converts it.
VxMovieErr VxMovie::setDefaultIn(int defaultIn) {
  impl_->logFunc("setDefaultIn", "%d", defaultIn);
  if (impl_->isRemote()) return remoteSetInt(impl_, &vxmoviesetdefaultin_1, defaultIn, __func__);
  return setSelectPoint(impl_, defaultIn, false, __func__);
}

VxMovieErr VxMovie::setDefaultOut(int defaultOut) {
  impl_->logFunc("setDefaultOut", "%d", defaultOut);
  if (impl_->isRemote()) return remoteSetInt(impl_, &vxmoviesetdefaultout_1, defaultOut, __func__);
  return setSelectPoint(impl_, defaultOut, true, __func__);
}

// The remote case clears defaultIn before asking, whereas the local one leaves it alone when there
// is no media object.
VxMovieErr VxMovie::getDefaultIn(int& defaultIn) const {
  impl_->logFunc("getDefaultIn", nullptr);
  if (impl_->isRemote()) return remoteGetInt(impl_, &vxmoviegetdefaultin_1, defaultIn, __func__);
  return getSelectPoint(impl_, defaultIn, false);
}

// For a local movie without an out point this succeeds with the movie's end, so the result alone
// does not show whether one was set.
VxMovieErr VxMovie::getDefaultOut(int& defaultOut) const {
  impl_->logFunc("getDefaultOut", nullptr);
  if (impl_->isRemote()) return remoteGetInt(impl_, &vxmoviegetdefaultout_1, defaultOut, __func__);
  return getSelectPoint(impl_, defaultOut, true);
}

// ---- The creating software ----

VxSwVersion VxMovie::getVexmarCreateVersion() const {
  // A failure returns a default-made version, so a caller who must tell it from a real one has to
  // look at the last error.
  impl_->logFunc("getVexmarCreateVersion", nullptr);
  VxSwVersion v;
  if (impl_->isRemote()) {
    handle_data args = {impl_->getClientId(), impl_->getRemoteHandle()};
    // The reply is the version alone, with no error code beside it, so only a failure of the call
    // itself can be noticed.
    unsigned reply = 0;
    if (impl_->remoteCall(&vxmoviegetvexmarcreateversion_1, &args, &reply, __func__, __LINE__)) return VxSwVersion();
    // The tag picks the constructor that takes all four parts packed in one number, the form in
    // which the server sends them.
    v = VxSwVersion(reply, VxSwVersion::Scalar());
  } else {
    MovieNativeRef native(impl_);
    if (!native) {
      impl_->setLastError(vxMovieErrBadState);
      return VxSwVersion();
    }
    // The version is asked for only after the movie is known to come from this software; for
    // another movie it is a bad state.
    if (!native->isVexmarMovie()) {
      VX_MOVIE_FAIL(impl_, vxMovieErrBadState, "not an Vexmar movie");
      return VxSwVersion();
    }
    SwVersion const s = native->getMediaLayerVersion();
    v = VxSwVersion(s.getMajor(), s.getMinor(), s.getService(), s.getHotfix());
  }
  // The casts give the %d formats the int they expect, whatever type the parts have.
  VX_MOVIE_FAIL(impl_, vxMovieErrOk, "%d.%d.%d.%d", static_cast<int>(v.getMajor()), static_cast<int>(v.getMinor()),
                static_cast<int>(v.getService()), static_cast<int>(v.getHotfix()));
  return v;
}

bool VxMovie::isVexmarMovie() const {
  impl_->logFunc("isVexmarMovie", nullptr);
  // False is both an answer and the sign of a failure; the last error is Ok only when it is an
  // answer.
  bool yes = false;
  if (impl_->isRemote()) {
    handle_data args = {impl_->getClientId(), impl_->getRemoteHandle()};
    bool_t reply = FALSE;
    if (impl_->remoteCall(&vxmovieisvexmarmovie_1, &args, &reply, __func__, __LINE__)) return false;
    // The wire type is an integer, so any nonzero value counts as true.
    yes = reply != 0;
  } else {
    MovieNativeRef native(impl_);
    if (!native) {
      VX_MOVIE_FAIL(impl_, vxMovieErrBadState, "false");
      return false;
    }
    yes = native->isVexmarMovie();
  }
  VX_MOVIE_FAIL(impl_, vxMovieErrOk, "%s", yes ? "true" : "false");
  return yes;
}

// ---- C functions ----

namespace {

// For the C functions below, which must check pointers before a method can take them as
// references. m must not be null, because the error is stored in its movie.
VxMovieErr identityFail(VxMovie* m, char const* what, char const* fn) {
  return m->getImpl()->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "%s", what);
}

}  // namespace

extern "C" {

// bufferSize is capacity on entry and needed length on return. The capacity is passed by value, so
// writing the length through the same pointer does not disturb the size test.
VxMovieErr vxMovieGetUmid(VxMovieHandle movie, char* buffer, int* bufferSize) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!bufferSize) return identityFail(m, "bufferSize", __func__);
  return m->getUmid(buffer, *bufferSize, bufferSize);
}

// The same in and out use of bufferSize as in vxMovieGetUmid, but a null buffer is refused before
// any size is written.
VxMovieErr vxMovieGetSourceUmid(VxMovieHandle movie, char* buffer, int* bufferSize) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!bufferSize) return identityFail(m, "bufferSize", __func__);
  return m->getSourceUmid(buffer, *bufferSize, bufferSize);
}

VxMovieErr vxMovieGenerateUmid(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->generateUmid() : vxMovieErrInvalidHandle;
}

// A bad sourceMovie is an invalid argument recorded on movie; the invalid-handle code is kept for
// movie itself.
VxMovieErr vxMovieSetProxyUmid(VxMovieHandle movie, VxMovieHandle sourceMovie) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  VxMovie* source = VxMovie::castFrom(sourceMovie);
  if (!source) return identityFail(m, "sourceMovie", __func__);
  return m->setProxyUmid(*source);
}

VxMovieErr vxMovieSetFirstFrame(VxMovieHandle movie, int firstFrame) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setFirstFrame(firstFrame) : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieGetFirstFrame(VxMovieHandle movie, int* firstFrame) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!firstFrame) return identityFail(m, "firstFrame", __func__);
  return m->getFirstFrame(*firstFrame);
}

VxMovieErr vxMovieSubClip(VxMovieHandle movie, int frameNum, int numFrames) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->subClip(frameNum, numFrames) : vxMovieErrInvalidHandle;
}

// Only the low byte of drop counts: 1 means drop frame, while 0x100 reads as non drop.
VxMovieErr vxMovieSetStartTimecode(VxMovieHandle movie, int hour, int min, int sec, int frame, int drop) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setStartTimecode(hour, min, sec, frame, (drop & 0xFF) != 0) : vxMovieErrInvalidHandle;
}

// The pointers are checked in parameter order and the first null one is named, so nothing is
// written unless all five are present.
VxMovieErr vxMovieGetStartTimecode(VxMovieHandle movie, int* hour, int* min, int* sec, int* frame, bool* drop) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!hour) return identityFail(m, "hour", __func__);
  if (!min) return identityFail(m, "min", __func__);
  if (!sec) return identityFail(m, "sec", __func__);
  if (!frame) return identityFail(m, "frame", __func__);
  if (!drop) return identityFail(m, "drop", __func__);
  return m->getStartTimecode(*hour, *min, *sec, *frame, *drop);
}

VxMovieErr vxMovieSetDefaultIn(VxMovieHandle movie, int defaultIn) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setDefaultIn(defaultIn) : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieGetDefaultIn(VxMovieHandle movie, int* defaultIn) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!defaultIn) return identityFail(m, "defaultIn", __func__);
  return m->getDefaultIn(*defaultIn);
}

VxMovieErr vxMovieSetDefaultOut(VxMovieHandle movie, int defaultOut) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setDefaultOut(defaultOut) : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieGetDefaultOut(VxMovieHandle movie, int* defaultOut) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!defaultOut) return identityFail(m, "defaultOut", __func__);
  return m->getDefaultOut(*defaultOut);
}

// The version is fetched before the pointers are checked, so a null pointer replaces whatever
// error or success the fetch had stored. Each of the four pointers is required.
VxMovieErr vxMovieGetVexmarCreateVersion(VxMovieHandle movie, unsigned char* major, unsigned char* minor,
                                         unsigned char* service, unsigned char* hotfix) {
  VxMovie* m = VxMovie::castFrom(movie);
  VxSwVersion v;
  if (m) v = m->getVexmarCreateVersion();
  if (!major || !minor || !service || !hotfix) {
    // With neither a movie nor complete pointers, the argument error wins, and it can only be
    // returned, not stored.
    if (!m) return vxMovieErrInvalidArgument;
    return identityFail(m, !major ? "major" : !minor ? "minor" : !service ? "service" : "hotfix", __func__);
  }
  *major = static_cast<unsigned char>(v.getMajor());
  *minor = static_cast<unsigned char>(v.getMinor());
  *service = static_cast<unsigned char>(v.getService());
  *hotfix = static_cast<unsigned char>(v.getHotfix());
  // With a bad handle the outputs still receive the default version. With a good one the code is
  // Ok even if no version could be read; that failure shows in the movie's last error.
  return m ? vxMovieErrOk : vxMovieErrInvalidHandle;
}

// There is no error return here: a bad handle gives the scalar of a default-made version, the same
// value as a movie whose version could not be read.
uint32_t vxMovieGetVexmarCreateVersionAsScalar(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->getVexmarCreateVersion().getScalar() : VxSwVersion().getScalar();
}

bool vxMovieIsVexmarMovie(VxMovieHandle movie) {
  // A handle that is no movie is no movie of this library either.
  VxMovie* m = VxMovie::castFrom(movie);
  // The last error is updated only for a valid handle, as an invalid one has no movie to keep it.
  return m ? m->isVexmarMovie() : false;
}

}  // extern "C"
