/*
 * Reads and rewrites, in place, the ancillary packets and the timecode record kept in a DNxHD
 * frame header. accessFrameData sends a VANC request to readAnc or writeAnc; both check the frame,
 * then use walkArea to parse the stored packets and hand each to a lambda. Reading passes VANC
 * packets to the caller's buffer, while writing gathers the new area in work_, the caller's
 * packets first and the frame's HANC packets after them, and touches the frame last.
 * accessFrameMediaDnxHd stands apart: it keeps no state between calls and deals with the timecode
 * bytes alone.
 */
#include "clipdata/dnxhdclipdata.h"

#include <cstring>
#include <new>

#include "codecs/common/ancillarytypes.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediatimecode.h"

namespace {

constexpr unsigned char kPrefix[5] = {0x00, 0x00, 0x02, 0x80, 0x01};
constexpr unsigned kControlAt = 95;
constexpr unsigned kLengthAt = 96;
constexpr unsigned kNoData = 1;
constexpr unsigned kHasData = 0x81;
constexpr unsigned kXadpHeader = 3;
// An 8-bit SMPTE 291 packet is looked at through at most this many bytes.
constexpr unsigned kMaxPacket = 259;

// The text goes through "%s", so a percent sign in it is not taken for a format.
OpResult dnxFail(char const* function, unsigned line, char const* text = nullptr) {
  if (!text) return clipDataFail(clipDataInternalError, function, line);
  return clipDataFail(clipDataInternalError, function, line, "%s", text);
}

// The size is tested first so that memcmp never reads past a frame shorter than the prefix.
bool hasDnxPrefix(unsigned char const* p, unsigned size) { return size >= 5 && memcmp(p, kPrefix, 5) == 0; }

// One packet of a frame's area.
struct AreaPacket {
  AVID_XADP::XadpHeader header;
  // This points into the frame and is no copy, so it holds only until the area is overwritten. The
  // 3-byte line header lies directly before it, which writeAnc uses to copy both in one block.
  unsigned char const* packet;   // DID, SDID, DC, words, checksum
  unsigned dc;
};

// Walks the area of a frame whose control byte is 0x81: each packet, in
// order, to visit(); false from visit stops the walk with its result.
template <class Visit>
OpResult walkArea(unsigned char* frame, char const* function, Visit visit) {
  // The packets are pushed against the area's end, so the start follows from the length. With
  // length 15 the walk starts at 341, reads a line header to 343 and a packet with DC 8 (12 bytes)
  // from 344 to 355, and stops at 356. Length 0 visits nothing and succeeds. The frame must hold
  // at least kAreaEnd bytes, which the callers check through kMinFrame.
  unsigned const length = frame[kLengthAt];
  unsigned at = DnxhdClipData::kAreaEnd - length;
  while (at < DnxhdClipData::kAreaEnd) {
    unsigned const left = DnxhdClipData::kAreaEnd - at;
    AreaPacket p;
    if (left < kXadpHeader || !p.header.decodeHeader(frame + at, kXadpHeader) || !p.header.isValid())
      return dnxFail(function, __LINE__, "Failed to decode XADP packet.\n");
    at += kXadpHeader;
    unsigned const room = DnxhdClipData::kAreaEnd - at < kMaxPacket ? DnxhdClipData::kAreaEnd - at : kMaxPacket;
    // The room is tested before the DC byte is read. The 4 added bytes are DID, SDID, DC and
    // checksum, so a packet must end within the area.
    if (room < 4 || frame[at + 2] + 4u > room) return dnxFail(function, __LINE__, "Failed to decode anc packet.\n");
    p.packet = frame + at;
    p.dc = frame[at + 2];
    at += p.dc + 4;
    OpResult r = visit(p);
    if (!r) return r;
  }
  return OpResult();
}

}  // namespace

// work_ is built over workBytes_, so workBytes_ has to stay declared before it: members are
// initialized in the order of their declaration.
DnxhdClipData::DnxhdClipData(CClipFile& clip, FrameDataRequest const& request)
    : ClipData(clip, request), workBytes_(new unsigned char[kWorkSize]),
      work_(workBytes_, kWorkSize, ByteBuffer::BufferEmpty) {}

