// MpegEs: SMPTE 328M editing information in picture user data. A block is
// 00 00 01 B2, the 16-bit header 0x0001 and a list of elements, each a data
// identifier and its body. The payloads of the video index, ancillary data
// and history elements are bit strings cut into 22-bit groups with a 1
// marker bit before each group and one after the last, filled with zero
// bits to the byte: g groups take (23 g + 1 + 7) / 8 bytes and carry
// 22 g / 8 data bytes.
#include <cstring>

#include "codecs/mpeg2/mpeges.h"
#include "foundation/messages.h"

namespace mpeges328_detail {

// A start code prefix needs 23 zero bits ahead of its 1, so with a marker bit on either side of
// each 22 data bits no payload can imitate one.
constexpr unsigned kGroupBits = 22;
// 22 bytes are 176 bits, exactly 8 groups. With their 8 markers they fill 184 bits, or 23 whole
// bytes, so full units follow one another on byte boundaries.
constexpr unsigned kUnitBytes = 22;        // data bytes of 8 groups
constexpr unsigned kUnitGroups = 8;
constexpr unsigned kMaxVideoIndexBytes = 42;
constexpr unsigned kVideoIndexBytes = 18;  // what Write328VidIndex writes per field
constexpr unsigned char kAncDataFlag[3] = {0x00, 0xFF, 0xFF};
// mpegEsDebug: write zero bytes in place of a time-code element.
constexpr unsigned kZeroTimecode = 0x20;

unsigned roundUpToBytes(unsigned long long bits) { return static_cast<unsigned>((bits + 7) / 8); }
// 7 groups take 161 bits, 162 with the closing marker, hence 21 bytes. Even 0 groups count as one
// byte, for the closing marker alone.
unsigned payloadBytes(unsigned long long groups) { return roundUpToBytes(23 * groups + 1); }
// The groups that carry n data bytes.
unsigned groupsFor(unsigned n) { return (8 * n + 21) / 22; }

// n bits (up to 32) of data from bit position at, the first bit first;
// bits past size bytes read as fill.
unsigned bitsAt(unsigned char const* data, unsigned size, unsigned at, unsigned n, unsigned fill) {
  unsigned v = 0;
  for (unsigned i = 0; i < n; ++i) {
    unsigned pos = at + i;
    // The fill lets a caller ask for a whole group when the data ends inside it: with 18 bytes of
    // data the seventh group covers bits 132 to 153, of which 144 to 153 are fill.
    unsigned bit = pos / 8 < size ? (data[pos / 8] >> (7 - pos % 8)) & 1 : fill;
    v = v << 1 | bit;
  }
  return v;
}

// The time-code body: the 4-bit pieces of the 64-bit word in stream order,
// each by its lowest bit; 64 stands for a 1 marker bit.
constexpr unsigned char kTimecodeOrder[19] = {8,  0,  24, 16, 64, 40, 32, 56, 48, 64,
                                              12, 4,  28, 20, 64, 44, 36, 60, 52};

}  // namespace mpeges328_detail

// ---- Blocks and elements ---------------------------------------------------

bool MpegEs::Write328Header() { return WriteStartCode(mpegUserDataStartCode) && WriteBits(16, 1); }

// The block end 255 passes as valid, the list end 0 does not.
bool MpegEs::IsValidDataId(SeiDataId id) { return (id >= 1 && id <= 8) || id == seiIdOneByte || id == seiIdBlockEnd; }

// Walks the start codes behind the picture header and gives up at the first slice. On success the
// cursor lies 6 bytes past offset, on the id byte of the block's first element.
bool MpegEs::FindPixUdSmpteHeader328(MpegStartCodeVal* code, unsigned* offset) {
  MpegStartCodeVal c;
  unsigned at = 0;
  if (!Seek(0, 0, true) || !FindPixUdStartCode(&c, &at)) return false;
  for (;;) {
    if (IsSliceStartCode(c)) return false;
    unsigned header = 0;
    if (ReadBits(16, &header) && header == 1) {
      if (code) *code = c;
      if (offset) *offset = at;
      return true;
    }
    if (!FindStartCode(&c, &at)) return false;
  }
}

