// What the movie's reading, property, frame-data and identity operations
// share: a reference on the native object for one call, the change marks,
// the media agent that reads on the movie's behalf, and the essence type
// of an existing track.
#pragma once

#include <cstring>

#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "mediaagent.h"
#include "mediaobj.h"
#include "vxmovietypes.h"

class MediaTrackDesc;

// Stores a code with the caller's location and a message.
#define VX_MOVIE_FAIL(impl, code, ...) (impl)->setLastError(code, __func__, __FILE__, __LINE__, __VA_ARGS__)

// A reference on the movie's native object (its timeline, else its media
// object), released with the holder; empty when nothing is open.
class MovieNativeRef {
public:
  explicit MovieNativeRef(MovieImpl* impl) : obj_(impl->getNativeObj()) {}
  ~MovieNativeRef() {
    if (obj_) obj_->release();
  }
  MovieNativeRef(MovieNativeRef const&) = delete;
  MovieNativeRef& operator=(MovieNativeRef const&) = delete;
  MediaObj* get() const { return obj_; }
  MediaObj* operator->() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

private:
  MediaObj* obj_;
};

// A change that the next flush writes: nothing pending becomes "needs
// flush", a pending save stays, and the movie counts as modified.
inline void movieMarkChanged(MovieImpl* impl) {
  if (impl->changeState == 0) impl->changeState = 1;
  impl->modified = true;
}

// The agent whose files close stands for: the movie itself when it was
// opened read-only, else the null agent.
inline MediaAgent movieAgent(MovieImpl const* impl) {
  if (impl->accessMode == vxAccessReadOnly) return MediaAgent(NullMediaAgent(impl->getOwner()));
  return MediaAgent();
}

// The routine that frees a decoded reply, in the runtime's type.
template <class F> xdrproc_t movieXdr(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

// A request whose reply is the server's plain code, which becomes the last
// error; a transport failure is stored with the call's text.
template <class A>
VxMovieErr movieRemoteCode(MovieImpl* impl, unsigned* (*proc)(A*, CLIENT*), A& args, char const* function) {
  unsigned reply = 0;
  VxMovieErr const code = impl->remoteCall(proc, &args, &reply, function, __LINE__);
  return code ? code : impl->setLastError(static_cast<VxMovieErr>(reply));
}

// A request whose reply is bytes for the caller's buffer under the
// buffer-form rules: the server's code, with the size needed when the
// buffer is too small; a null buffer gets the size and 3 "buffer".
template <class A, class P>
VxMovieErr movieRemoteBytes(MovieImpl* impl, P proc, A& args, char* buffer, int* bufferSize, char const* function) {
  opaqueAndErrCode_out reply;
  std::memset(&reply, 0, sizeof reply);
  if (VxMovieErr const failed = impl->remoteCall(proc, &args, &reply, function, __LINE__)) return failed;
  VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
  if (code == vxMovieErrBufferTooSmall) *bufferSize = reply.opaqueAndErrCode_out_u.needed;
  if (code) {
    xdr_free(movieXdr(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&reply));
    return impl->setLastError(code);
  }
  if (!buffer) {
    *bufferSize = static_cast<int>(reply.opaqueAndErrCode_out_u.data.data_len);
    xdr_free(movieXdr(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&reply));
    return impl->setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "buffer");
  }
  return impl->setLastError(MovieImpl::copyRpcToExternalBuf(reply, buffer, bufferSize));
}
