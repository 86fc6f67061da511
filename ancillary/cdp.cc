// The CDP builder: the packet kept as wire bytes at fixed places.
#include "ancillary/cdp.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/messages.h"

// Builds, parses, merges, splits and emits caption packets, each held as five sections whose bytes
// are already in wire form, so output is mostly copying. The header's flags decide which optional
// sections are counted and written, so a section filled without its flag never leaves the object.
// The filling methods start from Init, store triples, then set flags, frame rate, count and
// length, and the checksum last because it sums the other bytes. CreateVancPacket stamps the
// sequence counter and hands the packet to a receiver, while WriteAsA53 writes only the triples to
// a stream. Messages depend on this global, and a level above 2 also reports empty packets.
int gCdpDebug = 0;

namespace {

// Indexed directly by status value, so the order must follow the enumeration. The last entry names
// NumCdpErrs itself, which is why StatusToString accepts that value too.
char const* const gCdpStatusToString[] = {
    "CdpOk",
    "CdpErrSanityCheckFr",
    "CdpErrSanityCheckType",
    "CdpErrSplitBadCcCount",
    "CdpErrMergeBadCcCount",
    "CdpErrA53SetBadCcCount",
    "CdpErrVancSetBadCcCount",
    "CdpErrVancMissingFooterId",
    "CdpErrDummySetFailed",
    "CdpErrUnexpectedError",
    "CdpErrBlockReadFailed",
    "CdpErrBadArgs",
    "CdpErrInvalidFieldId",
    "CdpErrUnexpectedCcType",
    "CdpErrNoDataInCdp",
    "CdpErrNoPacketBuffer",
    "CdpErrAddPacketFailed",
    "NumCdpErrs",
};

char const kCdp[] = "Cdp";

// Messages of the builder, printed only while gCdpDebug is set.
void cdpLog(MsgType type, char const* format, ...) VX_PRINTF(2, 3);
void cdpLog(MsgType type, char const* format, ...) {
  if (!gCdpDebug) return;
  va_list args;
  va_start(args, format);
  messageVar(type, format, args);
  va_end(args);
}

// Only these two rates have a code here. Any other rate yields 0, which SanityCheckCcTypes later
// refuses.
unsigned char frameRateCode(VxFrameRate r) {
  return r == vxFrmRate5994 ? 7 : r == vxFrmRate2997 ? 4 : 0;
}

const unsigned kTimeCodeSize = 5;
const unsigned kHeaderSize = 7;
const unsigned kFooterSize = 4;
// The largest packet: every section present and full.
const unsigned kMaxWireSize = kHeaderSize + kTimeCodeSize + 2 + 3 * Cdp::kMaxTriples + 2 +
                              Cdp::kSvcWireSize * Cdp::kMaxServices + kFooterSize;

}  // namespace

char const* Cdp::StatusToString(CdpStatus s) {
  return s <= NumCdpErrs ? gCdpStatusToString[s] : "?";
}

// ---- sections ---------------------------------------------------------------

void Cdp::CdpHeader::Init() {
  // The length byte starts at 0 and is only right after setLength. The low four bits of byte 3 are
  // ones, and setFrameRate keeps them.
  const unsigned char init[7] = {0x96, 0x69, 0x00, 0x0F, 0x01, 0x00, 0x00};
  memcpy(bytes, init, sizeof bytes);
}

void Cdp::TimeCodeSection::Init() {
  const unsigned char init[5] = {0x71, 0xC0, 0x80, 0x00, 0x00};
  memcpy(bytes, init, sizeof bytes);
}

// Leaves a count of 0, with the top three bits of the count byte set. Every place gets 0xF8, which
// is type 0 with the valid bit clear, so a place nobody fills is skipped by the checks that ask
// for valid triples.
void Cdp::CcDataSection::Init(unsigned char fill) {
  id = 0x72;
  countByte = 0xE0;
  for (CcData& d : data) {
    d.bytes[0] = 0xF8;
    d.bytes[1] = d.bytes[2] = fill;
  }
}

// Places past the count never reach the output.
void Cdp::CcSvcInfoSection::Init() {
  id = 0x73;
  info = 0x80;
  for (CcSvcInfo& e : entries) memset(e.bytes, 0, sizeof e.bytes);
}

void Cdp::CdpFooter::Init() {
  const unsigned char init[4] = {0x74, 0x00, 0x00, 0x00};
  memcpy(bytes, init, sizeof bytes);
}

// ---- packet -----------------------------------------------------------------