DnxhdClipData::~DnxhdClipData() { delete[] workBytes_; }

// The offset is not used; the frame's bytes must already be in the frame buffer, and size says how
// many of them count.
OpResult DnxhdClipData::accessFrameData(unsigned long long, unsigned size) {
  if (getDataType() != vxPlrClipDataVanc || !getFrameBuffer() || size > getFrameBufferSize())
    return dnxFail("accessFrameData", __LINE__);
  return isExtract() ? readAnc(size) : writeAnc(size);
}

OpResult DnxhdClipData::readAnc(unsigned size) {
  unsigned char* frame = getFrameBuffer();
  // The area is read at fixed places: a frame too short for it is no frame.
  if (!frame || size < kMinFrame || !hasDnxPrefix(frame, size))
    return dnxFail("readAnc", __LINE__, "Invalid DNxHD frame header.\n");
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return dnxFail("readAnc", __LINE__);
  // The neutral header is opened before the packets but completed after the walk, because the
  // payload size and the remaining room are known only then.
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readAnc");
  if (!begun) return begun;
  unsigned const control = frame[kControlAt];
  if (control == kNoData) {
    // An unused area offers its full capacity, rounded down to a multiple of 8: 255 becomes 248.
    if (!clipDataSucceeded(hdr.setMaxDataSpaceInFrame(static_cast<unsigned short>(getMaxVexmarAnc(kAreaCapacity)))))
      return dnxFail("readAnc", __LINE__);
    return OpResult();
  }
  if (control != kHasData) return dnxFail("readAnc", __LINE__, "Unrecognized User Data Control byte value.\n");
  long long remaining = kAreaCapacity;
  unsigned const start = ub.getOffset();
  OpResult r = walkArea(frame, "readAnc", [&](AreaPacket const& p) {
    // HANC packets are not handed to the caller; they only lower the room advertised.
    if (p.header.getHvFlag() == AVID_XADP::HancFlag) {
      remaining -= p.dc + 4;
      return OpResult();
    }
    // The checksum is left out: DC 8 gives 11 bytes, DID to the last data word. The neutral packet
    // header is added to the space test so that neither part is written unless both fit.
    unsigned const n = p.dc + 3;
    if (ub.spaceAvailable() < n + kNeutralPacketHeaderSize)
      return userBufferTooSmall(n + kNeutralPacketHeaderSize, "convertXadpAncToVexmar", __LINE__);
    OpResult w = writeAncPacket(p.packet, n, p.header.getLineNumber());
    if (!w) w.appendNote("DnxhdClipData::convertXadpAncToVexmar: could not write data\n");
    return w;
  });
  if (!r) return r;
  if (!clipDataSucceeded(hdr.setPayloadSize(ub.getOffset() - start))) return dnxFail("readAnc", __LINE__);
  if (remaining < 0) remaining = 0;
  if (!clipDataSucceeded(
          hdr.setMaxDataSpaceInFrame(static_cast<unsigned short>(getMaxVexmarAnc(static_cast<unsigned>(remaining))))))
    return dnxFail("readAnc", __LINE__);
  return OpResult();
}

