// The vocabulary of the media model: the enumerations every format and every
// public entry point shares, their printable names (MediaNames), and a few
// small helpers over them.
//
// The numeric values are fixed: other tables are indexed by them, the public
// API converts to and from them, and the active format description values
// are the SMPTE 2016 byte itself.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"

enum MediaVideoRate : uint32_t {
  videoRateUnknown = 0,
  videoRate25 = 1,
  videoRate2997 = 2,
  videoRate23976 = 3,
  videoRate24 = 4,
  videoRate30 = 5,
  videoRate50 = 6,
  videoRate5994 = 7,
  videoRate60 = 8,
};

enum MediaEncodingType : uint32_t {
  encodingUnknown = 0,
  encodingRec601 = 1,
  encodingDv = 2,
  encodingMpeg = 3,
  encodingMpeg4 = 4,
  encodingAvc = 5,
  encodingPcm = 6,
  encodingAes3 = 7,
  encodingALaw = 8,
  encodingHdcam = 9,
  encodingDnxhd = 10,
  encodingVbi = 11,
  encodingS436mVbi = 12,
  encodingS436mAnc = 13,
  encodingData = 14,
  encodingMpg1 = 15,
  encodingAac = 16,
  encodingMixed = 17,
  encodingGxfAnc = 18,
  encodingProres = 19,
  encodingJpeg2000 = 20,
};

enum MediaDataType : uint32_t {
  dataTypeUnknown = 0,
  dataTypeVideo = 1,
  dataTypeAudio = 2,
};

// The wrapper of a movie. fileTypeMpg1 is an MPEG-1 system stream,
// fileTypeM2v an MPEG-2 elementary stream, fileTypeMps a program stream and
// fileTypeTs a transport stream; null, filter and trans are the types of
// media objects that have no file of their own.
enum MediaFileType : uint32_t {
  fileTypeUnknown = 0,
  fileTypeDv = 1,
  fileTypeMov = 2,
  fileTypeMxf = 3,
  fileTypeGxf = 4,
  fileTypeTs = 5,
  fileTypeMps = 6,
  fileTypeMp4 = 7,
  fileTypeRt = 8,
  fileTypeM2v = 9,
  fileTypeM4v = 10,
  fileTypeAvc = 11,
  fileTypeMpa = 12,
  fileTypeMp2 = 13,
  fileTypeMp3 = 14,
  fileTypeHdcam = 15,
  fileType601 = 16,
  fileTypeDnxhd = 17,
  fileTypeAiff = 18,
  fileTypeWav = 19,
  fileTypeAc3 = 20,
  fileTypeVbi = 21,
  fileType436 = 22,
  fileTypeData = 23,
  fileTypeMpg1 = 24,
  fileTypeAes = 25,
  fileTypeAac = 26,
  fileTypeNull = 27,
  fileTypeFilter = 28,
  fileTypeTrans = 29,
  fileTypeProres = 30,
  fileTypeJp2c = 31,
};

enum MediaAspectRatio : uint32_t {
  aspectUnknown = 0,
  aspect4x3 = 1,
  aspect16x9 = 2,
  aspectOther = 3,
};

// The SMPTE 2016-1 active format description byte as SMPTE 2016-3 carries
// it: the 4-bit code in bits 6..3, the coded frame's aspect bit in bit 2
// (Sd names 4:3, Hd names 16:9); 255 is unknown.
enum S2016ActiveFmtDesc : uint32_t {
  afdSdReserved1 = 8,
  afdHdReserved1 = 12,
  afdSdLb169 = 16,
  afdHdFf169 = 20,
  afdSdLb149 = 24,
  afdHdPb149HcDup = 28,
  afdSdLb169Vc = 32,
  afdHdLb169Vc = 36,
  afdSdReserved5 = 40,
  afdHdReserved5 = 44,
  afdSdReserved6 = 48,
  afdHdReserved6 = 52,
  afdSdReserved7 = 56,
  afdHdReserved7 = 60,
  afdSdFf43 = 64,
  afdHdFf169Dup = 68,
  afdSdFf43Dup = 72,
  afdHdPb43Hc = 76,
  afdSdLb169VcIp = 80,
  afdHdFf169Ip = 84,
  afdSdLb149Vc = 88,
  afdHdPb149Hc = 92,
  afdSdReserved12 = 96,
  afdHdReserved12 = 100,
  afdSdFf43Alt149 = 104,
  afdHdPb43Atl149 = 108,
  afdSdLb169Alt149 = 112,
  afdHdFf169Alt149 = 116,
  afdSdLb169Alt43 = 120,
  afdHdFF169Alt43 = 124,
  afdUnknown = 255,
};

