// The vocabulary of the public media API: its enumerations, its error codes
// and the plain records it fills through out-parameters. Every value here is
// part of the API contract and of the remote protocol, which carries the
// numbers unchanged; the record sizes are checked below because the wire and
// the API versions depend on them.
//
// The essence kinds, chroma sampling codes and file types are the media
// model's own enumerations; they are only named here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mediatimecode.h"
#include "vidfmt.h"

enum ZiRozidType : uint32_t;
enum VxVideoSampleRatio : uint32_t;
enum ZiRozidFileType : uint32_t;

enum VxAccessMode : uint32_t {
  vxAccessCreate = 0,
  vxAccessTruncate = 1,
  vxAccessReadOnly = 2,
  vxAccessReadWrite = 3,
};

enum VxWrapMode : uint32_t {
  vxWrapPreserve = 0,
  vxWrapEmbedded = 1,
  vxWrapDiscrete = 2,
  vxWrapReferenced = 3,
  vxWrapEmbeddedLowBitrate = 4,
};

enum VxDirtyMode : uint32_t {
  vxDirtyNone = 0,
  vxDirtyNeedsFlush = 1,
  vxDirtyNeedsSave = 2,
};

enum VxSequenceCodingType : uint32_t {
  vxSeqIntracoded = 0,
  vxSeqNonIntracoded = 1,
};

enum VxAudioFormat : uint32_t {
  vxAudioUnknown = 0,
  vxAudioPcm = 1,
  vxAudioRaw = 2,
  vxAudioAc3 = 3,
  vxAudioALaw = 4,
  vxAudioAac = 5,
};

enum VxSampleCodingType : uint32_t {
  vxSampleUnknown = 0,
  vxSampleIntra = 1,
  vxSampleIntraPartial = 2,
  vxSamplePredictive = 3,
  vxSampleBidirectional = 4,
};

// The kind of per-frame data the frame-data operations move. 0xFF01 is a
// second reserved value outside the dense range.
enum ZiRozidClipDataType : uint32_t {
  ziRozidClipDataUnknown = 0,
  ziRozidClipDataCcField1 = 1,
  ziRozidClipDataCcField2 = 2,
  ziRozidClipDataCc = 3,
  ziRozidClipDataTimecode = 4,
  ziRozidClipDataUserBits = 5,
  ziRozidClipDataTimecodeUserBits = 6,
  ziRozidClipDataVxTcData = 7,
  ziRozidClipDataRawVbi = 8,
  ziRozidClipData436mVbi = 9,
  ziRozidClipData436mVanc = 10,
  ziRozidClipDataEmbVanc = 11,
  ziRozidClipDataCcA53 = 12,
  ziRozidClipDataRp186 = 13,
  ziRozidClipDataClipVxTcData = 14,
  ziRozidClipDataEssenceVxTcData = 15,
  ziRozidClipDataWrapperVbi = 16,
  ziRozidClipDataWrapperVanc = 17,
  ziRozidClipDataEmbVbi = 18,
  ziRozidClipDataA72Afd = 19,
  ziRozidClipDataReserved = 20,
  ziRozidClipDataReserved2 = 0xFF01,
};

// The public error code of every movie, query and copier operation.
enum VxMovieErr : uint32_t {
  vxMovieErrOk = 0,
  vxMovieErrUnknown = 1,
  vxMovieErrNotImplemented = 2,
  vxMovieErrInvalidArgument = 3,
  vxMovieErrBadState = 4,
  vxMovieErrBufferTooSmall = 5,
  vxMovieErrInProgress = 6,
  vxMovieErrAborted = 7,
  vxMovieErrNoSuchFile = 8,
  vxMovieErrFileNotWritable = 9,
  vxMovieErrFileNotReadable = 10,
  vxMovieErrDecode = 11,
  vxMovieErrInternal = 12,
  vxMovieErrFileExists = 13,
  vxMovieErrIo = 14,
  vxMovieErrNotSupported = 15,
  vxMovieErrInvalidHandle = 16,
  vxMovieErrRpcDisabled = 17,
  vxMovieErrRpcFatal = 18,
  vxMovieErrRpcTimedOut = 19,
  vxMovieErrRpcServerNoMemory = 20,
  vxMovieErrRpcInternal = 21,
  vxMovieErrApiVersion = 22,
};

// The movie API version a client asks for; this library implements 2.
typedef uint32_t VxMovieVersion;
enum : uint32_t { vxMovieThisApiVersion = 2 };
// The media API version a query or copier is made for.
typedef uint32_t MediaAPIVersion;

// A software version of four 8-bit fields; all 255 stands for "none".
class VxSwVersion {
public:
  struct Scalar {};
  VxSwVersion() = default;
  VxSwVersion(unsigned major, unsigned minor, unsigned service, unsigned hotfix)
      : major_(static_cast<uint8_t>(major)), minor_(static_cast<uint8_t>(minor)),
        service_(static_cast<uint8_t>(service)), hotfix_(static_cast<uint8_t>(hotfix)) {}
  VxSwVersion(uint32_t scalar, Scalar)
      : VxSwVersion(scalar >> 24, scalar >> 16, scalar >> 8, scalar) {}

  uint32_t getScalar() const {
    return static_cast<uint32_t>(major_) << 24 | static_cast<uint32_t>(minor_) << 16 |
           static_cast<uint32_t>(service_) << 8 | hotfix_;
  }
  unsigned getMajor() const { return major_; }
  unsigned getMinor() const { return minor_; }
  unsigned getService() const { return service_; }
  unsigned getHotfix() const { return hotfix_; }

private:
  uint8_t major_ = 255;
  uint8_t minor_ = 255;
  uint8_t service_ = 255;
  uint8_t hotfix_ = 255;
};