// Expects the cursor on an element's id byte, passes over that element and reports the one behind
// it, leaving the cursor on the new element's body. Callers may start at byte 0: a frame that
// opens with a start code has a 0 there, which reads as a list end and so starts the search for
// the first 328M block.
bool MpegEs::FindDataIdSmpte328(SeiDataId* id, unsigned* offset) {
  SeiDataId current;
  if (!GetSeiDataId(&current)) return false;
  if (current == seiIdListEnd) {
    // The 0 may begin the next block's start code.
    unsigned here = GetOffset(nullptr);
    if (!Seek(here - 1, 0, true) || !FindUserDataStartCode(UdSmpte328, nullptr, nullptr)) return false;
  } else if (!SkipSmpte328(current)) {
    return false;
  }
  unsigned at = GetOffset(nullptr);
  SeiDataId next;
  if (!GetSeiDataId(&next)) return false;
  if (offset) *offset = at;
  if (id) *id = next;
  return true;
}

// The element under the cursor is passed over without being compared. A list end comes back as an
// ordinary id, so the walk crosses from one block into the next until the search finds no more.
bool MpegEs::FindDataIdSmpte328(SeiDataId wanted, unsigned* offset) {
  SeiDataId id;
  unsigned at = 0;
  while (FindDataIdSmpte328(&id, &at)) {
    if (id == wanted) {
      if (offset) *offset = at;
      return true;
    }
    // The next call reads an id first, so the cursor has to go back from the body to the id byte.
    if (!Seek(at, 0, true)) return false;
  }
  return false;
}

// Expects the cursor just behind the id byte and moves it past the body. For the two end ids it
// moves to the first element of the next 328M block instead, 4 start code bytes and 2 header bytes
// in.
bool MpegEs::SkipSmpte328(SeiDataId id) {
  switch (id) {
    case seiIdListEnd:
    case seiIdBlockEnd: {
      unsigned at = 0;
      return FindUserDataStartCode(UdSmpte328, &at, nullptr) && Seek(at + 6, 0, true);
    }
    case seiIdStartPosFirst: return SkipBytes(2);
    case seiIdStartPosSecond:
    case seiIdOneByte: return SkipBytes(1);
    case seiIdTimecode1:
    // The 16 four-bit pieces, 3 markers and 5 closing bits make 72 bits.
    case seiIdTimecode2: return SkipBytes(9);
    case seiIdPictureOrder: return ReadPictureOrderSmpte328(nullptr, nullptr);
    // Without a buffer the payload is not decoded, but the cursor still moves by the full size
    // given by the group count; the same holds for ancillary data and history.
    case seiIdVideoIndex: return ReadVidIndexSmpte328(nullptr, 0, nullptr, nullptr, nullptr);
    case seiIdAncData: return ReadAncDataSmpte328(nullptr, 0, nullptr);
    case seiIdHistory: return ReadHistorySmpte328(nullptr, 0, nullptr);
    default: return false;
  }
}

// Differs from SkipSmpte328 at the two end ids: it stops on the next start code, of whatever kind,
// rather than entering the next 328M block.
bool MpegEs::SkipSmpte328Element(SeiDataId id) {
  if (id != seiIdListEnd && id != seiIdBlockEnd) return SkipSmpte328(id);
  MpegStartCodeVal code;
  unsigned at = 0;
  return FindStartCode(&code, &at) && Seek(at, 0, true);
}

// ---- Time codes ------------------------------------------------------------

