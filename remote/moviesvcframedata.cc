// Server procedures of a movie's per-frame data and active format
// description.
#include "remote/moviesvc.h"

extern "C" {

// The library writes the value straight into the reply's union, so no local is needed between
// them.
ucharAndErrCode_out* vxmoviegetvideoafd_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetVideoAfd", "%d", a->index);
  ucharAndErrCode_out* out = svcResult<ucharAndErrCode_out>();
  out->errCode = vxMovieGetVideoAfd(m, &out->ucharAndErrCode_out_u.value, a->index);
  return out;
}

uint* vxmoviesetvideoafd_1_svc(setVideoAfd_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetVideoAfd", "0x%02x,%d", a->afd, a->frame);
  return movieSvcUint(vxMovieSetVideoAfd(m, a->afd, a->frame));
}

// The reply follows the buffer-size rule: the first callback returns a pointer that is then
// copied, the second fills a buffer allocated for the reply. A bufferSize of 0 therefore asks for
// the whole data.
opaqueAndErrCode_out* vxmoviegetframedata_1_svc(getFrameData_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetFrameData", "%d,%d,%d,%d,%d", a->track, a->frame,
                                        a->count, a->dataType, a->bufferSize);
  // The request's fields are put in locals so that the callbacks capture plain values instead of
  // the request pointer.
  int const track = a->track, frame = a->frame, count = a->count;
  ZiRozidClipDataType const type = static_cast<ZiRozidClipDataType>(a->dataType);
  return movieSvcSizedBytes(
      m, a->bufferSize,
      [=](VxMovie& movie, int& size) { return movie.getFrameData(track, frame, count, type, &size); },
      [=](char* buffer, int* size) { return vxMovieGetFrameData(m, track, frame, count, type, buffer, size); });
}

intAndErrCode_out* vxmoviesetframedata_1_svc(setFrameData_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetFrameData", "%d,%d,%d,%d", a->track, a->frame,
                                        a->count, a->dataType);
  intAndErrCode_out* out = svcResult<intAndErrCode_out>();
  // A request may come without data; the function then gets a null pointer and a size of 0, so the
  // two always agree.
  char* data = a->data.isNull ? nullptr : a->data.dataOrNull_u.data.data_val;
  // The function reads no more than the bytes that arrived.
  int size = data ? static_cast<int>(a->data.dataOrNull_u.data.data_len) : 0;
  out->errCode = vxMovieSetFrameData(m, a->track, a->frame, a->count, static_cast<ZiRozidClipDataType>(a->dataType),
                                     data, &size);
  // size is passed by address, so the reply carries whatever the function left there, also when it
  // failed. If 1000 bytes arrived and the function does not change size, the client reads 1000.
  out->intAndErrCode_out_u.value = size;
  return out;
}

}  // extern "C"
