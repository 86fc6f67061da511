/*
 * Moves ancillary data between DV frames and the caller's buffer by two separate roads. DvClipData
 * carries VANC: accessFrameData checks the geometry, then on extraction the parser calls back into
 * collectVauxDifBlocks, which places the packs of a block in the shared stream_, and extractVanc
 * cuts that stream into neutral packets. Insertion runs the other way: the stream is built first
 * and then handed to the parser. On extraction stream_, streamEnd_ and vauxType_ link the steps,
 * so beginStream has to come before parsing, and parsing before extractVanc. accessFrameMediaDv is
 * a free function that reads or rewrites captions and timecode directly in the frame.
 */
#include "clipdata/dvclipdata.h"

#include <cstring>
#include <new>

#include "codecs/bitstreamtc.h"
#include "codecs/common/ancillarytypes.h"
#include "codecs/dv/dvparse.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "mediatimecode.h"

namespace {

constexpr unsigned kDifAncHeader = 3;
// The least a DIF ANC packet takes: its header and a 291 packet of DC 0.
constexpr unsigned kLeastDifAncPacket = kDifAncHeader + 4;

// The text goes in as an argument of "%s", not as the format, so a percent sign inside a message
// is printed as it stands.
OpResult dvFail(char const* function, unsigned line, char const* text = nullptr) {
  if (!text) return clipDataFail(clipDataInternalError, function, line);
  return clipDataFail(clipDataInternalError, function, line, "%s", text);
}

bool dvDebug(unsigned bit) { return clipDataDebug.on(bit); }

}  // namespace

// stream_ is laid over streamBytes_, so the array has to stay declared before it in the class:
// members are built in declaration order. anchor_ names collectVauxDifBlocks as the callback that
// readAnc attaches to the parser.
DvClipData::DvClipData(CClipFile& clip, FrameDataRequest const& request)
    : ClipData(clip, request), streamBytes_(new unsigned char[kStreamBytes]),
      stream_(streamBytes_, kStreamBytes, ByteBuffer::BufferEmpty),
      anchor_(*this, &DvClipData::collectVauxDifBlocks) {}

DvClipData::~DvClipData() { delete[] streamBytes_; }

// The range test leans on the numbering of the types: a new type numbered between the two ends
// would be accepted as well.
bool DvClipData::isDataSupported(VxPlrClipDataType type) const {
  return (type >= vxPlrClipDataCcField1 && type <= vxPlrClipDataTcRecord) || type == vxPlrClipDataVanc;
}

DvDifVauxSection::VauxEncoding DvClipData::getUserSpecifiedEncoding() {
  if (clipDataDebug.on(clipDataBits::type3DvVaux)) return DvDifVauxSection::vauxType3;
  if (clipDataDebug.on(clipDataBits::type1DvVaux)) return DvDifVauxSection::vauxType1;
  return DvDifVauxSection::vauxDetect;
}

OpResult DvClipData::accessFrameData(unsigned long long, unsigned size) {
  unsigned char* frame = getFrameBuffer();
  if (!frame || size == 0 || size > getFrameBufferSize()) return dvFail("accessFrameData", __LINE__);
  // A frame shorter than kGeometryBytes is offered whole, so the chunk does not reach past the
  // bytes given.
  ExtDataChunk head(frame, size < kGeometryBytes ? size : kGeometryBytes);
  DvParse parser(std625, bitrateNone);
  // Bytes of another kind only mean "not DV" here; the result says so.
  parser.setQuiet(true);
  DvStreamGeom const geom = parser.getStreamGeom(head);
  if (!geom.isValid()) return dvFail("accessFrameData", __LINE__);
  if (geom.getBitrate() != bitrate100)
    return dvFail("accessFrameData", __LINE__, "Non DVCPro100 formats not supported\n");
  // Both counts have to be set before readAnc runs: collectVauxDifBlocks hands channels_ to the
  // shuffle offset, and the advertised space is worked out from sequences_.
  setNumberChannels(4);
  sequences_ = geom.getNumSequences();
  if (getDataType() != vxPlrClipDataVanc) return dvFail("accessFrameData", __LINE__);
  return isExtract() ? readAnc(parser, size) : writeAnc(parser, size);
}

// ---------------------------------------------------------------------------
// Extraction