bool MpegEs::WriteTimecodeSmpte328(VxTcData const* tc, SeiDataId id) {
  if (!tc || !WriteStartCode(mpegUserDataStartCode)) return false;
  // The 12 bytes cover the header (2), the id (1) and the body (9), so the block keeps the 16
  // bytes that GetSmpte328TimecodeSize promises.
  if (mpegEsDebug & mpeges328_detail::kZeroTimecode) return Write(static_cast<unsigned char>(0), 12);
  if (!WriteBits(16, 1) || !WriteBits(8, id)) return false;
  unsigned long long const word = static_cast<unsigned long long>(tc->HighWord()) << 32 | tc->LowWord();
  // The low halves of the word's bytes go first, then the high halves, with a marker after every
  // 16 bits but the last. A low word of 0x12345678 sends 6, 8, 2, 4 and a marker in the first
  // part, and 5, 7, 1, 3 and a marker in the third.
  for (unsigned char piece : mpeges328_detail::kTimecodeOrder) {
    bool ok = piece == 64 ? WriteBits(1, 1) : WriteBits(4, static_cast<unsigned>(word >> piece) & 0xF);
    if (!ok) return false;
  }
  // The closing marker and four zero bits, which bring the body to a byte boundary.
  return WriteBits(5, 0x10);
}

// Undoes the piece order of WriteTimecodeSmpte328, starting behind the id byte. Marker bits are
// read but not checked. With a null tc the body is merely skipped, and on a short read tc stays as
// it was.
bool MpegEs::ReadTimecodePackSmpte328(VxTcData* tc) {
  unsigned long long word = 0;
  unsigned v = 0;
  for (unsigned char piece : mpeges328_detail::kTimecodeOrder) {
    if (!ReadBits(piece == 64 ? 1 : 4, &v)) return false;
    if (piece != 64) word |= static_cast<unsigned long long>(v) << piece;
  }
  if (!ReadBits(5, &v)) return false;
  if (tc) {
    tc->SetLowWord(static_cast<unsigned>(word));
    tc->SetHighWord(static_cast<unsigned>(word >> 32));
  }
  return true;
}

// Starts on an id byte and takes the two time codes in either order. A null argument counts as
// already found, so two nulls succeed without reading. When the second code is missing the result
// is false, although first may already have been filled.
bool MpegEs::ReadTimecodeSmpte328(VxTcData* first, VxTcData* second) {
  bool haveFirst = !first, haveSecond = !second;
  while (!(haveFirst && haveSecond)) {
    SeiDataId id;
    if (!GetSeiDataId(&id)) return false;
    switch (id) {
      case seiIdTimecode1:
        if (!ReadTimecodePackSmpte328(first)) return false;
        haveFirst = true;
        break;
      case seiIdTimecode2:
        if (!ReadTimecodePackSmpte328(second)) return false;
        haveSecond = true;
        break;
      case seiIdListEnd:
      case seiIdStartPosFirst:
      case seiIdStartPosSecond:
      case seiIdOneByte:
        return false;
      default:
        // A block end 255 comes here too, so the search goes on in the next 328M block, whereas a
        // list end 0 stops it.
        if (!SkipSmpte328(id)) return false;
    }
  }
  return true;
}

// ---- Encode start position and picture order -------------------------------

bool MpegEs::WriteEncodeStartPositionSmpte328(unsigned first, unsigned second) {
  // The block takes 11 bytes: 4 start code, 2 header, 3 for the first position and 2 for the
  // second. Larger values lose their upper bits: a first of 0x12345 is stored as 0x2345.
  return Write328Header() && WriteBits(8, seiIdStartPosFirst) && WriteBits(16, first & 0xFFFF) &&
         WriteBits(8, seiIdStartPosSecond) && WriteBits(8, second & 0xFF);
}

// Starts on an id byte and succeeds only at a list end; any other kind of element fails the read.
// A position that is absent leaves its output untouched and is no failure, so callers should
// preset both.
bool MpegEs::ReadEncodeStartPositionSmpte328(unsigned* first, unsigned* second) {
  unsigned a = 0, b = 0;
  if (!first) first = &a;
  if (!second) second = &b;
  for (;;) {
    SeiDataId id;
    if (!GetSeiDataId(&id)) return false;
    if (id == seiIdStartPosFirst) {
      if (!ReadBits(16, first)) return false;
    } else if (id == seiIdStartPosSecond) {
      if (!ReadBits(8, second)) return false;
    } else if (id == seiIdListEnd) {
      // The 0 may be the first byte of the next start code, so it is left unread.
      return Seek(GetOffset(nullptr) - 1, 0, true);
    } else {
      return false;
    }
  }
}

