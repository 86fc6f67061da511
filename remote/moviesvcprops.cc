// Server procedures of the properties of a movie and of its tracks.
#include "remote/moviesvc.h"
#include "remote/remotelog.h"

namespace {

// Serves the requests that count, read, set and delete the properties of a movie and of its
// tracks. Each procedure first gives the handle and a log text to movieSvcBegin and goes on with
// the movie handle that returns. Counts, sets and deletes then call the C functions of the API,
// while the reads hand movieSvcProperty a lambda that asks the movie object itself. nameOf serves
// the log text alone: the movie gets the name as it arrived, null included.
char const* nameOf(char const* name) { return name ? name : ""; }

// The value bytes that arrived; an empty value stays a value (the decoder
// leaves no block for it).
void const* valueOf(__ZiRozidProperty const& p) {
  // Static because the pointer outlives this call and is read later by the setter. The length
  // passed beside it is still value_len, so an empty value arrives as a non-null pointer with
  // length 0.
  static char const kEmpty = 0;
  return p.value.value_val ? p.value.value_val : &kEmpty;
}

}  // namespace

extern "C" {

int* vxmoviegetmoviepropertycount_1_svc(handle_data* a, struct svc_req*) {
  return movieSvcInt(vxMovieGetMoviePropertyCount(movieSvcBegin(a->handle, "vxMovieGetMoviePropertyCount")));
}

propertyAndErrCode_out* vxmoviegetmoviepropertybyindex_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetMovieProperty", "%d", a->index);
  int const index = a->index;
  return movieSvcProperty(m, [index](VxMovie& movie, ZiRozidProperty& p) { return movie.getMovieProperty(index, p); });
}

propertyAndErrCode_out* vxmoviegetmoviepropertybyname_1_svc(string_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetMoviePropertyByName", "\"%s\"", nameOf(a->name));
  // The lambda captures the pointer and not the text, so it has to run while the request still
  // exists.
  char const* name = a->name;
  return movieSvcProperty(m, [name](VxMovie& movie, ZiRozidProperty& p) { return movie.getMovieProperty(name, p); });
}

uint* vxmoviesetmovieproperty_1_svc(setMovieProperty_data* a, struct svc_req*) {
  __ZiRozidProperty const& p = a->prop;
  // The value itself is not logged, only its length and type name: it can be binary and need not
  // end in a zero byte.
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieSetMoviePropertyAndType", "\"%s\",%u,%s", nameOf(p.name),
                                        p.value.value_len, strPropertyTypes[static_cast<unsigned>(p.type)]);
  return movieSvcUint(vxMovieSetMoviePropertyAndType(m, p.name, valueOf(p), p.value.value_len,
                                                     static_cast<ZiRozidPropertyType>(p.type)));
}

uint* vxmoviedeletemovieproperty_1_svc(string_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieDeleteMovieProperty", "\"%s\"", nameOf(a->name));
  return movieSvcUint(vxMovieDeleteMovieProperty(m, a->name));
}

int* vxmoviegettrackpropertycount_1_svc(index_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetTrackPropertyCount", "%d", a->index);
  return movieSvcInt(vxMovieGetTrackPropertyCount(m, a->index));
}

propertyAndErrCode_out* vxmoviegettrackpropertybyindex_1_svc(getTrackPropertyByIndex_data* a, struct svc_req*) {
  VxMovieHandle const m = movieSvcBegin(a->handle, "vxMovieGetTrackProperty", "%d,%d", a->track, a->index);
  int const track = a->track, index = a->index;
  return movieSvcProperty(
      m, [track, index](VxMovie& movie, ZiRozidProperty& p) { return movie.getTrackProperty(track, index, p); });
}

propertyAndErrCode_out* vxmoviegettrackpropertybyname_1_svc(getTrackPropertyByName_data* a, struct svc_req*) {
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieGetTrackPropertyByName", "%d,\"%s\"", a->track, nameOf(a->name));
  int const track = a->track;
  char const* name = a->name;
  return movieSvcProperty(
      m, [track, name](VxMovie& movie, ZiRozidProperty& p) { return movie.getTrackProperty(track, name, p); });
}

uint* vxmoviesettrackproperty_1_svc(setTrackProperty_data* a, struct svc_req*) {
  __ZiRozidProperty const& p = a->prop;
  // The track comes before the property in the log: a 4-byte property "x" of type 4 on track 2
  // gives 2,"x",4,uint32. The cast to unsigned turns a negative type into a large index, which the
  // table answers with "?".
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieSetTrackPropertyAndType", "%d,\"%s\",%u,%s", a->track, nameOf(p.name),
                    p.value.value_len, strPropertyTypes[static_cast<unsigned>(p.type)]);
  return movieSvcUint(vxMovieSetTrackPropertyAndType(m, a->track, p.name, valueOf(p), p.value.value_len,
                                                     static_cast<ZiRozidPropertyType>(p.type)));
}

uint* vxmoviedeletetrackproperty_1_svc(deleteTrackProperty_data* a, struct svc_req*) {
  VxMovieHandle const m =
      movieSvcBegin(a->handle, "vxMovieDeleteTrackProperty", "%d,\"%s\"", a->track, nameOf(a->name));
  return movieSvcUint(vxMovieDeleteTrackProperty(m, a->track, a->name));
}

}  // extern "C"
