// Name tables of the player enumerations, the text of a
// stream description and the media-model parameters made from it. Every
// table is constant data indexed by value or scanned by name.
#include "clipfile/clipenums.h"

#include <cstdio>
#include <cstring>

#include "ancillary/vbimediafile.h"
#include "codecs/dv/dvmediafile.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "foundation/enummap.h"
#include "foundation/formatstr.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"

namespace {

// N is deduced from the array passed in, so the row count given to EnumMap follows the table and
// adding a row needs no second edit.
template <class E, int N>
EnumMap<E> makeClipEnumMap(EnumPair<E> const (&rows)[N]) {
  return EnumMap<E>(rows, N);
}

// Read both ways: get() turns a kind into its name for descriptions and log text, getMediaType()
// turns a name into its kind. A new kind needs a row here as well as one in kKinds.
EnumPair<ZiRozidType> const kZiRozidTypeRows[] = {
    {"unknown", ziRozidTypeNone},      {"mpegv", ziRozidTypeMpeg},          {"mpega", ziRozidTypeMpegAudio},
    {"mpegac3", ziRozidTypeAc3},       {"aac", ziRozidTypeAac},             {"pcm", ziRozidTypeAudio},
    {"dv", ziRozidTypeDv},             {"dva", ziRozidTypeDvAudio},         {"601", ziRozidType601},
    {"hdcam", ziRozidTypeHdcam},       {"vbi", ziRozidTypeVbi},             {"jpeg2000", ziRozidTypeJpeg2000},
    {"data", ziRozidTypeData},         {"gxfAnc", ziRozidTypeGxfAnc},       {"dnxhd", ziRozidTypeDnxhd},
    {"prores", ziRozidTypeProRes},     {"avc", ziRozidTypeAvc},             {"alaw", ziRozidTypeALaw},
    {"s436mVbi", ziRozidTypeS436mVbi}, {"s436mAnc", ziRozidTypeS436mAnc}, {"mpg1", ziRozidTypeMpg1},
};

// Stream types are numbered apart from media kinds even where the names agree: "jpeg2000" is entry
// 7 of kStreamKinds but row 11 of kKinds. Convert through kStreamKinds, never by a cast. "mux",
// "mts" and "tc" occur only here, "mpega", "mpegac3" and "dva" only among the media kinds.
EnumPair<VxStreamType> const kVxStreamTypeRows[] = {
    {"unknown", vxStrTypeNone},         {"mpegv", vxStrTypeMpeg},          {"aac", vxStrTypeAac},
    {"pcm", vxStrTypeAudio},            {"dv", vxStrTypeDv},               {"jpeg2000", vxStrTypeJpeg2000},
    {"601", vxStrType601},              {"hdcam", vxStrTypeHdcam},         {"vbi", vxStrTypeVbi},
    {"mux", vxStrTypeMux},              {"data", vxStrTypeData},           {"mts", vxStrTypeTs},
    {"gxfAnc", vxStrTypeGxfAnc},        {"tc", vxStrTypeTc},               {"dnxhd", vxStrTypeDnxhd},
    {"prores", vxStrTypeProRes},        {"avc", vxStrTypeAvc},             {"alaw", vxStrTypeALaw},
    {"s436mVbi", vxStrTypeS436mVbi},    {"s436mAnc", vxStrTypeS436mAnc},   {"mpg1", vxStrTypeMpg1},
};

// The first four names print; the short forms are accepted by name only.
EnumPair<VxVideoSampleRatio> const kVsrRows[] = {
    {"unknown", vxVsrUnknown}, {"4:2:0", vxVsr420}, {"4:1:1", vxVsr411}, {"4:2:2", vxVsr422},
    {"4:4:4", vxVsr444},       {"420", vxVsr420},   {"411", vxVsr411},   {"422", vxVsr422},
    {"444", vxVsr444},
};

// Used from name to value only. The dot is part of the name, so "mov" finds no row and gives 0.
EnumPair<ZiRozidFileType> const kZiRozidFileTypeRows[] = {
    {".mov", ziRozidFileMov},
    {".mxf", ziRozidFileMxf},
};

EnumPair<VxVideoAspectRatio> const kVarRows[] = {
    {"unknown", vxAspectRatioNone},
    {"4:3", vxAspectRatio4x3},
    {"16:9", vxAspectRatio16x9},
    {"other", vxAspectRatioOther},
};

// 50, 59.94, 60 and 23.976 Hz have no row: they print "?" and no name
// gives them.
EnumPair<VxFrameRate> const kFrameRateRows[] = {
    {"invalid", vxFrmRateInvalid}, {"24hz", vxFrmRate24},   {"25hz", vxFrmRate25},
    {"29.97hz", vxFrmRate2997},    {"30hz", vxFrmRate30},
};

// Each map is wrapped on first use, so a static initialiser of any other
// file may ask for a name; one table per enumeration.
template <class E, int N>
EnumMap<E> const& clipEnumMap(EnumPair<E> const (&rows)[N]) {
  // The static belongs to the instantiation for E and N, not to the rows argument. A second table
  // with the same enumeration and the same number of rows would silently get the map of whichever
  // table was asked for first.
  static EnumMap<E> const map = makeClipEnumMap(rows);
  return map;
}
// These accessors tie each enumeration to its one table, so both lookup directions share a map. Go
// through them rather than calling clipEnumMap with another table.
EnumMap<ZiRozidType> const& ziRozidTypeMap() { return clipEnumMap(kZiRozidTypeRows); }
EnumMap<VxStreamType> const& vxStreamTypeMap() { return clipEnumMap(kVxStreamTypeRows); }
EnumMap<VxVideoSampleRatio> const& vxVideoSampleRatioMap() { return clipEnumMap(kVsrRows); }
EnumMap<ZiRozidFileType> const& ziRozidFileTypeMap() { return clipEnumMap(kZiRozidFileTypeRows); }
EnumMap<VxVideoAspectRatio> const& vxVideoAspectRatioMap() { return clipEnumMap(kVarRows); }
EnumMap<VxFrameRate> const& vxFrameRateMap() { return clipEnumMap(kFrameRateRows); }

template <class E>
E lookupClipEnum(EnumMap<E> const& map, char const* name) {
  // Preset to 0 because the result of mapString is not looked at: a name without a match leaves
  // this value as the answer. Callers can't tell that from a name whose value really is 0.
  E value = static_cast<E>(0);
  map.mapString(name, value);
  return value;
}

// Indexed directly by VxPlrTrackType, so the order must follow that enumeration.
char const* const kTrackTypeNames[] = {"invalid type", "video", "audio", "vbi"};

// What each media kind is made of.
enum KindPart : uint8_t {
  // The parts are bits and combine with |. The "dv" row is the one that has both a video and an
  // audio clip.
  partNone = 0,
  partVideo = 1,        // has a video clip
  partAudio = 2,        // has an audio clip
  // Kept apart from partVideo because the two differ for some kinds: "jpeg2000" shows video fields
  // but gets no video clip, while "mpg1" gets a video clip but shows no video fields.
  partVideoText = 4,    // its description text shows the video fields
  partPcm = 8,          // its file type follows the audio part
};

// One row drives three places: toMediaFileType reads the file type, toString the text bit, and
// MediaParam the clip bits.
struct KindRow {
  MediaFileType fileType;   // of a description of this kind (PCM: see partPcm)
  uint8_t parts;
};

// Indexed by ZiRozidType; 13 and 15 have no kind of their own.
KindRow const kKinds[] = {
    /* 0 unknown */  {fileTypeUnknown, partNone},
    /* 1 mpegv */    {fileTypeM2v, partVideo | partVideoText},
    /* 2 mpega */    {fileTypeMp2, partAudio},
    /* 3 mpegac3 */  {fileTypeAc3, partAudio},
    /* 4 aac */      {fileTypeAac, partAudio},
    /* 5 pcm */      {fileTypeAiff, partAudio | partPcm},
    /* 6 dv */       {fileTypeDv, partVideo | partAudio | partVideoText},
    /* 7 dva */      {fileTypeUnknown, partNone},
    /* 8 601 */      {fileType601, partVideo | partVideoText},
    /* 9 hdcam */    {fileTypeHdcam, partVideo | partVideoText},
    /* 10 vbi */     {fileTypeVbi, partVideo | partVideoText},
    /* 11 jpeg2000 */{fileTypeJp2c, partVideoText},
    /* 12 data */    {fileTypeData, partVideo | partVideoText},
    /* 13 */         {fileTypeUnknown, partNone},
    /* 14 gxfAnc */  {fileTypeGxf, partVideo | partVideoText},
    /* 15 */         {fileTypeUnknown, partNone},
    /* 16 dnxhd */   {fileTypeDnxhd, partVideo | partVideoText},
    /* 17 prores */  {fileTypeProres, partVideo | partVideoText},
    /* 18 avc */     {fileTypeAvc, partVideo | partVideoText},
    /* 19 alaw */    {fileTypeAiff, partAudio | partPcm},
    /* 20 s436mVbi */{fileTypeMxf, partVideo | partVideoText},
    /* 21 s436mAnc */{fileTypeMxf, partVideo | partVideoText},
    /* 22 mpg1 */    {fileTypeMpg1, partVideo},
};

KindRow const& kindOf(ZiRozidType t) {
  static KindRow const none = {fileTypeUnknown, partNone};
  // The bound comes from the table itself: with 23 rows, 22 is the last value looked up and 23
  // gets the empty row. Callers therefore need no range check of their own before using the row.
  return t < sizeof(kKinds) / sizeof(kKinds[0]) ? kKinds[t] : none;
}

// Indexed by VxStreamType: the media kind of a description of that stream.
ZiRozidType const kStreamKinds[] = {
    ziRozidTypeNone,      ziRozidTypeMpeg,      ziRozidTypeNone,     ziRozidTypeNone,
    ziRozidTypeAac,       ziRozidTypeAudio,     ziRozidTypeDv,       ziRozidTypeJpeg2000,
    ziRozidType601,       ziRozidTypeHdcam,     ziRozidTypeVbi,      ziRozidTypeNone,
    ziRozidTypeData,      ziRozidTypeNone,      ziRozidTypeGxfAnc,   ziRozidTypeNone,
    ziRozidTypeDnxhd,     ziRozidTypeProRes,    ziRozidTypeAvc,      ziRozidTypeALaw,
    ziRozidTypeS436mVbi,  ziRozidTypeS436mAnc,  ziRozidTypeMpg1,
};

// A bit rate in kilo units up to 1000000, in mega units above.
void addBitrate(FormatStr& text, unsigned bitrate) {
  // Integer division drops the rest: 1000000 prints "1000kbps", 1500000 prints "1mbps", and
  // anything below 1000 prints "0kbps".
  if (bitrate <= 1000000)
    text.format("%u%cbps", bitrate / 1000, 'k');
  else
    text.format("%u%cbps", bitrate / 1000000, 'm');
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

char const* MediaSummaryName::get(ZiRozidType t) { return ziRozidTypeMap().mapValueForced(t); }
char const* MediaSummaryName::get(VxStreamType t) { return vxStreamTypeMap().mapValueForced(t); }
char const* MediaSummaryName::get(VxVideoSampleRatio r) { return vxVideoSampleRatioMap().mapValueForced(r); }
char const* MediaSummaryName::get(VxVideoAspectRatio r) { return vxVideoAspectRatioMap().mapValueForced(r); }
char const* MediaSummaryName::get(VxFrameRate r) { return vxFrameRateMap().mapValueForced(r); }

ZiRozidType MediaSummaryName::getMediaType(char const* name) { return lookupClipEnum(ziRozidTypeMap(), name); }
VxFrameRate MediaSummaryName::getFrameRate(char const* name) { return lookupClipEnum(vxFrameRateMap(), name); }
VxVideoAspectRatio MediaSummaryName::getVar(char const* name) {
  return lookupClipEnum(vxVideoAspectRatioMap(), name);
}
// The short forms do not survive a round trip: "422" gives vxVsr422, which get() prints as
// "4:2:2".
VxVideoSampleRatio MediaSummaryName::getVsr(char const* name) {
  return lookupClipEnum(vxVideoSampleRatioMap(), name);
}
ZiRozidFileType MediaSummaryName::getFileType(char const* name) {
  return lookupClipEnum(ziRozidFileTypeMap(), name);
}

// A value of 4 or more is answered without touching the table, so the result is always a printable
// constant string.
char const* ClipTypeName::get(VxPlrTrackType t) {
  return t < sizeof(kTrackTypeNames) / sizeof(kTrackTypeNames[0]) ? kTrackTypeNames[t] : "outOfRange";
}

// ---------------------------------------------------------------------------
// Conversions of descriptions

MediaFileType toMediaFileType(ClipMediaDesc const& desc) {
  // Only "pcm" and "alaw" go on to the audio fields; other kinds take the type in their row.
  KindRow const& kind = kindOf(desc.type);
  if (!(kind.parts & partPcm)) return kind.fileType;
  // Tested before the audio file type, so 32-bit sound is AES even when audioFileType asks for
  // WAV.
  if (desc.audio.bits == 32) return fileTypeAes;
  if (desc.audio.audioFileType == 2) return fileTypeWav;
  return fileTypeAiff;
}

// ---------------------------------------------------------------------------
// ClipMediaDesc

ClipMediaDesc::ClipMediaDesc(VxStreamType stream, vendrix_obSourceId_t srcId, unsigned channels)
    : type(stream < sizeof(kStreamKinds) / sizeof(kStreamKinds[0]) ? kStreamKinds[stream] : ziRozidTypeNone),
      srcId(srcId),
      audio(channels) {}

// Builds the text in a fixed order: kind, placement and source, then video fields if the kind
// shows them, then audio fields if there are channels. Each part brings its own leading comma, so
// a skipped part leaves no gap.
AutoPtr<char> ClipMediaDesc::toString() const {
  FormatStr text;
  text.format("%.255s", MediaSummaryName::get(type));
  text.format(",%s,srcId=0x%x", embed ? "embed" : "ref", static_cast<unsigned>(srcId));
  if (kindOf(type).parts & partVideoText) {
    // "progressive," carries its own trailing comma because the bit rate follows directly; any
    // other scan value adds nothing.
    text.format(",%dbit,%dx%d,%s", static_cast<int>(video.bits), static_cast<int>(video.width),
             static_cast<int>(video.height), video.scan == 2 ? "progressive," : "");
    addBitrate(text, video.bitrate);
    text.format(",vsr=%s,size=%u%s", MediaSummaryName::get(video.vsr), static_cast<unsigned>(video.size),
             video.klv ? ",klv" : "");
    // At most one of these is shown. A VBI stream shows its line mask even when GOP counts are
    // set, and "dvcpro" appears only on a DV stream whose nP and nB are both 0.
    if (type == ziRozidTypeVbi)
      text.format(",vbi=0x%x", static_cast<unsigned>(video.vbiMask));
    else if (video.nP + video.nB != 0)
      text.format(",nP=%d,nB=%d", video.nP, video.nB);
    else if (type == ziRozidTypeDv && video.dvcpro)
      text.format(",dvcpro");
  }
  // Depends on the channel count alone, not on the kind, so a video-only kind described with
  // channels still shows them, although MediaParam rejects that combination.
  if (audio.channels != 0) {
    text.format(",%uchan,%uhz,%ubit,", static_cast<unsigned>(audio.channels),
             static_cast<unsigned>(audio.sampleRate), static_cast<unsigned>(audio.bits));
    addBitrate(text, audio.bitrate);
    if (audio.audioFileType == 1)
      text.format(",aiff");
    else if (audio.audioFileType == 2)
      text.format(",wav");
    else
      text.format(",filetype=?");
    text.format(",[%d]", static_cast<int>(audio.nameIndex));
  }
  // The description fits the 255 characters its readers have always had.
  AutoPtr<char> out = text.releaseString();
  // Cuts in place, so a 300-character text keeps its first 255 characters and may end in the
  // middle of a field.
  if (strlen(out.get()) > 255) out.get()[255] = 0;
  return out;
}

// Stops at the first property the track refuses and does not undo those set before it, so after
// false the clip should be dropped rather than used. The clip must already be in a track.
bool ClipMediaDesc::setPropertiesOf(MediaClipDesc& clip) const {
  MediaTrackDesc* track = clip.getTrack();
  if (!track) return false;
  MediaEncodingType encoding = clip.getEncoding();
  if (encoding == encodingVbi && !setVbiMask(*track, video.vbiMask)) return false;
  // The counts are passed on for every MPEG encoding, including 0 and 0 for intra-only material.
  if (isMpeg(encoding) && !setGopStructure(*track, video.nP, video.nB)) return false;
  if (video.dvcpro && !setDvcPro(*track, true)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// MediaParam

MediaParam::MediaParam(ClipMediaDesc const& desc, MediaVideoRate rate) : fileType(toMediaFileType(desc)) {
  KindRow const& kind = kindOf(desc.type);
  hasVideo = (kind.parts & partVideo) != 0;
  hasAudio = (kind.parts & partAudio) != 0;
  // This is the type of the file that wraps the media (from ".mov" or ".mxf"), as opposed to the
  // member fileType, which is that of the bare stream.
  MediaFileType wrapper = toMediaFileType(desc.fileType);
  video.fileType = wrapper;
  audio.fileType = wrapper;
  MediaEncodingType encoding = toMediaEncodingType(desc.type);

  unsigned videoBitrate = desc.video.bitrate;
  // Only exactly 50 and 100 are read as megabits: 100 becomes 100000000, while 51 stays 51 bits
  // per second. The result goes into a local because desc is const.
  if (desc.type == ziRozidTypeAvc && hasVideo && (videoBitrate == 50 || videoBitrate == 100)) {
    videoBitrate *= 1000000;
    video.aspect = aspect16x9;
  }

  if (desc.audio.channels != 0) {
    // Channels on a kind without an audio part make the whole description invalid, for example
    // "dnxhd" with 2 channels.
    if (!hasAudio) return;
    if (!audio.initAudio(fileType, encoding, rate, desc.audio.sampleRate, desc.audio.bits, desc.audio.channels))
      return;
    if (desc.audio.bitrate != 0) audio.bitrate = desc.audio.bitrate;
  } else {
    // A kind that could carry sound has none here, so "dv" with 0 channels becomes video only.
    // "pcm" with 0 channels ends with neither part yet still reaches ok, which is why
    // makeTemplateClip tests the parts too.
    hasAudio = false;
  }

  if (hasVideo) {
    if (!video.initVideo(fileType, encoding, rate)) return;
    // Any P or B picture makes the stream long GOP; only 0 and 0 means intra.
    video.sequenceCoding = desc.video.nP != 0 || desc.video.nB != 0 ? sequenceLongGop : sequenceIntra;
    // From here on, zero or unknown in the description means "not given" and keeps what initVideo
    // set. These lines must stay after initVideo for that reason.
    if (videoBitrate != 0) video.bitrate = videoBitrate;
    if (desc.video.bits != 0) video.bitsPerUnit = static_cast<uint32_t>(desc.video.bits);
    if (desc.video.height != 0) video.height = static_cast<uint32_t>(desc.video.height);
    if (desc.video.width != 0) video.width = static_cast<uint32_t>(desc.video.width);
    if (desc.video.vsr != vxVsrUnknown) video.chroma = toMediaChromaSample(desc.video.vsr);
    // The cast relies on 1 and 2 meaning the same in MediaVideoScanType; other numbers are not let
    // through.
    video.vscan = desc.video.scan == 1 || desc.video.scan == 2 ? static_cast<MediaVideoScanType>(desc.video.scan)
                                                               : scanUnknown;
    // A fixed sample size takes precedence over the bits and bit rate assigned above, so this
    // block must come last. A size of 1000 bytes gives 8000 for both bit counts and a bit rate of
    // 0.
    if (desc.video.size != 0) {
      video.offsetSummary.updateSampleSize(desc.video.size);
      video.maxBitsPerSample = desc.video.size * 8;
      video.bitsPerUnit = desc.video.size * 8;
      video.bitrate = 0;
    }
  }

  // This kind needs a fixed sample size; without one ok stays false.
  if (desc.type == ziRozidTypeS436mAnc && desc.video.size == 0) return;

  switch (desc.type) {
    case ziRozidTypeMpeg:
    case ziRozidTypeHdcam:
    case ziRozidTypeDnxhd:
      // Judged by the final dimensions, after the description's overrides: 1920x1080 and 1280x720
      // give 16:9, while 960x720 and 720x576 give 4:3.
      video.aspect = video.height == 1080 || (video.width == 1280 && video.height == 720) ? aspect16x9 : aspect4x3;
      break;
    case ziRozidTypeDv:
      // The limit is 100 megabits: 100000000 gives 16:9, 50000000 gives 4:3.
      video.aspect = video.bitrate > 99999999 ? aspect16x9 : aspect4x3;
      break;
    case ziRozidType601:
      video.aspect = aspect4x3;
      break;
    default:
      break;
  }
  ok = true;
}

MediaParam::~MediaParam() = default;

// Builds the parameters, opens a movie of the stream's own file type, then adds one track with one
// clip. If the parameters are unusable movie is left untouched; a later failure can leave it
// holding a movie although the answer is null.
MediaClipDesc* makeTemplateClip(ClipMediaDesc const& desc, MediaVideoRate rate, AutoReleasePtr<MediaObj>& movie) {
  MediaParam param(desc, rate);
  if (!param.ok || !(param.hasVideo || param.hasAudio)) return nullptr;
  OpResult result;
  movie = AutoReleasePtr<MediaObj>(MediaObj::openObj(param.fileType, result));
  if (!movie.get()) {
    result.discard();
    return nullptr;
  }
  // Track and clip are made between beginMorph and endMorph. Failures inside are carried in null
  // pointers instead of returning, so that endMorph is reached on every path.
  movie->beginMorph();
  // With both parts present, as for "dv" with channels, only the video parameters are used.
  MediaClipParam const& clipParam = param.hasVideo ? param.video : param.audio;
  MediaTrackDesc* track = movie->createTrack(clipParam, result);
  MediaClipDesc* clip = track ? track->createClip(clipParam, result) : nullptr;
  bool const ok = clip && desc.setPropertiesOf(*clip);
  movie->endMorph();
  // The error detail is dropped on purpose here; callers learn of failure only through the null
  // pointer.
  result.discard();
  return ok ? clip : nullptr;
}
