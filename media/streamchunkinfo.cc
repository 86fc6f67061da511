// Stream chunk headers, the stream and media type tables, and the
// debug printer.
#include "media/streamchunk.h"

#include <cstdio>
#include <cstring>

#include "foundation/messages.h"

namespace {

// The one name of every reserved or unknown row.
char const* const kUnknown = "?";

}  // namespace

// The row number is the stream type value, so rows must keep their places. The closing row has a
// null name, which getName hands on. Stream types can share a media type: rows 1 and 13 both give
// ziRozidTypeMpeg, so going to the media type and back cannot tell mpeg from ts.
VxStreamDesc const gStreamDesc[26] = {
    {kUnknown, ziRozidTypeNone, 0, 0, 0},
    {"mpeg", ziRozidTypeMpeg, 1, 1, 0},
    {kUnknown, ziRozidTypeNone, 0, 0, 0},
    {kUnknown, ziRozidTypeNone, 0, 0, 0},
    {"aac", ziRozidTypeAac, 0, 0, 1},
    {"audio", ziRozidTypeAudio, 0, 0, 1},
    {"dv", ziRozidTypeDv, 1, 1, 1},
    {"jpeg2000", ziRozidTypeJpeg2000, 1, 0, 0},
    {"601", ziRozidType601, 1, 1, 0},
    {"hdcam", ziRozidTypeHdcam, 1, 1, 0},
    {"vbi", ziRozidTypeVbi, 0, 0, 0},
    {"mux", ziRozidTypeNone, 1, 1, 1},
    {"data", ziRozidTypeData, 1, 0, 0},
    {"ts", ziRozidTypeMpeg, 1, 0, 1},
    {"gxfAnc", ziRozidTypeGxfAnc, 0, 0, 0},
    {"tc", ziRozidTypeTimecode, 0, 0, 0},
    {"DNxHD", ziRozidTypeDnxhd, 1, 1, 0},
    {"ProRes", ziRozidTypeProRes, 1, 0, 0},
    {"mpg4.10", ziRozidTypeAvc, 1, 1, 0},
    {"A-Law", ziRozidTypeALaw, 0, 0, 1},
    {"s436mVbi", ziRozidTypeS436mVbi, 0, 0, 0},
    {"s436mAnc", ziRozidTypeS436mAnc, 0, 0, 0},
    {"mpg1", ziRozidTypeMpg1, 1, 1, 1},
    {"display", ziRozidTypeDisplay, 0, 0, 0},
    {"softel", ziRozidTypeSoftel, 0, 0, 0},
    {nullptr, ziRozidTypeNone, 0, 0, 0},
};

// The row number is the media type value. This direction loses detail as well: "dv" and "dvaud"
// both lead to vxStrTypeDv, while "mpaud" and "ac3" give vxStrTypeNone.
VxMediaDesc const gMediaDesc[26] = {
    {kUnknown, vxStrTypeNone},
    {"mpeg", vxStrTypeMpeg},
    {"mpaud", vxStrTypeNone},
    {"ac3", vxStrTypeNone},
    {"aac", vxStrTypeAac},
    {"audio", vxStrTypeAudio},
    {"dv", vxStrTypeDv},
    {"dvaud", vxStrTypeDv},
    {"601", vxStrType601},
    {"hdcam", vxStrTypeHdcam},
    {"vbi", vxStrTypeVbi},
    {"jpeg2000", vxStrTypeJpeg2000},
    {"data", vxStrTypeData},
    {kUnknown, vxStrTypeTs},
    {"GxfAnc", vxStrTypeGxfAnc},
    {"Timecode", vxStrTypeTc},
    {"DNxHD", vxStrTypeDnxhd},
    {"ProRes", vxStrTypeProRes},
    {"avc", vxStrTypeAvc},
    {"A-Law", vxStrTypeALaw},
    {"s436mVbi", vxStrTypeS436mVbi},
    {"s436mAnc", vxStrTypeS436mAnc},
    {"mpg1", vxStrTypeMpg1},
    {"display", vxStrTypeDisplay},
    {"softel", vxStrTypeSoftel},
    {nullptr, vxStrTypeNone},
};

