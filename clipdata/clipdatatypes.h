// The vocabulary of the clip frame-data service: the data types a request
// names (with the layout each gives the caller's buffer), the "ClipData"
// error subsystem with its codes, the request record handed to the essence
// objects, the timecode records of the caller's buffer and the two
// diagnostic switches.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/debugger.h"
#include "foundation/messages.h"
#include "foundation/opresult.h"

class VxTcData;

// What one request moves. The values are fixed; every other value is a bad
// data type.
enum VxPlrClipDataType : uint32_t {
  vxPlrClipDataCcField1 = 1,          // 2 bytes: the caption pair of field 1
  vxPlrClipDataCcField2 = 2,          // 2 bytes: the pair of field 2
  vxPlrClipDataCcBothFields = 3,      // 4 bytes: field 1, then field 2
  vxPlrClipDataTimecode = 4,          // 4 bytes: timecode word
  vxPlrClipDataUserBits = 5,          // 4 bytes: user bits
  vxPlrClipDataTimecodeUserBits = 6,  // 8 bytes: timecode word, user bits
  vxPlrClipDataTcRecord = 7,          // 8 bytes: timecode record
  vxPlrClipDataVbi = 8,               // variable: raw VBI record
  vxPlrClipDataS436mVbi = 9,          // variable: neutral frames
  vxPlrClipDataS436mAnc = 10,         // variable: neutral frames
  vxPlrClipDataVanc = 11,             // variable: neutral frames
  vxPlrClipDataCcA53 = 12,            // variable: count byte, count x 3 bytes
  vxPlrClipDataVideoIndex = 13,       // variable: size byte, video index
  vxPlrClipDataClipTimecode = 14,     // 8 bytes: the clip's own timecode record
  vxPlrClipDataEssenceTimecode = 15,  // 8 bytes: the essence's timecode record
  vxPlrClipDataVbiLines = 16,         // variable: neutral frames
  vxPlrClipDataAncPackets = 17,       // variable: neutral frames
  vxPlrClipDataEmbeddedVbi = 18,      // variable: neutral frames
  vxPlrClipDataAfd = 19,              // variable
  vxPlrClipDataIpvMetadata = 0xFF01,  // variable
};

// Whether the type travels as neutral ancillary frames (the clip-data road).
bool isNeutralFrameType(VxPlrClipDataType type);
// The bytes one frame takes in the caller's buffer for the fixed-size types
// (1 to 7, 14, 15); 0 for the others.
unsigned clipDataRecordSize(VxPlrClipDataType type);

// The codes of the "ClipData" error subsystem.
enum ClipDataError : uint32_t {
  clipDataOk = 0,
  clipDataBufferTooSmall = 1,
  clipDataClipNotFound = 2,
  clipDataBadDataType = 3,
  clipDataBadStartFrame = 4,
  clipDataTooManyFrames = 5,
  clipDataNoVideoTrack = 6,
  clipDataBadVideoType = 7,
  clipDataClipProtected = 8,
  clipDataInternalError = 9,
  clipDataFrameDataMissing = 10,
  clipDataFrameDataDone = 11,
};

class ClipDataOpSubsystem {
public:
  ClipDataOpSubsystem();
  ClipDataOpSubsystem(ClipDataOpSubsystem const&) = delete;
  ClipDataOpSubsystem& operator=(ClipDataOpSubsystem const&) = delete;

  // The registered id; usable before the load-time instance is built.
  static OpSubsystem getId();
  // The text of codes 1 to 11; the registry's text for any other.
  static char const* getErrorName(int code);

private:
  OpSubsystemDecl decl_;
};

extern ClipDataOpSubsystem clipDataOpSubsystem;

// An error result of the subsystem, raised in function at line of the
// frame-data sources, with a text formatted from a format and its arguments (null: none).
OpResult clipDataFail(ClipDataError code, char const* function, unsigned line, char const* format = nullptr, ...)
    VX_PRINTF(4, 5);

// Whether r succeeded; its note, if any, is taken so it is never printed.
// For the steps whose failure the caller reports in its own words.
inline bool clipDataSucceeded(OpResult r) {
  bool const ok = r.success();
  r.discard();
  return ok;
}

// The most bytes of one sample a walk will read: more is a damaged index,
// not a frame.
constexpr unsigned kMaxSampleRead = 64u << 20;

// The most frames one request may name.
constexpr int kClipDataMaxFrames = 512;

// One request as handed to a frame-data object. Pointers are not owned.
struct FrameDataRequest {
  FrameDataRequest(char const* clipName, unsigned track, unsigned startFrame, int frameCount, VxPlrClipDataType type,
                   bool extract, unsigned char* buffer, unsigned capacity)
      : clipName(clipName), track(track), startFrame(startFrame), frameCount(frameCount), type(type),
        extract(extract), buffer(buffer), capacity(capacity) {}

  char const* clipName;
  unsigned track;       // index of the chosen video track, from 0
  unsigned startFrame;
  int frameCount;
  VxPlrClipDataType type;
  bool extract;
  unsigned char* buffer;
  unsigned capacity;
};

// Moves one timecode record between the caller's buffer and tc (extract:
// record to buffer) in the layout of the type: 4 the timecode word, 5 the
// user bits, 6 both, 7, 14 and 15 the low then the high word; each word
// least significant byte first. Other types touch nothing.
void timecodeBufferIO(VxPlrClipDataType type, bool extract, unsigned char* place, VxTcData& tc);

// The service's debug bits.
namespace clipDataBits {
enum : unsigned {
  frameAccess = 0,
  debugReadAnc = 1,
  dvDataDebug = 2,
  dvShuffle = 3,
  type1DvVaux = 4,
  type3DvVaux = 5,
  mpegDataDebug = 6,
  showNativeAnc = 7,
  showDataOnRead = 8,
  showDataOnWrite = 9,
  legacyHeaders = 10,
  proxyEnable = 11,
  gxfDataDebug = 12,
};
}
extern DebuggerOn clipDataDebug;

// Traces of the direct road, by bit value: 0x1 each frame handled, 0x2 data
// found, 0x4 data not found, 0x100 each media read. A plain word, 0 at start.
extern std::atomic<uint32_t> accessFrameDataDebug;
