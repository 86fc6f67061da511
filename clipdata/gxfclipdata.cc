/*
 * Turns the VBI lines and ANC packets of a GXF frame into neutral packets in the user buffer.
 * accessFrameData sends embedded VBI to a GxfVbiReader and the other types to a GxfAncReader. The
 * reader decodes the frame, then hands its items to a receiver, which lends its own buffer, adds
 * up size charges and, when told to store, passes wanted items to the owner's writeAncPacket. The
 * neutral header is begun before the items are written and gets its sizes after them.
 */
#include "clipdata/gxfclipdata.h"

#include <cstring>

#include "codecs/common/ancillarytypes.h"
#include "foundation/messages.h"
#include "gxf/media/gxfancreader.h"
#include "gxf/media/gxfvbireader.h"

namespace {

OpResult gxfFail(char const* function, unsigned line, char const* text = nullptr) {
  if (!text) return clipDataFail(clipDataInternalError, function, line);
  return clipDataFail(clipDataInternalError, function, line, "%s", text);
}

}  // namespace

GxfClipData::GxfClipData(CClipFile& clip, FrameDataRequest const& request)
    : ClipData(clip, request), format_(clip.getVideoFormat(0)) {}

bool GxfClipData::isDataSupported(VxPlrClipDataType type) const {
  return type == vxPlrClipDataVbiLines || type == vxPlrClipDataAncPackets || type == vxPlrClipDataEmbeddedVbi;
}

OpResult GxfClipData::accessFrameData(unsigned long long, unsigned size) {
  if (!getFrameBuffer() || size > getFrameBufferSize()) return gxfFail("accessFrameData", __LINE__);
  if (getDataType() == vxPlrClipDataEmbeddedVbi) return isExtract() ? readEmbeddedVbi(size) : writeEmbeddedVbi();
  return isExtract() ? readAnc(size) : writeAnc();
}

OpResult GxfClipData::readAnc(unsigned size) {
  GxfAncReader reader(format_);
  // A chunk that does not decode, or is not the format's chunks, yields no
  // packets and no lines.
  unsigned const expected = GxfAncReader::GetFieldBufferSize(format_) * (isProgressive(format_) ? 1 : 2);
  // The size has to match exactly: one field buffer for a progressive format, two for the others.
  // On a mismatch the code goes on with an undecoded reader, so a neutral frame is still begun.
  if (size == expected && reader.SetSgList(getFrameBuffer(), size)) {
    reader.MaskErrorMessages(true);
    reader.Decode(format_);
  }
  ByteBuffer& ub = getUserBuffer();
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readAnc");
  if (!begun) return begun;
  unsigned payload = 0, other = 0;
  OpResult r;
  if (getDataType() == vxPlrClipDataVbiLines) r = extractVbiPackets(reader, payload, other);
  else if (getDataType() == vxPlrClipDataAncPackets) r = extractVancPackets(reader, payload, other);
  else r = gxfFail("readAnc", __LINE__);
  if (!r) return r;
  r = hdr.setPayloadSize(payload);
  if (!r) return r;
  // Kept signed because taking off other can lead below zero, which is caught further down. The
  // fixed amounts are taken from a single field, so this has to come before the doubling.
  long long space = static_cast<long long>(GxfAncReader::GetFieldBufferSize(format_)) - 24 - 8;
  if (!isProgressive(format_)) space *= 2;
  // Other data may take more than the chunk holds: then no room is left.
  space -= other;
  if (space < 0) space = 0;
  // getMaxVexmarAnc divides before it multiplies, so a remainder under 44 bytes gives no room: 100
  // bytes make 2 whole units and yield 16.
  return hdr.setMaxDataSpaceInFrame(VxNeutralFrameHeader::clampDataSpace(getMaxVexmarAnc(static_cast<unsigned>(space))));
}

OpResult GxfClipData::extractVancPackets(GxfAncReader& reader, unsigned& payload, unsigned& other) {
  ByteBuffer& ub = getUserBuffer();
  // The payload is measured by how far the buffer's position moves while the receiver stores.
  unsigned const start = ub.getOffset();
  GxfAncReceiver store(*this, true);
  if (!reader.GetAncPackets(&store, vxFieldBoth)) return packetsNotWritten("extractVancPackets", __LINE__);
  payload = ub.getOffset() - start;
  other = store.getNonVancSize();
  if (reader.HasUvbiLines()) {
    // This receiver only counts. VBI lines are not wanted for this type, but they take chunk
    // space, so all of them, luma or not, are charged to other.
    GxfVbiReceiver count(*this, false, false);
    reader.GetVbiLines(count, vxField1);
    reader.GetVbiLines(count, vxField2);
    other += count.getTotalVbiSize();
  }
  return OpResult();
}

