// Server procedures of a movie's open, state, last error, saves, duration
// and summary records.
#include <cstring>

#include "api/vxmediawire.h"
#include "clipfile/clipenums.h"
#include "remote/moviesvc.h"
#include "remote/remotelog.h"
#include "remote/servedpath.h"

extern "C" {

// The checks run in a fixed order: the name first, then for a truncating open the movie already at
// that path, then the open, and last the media files of the movie just opened. A refusal at any
// step is left as the movie's last error by movieSvcRefuseName.
uint* vxmovieopen_1_svc(vxMovieOpen_data* a, struct svc_req*) {
  // Null means that the client sent no style, and the library receives that null; the log shows an
  // absent and an empty style alike.
  char const* style = a->style.isNull ? nullptr : a->style.stringOrNull_u.str;
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieOpen", "%s,%s,%s,%s,\"%s\"", a->fileName ? a->fileName : "",
                    strAccessModes[a->accessMode], strWrapModes[a->wrapMode], StrFileTypes[a->fileType],
                    style ? style : "");
  // The server opens files with the rights of its own process: only what
  // it serves, and never a movie whose media files lie elsewhere (a
  // truncating open would remove them, any other would read or write them).
  ServedPath const path = servedPath(a->fileName);
  // Refused before the library is called, so a movie that is already open under this handle is
  // left as it is.
  if (!path) return movieSvcUint(movieSvcRefuseName(m, "vxMovieOpen", path.why));
  // Only truncation needs this look ahead, since the check after the open would come too late for
  // files already removed. An unknown movie skips it and gets its answer from vxMovieOpen.
  if (a->accessMode == vxAccessTruncate && VxMovie::castFrom(m) && !replaceableServedPath(path.path))
    return movieSvcUint(movieSvcRefuseName(m, "vxMovieOpen", "the movie there uses media files outside the served folder"));
  // Opens the path that servedPath returned and not the name as sent, so the path that was checked
  // is the one used.
  VxMovieErr const code = vxMovieOpen(m, path.path.c_str(), static_cast<VxAccessMode>(a->accessMode),
                                      static_cast<VxWrapMode>(a->wrapMode), static_cast<ZiRozidFileType>(a->fileType),
                                      style);
  // Which media files a movie uses is asked once it is open, so a movie that fails is closed
  // again. The close comes before the refusal, so that the refusal is the last error written.
  if (code == vxMovieErrOk && !movieFilesServed(m)) {
    vxMovieClose(m);
    return movieSvcUint(movieSvcRefuseName(m, "vxMovieOpen", "the movie uses media files outside the served folder"));
  }
  return movieSvcUint(code);
}

// This and the short procedures below look up and log the movie inside the argument, then send the
// library's answer unchanged. A null movie needs no test here because the library answers for it.
uint* vxmovieclose_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieClose(movieSvcBegin(a->handle, "vxMovieClose")));
}

bool_t* vxmovieisopen_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcBool(vxMovieIsOpen(movieSvcBegin(a->handle, "vxMovieIsOpen")));
}

bool_t* vxmovieisdirty_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcBool(vxMovieIsDirty(movieSvcBegin(a->handle, "vxMovieIsDirty")));
}

uint* vxmoviegetdirtymode_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieGetDirtyMode(movieSvcBegin(a->handle, "vxMovieGetDirtyMode")));
}

bool_t* vxmovieiswritable_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcBool(vxMovieIsWritable(movieSvcBegin(a->handle, "vxMovieIsWritable")));
}

bool_t* vxmovieisgrowing_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcBool(vxMovieIsGrowing(movieSvcBegin(a->handle, "vxMovieIsGrowing")));
}

uint* vxmoviesetdefaultvideorate_1_svc(setDefaultFrameRate_data* a, struct svc_req*) {
  // The rate goes to the movie as sent (60 Hz and 23.976 Hz included);
  // only its log name is looked up, in a table that names every value.
  VxFrameRate const rate = static_cast<VxFrameRate>(a->frameRate);
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetDefaultVideoRate", "%s", MediaSummaryName::get(rate));
  return movieSvcUint(vxMovieSetDefaultVideoRate(m, rate));
}

uint* vxmoviegetlasterrorcode_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieGetLastErrorCode(movieSvcBegin(a->handle, "vxMovieGetLastErrorCode")));
}

