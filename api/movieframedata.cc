// Per-frame data of a movie's video tracks (captions, timecode, VBI lines,
// ancillary packets), written to and read from the movie's file through
// the frame-data service, and the active format description of a video
// track.
#include <cstring>
#include <string>

#include "api/moviecall.h"
#include "api/vxmedia.h"
#include "api/vxmovieerror.h"
#include "clipdata/clipdataaccess.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediatrackdesc.h"
#include "vxmovie.h"

namespace {

// The internal buffer starts at least this large: most frame data fits.
unsigned const kFrameDataFirstSize = 6144;
// Frame data larger than this is not taken into memory, as on the wire.
int const kFrameDataMost = 64 << 20;

// The file and video track a frame-data call addresses: the service counts
// video tracks only, from 1.
struct FrameDataTarget {
  // Held as a copy, so the path stays usable after findTarget has let go of the media object it
  // came from.
  std::string path;
  // Stays 0, which is no valid track for the service, until findTarget fills it in.
  int videoTrack = 0;
};

// Turns the public track number, which counts tracks of all types from 0, into the service's own
// count. With the tracks video, audio, video, trackNum 2 becomes video track 2. A failure is
// already stored as the last error, and out is written only on success.
VxMovieErr findTarget(MovieImpl* impl, int trackNum, FrameDataTarget& out, char const* fn) {
  // The service works on the file itself: a timeline has none.
  if (impl->getTimeline()) return impl->setLastError(vxMovieErrBadState);
  MovieNativeRef native(impl);
  if (!native) return impl->setLastError(vxMovieErrBadState);
  MediaObj const* obj = native.get();
  // The negative test comes first, so the cast to unsigned only sees numbers from 0 up.
  if (trackNum < 0 || static_cast<unsigned>(trackNum) >= obj->getNumTracks())
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
  MediaTrackDesc const* track = obj->getTrack(static_cast<unsigned>(trackNum));
  if (!track || track->getType() != dataTypeVideo)
    return impl->setLastError(vxMovieErrInvalidArgument, fn, __FILE__, __LINE__, "trackNum");
  // Counts the video tracks in front of the requested one; the requested track itself adds the
  // final 1. Empty track slots are not counted.
  int before = 0;
  for (int i = 0; i < trackNum; ++i) {
    MediaTrackDesc const* t = obj->getTrack(static_cast<unsigned>(i));
    if (t && t->getType() == dataTypeVideo) ++before;
  }
  char const* path = obj->getPath(nullptr);
  // Without a path there is no file name to hand to the service, so the call cannot go on.
  if (!path) return impl->setLastError(vxMovieErrUnknown);
  out.path = path;
  out.videoTrack = before + 1;
  return vxMovieErrOk;
}

// The public code of a frame-data read. The service's note is never
// delivered: a short buffer is the caller's to handle, and another
// failure's text goes into the last error.
VxMovieErr frameDataReadCode(MovieImpl* impl, int code, OpResult& result, char const* fn) {
  // 0 is success and 1 is a buffer that was too small. Both are settled by the code alone, so the
  // note in result is dropped unread.
  if (code == 0 || code == 1) {
    result.discard();
    return impl->setLastError(code == 0 ? vxMovieErrOk : vxMovieErrBufferTooSmall);
  }
  // The service failed but its result reads as success, so there is no error to map and the
  // general code is used.
  if (result) return impl->setLastError(vxMovieErrUnknown);
  // The code has to be taken from result before the discard below empties it.
  VxMovieErr const mapped = impl->setLastError(result, fn, __FILE__, __LINE__, true);
  result.discard();
  return mapped;
}

// The video track an AFD call addresses: -1 is the first one.
MediaTrackDesc* afdTrack(MediaObj* obj, int trackNum) {
  MediaTrackDesc* t = nullptr;
  // The track enum carries the data type above its low 16 bits. Leaving those bits 0 asks for the
  // first track of that type, whatever its position among the other tracks.
  if (trackNum == -1)
    t = obj->getTrack(static_cast<MediaTrackEnum>(dataTypeVideo << 16));
  else if (trackNum >= 0 && static_cast<unsigned>(trackNum) < obj->getNumTracks())
    t = obj->getTrack(static_cast<unsigned>(trackNum));
  // A valid index that belongs to a track of another type also gives null, so the callers report
  // it as a bad trackNum.
  return t && t->getType() == dataTypeVideo ? t : nullptr;
}

}  // namespace

