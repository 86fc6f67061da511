// MpegEs: construction, the start-code searches and the header readers.
#include "codecs/mpeg2/mpeges.h"

#include <cstdint>

#include "codecs/mpeg2/mpegheaders.h"
#include "foundation/messages.h"

// Finds start codes in an MPEG-1 or MPEG-2 video stream and decodes the headers behind them into
// plain structs. The searches consume the stream and stop just behind the code they report; the
// field readers carry on from there bit by bit, so their order of reads is the field order of the
// bitstream. GetHeader ties this together by dispatching on start codes until the first slice. The
// offset of the sequence extension and the last picture's coding type are remembered between
// calls, until Initialize or a GetHeader with reset clears them.
unsigned mpegEsDebug = 0;

char const MpegEs::gClassName[] = "MpegEs";

namespace mpeges_detail {

// The group-of-pictures time code with mpegEsDebug at this value is never
// taken from the header.
constexpr unsigned kNoGopTimecode = 4;

// The width-to-height value of aspect_ratio_information 1 to 4.
constexpr float kAspectValues[5] = {0.0f, 1.0f, 4.0f / 3.0f, 16.0f / 9.0f, 1.0f / 2.21f};

}  // namespace mpeges_detail

// ---- Construction ----------------------------------------------------------

MpegEs::MpegEs(simpleSgl_s const* sgl, unsigned count, bool flag, unsigned limit) : ImageReader(sgl, count, flag) {
  Initialize(limit);
}

MpegEs::MpegEs(unsigned char* bytes, unsigned size, unsigned limit) : ImageReader(bytes, size) { Initialize(limit); }

MpegEs::MpegEs(unsigned limit) : ImageReader() { Initialize(limit); }

MpegEs::~MpegEs() = default;

// Initialize runs even when the list is refused, so offsets remembered from the old data do not
// outlive it.
bool MpegEs::SetSgList(simpleSgl_s* sgl, unsigned count, unsigned limit) {
  bool listed = ImageReader::SetSgList(sgl, count, false);
  bool initialized = Initialize(limit);
  return listed && initialized;
}

// Clears what was learned from the previous data. A limit of kNone lets the searches run to the
// end of the data.
bool MpegEs::Initialize(unsigned limit) {
  searchLimit = limit;
  seqExtOffset = kNone;
  pixCoding = mpegPixNone;
  temporalRef = 0;
  ancUnpackPhase = 0;
  ancUnpackCarry = 0;
  return true;
}

// ---- Start codes -----------------------------------------------------------

