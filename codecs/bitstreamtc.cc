// Time code and captions inside one coded frame in the caller's memory.
#include "codecs/bitstreamtc.h"

#include <cstring>

#include "codecs/mpeg2/mpeges.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "streams/imagereader.h"

namespace bitstreamtc_local {

// DV positions within a DIF sequence of 12000 bytes.
unsigned const kSequenceBytes = 12000;
// Sync blocks are 8 bytes long, so the third after kSubcodeSync0 starts at 83 + 3 * 8 = 107. In
// the second subcode block it is 163 + 3 * 8 = 187.
unsigned const kSubcode1 = 107;          // sync blocks 3, 4, 5
unsigned const kSubcode2 = 187;          // sync blocks 9, 10, 11
// An 80-byte header block and the 3 ID bytes of the subcode block come first: 80 + 3 = 83. The
// next subcode block is 80 bytes further on.
unsigned const kSubcodeSync0 = 83;       // sync block 0, the first of six in a subcode block
unsigned const kSubcodeSync6 = 163;      // sync block 6
unsigned const kSubcodeSyncs = 12;
// The pack of sync block 3, behind the block's three ID bytes: 107 + 3. The binary group pack sits
// likewise in sync block 4, at 107 + 8 + 3 = 118, so readDvTcData reads what writeDvTcData puts
// there.
unsigned const kTitleTimePack = 110;     // sequence 0
unsigned const kBinaryGroupPack = 118;   // sequence 0
unsigned const kVauxCtlEven = 456, kVauxCtlOdd = 251;       // VAUX source control, bytes 3 and 4
// Even and odd sequences keep their VAUX packs in different places. In both, the caption pack
// starts 20 bytes after the source control pack: 453 and 473, 248 and 268.
unsigned const kCaptionEven = 473, kCaptionOdd = 268;       // VAUX closed caption pack
unsigned const kAauxCtlEven = 5603, kAauxCtlOdd = 1763;     // AAUX source control pack
unsigned const kAauxStype = 4326;        // AAUX source pack byte 3, sequence 0
// The sub-lists cut out of a caller's list.
unsigned const kMaxSubEntries = 64;
// Bounds the part of an MPEG frame that is handed over for the time code search.
unsigned const kMpegByteLimit = 5000;
// HDCAM and Rec. 601 frames end in a block of this size, which holds the time code records.
unsigned const kTrailerBytes = 128;

// Returns false so that a bool function can log and leave in one statement; functions with a
// status result call it and return their own code.
bool nullArg(char const* function) {
  errorMsg("%s: null arg\n", function);
  return false;
}

bool readAt(ImageReader& r, unsigned offset, void* dst, unsigned n) { return r.ReadBlockAtOffset(offset, dst, n); }
// The position has to be set before the write, and a failed seek keeps the write from happening at
// some other place.
bool writeAt(ImageReader& r, unsigned offset, void const* src, unsigned n) {
  return r.Seek(offset, 0, true) && r.Write(static_cast<unsigned char const*>(src), n);
}

// The frame size of a DV frame's first channel by its DSF bit; 0 when the
// byte cannot be read.
unsigned dvFrameSize(ImageReader& r, unsigned offset) {
  unsigned char dsf = 0;
  if (!readAt(r, offset + 3, &dsf, 1)) return 0;
  // The two sizes are 12 and 10 sequences of kSequenceBytes.
  return dsf & 0x80 ? 144000 : 120000;
}

// Whether bytes [offset, offset + size) lie in the list.
bool holds(ImageReader& r, unsigned offset, unsigned size) {
  // The sum is taken in 64 bits, so an offset near the top of the unsigned range cannot wrap and
  // pass. Size 0 is refused, which is how callers turn away a frame whose size dvFrameSize could
  // not read.
  return size && static_cast<unsigned long long>(offset) + size <= r.GetNumBytes();
}

void littleEndian(unsigned v, unsigned char* out) {
  // Shifting makes the byte order independent of the machine: 0x01020304 becomes 04 03 02 01.
  for (unsigned i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}
unsigned fromLittleEndian(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
         static_cast<unsigned>(p[3]) << 24;
}

// The 8 bytes of a record: LowWord then HighWord, little-endian.
void recordBytes(VxTcData const& tc, unsigned char* out) {
  littleEndian(tc.LowWord(), out);
  littleEndian(tc.HighWord(), out + 4);
}
void setRecord(VxTcData& tc, unsigned char const* in) {
  tc.SetLowWord(fromLittleEndian(in));
  tc.SetHighWord(fromLittleEndian(in + 4));
}

// The sub-list [offset, offset + length) of a list (shorter when the list
// ends first); its entry count, 0 when it is empty.
unsigned subList(simpleSgl_s const* sgl, unsigned count, unsigned offset, unsigned length, simpleSgl_s* out) {
  unsigned n = 0;
  // A failed extraction and an empty result both give 0, so callers have one test to make. The
  // output array must have room for kMaxSubEntries entries.
  if (!extractSgl(sgl, count, out, kMaxSubEntries, offset, length, &n, true)) return 0;
  return simpleSglNumBytes2(out, n) ? n : 0;
}

unsigned char vauxSrcControlByte3(bool a, bool b) {
  // Both bits are active low: a clears bit 7 and b clears bit 6. Just a gives 0x7C, just b 0xBC,
  // both 0x3C.
  unsigned char v = 0xFC;
  if (a) v &= 0x7F;
  if (b) v &= 0xBF;
  return v;
}

unsigned char vauxSrcControlByte4(bool a, bool b) {
  // Without a the byte is 0xFF and b has no effect. getDvVauxSrcControl takes 0xF8 and 0xF9 as the
  // sign that the control is on, so the values here and there belong together.
  if (!a) return 0xFF;
  return b ? 0xF9 : 0xF8;
}

bool unsupported(char const* function, VxStreamType type) {
  errorMsg("%s: streamType %#x unsupported\n", function, static_cast<unsigned>(type));
  return false;
}

}  // namespace bitstreamtc_local

VxTcData const* TcDataPipe::get(int k) const {
  // Valid arguments are 0 for the slot at index and -1 to -3 for the slots before it; others get
  // null.
  if (k > 0 || k < -3) return nullptr;
  // Adding 4 to k makes it positive before the cast, and the remainder wraps round the ring. With
  // index 1 and k = -3 this is (5 + 1) % 4 = 2, three slots back from 1.
  return &slots[(index + 4 + static_cast<unsigned>(k + 4)) % 4];
}

// ---- Dispatch ------------------------------------------------------------------------

bool readBitstreamTcData(VxStreamType type, simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size,
                         VxTcData* tc, bool bus, AvcEs& avc) {
  switch (type) {
    // The last argument turns off the GOP time code, so here an MPEG frame answers with a time
    // code from its user data or with false.
    case vxStrTypeMpeg: return readMpegTcData(sgl, count, offset, size, tc, bus, true);
    case vxStrTypeDv: return readDvTcData(sgl, count, offset, tc, bus);
    case vxStrType601: return readCcir601TcData(sgl, count, offset, size, tc, bus);
    case vxStrTypeHdcam: return readHdcamTcData(sgl, count, offset, size, tc, bus);
    case vxStrTypeDnxhd: return readDnxhdTcData(sgl, count, offset, size, tc, bus);
    case vxStrTypeAvc: return readAvcTcData(sgl, count, offset, size, tc, bus, avc);
    // These types answer false without a message; a type that is not listed is logged as well.
    case vxStrTypeAac:
    case vxStrTypeAudio:
    case vxStrTypeJpeg2000:
    case vxStrTypeVbi:
    case vxStrTypeProRes:
    case vxStrTypeALaw: return false;
    default: return bitstreamtc_local::unsupported("readBitstreamTcData", type);
  }
}

unsigned writeBitstreamTcData(VxStreamType type, TcDataPipe const& pipe, VxFrameRate rate, bool noReorder,
                              simpleSgl_s* sgl, unsigned count, AvcEs& avc, unsigned offset, unsigned* lastReference) {
  switch (type) {
    // MPEG takes the whole pipe, because its frames may be in coded order and need the time code
    // of an earlier slot. The other formats use the current slot.
    case vxStrTypeMpeg: return writeMpegTcData(pipe, rate, noReorder, sgl, count, offset, lastReference);
    case vxStrTypeDv: return writeDvTcData(pipe.get(0), sgl, count, offset, true);
    case vxStrType601: return writeCcir601TcData(pipe.get(0), sgl, count, true);
    case vxStrTypeHdcam: return writeHdcamTcData(pipe.get(0), sgl, count, true);
    case vxStrTypeDnxhd: return writeDnxhdTcData(pipe.get(0), sgl, count, true);
    case vxStrTypeAvc: return writeAvcTcData(pipe.get(0), sgl, count, offset, avc);
    case vxStrTypeAudio:
    case vxStrTypeVbi:
    case vxStrTypeData: return bitstreamTcNotWritten;
    default: {
      // Static, so that the clamp keeps its state from one call to the next.
      static MsgClamp clamp;
      clamp.error("%s: streamType %#x unsupported\n", "writeBitstreamTcData", static_cast<unsigned>(type));
      return bitstreamTcNotWritten;
    }
  }
}

bool removeBitstreamCcData(VxStreamType type, simpleSgl_s* sgl, unsigned count, unsigned offset) {
  if (type == vxStrTypeMpeg) {
    // A missing list counts as nothing to remove and succeeds here, whereas for DV writeDvCcData
    // answers false to it.
    if (!sgl) return true;
    MpegEs es(sgl, count, true, 0);
    unsigned char none = 0xFF;
    // The captions are not cut out: their four bytes are overwritten with 0xFF, as for DV below,
    // and the frame keeps its layout.
    unsigned char a = none, b = none, c = none, d = none;
    es.ReplaceClosedCaption(&a, &b, &c, &d, offset, vxFrmRateInvalid);
    return true;
  }
  if (type == vxStrTypeDv) return writeDvCcData(sgl, count, offset, 0xFF, 0xFF, 0xFF, 0xFF, true);
  // For the remaining types nothing is changed, and that counts as success.
  return true;
}

// ---- DV ------------------------------------------------------------------------------

bool readDvTcData(simpleSgl_s const* sgl, unsigned count, unsigned offset, VxTcData* tc, bool bus) {
  if (!sgl || !tc) return bitstreamtc_local::nullArg("readDvTcData");
  ImageReader r(sgl, count, bus);
  return readDvTcData(&r, offset, tc);
}

bool readDvTcData(ImageReader* r, unsigned offset, VxTcData* tc) {
  using namespace bitstreamtc_local;
  if (!r || !tc) return false;
  // Each byte of the record has a time code digit in its low half and a user bits digit in its
  // high half, low digit of a pack byte first.
  unsigned char rec[8] = {};
  unsigned char pack[5];
  bool title = readAt(*r, offset + kTitleTimePack, pack, 5) && pack[0] == 0x13;
  if (title) {
    for (unsigned n = 0; n < 4; ++n) {
      // A pack byte of 0x25 gives 5 in the even byte and 2 in the odd one. If the user bits byte
      // is 0xAB, the two end up as 0xB5 and 0xA2.
      rec[2 * n] = pack[1 + n] & 0x0F;
      rec[2 * n + 1] = pack[1 + n] >> 4;
    }
  } else {
    // With no time code pack the digits are set to F, so that user bits found alone can still be
    // delivered.
    for (unsigned char& b : rec) b = 0x0F;
  }
  bool group = readAt(*r, offset + kBinaryGroupPack, pack, 5) && pack[0] == 0x14;
  if (group) {
    for (unsigned n = 0; n < 4; ++n) {
      rec[2 * n] = static_cast<unsigned char>((rec[2 * n] & 0x0F) | (pack[1 + n] & 0x0F) << 4);
      rec[2 * n + 1] = static_cast<unsigned char>((rec[2 * n + 1] & 0x0F) | (pack[1 + n] & 0xF0));
    }
  }
  // The record is stored even when neither pack was found, with 0x0F in its eight bytes; callers
  // have to go by the result.
  setRecord(*tc, rec);
  return title || group;
}

unsigned writeDvTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, unsigned offset, bool bus) {
  using namespace bitstreamtc_local;
  if (!tc || !sgl) {
    nullArg("writeDvTcData");
    return bitstreamTcNotWritten;
  }
  ImageReader r(sgl, count, bus);
  // Covers one channel. Further channels behind it in the list are not written.
  unsigned size = dvFrameSize(r, offset);
  unsigned char apt = 0;
  // The whole frame must lie in the list: nothing is written otherwise.
  if (!holds(r, offset, size) || !readAt(r, offset + 4, &apt, 1)) return bitstreamTcNotWritten;
  // The low three bits of header byte 4 are carried into the first ID byte of sync block 11 below:
  // 0 gives 0x8F, 1 gives 0x9F.
  apt &= 7;
  unsigned char t[4], u[4];
  littleEndian(tc->Timecode(), t);
  littleEndian(tc->Userbits(), u);
  // Builds one 8-byte sync block: two ID bytes, 0xFF in the parity place, the pack code and its
  // four data bytes.
  auto block = [&](unsigned char* out, unsigned char id0, unsigned char id1, unsigned char code,
                   unsigned char const* data) {
    out[0] = id0, out[1] = id1, out[2] = 0xFF, out[3] = code;
    memcpy(out + 4, data, 4);
  };
  bool ok = true;
  for (unsigned s = 0; s * kSequenceBytes < size; ++s) {
    unsigned base = offset + s * kSequenceBytes;
    unsigned char first[24], second[24];
    // The first half of the sequences gets three full sync blocks per subcode block, with the top
    // bit of the first ID byte set. The second half has that bit clear and gets one, so its other
    // sync blocks keep their IDs.
    if (s * kSequenceBytes < size / 2) {
      block(first, 0xFF, 0xF3, 0x13, t);
      block(first + 8, 0xFF, 0xF4, 0x14, u);
      block(first + 16, 0xFF, 0xF5, 0x13, t);
      block(second, 0xFF, 0xF9, 0x13, t);
      block(second + 8, 0xFF, 0xFA, 0x14, u);
      block(second + 16, static_cast<unsigned char>(0x8F | apt << 4), 0xFB, 0x13, t);
      // The writes stand before ok in the expression, so later sequences are still written after
      // one has failed.
      ok = writeAt(r, base + kSubcode1, first, 24) && writeAt(r, base + kSubcode2, second, 24) && ok;
    } else {
      block(first, 0x7F, 0xF3, 0x13, t);
      block(second, 0x7F, 0xF9, 0x13, t);
      ok = writeAt(r, base + kSubcode1, first, 8) && writeAt(r, base + kSubcode2, second, 8) && ok;
    }
    // Other writers repeat the time code in more sync blocks, and readers
    // take it from the first one: every time code and user bits pack the
    // subcode carries gets the new value, the other packs stay. A first
    // sync block of a subcode block that holds no pack gets the time code,
    // so that a frame that had none reads it where readers look.
    for (unsigned k = 0; k < kSubcodeSyncs; ++k) {
      // k counts through both subcode blocks, six sync blocks apiece. For k = 7 the place is 163 +
      // 1 * 8 = 171.
      unsigned const at = base + (k < kSubcodeSyncs / 2 ? kSubcodeSync0 : kSubcodeSync6) + k % (kSubcodeSyncs / 2) * 8;
      unsigned char head = 0;
      if (!readAt(r, at + 3, &head, 1)) {
        ok = false;
        continue;
      }
      // 0xFF is an empty pack, and just sync blocks 0 and 6 are filled in that case. Setting head
      // afterwards lets the time code test below write the four data bytes.
      if (head == 0xFF && k % (kSubcodeSyncs / 2) == 0) {
        unsigned char const code = 0x13;
        ok = writeAt(r, at + 3, &code, 1) && ok;
        head = code;
      }
      if (head == 0x13) ok = writeAt(r, at + 4, t, 4) && ok;
      if (head == 0x14) ok = writeAt(r, at + 4, u, 4) && ok;
    }
  }
  // One failure makes the whole call report not written, though the packs written before and after
  // it stay changed.
  return ok ? bitstreamTcWritten : bitstreamTcNotWritten;
}

