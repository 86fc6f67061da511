// MpegEs: the maker's own picture user data. Every record starts with
// 00 00 01 B2, the identifier 00 D0 28 and a kind byte; kinds 1 to 3 hold a
// time code with its zero bytes masked against start codes and, in kinds 1
// and 2, four caption bytes; a kind-1 record may be followed by a raw VBI
// frame, and kind 4 carries a VBI frame behind its 8-byte header.
#include <atomic>
#include <cstring>

#include "codecs/common/vbiframeheader.h"
#include "codecs/mpeg2/mpeges.h"
#include "foundation/messages.h"

// Converts the maker's user data between its stream bytes and the in-memory record, and reads,
// writes and patches such records in place. A writer fills a record through SetTimecode,
// SetClosedCaption or SetVbi and hands it to Write; a reader finds one with FindUserDataStartCode,
// seeks back to its start code and lets GetVexmarUserData check, copy and unmask it. Time codes
// are masked in the stream and plain once read, so the two steps must stay paired. The methods
// share one stream position, so offsets are saved before reading and searches seek again before
// going on.
unsigned char const gVexmarUserDataPrefix[7] = {0x00, 0x00, 0x01, 0xB2, 0x00, 0xD0, 0x28};
unsigned char const gMpegVbiHeader[8] = {0x00, 0x00, 0x01, 0xB2, 0x00, 0xD0, 0x28, vxUdTagVbi};

namespace mpegesmakerrecords_detail {

// Offsets count from the first start code byte: time code at 8 to 15, its mask at 16, captions at
// 17 to 20.
constexpr unsigned kTimecodeAt = 8;
constexpr unsigned kCaptionsAt = 17;
// Keeps the low seven bits zero while making the byte itself nonzero, so it cannot form part of a
// start code prefix.
constexpr unsigned char kCaptionForZero = 0x80;

// Set once the missing reorder argument has been reported.
std::atomic<bool> gMpegEsReorderWarned{false};

// Shifting fixes the order whatever the host's byte order: a low word of 0x04030201 gives 01 02 03
// 04.
void tcToBytes(VxTcData const& tc, unsigned char* out) {
  unsigned const words[2] = {tc.LowWord(), tc.HighWord()};
  for (unsigned i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
}

void bytesToTc(unsigned char const* in, VxTcData& tc) {
  unsigned words[2] = {0, 0};
  for (unsigned i = 0; i < 8; ++i) words[i / 4] |= static_cast<unsigned>(in[i]) << (8 * (i % 4));
  tc.SetLowWord(words[0]);
  tc.SetHighWord(words[1]);
}

}  // namespace mpegesmakerrecords_detail

// ---- The records in memory -------------------------------------------------

MpegVbiUserData::MpegVbiUserData() : header{}, mask(0), cc{0xFF, 0xFF, 0xFF, 0xFF} { tc.Init(); }

// Fills 21 bytes of out and masks nothing, so the record must already be in its stream form.
void MpegVbiUserData::toBytes(unsigned char* out) const {
  memcpy(out, header, 8);
  mpegesmakerrecords_detail::tcToBytes(tc, out + mpegesmakerrecords_detail::kTimecodeAt);
  out[16] = mask;
  memcpy(out + mpegesmakerrecords_detail::kCaptionsAt, cc, 4);
}

void MpegVbiUserData::fromBytes(unsigned char const* in) {
  memcpy(header, in, 8);
  mpegesmakerrecords_detail::bytesToTc(in + mpegesmakerrecords_detail::kTimecodeAt, tc);
  mask = in[16];
  memcpy(cc, in + mpegesmakerrecords_detail::kCaptionsAt, 4);
}

// Expects a pointer to the time code, not to the record's start: eight time code bytes, then the
// mask.
void VexmarVitcUserData::fromBytes(unsigned char const* in) {
  mpegesmakerrecords_detail::bytesToTc(in, vitc);
  mask = in[8];
}

// Returns the time code as it stands, so UnmaskStartCode has to run first on a record taken from
// the stream.
bool VexmarVitcUserData::GetVitc(VxTcData* tc) const {
  if (!tc) return false;
  *tc = vitc;
  return true;
}

void VexmarVitcUserData::UnmaskStartCode() { MpegEs::UnmaskStartCode(&vitc, &mask); }

// ---- Masking and filling records ------------------------------------------

bool MpegEs::MaskStartCode(VxTcData* tc, unsigned char* mask) {
  // Each zero byte becomes 0xFF and sets its bit in the mask: 01 00 12 followed by five zeros
  // gives 01 FF 12 and five FF with mask 0xFA. A genuine 0xFF keeps its bit clear. The mask is
  // rebuilt from 0, so the time code passed in must be unmasked, or the earlier zero positions are
  // lost.
  if (!tc || !mask) return false;
  unsigned char b[8];
  mpegesmakerrecords_detail::tcToBytes(*tc, b);
  *mask = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if (b[i] != 0) continue;
    b[i] = 0xFF;
    *mask |= static_cast<unsigned char>(1u << i);
  }
  mpegesmakerrecords_detail::bytesToTc(b, *tc);
  return true;
}