OpResult DvClipData::readAnc(DvParse& parser, unsigned size) {
  ByteBuffer& ub = getUserBuffer();
  if (!ub.getBufferStart()) return dvFail("readAnc", __LINE__);
  // The header is begun before any packet is written, but its payload size and data space are
  // filled in last, when the packets have been counted.
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readAnc");
  if (!begun) return begun;
  beginStream();
  ExtDataChunk whole(getFrameBuffer(), size);
  // The anchor has to be attached before parse runs: the callback is what fills stream_, and
  // without it extractVanc would find streamEnd_ still 0.
  parser.attach(anchor_);
  if (!parser.parse(whole)) return dvFail("readAnc", __LINE__);
  unsigned payload = 0;
  OpResult r = extractVanc(stream_, ub, payload);
  if (!r) return r;
  r = hdr.setPayloadSize(payload);
  if (!r) return r;
  DvDifVauxSection::VauxEncoding encoding = getUserSpecifiedEncoding();
  // Unless an encoding is forced, the space follows the type found in the areas; a type still
  // undetermined counts as type 3.
  if (encoding == DvDifVauxSection::vauxDetect)
    encoding = vauxType_ == vauxType1 ? DvDifVauxSection::vauxType1 : DvDifVauxSection::vauxType3;
  // Ten sequences of type 3 give 10 x 186 = 1860 bytes, which the rounding down to a multiple of 8
  // below cuts to 1856. The product is taken in long long so that it cannot wrap before
  // clampDataSpace sees it.
  long long const space =
      static_cast<long long>(sequences_) *
      (encoding == DvDifVauxSection::vauxType1 ? kType1SequenceBytes : kType3SequenceBytes);
  if (!clipDataSucceeded(hdr.setMaxDataSpaceInFrame(VxNeutralFrameHeader::clampDataSpace(space - space % 8))))
    return dvFail("readAnc", __LINE__);
  return OpResult();
}

void DvClipData::beginStream() {
  // Never the bytes of an earlier frame.
  memset(streamBytes_, 0xFF, kStreamBytes);
  stream_.reset();
  streamEnd_ = 0;
}

// Copies the VANC area of one VAUX block to its own place in the stream, so blocks need not arrive
// in stream order. Returning true without copying passes over an area that holds nothing for the
// stream; false reports a failure to the parser.
bool DvClipData::collectVauxDifBlocks(DvVauxNotifyData& block) {
  DvDifId const& id = block.difId;
  unsigned const start = id.getVancStartBlock();
  unsigned const end = id.getVancEndBlock();
  if (start >= end || end > DvDifVauxSection::nPacks) return true;
  DvPackData const& first = block.vaux.getPack(start);
  // A packet's continuation cannot start the stream.
  if (vauxType_ == vauxUndetermined && first.isType2Header()) return false;
  if (!(first.isType1Header() || first.isType2Header() || first.isType3Header())) {
    // Packs of another kind at the area's start (source packs some writers
    // put in every VAUX block) mean the area carries no ancillary data.
    if (dvDebug(clipDataBits::dvShuffle))
      debugMsg("Skipping VA%d[chan#%d,difSeq#%d]\n", id.getDifBlockNum(), id.getChannel(), id.getDifSeqNum());
    return true;
  }
  // The first area that carries data settles the type, and later blocks keep it. An area that
  // opens with a type 2 pack is therefore accepted only once a type is known.
  if (vauxType_ == vauxUndetermined) vauxType_ = first.isType1Header() ? vauxType1 : vauxType3;
  // A type 3 area loses the header bytes of its first pack when copied, and the offset has to
  // allow for that. Type 1 areas are copied with their pack headers, which stripVauxHeaders takes
  // out later, so nothing is skipped for them.
  int const headerSkip = vauxType_ == vauxType3 ? static_cast<int>(DvDifVauxSection::Type3Pack::headerSize) : 0;
  unsigned const offset =
      DvParse::getVauxShuffleOffset(id, static_cast<int>(channels_), headerSkip, block.is720p);
  // An offset with all bits set is taken as no position at all; a position the stream cannot seek
  // to fails in the same way.
  if (offset == 0xFFFFFFFFu || !stream_.seekToPos(offset)) return false;
  if (dvDebug(clipDataBits::dvShuffle)) {
    if (first.isType3Header())
      debugMsg("Seeking to offset 0x%02x (%d)\n\nCopying VA%d[chan#%d,difSeq#%d] Type3 (%u Bytes)\n", offset, offset,
               id.getDifBlockNum(), id.getChannel(), id.getDifSeqNum(), id.getVauxPayloadSize());
    else
      debugMsg("Seeking to offset 0x%02x (%d)\n\nCopying VA%d[chan#%d,difSeq#%d] Type1 and Type2 Packs (5 Bytes)\n",
               offset, offset, id.getDifBlockNum(), id.getChannel(), id.getDifSeqNum());
  }
  int const count = static_cast<int>(end - start);
  OpResult r = first.isType3Header() ? copyVauxPayload(block, stream_, static_cast<int>(start), count)
                                     : copyDvPacks(block, stream_, static_cast<int>(start), count);
  // The callback can answer only with a bool, so the outcome is kept in ok and the result itself
  // is dropped.
  bool const ok = r.success();
  r.discard();
  // The mark is the furthest point reached, not the latest: when an area ending at 500 is followed
  // by one ending at 45, it stays 500. Bytes below it that no area covered keep the 0xFF of
  // beginStream.
  if (ok && stream_.getOffset() > streamEnd_) streamEnd_ = stream_.getOffset();
  return ok;
}