bool readDvCcData(simpleSgl_s const* sgl, unsigned count, unsigned offset, unsigned char* cc1, unsigned char* cc2,
                  unsigned char* cc3, unsigned char* cc4, bool bus) {
  if (!sgl) return false;
  ImageReader r(sgl, count, bus);
  return readDvCcData(&r, cc1, cc2, cc3, cc4, offset);
}

bool readDvCcData(ImageReader* r, unsigned char* cc1, unsigned char* cc2, unsigned char* cc3, unsigned char* cc4,
                  unsigned offset) {
  unsigned char pack[5];
  // Looks at the caption pack of sequence 0 only. The pack code must match; otherwise the outputs
  // are left alone.
  if (!r || !bitstreamtc_local::readAt(*r, offset + bitstreamtc_local::kCaptionEven, pack, 5) || pack[0] != 0x65)
    return false;
  // Any of the four outputs may be null when the caller does not want it.
  unsigned char* outs[4] = {cc1, cc2, cc3, cc4};
  for (unsigned i = 0; i < 4; ++i)
    if (outs[i]) *outs[i] = pack[1 + i];
  return true;
}

bool writeDvCcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned char cc1, unsigned char cc2,
                   unsigned char cc3, unsigned char cc4, bool bus) {
  using namespace bitstreamtc_local;
  if (!sgl) return false;
  ImageReader r(sgl, count, bus);
  unsigned size = dvFrameSize(r, offset);
  if (!holds(r, offset, size)) return false;
  unsigned char const pack[5] = {0x65, cc1, cc2, cc3, cc4};
  bool ok = true;
  // The pack is repeated in every sequence of the first channel, at the place that its parity asks
  // for.
  for (unsigned s = 0; s * kSequenceBytes < size; ++s)
    ok = writeAt(r, offset + s * kSequenceBytes + (s % 2 ? kCaptionOdd : kCaptionEven), pack, 5) && ok;
  return ok;
}