name_str* vxmoviegetlasterrorstring_1_svc(handle_data* a, struct svc_req*) {
  // name_str is itself the string pointer, so the record holds a pointer to a copy and the test
  // below looks at *out, not at out.
  char const* text = vxMovieGetLastErrorString(movieSvcBegin(a->handle, "vxMovieGetLastErrorString"));
  name_str* out = svcResult<name_str>();
  *out = svcStrdup(text);
  // Without memory there is no string to send: no reply, and the client's
  // call fails as for a lost connection.
  return *out ? out : nullptr;
}

uint* vxmovieflush_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieFlush(movieSvcBegin(a->handle, "vxMovieFlush")));
}

uint* vxmoviesave_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieSave(movieSvcBegin(a->handle, "vxMovieSave")));
}

// The reply is a save handle and not an error code. 0 therefore stands for a refusal, and the
// client finds the reason through the last-error procedures.
uint* vxmoviesavecopy_1_svc(saveCopy_data* a, struct svc_req*) {
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieSaveCopy", "%s,%s,%s,\"%s\"", a->fileName ? a->fileName : "",
                    boolText(a->flag), strWrapModes[a->wrapMode], a->style ? a->style : "");
  // A refused name answers no save handle, as any save that does not start.
  ServedPath const path = servedPath(a->fileName);
  if (!path) {
    // The returned code is dropped because the reply has no field for it; the call is made for the
    // log line and the last error it leaves.
    movieSvcRefuseName(m, "vxMovieSaveCopy", path.why);
    return movieSvcUint(0);
  }
  // Checked only with the flag set, the same flag that goes to vxMovieSaveCopy below. As in the
  // open, an unknown movie is left for the library to answer.
  if (a->flag && VxMovie::castFrom(m) && !replaceableServedPath(path.path)) {
    movieSvcRefuseName(m, "vxMovieSaveCopy", "the movie there uses media files outside the served folder");
    return movieSvcUint(0);
  }
  return movieSvcUint(
      vxMovieSaveCopy(m, path.path.c_str(), a->flag != 0, static_cast<VxWrapMode>(a->wrapMode), a->style));
}

// Needs both the movie's handle and the save handle that vxmoviesavecopy answered.
getSaveProgress_out* vxmoviegetsaveprogress_1_svc(vxSaveHandle_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetSaveProgress", "%u", a->saveHandle);
  getSaveProgress_out* out = svcResult<getSaveProgress_out>();
  // Both start at 0, so a call that fails without writing them reports 0 of 0 beside its code.
  unsigned total = 0, done = 0;
  out->errCode = vxMovieGetSaveProgress(m, a->saveHandle, &total, &done);
  out->total = total;
  out->done = done;
  return out;
}

uint* vxmovieabortsave_1_svc(vxSaveHandle_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieAbortSave", "%u", a->saveHandle);
  return movieSvcUint(vxMovieAbortSave(m, a->saveHandle));
}

// The reply is a bare number without an error code, cast to the int that the record carries. Any
// non-zero flag reaches the library as 1.
int* vxmoviegetduration_1_svc(getDuration_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetDuration", "%s", boolText(a->flag));
  return movieSvcInt(static_cast<int>(vxMovieGetDuration(m, a->flag ? 1 : 0)));
}

vxMovieInfo_out* vxmoviegetmovieinfo_1_svc(handle_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetMovieInfo");
  vxMovieInfo_out* out = svcResult<vxMovieInfo_out>();
  VxMovieInfo info;
  // The record is sent whatever the code, so it is cleared first: fields that the library does not
  // fill go out as zeros and not as leftover stack bytes.
  std::memset(&info, 0, sizeof info);
  out->errCode = vxMovieGetMovieInfo(m, &info);
  // The library's struct and the reply's record are different types, so the fields are carried
  // over by vxWirePut and not by assignment.
  vxWirePut(out->info, info);
  return out;
}

vxMovieStatus_out* vxmoviegetmoviestatus_1_svc(handle_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetMovieStatus");
  vxMovieStatus_out* out = svcResult<vxMovieStatus_out>();
  VxMovieStatus status;
  // Cleared for the same reason as in vxmoviegetmovieinfo, and here it also covers the text: the
  // whole array is sent, including the bytes after the end of a short text.
  std::memset(&status, 0, sizeof status);
  out->errCode = vxMovieGetMovieStatus(m, &status);
  out->status.status0 = status.status0;
  out->status.status1 = status.status1;
  // The length is that of the array in the reply, so the copy cannot write past it.
  std::memcpy(out->status.text, status.text, sizeof out->status.text);
  return out;
}

}  // extern "C"
