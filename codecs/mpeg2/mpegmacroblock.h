// The MPEG-2 macroblock coder: writes one macroblock() of ISO/IEC 13818-2
// (address increment, modes, quantiser, motion vectors, coded block pattern
// and blocks) from a filled record. The caller supplies the syntax values
// (motion codes and residuals, DC values, run/level lists); the coder
// chooses macroblock_quant and macroblock_pattern, forms the DC
// differentials and picks the codes of the Annex B tables. The state that
// runs across a slice (previous address, last quantiser, DC predictors)
// lives in the picture's MpegCodecCtx; the picture and slice headers must
// have been written through the same context first.
//
// The value-to-code lookups are built once, on the first call that needs
// them (safely when several threads make it together), and never change.
#pragma once

#include <cstdint>

#include "codecs/mpeg2/mbtables.h"
#include "codecs/mpeg2/mpegheaders.h"
#include "streams/bitcoder.h"

// One DCT coefficient code ready to write: code bits (sign included) in
// the low 24 bits of the word, their count in the high 8.
class MbDctSignedCoeffCode {
public:
  // A table row's positive form: the row's code and a 0 sign bit.
  explicit MbDctSignedCoeffCode(VarLenCode<16u> const& row);
  // The escape form: 0000 01, run in 6 bits, level in 12 bits two's
  // complement; 24 bits.
  MbDctSignedCoeffCode(unsigned run, int level);
  MbDctSignedCoeffCode(MbDctSignedCoeffCode const&) = default;
  MbDctSignedCoeffCode& operator=(MbDctSignedCoeffCode const&) = default;

  // The level negated and the sign bit set.
  MbDctSignedCoeffCode negate() const;

  unsigned code() const { return m_word & 0xFFFFFF; }
  unsigned length() const { return m_word >> 24; }
  unsigned run() const { return m_run; }
  int level() const { return m_level; }
  void write(BitChunkEncoder& e) const { e.encode(length(), code()); }

private:
  friend class MbDctCoeffEncodeTbl;   // fills an array of them
  MbDctSignedCoeffCode() {}
  uint32_t m_word = 0;
  uint16_t m_run = 0;
  int16_t m_level = 0;
};

// The signed codes of one DCT table: entry 2i is row i's positive form,
// 2i + 1 its negated form.
class MbDctCoeffEncodeTbl {
public:
  MbDctCoeffEncodeTbl(VarLenCode<16u> const* rows, unsigned n);
  ~MbDctCoeffEncodeTbl();
  MbDctCoeffEncodeTbl(MbDctCoeffEncodeTbl const&) = delete;
  MbDctCoeffEncodeTbl& operator=(MbDctCoeffEncodeTbl const&) = delete;

  // The first code whose run and level equal the entry's, else the escape
  // form. The caller keeps run within 0..63 and level within -2047..2047.
  MbDctSignedCoeffCode lookup(MpegDctEntry const& entry) const;

private:
  MbDctSignedCoeffCode* m_codes;
  unsigned m_count;
};

class MpegBlock : public MpegParseTypes {
public:
  uint8_t coeffCount = 0;     // entries in coeffs
  CodedDc codedDc;            // filled by the coder for intra blocks
  int32_t dc = 0;             // intra: quantised DC in units of intra_dc_precision
  // In scan order: intra blocks the AC coefficients after the DC, others
  // all of them. Not owned.
  MpegDctEntry const* coeffs = nullptr;
};

class MpegMacroblock : public MpegParseTypes {
public:
  MpegMacroblock() {}

  uint32_t address = 0;              // 0-based, raster order
  uint8_t quantiserScale = 0;        // quantiser_scale_code, 1..31
  MbMotionFlags motionFlags;
  uint8_t stwCode = 0;               // spatial_temporal_weight_code
  uint8_t dctType = 0;
  uint8_t fieldSelect[2][2] = {};    // motion_vertical_field_select[r][s]
  int8_t motionCode[2][2][2] = {};   // [r][s][t]
  uint8_t motionResidual[2][2][2] = {};
  int8_t dmVector[2] = {};
  // Bit i: block i is coded (only the chroma format's blocks).
  uint32_t codedBlockPattern = 0;
  // 0-3 luminance, then Cb and Cr alternately.
  MpegBlock blocks[12];
  uint32_t typeFlags = 0;            // MbTypeFlags

  bool hasQuant() const { return typeFlags & mbQuant; }
  bool hasMotionFwd() const { return typeFlags & mbMotionFwd; }
  bool hasMotionBak() const { return typeFlags & mbMotionBak; }
  bool hasPattern() const { return typeFlags & mbPattern; }
  bool isIntra() const { return typeFlags & mbIntra; }
  bool hasSTWeight() const { return typeFlags & mbSTWeight; }
  void setQuant() { typeFlags |= mbQuant; }
  void clearQuant() { typeFlags &= ~static_cast<uint32_t>(mbQuant); }
  void setQuant(bool on) { on ? setQuant() : clearQuant(); }
  void setPattern() { typeFlags |= mbPattern; }
  void clearPattern() { typeFlags &= ~static_cast<uint32_t>(mbPattern); }
  void setPattern(bool on) { on ? setPattern() : clearPattern(); }
  uint32_t getTypeFlags() const { return typeFlags; }
  void setTypeFlags(uint32_t flags) { typeFlags = flags; }

  // Writes the macroblock; false after a failure message (address out of
  // range, quantiser scale 0, a coded block without coefficients). Bits
  // written before a failure stay in the encoder.
  bool encode(BitChunkEncoder& e, MpegCodecCtx& ctx);
  // motion_vectors(s) and motion_vector(r, s).
  bool encodeMotionVectors(BitChunkEncoder& e, MpegCodecCtx& ctx, VectorTime s);
  bool encodeMotionVector(BitChunkEncoder& e, MpegCodecCtx& ctx, unsigned r, VectorTime s);
};