bool patchDvBits(VxFieldRate fieldRate, dvCipFdf_t fdf, simpleSgl_s* sgl, unsigned count, unsigned offset,
                 fsvXmitProcess_t const* process) {
  using namespace bitstreamtc_local;
  if (!sgl) return nullArg("patchDvBits");
  ImageReader r(sgl, count, true);
  // Bits 2 to 6 of the format field choose between the two sets of header and AAUX bytes; zero
  // selects the first.
  bool wide = ((fdf >> 2) & 0x1F) != 0;
  bool ntsc = fieldRate == vxFldRate5994;
  unsigned char const header25[4] = {0xF8, 0x78, 0x78, 0x78};
  unsigned char const header50[4] = {0xF9, 0x79, 0x79, 0x79};
  // For field rates other than 59.94 there is no replacement, and the null pointer makes the loop
  // leave header bytes 4 to 7 as they are.
  unsigned char const* header = ntsc ? (wide ? header50 : header25) : nullptr;
  unsigned char aauxCtl[5] = {0x51, 0x3F, 0xCF, 0xA0, 0xFF};
  if (wide) {
    aauxCtl[1] = 0x3C;
    aauxCtl[3] = ntsc ? 0xF8 : 0xE4;
  }
  unsigned size = dvFrameSize(r, offset);
  unsigned char stype = 0;
  if (size && readAt(r, offset + kAauxStype, &stype, 1)) {
    unsigned long long have = r.GetNumBytes() > offset ? r.GetNumBytes() - offset : 0;
    // The low five bits tell of two or four channels, but the size grows only if the list has the
    // bytes for them. With 120000 per channel and type 2, 240000 bytes must follow offset; with
    // fewer, one channel is patched.
    if ((stype & 0x1F) == 2 && have >= 2ull * size) size *= 2;
    else if ((stype & 0x1F) == 3 && have >= 4ull * size) size *= 4;
  }
  if (!holds(r, offset, size)) return false;
  unsigned flags = process ? process->flags : 0;
  // Without a process the flags are 0 and the bytes are 0xFC and 0xFF. Flags 4 and 16 together
  // give 0x7C and 0xF8.
  unsigned char const vauxCtl[2] = {vauxSrcControlByte3(flags & 4, flags & 2), vauxSrcControlByte4(flags & 16, flags & 8)};
  bool ok = true;
  for (unsigned s = 0; s * kSequenceBytes < size; ++s) {
    unsigned base = offset + s * kSequenceBytes;
    // A channel has 10 or 12 sequences, an even number, so the parity of the running index is also
    // right in the second and later channels.
    bool even = s % 2 == 0;
    if (header) ok = writeAt(r, base + 4, header, 4) && ok;
    ok = writeAt(r, base + (even ? kVauxCtlEven : kVauxCtlOdd), vauxCtl, 2) && ok;
    ok = writeAt(r, base + (even ? kAauxCtlEven : kAauxCtlOdd), aauxCtl, 5) && ok;
  }
  return ok;
}

