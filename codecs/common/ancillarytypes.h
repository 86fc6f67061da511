// Ancillary (ANC) packets in the 8-bit form of SMPTE 291M and the headers
// that wrap them in the essences: the generic packet interface, the ANC
// packet with its modulo-256 checksum, its byte view, the view of a flagged
// packet's header as it is read from a coded picture, the three-byte line
// headers of DV (SMPTE 375M) and DNxHD (XADP) frames, the SMPTE 436M frame
// element headers, and two small values that travel with these packets.
//
// DID, SDID and data count are single bytes and the checksum is the 8-bit
// sum of DID, SDID, data count and the user data bytes. Every operation
// reports failure by returning false and leaves its object as it was.
#pragma once

#include <cstdint>

#include "codecs/common/bytebuffer.h"
#include "codecs/common/s377marray.h"
#include "streams/bitcoder.h"
#include "streams/datachunk.h"

// A packet that knows its size and its bit-stream form.
class DataPacket {
public:
  DataPacket() = default;
  DataPacket(DataPacket const&) {}
  DataPacket& operator=(DataPacket const&) { return *this; }
  virtual ~DataPacket() {}
  virtual unsigned size() const = 0;
  virtual bool decode(BitDecoder& d) = 0;
  virtual bool encode(BitEncoder& e) = 0;
};

namespace SMPTE_291M {

static const unsigned kMaxPayload = 255;

// The 8-bit sum of DID, SDID, data count and the first dataCnt payload bytes.
unsigned char ancChecksum(unsigned char did, unsigned char sdid, unsigned char dataCnt,
                          const unsigned char* payload);

class AncPacket : public DataPacket {
public:
  AncPacket() = default;
  AncPacket(unsigned char did, unsigned char sdid, const unsigned char* payload,
            unsigned char dataCnt, unsigned char checksum, bool hasChecksum);

  void set(unsigned char did, unsigned char sdid, unsigned char dataCnt,
           unsigned char checksum, bool hasChecksum);
  void setChecksum(unsigned char v) { hasChecksum_ = true; checksum_ = v; }
  // Computes the checksum once; a packet that has one keeps it.
  void setChecksum();

  unsigned char getDid() const { return did_; }
  unsigned char getSdid() const { return sdid_; }
  unsigned char getDataCnt() const { return dataCnt_; }
  unsigned char getChecksum() const { return checksum_; }
  bool hasChecksum() const { return hasChecksum_; }
  unsigned char* getPayload() { return payload_; }
  const unsigned char* getPayload() const { return payload_; }
  unsigned getVancPacketSize() const { return dataCnt_ + (hasChecksum_ ? 4u : 3u); }

  unsigned size() const override { return getVancPacketSize(); }
  // Reads the header, the payload and (when the packet already has one)
  // the checksum; a source too short for all of them is refused.
  bool decode(BitDecoder& d) override;
  bool encode(BitEncoder& e) override;
  virtual bool decodeHeader(BitDecoder& d);

private:
  unsigned char did_ = 0;
  unsigned char sdid_ = 0;
  unsigned char dataCnt_ = 0;
  unsigned char payload_[kMaxPayload] = {};
  unsigned char checksum_ = 0;
  bool hasChecksum_ = false;
};

// A packet as bytes: DID, SDID, data count n, n user data bytes, checksum.
class VancPacket : private ByteBuffer {
public:
  VancPacket(unsigned char* bytes, unsigned size);
  virtual ~VancPacket() {}

  // On the packet's own bytes.
  virtual bool decodePacket();
  virtual bool decodePacket(unsigned char* data, unsigned len);
  virtual bool encodePacket();
  virtual bool encodePacket(unsigned char* out, unsigned len);

  unsigned size() const { return dataCount_ + 4u; }
  unsigned char calcChecksum() const { return ancChecksum(did_, sdid_, dataCount_, payload_); }
  unsigned char getDataId() const { return did_; }
  unsigned char getSecondaryId() const { return sdid_; }
  unsigned char getDataCount() const { return dataCount_; }
  unsigned char getChecksum() const { return checksum_; }
  const unsigned char* getPayload() const { return payload_; }
  // Takes the fields of a packet for encoding; one without a checksum gets
  // the computed one.
  void set(const AncPacket& p);

private:
  unsigned char did_ = 0;
  unsigned char sdid_ = 0;
  unsigned char dataCount_ = 0;
  unsigned char checksum_ = 0;
  unsigned char payload_[kMaxPayload] = {};
};

// The first six bytes of a packet as they lie in memory with its ancillary
// data flag (00 FF FF in a valid packet), then DID, SDID and data count;
// the user data and checksum after them are not kept. The MPEG-2 lookup
// reads it from the SMPTE 328M user data of a picture to size the 436M
// elements the picture's packets become.
class FlaggedPacketHeader {
public:
  static constexpr unsigned kSize = 6;

