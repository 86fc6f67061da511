// AvcEs: construction, modes, framing detection, NAL unit scanning and the
// frame parse that hands SPS and SEI units to their parsers.
#include "codecs/avc/avces.h"

#include <algorithm>
#include <cstring>

#include "foundation/messages.h"

// The names are listed in the order of the DebugBit values in the header: "General" is bit 0 and
// "ParseFrame" bit 6. A name inserted in the middle would shift every later bit away from its
// enumerator.
DebuggerOn AvcParseDebug("AvcParseDebug", 7, "General", "Timecode", "Internal", "Buffer Contents", "BitstreamDetect",
                         "ClosedCaption", "ParseFrame");

namespace avces_detail {

inline bool dbg(unsigned bit) { return AvcParseDebug.on(bit); }

// Bytes of the NAL buffer a frame-reading form is given, limited to what a
// 32-bit count holds.
inline unsigned bufferSize(unsigned long n) { return n > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<unsigned>(n); }

// Called only by the frameless constructor. The array belongs to the object, which keeps it as
// ownNalBuffer and frees it in the destructor with delete[].
unsigned char* allocNalBuffer() { return new unsigned char[AvcEs::kRbspWorkSize]; }

}  // namespace avces_detail

// ---- Construction ---------------------------------------------------------------

AvcEs::AvcEs(VxFrameRate rate, unsigned limit)
    : ImageReader(),
      ownNalBuffer(avces_detail::allocNalBuffer(), kRbspWorkSize),
      nalEncoder(nullptr, 0),
      seiEncoder(rbspWork, kRbspWorkSize),
      spsEncoder(rbspWork, kRbspWorkSize),
      nalDecoder(ownNalBuffer.start, kRbspWorkSize),
      rbspDecoder(rbspWork, kRbspWorkSize) {
  // nalDecoder is built over ownNalBuffer.start, which works because the header declares
  // ownNalBuffer ahead of nalDecoder; members are initialized in declaration order, not in the
  // order of the list above.
  init(NalUnitEncoder::EncodeNone, limit, rate);
}

// A null frame forces the entry count to 0 and a null NAL buffer forces its size to 0, so a bad
// pairing of pointer and size never reaches the base class, nalEncoder or nalDecoder.
AvcEs::AvcEs(simpleSgl_s* frame, unsigned count, unsigned char* nalBuffer, unsigned long nalBufferSize,
             VxFrameRate rate, bool busAddresses, unsigned limit)
    : ImageReader(frame, frame ? count : 0, busAddresses),
      nalEncoder(nalBuffer, nalBuffer ? avces_detail::bufferSize(nalBufferSize) : 0),
      seiEncoder(rbspWork, kRbspWorkSize),
      spsEncoder(rbspWork, kRbspWorkSize),
      nalDecoder(nalBuffer, nalBuffer ? avces_detail::bufferSize(nalBufferSize) : 0),
      rbspDecoder(rbspWork, kRbspWorkSize) {
  init(NalUnitEncoder::EncodeNone, limit, rate);
  // Detection has to follow init, which would otherwise overwrite the framing it found. Its result
  // is dropped here: after a failure nalFraming is still EncodeNone, and a later call such as
  // IsValidFrame tries again.
  if (frame && count > 0 && frame[0].length > 0) DetectBitstreamFormat();
}

