// Server procedures that build a movie: new tracks and their media files,
// recording frames, assembly from other movies of the server, filters,
// and the record settings.
#include <cstring>
#include <string>

#include "api/movieimpl.h"
#include "api/vxmediawire.h"
#include "foundation/formatstr.h"
#include "mediatimecode.h"
#include "remote/moviesvc.h"
#include "remote/remotelog.h"
#include "remote/remotetask.h"
#include "remote/servedpath.h"

namespace {

// The seventeen leading fields of a track record by name, and the media
// file of a referenced track.
template <class Args> uint* createTrack(Args* a, __VxTrackInfo const& lead) {
  // A request has three forms: hasFileName unset asks for a plain track, hasFileName with a null
  // name for a referenced track named by the movie, and hasFileName with a text for a referenced
  // track in that file. The union may be read only when isNull is unset.
  char const* fileName = a->fileName.isNull ? nullptr : a->fileName.stringOrNull_u.str;
  FormatStr file;
  // Stays unformatted for a plain track, so the log shows a file name only where one was part of
  // the request. The object must live until movieSvcBegin has used its text.
  if (a->hasFileName) file.format(",filename:%s", fileName ? fileName : "(null)");
  VxMovieHandle const m = movieSvcBegin(
      a->handle, a->hasFileName ? "vxMovieCreateReferencedTrack" : "vxMovieCreateTrack",
      "{essenceType:%s,bitrate:%u,bitsPerUnit:%u,sampleRate:%u,channels:%u,frameStructure:%s,"
      "sequenceCodingType:%s,vsr:%s,aspect:%s,gopLength:%u,subGopLength:%u,width:%u,height:%u,"
      "audioFormat:%s,bigEndian:%u,sampleStride:%u,lineMask:0x%x}%s",
      strZiRozidTypes[static_cast<unsigned>(lead.type)], lead.bitrate, lead.bitsPerUnit, lead.sampleRate,
      lead.channels, strVxFrameStructs[static_cast<unsigned>(lead.frameStructure)],
      strVxSequenceCodingTypes[static_cast<unsigned>(lead.sequenceCodingType)],
      strVxVideoSampleRatios[static_cast<unsigned>(lead.vsr)], strVxVideoAspectRatios[static_cast<unsigned>(lead.aspect)],
      lead.gopLength, lead.subGopLength, lead.width, lead.height,
      strVxAudioFormatNames[static_cast<unsigned>(lead.audioFormat)], lead.bigEndian, lead.sampleStride,
      lead.lineMask, file.get());
  // The fields the request did not carry are zero (the wire reader clears
  // the record before it fills what came).
  VxTrackInfo info;
  // Converts the whole record of the request and not just lead, so the fields that the second and
  // third forms add reach the movie although the log does not print them.
  vxWireGet(a->info, info);
  if (!a->hasFileName) return movieSvcUint(vxMovieCreateTrack(m, &info));
  // Without a name the movie names the media file after itself.
  if (!fileName) return movieSvcUint(vxMovieCreateReferencedTrack(m, &info, nullptr));
  ServedPath const path = servedPath(fileName);
  // Only a name sent by the client gets this far and is checked; on refusal no track is created.
  if (!path) return movieSvcUint(movieSvcRefuseName(m, "vxMovieCreateReferencedTrack", path.why));
  return movieSvcUint(vxMovieCreateReferencedTrack(m, &info, path.path.c_str()));
}

}  // namespace

extern "C" {

// The record forms are nested: the third holds the second, which holds the first. Each procedure
// digs out the innermost one as lead, so createTrack can log the common fields in one way.
uint* vxmoviecreatetrack_1_svc(createTrack_data* a, struct svc_req*) { return createTrack(a, a->info); }
uint* vxmoviecreatetrack2_1_svc(createTrack2_data* a, struct svc_req*) { return createTrack(a, a->info.info); }
uint* vxmoviecreatetrack3_1_svc(createTrack3_data* a, struct svc_req*) { return createTrack(a, a->info.info2.info); }

uintAndErrCode_out* vxmovieaddreferencedmedia_1_svc(string_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieAddReferencedMedia", "\"%s\"", a->name ? a->name : "");
  uintAndErrCode_out* out = svcResult<uintAndErrCode_out>();
  // Starts at 0, which is no valid id as they count from 1; a call that fails without setting it
  // sends 0.
  unsigned long long id = 0;
  ServedPath const path = servedPath(a->name);
  if (!path) {
    // The value is not filled in on this path, so a client has to look at errCode before it uses
    // the id.
    out->errCode = movieSvcRefuseName(m, "vxMovieAddReferencedMedia", path.why);
    return out;
  }
  out->errCode = vxMovieAddReferencedMedia(m, path.path.c_str(), &id);
  // Only the low 32 bits travel (media ids count from 1).
  out->uintAndErrCode_out_u.value = static_cast<u_int>(id);
  return out;
}

uint* vxmoviebeginprecharge_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieBeginPrecharge(movieSvcBegin(a->handle, "vxMovieBeginPrecharge")));
}

uint* vxmoviebeginrecord_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieBeginRecord(movieSvcBegin(a->handle, "vxMovieBeginRecord")));
}

uint* vxmoviebeginrollout_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcUint(vxMovieBeginRollout(movieSvcBegin(a->handle, "vxMovieBeginRollout")));
}

