// The neutral ancillary frame: the one form in which per-frame VANC packets
// and VBI lines cross the frame-data service. A frame is a header, then
// packets end to end; all fields big-endian.
//
// Header, current form (data type 0x20), 6 bytes: byte 0 is 0x26 (type 2,
// header size 6); byte 1 holds 0 in its high nibble and the packet header
// size (4) in its low; bytes 2-3 the frame size, header included; bytes 4-5
// the ancillary bytes the essence frame could hold. Legacy form (0x10), 4
// bytes: byte 0 is type 1 and the packet header size; bytes 1-3 the frame
// size.
//
// Packet: a 12-bit line number (byte 0, high nibble of byte 1), the sample
// coding code 1 (low nibble of byte 1), a 16-bit packet size counting the
// 4 header bytes; then the packet bytes (DID, SDID, DC, DC data bytes; or a
// VBI line's luma samples).
#pragma once

#include <cstdint>

#include "codecs/common/bytebuffer.h"
#include "foundation/autoptr.h"
#include "foundation/opresult.h"

enum VxDataType : uint32_t {
  vxDataTypeLegacy = 0x10,
  vxDataTypeCurrent = 0x20,
  vxDataTypeInvalid = 0x21,
};

// The one sample coding: 8-bit luma, frame wrapped (stored as the code 1).
enum Vexmar_Sample_Coding : uint32_t {
  vexmar8BitLumaFrameWrapped = 0,
  vexmarInvalidCoding = 1,
};

enum Vexmar_Pkt_Hdr_Size : uint32_t {
  vexmarPktHdrSize = 4,
};

constexpr unsigned kNeutralMaxLine = 1125;
constexpr unsigned kNeutralPacketHeaderSize = 4;

// A view of one frame header over bytes it does not own.
class VxNeutralFrameHeader : public ByteBuffer {
public:
  // Views size bytes at start; parses them when parse is set.
  VxNeutralFrameHeader(unsigned char* start, unsigned size, bool parse);
  virtual ~VxNeutralFrameHeader() {}

  // Parses the header bytes into the fields; reports nothing.
  void init();
  static VxDataType decodeDataType(unsigned char b);
  static unsigned decodeHeaderSize(unsigned char b);

  bool isValidHeader() const;
  VxDataType getDataType() const { return dataType_; }
  unsigned char getHeaderSize() const { return static_cast<unsigned char>(headerSize_); }
  unsigned char getPacketHeaderSize() const { return static_cast<unsigned char>(packetHeaderSize_); }
  unsigned getFrameSize() const { return frameSize_; }
  unsigned getPayloadSize() const { return frameSize_ - headerSize_; }
  // The max data space of the current form; the payload size otherwise.
  unsigned getMaxDataSize() const;

  OpResult setDataType(VxDataType t);
  // The legacy form with bit "use 4 byte frame headers" of clipDataDebug,
  // else the current form.
  OpResult setDefaultDataType();
  OpResult setPacketHeaderSize(unsigned n);
  OpResult setPayloadSize(unsigned p);
  OpResult setMaxDataSpaceInFrame(unsigned short m);
  // A space reported by an essence, saturated to the 16-bit field: above
  // 65535 gives 65535, below 0 gives 0.
  static unsigned short clampDataSpace(long long space);

  AutoPtr<char> decodeVexmarDataType() const;

private:
  VxDataType dataType_ = vxDataTypeInvalid;
  unsigned headerSize_ = 0;
  unsigned packetHeaderSize_ = 4;
  unsigned frameSize_ = 0;
  unsigned short maxDataSpace_ = 0;
};