AvcEs::AvcEs(NalUnitEncoder::EncodeMode framing, simpleSgl_s* frame, unsigned count, simpleSgl_s* nalBuffer,
             VxFrameRate rate, bool busAddresses, unsigned limit, NalUnitPart15::NalUnitLength lengthSize)
    : ImageReader(frame, frame ? count : 0, busAddresses),
      nalEncoder(nalBuffer ? nalBuffer->start : nullptr,
                 nalBuffer && nalBuffer->start ? avces_detail::bufferSize(nalBuffer->length) : 0, framing, lengthSize,
                 NalUnitPart10::Length3),
      seiEncoder(rbspWork, kRbspWorkSize),
      spsEncoder(rbspWork, kRbspWorkSize),
      nalDecoder(nalBuffer ? nalBuffer->start : nullptr,
                 nalBuffer && nalBuffer->start ? avces_detail::bufferSize(nalBuffer->length) : 0),
      rbspDecoder(rbspWork, kRbspWorkSize) {
  init(framing, limit, rate);
  // With framing given, nothing is detected and the caller's length size is taken as it is. For
  // Part 10 it is only a starting value, since FindNextNal replaces prefixSize with the length of
  // each start code it finds.
  if (framing != NalUnitEncoder::EncodeNone)
    prefixSize = lengthSize;
  else if (frame && count > 0 && frame[0].length > 0)
    DetectBitstreamFormat();
}

// Shared by the three constructors. It sets nalFraming directly and leaves nalEncoder alone, so a
// constructor that is given a framing must pass the same one to nalEncoder itself.
void AvcEs::init(NalUnitEncoder::EncodeMode framing, unsigned limit, VxFrameRate rate) {
  scanLimit = limit;
  frameRate = rate;
  parserMode = ModeIdle;
  needsParse = true;
  bitstreamFormat = FormatProxy;
  ignorePicTimingErrors = false;
  nextNalOffset = 0;
  codedPicture = CodedPictureFirst;
  secondPictureOffset = 0;
  prefixSize = 0;
  nalFraming = framing;
  // seiEncoder, spsEncoder and rbspDecoder are all built over this one array. What one of them
  // holds there must be finished with before another is put to work.
  memset(rbspWork, 0, sizeof(rbspWork));
}

// The constructors that take a caller's NAL buffer leave ownNalBuffer default constructed, so that
// buffer is not freed here.
AvcEs::~AvcEs() { delete[] ownNalBuffer.start; }

bool AvcEs::Initialize(unsigned limit) {
  scanLimit = limit;
  return true;
}

// Keeps nalFraming, which steers scanning, and the mode of nalEncoder, which steers writing, in
// step. Change the framing through here rather than by assigning the field.
void AvcEs::setFraming(NalUnitEncoder::EncodeMode framing) {
  nalFraming = framing;
  nalEncoder.setMode(framing);
}

// Neither form moves the reader; a caller that needs it at the start has to seek, as the overload
// taking a framing does. prefixSize also keeps its value and is set again by detection or
// scanning.
void AvcEs::Reset(bool full) {
  parserMode = ModeIdle;
  needsParse = true;
  nextNalOffset = 0;
  codedPicture = CodedPictureFirst;
  // ParseFrame uses a nonzero value as a shortcut to the second picture, so an offset left from
  // the previous frame would send it to the wrong place in the next one.
  secondPictureOffset = 0;
  positions.clear();
  picTimingCache[0].Reset();
  picTimingCache[1].Reset();
  vancCache.Reset();
  ipvCache.Reset();
  ccData[0].reset();
  ccData[1].reset();
  nalEncoder.reset();
  seiEncoder.reset();
  spsEncoder.reset();
  nalDecoder.reset();
  rbspDecoder.reset();
  if (!full) return;
  bitstreamFormat = FormatProxy;
  ignorePicTimingErrors = false;
  // With the framing back at EncodeNone, the next IsValidFrame, GetBitstreamFormat or ParseFrame
  // runs detection again.
  setFraming(NalUnitEncoder::EncodeNone);
  avciType1.reset();
  spsCache.Reset();
  afdData.reset();
  barData.reset();
}

void AvcEs::Reset(NalUnitEncoder::EncodeMode framing) {
  Reset(false);
  Seek(0, 0, true);
  setFraming(framing);
}

// ---- Mode gate --------------------------------------------------------------------

