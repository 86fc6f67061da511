// MpegEs: ATSC A/53 captions (cc_data after "GA94") and the active format
// description (after "DTG1") in picture user data, and the printing of a
// CEA-708 caption distribution packet.
//
// A caption user data is 00 00 01 B2, "GA94", user_data_type_code 3, the
// flags byte 0xC0 | cc_count, em_data 0xFF, cc_count entries of an entry
// byte and two data bytes, and the marker 0xFF. Entry bytes: FC/FD a valid
// pair of field 1/2, F8/F9 a field slot without data, FA a filler.
#include <cctype>

#include "codecs/mpeg2/mpeges.h"
#include "foundation/messages.h"

namespace mpegescaptions_detail {

constexpr unsigned char kGa94[4] = {'G', 'A', '9', '4'};
constexpr unsigned kCcDataType = 3;
// The count has only the five low bits of the flags byte, so both writers refuse more entries than
// this.
constexpr unsigned kMaxCcCount = 31;
constexpr unsigned char kField1Entry = 0xFC;
constexpr unsigned char kField2Entry = 0xFD;
constexpr unsigned char kField1Empty = 0xF8;
constexpr unsigned char kField2Empty = 0xF9;
constexpr unsigned char kFiller = 0xFA;

// A pair that carries caption data: neither "none" (FF FF) nor "fill" (FC FC).
bool hasData(unsigned char a, unsigned char b) { return !(a == 0xFF && b == 0xFF) && !(a == 0xFC && b == 0xFC); }
// Separate from hasData because ReplaceAtscClosedCaption must tell a filling field from an absent
// one when neither carries data.
bool isFill(unsigned char a, unsigned char b) { return a == 0xFC && b == 0xFC; }

}  // namespace mpegescaptions_detail

// Whole size in bytes of a caption user data: 4 of start code, 7 of head and 1 marker make 12,
// plus 3 per entry. So 72 stands for 20 entries and 42 for 10. Other rates give 0.
unsigned MpegEs::GetAtscCcSize(VxFrameRate rate) {
  if (rate == vxFrmRate2997) return 72;
  if (rate == vxFrmRate5994) return 42;
  return 0;
}

// Leaves the position right behind the identifier, where GetAtscCcCount expects it. Other kinds of
// user data are passed over, but a UdVexmar one ends the search as not found.
bool MpegEs::SeekToAtscUserData(unsigned offset) {
  if (!Seek(offset, 0, true)) return false;
  UserDataType t = UdNone;
  while (FindUserDataStartCode(&t, nullptr, nullptr)) {
    if (t == UdAtsc) return true;
    if (t == UdVexmar) return false;
  }
  return false;
}

// Fails when a slice comes before any user data. The outputs are filled before the identifier is
// compared, so they can be set although the result is false.
bool MpegEs::FindPixUdAtscId(MpegStartCodeVal* code, unsigned* offset) {
  MpegStartCodeVal c;
  unsigned at = 0, id = 0;
  if (!Seek(0, 0, true) || !FindPixUdStartCode(&c, &at) || IsSliceStartCode(c)) return false;
  if (code) *code = c;
  if (offset) *offset = at;
  // Only the picture's first user data is looked at.
  return ReadBits(32, &id) && id == 0x47413934;
}

// Must be called with the position on the type code; on success it leaves it on the first entry,
// which the callers rely on. 0 stands for a wrong type, a failed read, a clear 0x40 flag and an
// empty list alike. Flags 0xD4, for example, give 20.
unsigned MpegEs::GetAtscCcCount() {
  unsigned type = 0, flags = 0, em = 0;
  if (!ReadBits(8, &type) || type != mpegescaptions_detail::kCcDataType) return 0;
  if (!ReadBits(8, &flags) || !(flags & 0x40)) return 0;
  if (!ReadBits(8, &em)) return 0;
  return flags & 0x1F;
}

// Needs the position behind the identifier, as SeekToAtscUserData leaves it. A field without an
// entry comes back as FF FF, one with only an empty slot as the fill byte twice. With fill 0x80,
// the entries FC 94 2C and F9 00 00 give 94 2C and 80 80. The outputs stay untouched on failure.
bool MpegEs::GetAtscClosedCaption(unsigned char* f1a, unsigned char* f1b, unsigned char* f2a, unsigned char* f2b,
                                  unsigned char fill) {
  unsigned const n = GetAtscCcCount();
  if (n == 0) return false;
  unsigned char pair[2][2] = {{0xFF, 0xFF}, {0xFF, 0xFF}};
  bool set[2] = {false, false};
  for (unsigned i = 0; i < n; ++i) {
    unsigned char e[3];
    if (!ReadBlock(e, 3)) return false;
    unsigned const type = e[0] & 3;
    // Types 2 and 3 are not field pairs, so the first of them ends the scan, and field entries
    // behind it are not seen.
    if (type > 1) break;
    // A valid pair overwrites what an earlier entry set, while an empty slot counts only if its
    // field has nothing yet.
    if (e[0] & 4) {
      pair[type][0] = e[1];
      pair[type][1] = e[2];
      set[type] = true;
    } else if (!set[type]) {
      pair[type][0] = pair[type][1] = fill;
      set[type] = true;
    }
  }
  unsigned char* const out[4] = {f1a, f1b, f2a, f2b};
  for (unsigned i = 0; i < 4; ++i)
    if (out[i]) *out[i] = pair[i / 2][i % 2];
  return true;
}

