// The vocabulary of MPEG-2 video (ISO/IEC 13818-2): the coded values of the
// header fields with their display names, the small enumerations shared by
// the header records and the macroblock coder, and the split of the coded
// profile_and_level_indication byte.
//
// Each name table is an exported array of (name, value) pairs looked up
// through an EnumMap: the first row with a value names it; a value without a
// row is "?" (PIDs and start codes have fallback forms instead).
#pragma once

#include <cstdint>

#include "foundation/enummap.h"
#include "media/streamchunk.h"
#include "vidfmt.h"

// aspect_ratio_information.
enum MpegAspectRatio : uint32_t {
  mpegAspectInvalid = 0,
  mpegAspect1_1 = 1,
  mpegAspect4_3 = 2,
  mpegAspect16_9 = 3,
  mpegAspect221_100 = 4,
};

// frame_rate_code (MpegFrameRate) and chroma_format (MpegChromaFormat) are
// the media model's own enumerations (vidfmt.h).

// The profile of profile_and_level_indication; 8 stands for any escape code
// without a meaning of its own.
enum MpegProfileId : uint32_t {
  mpegProfile422 = 0,
  mpegProfileHigh = 1,
  mpegProfileSpatial = 2,
  mpegProfileSnr = 3,
  mpegProfileMain = 4,
  mpegProfileSimple = 5,
  mpegProfileEscape = 8,
  mpegProfileMultiView = 10,
};

// The level of profile_and_level_indication.
enum MpegLevelId : uint32_t {
  mpegLevelInvalid = 0,
  mpegLevelHigh = 4,
  mpegLevelHigh1440 = 6,
  mpegLevelMain = 8,
  mpegLevelLow = 10,
};

// picture_coding_type: MpegPixCoding (streamchunk.h).

// Transport-stream packet identifiers with names of their own.
enum MpegPid : uint32_t {
  mpegPidProgAssoc = 0,
  mpegPidCondAccess = 1,
  mpegPidPadding = 0x1FFF,
};

// A start code as 0x100 plus its last byte, the form the searches return.
enum MpegStartCode : uint32_t {
  mpegScPicture = 0x100,
  mpegScSliceFirst = 0x101,
  mpegScSliceLast = 0x1AF,
  mpegScUserData = 0x1B2,
  mpegScSequence = 0x1B3,
  mpegScSeqError = 0x1B4,
  mpegScExtension = 0x1B5,
  mpegScSeqEnd = 0x1B7,
  mpegScGop = 0x1B8,
  mpegScProgEnd = 0x1B9,
  mpegScPack = 0x1BA,
  mpegScSysHdr = 0x1BB,
  mpegScPsMap = 0x1BC,
  mpegScPrivate1 = 0x1BD,
  mpegScPadding = 0x1BE,
  mpegScPrivate2 = 0x1BF,
  mpegScPsEcm = 0x1F0,
  mpegScPsEmm = 0x1F1,
  mpegScPsDsmCc = 0x1F2,
  mpegScPsDir = 0x1FF,
};

// The scope of the enumerations the header records, the code tables and
// the macroblock coder share. Every record derives from it.
class MpegParseTypes {
public:
  enum VectorTime : uint32_t { forward = 0, backward = 1 };
  enum VectorSpace : uint32_t { horizontal = 0, vertical = 1 };
  enum BlockType : uint32_t { intraBlock = 0, nonIntraBlock = 1 };
  enum ColorType : uint32_t { luminance = 0, chrominance = 1 };
  // Which motion-type syntax a macroblock carries: frame_motion_type of
  // frame pictures or field_motion_type of field pictures.
  enum MotionType : uint32_t { frameMotion = 0, fieldMotion = 1 };
  // picture_structure.
  enum FieldOrder : uint32_t { topField = 1, bottomField = 2, framePicture = 3 };

  // The macroblock_type flags, one bit per flag of the standard's
  // macroblock_type tables; the value of the three type code tables.
  enum MbTypeFlags : uint32_t {
    mbSTWeight = 1,       // spatial_temporal_weight_code_flag
    mbIntra = 2,          // macroblock_intra
    mbPattern = 4,        // macroblock_pattern
    mbMotionBak = 8,      // macroblock_motion_backward
    mbMotionFwd = 16,     // macroblock_motion_forward
    mbQuant = 32,         // macroblock_quant
  };

  // One coded intra DC: dct_dc_size and its dct_dc_differential bits.
  struct CodedDc {
    uint16_t size = 0;
    uint16_t bits = 0;
  };
};

extern EnumPair<MpegAspectRatio> const mpegAspectRatioPairs[5];
extern EnumPair<MpegFrameRate> const mpegFrameRatePairs[9];
extern EnumPair<MpegChromaFormat> const mpegChromaFormatPairs[5];
extern EnumPair<MpegProfileId> const mpegProfileIdPairs[7];
extern EnumPair<MpegLevelId> const mpegLevelIdPairs[5];
extern EnumPair<MpegPixCoding> const mpegPictTypePairs[3];
extern EnumPair<MpegPid> const mpegPidPairs[3];
extern EnumPair<MpegStartCode> const mpegStartCodePairs[18];

class MpegNames {
public:
  // The table's name, "?" without a row.
  static char const* get(MpegAspectRatio v);
  static char const* get(MpegFrameRate v);
  static char const* get(MpegChromaFormat v);
  static char const* get(MpegProfileId v);
  static char const* get(MpegLevelId v);
  static char const* get(MpegPixCoding v);
  // The table's name, else "resv pid%d" (2 to 15), "user pid" (16 to
  // 8190) or "pid? 0x%04x". A made-up name lives in a buffer of the calling
  // thread and stays valid until that thread's next call of this function.
  static char const* get(MpegPid v);
  // The table's name, else "ps audio%d", "ps video%d", "ps resv%d",
  // "ps h222%c", "slice%d" or "0x%03x"; made-up names as for PIDs.
  static char const* get(MpegStartCode v);
  // "field" for field_motion_type, "frame" otherwise.
  static char const* get(MpegParseTypes::MotionType v);
  // "top1st", "bot1st", "frame" or "invalid".
  static char const* get(MpegParseTypes::FieldOrder v);
};

// Splits a coded profile_and_level_indication: profile and level from the
// nibbles, or from the escape codes of the 4:2:2 and multi-view profiles;
// any other escape gives profile 8 with level 0.
void decodeProfileAndLevel(unsigned char indication, MpegProfileId& profile, MpegLevelId& level);
// The coded byte for a profile and level: the escape codes where they
// exist, else (profile << 4) | level.
unsigned char encodeProfileAndLevel(MpegProfileId profile, MpegLevelId level);
