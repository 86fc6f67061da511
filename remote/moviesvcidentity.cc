// Server procedures of a movie's identity and timing: in and out points,
// start timecode, first frame, UMIDs and sub-clips.
#include "remote/moviesvc.h"
#include "remote/remotelog.h"
#include "remote/remotetask.h"

namespace {

// A getter of one int with its code; the value travels for 0 and 5.
intAndErrCode_out* intAnswer(VxMovieErr (*get)(VxMovieHandle, int*), VxMovieHandle movie) {
  intAndErrCode_out* out = svcResult<intAndErrCode_out>();
  // Starts at 0 so that a getter which fails without writing sends 0 and not an undefined number.
  int value = 0;
  out->errCode = get(movie, &value);
  out->intAndErrCode_out_u.value = value;
  return out;
}

// Both UMID getters: the whole text for a buffer size of 0 or less.
stringAndErrCode_out* umidAnswer(VxMovieHandle movie, int bufferSize, char const* (VxMovie::*whole)() const,
                                 VxMovieErr (*sized)(VxMovieHandle, char*, int*)) {
  // Of the two callbacks, whole is a method that returns the text and sized is the public function
  // that fills a buffer. The size reference stays unnamed because a text's length is not needed.
  // vxMovieErrUnknown is answered when there is no text and the movie has no last error.
  return movieSvcSizedText(
      movie, bufferSize, vxMovieErrUnknown, [whole](VxMovie& m, int&) { return (m.*whole)(); },
      [movie, sized](char* buffer, int* size) { return sized(movie, buffer, size); });
}

}  // namespace

extern "C" {

// movieSvcBegin is evaluated as an argument, so the call is looked up and logged before intAnswer
// runs the getter.
intAndErrCode_out* vxmoviegetdefaultin_1_svc(handle_data* a, struct svc_req*) {
  return intAnswer(&vxMovieGetDefaultIn, movieSvcBegin(a->handle, "vxMovieGetDefaultIn"));
}

// The setters here send back only the library's code; the value is passed on as it arrived.
uint* vxmoviesetdefaultin_1_svc(setInt_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetDefaultIn", "%d", a->value);
  return movieSvcUint(vxMovieSetDefaultIn(m, a->value));
}

intAndErrCode_out* vxmoviegetdefaultout_1_svc(handle_data* a, struct svc_req*) {
  return intAnswer(&vxMovieGetDefaultOut, movieSvcBegin(a->handle, "vxMovieGetDefaultOut"));
}

uint* vxmoviesetdefaultout_1_svc(setInt_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetDefaultOut", "%d", a->value);
  return movieSvcUint(vxMovieSetDefaultOut(m, a->value));
}

timecode_out* vxmoviegetstarttimecode_1_svc(handle_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetStartTimecode");
  timecode_out* out = svcResult<timecode_out>();
  // The library fills a bool while the record holds a bool_t, so this one field goes through a
  // local; the other four are written directly into the record.
  bool drop = false;
  out->errCode = vxMovieGetStartTimecode(m, &out->hours, &out->minutes, &out->seconds, &out->frames, &drop);
  out->dropFrame = drop ? TRUE : FALSE;
  return out;
}

// Any non-zero dropFrame is passed on as 1, so the library sees only 0 or 1.
uint* vxmoviesetstarttimecode_1_svc(setTimecode_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetStartTimecode", "%d,%d,%d,%d,%s", a->hours,
                                        a->minutes, a->seconds, a->frames, boolText(a->dropFrame));
  return movieSvcUint(vxMovieSetStartTimecode(m, a->hours, a->minutes, a->seconds, a->frames, a->dropFrame ? 1 : 0));
}

intAndErrCode_out* vxmoviegetfirstframe_1_svc(handle_data* a, struct svc_req*) {
  return intAnswer(&vxMovieGetFirstFrame, movieSvcBegin(a->handle, "vxMovieGetFirstFrame"));
}

uint* vxmoviesetfirstframe_1_svc(setInt_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetFirstFrame", "%d", a->value);
  return movieSvcUint(vxMovieSetFirstFrame(m, a->value));
}

// A bufferSize of 0 returns the whole UMID; one of 64 has the library fill a buffer told to be 64
// bytes, and if that is too small the reply holds the size it asked for.
stringAndErrCode_out* vxmoviegetumid_1_svc(getUmid_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetUmid", "%d", a->bufferSize);
  return umidAnswer(m, a->bufferSize, &VxMovie::getUmid, &vxMovieGetUmid);
}

uint* vxmoviegenerateumid_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieGenerateUmid(movieSvcBegin(a->handle, "vxMovieGenerateUmid")));
}

// Two movies take part, each named by its own handle. The second is looked up without
// movieSvcBegin, so the call gives one log line, with the other handle as a plain number. If that
// handle is unknown, the library receives a null second movie and its code is the answer.
uint* vxmoviesetproxyumid_1_svc(setProxyUmid_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetProxyUmid", "%u", a->other);
  return movieSvcUint(vxMovieSetProxyUmid(m, RemoteTask::getMovieHandle(a->other)));
}

// Differs from vxmoviegetumid only in the pair of getters. Both must read the same value, or the
// answer would depend on the buffer size.
stringAndErrCode_out* vxmoviegetsourceumid_1_svc(getUmid_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetSourceUmid", "%d", a->bufferSize);
  return umidAnswer(m, a->bufferSize, &VxMovie::getSourceUmid, &vxMovieGetSourceUmid);
}

// Both points go to the library as sent, and the reply is its code alone.
uint* vxmoviesubclip_1_svc(subClip_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSubClip", "%d,%d", a->in, a->out);
  return movieSvcUint(vxMovieSubClip(m, a->in, a->out));
}

}  // extern "C"