OpResult DvClipData::copyDvPacks(DvVauxNotifyData const& block, ByteBuffer& out, int start, int count) {
  // Taking start from the pack count, rather than adding it to count, keeps the test from
  // overflowing. The cast makes the difference signed, so a start past the last pack leaves
  // negative room and fails. A count of 0 passes and copies nothing, which a type 3 area of a
  // single pack needs.
  if (start < 0 || count < 0 || static_cast<int>(DvDifVauxSection::nPacks) - start < count)
    return dvFail("copyDvPacks", __LINE__);
  for (int p = start; p < start + count; ++p) {
    if (out.spaceAvailable() < DvPackData::size ||
        !out.copyBlock(block.vaux.getPack(static_cast<unsigned>(p)).bytes, DvPackData::size))
      return dvFail("copyDvPacks", __LINE__);
  }
  return OpResult();
}

// Only the bytes behind the header are taken from the first pack, while the others go over whole:
// an area of 9 packs adds 2 + 8 x 5 = 42 bytes.
OpResult DvClipData::copyVauxPayload(DvVauxNotifyData const& block, ByteBuffer& out, int start, int count) {
  if (start < 0 || count < 1 || start >= static_cast<int>(DvDifVauxSection::nPacks))
    return dvFail("copyVauxPayload", __LINE__);
  if (!clipDataSucceeded(copyDvPackHeaderPayload(block.vaux.getPack(static_cast<unsigned>(start)), out,
                                                 DvDifVauxSection::Type3Pack::headerDvPackPayload)) ||
      !clipDataSucceeded(copyDvPacks(block, out, start + 1, count - 1)))
    return dvFail("copyVauxPayload", __LINE__);
  return OpResult();
}

// Copies the first n payload bytes of a header pack. n may be smaller than the payload of its type
// but not larger, and a pack without a known header fails.
OpResult DvClipData::copyDvPackHeaderPayload(DvPackData const& pack, ByteBuffer& out, unsigned n) {
  unsigned header = 0, payload = 0;
  if (pack.isType1Header()) {
    header = DvDifVauxSection::Type1Pack::headerSize;
    payload = DvDifVauxSection::Type1Pack::payloadSize;
  } else if (pack.isType2Header()) {
    header = DvDifVauxSection::Type2Pack::headerSize;
    payload = DvDifVauxSection::Type2Pack::payloadSize;
  } else if (pack.isType3Header()) {
    header = DvDifVauxSection::Type3Pack::headerSize;
    payload = DvDifVauxSection::Type3Pack::headerDvPackPayload;
  } else {
    return dvFail("copyDvPackHeaderPayload", __LINE__);
  }
  if (n > DvPackData::size || n > payload || header + n > DvPackData::size || out.spaceAvailable() < n ||
      !out.copyBlock(pack.bytes + header, n))
    return dvFail("copyDvPackHeaderPayload", __LINE__);
  return OpResult();
}

OpResult DvClipData::getNextDvPack(ByteBuffer& buffer, DvPackData& pack) {
  unsigned const at = buffer.getOffset();
  // The comparison of at with getAlloc() has to come before the subtraction, which is unsigned and
  // would wrap to a huge count for a position past the held bytes.
  if (!buffer.getBufferStart() || at > buffer.getAlloc() || buffer.getAlloc() - at < DvPackData::size)
    return dvFail("getNextDvPack", __LINE__);
  pack = DvPackData(buffer.ptrBegin(), DvPackData::size);
  buffer.seekForward(DvPackData::size);
  return OpResult();
}

