// MpegEs: header fields edited in place. Every edit keeps the frame's
// size: a field is overwritten with a value of the same width and the bits
// around it stay. Each edit finds all the places it writes before it
// writes any, so that a refusal leaves the frame as it was. Field places
// are given as a byte behind a start code's code byte and a bit (0 the
// most significant) within it.
#include "codecs/mpeg2/mpeges.h"

namespace mpegesedit_detail {

// bit_rate_value (18 bits) and bit_rate_extension (12 bits) make a rate
// in units of 400 bit/s.
constexpr unsigned long long kValueUnits = 1ull << 18;
// Both fields together have 18 + 12 = 30 bits, so this is the first value that no longer fits.
constexpr unsigned long long kMaxUnits = 1ull << 30;
// A rate up to this much above a whole megabit snaps down to it.
constexpr long long kSnapMargin = 2999;
// A matrix is 64 coefficients of 8 bits, so a loaded one shifts what follows by whole bytes and
// leaves the bit position unchanged.
constexpr unsigned kMatrixBytes = 64;

}  // namespace mpegesedit_detail

// Here byte is an absolute offset: callers add 4 to a start code's offset to reach its payload.
// The flush comes with each field because a field may end inside a byte and the next call seeks
// elsewhere.
bool MpegEs::WriteField(unsigned byte, unsigned bit, unsigned width, unsigned value) {
  return Seek(byte, bit, false) && WriteBits(width, value) && FlushWrite();
}

bool MpegEs::ReadField(unsigned byte, unsigned bit, unsigned width, unsigned* value) {
  return Seek(byte, bit, true) && ReadBits(width, value);
}

// ---- Bit rate --------------------------------------------------------------

bool MpegEs::FindBitrateFields(unsigned start, unsigned* seqOffset, unsigned* extOffset) {
  MpegStartCodeVal code;
  if (!Seek(start, 0, true) || !FindStartCode(mpegSequenceHeaderCode, seqOffset)) return false;
  // The sequence extension follows the sequence header directly.
  unsigned id = 0;
  *extOffset = kNone;
  unsigned at = 0;
  // Only the very next start code is considered. Without a sequence extension there the result is
  // still true and extOffset stays kNone, which each caller must handle.
  if (FindStartCode(&code, &at) && code == mpegExtensionStartCode && ReadBits(4, &id) && id == mpegSequenceExtId)
    *extOffset = at;
  return true;
}

// The extension supplies the high 12 bits and counts as 0 if absent. 120 Mbit/s is 300000 units,
// stored as extension 1 and value 37856, since 262144 + 37856 = 300000.
bool MpegEs::ReadBitrateUnits(unsigned seqOffset, unsigned extOffset, unsigned long long* units) {
  unsigned value = 0, ext = 0;
  if (!ReadField(seqOffset + 4 + 4, 0, 18, &value)) return false;
  if (extOffset != kNone && !ReadField(extOffset + 4 + 2, 3, 12, &ext)) return false;
  *units = static_cast<unsigned long long>(ext) << 18 | value;
  return true;
}

bool MpegEs::WriteBitrateUnits(unsigned seqOffset, unsigned extOffset, unsigned long long units) {
  using mpegesedit_detail::kMaxUnits;
  using mpegesedit_detail::kValueUnits;
  // Checked before the first write, so a rate that does not fit changes nothing. Without the
  // extension the limit is 262143 units, or 104857200 bit/s.
  if (units >= kMaxUnits || (extOffset == kNone && units >= kValueUnits)) return false;
  if (!WriteField(seqOffset + 4 + 4, 0, 18, static_cast<unsigned>(units & (kValueUnits - 1)))) return false;
  // bit_rate_extension and the marker bit behind it.
  return extOffset == kNone || WriteField(extOffset + 4 + 2, 3, 13, static_cast<unsigned>(units >> 18) << 1 | 1);
}

bool MpegEs::SetBitrate(unsigned bitsPerSecond, unsigned start) {
  unsigned seq = 0, ext = 0;
  // The rate needs both fields: a frame without the extension is refused.
  if (!FindBitrateFields(start, &seq, &ext) || ext == kNone) return false;
  // Rounds down to whole units: 15000399 bit/s gives 37500. The largest unsigned rate is about
  // 10.7 million units, well within 30 bits.
  return WriteBitrateUnits(seq, ext, bitsPerSecond / 400u);
}

