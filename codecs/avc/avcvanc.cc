// VANC packets in AVC SEI: the proxy and AVC-Intra record formats, and the
// cache of an access unit's packets.
#include "codecs/avc/avcvanc.h"

#include <cstring>

#include "foundation/messages.h"

namespace avcvanc_detail {

// The highest line of a signal type's format, 0 for a type not accepted.
unsigned lastLine(uint32_t stype) {
  // The picture height selects the total raster height, so that lines outside the picture, where
  // VANC sits, are still in range. The 0 for other heights is what makes AvciVanc::decode refuse
  // the signal type.
  unsigned lines = AvcIntraTypes::stypeLines(stype);
  return lines == 1080 ? 1125 : lines == 720 ? 750 : 0;
}

constexpr unsigned kFirstLineOfField2 = 564;

}  // namespace avcvanc_detail

// ---- AvcVanc ------------------------------------------------------------------

AvcVanc::AvcVanc(unsigned line, FieldId field, SampleSpace space, unsigned char did, unsigned char sdid,
                 const unsigned char* data, unsigned char dataCount)
    : AncPacket(did, sdid, data, dataCount, 0, false),
      lineNumber(static_cast<uint16_t>(line)),
      fieldId(field),
      sampleSpace(space) {}

// AncPacketInfo has a line but no field, so the field is a fixed FieldFirst here and is not worked
// out from the line.
AvcVanc::AvcVanc(AncPacketsSource::AncPacketInfo const& info)
    : AncPacket(info.did, info.sdid, info.data, info.dataCount, 0, false),
      lineNumber(static_cast<uint16_t>(info.lineNumber)),
      fieldId(FieldFirst),
      sampleSpace(info.luma ? SampleLuma : SampleChroma) {}

AvcVanc::AvcVanc(unsigned line, FieldId field, SampleSpace space, unsigned char* buf, unsigned len)
    : lineNumber(static_cast<uint16_t>(line)), fieldId(field), sampleSpace(space) {
  BitDecoder r(buf, len);
  // The buffer is already filled, so its bytes are declared occupied before the first read.
  r.addOccupied(len);
  AncPacket::decode(r);
}

void AvcVanc::set(unsigned line, FieldId field, SampleSpace space, unsigned did, unsigned sdid,
                  unsigned dataCount) {
  // Values are narrowed to the record's widths: 16 bits for the line, 8 for DID, SDID and count. A
  // caller must keep the count at 255 or below, as 256 would be stored as 0.
  lineNumber = static_cast<uint16_t>(line);
  fieldId = field;
  sampleSpace = space;
  AncPacket::set(static_cast<unsigned char>(did), static_cast<unsigned char>(sdid),
                 static_cast<unsigned char>(dataCount), 0, false);
}

// ---- ProxyVanc ----------------------------------------------------------------

bool ProxyVanc::decode(BitDecoder& r) {
  // These five reads take 6 + 10 + 2 + 2 + 12 = 32 bits, the 4 bytes that size() adds to the ANC
  // packet.
  unsigned zeros = r.decode(6);
  unsigned recordSize = r.decode(10);
  sampleSpace = static_cast<SampleSpace>(r.decode(2));
  fieldId = static_cast<FieldId>(r.decode(2));
  lineNumber = static_cast<uint16_t>(r.decode(12));
  // The test comes after the whole prefix is read, so a refused record has already moved the
  // reader and overwritten line, field and sample space.
  if (zeros != 0 || recordSize > kMaxRecordSize) return false;
  // The last argument is the checksum flag. It is false because a proxy record ends with its data
  // words; AvciVanc::decode passes true.
  AncPacket::set(0, 0, 0, 0, false);
  return AncPacket::decode(r);
}

bool ProxyVanc::encode(BitEncoder& w) {
  // Space for the whole record is checked first, so a refusal here leaves the output untouched.
  if (w.spaceAvailable() < size()) return false;
  w.encode(6, 0);
  // The size written covers the whole record, these 4 prefix bytes included.
  w.encode(10, size());
  w.encode(2, sampleSpace);
  w.encode(2, fieldId);
  w.encode(12, lineNumber);
  w.encode(8, getDid());
  w.encode(8, getSdid());
  w.encode(8, getDataCnt());
  return w.copyBlock(getPayload(), getDataCnt());
}

// ---- AvciVanc -----------------------------------------------------------------

AvciVanc::AvciVanc(unsigned line, FieldId field, SampleSpace space, unsigned char did, unsigned char sdid,
                   const unsigned char* data, unsigned char dataCount)
    : AvcVanc(line, field, space, did, sdid, data, dataCount) {
  // The base constructor sets no checksum, but encode writes the stored one as the last byte, so
  // it must be computed here.
  setChecksum();
}