bool AvcEs::admits(ParserMode requested) const {
  // Idle can be requested only to end detection. Decode and encode admit themselves again but not
  // each other or detection, so only Reset leaves them. ModePreEncode falls to the default: it is
  // an internal step that cannot be requested.
  switch (requested) {
    case ModeIdle: return parserMode == ModeDetect;
    case ModeDetect: return parserMode == ModeIdle || parserMode == ModePreEncode;
    case ModeDecode: return parserMode == ModeIdle || parserMode == ModeDecode;
    case ModeEncode: return parserMode == ModeIdle || parserMode == ModeEncode;
    default: return false;
  }
}

// A refused request leaves the mode as it was. An admitted one takes effect at once, except for
// encode, which first needs a successful parse of the frame.
bool AvcEs::checkParserMode(ParserMode requested) {
  if (!admits(requested)) return false;
  if (requested != ModeEncode) {
    parserMode = requested;
    return true;
  }
  if (parserMode == ModeEncode) return true;
  // The parse must run in this intermediate mode because ParseFrame refuses to work in ModeEncode.
  // It also makes ParseThisRbspInMode pass only the units that editing needs.
  parserMode = ModePreEncode;
  if (ParseFrame()) {
    parserMode = ModeEncode;
    return true;
  }
  // A failed parse gives the gate back, so a query or another attempt at editing is still
  // admitted.
  parserMode = ModeIdle;
  return false;
}

bool AvcEs::readyForQuery() {
  if (!checkParserMode(ModeDecode)) return false;
  // needsParse is cleared only by a parse that succeeds in decode mode. Later queries then use the
  // cached results, while a failed parse is repeated by the next query.
  return !needsParse || ParseFrame();
}

// ---- Format detection --------------------------------------------------------------

bool AvcEs::readBigEndian(unsigned bytes, uint32_t& value) {
  value = 0;
  if (bytes == 0 || bytes > 4) return false;
  // The first byte read ends up most significant: bytes 01 67 give 0x0167, or 359. Reading byte by
  // byte lets the field straddle two entries of the list.
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned char b = 0;
    if (!Read(&b)) return false;
    value = value << 8 | b;
  }
  return true;
}

// Tests one length field size. The caller must have set Part 15 framing first, because
// FindCodedSlice below follows nalFraming. On success prefixSize keeps the size tried.
bool AvcEs::partFifteenTrial(unsigned size) {
  using avces_detail::dbg;
  if (dbg(DbgBitstreamDetect)) debugMsg("AvcEs: Checking for Part 15, %d-byte length field size...\n", size);
  if (!Seek(0, 0, true)) return false;
  nextNalOffset = 0;
  uint32_t length = 0;
  unsigned char header = 0;
  if (!readBigEndian(size, length)) {
    if (dbg(DbgBitstreamDetect)) errorMsg("AvcEs: Ran out of bytes trying to detect bitstream format.\n");
    return false;
  }
  // A unit needs its header byte and at least one more. This also turns away a four-byte start
  // code at the head of the frame: 00 00 00 01 read as a four-byte length is 1, and as a two-byte
  // or one-byte length 0.
  if (length < 2) return false;
  if (!Read(&header)) {
    if (dbg(DbgBitstreamDetect)) errorMsg("AvcEs: Ran out of bytes trying to detect bitstream format.\n");
    return false;
  }
  if (!NalUnit::isValidType(static_cast<NalUnitType>(header & 0x1F))) return false;
  // The bytes read so far were only a quick check. nextNalOffset is still 0, so FindCodedSlice
  // walks the chain again from the first unit using this prefix size, and a wrong size tends to
  // break the chain with a bad type or a length past the end.
  prefixSize = size;
  unsigned first = 0, second = 0;
  if (!FindCodedSlice(&first)) return false;
  // A frame that starts with a slice is believed only when a second one follows.
  return first != 0 || FindCodedSlice(&second);
}

