// The clip summary's values and its packed stored record: field packing,
// the media codes, the dictionary of shared track descriptors, and the
// summary's text.
#include "clipfile/clipsummary.h"

#include <cstring>

#include "clipfile/clipenums.h"
#include "clipfile/clipfiledebug.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {

// The "summary" bit of clipFileDebug.
constexpr unsigned kSummaryDebugBit = 5;

bool summaryTraced() { return clipFileDebug.on(kSummaryDebugBit); }

// The media codes of the stored record, by code.
struct MediaCodeRow {
  unsigned code;
  ZiRozidType type;
};
// Code 10 has no row, so a stored 10 decodes as unmapped. Codes are written into records, so
// changing a row changes how records already stored are read. The field is 5 bits wide, so a code
// above 31 would not fit.
MediaCodeRow const kMediaCodes[] = {
    {0, ziRozidTypeNone},      {1, ziRozidTypeMpeg},      {2, ziRozidTypeAudio},     {3, ziRozidTypeDv},
    {4, ziRozidTypeDvAudio},   {5, ziRozidType601},       {6, ziRozidTypeHdcam},     {7, ziRozidTypeVbi},
    {8, ziRozidTypeData},      {9, ziRozidTypeDnxhd},     {11, ziRozidTypeAvc},      {12, ziRozidTypeALaw},
    {13, ziRozidTypeS436mVbi}, {14, ziRozidTypeS436mAnc}, {15, ziRozidTypeMpg1},     {16, ziRozidTypeAac},
    {17, ziRozidTypeGxfAnc},   {18, ziRozidTypeProRes},
};

// The player's wrapper of each movie file type.
struct FileTypeRow {
  MediaFileType media;
  ZiRozidFileType player;
};
// The player values go into a 5-bit field of the record's packed word, so they have to stay below
// 32; the largest here is 25.
FileTypeRow const kSummaryFileTypes[] = {
    {fileTypeDv, static_cast<ZiRozidFileType>(1)},     {fileTypeMov, static_cast<ZiRozidFileType>(2)},
    {fileTypeMxf, static_cast<ZiRozidFileType>(3)},    {fileTypeGxf, static_cast<ZiRozidFileType>(25)},
    {fileTypeTs, static_cast<ZiRozidFileType>(4)},     {fileTypeMps, static_cast<ZiRozidFileType>(5)},
    {fileTypeMp4, static_cast<ZiRozidFileType>(6)},    {fileTypeM2v, static_cast<ZiRozidFileType>(7)},
    {fileTypeAvc, static_cast<ZiRozidFileType>(22)},   {fileTypeMpa, static_cast<ZiRozidFileType>(8)},
    {fileTypeMp2, static_cast<ZiRozidFileType>(9)},    {fileTypeMp3, static_cast<ZiRozidFileType>(10)},
    {fileTypeHdcam, static_cast<ZiRozidFileType>(11)}, {fileType601, static_cast<ZiRozidFileType>(12)},
    {fileTypeAiff, static_cast<ZiRozidFileType>(14)},  {fileTypeWav, static_cast<ZiRozidFileType>(15)},
    {fileTypeAc3, static_cast<ZiRozidFileType>(16)},   {fileTypeVbi, static_cast<ZiRozidFileType>(17)},
    {fileTypeData, static_cast<ZiRozidFileType>(18)},  {fileTypeMpg1, static_cast<ZiRozidFileType>(23)},
    {fileTypeAes, static_cast<ZiRozidFileType>(19)},   {fileTypeAac, static_cast<ZiRozidFileType>(24)},
};

// Frame rates 1 to 8 in hundredths of a hertz.
unsigned const kSummaryRates[] = {0, 2400, 2500, 2997, 3000, 5000, 5994, 6000, 2397};

bool isSummaryMpegVideo(ZiRozidType t) { return t == ziRozidTypeMpeg || t == ziRozidTypeAvc; }

// Selects the audio layout of word 1 when a descriptor is decoded. Encoding does not ask this
// function; there the caller's video flag decides.
bool isSummaryAudio(ZiRozidType t) {
  switch (t) {
    case ziRozidTypeMpegAudio:
    case ziRozidTypeAc3:
    case ziRozidTypeAac:
    case ziRozidTypeAudio:
    case ziRozidTypeDvAudio:
    case ziRozidTypeALaw: return true;
    default: return false;
  }
}

// Kinds whose descriptor holds no picture size.
bool summaryHasNoPicture(ZiRozidType t) {
  return t == ziRozidTypeVbi || t == ziRozidTypeS436mVbi || t == ziRozidTypeS436mAnc || t == ziRozidTypeGxfAnc;
}