bool MpegEs::UnmaskStartCode(VxTcData* tc, unsigned char* mask) {
  // Clearing the mask at the end makes a second call harmless, as no bit is left to turn a byte
  // into zero.
  if (!tc || !mask) return false;
  unsigned char b[8];
  mpegesmakerrecords_detail::tcToBytes(*tc, b);
  for (unsigned i = 0; i < 8; ++i)
    if (*mask & (1u << i)) b[i] = 0;
  mpegesmakerrecords_detail::bytesToTc(b, *tc);
  *mask = 0;
  return true;
}

bool MpegEs::IsVexmarGuid(unsigned char const* p) const {
  return p && memcmp(p, gVexmarUserDataPrefix + 4, 3) == 0;
}

bool MpegEs::SetTimecode(MpegVbiUserData* ud, VxTcData const* tc) {
  if (!ud || !tc) return false;
  memcpy(ud->header, gMpegVbiHeader, 8);
  ud->tc = *tc;
  return MaskStartCode(&ud->tc, &ud->mask);
}

// SetTimecode writes the caption kind into the header first, so the kind byte must be changed
// after it.
bool MpegEs::SetTimecodeOnly(MpegVbiUserData* ud, VxTcData const* tc) {
  if (!SetTimecode(ud, tc)) return false;
  ud->header[7] = vxUdTagTimecode;
  return true;
}

// Also resets the kind to vxUdTagVbi, so calling it after SetTimecodeOnly turns the record back
// into a caption record. The time code and mask are left alone.
bool MpegEs::SetClosedCaption(MpegVbiUserData* ud, unsigned char f1b1, unsigned char f1b2, unsigned char f2b1,
                              unsigned char f2b2) {
  if (!ud) return false;
  memcpy(ud->header, gMpegVbiHeader, 8);
  ud->cc[0] = f1b1;
  ud->cc[1] = f1b2;
  ud->cc[2] = f2b1;
  ud->cc[3] = f2b2;
  return true;
}

bool MpegEs::SetVbi(MpegVbiUserData* ud, unsigned char f1b1, unsigned char f1b2, unsigned char f2b1,
                    unsigned char f2b2, VxTcData const* tc) {
  return SetTimecode(ud, tc) && SetClosedCaption(ud, f1b1, f1b2, f2b1, f2b2);
}

// ---- Reading and writing records -------------------------------------------

bool MpegEs::Write(MpegVbiUserData* ud, bool prepareOnly) {
  if (!ud) {
    errorMsg("%s::%s: null arg\n", gClassName, "Write");
    return false;
  }
  // Without this, a mask of 0 followed by captions 00 01 would spell the prefix 00 00 01 inside
  // the record. The caller's record is changed too.
  for (uint8_t& c : ud->cc)
    if (c == 0) c = mpegesmakerrecords_detail::kCaptionForZero;
  if (prepareOnly) return MaskStartCode(&ud->tc, &ud->mask);
  unsigned char bytes[MpegVbiUserData::kSize];
  ud->toBytes(bytes);
  return Write(bytes, MpegVbiUserData::kSize);
}

// Must start at the record's start code. On success ud holds the plain time code and a mask of 0,
// but the captions as stored, with 0x80 still in place of zero.
bool MpegEs::GetVexmarUserData(MpegVbiUserData* ud) {
  unsigned char bytes[MpegVbiUserData::kSize];
  if (!ud || !ReadBlock(bytes, MpegVbiUserData::kSize)) return false;
  if (!IsVexmarGuid(bytes + 4) || (bytes[7] != vxUdTagVbi && bytes[7] != vxUdTagRepeat)) return false;
  ud->fromBytes(bytes);
  return UnmaskStartCode(&ud->tc, &ud->mask);
}

