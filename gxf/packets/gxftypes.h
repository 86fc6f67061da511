// The shared vocabulary of the GXF code: the enumerations of the GXF packets
// and of UMF with their names and the mappings between them, the per-track
// decoding record TrackDetail, the "gxf" error subsystem, the GXF debug
// knobs, GXF time, small string helpers and a per-object message limiter.
//
// Every name function answers for any value: values outside a table get the
// table's fallback text. Fallbacks that show the value are formatted into a
// buffer of the calling thread, valid until that thread's next fallback.
// Nothing here takes a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "mediatypes.h"

namespace GxfTypes {

// ---- Enumerations ----------------------------------------------------------

enum FrameRate : int32_t {
  frameRateMissing = -2,
  frameRateNA = -1,
  frameRate60 = 1,
  frameRate5994 = 2,
  frameRate50 = 3,
  frameRate30 = 4,
  frameRate2997 = 5,
  frameRate25 = 6,
  frameRate24 = 7,
  frameRate2398 = 8,
};

enum LinesPerFrame : int32_t {
  linesMissing = -2,
  linesNA = -1,
  lines525 = 1,
  lines625 = 2,
  lines1920x1080 = 4,
  linesReserved = 5,
  lines720 = 6,
  lines1440x1080 = 0x10004,
};

enum FieldsPerFrame : int32_t {
  fieldsMissing = -2,
  fieldsNA = -1,
  fieldsProgressive = 1,
  fieldsInterlaced = 2,
};

enum UmfPacketOrder : uint32_t {
  umfOrderMiddle = 0,
  umfOrderFirst = 1,
  umfOrderLast = 2,
  umfOrderOnly = 3,
};

enum MpegPicType : uint32_t { mpegPicI = 1, mpegPicP = 2, mpegPicB = 3 };

enum MpegPicStruct : uint32_t { mpegPicTop = 1, mpegPicBottom = 2, mpegPicFrame = 3 };

// The kind of essence of a track. 12 covers the AVC media types that have
// no name of their own, 13 the media types without a kind.
enum MediaType : uint32_t {
  mediaMotionJpeg = 1,
  mediaAudio = 2,
  mediaTimecode = 3,
  mediaMpeg2Sd = 4,
  mediaDv25 = 5,
  mediaDv50 = 6,
  mediaMpeg2Hd = 7,
  mediaAncillaryData = 8,
  mediaMpeg1 = 9,
  mediaDv100 = 10,
  mediaAvcI = 11,
  mediaAvcOther = 12,
  mediaNone = 13,
};

enum TrackType : uint32_t {
  trackUnknown = 0,
  trackTimecode = 1,
  trackAncillaryData = 2,
  trackAudio = 3,
  trackVideo = 4,
};

// The UMF track-type letter.
enum TrackTypeEncoding : uint32_t {
  encodingNone = 0,
  encodingAudio = 'A',
  encodingDv25 = 'D',
  encodingDv50 = 'E',
  encodingDv100 = 'F',
  encodingMpeg2Hd = 'H',
  encodingAvci = 'I',
  encodingMpeg1 = 'L',
  encodingMpeg2Sd = 'M',
  encodingAncData = 'N',
  encodingTimecode = 'T',
  encodingMotionJpeg = 'V',
};

// The media type of a track in the map packet and in media packet headers.
enum TrackMediaType : uint32_t {
  tmtMotionJpeg525 = 3,
  tmtMotionJpeg625 = 4,
  tmtTimecode525 = 7,
  tmtTimecode625 = 8,
  tmtAudioPcm24 = 9,
  tmtAudioPcm16 = 10,
  tmtMpeg2_525 = 11,
  tmtMpeg2_625 = 12,
  tmtDv25_525 = 13,
  tmtDv25_625 = 14,
  tmtDv50_525 = 15,
  tmtDv50_625 = 16,
  tmtAc3_16bit = 17,
  tmtCompressedAudio = 18,
  tmtReserved1 = 19,
  tmtMpeg2Hd = 20,
  tmtAncillaryData = 21,
  tmtMpeg1_525 = 22,
  tmtMpeg1_625 = 23,
  tmtTimecodeHd = 24,
  tmtDv100 = 25,
  tmtAvci = 26,
  tmtAvc27 = 27,
  tmtAvc28 = 28,
  tmtAvcHd = 29,
};

// Tags of the map packet's material data.
enum MapTagType : uint32_t {
  mapTagMedia = 0x40,
  mapTagFirstField = 0x41,
  mapTagLastField = 0x42,
  mapTagMarkIn = 0x43,
  mapTagMarkOut = 0x44,
  mapTagSizeEst = 0x45,
  mapTagRsv46 = 0x46,
  mapTagRsv47 = 0x47,
  mapTagRsv48 = 0x48,
  mapTagRsv49 = 0x49,
  mapTagRsv4A = 0x4A,
  mapTagRsv4B = 0x4B,
};

// Tags of a track description in the map packet.
enum TrackDescTagType : uint32_t {
  trackTagMedia = 0x4C,
  trackTagAux = 0x4D,
  trackTagFs = 0x4E,
  trackTagMpegAux = 0x4F,
  trackTagFrameRate = 0x50,
  trackTagLines = 0x51,
  trackTagFields = 0x52,
  trackTagAvcAux = 0x56,
};

// The kind of value a tag carries.
enum TagValueKind : uint32_t {
  tagValueUint32 = 2,
  tagValueInt32 = 3,
  tagValueUint64 = 4,
  tagValueAux = 5,
  tagValueText = 6,
  tagValueNone = 7,
};

enum AspectRatioConversion : uint32_t {
  conversionStretch = 1,
  conversionHalfbars = 2,
  conversionCrop = 3,
  conversionBars = 4,
};

enum AspectRatio : uint32_t { gxfAspect4x3 = 0, gxfAspect16x9 = 1 };

// The UMF vocabulary; UmfPacket and its media description name these under
// their own scopes.
enum UmfColorSampling : uint32_t { colorSampling420 = 1, colorSampling422 = 2 };
enum UmfGopStructure : uint32_t { gopOpen = 0, gopClosed = 1 };
enum UmfFrameFieldStructure : uint32_t { structureTopFF = 1, structureBottomFF = 2, structureFrame = 3 };
enum UmfMpegType : uint32_t { mpegTypeMpeg1 = 1, mpegTypeMpeg2 = 2, mpegTypeMpeg2Cbr = 4 };
enum UmfAspect : uint32_t { umfAspect4x3 = 64, umfAspect16x9 = 128 };
enum UmfTimecodeType : uint32_t { timecodeDrop = 0, timecodeNonDrop = 1 };
enum UmfKeyType : uint32_t { umfKey = 0x70000, umfValue = 0x80000 };
enum UmfUserDataType : uint32_t {
  userDataString = 0,
  userDataInt32 = 1,
  userDataInt16 = 2,
  userDataByte = 3,
  userDataFloat = 4,
  userDataDouble = 5,
  userDataBool = 6,
  userDataDateTime = 7,
  userDataBase64 = 8,
  userDataUint16 = 9,
  userDataUint32 = 10,
  userDataUint64 = 11,
  userDataInt8 = 12,
  userDataInt64 = 13,
  userDataBinary = 14,
};

// Packet types; on the wire one byte. The header object and the UMF write
// chunk have types of their own that never appear on the wire as such.
enum PacketType : uint32_t {
  packetHeaderType = 0,
  packetMap = 0xBC,
  packetMedia = 0xBF,
  packetReserved = 0xFA,
  packetEos = 0xFB,
  packetFlt = 0xFC,
  packetUmf = 0xFD,
  packetUmfChunk = 0x100,
};

// ---- Names and mappings ----------------------------------------------------

char const* getName(FrameRate v);
char const* getName(LinesPerFrame v);
char const* getName(FieldsPerFrame v);
char const* getName(UmfPacketOrder v);
char const* getName(MpegPicType v);
char const* getName(MpegPicStruct v);
char const* getName(MediaType v);
char const* getName(TrackType v);
char const* getName(TrackTypeEncoding v);
char const* getName(TrackMediaType v);
char const* getName(MapTagType v);
char const* getName(TrackDescTagType v);
char const* getName(PacketType v);
char const* getName(AspectRatioConversion v);
char const* getName(AspectRatio v);
char const* getName(SequenceCodingType v);
char const* getName(UmfColorSampling v);
char const* getName(UmfGopStructure v);
char const* getName(UmfFrameFieldStructure v);
char const* getName(UmfMpegType v);
char const* getName(UmfAspect v);
char const* getName(UmfTimecodeType v);
char const* getName(UmfKeyType v);
char const* getName(UmfUserDataType v);

TrackType getTrackType(TrackMediaType v);
MediaType getMediaType(TrackMediaType v);
TrackTypeEncoding getTypeEncoding(TrackMediaType v);
TrackTypeEncoding getTypeEncoding(MediaType v);
TrackType getTrackType(MediaType v);
TrackType getTrackType(TrackTypeEncoding v);
TagValueKind getDataType(MapTagType v);
TagValueKind getDataType(TrackDescTagType v);
// Frames per second of a frame-rate code; 1.0 for any other value.
double getRealFrameRate(FrameRate v);
// The media type of a track-type word of the XML movie description: the
// first known word the text contains, ignoring case; mediaNone for none and
// for null.
MediaType getMediaType(char const* text);
// The track type of such a word; trackUnknown for none. A null text is
// reported (internal error) and gives trackUnknown.
TrackType getTrackType(char const* text);

// ---- Errors ----------------------------------------------------------------

// The "gxf" error subsystem. Information codes (premature eof, internal
// info, no packet found, eof) are raised as information notes, which count
// as success.
class GxfOpSubsystem {
public:
  enum Code {
    umfPartial = 0,
    umfFinal = 1,
    prematureEof = 2,
    internalInfo = 3,
    unexpectedPacket = 4,
    noPacketFound = 5,
    eofInfo = 6,
    internalError = 7,
    internalWarning = 8,
    badDecodeSize = 9,
    badDecodeData = 10,
    umfUserDataError = 11,
    badEncodeSize = 12,
    badEncodeData = 13,
    unimplemented = 14,
    scanVetoed = 15,
    cantConverge = 16,
    eofError = 17,
    eofWarning = 18,
    noXmlData = 19,
    xmlTreeTooLarge = 20,
    xmlNotUsable = 21,
    xmlDecodeFailed = 22,
    noModifications = 23,
    unsupported = 24,
  };