bool AvcEs::DetectBitstreamFormat() {
  using avces_detail::dbg;
  if (!checkParserMode(ModeDetect)) return false;
  // Detection moves both the reader and nextNalOffset, so each exit below pops this position
  // again. An exit without the pop would leave a stale entry on the stack.
  pushPosition();
  // Set before any trial because FindNextNal picks its method by nalFraming. The exits below
  // either keep this value, change it to Part 10 or put it back to EncodeNone.
  setFraming(NalUnitEncoder::EncodePart15);
  static unsigned const sizes[3] = {4, 2, 1};
  for (unsigned size : sizes) {
    if (!partFifteenTrial(size)) continue;
    nalEncoder.setPrefixSize(static_cast<NalUnitPart15::NalUnitLength>(size));
    if (dbg(DbgBitstreamDetect)) debugMsg("AvcEs: Detected Part 15, %d-byte length field size.\n", size);
    popPosition();
    checkParserMode(ModeIdle);
    return true;
  }
  AvcStartCodeVal value = 0;
  unsigned offset = 0, length = 0;
  // The start code must stand at the very beginning. One found later, with other bytes or surplus
  // zeros ahead of it, does not count as Part 10.
  if (Seek(0, 0, true) && FindNextStartCode(&value, &offset, &length) && offset == 0) {
    setFraming(NalUnitEncoder::EncodePart10);
    prefixSize = length;
    nalEncoder.setPrefixSize(static_cast<NalUnitPart10::NalUnitLength>(length));
    if (dbg(DbgBitstreamDetect)) debugMsg("AvcEs: Detected Part 10, %d-byte start codes\n", length);
    DetectPanasonicAvci();
    popPosition();
    checkParserMode(ModeIdle);
    return true;
  }
  setFraming(NalUnitEncoder::EncodeNone);
  errorMsg("AvcEs: Unable to detect bitstream format.\n");
  popPosition();
  checkParserMode(ModeIdle);
  return false;
}

AvcEs::BitstreamFormat AvcEs::GetBitstreamFormat() {
  if (nalFraming == NalUnitEncoder::EncodeNone && !DetectBitstreamFormat()) return FormatUnknown;
  return bitstreamFormat;
}

bool AvcEs::IsValidFrame() { return nalFraming != NalUnitEncoder::EncodeNone || DetectBitstreamFormat(); }

bool AvcEs::IsPart15() {
  if (nalFraming == NalUnitEncoder::EncodeNone && !DetectBitstreamFormat()) return false;
  return nalFraming == NalUnitEncoder::EncodePart15 && prefixSize == 4;
}

bool AvcEs::Pt15toPt10(NalUnitPart15::NalUnitLength lengthSize) {
  if (nalFraming == NalUnitEncoder::EncodePart10) {
    warningMsg("AvcEs:Pt15toPt10 mode is already part 10\n");
    return true;
  }
  // Start codes are four bytes: only four-byte length fields can take them
  // in place.
  if (lengthSize != NalUnitPart15::Length4 || (nalFraming == NalUnitEncoder::EncodePart15 && prefixSize != 4)) {
    errorMsg("AvcEs:Pt15toPt10 only supports four byte prefix\n");
    return false;
  }
  // The conversion walks the units from the start of the frame, so it is refused once the reader
  // has moved.
  if (GetOffset(nullptr) != 0) {
    errorMsg("AvcEs:Pt15toPt10 read head is not at zero, encoding/decoding has already begun\n");
    return false;
  }
  unsigned offset = 0;
  // FindNextNal reads the length and stores the offset of the following unit before the length is
  // overwritten. A unit at 0 with length 10 sets nextNalOffset to 14, and only then do its first
  // four bytes become a start code.
  while (nalFraming == NalUnitEncoder::EncodePart15 && FindNextNal(nullptr, &offset)) {
    if (!Seek(offset, 0, false) || !WriteUint32Be(1)) break;
  }
  Reset(NalUnitEncoder::EncodePart10);
  return true;
}

// ---- Scanning ------------------------------------------------------------------------