// The first bit tells whether a second byte follows, so the body is one or two bytes long. Without
// the second byte, second is not written.
bool MpegEs::ReadPictureOrderSmpte328(unsigned* first, unsigned* second) {
  unsigned flag = 0, a = 0, unused = 0, b = 0;
  if (!ReadBits(1, &flag) || !ReadBits(7, &a)) return false;
  if (first) *first = a;
  if (!flag) return true;
  if (!ReadBits(1, &unused) || !ReadBits(7, &b)) return false;
  if (second) *second = b;
  return true;
}

// ---- Payloads --------------------------------------------------------------

bool MpegEs::ReadPayloadSmpte328(unsigned groups, unsigned char* data, unsigned max, unsigned* length) {
  // The end follows from the group count alone, so the cursor must be on the payload's first byte
  // here. The 64-bit sum cannot wrap, which keeps the check against the frame size valid for large
  // counts.
  unsigned long long const end =
      static_cast<unsigned long long>(GetOffset(nullptr)) + mpeges328_detail::payloadBytes(groups);
  // Rounding down to whole bytes can still give more than was written: 18 bytes go out as 7
  // groups, and 154 bits read back as 19 bytes.
  unsigned long long const carried = 22ull * groups / 8;
  unsigned const n = carried < max ? static_cast<unsigned>(carried) : max;
  if (length) *length = n;
  // A payload that runs past the frame fails before the cursor moves or data is touched, but
  // length is already set.
  if (end > GetNumBytes()) return false;
  if (data) {
    // Marker bit, then 22 data bits, per group, until n bytes are out.
    unsigned long long produced = 0;   // data bits
    unsigned v = 0, marker = 0;
    memset(data, 0, n);
    while (produced < 8ull * n) {
      if (!ReadBits(1, &marker) || !ReadBits(mpeges328_detail::kGroupBits, &v)) return false;
      // The copy may stop inside a group: 18 bytes need six groups and 12 bits of the seventh.
      for (unsigned i = 0; i < mpeges328_detail::kGroupBits && produced < 8ull * n; ++i, ++produced)
        if ((v >> (mpeges328_detail::kGroupBits - 1 - i)) & 1)
          data[produced / 8] |= static_cast<unsigned char>(0x80u >> (produced % 8));
    }
  }
  // The cursor goes to the next element's id byte however little was copied, so a short or null
  // buffer does not disturb the element walk.
  return Seek(static_cast<unsigned>(end), 0, true);
}

// Writes one piece of a longer payload and adds its groups to the caller's running count. The unit
// must always hold 22 bytes, since a last group may reach past the used ones into the caller's
// filler. Only the last unit gets the closing marker and padding.
bool MpegEs::WritePayloadSmpte328Unit(unsigned char const* unit, unsigned used, bool last, unsigned* groups) {
  unsigned const g = last ? mpeges328_detail::groupsFor(used) : mpeges328_detail::kUnitGroups;
  for (unsigned i = 0; i < g; ++i) {
    unsigned bits = mpeges328_detail::bitsAt(unit, mpeges328_detail::kUnitBytes, i * mpeges328_detail::kGroupBits,
                                             mpeges328_detail::kGroupBits, 1);
    if (!WriteBits(1, 1) || !WriteBits(mpeges328_detail::kGroupBits, bits)) return false;
  }
  *groups += g;
  if (!last) return true;
  // Earlier units are whole bytes, so this unit's groups alone decide the padding: 2 groups are 46
  // bits, the marker makes 47, and 1 zero bit completes 6 bytes.
  unsigned const pad = 7 - (23 * g) % 8;   // zero bits behind the closing marker
  return WriteBits(1, 1) && (pad == 0 || WriteBits(pad, 0));
}

// ---- Video index -----------------------------------------------------------