bool setDvVauxSrcControl(simpleSgl_s* sgl, unsigned count, bool a, bool b, bool c, bool d) {
  using namespace bitstreamtc_local;
  if (!sgl) return false;
  ImageReader r(sgl, count, false);
  if (!r.IsValid()) return false;
  // d switches the control on and c picks between its two values, hence the swapped order in the
  // second call. With d false, c is lost.
  unsigned char const bytes[2] = {vauxSrcControlByte3(a, b), vauxSrcControlByte4(d, c)};
  unsigned size = r.GetNumBytes();
  bool ok = true;
  // Goes through the list two sequences at a time until it ends, so it needs no frame size and
  // covers several frames. The first writes are at 456 and 12000 + 251 = 12251; the 64-bit counter
  // cannot wrap.
  for (unsigned long long pair = 0;; pair += 2 * kSequenceBytes) {
    unsigned long long even = pair + kVauxCtlEven, odd = pair + kSequenceBytes + kVauxCtlOdd;
    if (even >= size) break;
    ok = writeAt(r, static_cast<unsigned>(even), bytes, 2) && ok;
    if (odd >= size) break;
    ok = writeAt(r, static_cast<unsigned>(odd), bytes, 2) && ok;
  }
  return ok;
}

bool getDvVauxSrcControl(simpleSgl_s const* sgl, unsigned count, bool* a, bool* b, bool* c, bool* d) {
  using namespace bitstreamtc_local;
  if (!sgl) return nullArg("getDvVauxSrcControl");
  ImageReader r(sgl, count, false);
  unsigned char bytes[2];
  if (!r.IsValid() || !readAt(r, kVauxCtlEven, bytes, 2)) return false;
  // Reads sequence 0 alone. When the second byte is neither of the two known values, a, c and d
  // come back false and b true, whatever the first byte holds.
  bool on = bytes[1] == 0xF8 || bytes[1] == 0xF9;
  if (a) *a = on && (bytes[0] & 0x80) == 0;
  if (b) *b = on ? (bytes[0] & 0x40) == 0 : true;
  if (c) *c = on && bytes[1] == 0xF9;
  if (d) *d = on;
  return true;
}

