// ANC packets, their byte view, the DV and DNxHD line headers and the 436M
// element headers.
#include "codecs/common/ancillarytypes.h"

#include <cstring>

#include "foundation/messages.h"

namespace SMPTE_291M {

// Converts ancillary packets and their line headers between object fields and bytes. A packet is
// read from or written to a bit stream by AncPacket, and VancPacket copies its fields and gives it
// a byte form that always ends in a checksum. The DV and DNxHD headers share one base routine that
// handles the line pair and calls virtual steps, so each format can move the pair or fill its
// reserved bits; the derived routine then adds its own flags. The 436M encoders append element
// headers to a byte buffer.
unsigned char ancChecksum(unsigned char did, unsigned char sdid, unsigned char dataCnt,
                          const unsigned char* payload) {
  unsigned sum = did + sdid + dataCnt;
  for (unsigned i = 0; i < dataCnt; ++i) sum += payload[i];
  // The cast keeps the sum modulo 256: DID 0x61, SDID 0x01, count 2 and payload FF 02 add up to
  // 0x165, which gives 0x65.
  return static_cast<unsigned char>(sum);
}

// ---- AncPacket --------------------------------------------------------------

AncPacket::AncPacket(unsigned char did, unsigned char sdid, const unsigned char* payload,
                     unsigned char dataCnt, unsigned char checksum, bool hasChecksum)
    : did_(did), sdid_(sdid), dataCnt_(dataCnt), checksum_(checksum), hasChecksum_(hasChecksum) {
  // A null payload leaves the bytes zero while the count still stands, so the caller can fill them
  // later through getPayload(). The one-byte count cannot exceed the 255-byte array.
  if (payload) memcpy(payload_, payload, dataCnt);
}

// Leaves the payload bytes untouched; the caller fills them through getPayload().
void AncPacket::set(unsigned char did, unsigned char sdid, unsigned char dataCnt,
                    unsigned char checksum, bool hasChecksum) {
  did_ = did;
  sdid_ = sdid;
  dataCnt_ = dataCnt;
  checksum_ = checksum;
  hasChecksum_ = hasChecksum;
}

// The sum covers the payload as it stands now, so fill the packet first; later changes do not
// update it. Gaining a checksum also raises size() by one.
void AncPacket::setChecksum() {
  if (hasChecksum_) return;
  hasChecksum_ = true;
  checksum_ = ancChecksum(did_, sdid_, dataCnt_, payload_);
}

bool AncPacket::decodeHeader(BitDecoder& d) {
  // Three one-byte fields are needed; testing first means a short source has nothing consumed.
  if (d.getUnparsedBits() < 24) return false;
  did_ = static_cast<unsigned char>(d.decode(8));
  sdid_ = static_cast<unsigned char>(d.decode(8));
  dataCnt_ = static_cast<unsigned char>(d.decode(8));
  return true;
}

bool AncPacket::decode(BitDecoder& d) {
  if (!decodeHeader(d)) return false;
  // The stream does not say whether a checksum follows, so hasChecksum_ must be right before the
  // call. With a count of 10 and a checksum, 11 more bytes are needed.
  unsigned need = dataCnt_ + (hasChecksum_ ? 1u : 0u);
  if (d.getUnparsedBits() < 8ull * need) return false;
  for (unsigned i = 0; i < dataCnt_; ++i) payload_[i] = static_cast<unsigned char>(d.decode(8));
  if (hasChecksum_) checksum_ = static_cast<unsigned char>(d.decode(8));
  return true;
}

bool AncPacket::encode(BitEncoder& e) {
  // Room for the whole packet is checked before the first byte goes out.
  if (e.spaceAvailable() < size()) return false;
  e.encode(did_);
  e.encode(sdid_);
  e.encode(dataCnt_);
  if (!e.copyBlock(payload_, dataCnt_)) return false;
  if (hasChecksum_) e.encode(checksum_);
  e.flush();
  return true;
}

// ---- VancPacket -------------------------------------------------------------

VancPacket::VancPacket(unsigned char* bytes, unsigned size)
    : ByteBuffer(bytes, size, ByteBuffer::BufferEmpty) {}

void VancPacket::set(const AncPacket& p) {
  did_ = p.getDid();
  sdid_ = p.getSdid();
  dataCount_ = p.getDataCnt();
  memcpy(payload_, p.getPayload(), dataCount_);
  // Must come last, since calcChecksum() sums the fields and payload just copied.
  checksum_ = p.hasChecksum() ? p.getChecksum() : calcChecksum();
}

// The length test reads data[2] only once four bytes are known to exist. A count of 3 needs 7
// bytes; bytes beyond the packet are ignored.
bool VancPacket::decodePacket(unsigned char* data, unsigned len) {
  // A packet of DC 0 is its four bytes alone.
  if (!data || len < 4 || len < data[2] + 4u) return false;
  did_ = data[0];
  sdid_ = data[1];
  dataCount_ = data[2];
  memcpy(payload_, data + 3, dataCount_);
  // Stored as read, not compared; calcChecksum() gives the value to compare it with.
  checksum_ = data[3 + dataCount_];
  return true;
}

bool VancPacket::encodePacket(unsigned char* out, unsigned len) {
  if (!out || len < size()) return false;
  out[0] = did_;
  out[1] = sdid_;
  out[2] = dataCount_;
  memcpy(out + 3, payload_, dataCount_);
  out[3 + dataCount_] = checksum_;
  return true;
}

bool VancPacket::decodePacket() { return decodePacket(ptrBegin(), spaceAvailable()); }
bool VancPacket::encodePacket() { return encodePacket(ptrBegin(), spaceAvailable()); }

}  // namespace SMPTE_291M