  // All zero: no valid flag until bytes are read into it.
  FlaggedPacketHeader() {}

  unsigned char* bytes() { return header_; }
  static constexpr unsigned size() { return kSize; }
  // The first three bytes as a big-endian 24-bit number.
  uint32_t flag() const {
    return static_cast<uint32_t>(header_[0]) << 16 | static_cast<uint32_t>(header_[1]) << 8 | header_[2];
  }
  unsigned char did() const { return header_[3]; }
  unsigned char sdid() const { return header_[4]; }
  unsigned dataCount() const { return header_[5]; }
  // The whole packet: header, user data and checksum.
  unsigned packetSize() const { return kSize + dataCount() + 1; }

private:
  unsigned char header_[kSize] = {0, 0, 0, 0, 0, 0};
};

}  // namespace SMPTE_291M

namespace Modified_SMPTE_291M {

enum LineEnableFlag : uint32_t {
  LineDisabled = 0,
  LineEnabled = 1,
};

// A three-byte line header: a line-enable bit and an 11-bit line number in
// a pair of bytes (bit 7 of the first: enable, bits 0-6 of the first: line
// bits 0-6, bits 0-3 of the second: line bits 7-10), placed and completed
// with reserved bits by each kind of header.
class ModifiedHeader : private ByteBuffer {
public:
  static const unsigned kHeaderSize = 3;

  ModifiedHeader(unsigned char* bytes = nullptr, unsigned size = 0);
  virtual ~ModifiedHeader() {}

  virtual bool isValid() const;
  virtual bool decodeHeader(unsigned char* data, unsigned len);
  virtual bool encodeHeader(unsigned char* data, unsigned len);
  virtual bool decodeLineEnable(unsigned char* pair);
  virtual bool decodeLineNumber(unsigned char* pair);
  virtual bool encodeLineEnable(unsigned char* pair, LineEnableFlag f);
  virtual bool encodeLineNumber(unsigned char* pair, unsigned short line);
  virtual bool encodeReservedBits(unsigned char* data) = 0;

  // On the header's own bytes.
  bool decodeHeader() { return decodeHeader(ptrBegin(), spaceAvailable()); }
  bool encodeHeader() { return encodeHeader(ptrBegin(), spaceAvailable()); }

  unsigned short getLineNumber() const { return lineNumber_; }
  void setLineNumber(unsigned short n) { lineNumber_ = n; }
  LineEnableFlag getLineEnable() const { return lineEnable_; }
  void setLineEnable(LineEnableFlag f) { lineEnable_ = f; }
  // The header bytes as last decoded.
  unsigned char getHeaderByte(unsigned i) const { return i < kHeaderSize ? kept_[i] : 0; }

protected:
  LineEnableFlag lineEnable_ = LineDisabled;
  unsigned short lineNumber_ = 0;
  unsigned char kept_[kHeaderSize] = {};
};

}  // namespace Modified_SMPTE_291M

namespace SMPTE_375M {

enum FrameIndicationFlag : uint32_t { FrameFlagClear = 0, FrameFlagSet = 1 };
enum YC_Flag : uint32_t { YcFlagClear = 0, YcFlagSet = 1 };

// DV: line pair in bytes 0-1; byte 1 also holds the frame flag (bit 7),
// reserved bits 5-6 (written as 1) and the Y/C flag (bit 4); byte 2 is
// reserved (0xFF).
class DifAncHeader : public Modified_SMPTE_291M::ModifiedHeader {
public:
  DifAncHeader(unsigned char* bytes = nullptr, unsigned size = 0) : ModifiedHeader(bytes, size) {}

  bool isValid() const override;
  bool decodeHeader(unsigned char* data, unsigned len) override;
  bool encodeHeader(unsigned char* data, unsigned len) override;
  bool encodeReservedBits(unsigned char* data) override;
  using ModifiedHeader::decodeHeader;
  using ModifiedHeader::encodeHeader;

  FrameIndicationFlag getFrameFlag() const { return frameFlag_; }
  void setFrameFlag(FrameIndicationFlag f) { frameFlag_ = f; }
  YC_Flag getYcFlag() const { return ycFlag_; }
  void setYcFlag(YC_Flag f) { ycFlag_ = f; }

private:
  FrameIndicationFlag frameFlag_ = FrameFlagSet;
  YC_Flag ycFlag_ = YcFlagSet;
};

}  // namespace SMPTE_375M