// ---- MPEG-2 and AVC ------------------------------------------------------------------

bool readMpegTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc, bool bus,
                    bool noGop) {
  using namespace bitstreamtc_local;
  if (!sgl || !tc) return nullArg("readMpegTcData");
  simpleSgl_s sub[kMaxSubEntries];
  unsigned n = subList(sgl, count, offset, size < kMpegByteLimit ? size : kMpegByteLimit, sub);
  if (!n) return false;
  MpegEs es(sub, n, bus, kMpegByteLimit);
  VxTcData found;
  // The search fills a local record, so the caller's one stays unchanged if no time code is found.
  found.Zero();
  // User data comes first; the GOP time code is a fallback that noGop rules out.
  if (es.GetTimecodesFromUserData(&found, nullptr, nullptr) || (!noGop && es.GetGopTimecode(&found))) {
    *tc = found;
    return true;
  }
  return false;
}

unsigned writeMpegTcData(TcDataPipe const& pipe, VxFrameRate, bool noReorder, simpleSgl_s* sgl, unsigned count,
                         unsigned offset, unsigned* lastReference) {
  using namespace bitstreamtc_local;
  if (!sgl) {
    nullArg("writeMpegTcData");
    return bitstreamTcNotWritten;
  }
  MpegEs es(sgl, count, true, kMpegByteLimit);
  unsigned position = 0;
  MpegEs::UserDataType kind = MpegEs::UdNone;
  if (!es.FindFirstUserDataTimecode(&position, &kind, offset)) return bitstreamTcNotWritten;
  // This kind of user data takes the oldest slot of the pipe, whatever the picture type, so the
  // reordering below does not apply.
  if (kind == MpegEs::UdVexmar) {
    es.Seek(position, 0, true);
    es.ReplaceTimecodeInVexmarUserData(pipe.get(-3));
    return bitstreamTcWritten;
  }
  if (kind != MpegEs::UdSmpte328) return bitstreamTcNotWritten;
  MpegPixCoding coding = mpegPixCodingI;
  unsigned temporal = 0;
  if (!es.GetPixAttrib(&coding, nullptr, nullptr, &temporal, offset, nullptr, nullptr)) return bitstreamTcNotWritten;
  // The temporal reference of the last anchor picture, which the caller keeps between frames.
  // Without it 0 is assumed.
  int previous = lastReference ? static_cast<int>(*lastReference) : 0;
  int d = 0;
  if (coding == mpegPixCodingI || coding == mpegPixCodingP) {
    if (!noReorder) d = coding == mpegPixCodingI ? static_cast<int>(temporal) + 1 : static_cast<int>(temporal) - previous;
    if (lastReference) *lastReference = temporal;
  }
  // The pipe reaches three frames back, so the distance is counted from its oldest slot: 3 becomes
  // 0, the current slot. A P picture right after its anchor gives 1 - 3 = -2, and a B picture
  // stays at -3.
  if (!noReorder) d -= 3;
  // With reordering a B picture takes the time code of three frames back,
  // an anchor picture the one its temporal reference implies.
  VxTcData const* tc;
  // The pipe has no later frame than the current one, so a larger distance is cut down to slot 0.
  if (d > 0) {
    tc = pipe.get(0);
  } else if (d >= -3) {
    tc = pipe.get(d);
  } else {
    // Happens when a P picture has a lower temporal reference than the anchor before it: 1 after 5
    // gives -4 - 3 = -7, and no slot is that old.
    debugMsg("tcOffset too neg %d %d %d %d %d %d %08x\n", d, lastReference ? static_cast<int>(*lastReference) : 0,
             previous, temporal, coding, noReorder, pipe.get(0)->Timecode());
    return bitstreamTcNotWritten;
  }
  // The write starts at the reader's position, so it is put back to the user data found above.
  es.Seek(position, 0, true);
  return es.WriteTimecodeSmpte328(tc, seiIdTimecode1) ? bitstreamTcWritten : bitstreamTcNotWritten;
}

