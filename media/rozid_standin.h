// STAND-IN for the public API's track summary, of which the clip
// parameters read the fields below. Replaced by the public API's header
// when it lands; the field order is the record's.
#pragma once

#include <cstdint>

#include "media/streamchunk.h"

// The public chroma sampling code (1 4:2:0, 2 4:1:1, 3 4:2:2, 4 4:4:4).
enum VxVideoSampleRatio : uint32_t;

struct ZiRozidSummary1 {
  ZiRozidType type;
  VxVideoSampleRatio sampleRatio;
  uint32_t aspectRatio;     // 1 4:3, 2 16:9, 3 other
  uint32_t bitRate;
  uint32_t bitsPerSample;
  uint32_t rate;            // times 100; 4687 for 48 kHz AAC frames
  uint32_t channels;
  // Word 8: the GOP length of MPEG-family video, the audio format of
  // sound (4 A-law, 5 AAC, 1 any other), the line mask of VBI.
  union {
    uint32_t gopLength;
    uint32_t audioFormat;
    uint32_t vbiLineMask;
  };
  // Word 9: the distance between anchor pictures of MPEG-family video;
  // for sound its first byte is the big-endian flag and its second the
  // bytes per sample.
  union {
    uint32_t subGopLength;
    struct {
      uint8_t bigEndian;
      uint8_t sampleStride;
    };
  };
  uint16_t width;
  uint16_t height;
};