// Rewrites entries in place from the position behind the identifier, leaving the count and so the
// size alone. The four pointers are only read, but all are required.
bool MpegEs::ReplaceAtscClosedCaption(unsigned char* f1a, unsigned char* f1b, unsigned char* f2a, unsigned char* f2b,
                                      VxFrameRate rate) {
  using mpegescaptions_detail::hasData;
  using mpegescaptions_detail::isFill;
  if (!f1a || !f1b || !f2a || !f2b) return false;
  unsigned const n = GetAtscCcCount();
  if (n == 0) return false;
  // At 50 and 59.94 Hz frames one entry carries whichever field has data.
  bool const high = rate == vxFrmRate50 || rate == vxFrmRate5994;
  unsigned char const field1[3] = {mpegescaptions_detail::kField1Entry, *f1a, *f1b};
  unsigned char const field2[3] = {mpegescaptions_detail::kField2Entry, *f2a, *f2b};
  unsigned char const empty1[3] = {mpegescaptions_detail::kField1Empty, 0, 0};
  unsigned char const empty2[3] = {mpegescaptions_detail::kField2Empty, 0, 0};
  unsigned char const filler[3] = {mpegescaptions_detail::kFiller, 0, 0};
  for (unsigned i = 0; i < n; ++i) {
    unsigned const at = GetOffset(nullptr);
    unsigned char e = 0;
    if (!ReadBlock(&e, 1)) return false;
    unsigned const type = e & 3;
    bool const valid = (e & 4) != 0;
    unsigned char const* entry = filler;
    // The first slot, and at lower rates the second, carries the new pairs. At high rates field 1
    // wins the single slot if it has data, then field 2: FF FF with 94 20 writes FD 94 20. With no
    // data in either, the slot is an empty field 2 only when field 2 is filling and field 1 is
    // not.
    if (i == 0 || (i == 1 && !high)) {
      // A valid entry of type 2 or 3 holds other caption data and is not overwritten; a filler FA
      // has the valid bit clear and may be.
      if (valid && type > 1) return false;
      if (i == 1) entry = hasData(*f2a, *f2b) ? field2 : empty2;
      else if (hasData(*f1a, *f1b)) entry = field1;
      else if (!high) entry = empty1;
      else if (hasData(*f2a, *f2b)) entry = field2;
      else if (!isFill(*f1a, *f1b) && isFill(*f2a, *f2b)) entry = empty2;
      else entry = empty1;
    } else if (type > 1) {
      // Behind the field slots, leftover field entries become fillers so that old captions do not
      // remain; the first entry of another type ends this, and the rest stays.
      return true;
    }
    // Reading the entry byte moved the position on, so it goes back to cover all three bytes; the
    // write then ends on the next entry.
    if (!Seek(at, 0, true) || !Write(entry, 3)) return false;
  }
  return true;
}

// The offset reported is that of the first entry, not of the start code.
bool MpegEs::GetAtscCcPacket(unsigned* offset, unsigned* count) {
  if (!SeekToAtscUserData(0)) return false;
  unsigned const n = GetAtscCcCount();
  if (n == 0) return false;
  if (offset) *offset = GetOffset(nullptr);
  if (count) *count = n;
  return true;
}

// Here the offset is where the search for the user data starts, unlike the one GetAtscCcPacket
// reports. The count must equal the stored one, as the list cannot grow or shrink in place;
// entries must hold 3 * count bytes.
bool MpegEs::ReplaceAtscCc(unsigned count, unsigned char* entries, unsigned offset) {
  if (!entries || !Seek(offset, 0, true) || !FindUserDataStartCode(UdAtsc, nullptr, nullptr)) return false;
  if (GetAtscCcCount() != count) return false;
  return count == 0 || Write(entries, 3 * count);
}

// Adds one valid entry at the current position; the count in the head must already include it.
bool MpegEs::WriteAtscCcEntry(unsigned char const* a, unsigned char const* b, VxFieldId field) {
  if (!a || !b) return false;
  unsigned char entry[3] = {0, *a, *b};
  if (field == vxField1) {
    entry[0] = mpegescaptions_detail::kField1Entry;
  } else if (field == vxField2) {
    entry[0] = mpegescaptions_detail::kField2Entry;
  } else {
    errorMsg("%s: unsupp fld %#x\n", "WriteAtscCcEntry", static_cast<unsigned>(field));
    return false;
  }
  return Write(entry, 3);
}