bool readAvcTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc, bool bus,
                   AvcEs& avc) {
  using namespace bitstreamtc_local;
  if (!sgl || !tc) return false;
  simpleSgl_s sub[kMaxSubEntries];
  unsigned n = subList(sgl, count, offset, size, sub);
  if (!n) return false;
  // The editor belongs to the caller and is used again from frame to frame; its earlier state is
  // reset before it gets the new list.
  avc.Reset(false);
  avc.SetSgList(sub, n, bus);
  return avc.IsValidFrame() && avc.GetTimecode(*tc, AvcEs::CodedPictureFirst);
}

unsigned writeAvcTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, unsigned offset, AvcEs& avc) {
  using namespace bitstreamtc_local;
  if (!sgl || !tc) return bitstreamTcNotWritten;
  unsigned total = simpleSglNumBytes2(sgl, count);
  simpleSgl_s sub[kMaxSubEntries];
  // The comparison comes first because total - offset would wrap for an offset beyond the end.
  unsigned n = offset < total ? subList(sgl, count, offset, total - offset, sub) : 0;
  if (!n) return bitstreamTcNotWritten;
  avc.Reset(false);
  avc.SetSgList(sub, n, true);
  // Setting the time code and writing the NAL units back must both succeed. A failure in this step
  // has its own result, apart from the one for a frame that could not be tried.
  return avc.SetTimecode(*tc) && avc.WriteNalUnits(nullptr, nullptr, 0) ? bitstreamTcWritten
                                                                       : bitstreamTcNotRewritten;
}

