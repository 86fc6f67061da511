// Server procedures of a movie's media files, track and frame records,
// frame reads, rename and remove, and its maker's marks.
#include <cstring>

#include "api/vxmediawire.h"
#include "remote/moviesvc.h"
#include "remote/remotelog.h"
#include "remote/servedpath.h"

namespace {

// A track record as the movie fills it, in the wire form of T.
template <class T> VxMovieErr trackInfoInto(VxMovieHandle movie, int track, T& wire) {
  VxTrackInfo info;
  // Cleared first, because the record is put on the wire even when the call fails; the reply then
  // holds zeros where the movie filled nothing, not leftover stack bytes.
  std::memset(&info, 0, sizeof info);
  VxMovieErr const code = vxMovieGetTrackInfo(movie, track, &info);
  // The type of wire selects the conversion, so one body serves the three record forms.
  vxWirePut(wire, info);
  return code;
}

}  // namespace

extern "C" {

uint* vxmoviegetmediaid_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetMediaId", "%d", a->index);
  // Only the low 32 bits travel.
  return movieSvcUint(static_cast<unsigned>(vxMovieGetMediaId(m, a->index)));
}

stringAndErrCode_out* vxmoviegetpath_1_svc(getPath_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetPath", "%u,%d", a->mediaId, a->bufferSize);
  unsigned long long const id = a->mediaId;
  // The first lambda asks the movie for its own text and ignores the size, since a text marks its
  // own end. The second fills a buffer through the API and needs the size.
  return movieSvcSizedText(
      m, a->bufferSize, vxMovieErrRpcServerNoMemory,
      [id](VxMovie& movie, int&) { return movie.getPath(id); },
      [m, id](char* buffer, int* size) { return vxMovieGetPath(m, id, buffer, size); });
}

vxTrackInfo_out* vxmoviegettrackinfo_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetTrackInfo", "%d", a->index);
  vxTrackInfo_out* out = svcResult<vxTrackInfo_out>();
  out->errCode = trackInfoInto(m, a->index, out->info);
  return out;
}

vxTrackInfo2_out* vxmoviegettrackinfo2_1_svc(index_data* a, struct svc_req*) {
  // The log name is the same for the three record forms, so the call log does not tell which of
  // them the client asked for.
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetTrackInfo", "%d", a->index);
  vxTrackInfo2_out* out = svcResult<vxTrackInfo2_out>();
  out->errCode = trackInfoInto(m, a->index, out->info);
  return out;
}

vxTrackInfo3_out* vxmoviegettrackinfo3_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetTrackInfo", "%d", a->index);
  vxTrackInfo3_out* out = svcResult<vxTrackInfo3_out>();
  out->errCode = trackInfoInto(m, a->index, out->info);
  return out;
}

vxFrameInfo_out* vxmoviegetframeinfo_1_svc(getFrameInfo_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetFrameInfo", "%d,%d", a->track, a->frame);
  vxFrameInfo_out* out = svcResult<vxFrameInfo_out>();
  VxFrameInfo info;
  // The cast to void* tells the compiler that clearing a record with a class member byte by byte
  // is intended.
  std::memset(static_cast<void*>(&info), 0, sizeof info);
  out->errCode = vxMovieGetFrameInfo(m, a->track, a->frame, &info);
  vxWirePut(out->info, info);
  return out;
}

opaqueAndErrCode_out* vxmoviereadframe_1_svc(readFrame_data* a, struct svc_req*) {
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieReadFrame", "%d,%d,%d", a->track, a->frame, a->bufferSize);
  int const track = a->track, frame = a->frame;
  // A frame is binary and nothing in it marks its end, so here the first lambda must hand the size
  // on to readFrame.
  return movieSvcSizedBytes(
      m, a->bufferSize, [track, frame](VxMovie& movie, int& size) { return movie.readFrame(track, frame, &size); },
      [m, track, frame](char* buffer, int* size) { return vxMovieReadFrame(m, track, frame, buffer, size); });
}

uint* vxmovierename_1_svc(rename_data* a, struct svc_req*) {
  // Logged before the name is checked, so a refused rename shows in the log too, with the name the
  // client sent.
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieRename", "%s,%s", a->newName ? a->newName : "",
                                        boolText(a->flag));
  // This local owns the converted text; the pointer given to vxMovieRename is valid only as long
  // as it lives.
  ServedPath const path = servedPath(a->newName);
  // A refused name ends here and the movie is not touched; the reason goes to movieSvcRefuseName
  // together with the movie.
  if (!path) return movieSvcUint(movieSvcRefuseName(m, "vxMovieRename", path.why));
  // Media files renamed with the movie keep their place relative to it;
  // the movie refuses to move any outside its own folder.
  return movieSvcUint(vxMovieRename(m, path.path.c_str(), a->flag ? 1 : 0));
}

uint* vxmovieremove_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieRemove(movieSvcBegin(a->handle, "vxMovieRemove")));
}

bool_t* vxmovieisvexmarmovie_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcBool(vxMovieIsVexmarMovie(movieSvcBegin(a->handle, "vxMovieIsVexmarMovie")));
}

uint* vxmoviegetvexmarcreateversion_1_svc(handle_data* a, struct svc_req*) {
  // The log leaves out the AsScalar of the function called. The reply is the version itself, sent
  // through the same wrapper that carries error codes elsewhere.
  return movieSvcUint(vxMovieGetVexmarCreateVersionAsScalar(movieSvcBegin(a->handle, "vxMovieGetVexmarCreateVersion")));
}

}  // extern "C"
