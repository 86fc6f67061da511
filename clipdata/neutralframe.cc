/*
 * Reads and writes the header in front of a neutral ancillary frame, which has a 6-byte current
 * form and a 4-byte legacy form. Constructed with parse set, the object decodes an existing header
 * into its members; for a new header setDataType has to come first, since the other setters refuse
 * to work until a form is chosen. The setters update bytes and members together, so later checks
 * can rely on the members alone.
 */
#include "clipdata/neutralframe.h"

#include <cstring>

#include "clipdata/clipdatatypes.h"

namespace {

AutoPtr<char> copyText(char const* s) {
  size_t n = strlen(s);
  AutoPtr<char> out(new char[n + 1]);
  memcpy(out.get(), s, n + 1);
  return out;
}

// 0 marks a type without a header form, which setDataType refuses.
unsigned headerSizeOf(VxDataType t) { return t == vxDataTypeCurrent ? 6u : t == vxDataTypeLegacy ? 4u : 0u; }

}  // namespace

VxNeutralFrameHeader::VxNeutralFrameHeader(unsigned char* start, unsigned size, bool parse)
    : ByteBuffer(start, size, BufferEmpty) {
  if (parse) init();
}

VxDataType VxNeutralFrameHeader::decodeDataType(unsigned char b) {
  switch (b >> 4) {
    case 2: return vxDataTypeCurrent;
    case 1: return vxDataTypeLegacy;
    default: return vxDataTypeInvalid;
  }
}

unsigned VxNeutralFrameHeader::decodeHeaderSize(unsigned char b) {
  switch (b & 0x0F) {
    case 6: return 6;
    case 4: return 4;
    default: return 0;
  }
}

// When the header is short or malformed, the fields not reached keep their initial values.
void VxNeutralFrameHeader::init() {
  unsigned char const* p = getBufferStart();
  unsigned const size = getBufferSize();
  if (!p || size == 0) return;
  dataType_ = decodeDataType(p[0]);
  if (dataType_ == vxDataTypeCurrent) {
    headerSize_ = decodeHeaderSize(p[0]);
    // The upper half of the second byte must be 0, as setPacketHeaderSize writes it.
    if (headerSize_ == 6 && size >= 6 && (p[1] >> 4) == 0) {
      packetHeaderSize_ = p[1] & 0x0F;
      frameSize_ = decodeUint16(p + 2);
      maxDataSpace_ = decodeUint16(p + 4);
    }
  } else if (dataType_ == vxDataTypeLegacy) {
    // In the legacy form the low half of the first byte is the packet header's size, not this
    // header's: 14 00 01 2C gives a packet header of 4 and a frame of 300 bytes.
    headerSize_ = 4;
    if (size >= 4) {
      packetHeaderSize_ = p[0] & 0x0F;
      frameSize_ = static_cast<unsigned>(p[1]) << 16 | static_cast<unsigned>(p[2]) << 8 | p[3];
    }
  }
}

// The frame size counts the header too, so a frame without payload is the smallest one accepted.
bool VxNeutralFrameHeader::isValidHeader() const {
  return getBufferStart() && dataType_ != vxDataTypeInvalid && headerSize_ != 0 && getBufferSize() >= headerSize_ &&
         frameSize_ >= headerSize_;
}

// The legacy header has no field for the space, so the payload size stands in for it.
unsigned VxNeutralFrameHeader::getMaxDataSize() const {
  return dataType_ == vxDataTypeCurrent ? maxDataSpace_ : getPayloadSize();
}

OpResult VxNeutralFrameHeader::setDataType(VxDataType t) {
  unsigned char* p = getBufferStart();
  if (!p) return clipDataFail(clipDataInternalError, "setDataType", __LINE__);
  unsigned const size = headerSizeOf(t);
  if (size == 0 || getBufferSize() < size) return clipDataFail(clipDataInternalError, "setDataType", __LINE__);
  // The current form keeps its own size in the low half. The legacy form has the packet header
  // size there, so those bits are left as they are.
  if (t == vxDataTypeCurrent) p[0] = static_cast<unsigned char>((t & 0xF0) | 6);
  else p[0] = static_cast<unsigned char>((t & 0xF0) | (p[0] & 0x0F));
  dataType_ = t;
  headerSize_ = size;
  // frameSize_ is raised first because setPayloadSize refuses a header whose frame is smaller than
  // itself. That call then puts the size into the bytes.
  if (frameSize_ < headerSize_) {
    frameSize_ = headerSize_;
    OpResult r = setPayloadSize(0);
    if (!r) return r;
  }
  return OpResult();
}