// ---- DNxHD, HDCAM and Rec. 601 -------------------------------------------------------

bool readDnxhdTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned, VxTcData* tc, bool bus) {
  using namespace bitstreamtc_local;
  if (!sgl || !tc) return false;
  ImageReader r(sgl, count, bus);
  unsigned char flag = 0;
  if (!readAt(r, offset + 48, &flag, 1)) return false;
  // A clear top bit means that the picture carries no time code. That still counts as a successful
  // read, with a zero record.
  if (!(flag & 0x80)) {
    tc->Zero();
    return true;
  }
  unsigned char words[8];
  if (!readAt(r, offset + 49, words, 8)) return false;
  setRecord(*tc, words);
  return true;
}

unsigned writeDnxhdTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool bus) {
  using namespace bitstreamtc_local;
  if (!sgl || !tc) return bitstreamTcNotWritten;
  ImageReader r(sgl, count, bus);
  unsigned total = r.GetNumBytes();
  unsigned pictures = 0;
  // The sizes of one picture; the next line has their doubles, for two pictures in one list.
  if (total == 0x4A000 || total == 0x70000) pictures = 1;
  if (total == 0x94000 || total == 0xE0000) pictures = 2;
  // A list of any other size holds no picture that has a place for it.
  if (!pictures) return bitstreamTcNotWritten;
  unsigned char words[8];
  recordBytes(*tc, words);
  unsigned char const present = 0x80;
  unsigned char const signature[4] = {0x60, 0x0D, 0xC0, 0xDE};
  for (unsigned p = 0; p < pictures; ++p) {
    // The pictures are equally long: with 0x94000 bytes the second starts at 0x4A000.
    unsigned base = p * (total / pictures);
    unsigned char b6 = 0;
    if (!readAt(r, base + 6, &b6, 1)) return bitstreamTcNotWritten;
    // If this bit is set, byte 6 is replaced as a whole, which clears the bit, and the last four
    // bytes of the picture get the signature. Otherwise both places stay as they are.
    bool closed = b6 & 0x10;
    if (closed && !writeAt(r, base + 6, &present, 1)) return bitstreamTcNotWritten;
    if (!writeAt(r, base + 48, &present, 1) || !writeAt(r, base + 49, words, 8)) return bitstreamTcNotWritten;
    if (closed && !writeAt(r, base + total / pictures - 4, signature, 4)) return bitstreamTcNotWritten;
  }
  return bitstreamTcWritten;
}