unsigned MpegEs::GetVideoIndexLineNumber(VxFieldRate rate, VxFieldId field) {
  // Any field other than vxField1 gets the second field's line.
  bool const first = field == vxField1;
  if (rate == vxFldRate50) return first ? 11 : 324;
  if (rate == vxFldRate5994) return first ? 14 : 277;
  errorMsg("bad fldRate %#x\n", static_cast<unsigned>(rate));
  return 0;
}

// Writes a single element without a block header, so the cursor must already be inside a 328M
// block, on a byte boundary where an id is due.
bool MpegEs::WriteVideoIndexSmpte328Fld(VxFieldId field, unsigned line, unsigned char const* data, unsigned length) {
  if (!data || line == 0) return false;
  if (length > mpeges328_detail::kMaxVideoIndexBytes) {
    errorMsg("%s::%s: numOctets %d > %d\n", gClassName, "WriteVideoIndexSmpte328Fld", static_cast<int>(length),
             static_cast<int>(mpeges328_detail::kMaxVideoIndexBytes));
    return false;
  }
  // 18 bytes give 7 groups and a 21-byte payload; with the id, the field and line, and the count,
  // the element takes 25 bytes.
  unsigned const groups = mpeges328_detail::groupsFor(length);
  if (!WriteBits(8, seiIdVideoIndex) || !WriteBits(2, field == vxField1 ? 0 : 1) || !WriteBits(14, line & 0x3FFF) ||
      !WriteBits(8, groups))
    return false;
  for (unsigned i = 0; i < groups; ++i) {
    unsigned bits = mpeges328_detail::bitsAt(data, length, i * mpeges328_detail::kGroupBits,
                                             mpeges328_detail::kGroupBits, 0);
    if (!WriteBits(1, 1) || !WriteBits(mpeges328_detail::kGroupBits, bits)) return false;
  }
  unsigned const pad = 7 - (23 * groups) % 8;
  return WriteBits(1, 1) && (pad == 0 || WriteBits(pad, 0));
}

bool MpegEs::Write328VidIndex(unsigned char octet, VxFieldRate rate, bool oneField) {
  // The index octet leads and the other 17 bytes stay zero. Two fields come to 6 + 2 * 25 = 56
  // bytes, as GetSmpte328VideoIndexSize states; one field takes 31.
  unsigned char data[mpeges328_detail::kVideoIndexBytes] = {};
  data[0] = octet;
  if (!Write328Header()) return false;
  unsigned line = GetVideoIndexLineNumber(rate, vxField1);
  if (!WriteVideoIndexSmpte328Fld(vxField1, line, data, sizeof data)) return false;
  if (oneField) return true;
  line = GetVideoIndexLineNumber(rate, vxField2);
  return WriteVideoIndexSmpte328Fld(vxField2, line, data, sizeof data);
}

bool MpegEs::ReadVidIndexSmpte328(unsigned char* data, unsigned max, VxFieldId* field, unsigned* line,
                                  unsigned* length) {
  unsigned bits = 0, l = 0, groups = 0;
  if (!ReadBits(2, &bits) || !ReadBits(14, &l) || !ReadBits(8, &groups)) return false;
  // Codes other than 0 and 1 are reported as vxFieldBoth.
  if (field) *field = bits == 0 ? vxField1 : bits == 1 ? vxField2 : vxFieldBoth;
  if (line) *line = l;
  return ReadPayloadSmpte328(groups, data, max, length);
}

// The element walks below step from the id byte of the element just read:
// after reading a body they go back onto its id byte.
bool MpegEs::GetVidIndexSmpte328(unsigned char* data, unsigned max, VxFieldId field, unsigned* length) {
  // The search covers the whole frame, and vxFieldBoth accepts the first element found. Elements
  // of the wrong field are also read into data, so its content means something only when the
  // result is true.
  if (!Seek(0, 0, true)) return false;
  unsigned at = 0;
  while (FindDataIdSmpte328(seiIdVideoIndex, &at)) {
    VxFieldId f = vxFieldBoth;
    if (!ReadVidIndexSmpte328(data, max, &f, nullptr, length)) return false;
    if (field == vxFieldBoth || f == field) return true;
    // The read left the cursor on the following element, which the search would pass over
    // untested. With field 1 and field 2 side by side, field 2 would be missed.
    if (!Seek(at, 0, true)) return false;
  }
  return false;
}

