// Audio filters on a movie's tracks: the movie names the filter, its
// arguments and the frames it covers; the timeline (made on first use)
// holds and applies it.
#include <cstring>
#include <string>

#include "api/movieedit.h"
#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmovieerror.h"
#include "mediatrackdesc.h"
#include "timeline/tlfilter.h"
#include "timeline/tlmediaobj.h"
#include "vxmovie.h"

namespace {

// The longest argument item taken.
size_t const kFilterItemMax = 127;

// The start and optional length of a filter as timeline times; false when
// the timeline has no rate to turn frames into times.
bool filterRange(Timeline::TlMediaObj const& timeline, int destFrameNum, int numFrames, FixedPoint<16u>& start,
                 FixedPoint<16u>& length) {
  // A numFrames of zero or less leaves length untouched and still succeeds. placeFilter tests the
  // same condition and then passes no length, so the unset value is never read.
  return movieFrameTime(timeline, destFrameNum, start) &&
         (numFrames <= 0 || movieFrameTime(timeline, numFrames, length));
}

// Shared by addFilter and addFilters once the arguments are checked. track must already be below
// getNumTracks, because it is narrowed to unsigned short here. Success stores nothing in the last
// error, so the callers record it themselves after marking the movie changed.
VxMovieErr placeFilter(MovieImpl& impl, Timeline::TlMediaObj& timeline, unsigned track,
                       Timeline::FilterParam const& param, FixedPoint<16u> const& start, FixedPoint<16u> const& length,
                       int numFrames, char const* function) {
  // The track index becomes a track enum, and start and length go in by address so that a missing
  // length can be told from a zero one.
  OpResult r = timeline.addFilter(param, timeline.getTrackEnum(static_cast<unsigned short>(track)), &start,
                                  numFrames > 0 ? &length : nullptr);
  if (r) return vxMovieErrOk;
  // A refusal is the caller's to read in the last error, not a message.
  VxMovieErr const code = impl.setLastError(r, function, __FILE__, __LINE__, true);
  // The result is dropped only after setLastError has taken the code and text from it.
  r.discard();
  return code;
}

// Sends addFilter or addFilters to the server.
template <class Args>
VxMovieErr remoteFilter(MovieImpl& impl, unsigned* (*proc)(Args*, CLIENT*), int a0, int a1, int a2, char const* name,
                        char const* arguments, char const* function) {
  Args args;
  // Zeroing first means that a field not assigned below goes to the server as zero and not as
  // stack contents.
  std::memset(static_cast<void*>(&args), 0, sizeof args);
  args.clientId = impl.getClientId();
  args.handle = impl.getRemoteHandle();
  args.arg1 = a1;
  args.arg2 = a2;
  // The request borrows the caller's strings; the casts only satisfy the non-const pointers of the
  // wire struct.
  args.name = const_cast<char*>(name);
  // Null arguments travel as an explicit null, so the server can tell them from an empty string.
  args.params.isNull = arguments ? FALSE : TRUE;
  args.params.stringOrNull_u.str = const_cast<char*>(arguments);
  // The two request structs name their first value differently. The choice is made at compile
  // time: a struct with arg0 takes a0 there, the other takes it as type.
  if constexpr (requires { args.arg0; })
    args.arg0 = a0;
  else
    args.type = a0;
  unsigned reply = 0;
  // Two codes matter here: a nonzero code means the call itself failed, and reply is read as the
  // server's verdict only when the call went through.
  VxMovieErr const code = impl.remoteCall(proc, &args, &reply, function, __LINE__);
  return code ? code : impl.setLastError(static_cast<VxMovieErr>(reply));
}

}  // namespace

// Splits "gain=3,mode=x=y" into (gain, 3) and (mode, x=y): commas part the items and the first
// equals sign parts name from value. Null or empty text gives no pairs and succeeds.
bool parseStringArgs(char const* text, Timeline::FilterParam::Params& pairs) {
  pairs.clear();
  if (!text) return true;
  size_t const n = std::strlen(text);
  for (size_t at = 0; at < n;) {
    char const* comma = static_cast<char const*>(std::memchr(text + at, ',', n - at));
    size_t const end = comma ? static_cast<size_t>(comma - text) : n;
    std::string const item(text + at, end - at);
    size_t const eq = item.find('=');
    // The limit covers the whole item, name, equals sign and value together. One bad item empties
    // the list, so a caller never sees the pairs read before it.
    if (item.size() > kFilterItemMax || eq == std::string::npos) {
      pairs.clear();
      return false;
    }
    pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    // Steps over the comma; after the last item this passes n and ends the loop. "a=1," is
    // therefore accepted, while "a=1,,b=2" yields an empty item without an equals sign and is
    // refused.
    at = end + 1;
  }
  return true;
}

