// What a player asks a clip for one frame, and the answer: the sample of
// the movie that holds the frame, with the player's own fields (track and
// media type, sequence coding, the clip's black and repeat frames, the
// frame asked for and the frame delivered) and an optional server buffer.
#pragma once

#include <cstdint>

#include "clipfile/clipcost.h"
#include "clipfile/cliputilframes.h"
#include "foundation/autoptr.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "media/playertypes.h"
#include "streams/obuf.h"

// One request of the player: a frame of the n-th track of a type, at a
// play rate, on behalf of a buffer-reservation source.
struct ClipPlayReq {
  // The rate as a raw 16.16 value.
  ClipPlayReq(VxPlrTrackType type, unsigned track, unsigned long long frame, vendrix_obSourceId_t source,
              int32_t rawRate)
      : ClipPlayReq(type, track, frame, source, PlayRate(PlayRate::Fixed16(rawRate))) {}
  ClipPlayReq(VxPlrTrackType type, unsigned track, unsigned long long frame, vendrix_obSourceId_t source,
              PlayRate rate)
      : trackType(type), track(track), frame(frame), count(1), sourceId(source), rate(rate) {}

  VxPlrTrackType trackType;
  uint32_t track;
  uint64_t frame;
  uint32_t count;   // always 1; shown in traces
  vendrix_obSourceId_t sourceId;
  PlayRate rate;
};

// The sample that answers a request. The buffer, when set, belongs to the
// sample: copies do not take it, and assignment frees the target's own.
class ClipSampleInMovie : public MediaSampleInMovie {
public:
  ClipSampleInMovie() = default;
  ClipSampleInMovie(ClipSampleInMovie const& other);
  ClipSampleInMovie& operator=(ClipSampleInMovie const& other);
  ~ClipSampleInMovie();

  // The sample's timecode as a player record; invalid when it has none.
  VxTcData getTimecode() const;

  VxPlrTrackType trackType = vxPlrTrackInvalid;
  ZiRozidType mediaType = ziRozidTypeNone;
  uint32_t sequenceCoding = 0;        // 0 intra, 1 long-GOP; MPEG-family video only
  ClipUtilFrameId repeatFrameId = 0;  // MPEG-family video only
  ClipUtilFrameId blackFrameId = 0;
  int64_t frame = 0;                  // the player frame answered
  int64_t actualFrame = 0;            // the player frame of the sample delivered
  vendrix_OBUF* buffer = nullptr;
};

// A player timecode record that starts invalid.
class VxTimecode : public VxTcData {
public:
  VxTimecode() {
    Zero();
    SetInvalid();
  }
};

// "hh:mm:ss.ff", with ",df" for drop-frame.
class VxTcClass {
public:
  explicit VxTcClass(VxTcData const& tc) : m_tc(tc) {}
  AutoPtr<char> toString() const;

private:
  VxTcData m_tc;
};