namespace {

// The row count of both descriptor tables. It bounds the lookups below and the direct table read
// in getVideoChunkIndex, so it has to change together with the two array sizes.
constexpr unsigned kTypeRows = 26;

// A type outside the table is logged under the caller's name and answered with row 0, so callers
// can use the reference without a check. Because the parameter is unsigned, an int of -1 arrives
// as a huge number and fails the same single test.
VxStreamDesc const& streamDesc(unsigned t, char const* caller) {
  if (t < kTypeRows) return gStreamDesc[t];
  errorMsg("%s: bad strType %#x\n", caller, t);
  return gStreamDesc[0];
}

VxMediaDesc const& mediaDesc(unsigned t, char const* caller) {
  if (t < kTypeRows) return gMediaDesc[t];
  errorMsg("%s: bad strType %#x\n", caller, t);
  return gMediaDesc[0];
}

// Indexed by the coding value; 0 stands for no picture type and shares the unknown name.
char const* const kPixCodingNames[4] = {kUnknown, "I", "P", "B"};

// Indexed by the MediaFileType value, so a new name can only be added at the end. Values past the
// last row are left to MediaNames::get.
char const* const kFileTypeNames[26] = {
    "unknown",         "dv video",           "quicktime",          "mxf",
    "gxf",             "mpeg ts",            "mpeg ps",            "mp4",
    "rt",              "mpeg2 video",        "mpeg4 video",        "avc video",
    "mpeg1 layer1 audio", "mpeg1 layer2 audio", "mpeg1 layer3 audio", "hdcam video",
    "rec601 video",    "dnxhd video",        "aiff audio",         "wave audio",
    "ac3 audio",       "vbi",                "436m",               "data",
    "mpeg1 system stream", "aes3 audio",
};

// Logs that an operation does not apply to a chunk's type.
void unsupported(char const* op, VxStreamType t) { errorMsg("%s: unsupp type %#x\n", op, static_cast<unsigned>(t)); }

// The width must stay below 32, since shifting a 32-bit one by 32 is undefined. For example,
// bits(0x58, 3, 4) shifts to 0xB and masks with 0xF, giving 11.
unsigned bits(uint32_t w, unsigned pos, unsigned width) { return (w >> pos) & ((1u << width) - 1u); }
// The value is masked as well as the old bits, so one that is too wide cannot spill into the
// neighbouring field. For example, putBits(0xFF, 3, 4, 5) has mask 0x78, keeps 0x87, adds 0x28 and
// returns 0xAF.
uint32_t putBits(uint32_t w, unsigned pos, unsigned width, unsigned v) {
  uint32_t m = ((1u << width) - 1u) << pos;
  return (w & ~m) | ((v << pos) & m);
}

// Bit positions of the fields the two video layouts share.
struct VideoLayout {
  // Each number is the lowest bit of its field in word 0. The field entry starts a run of four
  // flags: field, field2, prev and efm. The aspect, pre and afd fields are four bits wide, afdAr
  // and muted one bit.
  unsigned field, aspect, pre, afdAr, afd, muted;
};
// The flags take bits 3 to 6, aspect 7 to 10, pre 11 to 14, afdAr bit 15, afd 16 to 19 and muted
// bit 21.
constexpr VideoLayout kMpegLayout = {3, 7, 11, 15, 16, 21};
// Here the mute flag comes first, at bit 0, and the other fields follow without gaps up to bit 17,
// each two bits lower than in the MPEG layout.
constexpr VideoLayout kDvLayout = {1, 5, 9, 13, 14, 0};

}  // namespace

// Type 25 reaches the closing row and yields a null pointer without a log line, so code that
// prints the name has to test it, as printHeader does.
char const* getName(VxStreamType t) { return streamDesc(t, "getName").name; }
ZiRozidType getMediaType(VxStreamType t) { return streamDesc(t, "getMediaType").mediaType; }
char const* getName(ZiRozidType t) { return mediaDesc(t, "getName").name; }
VxStreamType getStreamType(ZiRozidType t) { return mediaDesc(t, "getStreamType").streamType; }

// A bad value is logged under "getName", because the call passes through that overload; the
// functions below go to the table directly and log under their own names.
char const* streamTypeString(int t) { return getName(static_cast<VxStreamType>(t)); }
char const* mediaTypeString(int t) { return mediaDesc(static_cast<unsigned>(t), "mediaTypeString").name; }
bool streamHasVideo(int t) { return streamDesc(static_cast<unsigned>(t), "streamHasVideo").hasVideo != 0; }
bool streamHasTimecode(int t) { return streamDesc(static_cast<unsigned>(t), "streamHasTimecode").hasTimecode != 0; }
bool streamHasAudio(int t) { return streamDesc(static_cast<unsigned>(t), "streamHasAudio").hasAudio != 0; }