bool AvcEs::FindNextStartCode(AvcStartCodeVal* value, unsigned* offset, unsigned* length) {
  Flush();
  unsigned const total = GetNumBytes();
  unsigned pos = GetOffset(nullptr);
  // The scan limit counts from the current position, not from the start of the frame, and the sum
  // is taken in 64 bits so that a large limit cannot wrap. At position 100 with a limit of 50, the
  // 01 byte must lie before offset 150.
  unsigned long long limit = scanLimit == kNoScanLimit ? total : std::min<unsigned long long>(total, 0ull + pos + scanLimit);
  // Counted across blocks, so a start code is found even when 00 00 ends one entry of the list and
  // 01 begins the next.
  unsigned zeros = 0;
  while (pos < limit) {
    unsigned avail = 0;
    unsigned char* block = GetCurrentBlock(&avail);
    if (!block || avail == 0) return false;
    unsigned n = static_cast<unsigned>(std::min<unsigned long long>(avail, limit - pos));
    unsigned i = 0;
    while (i < n) {
      unsigned char b = block[i];
      if (b == 0) {
        ++zeros;
        ++i;
        continue;
      }
      if (b == 1 && zeros >= 2) {
        unsigned one = pos + i;
        // At most three zeros are counted into the code. For 00 00 00 00 00 01 the 01 is at offset
        // 5, the length is 4 and the reported offset is 2; the two zeros ahead are left to
        // whatever came before.
        unsigned codeLength = zeros >= 3 ? 4 : 3;
        unsigned char header = 0;
        // The header byte may lie beyond the scan limit but not beyond the frame. Reading it
        // leaves the reader behind the start code, so the next call finds the following one.
        if (one + 1 >= total || !Seek(one + 1, 0, true) || !Read(&header)) return false;
        if (value) *value = header;
        if (offset) *offset = one + 1 - codeLength;
        if (length) *length = codeLength;
        return true;
      }
      zeros = 0;
      ++i;
      // Nothing can start a start code before the next zero byte.
      void const* z = i < n ? memchr(block + i, 0, n - i) : nullptr;
      i = z ? static_cast<unsigned>(static_cast<unsigned char const*>(z) - block) : n;
    }
    pos += n;
    if (!Seek(pos, 0, true)) return false;
  }
  return false;
}

// The two framings keep their place differently. Part 10 searches on from the reader's position;
// Part 15 ignores that position and goes by nextNalOffset. Code that repositions the scan for
// either framing has to set both, as SeekNalOffset does.
bool AvcEs::FindNextNal(NalUnitType* type, unsigned* offset) {
  if (nalFraming == NalUnitEncoder::EncodePart10) {
    AvcStartCodeVal value = 0;
    unsigned at = 0, length = 0;
    if (!FindNextStartCode(&value, &at, &length)) return false;
    prefixSize = length;
    if (type) *type = static_cast<NalUnitType>(value & 0x1F);
    if (offset) *offset = at;
    return true;
  }
  if (nalFraming != NalUnitEncoder::EncodePart15) return false;
  unsigned const total = GetNumBytes();
  if (nextNalOffset >= total || !Seek(nextNalOffset, 0, true)) return false;
  uint32_t length = 0;
  unsigned char header = 0;
  if (!readBigEndian(prefixSize, length) || length < 2) return false;
  // The length covers the NAL header but not the prefix, and the sum is 64 bits wide so that a
  // huge length cannot wrap. At offset 100 with a four-byte prefix and length 20 the next unit is
  // at 124; in a frame of 120 bytes this unit is rejected.
  unsigned long long next = 0ull + nextNalOffset + prefixSize + length;
  if (next > total || !Read(&header)) return false;
  NalUnitType t = static_cast<NalUnitType>(header & 0x1F);
  if (!NalUnit::isValidType(t)) {
    // Silent during detection, where a wrong guess at the prefix size is expected to meet invalid
    // types.
    if (parserMode != ModeDetect) errorMsg("Unknown NAL Unit %d\n", static_cast<int>(t));
    return false;
  }
  if (type) *type = t;
  if (offset) *offset = nextNalOffset;
  // Advanced only after all checks have passed, so a rejected unit leaves the scan where it was.
  nextNalOffset = static_cast<uint32_t>(next);
  return true;
}