// Unlike SetBitrate this accepts a frame without the extension, as long as the new rate fits the
// 18-bit value.
bool MpegEs::OffsetBitrate(int delta, unsigned start) {
  unsigned seq = 0, ext = 0;
  unsigned long long units = 0;
  if (!FindBitrateFields(start, &seq, &ext) || !ReadBitrateUnits(seq, ext, &units)) return false;
  // Signed and 64 bits wide, because a 30-bit unit count times 400 exceeds 32 bits and delta may
  // be negative.
  long long rate = static_cast<long long>(units) * 400 + delta;
  if (rate < 0) return false;
  // The remainder is only meaningful for a rate that is not negative, so this follows the check
  // above. 15002400 becomes 15000000, while 15003000 stays.
  if (rate % 1000000 <= mpegesedit_detail::kSnapMargin) rate -= rate % 1000000;
  return WriteBitrateUnits(seq, ext, static_cast<unsigned long long>(rate) / 400);
}

// Raises the rate to make room for bytes added to each frame, taking the frame rate from the low
// half of the byte that also holds the aspect ratio.
bool MpegEs::AddToBitrate(unsigned bytesPerFrame, unsigned start) {
  if (bytesPerFrame == 0) return true;
  unsigned seq = 0, ext = 0, rateCode = 0;
  unsigned long long units = 0;
  if (!FindBitrateFields(start, &seq, &ext) || !ReadField(seq + 4 + 3, 4, 4, &rateCode) ||
      !ReadBitrateUnits(seq, ext, &units))
    return false;
  unsigned long long const fps = toUintFrameRate(static_cast<MpegFrameRate>(rateCode));
  // Adding 200 rounds to the nearest unit: 24 frames of 72 bytes are 13824 bit/s, or 34.56 units,
  // and add 35.
  units += (fps * bytesPerFrame * 8 + 200) / 400;
  return WriteBitrateUnits(seq, ext, units);
}

// ---- Sequence header and extension -----------------------------------------

bool MpegEs::WriteVbvBufferSize(unsigned size) {
  MpegStartCodeVal code;
  unsigned seq = 0, ext = 0;
  // The search starts at the current position, and the next start code must be the sequence
  // header; both places are known before either is written.
  if (!FindStartCode(&code, &seq) || code != mpegSequenceHeaderCode || !FindSeqExtension(&ext, seq + 4 + 6))
    return false;
  // The size is split, the low 10 bits into the header and the next 8 into the extension: 1194 is
  // stored as 170 and 1. Higher bits are dropped.
  return WriteField(seq + 4 + 6, 3, 10, size & 0x3FF) && WriteField(ext + 4 + 4, 0, 8, (size >> 10) & 0xFF);
}

// A frame without a sequence header has no aspect ratio to change and counts as success. Only the
// upper half of the byte is written, as the lower half is the frame rate code.
bool MpegEs::SetAspectRatioInfo(bool wide) {
  unsigned seq = 0;
  if (!Seek(0, 0, true)) return false;
  if (!FindStartCode(mpegSequenceHeaderCode, &seq)) return true;
  return WriteField(seq + 4 + 3, 0, 4, wide ? mpegAspect16_9 : mpegAspect4_3);
}

// Clears low_delay, the top bit of the byte, and writes the other seven bits back as read.
bool MpegEs::SetNormalLatency() {
  unsigned ext = 0, byte = 0;
  if (!FindSeqExtension(&ext, 0) || !ReadField(ext + 4 + 5, 0, 8, &byte)) return false;
  return WriteField(ext + 4 + 5, 0, 8, byte & 0x7F);
}

// Returns a mask of what it changed: 1 for progressive_sequence, 2 for progressive_frame. A flag
// that was already clear is not reported, so 0 does not tell "nothing to do" from "not found".
unsigned MpegEs::ClearProgressiveFlags() {
  unsigned result = 0, seq = 0, ext = 0, flag = 0;
  if (!Seek(0, 0, true)) return 0;
  if (FindStartCode(mpegSequenceHeaderCode, &seq)) {
    if (!FindSeqExtension(&ext, seq + 4 + 8)) return 0;
    if (ReadField(ext + 4 + 1, 4, 1, &flag) && flag == 1 && WriteField(ext + 4 + 1, 4, 1, 0)) result |= 1;
    // Continues behind the extension's six payload bytes, so that the picture is looked for after
    // the sequence headers.
    if (!Seek(ext + 4 + 6, 0, true)) return result;
  } else if (!Seek(0, 0, true)) {
    return result;
  }
  MpegStartCodeVal code;
  unsigned pict = 0, coding = 0, id = 0;
  if (!FindStartCode(mpegPictureStartCode, &pict) || !SkipBytes(4)) return result;
  // The picture coding extension has to be the first start code behind the picture header, or the
  // picture's flag is left alone.
  if (!FindStartCode(&code, &coding) || code != mpegExtensionStartCode || !ReadBits(4, &id) ||
      id != mpegPictureCodingExtId)
    return result;
  if (ReadField(coding + 4 + 4, 0, 1, &flag) && flag == 1 && WriteField(coding + 4 + 4, 0, 1, 0)) result |= 2;
  return result;
}

