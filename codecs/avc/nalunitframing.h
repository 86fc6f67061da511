// NAL units as the access-unit editor reads and writes them: the one-byte
// header behind a start code (ISO/IEC 14496-10 Annex B, NalUnitPart10) or a
// length field of 1, 2 or 4 bytes (ISO/IEC 14496-15, NalUnitPart15), the
// emulation prevention of clause 7.4.1 in both directions, and the encoder
// that turns a finished RBSP into a complete NAL unit in its output buffer.
//
// The indexing parser has its own NAL view and name table (codecs/avc/nalunit.h,
// codecs/avc/avcnames.h); the two are separate.
#pragma once

#include <cstdint>

#include "streams/bitcoder.h"

enum NalUnitType : uint32_t {
  NalUnspecified1 = 0,
  NalSliceNonIdr = 1,
  NalSliceDataA = 2,
  NalSliceDataB = 3,
  NalSliceDataC = 4,
  NalSliceIdr = 5,
  NalSei = 6,
  NalSeqParamSet = 7,
  NalPicParamSet = 8,
  NalAud = 9,
  NalSeqEnd = 10,
  NalStreamEnd = 11,
  NalFiller = 12,
  NalSeqParamExt = 13,
  NalPrefix = 14,
  NalSeqParamSubset = 15,
  NalSliceAux = 19,
  NalSliceExt = 20,
};

class NalUnit {
public:
  NalUnit() : type(NalUnspecified1) {}
  explicit NalUnit(NalUnitType t) : type(t) {}
  virtual ~NalUnit() {}

  // The size a length field announces (only NalUnitPart15 keeps it).
  virtual void setPayloadSize(unsigned) {}
  virtual bool decodePrefix(BitDecoder& r) = 0;
  virtual bool encodePrefix(BitEncoder& w) = 0;
  virtual unsigned getPrefixSize() const = 0;

  NalUnitType getType() const { return type; }
  // Prefix and header byte.
  unsigned getNalHeaderSize() const { return getPrefixSize() + 1; }

  // Prefix and header byte; false when the reader holds fewer bytes than
  // getNalHeaderSize() or the prefix is bad. forbidden_zero_bit and
  // nal_ref_idc are not kept.
  bool decode(BitDecoder& r);
  // Prefix, then the header byte with nal_ref_idc 1 for the types 1 to 5,
  // 7, 8, 13, 14 and 15 and 0 for the others (SEI 0x06, SPS 0x27).
  bool encode(BitEncoder& w);

  // 1 to 15, 19 and 20.
  static bool isValidType(NalUnitType t);
  // "SliceNonIdr" and the like; "?" beyond 31.
  static char const* toString(NalUnitType t);

protected:
  NalUnitType type;
};

class NalUnitPart10 : public NalUnit {
public:
  enum NalUnitLength : uint32_t { Length3 = 3, Length4 = 4 };

  explicit NalUnitPart10(NalUnitLength len) : startCodeLength(len) {}
  NalUnitPart10(NalUnitType t, NalUnitLength len) : NalUnit(t), startCodeLength(len) {}

  // 00 00 01 (length 3) or 00 00 00 01 (length 4). The length is set from
  // the third byte whether or not the start code is good.
  bool decodePrefix(BitDecoder& r) override;
  // A length other than 4 writes the three-byte start code.
  bool encodePrefix(BitEncoder& w) override;
  unsigned getPrefixSize() const override { return startCodeLength; }

private:
  NalUnitLength startCodeLength;
};

class NalUnitPart15 : public NalUnit {
public:
  enum NalUnitLength : uint32_t { Length1 = 1, Length2 = 2, Length4 = 4 };

  explicit NalUnitPart15(NalUnitLength len) : payloadSize(0), lengthSize(len) {}
  NalUnitPart15(NalUnitType t, unsigned payload, NalUnitLength len)
      : NalUnit(t), payloadSize(payload), lengthSize(len) {}

  void setPayloadSize(unsigned size) override { payloadSize = size; }
  // The length field as read (header byte included) becomes the payload size.
  bool decodePrefix(BitDecoder& r) override;
  // Writes payload size + 1; false, writing nothing, when that does not fit
  // the field or the field size is not 1, 2 or 4.
  bool encodePrefix(BitEncoder& w) override;
  unsigned getPrefixSize() const override { return lengthSize; }
  unsigned getPayloadSize() const { return payloadSize; }

private:
  unsigned payloadSize;
  NalUnitLength lengthSize;
};

class RbspEncoder;

// Appends complete NAL units (prefix, header byte, escaped RBSP) to its
// buffer, back to back.
class NalUnitEncoder : public BitEncoder {
public:
  enum EncodeMode : uint32_t { EncodeNone = 0, EncodePart10 = 1, EncodePart15 = 2 };

  NalUnitEncoder(unsigned char* buffer, unsigned size, EncodeMode mode, NalUnitPart15::NalUnitLength lengthSize,
                 NalUnitPart10::NalUnitLength startCodeLength);
  // Mode 0 and both lengths 0 until the owner sets them.
  NalUnitEncoder(unsigned char* buffer, unsigned size);

  void setMode(EncodeMode m) { mode = m; }
  EncodeMode getMode() const { return mode; }
  void setPrefixSize(NalUnitPart15::NalUnitLength len) { lengthSize = len; }
  void setPrefixSize(NalUnitPart10::NalUnitLength len) { startCodeLength = len; }
  // The length-field size in mode 2, the start-code length in mode 1, else 0.
  unsigned getPrefixSize() const;

  // Closes the RBSP with its trailing bits and appends it as one NAL unit.
  // False when it does not fit, when either encoder is not byte aligned or
  // in mode 0; after a failure past the reservation of the header the write
  // position may have moved, the occupied count has not.
  bool addRbsp(RbspEncoder& rbsp);

  // Drops every 03 that follows two zero bytes. *dstLen is the room in dst
  // on entry (at least srcLen) and the bytes written on return.
  static bool RemoveEmulationPreventionBytes(unsigned char* src, unsigned srcLen, unsigned char* dst,
                                             unsigned* dstLen);
  // Writes 03 before every byte up to 03 that follows two zero bytes;
  // false instead of writing past dstLen (which must be at least srcLen).
  static bool InsertEmulationPreventionBytes(const unsigned char* src, unsigned srcLen, unsigned char* dst,
                                             unsigned dstLen, unsigned* outLen);

private:
  EncodeMode mode;
  NalUnitPart15::NalUnitLength lengthSize;
  NalUnitPart10::NalUnitLength startCodeLength;
};