Cdp::Cdp(const Cdp* a, const Cdp* b) {
  // The 0xFF fill marks the triples of a packet built from nothing as holding no caption data, the
  // value usable() refuses. When a source is given, Set starts over with its own Init, so this
  // fill does not survive.
  Init();
  ccData_.Init(0xFF);
  if (a) {
    Set(a);
    if (b) MergeField2FromCdp(b);
  } else if (b) {
    Set(b);
  }
}

void Cdp::Init() {
  header_.Init();
  timeCode_.Init();
  ccData_.Init(0x00);
  svcInfo_.Init();
  footer_.Init();
}

// The flags share byte 4 of the header, so the other bits must be kept when one is changed.
void Cdp::setFlag(unsigned char f, bool on) {
  header_.bytes[4] = static_cast<unsigned char>(on ? header_.bytes[4] | f : header_.bytes[4] & ~f);
}

// The code sits in the upper four bits and the lower four are preserved. From the initial 0x0F,
// 59.94 gives 0x7F and 29.97 gives 0x4F.
void Cdp::setFrameRate(VxFrameRate r) {
  header_.bytes[3] = static_cast<unsigned char>(frameRateCode(r) << 4 | (header_.bytes[3] & 0x0F));
}

// Must follow the same flags and counts as Serialize, which relies on this size for its room
// check. For example, 10 triples without time code or service information take 7 + 4 + 2 + 30 = 43
// bytes, and a time code makes it 48.
unsigned Cdp::SizeInBytes() const {
  unsigned n = kHeaderSize + kFooterSize;
  if (header_.has(flagTimeCode)) n += kTimeCodeSize;
  if (header_.has(flagCcData)) n += 2 + 3 * ccData_.count();
  if (header_.has(flagSvcInfo)) n += 2 + kSvcWireSize * svcInfo_.count();
  return n;
}

// Writes the flagged sections in the fixed order header, time code, captions, services, footer. A
// null or too small buffer gives 0 with nothing written, so a partial packet is never produced.
unsigned Cdp::Serialize(unsigned char* out, unsigned room) const {
  unsigned size = SizeInBytes();
  if (!out || room < size) return 0;
  unsigned char* p = out;
  memcpy(p, header_.bytes, kHeaderSize);
  p += kHeaderSize;
  if (header_.has(flagTimeCode)) {
    memcpy(p, timeCode_.bytes, kTimeCodeSize);
    p += kTimeCodeSize;
  }
  if (header_.has(flagCcData)) {
    *p++ = ccData_.id;
    *p++ = ccData_.countByte;
    for (unsigned i = 0; i < ccData_.count(); ++i, p += 3) memcpy(p, ccData_.data[i].bytes, 3);
  }
  if (header_.has(flagSvcInfo)) {
    *p++ = svcInfo_.id;
    *p++ = svcInfo_.info;
    for (unsigned i = 0; i < svcInfo_.count(); ++i, p += kSvcWireSize)
      memcpy(p, svcInfo_.entries[i].bytes, kSvcWireSize);
  }
  memcpy(p, footer_.bytes, kFooterSize);
  return size;
}

// Serialises the packet as it stands and sums everything but the last byte, the checksum's own
// place. The result brings the whole packet to 0 modulo 256: a sum of 0x1234 leaves 0x34, and 256
// - 0x34 is 0xCC. A remainder of 0 gives 256, which the cast turns into 0. Any byte changed
// afterwards makes the stored value stale.
unsigned char Cdp::CalcChecksum() const {
  unsigned char wire[kMaxWireSize];
  unsigned n = Serialize(wire, sizeof wire);
  unsigned sum = 0;
  for (unsigned i = 0; i + 1 < n; ++i) sum += wire[i];
  return static_cast<unsigned char>(256 - (sum & 0xFF));
}

// The upper five bits of the first byte are kept, the valid bit goes to bit 2 and the type to bits
// 0 and 1. A valid triple of type 1 over the initial 0xF8 becomes 0xFD. The count is not touched,
// so the caller must set it for the triple to be written.
bool Cdp::SetTriple(unsigned index, unsigned data1, unsigned data2, unsigned type, unsigned valid) {
  if (index >= kMaxTriples) return false;
  CcDataSection::CcData& d = ccData_.data[index];
  d.bytes[0] = static_cast<unsigned char>((d.bytes[0] & 0xF8) | (valid & 1) << 2 | (type & 3));
  d.bytes[1] = static_cast<unsigned char>(data1);
  d.bytes[2] = static_cast<unsigned char>(data2);
  return true;
}