bool MpegEs::ReadVidIndexOctetSmpte328(unsigned char* octet, VxFieldId field, unsigned* line) {
  if (!Seek(0, 0, true)) return false;
  unsigned char buf[mpeges328_detail::kMaxVideoIndexBytes];
  unsigned at = 0;
  while (FindDataIdSmpte328(seiIdVideoIndex, &at)) {
    VxFieldId f = vxFieldBoth;
    unsigned l = 0, n = 0;
    if (!ReadVidIndexSmpte328(buf, sizeof buf, &f, &l, &n)) return false;
    // The field must match exactly here, and an element without data bytes is passed over, since
    // buf[0] would not have been set.
    if (f == field && n != 0) {
      if (octet) *octet = buf[0];
      if (line) *line = l;
      return true;
    }
    if (!Seek(at, 0, true)) return false;
  }
  return false;
}

// Rewrites every video index element with enough room, keeping its own field and line. One success
// makes the result true, even if the walk breaks off later.
bool MpegEs::ReplaceVidIndexSmpte328(unsigned length, unsigned char* data) {
  if (!data || !Seek(0, 0, true)) return false;
  bool replaced = false;
  unsigned at = 0;
  while (FindDataIdSmpte328(seiIdVideoIndex, &at)) {
    VxFieldId f = vxFieldBoth;
    unsigned line = 0, stored = 0;
    // No buffer but an unlimited maximum: the call only measures how many bytes the element
    // carries.
    if (!ReadVidIndexSmpte328(nullptr, 0xFFFFFFFFu, &f, &line, &stored)) break;
    // With stored at least length, the new data needs no more groups than the old, so the write
    // cannot run into what follows the element.
    if (stored >= length && Seek(at, 0, true) && WriteVideoIndexSmpte328Fld(f, line, data, length))
      replaced = true;
    if (!Seek(at, 0, true)) break;
  }
  return replaced;
}

// ---- Ancillary data --------------------------------------------------------

bool MpegEs::Write328AncData(unsigned line, unsigned char* packet, unsigned length, unsigned fieldBit,
                             unsigned* written) {
  using mpeges328_detail::kUnitBytes;
  // The caller has written the block header, and the cursor is on a byte boundary. The group count
  // lies 3 bytes on, behind the id and the field and line.
  unsigned const start = GetOffset(nullptr);
  unsigned const countAt = start + 3;
  if (!WriteBits(8, seiIdAncData) || !WriteBits(2, fieldBit & 3) || !WriteBits(14, line & 0x3FFF) ||
      !WriteBits(16, 0))
    return false;
  unsigned groups = 0;
  if (packet && length) {
    // The data flag and the packet, 22 bytes to a unit; short units are
    // filled with 0xFF.
    unsigned long long const total = 3ull + length;
    // A 30-byte packet makes 33 bytes with the flag: one full unit of 8 groups, then 11 bytes in 4
    // groups. The payload is 23 + 12 = 35 bytes.
    unsigned long long done = 0;
    while (done < total) {
      unsigned char unit[kUnitBytes];
      memset(unit, 0xFF, sizeof unit);
      unsigned used = 0;
      for (; used < kUnitBytes && done < total; ++used, ++done)
        unit[used] = done < 3 ? mpeges328_detail::kAncDataFlag[done] : packet[done - 3];
      if (!WritePayloadSmpte328Unit(unit, used, done == total, &groups)) return false;
    }
  }
  unsigned bits = 0;
  unsigned const end = GetOffset(&bits);
  if (bits != 0) errorMsg("%s::%s: failed to align to byte\n", gClassName, "Write328AncData");
  // The group count is known only now; it replaces the zero written earlier, and the cursor
  // returns behind the element.
  if (!Seek(countAt, 0, false) || !WriteBits(16, groups & 0xFFFF) || !Seek(end, 0, true)) return false;
  if (written) *written = end - start;
  return true;
}