// Stores value in a field and notes its name when it does not read back.
void putField(FsUserDataTrack& d, unsigned w, unsigned pos, unsigned bits, unsigned value, char const* name,
              FormatStr& problems) {
  // setField masks the value silently, so reading it back is what reveals an overflow. A value of
  // 70 in a 6-bit field is stored as 6, differs from 70, and adds the name to problems. The
  // truncated value stays in the descriptor.
  d.setField(w, pos, bits, value);
  if (d.field(w, pos, bits) != value) problems += name;
}

}  // namespace

// ---------------------------------------------------------------------------
// The summary.

void ClipSummary::setFileType(MediaFileType type) {
  // Set first so that a type without a row ends as none and does not keep an earlier value.
  fileType = ziRozidFileNone;
  for (FileTypeRow const& row : kSummaryFileTypes)
    if (row.media == type) fileType = row.player;
}

void ClipSummary::setMediaContainment(MediaContainment containment) {
  // The range test relies on the enumerators between containmentByRef and containmentMixed being
  // contiguous. The result also has to fit the record's 2-bit containment field.
  mediaContainment = containment >= containmentByRef && containment <= containmentMixed ? static_cast<uint32_t>(containment) : 0u;
}

void updateNotReadyToPlay(ClipSummary& s, unsigned recorderIdLength) {
  // Whole frames per second, with 59.94 rounded up to 60 and every rate not named here counted as
  // 30. At 25 a local recording needs 250 frames, at 59.94 it needs 600.
  unsigned const fps = s.frameRate == vxFrmRate25 ? 25 : s.frameRate == vxFrmRate50 ? 50 : s.frameRate == vxFrmRate5994 ? 60 : 30;
  // Also guards the unsigned subtraction below, which would wrap to a huge frame count if
  // lastFrame were smaller than firstFrame.
  if (s.lastFrame <= s.firstFrame) {
    s.notReadyToPlay = true;
    return;
  }
  unsigned const frames = s.lastFrame - s.firstFrame;
  // The order matters: a local recording is held to the 10-second limit even when its file is also
  // writable and no recorder is named.
  if (s.recordState == ClipSummary::recLocal)
    s.notReadyToPlay = frames < 10 * fps;
  else if (s.recordState == ClipSummary::recRemote ||
           (s.fileState == ClipSummary::fileWritable && recorderIdLength == 0))
    s.notReadyToPlay = frames < 40 * fps;
  else
    s.notReadyToPlay = false;
}

AutoPtr<char> toString(ClipSummary const& s) {
  unsigned const kSize = 1024;
  FormatStr text(kSize);
  text.format("f%d-%d,i/o=%d/%d,%s", static_cast<int>(s.firstFrame), static_cast<int>(s.lastFrame),
              static_cast<int>(s.defaultIn), static_cast<int>(s.defaultOut), MediaSummaryName::get(s.frameRate));
  text += s.fileState == ClipSummary::fileWritable ? ",writable"
          : s.fileState == ClipSummary::fileExists ? ",exists"
                                                   : ",nonexist";
  if (s.recordState == ClipSummary::recLocal) text += ",rec loc";
  if (s.recordState == ClipSummary::recRemote) text += ",rec rem";
  unsigned tracks = s.numVideoTracks + s.numAudioTracks;
  // The counts are plain fields of the summary and may exceed the array, so the sum is clamped
  // before it is used as an index limit.
  if (tracks > ClipSummary::kMaxTracks) tracks = ClipSummary::kMaxTracks;
  if (tracks) {
    text.format(",trk[%d]=", static_cast<int>(tracks));
    // Stops while fewer than 40 characters remain, so a long list ends after a whole entry. The
    // number in trk[n] is still the full count, and may be larger than the number of entries
    // printed.
    for (unsigned t = 0; t < tracks && text.size() + 40 <= kSize; ++t) {
      ZiRozidSummary1 const& tr = s.tracks[t];
      char const* sep = t ? "," : "";
      // Video tracks come first in the array, so the index alone decides whether bit rate and
      // frame rate or channels and sample size are printed.
      if (t < s.numVideoTracks)
        text.format("%s%s%ubps%uhz", sep, MediaSummaryName::get(tr.type), tr.bitRate, tr.rate);
      else
        text.format("%s%s%uc%ub", sep, MediaSummaryName::get(tr.type), tr.channels, tr.bitsPerSample);
    }
  }
  return text;
}