OpResult GxfClipData::extractVbiPackets(GxfAncReader& reader, unsigned& payload, unsigned& other) {
  ByteBuffer& ub = getUserBuffer();
  unsigned const start = ub.getOffset();
  GxfVbiReceiver store(*this, false, true);
  if (!reader.GetVbiLines(store, vxField1) || !reader.GetVbiLines(store, vxField2))
    return packetsNotWritten("extractVbiPackets", __LINE__);
  payload = ub.getOffset() - start;
  // The mirror of extractVancPackets: luma lines are the payload here, so only the remaining lines
  // and all ANC packets count as other.
  other = store.getNonLumaSize();
  if (reader.HasAncData()) {
    GxfAncReceiver count(*this, false);
    reader.GetAncPackets(&count, vxFieldBoth);
    other += count.getTotalAncSize();
  }
  return OpResult();
}

OpResult GxfClipData::readEmbeddedVbi(unsigned size) {
  ByteBuffer& ub = getUserBuffer();
  VxNeutralFrameHeader hdr(ub.ptrBegin(), ub.spaceAvailable(), false);
  OpResult begun = beginNeutralFrame(hdr, "readEmbeddedVbi");
  if (!begun) return begun;
  simpleSgl_s list = {getFrameBuffer(), size};
  GxfVbiReader reader;
  if (reader.SetSgList(&list, 1)) {
    reader.MaskErrorMessages(true);
    reader.Decode();
  }
  unsigned const start = ub.getOffset();
  // Line numbers arrive per field here, so the receiver is told to convert them to frame lines. It
  // starts on field 1 and has to be switched before the second pass, or field 2 lines would be
  // numbered as field 1.
  GxfVbiReceiver store(*this, true, true);
  if (!reader.GetVbiLines(store, vxField1)) return packetsNotWritten("readEmbeddedVbi", __LINE__);
  store.setField(vxField2);
  if (!reader.GetVbiLines(store, vxField2)) return packetsNotWritten("readEmbeddedVbi", __LINE__);
  unsigned const payload = ub.getOffset() - start;
  OpResult r = hdr.setPayloadSize(payload);
  if (!r) return r;
  // The advertised space equals the payload found, leaving no room for more.
  return hdr.setMaxDataSpaceInFrame(VxNeutralFrameHeader::clampDataSpace(payload));
}

OpResult GxfClipData::writeAnc() { return gxfFail("writeAnc", __LINE__, "GxfClipData::writeAnc not implemented.\n"); }

OpResult GxfClipData::writeEmbeddedVbi() { return gxfFail("writeEmbeddedVbi", __LINE__, "write VBI not implemented.\n"); }

GxfClipData::GxfAncReceiver::GxfAncReceiver(GxfClipData& owner, bool store) : owner_(owner), store_(store) {
  memset(packet_, 0, sizeof packet_);
}

bool GxfClipData::GxfAncReceiver::AddAncPacket(unsigned char did, unsigned char sdid, unsigned char dataCount,
                                               unsigned line, unsigned char* data, bool vertical, bool luma) {
  if (clipDataDebug.on(clipDataBits::gxfDataDebug))
    debugMsg("DID: %d, SDID: %d, DC: %d, LN: %d, %sANC\n", did, sdid, dataCount, static_cast<int>(line),
             vertical ? "V" : "H");
  // The charge is added before any filtering, so a receiver that only counts gets full totals. A
  // packet of DC 10 costs 36 + 20 = 56 bytes.
  unsigned const charge = 36 + 2u * dataCount;
  total_ += charge;
  // Horizontal or non-luma packets are charged but not stored; true is returned because passing
  // over them is no failure.
  if (!vertical || !luma) {
    nonVanc_ += charge;
    return true;
  }
  if (!store_) return true;
  // The reader copies the words into packet_; nothing else is read.
  if (data != packet_) return false;
  SMPTE_291M::AncPacket const packet(did, sdid, packet_, dataCount, 0, false);
  return clipDataSucceeded(owner_.writeAncPacket(line, packet));
}

GxfClipData::GxfVbiReceiver::GxfVbiReceiver(GxfClipData& owner, bool fieldLines, bool store)
    : owner_(owner), store_(store), fieldLines_(fieldLines) {
  memset(line_, 0, sizeof line_);
}

bool GxfClipData::GxfVbiReceiver::AddLine(unsigned char const* line, unsigned number, bool luma) {
  // Done first, so that both the message and the stored packet carry the frame line number.
  if (fieldLines_) number = getFrameLineNumber(owner_.format_, field_, number);
  if (clipDataDebug.on(clipDataBits::gxfDataDebug)) debugMsg("VBI line %d, %sluma\n", static_cast<int>(number), luma ? "" : "non-");
  total_ += kVbiLineCharge;
  if (!luma) {
    nonLuma_ += kVbiLineCharge;
    return true;
  }
  if (!store_) return true;
  // Only line_ is stored from, the buffer lent by AllocateBuffer; a line held anywhere else is
  // refused.
  if (line != line_) return false;
  return clipDataSucceeded(owner_.writeAncPacket(line_, GxfAncReader::kVbiLineSize, number));
}