// Unlike Write328AncData, this writes the block header itself and takes its data as 10-bit words,
// of which the low 8 bits are kept: 0x161 goes out as 0x61. With hasDataFlag the words already
// begin with the data flag; otherwise 00 FF FF is put ahead of them.
bool MpegEs::WriteAncDataSmpte328(unsigned fieldBits, unsigned line, ImageReader* words, unsigned wordCount, unsigned,
                                  bool hasDataFlag) {
  if (!words) return false;
  if (!Write328Header() || !WriteBits(8, seiIdAncData) || !WriteBits(2, fieldBits & 3) ||
      !WriteBits(14, line & 0x3FFF))
    return false;
  unsigned const countAt = GetOffset(nullptr);
  // This marker opens the first group. Each later one is written as a group fills up, so the
  // marker behind the last group also serves as the closing one.
  if (!WriteBits(16, 0) || !WriteBits(1, 1)) return false;
  unsigned groups = 0, inGroup = 0;
  // Data bits go out one byte at a time; a marker follows every 22.
  auto put = [&](unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (!WriteBits(1, (value >> (n - 1 - i)) & 1)) return false;
      if (++inGroup == mpeges328_detail::kGroupBits) {
        inGroup = 0;
        ++groups;
        if (!WriteBits(1, 1)) return false;
      }
    }
    return true;
  };
  if (!hasDataFlag && !put(0x00FFFF, 24)) return false;
  for (unsigned i = 0; i < wordCount; ++i) {
    unsigned word = 0;
    if (!words->ReadBits(10, &word) || !put(word & 0xFF, 8)) return false;
  }
  // Ones complete a started group, which also makes put count it and add its marker. The flag and
  // 9 words are 96 bits: 4 groups and 8 bits, so 14 ones follow and the count is 5.
  if (inGroup != 0 && !put(0xFFFFFFFFu, mpeges328_detail::kGroupBits - inGroup)) return false;
  unsigned bits = 0;
  GetOffset(&bits);
  if (bits != 0 && !WriteBits(8 - bits, 0)) return false;
  unsigned const end = GetOffset(nullptr);
  return Seek(countAt, 0, false) && WriteBits(16, groups & 0xFFFF) && Seek(end, 0, true);
}

bool MpegEs::ReadAncDataSmpte328(unsigned char* data, unsigned max, unsigned* length) {
  unsigned skip = 0, groups = 0;
  // The first 16 bits are the field and line, which this reader drops.
  return ReadBits(16, &skip) && ReadBits(16, &groups) && ReadPayloadSmpte328(groups, data, max, length);
}

bool MpegEs::ReadHistorySmpte328(unsigned char* data, unsigned max, unsigned* length) {
  unsigned skip = 0, groups = 0;
  return ReadBits(1, &skip) && ReadBits(23, &groups) && ReadPayloadSmpte328(groups, data, max, length);
}

// Reports the next ancillary element behind the one under the cursor. start is the byte after its
// id, and start + size is where the next element begins; the range is not compared with the frame
// size here. The cursor ends on the id byte, so another call moves on to the following element.
bool MpegEs::GetAncSmpte328(unsigned* start, unsigned* size, VxFieldId* field, unsigned* line) {
  unsigned at = 0, bits = 0, l = 0, groups = 0;
  if (!FindDataIdSmpte328(seiIdAncData, &at)) return false;
  if (!ReadBits(2, &bits) || !ReadBits(14, &l) || !ReadBits(16, &groups)) return false;
  if (start) *start = at + 1;
  // The 4 bytes are the field and line and the group count.
  if (size) *size = 4 + mpeges328_detail::payloadBytes(groups);
  if (field) *field = bits == 0 ? vxField1 : vxField2;
  if (line) *line = l;
  return Seek(at, 0, true);
}