// ---------------------------------------------------------------------------
// One track's descriptor.

void FsUserDataTrack::setHeight(unsigned height) {
  // 486 is not 240 plus a multiple of 4, so it gets the reserved value 255. A height of 1080 is
  // stored as (1080 - 240) / 4 = 210 and reads back exactly. A height of 482 is stored as 60 and
  // reads back as 480, a difference clipSummaryToTrack detects. The value 0x100 is masked to 0 and
  // reads back as 240, which differs from any height below 240.
  if (height == 486)
    setField(1, 24, 8, 255);
  else
    setField(1, 24, 8, height >= 240 ? (height - 240) >> 2 : 0x100);   // below 240 never reads back
}

unsigned FsUserDataTrack::getHeight() const {
  unsigned const f = field(1, 24, 8);
  return f == 255 ? 486 : f * 4 + 240;
}

// Lets a caller test a kind without the warning that encodeZiRozidType prints. Code 0 is a real
// answer, the one for ziRozidTypeNone, so only a negative result means there is no code.
int FsUserDataTrack::codeOf(ZiRozidType type) {
  for (MediaCodeRow const& row : kMediaCodes)
    if (row.type == type) return static_cast<int>(row.code);
  return -1;
}

void FsUserDataTrack::encodeZiRozidType(ZiRozidType type) {
  int code = codeOf(type);
  if (code < 0) {
    warningMsg("unmapped media type in %s in %s\n", "encodeZiRozidType", "moclipfile");
    code = 0;
  }
  setField(0, 0, 5, static_cast<unsigned>(code));
}

ZiRozidType FsUserDataTrack::decodeZiRozidType() const {
  unsigned const code = field(0, 0, 5);
  for (MediaCodeRow const& row : kMediaCodes)
    if (row.code == code) return row.type;
  warningMsg("unmapped media type in %s in %s\n", "decodeZiRozidType", "moclipfile");
  return ziRozidTypeNone;
}

unsigned clipSummaryRateOf(unsigned frameRate) {
  // Index 0 holds 0, so an unknown rate and one past the table give the same answer.
  return frameRate < sizeof(kSummaryRates) / sizeof(kSummaryRates[0]) ? kSummaryRates[frameRate] : 0;
}

// Reads word 1 by the layout of the decoded kind, because the same bits mean different things for
// picture, audio and VBI tracks. The frame rate comes from the caller since the descriptor does
// not hold one. Fields set before the switch are defaults for every kind; the GOP, size, line mask
// and remaining audio fields are written only for kinds that carry them.
void clipSummaryFromTrack(FsUserDataTrack const& d, unsigned frameRate, ZiRozidSummary1& s) {
  ZiRozidType const type = d.decodeZiRozidType();
  s.type = type;
  s.bitRate = d.getBitRate();
  s.rate = clipSummaryRateOf(frameRate);
  s.bitsPerSample = 0;
  s.channels = 1;
  s.sampleRatio = vxVsrUnknown;
  s.aspectRatio = 0;
  bool picture = false;
  switch (type) {
    case ziRozidTypeMpeg:
    case ziRozidTypeAvc:
      picture = true;
      s.gopLength = d.field(1, 5, 6);
      s.subGopLength = d.field(1, 11, 3);
      break;
    case ziRozidTypeDv:
    case ziRozidTypeHdcam:
    case ziRozidTypeDnxhd:
    case ziRozidTypeProRes: picture = true; break;
    case ziRozidType601:
      picture = true;
      // One bit tells the two sample sizes apart: set means 8, clear means 10.
      s.bitsPerSample = d.field(1, 14, 1) ? 8 : 10;
      break;
    // For this kind the whole of word 1 is the line mask, so no other field may be read from it.
    case ziRozidTypeVbi: s.vbiLineMask = d.word1; break;
    default:
      if (isSummaryAudio(type)) {
        // Sample size and channel count are stored less one, so 5 bits reach 32 and 6 bits reach
        // 64.
        s.bitsPerSample = d.field(1, 6, 5) + 1;
        // The rate is kept in steps of 10000, so 4800000 is stored as 480. This replaces the frame
        // rate set above.
        s.rate = d.field(1, 16, 10) * 10000;
        s.channels = d.field(1, 0, 6) + 1;
        s.audioFormat = d.field(1, 12, 4);
        s.bigEndian = static_cast<uint8_t>(d.field(1, 11, 1));
        s.sampleStride = static_cast<uint8_t>(d.field(1, 26, 3));
      }
      break;
  }
  if (picture) {
    s.sampleRatio = static_cast<VxVideoSampleRatio>(d.field(1, 0, 3));
    s.aspectRatio = d.field(1, 3, 2);
    s.width = static_cast<uint16_t>(d.getWidth());
    s.height = static_cast<uint16_t>(d.getHeight());
  }
}