// bufferSize works both ways: on entry it is the number of bytes in buffer, afterwards the size
// the service or server reported.
VxMovieErr VxMovie::setFrameData(int trackNum, int frameNum, int numFrames, ZiRozidClipDataType dataType,
                                 char* buffer, int* bufferSize) {
  impl_->logFunc("setFrameData", "%d,%d,%d,%s", trackNum, frameNum, numFrames, MovieImpl::dataTypeName(dataType));
  if (!bufferSize) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "bufferSize");
  if (!buffer) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "buffer");
  if (impl_->isRemote()) {
    setFrameData_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum, frameNum, numFrames,
                              static_cast<int>(dataType), {}};
    args.data.isNull = FALSE;
    // The request points at the caller's buffer without copying it. A negative size is sent as 0,
    // since the cast would otherwise turn it into a huge length.
    args.data.dataOrNull_u.data.data_len = *bufferSize > 0 ? static_cast<unsigned>(*bufferSize) : 0;
    args.data.dataOrNull_u.data.data_val = buffer;
    intAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed = impl_->remoteCall(&vxmoviesetframedata_1, &args, &reply, __func__, __LINE__))
      return failed;
    // The reply carries a size only for these two codes; with another code the caller's bufferSize
    // keeps its value.
    if (reply.errCode == 0 || reply.errCode == vxMovieErrBufferTooSmall) *bufferSize = reply.intAndErrCode_out_u.value;
    return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
  }
  FrameDataTarget target;
  // findTarget has stored the last error already, so its code is just passed on.
  if (VxMovieErr const code = findTarget(impl_, trackNum, target, __func__)) return code;
  unsigned size = *bufferSize > 0 ? static_cast<unsigned>(*bufferSize) : 0;
  // No result object is passed, so the number returned is all there is to go on: 1 means the size
  // was the problem, and another nonzero code becomes the unknown error.
  int const code = ClipInsertFrameData(target.path.c_str(), static_cast<VxPlrClipDataType>(dataType),
                                       target.videoTrack, static_cast<unsigned>(frameNum),
                                       static_cast<unsigned>(numFrames), reinterpret_cast<unsigned char*>(buffer),
                                       &size, nullptr);
  *bufferSize = static_cast<int>(size);
  if (code == 0) return impl_->setLastError(vxMovieErrOk);
  return impl_->setLastError(code == 1 ? vxMovieErrBufferTooSmall : vxMovieErrUnknown);
}

// Fills the caller's own buffer and makes a single attempt. In the local case bufferSize is
// overwritten whatever the outcome, so after a too-small answer the caller can read the size asked
// for, enlarge the buffer and call again.
VxMovieErr VxMovie::getFrameData(int trackNum, int frameNum, int numFrames, ZiRozidClipDataType dataType,
                                 char* buffer, int* bufferSize) const {
  impl_->logFunc("getFrameData", "%d,%d,%d,%s", trackNum, frameNum, numFrames, MovieImpl::dataTypeName(dataType));
  if (!buffer) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "buffer");
  if (!bufferSize) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "bufferSize");
  if (impl_->isRemote()) {
    getFrameData_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum, frameNum, numFrames,
                              static_cast<int>(dataType), *bufferSize};
    return movieRemoteBytes(impl_, &vxmoviegetframedata_1, args, buffer, bufferSize, __func__);
  }
  FrameDataTarget target;
  if (VxMovieErr const code = findTarget(impl_, trackNum, target, __func__)) return code;
  unsigned size = *bufferSize > 0 ? static_cast<unsigned>(*bufferSize) : 0;
  OpResult result;
  int const code = ClipExtractFrameData(target.path.c_str(), static_cast<VxPlrClipDataType>(dataType),
                                        target.videoTrack, static_cast<unsigned>(frameNum),
                                        static_cast<unsigned>(numFrames), reinterpret_cast<unsigned char*>(buffer),
                                        &size, &result);
  *bufferSize = static_cast<int>(size);
  return frameDataReadCode(impl_, code, result, __func__);
}

// Returns memory owned by the movie: the caller must not free it, and a later call that refills or
// resizes the internal buffer can change or move it. Null means failure, with the reason in the
// last error.
char* VxMovie::getFrameData(int trackNum, int frameNum, int numFrames, ZiRozidClipDataType dataType,
                            int* bufferSize) const {
  impl_->logFunc("getFrameData", "%d,%d,%d,%s", trackNum, frameNum, numFrames, MovieImpl::dataTypeName(dataType));
  if (!bufferSize) {
    VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "bufferSize");
    return nullptr;
  }
  std::vector<char>& internal = impl_->internalBuf();
  if (impl_->isRemote()) {
    // The size goes out as 0 because there is no caller buffer whose limit the server would have
    // to respect.
    getFrameData_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum, frameNum, numFrames,
                              static_cast<int>(dataType), 0};
    opaqueAndErrCode_out reply;
    // XDR decoding allocates memory for a null pointer and writes through any other, so the reply
    // must start zeroed.
    std::memset(&reply, 0, sizeof reply);
    if (impl_->remoteCall(&vxmoviegetframedata_1, &args, &reply, __func__, __LINE__)) return nullptr;
    if (VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode)) {
      // The decoded reply may own memory, so it is freed before leaving with the server's code.
      xdr_free(movieXdr(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&reply));
      impl_->setLastError(code);
      return nullptr;
    }
    if (!impl_->copyRpcToInternalBuf(reply)) {
      impl_->setLastError(vxMovieErrUnknown);
      return nullptr;
    }
    *bufferSize = static_cast<int>(internal.size());
    impl_->setLastError(vxMovieErrOk);
    return internal.data();
  }
  FrameDataTarget target;
  if (findTarget(impl_, trackNum, target, __func__)) return nullptr;
  // Only ever enlarged here; a buffer that an earlier call left larger is used at its full size.
  if (internal.size() < kFrameDataFirstSize) internal.resize(kFrameDataFirstSize);
  OpResult result;
  // Starts as "too small" so that the loop below runs at least once.
  int code = 1;
  // Once with the buffer as it is, and once more at the size the service
  // asked for when that was too small.
  for (int attempt = 0; attempt < 2 && code == 1; ++attempt) {
    if (attempt) {
      // Breaking out leaves code at 1, so the caller gets the too-small error with the size asked
      // for in bufferSize. Exactly 64 MiB is still accepted.
      if (*bufferSize > kFrameDataMost) break;
      // The first attempt's note is dropped before the same result object is used again.
      result.discard();
      // A size of 0, or one too large for an int and so negative here, is no usable request; the
      // buffer then keeps its size.
      internal.resize(*bufferSize > 0 ? static_cast<size_t>(*bufferSize) : internal.size());
    }
    // The whole buffer is offered, so it can be longer than the data. bufferSize, not the buffer's
    // length, tells the caller how much was read.
    unsigned size = static_cast<unsigned>(internal.size());
    code = ClipExtractFrameData(target.path.c_str(), static_cast<VxPlrClipDataType>(dataType), target.videoTrack,
                                static_cast<unsigned>(frameNum), static_cast<unsigned>(numFrames),
                                reinterpret_cast<unsigned char*>(internal.data()), &size, &result);
    *bufferSize = static_cast<int>(size);
  }
  return frameDataReadCode(impl_, code, result, __func__) == vxMovieErrOk ? internal.data() : nullptr;
}