// The counter is held twice, high byte first, in header and footer. Both copies must agree, so
// change them only through here, and before the checksum is computed.
void Cdp::SetSequenceCounter(unsigned short sequence) {
  header_.bytes[5] = footer_.bytes[1] = static_cast<unsigned char>(sequence >> 8);
  header_.bytes[6] = footer_.bytes[2] = static_cast<unsigned char>(sequence);
}

// ---- filling ----------------------------------------------------------------

Cdp::CdpStatus Cdp::SetDummyData(unsigned ccCount, VxFrameRate frameRate, VxFieldId fieldId) {
  // 20 triples are for both fields and 10 for a single one. Field identifiers above vxField2 may
  // come with either count.
  bool ok = (ccCount == 20 && fieldId == vxFieldBoth) ||
            (ccCount == 10 && (fieldId == vxField1 || fieldId == vxField2)) ||
            ((ccCount == 10 || ccCount == 20) && fieldId > vxField2);
  if (!ok) {
    cdpLog(MsgError, "%s::%s: Bad args?! ct= %d, fr= %d, id= %d\n", kCdp, "SetDummyData", ccCount,
           frameRate, fieldId);
    return CdpErrBadArgs;
  }
  // Clears the whole packet, including time code and services, so a caller that wants to keep
  // those has to set them afterwards. The checksum is left to the caller.
  Init();
  ccData_.setCount(ccCount);
  markCaptions();
  setFrameRate(frameRate);
  setLength();
  // Lays out the types with the valid bit clear. For both fields they run 0, 1, 3, 2, 2 and so on.
  // For field 1 they run 0, 3, 2, 2, and for field 2 they run 1, 3, 2, 2.
  for (unsigned i = 0; i < ccCount; ++i) {
    unsigned type = 2;
    if (i == 0) type = fieldId == vxField2 ? 1 : 0;
    else if (i == 1) type = fieldId == vxFieldBoth ? 1 : 3;
    else if (i == 2) type = fieldId == vxFieldBoth ? 3 : 2;
    SetTriple(i, 0, 0, type, 0);
  }
  return CdpOk;
}

// Reports on the packet without altering it, so a filling method that returns this answer has
// still left its data in place.
Cdp::CdpStatus Cdp::SanityCheckCcTypes() {
  unsigned code = header_.frameRateCode();
  if (code != 4 && code != 7) {
    cdpLog(MsgError, "%s::%s: Invalid cdp_frame_rate '%d' (SMPTE 334-2-2007 Table 3)\n", kCdp,
           "SanityCheckCcTypes", code);
    return CdpErrSanityCheckFr;
  }
  CdpStatus status = CdpOk;
  unsigned count = ccData_.count();
  for (unsigned i = 0; i < count; ++i) {
    const CcDataSection::CcData& d = ccData_.data[i];
    // Triples that are not valid carry no meaning and may have any type, which lets padding pass.
    if (!d.valid()) continue;
    unsigned t = d.type();
    bool bad = i == 0 ? t > 1 : i == 1 ? (code == 4 ? t > 1 : t < 2) : t < 2;
    if (!bad) continue;
    // The logged word is four bytes, one more than a triple, so it borrows the first byte of the
    // next place. The last place has no neighbour and uses 0.
    unsigned next = i + 1 < kMaxTriples ? ccData_.data[i + 1].bytes[0] : 0;
    unsigned raw = d.bytes[0] | d.bytes[1] << 8 | d.bytes[2] << 16 | next << 24;
    cdpLog(MsgError,
           "%s::%s: Incorrect cc_type '%d' for triple[%d], cc_count= %d, frameRate= %d, data= %02x "
           "%02x (raw=0x%08x)\n",
           kCdp, "SanityCheckCcTypes", t, i, count, code, d.data1(), d.data2(), raw);
    // The loop goes on after a bad triple so that each one is logged.
    status = CdpErrSanityCheckType;
  }
  return status;
}

// The need argument is the offset at which the section would end, not the section's size.
// Resetting the packet here means a truncated input leaves no half-read sections behind.
Cdp::CdpStatus Cdp::vancOverrun(char const* section, unsigned need, unsigned end) {
  cdpLog(MsgError, "%s::%s: %s runs past the end of the packet (%u of %u bytes)\n", kCdp,
         "SetFromVanc", section, need, end);
  Init();
  return CdpErrUnexpectedError;
}

