// Name tables of the media enumerations. Row order matters: value to name
// takes the first row with the value, name to value the first row with the
// name, so aliases follow the name that prints.
#include "mediatypes.h"

#include <cstring>

#include "foundation/enummap.h"
#include "foundation/formatstr.h"

namespace {

// N is deduced from the array, so a row added to a table is counted without further edits. The
// tables passed in have static storage and stay valid as long as the maps.
template <class E, int N>
EnumMap<E> makeMap(EnumPair<E> const (&rows)[N]) {
  return EnumMap<E>(rows, N);
}

// The rows "pal" and "ntsc" stand before "25hz" and "29.97hz", so videoRate25 prints as "pal" and
// videoRate2997 as "ntsc", while either spelling parses. Moving them would change the printed
// names.
EnumPair<MediaVideoRate> const kVideoRates[] = {
    {"?vrate", videoRateUnknown}, {"pal", videoRate25},        {"ntsc", videoRate2997},
    {"25hz", videoRate25},        {"29.97hz", videoRate2997},  {"23.976hz", videoRate23976},
    {"24hz", videoRate24},        {"30hz", videoRate30},       {"50hz", videoRate50},
    {"59.94hz", videoRate5994},   {"60hz", videoRate60},
};

// Each name and each enumerator has one row here, so a printed encoding name parses back to the
// same enumerator. A second row for either one would have to respect the order rule above.
EnumPair<MediaEncodingType> const kEncodings[] = {
    {"?encoding", encodingUnknown}, {"rec601", encodingRec601},     {"dv", encodingDv},
    {"mpeg", encodingMpeg},         {"mpeg4", encodingMpeg4},       {"avc", encodingAvc},
    {"pcm", encodingPcm},           {"aes3", encodingAes3},         {"a-law", encodingALaw},
    {"hdcam", encodingHdcam},       {"dnxhd", encodingDnxhd},       {"vbi", encodingVbi},
    {"s436mVbi", encodingS436mVbi}, {"s436mAnc", encodingS436mAnc}, {"data", encodingData},
    {"mpg1", encodingMpg1},         {"aac", encodingAac},           {"mixed", encodingMixed},
    {"gxfAnc", encodingGxfAnc},     {"prores", encodingProres},     {"jpeg2000", encodingJpeg2000},
};

// These names also begin the track names that get(MediaTrackEnum) builds, so a changed spelling
// shows up there too.
EnumPair<MediaDataType> const kDataTypes[] = {
    {"?media", dataTypeUnknown}, {"video", dataTypeVideo}, {"audio", dataTypeAudio},
};

// fileTypeMp4 has no row on purpose: it prints "?" and "mp4" parses as mov.
// The first "mpg" row makes the suffix parse as an MPEG-2 elementary stream
// while fileTypeMpg1 still prints "mpg".
EnumPair<MediaFileType> const kFileTypes[] = {
    {"unknown", fileTypeUnknown}, {"dv", fileTypeDv},         {"dif", fileTypeDv},
    {"mov", fileTypeMov},         {"mxf", fileTypeMxf},       {"gxf", fileTypeGxf},
    {"ts", fileTypeTs},           {"mts", fileTypeTs},        {"mps", fileTypeMps},
    {"mp4", fileTypeMov},         {"rt", fileTypeRt},         {"m2v", fileTypeM2v},
    {"mpg", fileTypeM2v},         {"m4v", fileTypeM4v},       {"avc", fileTypeAvc},
    {"mpa", fileTypeMpa},         {"mp2", fileTypeMp2},       {"mp2a", fileTypeMp2},
    {"mp3", fileTypeMp3},         {"hdcam", fileTypeHdcam},   {"601", fileType601},
    {"dnxhd", fileTypeDnxhd},     {"aiff", fileTypeAiff},     {"aifc", fileTypeAiff},
    {"aif", fileTypeAiff},        {"wav", fileTypeWav},       {"wave", fileTypeWav},
    {"ac3", fileTypeAc3},         {"vbi", fileTypeVbi},       {"436", fileType436},
    {"data", fileTypeData},       {"mpg", fileTypeMpg1},      {"aes", fileTypeAes},
    {"aac", fileTypeAac},         {"prores", fileTypeProres}, {"null", fileTypeNull},
    {"filter", fileTypeFilter},   {"trans", fileTypeTrans},   {"jp2c", fileTypeJp2c},
};

EnumPair<MediaAspectRatio> const kAspectRatios[] = {
    {"Unknown", aspectUnknown}, {"4:3", aspect4x3}, {"16:9", aspect16x9}, {"Other", aspectOther},
};

// Standard and high definition codes have separate rows, told apart by the Sd or Hd prefix, so the
// printed name shows which of the two sets a code came from.
EnumPair<S2016ActiveFmtDesc> const kAfds[] = {
    {"Unknown", afdUnknown},
    {"SdReserved1", afdSdReserved1},     {"HdReserved1", afdHdReserved1},
    {"SdReserved5", afdSdReserved5},     {"HdReserved5", afdHdReserved5},
    {"SdReserved6", afdSdReserved6},     {"HdReserved6", afdHdReserved6},
    {"SdReserved7", afdSdReserved7},     {"HdReserved7", afdHdReserved7},
    {"SdReserved12", afdSdReserved12},   {"HdReserved12", afdHdReserved12},
    {"SdLb169", afdSdLb169},             {"SdLb149", afdSdLb149},
    {"SdLb169Vc", afdSdLb169Vc},         {"SdFf43", afdSdFf43},
    {"SdFf43Dup", afdSdFf43Dup},         {"SdLb169VcIp", afdSdLb169VcIp},
    {"SdLb149Vc", afdSdLb149Vc},         {"SdFf43Alt149", afdSdFf43Alt149},
    {"SdLb169Alt149", afdSdLb169Alt149}, {"SdLb169Alt43", afdSdLb169Alt43},
    {"HdFf169", afdHdFf169},             {"HdPb149HcDup", afdHdPb149HcDup},
    {"HdLb169Vc", afdHdLb169Vc},         {"HdFf169Dup", afdHdFf169Dup},
    {"HdPb43Hc", afdHdPb43Hc},           {"HdFf169Ip", afdHdFf169Ip},
    {"HdPb149Hc", afdHdPb149Hc},         {"HdPb43Atl149", afdHdPb43Atl149},
    {"HdFf169Alt149", afdHdFf169Alt149}, {"HdFF169Alt43", afdHdFF169Alt43},
};

EnumPair<MediaVideoScanType> const kScans[] = {
    {"unknown", scanUnknown}, {"interlaced", scanInterlaced}, {"progressive", scanProgressive},
};

// The spelling with colons comes first for each sampling and is the one printed: chroma420 gives
// "4:2:0", and "420" is an alias.
EnumPair<MediaChromaSample> const kChromas[] = {
    {"no chroma", chromaNone}, {"4:2:0", chroma420}, {"420", chroma420},
    {"4:1:1", chroma411},      {"411", chroma411},   {"4:2:2", chroma422},
    {"422", chroma422},        {"4:4:4", chroma444}, {"444", chroma444},
};

EnumPair<MediaContainment> const kContainments[] = {
    {"byRef", containmentByRef}, {"embedded", containmentEmbedded}, {"mixed", containmentMixed},
};

// Each table is wrapped on first use; the function-local statics make
// concurrent first users wait for the one initialisation.
EnumMap<MediaVideoRate> const& getMediaVideoStdMap() {
  static EnumMap<MediaVideoRate> const map = makeMap(kVideoRates);
  return map;
}
EnumMap<MediaEncodingType> const& getMediaEncodingTypeMap() {
  static EnumMap<MediaEncodingType> const map = makeMap(kEncodings);
  return map;
}
EnumMap<MediaDataType> const& getMediaDataTypeMap() {
  static EnumMap<MediaDataType> const map = makeMap(kDataTypes);
  return map;
}
EnumMap<MediaFileType> const& getMediaFileTypeMap() {
  static EnumMap<MediaFileType> const map = makeMap(kFileTypes);
  return map;
}
EnumMap<MediaAspectRatio> const& getAspectRatioNameMap() {
  static EnumMap<MediaAspectRatio> const map = makeMap(kAspectRatios);
  return map;
}
EnumMap<S2016ActiveFmtDesc> const& getAfdNameMap() {
  static EnumMap<S2016ActiveFmtDesc> const map = makeMap(kAfds);
  return map;
}
EnumMap<MediaVideoScanType> const& getMediaVideoScanMap() {
  static EnumMap<MediaVideoScanType> const map = makeMap(kScans);
  return map;
}
EnumMap<MediaChromaSample> const& getMediaChromaSampleMap() {
  static EnumMap<MediaChromaSample> const map = makeMap(kChromas);
  return map;
}
EnumMap<MediaContainment> const& getMediaContainmentMap() {
  static EnumMap<MediaContainment> const map = makeMap(kContainments);
  return map;
}

// Shared by the name parsers that do no suffix handling. The result of mapString is dropped, so
// callers get no separate sign of failure: a name for which mapString stores nothing comes back as
// the enumerator with value 0.
template <class E>
E lookupName(EnumMap<E> const& map, char const* name) {
  E value = static_cast<E>(0);
  map.mapString(name, value);
  return value;
}

}  // namespace