// ---- line headers -----------------------------------------------------------

namespace Modified_SMPTE_291M {

ModifiedHeader::ModifiedHeader(unsigned char* bytes, unsigned size)
    : ByteBuffer(bytes, size, ByteBuffer::BufferEmpty) {}

bool ModifiedHeader::isValid() const { return lineNumber_ != 0 && lineNumber_ < 1126; }

bool ModifiedHeader::decodeHeader(unsigned char* data, unsigned len) {
  if (!data || len < kHeaderSize) return false;
  // The raw bytes are kept because the derived isValid() tests check reserved bits that no field
  // holds.
  memcpy(kept_, data, kHeaderSize);
  return decodeLineEnable(data) && decodeLineNumber(data);
}

bool ModifiedHeader::encodeHeader(unsigned char* data, unsigned len) {
  if (!data || len < kHeaderSize) return false;
  // The pair's two values share a byte, so each step masks in its own bits and preserves the rest.
  return encodeLineEnable(data, lineEnable_) && encodeLineNumber(data, lineNumber_) &&
         encodeReservedBits(data);
}

bool ModifiedHeader::decodeLineEnable(unsigned char* pair) {
  if (!pair) return false;
  lineEnable_ = (pair[0] & 0x80) ? LineEnabled : LineDisabled;
  return true;
}

bool ModifiedHeader::decodeLineNumber(unsigned char* pair) {
  if (!pair) return false;
  // Bytes BB 04 give 0x3B + (4 << 7) = 571, with bit 7 of the first byte left to the enable flag.
  lineNumber_ = static_cast<unsigned short>((pair[0] & 0x7F) | (pair[1] & 0x0F) << 7);
  return true;
}

bool ModifiedHeader::encodeLineEnable(unsigned char* pair, LineEnableFlag f) {
  if (!pair) return false;
  pair[0] = static_cast<unsigned char>((pair[0] & 0x7F) | (f == LineEnabled ? 0x80 : 0));
  return true;
}

// Only the low 11 bits of line are stored; the enable bit and the upper half of the second byte
// survive for the other steps.
bool ModifiedHeader::encodeLineNumber(unsigned char* pair, unsigned short line) {
  if (!pair) return false;
  pair[0] = static_cast<unsigned char>((pair[0] & 0x80) | (line & 0x7F));
  pair[1] = static_cast<unsigned char>((pair[1] & 0xF0) | ((line >> 7) & 0x0F));
  return true;
}

}  // namespace Modified_SMPTE_291M