// Searches forward from the current position and gives up at the first slice, so it finds only
// units ahead of the picture data. The type is compared before the slice test, which lets a slice
// type be searched for too.
bool AvcEs::FindNalUnit(NalUnitType wanted, unsigned* offset) {
  NalUnitType t = NalUnspecified1;
  unsigned at = 0;
  while (FindNextNal(&t, &at)) {
    if (t == wanted) {
      if (offset) *offset = at;
      return true;
    }
    if (IsVideoSlice(t)) return false;
  }
  return false;
}

bool AvcEs::FindCodedSlice(unsigned* offset) {
  NalUnitType t = NalUnspecified1;
  unsigned at = 0;
  while (FindNextNal(&t, &at)) {
    if (IsVideoSlice(t)) {
      if (offset) *offset = at;
      return true;
    }
  }
  return false;
}

// Moves the reader and nextNalOffset together, so the next FindNextNal starts here in either
// framing. The offset must be the start of a unit's prefix; the end of the frame is accepted too.
bool AvcEs::SeekNalOffset(unsigned offset) {
  if (offset > GetNumBytes() || !Seek(offset, 0, true)) return false;
  nextNalOffset = offset;
  return true;
}

void AvcEs::pushPosition() { positions.push_back(Position{GetOffset(nullptr), nextNalOffset}); }

// Restores both scan cursors, last pushed first. The decoders are emptied rather than restored, so
// data loaded before the push has to be read again. With nothing pushed, the call changes nothing.
void AvcEs::popPosition() {
  if (positions.empty()) return;
  Position p = positions.back();
  positions.pop_back();
  Seek(p.offset, 0, true);
  nextNalOffset = p.nalOffset;
  nalDecoder.reset();
  rbspDecoder.reset();
}

// ---- Frame parse -----------------------------------------------------------------------

