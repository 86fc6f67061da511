// Names of the player enumerations, the player's description of one stream
// to be added to a clip (ClipMediaDesc), and the media-model parameters made
// from such a description (MediaParam). The conversions between the player
// and media-model enumerations are declared in playertypes.h.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediatypes.h"
#include "media/playertypes.h"
#include "media/streamchunk.h"
#include "streams/obuf.h"
#include "vidfmt.h"

class MediaClipDesc;

// Display names of the player values and the values of names. A value
// without a row is named "?"; a name matches only exactly (case counts),
// and an unknown or null name gives 0.
class MediaSummaryName {
public:
  static char const* get(ZiRozidType t);
  static char const* get(VxStreamType t);
  static char const* get(VxVideoSampleRatio r);
  static char const* get(VxVideoAspectRatio r);
  static char const* get(VxFrameRate r);

  static ZiRozidType getMediaType(char const* name);
  static VxFrameRate getFrameRate(char const* name);
  static VxVideoAspectRatio getVar(char const* name);
  // Takes "4:2:2" and "422" alike.
  static VxVideoSampleRatio getVsr(char const* name);
  // ".mov" or ".mxf" (with the dot).
  static ZiRozidFileType getFileType(char const* name);

  MediaSummaryName() = delete;
};

// The same names for the clip file's own log lines, and the track types.
class ClipTypeName {
public:
  static char const* get(ZiRozidType t) { return MediaSummaryName::get(t); }
  static char const* get(VxStreamType t) { return MediaSummaryName::get(t); }
  static char const* get(VxFrameRate r) { return MediaSummaryName::get(r); }
  // "invalid type", "video", "audio", "vbi"; "outOfRange" above those.
  static char const* get(VxPlrTrackType t);

  ClipTypeName() = delete;
};

// One stream that the player wants added to a clip.
struct ClipMediaDesc {
  struct Video {
    Video() = default;

    int32_t bits = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Bits per second; an "avc" stream also takes 50 or 100 as megabits.
    uint32_t bitrate = 0;
    uint32_t vbiMask = 0;              // lines of a "vbi" stream
    VxVideoSampleRatio vsr = vxVsrUnknown;
    uint8_t nP = 0;                    // P pictures per GOP
    uint8_t nB = 0;                    // B pictures per GOP
    uint32_t size = 0;                 // fixed sample size, 0 when it varies
    bool klv = false;
    bool dvcpro = false;
    int32_t scan = 0;                  // 1 interlaced, 2 progressive
  };

  struct Audio {
    Audio() = default;
    explicit Audio(unsigned channels) : channels(channels) {}

    uint32_t sampleRate = 0;
    uint32_t bits = 0;
    uint32_t channels = 0;             // 0: the stream has no audio
    uint32_t bitrate = 0;
    // Given to the media-file namer, which appends "_" and index + 1; -1
    // for none.
    int32_t nameIndex = -1;
    int32_t audioFileType = 0;         // 1 AIFF, 2 WAV, 0 unset
  };

  ClipMediaDesc() = default;
  // The kind comes from the stream type; stream kinds without a media kind
  // ("mux", "mts", "tc") give 0.
  ClipMediaDesc(VxStreamType stream, vendrix_obSourceId_t srcId, unsigned channels);

  // "avc,embed,srcId=0x7,8bit,1920x1080,100mbps,vsr=4:2:2,size=0"; at most
  // 255 characters.
  AutoPtr<char> toString() const;
  // Puts the track-level properties (VBI lines, GOP structure, DVCPRO) on
  // the track of a newly made clip; false when one is refused.
  bool setPropertiesOf(MediaClipDesc& clip) const;

  ZiRozidType type = ziRozidTypeNone;
  vendrix_obSourceId_t srcId = 0;
  bool embed = false;                  // in the clip's movie, not a file of its own
  ZiRozidFileType fileType = ziRozidFileNone;
  Video video;
  Audio audio;
};

// The file type of the stream's own media: by kind; "pcm" and "alaw" are
// "aes" with 32 bits, else "wav" for the WAV audio file type, else "aiff".
MediaFileType toMediaFileType(ClipMediaDesc const& desc);

// The media-model parameters of one description at one video rate.
struct MediaParam {
  MediaParam(ClipMediaDesc const& desc, MediaVideoRate rate);
  ~MediaParam();
  MediaParam(MediaParam const&) = delete;
  MediaParam& operator=(MediaParam const&) = delete;

  bool ok = false;                     // the parameters are complete
  bool hasVideo = false;
  bool hasAudio = false;
  MediaFileType fileType = fileTypeUnknown;
  MediaClipParam video;
  MediaClipParam audio;
};

// A new movie in memory holding one clip made from the description at the
// video rate (its video's parameters when it has video, else its sound's),
// as a template to measure or to make frames by. Null when no such clip can
// be made; the clip lives as long as movie.
MediaClipDesc* makeTemplateClip(ClipMediaDesc const& desc, MediaVideoRate rate, AutoReleasePtr<MediaObj>& movie);