bool MpegEs::GetVexmarClosedCaption(unsigned offset, unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1,
                                    unsigned char* f2b2) {
  unsigned char cc[4];
  if (!ReadBlockAtOffset(offset + mpegesmakerrecords_detail::kCaptionsAt, cc, 4)) return false;
  unsigned char* const out[4] = {f1b1, f1b2, f2b1, f2b2};
  for (unsigned i = 0; i < 4; ++i)
    if (out[i]) *out[i] = cc[i];
  return true;
}

// A null pointer leaves that stored byte unchanged, hence one seek and write per byte: f2b1 alone
// goes to offset + 19. If a write fails, the earlier bytes stay changed.
bool MpegEs::WriteVexmarCaptions(unsigned offset, unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1,
                                 unsigned char* f2b2) {
  unsigned char* const in[4] = {f1b1, f1b2, f2b1, f2b2};
  for (unsigned i = 0; i < 4; ++i) {
    if (!in[i]) continue;
    if (!Seek(offset + mpegesmakerrecords_detail::kCaptionsAt + i, 0, true) || !Write(in[i], 1)) return false;
  }
  return true;
}

// Does not look at the header; the caller must already know that the record at offset carries a
// time code.
bool MpegEs::GetVexmarTimecode(unsigned offset, VxTcData* tc) {
  unsigned char bytes[VexmarVitcUserData::kSize];
  if (!ReadBlockAtOffset(offset + mpegesmakerrecords_detail::kTimecodeAt, bytes, VexmarVitcUserData::kSize)) return false;
  VexmarVitcUserData vitc;
  vitc.fromBytes(bytes);
  vitc.UnmaskStartCode();
  return vitc.GetVitc(tc);
}

bool MpegEs::GetVexmarTimecode(VxTcData* tc, bool* reorder) {
  if (!Seek(0, 0, true)) return false;
  unsigned at = 0;
  VxUdTag tag = vxUdTagNone;
  while (FindUserDataStartCode(UdVexmar, &at, &tag)) {
    if (tag != vxUdTagVbi && tag != vxUdTagTimecode) continue;
    if (reorder) *reorder = false;
    return GetVexmarTimecode(at, tc);
  }
  return false;
}

bool MpegEs::ReplaceTimecodeInVexmarUserData(VxTcData const* tc) {
  if (!tc) return false;
  // Taken before the read below moves the position; the stream must stand at the record's start
  // code.
  unsigned const at = GetOffset(nullptr);
  MpegVbiUserData ud;
  if (!GetVexmarUserData(&ud) || ud.header[7] != vxUdTagVbi) return false;
  ud.tc = *tc;
  MaskStartCode(&ud.tc, &ud.mask);
  unsigned char bytes[MpegVbiUserData::kSize];
  ud.toBytes(bytes);
  // Header, kind and captions are written back as they were read.
  return Seek(at + mpegesmakerrecords_detail::kTimecodeAt, 0, true) && Write(bytes + mpegesmakerrecords_detail::kTimecodeAt, 9);
}

// The frame, if present, directly follows the record, so a start code there means there is none.
// reorder is set to true even when kNone is returned.
unsigned MpegEs::GetVexmarVbiOffsetVer0(unsigned offset, bool* reorder) {
  if (reorder) *reorder = true;
  unsigned char next[4];
  if (!ReadBlockAtOffset(offset + MpegVbiUserData::kSize, next, 4) || IsStartCode(next, 4)) return kNone;
  return offset + MpegVbiUserData::kSize;
}

unsigned MpegEs::GetVexmarVbiOffset(unsigned offset, bool* reorder) {
  if (!reorder) return kNone;
  *reorder = false;
  return offset + GetVexmarUserDataHdrSize();
}