char const* MediaNames::get(MediaVideoRate v) { return getMediaVideoStdMap().mapValueForced(v); }
char const* MediaNames::get(MediaEncodingType v) { return getMediaEncodingTypeMap().mapValueForced(v); }
char const* MediaNames::get(MediaDataType v) { return getMediaDataTypeMap().mapValueForced(v); }
// The default namer uses this text as the file suffix when it has no suffix map, so the first row
// of a type decides what new files are called: fileTypeDv gives "dv", not "dif", and fileTypeAiff
// gives "aiff". Printing and parsing are not inverse for every type: fileTypeMpg1 prints "mpg",
// which getFileType reads as fileTypeM2v.
char const* MediaNames::get(MediaFileType v) { return getMediaFileTypeMap().mapValueForced(v); }
char const* MediaNames::get(MediaAspectRatio v) { return getAspectRatioNameMap().mapValueForced(v); }
char const* MediaNames::get(S2016ActiveFmtDesc v) { return getAfdNameMap().mapValueForced(v); }
char const* MediaNames::get(MediaVideoScanType v) { return getMediaVideoScanMap().mapValueForced(v); }
char const* MediaNames::get(MediaChromaSample v) { return getMediaChromaSampleMap().mapValueForced(v); }
char const* MediaNames::get(MediaContainment v) { return getMediaContainmentMap().mapValueForced(v); }