// Unlike the type lookups, this one reports nothing for a value outside the table.
char const* getName(MpegPixCoding c) { return c < 4 ? kPixCodingNames[c] : kUnknown; }

char const* getName(AspectConvert c) {
  switch (c) {
    case aspectConvertAnamorphic: return "anamorphic";
    case aspectConvertCrop: return "crop";
    case aspectConvertFull: return "full";
    case aspectConvertLetter: return "letter";
    case aspectConvertPillar: return "pillar";
    default: return "invalid";
  }
}

// The frame conversion codes are numbered differently from AspectConvert, so they are translated
// one by one and must not be cast. Code 4 becomes aspectConvertLetter, for example, while 0, 1 and
// everything above 6 become aspectConvertInvalid.
AspectConvert avcVideoFrameConvertToAspectConvert(AvcVideoFrameConvert c) {
  switch (static_cast<uint32_t>(c)) {
    case 2: return aspectConvertPillar;
    case 3: return aspectConvertCrop;
    case 4: return aspectConvertLetter;
    case 5: return aspectConvertFull;
    case 6: return aspectConvertAnamorphic;
    default: return aspectConvertInvalid;
  }
}

char const* getName(MediaFileType t) {
  if (t < sizeof kFileTypeNames / sizeof kFileTypeNames[0]) return kFileTypeNames[t];
  return MediaNames::get(t);
}

// ---------------------------------------------------------------------------
// Stream header layouts

unsigned StreamPcmAudioHdr::GetBps(bool* flagged) const {
  unsigned code = f0(16, 4);
  // Codes 4 and 5 both mean 32 bits, so this optional flag is the one way a caller of this method
  // can tell them apart.
  if (flagged) *flagged = code == 4;
  static unsigned const kBits[7] = {0, 12, 16, 24, 32, 32, 8};
  // The test keeps larger codes from reading past the seven entries. Code 0 and codes from 7 up
  // both answer 0, so a caller must check before dividing by the result.
  return code < 7 ? kBits[code] : 0;
}