bool AvcEs::ParseFrame() {
  using avces_detail::dbg;
  if (nalFraming == NalUnitEncoder::EncodeNone && !DetectBitstreamFormat()) {
    errorMsg("AvcEs::ParseFrame(): Unable to detect bitstream format.\n");
    return false;
  }
  if (parserMode == ModeEncode) {
    errorMsg("AvcEs::ParseFrame called while in encode mode\n");
    return false;
  }
  unsigned const total = GetNumBytes();
  if (dbg(DbgParseFrame)) debugMsg("Parsing frame, size=%db\n", static_cast<int>(total));
  if (!Seek(0, 0, true)) return false;
  nextNalOffset = 0;
  nalDecoder.reset();
  rbspDecoder.reset();
  codedPicture = CodedPictureFirst;
  NalUnitType t = NalUnspecified1;
  unsigned o = 0;
  // A frame in which not even one unit can be found counts as a failed parse.
  if (!FindNextNal(&t, &o)) return false;
  bool slicesBegun = false;
  // Each round holds one unit and looks up the next, whose offset gives the end of the current
  // one. The lookup comes before ParseNalUnit, which moves the reader.
  for (;;) {
    bool slice = IsVideoSlice(t);
    // No unit is looked for behind such a slice, and it is taken to run to the end of the frame.
    // This saves scanning the bulk of the picture data for start codes.
    bool last = slice && (bitstreamFormat == FormatAvcIntra || codedPicture == CodedPictureSecond);
    bool found = false;
    NalUnitType nextType = NalUnspecified1;
    unsigned next = 0;
    if (!last) {
      // An earlier parse of the same frame may have recorded where the second picture starts. If
      // so, the remaining slices of the first are skipped: with a slice at 60 and a recorded
      // offset of 500, the scan goes straight to 500.
      if (slice && codedPicture == CodedPictureFirst && secondPictureOffset > o)
        found = SeekNalOffset(secondPictureOffset) && FindNextNal(&nextType, &next);
      else
        found = 0ull + o + 4 <= total && Seek(o + 4, 0, true) && FindNextNal(&nextType, &next);
    }
    // The last unit has no successor and runs to the end of the frame. The check that follows
    // keeps the unsigned end - o from wrapping.
    unsigned end = found ? next : total;
    if (end <= o) return false;
    // The second picture is recognized by the first unit after a slice that is neither a slice nor
    // filler. In SPS, SEI, slice, slice, SEI, slice it starts at the second SEI, and the final
    // slice then ends the loop.
    bool startsSecond = !slice && slicesBegun && t != NalFiller && codedPicture == CodedPictureFirst;
    if (dbg(DbgParseFrame)) {
      char const* note = "";
      if (slice && !slicesBegun)
        note = codedPicture == CodedPictureFirst ? "; first video slice for first coded picture"
                                                 : "; first video slice for second coded picture";
      else if (startsSecond)
        note = "; start of second coded picture";
      debugMsg("Found NAL Unit Type=%d(%s), %db@%d%s\n", static_cast<int>(t), NalUnit::toString(t),
               static_cast<int>(end - o), static_cast<int>(o), note);
    }
    if (slice) {
      slicesBegun = true;
    } else {
      // codedPicture changes before the unit is parsed, so this unit already counts as part of the
      // second picture. Clearing slicesBegun marks that its own slices are still to come.
      if (startsSecond) {
        secondPictureOffset = o;
        codedPicture = CodedPictureSecond;
        slicesBegun = false;
      }
      if (!Seek(o, 0, true) || !ParseNalUnit(o, end - o, parserMode)) {
        errorMsg("AvcEs::ParseFrame unable to parse %s NAL Unit at %u:%u\n", NalUnit::toString(t), o, end - o);
        return false;
      }
    }
    if (last || !found) break;
    t = nextType;
    o = next;
  }
  if (dbg(DbgParseFrame)) debugMsg("Finished parsing frame.\n");
  // Detection and pre-encode only prepare for other work, so they leave the scan at the start of
  // the frame with empty decoders. A decode parse instead records that its results are ready for
  // the queries.
  if (parserMode == ModeDetect || parserMode == ModePreEncode) {
    Seek(0, 0, true);
    nextNalOffset = 0;
    nalDecoder.reset();
    rbspDecoder.reset();
  } else if (parserMode == ModeDecode) {
    needsParse = false;
  }
  return true;
}

// Selects the units worth unescaping. Detection looks at SEI only; editing needs the SPS, and the
// SEI as well in AVC-Intra frames; idle and decode admit every type. A unit turned away here is
// skipped by ParseNalUnit, not treated as an error.
bool AvcEs::ParseThisRbspInMode(NalUnitType type, ParserMode mode) const {
  switch (mode) {
    case ModeIdle:
    case ModeDecode: return true;
    case ModeDetect: return type == NalSei;
    case ModePreEncode:
    case ModeEncode: return type == NalSeqParamSet || (type == NalSei && bitstreamFormat == FormatAvcIntra);
    default: return false;
  }
}

bool AvcEs::NalDecoderHasSpace(unsigned size) const {
  if (size <= nalDecoder.spaceAvailable()) return true;
  errorMsg("NAL Unit length (%u) exceeds space available in NAL decoder (%llu)\n", size,
           static_cast<unsigned long long>(nalDecoder.spaceAvailable()));
  return false;
}