bool MpegEs::WriteAtscClosedCaption(unsigned char const* f1a, unsigned char const* f1b, unsigned char const* f2a,
                                    unsigned char const* f2b, unsigned fillers) {
  // Everything is checked before the first byte is written.
  if (!f1a != !f1b) {
    errorMsg("%s: missing fld1 val\n", "WriteAtscClosedCaption");
    return false;
  }
  if (!f2a != !f2b) {
    errorMsg("%s: missing fld2 val\n", "WriteAtscClosedCaption");
    return false;
  }
  unsigned const fields = (f1a ? 1u : 0u) + (f2a ? 1u : 0u);
  // Subtracting from the limit avoids the wrap that adding a huge filler count could cause; fields
  // is at most 2. With both fields, 29 fillers pass and 30 are refused.
  if (fillers > mpegescaptions_detail::kMaxCcCount - fields) return false;
  unsigned char const head[] = {'G', 'A', '9', '4', mpegescaptions_detail::kCcDataType,
                                static_cast<unsigned char>(0xC0 | (fields + fillers)), 0xFF};
  unsigned char const filler[3] = {mpegescaptions_detail::kFiller, 0x80, 0x80};
  unsigned char const marker = 0xFF;
  bool ok = WriteStartCode(mpegUserDataStartCode) && Write(head, sizeof head);
  if (ok && f1a) ok = WriteAtscCcEntry(f1a, f1b, vxField1);
  if (ok && f2a) ok = WriteAtscCcEntry(f2a, f2b, vxField2);
  for (unsigned i = 0; ok && i < fillers; ++i) ok = Write(filler, 3);
  return ok && Write(&marker, 1);
}

// Writes three runs of ready-made entries as one list in argument order, without looking into
// them. A run may have a null pointer if its count is 0. On success written gets the full size, 72
// for 20 entries.
bool MpegEs::WriteAtscClosedCaption(unsigned count1, unsigned char const* entries1, unsigned count2,
                                    unsigned char const* entries2, unsigned count3, unsigned char const* entries3,
                                    unsigned* written) {
  struct Run {
    unsigned count;
    unsigned char const* entries;
  } const runs[3] = {{count1, entries1}, {count2, entries2}, {count3, entries3}};
  // Wider than the counts, so that their sum cannot wrap and slip under the limit.
  unsigned long long total = 0;
  for (Run const& r : runs) {
    if (r.count && !r.entries) return false;
    total += r.count;
  }
  if (total > mpegescaptions_detail::kMaxCcCount) return false;
  unsigned const start = GetOffset(nullptr);
  unsigned char const head[] = {'G', 'A', '9', '4', mpegescaptions_detail::kCcDataType,
                                static_cast<unsigned char>(0xC0 | total), 0xFF};
  unsigned char const marker = 0xFF;
  bool ok = WriteStartCode(mpegUserDataStartCode) && Write(head, sizeof head);
  for (Run const& r : runs)
    if (ok && r.count) ok = Write(r.entries, 3 * r.count);
  ok = ok && Write(&marker, 1);
  if (ok && written) *written = GetOffset(nullptr) - start;
  return ok;
}

// The flag byte must be exactly 0x41, which announces a format; only the low four bits of the next
// byte are the format, so 0xF8 gives 8.
bool MpegEs::GetAtscAfdPacket(unsigned char* afd) {
  unsigned flag = 0, value = 0;
  if (!Seek(0, 0, true) || !FindUserDataStartCode(UdAfd, nullptr, nullptr)) return false;
  if (!ReadBits(8, &flag) || flag != 0x41 || !ReadBits(8, &value)) return false;
  if (afd) *afd = static_cast<unsigned char>(value & 0x0F);
  return true;
}

// Works on the caller's buffer alone and does not move the stream. The first three bytes are read
// before the length is known, so the buffer must hold at least these. Any field other than
// vxField1 selects field 2.
bool MpegEs::PrintEia708Cc(unsigned char* cdp, VxFieldId field) {
  if (!cdp || cdp[0] != 0x96 || cdp[1] != 0x69) {
    errorMsg("%s: Incorrect EIA708 CDP identifier\n", "PrintEia708Cc");
    return false;
  }
  // cdp_length bounds every read of the packet.
  unsigned const length = cdp[2];
  // A length of 5 is the least that covers the flags byte; its 0x40 bit says that caption data is
  // present.
  if (length < 5 || !(cdp[4] & 0x40)) return false;
  // The header takes 7 bytes, and the 0x80 flag announces a 5-byte time code section in front of
  // the caption data, hence 12.
  unsigned const at = (cdp[4] & 0x80) ? 12 : 7;
  if (at + 2 > length || cdp[at] != 0x72) {
    errorMsg("%s: Incorrect EIA708 ccdata identifier\n", "PrintEia708Cc");
    return false;
  }
  unsigned const count = cdp[at + 1] & 0x1F;
  unsigned const wanted = field == vxField1 ? 0 : 1;
  // Stops at the packet's length even if the count promises more entries.
  for (unsigned i = 0; i < count && at + 2 + 3 * i + 3 <= length; ++i) {
    unsigned char const* e = cdp + at + 2 + 3 * i;
    if (!(e[0] & 4) || (e[0] & 3) != wanted) continue;
    for (unsigned k = 1; k <= 2; ++k) {
      // The top bit is parity, so 0xC1 prints as A; masking also keeps the value in the range
      // isprint accepts.
      int c = e[k] & 0x7F;
      if (isprint(c)) infoMsg("%c\n", c);
    }
  }
  return true;
}
