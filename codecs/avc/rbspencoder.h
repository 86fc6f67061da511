// Bit writers that collect one RBSP (the SEI messages of one SEI NAL unit,
// or one SPS) and close it with rbsp_trailing_bits; NalUnitEncoder::addRbsp
// then turns the RBSP into a NAL unit.
#pragma once

#include "codecs/avc/nalunitframing.h"
#include "streams/bitcoder.h"

class SeiMessage;
class SpsMessage;

class RbspEncoder : public BitEncoder {
public:
  RbspEncoder(NalUnitType t, unsigned char* buffer, unsigned size) : BitEncoder(buffer, size), type(t) {}
  ~RbspEncoder() override {}

  NalUnitType getType() const { return type; }
  // A 1 bit, zero bits up to the byte boundary, and everything flushed;
  // false when the room left cannot take them and the bits pending.
  virtual bool applyTrailingBits();
  bool cauterize() { return applyTrailingBits(); }

private:
  NalUnitType type;
};

class SeiRbspEncoder : public RbspEncoder {
public:
  SeiRbspEncoder(unsigned char* buffer, unsigned size) : RbspEncoder(NalSei, buffer, size) {}
  // Appends one message, header included; false when the room left is
  // below the whole message (payload type and size bytes and the payload).
  bool addMessage(SeiMessage& m);
};

class SpsRbspEncoder : public RbspEncoder {
public:
  SpsRbspEncoder(unsigned char* buffer, unsigned size) : RbspEncoder(NalSeqParamSet, buffer, size) {}
  // Appends the SPS without its trailing bits; false when the room left is
  // below its size (trailing bits included).
  bool addMessage(SpsMessage& m);
};