OpResult VxNeutralFrameHeader::setDefaultDataType() {
  return setDataType(clipDataDebug.on(clipDataBits::legacyHeaders) ? vxDataTypeLegacy : vxDataTypeCurrent);
}

OpResult VxNeutralFrameHeader::setPacketHeaderSize(unsigned n) {
  if (n >= 16)
    return clipDataFail(clipDataInternalError, "setPacketHeaderSize", __LINE__,
                        "VxNeutralFrameHeader::setPacketHeaderSize() unsigned 8-bit to unsigned 4-bit integer "
                        "conversion error, %d is larger than 2^4\n",
                        static_cast<int>(n));
  unsigned char* p = getBufferStart();
  if (!p) return clipDataFail(clipDataInternalError, "setPacketHeaderSize", __LINE__);
  if (dataType_ == vxDataTypeCurrent) {
    if (getBufferSize() < 2) return clipDataFail(clipDataInternalError, "setPacketHeaderSize", __LINE__);
    p[1] = static_cast<unsigned char>(n);
  } else if (dataType_ == vxDataTypeLegacy) {
    if (getBufferSize() < 1) return clipDataFail(clipDataInternalError, "setPacketHeaderSize", __LINE__);
    p[0] = static_cast<unsigned char>((p[0] & 0xF0) | n);
  } else {
    return clipDataFail(clipDataInternalError, "setPacketHeaderSize", __LINE__);
  }
  packetHeaderSize_ = n;
  return OpResult();
}

OpResult VxNeutralFrameHeader::setPayloadSize(unsigned p) {
  if (!isValidHeader()) return clipDataFail(clipDataInternalError, "setPayloadSize", __LINE__);
  // Added in 64 bits so that a huge p cannot wrap past the limits below. The current form holds a
  // total of 65535, a payload of 65529; the legacy form has 3 bytes for it.
  unsigned long long const total = static_cast<unsigned long long>(headerSize_) + p;
  unsigned char* b = getBufferStart();
  if (dataType_ == vxDataTypeCurrent) {
    if (total > 0xFFFF) return clipDataFail(clipDataInternalError, "setPayloadSize", __LINE__);
    encode(static_cast<unsigned short>(total), b + 2);
  } else if (dataType_ == vxDataTypeLegacy) {
    if (total > 0xFFFFFF) return clipDataFail(clipDataInternalError, "setPayloadSize", __LINE__);
    b[1] = static_cast<unsigned char>(total >> 16);
    b[2] = static_cast<unsigned char>(total >> 8);
    b[3] = static_cast<unsigned char>(total);
  } else {
    return clipDataFail(clipDataInternalError, "setPayloadSize", __LINE__);
  }
  frameSize_ = static_cast<unsigned>(total);
  return OpResult();
}

OpResult VxNeutralFrameHeader::setMaxDataSpaceInFrame(unsigned short m) {
  if (!isValidHeader()) return clipDataFail(clipDataInternalError, "setMaxDataSpaceInFrame", __LINE__);
  // A legacy header has nowhere to store the space, so only the member changes.
  if (dataType_ == vxDataTypeCurrent) encode(m, getBufferStart() + 4);
  else if (dataType_ != vxDataTypeLegacy) return clipDataFail(clipDataInternalError, "setMaxDataSpaceInFrame", __LINE__);
  maxDataSpace_ = m;
  return OpResult();
}

// Fits a computed space into the 16-bit field: -5 becomes 0 and 70000 becomes 65535.
unsigned short VxNeutralFrameHeader::clampDataSpace(long long space) {
  if (space <= 0) return 0;
  if (space > 0xFFFF) return 0xFFFF;
  return static_cast<unsigned short>(space);
}

AutoPtr<char> VxNeutralFrameHeader::decodeVexmarDataType() const {
  switch (dataType_) {
    case vxDataTypeCurrent: return copyText("Vexmar VANC");
    case vxDataTypeLegacy: return copyText("Vexmar VANC (legacy)");
    default: return copyText("Invalid encoding");
  }
}