// The inverse of clipSummaryFromTrack. It encodes as much as it can and goes on after a value that
// does not fit, so problems can name several fields at once. The caller has to inspect problems,
// as nothing is returned.
void clipSummaryToTrack(ZiRozidSummary1& s, bool video, FsUserDataTrack& d, FormatStr& problems) {
  d = FsUserDataTrack();
  ZiRozidType const type = s.type;
  // Changes the caller's summary: decoding gives 0 here for video other than 601, so the source is
  // brought in line with what will be read back.
  if (video && type != ziRozidType601) s.bitsPerSample = 0;
  d.encodeZiRozidType(type);
  // encodeZiRozidType stores 0 for an unmapped kind, which looks the same as ziRozidTypeNone; only
  // this test puts the loss into problems.
  if (FsUserDataTrack::codeOf(type) < 0) problems += ",mediaType";
  // The lowest bit of the rate is dropped without being reported, so 5000001 reads back as
  // 5000000.
  d.setBitRate(s.bitRate);
  if (video) {
    putField(d, 1, 0, 3, s.sampleRatio, ",vsr", problems);
    putField(d, 1, 3, 2, s.aspectRatio, ",aspect", problems);
    if (!summaryHasNoPicture(type)) {
      // Width keeps multiples of 4 up to 2044, so 1920 is exact while 1922 reads back as 1920 and
      // is reported.
      d.setWidth(s.width);
      if (d.getWidth() != s.width) problems += ",width";
      d.setHeight(s.height);
      if (d.getHeight() != s.height) problems += ",height";
    }
    d.setField(1, 14, 1, 0);
    if (isSummaryMpegVideo(type)) {
      putField(d, 1, 5, 6, s.gopLength, ",gopLen", problems);
      putField(d, 1, 11, 3, s.subGopLength, ",subGopLen", problems);
    }
    if (type == ziRozidType601 && s.bitsPerSample == 8) d.setField(1, 14, 1, 1);
    // Has to come last, as it replaces all of word 1, including the sample ratio and aspect
    // written above. Those writes would otherwise overwrite the mask's five lowest bits.
    if (type == ziRozidTypeVbi) d.word1 = s.vbiLineMask;
  } else {
    // A channel count of 0 wraps to the largest unsigned value, does not read back from 6 bits,
    // and so is reported. The sample size below behaves the same way.
    putField(d, 1, 0, 6, s.channels - 1, ",channels", problems);
    putField(d, 1, 6, 5, s.bitsPerSample - 1, ",bitsPerSample", problems);
    d.setField(1, 11, 1, s.bigEndian ? 1 : 0);
    putField(d, 1, 12, 4, s.audioFormat, ",audioFormat", problems);
    d.setField(1, 16, 10, s.rate / 10000);
    // Catches both a rate that is not a multiple of 10000 and one whose quotient exceeds 1023.
    if (d.field(1, 16, 10) * 10000 != s.rate) problems += ",sampleRate";
    putField(d, 1, 26, 3, s.sampleStride, ",sampleStride", problems);
  }
}

// ---------------------------------------------------------------------------
// The record.

void FsUserDataClip::clear() {
  memset(m_bytes, 0, sizeof(m_bytes));
  m_length = 0;
  for (FsUserDataTrack& t : m_tracks) t = FsUserDataTrack();
  // Must follow the memset, because the record version lives in the low byte of the packed word at
  // offset 12.
  setUdVersion();
}

void FsUserDataClip::setPacked(unsigned pos, unsigned bits, unsigned value) {
  // bits has to be below 32, since shifting by the full width is undefined. Neighbouring fields
  // are preserved, and a value too wide for its field is cut without notice.
  uint32_t const mask = ((1u << bits) - 1u) << pos;
  setWord(12, (word(12) & ~mask) | ((value << pos) & mask));
}

VxTcData FsUserDataClip::timecode() const {
  VxTcData tc;
  tc.SetLowWord(word(32));
  tc.SetHighWord(word(36));
  return tc;
}

void FsUserDataClip::setTimecode(VxTcData const& tc) {
  setWord(32, tc.LowWord());
  setWord(36, tc.HighWord());
}

FsUserDataTrack FsUserDataClip::dictEntry(unsigned i) const {
  FsUserDataTrack d;
  d.word0 = word(kHeaderSize + 8 * i);
  d.word1 = word(kHeaderSize + 8 * i + 4);
  return d;
}