// Stores the value as a property of the video track. The movie must be writable, and it is marked
// changed only after the track has accepted the property.
VxMovieErr VxMovie::setVideoAfd(unsigned char afd, int trackNum) {
  impl_->logFunc("setVideoAfd", "0x%02x,%d", afd, trackNum);
  if (impl_->isRemote()) {
    setVideoAfd_data args = {impl_->getClientId(), impl_->getRemoteHandle(), afd, trackNum};
    return movieRemoteCode(impl_, &vxmoviesetvideoafd_1, args, __func__);
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  if (!static_cast<MediaObj const*>(native.get())->getDesc().writable)
    return VX_MOVIE_FAIL(impl_, vxMovieErrBadState, "can't write");
  // Accepts -1 for the first video track as well as a plain track index.
  MediaTrackDesc* track = afdTrack(native.get(), trackNum);
  if (!track) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  TMediaProperty<S2016ActiveFmtDesc, unsigned, MediaPropertyEnum::propAfdValue> const value(
      static_cast<S2016ActiveFmtDesc>(afd));
  OpResult const r = track->setProperty(value);
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  movieMarkChanged(impl_);
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::getVideoAfd(unsigned char& afd, int trackNum) const {
  impl_->logFunc("getVideoAfd", nullptr);
  if (impl_->isRemote()) {
    // A remote failure leaves 0 in afd, because the server's value is copied only when its code is
    // 0.
    afd = 0;
    index_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum};
    ucharAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed = impl_->remoteCall(&vxmoviegetvideoafd_1, &args, &reply, __func__, __LINE__))
      return failed;
    if (reply.errCode == 0) afd = reply.ucharAndErrCode_out_u.value;
    return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  MediaTrackDesc* track = afdTrack(native.get(), trackNum);
  if (!track) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  // 255 is what the caller gets when the track has no such property; that case still counts as
  // success.
  afd = 255;
  if (MediaProperty const* p = static_cast<MediaTrackDesc const*>(track)->getProperty(MediaPropertyEnum::propAfdValue))
    afd = static_cast<unsigned char>(p->uintValue());
  // Used here with the Ok code, the macro records success together with the value as text.
  return VX_MOVIE_FAIL(impl_, vxMovieErrOk, "0x%02x", afd);
}

extern "C" {

VxMovieErr vxMovieSetFrameData(VxMovieHandle movie, int trackNum, int frameNum, int numFrames,
                               ZiRozidClipDataType dataType, char* buffer, int* bufferSize) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setFrameData(trackNum, frameNum, numFrames, dataType, buffer, bufferSize) : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieGetFrameData(VxMovieHandle movie, int trackNum, int frameNum, int numFrames,
                               ZiRozidClipDataType dataType, char* buffer, int* bufferSize) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->getFrameData(trackNum, frameNum, numFrames, dataType, buffer, bufferSize) : vxMovieErrInvalidHandle;
}

// Only the low byte of afd counts, so 0x108 is stored as 0x08.
VxMovieErr vxMovieSetVideoAfd(VxMovieHandle movie, int afd, int trackNum) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setVideoAfd(static_cast<unsigned char>(afd & 0xFF), trackNum) : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieGetVideoAfd(VxMovieHandle movie, unsigned char* afd, int trackNum) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // The method takes a reference, so a null pointer has to be stopped here, where the movie can
  // still record the error.
  if (!afd) return VX_MOVIE_FAIL(m->getImpl(), vxMovieErrInvalidArgument, "afd");
  return m->getVideoAfd(*afd, trackNum);
}

}  // extern "C"
