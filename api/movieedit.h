// What the movie's track, filter and recording operations share: the
// timeline that structural edits go to, frame numbers as timeline times,
// the public essence type of an existing track, and how much of a caller's
// track or frame record its client API version knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fixedpoint.h"
#include "vxmovietypes.h"

class MovieImpl;
class MediaObj;
class MediaTrackDesc;
namespace Timeline {
class TlMediaObj;
}

// Stores a failure with the caller's location and a detail text.
#define VX_EDIT_FAIL(impl, code, ...) (impl).setLastError(code, __func__, __FILE__, __LINE__, __VA_ARGS__)

// The movie's timeline, made on first use: empty for a movie being
// created, else wrapping the open media object. 0 when there is one; else
// the error, already stored as the last error. needMedia: the media object
// must exist (else a timeline alone is enough).
VxMovieErr movieEditTimeline(MovieImpl& impl, bool needMedia, char const* function);

// The time of movie frame `frame` on the timeline (frame / its real video
// rate); false when the timeline has no video rate and frame is not 0.
bool movieFrameTime(Timeline::TlMediaObj const& timeline, int frame, FixedPoint<16u>& time);

// The public essence type (a ZiRozidType value) of an existing track, by
// its data type and the encoding of its first clip; 0 without clips.
uint32_t movieEssenceType(MediaTrackDesc const& track);

// Error 15, stored as the last error, when the movie is referenced and its
// file cannot be recorded by reference; 0 otherwise.
VxMovieErr movieReferencedRecording(MovieImpl& impl, MediaObj const& movie, char const* function);

// Bytes of a track record (60, 128, 132) and of a frame record (72, 80)
// that a client of the version knows.
size_t movieTrackInfoSize(VxMovieVersion version);
size_t movieFrameInfoSize(VxMovieVersion version);

// A filter's argument text as name and value pairs, in text order: items
// separated by ",", each at most 127 characters and holding "=" (the name
// is what comes before the first "="). Null or empty text gives no pairs;
// a text may end with ",". False, with no pairs, for a bad item.
bool parseStringArgs(char const* text, std::vector<std::pair<std::string, std::string>>& pairs);