unsigned MpegEs::GetUncompressedVbiOffset(bool* reorder, unsigned start) {
  if (!Seek(start, 0, true)) return kNone;
  bool local = false;
  if (!reorder) {
    // GetVexmarVbiOffset refuses a null reorder, so a local flag takes its place.
    reorder = &local;
    // exchange returns the previous value, so just one caller gets to warn even when several
    // threads arrive together.
    if (!mpegesmakerrecords_detail::gMpegEsReorderWarned.exchange(true))
      warningMsg("%s::%s: no reorder arg\n", gClassName, "GetUncompressedVbiOffset");
  }
  unsigned at = 0;
  VxUdTag tag = vxUdTagNone;
  while (FindUserDataStartCode(UdVexmar, &at, &tag)) {
    if (tag == vxUdTagVbi) {
      unsigned vbi = GetVexmarVbiOffsetVer0(at, reorder);
      if (vbi != kNone) return vbi;
    } else if (tag == vxUdTagVbiFrame) {
      return GetVexmarVbiOffset(at, reorder);
    }
    // The probe for a frame read past the record; going on just behind its start code avoids both
    // missing blocks and finding this one again.
    if (!Seek(at + 4, 0, true)) return kNone;
  }
  return kNone;
}

bool MpegEs::GetVexmarVbiVer0(VbiFrameHeader* hdr, unsigned char* data, unsigned max) {
  if (!hdr) return false;
  // Read ignores this method's result, so a header with no lines is what tells its caller that no
  // frame was there.
  hdr->setLines(0);
  unsigned const at = GetOffset(nullptr);
  unsigned char next[4];
  // These four bytes are only a peek; they belong to the frame header, so the position goes back
  // before it is read.
  if (!ReadBlock(next, 4) || IsStartCode(next, 4) || !Seek(at, 0, true)) return false;
  unsigned char* h = hdr->bytes();
  memset(h, 0, VbiFrameHeader::kMaxHeaderBytes);
  if (!ReadBlock(h, 8)) return false;
  // The first byte decides whether the header has a ninth byte.
  if (h[0] > 8 && !ReadBlock(h + 8, 1)) return false;
  if (!data) return true;
  // Multiplied in 64 bits so that a large line count and size cannot wrap around and slip under
  // max.
  uint64_t size = static_cast<uint64_t>(hdr->getNumLines()) * hdr->getLineSize() * 2;
  if (size > max) {
    errorMsg("%s::%s: numBytes %d > max %d\n", gClassName, "GetVexmarVbiVer0", static_cast<int>(size),
             static_cast<int>(max));
    return false;
  }
  return Seek(at + hdr->getHeaderSize(), 0, true) && ReadBlock(data, static_cast<unsigned>(size));
}

bool MpegEs::Read(MpegVbiUserData* ud, unsigned* offset, VbiFrameHeader* hdr, unsigned char* data, unsigned max) {
  if (!Seek(0, 0, true)) return false;
  unsigned at = 0;
  while (FindUserDataStartCode(UdVexmar, &at, nullptr)) {
    // The search stops behind the identifier, while GetVexmarUserData needs the start code.
    if (Seek(at, 0, true) && GetVexmarUserData(ud)) {
      // A missing or unreadable VBI frame still leaves a readable record.
      GetVexmarVbiVer0(hdr, data, max);
      if (offset) *offset = at;
      return true;
    }
    if (!Seek(at + 4, 0, true)) return false;
  }
  return false;
}

bool MpegEs::GetVbi(unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1, unsigned char* f2b2,
                    VxTcData* tc) {
  MpegVbiUserData ud;
  // Read stops at the first record of either kind it accepts, so a vxUdTagRepeat record there ends
  // the call with false.
  if (!Read(&ud, nullptr, nullptr, nullptr, 0) || ud.header[7] != vxUdTagVbi) return false;
  unsigned char* const out[4] = {f1b1, f1b2, f2b1, f2b2};
  for (unsigned i = 0; i < 4; ++i)
    if (out[i]) *out[i] = ud.cc[i];
  if (tc) *tc = ud.tc;
  return true;
}

// Without data or with length 0 just the 8-byte header is written. The payload goes out unmasked,
// so the caller must keep start codes out of it.
bool MpegEs::WriteVexmarUserData(VxUdTag tag, unsigned length, unsigned char const* data) {
  unsigned char const kind = static_cast<unsigned char>(tag);
  if (!Write(gVexmarUserDataPrefix, sizeof gVexmarUserDataPrefix) || !Write(&kind, 1)) return false;
  return !(length && data) || Write(data, length);
}