// A remote movie is handed to the server right after the name check, so the track, frame and
// argument checks below apply to local movies only.
VxMovieErr VxMovie::addFilter(int destTrackNum, int destFrameNum, int numFrames, char const* name,
                              char const* arguments) {
  impl_->logFunc("addFilter", "%d,%d,%d,%s,\"%s\"", destTrackNum, destFrameNum, numFrames, name ? name : "",
                 arguments ? arguments : "");
  if (!name) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "name");
  if (impl_->isRemote())
    return remoteFilter<addFilter_data>(*impl_, &vxmovieaddfilter_1, destTrackNum, destFrameNum, numFrames, name,
                                        arguments, __func__);
  // The timeline comes before the remaining checks because the track count and the frame rate are
  // read from it.
  if (VxMovieErr const code = movieEditTimeline(*impl_, true, __func__)) return code;
  Timeline::TlMediaObj& timeline = *impl_->getTimeline();
  Timeline::FilterParam::Params pairs;
  if (!parseStringArgs(arguments, pairs)) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "arguments");
  if (destTrackNum < 0 || static_cast<unsigned>(destTrackNum) >= timeline.getNumTracks())
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destTrackNum");
  FixedPoint<16u> start, length;
  // Reported as destFrameNum for a negative frame and also when filterRange cannot turn either the
  // start or the length into a time.
  if (destFrameNum < 0 || !filterRange(timeline, destFrameNum, numFrames, start, length))
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destFrameNum");
  Timeline::FilterParam const param(name, pairs);
  if (VxMovieErr const code = placeFilter(*impl_, timeline, static_cast<unsigned>(destTrackNum), param, start, length,
                                          numFrames, __func__))
    return code;
  // Reached only after the filter was placed. VxMovie::subClip sets the same state after its own
  // edit and refuses to run once the value is above 2.
  impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// Places the same filter on each track that has clips and matches the essence type. Finding no
// such track is not an error: the call still succeeds and marks the movie changed.
VxMovieErr VxMovie::addFilters(ZiRozidType trackEssenceType, int destFrameNum, int numFrames, char const* name,
                               char const* arguments) {
  impl_->logFunc("addFilters", "%d,%d,%d,%s,\"%s\"", static_cast<int>(trackEssenceType), destFrameNum, numFrames,
                 name ? name : "", arguments ? arguments : "");
  if (!name) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "name");
  if (impl_->isRemote())
    return remoteFilter<addFilters_data>(*impl_, &vxmovieaddfilters_1, static_cast<int>(trackEssenceType),
                                         destFrameNum, numFrames, name, arguments, __func__);
  if (VxMovieErr const code = movieEditTimeline(*impl_, true, __func__)) return code;
  Timeline::TlMediaObj& timeline = *impl_->getTimeline();
  Timeline::FilterParam::Params pairs;
  if (!parseStringArgs(arguments, pairs)) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "arguments");
  // Zero is refused before the loop, so it is never compared with the essence type of a track.
  if (static_cast<uint32_t>(trackEssenceType) == 0)
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "trackEssenceType");
  FixedPoint<16u> start, length;
  if (destFrameNum < 0 || !filterRange(timeline, destFrameNum, numFrames, start, length))
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destFrameNum");
  Timeline::FilterParam const param(name, pairs);
  // The index i runs over all tracks of the timeline, not just the matching ones, since
  // placeFilter needs the timeline's own numbering.
  for (unsigned i = 0; i < timeline.getNumTracks(); ++i) {
    MediaTrackDesc const* track = static_cast<MediaObj const&>(timeline).getTrack(i);
    if (!track || track->getNumClips() == 0) continue;
    if (movieEssenceType(*track) != static_cast<uint32_t>(trackEssenceType)) continue;
    if (VxMovieErr const code = placeFilter(*impl_, timeline, i, param, start, length, numFrames, __func__))
      return code;
  }
  impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

extern "C" {

// Without a valid handle there is no movie to hold a last error, so the return value alone carries
// the failure.
VxMovieErr vxMovieAddFilter(VxMovieHandle movie, int destTrackNum, int destFrameNum, int numFrames, char const* name,
                            char const* arguments) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  return m->addFilter(destTrackNum, destFrameNum, numFrames, name, arguments);
}

VxMovieErr vxMovieAddFilters(VxMovieHandle movie, ZiRozidType trackEssenceType, int destFrameNum, int numFrames,
                             char const* name, char const* arguments) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  return m->addFilters(trackEssenceType, destFrameNum, numFrames, name, arguments);
}

}  // extern "C"