bool MpegEs::IsStartCode(unsigned char const* p, unsigned len) {
  // Checks the three prefix bytes alone; the code value in the fourth byte is not looked at, so a
  // length of 3 is enough.
  return p && len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

bool MpegEs::FindStartCode(MpegStartCodeVal* code, unsigned* offset) {
  Flush();
  // The position is asked for just when a limit or a wanted offset depends on it; otherwise
  // counting from 0 does no harm, as the end is then out of reach.
  bool counting = searchLimit != kNone || offset;
  uint64_t pos = counting ? GetOffset(nullptr) : 0;
  // The sum is taken in 64 bits, so a large limit does not wrap. The limit counts from where this
  // call starts.
  uint64_t const end = searchLimit == kNone ? UINT64_MAX : pos + searchLimit;
  unsigned zeros = 0;
  unsigned char b = 0;
  while (pos < end && ReadRaw(&b)) {
    ++pos;
    if (b == 0) {
      // Counting zeros without an upper bound lets stuffing pass: in 00 00 00 01 B3 the count
      // reaches 3 and the 01 still completes the prefix.
      ++zeros;
      continue;
    }
    if (b == 1 && zeros >= 2) {
      // The code byte has to lie within the limit too, so a prefix right at the end is not
      // reported.
      if (pos >= end || !ReadRaw(&b)) return false;
      ++pos;
      if (code) *code = static_cast<MpegStartCodeVal>(b);
      // Steps back over the code byte, the 01 and two zeros. For 00 00 00 01 B3 at offset 0, pos
      // is 5 and the result 1, which leaves the stuffing zero out.
      if (offset) *offset = static_cast<unsigned>(pos - 4);
      return true;
    }
    zeros = 0;
  }
  return false;
}

// Passes over other codes until the wanted one. Since the limit is counted afresh for each code
// passed, it bounds the gap between codes, not the whole search.
bool MpegEs::FindStartCode(MpegStartCodeVal wanted, unsigned* offset) {
  MpegStartCodeVal code;
  unsigned at = 0;
  while (FindStartCode(&code, &at)) {
    if (code == wanted) {
      if (offset) *offset = at;
      return true;
    }
    // Headers come before the slices of their picture, so a slice ends the search unless a slice
    // is wanted; going on would find a header of the next picture.
    if (IsSliceStartCode(code) && !IsSliceStartCode(wanted)) return false;
  }
  return false;
}

// Leaves the reader 4 bits behind the start code, after the id. The offset may already be set when
// reading the id fails.
bool MpegEs::FindExtension(MpegExtenStartCodeId* id, unsigned* offset) {
  if (!FindStartCode(mpegExtensionStartCode, offset)) return false;
  unsigned v = 0;
  if (!ReadBits(4, &v)) return false;
  if (id) *id = static_cast<MpegExtenStartCodeId>(v);
  return true;
}

// Goes from extension to extension; the search underneath ends the loop at the first slice. The
// offset is written on success alone.
bool MpegEs::FindExtension(MpegExtenStartCodeId wanted, unsigned* offset) {
  MpegExtenStartCodeId id;
  unsigned at = 0;
  while (FindExtension(&id, &at)) {
    if (id == wanted) {
      if (offset) *offset = at;
      return true;
    }
  }
  return false;
}

// The offset is searched once and then remembered, so start matters just while nothing is stored.
// A remembered answer does not move the reader but a search does, which is why the callers seek to
// the returned offset themselves. A failed search stores nothing, and the next call tries again.
bool MpegEs::FindSeqExtension(unsigned* offset, unsigned start) {
  if (seqExtOffset == kNone) {
    unsigned at = 0;
    if (!Seek(start, 0, true) || !FindExtension(mpegSequenceExtId, &at)) return false;
    seqExtOffset = at;
  }
  if (offset) *offset = seqExtOffset;
  return true;
}

// Searches from the beginning of the data, wherever the reader stood.
bool MpegEs::FindGopStartCode(unsigned* offset) {
  if (!Seek(0, 0, true)) return false;
  MpegStartCodeVal code;
  unsigned at = 0;
  while (FindStartCode(&code, &at)) {
    if (code == mpegGroupStartCode) {
      if (offset) *offset = at;
      return true;
    }
    // A GOP header precedes its pictures, so a picture or slice met first means there is none for
    // this data.
    if (code == mpegPictureStartCode || IsSliceStartCode(code)) return false;
  }
  return false;
}

// Finds the user data that belongs to a picture, skipping user data met before a picture header,
// such as that of the sequence or the GOP. A slice also ends the search with true, so the caller
// has to look at the code to tell the two apart.
bool MpegEs::FindPixUdStartCode(MpegStartCodeVal* code, unsigned* offset) {
  bool afterPicture = false;
  MpegStartCodeVal c;
  unsigned at = 0;
  while (FindStartCode(&c, &at)) {
    if (c == mpegPictureStartCode) {
      afterPicture = true;
      continue;
    }
    if ((c == mpegUserDataStartCode && afterPicture) || IsSliceStartCode(c)) {
      if (code) *code = c;
      if (offset) *offset = at;
      return true;
    }
  }
  return false;
}

// Judges by the first start code ahead: a slice or an extension there means the data begins inside
// a picture.
bool MpegEs::IsValidFrame() {
  unsigned bits = 0;
  unsigned here = GetOffset(&bits);
  MpegStartCodeVal code;
  bool found = FindStartCode(&code, nullptr);
  bool valid = found && (code == mpegPictureStartCode || code == mpegSequenceHeaderCode ||
                         code == mpegSequenceEndCode || code == mpegGroupStartCode);
  // Puts back byte and bit position, so the check leaves the reader where it was.
  Seek(here, bits, true);
  return valid;
}

void MpegEs::AlignToUint8() {
  unsigned bits = 0;
  unsigned here = GetOffset(&bits);
  // Moves on just from inside a byte: byte 10, bit 3 goes to byte 11, while byte 10, bit 0 stays.
  if (bits != 0) Seek(here + 1, 0, true);
}

// Does not align first. Start codes are found bytewise, so the writer must stand on a byte
// boundary.
bool MpegEs::WriteStartCode(MpegStartCodeVal code) {
  bool ok = WriteBits(8, 0);
  ok = ok && WriteBits(8, 0);
  ok = ok && WriteBits(8, 1);
  return ok && WriteBits(8, code & 0xFF);
}

// Matches the stream against table rows, fetching further bits when a row is longer than what has
// been read. Rows must be sorted by rising length, since bits already taken are not given back for
// a shorter row. With codes 1 and 01 and the stream 01, the first bit fails row one, the second is
// added and row two matches. A match has consumed exactly its own length; a miss leaves the reader
// behind the bits tried.
MpegEs::VlcEntry const* MpegEs::GetVlcEntry(VlcEntry const* table, unsigned count, unsigned stride) {
  // The stride lets a larger row type be searched, as long as a VlcEntry lies at its front.
  if (!table || stride < sizeof(VlcEntry)) return nullptr;
  uint64_t value = 0;
  unsigned have = 0;
  unsigned char const* row = reinterpret_cast<unsigned char const*>(table);
  for (unsigned i = 0; i < count; ++i, row += stride) {
    VlcEntry const* e = reinterpret_cast<VlcEntry const*>(row);
    if (e->length > 32) return nullptr;
    if (e->length > have) {
      unsigned more = 0;
      if (!ReadBits(e->length - have, &more)) return nullptr;
      // 64 bits wide, so that a shift by 32 is still defined.
      value = value << (e->length - have) | more;
      have = e->length;
    }
    if (e->code == value) return e;
  }
  return nullptr;
}

bool MpegEs::GetSeiDataId(SeiDataId* id) {
  if (!id) return false;
  unsigned v = 0;
  if (!ReadBits(8, &v)) return false;
  *id = static_cast<SeiDataId>(v);
  return true;
}

bool MpegEs::SkipBytes(unsigned n) {
  // Summed in 64 bits, so a large n cannot wrap to an offset inside the data. Landing exactly on
  // the end is allowed, and a bit position within the current byte is dropped.
  uint64_t to = static_cast<uint64_t>(GetOffset(nullptr)) + n;
  return to <= GetNumBytes() && Seek(static_cast<unsigned>(to), 0, true);
}

// ---- Headers ---------------------------------------------------------------

bool MpegEs::GetHeader(MpegHeader* header, unsigned reqdExtMask, unsigned start, bool reset) {
  if (!header || !Seek(start, 0, true)) return false;
  // Without reset, the remembered sequence extension is used again, which suits later pictures of
  // the same data.
  if (reset) {
    seqExtOffset = kNone;
    pixCoding = mpegPixNone;
  }
  // Clears the flags, not the structs, which keep their values from an earlier call; a struct is
  // current just when its flag is set.
  header->hasSequence = header->hasGop = header->hasPicture = false;
  header->hasQuantMatrixExt = header->hasSeqDisplayExt = header->hasPictDisplayExt = false;
  MpegStartCodeVal code;
  while (FindStartCode(&code, nullptr)) {
    bool ok = true;
    switch (code) {
      case mpegUserDataStartCode:
      case mpegSequenceErrorCode:
      case mpegSequenceEndCode:
        break;
      case mpegSequenceHeaderCode:
        // The flag goes up before the parse, so after a false return it does not prove that the
        // struct is complete.
        header->hasSequence = true;
        ok = GetSequencePrivate(&header->sequence);
        break;
      case mpegExtensionStartCode:
        ok = GetExtension(header);
        break;
      case mpegGroupStartCode:
        header->hasGop = true;
        ok = GetGop(&header->gop);
        break;
      case mpegPictureStartCode:
        header->hasPicture = true;
        // The type comes from the sequence struct, so a picture without its own sequence header
        // needs the same header object that received the earlier one. GetPicture also takes in the
        // picture coding extension, which therefore does not reach GetExtension.
        ok = GetPicture(&header->picture, header->sequence.mpegType);
        break;
      default:
        // The first slice ends the headers. This way out does not look at reqdExtMask or
        // hasPicture.
        if (IsSliceStartCode(code)) return true;
        errorMsg("%s::%s: unexpected startCode %#x\n", gClassName, "GetHeader", static_cast<unsigned>(code));
        return false;
    }
    if (!ok) return false;
  }
  // Reached when the search ends without a slice; here a picture and the requested extensions are
  // demanded.
  return header->hasPicture && HeaderHasReqdExten(header, reqdExtMask);
}

// The first start code at or behind start must be the sequence header; unlike GetBitrate, it does
// not search past others.
bool MpegEs::GetSequence(MpegSequence* seq, unsigned start) {
  MpegStartCodeVal code;
  if (!seq || !Seek(start, 0, true) || !FindStartCode(&code, nullptr) || code != mpegSequenceHeaderCode) return false;
  return GetSequencePrivate(seq);
}

bool MpegEs::GetProfileAndLevel(unsigned char* pli, unsigned start) {
  // The byte wanted lies behind the 4 bytes of the extension's start code and its 4-bit id, hence
  // the seek to ext + 4, bit 4.
  MpegStartCodeVal code;
  unsigned at = 0, ext = 0, v = 0;
  if (!pli || !Seek(start, 0, true) || !FindStartCode(&code, &at) || code != mpegSequenceHeaderCode) return false;
  // The fixed part of the sequence header ends 8 bytes behind its code.
  if (!FindSeqExtension(&ext, at + 4 + 8) || !Seek(ext + 4, 4, true) || !ReadBits(8, &v)) return false;
  *pli = static_cast<unsigned char>(v);
  return true;
}

bool MpegEs::GetBitrate(unsigned* bitsPerSecond, unsigned start) {
  unsigned skip = 0, value = 0, ext = 0;
  if (!bitsPerSecond || !Seek(start, 0, true) || !FindStartCode(mpegSequenceHeaderCode, nullptr)) return false;
  // The 32 bits skipped are both sizes (12 each), the aspect ratio and the frame rate (4 each). A
  // value of 2500 with no extension bits gives 1,000,000 bit/s. MPEG-1 data fails below, having no
  // extension before its slices.
  if (!ReadBits(32, &skip) || !ReadBits(18, &value)) return false;
  // bit_rate_extension lies 19 bits behind the extension's code.
  if (!FindStartCode(mpegExtensionStartCode, nullptr) || !ReadBits(19, &skip) || !ReadBits(12, &ext)) return false;
  *bitsPerSecond = (ext << 18 | value) * 400u;
  return true;
}

// Starts from the current position rather than a given offset. The result stays in units of 16384
// bits, whereas GetSequencePrivate scales it: extension 1 with value 0 gives 1024.
bool MpegEs::ReadVbvBufferSize(unsigned* size) {
  MpegStartCodeVal code;
  unsigned at = 0, skip = 0, value = 0, ext = 0, extension = 0;
  if (!size || !FindStartCode(&code, &at) || code != mpegSequenceHeaderCode) return false;
  // Passes the sizes and rates (32 bits), then bit rate and marker (18 + 1).
  if (!ReadBits(32, &skip) || !ReadBits(19, &skip) || !ReadBits(10, &value)) return false;
  if (!FindSeqExtension(&ext, at + 4) || !Seek(ext + 4, 0, true) || !ReadBits(32, &skip) ||
      !ReadBits(8, &extension))
    return false;
  *size = extension << 10 | value;
  return true;
}

// Takes the 12-bit sizes of the sequence header as they are, without the two upper bits each that
// the sequence extension may add.
bool MpegEs::GetPixSize(unsigned* lines, unsigned* pixels) {
  unsigned h = 0, v = 0;
  if (!Seek(0, 0, true) || !FindStartCode(mpegSequenceHeaderCode, nullptr) || !ReadBits(12, &h) || !ReadBits(12, &v))
    return false;
  if (pixels) *pixels = h;
  if (lines) *lines = v;
  return true;
}

bool MpegEs::GetGopAttrib(unsigned* timeCode, bool* closedGop, bool* brokenLink) {
  unsigned tc = 0, closed = 0, broken = 0;
  // Fetches the three fields before storing one of them, so a failure leaves the outputs
  // untouched.
  if (!FindGopStartCode(nullptr) || !ReadBits(25, &tc) || !ReadBits(1, &closed) || !ReadBits(1, &broken))
    return false;
  if (timeCode) *timeCode = tc;
  if (closedGop) *closedGop = closed != 0;
  if (brokenLink) *brokenLink = broken != 0;
  return true;
}

bool MpegEs::GetGopTimecode(VxTcData* tc) {
  // Tested as a bit, so a debug value of 5 turns the time code off as well as 4.
  if ((mpegEsDebug & mpeges_detail::kNoGopTimecode) || !tc) return false;
  unsigned v = 0;
  if (!FindGopStartCode(nullptr) || !ReadBits(25, &v)) return false;
  tc->Zero();
  // Bit 24 is the drop-frame flag, then come hours, minutes, a marker at bit 12 that the masks
  // pass over, seconds and pictures. 544964 gives 1 h, 2 min, 3 s, picture 4.
  tc->SetTime((v >> 19) & 0x1F, (v >> 13) & 0x3F, (v >> 6) & 0x3F, v & 0x3F, (v >> 24) & 1, false);
  return true;
}

bool MpegEs::GetPixAttrib(MpegPixCoding* coding, VxFieldId* firstField, MpegPixStructure* structure,
                          unsigned* temporalReference, unsigned start, bool* progressiveFrame,
                          bool* repeatFirstField) {
  unsigned char b[5];
  if (!Seek(start, 0, true) || !FindStartCode(mpegPictureStartCode, nullptr) || !ReadBlock(b, 2)) return false;
  // The two bytes hold 10 bits of temporal reference, then 3 of coding type: 01 50 (hex) gives
  // reference 1 << 2 | 1 = 5 and type 2, a P picture. Storing the type lets GetPixCoding answer
  // later without reading.
  pixCoding = static_cast<MpegPixCoding>((b[1] >> 3) & 7);
  if (coding) *coding = pixCoding;
  if (temporalReference) *temporalReference = static_cast<unsigned>(b[0]) << 2 | b[1] >> 6;
  // Type and reference come from the picture header itself, so a caller wanting no more does not
  // depend on the extension.
  if (!firstField && !structure && !progressiveFrame && !repeatFirstField) return true;
  MpegStartCodeVal code;
  if (!FindStartCode(&code, nullptr)) return false;
  if (code != mpegExtensionStartCode) {
    // MPEG-1: frame pictures, field 1 first.
    if (firstField) *firstField = vxField1;
    if (structure) *structure = mpegFramePicture;
    // The outputs progressiveFrame and repeatFirstField keep what the caller put there.
    return true;
  }
  // Id and four f_codes fill 20 bits, which puts the structure in the low bits of the third byte,
  // top_field_first at the head of the fourth and progressive_frame at the head of the fifth. A
  // fourth byte of 82 (hex) means field 1 first, repeated.
  if (!ReadBlock(b, 5) || (b[0] >> 4) != mpegPictureCodingExtId) return false;
  if (firstField) *firstField = (b[3] & 0x80) ? vxField1 : vxField2;
  if (structure) *structure = static_cast<MpegPixStructure>(b[2] & 3);
  if (repeatFirstField) *repeatFirstField = (b[3] >> 1) & 1;
  if (progressiveFrame) *progressiveFrame = (b[4] >> 7) & 1;
  return true;
}

MpegPixCoding MpegEs::GetPixCoding(unsigned* temporalReference) {
  // Reads the first picture from offset 0 and moves the reader, but just while no type is stored.
  // A failure leaves mpegPixNone, so the next call tries again and the reference is reported as 0.
  if (pixCoding == mpegPixNone) GetPixAttrib(nullptr, nullptr, nullptr, &temporalRef, 0, nullptr, nullptr);
  if (temporalReference) *temporalReference = pixCoding != mpegPixNone ? temporalRef : 0;
  return pixCoding;
}

char const* MpegEs::GetName(MpegPixCoding coding) {
  switch (coding) {
    case mpegPixCodingI: return "I";
    case mpegPixCodingP: return "P";
    case mpegPixCodingB: return "B";
    // Can be reached with stream data, since the 3-bit type is cast without a check.
    default: return "?";
  }
}

char const* MpegEs::GetName(MpegChromaFormat chroma) {
  switch (chroma) {
    case mpegChroma420: return "4:2:0";
    case mpegChroma422: return "4:2:2";
    case mpegChroma444: return "4:4:4";
    default: return "?";
  }
}

bool MpegEs::GetValue(MpegAspectRatio ar, float* value) {
  // 0 is forbidden and values above 4 are reserved, so the table is not read outside its entries.
  // With a null value the call is a plain range check.
  if (ar == 0 || ar > 4) return false;
  if (value) *value = mpeges_detail::kAspectValues[ar];
  return true;
}

// The mask has one bit per extension id: the sequence display extension, id 2, is asked for with
// 4. Bits of other ids are ignored.
bool MpegEs::HeaderHasReqdExten(MpegHeader const* header, unsigned mask) {
  if (!header) return false;
  if ((mask & (1u << mpegSequenceDisplayExtId)) && !header->hasSeqDisplayExt) return false;
  if ((mask & (1u << mpegQuantMatrixExtId)) && !header->hasQuantMatrixExt) return false;
  if ((mask & (1u << mpegPictureDisplayExtId)) && !header->hasPictDisplayExt) return false;
  return true;
}

// ---- Shared steps ----------------------------------------------------------

bool MpegEs::GetSequencePrivate(MpegSequence* seq) {
  // Expects the reader right behind the start code. After a failed read the struct may be partly
  // filled.
  unsigned v = 0;
  bool ok = ReadBits(12, &v);
  seq->horizontalSize = v;
  ok = ok && ReadBits(12, &v);
  seq->verticalSize = v;
  ok = ok && ReadBits(4, &v);
  seq->aspectRatio = static_cast<MpegAspectRatio>(v);
  ok = ok && ReadBits(4, &v);
  seq->frameRateCode = static_cast<MpegFrameRate>(v);
  ok = ok && ReadBits(18, &seq->bitRate);
  ok = ok && ReadBits(1, &v);   // marker
  ok = ok && ReadBits(10, &seq->vbvBufferSize);
  ok = ok && Read(&seq->constrainedParameters);
  ok = ok && Read(&seq->loadIntraQuantMatrix);
  if (ok && seq->loadIntraQuantMatrix) ok = GetQuantMatrix(seq->intraQuantMatrix, 64);
  ok = ok && Read(&seq->loadNonIntraQuantMatrix);
  if (ok && seq->loadNonIntraQuantMatrix) ok = GetQuantMatrix(seq->nonIntraQuantMatrix, 64);
  if (!ok) return false;

  // Kept because the search for the extension may run far ahead, up to the next slice.
  unsigned bits = 0;
  unsigned here = GetOffset(&bits);
  unsigned ext = 0;
  // The presence of a sequence extension is what tells MPEG-2 from MPEG-1.
  if (FindSeqExtension(&ext, here)) {
    seq->mpegType = mpegType2;
    if (!Seek(ext + 4, 4, true) || !GetProfileLevel(seq)) return false;
    ok = Read(&seq->progressiveSequence);
    ok = ok && ReadBits(2, &v);
    seq->chromaFormat = static_cast<MpegChromaFormat>(v);
    ok = ok && ReadBits(2, &v);
    // The extension supplies the bits above the 12 already read: 1 here adds 4096 to the width.
    seq->horizontalSize |= v << 12;
    ok = ok && ReadBits(2, &v);
    seq->verticalSize |= v << 12;
    ok = ok && ReadBits(12, &v);
    seq->bitRate |= v << 18;
    ok = ok && ReadBits(1, &v);   // marker
    ok = ok && ReadBits(8, &v);
    seq->vbvBufferSize |= v << 10;
    ok = ok && Read(&seq->lowDelay);
    ok = ok && ReadBits(2, &seq->frameRateExtN);
    ok = ok && ReadBits(5, &seq->frameRateExtD);
    if (!ok) return false;
    // An extension in front of this header is one remembered from an earlier sequence header, so
    // the reader returns to where this header ended. Otherwise it stays behind the extension just
    // read.
    if (ext < here && !Seek(here, bits, true)) return false;
  } else {
    seq->mpegType = mpegType1;
    // Undoes the search, or GetHeader would miss the GOP and picture headers it ran over.
    if (!Seek(here, bits, true)) return false;
    seq->profile = mpegProfileMain;
    seq->level = mpegLevelMain;
    seq->progressiveSequence = false;
    seq->chromaFormat = mpegChroma420;
    seq->lowDelay = false;
  }
  // Scaled last, since the extension bits must first be joined to the unscaled values. A buffer
  // value of 112 becomes 1,835,008 bits.
  seq->bitRate *= 400u;
  seq->vbvBufferSize *= 16384u;
  return true;
}

bool MpegEs::GetProfileLevel(MpegSequence* seq) {
  unsigned profile = 0, level = 0;
  // The escape bit is read as the top bit of the profile. The byte 48 (hex) splits into 4 and 8,
  // main profile at main level.
  if (!ReadBits(4, &profile) || !ReadBits(4, &level)) return false;
  seq->profile = static_cast<MpegProfileId>(profile);
  seq->level = static_cast<MpegLevelId>(level);
  // The escape codes of the 4:2:2 and multi-view profiles.
  if (profile == mpegProfileEscape) decodeProfileAndLevel(static_cast<unsigned char>(0x80 | level), seq->profile, seq->level);
  return true;
}

bool MpegEs::GetPicture(MpegPicture* p, MpegType type) {
  unsigned v = 0;
  bool ok = ReadBits(10, &p->temporalReference);
  ok = ok && ReadBits(3, &v);
  p->codingType = static_cast<MpegPixCoding>(v);
  ok = ok && ReadBits(16, &p->vbvDelay);
  if (!ok) return false;
  // Makes GetPixCoding report the picture read last.
  pixCoding = p->codingType;
  temporalRef = p->temporalReference;
  bool const forward = p->codingType == mpegPixCodingP || p->codingType == mpegPixCodingB;
  bool const backward = p->codingType == mpegPixCodingB;
  p->fullPelForwardVector = false;
  // 15 marks a direction without vectors; it is replaced below when the coding type has that
  // direction.
  p->fCode[0][0] = 15;
  if (forward && (!Read(&p->fullPelForwardVector) || !ReadBits(3, &v))) return false;
  if (forward) p->fCode[0][0] = static_cast<uint8_t>(v);
  p->fullPelBackwardVector = false;
  p->fCode[1][0] = 15;
  if (backward && (!Read(&p->fullPelBackwardVector) || !ReadBits(3, &v))) return false;
  if (backward) p->fCode[1][0] = static_cast<uint8_t>(v);
  p->fCode[0][1] = p->fCode[0][0];
  p->fCode[1][1] = p->fCode[1][0];
  // Passes over the extra information bytes; without a buffer they are read and dropped.
  if (!GetExtraPixInfo(nullptr, 0, nullptr)) return false;

  // MPEG-1 has no picture coding extension, so the fields it would supply get fixed values: a
  // 4:2:0 frame picture with 8-bit DC precision.
  if (type == mpegType1) {
    p->intraDcPrecision = 0;
    p->pictureStructure = mpegFramePicture;
    p->framePredFrameDct = true;
    p->chroma420Type = true;
    p->topFieldFirst = p->concealmentMotionVectors = p->qScaleType = p->intraVlcFormat = false;
    p->alternateScan = p->repeatFirstField = p->progressiveFrame = p->compositeDisplayFlag = false;
    p->fCode[0][0] = p->fCode[0][1] = p->fCode[1][0] = p->fCode[1][1] = 15;
    AlignToUint8();
    return true;
  }
  // In MPEG-2 the picture coding extension must directly follow the picture header; another start
  // code or id is an error.
  MpegStartCodeVal code;
  if (!FindStartCode(&code, nullptr)) return false;
  if (code != mpegExtensionStartCode) {
    errorMsg("%s::%s: bad start code %#x\n", gClassName, "GetPicture", static_cast<unsigned>(code));
    return false;
  }
  if (!ReadBits(4, &v)) return false;
  if (v != mpegPictureCodingExtId) {
    errorMsg("%s::%s: bad exten id %#x\n", gClassName, "GetPicture", v);
    return false;
  }
  // Replaces the values from the picture header. The stream order is forward horizontal, forward
  // vertical, then the same for backward, which is the order of the nested loops.
  for (auto& time : p->fCode)
    for (auto& code4 : time) {
      if (!ReadBits(4, &v)) return false;
      code4 = static_cast<uint8_t>(v);
    }
  ok = ReadBits(2, &p->intraDcPrecision);
  ok = ok && ReadBits(2, &v);
  p->pictureStructure = static_cast<MpegPixStructure>(v);
  // The sequence of pointers is the bit order of the stream; changing it would assign the flags
  // wrongly.
  bool* const flags[] = {&p->topFieldFirst,     &p->framePredFrameDct, &p->concealmentMotionVectors,
                         &p->qScaleType,        &p->intraVlcFormat,    &p->alternateScan,
                         &p->repeatFirstField,  &p->chroma420Type,     &p->progressiveFrame,
                         &p->compositeDisplayFlag};
  for (bool* f : flags) ok = ok && Read(f);
  // v_axis, field_sequence, sub_carrier, burst_amplitude, sub_carrier_phase.
  if (ok && p->compositeDisplayFlag) ok = ReadBits(20, &v);
  if (!ok) return false;
  AlignToUint8();
  return true;
}

// A 1 bit announces another byte, a 0 bit ends the list. Bytes beyond size are counted but not
// stored: three bytes with size 2 fill two and give count 3, so a caller can notice that some were
// left out.
bool MpegEs::GetExtraPixInfo(unsigned char* buf, unsigned size, unsigned* count) {
  if (!buf) size = 0;
  unsigned n = 0;
  bool more = false;
  if (!Read(&more)) return false;
  while (more) {
    unsigned v = 0;
    if (!ReadBits(8, &v)) return false;
    if (n < size) buf[n] = static_cast<unsigned char>(v);
    ++n;
    if (!Read(&more)) return false;
  }
  if (count) *count = n;
  return true;
}

bool MpegEs::GetExtension(MpegHeader* header) {
  unsigned id = 0;
  if (!ReadBits(4, &id)) return false;
  switch (id) {
    case mpegPictureDisplayExtId:
      header->hasPictDisplayExt = true;
      return GetPictureDisplayExtension(header);
    case mpegQuantMatrixExtId:
      header->hasQuantMatrixExt = true;
      return GetQuantMatrixExten(&header->quantMatrixExt);
    case mpegSequenceDisplayExtId:
      header->hasSeqDisplayExt = true;
      return GetSequenceDisplayExtension(&header->seqDisplayExt);
    default:
      // Other extensions count as success; the next start-code search runs over their contents. A
      // sequence extension met after a repeated sequence header ends up here.
      return true;
  }
}

bool MpegEs::GetQuantMatrixExten(MpegQuantMatrixExtension* ext) {
  // Pairs each load flag with its matrix in stream order. A matrix whose flag is 0 is absent from
  // the stream and keeps its old contents.
  struct Load {
    bool* flag;
    unsigned char* matrix;
  } const loads[] = {{&ext->loadIntra, ext->intraMatrix},
                     {&ext->loadNonIntra, ext->nonIntraMatrix},
                     {&ext->loadChromaIntra, ext->chromaIntraMatrix},
                     {&ext->loadChromaNonIntra, ext->chromaNonIntraMatrix}};
  for (Load const& l : loads) {
    if (!Read(l.flag)) return false;
    if (*l.flag && !GetQuantMatrix(l.matrix, 64)) return false;
  }
  AlignToUint8();
  return true;
}

bool MpegEs::GetSequenceDisplayExtension(MpegSeqDisplayExtension* ext) {
  unsigned marker = 0;
  bool ok = ReadBits(3, &ext->videoFormat) && Read(&ext->colourDescription);
  // Without the flag the three colour fields are not in the stream and keep their former values.
  if (ok && ext->colourDescription)
    ok = ReadBits(8, &ext->colourPrimaries) && ReadBits(8, &ext->transferCharacteristics) &&
         ReadBits(8, &ext->matrixCoefficients);
  return ok && ReadBits(14, &ext->displayHorizontalSize) && ReadBits(1, &marker) &&
         ReadBits(14, &ext->displayVerticalSize);
}

bool MpegEs::GetPictureDisplayExtension(MpegHeader* header) {
  // The number of offsets is not transmitted; it follows from the sequence and picture already in
  // the header, so those must have been read before. It matches the fields or frames shown: an
  // interlaced frame with a repeated field has 3. The offset arrays need room for 3.
  MpegPicture const& p = header->picture;
  unsigned n;
  if (header->sequence.progressiveSequence)
    n = p.repeatFirstField ? (p.topFieldFirst ? 3 : 2) : 1;
  else if (p.pictureStructure == mpegTopField || p.pictureStructure == mpegBottomField)
    n = 1;
  else
    n = p.repeatFirstField ? 3 : 2;
  header->numFrameCentreOffsets = n;
  for (unsigned i = 0; i < n; ++i) {
    unsigned h = 0, v = 0, marker = 0;
    if (!ReadBits(16, &h) || !ReadBits(1, &marker) || !ReadBits(16, &v) || !ReadBits(1, &marker)) return false;
    // Narrowing to 16 bits first restores the sign: FFFF (hex) becomes -1.
    header->frameCentreHorizontalOffset[i] = static_cast<int16_t>(static_cast<uint16_t>(h));
    header->frameCentreVerticalOffset[i] = static_cast<int16_t>(static_cast<uint16_t>(v));
  }
  return true;
}

bool MpegEs::GetGop(MpegGop* gop) {
  // The 5 stuffing bits fill the 27 before them up to 32, so an aligned reader ends aligned.
  unsigned stuffing = 0;
  return ReadBits(25, &gop->timeCode) && Read(&gop->closedGop) && Read(&gop->brokenLink) && ReadBits(5, &stuffing);
}

bool MpegEs::GetQuantMatrix(unsigned char* matrix, unsigned size) {
  if (!matrix || size != 64) return false;
  // Entries arrive in zigzag order and are stored by position through the scan table. They are
  // read as bits because a matrix need not start on a byte: the intra matrix of a sequence header
  // starts 63 bits in. A failed read leaves the matrix partly replaced.
  for (unsigned i = 0; i < 64; ++i) {
    unsigned v = 0;
    if (!ReadBits(8, &v)) return false;
    matrix[mpegZigZagScan[i]] = static_cast<unsigned char>(v);
  }
  return true;
}