uint* vxmoviewriteframe_1_svc(writeFrame_data* a, struct svc_req*) {
  VxFrameInfo info;
  // Converted before the log line, unlike in the other procedures, because the text needs the
  // timecode's accessors and these exist only on the converted record.
  vxWireGet(a->info, info);
  VxTcData const& tc = info.timecode;
  VxMovieHandle const m = movieSvcBegin(
      a->handle, "vxMovieWriteFrame",
      "%d,{codingType:%s,nSamples:%u,size:%u,timecode:%02u:%02u:%02u:%02u %s%s,mediaId:%u,nChunks:%u,"
      "offset0:%llu,size0:%u,offset1:%llu,size1:%u,anchorFrame:%d}",
      a->track, strSampleCodingTypes[static_cast<unsigned>(info.codingType)], info.nSamples, info.size, tc.Hours(),
      tc.Minutes(), tc.Seconds(), tc.Frames(), tc.IsDropFrame() ? "DF" : "NDF", tc.IsValid() ? "" : "(invalid)",
      static_cast<unsigned>(info.mediaId), info.nChunks, static_cast<unsigned long long>(info.offset0), info.size0,
      static_cast<unsigned long long>(info.offset1), info.size1, info.anchorFrame);
  // A frame may come without data. The null pointer then goes to vxMovieWriteFrame as it is, and
  // the length check below is skipped.
  char* data = a->data.isNull ? nullptr : a->data.dataOrNull_u.data.data_val;
  unsigned const arrived = a->data.isNull ? 0 : a->data.dataOrNull_u.data.data_len;
  // The movie takes the length from info.size and is never told how much arrived, so the two are
  // compared here. With a size of 1000, 600 bytes are refused, while 1000 or 1200 pass.
  if (!a->data.isNull && arrived < info.size) {
    // The record's size would have the movie read past the bytes that
    // arrived: nothing is written.
    VxMovie* const movie = VxMovie::castFrom(m);
    // Without a movie there is nothing to keep an error text, so only the code is returned.
    if (!movie) return movieSvcUint(vxMovieErrInvalidHandle);
    // Records the two lengths as the movie's last error; what setLastError returns becomes the
    // reply.
    return movieSvcUint(movie->getImpl()->setLastError(vxMovieErrInvalidArgument, "writeFrame", __FILE__, __LINE__,
                                                       "data: %u bytes arrived for a frame of %u bytes", arrived,
                                                       info.size));
  }
  return movieSvcUint(vxMovieWriteFrame(m, a->track, &info, data));
}

uint* vxmovieaddtrack_1_svc(addTrack_data* a, struct svc_req*) {
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieAddTrack", "%u,%d,%d,%d", a->other, a->track, a->in, a->out);
  // The client knows the other movie only by its server handle, so it is looked up in RemoteTask
  // before the API can use it. It does not go through movieSvcBegin, and the log prints it as a
  // plain number.
  return movieSvcUint(vxMovieAddTrack(m, RemoteTask::getMovieHandle(a->other), a->track, a->in, a->out));
}

uint* vxmovieaddmovie_1_svc(addMovie_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieAddMovie", "%u,%d,%d", a->other, a->in, a->out);
  // The source is looked up as in vxmovieaddtrack_1_svc; in and out apply to the whole movie here,
  // as no track is named.
  return movieSvcUint(vxMovieAddMovie(m, RemoteTask::getMovieHandle(a->other), a->in, a->out));
}

uint* vxmovieaddfilter_1_svc(addFilter_data* a, struct svc_req*) {
  // Null and empty parameters are kept apart: null reaches the movie as null, and only the log
  // replaces it with a text.
  char const* params = a->params.isNull ? nullptr : a->params.stringOrNull_u.str;
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieAddFilter", "%d,%d,%d,\"%s\",\"%s\"", a->arg0, a->arg1,
                                        a->arg2, a->name ? a->name : "", params ? params : "(null)");
  return movieSvcUint(vxMovieAddFilter(m, a->arg0, a->arg1, a->arg2, a->name, params));
}

uint* vxmovieaddfilters_1_svc(addFilters_data* a, struct svc_req*) {
  char const* params = a->params.isNull ? nullptr : a->params.stringOrNull_u.str;
  // Filters are chosen by media type here and not by a number as in vxmovieaddfilter_1_svc; type 1
  // is logged as "mpeg video".
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieAddFilters", "%s,%d,%d,\"%s\",\"%s\"", strZiRozidTypes[static_cast<unsigned>(a->type)],
                    a->arg1, a->arg2, a->name ? a->name : "", params ? params : "(null)");
  return movieSvcUint(vxMovieAddFilters(m, static_cast<ZiRozidType>(a->type), a->arg1, a->arg2, a->name, params));
}

uint* vxmovieremovetrack_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieRemoveTrack", "%d", a->index);
  return movieSvcUint(vxMovieRemoveTrack(m, a->index));
}

uint* vxmoviesettrimmedaudio_1_svc(setTrimmedAudio_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetTrimmedAudio", "%s", boolText(a->trimmed));
  // Reduces any nonzero flag to 1, in line with the log, which prints "true" for it.
  return movieSvcUint(vxMovieSetTrimmedAudio(m, a->trimmed ? 1 : 0));
}

bool_t* vxmoviegettrimmedaudio_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcBool(vxMovieGetTrimmedAudio(movieSvcBegin(a->handle, "vxMovieGetTrimmedAudio")));
}

uint* vxmoviesetmaxrecordage_1_svc(setInt_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetMaxRecordAge", "%d", a->value);
  // The wire carries a signed number but the API takes an unsigned one: -1 is logged as -1 and
  // reaches the movie as 4294967295.
  return movieSvcUint(vxMovieSetMaxRecordAge(m, static_cast<unsigned>(a->value)));
}

uint* vxmoviegetmaxrecordage_1_svc(handle_data* a, struct svc_req*) {
  // The reply is the age and not an error code, although it uses the same wrapper as the setter.
  return movieSvcUint(vxMovieGetMaxRecordAge(movieSvcBegin(a->handle, "vxMovieGetMaxRecordAge")));
}

}  // extern "C"