// Two-way choice without a table: every value other than endianBig prints as "lendian".
char const* MediaNames::get(MediaEndian v) { return v == endianBig ? "bendian" : "lendian"; }

char const* MediaNames::get(SequenceCodingType v) {
  switch (v) {
    case sequenceIntra: return "intra";
    case sequenceLongGop: return "long-gop";
  }
  // Reached for a value outside the two cases, such as a number cast to the enumeration, so the
  // caller still gets printable text.
  return "??";
}

// Splits the track value into its media type and ordinal and joins the type's name with the
// number: video with ordinal 2 gives "video2". The text is built per call, so it is returned in an
// AutoPtr that owns it, unlike the table names, which callers must not free.
AutoPtr<char> MediaNames::get(MediaTrackEnum v) {
  FormatStr text;
  text.format("%s%d", get(decodeMteType(v)), static_cast<int>(decodeMteOrdinal(v)));
  return text.releaseString();
}

// Takes aliases as well: "ntsc" and "29.97hz" both give videoRate2997. There is no second try in
// lower case as in getFileType.
MediaVideoRate MediaNames::getVideoRate(char const* name) {
  return lookupName(getMediaVideoStdMap(), name);
}
MediaEncodingType MediaNames::getEncodingType(char const* name) {
  return lookupName(getMediaEncodingTypeMap(), name);
}
MediaDataType MediaNames::getDataType(char const* name) {
  return lookupName(getMediaDataTypeMap(), name);
}