namespace bitstreamtc_local {

bool readTrailer(char const* function, simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size,
                 VxTcData* tc, bool bus) {
  if (!sgl || !tc) return nullArg(function);
  // Also keeps the subtraction below from going under zero.
  if (size < kTrailerBytes) return false;
  ImageReader r(sgl, count, bus);
  unsigned char bytes[8];
  // The trailer is found from the end of the frame as given by offset and size, and the second of
  // the two records that writeTrailer fills is read.
  if (!readAt(r, offset + size - kTrailerBytes + 70, bytes, 8)) return false;
  setRecord(*tc, bytes);
  return true;
}

unsigned writeTrailer(char const* function, VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool bus) {
  if (!sgl || !tc) {
    nullArg(function);
    return bitstreamTcNotWritten;
  }
  ImageReader r(sgl, count, bus);
  unsigned total = r.GetNumBytes();
  if (total < kTrailerBytes) return bitstreamTcNotWritten;
  unsigned char bytes[8];
  recordBytes(*tc, bytes);
  // Measured from the end of the list, so the list must end with the frame. With 1000 bytes the
  // trailer starts at 872, and the records go to 910 and 942.
  unsigned trailer = total - kTrailerBytes;
  bool ok = writeAt(r, trailer + 38, bytes, 8) && writeAt(r, trailer + 70, bytes, 8);
  return ok ? bitstreamTcWritten : bitstreamTcNotWritten;
}

}  // namespace bitstreamtc_local

bool readHdcamTcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc, bool bus) {
  // HDCAM and Rec. 601 share the trailer layout; the name is passed for the message about a null
  // argument.
  return bitstreamtc_local::readTrailer("readHdcamTcData", sgl, count, offset, size, tc, bus);
}

bool readCcir601TcData(simpleSgl_s* sgl, unsigned count, unsigned offset, unsigned size, VxTcData* tc, bool bus) {
  return bitstreamtc_local::readTrailer("readCcir601TcData", sgl, count, offset, size, tc, bus);
}

unsigned writeHdcamTcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool bus) {
  return bitstreamtc_local::writeTrailer("writeHdcamTcData", tc, sgl, count, bus);
}

unsigned writeCcir601TcData(VxTcData const* tc, simpleSgl_s* sgl, unsigned count, bool bus) {
  return bitstreamtc_local::writeTrailer("writeCcir601TcData", tc, sgl, count, bus);
}