unsigned StreamAacAudioHdr::GetBr() const {
  switch (f0(4, 4)) {
    case 1: return 64000;
    case 2: return 96000;
    case 3: return 128000;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// StreamChunkInfo

bool StreamChunkInfo::isMpegLayout() const {
  // AVC chunks use the MPEG layout of word 0, which is why copyFromChunk can carry both words from
  // MPEG to AVC unchanged.
  VxStreamType t = getType();
  return t == vxStrTypeMpeg || t == vxStrTypeAvc;
}

bool StreamChunkInfo::isDvLayout() const {
  VxStreamType t = getType();
  return t == vxStrTypeDv || t == vxStrTypeDnxhd || t == vxStrTypeProRes;
}

bool StreamChunkInfo::getTcData(VxTcData& tc) const {
  // A timecode chunk holds its value in the two header words and has no payload, so one with a
  // size is refused. On false, tc is left as it was.
  if (getType() != vxStrTypeTc || getSize() != 0) return false;
  tc.SetLowWord(getWord(0));
  tc.SetHighWord(getWord(1));
  return true;
}

bool StreamChunkInfo::IsMuted() const {
  switch (getType()) {
    case vxStrTypeMpeg: return getMpegVideoHeader().IsMuted();
    case vxStrTypeAac: return false;
    case vxStrTypeAudio:
    case vxStrTypeALaw: return getAudioHeader().IsMuted();
    case vxStrTypeDv:
    case vxStrTypeDnxhd:
    case vxStrTypeProRes: return getDvVideoHeader().isMuted();
    default: return true;
  }
}

bool StreamChunkInfo::IsVideoBlack() const {
  if (isDvLayout()) return getDvVideoHeader().IsBlack();
  if (isMpegLayout()) return getMpegVideoHeader().IsBlack();
  return false;
}

bool StreamChunkInfo::RepeatPreAnchor() const {
  // The type test has to come first, so that word 0 is read as an MPEG video header just for that
  // type. AVC answers false although it shares the layout.
  return getType() == vxStrTypeMpeg && getMpegVideoHeader().RepeatPreAnchor();
}

bool StreamChunkInfo::GetVidFieldSequence(bool* field, bool* field2, bool* prev, bool* efm) const {
  // One pointer picks the bit positions for both layouts, and null marks a type that has no such
  // fields. In that case the outputs are not written.
  VideoLayout const* l = isMpegLayout() ? &kMpegLayout : isDvLayout() ? &kDvLayout : nullptr;
  if (!l) {
    unsupported("GetVidFieldSequence", getType());
    return false;
  }
  uint32_t w = getWord(0);
  if (field) *field = bits(w, l->field, 1);
  if (field2) *field2 = bits(w, l->field + 1, 1);
  if (prev) *prev = bits(w, l->field + 2, 1);
  if (efm) *efm = bits(w, l->field + 3, 1);
  return true;
}

bool StreamChunkInfo::SetVidFieldSequence(bool field, bool field2, bool prev, bool efm) {
  VideoLayout const* l = isMpegLayout() ? &kMpegLayout : isDvLayout() ? &kDvLayout : nullptr;
  if (!l) {
    unsupported("SetVidFieldSequence", getType());
    return false;
  }
  // The flags are packed in the order GetVidFieldSequence reads them. With field and prev set the
  // value is 1 | 4 = 5, which lands on bits 3 and 5 in the MPEG layout and on bits 1 and 3 in the
  // DV layout.
  unsigned seq = (field ? 1u : 0u) | (field2 ? 2u : 0u) | (prev ? 4u : 0u) | (efm ? 8u : 0u);
  setWord(0, putBits(getWord(0), l->field, 4, seq));
  return true;
}

bool StreamChunkInfo::SetVfc(AspectConvert a) {
  VideoLayout const* l = isMpegLayout() ? &kMpegLayout : isDvLayout() ? &kDvLayout : nullptr;
  if (!l) {
    unsupported("SetVfc", getType());
    return false;
  }
  // This replaces the aspect field alone; the pre field, which GetClipVfc can also return, keeps
  // its value. The value is cut to four bits, the width of the field.
  setWord(0, putBits(getWord(0), l->aspect, 4, a & 15u));
  return true;
}

AspectConvert StreamChunkInfo::GetClipVfc(bool pre) const {
  if (isMpegLayout()) return getMpegVideoHeader().GetClipVfc(pre);
  if (isDvLayout()) return getDvVideoHeader().GetClipVfc(pre);
  unsupported("GetClipVfc", getType());
  return aspectConvertInvalid;
}

unsigned char StreamChunkInfo::GetActiveFmtDesc() const {
  if (isMpegLayout()) return getMpegVideoHeader().GetActiveFmtDesc();
  if (isDvLayout()) return getDvVideoHeader().GetActiveFmtDesc();
  unsupported("GetActiveFmtDesc", getType());
  // A four-bit descriptor cannot reach 255, so this result marks a chunk without one.
  return 255;
}

AfdAspectRatio StreamChunkInfo::GetAfdAspectRatio() const {
  if (isMpegLayout()) return getMpegVideoHeader().GetAfdAspectRatio();
  if (isDvLayout()) return getDvVideoHeader().GetAfdAspectRatio();
  unsupported("GetAfdAspectRatio", getType());
  // This fallback is also a valid ratio. A caller that must know whether the chunk has one should
  // use GetAfd, which reports that in its return value.
  return afdAspectRatio4x3;
}

bool StreamChunkInfo::GetAfd(unsigned char* afd, AfdAspectRatio* ar) const {
  VideoLayout const* l = isMpegLayout() ? &kMpegLayout : isDvLayout() ? &kDvLayout : nullptr;
  if (!l) {
    unsupported("GetAfd", getType());
    return false;
  }
  uint32_t w = getWord(0);
  if (afd) *afd = static_cast<unsigned char>(bits(w, l->afd, 4));
  if (ar) *ar = static_cast<AfdAspectRatio>(bits(w, l->afdAr, 1));
  return true;
}

unsigned StreamChunkInfo::getNumAudioSamples() const {
  if (getType() != vxStrTypeAudio) return 0;
  StreamPcmAudioHdr h = getAudioHeader();
  // One sample for all channels takes stride times channel count bytes. With a stride of 4 and 2
  // channels, a size of 6400 gives 800 samples per channel. A zero product would divide by zero,
  // so it answers 0.
  unsigned per = h.GetSampleStride() * h.GetChannelCount();
  return per ? getSize() / per : 0;
}

bool StreamChunkInfo::IsPacked() const {
  return getType() == vxStrTypeAudio && getAudioHeader().GetReplicate() != 0;
}

// Going through IsPacked keeps a replicate of 0 from wrapping around in the subtraction. A
// replicate of 4 gives 3.
unsigned StreamChunkInfo::GetPackedCount() const { return IsPacked() ? getAudioHeader().GetReplicate() - 1 : 0; }

unsigned StreamChunkInfo::GetPackedSize(unsigned index) const {
  if (getType() == vxStrTypeAudio) {
    // PCM audio is split into equal pieces, so the index plays no part: 8000 bytes with a
    // replicate of 4 make pieces of 2000, and a remainder is dropped. A replicate of 0 means one
    // undivided piece.
    unsigned rep = getAudioHeader().GetReplicate();
    return rep ? getSize() / rep : getSize();
  }
  // Other types count as a single piece, so any index but 0 has no bytes.
  return index == 0 ? getSize() : 0;
}

unsigned StreamChunkInfo::GetPackedDataSize(unsigned index) const {
  unsigned size = GetPackedSize(index);
  if (getType() != vxStrTypeAudio) return size;
  // The padding belongs to every piece, not to the chunk as a whole. A piece of 2000 bytes with a
  // pad of 16 holds 1984 bytes of data.
  unsigned pad = getAudioHeader().GetSubchunkPadSize();
  return size > pad ? size - pad : 0;  // a pad larger than the piece leaves nothing
}

unsigned StreamChunkInfo::GetPackedOffset(unsigned index) const {
  // Offsets step by the padded size, not by the data size, because the padding lies between
  // pieces. Pieces of 2000 bytes put index 3 at 6000. The index is not compared with the replicate
  // count here.
  if (getType() == vxStrTypeAudio) return index * GetPackedSize(index);
  return 0;
}

void StreamChunkInfo::copyFromChunk(StreamChunkInfo const* src, VxStreamType type, unsigned size,
                                    unsigned offset) {
  if (!src) {
    errorMsg("StreamChunkInfo::%s: null source\n", "copyFromChunk");
    return;
  }
  StreamChunkInfo const from = *src;  // src may be this header
  VxStreamType fromType = from.getType();
  // The common fields are set for every conversion, even one that later turns out to be
  // impossible; what follows decides only about the two type-specific words.
  setType(type);
  setPaddedKL(from.IsPaddedKL());
  setSecondary(from.isSecondary());
  setSize(size);
  setOffset(offset);
  setHdrLen(from.getHdrLen());
  VxStreamType to = getType();
  // The words can be taken as they are when the layout does not change. The rule works one way:
  // AVC to MPEG is not accepted and ends in the cleared words below.
  if (fromType == to || (fromType == vxStrTypeMpeg && to == vxStrTypeAvc)) {
    setWord(0, from.getWord(0));
    setWord(1, from.getWord(1));
    return;
  }
  if (fromType == vxStrTypeMpeg && isDvLayout()) {
    uint32_t m = from.getWord(0);
    // Starting from this header's own word keeps the bits that no moved field covers. Word 1 is
    // not touched on this path.
    uint32_t d = getWord(0);
    // The fields are moved one at a time because the distances differ: most go down two bits, such
    // as efm from bit 6 to bit 4, but the mute flag goes from bit 21 to bit 0.
    d = putBits(d, kDvLayout.afd, 4, bits(m, kMpegLayout.afd, 4));
    d = putBits(d, kDvLayout.afdAr, 1, bits(m, kMpegLayout.afdAr, 1));
    d = putBits(d, kDvLayout.aspect, 4, bits(m, kMpegLayout.aspect, 4));
    d = putBits(d, kDvLayout.pre, 4, bits(m, kMpegLayout.pre, 4));
    d = putBits(d, kDvLayout.field, 4, bits(m, kMpegLayout.field, 4));  // field, field2, prev, efm
    d = putBits(d, kDvLayout.muted, 1, bits(m, kMpegLayout.muted, 1));
    setWord(0, d);
    return;
  }
  debugMsg("StreamChunkInfo::%s: cannot convert \"type\" field for %d to %d", "copyFromChunk",
           static_cast<int>(fromType), static_cast<int>(to));
  // Words written for one layout would be misread under another, so they are cleared; the new
  // type, size and offset stay in place.
  setWord(0, 0);
  setWord(1, 0);
}

// ---------------------------------------------------------------------------
// FrameStreamInfo

bool FrameStreamInfo::assign(vexmarCipFrameHeader_t const* hdr, size_t length) {
  // A null or short buffer is turned away before any member changes, so the previous frame stays
  // readable.
  if (!hdr || length < sizeof(vexmarCipFrameHeader_t)) return false;
  // Only whole chunk headers count; a partial one at the end of the buffer is dropped by the
  // division.
  size_t present = (length - sizeof(vexmarCipFrameHeader_t)) / StreamChunkInfo::kSize;
  unsigned announced = hdr->getNumChunks();
  unsigned wanted = announced < kMaxChunks ? announced : kMaxChunks;
  // The count is the smallest of what the frame announces, what the buffer holds and what the
  // array can take, which bounds both the copy and the clearing below.
  unsigned n = present < wanted ? static_cast<unsigned>(present) : wanted;
  frameSize = hdr->getFrameSize();
  numChunks = n;
  std::memcpy(static_cast<void*>(chunks), hdr + 1, n * StreamChunkInfo::kSize);
  // The headers not taken are cleared: a walk that follows hdrLen past the
  // count's last header reads zeros, not what an earlier frame left.
  std::memset(static_cast<void*>(chunks + n), 0, (kMaxChunks - n) * StreamChunkInfo::kSize);
  // False means the buffer was cut short: 5 announced and 3 present give n = 3 against wanted = 5,
  // if the array has room for 5. Announcing more than kMaxChunks is no failure by itself, since
  // wanted is already capped.
  return n == wanted;
}

void FrameStreamInfo::copy(FrameStreamInfo const& o) {
  // Copying onto itself would hand memcpy overlapping ranges, which is undefined.
  if (&o == this) return;
  frameSize = o.frameSize;
  numChunks = o.numChunks;
  std::memcpy(static_cast<void*>(chunks), o.chunks, o.chunkCount() * StreamChunkInfo::kSize);
}

StreamChunkInfo const* FrameStreamInfo::getFirstChunk(unsigned* index) const {
  if (index) *index = 0;
  return chunkCount() ? &chunks[0] : nullptr;
}

StreamChunkInfo const* FrameStreamInfo::getNextChunk(StreamChunkInfo const* chunk, unsigned* index) const {
  // The index is required here, unlike in getFirstChunk, because it is what ends the walk. The
  // caller passes the same variable from call to call.
  if (!chunk || !index) return nullptr;
  ++*index;
  if (*index >= chunkCount()) return nullptr;
  // Only a header of this array may lead on, and only to a whole header
  // that is still inside the array.
  uintptr_t base = reinterpret_cast<uintptr_t>(&chunks[0]);
  // The addresses are compared as integers because ordering pointers into different objects gives
  // no dependable result.
  uintptr_t at = reinterpret_cast<uintptr_t>(chunk);
  if (at < base || at - base > (kMaxChunks - 1) * StreamChunkInfo::kSize) return nullptr;
  // The step is the header's own length, so the result need not be the array element numbered by
  // the index. A length of 0 returns the same header again, yet the walk still ends because the
  // index grows with each call.
  size_t next = (at - base) + chunk->getHdrLen();
  if (next + StreamChunkInfo::kSize > kMaxChunks * StreamChunkInfo::kSize) return nullptr;
  return reinterpret_cast<StreamChunkInfo const*>(reinterpret_cast<uint8_t const*>(&chunks[0]) + next);
}

StreamChunkInfo const* FrameStreamInfo::getFirstChunk(VxStreamType type, unsigned* index) const {
  unsigned own = 0;
  // getNextChunk refuses a null index, so a local one stands in when the caller does not want the
  // position.
  if (!index) index = &own;
  StreamChunkInfo const* c = getFirstChunk(index);
  while (c && (c->getType() != type || c->isSecondary())) c = getNextChunk(c, index);
  return c;
}

StreamChunkInfo const* FrameStreamInfo::getNextChunk(VxStreamType type, StreamChunkInfo const* chunk,
                                                     unsigned* index) const {
  // The search begins after the given chunk, so passing each result back in visits every primary
  // chunk of the type once when header lengths are nonzero.
  StreamChunkInfo const* c = getNextChunk(chunk, index);
  while (c && (c->getType() != type || c->isSecondary())) c = getNextChunk(c, index);
  return c;
}

StreamChunkInfo const* FrameStreamInfo::getChunkInfo(VxStreamType type, bool secondary) const {
  // This goes through the array by element, not by header length, and unlike the typed walks it
  // can find secondary chunks.
  for (unsigned i = 0; i < chunkCount(); ++i)
    if (chunks[i].getType() == type && chunks[i].isSecondary() == secondary) return &chunks[i];
  return nullptr;
}

unsigned FrameStreamInfo::getVideoChunkIndex() const {
  for (unsigned i = 0; i < chunkCount(); ++i) {
    unsigned t = chunks[i].getType();
    // The table is read directly so that an unknown type is passed over without the log line
    // streamDesc would write. The range test must come before the table access.
    if (!chunks[i].isSecondary() && t < kTypeRows && gStreamDesc[t].hasVideo) return i;
  }
  return 0xFFFFFFFFu;
}

StreamChunkInfo const* FrameStreamInfo::getVideoChunk() const {
  unsigned i = getVideoChunkIndex();
  // The not-found value of getVideoChunkIndex is far above kMaxChunks, so this one test turns it
  // into null.
  return i < kMaxChunks ? &chunks[i] : nullptr;
}

StreamChunkInfo* FrameStreamInfo::getVideoChunk() {
  unsigned i = getVideoChunkIndex();
  return i < kMaxChunks ? &chunks[i] : nullptr;
}

bool FrameStreamInfo::getTcData(VxTcData& tc) const {
  StreamChunkInfo const* c = getChunkInfo(vxStrTypeTc, false);
  return c && c->getTcData(tc);
}

bool FrameStreamInfo::validate(char const* caller) const {
  if (!caller) caller = "validate";
  if (numChunks > kMaxChunks)
    warningMsg("%s: numChunk %d>%d\n", caller, static_cast<int>(numChunks), static_cast<int>(kMaxChunks));
  // The sum is wider than the sizes so that it cannot wrap: two sizes of 0x80000000 would add up
  // to 0 in 32 bits and pass.
  unsigned long long sum = 0;
  for (unsigned i = 0; i < chunkCount(); ++i) sum += chunks[i].getSize();
  // Chunks may add up to less than the frame size; only a larger sum fails. Too high a chunk count
  // gives a warning but does not change the result.
  if (sum > frameSize) {
    errorMsg("%s: chunkSum %d > size %d\n", caller, static_cast<int>(sum), static_cast<int>(frameSize));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Printing

bool printHeader(StreamChunkInfo const* chunk, unsigned index) {
  if (!chunk) {
    errorMsg("%s: null hdr\n", "printHeader");
    return false;
  }
  VxStreamType t = chunk->getType();
  char const* name = getName(t);
  char label[16];
  // A secondary chunk is marked with "_p". The longest names still fit: "s436mVbi_p(20)" takes 14
  // characters of the 15 available, and snprintf cuts anything longer.
  snprintf(label, sizeof label, "%s%s(%i)", name ? name : "(null)", chunk->isSecondary() ? "_p" : "",
           static_cast<int>(t));
  char prefix[64];
  snprintf(prefix, sizeof prefix, "chk:%-2d %-13s size:%6d%c off:%6d ", static_cast<int>(index), label,
           static_cast<int>(chunk->getSize()), chunk->IsPaddedKL() ? 'p' : ' ',
           static_cast<int>(chunk->getOffset()));
  // The cases repeat the grouping of isMpegLayout and isDvLayout, so a type added to one of those
  // needs a case here too.
  switch (t) {
    case vxStrTypeMpeg:
    case vxStrTypeAvc: {
      StreamMpegVideoHdr h = chunk->getMpegVideoHeader();
      debugMsg("%s coding:%s precharge:%u field:%u field2:%u prev:%u efm:%u pre/aspect:%u/%u afd:%x.%u%s%s%s\n",
               prefix, getName(h.GetCoding()), h.IsPrecharge(), h.Field(), h.Field2(), h.Prev(), h.Efm(),
               h.GetClipVfc(true), h.GetClipVfc(false), h.GetActiveFmtDesc(), h.GetAfdAspectRatio(),
               h.RepeatPreAnchor() ? " r" : "", h.IsMuted() ? " muted" : "", h.IsBlack() ? " blk" : "");
      break;
    }
    case vxStrTypeAac: {
      StreamAacAudioHdr h = chunk->getAacHeader();
      debugMsg("%s baseCh:%2d numCh:%2d bps:%2d frOff:%4d frmCnt:%d br:%6d", prefix, h.GetBaseChannel(),
               h.GetChannelCount(), h.GetBps(), h.GetFrameOffset(), h.GetFrameCount(), h.GetBr());
      break;
    }
    case vxStrTypeAudio:
    case vxStrTypeALaw: {
      StreamPcmAudioHdr h = chunk->getAudioHeader();
      debugMsg("%s baseCh:%2d numCh:%2d bps:%2d stride:%d %s-endian fmt:%d rpl:%2d pad:%d %s\n", prefix,
               h.GetBaseChannel(), h.GetChannelCount(), h.GetBps(), h.GetSampleStride(),
               h.IsBigEndian() ? "big" : "little", h.GetFmt(), h.GetReplicate(), h.GetSubchunkPadSize(),
               h.IsMuted() ? "muted" : "");
      break;
    }
    case vxStrTypeDv:
    case vxStrTypeDnxhd:
    case vxStrTypeProRes: {
      StreamDvVideoHdr h = chunk->getDvVideoHeader();
      debugMsg("%s mute:%u field:%u field2:%u prev:%u efm:%u pre/aspect:%u/%u afd:%x.%u%s\n", prefix,
               h.isMuted(), h.Field(), h.Field2(), h.Prev(), h.Efm(), h.GetClipVfc(true), h.GetClipVfc(false),
               h.GetActiveFmtDesc(), h.GetAfdAspectRatio(), h.IsBlack() ? " blk" : "");
      break;
    }
    case vxStrType601: {
      // This type has no VideoLayout: its four flags start at bit 0 and are read in place, and
      // GetVidFieldSequence does not accept it.
      uint32_t w = chunk->getWord(0);
      debugMsg("%s field:%u field2:%u prev:%u efm:%u\n", prefix, bits(w, 0, 1), bits(w, 1, 1), bits(w, 2, 1),
               bits(w, 3, 1));
      break;
    }
    case vxStrTypeTc: {
      VxTcData tc;
      // The words are read without getTcData, which would refuse a chunk with a nonzero size, so
      // such a chunk is still printed.
      tc.SetLowWord(chunk->getWord(0));
      tc.SetHighWord(chunk->getWord(1));
      debugMsg("%s %02u:%02u:%02u.%02u (%08x) %08x\n", prefix, tc.Hours(), tc.Minutes(), tc.Seconds(),
               tc.Frames(), tc.Timecode(), tc.Userbits());
      break;
    }
    default:
      debugMsg("%s\n", prefix);
      break;
  }
  return true;
}

bool printHeader(FrameStreamInfo const* info) {
  if (!info) {
    errorMsg("%s: null hdr\n", "printHeader");
    return false;
  }
  // A failed check does not stop the printing, since the headers are most useful then; it only
  // decides the return value.
  bool ok = info->validate("printHeader");
  for (unsigned i = 0; i < info->chunkCount(); ++i) printHeader(&info->chunks[i], i);
  return ok;
}

bool printHeader(vexmarCipFrameHeader_t const* hdr, size_t length) {
  if (!hdr || length < sizeof(vexmarCipFrameHeader_t)) {
    errorMsg("%s: null hdr\n", "printHeader");
    return false;
  }
  size_t present = (length - sizeof(vexmarCipFrameHeader_t)) / StreamChunkInfo::kSize;
  unsigned announced = hdr->getNumChunks();
  StreamChunkInfo chunk;
  // One header is held at a time, so kMaxChunks does not apply and all headers present in the
  // buffer are printed.
  for (unsigned i = 0; i < announced && i < present; ++i) {
    // The copy avoids reading through a header pointer into a raw buffer that may not be aligned
    // for it.
    std::memcpy(static_cast<void*>(&chunk), reinterpret_cast<uint8_t const*>(hdr + 1) + i * StreamChunkInfo::kSize, sizeof chunk);
    printHeader(&chunk, i);
  }
  // False tells that the frame announces more headers than the buffer holds; those present have
  // been printed by then.
  return announced <= present;
}