// Accepts a path, a file name or a bare suffix, and tries the table twice: as written, then in
// lower case. "/m/CLIP.MXF" yields "MXF", then "mxf", and so fileTypeMxf. Null and unmatched names
// give fileTypeUnknown.
MediaFileType MediaNames::getFileType(char const* name) {
  if (!name) return fileTypeUnknown;
  // The suffix follows the last '.'; a folder name with a dot is not
  // special-cased, so "/a.b/clip" looks up "b/clip" and matches nothing.
  char const* suffix = std::strrchr(name, '.');
  // Without a dot the whole text counts as the suffix, so "wav" works by itself. A name that ends
  // in a dot leaves an empty suffix, which no row has.
  suffix = suffix ? suffix + 1 : name;
  MediaFileType type = fileTypeUnknown;
  EnumMap<MediaFileType> const& map = getMediaFileTypeMap();
  // A suffix that matches as written returns here and spares the allocation below.
  if (map.mapString(suffix, type)) return type;
  size_t n = std::strlen(suffix);
  AutoPtr<char> lower(new char[n + 1]);
  // Runs to i == n on purpose, so the terminating zero is copied too; the buffer has n + 1 bytes
  // for it.
  for (size_t i = 0; i <= n; ++i) {
    char c = suffix[i];
    // Folds only A to Z, independent of the locale; digits and bytes outside ASCII pass unchanged.
    // This works because the names in kFileTypes have no capitals, and a row added with one would
    // not be found through the folded text.
    lower.get()[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (map.mapString(lower.get(), type)) return type;
  // Returns the constant rather than type, so the answer does not depend on what a failed
  // mapString leaves in it.
  return fileTypeUnknown;
}

// Lists the picture encodings one by one. Everything else is false, including encodingVbi, the
// ancillary data encodings and encodingMixed, so a new video encoding has to be added here to
// count as video.
bool isVideo(MediaEncodingType e) {
  switch (e) {
    case encodingRec601:
    case encodingDv:
    case encodingMpeg:
    case encodingMpeg4:
    case encodingAvc:
    case encodingHdcam:
    case encodingDnxhd:
    case encodingMpg1:
    case encodingProres:
    case encodingJpeg2000:
      return true;
    default:
      return false;
  }
}

// Narrower than isVideo: encodingMpg1 is true there but false here.
bool isMpeg(MediaEncodingType e) {
  return e == encodingMpeg || e == encodingMpeg4 || e == encodingAvc;
}

// Goes by the raw numbers 1 and 2, the same pair audioFormatFromMediaEncodingType writes; the two
// functions must change together. Any other format becomes encodingUnknown.
MediaEncodingType mediaEncodingTypeFromAudioFormat(AudioFormat f) {
  switch (static_cast<int32_t>(f)) {
    case 1: return encodingPcm;
    case 2: return encodingALaw;
    default: return encodingUnknown;
  }
}

// Only PCM and A-law survive a round trip. Another audio encoding, such as encodingAes3 or
// encodingAac, becomes 0, which the function above turns into encodingUnknown.
AudioFormat audioFormatFromMediaEncodingType(MediaEncodingType e) {
  if (e == encodingPcm) return static_cast<AudioFormat>(1);
  if (e == encodingALaw) return static_cast<AudioFormat>(2);
  return static_cast<AudioFormat>(0);
}