bool MpegEs::HasAncDataSmpte328() {
  unsigned bits = 0;
  unsigned const here = GetOffset(&bits);
  bool const found = Seek(0, 0, true) && FindDataIdSmpte328(seiIdAncData, nullptr);
  // Restores the bit position as well, so the test can be made in the middle of reading.
  Seek(here, bits, true);
  return found;
}

// Returns the next data byte of an ancillary payload with the markers removed. State carries over
// between calls: the phase must be 0 at the payload's first byte, and the cursor must not be moved
// until the payload is done.
unsigned char MpegEs::ReadSmpte328AncByte() {
  // Output byte p of a 23-byte unit takes its 8 data bits from stream bytes
  // p and p + 1: data bit j lies at stream bit j + j / 22 + 1 of the unit.
  unsigned const p = ancUnpackPhase;
  unsigned char next = 0;
  // Each unit turns 23 stream bytes into 22, so its first output byte reads one extra. Reads past
  // the end of the frame count as 0.
  if (p == 0 && !Read(&ancUnpackCarry)) ancUnpackCarry = 0;
  if (!Read(&next)) next = 0;
  unsigned const window = static_cast<unsigned>(ancUnpackCarry) << 8 | next;
  unsigned out = 0;
  for (unsigned k = 0; k < 8; ++k) {
    unsigned const j = 8 * p + k;
    // In output byte 2, data bits 16 to 21 sit at window bits 1 to 6, bit 7 is a marker, and data
    // bit 22 follows at bit 8. The largest s is 15, so two bytes always suffice.
    unsigned const s = j + j / mpeges328_detail::kGroupBits + 1 - 8 * p;
    out = out << 1 | ((window >> (15 - s)) & 1);
  }
  ancUnpackCarry = next;
  ancUnpackPhase = static_cast<uint8_t>((p + 1) % mpeges328_detail::kUnitBytes);
  return static_cast<unsigned char>(out);
}

bool MpegEs::GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) {
  if (!AncReader::GetAncPackets(receiver, field)) return false;
  unsigned position = 0;
  unsigned const total = GetNumBytes();
  for (;;) {
    unsigned start = 0, size = 0, line = 0;
    VxFieldId f = vxFieldBoth;
    if (!Seek(position, 0, true)) return false;
    // Finding no further element is the normal end, also for a frame without ancillary data.
    if (!GetAncSmpte328(&start, &size, &f, &line)) return true;
    // Back on the id byte, from which the next search steps over this element.
    position = start - 1;
    if (static_cast<unsigned long long>(start) + size > total) return false;
    if (field != vxFieldBoth && f != field) continue;
    // Turns the payload size into data bytes, 22 for every 23, after taking off the 4 leading
    // bytes (4 * 22 = 88). A payload of 35 bytes gives 33.
    long long remaining = (22ll * size - 88) / 23;
    ancUnpackPhase = 0;
    if (!Seek(start + 4, 0, true)) return false;
    // The smallest packet takes 7 bytes: the flag (3), did, sdid, dc and the checksum.
    while (remaining > 6) {
      unsigned char flag[3];
      for (unsigned char& b : flag) b = ReadSmpte328AncByte();
      // Without a data flag the rest is taken as filler, and the walk goes on with the next
      // element.
      if (memcmp(flag, mpeges328_detail::kAncDataFlag, 3) != 0) break;
      unsigned char const did = ReadSmpte328AncByte();
      unsigned char const sdid = ReadSmpte328AncByte();
      unsigned char const dc = ReadSmpte328AncByte();
      unsigned char* buffer = receiver->AllocateAncBuffer(dc);
      for (unsigned i = 0; i < dc; ++i) {
        unsigned char b = ReadSmpte328AncByte();
        // Bytes are read even when the receiver gave no buffer, so that the next packet is found
        // in the right place.
        if (buffer) buffer[i] = b;
      }
      ReadSmpte328AncByte();   // checksum
      if (buffer && !receiver->AddAncPacket(did, sdid, dc, line, buffer, true, true)) return false;
      remaining -= dc + 7;
    }
  }
}
