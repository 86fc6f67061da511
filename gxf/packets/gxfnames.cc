// The name tables of the GXF enumerations and the mappings between media
// types, track types and track-type letters.
#include <cstdio>
#include <cstring>

#include "gxf/packets/gxftypes.h"

namespace gxfnames_detail {

using namespace GxfTypes;

// A row pairs one numeric code with the text shown for it. The 64-bit value holds the negative
// rows (-2, -1) as well as codes wider than 16 bits such as 0x10004, so one row type serves these
// tables.
struct NameRow {
  int64_t value;
  char const* name;
};

// Scans the rows from the first to the last and stops at the first match, so with a duplicated
// value the earlier row would win. The tables have gaps and need no sorting. N comes from the
// array argument, which means a row can be added without changing a count. The fallback is
// returned as given, null included.
template <size_t N>
char const* lookUp(NameRow const (&rows)[N], int64_t value, char const* fallback) {
  for (NameRow const& r : rows)
    if (r.value == value) return r.name;
  return fallback;
}

// "?(<what>=0x<value>)" in the calling thread's buffer.
char const* unnamed(char const* what, unsigned value) {
  // The buffer is reused: the next unnamed code on the same thread overwrites the text, so a
  // caller that needs two such names at once has to copy the first. Type 0x12 gives
  // "?(type=0x12)". A result longer than 127 characters would be cut off, still terminated.
  thread_local char text[128];
  snprintf(text, sizeof text, "?(%s=0x%x)", what, value);
  return text;
}

// Codes 1 to 8 are also the indexes into kRates in getRealFrameRate, so a rate added here needs
// its value there and a wider range check.
constexpr NameRow kFrameRates[] = {
    {-2, "missing"}, {-1, "N/A"},  {1, "60hz"}, {2, "59.94hz"}, {3, "50hz"},
    {4, "30hz"},     {5, "29.97hz"}, {6, "25hz"}, {7, "24hz"},    {8, "23.98hz"},
};
// Code 3 has no row and reads "invalid". 0x10004 equals 4 in its low 16 bits, so narrowing the
// value to 16 bits would turn 1440x1080 into 1920x1080.
constexpr NameRow kLines[] = {
    {-2, "missing"}, {-1, "N/A"},      {1, "525"}, {2, "625"},
    {4, "1920x1080"}, {5, "reserved"}, {6, "720"}, {0x10004, "1440x1080"},
};
constexpr NameRow kFields[] = {{-2, "missing"}, {-1, "N/A"}, {1, "progressive"}, {2, "interlaced"}};
constexpr NameRow kUmfOrders[] = {{0, "Middle"}, {1, "First"}, {2, "Last"}, {3, "Only"}};
constexpr NameRow kPicTypes[] = {{1, "I"}, {2, "P"}, {3, "B"}};
constexpr NameRow kPicStructs[] = {{1, "top"}, {2, "bottom"}, {3, "frame"}};
// The codes 1 to 11 are positions in kLetters and kTracks further down, so the order of those
// arrays has to follow this numbering.
constexpr NameRow kMediaTypes[] = {
    {1, "MotionJPEG"}, {2, "Audio"}, {3, "Timecode"},       {4, "Mpeg2SD"}, {5, "DV25"}, {6, "DV50"},
    {7, "Mpeg2HD"},    {8, "AncillaryData"}, {9, "Mpeg1"}, {10, "DV100"},  {11, "AvcI"},
};
constexpr NameRow kTrackTypes[] = {
    {0, "Unknown"}, {1, "Timecode"}, {2, "AncillaryData"}, {3, "Audio"}, {4, "Video"},
};
// The codes here are the track-type letters themselves, as character values. The absence of a
// letter has no row and reads "?".
constexpr NameRow kEncodings[] = {
    {'A', "Audio"}, {'D', "DV25"},  {'E', "DV50"},    {'F', "DV100"},    {'H', "Mpeg2Hd"},   {'I', "AVCI"},
    {'L', "Mpeg1"}, {'M', "Mpeg2Sd"}, {'N', "AncData"}, {'T', "Timecode"}, {'V', "MotionJPEG"},
};
constexpr NameRow kColorSamplings[] = {{1, "4:2:0"}, {2, "4:2:2"}};
constexpr NameRow kGops[] = {{0, "openGop"}, {1, "closedGop"}};
constexpr NameRow kFrameFields[] = {{1, "topFF"}, {2, "bottomFF"}, {3, "frame"}};
constexpr NameRow kMpegTypes[] = {{1, "mpeg1"}, {2, "mpeg2"}, {4, "mpeg2Cbr"}};
// These codes are 64 and 128, unlike the 0 and 1 of kAspects for the same two ratios, so a value
// of one enumeration can't be looked up in the other's table.
constexpr NameRow kUmfAspects[] = {{64, "4x3"}, {128, "16x9"}};
constexpr NameRow kTimecodeTypes[] = {{0, "drop"}, {1, "nonDrop"}};
constexpr NameRow kKeyTypes[] = {{0x70000, "key"}, {0x80000, "value"}};
constexpr NameRow kUserDataTypes[] = {
    {0, "string"}, {1, "int32"},    {2, "int16"},  {3, "byte"},   {4, "float"},
    {5, "double"}, {6, "bool"},     {7, "dateTime"}, {8, "base64"}, {9, "uint16"},
    {10, "uint32"}, {11, "uint64"}, {12, "int8"},  {13, "int64"}, {14, "binary"},
};
constexpr NameRow kSequenceCodings[] = {{0, "intra"}, {1, "nonIntra"}};
constexpr NameRow kConversions[] = {{1, "stretch"}, {2, "halfbars"}, {3, "crop"}, {4, "bars"}};
constexpr NameRow kAspects[] = {{0, "4x3"}, {1, "16x9"}};
// 0x100 does not fit the one-byte type field of the header; Packet::encode replaces the chunk type
// with the UMF type before writing it.
constexpr NameRow kPacketTypes[] = {
    {0, "packet header"}, {0xBC, "map"},         {0xBF, "media"},   {0xFA, "reserved"},
    {0xFB, "EOS"},        {0xFC, "fieldLocTbl"}, {0xFD, "umfFile"}, {0x100, "internalUmfChunk"},
};

// One row per track media type: its name and what it maps to. Types
// without a row have no name, media type 13, track type 0 and no letter.
struct MediaRow {
  uint32_t code;
  char const* name;
  MediaType media;
  TrackType track;
  TrackTypeEncoding letter;
};
// The name, media type, track type and letter of a code are read from this one table, so a new
// code needs one row here. Rows that share a letter must also share a track type, because
// getTrackType for a letter takes the first such row. Code 19 maps exactly like a code without a
// row and differs from it in having a name.
constexpr MediaRow kTrackMediaTypes[] = {
    {3, "MotionJPEG_525", mediaMotionJpeg, trackVideo, encodingMotionJpeg},
    {4, "MotionJPEG_625", mediaMotionJpeg, trackVideo, encodingMotionJpeg},
    {7, "Timecode_525", mediaTimecode, trackTimecode, encodingTimecode},
    {8, "Timecode_625", mediaTimecode, trackTimecode, encodingTimecode},
    {9, "AudioPCM_24", mediaAudio, trackAudio, encodingAudio},
    {10, "AudioPCM_16", mediaAudio, trackAudio, encodingAudio},
    {11, "Mpeg2_525", mediaMpeg2Sd, trackVideo, encodingMpeg2Sd},
    {12, "Mpeg2_625", mediaMpeg2Sd, trackVideo, encodingMpeg2Sd},
    {13, "Dv25_525", mediaDv25, trackVideo, encodingDv25},
    {14, "Dv25_625", mediaDv25, trackVideo, encodingDv25},
    {15, "Dv50_525", mediaDv50, trackVideo, encodingDv50},
    {16, "Dv50_625", mediaDv50, trackVideo, encodingDv50},
    {17, "Ac3_16bit", mediaAudio, trackAudio, encodingAudio},
    {18, "CompressedAudio", mediaAudio, trackAudio, encodingAudio},
    {19, "Reserved1", mediaNone, trackUnknown, encodingNone},
    {20, "Mpeg2Hd", mediaMpeg2Hd, trackVideo, encodingMpeg2Hd},
    {21, "AncillaryData", mediaAncillaryData, trackAncillaryData, encodingAncData},
    {22, "Mpeg1_525", mediaMpeg1, trackVideo, encodingMpeg1},
    {23, "Mpeg1_625", mediaMpeg1, trackVideo, encodingMpeg1},
    {24, "TimecodeHd", mediaTimecode, trackTimecode, encodingTimecode},
    {25, "Dv100", mediaDv100, trackVideo, encodingDv100},
    {26, "Avci", mediaAvcI, trackVideo, encodingAvci},
    {27, "Avc27", mediaAvcOther, trackUnknown, encodingNone},
    {28, "Avc28", mediaAvcOther, trackUnknown, encodingNone},
    {29, "AvcHd", mediaAvcOther, trackUnknown, encodingNone},
};

// Null means the code has no row, as for 5 or 6; the callers below each turn that into their own
// default.
MediaRow const* findMedia(TrackMediaType v) {
  for (MediaRow const& r : kTrackMediaTypes)
    if (r.code == v) return &r;
  return nullptr;
}

// Map and track-description tags share one table of names; each type
// knows the kinds of its own range only.
struct TagRow {
  uint32_t id;
  char const* name;
  TagValueKind kind;
};
// The ids must stay unique because findTag returns the first match. 0x53 to 0x55 have no row, so
// they get a generated name and the kind tagValueNone.
constexpr TagRow kTags[] = {
    {0x40, "media", tagValueText},       {0x41, "1stField", tagValueUint32},
    {0x42, "lastField", tagValueUint32}, {0x43, "markIn", tagValueUint32},
    {0x44, "markOut", tagValueUint32},   {0x45, "sizeEst", tagValueUint32},
    {0x46, "rsv46", tagValueUint32},     {0x47, "rsv47", tagValueUint64},
    {0x48, "rsv48", tagValueText},       {0x49, "rsv49", tagValueText},
    {0x4A, "rsv4A", tagValueText},       {0x4B, "rsv48", tagValueText},
    {0x4C, "media", tagValueText},       {0x4D, "aux", tagValueAux},
    {0x4E, "fs", tagValueUint32},        {0x4F, "mpegAux", tagValueText},
    {0x50, "frameRate", tagValueInt32},  {0x51, "lines", tagValueInt32},
    {0x52, "fields", tagValueInt32},     {0x56, "avcAux", tagValueText},
};

// Knows nothing of the two tag ranges; tagKind adds that check, while tagName goes without it.
TagRow const* findTag(uint32_t id) {
  for (TagRow const& r : kTags)
    if (r.id == id) return &r;
  return nullptr;
}

// Names an id from the whole table, whichever tag type it came from. An id without a row, such as
// 0x53, becomes "?(type=0x53)" in the thread's shared buffer.
char const* tagName(uint32_t id) {
  TagRow const* r = findTag(id);
  return r ? r->name : unnamed("type", id);
}

// Both bounds are inclusive. The range is tested before the lookup, so a tag of the other type
// yields tagValueNone even though the table has a row for it, and so does an id inside the range
// that has no row.
TagValueKind tagKind(uint32_t id, uint32_t first, uint32_t last) {
  TagRow const* r = id >= first && id <= last ? findTag(id) : nullptr;
  return r ? r->kind : tagValueNone;
}

// Track-type words of the XML movie description, in the order they are
// tried.
struct WordRow {
  char const* word;
  uint32_t value;
};
// Motion JPEG and MPEG-1 have no word here, so a text can't yield those media types.
constexpr WordRow kMediaWords[] = {
    {"AudioTrack", mediaAudio},           {"TimeCodeTrack", mediaTimecode},
    {"AncillaryDataTrack", mediaAncillaryData}, {"AvciVideoTrack", mediaAvcI},
    {"DvcproHdTrack", mediaDv100},        {"Dvcpro50Track", mediaDv50},
    {"Dvcpro25Track", mediaDv25},         {"MpegHiDefVideoTrack", mediaMpeg2Hd},
    {"MpegStdDefVideoTrack", mediaMpeg2Sd},
};
// "VideoTrack" is also the tail of longer words such as "AvciVideoTrack" and
// "MpegHiDefVideoTrack", so one row covers those as well.
constexpr WordRow kTrackWords[] = {
    {"TimeCodeTrack", trackTimecode},
    {"AudioTrack", trackAudio},
    {"VideoTrack", trackVideo},
    {"AncillaryDataTrack", trackAncillaryData},
};

// The row order decides, not the position in the text: if a text holds the words of two rows, the
// earlier row wins. The text must not be null; both callers test that first.
template <size_t N>
WordRow const* findWord(WordRow const (&rows)[N], char const* text) {
  for (WordRow const& r : rows)
    if (hasSubString(text, r.word)) return &r;
  return nullptr;
}

}  // namespace gxfnames_detail