  GxfOpSubsystem();
  GxfOpSubsystem(GxfOpSubsystem const&) = delete;
  GxfOpSubsystem& operator=(GxfOpSubsystem const&) = delete;

  operator OpSubsystem() const { return decl_.getId(); }
  // The text of a code; "error#%d" for any other code.
  static char const* getErrorName(int code);

private:
  OpSubsystemDecl decl_;
};

extern GxfOpSubsystem gxfOpSubsystem;

// Where a GXF note is raised.
#define GXF_WHERE OpCodeLocation(__FILE__, __func__, __LINE__)

// An error result of the "gxf" subsystem.
OpResult gxfError(int code, OpCodeLocation const& where, char const* text = nullptr);
// Raises the error and delivers its note at once; for conditions that are
// only reported while the operation goes on.
void gxfReport(int code, OpCodeLocation const& where, char const* text = nullptr);

// ---- Debug knobs -----------------------------------------------------------

// Levels of the decoders' and encoders' information messages.
extern DebuggerOn gxfDecodeDetail;
extern DebuggerOn gxfEncodeDetail;
// Bits of extra checks and messages.
extern DebuggerOn gxfDebug;
enum GxfDebugBit : unsigned {
  debugErrors = 0,
  debugArrays = 1,
  debugDecode = 2,
  debugDuration = 3,
  debugFindEntry = 4,
  debugIndexBlock = 5,
  debugAddIndex = 6,
  debugScan = 7,
  debugPacketUse = 8,
  debugXml = 9,
  debugDumpXmlTree = 10,
};

// ---- Track details ---------------------------------------------------------

// What the stream needs to decode one track's media packets.
struct TrackDetail {
  TrackDetail();
  // Samples per field and fields per packet from the rates; with equal
  // rates a packet holds samplesPerPacket fields.
  TrackDetail(unsigned char track, TrackMediaType media, unsigned char umfIndex, double fieldRate,
              double sampleRate, unsigned samplesPerPacket, unsigned bytesPerPacket,
              SequenceCodingType coding);