// Every section is checked against the end of the packet before it is read:
// the bytes given (the ANC data count), and within them cdp_length.
Cdp::CdpStatus Cdp::SetFromVanc(const unsigned char* cdp, unsigned length) {
  if (!cdp) {
    cdpLog(MsgError, "%s::%s: buf is null?!\n", kCdp, "SetFromVanc");
    return CdpErrUnexpectedError;
  }
  Init();
  if (length < 2 || cdp[0] != 0x96 || cdp[1] != 0x69) {
    unsigned ident = length >= 2 ? cdp[0] | cdp[1] << 8 : length == 1 ? cdp[0] : 0;
    cdpLog(MsgError, "%s::%s: Source buf doesn't appear to contain a CDP (0x%x)\n", kCdp,
           "SetFromVanc", ident);
    Init();
    return CdpErrUnexpectedError;
  }
  if (length < kHeaderSize) return vancOverrun("header", kHeaderSize, length);
  // From here on cdp_length is the limit, and bytes after it are ignored. It may not exceed the
  // bytes given, and it is checked against the header size as well because it can be smaller than
  // the header even when enough bytes were passed.
  unsigned end = cdp[2];
  if (end > length) return vancOverrun("cdp_length", end, length);
  if (end < kHeaderSize) return vancOverrun("header", kHeaderSize, end);
  memcpy(header_.bytes, cdp, kHeaderSize);
  unsigned pos = kHeaderSize;
  CdpStatus remembered = CdpOk;

  // Whether a flagged section is next. One whose flag is set but which is
  // not there is not kept as present: its flag is cleared, so that it is
  // neither counted nor written.
  auto present = [&](unsigned char flag, unsigned char id) {
    if (header_.has(flag) && pos < end && cdp[pos] == id) return true;
    setFlag(flag, false);
    return false;
  };

  if (present(flagTimeCode, 0x71)) {
    if (pos + kTimeCodeSize > end) return vancOverrun("time code section", pos + kTimeCodeSize, end);
    memcpy(timeCode_.bytes, cdp + pos, kTimeCodeSize);
    pos += kTimeCodeSize;
  }

  if (present(flagCcData, 0x72)) {
    if (pos + 2 > end) return vancOverrun("cc_data section", pos + 2, end);
    // The count is the low five bits, so a section spans at most 2 + 3 * 31 = 95 bytes. The end is
    // checked before the count is judged, because an unsupported count is still used to step over
    // the section.
    unsigned count = cdp[pos + 1] & 0x1F;
    unsigned size = 2 + 3 * count;
    if (pos + size > end) return vancOverrun("cc_data section", pos + size, end);
    if (count == 20 || count == 10) {
      ccData_.setCount(count);
      memcpy(ccData_.data, cdp + pos + 2, 3 * count);
    } else {
      unsigned code = header_.frameRateCode();
      // The expected count serves the message only. Either 10 or 20 is accepted whatever the frame
      // rate.
      int expected = code == 4 ? 20 : code == 7 ? 10 : -1;
      cdpLog(MsgError,
             "%s::%s: Illegal cc_count '%d' (expected '%d'), trying to skip cc_data section...",
             kCdp, "SetFromVanc", count, expected);
      // The section is dropped but parsing continues, so the time code and services survive. The
      // error is remembered and returned once the footer has been found.
      setFlag(flagCcData, false);
      ccData_.setCount(0);
      remembered = CdpErrVancSetBadCcCount;
    }
    pos += size;
  }

  if (present(flagSvcInfo, 0x73)) {
    if (pos + 2 > end) return vancOverrun("ccsvcinfo section", pos + 2, end);
    unsigned count = cdp[pos + 1] & 0x0F;
    unsigned size = 2 + kSvcWireSize * count;
    if (pos + size > end) return vancOverrun("ccsvcinfo section", pos + size, end);
    // Bit 7 comes from Init, and the remaining bits, including the count in the low four, come
    // from the packet.
    svcInfo_.info = static_cast<unsigned char>((svcInfo_.info & 0x80) | (cdp[pos + 1] & 0x7F));
    for (unsigned i = 0; i < count; ++i)
      memcpy(svcInfo_.entries[i].bytes, cdp + pos + 2 + kSvcWireSize * i, kSvcWireSize);
    pos += size;
  }

  if (pos < end && cdp[pos] == 0x74) {
    if (pos + kFooterSize > end) return vancOverrun("footer", pos + kFooterSize, end);
    memcpy(footer_.bytes, cdp + pos, kFooterSize);
    // Computed afresh because a flag cleared during parsing changes the bytes that are summed.
    setChecksum();
    return remembered != CdpOk ? remembered : SanityCheckCcTypes();
  }
  cdpLog(MsgError, "%s::%s: CdpFooterId not where expected!\n", kCdp, "SetFromVanc");
  // Without a footer nothing that was read is kept, even if the earlier sections were complete.
  Init();
  return CdpErrVancMissingFooterId;
}