// ---- Picture and group of pictures -----------------------------------------

bool MpegEs::SetPixAttrib(unsigned start, MpegPixCoding* coding, VxFieldId* firstField, MpegPixStructure* structure,
                          unsigned* temporalReference, bool* progressiveFrame, unsigned* vbvDelay) {
  // A null pointer means "leave this field"; with nothing to set, not even the picture is looked
  // for.
  if (!coding && !firstField && !structure && !temporalReference && !progressiveFrame && !vbvDelay) return true;
  unsigned pict = 0, ext = kNone;
  if (!Seek(start, 0, true) || !FindStartCode(mpegPictureStartCode, &pict)) return false;
  // Temporal reference, coding type and vbv_delay are in the picture header itself, so the
  // extension is demanded only for the other three. This comes before the writes, so a missing
  // extension changes nothing.
  if (firstField || structure || progressiveFrame) {
    MpegStartCodeVal code;
    unsigned id = 0;
    if (!FindStartCode(&code, &ext) || code != mpegExtensionStartCode || !ReadBits(4, &id) ||
        id != mpegPictureCodingExtId)
      return false;
  }
  // Without the search above e has no meaning; it is used only for the three attributes that
  // caused the search.
  unsigned const p = pict + 4, e = ext + 4;
  bool ok = true;
  if (temporalReference) ok = WriteField(p, 0, 10, *temporalReference & 0x3FF);
  if (ok && coding) ok = WriteField(p + 1, 2, 3, *coding & 7);
  if (ok && vbvDelay) ok = WriteField(p + 1, 5, 16, *vbvDelay & 0xFFFF);
  if (ok && structure) ok = WriteField(e + 2, 6, 2, *structure & 3);
  if (ok && firstField) ok = WriteField(e + 3, 0, 1, *firstField == vxField1 ? 1 : 0);
  if (ok && progressiveFrame) ok = WriteField(e + 4, 0, 1, *progressiveFrame ? 1 : 0);
  return ok;
}

bool MpegEs::SetFirstField(unsigned start, VxFieldId firstField) {
  return SetPixAttrib(start, nullptr, &firstField, nullptr, nullptr, nullptr, nullptr);
}

// Works on the next group header from the current position. If tc is null or GetTime fails, the
// stored time code stays and the two flags are still set as asked.
bool MpegEs::SetGopAttrib(VxFrameRate rate, VxTcData const* tc, bool* closedGop, bool* brokenLink) {
  unsigned gop = 0;
  if (!FindGopStartCode(&gop)) return false;
  unsigned const g = gop + 4;
  unsigned h = 0, m = 0, s = 0, f = 0, field = 1;
  bool drop = false;
  if (tc && tc->GetTime(frameRateToFieldRate(rate), &h, &m, &s, &f, &field, &drop)) {
    // Progressive rates count pictures, two per time-code frame.
    unsigned const pictures = frameRateToFrameStruct(rate) == vxFrameStructProgressive ? f * 2 + field - 1 : f;
    // The 25 bits are drop flag, hours, minutes, a marker bit that is always 1, seconds and
    // pictures. 01:02:03:04 without drop gives 0x850C4. At progressive rates frame 12, field 2
    // counts as picture 25.
    unsigned const word = (drop ? 1u : 0u) << 24 | (h & 0x1F) << 19 | (m & 0x3F) << 13 | 1u << 12 | (s & 0x3F) << 6 |
                          (pictures & 0x3F);
    WriteField(g, 0, 25, word);
  }
  if (closedGop) WriteField(g + 3, 1, 1, *closedGop ? 1 : 0);
  if (brokenLink) WriteField(g + 3, 2, 1, *brokenLink ? 1 : 0);
  return true;
}

// ---- Non-intra quantiser matrices ------------------------------------------

