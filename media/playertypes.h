// The video server's player and recorder enumerations that the media model
// converts to and from: track types, chroma sampling and the
// wrapper of a movie or media file (the media and stream kinds are in
// streamchunk.h, frame rates and aspect ratios in vidfmt.h). The conversions are pure
// table lookups (playertypes.cc); an input without an entry gives 0. The
// clip-file layer owns the names of these values.
#pragma once

#include <cstdint>

#include "mediatypes.h"
#include "media/streamchunk.h"
#include "vidfmt.h"

// A track of a clip as the player sees it.
enum VxPlrTrackType : uint32_t {
  vxPlrTrackInvalid = 0,
  vxPlrTrackVideo = 1,
  vxPlrTrackAudio = 2,
  vxPlrTrackVbi = 3,
};

// Chroma sampling; 1 to 4 are the MediaChromaSample values of the same number.
enum VxVideoSampleRatio : uint32_t {
  vxVsrUnknown = 0,
  vxVsr420 = 1,
  vxVsr411 = 2,
  vxVsr422 = 3,
  vxVsr444 = 4,
};

// The wrapper of a movie or media file.
enum ZiRozidFileType : uint32_t {
  ziRozidFileNone = 0,
  ziRozidFileDv = 1,
  ziRozidFileMov = 2,
  ziRozidFileMxf = 3,
  ziRozidFileTs = 4,
  ziRozidFileMps = 5,
  ziRozidFileMp4 = 6,
  ziRozidFileM2v = 7,
  ziRozidFileMpa = 8,
  ziRozidFileMp2 = 9,
  ziRozidFileMp3 = 10,
  ziRozidFileHdcam = 11,
  ziRozidFile601 = 12,
  ziRozidFileDnxhd = 13,
  ziRozidFileAiff = 14,
  ziRozidFileWav = 15,
  ziRozidFileAc3 = 16,
  ziRozidFileVbi = 17,
  ziRozidFileData = 18,
  ziRozidFileProres = 21,
  ziRozidFileAvc = 22,
  ziRozidFileMpg = 23,
  ziRozidFileAac = 24,
  ziRozidFileGxf = 25,
  ziRozidFileJp2c = 26,
};

ZiRozidType toZiRozidType(MediaEncodingType e);
VxStreamType toVxStreamType(MediaEncodingType e);
MediaEncodingType toMediaEncodingType(ZiRozidType t);
MediaDataType toMediaDataType(VxPlrTrackType t);
VxPlrTrackType toVxPlrTrackType(MediaDataType t);
MediaFileType toMediaFileType(ZiRozidFileType t);
MediaChromaSample toMediaChromaSample(VxVideoSampleRatio r);
VxVideoSampleRatio toVxVideoSampleRatio(MediaChromaSample c);