enum MediaVideoScanType : uint32_t {
  scanUnknown = 0,
  scanInterlaced = 1,
  scanProgressive = 2,
};

enum MediaChromaSample : uint32_t {
  chromaNone = 0,
  chroma420 = 1,
  chroma411 = 2,
  chroma422 = 3,
  chroma444 = 4,
};

// Where a clip's essence lies: in other files, in the movie file, or both.
enum MediaContainment : uint32_t {
  containmentByRef = 1,
  containmentEmbedded = 2,
  containmentMixed = 3,
};

enum MediaEndian : uint32_t {
  endianBig = 0,
  endianLittle = 1,
};

enum SequenceCodingType : uint32_t {
  sequenceIntra = 0,
  sequenceLongGop = 1,
};

// The picture coding type of one sample.
enum SampleCodingType : uint32_t {
  codingUnknown = 0,
  codingI = 1,
  codingP = 2,
  codingB = 3,
};

// A track designator: (data type << 16) + ordinal within that data type.
enum MediaTrackEnum : int32_t {};

// The PCM format of the audio layer's stream descriptions (1 linear PCM,
// 2 A-law); the audio layer gives it its enumerators.
enum AudioFormat : int32_t;

class MediaNames {
public:
  // The first name of the value in its table; "?" when it has none. The
  // texts are static and must not be freed.
  static char const* get(MediaVideoRate v);
  static char const* get(MediaEncodingType v);
  static char const* get(MediaDataType v);
  static char const* get(MediaFileType v);
  static char const* get(MediaAspectRatio v);
  static char const* get(S2016ActiveFmtDesc v);
  static char const* get(MediaVideoScanType v);
  static char const* get(MediaChromaSample v);
  static char const* get(MediaContainment v);
  // "bendian" for 0, "lendian" for anything else.
  static char const* get(MediaEndian v);
  // "intra", "long-gop", else "??".
  static char const* get(SequenceCodingType v);
  // "video0", "audio3": a new text owned by the caller.
  static AutoPtr<char> get(MediaTrackEnum v);

  // The value of the first row whose name equals the text exactly (case
  // counts); the unknown value when none does or the text is null.
  static MediaVideoRate getVideoRate(char const* name);
  static MediaEncodingType getEncodingType(char const* name);
  static MediaDataType getDataType(char const* name);
  // The file type of a file name or bare suffix: the text after the last
  // '.', looked up as it stands, then lower-cased.
  static MediaFileType getFileType(char const* name);

  MediaNames() = delete;
};

bool isVideo(MediaEncodingType e);
bool isMpeg(MediaEncodingType e);

inline MediaTrackEnum encodeMte(MediaDataType type, unsigned ordinal) {
  return static_cast<MediaTrackEnum>((static_cast<uint32_t>(type) << 16) + ordinal);
}
inline MediaDataType decodeMteType(MediaTrackEnum v) {
  return static_cast<MediaDataType>(static_cast<int32_t>(v) >> 16);
}
inline unsigned decodeMteOrdinal(MediaTrackEnum v) {
  return static_cast<uint32_t>(v) & 0xffffu;
}

// The letter of a picture coding type: "?IPB"[value & 3].
inline char sampleCodingType(SampleCodingType t) { return "?IPB"[static_cast<uint32_t>(t) & 3u]; }

// encodingPcm for linear PCM (1), encodingALaw for A-law (2), else unknown.
MediaEncodingType mediaEncodingTypeFromAudioFormat(AudioFormat f);
// The reverse: linear PCM (1) for encodingPcm, A-law (2) for encodingALaw,
// else unknown (0).
AudioFormat audioFormatFromMediaEncodingType(MediaEncodingType e);

// A picture aspect ratio as declared, and as derived from an active format
// description; the derived one wins when it is known.
class AspectRatio {
public:
  struct ViaAFD {};

  AspectRatio() = default;

  MediaAspectRatio get() const { return afd_ != aspectUnknown ? afd_ : declared_; }
  // Both return true when the stored value changed.
  bool set(MediaAspectRatio r) { return store(declared_, r); }
  bool set(MediaAspectRatio r, ViaAFD) { return store(afd_, r); }
  AspectRatio& operator=(MediaAspectRatio r) {
    set(r);
    return *this;
  }

private:
  static bool store(MediaAspectRatio& field, MediaAspectRatio r) {
    if (field == r) return false;
    field = r;
    return true;
  }

  MediaAspectRatio declared_ = aspectUnknown;
  MediaAspectRatio afd_ = aspectUnknown;
};