void FsUserDataClip::setDictEntry(unsigned i, FsUserDataTrack const& d) {
  setWord(kHeaderSize + 8 * i, d.word0);
  setWord(kHeaderSize + 8 * i + 4, d.word1);
}

int FsUserDataClip::findDictEntry(unsigned t) const {
  if (t >= kMaxTracks) return -1;
  // The count is a stored byte and may be as high as 255. With the limit of 26 the last entry ends
  // at 44 + 8 * 26 = 252, inside the 256-byte area.
  unsigned const count = dictCount() < kMaxDict ? dictCount() : kMaxDict;
  for (unsigned i = 0; i < count; ++i)
    if (dictEntry(i) == m_tracks[t]) return static_cast<int>(i);
  return -1;
}

int FsUserDataClip::makeDictEntry(unsigned t) {
  unsigned const count = dictCount();
  // Entries take 8 bytes, so 26 of them (208) pass and a 27th (216) is refused, which agrees with
  // kMaxDict.
  if (t >= kMaxTracks || (count + 1) * 8 > 210) return -1;
  setDictEntry(count, m_tracks[t]);
  setDictCount(count + 1);
  return static_cast<int>(count);
}

// Tracks with equal descriptors share one dictionary entry, and one index byte per track follows
// the dictionary. One video track and eight identical audio tracks need 2 entries and 9 index
// bytes: 44 + 16 + 9 = 69. The track counts in the packed word and the descriptors have to be set
// beforehand. On failure m_length keeps its former value, but the dictionary area may already be
// rewritten.
int FsUserDataClip::compress() {
  unsigned const tracks = numTracks();
  if (tracks > kMaxTracks) return -1;
  // Starts the dictionary afresh; entries of an earlier call would otherwise be matched and kept.
  setDictCount(0);
  // Indexes are collected here first because their place in the record depends on the final
  // dictionary size, and growing the dictionary would overwrite them.
  unsigned char index[kMaxTracks];
  for (unsigned t = 0; t < tracks; ++t) {
    int e = findDictEntry(t);
    if (e < 0) e = makeDictEntry(t);
    if (e < 0) return -1;
    index[t] = static_cast<unsigned char>(e);
  }
  unsigned const count = dictCount();
  // 211 bytes are left after the header. With 100 tracks 13 entries fit (104 + 100 = 204), while
  // 14 do not (212).
  if (8 * count + tracks > kMaxLength - kHeaderSize) {
    warningMsg("ud too large, numDict:%u, numTr:%u\n", count, tracks);
    return -1;
  }
  memcpy(m_bytes + kHeaderSize + 8 * count, index, tracks);
  m_length = kHeaderSize + 8 * count + tracks;
  if (summaryTraced()) debugMsg("compress for tr:%u dict:%u len:%u\n", tracks, count, m_length);
  return static_cast<int>(m_length);
}

// Only takes the bytes; the tracks keep their former content until uncompress runs. Clearing first
// leaves zeros after a short record, so header fields can be read even before its length is
// checked.
void FsUserDataClip::setBytes(void const* data, unsigned length) {
  memset(m_bytes, 0, sizeof(m_bytes));
  m_length = length < kMaxLength ? length : kMaxLength;
  if (data && m_length) memcpy(m_bytes, data, m_length);
}

// Checks the sizes before touching the dictionary: 3 tracks sharing 2 entries need 44 + 16 + 3 =
// 63 bytes. The record version is not examined here; checkUdVersion answers that separately.
bool FsUserDataClip::uncompress() {
  unsigned const tracks = numTracks();
  unsigned const count = dictCount();
  // Nothing is read past the bytes that were stored.
  if (m_length < kHeaderSize || tracks > kMaxTracks || count > kMaxDict ||
      m_length < kHeaderSize + 8 * count + tracks)
    return false;
  for (unsigned t = 0; t < tracks; ++t) {
    unsigned const e = m_bytes[kHeaderSize + 8 * count + t];
    // An index byte can hold up to 255, so it is checked against the dictionary before use. Tracks
    // before the bad one have already been replaced when this returns false.
    if (e >= count) {
      warningMsg("uncompress bad entry tr:%u dict:%u t:%u e:%u\n", tracks, count, t, e);
      return false;
    }
    m_tracks[t] = dictEntry(e);
  }
  if (summaryTraced()) debugMsg("uncompress for tr:%u dict:%u\n", tracks, count);
  return true;
}