// Field 1 is the first pair of bytes and field 2 the second, so four bytes must be readable unless
// only field 1 is asked for. A pair with 0xFF in either byte is stored but not marked valid. The
// other triples stay as the invalid padding laid out by SetDummyData.
Cdp::CdpStatus Cdp::SetFromNtscCc(const unsigned char* bytes, VxFieldId fieldId,
                                  VxFrameRate frameRate) {
  if (!bytes) return CdpErrBadArgs;
  unsigned count = fieldId != vxFieldBoth ? 10 : 20;
  CdpStatus status = SetDummyData(count, frameRate, fieldId);
  if (status != CdpOk) return status;
  if (fieldId != vxFieldBoth) {
    const unsigned char* pair = fieldId == vxField1 ? bytes : bytes + 2;
    SetTriple(0, pair[0], pair[1], fieldId == vxField1 ? 0 : 1, pair[0] != 0xFF && pair[1] != 0xFF);
  } else {
    SetTriple(0, bytes[0], bytes[1], 0, bytes[0] != 0xFF && bytes[1] != 0xFF);
    SetTriple(1, bytes[2], bytes[3], 1, bytes[2] != 0xFF && bytes[3] != 0xFF);
  }
  ccData_.setCount(count);
  markCaptions();
  setFrameRate(frameRate);
  setLength();
  setChecksum();
  return SanityCheckCcTypes();
}

// Accepts 2, 10, or 20 and more triples, with anything beyond kMaxTriples left unread. A refused
// count leaves the packet empty.
Cdp::CdpStatus Cdp::SetFromA53(MpegEs* es, unsigned offset, unsigned ccCount,
                               VxFrameRate frameRate) {
  if (!es) return CdpErrBadArgs;
  Init();
  unsigned n = ccCount < kMaxTriples ? ccCount : kMaxTriples;
  unsigned stored = n;
  if (ccCount == 2) {
    if (SetDummyData(20, frameRate, vxFieldBoth) != CdpOk) {
      cdpLog(MsgError, "%s::%s: Aborting data set...\n", kCdp, "SetFromA53");
      return CdpErrDummySetFailed;
    }
    stored = 20;
  } else if (ccCount < 20 && ccCount != 10) {
    cdpLog(MsgError, "%s::%s: Bad ccCount == %d\n", kCdp, "SetFromA53", ccCount);
    return CdpErrA53SetBadCcCount;
  }
  // Reading into a local buffer keeps the stored triples unchanged when the read fails.
  unsigned char triples[3 * kMaxTriples];
  if (!es->ReadBlockAtOffset(offset, triples, 3 * n)) {
    cdpLog(MsgError, "%s::%s: Block read failed?! ccCount == %d\n", kCdp, "SetFromA53", ccCount);
    return CdpErrBlockReadFailed;
  }
  memcpy(ccData_.data, triples, 3 * n);
  markCaptions();
  setFrameRate(frameRate);
  ccData_.setCount(stored);
  setLength();
  setChecksum();
  return SanityCheckCcTypes();
}

// NTSC triples go to places 0 and 1, DTVCC triples to the places after
// them in order; what does not fit into the last place is dropped.
Cdp::CdpStatus Cdp::SetFromA72(AvcEs* es, VxFrameRate frameRate) {
  if (!es) return CdpErrBadArgs;
  Init();
  unsigned next = 2, total = 0;
  const AvcEs::CodedPicture pictures[2] = {AvcEs::CodedPictureFirst, AvcEs::CodedPictureSecond};
  for (AvcEs::CodedPicture pic : pictures) {
    if (!es->HasCea708CcData(pic)) continue;
    const Cea708CcData* cc = es->GetCea708CcData(pic);
    if (!cc) continue;
    unsigned count = cc->getCcCount();
    if (count != 20 && count != 10) {
      cdpLog(MsgError, "%s::%s: Bad ccCount == %d\n", kCdp, "SetFromA72", count);
      return CdpErrA53SetBadCcCount;
    }
    for (unsigned i = 0; i < count; ++i) {
      const Cea708CcData::CcData& e = cc->getCcData(i);
      unsigned place;
      if (e.getType() == Line21Field1) place = 0;
      else if (e.getType() == Line21Field2) place = 1;
      else if (next < kMaxTriples) place = next++;
      else continue;
      SetTriple(place, e.getCcData1(), e.getCcData2(), e.getType(), e.isValid());
    }
    // Two field pictures of 10 triples add up to the 20 of a full frame. The sum is held at
    // kMaxTriples.
    total = total + count < kMaxTriples ? total + count : kMaxTriples;
  }
  markCaptions();
  setFrameRate(frameRate);
  ccData_.id = 0x72;
  ccData_.countByte = static_cast<unsigned char>(0xE0 | total);
  setLength();
  setChecksum();
  return SanityCheckCcTypes();
}