bool MpegEs::RemoveNonIntraQMatrixFromSequenceHeader(unsigned start, unsigned* cutBegin, unsigned* cutEnd) {
  using mpegesedit_detail::kMatrixBytes;
  // The frame is not shortened here: the caller gets the range from cutBegin up to, not including,
  // cutEnd, and has to drop those bytes. True with both at 0 means there was no matrix to remove.
  if (!cutBegin || !cutEnd) return false;
  *cutBegin = *cutEnd = 0;
  unsigned seq = 0, loadIntra = 0, loadNonIntra = 0;
  if (!Seek(start, 0, true) || !FindStartCode(mpegSequenceHeaderCode, &seq)) return false;
  unsigned const h = seq + 4;
  if (!ReadField(h + 7, 6, 1, &loadIntra)) return false;
  // The flag is the last bit of its byte, so its matrix starts on the next whole byte. For a
  // header at 0 with an intra matrix, flagAt is 4 + 7 + 64 = 75 and the cut runs from 76 to 140.
  unsigned const flagAt = h + 7 + (loadIntra ? kMatrixBytes : 0);
  if (!ReadField(flagAt, 7, 1, &loadNonIntra)) return false;
  if (!loadNonIntra) return true;
  unsigned long long const end = static_cast<unsigned long long>(flagAt) + 1 + kMatrixBytes;
  // A matrix reaching past the end of the frame is refused before its flag is cleared.
  if (end > GetNumBytes() || !WriteField(flagAt, 7, 1, 0)) return false;
  *cutBegin = flagAt + 1;
  *cutEnd = static_cast<unsigned>(end);
  return true;
}

bool MpegEs::RemoveNonIntraQMatrixFromQuanMatrixExtension(unsigned start, unsigned* cutBegin, unsigned* cutEnd) {
  using mpegesedit_detail::kMatrixBytes;
  if (!cutBegin || !cutEnd) return false;
  *cutBegin = *cutEnd = 0;
  MpegStartCodeVal code;
  unsigned at = 0, id = 0;
  if (!Seek(start, 0, true) || !FindStartCode(mpegPictureStartCode, nullptr)) return false;
  if (!FindStartCode(&code, nullptr) || code != mpegExtensionStartCode || !ReadBits(4, &id) ||
      id != mpegPictureCodingExtId)
    return false;
  // Passes over other extensions behind the picture coding extension; any other start code ends
  // the search with false, so a picture without a quantiser matrix extension fails.
  do {
    if (!FindStartCode(&code, &at) || code != mpegExtensionStartCode || !ReadBits(4, &id)) return false;
  } while (id != mpegQuantMatrixExtId);
  // The four load flags, each followed by its matrix when set.
  unsigned const e = at + 4;
  unsigned li = 0, lni = 0, lci = 0, lcni = 0;
  if (!ReadField(e, 4, 1, &li)) return false;
  // Each flag is one bit further on than the one before, plus 64 bytes if that one's matrix is
  // loaded, so the flags must be read in this order.
  unsigned const b2 = e + (li ? kMatrixBytes : 0);
  if (!ReadField(b2, 5, 1, &lni)) return false;
  unsigned const b3 = b2 + (lni ? kMatrixBytes : 0);
  if (!ReadField(b3, 6, 1, &lci)) return false;
  unsigned const b4 = b3 + (lci ? kMatrixBytes : 0);
  if (!ReadField(b4, 7, 1, &lcni)) return false;
  unsigned long long const end = static_cast<unsigned long long>(b4) + 1 + (lcni ? kMatrixBytes : 0);
  if (end > GetNumBytes()) return false;
  // Both non-intra matrices, luma and chroma, go in all cases. With e = 100, no luma intra matrix
  // and the other three loaded, b2, b3 and b4 are 100, 164 and 228; the cut runs from 165 to 293,
  // two matrices.
  if (lni && lci) {
    // The chroma intra matrix moves forward over the luma non-intra one.
    unsigned char matrix[kMatrixBytes];
    // The matrix starts at the last bit of a byte, so it is read by bits. It is buffered whole
    // because reading and writing share one position.
    if (!Seek(b3, 7, true)) return false;
    for (unsigned char& q : matrix) {
      unsigned v = 0;
      if (!ReadBits(8, &v)) return false;
      q = static_cast<unsigned char>(v);
    }
    // Two bits of value 1 clear the luma non-intra flag and set the chroma intra one, whose matrix
    // must follow at once.
    if (!Seek(b2, 5, false) || !WriteBits(2, 1)) return false;
    for (unsigned char q : matrix)
      if (!WriteBits(8, q)) return false;
    // The final 0 is the chroma non-intra flag; it completes the byte, so the cut can begin on a
    // whole one.
    if (!WriteBits(1, 0) || !FlushWrite()) return false;
    *cutBegin = b2 + 1 + kMatrixBytes;
  } else if (lni) {
    // No chroma intra matrix remains, so the last three flags become 0 in the same byte and
    // everything behind it is cut.
    if (!WriteField(b2, 5, 3, 0)) return false;
    *cutBegin = b2 + 1;
  } else if (lcni) {
    // Only the chroma non-intra matrix is loaded; it is last and starts on a whole byte, so
    // nothing has to move.
    if (!WriteField(b4, 7, 1, 0)) return false;
    *cutBegin = b4 + 1;
  } else {
    return true;
  }
  *cutEnd = static_cast<unsigned>(end);
  return true;
}