OpResult DvClipData::stripVauxHeaders(ByteBuffer& stream) {
  unsigned const held = streamEnd_ <= stream.getBufferSize() ? streamEnd_ : stream.getBufferSize();
  // The walk below reads whole packs of five bytes, so a length that is no multiple of five is
  // refused before anything is moved.
  if (held % DvPackData::size != 0 || !stream.getBufferStart()) return dvFail("stripVauxHeaders", __LINE__);
  bool const debug = dvDebug(clipDataBits::dvShuffle);
  if (debug) debugMsg("\nStripping VAUX headers from buffer...\n");
  unsigned char* const bytes = stream.getBufferStart();
  // Stripping only ever shortens: the result is written over the bytes
  // already read.
  unsigned out = 0;
  unsigned remaining = 0;
  bool begun = false;
  // A second buffer over the same bytes, with a position of its own. It is opened as full because
  // getNextDvPack counts only the bytes a buffer holds.
  ByteBuffer packs(bytes, held, ByteBuffer::BufferFull);
  while (packs.getOffset() < held) {
    DvPackData pack;
    if (!clipDataSucceeded(getNextDvPack(packs, pack))) return dvFail("stripVauxHeaders", __LINE__);
    if (pack.isType1Header()) {
      if (debug) debugMsg("%s\n", pack.toString().get());
      memmove(bytes + out, pack.bytes + DvDifVauxSection::Type1Pack::headerSize,
              DvDifVauxSection::Type1Pack::payloadSize);
      out += DvDifVauxSection::Type1Pack::payloadSize;
      begun = true;
    } else if (pack.isType2Header()) {
      if (debug) debugMsg("%s\n", pack.toString().get());
      // begun is true only from a type 1 pack to the first type 2 pack after it, the one whose
      // byte 3 is the packet's DC. The 4 added stands for DID, SDID, DC and checksum. With DC 6,
      // 10 bytes are due and come as 4, 4 and 2 from three packs; the last two bytes of the third
      // pack are dropped.
      if (begun) remaining = pack.bytes[3] + 4u;
      begun = false;
      // No packet bytes are due here, so this pack either follows no header or goes beyond what
      // the DC announced.
      if (remaining == 0) return dvFail("stripVauxHeaders", __LINE__);
      unsigned const n = remaining < DvDifVauxSection::Type2Pack::payloadSize ? remaining
                                                                               : DvDifVauxSection::Type2Pack::payloadSize;
      memmove(bytes + out, pack.bytes + DvDifVauxSection::Type2Pack::headerSize, n);
      out += n;
      remaining -= n;
    } else if (pack.isType3Header()) {
      if (debug) debugMsg("%s\n", pack.toString().get());
      return dvFail("stripVauxHeaders", __LINE__);
    }
  }
  // The stream ended inside a packet, with fewer bytes than its DC announced.
  if (remaining != 0) return dvFail("stripVauxHeaders", __LINE__);
  // From here on the mark counts bytes without pack headers. What lies behind it is left over from
  // the unstripped stream and must not be read as packets.
  streamEnd_ = out;
  stream.reset();
  return OpResult();
}

// payloadSize is added to, not set, so the caller has to start it at 0. Only type 1 needs
// stripping here, since type 3 areas lost their headers when they were copied.
OpResult DvClipData::extractVanc(ByteBuffer& stream, ByteBuffer& user, unsigned& payloadSize) {
  stream.seekStartPos();
  if (vauxType_ == vauxType1 && !clipDataSucceeded(stripVauxHeaders(stream))) return dvFail("extractVanc", __LINE__);
  unsigned char* const bytes = stream.getBufferStart();
  // Taken after the stripping, which moves streamEnd_ down.
  unsigned const held = streamEnd_ <= stream.getBufferSize() ? streamEnd_ : stream.getBufferSize();
  unsigned at = 0;
  // A packet of DC 0 takes 7 bytes with its header: the last one of a
  // stream is read too.
  while (bytes && held - at >= kLeastDifAncPacket) {
    SMPTE_375M::DifAncHeader header;
    // A header that does not decode or is not valid ends the walk without an error, as does a
    // packet longer than the bytes left. Packets converted before that point stand.
    if (!header.decodeHeader(bytes + at, kDifAncHeader) || !header.isValid()) break;
    unsigned char* const packet = bytes + at + kDifAncHeader;
    unsigned const left = held - at - kDifAncHeader;
    if (left < 4 || packet[2] + 4u > left) break;
    unsigned const size = packet[2] + 4u;
    if (dvDebug(clipDataBits::showNativeAnc)) debugMsg("Logging disabled\n");
    OpResult r = convertDifAncToVexmar(user, header.getLineNumber(), packet, size, payloadSize);
    // Handed on unchanged, so a user buffer that is too small is still reported as that and not as
    // a general failure of this method.
    if (!r) return r;
    // With DC 10 the packet takes 14 bytes and at moves on by 17. The test against left above
    // keeps at from passing held, which the unsigned subtraction in the loop condition relies on.
    at += kDifAncHeader + size;
  }
  if (dvDebug(clipDataBits::dvDataDebug) && at < held) {
    FormatStr text("\nLeft over bytes...\n");
    for (unsigned i = at; i < held; ++i) {
      text.format("0x%02x ", bytes[i]);
      if (bytes[i] != 0xFF) text.cat("!\n");
    }
    debugMsg("%s\n", text.get());
  }
  return OpResult();
}