namespace GxfTypes {

using namespace gxfnames_detail;

// The overloads down to AspectRatio differ in their table and in the fallback for a code without a
// row. They return string literals, so the result stays valid and may be kept, unlike a name built
// by unnamed.
char const* getName(FrameRate v) { return lookUp(kFrameRates, v, "invalid"); }
char const* getName(LinesPerFrame v) { return lookUp(kLines, v, "invalid"); }
char const* getName(FieldsPerFrame v) { return lookUp(kFields, v, "invalid"); }
char const* getName(UmfPacketOrder v) { return lookUp(kUmfOrders, v, "Uninit"); }
char const* getName(MpegPicType v) { return lookUp(kPicTypes, v, "?"); }
char const* getName(MpegPicStruct v) { return lookUp(kPicStructs, v, "?"); }
char const* getName(MediaType v) { return lookUp(kMediaTypes, v, "?"); }
char const* getName(TrackType v) { return lookUp(kTrackTypes, v, "?"); }
char const* getName(TrackTypeEncoding v) { return lookUp(kEncodings, v, "?"); }
char const* getName(UmfColorSampling v) { return lookUp(kColorSamplings, v, "4:?:?"); }
char const* getName(UmfGopStructure v) { return lookUp(kGops, v, "?gop"); }
char const* getName(UmfFrameFieldStructure v) { return lookUp(kFrameFields, v, "frStruct?"); }
char const* getName(UmfMpegType v) { return lookUp(kMpegTypes, v, "mpeg?"); }
char const* getName(UmfAspect v) { return lookUp(kUmfAspects, v, "?x?"); }
char const* getName(UmfTimecodeType v) { return lookUp(kTimecodeTypes, v, "?drop"); }
char const* getName(UmfKeyType v) { return lookUp(kKeyTypes, v, "unknown"); }
char const* getName(UmfUserDataType v) { return lookUp(kUserDataTypes, v, "unknown"); }
char const* getName(SequenceCodingType v) { return lookUp(kSequenceCodings, v, "?"); }
// Code 0 has no row, so it reads "default", just as an unknown code does.
char const* getName(AspectRatioConversion v) { return lookUp(kConversions, v, "default"); }
char const* getName(AspectRatio v) { return lookUp(kAspects, v, "unknown"); }

// The null fallback tells a missing row apart from a found one, so the shared buffer is written
// just for unknown types.
char const* getName(PacketType v) {
  char const* name = lookUp(kPacketTypes, v, nullptr);
  return name ? name : unnamed("type", v);
}

// The table lists codes in decimal but an unknown one is printed in hexadecimal: code 30 gives
// "?(TrackMediaType=0x1e)".
char const* getName(TrackMediaType v) {
  MediaRow const* r = findMedia(v);
  return r ? r->name : unnamed("TrackMediaType", v);
}

char const* getName(MapTagType v) { return tagName(v); }
char const* getName(TrackDescTagType v) { return tagName(v); }

TrackType getTrackType(TrackMediaType v) {
  MediaRow const* r = findMedia(v);
  return r ? r->track : trackUnknown;
}

// mediaNone can mean that the code has no row or that it is the named but reserved code 19.
MediaType getMediaType(TrackMediaType v) {
  MediaRow const* r = findMedia(v);
  return r ? r->media : mediaNone;
}

TrackTypeEncoding getTypeEncoding(TrackMediaType v) {
  MediaRow const* r = findMedia(v);
  return r ? r->letter : encodingNone;
}

// Indexed by the media type's number: "DV25" is 5 in kMediaTypes, and entry 5 is encodingDv25. An
// entry inserted out of order would shift the ones behind it. Values past the end give
// encodingNone; the bound is a size_t, so a negative value would convert to a huge one and be
// caught too.
TrackTypeEncoding getTypeEncoding(MediaType v) {
  static constexpr TrackTypeEncoding kLetters[] = {
      encodingNone,    encodingMotionJpeg, encodingAudio, encodingTimecode, encodingMpeg2Sd, encodingDv25,
      encodingDv50,    encodingMpeg2Hd,    encodingAncData, encodingMpeg1,  encodingDv100,   encodingAvci,
  };
  return v < sizeof kLetters / sizeof kLetters[0] ? kLetters[v] : encodingNone;
}

// Uses the same numbering as kLetters above: entry 2 is audio, 3 timecode, 8 ancillary data, 0
// unknown, and the other entries are video. Extend both arrays together.
TrackType getTrackType(MediaType v) {
  static constexpr TrackType kTracks[] = {
      trackUnknown, trackVideo, trackAudio, trackTimecode, trackVideo, trackVideo,
      trackVideo,   trackVideo, trackAncillaryData, trackVideo, trackVideo, trackVideo,
  };
  return v < sizeof kTracks / sizeof kTracks[0] ? kTracks[v] : trackUnknown;
}

// Searches the track media rows backwards from letter to track type. Rows without a letter are
// skipped, so encodingNone ends in trackUnknown whatever track those rows hold.
TrackType getTrackType(TrackTypeEncoding v) {
  for (MediaRow const& r : kTrackMediaTypes)
    if (r.letter != encodingNone && r.letter == v) return r.track;
  return trackUnknown;
}

// The bounds select the map tags' part of the shared table; a map tag added past the last one
// needs the bound moved, or its kind stays tagValueNone.
TagValueKind getDataType(MapTagType v) { return tagKind(v, mapTagMedia, mapTagRsv4B); }
TagValueKind getDataType(TrackDescTagType v) { return tagKind(v, trackTagMedia, trackTagAvcAux); }

// Entry 0 is a filler so that the code can serve as the index. Code 5 gives 30000/1001, about
// 29.97. Missing, N/A and unknown rates give 1.0, so the result is nonzero and can be divided by.
double getRealFrameRate(FrameRate v) {
  static constexpr double kRates[] = {1.0, 60.0, 60000.0 / 1001, 50.0, 30.0, 30000.0 / 1001, 25.0, 24.0, 24000.0 / 1001};
  return v >= 1 && v <= 8 ? kRates[v] : 1.0;
}

// A null text quietly counts as having no known word, whereas getTrackType for a text reports it
// as an internal error.
MediaType getMediaType(char const* text) {
  WordRow const* r = text ? findWord(kMediaWords, text) : nullptr;
  return r ? static_cast<MediaType>(r->value) : mediaNone;
}

TrackType getTrackType(char const* text) {
  if (!text) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    return trackUnknown;
  }
  WordRow const* r = findWord(kTrackWords, text);
  return r ? static_cast<TrackType>(r->value) : trackUnknown;
}

}  // namespace GxfTypes