// The caller must supply ten rows, as no count is passed. The rate is always set to 59.94, the one
// that goes with 10 triples.
Cdp::CdpStatus Cdp::SetFromTriples(const unsigned char triples[][3]) {
  if (!triples) return CdpErrBadArgs;
  Init();
  for (unsigned i = 0; i < 10; ++i) memcpy(ccData_.data[i].bytes, triples[i], 3);
  ccData_.setCount(10);
  markCaptions();
  setFrameRate(vxFrmRate5994);
  setLength();
  setChecksum();
  return SanityCheckCcTypes();
}

// ---- merging and splitting --------------------------------------------------

Cdp::CdpStatus Cdp::MergeCdp(const Cdp* other, VxFieldId fieldId) {
  if (!other) return CdpErrBadArgs;
  if (ccData_.count() != 10 || other->ccData_.count() != 10) {
    cdpLog(MsgError, "%s::%s: Unsupported cc_count (existing= %d, new= %d)!\n", kCdp, "MergeCdp",
           ccData_.count(), other->ccData_.count());
    return CdpErrMergeBadCcCount;
  }
  // Copies are needed because the merge overwrites this packet's triples while still reading them,
  // and because other may be this very packet.
  const CcDataSection mine = ccData_, theirs = other->ccData_;
  const CcSvcInfoSection otherSvc = other->svcInfo_;
  // The fieldId names the field that other supplies: for vxField2 this packet comes first,
  // otherwise other does.
  const CcDataSection& first = fieldId == vxField2 ? mine : theirs;
  const CcDataSection& second = fieldId == vxField2 ? theirs : mine;

  ccData_.Init(0x00);
  ccData_.setCount(20);
  ccData_.data[0] = first.data[0];
  ccData_.data[1] = second.data[0];
  // The first triple of each field goes to places 0 and 1. The remaining nine of the first field
  // fill 2 to 10 and those of the second fill 11 to 19, the layout SplitCcData takes apart.
  for (unsigned i = 1; i < 10; ++i) {
    ccData_.data[1 + i] = first.data[i];
    ccData_.data[10 + i] = second.data[i];
  }
  markCaptions();
  // Two 59.94 packets now form one 29.97 packet, so the rate code becomes 4.
  header_.bytes[3] = static_cast<unsigned char>(4 << 4 | (header_.bytes[3] & 0x0F));

  unsigned n = svcInfo_.count();
  // Services are joined by number. This packet's entry wins over a duplicate, new ones are
  // appended, and those beyond kMaxServices are left out.
  for (unsigned j = 0; j < otherSvc.count() && n < kMaxServices; ++j) {
    unsigned number = otherSvc.entries[j].serviceNumber();
    bool known = false;
    for (unsigned i = 0; i < n && !known; ++i) known = svcInfo_.entries[i].serviceNumber() == number;
    if (!known) svcInfo_.entries[n++] = otherSvc.entries[j];
  }
  svcInfo_.info = static_cast<unsigned char>((svcInfo_.info & 0xF0) | (otherSvc.info & 0x70) | n);
  // The header repeats the start, change and complete bits of the service section, so both must be
  // updated together. The checksum is not renewed here; CreateVancPacket does that before output.
  setFlag(flagSvcStart, svcInfo_.info & 0x40);
  setFlag(flagSvcChange, svcInfo_.info & 0x20);
  setFlag(flagSvcComplete, svcInfo_.info & 0x10);
  if (n != 0) setFlag(flagSvcInfo, true);
  setLength();
  return CdpOk;
}