OpResult DvClipData::convertDifAncToVexmar(ByteBuffer& user, unsigned line, unsigned char const* packet,
                                           unsigned size, unsigned& payloadSize) {
  // The neutral packet leaves the checksum out.
  unsigned const length = size - 1;
  // The room is tested for the packet and its neutral header together, before anything is written.
  // A shortage in the caller's own buffer is reported with the size needed; in another buffer it
  // is an internal error.
  if (user.spaceAvailable() < length + kNeutralPacketHeaderSize) {
    if (&user == &getUserBuffer())
      return userBufferTooSmall(length + kNeutralPacketHeaderSize, "convertDifAncToVexmar", __LINE__);
    FormatStr text("output buffer free space %ub < %ub required\n", user.spaceAvailable(),
                   length + kNeutralPacketHeaderSize);
    return dvFail("convertDifAncToVexmar", __LINE__, text.get());
  }
  OpResult r = writeAncPacket(packet, length, line);
  if (!r) {
    r.appendNote("could not write data\n");
    return r;
  }
  // DC 10 arrives as size 14 and leaves 13 bytes, so the payload grows by 13 and the neutral
  // packet header.
  payloadSize += length + kNeutralPacketHeaderSize;
  return OpResult();
}

// ---------------------------------------------------------------------------
// Insertion

OpResult DvClipData::writeAnc(DvParse& parser, unsigned size) {
  stream_.reset();
  unsigned neutralSize = 0;
  // Its failures are Internal Error already, and say which packet.
  OpResult r = convertVexmarToDanc(getUserBuffer(), stream_, neutralSize);
  if (!r) return r;
  ExtDataChunk whole(getFrameBuffer(), size);
  if (!parser.insertSmpte375(whole, stream_, getUserSpecifiedEncoding()))
    return dvFail("writeAnc", __LINE__, "unable to insert data into SMPTE 375\n");
  // Counted only once the insertion has succeeded.
  addNBytesInserted(neutralSize);
  return OpResult();
}

// The walk over the neutral packets is the inherited convertVexmarPackets; writeDifAncHeader is
// passed in to supply the part that is particular to DIF ANC.
OpResult DvClipData::convertVexmarToDanc(ByteBuffer& user, ByteBuffer& danc, unsigned& frameSize) {
  return convertVexmarPackets(user, danc, frameSize, &DvClipData::writeDifAncHeader, "convertVexmarToDanc");
}

OpResult DvClipData::writeDifAncHeader(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding) {
  // Tested on the full unsigned value, before the narrowing to unsigned short below, where 65537
  // would turn into 1.
  if (line == 0 || line > kNeutralMaxLine) {
    FormatStr text("invalid line number %u\n", line);
    return dvFail("writeDifAncHeader", __LINE__, text.get());
  }
  if (coding != vexmar8BitLumaFrameWrapped) {
    FormatStr text("invalid Vexmar Sample Coding %u\n", static_cast<unsigned>(coding));
    return dvFail("writeDifAncHeader", __LINE__, text.get());
  }
  SMPTE_375M::DifAncHeader header;
  header.setLineNumber(static_cast<unsigned short>(line));
  header.setLineEnable(Modified_SMPTE_291M::LineEnabled);
  header.setFrameFlag(SMPTE_375M::FrameFlagSet);
  header.setYcFlag(SMPTE_375M::YcFlagSet);
  // encodeHeader gets a bare pointer and cannot move the buffer's position, so alloc and
  // seekForward afterwards account for the three bytes. The order of the tests keeps the encoder
  // from running on a null or short buffer.
  if (!out.getBufferStart() || out.spaceAvailable() < kDifAncHeader ||
      !header.encodeHeader(out.ptrBegin(), out.spaceAvailable()) || !out.alloc(kDifAncHeader) ||
      !out.seekForward(kDifAncHeader))
    return dvFail("writeDifAncHeader", __LINE__);
  return OpResult();
}