  // Appends the fields as comma-separated name=value items.
  void toString(unsigned indent, FormatStr& s) const;

  // The zero-based packet that holds a zero-based field, and that packet's
  // first field (the field itself when the track has no packet rate).
  unsigned packetOfField(unsigned field) const;
  unsigned firstFieldOfPacket(unsigned field) const;

  uint8_t trackNum;
  TrackMediaType trackMediaType;
  TrackType trackType;
  uint8_t umfTrackIndex;
  uint16_t fieldStrideFloor;     // fields per packet, truncated
  uint16_t fieldStrideCeiling;   // fields per packet, rounded up
  double fieldsPerPacket;
  double fieldRate;              // fields per second
  uint32_t bytesPerPacket;
  uint32_t samplesPerPacket;
  uint32_t samplesPerField;
  SequenceCodingType sequenceCoding;
};

// A double converted to unsigned 32 bits, truncated: 0 for NaN and values
// below 0, the largest value for values beyond it.
unsigned truncToUnsigned(double v);

// The whole frames a second a timecode at that frame rate counts: the rate
// rounded; 0 when no timecode runs at it (not above 0, NaN, or more than
// the 60 frames a second a timecode counts at most), as a map whose video
// track states millions of fields a frame makes it.
unsigned timecodeFrameRate(double framesPerSecond);

// ---- GXF time --------------------------------------------------------------

// A GXF time (100 ns units since 1601-01-01 UTC) as microseconds since
// 1970-01-01 UTC.
long long convertGxfTimeToPosixTime(long long t);
// The local-time text of a GXF time's second, without the line feed;
// "null" when the C library has none.
AutoPtr<char> timeToString(unsigned long long t);

// ---- Strings ---------------------------------------------------------------

std::string upperCase(std::string const& text);
// Whether text contains part, ignoring case.
bool hasSubString(std::string const& text, std::string const& part);
int striCmp(char const* a, char const* b);
int strniCmp(char const* a, char const* b, unsigned long n);
// Equal ignoring case; false when either is null.
bool xmlStringCmp(unsigned char const* a, char const* b);
unsigned long long strToUint64(char const* text, char** end, int base);
// Appends to out the substrings of text between occurrences of delim: a
// delimiter at the end adds nothing, two in a row give an empty substring
// between them.
void strSplit(std::vector<std::string>& out, std::string const& text, std::string const& delim);
int getLastError();
void clearLastError();

// ---- Diagnostics -----------------------------------------------------------

// Logs at most limit messages at error level over its life, then drops the
// rest.
class GxfLocalMsgClamp {
public:
  explicit GxfLocalMsgClamp(unsigned limit) : limit_(limit) {}
  void sendMessage(FormatStr const& text);
  unsigned getSent() const { return sent_; }

private:
  uint32_t limit_;
  uint32_t sent_ = 0;
};

}  // namespace GxfTypes