Cdp::CdpStatus Cdp::SplitCcData(const CcDataSection* section, VxFieldId fieldId) {
  if (!section || section->count() != 20) {
    cdpLog(MsgError, "%s::%s: Can't split short/missing cc_data (ptr= %p, count= %d)\n", kCdp,
           "SplitCcData", static_cast<const void*>(section), section ? section->count() : 0);
    return CdpErrSplitBadCcCount;
  }
  if (fieldId != vxField1 && fieldId != vxField2) {
    cdpLog(MsgError, "%s::%s: Invalid field ID specified id= %d\n", kCdp, "SplitCcData", fieldId);
    return CdpErrInvalidFieldId;
  }
  // The section may be this packet's own, and the loop below would otherwise overwrite triples it
  // has yet to read.
  const CcDataSection src = *section;
  CdpStatus status = CdpOk;
  unsigned first = fieldId == vxField1 ? 0 : 1;
  if (src.data[first].type() != first) {
    cdpLog(MsgWarning, "%s::%s: Field ID '%d' does not match CC type '%d'\n", kCdp, "SplitCcData",
           fieldId, src.data[first].type());
    // A type that does not match the field is reported, yet the split still completes, so the
    // caller gets both the data and this status.
    status = CdpErrUnexpectedCcType;
  }
  // The inverse of MergeCdp's layout: field 1 takes place 0 and 2 to 10, field 2 takes place 1 and
  // 11 to 19.
  unsigned rest = fieldId == vxField1 ? 2 : 11;
  ccData_.data[0] = src.data[first];
  for (unsigned i = 1; i < 10; ++i) ccData_.data[i] = src.data[rest + i - 1];
  ccData_.setCount(10);
  markCaptions();
  setFrameRate(vxFrmRate5994);
  setLength();
  return status;
}

Cdp::CdpStatus Cdp::Set(const Cdp* src) {
  if (!src) return CdpErrBadArgs;
  return Set(src, vxFieldBoth);
}

Cdp::CdpStatus Cdp::Set(const Cdp* src, VxFieldId fieldId) {
  if (!src) return CdpErrBadArgs;
  const Cdp s = *src;   // src may be this packet
  Init();
  header_ = s.header_;
  timeCode_ = s.timeCode_;
  if (fieldId != vxFieldBoth) {
    // Bit 7 of this byte tells the fields apart in a split packet: cleared for field 1, set
    // otherwise.
    unsigned char& b = timeCode_.bytes[3];
    b = static_cast<unsigned char>(fieldId != vxField1 ? b | 0x80 : b & 0x7F);
  }
  CdpStatus status = CdpOk;
  if (fieldId == vxFieldBoth) {
    ccData_ = s.ccData_;
  } else if (s.ccData_.count() != 10) {
    status = SplitCcData(&s.ccData_, fieldId);
  } else if ((fieldId == vxField1 && HasCc1()) || (fieldId == vxField2 && HasCc2())) {
    ccData_ = s.ccData_;
  } else {
    status = SetDummyData(10, vxFrmRate5994, fieldId);
  }
  // The second field's packet goes without service information, so the two halves of a frame do
  // not both carry it.
  if (fieldId == vxField2) setFlag(flagSvcInfo, false);
  else svcInfo_ = s.svcInfo_;
  footer_ = s.footer_;
  setLength();
  setChecksum();
  return status;
}

// Only a single field can be split off. vxFieldBoth is refused here, although Set accepts it as a
// full copy.
Cdp::CdpStatus Cdp::Split(const Cdp* src, VxFieldId fieldId) {
  if (fieldId == vxField1 || fieldId == vxField2) return Set(src, fieldId);
  if (gCdpDebug) debugMsg("%s::%s: id= %d\n", kCdp, "Split", fieldId);
  return CdpErrInvalidFieldId;
}

// ---- queries ----------------------------------------------------------------

bool Cdp::HasData() const { return header_.has(flagTimeCode | flagCcData | flagSvcInfo); }

bool Cdp::HasCc1() const { return header_.has(flagCcData) && ccData_.data[0].type() == 0; }

// Field 2 sits in place 0 of a single-field packet and in place 1 of a full frame, so both are
// tried. The valid bit is not considered; HasValidCc2 does that.
bool Cdp::HasCc2() const {
  return header_.has(flagCcData) && (ccData_.data[0].type() == 1 || ccData_.data[1].type() == 1);
}

namespace {
// Stricter than the valid bit alone: a pair with 0xFF in either byte counts as no data, the same
// rule SetFromNtscCc applies.
bool usable(const Cdp::CcDataSection::CcData& d, unsigned type) {
  return d.valid() && d.type() == type && d.data1() != 0xFF && d.data2() != 0xFF;
}
}  // namespace

