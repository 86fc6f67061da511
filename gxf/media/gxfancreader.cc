/*
 * Turns the field chunks of an ancillary track into an index of records, and builds such chunks
 * from packets and VBI lines. Decode walks the buffer once and stores where each payload lies;
 * GetAncPackets and GetVbiLines later seek back to those offsets, so the buffer that was decoded
 * must still be attached when they run. Encode works from borrowed source pointers and the format
 * given at construction, while Decode takes its format as an argument. Both directions move the
 * one cursor of the base reader, so each field or payload starts with a Seek.
 */
#include "gxf/media/gxfancreader.h"

#include <bit>

#include "codecs/avc/avcvanc.h"
#include "foundation/messages.h"

char const GxfAncReader::gClassName[] = "GxfAncReader";

namespace gxfancreader_detail {

// A tag's four ASCII bytes read as one little-endian word.
constexpr uint32_t tag(char const (&s)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

constexpr uint32_t kFinf = tag("finf");
constexpr uint32_t kList = tag("LIST");
constexpr uint32_t kAnc = tag("anc ");
constexpr uint32_t kPos = tag("pos ");
constexpr uint32_t kPyld = tag("pyld");
constexpr uint32_t kVbi = tag("vbi ");
constexpr uint32_t kPad = tag("pad ");
// Pins the byte order at compile time: 'p' (0x70), the first byte in the file, is the lowest byte
// of the word.
static_assert(kPyld == 0x646C7970u);

// "finf", 4, field, "LIST", list size, "anc ".
constexpr unsigned kHeaderSize = 24;
// The header and the closing "pad " with its count.
constexpr unsigned kFixedSize = kHeaderSize + 8;
// DID, SDID and data count words ahead of the user words.
constexpr unsigned kAncWordsBefore = 3;

// Three leading words and the checksum take 8 bytes, and each user word 2: a packet of 5 user
// words needs 18.
unsigned ancPayloadSize(unsigned dataCount) { return 2 * dataCount + 8; }

}  // namespace gxfancreader_detail

using namespace gxfancreader_detail;

GxfAncReader::GxfAncReader() : GxfAncReader(vxVidFmtInvalid) {}

GxfAncReader::GxfAncReader(VxVideoFormat format) : format_(format) {}

GxfAncReader::~GxfAncReader() = default;

unsigned GxfAncReader::GetFieldBufferSize(VxVideoFormat format) {
  return isStdDef(format) ? kSdFieldSize : kHdFieldSize;
}

unsigned short GxfAncReader::MakeAncWord(unsigned char value) {
  // 0x61 has three ones, so bit 8 is set and the word is 0x161; 0x03 has two, so bit 9 is set
  // instead, giving 0x203.
  unsigned odd = std::popcount(static_cast<unsigned>(value)) & 1u;
  return static_cast<unsigned short>(value | odd << 8 | (odd ^ 1u) << 9);
}

void GxfAncReader::Init() {
  Reset();
  DecoderReset();
}

void GxfAncReader::DecoderReset() {
  numRecords_ = 0;
  hasAnc_ = false;
  hasVbi_ = false;
}

// ---- Reading -----------------------------------------------------------------

bool GxfAncReader::readWord(uint32_t* value, unsigned end) {
  unsigned char b[4];
  // The limit is the end of the current field's chunk, not of the buffer, so a damaged field
  // cannot read on into the next one. The 4ull makes the sum 64-bit, so it cannot wrap. On failure
  // the value is left as it was.
  if (GetOffset(nullptr) + 4ull > end || !ReadBlock(b, 4)) return false;
  *value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool GxfAncReader::Decode(VxVideoFormat format) {
  unsigned const total = GetNumBytes();
  unsigned const fields = isProgressive(format) ? 1 : 2;
  unsigned const fieldSize = total / fields;
  // The division drops a remainder, so the product is compared too: 9353 bytes for two fields also
  // gives 4676 each, but 2 * 4676 is 9352 and the buffer is refused.
  if ((fieldSize != kSdFieldSize && fieldSize != kHdFieldSize) || fieldSize * fields != total) {
    errorMsg("%s::%s: unexpected chunk size %d for %s\n", gClassName, "Decode", static_cast<int>(total),
             getName(format));
    return false;
  }
  DecoderReset();
  for (unsigned i = 0; i < fields; ++i)
    if (!decodeField(i, fieldSize, format)) return false;
  return true;
}

bool GxfAncReader::decodeField(unsigned index, unsigned fieldSize, VxVideoFormat format) {
  unsigned const start = index * fieldSize;
  unsigned const end = start + fieldSize;
  // Masked around the Seek alone, so a field that cannot be reached leaves just the debug message
  // below. The mask has to come off before any return.
  MaskErrorMessages(true);
  bool const placed = Seek(start, 0, true);
  MaskErrorMessages(false);
  if (!placed) {
    debugMsg("%s::%s: Seek(%d) failed\n", gClassName, "Decode", static_cast<int>(start));
    return false;
  }
  uint32_t word = 0;
  if (!readWord(&word, end)) return false;
  // A lone pad is a valid empty field: success, with no record added.
  if (word == kPad) return true;
  if (word != kFinf) {
    debugMsg("%s::%s: unexpected field tag value = 0x%08x\n", gClassName, "Decode", word);
    return false;
  }
  uint32_t fieldNumber = 0;
  // The first word, the length of the field number, is read past without a check; the number
  // itself must match the chunk's position, counted from 1.
  if (!readWord(&word, end) || !readWord(&fieldNumber, end)) return false;
  if (fieldNumber != index + 1) {
    debugMsg("%s::%s: unexpected field number value = 0x%08x\n", gClassName, "Decode", fieldNumber);
    return false;
  }
  // Steps over "LIST", the list size and "anc " so that the cursor stands at the first record;
  // their values are not examined.
  for (unsigned k = 0; k < 3; ++k)
    if (!readWord(&word, end)) return false;
  VxFieldId const field = index == 0 ? vxField1 : vxField2;
  // Every record takes at least its head, so the walk ends at the chunk's
  // end or at the record limit.
  for (;;) {
    uint32_t tagValue = 0;
    if (!readWord(&tagValue, end)) return false;
    if (tagValue == kPad) return true;
    if (tagValue != kPos) {
      debugMsg("%s::%s: unexpected packet tag value = 0x%08x\n", gClassName, "Decode", tagValue);
      return false;
    }
    // Tested before the array is written. The count runs on across both fields, so the limit
    // applies to the whole frame.
    if (numRecords_ >= kMaxRecords) {
      debugMsg("%s::%s: more than %d records\n", gClassName, "Decode", static_cast<int>(kMaxRecords));
      return false;
    }
    uint32_t line = 0, channel = 0, space = 0, kind = 0, size = 0;
    if (!readWord(&word, end) || !readWord(&line, end) || !readWord(&channel, end) || !readWord(&space, end) ||
        !readWord(&kind, end) || !readWord(&size, end))
      return false;
    unsigned const payload = GetOffset(nullptr);
    // Compared by subtraction because payload + size could wrap for a huge size. The subtraction
    // cannot go below zero, since readWord kept the cursor within end.
    if (size > end - payload) {
      debugMsg("%s::%s: payload of %u bytes at %u runs past the field's end %u\n", gClassName, "Decode", size,
               payload, end);
      return false;
    }
    Record& r = records_[numRecords_];
    // Any kind other than "pyld" is indexed as a VBI line.
    r.anc = kind == kPyld;
    r.luma = channel == 0;
    r.vanc = space != 0;
    r.field = index + 1;
    // The file stores line - 1. For standard definition the ANC line is then turned from a field
    // line into a frame line, while a VBI record keeps its field line.
    r.line = line + 1;
    if (r.anc && isStdDef(format)) r.line = getFrameLineNumber(format, field, r.line);
    r.payloadOffset = payload;
    r.payloadSize = size;
    ++numRecords_;
    (r.anc ? hasAnc_ : hasVbi_) = true;
    // Moves to the next tag by the stated size, whatever the payload holds; a size of 0 leaves the
    // cursor where it is.
    if (!Seek(payload + size, 0, true)) return false;
  }
}

bool GxfAncReader::wanted(Record const& r, VxFieldId field) const {
  // Records hold field numbers 1 and 2, so this comparison relies on the single-field enumerators
  // having those same values.
  return field == vxFieldBoth || r.field == static_cast<uint32_t>(field);
}

bool GxfAncReader::GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) {
  if (!AncReader::GetAncPackets(receiver, field)) return false;
  for (unsigned i = 0; i < numRecords_; ++i) {
    Record const& r = records_[i];
    if (!r.anc || !wanted(r, field)) continue;
    unsigned char head[2 * kAncWordsBefore];
    if (r.payloadSize < sizeof head || !Seek(r.payloadOffset, 0, true) || !ReadBlock(head, sizeof head))
      return false;
    // Each value is the low byte of a little-endian 16-bit word, hence offsets 0, 2 and 4; the
    // parity bits in the high bytes are dropped and not verified.
    unsigned char const did = head[0], sdid = head[2], count = head[4];
    // The user words must lie inside the record: past it are other bytes.
    if (sizeof head + 2u * count > r.payloadSize) return false;
    // Requested even for a packet without user words, so a null buffer ends the walk in that case
    // too.
    unsigned char* buffer = receiver->AllocateAncBuffer(count);
    if (!buffer) return false;
    for (unsigned k = 0; k < count; ++k) {
      unsigned char w[2];
      if (!ReadBlock(w, 2)) return false;
      buffer[k] = w[0];
    }
    if (!receiver->AddAncPacket(did, sdid, count, r.line, buffer, r.vanc, r.luma)) return false;
  }
  return true;
}

bool GxfAncReader::GetVbiLines(VbiLinesReceiver& receiver, VxFieldId field) {
  for (unsigned i = 0; i < numRecords_; ++i) {
    Record const& r = records_[i];
    if (r.anc || !wanted(r, field)) continue;
    // A shorter payload would lend the line the next record's bytes.
    if (r.payloadSize < kVbiLineSize) return false;
    unsigned char* buffer = receiver.AllocateBuffer();
    if (!buffer || !Seek(r.payloadOffset, 0, true) || !ReadBlock(buffer, kVbiLineSize)) return false;
    if (!receiver.AddLine(buffer, r.line, r.luma)) return false;
  }
  return true;
}

// ---- Writing -----------------------------------------------------------------

void GxfAncReader::Reset() {
  vbiMask_ = 0;
  vbiData_[0] = vbiData_[1] = nullptr;
  ancSource_[0] = ancSource_[1] = nullptr;
  filter_ = nullptr;
}

// Only the pointers are kept, so the line data must stay valid until Encode has run. The same
// holds for the sources and filter of SetAncFrom.
void GxfAncReader::SetVbiFrom(unsigned mask, unsigned char const* field1, unsigned char const* field2) {
  vbiMask_ = mask;
  vbiData_[0] = field1;
  vbiData_[1] = field2;
}

void GxfAncReader::SetAncFrom(AncPacketsSource const* field1, AncPacketsSource const* field2,
                              AncFilter const* filter) {
  ancSource_[0] = field1;
  ancSource_[1] = field2;
  filter_ = filter;
}

// The filter, the room in the chunk and null line data are not considered, so true does not
// promise that Encode will write a record.
bool GxfAncReader::HasAncOrUvbiToEncode() const {
  if (vbiMask_ != 0) return true;
  for (AncPacketsSource const* s : ancSource_)
    if (s && s->GetPacketCount() != 0) return true;
  return false;
}

bool GxfAncReader::writeTag(uint32_t tagValue) { return WriteUint32(tagValue); }

unsigned GxfAncReader::WriteSampleDescription(unsigned line, bool anc, unsigned size) {
  // Seven 32-bit words make the 28 bytes of the head. The channel is written as 0 and the space as
  // 1 for every record, and the first failed write stops the chain.
  bool ok = writeTag(kPos) && WriteUint32(12) && WriteUint32(line - 1) && WriteUint32(0) && WriteUint32(1) &&
            writeTag(anc ? kPyld : kVbi) && WriteUint32(size);
  return ok ? kRecordHeadSize : 0;
}

unsigned GxfAncReader::Encode() {
  unsigned const size = GetFieldBufferSize(format_);
  unsigned const fields = isProgressive(format_) ? 1 : 2;
  for (unsigned f = 1; f <= fields; ++f)
    if (!encodeField(f, size)) return 0;
  return GetNumBytes();
}

bool GxfAncReader::encodeField(unsigned f, unsigned size) {
  // Fields count from 1: field 2 of a standard definition frame starts at byte 4676.
  if (!Seek((f - 1) * size, 0, false)) return false;
  if (!(writeTag(kFinf) && WriteUint32(4) && WriteUint32(f) && writeTag(kList) && WriteUint32(size - 20) &&
        writeTag(kAnc)))
    return false;
  // Counts the closing pad and its count from the start, so the fit tests below keep their 8 bytes
  // free. A standard definition chunk thus has 4644 bytes for records, enough for six lines of 748
  // bytes with their heads.
  unsigned used = kFixedSize;
  unsigned char const* lines = vbiData_[f - 1];
  for (unsigned i = 1; i < 32 && lines; ++i) {
    if (!(vbiMask_ & 1u << i)) continue;
    if (used + kRecordHeadSize + kVbiLineSize <= size) {
      if (!WriteSampleDescription(i, false, kVbiLineSize) || !Write(lines, kVbiLineSize)) return false;
      used += kRecordHeadSize + kVbiLineSize;
    }
    // Advances for a line that did not fit as well, because the data holds 720 bytes for every set
    // mask bit and later lines would otherwise get the wrong bytes.
    lines += kVbiLineSize;
  }
  AncPacketsSource const* source = ancSource_[f - 1];
  unsigned const packets = source ? source->GetPacketCount() : 0;
  for (unsigned i = 0; i < packets; ++i) {
    AncPacketsSource::AncPacketInfo const p = source->GetPacket(i);
    if (filter_ && !filter_->IsAllowed(p.did, p.sdid)) continue;
    unsigned const payload = ancPayloadSize(p.dataCount);
    // Skips this packet alone; a shorter one later in the source may still fit.
    if (used + payload + kRecordHeadSize > size) continue;
    if (p.dataCount != 0 && !p.data) return false;
    unsigned line = p.lineNumber;
    // Mirrors decodeField: sources give frame lines, while standard definition records carry field
    // lines.
    if (isStdDef(format_)) line = getFieldLineNumber(format_, line, nullptr);
    if (!WriteSampleDescription(line, true, payload)) return false;
    unsigned sum = 0;
    auto word = [&](unsigned char v) {
      unsigned short w = MakeAncWord(v);
      sum += w;
      return WriteUint16(w);
    };
    if (!word(p.did) || !word(p.sdid) || !word(p.dataCount)) return false;
    for (unsigned k = 0; k < p.dataCount; ++k)
      if (!word(p.data[k])) return false;
    // The checksum is the low nine bits of the sum of all words, parity bit 8 included, and bit 9
    // is the inverse of bit 8. DID 0x61, SDID 0x01 and count 0 become 0x161, 0x101 and 0x200;
    // their sum 0x462 leaves 0x062, written as 0x262.
    unsigned const check = sum & 0x1FFu;
    if (!WriteUint16(static_cast<unsigned short>(check | ((~check >> 8) & 1u) << 9))) return false;
    used += kRecordHeadSize + payload;
  }
  if (used > size) {
    errorMsg("%s::%s: no room left for pad, %d > %d\n", gClassName, "Encode", static_cast<int>(used),
             static_cast<int>(size));
    return true;
  }
  // The used bytes already include this tag and its count, so an empty standard definition field
  // stores 4676 - 32 = 4644.
  return writeTag(kPad) && WriteUint32(size - used);
}