namespace SMPTE_375M {

// Tests the bytes kept by the last decode, so a header filled only through setters is not valid.
bool DifAncHeader::isValid() const {
  return (kept_[1] & 0x60) == 0x60 && kept_[2] == 0xFF && ModifiedHeader::isValid();
}

bool DifAncHeader::decodeHeader(unsigned char* data, unsigned len) {
  if (!ModifiedHeader::decodeHeader(data, len)) return false;
  frameFlag_ = (data[1] & 0x80) ? FrameFlagSet : FrameFlagClear;
  ycFlag_ = (data[1] & 0x10) ? YcFlagSet : YcFlagClear;
  return true;
}

bool DifAncHeader::encodeHeader(unsigned char* data, unsigned len) {
  if (!data || !ModifiedHeader::encodeHeader(data, len)) return false;
  data[1] = static_cast<unsigned char>((data[1] & 0x6F) | (frameFlag_ == FrameFlagSet ? 0x80 : 0) |
                                       (ycFlag_ == YcFlagSet ? 0x10 : 0));
  return true;
}

bool DifAncHeader::encodeReservedBits(unsigned char* data) {
  if (!data) return false;
  data[1] |= 0x60;
  data[2] = 0xFF;
  return true;
}

}  // namespace SMPTE_375M

namespace AVID_XADP {

using Modified_SMPTE_291M::ModifiedHeader;

bool XadpHeader::isValid() const {
  return kept_[0] == 0xFF && (kept_[2] & 0x80) == 0 && ModifiedHeader::isValid();
}

// The base routine reaches the line pair through the overrides below, which skip the reserved
// first byte.
bool XadpHeader::decodeHeader(unsigned char* data, unsigned len) {
  if (!ModifiedHeader::decodeHeader(data, len)) return false;
  hvFlag_ = (data[2] & 0x10) ? HancFlag : VancFlag;
  cmp_ = static_cast<YC_Flag>((data[2] >> 5) & 0x03);
  return true;
}

bool XadpHeader::encodeHeader(unsigned char* data, unsigned len) {
  // Refused before anything is written, so the caller's bytes stay unchanged.
  if (cmp_ > Component3) return false;
  if (!ModifiedHeader::encodeHeader(data, len)) return false;
  data[2] = static_cast<unsigned char>((data[2] & 0x8F) | (hvFlag_ == HancFlag ? 0x10 : 0) |
                                       (cmp_ & 0x03) << 5);
  return true;
}

bool XadpHeader::decodeLineEnable(unsigned char* data) {
  // The null test has to precede the offset, because data + 1 would get past the base routine's
  // own null test.
  return data && ModifiedHeader::decodeLineEnable(data + 1);
}
bool XadpHeader::decodeLineNumber(unsigned char* data) {
  return data && ModifiedHeader::decodeLineNumber(data + 1);
}
bool XadpHeader::encodeLineEnable(unsigned char* data, Modified_SMPTE_291M::LineEnableFlag f) {
  return data && ModifiedHeader::encodeLineEnable(data + 1, f);
}
bool XadpHeader::encodeLineNumber(unsigned char* data, unsigned short line) {
  return data && ModifiedHeader::encodeLineNumber(data + 1, line);
}

bool XadpHeader::encodeReservedBits(unsigned char* data) {
  if (!data) return false;
  data[0] = 0xFF;
  data[2] &= 0x7F;
  return true;
}

}  // namespace AVID_XADP

// ---- 436M element headers ---------------------------------------------------

namespace S436m_ex {

bool AncFrameElemHeader::encode(ByteBuffer& b) const {
  if (b.nUnoccupied() < 2) return logIfFalse(false, "AncFrameElemHeader::encode", __FILE__, __LINE__);
  return b.encode<unsigned short>(lineCount);
}

bool AncFrameElemSample::encode(ByteBuffer& b) const {
  // Room is needed for the 14 header bytes only: six written here and the rest by
  // payload.encode(). Space for the payload bytes is the caller's concern.
  if (b.nUnoccupied() <= 13)
    return logIfFalse(false, "AncFrameElemSample::encode", __FILE__, __LINE__);
  b.encode<unsigned short>(lineNumber);
  b.encode<unsigned char>(static_cast<unsigned char>(wrappingType));
  b.encode<unsigned char>(static_cast<unsigned char>(payloadSampleCoding));
  b.encode<unsigned short>(payloadSampleCount);
  return payload.encode(b);
}

}  // namespace S436m_ex