struct VxMovieInfo {
  int32_t fileType;           // a ZiRozidFileType
  int32_t containment;        // 1 referenced, 2 embedded, 3 mixed, 0 other
  uint32_t firstFrame;
  uint32_t endFrame;          // one past the last frame
  uint32_t readSafeEndFrame;
  uint32_t defaultIn;
  uint32_t defaultOut;
  uint32_t numTracks;
  uint32_t numMedia;
  uint32_t precharge;
  int32_t frameRate;          // a VxFrameRate
  char clipProperties[128];   // always terminated within the array
  uint64_t creationTime;      // seconds
  uint64_t modificationTime;  // seconds
};

struct VxMovieStatus {
  int32_t status0;
  int32_t status1;
  char text[32];
};

// One track. The record grows with the client's API version: version 0
// knows it up to lineMask, version 1 up to compressedConfig, version 2 all.
struct VxTrackInfo {
  ZiRozidType type;
  uint32_t bitrate;
  uint32_t bitsPerUnit;
  uint32_t sampleRate;         // hundredths of a hertz
  uint32_t channels;
  VxFrameStruct frameStructure;
  VxSequenceCodingType sequenceCodingType;
  VxVideoSampleRatio vsr;
  VxVideoAspectRatio aspect;
  uint32_t gopLength;
  uint32_t subGopLength;
  uint16_t width;
  uint16_t height;
  VxAudioFormat audioFormat;
  uint8_t bigEndian;
  uint8_t sampleStride;
  uint32_t lineMask;
  char compressedFormat[32];
  uint32_t compressedChannels;
  char compressedConfig[32];
  uint32_t decodeDelay;
};

// Where one frame lies and what it is. Versions 0 and 1 know the record up
// to anchorFrame.
struct VxFrameInfo {
  VxSampleCodingType codingType;
  uint32_t nSamples;
  uint32_t size;
  VxTcData timecode;
  uint64_t mediaId;
  uint32_t nChunks;
  uint64_t offset0;
  uint32_t size0;
  uint64_t offset1;
  uint32_t size1;
  int32_t anchorFrame;
  uint8_t hasDisplayOffset;
  int32_t displayOffset;
};

// The movie summary of the media query.
struct ZiRozidInfo {
  uint32_t firstFrame;
  uint32_t endFrame;
  uint32_t defaultIn;
  uint32_t defaultOut;
  uint32_t numTracks;
  uint32_t numMedia;
  uint32_t precharge;
  int32_t frameRate;            // a VxFrameRate
  char const* clipProperties;   // API versions above 1 only
};

// The summary of one track: nine 32-bit words.
struct ZiRozidSummary {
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

  ZiRozidSummary() { clear(); }
  void clear();
};

// The track summary with the picture size of a video track.
struct ZiRozidSummary1 {
  ZiRozidType type;
  VxVideoSampleRatio sampleRatio;
  uint32_t aspectRatio;
  uint32_t bitRate;
  uint32_t bitsPerSample;
  uint32_t rate;
  uint32_t channels;
  union {
    uint32_t gopLength;
    uint32_t audioFormat;
    uint32_t vbiLineMask;
  };
  union {
    uint32_t subGopLength;
    struct {
      uint8_t bigEndian;
      uint8_t sampleStride;
    };
  };
  uint16_t width;
  uint16_t height;

  ZiRozidSummary1() { clear(); }
  void clear();
  // The nine words of s; width and height 0.
  void setFrom(ZiRozidSummary const& s);
};

// Where the bytes of one frame lie.
struct ZiRozidSample {
  uint32_t frame;
  uint64_t mediaId;
  uint32_t nChunks;
  struct {
    uint32_t size;
    uint64_t offset;
  } chunk[2];
};

struct VxCopyProgress {
  uint32_t totalFrames;
  uint32_t framesDone;
};

static_assert(sizeof(VxSwVersion) == 4);
static_assert(sizeof(VxMovieInfo) == 192);
static_assert(sizeof(VxMovieStatus) == 40);
static_assert(offsetof(VxTrackInfo, compressedFormat) == 60, "version 0 track record");
static_assert(offsetof(VxTrackInfo, decodeDelay) == 128, "version 1 track record");
static_assert(sizeof(VxTrackInfo) == 132, "version 2 track record");
static_assert(sizeof(VxTcData) == 8);
static_assert(offsetof(VxFrameInfo, hasDisplayOffset) == 72, "version 0 and 1 frame record");
static_assert(sizeof(VxFrameInfo) == 80);
static_assert(offsetof(ZiRozidInfo, clipProperties) == 32);
static_assert(sizeof(ZiRozidSummary) == 36);
static_assert(offsetof(ZiRozidSummary1, width) == 36 && sizeof(ZiRozidSummary1) == 40);
static_assert(sizeof(ZiRozidSample) == 56);
static_assert(sizeof(VxCopyProgress) == 8);

// The sizes of the track and frame records an API version knows.
unsigned vxTrackInfoSize(VxMovieVersion v);
unsigned vxFrameInfoSize(VxMovieVersion v);

// Whether the record's essence kind is in the video, audio or data class.
// Kinds outside 0 to 23, and "data" (12), are in none.
extern "C" {
bool vxTrackIsVideoType(VxTrackInfo info);
bool vxTrackIsAudioType(VxTrackInfo info);
bool vxTrackIsDataType(VxTrackInfo info);
}