// ---------------------------------------------------------------------------
// The direct road

OpResult accessFrameMediaDv(char const* path, VxPlrClipDataType type, unsigned char* frame, unsigned frameSize,
                            bool extract, unsigned char* user, bool storedTimecode) {
  char const* const name = path ? path : "";
  if (!frame || !user) return clipDataFail(clipDataInternalError, "accessFrameMediaDv", __LINE__);
  simpleSgl_s list = {frame, frameSize};
  switch (type) {
    case vxPlrClipDataCcField1:
    case vxPlrClipDataCcField2:
    case vxPlrClipDataCcBothFields: {
      unsigned char cc[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      // The read is done for insertion too: the write below stores all four bytes, so those of a
      // field not being replaced have to be fetched first.
      bool const found = readDvCcData(&list, 1, 0, &cc[0], &cc[1], &cc[2], &cc[3], false);
      // Bytes 0 and 1 belong to field 1, bytes 2 and 3 to field 2. Type vxPlrClipDataCcField2 thus
      // moves two bytes from position 2, and both fields together move four from 0.
      unsigned const first = type == vxPlrClipDataCcField2 ? 2 : 0;
      unsigned const n = type == vxPlrClipDataCcBothFields ? 4 : 2;
      if (extract) {
        // The caller's bytes are filled even on failure, with 0xFF, next to the missing-data
        // result.
        if (!found) memset(cc, 0xFF, sizeof cc);
        memcpy(user, cc + first, n);
        return found ? OpResult() : clipDataFail(clipDataFrameDataMissing, "accessFrameMediaDv", __LINE__);
      }
      // The field not written keeps its bytes, or null caption bytes when
      // the frame has none.
      if (!found) cc[0] = cc[1] = cc[2] = cc[3] = 0x80;
      memcpy(cc + first, user, n);
      if (!writeDvCcData(&list, 1, 0, cc[0], cc[1], cc[2], cc[3], false))
        return clipDataFail(clipDataInternalError, "accessFrameMediaDv", __LINE__);
      return OpResult();
    }
    case vxPlrClipDataTimecode:
    case vxPlrClipDataUserBits:
    case vxPlrClipDataTimecodeUserBits:
    case vxPlrClipDataTcRecord:
    case vxPlrClipDataEssenceTimecode:
      break;
    default:
      return OpResult();
  }
  OpResult result;
  VxTcData tc;
  tc.Zero();
  if (readDvTcData(&list, 1, 0, &tc, false)) {
    if (accessFrameDataDebug.load(std::memory_order_relaxed) & 0x2)
      debugMsg("%s: found tc %08x%08x\n", "accessFrameMediaDv", static_cast<unsigned>(tc.HighWord()),
               static_cast<unsigned>(tc.LowWord()));
  } else {
    tc.Zero();
    if (accessFrameDataDebug.load(std::memory_order_relaxed) & 0x4)
      debugMsg("%s: failed to find tc in %s\n", "accessFrameMediaDv", name);
    // A frame without a pack lacks data only when reading: an insertion
    // writes the pack, whatever count of frames it is asked for.
    if (extract) {
      result = clipDataFail(clipDataFrameDataMissing, "accessFrameMediaDv", __LINE__);
      // With storedTimecode the caller's buffer is left untouched. Otherwise the zeroed timecode
      // still goes through timecodeBufferIO, and the missing-data result is returned after it.
      if (storedTimecode) return result;
    }
  }
  // On insertion tc comes in holding the frame's own value, or zero when none was found, and is
  // then written back as a whole.
  timecodeBufferIO(type, extract, user, tc);
  if (!extract && writeDvTcData(&tc, &list, 1, 0, false) != bitstreamTcWritten) {
    result.discard();
    return clipDataFail(clipDataInternalError, "accessFrameMediaDv", __LINE__);
  }
  return result;
}