bool Cdp::HasValidCc1() const { return header_.has(flagCcData) && usable(ccData_.data[0], 0); }

bool Cdp::HasValidCc2() const {
  return header_.has(flagCcData) && (usable(ccData_.data[0], 1) || usable(ccData_.data[1], 1));
}

bool Cdp::HasValidCcForField(VxFieldId fieldId) const {
  switch (fieldId) {
    case vxField1: return HasValidCc1();
    case vxField2: return HasValidCc2();
    case vxFieldBoth: return HasValidCc1() || HasValidCc2();
  }
  return false;
}

// The triple count decides where the field is looked for, and counts other than 10 and 20 give
// false. Either output pointer may be null, and neither output is written unless the answer is
// true.
bool Cdp::GetNtscCc(VxFieldId fieldId, unsigned char* a, unsigned char* b) const {
  if (fieldId != vxField1 && fieldId != vxField2) return false;
  unsigned index;
  if (ccData_.count() == 20) index = fieldId == vxField2 ? 1 : 0;
  else if (ccData_.count() == 10) index = 0;
  else return false;
  const CcDataSection::CcData& d = ccData_.data[index];
  if (!d.valid() || d.type() != (fieldId == vxField2 ? 1u : 0u)) return false;
  if (a) *a = d.data1();
  if (b) *b = d.data2();
  return true;
}

// ---- output -----------------------------------------------------------------

Cdp::CdpStatus Cdp::CreateVancPacket(AncPacketsReceiver* receiver, unsigned short sequence,
                                     bool line12) {
  if (!receiver) return CdpErrBadArgs;
  if (!HasData()) {
    if (gCdpDebug > 2)
      debugMsg("%s::%s: No data present in CDP, not creating packet.", kCdp, "CreateVancPacket");
    return CdpErrNoDataInCdp;
  }
  unsigned size = SizeInBytes();
  // The buffer is requested at the exact size, and nothing between here and Serialize may change
  // flags or counts, or the packet would no longer fit it.
  unsigned char* buffer = receiver->AllocateAncBuffer(size);
  if (!buffer) return CdpErrNoPacketBuffer;
  // The counter, the length and then the checksum: the checksum covers the other two and must come
  // last.
  SetSequenceCounter(sequence);
  // cdp_length is the packet's real size, whatever the packet was read with.
  setLength();
  setChecksum();
  Serialize(buffer, size);
  bool added = receiver->AddAncPacket(0x61, 0x01, static_cast<unsigned char>(size),
                                      line12 ? 12 : 9, buffer, true, true);
  return added ? CdpOk : CdpErrAddPacketFailed;
}

// Writes the start code, a seven-byte head, the triples as stored and a closing marker. The count
// is added to 0xC0, so 20 triples give 0xD4. A failed write returns false at once, with the
// earlier pieces already in the stream.
bool Cdp::WriteAsA53(const Cdp& cdp, MpegEs* es) {
  if (!es) return false;
  unsigned count = cdp.ccData_.count();
  const unsigned char head[] = {'G', 'A', '9', '4', 0x03, static_cast<unsigned char>(0xC0 + count),
                                0xFF};
  const unsigned char marker = 0xFF;
  if (!es->WriteStartCode(mpegUserDataStartCode) || !es->Write(head, sizeof head)) return false;
  for (unsigned i = 0; i < count; ++i)
    if (!es->Write(cdp.ccData_.data[i].bytes, 3)) return false;
  return es->Write(&marker, 1);
}

char Cdp::GetPrintable(unsigned char c) const {
  unsigned char low = c & 0x7F;
  return isprint(low) ? static_cast<char>(low) : '.';
}

void Cdp::PrintCcData(bool skipNulls, uint64_t frame) const {
  static const char kTypeChar[4] = {'1', '2', 'd', 's'};
  debugMsg("[%llu @%llu] cc_count = %d\n", static_cast<unsigned long long>(frame),
           static_cast<unsigned long long>(getSystemTime()), ccData_.count());
  for (unsigned i = 0; i < ccData_.count(); ++i) {
    const CcDataSection::CcData& d = ccData_.data[i];
    if (!d.valid()) continue;
    // 0x80 is a null character with its parity bit, so such a pair is mere filler.
    if (skipNulls && d.data1() == 0x80 && d.data2() == 0x80) continue;
    debugMsg("   cc_data[%d] type= %c: %02x %02x \"%c%c\"\n", i, kTypeChar[d.type()], d.data1(),
             d.data2(), GetPrintable(d.data1()), GetPrintable(d.data2()));
  }
}