namespace AVID_XADP {

enum HV_Flag : uint32_t { VancFlag = 0, HancFlag = 1 };
// The component, 0 to 3 (a wider value is refused when encoding).
enum YC_Flag : uint32_t { Component0 = 0, Component1 = 1, Component2 = 2, Component3 = 3 };

// DNxHD: byte 0 reserved (0xFF); line pair in bytes 1-2; byte 2 also holds
// the reserved bit 7 (0), the component (bits 5-6) and the H/V flag (bit 4).
class XadpHeader : public Modified_SMPTE_291M::ModifiedHeader {
public:
  XadpHeader(unsigned char* bytes = nullptr, unsigned size = 0) : ModifiedHeader(bytes, size) {}

  bool isValid() const override;
  bool decodeHeader(unsigned char* data, unsigned len) override;
  bool encodeHeader(unsigned char* data, unsigned len) override;
  bool decodeLineEnable(unsigned char* data) override;
  bool decodeLineNumber(unsigned char* data) override;
  bool encodeLineEnable(unsigned char* data, Modified_SMPTE_291M::LineEnableFlag f) override;
  bool encodeLineNumber(unsigned char* data, unsigned short line) override;
  bool encodeReservedBits(unsigned char* data) override;
  using ModifiedHeader::decodeHeader;
  using ModifiedHeader::encodeHeader;

  HV_Flag getHvFlag() const { return hvFlag_; }
  void setHvFlag(HV_Flag f) { hvFlag_ = f; }
  YC_Flag getCmp() const { return cmp_; }
  void setCmp(YC_Flag c) { cmp_ = c; }

private:
  HV_Flag hvFlag_ = VancFlag;
  YC_Flag cmp_ = Component0;
};

}  // namespace AVID_XADP

namespace S436m_ex {

enum WrappingType : uint32_t {
  VancFrame = 0x01,
  VancField1 = 0x02,
  VancField2 = 0x03,
  VancProgressive = 0x04,
  HancFrame = 0x11,
  HancField1 = 0x12,
  HancField2 = 0x13,
  HancProgressive = 0x14,
};

enum PayloadSampleCoding : uint32_t {
  Coding1BitLuma = 1,
  Coding1BitColorDiff = 2,
  Coding1BitLumaAndColorDiff = 3,
  Coding8BitLuma = 4,
  Coding8BitColorDiff = 5,
  Coding8BitLumaAndColorDiff = 6,
  Coding10BitLuma = 7,
  Coding10BitColorDiff = 8,
  Coding10BitLumaAndColorDiff = 9,
  Coding8BitLumaParityError = 10,
  Coding8BitColorDiffParityError = 11,
  Coding8BitLumaAndColorDiffParityError = 12,
};

// The number of lines of one 436M ANC element.
struct AncFrameElemHeader {
  uint16_t lineCount = 0;
  explicit AncFrameElemHeader(uint16_t count = 0) : lineCount(count) {}
  bool encode(ByteBuffer& b) const;
};

// One line of a 436M ANC element: 14 header bytes, then the payload bytes,
// which the caller appends (encodeBlob).
struct AncFrameElemSample {
  uint16_t lineNumber;
  WrappingType wrappingType;
  PayloadSampleCoding payloadSampleCoding;
  uint16_t payloadSampleCount;
  S377m_ex::ArrayOf<unsigned char> payload;

  AncFrameElemSample(uint16_t line, WrappingType wrapping, PayloadSampleCoding coding,
                     uint16_t sampleCount)
      : lineNumber(line), wrappingType(wrapping), payloadSampleCoding(coding),
        payloadSampleCount(sampleCount), payload(sampleCount, nullptr) {}

  unsigned size() const { return payload.element_count() * payload.element_size() + 14; }
  bool encode(ByteBuffer& b) const;
};

}  // namespace S436m_ex

// A chunk over packet bytes: borrowed, or size bytes of its own.
class ExtDataChunk : public DataChunk {
public:
  ExtDataChunk(unsigned char* bytes, unsigned size) : DataChunk(bytes, size, DataChunk::NotOwned) {}
  explicit ExtDataChunk(unsigned size) : DataChunk(size, DataChunk::NotOwned) {}
};

namespace ShotChangeLibrary {

// Three words filled by the AVC user-data code that knows their meaning.
struct ShotChangeChannel {
  uint32_t words[3] = {0, 0, 0};
  void reset() { words[0] = words[1] = words[2] = 0; }
};

}  // namespace ShotChangeLibrary