OpResult DnxhdClipData::writeAnc(unsigned size) {
  unsigned char* frame = getFrameBuffer();
  if (!frame || size < kMinFrame || !hasDnxPrefix(frame, size))
    return dnxFail("writeAnc", __LINE__, "Invalid DNxHD frame header.\n");
  // work_ is reused from frame to frame, so what an earlier call left must be dropped first.
  work_.reset();
  unsigned neutralSize = 0;
  OpResult r = convertVexmarAncToXadp(getUserBuffer(), work_, neutralSize);
  if (!r) {
    r.appendNote("DnxhdClipData::writeAnc: unable to convert anc.\n");
    return r;
  }
  unsigned const control = frame[kControlAt];
  if (control == kHasData) {
    // Moves to the end of the converted VANC packets, so the HANC packets are appended and do not
    // overwrite them.
    work_.seekToPos(work_.getAlloc());
    r = walkArea(frame, "writeAnc", [&](AreaPacket const& p) {
      if (p.header.getHvFlag() != AVID_XADP::HancFlag) return OpResult();
      // The line header is copied with its packet, so a HANC packet goes back byte for byte: DC 8
      // makes 3 + 8 + 4 = 15 bytes.
      unsigned const whole = kXadpHeader + p.dc + 4;
      if (work_.spaceAvailable() < whole || !work_.copyBlock(p.packet - kXadpHeader, whole))
        return dnxFail("writeAnc", __LINE__, "Not enough space in frame for existing hanc.\n");
      return OpResult();
    });
    if (!r) return r;
  } else if (control != kNoData) {
    return dnxFail("writeAnc", __LINE__, "Unrecognized User Data Control byte value.\n");
  }
  unsigned const total = work_.getAlloc();
  // Byte 96 cannot state more than 255.
  if (total > kAreaCapacity) {
    FormatStr text("Too much anc data (%i bytes) for frame.\n", static_cast<int>(total));
    return dnxFail("writeAnc", __LINE__, text.get());
  }
  // The old area may be cleared only now: the HANC packets were read from it until here, and each
  // failure above leaves the frame as it was.
  memset(frame + kControlAt, 0, kAreaEnd - kControlAt);
  if (total == 0) {
    frame[kControlAt] = kNoData;
    return OpResult();
  }
  frame[kControlAt] = kHasData;
  // The cast loses nothing, as total is at most 255 here. A total of 20 puts the packets at bytes
  // 336 to 355, where walkArea will look for them.
  frame[kLengthAt] = static_cast<unsigned char>(total);
  memcpy(frame + kAreaEnd - total, workBytes_, total);
  addNBytesInserted(neutralSize);
  return OpResult();
}

// The packet loop is shared; what is particular to this format is writeXadpHeader, passed as the
// callback that writes each line header.
OpResult DnxhdClipData::convertVexmarAncToXadp(ByteBuffer& in, ByteBuffer& out, unsigned& frameSize) {
  return convertVexmarPackets(in, out, frameSize, &DnxhdClipData::writeXadpHeader, "convertVexmarAncToXadp");
}

OpResult DnxhdClipData::writeXadpHeader(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding) {
  if (line == 0 || line > kNeutralMaxLine) {
    FormatStr text("invalid line number %u\n", line);
    return dnxFail("writeXadpHeader", __LINE__, text.get());
  }
  if (coding != vexmar8BitLumaFrameWrapped) {
    FormatStr text("invalid Vexmar Sample Coding %u\n", static_cast<unsigned>(coding));
    return dnxFail("writeXadpHeader", __LINE__, text.get());
  }
  AVID_XADP::XadpHeader header;
  header.setLineNumber(static_cast<unsigned short>(line));
  header.setLineEnable(Modified_SMPTE_291M::LineEnabled);
  // Marked as VANC, the packet is returned by a later readAnc and replaced by a later writeAnc; a
  // HANC mark would make it be kept instead.
  header.setHvFlag(AVID_XADP::VancFlag);
  header.setCmp(AVID_XADP::Component0);
  // The header is encoded at the current position, then counted and stepped over, so the packet's
  // own bytes follow it. The order of these tests matters, since each runs only if those before it
  // succeeded.
  if (!out.getBufferStart() || out.spaceAvailable() < kXadpHeader ||
      !header.encodeHeader(out.ptrBegin(), out.spaceAvailable()) || !out.alloc(kXadpHeader) ||
      !out.seekForward(kXadpHeader))
    return dnxFail("writeXadpHeader", __LINE__);
  return OpResult();
}

// ---------------------------------------------------------------------------
// Header timecode on the direct road

