// SMPTE 375M ancillary data in DV VAUX blocks: the writer that spreads an
// ancillary stream over the VANC spans of a frame's VAUX blocks, as Type1
// and Type2 packs or as Type3 packs, and the stream offset of each block's
// part.
#include <cstring>

#include "codecs/common/ancillarytypes.h"
#include "codecs/common/bytebuffer.h"
#include "codecs/dv/dvparseimpl.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace dvsmpte375_local {

// The converted stream of one walk: at most 2160 packs.
unsigned const kScratchBytes = 10800;
// A SMPTE 291M packet in 8-bit form: 255 payload bytes and 4 more.
unsigned const kPacketBytes = 259;

bool vauxDebug() { return dvParseDbg.on(3); }

// The stream's bytes left behind its position; 0 when it stands past them.
int streamLeft(ByteBuffer const& stream) {
  // Subtracting in long long keeps a position past the end negative; unsigned arithmetic would
  // wrap it to a huge count.
  long long left = static_cast<long long>(stream.getAlloc()) - stream.getOffset();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A pack of the kinds the VAUX main area holds (source, source control,
// recording date and time, captions ...). The ancillary areas never
// include the main area, so such a pack found in one is a repeat some
// writers put in every VAUX block; the main area's own copy stays, and
// readers take it from there. The area may be written over.
bool isMainAreaRepeat(DvPackData const& pack) {
  return pack.bytes[0] >= packVauxSource && pack.bytes[0] <= packVauxMain6;
}

// The next stream byte while any are available, else 0xFF.
unsigned char take(ByteBuffer& stream, int& available) {
  // The caller's count is shared over a whole span, so padding can start inside a pack: with 7
  // bytes left, two packs get 5 bytes, then 2 bytes and three 0xFF.
  if (available <= 0) return 0xFF;
  --available;
  return stream.readUint8();
}

}  // namespace dvsmpte375_local

// Here c is the channel count and s the bytes of each block's payload that a header takes. Within
// a DIF sequence the stream fills block 0 of the channels in turn, then block 1, then block 2.
// With c = 2, s = 0, an odd sequence 1, block 1 and channel 1, the offset is 390 for the sequence
// before, 90 for both blocks 0 and 75 for channel 0's block 1, together 555.
unsigned DvParse::getVauxShuffleOffset(DvDifId id, int c, int s, bool is720p) {
  unsigned b = id.getDifBlockNum();
  if (b > 2) {
    errorMsg("invalid dif block number %d\n", b);
    return 0xFFFFFFFFu;
  }
  bool even = id.isEvenDifSeq();
  // Blocks 0 and 2 swap sizes between even and odd sequences, so a sequence holds 195 - 3 * s
  // bytes per channel either way, and the sequence number can simply be multiplied.
  int p0 = even ? 75 : 45;
  int p2 = even ? 45 : 75;
  long long a = static_cast<long long>(p0 - s) * c;
  long long bb = static_cast<long long>(75 - s) * c;
  long long d = static_cast<long long>(p2 - s) * c;
  long long here = b == 0 ? p0 : b == 1 ? 75 : p2;
  long long k = is720p ? (id.getChannel() & 1) : id.getChannel();
  long long offset = id.getDifSeqNum() * (a + bb + d) + (b == 0 ? 0 : b == 1 ? a : a + bb) + (here - s) * k;
  // 0xFFFFFFFF is kept for failure, so the largest offset returned is 0xFFFFFFFE.
  return offset < 0 || offset > 0xFFFFFFFEll ? 0xFFFFFFFFu : static_cast<unsigned>(offset);
}

unsigned DvParseImpl::getVauxShuffleOffset(DvDifId vid, int channels, int skip, bool is720p) const {
  return DvParse::getVauxShuffleOffset(vid, channels, skip, is720p);
}

// Block 5 is the last VAUX block of a DIF sequence, after one header block, two subcode blocks and
// VAUX blocks 3 and 4; from there the state becomes stateAu and targetVaux is reported.
void DvParseImpl::advanceNextDifBlock(IoState& io) {
  if (state != stateVaux) {
    if (vauxDebugOn()) debugMsg("%s not hooked up\n", "advanceNextDifBlock");
    return;
  }
  io.parser.skipBlock(1);
  if (block >= 5) {
    newBlock(io, stateAu, 1);
    io.markReached(targetVaux);
  } else {
    newBlock(io, stateVaux, 1);
  }
}

bool DvParseImpl::vauxDebugOn() { return dvsmpte375_local::vauxDebug(); }

// Rewrites one VAUX block in place. A failed takeBytes just returns and marks no error, whereas a
// missing stream or a failed encode marks errVanc and reports targetError.
void DvParseImpl::encodeSmpte375m(IoState& io) {
  ByteBuffer* stream = io.getDancStream();
  if (!stream) {
    errorMsg("%s, danc stream buffer not available\n", DV_WHERE);
    markError(errVanc, DV_WHERE);
    io.markReached(targetError);
    return;
  }
  ByteChunkParser& c = io.parser;
  if (!takeBytes(c, id.bytes, DvDifId::size)) return;
  // This copy remembers where the section starts, because c moves past it in the next read and
  // putBytes must write to the same place.
  ByteChunkParser at = c;
  if (!takeBytes(c, vauxSection.data(), DvDifVauxSection::size)) return;
  DvDifVauxSection::VauxEncoding encoding = io.getEncodingType();
  bool ok = true;
  if (encoding == DvDifVauxSection::vauxDetect) {
    // The first pack of the span decides the encoding, which io keeps for the blocks that follow.
    // A Type2 header fails; whatever is neither Type1 nor Type2, an empty pack included, selects
    // Type3.
    DvPackData const& first = vauxSection.getPack(id.getVancStartBlock());
    if (first.isType2Header())
      ok = false;
    else
      encoding = first.isType1Header() ? DvDifVauxSection::vauxType1 : DvDifVauxSection::vauxType3;
    io.setEncodingType(encoding);
  }
  // The conversion has to come first, since encodeVauxType1 seeks to offsets in the converted
  // stream.
  if (ok && encoding == DvDifVauxSection::vauxType1)
    ok = writeVauxType1Headers(*stream) && encodeVauxType1(*stream, vauxSection, id);
  else if (ok)
    ok = encodeVauxType3(*stream, vauxSection, id);
  if (ok) ok = putBytes(at, vauxSection.data(), DvDifVauxSection::size);
  if (!ok) {
    // Blocks already written stay written.
    markError(errVanc, DV_WHERE);
    io.markReached(targetError);
    return;
  }
  advanceNextDifBlock(io);
}

// The pack headers are part of the converted stream, so no payload bytes are skipped. For 100
// bytes in one channel, starting in an even sequence, block 0 takes 75 and block 1 the other 25,
// the rest of its span being filled with 0xFF.
bool DvParseImpl::encodeVauxType1(ByteBuffer& stream, DvDifVauxSection& section, DvDifId vid) {
  unsigned offset = getVauxShuffleOffset(vid, static_cast<int>(getNumberOfDifChannels()), 0,
                                         vauxSource.getSignalType() == 24);
  if (!logIfFalse(stream.seekToPos(offset), "encodeVauxType1", "dvparse", 2035)) return false;
  int payload = static_cast<int>(vid.getVauxPayloadSize());
  int left = dvsmpte375_local::streamLeft(stream);
  int available = left < payload ? left : payload;
  int start = static_cast<int>(vid.getVancStartBlock());
  int count = static_cast<int>(vid.getVancEndBlock()) - start;
  if (available > 0) {
    if (!logIfFalse(writeVancOk(section, vid), "encodeVauxType1", "dvparse", 2057)) return false;
    if (vauxDebugOn())
      debugMsg("Writing vanc to va%d[chan#%d,difseq#%d] as Type1 and Type2\n", vid.getDifBlockNum(),
               vid.getChannel(), vid.getDifSeqNum());
    return logIfFalse(writeType12Packs(stream, section, start, count, available), "encodeVauxType1", "dvparse",
                      2064);
  }
  // No stream bytes are left for this block, so old ancillary packs are cleared lest they be read
  // as part of the new stream.
  return logIfFalse(removeVanc(section, vid), "encodeVauxType1", "dvparse", 2069);
}

bool DvParseImpl::encodeVauxType3(ByteBuffer& stream, DvDifVauxSection& section, DvDifId vid) {
  // The same s goes into the offset and comes off the payload; if the two differed, neighbouring
  // blocks would repeat or lose stream bytes.
  int const s = DvDifVauxSection::Type3Pack::headerSize;
  unsigned offset = getVauxShuffleOffset(vid, static_cast<int>(getNumberOfDifChannels()), s,
                                         vauxSource.getSignalType() == 24);
  if (!stream.seekToPos(offset)) return false;
  int payload = static_cast<int>(vid.getVauxPayloadSize()) - s;
  int left = dvsmpte375_local::streamLeft(stream);
  int available = left < payload ? left : payload;
  int start = static_cast<int>(vid.getVancStartBlock());
  int count = static_cast<int>(vid.getVancEndBlock()) - start;
  if (available > 0) {
    if (!writeVancOk(section, vid)) return false;
    if (vauxDebugOn())
      debugMsg("\nWriting vanc to va%d[chan#%d,difseq#%d] type3 (%d bytes)\n", vid.getDifBlockNum(), vid.getChannel(),
               vid.getDifSeqNum(), count * 5);
    return copyDvPacks(stream, section, start, count, available);
  }
  return removeVanc(section, vid);
}

// Checks the span without changing it, so that a pack of a foreign kind stops the write before it
// is lost. An empty span passes.
bool DvParseImpl::writeVancOk(DvDifVauxSection& section, DvDifId vid) {
  unsigned start = vid.getVancStartBlock(), end = vid.getVancEndBlock();
  bool debug = vauxDebugOn();
  FormatStr text;
  if (debug)
    text.format("Existing VAUX Data in va%d[chan#%d,difseq#%d]\n", vid.getDifBlockNum(), vid.getChannel(),
                vid.getDifSeqNum());
  // After a Type3 header the other packs are raw data whose first byte can look like some pack id,
  // so they are not checked.
  if (start < end && section.getPack(start).isType3Header()) {
    if (debug) {
      text += section.getPack(start).toString();
      for (unsigned p = start + 1; p < end; ++p)
        for (unsigned char b : section.getPack(p).bytes) text.format("0x%02x ", b);
      debugMsg("%s\n", text.get());
    }
    return true;
  }
  for (unsigned p = start; p < end; ++p) {
    DvPackData const& pack = section.getPack(p);
    if (pack.isType1Header() || pack.isType2Header() || pack.isNoInfo() || dvsmpte375_local::isMainAreaRepeat(pack)) {
      if (debug) text += pack.toString();
      continue;
    }
    if (debug) debugMsg("%s%s\n", text.get(), pack.toString().get());
    return logIfFalse(false, "writeVancOk", "dvparse", 2271);
  }
  if (debug) debugMsg("%s\n", text.get());
  return true;
}

bool DvParseImpl::writeType12Packs(ByteBuffer& stream, DvDifVauxSection& section, int start, int n, int available) {
  // Comparing n with nPacks - start avoids forming start + n, which could overflow.
  if (start < 0 || n < 0 || n > static_cast<int>(DvDifVauxSection::nPacks) - start)
    return logIfFalse(false, "writeType12Packs", "dvparse", 2135);
  bool debug = vauxDebugOn();
  FormatStr text;
  for (int p = start; p < start + n; ++p) {
    DvPackData& pack = section.getPack(static_cast<unsigned>(p));
    for (unsigned char& b : pack.bytes) b = dvsmpte375_local::take(stream, available);
    if (debug) text += pack.toString();
  }
  if (debug) debugMsg("%s\n\n", text.get());
  return true;
}

bool DvParseImpl::copyDvPacks(ByteBuffer& stream, DvDifVauxSection& section, int start, int n, int available) {
  if (start < 0 || n < 1 || n > static_cast<int>(DvDifVauxSection::nPacks) - start)
    return logIfFalse(false, "copyDvPacks", "dvparse", 2174);
  bool debug = vauxDebugOn();
  FormatStr text;
  DvPackData& head = section.getPack(static_cast<unsigned>(start));
  // Three of the span's 5 * n bytes are header, which leaves 5 * n - 3 for data. For n = 15 that
  // is 72: with 72 bytes available byte 1 becomes 0xFF, with 71 it becomes 0xFE. The test must run
  // before take lowers available.
  head.bytes[0] = packType3;
  // 0xFE: the stream ends inside this span.
  head.bytes[1] = available < 5 * n - 3 ? 0xFE : 0xFF;
  head.bytes[2] = 0xFF;
  head.bytes[3] = dvsmpte375_local::take(stream, available);
  head.bytes[4] = dvsmpte375_local::take(stream, available);
  if (debug) text += head.toString();
  for (int p = start + 1; p < start + n; ++p) {
    DvPackData& pack = section.getPack(static_cast<unsigned>(p));
    for (unsigned char& b : pack.bytes) b = dvsmpte375_local::take(stream, available);
    if (debug) text += pack.toString();
  }
  if (debug) debugMsg("%s\n\n", text.get());
  return true;
}

bool DvParseImpl::removeVanc(DvDifVauxSection& section, DvDifId vid) {
  unsigned start = vid.getVancStartBlock(), end = vid.getVancEndBlock();
  // Read before the loop, since clearing the first pack erases the header that marks the raw packs
  // after it as ancillary data.
  bool type3 = start < end && section.getPack(start).isType3Header();
  for (unsigned p = start; p < end; ++p) {
    DvPackData& pack = section.getPack(p);
    if (type3 || pack.isType1Header() || pack.isType2Header()) pack.setNoInfo();
  }
  return true;
}

// Converts the 3-byte headers and their packets to packs ahead of the first block; a position
// other than 0 is taken to mean that this is done. Undecodable data breaks out of the walk and is
// then caught by the test of pos against length.
bool DvParseImpl::writeVauxType1Headers(ByteBuffer& stream) {
  using dvsmpte375_local::kScratchBytes;
  if (stream.getOffset() != 0) return true;
  unsigned char const* src = stream.getBufferStart();
  unsigned const length = stream.getAlloc();
  if (length >= DvPackData::size) {
    DvPackData first(src, length);
    // Data already in packs is refused, so it is not wrapped a second time.
    if (first.isType1Header() || first.isType3Header())
      return logIfFalse(false, "writeVauxType1Headers", "dvparse", 1942);
  }
  // The packs go to scratch first because src points into the stream's own buffer, which is
  // refilled below. The scratch is kept for later calls.
  if (!vancScratch) vancScratch = new unsigned char[kScratchBytes];
  unsigned char* out = vancScratch;
  unsigned used = 0;
  unsigned pos = 0;
  // A DC 0 packet takes 7 bytes with its header, also as the last one.
  while (src && length - pos >= 7) {
    unsigned char headerBytes[3];
    memcpy(headerBytes, src + pos, sizeof headerBytes);
    SMPTE_375M::DifAncHeader header375;
    if (!header375.decodeHeader(headerBytes, sizeof headerBytes) || !header375.isValid()) break;
    unsigned char packetArea[dvsmpte375_local::kPacketBytes];
    SMPTE_291M::VancPacket packet(packetArea, sizeof packetArea);
    if (!packet.decodePacket(const_cast<unsigned char*>(src + pos + 3), length - pos - 3)) break;
    if (vauxDebugOn()) debugMsg("Logging disabled\n");
    unsigned need = packet.size();
    // This also keeps pos from passing length, which would make length - pos wrap in the loop
    // test.
    if (length - pos - 3 < need) return logIfFalse(false, "writeVauxType1Headers", "dvparse", 1986);
    // The item packs into a Type1 pack and one Type2 pack per 4 bytes; one
    // that does not fit the scratch ends the conversion as failed.
    unsigned groups = (need + 3) / 4;
    // A 10-byte packet gives 3 groups and 5 * 4 = 20 bytes, the last group ending in two 0xFF. The
    // padding does not count in pos, which moves by 3 + 10 = 13.
    unsigned itemBytes = DvPackData::size * (1 + groups);
    if (itemBytes > kScratchBytes - used) return false;
    unsigned char* o = out + used;
    o[0] = packType1;
    o[1] = 0xFF;
    memcpy(o + 2, src + pos, 3);
    o += DvPackData::size;
    unsigned char const* body = src + pos + 3;
    for (unsigned g = 0; g < groups; ++g, o += DvPackData::size) {
      o[0] = packType2;
      for (unsigned b = 0; b < 4; ++b) o[1 + b] = 4 * g + b < need ? body[4 * g + b] : 0xFF;
    }
    used += itemBytes;
    pos += 3 + need;
  }
  if (pos != length) return logIfFalse(false, "writeVauxType1Headers", "dvparse", 2013);
  // The old contents are dropped only once the whole stream has been converted; an empty stream
  // gets here with used at 0 and stays empty.
  stream.reset();
  for (unsigned i = 0; i < used; ++i)
    if (!stream.copyIn(out[i])) return false;
  return true;
}