AvciVanc::AvciVanc(AncPacketsSource::AncPacketInfo const& info) : AvcVanc(info) { setChecksum(); }

AvciVanc::AvciVanc(unsigned line, SampleSpace space, unsigned char* buf, unsigned len)
    : AvcVanc(line, FieldFirst, space, buf, len) {
  setChecksum();
}

bool AvciVanc::decode(BitDecoder&) { return false; }

bool AvciVanc::decode(BitDecoder& r, AvcIntraTypes::AvcIntraStype stype) {
  using namespace avcvanc_detail;
  unsigned one = r.decode(1);
  unsigned low = r.decode(7);
  unsigned ones = r.decode(3);
  unsigned luma = r.decode(1);
  unsigned high = r.decode(4);
  unsigned ff = r.decode(8);
  fieldId = FieldFirst;
  sampleSpace = luma ? SampleLuma : SampleChroma;
  unsigned line = high << 7 | low;
  lineNumber = static_cast<uint16_t>(line);
  // All three prefix bytes are consumed before this test, and signal types above 41 are turned
  // away before lastLine is asked.
  if (one != 1 || ones != 7 || ff != 0xFF || stype > 41) return false;
  unsigned last = lastLine(stype);
  if (last == 0 || line == 0 || line > last) return false;
  // The field is not in the record; it follows from the line, and is set once the line is known to
  // be in range.
  if (last == 1125 && line >= kFirstLineOfField2) fieldId = FieldSecond;
  AncPacket::set(0, 0, 0, 0, true);
  return AncPacket::decode(r);
}

bool AvciVanc::encode(BitEncoder& w) {
  if (w.spaceAvailable() < size()) return false;
  w.encode(1, 1);
  w.encode(7, lineNumber & 0x7F);
  w.encode(3, 7);
  w.encode(1, sampleSpace == SampleLuma ? 1 : 0);
  w.encode(4, (lineNumber >> 7) & 0xF);
  w.encode(8, 0xFF);
  w.encode(8, getDid());
  w.encode(8, getSdid());
  w.encode(8, getDataCnt());
  if (!w.copyBlock(getPayload(), getDataCnt())) return false;
  // The stored checksum is written, not a new one, so a decoded packet goes out with the checksum
  // it came with.
  w.encode(8, getChecksum());
  return true;
}

// ---- AvcVancCache -------------------------------------------------------------

void AvcVancCache::Reset() {
  SeiDataCache<AvcVanc>::Reset();
  totalVancSize = 0;
}

bool AvcVancCache::AddEntry(AvcVanc& packet) {
  // The front object's type stands for the whole pool. The swap is limited to a count of 0, so
  // that packets already collected for the access unit are not deleted with it.
  if (count == 0 && !pool.empty() && packet.type() != pool.front()->type()) DeletePool();
  if (!SeiDataCache<AvcVanc>::AddEntry(packet)) return false;
  // Added after the base class has accepted the packet, so a refused packet does not count towards
  // the total.
  totalVancSize += packet.size();
  return true;
}

bool AvcVancCache::GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) {
  if (!AncReader::GetAncPackets(receiver, field)) return false;
  // The iterator is shared state of the cache; without the reset, packets before its current place
  // would be left out.
  ResetIter();
  while (AvcVanc* p = GetNextEntry()) {
    VxFieldId packetField = p->getFieldId() == AvcVanc::FieldFirst ? vxField1 : vxField2;
    if (field != vxFieldBoth && packetField != field) continue;
    // The receiver supplies the memory, and the filled buffer is handed back to it in
    // AddAncPacket.
    unsigned char* buf = receiver->AllocateAncBuffer(p->getDataCnt());
    if (!buf) {
      errorMsg("AvcVancCache::GetAncPackets: buffer allocation failed\n");
      return false;
    }
    memcpy(buf, p->getPayload(), p->getDataCnt());
    if (!receiver->AddAncPacket(p->getDid(), p->getSdid(), p->getDataCnt(), p->getLineNumber(), buf, true, true)) {
      errorMsg("AvcVancCache::GetAncPackets: packet addition failed\n");
      return false;
    }
  }
  return true;
}

AncPacketsSource::AncPacketInfo AvcVancCache::GetPacket(unsigned index) const {
  AncPacketInfo info;
  AvcVanc const* p = PeekAtEntry(index);
  if (!p) return info;
  info.data = p->getPayload();
  info.did = p->getDid();
  info.sdid = p->getSdid();
  info.dataCount = p->getDataCnt();
  info.lineNumber = p->getLineNumber();
  info.vanc = true;
  info.luma = p->getSampleSpace() == AvcVanc::SampleLuma;
  return info;
}