namespace {

constexpr unsigned kTimecodeFlagAt = 48;
constexpr unsigned kTimecodeAt = 49;
constexpr unsigned kCrcFlagAt = 6;
constexpr unsigned char kEndMarker[4] = {0x60, 0x0D, 0xC0, 0xDE};

struct FieldSize {
  unsigned frameSize;
  unsigned fields;
};
// Maps a whole frame's byte size to its number of fields. A size not listed leaves fields at 0,
// and the insertion loop then writes nothing.
constexpr FieldSize kFieldSizes[] = {{0x4A000, 1}, {0x70000, 1}, {0x94000, 2}, {0xE0000, 2}};

void dnxPutLe32(unsigned char* p, unsigned v) {
  for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
unsigned dnxGetLe32(unsigned char const* p) {
  return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8 | static_cast<unsigned>(p[2]) << 16 |
         static_cast<unsigned>(p[3]) << 24;
}

}  // namespace

OpResult accessFrameMediaDnxHd(VxPlrClipDataType type, unsigned char* frame, unsigned frameSize, bool extract,
                               unsigned char* user, bool storedTimecode) {
  switch (type) {
    case vxPlrClipDataCcField1:
    case vxPlrClipDataCcField2:
    case vxPlrClipDataCcBothFields:
      return clipDataFail(clipDataInternalError, "accessFrameMediaDnxHd", __LINE__);
    case vxPlrClipDataTimecode:
    case vxPlrClipDataUserBits:
    case vxPlrClipDataTimecodeUserBits:
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataEssenceTimecode:
      break;
    default:
      return OpResult();
  }
  // Bytes 49 to 56 are the last ones touched by the record, hence the minimum of 57.
  if (!frame || !user || frameSize < kTimecodeAt + 8)
    return clipDataFail(clipDataInternalError, "accessFrameMediaDnxHd", __LINE__);
  VxTcData tc;
  tc.Zero();
  OpResult result;
  // The stored record is loaded on insertion too, so that a request for one part, such as the user
  // bits, starts from what the frame already holds.
  if (frame[kTimecodeFlagAt] & 0x80) {
    tc.SetLowWord(dnxGetLe32(frame + kTimecodeAt));
    tc.SetHighWord(dnxGetLe32(frame + kTimecodeAt + 4));
  } else if (extract) {
    result = clipDataFail(clipDataFrameDataMissing, "accessFrameMediaDnxHd", __LINE__);
    // With storedTimecode set, the caller's buffer is left untouched. Otherwise zeros are written
    // to it below, and the "missing" result is still returned.
    if (storedTimecode) return result;
  }
  timecodeBufferIO(type, extract, user, tc);
  if (extract) return result;

  unsigned fields = 0;
  for (FieldSize const& f : kFieldSizes)
    if (f.frameSize == frameSize) fields = f.fields;
  // A progressive frame may have the size of an interlaced one: a second
  // field is written only where a second header stands.
  if (fields == 2 && !hasDnxPrefix(frame + frameSize / 2, frameSize / 2)) fields = 1;
  for (unsigned i = 0; i < fields; ++i) {
    // For a size of 0x94000 with two fields, each field is 0x4A000 bytes and the second starts at
    // 0x4A000.
    unsigned const fieldSize = frameSize / (fields == 2 ? 2 : 1);
    unsigned char* field = frame + i * (frameSize / 2);
    if (fields == 1) field = frame;
    // The bit is remembered because the next step overwrites byte 6 with 0x80, which clears it,
    // while the end marker at the bottom of the loop still depends on it.
    bool const crc = (field[kCrcFlagAt] & 0x10) != 0;
    if (crc) field[kCrcFlagAt] = 0x80;
    field[kTimecodeFlagAt] = 0x80;
    dnxPutLe32(field + kTimecodeAt, tc.LowWord());
    dnxPutLe32(field + kTimecodeAt + 4, tc.HighWord());
    // The marker replaces the last four bytes of this field, not of the whole frame, so each field
    // of an interlaced frame gets its own.
    if (crc) memcpy(field + fieldSize - 4, kEndMarker, 4);
  }
  return result;
}