// offset points at the prefix and size includes it. Only the first few bytes are read to learn the
// type; the SPS and SEI parsers then get the offset and length of the rest. Unwanted types, and
// types without a parser, count as success.
bool AvcEs::ParseNalUnit(unsigned offset, unsigned size, ParserMode mode) {
  using avces_detail::dbg;
  NalUnitPart10 part10(prefixSize == 4 ? NalUnitPart10::Length4 : NalUnitPart10::Length3);
  NalUnitPart15 part15(static_cast<NalUnitPart15::NalUnitLength>(prefixSize));
  NalUnit* unit = nalFraming == NalUnitEncoder::EncodePart10   ? static_cast<NalUnit*>(&part10)
                  : nalFraming == NalUnitEncoder::EncodePart15 ? static_cast<NalUnit*>(&part15)
                                                               : nullptr;
  if (!unit) return false;
  nalDecoder.reset();
  // The prefix and three bytes from the NAL header on, so 7 bytes for a four-byte prefix. They
  // must fit in both the NAL buffer and the rest of the frame.
  unsigned want = prefixSize + 3;
  if (want > nalDecoder.spaceAvailable() || 0ull + offset + want > GetNumBytes() ||
      !ReadBlockAtOffset(offset, nalDecoder.ptrBegin(), want) || !nalDecoder.addOccupied(want))
    return false;
  if (dbg(DbgBufferContents)) {
    debugMsg("NAL Unit buffer contents:\n");
    for (unsigned i = 0; i < want; ++i) debugMsg("0x%02x ", nalDecoder.ptrBegin()[i]);
    debugMsg("\n");
  }
  if (!unit->decode(nalDecoder)) return false;
  NalUnitType type = unit->getType();
  unsigned header = unit->getNalHeaderSize();
  if (dbg(DbgGeneral))
    debugMsg("Partial decode of NAL Unit Type=%d(%s) Length=%u\n", static_cast<int>(type), NalUnit::toString(type),
             size);
  // Guards the subtraction size - header below, which is unsigned and would wrap to a huge length.
  if (size < header) return false;
  if (!ParseThisRbspInMode(type, mode)) {
    if (dbg(DbgGeneral))
      debugMsg("Encode mode %u, skipping NAL Unit Type=%d(%s)\n", static_cast<unsigned>(mode), static_cast<int>(type),
               NalUnit::toString(type));
    return true;
  }
  if (type == NalSeqParamSet) return NalDecoderHasSpace(size) && ParseSpsRbsp(offset + header, size - header);
  if (type == NalSei) return NalDecoderHasSpace(size) && ParseSeiRbsp(offset + header, size - header);
  if (dbg(DbgGeneral))
    debugMsg("No RBSP parser for NAL Unit Type=%d(%s)\n", static_cast<int>(type), NalUnit::toString(type));
  return true;
}

// Looks one bit ahead at a message boundary. A set bit is taken as the stop bit that ends the
// RBSP: it is consumed and the decoder aligned. A clear bit is pushed back, so the caller reads
// the next message from its first bit. A byte 0x80 thus ends the data, and 0x04 means more
// follows.
bool AvcEs::MoreRbspData(BitDecoder& r) {
  using avces_detail::dbg;
  if (r.getUnparsedBits() == 0) return false;
  if (r.decode(1)) {
    r.alignByte();
    return false;
  }
  r.pushBackCacheBits(1);
  if (dbg(DbgGeneral)) {
    debugMsg("Found more RBSP Data:\n ");
    debugMsg("Decoder Status: Cache:%llx, cacheSize:0x%02x\n", static_cast<unsigned long long>(r.getCache()),
             r.getCacheSize());
    if (dbg(DbgBufferContents)) {
      unsigned char const* start = r.ptrBegin() - r.getOffset();
      for (unsigned long long i = r.getOffset(); i < r.nOccupied(); ++i) debugMsg("0x%02x ", start[i]);
      debugMsg("\n");
    }
  }
  return true;
}

void AvcEs::dumpRbspDecoder() const {
  // ptrBegin moves on as the decoder reads, so the offset is subtracted to start the dump at the
  // first byte. The decoder's own position does not change.
  unsigned char const* start = rbspDecoder.ptrBegin() - rbspDecoder.getOffset();
  unsigned long long n = rbspDecoder.nOccupied();
  for (unsigned long long i = 0; i < n; ++i) {
    if (i == 0)
      debugMsg("%5d: ", 0);
    else if (i % 16 == 0)
      debugMsg("\n%5d: ", static_cast<int>(i));
    debugMsg("0x%02x ", start[i]);
  }
  debugMsg("\n");
}

bool AvcEs::notImplemented(char const* what) const {
  debugMsg("%s not implemented\n", what);
  return false;
}
